// Putting a saved product into the cart with the product its type links:
// a non-photo product (obliged or offered), a photo product opened new or
// found as a saved child, and the popups' answers.

#include "common/labappenv.h"
#include "ordering/basket.h"
#include "productviewfixture.h"
#include "productviews/store/productfile.h"
#include "productviews/store/savedproducts.h"

#include <gtest/gtest.h>

#include <QAbstractButton>

namespace fs = std::filesystem;
using namespace fw;
using fwtest::TestProductView;
using fwtest::ViewFixture;

namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

struct Popup {
    std::string page;
    bool cancelAllowed = true;
    int shown = 0;
};

struct CartCase {
    const char* what;
    std::string code;
    int predef;
    int obliged;
    // What the popup answers: the setting it writes and the value.
    std::string answerSetting, answerValue;
    bool childSaved = false;
    // Expected.
    std::vector<std::string> pages;
    int popups;
    bool popupCancel;
    int linkedInBasket;   // quantity of the linked entry, 0 none
    std::string productFolderSetting;   // "" none expected, "child", "new"
};

} // namespace

TEST(Cart, LinkedProductsFollowTheirKindAndTheAnswers)
{
    const CartCase cases[] = {
        {"obliged bag: both in the basket", "BAG-9", 0, 1, "", "", false, {"shoppingcart.htm"}, 0, true, 1, ""},
        {"offered bag taken", "BAG-9", 0, 0, "linked_selected_productcode", "BAG-9", false, {"shoppingcart.htm"}, 1,
         true, 1, ""},
        {"offered bag declined", "BAG-9", 0, 0, "", "", false, {"shoppingcart.htm"}, 1, true, 0, ""},
        {"obliged card opens new", "CARD-A6", 1, 1, "", "", false, {"product.htm"}, 0, true, 0, "new"},
        {"offered card chosen", "CARD-A6", 0, 0, "linked_selected_predefprodid", "1", false, {"product.htm"}, 1, true,
         0, "new"},
        {"offered card declined", "CARD-A6", 0, 0, "", "", false, {"shoppingcart.htm"}, 1, true, 0, ""},
        {"obliged card without a choice stays", "CARD-A6", 0, 1, "", "", false, {}, 1, false, 0, ""},
        {"saved child card opens", "CARD-A6", 1, 1, "", "", true, {"product.htm"}, 0, true, 0, "child"},
        {"unknown code: the cart", "NOPE", 1, 1, "", "", false, {"shoppingcart.htm"}, 0, true, 0, ""},
    };
    for (const CartCase& c : cases) {
        fwtest::TempDir root;
        const fs::path data = fwtest::CopyLabData(root.path());
        ViewFixture f(data);
        TestProductView& view = f.OpenNew();
        ASSERT_TRUE(view.WaitForThumbnails()) << c.what;
        view.m_strProductName = "Linked test";
        ASSERT_TRUE(view.SaveProduct()) << c.what;
        view.m_ProductType.m_linkedProductCode.SetValue(c.code);
        view.m_ProductType.m_linkedPredefProdId.SetValue(c.predef);
        view.m_ProductType.m_linkedObliged.SetValue(c.obliged);
        std::string childFolder;
        if (c.childSaved) {
            // A card saved earlier for this album.
            childFolder = (f.KindFolder(6) / "000001").string();
            fs::create_directories(childFolder);
            CXmlNode root("product");
            CProductHeader h;
            h.classification = 6;
            h.productCode = "CARD-A6";
            h.packageGuid = view.GetPackageGuid();
            h.productGuid = "CHILD";
            h.parentGuid = view.GetProductGuid();
            AppendProductHeader(root, h);
            ASSERT_EQ(WriteProductFile(childFolder, root, false), 0);
            f.doc->GetSavedProducts().Rescan();
        }
        Popup popup;
        CProductBaseView::SetPopupRunner([&](const std::string& page, bool cancelAllowed, QSize) {
            popup.page = page;
            popup.cancelAllowed = cancelAllowed;
            ++popup.shown;
            if (!c.answerSetting.empty())
                fwtest::LabApp().SetSetting(c.answerSetting, c.answerValue);
        });
        view.OnAddToCart();
        CProductBaseView::SetPopupRunner(nullptr);

        EXPECT_EQ(view.pages, c.pages) << c.what;
        EXPECT_EQ(popup.shown, c.popups) << c.what;
        if (c.popups) {
            EXPECT_EQ(popup.cancelAllowed, c.popupCancel) << c.what;
        }
        CBasket& basket = f.doc->GetBasket();
        EXPECT_EQ(basket.Find(view.BasketKey()).GetQuantity(), 1) << c.what;
        CBasketProduct child;
        const bool hasLinked = basket.FindChild(view.GetProductGuid(), child);
        EXPECT_EQ(hasLinked ? child.GetQuantity() : 0, c.linkedInBasket) << c.what;
        if (hasLinked) {
            EXPECT_EQ(child.GetProductCode(), c.code) << c.what;
            EXPECT_EQ(child.GetPackageGuid(), view.GetPackageGuid()) << c.what;
            EXPECT_EQ(basket.Find(view.BasketKey()).GetPartial(), 0) << c.what << ": the link is fulfilled";
        }
        const std::string folderSetting = fwtest::LabApp().GetSetting("product_folder");
        if (std::string(c.productFolderSetting) == "new") {
            EXPECT_EQ(folderSetting, "") << c.what;
            EXPECT_EQ(fwtest::LabApp().GetSetting("productcode"), c.code) << c.what;
            EXPECT_EQ(fwtest::LabApp().GetSetting("parentguid"), view.GetProductGuid()) << c.what;
            EXPECT_EQ(fwtest::LabApp().GetSetting("packageguid"), view.GetPackageGuid()) << c.what;
        } else if (std::string(c.productFolderSetting) == "child") {
            EXPECT_EQ(folderSetting, childFolder) << c.what;
        }
    }
}

