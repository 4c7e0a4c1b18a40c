// A designer's photo edited in the edit dialog of the real program: its
// buttons where a person looks for them, Save kept while waiting for a click
// on an eye, Cancel after a change asking before the change is dropped, and
// a crop frame dragged too small told of once the mouse lets go.

#include "scenario.h"

#include "common/qtinput.h"

#include "photos/imageview.h"
#include "photos/mainview.h"
#include "photos/photodialogs.h"
#include "photos/thumbnaillistview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QDialog>
#include <QTimer>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

std::string Bytes(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where a widget lies in another that holds it.
QRect Within(QWidget* widget, QWidget* holder)
{
    return QRect(widget->mapTo(holder, QPoint(0, 0)), widget->size());
}

class EditDialogScenario : public Scenario {};

TEST_F(EditDialogScenario, CancelAfterAChangeAsksAndSaveStaysInRedEyeMode)
{
    ASSERT_TRUE(StartProgram());
    AcceptNewProductDialogs();
    // The change question: first Cancel (keep editing), then "don't save".
    int questions = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* question = qobject_cast<fw::CSaveChangedPicDlg*>(w);
        if (!question)
            return false;
        fwtest::WindowPicture(question, "scenario_editdialog_question.png");
        if (++questions == 1) {
            Click(question->CancelButton());
        } else {
            Click(question->ChoiceButton(fw::CSaveChangedPicDlg::kDontSave));
            Click(ButtonWithText(question, Text("BUTTON_OK")));
        }
        return true;
    });
    struct Seen {
        bool cancelInTheBottomRow = false;
        bool saveAfterTheChange = false;
        bool saveInRedEyeMode = false;
        bool stayedAfterCancel = false;
        bool closedAfterDontSave = false;
    } seen;
    int editDialogs = 0;
    std::function<void(fw::CDlgEditPhoto*)> DriveEditDialog;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgEditPhoto*>(w);
        if (!dialog)
            return false;
        ++editDialogs;
        // Driven from a timer of its own: the questions it raises come while
        // this handler's poll is still running, and must be answered.
        QTimer::singleShot(0, dialog, [&, dialog] { DriveEditDialog(dialog); });
        return true;
    });
    DriveEditDialog = [&](fw::CDlgEditPhoto* dialog) {
        auto* editor = qobject_cast<fw::CMainView*>(dialog->Pane() ? dialog->Pane()->Widget() : nullptr);
        if (!editor || !WaitUntil([&] { return !editor->GetPath().empty() && editor->isVisible(); }, 10000)) {
            dialog->reject();
            return;
        }
        QWidget* cancel = editor->Control(fw::CMainView::kIdDialogCancel);
        QWidget* save = editor->Control(fw::CMainView::kIdDialogOk);
        // Before any change: Cancel at the bottom right, nothing else there.
        const QRect at = Within(cancel, editor);
        seen.cancelInTheBottomRow = cancel->isVisible() && !save->isVisible() && at.top() > editor->height() * 3 / 4
                                    && at.left() > editor->width() / 2;
        fwtest::WindowPicture(dialog, "scenario_editdialog.png");
        Click(editor->Control(fw::CMainView::kIdBlackWhite));
        // Save comes beside Cancel, never where Cancel was.
        seen.saveAfterTheChange = save->isVisible() && editor->IsEdited() && Within(cancel, editor) == at &&
                                  !Within(save, editor).intersects(at);
        // Red eye: waiting for the eye, Save is still there beside its Cancel.
        Click(editor->Control(fw::CMainView::kIdRedEye));
        QWidget* redEyeCancel = editor->Control(fw::CMainView::kIdRedEyeCancel);
        seen.saveInRedEyeMode = editor->IsRedEyeMode() && save->isVisible() && redEyeCancel->isVisible()
                                && !cancel->isVisible() && !Within(save, editor).intersects(Within(redEyeCancel, editor));
        fwtest::WindowPicture(dialog, "scenario_editdialog_redeye.png");
        Click(redEyeCancel);
        // Cancel asks; its Cancel keeps the change on screen.
        Click(cancel);
        seen.stayedAfterCancel = questions == 1 && dialog->isVisible() && editor->IsEdited();
        // Cancel again, "don't save": the dialog goes, the change with it.
        Click(cancel);
        seen.closedAfterDontSave = questions == 2 && WaitUntil([&] { return !dialog->isVisible(); }, 30000);
        if (dialog->isVisible())
            dialog->reject();
    };

    ASSERT_NE(OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty")), nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();
    fw::CThumnailListView* list = tools->GetThumbnailList();
    const std::string path = list->GetItemFileName(2);
    const std::string before = Bytes(path);
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, 2), Text("MENU_PHOTO_EDIT")));
    ASSERT_TRUE(WaitUntil([&] { return editDialogs == 1 && questions == 2; }, 30000)) << questions;
    EXPECT_TRUE(seen.cancelInTheBottomRow) << "Cancel is not in the bottom row before the first change";
    EXPECT_TRUE(seen.saveAfterTheChange) << "Save missing or in Cancel's place after the change";
    EXPECT_TRUE(seen.saveInRedEyeMode) << "Save is gone in red-eye mode";
    EXPECT_TRUE(seen.stayedAfterCancel) << "Cancel dropped the change without asking";
    EXPECT_TRUE(seen.closedAfterDontSave);
    EXPECT_EQ(Bytes(path), before) << "the photo was written";
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A designer's photo cropped in the edit dialog: a corner dragged below the
// format's least size is told once the mouse lets go, never under the hand.
TEST_F(EditDialogScenario, TheCropsTooSmallWordWaitsForTheDragsEnd)
{
    ASSERT_TRUE(StartProgram());
    AcceptNewProductDialogs();
    const std::string tooSmall = Text("CROP_ERROR_TOO_SMALL").toStdString();
    const auto told = [&] { return std::count(m_dialogs->boxes.begin(), m_dialogs->boxes.end(), tooSmall); };
    struct Seen {
        bool framed = false;
        long duringDrag = -1;
        long afterDrag = -1;
        QRect before, after;
    } seen;
    int editDialogs = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgEditPhoto*>(w);
        if (!dialog)
            return false;
        ++editDialogs;
        QTimer::singleShot(0, dialog, [&, dialog] {
            auto* editor = qobject_cast<fw::CMainView*>(dialog->Pane() ? dialog->Pane()->Widget() : nullptr);
            if (editor && WaitUntil([&] { return !editor->GetPath().empty() && editor->isVisible(); }, 10000)) {
                Click(editor->Control(fw::CMainView::kIdCrop));
                seen.framed = WaitUntil([&] { return editor->CropMode() == 2 && !editor->CropFrame().isEmpty(); }, 30000);
                if (seen.framed) {
                    // The bottom-right corner towards the top-left one, well
                    // past the least size, in steps as a hand moves.
                    fw::CImageView* view = editor->ImageView();
                    QWidget* port = view->viewport();
                    const QRect frame = editor->CropFrame();
                    const auto at = [view](int x, int y) {
                        return QPoint(view->PictureToViewX(x), view->PictureToViewY(y));
                    };
                    const QPoint from = at(frame.left() + frame.width(), frame.top() + frame.height());
                    const QPoint to = at(frame.left() + frame.width() / 5, frame.top() + frame.height() / 5);
                    fwtest::SendMouse(port, QEvent::MouseButtonPress, Qt::LeftButton, from);
                    for (int step = 1; step <= 10; ++step)
                        fwtest::SendMouse(port, QEvent::MouseMove, Qt::LeftButton, from + (to - from) * step / 10);
                    // Whatever a box would have needed to come up.
                    WaitUntil([&] { return told() > 0; }, 500);
                    seen.duringDrag = told();
                    fwtest::SendMouse(port, QEvent::MouseButtonRelease, Qt::LeftButton, to);
                    WaitUntil([&] { return told() > 0; }, 30000);
                    seen.afterDrag = told();
                    seen.before = frame;
                    seen.after = editor->CropFrame();
                    fwtest::WindowPicture(dialog, "scenario_editdialog_crop.png");
                }
            }
            dialog->reject();
        });
        return true;
    });

    ASSERT_NE(OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty")), nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();
    fw::CThumnailListView* list = tools->GetThumbnailList();
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, 2), Text("MENU_PHOTO_EDIT")));
    ASSERT_TRUE(WaitUntil([&] { return editDialogs == 1 && seen.afterDrag >= 0; }, 60000));
    ASSERT_TRUE(seen.framed);
    EXPECT_EQ(seen.duringDrag, 0) << "the message came in the middle of the drag";
    EXPECT_EQ(seen.afterDrag, 1);
    // The frame followed the hand down to the format's least size (10 x 15:
    // 1200 x 800 pixels) and no further, keeping its proportions.
    EXPECT_LT(seen.after.width(), seen.before.width());
    EXPECT_GE(seen.after.width(), 1200);
    EXPECT_GE(seen.after.height(), 800);
    EXPECT_LE(std::abs(seen.after.width() * 2 - seen.after.height() * 3), 3)
        << seen.after.width() << "x" << seen.after.height();
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
