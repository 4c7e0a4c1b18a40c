// A picture opened with the program while it already runs: the second start
// hands it over and ends, the running window comes forward and shows it.

#include "scenario.h"

#include "app/framewrightdoc.h"
#include "photos/mainview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QApplication>
#include <QDialog>
#include <QTest>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QWidget>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

fs::path SavePhoto(const fs::path& file, QColor colour)
{
    fs::create_directories(file.parent_path());
    QImage photo(1200, 800, QImage::Format_RGB32);
    photo.fill(colour);
    photo.save(QString::fromStdString(file.string()), "JPEG", 90);
    return file;
}

// Starts the real program a second time with the picture, as a file manager
// would, and waits for it to end; the running copy answers meanwhile.
void StartASecondTime(const fs::path& picture, int& exitCode, bool& normalExit)
{
    const char* build = std::getenv("FW_BINARY_DIR");
    ASSERT_TRUE(build && *build);
    QProcess second;
    second.setProgram(QString::fromStdString((fs::path(build) / "app" / "framewright").string()));
    second.setArguments({QString::fromStdString(picture.string())});
    second.setProcessChannelMode(QProcess::ForwardedChannels);
    second.start();
    ASSERT_TRUE(second.waitForStarted(30000));
    ASSERT_TRUE(WaitUntil([&] { return second.state() == QProcess::NotRunning; }, 120000))
        << "the second start did not end";
    exitCode = second.exitCode();
    normalExit = second.exitStatus() == QProcess::NormalExit;
}

// The photo editor once it is on show with that picture; null when it did not come.
fw::CMainView* EditorShowing(fw::CMainFrame* frame, const fs::path& picture)
{
    fw::CMainView* editor = nullptr;
    const bool shown = WaitUntil(
        [&] {
            editor = qobject_cast<fw::CMainView*>(frame->GetMainView());
            return editor && editor->isVisible() && editor->GetPath() == picture.string();
        },
        30000);
    return shown ? editor : nullptr;
}

