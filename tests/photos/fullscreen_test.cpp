#include "photos/fullscreenwnd.h"

#include "browsingfixture.h"
#include "photos/imageview.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QKeyEvent>
#include <QMenu>
#include <QTest>

#include <map>
#include <memory>

using namespace fw;
using fwtest::BrowsingFixture;
namespace fs = std::filesystem;

namespace {

// Nine PNGs, each a pixel wider than the one before.
struct ShowFixture : fwtest::EditorOverListFixture {
    explicit ShowFixture(int pictures = 9) : EditorOverListFixture(pictures, "PNG", QSize(40, 30), 1) {}
    std::string Name(const std::string& path) const { return fs::path(path).filename().string(); }
};

} // namespace

TEST(FullScreen, ZoomSteps)
{
    struct Step {
        double from, in, out;
    };
    const Step steps[] = {
        {100, 125, 90}, {125, 150, 100}, {10, 20, 5}, {5, 10, 5}, {500, 500, 400},
        {300, 400, 275}, {90, 100, 80}, {450, 500, 400}, {350, 400, 300},
    };
    for (const Step& s : steps) {
        EXPECT_EQ(CFullScreenPictureWnd::ZoomInStep(s.from), s.in) << s.from;
        EXPECT_EQ(CFullScreenPictureWnd::ZoomOutStep(s.from), s.out) << s.from;
    }
}

TEST(FullScreen, EditorMenuKeepsPrintAndPictureInformation)
{
    ShowFixture f;
    ASSERT_EQ(f.editor->LoadPicture(f.list->GetItemFileName(2)), 0);
    const auto enabled = [&] {
        f.editor->UpdateContextMenu();
        std::map<int, bool> states;
        for (QAction* a : f.editor->ContextMenu()->actions())
            if (!a->isSeparator())
                states[a->menu() ? -static_cast<int>(states.size()) : a->data().toInt()] = a->isEnabled();
        return states;
    };
    for (const auto& [command, on] : enabled()) {
        EXPECT_TRUE(on || command <= 0) << command;
    }
    // The slide show opens the same menu over itself.
    for (int opener : {CMainView::kCmdFullScreen, CMainView::kCmdSlideShow}) {
        SCOPED_TRACE(opener);
        f.editor->OnCommand(opener);
        const std::map<int, bool> full = enabled();
        EXPECT_TRUE(full.at(CMainView::kCmdPrint));
        EXPECT_TRUE(full.at(CMainView::kCmdPictureInfo));
        for (int command : {CMainView::kCmdSaveAs, CMainView::kCmdRename, CMainView::kCmdDelete,
                            CMainView::kCmdFullScreen, CMainView::kCmdSlideShow})
            EXPECT_FALSE(full.at(command)) << command;
        // The sub-menus (edit, apply to all, zoom) are grayed too.
        for (const auto& [command, on] : full) {
            if (command <= 0) {
                EXPECT_FALSE(on) << command;
            }
        }
        if (opener == CMainView::kCmdFullScreen) {
            f.editor->OnCommand(CMainView::kCmdFullScreen);
        } else {
            // Picture information is about the picture the show is on.
            f.editor->SlideShowWindow()->Next();
            f.editor->OnCommand(CMainView::kCmdPictureInfo);
            ASSERT_FALSE(f.seams.infoShown.empty());
            EXPECT_EQ(f.seams.infoShown.back(), f.list->GetItemFileName(3));
            f.editor->SlideShowWindow()->Close();
        }
        EXPECT_TRUE(enabled().at(CMainView::kCmdSaveAs));
    }
}

TEST(FullScreen, KeypadMinusZoomsOutToFivePercent)
{
    ShowFixture f;
    ASSERT_EQ(f.editor->LoadPicture(f.list->GetItemFileName(2)), 0);
    f.editor->OnCommand(CMainView::kCmdFullScreen);
    CFullScreenPictureWnd* window = f.editor->FullScreenWindow();
    ASSERT_TRUE(window && window->IsCreated());
    window->ImageControl()->SetZoom(10);
    for (double expected : {5.0, 5.0}) {
        QTest::keyClick(window, Qt::Key_Minus, Qt::KeypadModifier);
        EXPECT_DOUBLE_EQ(window->ImageControl()->Zoom(), expected);
    }
    QTest::keyClick(window, Qt::Key_Plus, Qt::KeypadModifier);
    EXPECT_DOUBLE_EQ(window->ImageControl()->Zoom(), 10.0);
    f.editor->OnCommand(CMainView::kCmdFullScreen);
}

