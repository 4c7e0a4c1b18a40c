/*
 * Runs the full-screen window and the slide show over an editor and its picture list, and checks
 * that the three stay in step. An editor command opens either cover, keys and direct calls step,
 * zoom or turn the picture in it, and closing it hands the last picture shown back to the editor.
 * Questions are answered by a script or, in the later tests, by clicking the real dialogs; such an
 * answer has to be armed with WhenOpen before the key or command that opens the dialog. Closing by
 * key or posted message may finish later, so the tests wait for IsCreated() to turn false.
 */
#include "photos/fullscreenwnd.h"

#include "browsingfixture.h"
#include "common/qtinput.h"
#include "controls/appaccess.h"
#include "photos/photodialogquestions.h"
#include "photos/photodialogs.h"
#include "photos/imageview.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QFile>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QTest>

#include <algorithm>
#include <map>
#include <memory>
#include <set>

using namespace fw;
using fwtest::BrowsingFixture;
using fwtest::WhenOpen;
namespace fs = std::filesystem;

namespace {

// Nine PNGs, each a pixel wider than the one before.
struct ShowFixture : fwtest::EditorOverListFixture {
    // The differing widths tell the pictures apart on disk: item 0 is 40 by 30, item 1 is 41 by
    // 30, and so on.
    explicit ShowFixture(int pictures = 9) : EditorOverListFixture(pictures, "PNG", QSize(40, 30), 1) {}
    std::string Name(const std::string& path) const { return fs::path(path).filename().string(); }
};

} // namespace

TEST(FullScreen, ZoomSteps)
{
    struct Step {
        double from, in, out;
    };
    // The ends hold: 5 stays 5 when zooming out and 500 stays 500 when zooming in. A value between
    // two steps goes to the neighbour on its side: 350 is no step, as 300 goes in to 400, so 350
    // leads to 400 or to 300.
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
    // Refreshes the menu and maps each entry's command to whether it is enabled. It has to be
    // called again after each change, because the map is a snapshot.
    const auto enabled = [&] {
        f.editor->UpdateContextMenu();
        std::map<int, bool> states;
        // A sub-menu is keyed by minus the number of entries stored so far, as it stands for no
        // single command. With three entries in the map it gets -3, and since the map grows with
        // each new key, two sub-menus do not collide. A key of zero or less therefore means a
        // sub-menu in the checks below.
        for (QAction* a : f.editor->ContextMenu()->actions())
            if (!a->isSeparator())
                states[a->menu() ? -static_cast<int>(states.size()) : a->data().toInt()] = a->isEnabled();
        return states;
    };
    // Without a cover, each plain command has to be enabled; sub-menus are not checked here.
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
        // Commands that save, rename or delete, or that open another cover, are off while a cover
        // is up.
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
            // The same command works as a toggle and closes the full-screen window again.
            f.editor->OnCommand(CMainView::kCmdFullScreen);
        } else {
            // Picture information is about the picture the show is on.
            f.editor->SlideShowWindow()->Next();
            f.editor->OnCommand(CMainView::kCmdPictureInfo);
            ASSERT_FALSE(f.seams.infoShown.empty());
            EXPECT_EQ(f.seams.infoShown.back(), f.list->GetItemFileName(3));
            f.editor->SlideShowWindow()->Close();
        }
        // Once the cover is gone the menu has to come back, or the next round would start from a
        // grayed one.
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
    // The second press checks the floor: 10 goes to 5, and 5 stays 5.
    for (double expected : {5.0, 5.0}) {
        QTest::keyClick(window, Qt::Key_Minus, Qt::KeypadModifier);
        EXPECT_DOUBLE_EQ(window->ImageControl()->Zoom(), expected);
    }
    // One step up from the floor leads back to 10, not to some value left over from the extra
    // press.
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
    // Two steps back from item 2 lead to item 0, so the next one has to wrap.
    window->ShowPrevious();
    window->ShowPrevious();
    EXPECT_EQ(f.Name(window->GetPath()), "p0.png");
    // The window moves the mark of the shared list along with the picture it shows.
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
    // Only the path is put on the list of protected files; the picture itself is an ordinary PNG.
    f.seams.protectedFiles = {locked};
    // This window is made by the test and not by an editor command, so it needs its editor and
    // list before Create, and Destroy at the end while the fixture still lives.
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
    // The GIF is missing here, but the protected file is not: its refusal comes after the
    // question, and the answer does not override it.
    EXPECT_EQ(f.questions.replaceAsked, (std::vector<std::string> {locked, other}));
    // Item 1 was 41 by 30, so a quarter turn written to the same file reads 30 by 41.
    EXPECT_EQ(BrowsingFixture::SizeOf(other), QSize(30, 41));
    // The temporary file must not outlive a turn that worked.
    EXPECT_FALSE(fs::exists(other + ".tmp.tmp"));
    EXPECT_EQ(f.list->GetItemCount(), 2) << "no new picture on a yes";
    window.Destroy();
}

