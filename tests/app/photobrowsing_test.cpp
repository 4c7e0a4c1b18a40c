// The photo list of the tool panel, the editor beside it, full screen and
// the slide show, as the program puts them together.

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/photobrowserhost.h"
#include "app/photoeditorhost.h"
#include "photos/fullscreenwnd.h"
#include "photos/mainview.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/postmessage.h"

#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QWebEnginePage>
#include <QPointer>
#include <QScrollBar>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace fs = std::filesystem;

namespace {

// Builds a document and a main frame over a temporary folder with four pictures, and registers the
// two photo hosts the views ask for. Each test starts with the frame shown and the shared
// application pointed at the temporary folders; TearDown puts the application back.
class PhotoBrowsingTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fw::CFramewrightApp& app = fwtest::LabApp();
        m_savedData = app.m_strDataFolder;
        m_savedUser = app.m_strUserFolder;
        setenv("FW_CONFIG_DIR", (m_dir / "config").c_str(), 1);
        setenv("FW_PICTURES_DIR", (m_dir / "pictures").c_str(), 1);
        fs::create_directories(m_dir / "data" / "content");
        fs::create_directories(m_dir / "pictures");
        app.m_strDataFolder = (m_dir / "data").string();
        app.m_strUserFolder = (m_dir / "user").string();
        app.m_Config.SetValue("TOP_HEIGHT", "120");
        // Makes pic0.jpg to pic3.jpg, 40, 50, 60 and 70 pixels wide with hues 0, 60, 120 and 180,
        // so that no two are alike.
        for (int i = 0; i < 4; ++i) {
            QImage image(40 + 10 * i, 30, QImage::Format_RGB32);
            image.fill(QColor::fromHsv(60 * i, 200, 200));
            image.save(QString::fromStdString((m_dir / "pictures" / ("pic" + std::to_string(i) + ".jpg")).string()),
                       "JPEG");
        }
        m_doc = std::make_unique<fw::CFramewrightDoc>(app);
        // Entered before the frame creates its views, since the photo list is expected to fill
        // from this folder without further help.
        m_doc->AddRecentFolder((m_dir / "pictures").string());
        m_frame = new fw::CMainFrame(m_doc.get());
        m_frame->Client()->resize(1024, 768);
        m_editorHost = std::make_unique<fw::CPhotoEditorHost>(m_doc.get(), m_frame);
        m_browserHost = std::make_unique<fw::CPhotoBrowserHost>(m_doc.get(), m_frame);
        // Both hosts are registered before OnCreateClient, so that they are in place when the
        // views are made.
        fw::SetPhotoEditorHost(m_editorHost.get());
        fw::SetPhotoBrowserHost(m_browserHost.get());
        ASSERT_TRUE(m_frame->OnCreateClient());
        m_frame->show();
    }
    void TearDown() override
    {
        // The frame goes first, while the hosts and the document it works with still exist. If it
        // is already gone the QPointer is null, and deleting null does nothing.
        delete m_frame.data();
        fw::SetPhotoEditorHost(nullptr);
        fw::SetPhotoBrowserHost(nullptr);
        m_doc.reset();
        // Objects released with deleteLater are normally freed by a running event loop; this frees
        // them now, before the application's folders change back.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        fw::CFramewrightApp& app = fwtest::LabApp();
        app.m_Config.SetValue("TOP_HEIGHT", "");
        app.m_strDataFolder = m_savedData;
        app.m_strUserFolder = m_savedUser;
        unsetenv("FW_CONFIG_DIR");
        unsetenv("FW_PICTURES_DIR");
    }
    std::string Name(const std::string& path) const { return fs::path(path).filename().string(); }

    fwtest::TempDir m_dir;
    std::string m_savedData, m_savedUser;
    std::unique_ptr<fw::CFramewrightDoc> m_doc;
    // Does not own the frame: TearDown deletes it by hand, and the pointer turns null by itself
    // when the frame dies.
    QPointer<fw::CMainFrame> m_frame;
    std::unique_ptr<fw::CPhotoEditorHost> m_editorHost;
    std::unique_ptr<fw::CPhotoBrowserHost> m_browserHost;
};

} // namespace

