/*
 * Drives the photo editor, its edit dialog and the free picture functions through Google Test,
 * with real files in a temporary folder and scripted answers in place of message boxes. A fixture
 * registers a fake host and the scripted questions, builds a visible CMainView, and takes all of
 * it down again after the test. A typical test writes a synthetic picture, loads it, sends
 * commands or clicks, and then compares three things: the view's state, the questions that were
 * asked, and the bytes or pixels on disk. Answers have to be put into the questions object before
 * the command that asks for them. Tests of the edit dialog also install a pane factory first, so
 * that the dialog holds a CMainView of its own.
 */
#include "photos/mainview.h"

#include "browsingfixture.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedradiobutton.h"
#include "controls/skinnedsliderctrl.h"
#include "core/imagefile.h"
#include "photos/photodialogquestions.h"
#include "photos/photodialogs.h"
#include "photos/photoquestions.h"
#include "photos/picturemodel.h"
#include "photos/thumbnaillistview.h"
#include "photos/redeye.h"

#include "common/exifjpeg.h"
#include "common/filesizelimit.h"
#include "common/oddentries.h"
#include "common/qtapp.h"
#include "common/qtinput.h"
#include "common/tempdir.h"
#include "syntheticeye.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QComboBox>
#include <QImageReader>
#include <QPrinter>
#include <QTest>

#include <deque>
#include <functional>
#include <filesystem>
#include <fstream>
#include <map>

using namespace fw;
namespace fs = std::filesystem;

namespace {

// An in-memory photo list whose paths the tests set and compare directly. It touches no file, so
// any change on disk comes from the editor or the test, never from the list.
class FakeList : public IPhotoList {
public:
    std::vector<std::string> paths;
    // Keeps the indices in the order of the Mark calls since the last UnmarkAll. Comparing the
    // whole vector therefore proves which item was marked and that it was marked once.
    std::vector<int> marked;
    int GetCount() const override { return static_cast<int>(paths.size()); }
    // at() throws on an index outside the list, so a wrong index from the editor ends the test
    // with an exception instead of reading past the end.
    std::string GetPath(int index) const override { return paths.at(static_cast<size_t>(index)); }
    void UnmarkAll() override { marked.clear(); }
    void Mark(int index) override { marked.push_back(index); }
    void SetPath(int index, const std::string& path) override { paths.at(static_cast<size_t>(index)) = path; }
    // Unlike GetPath and SetPath this does no range check: index must lie in 0 to GetCount() - 1.
    // The items behind it move down by one, which is why a following picture takes over the
    // removed one's index.
    void Remove(int index) override { paths.erase(paths.begin() + index); }
    void Add(const std::string& path) override { paths.push_back(path); }
    // Nothing is ever selected in this list, so the two selection operations below can stay empty.
    int GetSelectedCount() const override { return 0; }
    void RotateSelected(bool) override {}
    void DeleteSelected() override {}
};

// Stands in for the program around the editor: settings, current picture, recent folders and the
// optional photo list. The editor gets a pointer to it through SetPhotoEditorHost, so it has to
// outlive the view.
class TestHost : public IPhotoEditorHost {
public:
    // Settings are keyed by section, a line feed and name, as in "Prefs\naskbeforesave". That
    // question starts switched off here, so a test that wants to be asked before a file is
    // replaced sets the value to 1 itself.
    std::map<std::string, int> profile{{"Prefs\naskbeforesave", 0}};
    FakeList list;
    bool withList = false;
    // A setting that was never written yields the caller's default d. A stored 0 is returned as 0
    // and is not mistaken for a missing one.
    int GetProfileInt(const std::string& s, const std::string& n, int d) override
    {
        auto it = profile.find(s + "\n" + n);
        return it == profile.end() ? d : it->second;
    }
    void WriteProfileInt(const std::string& s, const std::string& n, int v) override { profile[s + "\n" + n] = v; }
    std::string current;   // handed to the editor as it starts
    std::string GetCurrentPicturePath() override { return current; }
    void SetCurrentPicturePath(const std::string& path) override { current = path; }
    bool GetCurrentPictureShown() override { return false; }
    void SetCurrentPictureShown(bool) override {}
    void SetLastEditedPicture(const std::string&) override {}
    std::vector<std::string> recent;
    std::vector<std::string> GetRecentFolders() override { return recent; }
    // Null unless the fixture was built with a list, so the same editor code is run both with and
    // without a photo list beside it.
    IPhotoList* GetPhotoList() override { return withList ? &list : nullptr; }
    void GoBack() override {}
};

// A picture file the editor may not make writable.
class ProtectedView : public CMainView {
public:
    using CMainView::CMainView;

protected:
    // Refusing here makes the editor treat an ordinary, writable file as protected, without
    // depending on the rights of the account that runs the test.
    bool MakeFileWritable(const std::string&) override { return false; }
};

// Paints four corners in four colours: red top left, blue top right, green bottom left, white
// bottom right. As no two are alike, a turn in the wrong direction or a mirrored picture shows in
// a single pixel. With odd sides the smaller half comes first: at 61 x 45 the red part covers
// columns 0 to 29 and rows 0 to 21.
QImage Quadrants(int w, int h)
{
    QImage image(w, h, QImage::Format_RGB32);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            image.setPixel(x, y, x < w / 2 ? (y < h / 2 ? qRgb(255, 0, 0) : qRgb(0, 255, 0))
                                           : (y < h / 2 ? qRgb(0, 0, 255) : qRgb(255, 255, 255)));
    return image;
}

// Reads the pixels as the file stores them. A null image comes back when the file cannot be read,
// and its size then fails the callers' comparisons.
QImage ReadFile(const fs::path& path)
{
    QImageReader reader(QString::fromStdString(path.string()));
    // With the automatic transform on, an orientation tag would be applied while reading, and a
    // file with unturned pixels could pass for one whose pixels were really turned.
    reader.setAutoTransform(false);
    return reader.read();
}

// Compares channel by channel with room for JPEG loss: a difference of 39 passes and 40 does not.
// The pure corner colours of Quadrants differ by 255 in at least one channel, so the tolerance
// cannot confuse them.
bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) < 40 && std::abs(qGreen(a) - qGreen(b)) < 40
           && std::abs(qBlue(a) - qBlue(b)) < 40;
}

// One editor with everything it needs, built and shown by the constructor. The tests reach into
// the members directly to set answers and settings and to read what happened.
struct EditorFixture {
    // A reference to an application object the fixture does not own. Its language texts live on
    // after the test, hence the bookkeeping in SetText and the destructor.
    CFramewrightApp& app = fwtest::LabApp();
    fwtest::TempDir dir;
    fwtest::ScriptedQuestions questions;
    TestHost host;
    // A pointer rather than a plain member, so that the destructor can end the view at a chosen
    // moment and a test can replace it by a second editor.
    std::unique_ptr<CMainView> view;

    // Texts the tests set, with the lab's values to put back.
    std::vector<std::pair<std::string, std::string>> savedTexts;
    void SetText(const std::string& key, const std::string& value)
    {
        // The old value has to be fetched before the new one is set. A key set twice is saved
        // twice, the second time with the test's own first value.
        savedTexts.emplace_back(key, app.m_LanguageTexts.GetValue(key));
        app.m_LanguageTexts.SetValue(key, value);
    }

    // The texts, the questions and the host are in place before the view is created, because the
    // view reads them while it starts up. The defaults give no photo list and files that may be
    // written.
    explicit EditorFixture(bool withList = false, bool protectedFiles = false)
    {
        SetText("MAINVIEW_HAS_ROTATE", "1");
        // The count goes with the numbered entries below it. Tests pick formats by their place in
        // this order: index 0 is "10 x 15", 1 is "Free" and 2 is "Square".
        SetText("CROP_FORMATS", "3");
        SetText("CROP_FORMAT1", "10 x 15|2|3|1800|1200");
        SetText("CROP_FORMAT2", "Free|0|0|100|100");
        SetText("CROP_FORMAT3", "Square|1|1|800|800");
        host.withList = withList;
        questions.quickFixOk = true;
        // The questions and the host are registered by address, not handed to the view's
        // constructor. The destructor therefore has to withdraw both registrations before these
        // members die.
        SetPhotoQuestions(&questions);
        SetPhotoEditorHost(&host);
        // Both branches end up as a CMainView pointer; the derived class differs in its
        // MakeFileWritable answer alone.
        view.reset(protectedFiles ? new ProtectedView(nullptr) : new CMainView(nullptr));
        // 1280 lies above the 1200 at which the layout test sees the wider group spacing begin,
        // and the fixed window size keeps the layout comparable between machines.
        view->SetScreenWidth(1280);
        view->resize(1000, 700);
        view->OnInitialUpdate();
        view->show();
    }
    // The view goes first, while the questions and the host it may still call are registered and
    // alive. Only then are the registrations cleared, so that nothing keeps a pointer to a dead
    // fixture.
    ~EditorFixture()
    {
        view.reset();
        SetPhotoQuestions(nullptr);
        SetPhotoEditorHost(nullptr);
        // Backwards, because a key may have been saved twice. The layout test sets
        // MAINVIEW_HAS_ROTATE to "1" in the constructor and to "0" later: undoing the later entry
        // first gives "1", and the earlier entry then brings back the lab's own value. Forwards,
        // "1" would remain.
        for (auto it = savedTexts.rbegin(); it != savedTexts.rend(); ++it)
            app.m_LanguageTexts.SetValue(it->first, it->second);
    }
    // Writes a test picture into the fixture's folder and returns its full path. Without a format
    // Qt goes by the name's extension. The quality matters for the size and loss of a JPEG, while
    // a PNG keeps its pixels at any value.
    std::string Write(const std::string& name, const QImage& image, const char* format = nullptr,
                      int quality = 95)
    {
        const std::string path = (dir / name).string();
        // An ASSERT cannot stand in a function that returns a value, so a failed write is recorded
        // here and the path is returned all the same.
        EXPECT_TRUE(image.save(QString::fromStdString(path), format, quality));
        return path;
    }
    // Lists every entry of the folder, so a forgotten temporary file makes a comparison with the
    // expected names fail just as a missing picture does.
    std::vector<std::string> FolderNames() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path()))
            names.push_back(e.path().filename().string());
        // A directory iterator promises no order; sorting makes the result comparable with a fixed
        // list.
        std::sort(names.begin(), names.end());
        return names;
    }
};

} // namespace

// Feeds ComputePrintPlacement plain numbers, so no printer is needed. Both axes get the same
// resolution in each case.
TEST(PhotoEditor, PrintPlacement)
{
    struct Case {
        int dpi;
        QSize device;
        QSize picture;
        int logical;
        double scale;
        QRectF target;
    };
    // Worked through for the first row: 600 dpi becomes 150 logical, so one picture pixel is 4
    // device pixels and 400 x 300 prints as 1600 x 1200. The margins are (4800 - 1600) / 2 = 1600
    // and (6600 - 1200) / 2 = 2700. At 299 dpi nothing is divided. In the last row both sides are
    // 50 too large, but 100/150 is smaller than 250/300, so the width decides: 100 x 200, with 25
    // left above and below.
    const Case cases[] = {
        // 600 dpi prints at 150 logical; a small picture keeps its size, centred.
        {600, {4800, 6600}, {400, 300}, 150, 1.0, QRectF(1600, 2700, 1600, 1200)},
        {300, {2400, 3300}, {400, 300}, 150, 1.0, QRectF(800, 1350, 800, 600)},
        {299, {2000, 2000}, {1000, 1000}, 299, 1.0, QRectF(500, 500, 1000, 1000)},
        // Wider than the area: scaled by the width.
        {600, {4800, 6600}, {2400, 300}, 150, 0.5, QRectF(0, 3000, 4800, 600)},
        // Higher: scaled by the height.
        {150, {1200, 1650}, {600, 3300}, 150, 0.5, QRectF(450, 0, 300, 1650)},
        // Both too large, the width by more.
        {150, {1200, 1650}, {3000, 2000}, 150, 0.4, QRectF(0, 425, 1200, 800)},
        // Equal excess, yet the width is the tighter: the picture still fits.
        {150, {100, 250}, {150, 300}, 150, 100.0 / 150, QRectF(0, 25, 100, 200)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.dpi << " dpi, " << c.picture.width() << "x" << c.picture.height());
        const PrintPlacement p = ComputePrintPlacement(c.dpi, c.dpi, c.device.width(), c.device.height(), c.picture);
        EXPECT_EQ(p.logicalDpiX, c.logical);
        EXPECT_EQ(p.logicalDpiY, c.logical);
        // The scale is a fraction such as 100/150 that a double cannot hold exactly, so it and the
        // target are compared with a small tolerance, while the logical resolutions must match
        // exactly.
        EXPECT_NEAR(p.scale, c.scale, 1e-9);
        EXPECT_NEAR(p.target.left(), c.target.left(), 1e-6);
        EXPECT_NEAR(p.target.top(), c.target.top(), 1e-6);
        EXPECT_NEAR(p.target.width(), c.target.width(), 1e-6);
        EXPECT_NEAR(p.target.height(), c.target.height(), 1e-6);
    }
}

