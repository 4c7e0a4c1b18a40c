/*
 * Runs the thumbnail list's commands on real picture files and checks the files on disk, the
 * list's items and the message boxes shown. CommandFixture supplies a list together with
 * BrowsingFixture's folder, scripted answers and seams, while RecordingLink takes the place of the
 * product views and notes what the list tells them. A test writes pictures, adds them to the list,
 * issues a command for an item id and compares the outcome with bytes or sizes. Thumbnails load
 * through a queue, so tests that look at an item's image wait for it to empty first. A registered
 * link is a local of its test and has to be unregistered before it goes out of scope.
 */
#include "photos/thumbnaillistview.h"

#include "browsingfixture.h"
#include "common/filesizelimit.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

// Compares files by their full content, so any rewrite shows, even one that keeps the picture's
// size. A file that cannot be opened reads as an empty string.
std::string Bytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The list starts as the tool panel's; tests of the selection page's commands pass kListSelection
// instead.
struct CommandFixture : BrowsingFixture {
    std::unique_ptr<CThumnailListView> list = std::make_unique<CThumnailListView>();
    CommandFixture(int mode = kListToolPanel)
    {
        list->SetMode(mode);
        list->resize(300, 400);
    }
    // Commands name their item by id, not index. There is no range check, so a test can also build
    // an id beyond the end of the list.
    int Id(int index) const { return kThumbnailItemIdBase + index; }
};

// Keeps the background and picture-change calls in the order they arrive. The other answers are
// neutral: no wanted photos, no new product, nothing created.
class RecordingLink : public IProductViewsLink {
public:
    std::vector<std::pair<std::string, int>> applied;
    void CountWantedPhotos(CBaseView*, int& least, int& most) override { least = most = 0; }
    std::vector<ProductPhoto> GetPhotoItems(CBaseView*) override { return {}; }
    void ApplyPictureAsBackground(const std::string& path, int mode) override { applied.emplace_back(path, mode); }
    int CountCoverSlotsOfNewProduct() override { return 0; }
    bool HasNewProduct() override { return false; }
    void QueueNewProductContent() override {}
    void SetAutoFillNewProduct(int) override {}
    bool CreateProduct(QWidget*, int, int&) override { return false; }
    struct Change {
        CBaseView* designer;
        std::string from, to;
        // Lets EXPECT_EQ compare whole records; the designer is compared by address, so it must be
        // the very same view.
        bool operator==(const Change&) const = default;
    };
    std::vector<Change> changed;
    void PictureChanged(CBaseView* designer, const std::string& oldPath, const std::string& newPath) override
    {
        changed.push_back({designer, oldPath, newPath});
    }
};

} // namespace

TEST(ThumbnailCommands, RotateTurnsWhatItMayAndTellsOncePerKind)
{
    CommandFixture f;
    const std::string gif = f.Gif("a.gif");
    const std::string locked = f.Picture("b.jpg", 64, 48);
    const std::string jpeg = f.Picture("c.jpg", 64, 48);
    f.seams.protectedFiles = {locked};
    for (const std::string& p : {gif, locked, jpeg})
        f.list->AddFile(p);
    f.list->SelectAll();
    const std::string gifBytes = Bytes(gif), lockedBytes = Bytes(locked);
    // One call covers the whole selection: the GIF and the protected file are passed over with a
    // box each, and the JPEG is still turned.
    f.list->RotateSelectedRight();
    EXPECT_EQ(BrowsingFixture::SizeOf(jpeg), QSize(48, 64));
    EXPECT_EQ(Bytes(gif), gifBytes);
    EXPECT_EQ(Bytes(locked), lockedBytes);
    EXPECT_EQ(f.questions.boxes,
              (std::vector<std::string> {"TOOLVIEW_CANT_ROTATE_GIFS", "TOOLVIEW_CANT_ROTATE_PROTECTED"}));
    // The turned file's thumbnail is loaded again through the queue, so its image is checked only
    // when nothing is left waiting.
    EXPECT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 30000));
    EXPECT_EQ(f.list->GetItemImage(2)->size(), QSize(48, 64)) << "the thumbnail follows";
}