TEST(SlideShow, IntervalsWrappingAndClosingOnAPicture)
{
    // The expected period in seconds for each index of the interval box.
    const int seconds[] = {1, 2, 3, 4, 5, 10, 15, 20, 25, 30};
    for (int i = 0; i < 10; ++i)
        EXPECT_EQ(CSlideShowWnd::PeriodOf(i), seconds[i] * 1000);
    // An index beyond the table falls back to five seconds, the same period as index 4.
    EXPECT_EQ(CSlideShowWnd::PeriodOf(12), 5000);

    ShowFixture f;
    // Index 9 is 30 seconds, long enough that the show does not step by itself during the first
    // checks.
    f.editorHost.profile["Prefs\nSlideInterval"] = 9;
    // Marked before the show opens, since the show takes its start from the list.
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

    // Item 8 is the last of nine, so Next wraps to 0 and Previous wraps back to 8.
    show->StartAt(8);
    show->Next();
    EXPECT_EQ(show->CurrentIndex(), 0);
    show->Previous();
    EXPECT_EQ(show->CurrentIndex(), 8);
    show->Pause();
    EXPECT_FALSE(show->IsRunning());
    // The show was paused on item 8, so the step that Play takes wraps to item 0.
    show->Play();
    EXPECT_TRUE(show->IsRunning());
    EXPECT_EQ(show->CurrentIndex(), 0) << "Play steps on at once";
    show->Play();
    EXPECT_EQ(show->CurrentIndex(), 0) << "and does nothing while running";

    show->StartAt(7);
    QCoreApplication::processEvents();
    if (const std::string out = BrowsingFixture::OutputPath("slideshow.png"); !out.empty())
        show->grab().save(QString::fromStdString(out));
    // Posted as the bar's close button would send it, so the window closes from the event loop and
    // not inside this call.
    PostWindowMessage(show, kMsgCommand, SlideCtrlView::kIdClose, 0);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !show->IsCreated(); }, 30000));
    std::set<int> marked;
    f.list->GetMarkedItems(marked);
    // Closing leaves just the picture last shown marked; the mark set on item 2 at the start is
    // gone.
    EXPECT_EQ(marked, (std::set<int> {7}));
    EXPECT_EQ(f.Name(f.editor->GetPath()), "p7.png");
}

namespace {

// The overwrite question and the message boxes are the program's own
// dialogs, answered with keys and clicks as a customer would; the rest is
// scripted. Where each question stood is kept.
struct OnScreenQuestions : fwtest::ScriptedQuestions {
    // Opens the real dialogs for the two questions forwarded below.
    CPhotoDialogQuestions dialogs;
    // Filled in the order in which the questions were asked, by both forwarding methods.
    std::vector<QWidget*> parents;
    int brightnessAsked = 0;