TEST(PhotoEditor, LeaveAsksOnceAndStaysWhenTheSaveDoesNotHappen)
{
    EditorFixture f;
    const std::string path = f.Write("a.png", Quadrants(20, 10));
    const std::string before = fwtest::ReadFileBytes(path);
    ASSERT_EQ(f.view->LoadPicture(path), 0);
    // A save that fails (the disk is full), or is cancelled on its way (the
    // save dialog): the question was asked once, the edits and the editor
    // stay, nothing is written. "Save the changes" is the choice of the
    // file itself: the overwrite question does not follow it.
    struct Road {
        const char* name;
        // What the customer picks in the question about unsaved changes: 1 saves the file, 2 saves
        // as, -1 cancels, and 0, used further down, drops the edits.
        int choice;
        // Sets up what is special to one road just before leaving is tried; the end of the loop
        // body undoes it.
        std::function<void(EditorFixture&)> arrange;
    };
    const Road roads[] = {
        {"save, disk full", 1, [](EditorFixture&) {}},
        {"save, overwrite question on, disk full", 1, [](EditorFixture& e) {
             // With this setting on, a stray overwrite question would be possible. Its answer
             // would be to cancel, and the check of replaceAsked after the loop would show that it
             // was asked.
             e.host.profile["Prefs\naskbeforesave"] = 1;
             e.questions.replaceCancel = true;
         }},
        {"save as, dialog cancelled", 2, [](EditorFixture&) {}},
        {"cancel", -1, [](EditorFixture&) {}},
    };
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // The edit left over from the round before is still there; a further one makes each round
        // start from an edited picture whatever happened earlier.
        f.view->OnBlackWhite();
        ASSERT_TRUE(f.view->IsEdited());
        f.questions.saveChangedAsked = 0;
        // Two answers although one question is expected: a second question would then be answered
        // as well and show up as a count of 2.
        f.questions.saveChanged = {road.choice, road.choice};
        road.arrange(f);
        {
            // The limit makes writes fail as a full disk would. It ends with these braces, since
            // b.png further down has to be written normally.
            fwtest::FileSizeLimit full(16);
            ASSERT_TRUE(full.Ok());
            // Any result other than 0 means the editor may not be left.
            EXPECT_NE(f.view->QueryLeave(), 0);
        }
        EXPECT_EQ(f.questions.saveChangedAsked, 1);
        EXPECT_TRUE(f.view->IsEdited());
        EXPECT_EQ(f.view->GetPath(), path);
        EXPECT_EQ(fwtest::ReadFileBytes(path), before);
        // Put back what the second road changed, so that the roads after it run with the overwrite
        // question off.
        f.host.profile["Prefs\naskbeforesave"] = 0;
        f.questions.replaceCancel = false;
    }
    EXPECT_TRUE(f.questions.Asked("TOOLVIEW_CANT_SAVE"));
    EXPECT_TRUE(f.questions.replaceAsked.empty());
    // Another picture is not opened over the edits.
    const std::string other = f.Write("b.png", Quadrants(8, 8));
    // Opening another picture asks the same question as leaving does. With the answer to cancel,
    // LoadPicture returns -1 and the old path and the edits remain.
    f.questions.saveChanged = {-1};
    EXPECT_EQ(f.view->LoadPicture(other), -1);
    EXPECT_EQ(f.view->GetPath(), path);
    EXPECT_TRUE(f.view->IsEdited());
    // Not saved: the picture comes back from its file, and without edits
    // nothing more is asked.
    f.questions.saveChangedAsked = 0;
    f.questions.saveChanged = {0};
    // Choice 0 lets the editor go, and it also clears the edited state. That is why SpareQuery on
    // the next lines finds nothing to ask and the count stays at 1.
    EXPECT_EQ(f.view->QueryLeave(), 0);
    EXPECT_FALSE(f.view->IsEdited());
    EXPECT_EQ(f.view->SpareQuery(), 0);
    EXPECT_EQ(f.questions.saveChangedAsked, 1);
    EXPECT_EQ(fwtest::ReadFileBytes(path), before);
}

TEST(PhotoEditor, MissingPathKeepsThePicture)
{
    EditorFixture f;
    const std::string path = f.Write("a.png", Quadrants(20, 10));
    ASSERT_EQ(f.view->LoadPicture(path), 0);
    // The old picture may be given up only once the new one has been read. The path and the pixels
    // are both checked, as either could be lost without the other.
    EXPECT_EQ(f.view->LoadPicture((f.dir / "gone.png").string()), -1);
    EXPECT_EQ(f.view->GetPath(), path);
    EXPECT_EQ(f.view->ImageView()->Model().Width(), 20);
}

TEST(PhotoEditor, ZoomChecksTheMatchingStep)
{
    EditorFixture f;
    ASSERT_EQ(f.view->LoadPicture(f.Write("a.png", Quadrants(400, 300))), 0);
    CLogarithmicSliderCtrl* slider = f.view->ZoomSlider();
    // Tries each slider position in turn until the view's zoom, cut to a whole number, is the
    // wanted percentage, and leaves the slider there. The search is needed because positions on a
    // logarithmic slider are not percentages. It returns false when no position gives that zoom.
    auto slideTo = [&](int percent) {
        for (int pos = slider->minimum(); pos <= slider->maximum(); ++pos) {
            slider->setValue(pos);
            if (static_cast<int>(f.view->ImageView()->Zoom()) == percent)
                return true;
        }
        return false;
    };
    ASSERT_TRUE(slideTo(150));
    // At 150 the matching menu step is checked, while at 149, one percent beside it, none is and
    // the result is 0. A step is thus marked for its own zoom and not for one merely near it.
    EXPECT_EQ(f.view->CheckedZoomCommand(), 32852);
    ASSERT_TRUE(slideTo(149));
    EXPECT_EQ(f.view->CheckedZoomCommand(), 0);
    f.view->OnCommand(CMainView::kCmdZoomFit);
    EXPECT_TRUE(f.view->ImageView()->IsFit());
    // Fit is a mode of its own: its command is the checked one, whatever percentage the fitted
    // picture happens to have.
    EXPECT_EQ(f.view->CheckedZoomCommand(), CMainView::kCmdZoomFit);
    f.view->OnCommand(32849);  // 50 %
    EXPECT_EQ(f.view->ImageView()->Zoom(), 50);
    EXPECT_EQ(f.view->CheckedZoomCommand(), 32849);
}

TEST(PhotoEditor, LayoutFollowsScreenWidthAndTurnGroup)
{
    EditorFixture f;
    // The two widths sit on either side of the limit: 1199 still gets the narrow spacing of 10,
    // 1200 already the wide one of 20.
    for (auto [screen, spacing] : {std::pair{1199, 10}, std::pair{1200, 20}}) {
        f.view->SetScreenWidth(screen);
        f.view->LayoutControls();
        EXPECT_EQ(f.view->GroupSpacing(), spacing) << screen;
        // QRect::right() is the last column inside the rectangle, not the one after it, hence the
        // further - 1. A group ending at column 99 and one starting at 120 have 120 - 99 - 1 = 20
        // columns between them.
        EXPECT_EQ(f.view->GroupRect(2).left() - f.view->GroupRect(1).right() - 1, spacing);
    }
    EXPECT_TRUE(f.view->Control(CMainView::kIdRotateLeft)->isVisible());

    // The text is changed while the view is alive, so LayoutControls has to read it afresh on each
    // call. Without the group its rectangle must be invalid and not merely empty of buttons.
    f.SetText("MAINVIEW_HAS_ROTATE", "0");
    f.view->LayoutControls();
    EXPECT_FALSE(f.view->GroupRect(1).isValid());
    EXPECT_FALSE(f.view->Control(CMainView::kIdRotateLeft)->isVisible());
    EXPECT_FALSE(f.view->Control(CMainView::kIdRotateRight)->isVisible());
    // The menu's turn still works.
    ASSERT_EQ(f.view->LoadPicture(f.Write("a.png", Quadrants(20, 10))), 0);
    // The command goes straight to the view and does not need a visible button. 20 x 10 turned a
    // quarter is 10 wide.
    f.view->OnCommand(CMainView::kCmdRotateLeft);
    EXPECT_EQ(f.view->ImageView()->Model().Width(), 10);
}

TEST(PhotoEditor, UnsavedJpegTurnedTwiceIsExactlyHalfARound)
{
    EditorFixture f;
    // 64 and 48 are both multiples of 16, so the JPEG consists of whole blocks and can be turned
    // without decoding it.
    const QImage original = Quadrants(64, 48);
    const std::string path = f.Write("p.jpg", original, "JPG", 95);
    ASSERT_EQ(f.view->LoadPicture(path), 0);
    f.view->OnRotateLeft();
    f.view->OnRotateLeft();
    // Each turn of an unedited picture has already reached the file, so nothing waits to be saved,
    // and the folder shows that no temporary file remained.
    EXPECT_FALSE(f.view->IsEdited());
    EXPECT_EQ(f.FolderNames(), std::vector<std::string>{"p.jpg"});
    const QImage turned = ReadFile(path);
    ASSERT_EQ(turned.size(), QSize(64, 48));
    // Half a round takes (x, y) from (63 - x, 47 - y) of the original: the pixel at (5, 5) must
    // show what stood at (58, 42), which is white. One point is tested well inside each quadrant,
    // away from the blurred colour borders.
    for (QPoint p : {QPoint(5, 5), QPoint(58, 5), QPoint(5, 42), QPoint(58, 42)})
        EXPECT_TRUE(Near(turned.pixel(p), original.pixel(63 - p.x(), 47 - p.y()))) << p.x() << "," << p.y();
}