TEST(ThumbnailCommands, TurnsPicturesWhoseSizeForbidsTheLosslessWay)
{
    CommandFixture f;
    // 61 x 45 is no whole number of JPEG blocks; a PNG under a JPEG name
    // stays a PNG.
    const std::string odd = f.Picture("odd.jpg", 61, 45);
    const std::string png = f.Picture("named.jpg", 61, 45, "PNG");
    // Links planted under the old fixed temporary names are never written through.
    fwtest::WriteFileBytes(f.dir / "victim.txt", "victim");
    fs::create_symlink(f.dir / "victim.txt", odd + ".tmp.tmp");
    fs::create_symlink(f.dir / "victim.txt", png + ".tmp.tmp");
    // JPEG blocks are at least 8 pixels wide, and 61 = 7 * 8 + 5 and 45 = 5 * 8 + 5 leave partial
    // blocks on both sides. The turn must still succeed and swap the sides exactly, without
    // trimming to 56 x 40.
    EXPECT_EQ(TurnPictureFile(odd, false), 0);
    EXPECT_EQ(BrowsingFixture::SizeOf(odd), QSize(45, 61));
    EXPECT_EQ(TurnPictureFile(png, true), 0);
    EXPECT_EQ(BrowsingFixture::SizeOf(png), QSize(45, 61));
    // A PNG file carries these letters in bytes 1 to 3 of its signature, so this looks at the
    // content and not at the .jpg name.
    EXPECT_EQ(Bytes(png).substr(1, 3), "PNG");
    // Left then right is the picture again (left half red stays left).
    EXPECT_EQ(TurnPictureFile(png, false), 0);
    QImage back(QString::fromStdString(png), "PNG");
    EXPECT_EQ(back.size(), QSize(61, 45));
    // Column 5 of 61 lies well inside the left half. Had the two turns added up instead of
    // cancelling, the size would still be 61 x 45 but the red would be on the right.
    EXPECT_GT(qRed(back.pixel(5, 20)), 150);
    EXPECT_EQ(Bytes((f.dir / "victim.txt").string()), "victim");
    // symlink_status does not follow links, so this fails if the picture's own path has become a
    // link.
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(png)));
}

TEST(ThumbnailCommands, AFailedWriteLeavesTheFileAndTellsOnce)
{
    CommandFixture f;
    const std::string one = f.Picture("one.jpg", 61, 45);
    const std::string two = f.Picture("two.png", 40, 30);
    // The disk is full: every write fails, whoever runs the test.
    const std::string oneBytes = Bytes(one), twoBytes = Bytes(two);
    f.list->AddFile(one);
    f.list->AddFile(two);
    f.list->SelectAll();
    {
        // The limit object lives only in this block, so the pictures are written before it exists
        // and just the rotation runs under it.
        fwtest::FileSizeLimit full(16);
        ASSERT_TRUE(full.Ok());
        f.list->RotateSelectedLeft();
    }
    EXPECT_EQ(Bytes(one), oneBytes);
    EXPECT_EQ(Bytes(two), twoBytes);
    // Both files fail, yet there is one box: failures are gathered over the selection, not
    // reported file by file.
    EXPECT_EQ(f.questions.boxes, (std::vector<std::string> {"TOOLVIEW_CANT_SAVE"}));
}

