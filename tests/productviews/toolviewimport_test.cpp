// The tool panel's browse button, 0x5BF, its recent-folder box, the
// hand-over file and its sink for scanned pictures, reached through the
// picture import.

#include "app/appprofile.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/singleinstance.h"
#include "common/labappenv.h"
#include "common/photolist.h"
#include "common/sanetestconfig.h"
#include "common/tempdir.h"
#include "controls/appaccess.h"
#include "photos/import/importfakes.h"
#include "productviewfixture.h"
#include "photos/pictureimport.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/postmessage.h"
#include "productviews/toolview.h"

#include <gtest/gtest.h>

#include <QTest>

#include <QAbstractItemView>
#include <QComboBox>
#include <QCoreApplication>
#include <QImage>
#include <QPainter>

#include <chrono>
#include <cstdlib>

namespace fs = std::filesystem;
using namespace fw;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

const fwtest::SaneTestConfig g_saneConfig;

void WritePicture(const fs::path& file)
{
    QImage image(40, 30, QImage::Format_RGB888);
    image.fill(Qt::darkGreen);
    image.save(QString::fromStdString(file.string()), "JPEG");
}

// A tool panel with a document whose profile is private (the hand-over file
// lives beside it). before runs ahead of the panel's first showing.
struct ImportPanel {
    fwtest::ViewFixture f;
    fwtest::TempDir dir;
    fwtest::ImportSeamsScope seams;
    std::unique_ptr<CToolView> tools;
    explicit ImportPanel(const std::function<void(ImportPanel&)>& before = {})
    {
        if (before)
            before(*this);
        tools = std::make_unique<CToolView>();
        tools->resize(296, 760);
        tools->OnInitialUpdate();
        for (const char* name : {"b.jpg", "a.jpg"})
            WritePicture(dir / name);
        seams.browser.answer.folder = dir.path().string();
        seams.browser.answer.pictures = {(dir / "a.jpg").string(), (dir / "b.jpg").string()};
    }
};

TEST(ToolPanelImport, BrowseAndGetPicturesFillTheList)
{
    ImportPanel p;
    ASSERT_NE(p.tools->Import(), nullptr);
    p.tools->OnCommand(CToolView::kIdBrowse);
    EXPECT_EQ(p.seams.browser.calls, 1);
    EXPECT_EQ(p.tools->GetThumbnailList()->GetItemCount(), 2);
    EXPECT_EQ(p.tools->GetItemFileName(0), (p.dir / "a.jpg").string());
    PostWindowMessage(p.tools.get(), toolmsg::kGetPictures);
    QCoreApplication::processEvents();
    EXPECT_EQ(p.seams.browser.calls, 2);
}

TEST(ToolPanelImport, ScannedPicturesGoThroughThePanelsSink)
{
    ImportPanel p;
    CPictureImport* import = p.tools->Import();
    import->m_bShowUserInterface = false;
    const fs::path target = p.dir / "scans";
    fs::create_directories(target);
    ASSERT_TRUE(import->AcquireFrom("frontend-tester", target.string()));
    ASSERT_TRUE(import->WaitForAcquisition(60000));
    EXPECT_TRUE(fs::exists(target / "0001.jpg"));
    EXPECT_EQ(p.tools->GetTransferFolder(), target.string());
    ASSERT_TRUE(fwtest::ListFilled(*p.tools->GetThumbnailList()));
    EXPECT_EQ(p.tools->GetThumbnailList()->GetItemCount(), 1);
}

// ---- The recent-folder box ----

// Two picture folders the profile remembers, newest first.
struct RecentFolders {
    fwtest::TempDir dir;
    fs::path newer = dir / "newer", older = dir / "older";
    RecentFolders()
    {
        for (const fs::path& folder : {newer, older}) {
            fs::create_directories(folder);
            WritePicture(folder / "x.jpg");
        }
        WritePicture(older / "y.jpg");
    }
    // Into the profile, then read by the document as at start.
    void Remember(ImportPanel& p) const
    {
        ProfileStore profile = GetAppProfile();
        profile.SetString("RecentFolders", "mru0", newer.string());
        profile.SetString("RecentFolders", "mru1", older.string());
        p.f.doc->InitDocument();
    }
};

std::vector<std::string> Rows(const QComboBox& box)
{
    std::vector<std::string> rows;
    for (int i = 0; i < box.count(); ++i)
        rows.push_back(box.itemText(i).toStdString());
    return rows;
}

