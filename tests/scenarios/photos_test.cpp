// A customer's pictures in the real main window: chosen on the start page
// and in a designer, edited, saved as a new picture and browsed.

#include "scenario.h"

#include "controls/skinnedradiobutton.h"
#include "controls/thumbnailitem.h"
#include "controls/tooltipcontrols.h"
#include "photos/photodialogs.h"
#include "photos/fileopendlg.h"
#include "photos/importdialogs.h"
#include "photos/fullscreenwnd.h"
#include "photos/mainview.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QImageReader>
#include <QLineEdit>
#include <QListWidget>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class PhotoScenario : public Scenario {
protected:

    // The picture dialog shows the pictures folder; its OK takes them all.
    void AnswerPictureDialog()
    {
        TakeAllInThePictureDialog([this](fw::CFileOpenDlg* dialog) {
            ++pictureDialogs;
            shownFolder = dialog->ShownPath();
        });
    }
    // The create-product dialog keeps what it proposes.
    void AnswerCreateProduct()
    {
        AcceptNewProductDialogs([this](QWidget*) { ++createDialogs; });
    }
    fw::CSelectPhotosView* SelectionView() const
    {
        return qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView());
    }
    fw::CProductBaseView* Designer() const { return qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView()); }

    // A click of a person's mouse in the active window: the button takes the
    // focus, as on a desktop, and gives it up when its view goes.
    void ClickWithFocus(QWidget* button) const
    {
        QApplication::setActiveWindow(Frame());
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // The start page, once it has the window's height again, shows its top:
    // its header with My pictures, none of its buttons chosen.
    void ExpectTheStartPageAtItsTop(const std::string& picture) const
    {
        ASSERT_TRUE(WaitUntil([&] {
            return SelectionView() == nullptr && WaitForPage("default.htm", 100) && Web()->height() > 300 &&
                   Js(QStringLiteral("innerHeight")).toInt() > 300;
        })) << PageName();
        // The page can scroll: a lower start would show.
        EXPECT_GT(Js(QStringLiteral("document.documentElement.scrollHeight - innerHeight")).toInt(), 0);
        EXPECT_EQ(Js(QStringLiteral("scrollY")).toInt(), 0);
        EXPECT_EQ(Js(QStringLiteral("document.activeElement.tagName")).toString().toStdString(), "BODY");
        Picture(picture);
    }
    fw::CMainView* Editor() const { return qobject_cast<fw::CMainView*>(Frame()->GetMainView()); }

    // Start page → the product's Design → the design's Design → its designer.
    // A person clicks a thumbnail once the list shows it in its place.
    static bool ShowsItem(fw::CThumnailListView* list, int index)
    {
        return WaitUntil(
            [&] {
                return index < list->GetItemCount() && list->viewport()->rect().contains(ItemPoint(list, index)) &&
                       !list->GetItem(index)->GetRectInHost().intersects(list->GetItem(0)->GetRectInHost());
            },
            20000);
    }

    int pictureDialogs = 0;
    int createDialogs = 0;
    std::string shownFolder;
};

