#include "ordering/paidorder.h"

#include "core/shared/xmlnode.h"
#include "ordering/basket.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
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
    state.usbOrderFolder = "/media/stick/ZivOrder";   // where a stop may have cut the copy short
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
        EXPECT_EQ(back.usbOrderFolder, paid.usbOrderFolder);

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

// A file that holds no paid order is kept aside, never read as one, under a
// name of its own; a write that fails is reported and leaves the old file
// whole.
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
        EXPECT_NE(error.find(std::string(kUnreadPaidOrderPrefix) + "1"), std::string::npos) << error;
        EXPECT_FALSE(fs::exists(file));
        EXPECT_TRUE(fs::exists(w.dir / (std::string(kUnreadPaidOrderPrefix) + "1")));
        fs::remove(w.dir / (std::string(kUnreadPaidOrderPrefix) + "1"));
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

// A cart of three products, written as a record.
std::string RecordBytes(OrderWorld& w, const COnlineOrderState& state, bool scrambled)
{
    for (int i = 1; i <= 3; ++i) {
        const std::string folder = w.Folder("Card/00000" + std::to_string(i));
        fwtest::WriteProductFile(folder, 6, 0, {});
        w.basket.Put(MakeProduct(6, "CARD", i, folder, "g-" + std::to_string(i)));
    }
    std::string error;
    EXPECT_EQ(SavePaidOrder(w.dir.path().string(), state, w.basket.ToXml().get(), scrambled, error), 0) << error;
    std::string bytes;
    EXPECT_TRUE(ReadFileBytes(w.dir / kPaidOrderFile, bytes));
    return bytes;
}

// Written under either scrambling setting, a record is read under both; an
// imported order that may be paid comes back as such.
TEST(PaidOrder, IsReadWhicheverScramblingWroteIt)
{
    COnlineOrderState imported;
    imported.importId = "0123456789abcdef0123456789abcdef";
    imported.importAmount = "15.70 \xE2\x82\xAC";   // the euro sign outside the file's code page
    imported.importNumber = "FW-12";
    imported.uploadSession = "LAB00120012";   // named by an answer that was not taken
    imported.paidOrderKey = COnlineOrder::OrderKey("<XmlZivOrder/>");
    for (const COnlineOrderState& written : {PaidState(), imported})
        for (bool writtenScrambled : {false, true})
            for (bool readScrambled : {false, true}) {
                SCOPED_TRACE(::testing::Message() << written.paidMethod << writtenScrambled << readScrambled);
                OrderWorld w;
                RecordBytes(w, written, writtenScrambled);
                COnlineOrderState back;
                std::unique_ptr<CXmlNode> cart;
                std::string error;
                ASSERT_EQ(LoadPaidOrder(w.dir.path().string(), readScrambled, back, cart, error), 0) << error;
                EXPECT_EQ(back.paidMethod, written.paidMethod);
                EXPECT_EQ(back.importId, written.importId);
                EXPECT_EQ(back.importAmount, written.importAmount);
                EXPECT_EQ(back.importNumber, written.importNumber);
                EXPECT_EQ(back.uploadSession, written.uploadSession);
                EXPECT_EQ(back.paidOrderNumbers, written.paidOrderNumbers);
                EXPECT_EQ(back.paidOrderKey, written.paidOrderKey);
                ASSERT_TRUE(cart);
                EXPECT_EQ(cart->Children().size(), w.basket.ToXml()->Children().size());
            }
}

// A record cut short anywhere is not a paid order: it is kept aside as
// unread, with the order numbers it still holds; so is one whose cart lost
// a product, whatever its root says.
TEST(PaidOrder, ARecordCutShortIsNoPaidOrder)
{
    OrderWorld w;
    const std::string bytes = RecordBytes(w, PaidState(), false);
    const std::string folder = w.dir.path().string();
    const size_t cartAt = bytes.find("<basket>");
    const size_t lastProduct = bytes.rfind("<product>");
    ASSERT_NE(cartAt, std::string::npos);
    ASSERT_NE(lastProduct, std::string::npos);
    const size_t end = bytes.find("</paidorder>");
    std::string dropped = bytes;
    dropped.erase(lastProduct, bytes.find("</basket>") - lastProduct);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"in the middle of the cart", bytes.substr(0, (cartAt + lastProduct) / 2)},
        {"before the last product", bytes.substr(0, lastProduct)},
        {"before the root's end", bytes.substr(0, end)},
        {"a product taken out, root closed", dropped},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(WriteFileAtomically(w.dir / kPaidOrderFile, c.bytes), 0);
        COnlineOrderState state;
        std::unique_ptr<CXmlNode> cart;
        std::string error;
        EXPECT_EQ(LoadPaidOrder(folder, false, state, cart, error), -1);
        EXPECT_EQ(state.paidMethod, 0);
        EXPECT_FALSE(cart);
        const std::vector<CUnreadPaidOrder> unread = FindUnreadPaidOrders(folder);
        ASSERT_EQ(unread.size(), 1u);
        EXPECT_EQ(unread[0].numbers, PaidState().paidOrderNumbers);
        fs::remove(w.dir / unread[0].file);
    }

    // A record of an older version has no fingerprint: its closed root
    // makes it whole.
    std::string old = bytes;
    const size_t lines = old.find("<cartlines>");
    old.erase(lines, cartAt - lines);
    ASSERT_EQ(WriteFileAtomically(w.dir / kPaidOrderFile, old), 0);
    COnlineOrderState state;
    std::unique_ptr<CXmlNode> cart;
    std::string error;
    EXPECT_EQ(LoadPaidOrder(folder, false, state, cart, error), 0) << error;
    EXPECT_EQ(state.paidMethod, PaidState().paidMethod);
}

