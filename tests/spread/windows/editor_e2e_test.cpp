// The editor end to end: the sample's free-layout album opened in a spread
// container, a photo dropped into an empty frame, panned, a text added, and
// the spread saved and read back.

#include "spread/windows/spreadfixture.h"

#include "core/shared/xmlfile.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodspreadcontainer.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using namespace fw;
namespace fs = std::filesystem;

TEST(SpreadEditor, SampleSpreadOpenedEditedAndSaved)
{
    fwtest::LabApp();
    fwtest::InstallLabLibraries();
    fwtest::TempDir dir;
    const fs::path folder = dir / "000002";
    fs::copy(fwtest::LabFolder() / "Products" / "Album" / "000002", folder, fs::copy_options::recursive);
    std::unique_ptr<CXmlNode> product;
    ASSERT_EQ(LoadXmlFileWithScanner(folder / "product.dat", product, false), 0);
    std::vector<CXmlNode*> spreads = product->CollectElements("spread");
    ASSERT_EQ(spreads.size(), 3u);

    fwtest::FakeProductView view;
    CProdSpreadContainer container;
    container.SetProductView(&view);
    container.resize(1000, 760);
    container.show();
    CProdSpread& spread = *container.GetSpread();
    CProdDefType type;
    ASSERT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("ALB-A4", type), 0);
    spread.SetProductType(type);
    type.GetPredefProd(3, spread.m_predefProd);
    spread.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
    container.CreateSpreadWindow();
    ASSERT_EQ(spread.LoadFromXml(folder.string(), spreads[1]), 0);
    container.RecalcLayout();
    spread.show();
    QCoreApplication::processEvents();

    // The left page has its own layout: the moved frame where it was left.
    ASSERT_NE(spread.FindPict(1, 1), nullptr);
    EXPECT_EQ(spread.FindPict(1, 2), nullptr);
    EXPECT_DOUBLE_EQ(spread.FindPict(1, 1)->GetAngle(), 5.0);
    EXPECT_FALSE(spread.FindPict(1, 1)->IsEmpty());
    EXPECT_EQ(spread.FindText(1, 1)->GetText(), "In the harbour");

    // A photo dropped on the right page's empty frame, then panned.
    const std::string boat = fwtest::MakePhoto(dir / "camera" / "boat.jpg", 800, 600, QColor(240, 120, 30));
    const QPoint onEmpty = spread.FindById(22002)->GetRect().center();
    spread.DropHook(0, 1, 0, boat, nullptr, 0, onEmpty, false);
    CProdPict* dropped = spread.FindPict(2, 2);
    ASSERT_FALSE(dropped->IsEmpty());
    EXPECT_EQ(spread.GetSelected(), dropped);
    spread.SetSelectedPictZoom(50);
    const PictViewRect before = dropped->GetVisibleImageRect();
    spread.PanSelectedPict(-25, -10);
    const PictViewRect after = dropped->GetVisibleImageRect();
    EXPECT_GT(after.left, before.left);

    // A text block added on the right page.
    spread.SetMenuPoint(QPoint(spread.width() * 3 / 4, spread.height() / 2));
    spread.AddTextBlock();
    CProdText* added = spread.FindText(2, 2);
    ASSERT_NE(added, nullptr);
    added->SetText("Sailing home");
    EXPECT_EQ(spread.GetModified(), 2);

    // Saved: the dropped photo copied into the product folder, the view kept.
    std::unique_ptr<CXmlNode> saved = spread.SaveToXml(folder.string());
    EXPECT_TRUE(spread.GetSaveErrors().empty());
    SpreadRecord record;
    ReadSpreadXml(saved.get(), record);
    ASSERT_EQ(record.pages.size(), 2u);
    const SpreadPhotoFrame* photo = fwtest::SavedPhoto(record, 1, 2);
    ASSERT_NE(photo, nullptr);
    EXPECT_EQ(photo->fileName, "000003.jpg");
    EXPECT_TRUE(fs::exists(folder / "000003.jpg"));
    EXPECT_EQ(photo->originalFileName, boat);
    EXPECT_EQ(photo->viewLeft, after.left);
    EXPECT_EQ(photo->viewTop, after.top);
    bool foundText = false;
    for (const SpreadTextFrame& t : record.pages[1].texts)
        foundText = foundText || t.state.text == "Sailing home";
    EXPECT_TRUE(foundText);
    EXPECT_TRUE(record.pages[1].hasOwnTemplate);   // the added block lives in the page's own layout

    // Read back in a fresh window: the same frames.
    fwtest::SpreadFixture fresh;
    ASSERT_EQ(fresh.spread.LoadFromXml(folder.string(), saved.get()), 0);
    ASSERT_NE(fresh.spread.FindText(2, 2), nullptr);
    EXPECT_EQ(fresh.spread.FindText(2, 2)->GetText(), "Sailing home");
    EXPECT_FALSE(fresh.spread.FindPict(2, 2)->IsEmpty());
    if (const std::string file = fwtest::BuildFile("spreadeditor.png"); !file.empty())
        container.grab().save(QString::fromStdString(file));
}

} // namespace
