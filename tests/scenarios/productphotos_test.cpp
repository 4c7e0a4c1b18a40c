// A product's photos changing in their folders while the customer designs:
// Back to the photos shows what the product was made of.

#include "scenario.h"

#include "controls/thumbnailitem.h"
#include "photos/selectphotosview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/productbaseview.h"
#include "productviews/toolview.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QApplication>
#include <QTest>

namespace fs = std::filesystem;

namespace {

using fwtest::Scenario;
using fwtest::WaitUntil;

class ProductPhotosScenario : public Scenario {
protected:
    fw::CSelectPhotosView* SelectionView() const
    {
        return qobject_cast<fw::CSelectPhotosView*>(Frame()->GetMainView());
    }
    fw::CProductBaseView* Designer() const { return qobject_cast<fw::CProductBaseView*>(Frame()->GetMainView()); }
    static std::vector<std::string> Names(fw::CThumnailListView* list)
    {
        std::vector<std::string> names;
        for (int i = 0; i < list->GetItemCount(); ++i)
            names.push_back(fs::path(list->GetItemFileName(i)).filename().string());
        return names;
    }
};

// Chosen photos, one removed and one set on the cover; Continue; the
// panel shown the whole folder; two of them renamed and deleted in their
// folder; Save; Back: the photos page holds the chosen ones still there,
// the cover's in the cover box, and names the two that went.
TEST_F(ProductPhotosScenario, BackAfterTheFolderChangedShowsTheSameSelectionAndCover)
{
    ASSERT_TRUE(StartProgram());
    AcceptNewProductDialogs();
    TakeAllInThePictureDialog();
    fw::CSelectPhotosView* select = ChooseMyPictures(QStringLiteral("ALB-A4|album"), QStringLiteral("empty"), 6);
    ASSERT_NE(select, nullptr) << PageName();
    fw::CThumnailListView* list = select->List();
    ASSERT_GT(list->GetCoverCount(), 0);

    // photo6 removed; photo2 dragged into the cover box.
    list->SelectItem(5);
    Click(select->Control(fw::CSelectPhotosView::kIdRemove));
    ASSERT_EQ(list->GetItemCount(), 5);
    list->SelectItem(1);
    const QPoint slot = list->CoverRegion().boundingRect().center();
    Drag(list->viewport(), ItemPoint(list, 1), list->viewport(), slot);
    ASSERT_TRUE(WaitUntil([&] { return list->GetItemsOfGroup(1).size() == 1; }, 10000));
    const std::string cover = fs::path(list->GetItemsOfGroup(1).front()->GetPath()).filename().string();
    ASSERT_EQ(cover, "photo2.jpg");

    Click(select->Control(fw::CSelectPhotosView::kIdContinue));
    fw::CProductBaseView* view = nullptr;
    ASSERT_TRUE(WaitUntil([&] { return (view = Designer()) && view->isVisible() && view->GetSpreadCount() > 0; },
                          60000))
        << PageName();
    ASSERT_TRUE(view->WaitForThumbnails());
    ASSERT_TRUE(WaitUntil([&] { return Tools()->GetItemCount() == 5; }, 30000));

    // The panel's folder box: the whole pictures folder, the removed photo too.
    QComboBox* box = Tools()->RecentFolderBox();
    ASSERT_TRUE(box->isVisible());
    box->showPopup();
    ASSERT_TRUE(WaitUntil([&] { return box->view()->isVisible(); }, 30000));
    const QModelIndex row = box->model()->index(0, 0);
    ASSERT_EQ(row.data().toString().toStdString(), PicturesFolder().string());
    const QPoint at = box->view()->visualRect(row).center();
    QTest::mouseMove(box->view()->viewport(), at);
    QTest::mouseClick(box->view()->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    ASSERT_TRUE(WaitUntil([&] { return Tools()->GetItemCount() == 6; }, 30000)) << Tools()->GetItemCount();

    // In a file manager: one renamed, one deleted.
    fs::rename(PicturesFolder() / "photo3.jpg", PicturesFolder() / "renamed.jpg");
    fs::remove(PicturesFolder() / "photo4.jpg");
    ASSERT_FALSE(SaveWithButton(view, QStringLiteral("Folder changed")).empty());
    m_dialogs->boxes.clear();

    QAbstractButton* back = ButtonWithText(view, Text("BUTTON_BACK"));
    ASSERT_NE(back, nullptr);
    Click(back);
    ASSERT_TRUE(WaitUntil([&] { return SelectionView() == select && select->isVisible(); }, 30000))
        << PageName();
    ASSERT_TRUE(WaitUntil([&] { return !m_dialogs->boxes.empty(); }, 20000)) << "the gone photos are not named";
    EXPECT_NE(m_dialogs->boxes.front().find("photo3.jpg\nphoto4.jpg"), std::string::npos) << m_dialogs->boxes.front();
    EXPECT_EQ(Names(list), (std::vector<std::string> {"photo2.jpg", "photo1.jpg", "photo5.jpg"}));
    ASSERT_EQ(list->GetItemsOfGroup(1).size(), 1u);
    EXPECT_EQ(fs::path(list->GetItemsOfGroup(1).front()->GetPath()).filename(), "photo2.jpg");
    Picture("scenario_productphotos_back.png");
    EXPECT_TRUE(m_dialogs->unhandled.empty()) << m_dialogs->unhandled.front();
}

} // namespace