// The editor's turn of an unedited picture goes to a file at once, asked
// first: the default keeps the customer's file and makes the turned picture
// a new one beside it, which the editor and the list show; a yes turns the
// file itself. The edit dialog writes nothing before its OK.
TEST(PhotoEditor, ATurnAsksBeforeItWritesTheCustomersFile)
{
    // The JPEG and the PNG are turned by different means, yet the question, the new file and the
    // list have to behave alike for both.
    for (const char* name : {"p.jpg", "a.png"}) {
        SCOPED_TRACE(name);
        EditorFixture f(true);
        // Switches on the question that the fixture leaves off; without it the turn would go into
        // the file unasked.
        f.host.profile["Prefs\naskbeforesave"] = 1;
        const QImage original = Quadrants(64, 48);
        const std::string path = f.Write(name, original, std::string(name) == "p.jpg" ? "JPG" : nullptr, 95);
        const std::string bytes = fwtest::ReadFileBytes(path);
        f.host.list.paths = {path};
        ASSERT_EQ(f.view->LoadPicture(path), 0);

        // No to replacing the file: the turned picture must go to a new name beside it.
        f.questions.replaceAnswer = false;
        f.view->OnRotateRight();
        const fs::path stem = fs::path(path).stem();
        // Builds the expected name from stem, number and extension, so p.jpg gives "p (2).jpg".
        const std::string made = (f.dir.path() / (stem.string() + " (2)" + fs::path(path).extension().string())).string();
        EXPECT_EQ(fwtest::ReadFileBytes(path), bytes) << "the customer's file was written";
        EXPECT_EQ(f.view->GetPath(), made);
        // The new picture has to be added behind the old one; replacing the old entry would hide
        // the customer's file from the list.
        EXPECT_EQ(f.host.list.paths, (std::vector<std::string> {path, made}));
        EXPECT_FALSE(f.view->IsEdited());
        EXPECT_EQ(ReadFile(made).size(), QSize(48, 64));

        // Yes: the file shown (now the new one) turns itself.
        f.questions.replaceAnswer = true;
        // The shown file is now the new one of 48 x 64, so this turn brings it back to 64 x 48.
        // The count of two files proves that a yes makes no third one.
        f.view->OnRotateRight();
        EXPECT_EQ(f.view->GetPath(), made);
        EXPECT_EQ(ReadFile(made).size(), QSize(64, 48));
        EXPECT_EQ(f.FolderNames().size(), 2u);
        EXPECT_EQ(fwtest::ReadFileBytes(path), bytes);
        EXPECT_EQ(f.host.list.paths, (std::vector<std::string> {path, made}));
    }

    EditorFixture f;
    const std::string jpeg = f.Write("d.jpg", Quadrants(64, 48), "JPG", 95);
    const std::string bytes = fwtest::ReadFileBytes(jpeg);
    // From here on a CDlgEditPhoto gets a CMainView as its pane. The path has to be set before
    // show(), as the pane's editor starts with it.
    InstallEditPhotoPane();
    CDlgEditPhoto dlg;
    dlg.m_strPath = jpeg;
    dlg.show();
    auto* view = dynamic_cast<CMainView*>(dlg.Pane());
    ASSERT_NE(view, nullptr);
    view->OnRotateLeft();
    // In the dialog the turn stays in memory and counts as an edit, whereas the editor of its own
    // writes an unedited picture's turn at once.
    EXPECT_TRUE(view->IsEdited());
    EXPECT_EQ(view->ImageView()->Model().Image().size(), QSize(48, 64));
    EXPECT_EQ(fwtest::ReadFileBytes(jpeg), bytes) << "the dialog wrote before its OK";
    // Cancel asks about the edit; 0 drops it, and the file must still have its first bytes.
    f.questions.saveChanged = {0};
    view->OnCommand(CMainView::kIdDialogCancel);
    EXPECT_EQ(fwtest::ReadFileBytes(jpeg), bytes);
}

TEST(PhotoEditor, TurnsThatCannotBeLosslessAreWrittenWhole)
{
    EditorFixture f;
    // Not whole blocks: the picture is turned whole and written at once, so
    // no turn waits for Save (which would ask about the file again).
    const std::string jpeg = f.Write("odd.jpg", Quadrants(61, 45), "JPG", 95);
    ASSERT_EQ(f.view->LoadPicture(jpeg), 0);
    f.view->OnRotateRight();
    EXPECT_EQ(f.view->ImageView()->Model().Image().size(), QSize(45, 61));
    EXPECT_FALSE(f.view->IsEdited());
    const QImage turned = ReadFile(jpeg);
    ASSERT_EQ(turned.size(), QSize(45, 61));
    // A quarter turn to the right sends (x, y) to (44 - y, x), so (40, 5) comes from (5, 4),
    // inside the red corner just as the compared pixel (5, 5) is.
    EXPECT_TRUE(Near(turned.pixel(40, 5), Quadrants(61, 45).pixel(5, 5)));  // the top-left corner went right

    // A PNG is written at once and stays unedited.
    const std::string png = f.Write("a.png", Quadrants(20, 30));
    ASSERT_EQ(f.view->LoadPicture(png), 0);
    f.view->OnRotateLeft();
    EXPECT_FALSE(f.view->IsEdited());
    EXPECT_EQ(ReadFile(png).size(), QSize(30, 20));
    // A turn to the left sends (x, y) to (y, 19 - x): the new top-left pixel was the one at (19,
    // 0). PNG loses nothing, so the colour is compared exactly.
    EXPECT_EQ(ReadFile(png).pixel(0, 0), qRgb(0, 0, 255));  // the top-right corner came left

    // A GIF is neither turned nor saved.
    // One white pixel (Qt writes no GIF).
    const std::string gifBytes("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x00\x00"
                               "\x00\x00\x00,\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02D\x01\x00;",
                               43);
    const std::string gif = (f.dir / "a.gif").string();
    ASSERT_TRUE(fwtest::WriteFileBytes(gif, gifBytes));
    ASSERT_EQ(f.view->LoadPicture(gif), 0);
    // The type is checked first, since the two refusals below depend on the editor knowing that it
    // holds a GIF.
    EXPECT_EQ(f.view->PictureFileType(), CPictureModel::kFileGif);
    f.view->OnRotateLeft();
    EXPECT_TRUE(f.questions.Asked("MAINVIEW_ERROR_CANT_EDIT_GIFS"));
    // A filter may still change the GIF in memory; it is the save that is refused, with a message
    // of its own, and the file keeps its bytes.
    f.view->OnBlackWhite();
    EXPECT_EQ(f.view->SavePicture(), -1);
    EXPECT_TRUE(f.questions.Asked("MAINVIEW_ERROR_CANT_SAVE_GIFS"));
    EXPECT_EQ(fwtest::ReadFileBytes(gif), gifBytes);
    // The filter's change is still unsaved when the test ends. The answer to drop it lies ready in
    // case the question comes while the view goes away.
    f.questions.saveChanged = {0};
}

TEST(PhotoEditor, ProtectedPictureIsNotTurned)
{
    EditorFixture f(false, true);
    const std::string png = f.Write("a.png", Quadrants(20, 30));
    const std::string bytes = fwtest::ReadFileBytes(png);
    ASSERT_EQ(f.view->LoadPicture(png), 0);
    // The refusal has to come before anything is turned: the message is shown, and the picture in
    // memory keeps its width of 20 just as the file keeps its bytes.
    f.view->OnRotateLeft();
    EXPECT_TRUE(f.questions.Asked("MAINVIEW_ERROR_CANT_ROTATE_PROTECTED"));
    EXPECT_EQ(f.view->ImageView()->Model().Width(), 20);
    EXPECT_FALSE(f.view->IsEdited());
    EXPECT_EQ(fwtest::ReadFileBytes(png), bytes);
}

TEST(PhotoEditor, ReadOnlyPictureGetsTheOwnersWriteBitOnSave)
{
    EditorFixture f;
    const std::string png = f.Write("a.png", Quadrants(20, 30));
    // Replaces the whole mode and adds nothing to it, so the file ends up without a write bit for
    // anybody.
    fs::permissions(png, fs::perms::owner_read | fs::perms::group_read);
    ASSERT_EQ(f.view->LoadPicture(png), 0);
    f.view->OnBlackWhite();
    // Yes to the question about the write-protected file; the save then gives the owner the right
    // to write before it replaces the contents.
    f.questions.boxAnswers = {IDYES};
    EXPECT_EQ(f.view->SavePicture(), 0);
    EXPECT_TRUE(f.questions.Asked("MSG_DLG_FILEISWRITEPROTECTED"));
    EXPECT_TRUE((fs::status(png).permissions() & fs::perms::owner_write) != fs::perms::none);
    // The corner was pure red, so equal red and green values show that the black-and-white picture
    // really reached the file.
    EXPECT_EQ(qRed(ReadFile(png).pixel(0, 0)), qGreen(ReadFile(png).pixel(0, 0)));
}

TEST(PhotoEditor, FailedSaveKeepsFileAndEditedFlag)
{
    EditorFixture f;
    const std::string png = f.Write("a.png", Quadrants(20, 30));
    const std::string bytes = fwtest::ReadFileBytes(png);
    ASSERT_EQ(f.view->LoadPicture(png), 0);
    // A failed save must lose neither side: the file keeps its old bytes and the picture in memory
    // keeps its edits, so that a later try can still succeed.
    f.view->OnSepia();
    ASSERT_TRUE(f.view->IsEdited());
    // A link planted under the old fixed temporary name is never written
    // through.
    fwtest::WriteFileBytes(f.dir / "victim.txt", "victim");
    fs::create_symlink(f.dir / "victim.txt", png + ".tmp.tmp");
    {
        // Covers both failing saves. The check of the file's bytes would catch a save that cut the
        // old file short before it had the new contents.
        fwtest::FileSizeLimit full(16);
        ASSERT_TRUE(full.Ok());
        EXPECT_EQ(f.view->SavePicture(), -1);
        EXPECT_TRUE(f.questions.Asked("TOOLVIEW_CANT_SAVE"));
        EXPECT_TRUE(f.view->IsEdited());
        EXPECT_EQ(fwtest::ReadFileBytes(png), bytes);
        // Save as onto the same place fails the same way.
        f.questions.savePaths = {png};
        EXPECT_EQ(f.view->SavePictureAs(), -1);
        EXPECT_TRUE(f.view->IsEdited());
        EXPECT_EQ(fwtest::ReadFileBytes(png), bytes);
    }
    // The limit is gone, so the same edits now save. This also proves that the failures before
    // left the editor able to work.
    EXPECT_EQ(f.view->SavePicture(), 0);
    EXPECT_EQ(fwtest::ReadFileBytes(f.dir / "victim.txt"), "victim");
    // The test's own link and its target go first; what the folder then holds beyond a.png could
    // come only from the save.
    fs::remove(png + ".tmp.tmp");
    fs::remove(f.dir / "victim.txt");
    EXPECT_FALSE(f.view->IsEdited());
    EXPECT_EQ(f.FolderNames(), std::vector<std::string>{"a.png"});
}

TEST(PhotoEditor, FiltersStayInMemoryUntilSaved)
{
    EditorFixture f;
    QImage clear(8, 8, QImage::Format_ARGB32);
    // A partly transparent colour, chosen because JPEG has no alpha channel: a filter that passed
    // the picture through a JPEG would bring it back opaque, with 255 in place of 60.
    clear.fill(qRgba(200, 100, 50, 60));
    const std::string png = f.Write("t.png", clear);
    ASSERT_EQ(f.view->LoadPicture(png), 0);
    f.view->OnSepia();
    f.view->OnQuickFix();
    const QImage shown = f.view->ImageView()->Model().Image();
    EXPECT_EQ(qAlpha(shown.pixel(3, 3)), 60);  // no JPEG on the way
    // Two filters have run and the folder still holds the one file, so no intermediate picture was
    // written beside it.
    EXPECT_EQ(f.FolderNames(), std::vector<std::string>{"t.png"});
}

TEST(PhotoEditor, SavedJpegKeepsExifWithoutOldThumbnail)
{
    EditorFixture f;
    const std::string plain = f.Write("plain.jpg", Quadrants(64, 48), "JPG", 90);
    QImage thumbImage = Quadrants(16, 12);
    QByteArray thumb;
    {
        // The inner block ends the buffer's life before the byte array is used as the thumbnail.
        QBuffer buffer(&thumb);
        buffer.open(QIODevice::WriteOnly);
        thumbImage.save(&buffer, "JPG");
    }
    // Gives the plain JPEG a camera's name, which must survive a save, and a small preview, which
    // must not, as it would go on showing the coloured picture.
    const std::string withExif = fwtest::WithExifBlock(fwtest::ReadFileBytes(plain), [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "Testmaker";
        Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                               static_cast<long>(thumb.size()));
    });
    const std::string path = (f.dir / "cam.jpg").string();
    ASSERT_TRUE(fwtest::WriteFileBytes(path, withExif));
    ASSERT_EQ(f.view->LoadPicture(path), 0);
    f.view->OnBlackWhite();
    ASSERT_EQ(f.view->SavePicture(), 0);

    auto image = Exiv2::ImageFactory::open(path);
    image->readMetadata();
    Exiv2::ExifData& exif = image->exifData();
    // This has to be an ASSERT ahead of the next line: operator[] of Exiv2's data adds a missing
    // key, so without the check a lost entry would be created there and read as empty.
    ASSERT_NE(exif.findKey(Exiv2::ExifKey("Exif.Image.Make")), exif.end());
    EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Testmaker");
    // A thumbnail of size 0 means that there is none.
    EXPECT_EQ(Exiv2::ExifThumbC(exif).copy().size_, 0);
    const QImage saved = ReadFile(path);
    EXPECT_TRUE(saved.isGrayscale() || qRed(saved.pixel(5, 5)) == qGreen(saved.pixel(5, 5)));
}