TEST(ThumbnailCommands, RenameTable)
{
    // One rename. The typed name has no extension; the list adds the file's own, unchanged in
    // case, so "beach" for Beach.JPG gives beach.JPG. An answer of 0 means that no reply to a
    // question is scripted.
    struct Case {
        const char* file;
        const char* other;   // an existing file in the way, or null
        const char* typed;
        int answer;          // to the overwrite question
        const char* expected;  // the item's file name afterwards
        bool otherKept;
    };
    const Case cases[] = {
        {"Beach.JPG", nullptr, "beach", 0, "beach.JPG", false},  // case only: the file moves
        {"noext", nullptr, "x", 0, "x", false},                   // no trailing dot
        {"a.png", "b.png", "b", IDYES, "b.png", false},          // replaced in one step
        {"c.png", "d.png", "d", IDNO, "c.png", true},            // No: both stay
        {"same.png", nullptr, "same", 0, "same.png", false},     // nothing moves
        {"stay.png", nullptr, "../out", 0, "stay.png", false},   // never out of the folder
    };
    for (const Case& c : cases) {
        // Each case gets a fresh fixture, since the file count at the end must not include files
        // from earlier cases.
        CommandFixture f;
        const std::string path = f.Picture(c.file, 40, 30, "PNG");
        const std::string content = Bytes(path);
        std::string otherContent;
        if (c.other)
            otherContent = Bytes(f.Picture(c.other, 20, 20, "PNG"));
        f.list->AddFile(path);
        f.questions.renames = {c.typed};
        if (c.answer)
            f.questions.boxAnswers = {c.answer};
        f.list->OnThumbnailCommand(kCmdThumbRename, f.Id(0));
        EXPECT_EQ(fs::path(f.list->GetItemFileName(0)).filename(), c.expected) << c.file;
        // The picture in the way is 20 x 20 and the renamed one 40 x 30, so the bytes tell which
        // of them ended up under the name.
        EXPECT_EQ(Bytes((f.dir / c.expected).string()), content) << c.file;
        if (std::string(c.expected) != c.file) {
            EXPECT_FALSE(fs::exists(path)) << c.file;
        }
        if (c.other && c.otherKept) {
            EXPECT_EQ(Bytes((f.dir / c.other).string()), otherContent);
        }
        size_t files = 0;
        for (auto& e : fs::directory_iterator(f.dir.path()))
            files += e.is_regular_file();
        // Counting also catches leftover temporary files. Replacing b.png with a.png leaves one
        // file, while answering No leaves two.
        EXPECT_EQ(files, c.otherKept ? 2u : 1u) << c.file;
    }
}

// The photos page's Edit (its menu or a double click) opens the customer's
// own picture, whose file the dialog replaces only on their yes. Kept, the
// edited picture is a new one beside it, which the item and the product
// waiting behind the page show from then on.
TEST(ThumbnailCommands, ThePhotosPagesEditKeepsTheOriginalUnlessTheCustomerSaysYes)
{
    CommandFixture f(kListSelection);
    RecordingLink link;
    SetProductViewsLink(&link);
    CBaseView page, designer;
    // The same view is both the main view and the selection, so the list works as on the photos
    // page with the designer waiting behind it.
    f.host.mainView = f.host.selection = &page;
    f.host.product = &designer;
    const std::string source = f.Picture("edit.png", 40, 30, "PNG");
    const std::string original = Bytes(source);
    f.list->AddFile(source);
    std::vector<std::string> opened;
    // Plays the edit dialog: it writes to savedAs when that is set and over the opened file
    // otherwise. The result is 12 x 34, unlike the 40 x 30 source, so a thumbnail's size tells
    // which picture was loaded.
    f.seams.edit = [&](const std::string& path) {
        opened.push_back(path);
        QImage edited(12, 34, QImage::Format_RGB32);
        edited.fill(Qt::green);
        return edited.save(QString::fromStdString(f.seams.savedAs.empty() ? path : f.seams.savedAs), "PNG");
    };

    // Kept: a new picture.
    const std::string made = (f.dir / "edit (2).png").string();
    f.seams.savedAs = made;
    f.list->OnThumbnailCommand(kCmdSpEdit, f.Id(0));
    EXPECT_EQ(opened, std::vector<std::string> {source});
    EXPECT_TRUE(f.seams.ownPicture) << "the dialog would write the file unasked";
    EXPECT_EQ(Bytes(source), original);
    EXPECT_EQ(f.list->GetItemFileName(0), made);
    ASSERT_EQ(link.changed.size(), 1u);
    EXPECT_EQ(link.changed.back(), (RecordingLink::Change {&designer, source, made}));

    // A double click, and the customer's yes: the same file, edited.
    f.seams.savedAs.clear();
    f.list->OnItemDblClk(0);
    // The item moved on to the new picture after the first edit, so the second one opens that and
    // not the source.
    EXPECT_EQ(opened.back(), made);
    EXPECT_TRUE(f.seams.ownPicture);
    EXPECT_EQ(f.list->GetItemFileName(0), made);
    ASSERT_EQ(link.changed.size(), 2u);
    // Old and new path are equal because only the content changed; the designer is told all the
    // same, or it would go on showing the earlier pixels.
    EXPECT_EQ(link.changed.back(), (RecordingLink::Change {&designer, made, made}));
    ASSERT_TRUE(QTest::qWaitFor([&] { return f.list->GetLoadQueueLength() == 0; }, 10000));
    ASSERT_TRUE(f.list->ItemHasImage(0));
    EXPECT_EQ(f.list->GetItemImage(0)->size(), QSize(12, 34));
    EXPECT_EQ(Bytes(source), original);
    SetProductViewsLink(nullptr);
}