    // Recorded before the dialog is opened, because the call comes back only when the box has been
    // answered.
    int MessageBox(QWidget* parent, const std::string& text, const std::string& caption, int buttons, bool textIsKey,
                   bool captionIsKey) override
    {
        parents.push_back(parent);
        boxes.push_back(text);
        return dialogs.MessageBox(parent, text, caption, buttons, textIsKey, captionIsKey);
    }
    // Forwards dontAsk by reference, so a tick in the real dialog reaches the caller.
    ReplaceChoice ReplaceOriginal(QWidget* parent, const std::string& names, bool& dontAsk) override
    {
        parents.push_back(parent);
        replaceAsked.push_back(names);
        return dialogs.ReplaceOriginal(parent, names, dontAsk);
    }
    // Declines without opening anything and leaves the output picture alone. The counter is the
    // only sign that the question came, and the menu run below relies on it.
    bool Brightness(QWidget*, const QImage&, QImage&) override
    {
        ++brightnessAsked;
        return false;
    }
};

// Five JPEGs under the editor, the overwrite question on.
struct CoverFixture : fwtest::EditorOverListFixture {
    OnScreenQuestions onScreen;
    CoverFixture() : EditorOverListFixture(5, "JPG", QSize(320, 240))
    {
        editorHost.profile["Prefs\naskbeforesave"] = 1;
        // Done after the base fixture is built, so these questions are the ones in place when the
        // test begins.
        SetPhotoQuestions(&onScreen);
    }
    // Searches the context menu and its sub-menus level by level and returns the first entry with
    // this command, or null if there is none. The outer loop goes by index because menus grows
    // while it runs, which would invalidate an iterator. An entry that opens a sub-menu is not a
    // match itself.
    QAction* Action(int command) const
    {
        std::vector<QMenu*> menus {editor->ContextMenu()};
        for (size_t m = 0; m < menus.size(); ++m)
            for (QAction* a : menus[m]->actions()) {
                if (a->menu())
                    menus.push_back(a->menu());
                else if (!a->isSeparator() && a->data().toInt() == command)
                    return a;
            }
        return nullptr;
    }
    // Every command of the menu, enabled, as a right click on the editor
    // shows it.
    std::vector<QAction*> OpenMenu()
    {
        // A right click on the picture, passed up to the editor.
        QWidget* picture = editor->ImageView()->viewport();
        const QPoint at = picture->rect().center();
        // Carries both positions: the local one for the widget and the global one for placing the
        // menu.
        QContextMenuEvent click(QContextMenuEvent::Mouse, at, picture->mapToGlobal(at));
        QApplication::sendEvent(picture, &click);
        EXPECT_TRUE(editor->ContextMenu()->isVisible());
        // The menu is still open when sendEvent returns, so it is closed here before its actions
        // are used.
        editor->ContextMenu()->hide();
        // The sub-menus' entries, then the sub-menus themselves.
        std::vector<QAction*> all;
        std::vector<QAction*> subMenus;
        // The same level by level walk as in Action, by index for the same reason.
        std::vector<QMenu*> menus {editor->ContextMenu()};
        for (size_t m = 0; m < menus.size(); ++m)
            for (QAction* a : menus[m]->actions()) {
                if (a->menu()) {
                    menus.push_back(a->menu());
                    subMenus.push_back(a);
                } else if (!a->isSeparator()) {
                    all.push_back(a);
                }
            }
        all.insert(all.end(), subMenus.begin(), subMenus.end());
        return all;
    }
    // The size of the picture in the editor's memory. SizeOf reads the file, so comparing both
    // shows whether a turn was written to disk.
    QSize EditorPictureSize() const
    {
        return QSize(editor->ImageView()->Model().Width(), editor->ImageView()->Model().Height());
    }
    // Gives the slide show as its base window, so that a test can treat both covers alike. The
    // result may be null or a window already closed, hence the checks of IsCreated() by the
    // callers.
    CFullScreenPictureWnd* Cover(bool show) const
    {
        return show ? static_cast<CFullScreenPictureWnd*>(editor->SlideShowWindow()) : editor->FullScreenWindow();
    }
};

// A file that cannot be opened gives an empty array, so a missing PDF fails the check of its first
// bytes instead of stopping the run.
QByteArray Bytes(const std::string& path)
{
    QFile file(QString::fromStdString(path));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Runs every command of the editor's menu and checks that it did its work,
// as in an editor that never was in full screen.
void UseEveryMenuCommand(CoverFixture& f)
{
    // Two further pictures are selected so that the commands for all selected pictures have
    // something to work on.
    f.list->SelectItem(3);
    f.list->SelectItem(4);
    std::vector<QAction*> all = f.OpenMenu();
    for (QAction* a : all)
        EXPECT_TRUE(a->isEnabled()) << a->text().toStdString();
    // Sub-menus carry no command of their own, so they are dropped before the tally at the end.
    all.erase(std::remove_if(all.begin(), all.end(), [](QAction* a) { return a->menu() != nullptr; }), all.end());
    ASSERT_NE(f.Action(CMainView::kCmdFullScreen), nullptr);
    EXPECT_FALSE(f.Action(CMainView::kCmdFullScreen)->isChecked());
    std::set<int> used;
    // Looks the action up anew, triggers it and notes the command for the tally. The check for
    // enabled matters because QAction::trigger() does nothing on a disabled action.
    const auto run = [&](int command) {
        QAction* a = f.Action(command);
        EXPECT_TRUE(a && a->isEnabled()) << command;
        if (a)
            a->trigger();
        used.insert(command);
    };
    // The picture's own file is turned (no question now).
    f.editorHost.profile["Prefs\naskbeforesave"] = 0;

    // Counts through the zoom commands, which relies on their numbers being consecutive from the
    // first to the last.
    for (int step = CMainView::kCmdZoom10; step <= CMainView::kCmdZoom200; ++step) {
        run(step);
        EXPECT_EQ(f.editor->CheckedZoomCommand(), step);
    }
    run(CMainView::kCmdZoomFit);
    EXPECT_EQ(f.editor->CheckedZoomCommand(), CMainView::kCmdZoomFit);

    const QSize size = f.EditorPictureSize();
    run(CMainView::kCmdRotateLeft);
    EXPECT_EQ(f.EditorPictureSize(), size.transposed());
    EXPECT_EQ(BrowsingFixture::SizeOf(f.editor->GetPath()), size.transposed());
    // Turning back undoes the turn before, so 320 by 240 becomes 240 by 320 and then 320 by 240
    // again. Each turn goes straight to the file, which is why the editor does not count as edited
    // afterwards.
    run(CMainView::kCmdRotateRight);
    EXPECT_EQ(BrowsingFixture::SizeOf(f.editor->GetPath()), size);
    EXPECT_FALSE(f.editor->IsEdited());

    // The free format, which the pictures are large enough for.
    f.editorHost.profile["Prefs\ndefaultcrop"] = 0;
    static_cast<QComboBox*>(f.editor->Control(CMainView::kIdCropFormat))->setCurrentIndex(4);
    run(CMainView::kCmdCrop);
    EXPECT_EQ(f.editor->CropMode(), 2);
    // Leaves the crop mode, so that the red-eye command starts from the plain editor.
    f.editor->OnCommand(CMainView::kIdCropCancel);
    run(CMainView::kCmdRedEye);
    EXPECT_TRUE(f.editor->IsRedEyeMode());
    f.editor->OnCommand(CMainView::kIdRedEyeCancel);
    run(CMainView::kCmdBrightness);
    EXPECT_EQ(f.onScreen.brightnessAsked, 1);
    // Makes the scripted quick fix accept; the brightness question before it was declined and
    // changed nothing.
    f.onScreen.quickFixOk = true;
    for (int edit : {CMainView::kCmdSepia, CMainView::kCmdQuickFix, CMainView::kCmdBlackWhite}) {
        // Reset before each edit, or the flag left by the first would hide a later one that does
        // nothing. The last edit is not reset and is still pending for the save below.
        f.editor->OnCommand(CMainView::kIdReset);
        ASSERT_FALSE(f.editor->IsEdited());
        run(edit);
        EXPECT_TRUE(f.editor->IsEdited()) << edit;
    }

    const std::string saved = (f.dir / "saved.jpg").string();
    f.onScreen.savePaths = {saved};
    run(CMainView::kCmdSaveAs);
    // Saving under a new name moves the editor to the new file and clears the pending edit.
    EXPECT_EQ(f.editor->GetPath(), saved);
    EXPECT_FALSE(f.editor->IsEdited());
    EXPECT_TRUE(fs::exists(saved));

    // The name is given without an extension; the editor keeps the old one, so saved.jpg becomes
    // renamed.jpg.
    f.onScreen.renames = {"renamed"};
    run(CMainView::kCmdRename);
    EXPECT_EQ(f.editor->GetPath(), (f.dir / "renamed.jpg").string());
    EXPECT_FALSE(fs::exists(saved));

    f.onScreen.pdfPath = (f.dir / "printed.pdf").string();
    run(CMainView::kCmdPrint);
    // A PDF file starts with these four characters, so this shows that a document was written and
    // not just an empty file.
    EXPECT_EQ(Bytes(f.onScreen.pdfPath).left(4), QByteArray("%PDF"));
    run(CMainView::kCmdPictureInfo);
    ASSERT_FALSE(f.seams.infoShown.empty());
    EXPECT_EQ(f.seams.infoShown.back(), f.editor->GetPath());

    // Each cover is opened and left once more, which also shows that an earlier one did not block
    // the next.
    for (int cover : {CMainView::kCmdFullScreen, CMainView::kCmdSlideShow}) {
        run(cover);
        CFullScreenPictureWnd* window = f.Cover(cover == CMainView::kCmdSlideShow);
        ASSERT_TRUE(window && window->IsCreated()) << cover;
        QTest::keyClick(window, Qt::Key_Escape);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->IsCreated(); }, 30000));
    }

    // Kept as a path, because indexes in the list shift when a picture is deleted.
    const std::string third = f.list->GetItemFileName(3);
    const QSize thirdSize = BrowsingFixture::SizeOf(third);
    // Read from the file of a picture the editor is not showing, so the command must have reached
    // beyond the editor's own.
    run(CMainView::kCmdAllRotateRight);
    EXPECT_EQ(BrowsingFixture::SizeOf(third), thirdSize.transposed());
    run(CMainView::kCmdAllRotateLeft);
    EXPECT_EQ(BrowsingFixture::SizeOf(third), thirdSize);

    // Deleting asks in the program's box; its Yes deletes.
    const auto yes = [] {
        // The box blocks inside the command until it is answered, so this has to be armed before
        // the command runs.
        WhenOpen<DlgMessageBox>([](DlgMessageBox* box) { fwtest::Click(box->Button(1013)); });
    };
    const std::string shown = f.editor->GetPath();
    yes();
    run(CMainView::kCmdDelete);
    EXPECT_FALSE(fs::exists(shown));
    EXPECT_NE(f.editor->GetPath(), shown);
    // Reduces the selection to the one picture found by its path, so that the second deletion
    // cannot take others along.
    for (int i = 0; i < f.list->GetItemCount(); ++i) {
        f.list->DeselectItem(i);
        if (f.list->GetItemFileName(i) == third)
            f.list->SelectItem(i);
    }
    // Armed a second time, as the deletion of the selected pictures asks in a box of its own.
    yes();
    run(CMainView::kCmdAllDelete);
    EXPECT_FALSE(fs::exists(third));

    // Nothing of the menu was left out.
    for (QAction* a : all)
        EXPECT_EQ(used.count(a->data().toInt()), 1u) << a->text().toStdString();
}

} // namespace

