// Every road that turns a customer's picture asks first. Answered No (the
// default), the original keeps its bytes and its permissions, and the
// turned picture is a new one listed right after it.

#include "photos/fullscreenwnd.h"

#include "browsingfixture.h"
#include "controls/thumbnailitem.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QTest>

#include <functional>
#include <memory>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

// Three JPEGs (a turn of whole blocks is lossless), the question on and
// answered No.
struct RoadFixture : fwtest::EditorOverListFixture {
    // There are three pictures, p0 to p2, so that the one turned, p1, has a neighbour on each
    // side. A new picture put at the end of the list would then show up as misplaced.
    RoadFixture() : EditorOverListFixture(3, "JPG", QSize(64, 48))
    {
        editorHost.profile["Prefs\naskbeforesave"] = 1;
        questions.replaceAnswer = false;
    }
    // List commands take an item id rather than an index: ItemId(1) is the base plus one and
    // stands for p1.jpg.
    int ItemId(int i) const { return kThumbnailItemIdBase + i; }
};

// Gives an empty digest when the file can't be opened, so an original that vanished during a turn
// fails the comparison with the digest taken before it.
QByteArray Md5(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QCryptographicHash::hash(file.readAll(), QCryptographicHash::Md5).toHex();
}

} // namespace

TEST(TurnRoads, AnsweredNoKeepTheOriginalAndListTheNewPictureAfterIt)
{
    // One way to turn p1, run on a fixture of its own. With editorShowsNew false the editor's path
    // is left unchecked, not expected to be some other picture.
    struct Road {
        const char* name;
        std::function<void(RoadFixture&)> turn;
        bool editorShowsNew;
    };
    const Road roads[] = {
        {"editor", [](RoadFixture& f) {
             // A failed ASSERT in these lambdas leaves just the lambda, so the loop's own checks
             // still run afterwards.
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[1]), 0);
             f.editor->OnRotateRight();
         }, true},
        {"list, the editor's picture", [](RoadFixture& f) {
             // The same command as in the next road, but here the editor holds the picture being
             // turned and has to move on to the new file.
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[1]), 0);
             f.list->OnThumbnailCommand(kCmdPhotoRotateRight, f.ItemId(1));
         }, true},
        {"list", [](RoadFixture& f) {
             // The editor holds p0 while p1 is turned, so the turn concerns a picture the editor
             // doesn't show.
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[0]), 0);
             f.list->OnThumbnailCommand(kCmdPhotoRotateRight, f.ItemId(1));
         }, false},
        {"designer's photo menu", [](RoadFixture& f) {
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[0]), 0);
             f.list->OnThumbnailCommand(kCmdSpRotateRight, f.ItemId(1));
         }, false},
        {"full screen after stepping", [](RoadFixture& f) {
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[0]), 0);
             f.editor->OnCommand(CMainView::kCmdFullScreen);
             CFullScreenPictureWnd* window = f.editor->FullScreenWindow();
             ASSERT_TRUE(window && window->IsCreated());
             // Steps from p0 to p1 inside the window; the turn must then apply to the picture
             // reached, not to the one the window was opened on.
             QTest::keyClick(window, Qt::Key_PageDown);
             ASSERT_EQ(window->GetPath(), f.pictures[1]);
             // With Control held, the arrow key turns the picture instead of stepping.
             QTest::keyClick(window, Qt::Key_Right, Qt::ControlModifier);
             f.editor->OnCommand(CMainView::kCmdFullScreen);
         }, true},
        {"slide show", [](RoadFixture& f) {
             ASSERT_EQ(f.editor->LoadPicture(f.pictures[0]), 0);
             f.editor->OnCommand(CMainView::kCmdSlideShow);
             CSlideShowWnd* show = f.editor->SlideShowWindow();
             ASSERT_TRUE(show && show->IsCreated());
             // Paused first, so that the paths checked below depend on the explicit Next and
             // Previous calls.
             show->Pause();
             show->Next();
             ASSERT_EQ(show->GetPath(), f.pictures[1]);
             show->RotateRight();
             // The running show goes on from the new picture, listed right
             // after its original.
             const std::string made = (f.dir / "p1 (2).jpg").string();
             EXPECT_EQ(show->GetPath(), made);
             EXPECT_EQ(show->m_Pictures, (std::vector<std::string> {f.pictures[0], f.pictures[1], made, f.pictures[2]}));
             show->Next();
             EXPECT_EQ(show->GetPath(), f.pictures[2]);
             // Goes back from p2 to the new picture, so the show closes on it and the editor is
             // expected to show it.
             show->Previous();
             show->Close();
         }, true},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        RoadFixture f;
        const std::string original = f.pictures[1];
        // Nobody may write the original (0444). This also gives the check on the new picture its
        // meaning: a mode simply copied from here would lack the owner's write bit.
        fs::permissions(original, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
        const fs::perms perms = fs::status(original).permissions();
        const QByteArray md5 = Md5(original);

        road.turn(f);

        // Exactly one question per turn. It has to be an ASSERT, since front() on the next line
        // needs an entry.
        ASSERT_EQ(f.questions.replaceAsked.size(), 1u);
        EXPECT_NE(f.questions.replaceAsked.front().find(original), std::string::npos);
        EXPECT_EQ(Md5(original), md5);
        EXPECT_EQ(fs::status(original).permissions(), perms);
        const std::string made = (f.dir / "p1 (2).jpg").string();
        // 64x48 turned by a quarter is 48x64, which shows that the new file holds the turned
        // picture and not a plain copy.
        EXPECT_EQ(BrowsingFixture::SizeOf(made), QSize(48, 64));
        EXPECT_NE(fs::status(made).permissions() & fs::perms::owner_write, fs::perms::none)
            << "the new picture is not the customer's to change";
        EXPECT_EQ(fwtest::Names(*f.list), (std::vector<std::string> {"p0.jpg", "p1.jpg", "p1 (2).jpg", "p2.jpg"}));
        if (road.editorShowsNew) {
            EXPECT_EQ(f.editor->GetPath(), made);
        }
        // The streamed front() is evaluated only when the check fails, and then the list has an
        // entry.
        EXPECT_TRUE(f.questions.boxes.empty()) << f.questions.boxes.front();
    }
}