// A cart with a malformed end tag reads as a tree that writing drops text
// of (the product gets the quantity's "5" as its own text): written back, the
// record still loads, and the same each time after.
TEST(PaidOrder, AMalformedCartLoadsTheSameAfterBeingWrittenBack)
{
    OrderWorld w;
    const std::string folder = w.dir.path().string();
    const std::string bytes = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<paidorder>"
                              "<method>3</method><deliverykind>3</deliverykind><ordernumber>FW-1001</ordernumber>"
                              "<session>LAB00010001</session><basket><product><type>6</type*\r\n"
                              "<quantity>5</quantity></product></basket></paidorder>";
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        ASSERT_EQ(WriteFileAtomically(w.dir / kPaidOrderFile, bytes), 0);
        COnlineOrderState state;
        std::unique_ptr<CXmlNode> cart;
        std::string error;
        ASSERT_EQ(LoadPaidOrder(folder, false, state, cart, error), 0) << error;
        ASSERT_TRUE(cart);
        std::string written;
        for (int round = 0; round < 2; ++round) {
            ASSERT_EQ(SavePaidOrder(folder, state, cart.get(), scrambled, error), 0) << error;
            COnlineOrderState back;
            std::unique_ptr<CXmlNode> again;
            ASSERT_EQ(LoadPaidOrder(folder, scrambled, back, again, error), 0) << round << ": " << error;
            ASSERT_TRUE(again);
            EXPECT_EQ(back.paidOrderNumbers, state.paidOrderNumbers);
            if (round == 1) {
                EXPECT_EQ(XmlNodeToText(again.get()), written);
            }
            written = XmlNodeToText(again.get());
            cart = std::move(again);
        }
        EXPECT_TRUE(FindUnreadPaidOrders(folder).empty());
    }
}

// The record is written in 8 bits; where those bytes happen to form UTF-8
// ("\xDF\xBD" for "ß½") they still read as written, and the record is whole.
TEST(PaidOrder, EightBitTextThatLooksLikeUtf8ReadsAsWritten)
{
    OrderWorld w;
    const std::string folder = w.dir.path().string();
    CXmlNode basket("basket");
    basket.AddChild("product")->AddTextChild("title", "Ma\xC3\x9F\xC2\xBD");
    for (bool scrambled : {false, true}) {
        SCOPED_TRACE(scrambled);
        std::string error;
        ASSERT_EQ(SavePaidOrder(folder, PaidState(), &basket, scrambled, error), 0) << error;
        COnlineOrderState back;
        std::unique_ptr<CXmlNode> cart;
        ASSERT_EQ(LoadPaidOrder(folder, scrambled, back, cart, error), 0) << error;
        ASSERT_TRUE(cart);
        EXPECT_EQ(XmlNodeToText(cart.get()), XmlNodeToText(&basket));
    }
}

// Unread records never go over one another, before or after the customer
// was told of them; garbage tells no numbers.
TEST(PaidOrder, UnreadRecordsKeepNamesOfTheirOwn)
{
    OrderWorld w;
    const std::string folder = w.dir.path().string();
    const auto load = [&](const std::string& bytes) {
        EXPECT_EQ(WriteFileAtomically(w.dir / kPaidOrderFile, bytes), 0);
        COnlineOrderState state;
        std::unique_ptr<CXmlNode> cart;
        std::string error;
        EXPECT_EQ(LoadPaidOrder(folder, false, state, cart, error), -1);
    };
    const std::string scrambledCut = ScrambleText("<?xml version=\"1.0\"?><paidorder><method>3</method>"
                                                  "<ordernumber>FW-7001</ordernumber><basket><product>");
    load("first");
    load(scrambledCut);
    std::vector<CUnreadPaidOrder> unread = FindUnreadPaidOrders(folder);
    ASSERT_EQ(unread.size(), 2u);
    EXPECT_EQ(unread[0].file, std::string(kUnreadPaidOrderPrefix) + "1");
    EXPECT_TRUE(unread[0].numbers.empty());
    EXPECT_EQ(unread[1].file, std::string(kUnreadPaidOrderPrefix) + "2");
    EXPECT_EQ(unread[1].numbers, (std::vector<std::string> {"FW-7001"}));

    EXPECT_EQ(SettleUnreadPaidOrders(folder), 0);
    EXPECT_TRUE(FindUnreadPaidOrders(folder).empty());
    load("third");
    EXPECT_EQ(SettleUnreadPaidOrders(folder), 0);
    std::string bytes;
    for (const auto& [n, expected] : {std::pair<int, std::string> {1, "first"}, {2, scrambledCut}, {3, "third"}}) {
        ASSERT_TRUE(ReadFileBytes(w.dir / (std::string(kToldPaidOrderPrefix) + std::to_string(n)), bytes)) << n;
        EXPECT_EQ(bytes, expected);
    }
}

} // namespace
} // namespace fw