TEST_F(PhotoBrowsingTest, ToolPanelListEditorFullScreenAndSlideShow)
{
    auto* list = dynamic_cast<fw::CThumnailListView*>(m_frame->GetPhotoListView());
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->GetMode(), fw::kListToolPanel);
    // The list fills while events are processed, so the count is waited for and not read at once.
    ASSERT_TRUE(fwtest::WaitFor([&] { return list->GetItemCount() == 4; }, 30000));
    EXPECT_EQ(m_editorHost->GetPhotoList(), list);

    ASSERT_EQ(m_frame->SwitchView(&fw::CMainView::staticMetaObject), 1);
    m_frame->ShowPanes(1, 1, 1);
    auto* editor = dynamic_cast<fw::CMainView*>(m_frame->GetMainView());
    ASSERT_NE(editor, nullptr);
    QCoreApplication::sendPostedEvents();
    ASSERT_TRUE(fwtest::WaitFor([&] { return !editor->GetPath().empty(); }, 30000))
        << "the first picture of the list is shown";

    // A double click on the third thumbnail opens it in the editor.
    list->LayoutItems();
    QCoreApplication::processEvents();
    const QRect cell = list->GetItem(2)->GetRectInHost();
    // The item's rectangle ignores scrolling, while mouse events want viewport coordinates. A cell
    // centred at y 250 with the vertical bar at 100 is clicked at y 150.
    const QPoint at = cell.center() - QPoint(list->horizontalScrollBar()->value(), list->verticalScrollBar()->value());
    // Press, release, double click, release is the order in which Qt delivers a real double click.
    fwtest::SendMouse(list->viewport(), QEvent::MouseButtonPress, Qt::LeftButton, at);
    fwtest::SendMouse(list->viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, at);
    fwtest::SendMouse(list->viewport(), QEvent::MouseButtonDblClick, Qt::LeftButton, at);
    fwtest::SendMouse(list->viewport(), QEvent::MouseButtonRelease, Qt::LeftButton, at);
    ASSERT_TRUE(fwtest::WaitFor([&] { return Name(editor->GetPath()) == "pic2.jpg"; }, 30000));
    EXPECT_EQ(list->GetLastMarkedIndex(), 2);

    // Full screen steps through the list; leaving it the editor follows.
    editor->OnCommand(fw::CMainView::kCmdFullScreen);
    fw::CFullScreenPictureWnd* full = editor->FullScreenWindow();
    ASSERT_TRUE(full && full->IsCreated());
    // The editor was on pic2, so the first step shows pic3 and the second wraps round from the
    // last picture to pic0.
    full->ShowNext();
    EXPECT_EQ(Name(full->GetPath()), "pic3.jpg");
    full->ShowNext();
    EXPECT_EQ(Name(full->GetPath()), "pic0.jpg");
    // The same command that opened full screen closes it. The window object stays, which is why it
    // can still be asked whether it is created.
    editor->OnCommand(fw::CMainView::kCmdFullScreen);
    EXPECT_FALSE(full->IsCreated());
    EXPECT_EQ(Name(editor->GetPath()), "pic0.jpg");

    // The slide show closed on a picture leaves the editor on it.
    editor->OnCommand(fw::CMainView::kCmdSlideShow);
    fw::CSlideShowWnd* show = editor->SlideShowWindow();
    ASSERT_TRUE(show && show->IsCreated());
    // The show starts on the editor's picture, pic0 at index 0; two steps bring it to index 2,
    // which is pic2.jpg.
    EXPECT_EQ(show->CurrentIndex(), 0);
    show->Next();
    show->Next();
    // The close command is posted, not carried out on the spot, so the window is gone only after
    // events have run.
    fw::PostWindowMessage(show, fw::kMsgCommand, fw::SlideCtrlView::kIdClose, 0);
    ASSERT_TRUE(fwtest::WaitFor([&] { return !show->IsCreated(); }, 30000));
    EXPECT_EQ(Name(editor->GetPath()), "pic2.jpg");
    EXPECT_EQ(list->GetLastMarkedIndex(), 2);
}

// The top view's own loads ask about the main view when they are made, not
// when the engine gets round to them: the editor opened afterwards stays.
TEST_F(PhotoBrowsingTest, AProgramLoadOfTheTopViewLeavesALaterEditorOpen)
{
    {
        std::ofstream page(m_dir / "data" / "content" / "later.htm");
        page << "<html><body>later</body></html>";
    }
    fw::COnlineView* top = m_frame->GetOnlineView();
    ASSERT_NE(top, nullptr);
    int loaded = 0;
    // Counts any finished load, an earlier page's included, so the wait below also asks for the
    // address of later.htm.
    QObject::connect(top->page(), &QWebEnginePage::loadFinished, top, [&loaded] { ++loaded; });
    ASSERT_EQ(m_frame->ShowHtmlPage("later.htm"), 1);
    // Nothing is waited for between the two calls, so that the page can still be loading when the
    // editor opens.
    ASSERT_EQ(m_frame->SwitchView(&fw::CMainView::staticMetaObject), 1);
    auto* editor = dynamic_cast<fw::CMainView*>(m_frame->GetMainView());
    ASSERT_NE(editor, nullptr);
    ASSERT_TRUE(fwtest::WaitFor(
        [&] { return top->page()->url().fileName() == QLatin1String("later.htm") && loaded > 0; }, 20000));
    // The same editor object must still be the main view; a newly made one would not do.
    EXPECT_EQ(m_frame->GetMainView(), editor);
}