// A camera photo on its side shows upright in the editor. Its turns turn
// what shows (the tag and the turn in one, the tag reset) and its saves write
// upright pixels with the tag reset: reopened, it never turns a second time.
TEST(PhotoEditor, TaggedPhotosShowUprightAndTurnAndSaveAsTheyShow)
{
    EditorFixture f;
    // Upright quarters turned a quarter clockwise.
    const fwtest::Quarters right = {fwtest::kQuarters[2], fwtest::kQuarters[0], fwtest::kQuarters[3],
                                    fwtest::kQuarters[1]};
    // 1 to 8 are all the values the EXIF orientation tag knows, mirrored ones included, so each
    // way a camera can store a picture is tried.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        // Whole blocks turn without decoding; 190 x 142 turns in memory.
        for (const QSize size : {QSize(192, 144), QSize(190, 142)}) {
            // 192 and 144 are multiples of 16, whereas 190 and 142 are not even multiples of 8.
            // The two sizes therefore take the two different roads a turn can go.
            SCOPED_TRACE(size.width());
            const std::string path = (f.dir / "phone.jpg").string();
            ASSERT_TRUE(fwtest::WriteFileBytes(path, fwtest::TaggedQuartersJpeg(orientation, size.width(),
                                                                               size.height())));
            ASSERT_EQ(f.view->LoadPicture(path), 0);
            // The size given to the JPEG maker is the upright one, so the model must report it for
            // each orientation, also for those whose stored sides are swapped. An empty mismatch
            // text means that all the quarters are in place.
            EXPECT_EQ(f.view->ImageView()->Model().Image().size(), size);
            EXPECT_EQ(fwtest::QuartersMismatch(f.view->ImageView()->Model().Image()), "");

            f.view->OnRotateRight();
            // Whether the turn is already in the file or still waits depends on the size and the
            // tag, so the save is made only where the editor reports an edit.
            if (f.view->IsEdited()) {
                ASSERT_EQ(f.view->SavePicture(), 0);
            }
            // Loaded again from disk, so that the checks see what was written and not what the
            // model still held in memory.
            ASSERT_EQ(f.view->LoadPicture(path), 0);
            EXPECT_EQ(f.view->ImageView()->Model().Image().size(), size.transposed());
            // Counting the quarters as top left, top right, bottom left, bottom right, a turn to
            // the right puts the old bottom left (2) first, then the old top left (0), the bottom
            // right (3) and the top right (1).
            EXPECT_EQ(fwtest::QuartersMismatch(f.view->ImageView()->Model().Image(), QRect(), right), "");
            EXPECT_EQ(ReadPictureOrientation(path), 1);
        }

        // An edit saved: upright pixels under the camera's EXIF block, tag reset.
        const std::string path = (f.dir / "edited.jpg").string();
        ASSERT_TRUE(fwtest::WriteFileBytes(path, fwtest::TaggedQuartersJpeg(orientation, 192, 144)));
        ASSERT_EQ(f.view->LoadPicture(path), 0);
        f.view->OnBlackWhite();
        ASSERT_EQ(f.view->SavePicture(), 0);
        // Upright pixels with the old tag still in place would be turned once more by the next
        // reader, so the tag has to be 1 after the save.
        EXPECT_EQ(ReadPictureOrientation(path), 1);
        // The camera's name stands as plain text in the EXIF block, so finding it in the raw bytes
        // is enough to show that the block was kept.
        EXPECT_NE(fwtest::ReadFileBytes(path).find("TestPhone"), std::string::npos);
        const QImage saved = ReadFile(path);
        ASSERT_EQ(saved.size(), QSize(192, 144));
        // Grey now: the top-left quarter (red) is darker than the bottom-right (yellow).
        EXPECT_LT(qGray(saved.pixel(48, 36)) + 40, qGray(saved.pixel(144, 108)));
    }
}

TEST(PhotoEditor, SaveAsAsksOnlyForAnotherExistingFile)
{
    EditorFixture f;
    const std::string own = f.Write("a.jpg", Quadrants(32, 32), "JPG");
    // Needs a file system that tells "a.jpg" from "A.jpg"; there the two are separate files, and
    // the smaller size of this one shows later whether it was replaced.
    const std::string other = f.Write("A.jpg", Quadrants(16, 16), "JPG");
    const std::string ownBytes = fwtest::ReadFileBytes(own);
    ASSERT_EQ(f.view->LoadPicture(own), 0);
    f.view->OnBlackWhite();
    // Onto its own path: refused, the dialog shows again; cancelled there,
    // the picture and its edits stay.
    f.questions.savePaths = {own};
    EXPECT_EQ(f.view->SavePictureAs(), -1);
    EXPECT_EQ(f.questions.boxes, std::vector<std::string>{"FILE_SAVEAS_OWN_PICTURE"});
    EXPECT_TRUE(f.view->IsEdited());
    EXPECT_EQ(fwtest::ReadFileBytes(own), ownBytes);
    f.questions.boxes.clear();
    // Onto a name that differs only in case: asked; No shows the dialog again.
    f.questions.savePaths = {other, other};
    // The same path is given twice, and its replacement is declined first and agreed to second.
    // Two boxes in all prove that the second try asked again and did not remember the first.
    f.questions.boxAnswers = {IDNO, IDYES};
    EXPECT_EQ(f.view->SavePictureAs(), 0);
    EXPECT_EQ(f.questions.boxes.size(), 2u);
    EXPECT_EQ(f.view->GetPath(), other);
    // 32 x 32 in place of 16 x 16: the other file now holds the edited picture, and the editor has
    // moved on to that path.
    EXPECT_EQ(ReadFile(other).size(), QSize(32, 32));
    EXPECT_EQ(ReadFile(own).size(), QSize(32, 32));
}

// A camera's upper-case name: the new picture's name is proposed free in
// every case, and a name typed in another case is the file of that name.
TEST(PhotoEditor, ANewPicturesNameNeverDiffersFromAnotherByCaseAlone)
{
    EditorFixture f;
    const std::string own = f.Write("IMG_1038.JPG", Quadrants(32, 32), "JPG");
    const std::string other = f.Write("IMG_2000.JPG", Quadrants(16, 16), "JPG");
    // Takes the name with number 2, but with a lower-case extension. A search that minded case
    // would consider "IMG_1038 (2).JPG" free; the right proposal goes on to number 3.
    f.Write("IMG_1038 (2).jpg", Quadrants(8, 8), "JPG");
    // A recent folder for the save dialog, the same one the pictures lie in.
    f.host.recent = {f.dir.path().string()};
    ASSERT_EQ(f.view->LoadPicture(own), 0);
    f.view->OnBlackWhite();
    const std::string ownBytes = fwtest::ReadFileBytes(own);

    // The own name in lower case is the own picture: refused.
    f.questions.savePaths = {(f.dir.path() / "IMG_1038.jpg").string()};
    EXPECT_EQ(f.view->SavePictureAs(), -1);
    // The proposed name keeps the upper-case extension of the picture it is made from.
    EXPECT_EQ(f.questions.proposedNames.front(), "IMG_1038 (3).JPG");
    EXPECT_EQ(f.questions.boxes, std::vector<std::string> {"FILE_SAVEAS_OWN_PICTURE"});
    EXPECT_EQ(fwtest::ReadFileBytes(own), ownBytes);
    // Another's name in lower case: the question names that file, and a
    // yes writes it under its own name.
    f.questions.boxes.clear();
    f.questions.savePaths = {(f.dir.path() / "img_2000.jpg").string()};
    f.questions.boxAnswers = {IDYES};
    EXPECT_EQ(f.view->SavePictureAs(), 0);
    ASSERT_EQ(f.questions.boxes.size(), 1u);
    // The typed name was in lower case, yet the question must hold the path as it stands on disk,
    // so that the customer sees which file would be lost.
    EXPECT_NE(f.questions.boxes.front().find(other), std::string::npos) << f.questions.boxes.front();
    EXPECT_EQ(f.view->GetPath(), other);
    EXPECT_EQ(ReadFile(other).size(), QSize(32, 32));
    // Still the three files written above: saving under another spelling made no fourth one.
    EXPECT_EQ(f.FolderNames().size(), 3u);
}

TEST(PhotoEditor, RenameCases)
{
    EditorFixture f(true);
    const std::string path = f.Write("Pic.png", Quadrants(20, 10));
    const std::string busy = f.Write("busy.png", Quadrants(4, 4));
    // Real files and matching list entries are both needed, since a rename has to change the two
    // together.
    f.host.list.paths = {path, busy};
    ASSERT_EQ(f.view->LoadPicture(path), 0);
    // Taken before the renames so that a rewrite of the picture would show even when its contents
    // came out the same.
    const auto time = fs::last_write_time(path);

    // Names that are no name, and the same name: nothing happens.
    for (const char* name : {"", "   ", ".", "..", "a/b", "Pic"}) {
        f.questions.renames = {name};
        f.view->OnCommand(CMainView::kCmdRename);
        EXPECT_EQ(f.view->GetPath(), path) << name;
        EXPECT_TRUE(fs::exists(path)) << name;
    }
    EXPECT_EQ(fs::last_write_time(path), time);  // never written again

    // Case only: the file moves.
    f.questions.renames = {"pic"};
    f.view->OnCommand(CMainView::kCmdRename);
    const std::string lower = (f.dir / "pic.png").string();
    EXPECT_EQ(f.view->GetPath(), lower);
    // The entry is changed in its place at index 0; the picture does not move within the list.
    EXPECT_EQ(f.host.list.paths[0], lower);
    EXPECT_EQ(f.FolderNames(), (std::vector<std::string>{"busy.png", "pic.png"}));

    // Onto an existing file: No keeps both, Yes replaces it.
    f.questions.renames = {"busy", "busy"};
    // The first rename meets the No and leaves the editor on pic.png, the second meets the Yes.
    // Afterwards busy.png has the size 20 x 10 of the renamed picture, not its former 4 x 4.
    f.questions.boxAnswers = {IDNO, IDYES};
    f.view->OnCommand(CMainView::kCmdRename);
    EXPECT_EQ(f.view->GetPath(), lower);
    f.view->OnCommand(CMainView::kCmdRename);
    EXPECT_EQ(f.view->GetPath(), busy);
    EXPECT_EQ(f.FolderNames(), std::vector<std::string>{"busy.png"});
    EXPECT_EQ(ReadFile(busy).size(), QSize(20, 10));

    // The list renamed it: the editor follows.
    const std::string moved = (f.dir / "moved.png").string();
    fs::rename(busy, moved);
    // The test has already moved the file, so this call tells the editor about the new path and
    // must not try to rename anything itself.
    f.view->OnPictureRenamed(busy, moved);
    EXPECT_EQ(f.view->GetPath(), moved);

    // The rename fails (the picture went from the disk meanwhile): the other
    // picture it was to replace stays.
    const std::string other = f.Write("other.png", Quadrants(4, 4));
    // With its source gone the rename has to fail after the customer has agreed to the
    // replacement. That holds only if the old target is not removed before the move has worked.
    fs::remove(moved);
    f.questions.renames = {"other"};
    f.questions.boxAnswers = {IDYES};
    f.view->OnCommand(CMainView::kCmdRename);
    EXPECT_TRUE(f.questions.Asked("PICTURE_CANT_OVERWRITE"));
    EXPECT_EQ(f.view->GetPath(), moved);
    EXPECT_EQ(ReadFile(other).size(), QSize(4, 4));
}