TEST(ToolPanelImport, RecentFolderBoxListsTheProfilesFoldersAndLoadsTheChosenOne)
{
    const RecentFolders folders;
    ImportPanel p([&](ImportPanel& panel) { folders.Remember(panel); });
    QCoreApplication::processEvents();
    QComboBox* box = p.tools->RecentFolderBox();
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->property("controlId").toInt(), 1015);
    EXPECT_TRUE(box->isVisibleTo(p.tools.get()));
    const std::string other = AppText("TOOLVIEW_RECENT_OTHER_FOLDER").toStdString();
    ASSERT_FALSE(other.empty());
    EXPECT_EQ(Rows(*box), (std::vector<std::string>{folders.newer.string(), folders.older.string(), other}));

    // A remembered folder: the list shows it and it becomes the newest.
    p.f.doc->SetCurrentPicturePath((folders.newer / "x.jpg").string());
    emit box->activated(1);
    ASSERT_TRUE(fwtest::ListFilled(*p.tools->GetThumbnailList()));
    EXPECT_EQ(p.tools->GetItemCount(), 2);
    EXPECT_EQ(p.tools->GetItemFileName(0), (folders.older / "x.jpg").string());
    EXPECT_EQ(p.f.doc->GetRecentFolders().front(), folders.older.string());
    EXPECT_EQ(Rows(*box), (std::vector<std::string>{folders.older.string(), folders.newer.string(), other}));
    EXPECT_EQ(box->currentIndex(), 0);
    EXPECT_EQ(p.seams.browser.calls, 0);

    // No row chosen: nothing, not even the current picture is touched.
    p.f.doc->SetCurrentPicturePath((folders.older / "y.jpg").string());
    p.tools->OnRecentFolderSelected(-1);
    EXPECT_EQ(p.f.doc->GetCurrentPicturePath(), (folders.older / "y.jpg").string());
    EXPECT_EQ(p.tools->GetItemCount(), 2);
    EXPECT_EQ(p.seams.browser.calls, 0);

    // The row after the folders opens the picture open dialog; the folder
    // chosen there is the newest in the box.
    emit box->activated(box->count() - 1);
    EXPECT_EQ(p.seams.browser.calls, 1);
    EXPECT_EQ(p.seams.browser.asked.folder, folders.older.string());
    EXPECT_EQ(p.tools->GetItemFileName(0), (p.dir / "a.jpg").string());
    EXPECT_EQ(Rows(*box).front(), p.dir.path().string());
    EXPECT_EQ(box->count(), 4);
}