TEST(FullScreen, ATurnsQuestionStaysOverItAndEveryRoadOutGivesTheEditorBackWhole)
{
    enum Answer { kYes, kNewPicture, kEscape };
    enum Leave { kLeaveEscape, kLeaveReturn, kLeaveSpace, kLeaveCloseButton };
    // One way through the test: which cover, whether it steps first, how the question is answered
    // and how the cover is left. The name goes into the trace of a failure.
    struct Road {
        const char* name;
        bool slideShow;
        bool stepFirst;   // the picture turned is not the editor's
        Answer answer;
        Leave leave;
    };
    const Road roads[] = {
        {"full screen, yes, Escape", false, false, kYes, kLeaveEscape},
        {"full screen, new picture, Return", false, false, kNewPicture, kLeaveReturn},
        {"full screen, question escaped, Space", false, false, kEscape, kLeaveSpace},
        {"full screen stepped on, question escaped, Escape", false, true, kEscape, kLeaveEscape},
        {"full screen stepped on, new picture, Escape", false, true, kNewPicture, kLeaveEscape},
        {"slide show, yes, Escape", true, false, kYes, kLeaveEscape},
        {"slide show, new picture, Close", true, false, kNewPicture, kLeaveCloseButton},
        {"slide show stepped on, question escaped, Return", true, true, kEscape, kLeaveReturn},
    };
    // The screenshot is taken on the first road only.
    bool shotTaken = false;
    for (const Road& road : roads) {
        SCOPED_TRACE(road.name);
        // Each road gets new files, because the run through the menu at its end turns, renames and
        // deletes them.
        CoverFixture f;
        ASSERT_EQ(f.editor->LoadPicture(f.pictures[1]), 0);
        f.editor->OnCommand(road.slideShow ? CMainView::kCmdSlideShow : CMainView::kCmdFullScreen);
        CFullScreenPictureWnd* window = f.Cover(road.slideShow);
        ASSERT_TRUE(window && window->IsCreated());
        // One show runs on, once a second: it waits while the question is
        // open.
        const bool running = road.slideShow && road.answer == kYes;
        if (running) {
            // Index 0 is the period of one second.
            f.editor->SlideShowWindow()->Bar()->IntervalBox()->setCurrentIndex(0);
            QCoreApplication::processEvents();
        } else if (road.slideShow) {
            f.editor->SlideShowWindow()->Pause();
        }
        // Without Ctrl the right arrow steps the show on; in full screen Page Down does it. This
        // moves from picture 1 to picture 2 while the editor still holds picture 1.
        if (road.stepFirst)
            QTest::keyClick(window, road.slideShow ? Qt::Key_Right : Qt::Key_PageDown);
        const std::string turned = window->GetPath();
        ASSERT_EQ(turned, f.pictures[road.stepFirst ? 2 : 1]);
        // Contents and size before the turn, to tell a rewritten file from an untouched one.
        const QByteArray before = Bytes(turned);
        const QSize size = BrowsingFixture::SizeOf(turned);

        bool overTheWindow = false;
        // Armed before the key that opens the question. The key press returns only after the
        // answer, so the locals captured by reference are still alive when this runs.
        WhenOpen<DlgAskReplaceOrg>([&](DlgAskReplaceOrg* dlg) {
            overTheWindow = dlg->parentWidget() == window && window->IsCreated() && window->isVisible();
            if (running) {
                // Spans two periods of one second, so a show that did not wait would have moved on
                // by now.
                QTest::qWait(2500);
                EXPECT_EQ(window->GetPath(), turned) << "the show waited";
            }
            if (!shotTaken) {
                shotTaken = true;
                QImage shot = window->grab().toImage();
                QPainter p(&shot);
                // Grabbing the window leaves out the dialog, which is a window of its own, so it
                // is painted in at its offset. With the window at (100, 50) and the dialog at
                // (300, 250) it goes to (200, 200).
                p.drawImage(dlg->geometry().topLeft() - window->geometry().topLeft(), dlg->grab().toImage());
                p.end();
                if (const std::string out = BrowsingFixture::OutputPath("fullscreen-turn-question.png"); !out.empty())
                    shot.save(QString::fromStdString(out));
            }
            switch (road.answer) {
            case kYes: fwtest::Click(dlg->YesButton()); break;
            // Return presses the dialog's default, which is to make a new picture.
            case kNewPicture: QTest::keyClick(dlg, Qt::Key_Return); break;
            case kEscape: QTest::keyClick(dlg, Qt::Key_Escape); break;
            }
        });
        // With Ctrl the right arrow turns the picture instead of stepping.
        QTest::keyClick(window, Qt::Key_Right, Qt::ControlModifier);
        ASSERT_EQ(f.onScreen.replaceAsked.size(), 1u);
        EXPECT_TRUE(overTheWindow) << "the question stands over the full-screen window";
        EXPECT_TRUE(window->IsCreated() && window->isVisible());
        EXPECT_TRUE(f.onScreen.boxes.empty());

        // The name a new picture gets beside the original: x.jpg leads to x (2).jpg.
        const std::string made = (fs::path(turned).parent_path() / (fs::path(turned).stem().string() + " (2).jpg")).string();
        switch (road.answer) {
        case kYes:
            EXPECT_EQ(BrowsingFixture::SizeOf(turned), size.transposed());
            EXPECT_FALSE(fs::exists(made));
            EXPECT_EQ(window->GetPath(), turned);
            break;
        case kNewPicture:
            // The original has to stay the same byte for byte; only the copy is turned, and the
            // window moves on to it.
            EXPECT_EQ(Bytes(turned), before);
            EXPECT_EQ(BrowsingFixture::SizeOf(made), size.transposed());
            EXPECT_EQ(window->GetPath(), made);
            break;
        case kEscape:
            EXPECT_EQ(Bytes(turned), before) << "Escape writes nothing";
            EXPECT_FALSE(fs::exists(made));
            EXPECT_EQ(f.list->GetItemCount(), 5);
            EXPECT_EQ(window->GetPath(), turned);
            break;
        }
        // Read before leaving, as the editor is to take over this path. After a new picture it is
        // the copy and not the picture turned.
        const std::string lastShown = window->GetPath();

        switch (road.leave) {
        case kLeaveEscape: QTest::keyClick(window, Qt::Key_Escape); break;
        case kLeaveReturn: QTest::keyClick(window, Qt::Key_Return); break;
        case kLeaveSpace: QTest::keyClick(window, Qt::Key_Space); break;
        case kLeaveCloseButton:
            // The button sits on the slide show's bar, so only a road with a show can leave this
            // way.
            fwtest::Click(f.editor->SlideShowWindow()->Bar()->Control(SlideCtrlView::kIdClose));
            break;
        }
        EXPECT_TRUE(QTest::qWaitFor([&] { return !window->IsCreated(); }, 30000));
        EXPECT_FALSE(f.editor->IsFullScreen());
        EXPECT_FALSE(f.editor->IsSlideShowOn());
        EXPECT_EQ(f.editor->GetPath(), lastShown);
        // Questions have to stand over the editor again, and no longer over a window that is
        // closed.
        EXPECT_EQ(f.editor->QuestionParent(), f.editor.get());

        // Shows that nothing of the cover's state is left in the editor; it opens and closes both
        // covers itself, so the check for full screen is repeated after it.
        UseEveryMenuCommand(f);
        EXPECT_FALSE(f.editor->IsFullScreen());
    }
}

