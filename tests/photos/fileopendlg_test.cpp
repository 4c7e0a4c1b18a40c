/*
 * Drives CFileOpenDlg over directories built on disk and checks which rows its content list
 * offers, what navigation does and what the dialog hands back. A test sets the start folder, calls
 * InitDialog and then FirstNavigation, and only afterwards reads the model or calls handlers such
 * as OnOk and OnRowDoubleClicked directly, in place of mouse clicks. The outcome is read from
 * result() and the dialog's public fields. The window is shown in just two tests, one that grabs
 * it and one that needs it painted.
 */
#include "photos/fileopendlg.h"

#include "browsingfixture.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileSystemModel>
#include <QListView>
#include <QTreeView>

#include <algorithm>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

struct OpenFixture : BrowsingFixture {
    std::string folder;
    OpenFixture()
    {
        // Created out of alphabetical order, so a sorted list has to come from the dialog and not
        // from the order of creation.
        for (const char* name : {"c.gif", "a.jpg", "b.png"})
            Picture(std::string("top/") + name, 30, 20, "PNG");
        // These two get no row: the row count expected is five, for three pictures and two
        // folders.
        for (const char* name : {"photo.jpe", "clip.mov"})
            Picture(std::string("top/") + name, 30, 20, "PNG");
        fs::create_directories(dir / "top/sub1");
        fs::create_directories(dir / "top/sub2");
        // Gives sub2 one row when opened, while sub1 stays empty.
        Picture("top/sub2/deep.jpg", 30, 20, "PNG");
        folder = (dir / "top").string();
    }
};

} // namespace

TEST(FileOpenDialog, PicturesFirstThenFoldersInTwoColumns)
{
    OpenFixture f;
    CFileOpenDlg dlg;
    dlg.m_strFolder = f.folder;
    dlg.InitDialog();
    dlg.FirstNavigation();
    CFileListModel* model = dlg.ContentModel();
    ASSERT_EQ(model->rowCount(), 5);
    for (int row = 0; row < 3; ++row)
        EXPECT_EQ(model->index(row, 0).data(CFileListModel::kKindRole).toInt(), CFileListModel::kPicture);
    EXPECT_EQ(model->index(3, 0).data(CFileListModel::kKindRole).toInt(), CFileListModel::kFolder);
    EXPECT_EQ(model->index(3, 0).data(CFileListModel::kPositionRole).toPoint(), QPoint(104, 94));
    EXPECT_EQ(model->index(4, 0).data(CFileListModel::kPositionRole).toPoint(), QPoint(0, 188));
    // The view has to honour the model's positions instead of laying the items out by itself.
    EXPECT_EQ(dlg.ContentList()->visualRect(model->index(3, 0)).topLeft(), QPoint(104, 94));
    EXPECT_TRUE(dlg.IsOkShown());
    // The folder tree shows the folder, which lies outside home here.
    auto* tree = dlg.findChild<QTreeView*>(QStringLiteral("tree"));
    ASSERT_NE(tree, nullptr);
    // Precondition for the root check below: for a folder inside home, a tree rooted at home would
    // pass as well.
    ASSERT_FALSE(fs::path(f.folder).string().starts_with(QDir::homePath().toStdString() + "/"));
    const QModelIndex at = tree->currentIndex();
    ASSERT_TRUE(at.isValid());
    EXPECT_EQ(static_cast<const QFileSystemModel*>(tree->model())->filePath(at).toStdString(), f.folder);
    // An invalid root index means the tree shows its whole model, so the folder is within it.
    // Otherwise the walk climbs from the folder's parent until it meets the root or runs out of
    // parents.
    bool underRoot = !tree->rootIndex().isValid();
    for (QModelIndex i = at.parent(); i.isValid() && !underRoot; i = i.parent())
        underRoot = i == tree->rootIndex();
    EXPECT_TRUE(underRoot) << "the tree's root leaves the folder out";

    dlg.show();
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("fileopen.png"); !out.empty())
        dlg.grab().save(QString::fromStdString(out));

    // OK takes every picture of the folder, selected or not.
    dlg.OnOk();
    EXPECT_EQ(dlg.result(), IDOK);
    // Three of the five rows: the folders are left out.
    EXPECT_EQ(dlg.m_Pictures.size(), 3u);
    EXPECT_EQ(dlg.m_strFolder, f.folder);
    EXPECT_EQ(fs::path(*dlg.m_Pictures.begin()).filename(), "a.jpg");
}

// The pictures taken go out as the dialog lists them: a picture before its
// numbered copy, which byte order would put first (' ' < '.').
TEST(FileOpenDialog, TakesThePicturesInTheOrderShown)
{
    OpenFixture f;
    f.Picture("top/a (2).jpg", 30, 20, "PNG");
    CFileOpenDlg dlg;
    dlg.m_strFolder = f.folder;
    dlg.InitDialog();
    dlg.FirstNavigation();
    dlg.OnOk();
    std::vector<std::string> names;
    for (const std::string& path : dlg.m_Pictures)
        names.push_back(fs::path(path).filename().string());
    EXPECT_EQ(names, (std::vector<std::string> {"a.jpg", "a (2).jpg", "b.png", "c.gif"}));
}