TEST(ToolPanelImport, RecentFolderBoxSitsUnderBrowseAndOnADesignersPhotosPage)
{
    const RecentFolders folders;
    ImportPanel p([&](ImportPanel& panel) { folders.Remember(panel); });
    QComboBox* box = p.tools->RecentFolderBox();
    QWidget* browse = p.tools->Button(CToolView::kIdBrowse);
    p.tools->OnViewKind(6);
    p.tools->ShowThumbnails(true);
    QCoreApplication::processEvents();
    ASSERT_TRUE(box->isVisibleTo(p.tools.get()));
    EXPECT_GT(box->y(), browse->geometry().bottom());
    EXPECT_LT(box->geometry().bottom(), p.tools->GetThumbnailList()->y());
    EXPECT_EQ(box->x(), p.tools->GetThumbnailList()->x());
    EXPECT_EQ(box->width(), p.tools->GetThumbnailList()->width());

    // Folders another view added since are there when the box opens.
    p.f.doc->AddRecentFolder(p.dir.path().string());
    box->showPopup();
    QCoreApplication::processEvents();
    EXPECT_EQ(Rows(*box).front(), p.dir.path().string());
    // Picked, its pictures fill the list under the box, down to the foot.
    emit box->activated(0);
    CThumnailListView* list = p.tools->GetThumbnailList();
    ASSERT_TRUE(fwtest::ListFilled(*list));
    EXPECT_EQ(list->GetItemCount(), 2);
    p.tools->show();
    QCoreApplication::processEvents();
    EXPECT_GT(list->geometry().bottom(), p.tools->viewport()->height() - 30);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetLoadQueueLength() == 0; }, 10000));
    for (int i = 0; i < list->GetItemCount(); ++i) {
        EXPECT_TRUE(list->ItemHasImage(i));
        EXPECT_TRUE(list->viewport()->rect().contains(list->GetItem(i)->GetRectInHost())) << i;
    }
    box->showPopup();
    QCoreApplication::processEvents();
    QImage panel = p.tools->grab().toImage();
    const QImage popup = box->view() ? box->view()->grab().toImage() : QImage();
    if (!popup.isNull()) {
        // The open box drawn beside the panel.
        QImage both(panel.width() + popup.width() + 10, std::max(panel.height(), popup.height()),
                    QImage::Format_RGB32);
        both.fill(Qt::white);
        QPainter painter(&both);
        painter.drawImage(0, 0, panel);
        painter.drawImage(panel.width() + 10, box->geometry().bottom(), popup);
        painter.end();
        panel = both;
    }
    box->hidePopup();
    if (const std::string file = fwtest::BuildPicture("toolpanel_recentfolders.png"); !file.empty())
        panel.save(QString::fromStdString(file));

    // Beside a product there is no Browse, but the box stays on the Photos
    // page, under the tabs and above the list: imported pictures lie in a
    // folder of their own. Another tab takes it away with the list.
    p.tools->OnViewKind(20);
    QCoreApplication::processEvents();
    EXPECT_FALSE(browse->isVisibleTo(p.tools.get()));
    ASSERT_TRUE(box->isVisibleTo(p.tools.get()));
    EXPECT_GT(box->y(), p.tools->Tab(CToolView::kPagePhotos)->geometry().bottom());
    EXPECT_LT(box->geometry().bottom(), list->y());
    p.tools->SelectTab(CToolView::kPageEffects);
    EXPECT_FALSE(box->isVisibleTo(p.tools.get()));
    p.tools->SelectTab(CToolView::kPagePhotos);
    EXPECT_TRUE(box->isVisibleTo(p.tools.get()));
    p.tools->OnViewKind(6);
    EXPECT_TRUE(box->isVisibleTo(p.tools.get()));
    EXPECT_TRUE(browse->isVisibleTo(p.tools.get()));
}

// ---- The hand-over file, where a second start writes it ----

TEST(ToolPanelImport, HandOverFileIsReadWhereASecondStartWritesIt)
{
    // A second start's file of an earlier run goes unread at the first
    // showing; the camera agent's stays for the poll.
    for (const char* left : {"file=/old/a.jpg\npath=/old\n", "twaincameramanufacturer=Maker\n"}) {
        const bool camera = std::string(left).find("twain") != std::string::npos;
        ImportPanel p([&](ImportPanel&) {
            fs::create_directories(HandOverFilePath().parent_path());
            ASSERT_TRUE(fwtest::WriteFileBytes(HandOverFilePath(), left));
        });
        EXPECT_EQ(fs::exists(HandOverFilePath()), camera) << left;
        std::error_code ec;
        fs::remove(HandOverFilePath(), ec);
    }

    ImportPanel p;
    const fs::path folder = p.dir / "handed";
    fs::create_directories(folder);
    WritePicture(folder / "c.jpg");
    WritePicture(folder / "d.jpg");
    ASSERT_TRUE(WriteHandOverFile(CSingleInstance::DefaultFolder(), (folder / "d.jpg").string()));
    // The frame's word that the file waits; the panel's timer would find it too.
    PostWindowMessage(p.tools.get(), kMsgHandOverWaiting);
    ASSERT_TRUE(fwtest::WaitUntil([&] { return p.tools->GetItemCount() == 2; }, 10000));
    EXPECT_FALSE(fs::exists(HandOverFilePath()));
    EXPECT_EQ(p.f.doc->GetRecentFolders().front(), folder.string());
    EXPECT_EQ(p.f.doc->GetCurrentPicturePath(), (folder / "d.jpg").string());
    EXPECT_EQ(p.tools->RecentFolderBox()->itemText(0).toStdString(), folder.string());

    // Written later with nobody telling: the poll takes it within its second.
    ASSERT_TRUE(WriteHandOverFile(CSingleInstance::DefaultFolder(), (p.dir / "a.jpg").string()));
    ASSERT_TRUE(fwtest::WaitUntil([&] { return !fs::exists(HandOverFilePath()); }, 10000));
    ASSERT_TRUE(fwtest::ListFilled(*p.tools->GetThumbnailList()));
    EXPECT_EQ(p.tools->GetItemFileName(0), (p.dir / "a.jpg").string());
}

} // namespace
