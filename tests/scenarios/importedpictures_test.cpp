// Pictures that reach the computer while the program runs: copied into the
// pictures folder by hand, or imported from a stick into a dated folder of
// their own, and used from the designer.

#include "scenario.h"

#include "app/singleinstance.h"
#include "photos/fileopendlg.h"
#include "photos/importdialogs.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QDialog>
#include <QImage>
#include <QListWidget>
#include <QPointer>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include <set>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class ImportedPictures : public Scenario {
protected:
    static void SavePhoto(const fs::path& file, QColor colour)
    {
        fs::create_directories(file.parent_path());
        QImage photo(1600, 1200, QImage::Format_RGB32);
        photo.fill(colour);
        ASSERT_TRUE(photo.save(QString::fromStdString(file.string()), "JPEG", 90));
    }
    static std::set<std::string> Names(fw::CThumnailListView* list)
    {
        std::set<std::string> names;
        for (int i = 0; i < list->GetItemCount(); ++i)
            names.insert(fs::path(list->GetItemFileName(i)).filename().string());
        return names;
    }
    void KeepWhatTheCreateDialogsPropose()
    {
        AcceptNewProductDialogs();
    }
};

// The selection's picture dialog and the designer's photo panel show what is
// in the folder now, not what was there when the program started.
TEST_F(ImportedPictures, CopiedIntoThePicturesFolderWhileTheProgramRunsTheyShow)
{
    ASSERT_TRUE(StartProgram());
    TakeAllInThePictureDialog();
    KeepWhatTheCreateDialogsPropose();
    fw::CToolView* tools = Tools();
    ASSERT_NE(tools, nullptr);
    // The panel reads the folder away from the window: its listing is done
    // before a picture is added, or the first listing could hold it.
    fw::CThumnailListView* panel = tools->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return !panel->IsFilling() && panel->GetItemCount() == 6; }, 30000))
        << panel->GetItemCount();

    SavePhoto(PicturesFolder() / "later.jpg", QColor(200, 40, 40));
    ASSERT_TRUE(ClickElement(QStringLiteral("document.getElementById('photos')")));
    fw::CSelectPhotosView* select = nullptr;
    ASSERT_TRUE(WaitUntil(
        [&] {
            select = qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView());
            return select && select->isVisible() && select->List();
        },
        20000));
    QWidget* add = select->Control(fw::CSelectPhotosView::kIdAddLarge);
    ASSERT_TRUE(WaitUntil([&] { return add->isVisible(); }, 10000));
    Click(add);
    ASSERT_TRUE(WaitUntil([&] { return select->List()->GetItemCount() == 7; }, 30000))
        << select->List()->GetItemCount();
    EXPECT_TRUE(Names(select->List()).count("later.jpg"));

    // Another one while the selection is shown; then a designer.
    SavePhoto(PicturesFolder() / "latest.jpg", QColor(40, 200, 40));
    fw::CProductBaseView* designer = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(designer, nullptr) << PageName();
    fw::CThumnailListView* list = tools->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 8; }, 30000)) << list->GetItemCount();
    EXPECT_TRUE(Names(list).count("later.jpg"));
    EXPECT_TRUE(Names(list).count("latest.jpg"));
    EXPECT_TRUE(list->isVisible());
    Picture("scenario_pictures_added_while_running.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

// In a designer: the panel's folder box → another folder → the picture
// dialog's device entry → the stick, copied into a dated folder → the panel
// shows that folder, and a picture from it goes into a frame.
TEST_F(ImportedPictures, FromAStickIntoADatedFolderAndIntoAFrame)
{
    const fs::path stick = Root() / "stick";
    SavePhoto(stick / "DCIM" / "100CAMERA" / "IMG_0001.JPG", QColor(30, 90, 200));
    SavePhoto(stick / "DCIM" / "100CAMERA" / "IMG_0002.JPG", QColor(230, 160, 30));
    ASSERT_TRUE(StartProgram());
    KeepWhatTheCreateDialogsPropose();

    int deviceEntries = 0, sources = 0, targets = 0;
    std::string sourceShown;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::CFileOpenDlg*>(w);
        if (!dialog)
            return false;
        // The last place is the cameras and drives entry.
        QListWidget* places = dialog->PlacesList();
        QListWidgetItem* devices = places->count() > 0 ? places->item(places->count() - 1) : nullptr;
        if (!devices) {
            dialog->reject();
            return true;
        }
        ++deviceEntries;
        Click(places->viewport(), places->visualItemRect(devices).center());
        return true;
    });
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgSelectUSBSrc*>(w);
        if (!dialog)
            return false;
        ++sources;
        QTreeWidget* drives = dialog->List();
        if (drives->topLevelItemCount() > 0) {
            QTreeWidgetItem* first = drives->topLevelItem(0);
            sourceShown = first->toolTip(0).toStdString();
            Click(drives->viewport(), drives->visualItemRect(first).center());
        }
        Picture("scenario_import_source.png");
        dialog->grab().save(QString::fromStdString(
            (fs::path(std::getenv("FW_BINARY_DIR")) / "scenario_import_source_dialog.png").string()));
        if (QAbstractButton* ok = ButtonWithText(dialog, Text("BUTTON_OK")))
            Click(ok);
        else
            dialog->reject();
        return true;
    });
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgCopyWhere*>(w);
        if (!dialog)
            return false;
        ++targets;
        if (QAbstractButton* ok = ButtonWithText(dialog, Text("BUTTON_OK")))
            Click(ok);
        else
            dialog->reject();
        return true;
    });

    fw::CProductBaseView* designer = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(designer, nullptr) << PageName();
    fw::CToolView* tools = Tools();
    fw::CThumnailListView* list = tools->GetThumbnailList();
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemCount() == 6; }, 30000));

    // The folder box of the designer's Photos page; its last row is "another folder".
    QComboBox* box = tools->RecentFolderBox();
    ASSERT_TRUE(box->isVisible()) << "the designer's panel has no folder box";
    box->showPopup();
    ASSERT_TRUE(WaitUntil([&] { return box->view()->isVisible(); }, 30000));
    QAbstractItemView* rows = box->view();
    const QModelIndex other = box->model()->index(box->count() - 1, 0);
    EXPECT_EQ(other.data().toString(), Text("TOOLVIEW_RECENT_OTHER_FOLDER"));
    rows->scrollTo(other);
    const QPoint at = rows->visualRect(other).center();
    QTest::mouseMove(rows->viewport(), at);
    QTest::mouseClick(rows->viewport(), Qt::LeftButton, Qt::NoModifier, at);

    // Copied into a new dated folder: the panel shows it, first among the folders.
    ASSERT_TRUE(WaitUntil(
        [&] {
            return list->GetItemCount() == 2 && fs::path(list->GetItemFileName(0)).parent_path() != PicturesFolder();
        },
        60000))
        << deviceEntries << " device entries, " << sources << " source dialogs, " << targets << " target dialogs, "
        << list->GetItemCount() << " pictures";
    EXPECT_EQ(sourceShown, stick.string());
    const fs::path dated = fs::path(list->GetItemFileName(0)).parent_path();
    EXPECT_EQ(Names(list), (std::set<std::string>{"IMG_0001.JPG", "IMG_0002.JPG"}));
    EXPECT_TRUE(fs::exists(dated / "IMG_0002.JPG"));
    EXPECT_EQ(box->itemText(0).toStdString(), dated.string());
    EXPECT_TRUE(list->isVisible());

    // The first of them dragged into an empty frame of the spread.
    fw::CProdSpread* spread = designer->GetSpread();
    ASSERT_NE(spread, nullptr);
    fw::CProdPict* frame = nullptr;
    for (fw::CProdCtrl* c : spread->GetControls())
        if (auto* pict = dynamic_cast<fw::CProdPict*>(c); pict && pict->IsVisible() && !pict->IsSymbol() &&
                                                          pict->IsEmpty()) {
            frame = pict;
            break;
        }
    ASSERT_NE(frame, nullptr);
    Drag(list->viewport(), ItemPoint(list, 0), spread, frame->GetRect().center());
    ASSERT_TRUE(WaitUntil([&] { return !frame->IsEmpty(); }, 10000));
    EXPECT_EQ(fs::path(frame->GetOriginalFileName()), fs::path(list->GetItemFileName(0)));
    Picture("scenario_stick_pictures_in_the_designer.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace

// The camera agent announces pictures while a designer is open: the panel asks
// where to copy them. The window closed while that question is open ends it as
// Cancel, and closes once it has returned.
TEST_F(ImportedPictures, TheWindowClosedUnderTheCameraAgentsQuestionEndsItFirst)
{
    ASSERT_TRUE(StartProgram());
    KeepWhatTheCreateDialogsPropose();
    fw::CProductBaseView* designer = OpenDesign(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"));
    ASSERT_NE(designer, nullptr) << PageName();
    QPointer<fw::CToolView> tools = Tools();
    ASSERT_TRUE(tools);

    QPointer<QWidget> asked;
    bool seen = false;
    m_dialogs->Add([&](QWidget* w) {
        auto* dialog = qobject_cast<fw::DlgCopyWhere*>(w);
        if (!dialog)
            return false;
        asked = dialog;
        seen = true;
        dialog->grab().save(QString::fromStdString(
            (fs::path(std::getenv("FW_BINARY_DIR")) / "scenario_camera_agent_copy_where.png").string()));
        // The customer closes the window, leaving the question unanswered.
        QTimer::singleShot(0, Frame(), [frame = Frame()] { frame->close(); });
        return true;
    });
    const fs::path handOver = fw::HandOverFilePath();
    fs::create_directories(handOver.parent_path());
    ASSERT_TRUE(fwtest::WriteFileBytes(handOver, "twaincameramanufacturer=Acme\ntwaincameraproductname=Pocket 5\n"));

    ASSERT_TRUE(WaitUntil([&] { return seen; }, 30000)) << "the camera agent's pictures were not asked for";
    ASSERT_TRUE(WaitUntil([&] { return !Frame()->isVisible(); }, 30000)) << "the window stays open";
    EXPECT_FALSE(asked && asked->isVisible());
    EXPECT_FALSE(fs::exists(handOver));
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}