TEST(FullScreen, AWindowLeftBehindTheEditorEndsWithTheEditorsMenu)
{
    // Another window came in front of the full-screen window: the editor's
    // own menu ends it and is whole.
    CoverFixture f;
    ASSERT_EQ(f.editor->LoadPicture(f.pictures[1]), 0);
    // Both rounds share one fixture, so the show starts from the picture that the full-screen
    // window handed back.
    for (int cover : {CMainView::kCmdFullScreen, CMainView::kCmdSlideShow}) {
        SCOPED_TRACE(cover);
        f.editor->OnCommand(cover);
        CFullScreenPictureWnd* window = f.Cover(cover == CMainView::kCmdSlideShow);
        ASSERT_TRUE(window && window->IsCreated());
        // Steps off the editor's picture, so that finding the same path in the editor later proves
        // it was handed over.
        QTest::keyClick(window, Qt::Key_PageDown);
        const std::string shown = window->GetPath();
        // Called for its right click only, and the actions it returns are not needed. The window
        // has to be gone when it returns: the next check does not wait.
        f.OpenMenu();
        EXPECT_FALSE(window->IsCreated());
        EXPECT_EQ(f.editor->GetPath(), shown);
        EXPECT_FALSE(f.Action(CMainView::kCmdFullScreen)->isChecked());
        EXPECT_TRUE(f.Action(CMainView::kCmdSaveAs)->isEnabled());
    }
}