TEST(FullScreen, StepsThroughTheListAndClosesOnTheEditorsCommand)
{
    ShowFixture f;
    ASSERT_EQ(f.editor->LoadPicture(f.list->GetItemFileName(2)), 0);
    f.editor->OnCommand(CMainView::kCmdFullScreen);
    CFullScreenPictureWnd* window = f.editor->FullScreenWindow();
    ASSERT_TRUE(window && window->IsCreated());
    EXPECT_EQ(f.Name(window->GetPath()), "p2.png");
    window->ShowPrevious();
    window->ShowPrevious();
    EXPECT_EQ(f.Name(window->GetPath()), "p0.png");
    EXPECT_EQ(f.list->GetLastMarkedIndex(), 0);
    window->ShowPrevious();
    EXPECT_EQ(f.Name(window->GetPath()), "p8.png") << "wraps to the last";
    window->ShowNext();
    EXPECT_EQ(f.Name(window->GetPath()), "p0.png");

    // Zoom by the keypad.
    window->ImageControl()->SetZoom(100);
    QKeyEvent plus(QEvent::KeyPress, Qt::Key_Plus, Qt::KeypadModifier);
    QCoreApplication::sendEvent(window, &plus);
    EXPECT_EQ(window->ImageControl()->Zoom(), 125);

    // Escape: the editor's toggle closes it and shows the last picture.
    QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(window, &escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window->IsCreated(); }, 30000));
    EXPECT_FALSE(f.editor->IsFullScreen());
    EXPECT_EQ(f.Name(f.editor->GetPath()), "p0.png");
}

TEST(FullScreen, TurnsThroughATemporaryFileOnAYesAndRefusesGifsAndProtectedFiles)
{
    ShowFixture f(2);
    // The question is on and answered yes: the file itself is turned.
    f.editorHost.profile["Prefs\naskbeforesave"] = 1;
    const std::string gif = f.Gif("g.gif");
    const std::string locked = f.Picture("locked.png", 40, 30, "PNG");
    f.seams.protectedFiles = {locked};
    CFullScreenPictureWnd window;
    window.SetEditor(f.editor.get());
    window.SetList(f.list.get());
    window.Create(QRect(0, 0, 640, 480), nullptr, 999);
    window.ShowPicture(gif);
    window.RotateRight();
    EXPECT_TRUE(f.questions.replaceAsked.empty()) << "a GIF is refused before asking";
    window.ShowPicture(locked);
    window.RotateRight();
    EXPECT_EQ(f.questions.boxes, (std::vector<std::string> {"MAINVIEW_ERROR_CANT_EDIT_GIFS",
                                                            "MAINVIEW_ERROR_CANT_ROTATE_PROTECTED"}));
    const std::string other = f.list->GetItemFileName(1);
    window.ShowPicture(other);
    window.RotateLeft();
    EXPECT_EQ(f.questions.replaceAsked, (std::vector<std::string> {locked, other}));
    EXPECT_EQ(BrowsingFixture::SizeOf(other), QSize(30, 41));
    EXPECT_FALSE(fs::exists(other + ".tmp.tmp"));
    EXPECT_EQ(f.list->GetItemCount(), 2) << "no new picture on a yes";
    window.Destroy();
}

TEST(SlideShow, IntervalsWrappingAndClosingOnAPicture)
{
    const int seconds[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CSlideShowWnd::PeriodOf(i), seconds[i] * 1000);
    EXPECT_EQ(CSlideShowWnd::PeriodOf(12), 5000);

    ShowFixture f;
    f.editorHost.profile["Prefs\nSlideInterval"] = 9;
    f.list->MarkItem(2);
    f.editor->OnCommand(CMainView::kCmdSlideShow);
    CSlideShowWnd* show = f.editor->SlideShowWindow();
    ASSERT_TRUE(show && show->IsCreated());
    QCoreApplication::processEvents();
    EXPECT_EQ(show->CurrentIndex(), 2) << "starts at the last marked item";
    EXPECT_TRUE(show->IsRunning());
    EXPECT_EQ(show->IntervalIndex(), 9) << "the stored interval";
    // The bar covers none of the picture.
    EXPECT_LE(show->ImageControl()->geometry().bottom(), show->Bar()->geometry().top() - 1);
    EXPECT_EQ(show->ImageControl()->width(), show->width());

    // Choosing 2 s while running stores index 1 and restarts at once.
    show->Bar()->IntervalBox()->setCurrentIndex(1);
    QCoreApplication::processEvents();
    EXPECT_EQ(show->IntervalIndex(), 1);
    EXPECT_EQ(f.editorHost.profile["Prefs\nSlideInterval"], 1);
    EXPECT_TRUE(show->Timers().IsActive(CSlideShowWnd::kTimerStep));

    // A tick steps on; the next picture gets the full period.
    EXPECT_TRUE(QTest::qWaitFor([&] { return show->CurrentIndex() == 3; }, 10000));

    show->StartAt(8);
    show->Next();
    EXPECT_EQ(show->CurrentIndex(), 0);
    show->Previous();
    EXPECT_EQ(show->CurrentIndex(), 8);
    show->Pause();
    EXPECT_FALSE(show->IsRunning());
    show->Play();
    EXPECT_TRUE(show->IsRunning());
    EXPECT_EQ(show->CurrentIndex(), 0) << "Play steps on at once";
    show->Play();
    EXPECT_EQ(show->CurrentIndex(), 0) << "and does nothing while running";

    show->StartAt(7);
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("slideshow.png"); !out.empty())
        show->grab().save(QString::fromStdString(out));
    PostWindowMessage(show, kMsgCommand, SlideCtrlView::kIdClose, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !show->IsCreated(); }, 30000));
    std::set<int> marked;
    f.list->GetMarkedItems(marked);
    EXPECT_EQ(marked, (std::set<int> {7}));
    EXPECT_EQ(f.Name(f.editor->GetPath()), "p7.png");
}