TEST(FileOpenDialog, FoldersBackUpAndTheCameraEntry)
{
    OpenFixture f;
    CFileOpenDlg dlg;
    dlg.m_strFolder = f.folder;
    dlg.InitDialog();
    dlg.FirstNavigation();
    dlg.OnBack();
    EXPECT_EQ(dlg.ShownPath(), f.folder) << "one history entry: Back does nothing";

    dlg.OnRowDoubleClicked(3);  // sub1: no pictures
    EXPECT_EQ(dlg.ShownPath(), f.folder + "/sub1");
    EXPECT_FALSE(dlg.IsOkShown());
    EXPECT_EQ(dlg.ContentModel()->rowCount(), 0);
    dlg.OnBack();
    EXPECT_EQ(dlg.ShownPath(), f.folder);
    // Going back has restored the five rows, so sub2 is at row 4 again.
    dlg.OnRowDoubleClicked(4);  // sub2
    EXPECT_EQ(dlg.ContentModel()->rowCount(), 1);
    dlg.OnUp();
    EXPECT_EQ(dlg.ShownPath(), f.folder);
    // A picture outside editor mode: nothing.
    dlg.OnRowDoubleClicked(0);
    EXPECT_EQ(dlg.result(), 0);

    dlg.OnPlaceClicked(4);
    // The camera entry ends the dialog with a result of its own and no pictures, so a caller has
    // to look at the result and not just at the list.
    EXPECT_EQ(dlg.result(), CFileOpenDlg::kResultCamera);
    EXPECT_TRUE(dlg.m_Pictures.empty());
}

TEST(FileOpenDialog, ThumbnailsOnlyForRowsDrawn)
{
    BrowsingFixture f;
    for (int i = 0; i < 40; ++i)
        f.Picture("many/p" + std::to_string(100 + i) + ".png", 30, 20, "PNG");
    CFileOpenDlg dlg;
    dlg.m_strFolder = (f.dir / "many").string();
    dlg.InitDialog();
    dlg.FirstNavigation();
    // The rows exist by now, but a thumbnail is made only when its row is drawn, and nothing has
    // been shown yet.
    EXPECT_EQ(dlg.ContentModel()->ThumbnailsMade(), 0);
    dlg.show();
    QCoreApplication::processEvents();
    const int made = dlg.ContentModel()->ThumbnailsMade();
    // Bounds instead of an exact number, since how many rows fit depends on the size of the
    // window.
    EXPECT_GT(made, 0);
    EXPECT_LT(made, 40);

    // Details: the same rows with their columns, a small thumbnail each.
    dlg.OnViewSwitch();
    EXPECT_EQ(dlg.m_nViewStyle, 3);
    EXPECT_EQ(dlg.ContentModel()->rowCount(), 40);
    EXPECT_TRUE(dlg.ContentModel()->index(0, 1).data().toString().endsWith(QStringLiteral(" kB")));
}

TEST(FileOpenDialog, EditorModeTakesTheDoubleClickedPicture)
{
    OpenFixture f;
    CFileOpenDlg dlg;
    dlg.m_strFolder = f.folder;
    // Set before InitDialog, like the folder. In this mode a double click on a picture ends the
    // dialog, which it does not do otherwise.
    dlg.m_bEditorMode = true;
    dlg.InitDialog();
    dlg.FirstNavigation();
    // The rows are a.jpg, b.png and c.gif, so row 1 is b.png.
    dlg.OnRowDoubleClicked(1);
    EXPECT_EQ(dlg.result(), IDOK);
    EXPECT_EQ(fs::path(dlg.m_strSinglePicture).filename(), "b.png");
}

// A start folder that is gone opens among the customer's pictures, and the
// computer place lists the customer's folders and volumes, not the system's.
TEST(FileOpenDialog, StartsAmongTheCustomersFoldersNotTheWholeMachine)
{
    OpenFixture f;
    CFileOpenDlg dlg;
    // This directory is never created.
    dlg.m_strFolder = (f.dir / "taken out").string();
    dlg.InitDialog();
    dlg.FirstNavigation();
    EXPECT_NE(dlg.ShownId(), CFileOpenDlg::kPlaceComputer);
    EXPECT_NE(dlg.ShownPath(), "/");

    dlg.ShowSpecialFolder(CFileOpenDlg::kPlaceComputer);
    std::vector<std::string> shown;
    for (int row = 0; row < dlg.ContentModel()->rowCount(); ++row)
        shown.push_back(dlg.ContentModel()->index(row, 0).data(CFileListModel::kPathRole).toString().toStdString());
    // front() and back() below need at least one row.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), "/") << "the whole file system, last";
    for (const char* system : {"/usr", "/etc", "/proc", "/bin"})
        EXPECT_EQ(std::count(shown.begin(), shown.end(), system), 0) << system;
    // With home at the root itself, the first row is left unchecked.
    if (QDir::homePath() != QStringLiteral("/")) {
        EXPECT_EQ(shown.front(), QDir::homePath().toStdString());
    }
    // The rows are folders to open.
    dlg.OnRowDoubleClicked(static_cast<int>(shown.size()) - 1);
    EXPECT_EQ(dlg.ShownPath(), "/");
}