TEST(PhotoEditor, DeleteCases)
{
    EditorFixture f(true);
    // Each picture has a width of its own, and the first three are list items while loose.png lies
    // in the same folder without being listed.
    const std::string a = f.Write("a.png", Quadrants(10, 10));
    const std::string b = f.Write("b.png", Quadrants(12, 10));
    const std::string c = f.Write("c.png", Quadrants(14, 10));
    const std::string loose = f.Write("loose.png", Quadrants(16, 10));
    f.host.list.paths = {a, b, c};

    // No keeps everything.
    ASSERT_EQ(f.view->LoadPicture(b), 0);
    // The No comes first because it must leave b.png both on disk and open for the deletion that
    // follows.
    f.questions.boxAnswers = {IDNO};
    f.view->OnCommand(CMainView::kCmdDelete);
    EXPECT_TRUE(fs::exists(b));
    // The question names the picture it means.
    ASSERT_FALSE(f.questions.boxes.empty());
    EXPECT_NE(f.questions.boxes.back().find("b.png"), std::string::npos) << f.questions.boxes.back();

    // The next picture takes the deleted one's place.
    f.questions.boxAnswers = {IDYES};
    f.view->OnCommand(CMainView::kCmdDelete);
    EXPECT_FALSE(fs::exists(b));
    EXPECT_EQ(f.host.list.paths, (std::vector<std::string>{a, c}));
    EXPECT_EQ(f.view->GetPath(), c);
    // The list was a, b, c and b stood at index 1. With b removed, c moves up to index 1, and that
    // one item is marked.
    EXPECT_EQ(f.host.list.marked, std::vector<int>{1});

    // The last item: the one before it.
    f.questions.boxAnswers = {IDYES};
    f.view->OnCommand(CMainView::kCmdDelete);
    // c was the last item, so no picture follows it and the editor steps back to a.
    EXPECT_EQ(f.view->GetPath(), a);

    // A picture no item holds: nothing shown afterwards, and an edit made
    // then saves nowhere without asking.
    ASSERT_EQ(f.view->LoadPicture(loose), 0);
    f.questions.boxAnswers = {IDYES};
    f.view->OnCommand(CMainView::kCmdDelete);
    EXPECT_FALSE(fs::exists(loose));
    // For a picture outside the list there is no neighbour to go to: the path becomes empty, and
    // the edited flag must be clear, as there is nothing left to save.
    EXPECT_EQ(f.view->GetPath(), "");
    EXPECT_FALSE(f.view->IsEdited());

    // The very last picture.
    ASSERT_EQ(f.view->LoadPicture(a), 0);
    f.questions.boxAnswers = {IDYES};
    f.view->OnCommand(CMainView::kCmdDelete);
    EXPECT_TRUE(f.host.list.paths.empty());
    EXPECT_EQ(f.view->GetPath(), "");
    EXPECT_TRUE(f.FolderNames().empty());
    // An edit without a picture behind it must do no harm; the empty path gives it no file to go
    // to.
    f.view->OnBlackWhite();
    f.questions.saveChanged = {0};
}

TEST(PhotoEditor, CropFrameOfAFormat)
{
    EditorFixture f;
    ASSERT_EQ(f.view->LoadPicture(f.Write("big.png", Quadrants(3000, 2000))), 0);
    f.view->OnCommand(CMainView::kIdCrop);
    EXPECT_EQ(f.view->CropMode(), 2);
    // The picture is 3000 x 2000 and the frame takes 2400 x 1600 from its middle, 80 percent of
    // each side: margins of 300 left and right and 200 above and below. QRect's second corner is
    // the last pixel inside, so 300 + 2400 - 1 = 2699.
    EXPECT_EQ(f.view->CropFrame(), QRect(QPoint(300, 200), QPoint(2699, 1799)));
    f.view->resize(1100, 760);
    // Saves a screenshot to look at when the build folder is named in the environment. No check
    // depends on it, and without the variable nothing is written.
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        f.view->grab().save(QString::fromStdString((fs::path(build) / "photo-editor-crop.png").string()));
    f.view->OnCommand(CMainView::kIdCropOk);
    // The mode falls back to 0 once the frame has been cut out, and the cut counts as an unsaved
    // edit.
    EXPECT_EQ(f.view->CropMode(), 0);
    EXPECT_EQ(f.view->ImageView()->Model().Image().size(), QSize(2400, 1600));
    EXPECT_TRUE(f.view->IsEdited());
    f.questions.saveChanged = {0};
}

TEST(PhotoEditor, CropOrientationFollowsThePicture)
{
    // A square frame has no shape of its own: the picture decides.
    for (const QSize size : {QSize(3000, 2000), QSize(2000, 3000)}) {
        EditorFixture f;
        ASSERT_EQ(f.view->LoadPicture(f.Write("big.png", Quadrants(size.width(), size.height()))), 0);
        f.view->OnCommand(CMainView::kIdCrop);
        auto* formats = qobject_cast<QComboBox*>(f.view->Control(CMainView::kIdCropFormat));
        ASSERT_NE(formats, nullptr);
        // The format whose frame is square.
        bool square = false;
        // Steps through the formats and applies each until the frame comes out square, so the test
        // does not rely on the place of the square format. Setting the box's index is followed by
        // the command itself, which makes the view take up the choice.
        for (int i = 0; i < formats->count() && !square; ++i) {
            formats->setCurrentIndex(i);
            f.view->OnCommand(CMainView::kIdCropFormat);
            square = f.view->CropMode() == 2 && f.view->CropFrame().width() == f.view->CropFrame().height();
        }
        ASSERT_TRUE(square) << formats->count() << " formats";
        auto* landscape = dynamic_cast<CSkinnedRadiobutton*>(f.view->Control(CMainView::kIdCropLandscape));
        auto* portrait = dynamic_cast<CSkinnedRadiobutton*>(f.view->Control(CMainView::kIdCropPortrait));
        ASSERT_TRUE(landscape && portrait);
        // For a frame with equal sides the 3000 x 2000 picture must check landscape and the 2000 x
        // 3000 one portrait, and the other button must be clear in both cases.
        const bool wide = size.width() > size.height();
        EXPECT_EQ(landscape->GetCheck(), wide ? 1 : 0) << size.width();
        EXPECT_EQ(portrait->GetCheck(), wide ? 0 : 1) << size.width();
        f.view->OnCommand(CMainView::kIdCropCancel);
    }
}