TEST(ThumbnailCommands, BackgroundModes)
{
    CommandFixture f;
    RecordingLink link;
    SetProductViewsLink(&link);
    const std::string path = f.Picture("bg.png", 40, 30, "PNG");
    f.list->AddFile(path);
    for (int command : {kCmdBackgroundLeft, kCmdBackgroundRight, kCmdBackgroundBoth, kCmdBackgroundStretch,
                        kCmdBackgroundAll, kCmdBackgroundAllStretch})
        f.list->OnThumbnailCommand(command, f.Id(0));
    // Unregistered before the checks, while the link is still alive; the recorded calls stay
    // readable in it.
    SetProductViewsLink(nullptr);
    std::vector<int> modes;
    for (auto& [p, mode] : link.applied) {
        EXPECT_EQ(p, path);
        modes.push_back(mode);
    }
    // In command order: left 1, right 2, both 3 = 1 + 2, stretch 11 = 3 + 8, all 7, all stretched
    // 15 = 7 + 8.
    EXPECT_EQ(modes, (std::vector<int> {1, 2, 3, 11, 7, 15}));
}

TEST(ThumbnailCommands, DeleteDuplicateRemoveAndTheSelectionTurns)
{
    CommandFixture f(kListSelection);
    const std::string a = f.Picture("a.png", 40, 30, "PNG");
    const std::string b = f.Picture("b.png", 40, 30, "PNG");
    f.list->AddFile(a);
    f.list->AddFile(b);
    f.list->LayoutItems();

    f.list->OnThumbnailCommand(kCmdSpDuplicate, f.Id(0));
    ASSERT_EQ(f.list->GetItemCount(), 3);
    EXPECT_EQ(f.list->GetItemFileName(0), a);
    // The duplicate is a second item for the same file, placed right after the first; b.png moves
    // to index 2.
    EXPECT_EQ(f.list->GetItemFileName(1), a);

    // SP turn on an unselected item turns only that one.
    f.list->SelectItem(2);
    // Item 2, b.png, is selected but the command names item 0. Turning the selection instead would
    // change b.png and leave a.png at 40 x 30.
    f.list->OnThumbnailCommand(kCmdSpRotateRight, f.Id(0));
    EXPECT_EQ(BrowsingFixture::SizeOf(a), QSize(30, 40));
    EXPECT_EQ(BrowsingFixture::SizeOf(b), QSize(40, 30));

    // Index 1 is the duplicate. With it gone b.png is back at index 1, which the delete below
    // relies on.
    f.list->OnThumbnailCommand(kCmdSpRemove, f.Id(1));
    EXPECT_EQ(f.list->GetItemCount(), 2);
    EXPECT_TRUE(fs::exists(a)) << "removing from the selection keeps the file";

    f.questions.boxAnswers = {IDYES};
    f.list->OnThumbnailCommand(kCmdThumbDelete, f.Id(1));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(f.list->GetItemCount(), 1);
    f.questions.boxAnswers = {IDNO};
    f.list->OnThumbnailCommand(kCmdThumbDelete, f.Id(0));
    EXPECT_TRUE(fs::exists(a));
    // The question has to name the file, so the customer can see which picture a Yes would delete.
    EXPECT_NE(f.questions.boxes.back().find(fs::path(a).filename().string()), std::string::npos)
        << f.questions.boxes.back();

    f.list->OnThumbnailCommand(kCmdThumbFileInfo, f.Id(0));
    EXPECT_EQ(f.seams.infoShown, (std::vector<std::string> {a}));
    // Out of the list: nothing.
    f.list->OnThumbnailCommand(kCmdThumbFileInfo, f.Id(5));
    // One item is left, so index 5 matches none; the count stays at the one call made before.
    EXPECT_EQ(f.seams.infoShown.size(), 1u);
}
