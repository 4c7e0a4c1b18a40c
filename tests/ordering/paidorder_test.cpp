#include "ordering/paidorder.h"

#include "core/shared/xmlnode.h"
#include "ordering/basket.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/shared/atomicfile.h"
#include "orderfixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::MakeProduct;
using fwtest::OrderWorld;

COnlineOrderState PaidState()
{
    COnlineOrderState state;
    state.paidMethod = kOrderMethodUsb;
    state.deliveryKind = kDeliveryUsb;
    state.paidOrderNumbers = {"N1", "N2"};
    state.uploadSession = "S1";
    state.paymentMethod = "invoice";
    state.uploadUrl = "http://127.0.0.1/u?a=1&b=<2>";
    state.finalizeUrl = "http://127.0.0.1/f";
    state.paidOrderKey = COnlineOrder::OrderKey("<XmlZivOrder/>");
    state.usbOrderFolder = "/media/stick/ZivOrder";   // the delivery's own, not kept
    return state;
}

// What the lab took payment for survives a restart, whatever the scrambling;
// a delivered order leaves nothing behind.
TEST(PaidOrder, IsKeptWithItsCartUntilDelivered)
{
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        OrderWorld w;
        const std::string album = w.Folder("Album/000001");
        fwtest::WriteProductFile(album, 2, 0, {});
        CBasketProduct p = MakeProduct(2, "ALB", 1, album, "g-1");
        p.m_nQuantity = 5;
        w.basket.Put(p);
        w.basket.SetActionCode("SPRING");
        const std::string folder = w.dir.path().string();
        std::string error;
        ASSERT_EQ(SavePaidOrder(folder, PaidState(), w.basket.ToXml().get(), scrambled, error), 0) << error;

        COnlineOrderState back;
        std::unique_ptr<CXmlNode> cart;
        ASSERT_EQ(LoadPaidOrder(folder, scrambled, back, cart, error), 0) << error;
        const COnlineOrderState paid = PaidState();
        EXPECT_EQ(back.paidMethod, paid.paidMethod);
        EXPECT_EQ(back.deliveryKind, paid.deliveryKind);
        EXPECT_EQ(back.paidOrderNumbers, paid.paidOrderNumbers);
        EXPECT_EQ(back.uploadSession, paid.uploadSession);
        EXPECT_EQ(back.paymentMethod, paid.paymentMethod);
        EXPECT_EQ(back.uploadUrl, paid.uploadUrl);
        EXPECT_EQ(back.finalizeUrl, paid.finalizeUrl);
        EXPECT_EQ(back.paidOrderKey, paid.paidOrderKey);
        EXPECT_TRUE(back.usbOrderFolder.empty());

        // The cart changed since; it goes back to what was paid for.
        p.m_nQuantity = 7;
        w.basket.Put(p);
        w.basket.SetActionCode("");
        ASSERT_TRUE(cart);
        ASSERT_TRUE(w.basket.Restore(*cart));
        ASSERT_EQ(w.basket.Products().size(), 1u);
        EXPECT_EQ(w.basket.Products().begin()->m_nQuantity, 5);
        EXPECT_EQ(w.basket.GetActionCode(), "SPRING");

        // Delivered: the file goes, and a start finds nothing waiting.
        ASSERT_EQ(SavePaidOrder(folder, COnlineOrderState {}, nullptr, scrambled, error), 0) << error;
        EXPECT_FALSE(fs::exists(w.dir / kPaidOrderFile));
        EXPECT_EQ(LoadPaidOrder(folder, scrambled, back, cart, error), 1);
        for (const auto& entry : fs::directory_iterator(w.dir.path()))
            EXPECT_EQ(entry.path().filename().string().find(kPaidOrderFile), std::string::npos) << entry.path();
    }
}

// A paid cart whose product is gone cannot come back: the cart stays as it is.
TEST(PaidOrder, ACartWithAProductGoneIsNotRestored)
{
    OrderWorld w;
    const std::string album = w.Folder("Album/000001");
    const std::string card = w.Folder("Card/000001");
    fwtest::WriteProductFile(album, 2, 0, {});
    fwtest::WriteProductFile(card, 6, 0, {});
    w.basket.Put(MakeProduct(2, "ALB", 1, album, "g-1"));
    w.basket.Put(MakeProduct(6, "CARD", 2, card, "g-2"));
    const std::unique_ptr<CXmlNode> paid = w.basket.ToXml();
    fs::remove(fs::path(card) / "product.dat");
    w.basket.Remove(MakeProduct(6, "CARD", 2, card, "g-2"));
    EXPECT_FALSE(w.basket.Restore(*paid));
    ASSERT_EQ(w.basket.Products().size(), 1u);
    EXPECT_EQ(w.basket.Products().begin()->m_strProductGuid, "g-1");
    EXPECT_FALSE(w.basket.Restore(CXmlNode("paidorder")));
}

// A file that holds no paid order is kept aside, never read as one; a write
// that fails is reported and leaves the old file whole.
TEST(PaidOrder, BadFilesAndFailedWrites)
{
    OrderWorld w;
    const std::string folder = w.dir.path().string();
    const fs::path file = w.dir / kPaidOrderFile;
    const std::string bad[] = {"", "garbage <<<", "<?xml version=\"1.0\"?><basket/>",
                               "<?xml version=\"1.0\"?><paidorder><method>0</method><basket/></paidorder>",
                               "<?xml version=\"1.0\"?><paidorder><method>5</method></paidorder>"};
    for (const std::string& bytes : bad) {
        SCOPED_TRACE(bytes);
        ASSERT_EQ(WriteFileAtomically(file, bytes), 0);
        COnlineOrderState state;
        std::unique_ptr<CXmlNode> cart;
        std::string error;
        EXPECT_EQ(LoadPaidOrder(folder, false, state, cart, error), -1);
        EXPECT_EQ(state.paidMethod, 0);
        EXPECT_FALSE(error.empty());
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(file.string() + ".bad"));
        fs::remove(file.string() + ".bad");
    }

    std::string error;
    ASSERT_EQ(SavePaidOrder(folder, PaidState(), w.basket.ToXml().get(), false, error), 0);
    std::string before;
    ReadFileBytes(file, before);
    EXPECT_EQ(SavePaidOrder((w.dir / "missing").string(), PaidState(), nullptr, false, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(SavePaidOrder("", PaidState(), nullptr, false, error), -1);
    std::string after;
    ReadFileBytes(file, after);
    EXPECT_EQ(after, before);
}

} // namespace
} // namespace fw