// Edited for a product's frame, the crop list starts with the frame's
// shape, ahead of the print formats, and the crop starts with it whatever
// the preferred format: the largest frame of the shape's own orientation,
// which the orientation buttons do not offer to turn. A print format chosen
// there is remembered as the editor of its own counts it.
TEST(PhotoEditor, TheCropOfAFramesPictureStartsWithTheFramesShape)
{
    EditorFixture f;
    InstallEditPhotoPane();
    // A preferred format other than the frame's shape, so that starting with index 0 cannot be a
    // matter of the default.
    f.host.profile["Prefs\ndefaultcrop"] = 3;
    struct Case {
        const char* what;
        QSize picture;
        QSizeF shape;
        QRect frame;
    };
    // First row: the shape 100 to 150 takes the full height of 2000, its width is 2000 * 100 / 150
    // = 1333, and (3000 - 1333) / 2 leaves 833 at the left. Second row: 200 to 100 takes the full
    // width of 2000 and half of that as height, with (3000 - 1000) / 2 = 1000 above.
    const Case cases[] = {
        {"upright frame, wide picture", {3000, 2000}, {100, 150}, QRect(833, 0, 1333, 2000)},
        {"wide frame, upright picture", {2000, 3000}, {200, 100}, QRect(0, 1000, 2000, 1000)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        CDlgEditPhoto dlg;
        dlg.m_strPath = f.Write("frame.png", Quadrants(c.picture.width(), c.picture.height()));
        // The shape has to be set before show(), as the pane's editor starts then. It is the
        // proportion that counts, not the size: 100 x 150 frames a picture of thousands of pixels.
        dlg.m_szFrameShape = c.shape;
        dlg.show();
        auto* view = dynamic_cast<CMainView*>(dlg.Pane());
        ASSERT_NE(view, nullptr);
        view->OnCommand(CMainView::kIdCrop);
        auto* formats = qobject_cast<QComboBox*>(view->Control(CMainView::kIdCropFormat));
        ASSERT_NE(formats, nullptr);
        QStringList names;
        for (int i = 0; i < formats->count(); ++i)
            names << formats->itemText(i);
        // The frame's shape stands at index 0 and pushes each print format back by one.
        EXPECT_EQ(names, QStringList({"Frame shape", "10 x 15", "Free", "Square"}));
        EXPECT_EQ(formats->currentIndex(), 0);
        ASSERT_EQ(view->CropMode(), 2);
        EXPECT_EQ(view->CropFrame(), c.frame);
        EXPECT_FALSE(view->Control(CMainView::kIdCropLandscape)->isVisible());
        EXPECT_FALSE(view->Control(CMainView::kIdCropPortrait)->isVisible());
        if (const char* build = std::getenv("FW_BINARY_DIR"); build && c.shape.height() > c.shape.width())
            dlg.grab().save(QString::fromStdString((fs::path(build) / "photo-editor-dialog-frame-shape.png").string()));
        view->OnCommand(CMainView::kIdCropOk);
        EXPECT_EQ(view->ImageView()->Model().Image().size(), c.frame.size());
        // The crop left an edit behind, so the answer to drop it is ready before the dialog is
        // rejected.
        f.questions.saveChanged = {0};
        dlg.reject();
    }

    // A print format chosen for the frame: the third of the print formats.
    CDlgEditPhoto dlg;
    dlg.m_strPath = f.Write("frame.png", Quadrants(3000, 2000));
    dlg.m_szFrameShape = QSizeF(100, 150);
    dlg.show();
    auto* view = dynamic_cast<CMainView*>(dlg.Pane());
    ASSERT_NE(view, nullptr);
    view->OnCommand(CMainView::kIdCrop);
    // Index 3 is "Square" in this longer list.
    qobject_cast<QComboBox*>(view->Control(CMainView::kIdCropFormat))->setCurrentIndex(3);
    view->OnCommand(CMainView::kIdCropFormat);
    EXPECT_EQ(view->CropFrame().size(), QSize(1900, 1900));
    EXPECT_TRUE(view->Control(CMainView::kIdCropLandscape)->isVisible());
    // Stored as 2, which is 3 less the one entry for the frame's shape. Stored as 3 it would point
    // past the end in an editor that offers the three print formats alone.
    EXPECT_EQ(f.host.profile["Settings\nLastCropFormat"], 2);
    view->OnCommand(CMainView::kIdCropCancel);
    dlg.reject();

    // The editor of its own offers the print formats only, as before.
    ASSERT_EQ(f.view->LoadPicture(f.Write("own.png", Quadrants(3000, 2000))), 0);
    f.view->OnCommand(CMainView::kIdCrop);
    auto* formats = qobject_cast<QComboBox*>(f.view->Control(CMainView::kIdCropFormat));
    // An ASSERT, as the entries at 0 and 2 are read right after it. The count of three also shows
    // that the dialogs before left no frame shape behind.
    ASSERT_EQ(formats->count(), 3);
    EXPECT_EQ(formats->itemText(0), "10 x 15");
    EXPECT_EQ(formats->itemText(2), "Square");
    f.view->OnCommand(CMainView::kIdCropCancel);
    // Takes away the factory installed at the start, so that later tests do not get an editor pane
    // in their dialogs without asking for one.
    SetEditPhotoPaneFactory({});
}

TEST(PhotoEditor, RedEyeModeEndsWithTheClick)
{
    EditorFixture f;
    ASSERT_EQ(f.view->LoadPicture(f.Write("a.png", Quadrants(400, 300))), 0);
    f.view->OnCommand(CMainView::kIdRedEye);
    EXPECT_TRUE(f.view->IsRedEyeMode());
    EXPECT_EQ(f.view->ImageView()->CursorCode(), CImageView::kCursorRedEye);
    // The mode shows in three places, the flag, the cursor and the cancel button, and they have to
    // change together.
    EXPECT_TRUE(f.view->Control(CMainView::kIdRedEyeCancel)->isVisible());
    f.view->resize(1100, 760);
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        f.view->grab().save(QString::fromStdString((fs::path(build) / "photo-editor-redeye.png").string()));
    // Any other command ends it first.
    f.view->OnCommand(CMainView::kIdBlackWhite);
    EXPECT_FALSE(f.view->IsRedEyeMode());
    EXPECT_EQ(f.view->ImageView()->CursorCode(), CImageView::kCursorArrow);
    f.questions.saveChanged = {0};
}

// A click on a red pupil in the picture as the editor fits it: the dialog's
// first circle takes all of the pupil's red.
TEST(PhotoEditor, ARedEyeClickedIsGreyToItsEdge)
{
    EditorFixture f;
    // A picture larger than the view, with a pupil of radius 40 whose place is known. The fitted
    // view then has to convert the click back to picture pixels.
    const fwtest::SyntheticEye eye(1600, 1200, {700, 500}, 40);
    ASSERT_EQ(f.view->LoadPicture(f.Write("eye.png", eye.image)), 0);
    QCoreApplication::processEvents();
    CImageView* picture = f.view->ImageView();
    const QRect drawn = picture->PictureRectInView();
    ASSERT_LT(drawn.width(), 1000);   // fitted: one view pixel is more than one picture pixel
    // Turns a picture position into a view position: drawn 800 wide, column 708 of 1600 lies 708 *
    // 800 / 1600 = 354 to the right of the picture's left edge. Multiplying before dividing keeps
    // the whole-number result accurate.
    const QPoint onPupil(drawn.left() + (eye.centre.x() + 8) * drawn.width() / 1600,
                         drawn.top() + (eye.centre.y() + 8) * drawn.height() / 1200);
    // The scripted answer agrees to the correction; the area and circle the editor passed in are
    // kept for the checks below.
    f.questions.redEyeOk = true;
    f.view->OnCommand(CMainView::kIdRedEye);
    QTest::mouseClick(picture->viewport(), Qt::LeftButton, {}, onPupil);
    // The tool stays on for the other eye.
    EXPECT_TRUE(f.view->IsRedEyeMode());
    EXPECT_EQ(picture->CursorCode(), CImageView::kCursorRedEye);
    EXPECT_TRUE(f.view->Control(CMainView::kIdRedEyeCancel)->isVisible());
    ASSERT_TRUE(f.view->IsEdited());
    ASSERT_FALSE(f.questions.redEyeArea.isNull());
    // The circle is given in the coordinates of the cut-out area, so its middle has to lie inside
    // that area's own rectangle.
    EXPECT_TRUE(f.questions.redEyeArea.rect().contains(f.questions.redEyeCircle.center()));
    const QImage fixed = picture->Model().Image();
    int red = 0;
    int changed = 0;
    for (int y = 0; y < fixed.height(); ++y)
        for (int x = 0; x < fixed.width(); ++x) {
            const QRgb p = fixed.pixel(x, y);
            // The true or false result is added as 1 or 0, which counts the pixels that are still
            // red anywhere in the picture.
            red += IsRedEyePixel(qRed(p), qGreen(p), qBlue(p));
            const QRgb o = eye.image.pixel(x, y);
            // Counts pixels that differ although they were not red before. The mask leaves out the
            // alpha byte, which may differ between the image formats without a visible change.
            changed += (p & 0xFFFFFF) != (o & 0xFFFFFF) && !IsRedEyePixel(qRed(o), qGreen(o), qBlue(o));
        }
    EXPECT_EQ(red, 0) << "a red ring is left";
    EXPECT_EQ(changed, 0) << "more than the red changed";
    // A second click is a second eye; Cancel ends the tool.
    f.questions.redEyeArea = QImage();
    QTest::mouseClick(picture->viewport(), Qt::LeftButton, {}, onPupil);
    EXPECT_FALSE(f.questions.redEyeArea.isNull());
    f.view->OnCommand(CMainView::kIdRedEyeCancel);
    EXPECT_FALSE(f.view->IsRedEyeMode());
    EXPECT_EQ(picture->CursorCode(), CImageView::kCursorArrow);
    f.questions.saveChanged = {0};
}

// The red-eye dialog itself, answered OK.
struct OwnRedEyeDialog : fwtest::ScriptedQuestions {
    // Counts the calls, so that a test can tell a dialog that opened once from one that was never
    // reached.
    int shown = 0;
    bool RedEye(QWidget* parent, const QImage& area, const QRect& circle, QImage& result) override
    {
        ++shown;
        // The answer has to be arranged before the dialog runs, because the call below comes back
        // only with the dialog's result. If the OK button is not found the dialog is rejected, and
        // the test fails instead of waiting for a user.
        fwtest::WhenOpen<CRedEyeDlg>([](CRedEyeDlg* dlg) {
            if (auto* ok = dlg->findChild<QAbstractButton*>(QStringLiteral("buttonOK")))
                fwtest::Click(ok);
            else
                dlg->reject();
        });
        // Hands over to the program's own implementation, so the real dialog works on the real
        // picture area.
        return CPhotoDialogQuestions().RedEye(parent, area, circle, result);
    }
};

// Camera photos as they come: the first click on a pupil right after the
// tool is chosen greys it, whatever the photo's size and however its tag
// turns it. The pupil sits off the middle so that a click mapped to the
// stored (unturned) pixels misses it.
TEST(PhotoEditor, TheFirstRedEyeClickGreysThePupilOfACameraPhoto)
{
    // Opened by the editor before its first layout; unfitted; in a designer's edit dialog.
    enum Road { kLoaded, kAtStart, kAtHundred, kEditDialog };
    struct Case {
        int width;   // upright
        int height;
        int orientation;   // 0: a PNG without a tag
        // The tool button's command unless a row names the menu's; both must lead to the same
        // mode.
        int command = CMainView::kIdRedEye;
        Road road = kLoaded;
        bool realDialog = false;
    };
    const int menu = CMainView::kCmdRedEye;
    // A row with three numbers means the tool button, a picture loaded into a running editor, and
    // the scripted answer. The sizes run from smaller than the view to far larger, since the
    // fitted scale and the place of the click depend on them.
    const Case cases[] = {
        {1024, 768, 1},           {1024, 768, 6},           {1024, 768, 8, menu},     {768, 1024, 1},
        {768, 1024, 6},           {768, 1024, 8},           {1920, 1080, 1},          {1920, 1080, 6, menu},
        {1920, 1080, 8},          {1080, 1920, 6},          {1080, 1920, 8, menu},    {6000, 4000, 6},
        {4000, 6000, 8},          {320, 240, 6},            {320, 240, 8},            {120, 90, 6},
        {90, 120, 8},             {240, 320, 0},
        {1024, 768, 6, CMainView::kIdRedEye, kAtStart},   {1080, 1920, 8, CMainView::kIdRedEye, kAtStart, true},
        {320, 240, 1, menu, kAtStart},                    {1024, 768, 6, CMainView::kIdRedEye, kAtHundred},
        {1920, 1080, 8, CMainView::kIdRedEye, kAtHundred, true},
        {1024, 768, 6, CMainView::kIdRedEye, kLoaded, true}, {768, 1024, 8, CMainView::kIdRedEye, kLoaded, true},
        {1920, 1080, 1, CMainView::kIdRedEye, kLoaded, true},
        {1024, 768, 6, CMainView::kIdRedEye, kEditDialog}, {1080, 1920, 8, CMainView::kIdRedEye, kEditDialog, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " orientation "
                     + std::to_string(c.orientation) + " command " + std::to_string(c.command) + " road "
                     + std::to_string(c.road) + (c.realDialog ? " dialog" : ""));
        // The real dialog, its OK pressed as soon as it shows.
        OwnRedEyeDialog dialogQuestions;
        // Declared ahead of the fixture and so destroyed after it: the view never sees a questions
        // object that is already gone.
        dialogQuestions.saveChanged = {0};
        EditorFixture f;
        // Away from the middle in both directions: at 1024 x 768 this is (307, 460). A position in
        // the middle would stay about the same under a turn and hide a wrong mapping.
        const QPoint at(c.width * 3 / 10, c.height * 6 / 10);
        // The pupil grows with the picture, 768 / 40 = 19 pixels for example, but is at least 8.
        // Without the lower limit a height of 90 would give a pupil of 2.
        const fwtest::SyntheticEye eye(c.width, c.height, at, std::max(8, c.height / 40));
        std::string path;
        if (c.orientation == 0) {
            path = f.Write("eye.png", eye.image);
        } else {
            // Stored as the camera held it; the tag turns it upright.
            const int turn = c.orientation == 6 ? -90 : c.orientation == 8 ? 90 : 0;
            // Turns the upright picture against the tag. Tag 6 tells a reader to turn right, so
            // the pixels are stored turned left by 90 degrees, and 1024 x 768 lies in the file as
            // 768 x 1024. Tag 8 is the reverse.
            const QImage stored = eye.image.transformed(QTransform().rotate(turn));
            const std::string bytes =
                fwtest::WithExifBlock(fwtest::JpegBytesOf(stored, 95), [&](Exiv2::ExifData& exif) {
                    exif["Exif.Image.Make"] = "TestPhone";
                    // The cast fixes the type: the EXIF orientation is a 16-bit value, and Exiv2
                    // picks the stored type from the type assigned.
                    exif["Exif.Image.Orientation"] = uint16_t(c.orientation);
                });
            path = (f.dir / "eye.jpg").string();
            std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        }
        // A 0 opens the picture unfitted, at its own size. The setting has to be written before
        // the picture is loaded or the second editor is built.
        f.host.profile["Prefs\nfitview"] = c.road == kAtHundred ? 0 : 1;
        CMainView* view = f.view.get();
        std::unique_ptr<CDlgEditPhoto> dialog;
        if (c.road == kEditDialog) {
            InstallEditPhotoPane();
            dialog = std::make_unique<CDlgEditPhoto>();
            dialog->m_strPath = path;
            dialog->show();
            // Lets the pending show and layout events run, so that the picture has its final place
            // before a click position is worked out.
            QCoreApplication::processEvents();
            view = dynamic_cast<CMainView*>(dialog->Pane());
            // The pane exists by now and stays with its dialog; the factory is no longer needed
            // and must not reach the next round.
            SetEditPhotoPaneFactory({});
            ASSERT_NE(view, nullptr);
        } else if (c.road == kAtStart) {
            // Shown by an editor that opens it before its first layout.
            f.host.withList = true;
            f.host.current = path;
            f.view.reset(new CMainView(nullptr));
            // One screen width below and one above the 1200 at which the layout changes, so both
            // layouts are met here.
            f.view->SetScreenWidth(c.width < 1200 ? 1024 : 1920);
            f.view->resize(1000, 700);
            f.view->OnInitialUpdate();
            f.view->show();
            QCoreApplication::processEvents();
            view = f.view.get();
            ASSERT_EQ(view->GetPath(), path);
        } else {
            ASSERT_EQ(f.view->LoadPicture(path), 0);
        }
        CImageView* picture = view->ImageView();
        // The upright size, whatever the file stores; otherwise the positions used below would not
        // mean the same pixels.
        ASSERT_EQ(picture->Model().Image().size(), QSize(c.width, c.height));
        if (c.road == kAtHundred) {
            const QSize port = picture->viewport()->size();
            // Unfitted, a large picture does not fit into the view and the pupil may lie outside
            // it. This brings the pupil to the middle of the viewport, so that the click can reach
            // it.
            picture->ScrollTo(eye.centre.x() - port.width() / 2, eye.centre.y() - port.height() / 2);
        }
        // Reads the model's current image on each call, so the same helper serves before and after
        // the correction.
        const auto redAt = [&](int dx, int dy) {
            const QRgb p = picture->Model().Image().pixel(eye.centre + QPoint(dx, dy));
            return IsRedEyePixel(qRed(p), qGreen(p), qBlue(p));
        };
        // Makes sure that there is red to remove in the first place; otherwise the count of 0 at
        // the end would prove nothing.
        ASSERT_TRUE(redAt(eye.pupil / 2, eye.pupil / 2));
        f.questions.redEyeOk = true;
        // Swapped just before the tool is used, so that loading and starting up still went through
        // the fixture's questions.
        if (c.realDialog)
            SetPhotoQuestions(&dialogQuestions);
        view->OnCommand(c.command);
        ASSERT_TRUE(view->IsRedEyeMode());
        // Read after the command, because choosing the tool may change the layout and with it the
        // place where the picture is drawn.
        const QRect drawn = picture->PictureRectInView();
        const QPoint onPupil(drawn.left() + eye.centre.x() * drawn.width() / c.width,
                             drawn.top() + eye.centre.y() * drawn.height() / c.height);
        QTest::mouseClick(picture->viewport(), Qt::LeftButton, {}, onPupil);
        EXPECT_TRUE(view->IsEdited());
        int red = 0;
        // Goes through the square around the pupil and counts red pixels within a circle that is 4
        // smaller, 15 for a pupil of 19. The outer rim is left out because JPEG mixes the colours
        // on both sides of an edge there.
        for (int dy = -eye.pupil + 4; dy <= eye.pupil - 4; ++dy)
            for (int dx = -eye.pupil + 4; dx <= eye.pupil - 4; ++dx)
                red += dx * dx + dy * dy <= (eye.pupil - 4) * (eye.pupil - 4) && redAt(dx, dy);
        EXPECT_EQ(red, 0) << "the pupil stays red";
        EXPECT_EQ(dialogQuestions.shown, c.realDialog ? 1 : 0);
        f.questions.saveChanged = {0};
        // The fixture's questions come back before the dialog is rejected, with the answer to drop
        // the edits already set.
        SetPhotoQuestions(&f.questions);
        if (dialog)
            dialog->reject();
    }
}

TEST(PhotoEditor, EditsOneFileInTheEditDialog)
{
    EditorFixture f;
    const std::string png = f.Write("one.png", Quadrants(40, 30));
    InstallEditPhotoPane();
    {
        CDlgEditPhoto dlg;
        dlg.m_strPath = png;
        dlg.show();
        auto* view = dynamic_cast<CMainView*>(dlg.Pane());
        ASSERT_NE(view, nullptr);
        EXPECT_EQ(view->EditorMode(), CMainView::kModeDialog);
        EXPECT_EQ(view->GetPath(), png);
        QWidget* cancel = view->Control(CMainView::kIdDialogCancel);
        EXPECT_TRUE(cancel->isVisible());
        // Nothing has been changed yet, so there is nothing to confirm: OK appears only with the
        // first edit, as the check after the filter shows.
        EXPECT_FALSE(view->Control(CMainView::kIdDialogOk)->isVisible());
        // Cancel sits in the bottom row at the right, clear of the tools.
        const QRect cancelAt(cancel->mapTo(view, QPoint(0, 0)), cancel->size());
        EXPECT_GT(cancelAt.top(), view->height() / 2) << cancelAt.top();
        EXPECT_GT(cancelAt.left(), view->width() / 2) << cancelAt.left();
        if (const char* build = std::getenv("FW_BINARY_DIR"))
            view->grab().save(QString::fromStdString((fs::path(build) / "photo-editor-dialog.png").string()));
        EXPECT_FALSE(view->Control(CMainView::kIdClose)->isVisible());
        // Saving over the file belongs to the dialog's OK there.
        EXPECT_EQ(view->SavePicture(), -1);
        view->OnCommand(CMainView::kIdBlackWhite);
        EXPECT_TRUE(view->Control(CMainView::kIdDialogOk)->isVisible());
        view->OnCommand(CMainView::kIdDialogOk);
        // A result of 1 is an accepted dialog: the file has been written, and the editor no longer
        // counts the picture as edited.
        EXPECT_EQ(dlg.result(), 1);
        EXPECT_FALSE(view->IsEdited());
        const QImage written = ReadFile(png);
        EXPECT_EQ(qRed(written.pixel(0, 0)), qGreen(written.pixel(0, 0)));
        EXPECT_EQ(f.FolderNames(), std::vector<std::string>{"one.png"});
    }
    SetEditPhotoPaneFactory({});
}

// A picture saved from the editor, saved as a new picture from the edit
// dialog, or turned where the turn cannot be lossless, keeps the quality its
// JPEG had (a camera's 94 stays 94); below the chosen quality it is raised.
TEST(PhotoEditor, SavesKeepTheOriginalsJpegQuality)
{
    struct Road {
        // Each road loads or opens the given JPEG, changes it and brings it to disk in its own
        // way, then returns the path whose quality is to be measured.
        const char* name;
        std::function<std::string(EditorFixture&, const std::string&)> save;   // the file written
    };
    const Road roads[] = {
        {"save", [](EditorFixture& f, const std::string& path) {
             EXPECT_EQ(f.view->LoadPicture(path), 0);
             f.view->OnBlackWhite();
             EXPECT_EQ(f.view->SavePicture(), 0);
             return path;
         }},
        {"save as", [](EditorFixture& f, const std::string& path) {
             EXPECT_EQ(f.view->LoadPicture(path), 0);
             f.view->OnBlackWhite();
             const std::string copy = (f.dir / "copy.jpg").string();
             f.questions.savePaths = {copy};
             EXPECT_EQ(f.view->SavePictureAs(), 0);
             return copy;
         }},
        {"edit dialog, as a new picture", [](EditorFixture& f, const std::string& path) {
             f.host.profile["Prefs\naskbeforesave"] = 1;
             // No to replacing the file, which in the dialog leads on to the save dialog; the path
             // set below is its answer.
             f.questions.replaceAnswer = false;
             const std::string copy = (f.dir / "new.jpg").string();
             f.questions.savePaths = {copy};
             InstallEditPhotoPane();
             CDlgEditPhoto dlg;
             dlg.m_strPath = path;
             dlg.m_bOwnPicture = true;
             dlg.m_nJpegQuality = 90;
             dlg.show();
             auto* view = dynamic_cast<CMainView*>(dlg.Pane());
             // The function returns a value, so an ASSERT is not possible; the if below keeps a
             // missing pane from being used.
             EXPECT_NE(view, nullptr);
             if (view) {
                 view->OnCommand(CMainView::kIdBlackWhite);
                 view->OnCommand(CMainView::kIdDialogOk);
             }
             EXPECT_EQ(dlg.m_strSavedPath, copy);
             SetEditPhotoPaneFactory({});
             return copy;
         }},
        {"turn, not lossless", [](EditorFixture& f, const std::string& path) {
             EXPECT_EQ(f.view->LoadPicture(path), 0);
             f.view->OnRotateRight();
             return path;
         }},
    };
    for (const Road& road : roads) {
        for (int written : {94, 70}) {
            // 94 lies above the chosen quality of 90 and must stay, while 70 lies below it and
            // must rise to 90. One value on each side separates keeping from raising.
            SCOPED_TRACE(testing::Message() << road.name << ", written at " << written);
            EditorFixture f;
            // Not whole blocks: no turn is lossless.
            const std::string path = f.Write("camera.jpg", Quadrants(61, 45), "JPG", written);
            const int original = EstimateJpegQuality(path);
            // The estimate is read from the file and may be off by one, so the later comparison
            // goes by what was estimated and not by the number asked for.
            ASSERT_NEAR(original, written, 1);
            const std::string saved = road.save(f, path);
            EXPECT_EQ(EstimateJpegQuality(saved), std::max(original, 90));
        }
    }
}

// The bottom row in every state of the editor, in the edit dialog and as
// the main view: a button keeps its place, and the place of a button that
// drops the change never holds one that keeps it (or the other way round),
// so a click lands on what the customer aimed at.
TEST(PhotoEditor, BottomRowButtonsKeepTheirPlaces)
{
    EditorFixture f;
    InstallEditPhotoPane();
    // Buttons that keep the change and, below, buttons that drop it. Two buttons of the same group
    // may share a place, as a slip between them does no harm; the check at the end concerns pairs
    // across the groups.
    const std::vector<int> keeps = {CMainView::kIdDialogOk, CMainView::kIdSave, CMainView::kIdCropOk};
    const std::vector<int> drops = {CMainView::kIdDialogCancel, CMainView::kIdReset, CMainView::kIdRedEyeCancel,
                                    CMainView::kIdCropCancel};
    const auto walk = [&](CMainView* view, const char* mode) {
        SCOPED_TRACE(mode);
        // Holds for each button the rectangle it had when it was first visible, collected over all
        // the states of one walk.
        std::map<int, QRect> seen;
        const auto look = [&](const char* state) {
            SCOPED_TRACE(state);
            for (const std::vector<int>* ids : {&keeps, &drops})
                for (int id : *ids) {
                    QWidget* b = view->Control(id);
                    // A hidden button cannot be clicked, so its rectangle is of no interest and
                    // would only add false places.
                    if (!b->isVisible())
                        continue;
                    // emplace stores the rectangle on the first sighting and leaves an existing
                    // entry alone. On later sightings fresh is false, and the stored rectangle has
                    // to equal the present one.
                    const auto [at, fresh] = seen.emplace(id, b->geometry());
                    EXPECT_TRUE(fresh || at->second == b->geometry()) << id << " moved";
                }
        };
        look("opened");
        view->OnCommand(CMainView::kIdBlackWhite);
        look("edited");
        view->OnCommand(CMainView::kIdRedEye);
        look("red eye");
        view->OnCommand(CMainView::kIdRedEyeCancel);
        look("red eye cancelled");
        view->OnCommand(CMainView::kIdCrop);
        look("cropping");
        view->OnCommand(CMainView::kIdCropCancel);
        look("crop cancelled");
        // Compares each keeping button with each dropping one, also when they were never visible
        // at the same moment: a place that changes its meaning between two states is just what
        // must not happen.
        for (int keep : keeps)
            for (int drop : drops)
                if (seen.count(keep) && seen.count(drop)) {
                    EXPECT_FALSE(seen[keep].intersects(seen[drop])) << keep << " where " << drop << " was";
                }
        // Without any visible button all the checks above would pass unused, so at least one must
        // have been seen.
        EXPECT_FALSE(seen.empty());
    };
    {
        // The dialog lives in a block of its own and is gone before the same walk starts on the
        // main view.
        CDlgEditPhoto dlg;
        dlg.m_strPath = f.Write("dialog.png", Quadrants(400, 300));
        dlg.show();
        auto* view = dynamic_cast<CMainView*>(dlg.Pane());
        ASSERT_NE(view, nullptr);
        walk(view, "edit dialog");
        f.questions.saveChanged = {0};
        dlg.reject();
    }
    ASSERT_EQ(f.view->LoadPicture(f.Write("main.png", Quadrants(400, 300))), 0);
    walk(f.view.get(), "main view");
    f.questions.saveChanged = {0};
    SetEditPhotoPaneFactory({});
}

// The edit dialog's Cancel with unsaved edits asks as leaving the editor
// does; red-eye mode keeps Save within reach.
TEST(PhotoEditor, TheEditDialogsCancelAsksAboutEdits)
{
    EditorFixture f;
    InstallEditPhotoPane();
    struct Case {
        const char* what;
        int answer;           // the change question's choice
        int result;           // how the dialog ended, 0 while it stays
        bool written;         // the picture's own file
        bool savedAs;
    };
    // The answers map to results like this: -1 leaves the dialog open, 1 ends it with 1 because
    // the picture's own file was written, and both 0 and 2 end it with 2, as that file stays
    // untouched even when a copy is saved.
    const Case cases[] = {
        {"cancel keeps editing", -1, 0, false, false},
        {"do not save", 0, 2, false, false},
        {"save", 1, 1, true, false},
        {"save as", 2, 2, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The answer plus one makes a file name without a minus sign: -1 gives pic0.png and 2
        // gives pic3.png. Each case gets its own picture and its own copy.
        const std::string png = f.Write(std::string("pic") + std::to_string(c.answer + 1) + ".png", Quadrants(40, 30));
        const std::string before = fwtest::ReadFileBytes(png);
        const fs::path copy = f.dir / (std::string("copy") + std::to_string(c.answer + 1) + ".png");
        f.questions.saveChanged = {c.answer};
        f.questions.savePaths = {copy.string()};
        f.questions.saveChangedAsked = 0;
        f.questions.replaceAsked.clear();
        // With the question about replacing switched on, the empty replaceAsked below is a real
        // result and not just the setting's doing.
        f.host.profile["Prefs\naskbeforesave"] = 1;
        CDlgEditPhoto dlg;
        dlg.m_strPath = png;
        dlg.m_bOwnPicture = true;
        dlg.show();
        auto* view = dynamic_cast<CMainView*>(dlg.Pane());
        ASSERT_NE(view, nullptr);
        view->OnCommand(CMainView::kIdBlackWhite);
        // Red-eye mode: Save stays, its own Cancel replaces the dialog's.
        view->OnCommand(CMainView::kIdRedEye);
        EXPECT_TRUE(view->Control(CMainView::kIdDialogOk)->isVisible());
        EXPECT_TRUE(view->Control(CMainView::kIdRedEyeCancel)->isVisible());
        EXPECT_FALSE(view->Control(CMainView::kIdDialogCancel)->isVisible());
        EXPECT_FALSE(view->Control(CMainView::kIdDialogOk)->geometry().intersects(
            view->Control(CMainView::kIdRedEyeCancel)->geometry()));
        if (const char* build = std::getenv("FW_BINARY_DIR"); build && c.answer == -1)
            view->grab().save(QString::fromStdString((fs::path(build) / "photo-editor-dialog-redeye.png").string()));
        // The dialog's own Cancel is hidden during red-eye mode, so the mode has to be left before
        // that button can be tried.
        view->OnCommand(CMainView::kIdRedEyeCancel);
        ASSERT_TRUE(view->Control(CMainView::kIdDialogCancel)->isVisible());
        view->OnCommand(CMainView::kIdDialogCancel);
        EXPECT_EQ(f.questions.saveChangedAsked, 1);
        // "Save the changes" chose the file: nothing asks it again.
        EXPECT_TRUE(f.questions.replaceAsked.empty());
        // The dialog must be open exactly when the expected result is 0.
        EXPECT_EQ(dlg.isVisible(), c.result == 0);
        if (c.result != 0) {
            EXPECT_EQ(dlg.result(), c.result);
        }
        // Compared as bytes: a difference means that the file was written, and that may happen in
        // the "save" case alone.
        EXPECT_EQ(fwtest::ReadFileBytes(png) != before, c.written);
        EXPECT_EQ(fs::exists(copy), c.savedAs);
        if (c.result == 0) {
            EXPECT_TRUE(view->IsEdited());
            // Escape asks again; this time the edits go.
            f.questions.saveChanged = {0};
            // Escape must not slip past the question. The count goes from 1 to 2, and this time
            // the answer 0 lets the dialog close.
            QTest::keyClick(&dlg, Qt::Key_Escape);
            EXPECT_EQ(f.questions.saveChangedAsked, 2);
            EXPECT_FALSE(dlg.isVisible());
        }
    }
    // Without edits Cancel asks nothing.
    f.questions.saveChangedAsked = 0;
    CDlgEditPhoto plain;
    plain.m_strPath = f.Write("plain.png", Quadrants(40, 30));
    plain.show();
    auto* plainView = dynamic_cast<CMainView*>(plain.Pane());
    ASSERT_NE(plainView, nullptr);
    // Nothing was changed in this dialog, so it closes with the result 2 straight away and the
    // counter stays at 0.
    plainView->OnCommand(CMainView::kIdDialogCancel);
    EXPECT_EQ(f.questions.saveChangedAsked, 0);
    EXPECT_EQ(plain.result(), 2);
    SetEditPhotoPaneFactory({});
}

TEST(PhotoEditor, PrintsToPdf)
{
    EditorFixture f;
    ASSERT_EQ(f.view->LoadPicture(f.Write("a.png", Quadrants(400, 300))), 0);
    // No target path has been given yet, and the print gives up with -1. The same call succeeds
    // once pdfPath is set.
    EXPECT_EQ(f.view->OnPrintPicture(), -1);  // cancelled
    f.questions.pdfPath = (f.dir / "out.pdf").string();
    EXPECT_EQ(f.view->OnPrintPicture(), 0);
    const std::string pdf = fwtest::ReadFileBytes(f.questions.pdfPath);
    // A PDF file starts with these four characters. The check proves that a document was written,
    // not what is on its page.
    EXPECT_EQ(pdf.substr(0, 4), "%PDF");
}

TEST(PhotoEditor, PictureOfTheEditor)
{
    // What the user sees: the tool buttons above and the picture itself,
    // each quadrant in its colour where the view draws it.
    EditorFixture f;
    f.view->resize(1100, 760);
    ASSERT_EQ(f.view->LoadPicture(f.Write("a.png", Quadrants(400, 300))), 0);
    // The load may leave layout and painting pending; grabbing before they have run could catch an
    // unfinished view.
    QCoreApplication::processEvents();
    const QImage shot = f.view->grab().toImage();
    ASSERT_FALSE(shot.isNull());
    for (int id : {CMainView::kIdRotateLeft, CMainView::kIdCrop, CMainView::kIdAutoFix, CMainView::kIdRedEye,
                   CMainView::kIdBlackWhite, CMainView::kIdSepia, CMainView::kIdBrightness, CMainView::kIdClose}) {
        QWidget* control = f.view->Control(id);
        ASSERT_NE(control, nullptr) << id;
        EXPECT_TRUE(control->isVisible()) << id;
        // A button can count as visible and still lie outside the window, so its middle is also
        // checked against the view's rectangle.
        EXPECT_TRUE(f.view->rect().contains(control->mapTo(f.view.get(), control->rect().center()))) << id;
    }
    CImageView* picture = f.view->ImageView();
    const QRect drawn = picture->PictureRectInView();
    ASSERT_GT(drawn.width(), 100);
    // The picture's rectangle is relative to the viewport, but the screenshot shows the whole
    // view; this offset joins the two.
    const QPoint origin = picture->viewport()->mapTo(f.view.get(), QPoint(0, 0));
    const double dpr = shot.devicePixelRatio();
    // Takes a position as fractions of the drawn picture, so 0.25 and 0.75 hit the middles of the
    // quadrants at any zoom. The screenshot has device pixels: at a ratio of 2 the view point
    // (300, 200) is its pixel (600, 400).
    const auto at = [&](double fx, double fy) {
        const QPoint p = origin + QPoint(drawn.left() + static_cast<int>(drawn.width() * fx),
                                         drawn.top() + static_cast<int>(drawn.height() * fy));
        return shot.pixel(static_cast<int>(p.x() * dpr), static_cast<int>(p.y() * dpr));
    };
    EXPECT_TRUE(Near(at(0.25, 0.25), qRgb(255, 0, 0)));
    EXPECT_TRUE(Near(at(0.75, 0.25), qRgb(0, 0, 255)));
    EXPECT_TRUE(Near(at(0.25, 0.75), qRgb(0, 255, 0)));
    EXPECT_TRUE(Near(at(0.75, 0.75), qRgb(255, 255, 255)));
    if (const char* build = std::getenv("FW_BINARY_DIR"))
        shot.save(QString::fromStdString((fs::path(build) / "photo-editor.png").string()));
}

// A shown picture whose name became a link since (to a picture elsewhere)
// is written through by no save and no turn: the name stays a link and the
// picture it names stays as it was.
TEST(PictureWriters, NoSaveOrTurnWritesThroughALink)
{
    struct Case {
        const char* what;
        const char* name;
        // Does one kind of write to the path. Where the writer returns a result, the function also
        // expects it to be -1.
        std::function<void(EditorFixture&, const std::string&)> act;
    };
    // Differs from the linked picture in size and colour, so a write through the link would be
    // sure to change the bytes compared at the end.
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::yellow);
    const Case cases[] = {
        {"editor's save", "a.jpg", [](EditorFixture& f, const std::string&) {
             f.view->OnBlackWhite();
             EXPECT_EQ(f.view->SavePicture(), -1);
         }},
        {"editor's save, PNG", "a.png", [](EditorFixture& f, const std::string&) {
             f.view->OnBlackWhite();
             EXPECT_EQ(f.view->SavePicture(), -1);
         }},
        {"editor's lossless turn", "a.jpg", [](EditorFixture& f, const std::string&) { f.view->OnRotateLeft(); }},
        {"editor's turn, PNG", "a.png", [](EditorFixture& f, const std::string&) { f.view->OnRotateLeft(); }},
        {"edit dialog's save", "a.jpg", [&](EditorFixture&, const std::string& path) {
             // The model is used directly here, without the dialog around it, to reach its own
             // save function.
             CPictureModel model;
             model.SetImage(small);
             EXPECT_EQ(model.Save(path), -1);
         }},
        {"thumbnail turn", "a.jpg", [](EditorFixture&, const std::string& path) {
             EXPECT_EQ(TurnPictureFile(path, true), -1);
         }},
        {"thumbnail turn, PNG", "a.png", [](EditorFixture&, const std::string& path) {
             EXPECT_EQ(TurnPictureFile(path, false), -1);
         }},
        {"lossless turn", "a.jpg", [](EditorFixture&, const std::string& path) {
             EXPECT_EQ(RotateJpegLossless(path, 90), -1);
         }},
        {"JPEG writer", "a.jpg", [&](EditorFixture&, const std::string& path) {
             EXPECT_EQ(SaveImageAsJpeg(small, path, 90), -1);
         }},
        {"PNG writer", "a.png", [&](EditorFixture&, const std::string& path) {
             EXPECT_EQ(SaveImageAsPng(small, path), -1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EditorFixture f;
        fwtest::TempDir outside;
        const bool jpeg = fs::path(c.name).extension() == ".jpg";
        // The target lies in a second temporary folder and has the same type as the link's name,
        // so a refusal cannot be put down to an unsuitable format.
        const fs::path other = outside / (jpeg ? "other.jpg" : "other.png");
        ASSERT_TRUE(Quadrants(64, 48).save(QString::fromStdString(other.string())));
        const std::string otherBytes = fwtest::ReadFileBytes(other);
        const std::string path = f.Write(c.name, Quadrants(64, 48));
        // Loaded while the path is still an ordinary file; the exchange comes afterwards, so the
        // editor meets the link for the first time when it writes.
        ASSERT_EQ(f.view->LoadPicture(path), 0);
        // The name has to be free before the link can be made, as creating a link over an existing
        // file fails.
        fs::remove(path);
        fs::create_symlink(other, path);
        c.act(f, path);
        // Looks at the name itself without following it. A writer that replaced the link by a new
        // file would leave the other picture whole and still fail here.
        EXPECT_TRUE(fs::is_symlink(path));
        EXPECT_EQ(fwtest::ReadFileBytes(other), otherBytes);
        f.questions.saveChanged = {0};
    }
}

// Whatever hands a name to a reader of pictures (the command line, a second
// start, the list), a pipe, a socket or a device named like a picture is
// refused at once and nothing waits on it.
TEST(PictureReaders, OnlyRegularFilesAreReadAndNothingWaits)
{
    EditorFixture f;
    fwtest::TempDir outside;
    ASSERT_TRUE(Quadrants(8, 8).save(QString::fromStdString((outside / "picture.jpg").string())));
    // Places the special entries, with picture names, in the fixture's folder; the one ordinary
    // picture lies outside it.
    ASSERT_TRUE(fwtest::MakeOddEntries(f.dir.path(), outside / "picture.jpg", outside.path()));
    // Opening a pipe for reading normally waits until somebody opens it for writing. The watchdog
    // is set up before the readers run, and whether it had to step in is asked at the very end.
    fwtest::PipeWatchdog watchPipe(f.dir / "pipe.jpg");
    struct Reader {
        const char* what;
        std::function<bool(const std::string&)> reads;   // true when a picture was read
    };
    // The readers report success in different ways, as a 0, a file type or an image that is not
    // null. Each entry turns this into a plain yes or no, so that one loop can test them all.
    const Reader readers[] = {
        {"the editor", [&](const std::string& p) { return f.view->LoadPicture(p) == 0; }},
        {"the picture model", [](const std::string& p) { return CPictureModel().Open(p) == 0; }},
        {"the file type", [](const std::string& p) { return CPictureModel::DetectFileType(p) != CPictureModel::kFileNone; }},
        {"the upright reader", [](const std::string& p) { return !ReadPictureUpright(p).isNull(); }},
        {"the scaled reader", [](const std::string& p) { return !LoadImageScaled(p, 16, 16, true).isNull(); }},
        {"the file facts", [](const std::string& p) {
             int w = 0, h = 0, colors = 0;
             return GetImageFileInfo(p, w, h, colors) == 0;
         }},
    };
    for (const Reader& r : readers) {
        // The ordinary picture comes first: a reader that refused everything would pass the checks
        // below without showing anything.
        EXPECT_TRUE(r.reads((outside / "picture.jpg").string())) << r.what;
        for (const char* odd : {"pipe.jpg", "socket.jpg", "null.jpg"})
            EXPECT_FALSE(r.reads((f.dir / odd).string())) << r.what << ": " << odd;
    }
    EXPECT_FALSE(watchPipe.Fired()) << "a reader waited on a pipe";
}