TEST_F(PhotoScenario, MyPicturesChosenAndContinuedIntoADesigner)
{
    ASSERT_TRUE(StartProgram());
    AnswerPictureDialog();
    AnswerCreateProduct();

    // Start page → My pictures: the selection view, empty, with its large Add;
    // Add photos: the picture dialog opens on the pictures folder; OK takes them.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('photos')")));
    fw::CSelectPhotosView* select = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (select = SelectionView()) && select->isVisible() && select->List(); }, 20000))
        << "My pictures shows no selection view";
    QWidget* addLarge = select->Control(fw::CSelectPhotosView::kIdAddLarge);
    ASSERT_TRUE(WaitUntil([&] { return addLarge->isVisible(); }, 10000));
    Picture("scenario_photos_select_empty.png");
    Click(addLarge);
    ASSERT_TRUE(WaitUntil([&] { return select->List()->GetItemCount() == 6; }, 30000))
        << select->List()->GetItemCount() << " pictures, dialog on " << shownFolder;
    EXPECT_EQ(pictureDialogs, 1);
    EXPECT_EQ(fs::path(shownFolder), PicturesFolder());
    Picture("scenario_photos_select.png");

    // Three of the six, then Continue: no product is chosen yet, so the
    // pictures go along to the products, with no question on the way.
    for (int i = 0; i < 3; ++i)
        select->List()->SelectItem(i);
    Click(select->Control(fw::CSelectPhotosView::kIdRemove));
    ASSERT_EQ(select->List()->GetItemCount(), 3);
    std::vector<std::string> chosen;
    for (int i = 0; i < 3; ++i)
        chosen.push_back(select->List()->GetItemFileName(i));
    // The start page stayed above the photos: Continue loads it anew.
    Js(QStringLiteral("window.beforeContinue = true"));
    ClickWithFocus(select->Control(fw::CSelectPhotosView::kIdContinue));
    ASSERT_TRUE(WaitUntil([&] {
        return WaitForPage("default.htm", 100) && !Js(QStringLiteral("window.beforeContinue === true")).toBool();
    })) << PageName();
    EXPECT_EQ(createDialogs, 0);
    EXPECT_TRUE(WaitUntil([&] { return SelectionView() == nullptr; }, 10000));
    ExpectTheStartPageAtItsTop("scenario_photos_continued.png");

    // A product's design begun with the pictures starts with those three;
    // Continue opens the designer whose photo list holds exactly them.
    const QString album = DesignButton(QStringLiteral("ALB-A4|album"));
    ASSERT_TRUE(WaitUntil([&] { return Js(album + QStringLiteral("!=null")).toBool(); }, 30000)) << PageName();
    ASSERT_TRUE(ClickElement(album));
    ASSERT_TRUE(WaitForPage("designs.htm")) << PageName();
    ASSERT_TRUE(ClickWithMyPictures(QStringLiteral("empty")));
    ASSERT_TRUE(WaitUntil([&] { return (select = SelectionView()) && select->isVisible() && select->List(); }, 20000));
    ASSERT_TRUE(WaitUntil([&] { return select->List()->GetItemCount() == 3; }, 30000))
        << select->List()->GetItemCount();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(select->List()->GetItemFileName(i), chosen[static_cast<size_t>(i)]);
    QWidget* cont = select->Control(fw::CSelectPhotosView::kIdContinue);
    ASSERT_TRUE(cont->isVisible());
    Click(cont);
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = Designer()) && view->isVisible() && view->GetSpreadCount() > 0; }, 60000))
        << PageName() << " create dialogs " << createDialogs;
    EXPECT_EQ(createDialogs, 1);
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 3; }, 30000)) << tools->GetItemCount();
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(tools->GetItemFileName(i), chosen[static_cast<size_t>(i)]);
    Picture("scenario_photos_designer.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// A fresh start's My pictures: the picture dialog's Cameras opens the device
// choice, and Back goes back to the start page it was opened over, however
// the customer came to that page.
TEST_F(PhotoScenario, MyPicturesCamerasAndBackFromAFreshStart)
{
    ASSERT_TRUE(StartProgram());
    int pictureDialogs = 0, deviceDialogs = 0;
    m_dialogs->Add([&pictureDialogs](QWidget* w) {
        auto* dialog = qobject_cast<fw::CFileOpenDlg*>(w);
        if (!dialog)
            return false;
        ++pictureDialogs;
        QListWidget* places = dialog->PlacesList();
        QListWidgetItem* cameras = nullptr;
        WaitUntil([&] {
            for (int row = 0; row < places->count() && !cameras; ++row)
                if (places->item(row)->data(Qt::UserRole).toInt() == fw::CFileOpenDlg::kPlaceCamera)
                    cameras = places->item(row);
            return cameras != nullptr && places->isVisible();
        }, 10000);
        if (cameras)
            Click(places->viewport(), places->visualItemRect(cameras).center());
        if (dialog->isVisible() && !WaitUntil([&] { return !dialog->isVisible(); }, 30000))
            dialog->reject();
        return true;
    });
    m_dialogs->Add([&deviceDialogs](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgSelectUSBSrc*>(w);
        if (!dialog)
            return false;
        ++deviceDialogs;
        fwtest::WindowPicture(dialog, "scenario_mypictures_devices.png");
        dialog->reject();
        return true;
    });

    // Saved products first, then back to the start: the history behind the
    // start page is not where My pictures' Back leads.
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('saved')")));
    ASSERT_TRUE(WaitForPage("saved.htm")) << PageName();
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('home')")));
    ASSERT_TRUE(WaitForPage("default.htm")) << PageName();

    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('photos')")));
    fw::CSelectPhotosView* select = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (select = SelectionView()) && select->isVisible() && select->List(); }, 20000));
    QWidget* addLarge = select->Control(fw::CSelectPhotosView::kIdAddLarge);
    ASSERT_TRUE(WaitUntil([&] { return addLarge->isVisible(); }, 10000));
    Click(addLarge);
    EXPECT_TRUE(WaitUntil([&] { return deviceDialogs == 1; }, 30000))
        << pictureDialogs << " picture dialogs, " << deviceDialogs << " device dialogs";

    QWidget* back = select->Control(fw::CSelectPhotosView::kIdBack);
    ASSERT_TRUE(WaitUntil([&] { return back->isVisible() && !QApplication::activeModalWidget(); }, 10000));
    ClickWithFocus(back);
    EXPECT_TRUE(WaitUntil([&] { return SelectionView() == nullptr; }, 20000)) << PageName();
    EXPECT_TRUE(WaitForPage("default.htm", 20000)) << PageName();
    EXPECT_TRUE(Js(QStringLiteral("document.getElementById('photos')!=null")).toBool()) << PageName();
    ExpectTheStartPageAtItsTop("scenario_photos_back.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

std::string Bytes(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A designer → Add photos → Edit on the photos page: the editor with the
// panel's pictures; a picture opened from its thumbnail's menu, cropped,
// fixed and saved as a new picture by keyboard; Close goes back.
TEST_F(PhotoScenario, EditedAndSavedAsANewPictureThenClosed)
{
    ASSERT_TRUE(StartProgram());
    AnswerCreateProduct();
    int quickFixes = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* fix = qobject_cast<fw::DlgQuickfix*>(w);
        if (!fix)
            return false;
        ++quickFixes;
        Click(fix->OkButton());
        return true;
    });
    // Nothing here leaves unsaved edits behind: the question would be a fault.
    int saveChangedQuestions = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* question = qobject_cast<fw::CSaveChangedPicDlg*>(w);
        if (!question)
            return false;
        ++saveChangedQuestions;
        Click(question->CancelButton());
        return true;
    });
    // The save dialog: first the picture's own name typed in other letters
    // (the same file to a case-blind stick), then a new name, each typed
    // where the keyboard is.
    int saveDialogs = 0;
    bool keysInDialog = true;
    QString ownInOtherCase, proposed;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<QFileDialog*>(w);
        if (!dialog)
            return false;
        ++saveDialogs;
        WaitUntil([&] { return QApplication::focusWidget() && dialog->isAncestorOf(QApplication::focusWidget()); },
                  30000);
        QWidget* focus = QApplication::focusWidget();
        keysInDialog = keysInDialog && focus && dialog->isAncestorOf(focus);
        if (!focus || !dialog->isAncestorOf(focus)) {
            dialog->reject();
            return true;
        }
        if (auto* edit = qobject_cast<QLineEdit*>(focus); edit && saveDialogs == 1)
            proposed = edit->text();
        QTest::keyClick(focus, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(focus, saveDialogs == 1 ? ownInOtherCase : QStringLiteral("Strand kopi"));
        QTest::keyClick(focus, Qt::Key_Return);
        return true;
    });

    fw::CProductBaseView* designer = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(designer, nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000));

    // Add photos → the photos page and the selection view; its Edit → the editor.
    ASSERT_TRUE(OpenPhotosPage()) << PageName();
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() && SelectionView()->isVisible(); }, 20000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('edit')")));
    fw::CMainView* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = Editor()) && editor->isVisible(); }, 20000))
        << "Edit shows no editor";
    fw::CThumnailListView* list = tools->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible() && list->GetItemCount() > 0; }, 20000));

    // The second thumbnail's Edit opens it in the editor, once the editor
    // has shown its first picture.
    ASSERT_TRUE(WaitUntil([&] { return !editor->GetPath().empty(); }, 30000)) << "the editor shows no first picture";
    QTest::qWait(300);
    ASSERT_GE(list->GetItemCount(), 2);
    ASSERT_TRUE(ShowsItem(list, 1));
    const std::string original = list->GetItemFileName(1);
    const std::string originalBytes = Bytes(original);
    const QString ownName = QString::fromStdString(fs::path(original).filename().string());
    ownInOtherCase = ownName.left(ownName.lastIndexOf(QLatin1Char('.')))
                     + (ownName.endsWith(QStringLiteral(".jpg")) ? QStringLiteral(".JPG") : QStringLiteral(".jpg"));
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, 1), Text("MENU_THUMBNAIL_EDIT")));
    ASSERT_TRUE(WaitUntil([&] { return editor->GetPath() == original; }, 60000)) << editor->GetPath();

    // Crop with the proposed frame, then the quick fix.
    Click(editor->Control(fw::CMainView::kIdCrop));
    ASSERT_TRUE(WaitUntil([&] { return editor->CropMode() == 2; }, 30000));
    const QRect frame = editor->CropFrame();
    Click(editor->Control(fw::CMainView::kIdCropOk));
    ASSERT_EQ(editor->CropMode(), 0);
    EXPECT_EQ(editor->ImageView()->Model().Image().size(), frame.size());
    Click(editor->Control(fw::CMainView::kIdAutoFix));
    EXPECT_TRUE(WaitUntil([&] { return quickFixes == 1; }, 10000));
    EXPECT_TRUE(editor->IsEdited());
    Picture("scenario_photos_editor.png");

    // Save as a new picture, from the editor's menu.
    m_dialogs->boxes.clear();
    ASSERT_TRUE(ChooseFromContextMenu(editor, editor->rect().center(), Text("MENU_FILE_SAVE_AS")));
    const fs::path saved = fs::path(original).parent_path() / "Strand kopi.jpg";
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(saved) && !editor->IsEdited(); }, 20000))
        << saveDialogs << " save dialogs";
    EXPECT_TRUE(keysInDialog) << "the save dialog does not have the keyboard";
    // The proposed name is free; the own name in other letters is the own
    // picture: refused, asked again.
    const fs::path own(original);
    EXPECT_EQ(proposed.toStdString(), own.stem().string() + " (2)" + own.extension().string());
    EXPECT_EQ(saveDialogs, 2);
    ASSERT_EQ(m_dialogs->boxes.size(), 1u);
    EXPECT_EQ(m_dialogs->boxes.front(), Text("FILE_SAVEAS_OWN_PICTURE").toStdString());
    EXPECT_EQ(Bytes(original), originalBytes) << "the original was written";
    EXPECT_EQ(QImageReader(QString::fromStdString(saved.string())).size(), frame.size());
    EXPECT_EQ(editor->GetPath(), saved.string());

    // Close: back where the editor was opened from.
    QTest::qWait(300);
    EXPECT_EQ(saveDialogs, 2) << "a key reached the editor behind the dialog";
    Click(editor->Control(fw::CMainView::kIdClose));
    EXPECT_TRUE(WaitUntil([&] { return !Editor(); }, 20000)) << PageName();
    // The product page before the photos page opens its designer again.
    EXPECT_TRUE(WaitUntil([&] { return Designer() && Designer()->isVisible(); }, 20000)) << PageName();
    EXPECT_EQ(PageName(), "product.htm");
    EXPECT_TRUE(fs::exists(saved));
    EXPECT_EQ(saveChangedQuestions, 0);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// In a designer, a photo's Edit in the panel opens the editor on that