TEST_F(Scenario, ASecondStartWithAPictureBringsTheFirstForwardShowingIt)
{
    ASSERT_TRUE(StartProgram());
    const fs::path holiday = Root() / "holiday";
    const fs::path beach = SavePhoto(holiday / "beach.jpg", QColor(30, 120, 220));
    SavePhoto(holiday / "dunes.jpg", QColor(220, 200, 120));

    // The customer works in another window, the program minimised behind it.
    QWidget other;
    other.resize(400, 300);
    other.show();
    Frame()->showMinimized();
    QApplication::setActiveWindow(&other);
    ASSERT_TRUE(WaitUntil([&] { return Frame()->isMinimized() && !Frame()->isActiveWindow(); }, 10000));

    // The file manager opens the picture with the program: a second start.
    int exitCode = -1;
    bool normalExit = false;
    ASSERT_NO_FATAL_FAILURE(StartASecondTime(beach, exitCode, normalExit));
    EXPECT_TRUE(normalExit);
    EXPECT_EQ(exitCode, 0);

    // The first: back on the screen, in front, the picture in the editor and
    // its folder in the panel.
    fw::CMainView* editor = EditorShowing(Frame(), beach);
    ASSERT_NE(editor, nullptr) << "the editor does not show the handed-over picture";
    EXPECT_FALSE(Frame()->isMinimized());
    EXPECT_TRUE(Frame()->isVisible());
    EXPECT_TRUE(WaitUntil([&] { return Frame()->isActiveWindow(); }, 30000)) << "the window did not come forward";
    fw::CThumnailListView* list = Tools()->GetThumbnailList();
    ASSERT_NE(list, nullptr);
    // The panel shows the folder's list once it has read the hand-over, which
    // on a busy machine may come a moment after the editor.
    EXPECT_TRUE(WaitUntil([&] { return list->isVisible(); }, 10000)) << "the panel does not show the folder's list";
    EXPECT_TRUE(WaitUntil([&] { return list->GetItemCount() == 2; }, 10000)) << list->GetItemCount();
    EXPECT_EQ(fs::path(list->GetItemFileName(0)), beach);
    EXPECT_FALSE(fs::exists(Root() / "config" / "agent.txt"));
    Picture("scenario_second_start.png");

    // No page opened the editor: its Close leads to the start page. The
    // customer works in the program's window now.
    other.hide();
    QApplication::setActiveWindow(Frame());
    Click(editor->Control(fw::CMainView::kIdClose));
    const auto editorShown = [&] {
        for (fw::CMainView* view : Frame()->findChildren<fw::CMainView*>())
            if (view->isVisible())
                return true;
        return false;
    };
    EXPECT_TRUE(WaitUntil([&] { return !editorShown(); }, 20000)) << "Close left the editor on the screen";
    EXPECT_TRUE(WaitUntil([&] { return PageName() == "default.htm"; }, 20000)) << PageName();
    Picture("scenario_second_start_closed.png");

    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A picture handed over while a card is designed: the card asks to be
// saved before the editor shows it, and the editor's Close returns to the
// card with its photo, under its page.
TEST_F(Scenario, ASecondStartOverADesignReturnsToItOnClose)
{
    ASSERT_TRUE(StartProgram());
    AnswerSaveDialog(QStringLiteral("Birthday"));
    AcceptNewProductDialogs();
    const fs::path beach = SavePhoto(Root() / "holiday" / "beach.jpg", QColor(30, 120, 220));
    QPointer<fw::CProductBaseView> card = OpenDesign(QStringLiteral("CARD-A6|card"), QStringLiteral("every day"));
    ASSERT_TRUE(card) << PageName();
    fw::CThumnailListView* list = Tools()->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() > 0; }, 30000));
    const std::vector<fw::CProdPict*> empty = PhotoFrames(card->GetSpread(), true);
    ASSERT_FALSE(empty.empty());
    Drag(list->viewport(), ItemPoint(list, 0), card->GetSpread(), empty.front()->GetRect().center());
    ASSERT_EQ(card->GetModifiedState(), 2);
    const std::string folder = card->GetProductFolder();
    const std::size_t photos = PhotoFrames(card->GetSpread(), false).size() - PhotoFrames(card->GetSpread(), true).size();
    ASSERT_EQ(photos, 1u);

    int exitCode = -1;
    bool normalExit = false;
    ASSERT_NO_FATAL_FAILURE(StartASecondTime(beach, exitCode, normalExit));
    EXPECT_EQ(exitCode, 0);
    fw::CMainView* editor = EditorShowing(Frame(), beach);
    ASSERT_NE(editor, nullptr) << "the editor does not show the handed-over picture";
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes.front(), Text("PRODUCTVIEW_ASK_SAVE_BODY").toStdString());
    EXPECT_TRUE(fs::exists(fs::path(folder) / "product.dat"));

    Click(editor->Control(fw::CMainView::kIdClose));
    fw::CProductBaseView* back = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            back = qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView());
            return back && back->isVisible() && back->GetSpread() && back->GetSpreadCount() > 0;
        },
        60000))
        << "Close did not return to the card: " << PageName();
    EXPECT_EQ(PageName(), "product.htm");
    EXPECT_EQ(back->GetProductFolder(), folder);
    EXPECT_EQ(PhotoFrames(back->GetSpread(), false).size() - PhotoFrames(back->GetSpread(), true).size(), photos);
    Picture("scenario_second_start_design_closed.png");
    EXPECT_EQ(m_dialogs->boxes.size(), 1u) << m_dialogs->boxes.back();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A dialog open in the running copy keeps its views: the picture waits in
// the panel as the current picture, which the editor shows once opened.
TEST_F(Scenario, ASecondStartUnderAnOpenDialogLeavesTheViewsAlone)
{
    ASSERT_TRUE(StartProgram());
    const fs::path beach = SavePhoto(Root() / "holiday" / "beach.jpg", QColor(30, 120, 220));
    QDialog dialog(Frame());
    dialog.setProperty("fwScenarioSeen", true);   // the customer leaves it open
    dialog.setModal(true);
    dialog.show();
    ASSERT_TRUE(WaitUntil([&] { return QApplication::activeModalWidget() == &dialog; }, 30000));

    int exitCode = -1;
    bool normalExit = false;
    ASSERT_NO_FATAL_FAILURE(StartASecondTime(beach, exitCode, normalExit));
    EXPECT_EQ(exitCode, 0);
    fw::CThumnailListView* list = Tools()->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 1; }, 10000)) << list->GetItemCount();
    QTest::qWait(300);
    EXPECT_EQ(Frame()->GetMainView(), nullptr) << "a view was switched under the open dialog";
    EXPECT_TRUE(dialog.isVisible());
    // The editor, once opened, shows it.
    EXPECT_EQ(Frame()->GetDocument()->GetCurrentPicturePath(), beach.string());
    dialog.close();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