TEST(Cart, AProductWithChildrenInTheBasketSkipsTheLink)
{
    fwtest::TempDir root;
    const fs::path data = fwtest::CopyLabData(root.path());
    ViewFixture f(data);
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    view.m_strProductName = "Parent";
    ASSERT_TRUE(view.SaveProduct());
    CBasketProduct child;
    child.SetClassification(9);
    child.SetProductCode("BAG-9");
    child.SetPackageGuid(view.GetPackageGuid());
    child.SetParentGuid(view.GetProductGuid());
    child.SetQuantity(1);
    f.doc->GetBasket().Put(child);
    view.m_ProductType.m_linkedProductCode.SetValue("CARD-A6");
    view.m_ProductType.m_linkedObliged.SetValue(1);
    int popups = 0;
    CProductBaseView::SetPopupRunner([&](const std::string&, bool, QSize) { ++popups; });
    view.OnAddToCart();
    CProductBaseView::SetPopupRunner(nullptr);
    EXPECT_EQ(popups, 0);
    EXPECT_EQ(view.pages, std::vector<std::string>{"shoppingcart.htm"});
    EXPECT_EQ(f.doc->GetBasket().Find(view.BasketKey()).GetPartial(), 0);
}

TEST(Cart, AnObligedChildTakesItsParentsQuantityAndClearsItsPartialFlag)
{
    ViewFixture f;
    TestProductView& view = f.OpenNew();
    ASSERT_TRUE(view.WaitForThumbnails());
    CBasketProduct parent;
    parent.SetClassification(2);
    parent.SetProductCode("ALB-A4");
    parent.SetProductGuid("PARENT");
    parent.SetPackageGuid(view.GetPackageGuid());
    parent.SetQuantity(3);
    parent.SetPartial(1);
    f.doc->GetBasket().Put(parent);
    view.m_strParentGuid = "PARENT";
    view.m_nProductObliged = 1;
    view.m_strProductName = "Child";
    ASSERT_TRUE(view.SaveProduct());
    view.OnAddToCart();
    EXPECT_EQ(f.doc->GetBasket().Find(view.BasketKey()).GetQuantity(), 3);
    EXPECT_EQ(f.doc->GetBasket().Find(parent).GetPartial(), 0);
    // An obliged product whose parent GUID is empty asks for no quantity.
    TestProductView& orphanView = f.OpenNew();
    ASSERT_TRUE(orphanView.WaitForThumbnails());
    orphanView.m_nProductObliged = 1;
    orphanView.m_strParentGuid.clear();
    orphanView.m_strProductName = "Orphan";
    ASSERT_TRUE(orphanView.SaveProduct());
    orphanView.OnAddToCart();
    EXPECT_EQ(f.doc->GetBasket().Find(orphanView.BasketKey()).GetQuantity(), 1);
}

TEST(Cart, TheSampleAlbumBringsItsBagAndTheWeddingAlbumItsCard)
{
    // The sample's own links: the album type's obliged gift bag, and the
    // wedding album's predefined product overriding it with a card.
    for (const int predef : {3, 4}) {
        fwtest::TempDir root;
        ViewFixture f(fwtest::CopyLabData(root.path()));
        TestProductView& view = f.OpenNew(predef);
        ASSERT_TRUE(view.WaitForThumbnails()) << predef;
        view.m_strProductName = "Sample links";
        ASSERT_TRUE(view.SaveProduct()) << predef;
        int popups = 0;
        CProductBaseView::SetPopupRunner([&](const std::string&, bool, QSize) { ++popups; });
        view.OnAddToCart();
        CProductBaseView::SetPopupRunner(nullptr);
        EXPECT_EQ(popups, 0) << predef;
        CBasketProduct child;
        const bool hasLinked = f.doc->GetBasket().FindChild(view.GetProductGuid(), child);
        if (predef == 3) {
            ASSERT_TRUE(hasLinked);
            EXPECT_EQ(child.GetProductCode(), "BAG-9");
            EXPECT_EQ(view.pages, std::vector<std::string>{"shoppingcart.htm"});
        } else {
            EXPECT_FALSE(hasLinked);
            EXPECT_EQ(view.pages, std::vector<std::string>{"product.htm"});
            EXPECT_EQ(fwtest::LabApp().GetSetting("productcode"), "CARD-A6");
            EXPECT_EQ(fwtest::LabApp().GetSetting("predefprodid"), "1");
            EXPECT_EQ(fwtest::LabApp().GetSetting("productobliged"), "1");
        }
    }
}