// file, and its OK writes the turned picture in place once the customer
// agreed to replacing the file.
TEST_F(PhotoScenario, EditedFromThePanelsPhotoMenu)
{
    ASSERT_TRUE(StartProgram());
    AnswerCreateProduct();

    fw::CProductBaseView* designer = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(designer, nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000)) << tools->GetItemCount();

    // The photo's Edit in the panel: the edit dialog on that file; turned, OK.
    int editDialogs = 0;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CDlgEditPhoto*>(w);
        if (!dialog)
            return false;
        ++editDialogs;
        // From a timer of its own: the question Save raises is answered
        // while this handler's poll still runs.
        QTimer::singleShot(0, dialog, [dialog] {
            auto* editor = qobject_cast<fw::CMainView*>(dialog->Pane() ? dialog->Pane()->Widget() : nullptr);
            if (!editor || !WaitUntil([&] { return !editor->GetPath().empty(); }, 10000)) {
                dialog->reject();
                return;
            }
            Click(editor->Control(fw::CMainView::kIdRotateRight));
            QWidget* ok = editor->Control(fw::CMainView::kIdDialogOk);
            if (WaitUntil([&] { return ok->isVisible(); }, 30000))
                Click(ok);
            else
                dialog->reject();
        });
        return true;
    });
    int replaceQuestions = 0;
    AnswerReplaceQuestion(true, &replaceQuestions);
    fw::CThumnailListView* list = tools->GetThumbnailList();
    const std::string path = list->GetItemFileName(2);
    ASSERT_EQ(QImageReader(QString::fromStdString(path)).size(), QSize(1800, 1200));
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, 2), Text("MENU_PHOTO_EDIT")));
    EXPECT_TRUE(WaitUntil([&] { return QImageReader(QString::fromStdString(path)).size() == QSize(1200, 1800); },
                          20000));
    EXPECT_EQ(editDialogs, 1);
    EXPECT_EQ(replaceQuestions, 1);
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// The editor's Full screen shows the picture on its own; Escape ends it
// and the editor is back as it was.
TEST_F(PhotoScenario, FullScreenFromTheEditor)
{
    ASSERT_TRUE(StartProgram());
    AnswerCreateProduct();
    ASSERT_NE(OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty")), nullptr) << PageName();
    fw::CToolView* tools = Tools();
    ASSERT_TRUE(WaitUntil([&] { return tools->GetItemCount() == 6; }, 30000));
    QAbstractButton* add = ButtonWithText(tools, Text("TOOLVIEW_ADDPHOTOS"));
    ASSERT_NE(add, nullptr);
    Click(add);
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() && SelectionView()->isVisible(); }, 20000));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('edit')")));
    fw::CMainView* editor = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (editor = Editor()) && editor->isVisible(); }, 20000));
    fw::CThumnailListView* list = tools->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->isVisible() && list->GetItemCount() > 1; }, 20000));
    // A person looks before clicking: the editor has shown its first picture.
    ASSERT_TRUE(WaitUntil([&] { return !editor->GetPath().empty(); }, 30000)) << "the editor shows no first picture";
    QTest::qWait(300);
    ASSERT_TRUE(ShowsItem(list, 1));
    const std::string shown = list->GetItemFileName(1);
    ASSERT_TRUE(ChooseFromContextMenu(list->viewport(), ItemPoint(list, 1), Text("MENU_THUMBNAIL_EDIT")));
    ASSERT_TRUE(WaitUntil([&] { return editor->GetPath() == shown; }, 60000));

    ASSERT_TRUE(ChooseFromContextMenu(editor, editor->rect().center(), Text("MENU_PICTURE_FULLSCREENMODE")));
    ASSERT_TRUE(WaitUntil([&] { return editor->IsFullScreen() && editor->FullScreenWindow(); }, 10000));
    fw::CFullScreenPictureWnd* window = editor->FullScreenWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->IsCreated() && window->isVisible(); }, 10000));
    EXPECT_EQ(window->GetPath(), shown);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !editor->IsFullScreen() && !window->isVisible(); }, 10000));
    EXPECT_EQ(editor->GetPath(), shown);
    EXPECT_TRUE(Editor() == editor && editor->isVisible());

    // The tool panel's key: Return while the editor is open goes to the
    // panel, which opens the same picture full screen.
    QApplication::setActiveWindow(editor->window());
    editor->setFocus();
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(WaitUntil([&] { return editor->IsFullScreen() && editor->FullScreenWindow(); }, 10000))
        << "Return opens no full screen";
    window = editor->FullScreenWindow();
    ASSERT_TRUE(WaitUntil([&] { return window->IsCreated() && window->isVisible(); }, 10000));
    EXPECT_EQ(window->GetPath(), shown);
    QTest::keyClick(window, Qt::Key_Escape);
    EXPECT_TRUE(WaitUntil([&] { return !editor->IsFullScreen() && !window->isVisible(); }, 10000));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