// The wedding album and its obliged thank-you card saved under new names: a
// copy of the album gets a card of its own, the original keeps its card, and
// the card saved as a new product leaves the album's card as it was.
TEST(Cart, AnAlbumSavedAsNewKeepsItsObligedCardAndTheCardsCopyLeavesTheAlbumsCard)
{
    fwtest::TempDir root;
    ViewFixture f(fwtest::CopyLabData(root.path()));
    const fs::path albumFolder = f.KindFolder(2) / "000010";
    const fs::path cardFolder = f.KindFolder(6) / "000002";
    for (const auto& [from, to] : {std::pair{"Album", albumFolder}, std::pair{"Card", cardFolder}})
        fs::copy(fwtest::LabFolder() / "Products" / from / to.filename(), to, fs::copy_options::recursive);
    CSavedProducts& saved = f.doc->GetSavedProducts();
    saved.Rescan();
    const auto header = [](const fs::path& folder) {
        std::unique_ptr<CXmlNode> file;
        CProductHeader h;
        if (LoadProductFile(folder, false, file) == 0 && file)
            ReadProductHeader(*file, h);
        return h;
    };
    const CProductHeader album = header(albumFolder);
    const CProductHeader card = header(cardFolder);
    ASSERT_EQ(card.parentGuid, album.productGuid);

    // The album under a new name, as a new product.
    TestProductView& copy = f.OpenSaved(albumFolder.string());
    ASSERT_TRUE(copy.WaitForThumbnails());
    copy.saveAnswer = std::pair{std::string("Our wedding"), 2};
    copy.OnSave();
    ASSERT_EQ(copy.saveDialogs, 1);
    const std::string copyFolder = copy.GetProductFolder();
    ASSERT_NE(copyFolder, albumFolder.string());
    const std::string copiedCard =
        saved.FindChildFolder(copy.GetProductGuid(), copy.GetPackageGuid(), 6, "CARD-A6");
    ASSERT_FALSE(copiedCard.empty()) << "the copy has no thank-you card";
    EXPECT_NE(copiedCard, cardFolder.string());
    const CProductHeader cardCopy = header(copiedCard);
    EXPECT_EQ(cardCopy.name, "Wedding thank-you (Our wedding)");
    EXPECT_EQ(cardCopy.obliged, 1);
    EXPECT_NE(cardCopy.productGuid, card.productGuid);
    for (const char* picture : {"000001.jpg", "thumbnail.jpg"})
        EXPECT_EQ(fwtest::ReadFileBytes(fs::path(copiedCard) / picture), fwtest::ReadFileBytes(cardFolder / picture))
            << picture;
    // The original keeps its card, as it was.
    EXPECT_EQ(saved.FindChildFolder(album.productGuid, album.packageGuid, 6, "CARD-A6"), cardFolder.string());
    EXPECT_EQ(header(cardFolder).name, "Wedding thank-you");

    // The card itself under a new name, kept beside the album's as a new
    // product: the album's card stays its card.
    TestProductView& cardView = f.OpenSaved(cardFolder.string(), 6);
    ASSERT_TRUE(cardView.WaitForThumbnails());
    auto* toMain = cardView.findChild<QAbstractButton*>("gotoParent");
    ASSERT_NE(toMain, nullptr);
    EXPECT_FALSE(toMain->isHidden());
    cardView.saveAnswer = std::pair{std::string("Thanks to all"), 2};
    cardView.OnSave();
    ASSERT_NE(cardView.GetProductFolder(), cardFolder.string());
    EXPECT_EQ(header(cardView.GetProductFolder()).name, "Thanks to all");
    EXPECT_TRUE(header(cardView.GetProductFolder()).parentGuid.empty());
    // The copy has no main product: no button leads to one.
    EXPECT_TRUE(toMain->isHidden());
    EXPECT_EQ(header(cardFolder).name, "Wedding thank-you");
    EXPECT_EQ(saved.FindChildFolder(album.productGuid, album.packageGuid, 6, "CARD-A6"), cardFolder.string());
}
