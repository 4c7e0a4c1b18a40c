/*
 * Checks that a basket survives the way from memory through basket.dat and back, and that loading,
 * ordering and taking out treat linked products together. Most tests fill the basket of an
 * OrderWorld, save it, and read the file with a second CBasket on the same folder. That reader
 * gets its folder, scramble setting and catalogue store before Load, which depends on all three.
 * The lookup and TakeOut tests use bare baskets that stay in memory. Several tests take the first
 * product by begin() and so rely on the order of the set.
 */
#include "ordering/basket.h"

#include <csignal>
#include <filesystem>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "core/shared/atomicfile.h"
#include "core/shared/xmlnode.h"
#include "orderfixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::MakeProduct;
using fwtest::OrderWorld;

std::string Bytes(const fs::path& file)
{
    std::string bytes;
    ReadFileBytes(file, bytes);
    return bytes;
}

// Compares field by field with EXPECT rather than ASSERT, so one run reports every field that
// differs. The price has been through text and is compared with a small tolerance.
void ExpectSame(const CBasketProduct& a, const CBasketProduct& b)
{
    EXPECT_EQ(a.m_nClassification, b.m_nClassification);
    EXPECT_EQ(a.m_nProductId, b.m_nProductId);
    EXPECT_EQ(a.m_nQuantity, b.m_nQuantity);
    EXPECT_EQ(a.m_nPages, b.m_nPages);
    EXPECT_EQ(a.m_nConstellation, b.m_nConstellation);
    EXPECT_EQ(a.m_nPartial, b.m_nPartial);
    EXPECT_EQ(a.m_strPath, b.m_strPath);
    EXPECT_EQ(a.m_strProductCode, b.m_strProductCode);
    EXPECT_EQ(a.m_strDescription, b.m_strDescription);
    EXPECT_EQ(a.m_strTitle, b.m_strTitle);
    EXPECT_EQ(a.m_strDescName, b.m_strDescName);
    EXPECT_EQ(a.m_strPackageGuid, b.m_strPackageGuid);
    EXPECT_EQ(a.m_strProductGuid, b.m_strProductGuid);
    EXPECT_EQ(a.m_strParentGuid, b.m_strParentGuid);
    EXPECT_EQ(a.m_nProductObliged, b.m_nProductObliged);
    EXPECT_DOUBLE_EQ(a.m_dPrice, b.m_dPrice);
}

TEST(Basket, RoundTripsAsATable)
{
    struct Case {
        const char* name;
        bool scrambled;
        std::string actionCode;
        int pages;
        int classification;
        std::string text;
    };
    // The file's header names ISO-8859-1, which has no euro sign or curly quotes; Windows-1252 has
    // them as 0x80, 0x93 and 0x94. They must come back all the same.
    const std::string european = "\xC3\xA9 \xC3\x9F \xE2\x82\xAC \xE2\x80\x9C\xE2\x80\x9D";
    // The text C3 9F C2 BD (sharp s, one half) becomes DF BD in 8 bits, which is also one valid
    // UTF-8 character, so a reader guessing the encoding from the bytes would go wrong. The
    // literal before "e" is split because a hex escape would take the e as another digit.
    const Case cases[] = {
        {"plain", false, "SPRING", 24, 2, "Summer"},
        {"scrambled", true, "SPRING", 24, 2, "Summer"},
        {"pages 0", false, "A", 0, 2, "x"},
        {"empty action code", true, "", 3, 2, "x"},
        {"kind 9", false, "B", 0, 9, "box"},
        {"kind 9 scrambled", true, "B", 0, 9, "box"},
        {"code page texts", false, european, 2, 2, european},
        {"code page texts scrambled", true, european, 2, 2, european},
        // Alone in the file, the 8-bit bytes of these also form UTF-8.
        {"\xC3\x9F\xC2\xBD", false, "A", 2, 2, "\xC3\x9F\xC2\xBD"},
        {"\xC3\x9F\xC2\xBD scrambled", true, "A", 2, 2, "\xC3\x9F\xC2\xBD"},
        {"\xC3\x83\xC2\xA9", false, "A", 2, 2, "\xC3\x83\xC2\xA9"},
        {"\xC3\x83\xC2\xA9 scrambled", true, "A", 2, 2, "\xC3\x83\xC2\xA9"},
        {"Gr\xC3\xBC\xC3\x9F" "e", false, "A", 2, 2, "Gr\xC3\xBC\xC3\x9F" "e"},
        {"\xE2\x82\xAC scrambled", true, "A", 2, 2, "\xE2\x82\xAC"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderWorld w;
        w.basket.SetScrambled(c.scrambled);
        // The album needs its product file on disk, or Load would drop it.
        fwtest::WriteProductFile(w.Folder("Album/000001"), 2, 0, {});
        CBasketProduct p = c.classification == 9 ? MakeProduct(9, "BOX", 0, "", "g-9")
                                                 : MakeProduct(2, "ALB", 1, w.Folder("Album/000001"), "g-1");
        p.m_nPages = c.pages;
        p.m_strTitle = c.text;
        p.m_strDescription = c.text + " d";
        p.m_strDescName = c.text + " n";
        p.m_strPackageGuid = "pkg";
        p.m_nQuantity = 3;
        p.m_dPrice = 12.5;
        p.m_nConstellation = 0;
        w.basket.Put(p);
        w.basket.SetActionCode(c.actionCode);
        ASSERT_EQ(w.basket.Save(), 0);

        const std::string bytes = Bytes(w.dir / "basket.dat");
        if (!c.scrambled) {
            // A find result of 0 means the file begins with exactly this text, so the header, the
            // CRLF line ends and the two-space indent are all fixed here.
            EXPECT_EQ(bytes.find("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<basket>\r\n  <actioncode>"), 0u);
            // The pages element is written only for a count above 0; a missing one reads back as
            // 0, so the round trip still holds.
            EXPECT_EQ(bytes.find("<pages>") != std::string::npos, c.pages > 0);
        } else {
            EXPECT_EQ(bytes.find("<basket>"), std::string::npos);
        }

        CBasket back;
        back.SetFolder(w.dir.path().string());
        back.SetScrambled(c.scrambled);
        back.SetProdDef(&w.store);
        back.Load();
        EXPECT_EQ(back.GetActionCode(), c.actionCode);
        ASSERT_EQ(back.Products().size(), 1u);
        ExpectSame(*back.Products().begin(), p);
        EXPECT_FALSE(back.HasLeftOutProducts());
    }
}

TEST(Basket, ReadsDecimalCommasAndLeavesKind9WithoutPath)
{
    // The file is written by hand because it holds what the tests' own Save output does not show:
    // a price of 12,50 that must read as 12.5, no pages element, an unknown element, and a path on
    // a kind 9 product, which Load must empty.
    OrderWorld w;
    fwtest::WriteProductFile(w.Folder("Album/000001"), 2, 0, {});
    const std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<basket><actioncode>X</actioncode>"
                             "<product><productcode>ALB</productcode><classification>2</classification>"
                             "<path>" + w.Folder("Album/000001") + "</path><price>12,50</price>"
                             "<constellation>0</constellation><productguid>a</productguid></product>"
                             "<product><classification>9</classification><productcode>BOX</productcode>"
                             "<path>/somewhere</path><constellation>0</constellation></product>"
                             "<unknown/></basket>";
    ASSERT_EQ(WriteFileAtomically(w.dir / "basket.dat", text), 0);
    w.basket.Load();
    ASSERT_EQ(w.basket.Products().size(), 2u);
    const CBasketProduct& album = *w.basket.Products().begin();
    EXPECT_DOUBLE_EQ(album.m_dPrice, 12.5);
    EXPECT_EQ(album.m_nPages, 0);
    const CBasketProduct& box = *std::next(w.basket.Products().begin());
    EXPECT_EQ(box.m_nClassification, 9);
    EXPECT_EQ(box.m_strPath, "");
}

TEST(Basket, LoadLeavesOutWhatCannotBeOrdered)
{
    OrderWorld w;
    const std::string album = w.Folder("Album/000001");
    const std::string lost = w.Folder("Album/000002");   // no product.dat
    const std::string card = w.Folder("Card/000001");
    fwtest::WriteProductFile(album, 2, 0, {});
    fwtest::WriteProductFile(card, 6, 0, {});

    // Parent album with an obliged card whose type is gone: the album turns partial.
    CBasketProduct parent = MakeProduct(2, "ALB", 1, album, "P");
    // NOCARD is not in the catalogue, so Load drops this line; being obliged, it marks its parent
    // P as partial, while the sibling C2 stays.
    CBasketProduct goneChild = MakeProduct(6, "NOCARD", 2, card, "C1");
    goneChild.m_strParentGuid = "P";
    goneChild.m_nProductObliged = 1;
    CBasketProduct keptChild = MakeProduct(6, "CARD", 3, card, "C2");
    keptChild.m_strParentGuid = "P";
    // A top-level product without its file: its children go, and theirs, which
    // nothing would show.
    CBasketProduct lostTop = MakeProduct(2, "ALB", 4, lost, "L");
    CBasketProduct lostChild = MakeProduct(6, "CARD", 5, card, "LC");
    lostChild.m_strParentGuid = "L";
    // Two levels below the lost album: L takes LC with it, and LC must take LCC, so removing
    // direct children alone would not do.
    CBasketProduct grandChild = MakeProduct(9, "BOX", 0, "", "LCC");
    grandChild.m_strParentGuid = "LC";
    for (const CBasketProduct& p : {parent, goneChild, keptChild, lostTop, lostChild, grandChild})
        w.basket.Put(p);
    ASSERT_EQ(w.basket.Save(), 0);

    CBasket back;
    w.Attach(back, w.dir.path().string());
    back.Load();
    // A star marks a partial product. Of the six lines put in, P* and C2 remain, and comparing
    // vectors fixes their order too.
    std::vector<std::string> guids;
    for (const CBasketProduct& p : back.Products())
        guids.push_back(p.m_strProductGuid + (p.m_nPartial ? "*" : ""));
    EXPECT_EQ(guids, (std::vector<std::string>{"P*", "C2"}));
    EXPECT_TRUE(back.HasLeftOutProducts());

    // The partial album is not ordered, nor its child beside it.
    BasketProductSet ordered;
    // C2 is complete in itself but hangs on the partial P, so the order gets neither.
    back.GetOrderProducts(ordered);
    EXPECT_TRUE(ordered.empty());

    // A product file alone missing is no left-out type.
    CBasket onlyLost;
    // A folder of its own keeps this basket.dat apart from the one saved above.
    fs::create_directories(w.dir / "x");
    w.Attach(onlyLost, w.Folder("x"));
    onlyLost.Put(lostTop);
    ASSERT_EQ(onlyLost.Save(), 0);
    onlyLost.Load();
    EXPECT_TRUE(onlyLost.Products().empty());
    // The flag stands for product types gone from the catalogue, so a basket can lose lines on
    // Load and still answer false.
    EXPECT_FALSE(onlyLost.HasLeftOutProducts());
}

// A basket written while deleting a product left its linked line behind: the
// line without its product is neither kept nor ordered, and the next save
// writes the basket without it.
TEST(Basket, ALinkedLineWithoutItsProductIsLeftOutOnLoad)
{
    OrderWorld w;
    const std::string card = w.Folder("Card/000001");
    fwtest::WriteProductFile(card, 6, 0, {});
    CBasketProduct bag = MakeProduct(9, "BOX", 0, "", "");
    bag.m_strParentGuid = "GONE";
    bag.m_nProductObliged = 1;
    w.basket.Put(bag);
    w.basket.Put(MakeProduct(6, "CARD", 1, card, "C"));
    BasketProductSet ordered;
    // No Load has run on this basket, so GetOrderProducts must itself pass over the line whose
    // parent GONE is absent.
    w.basket.GetOrderProducts(ordered);
    ASSERT_EQ(ordered.size(), 1u);
    EXPECT_EQ(ordered.begin()->m_strProductGuid, "C");
    ASSERT_EQ(w.basket.Save(), 0);

    CBasket back;
    w.Attach(back, w.dir.path().string());
    back.Load();
    ASSERT_EQ(back.Products().size(), 1u);
    EXPECT_EQ(back.Products().begin()->m_strProductGuid, "C");
    EXPECT_FALSE(back.HasLeftOutProducts());
    // The reader's save overwrites the file that still held the orphan, so its parent's guid must
    // be gone from the bytes.
    ASSERT_EQ(back.Save(), 0);
    EXPECT_EQ(Bytes(back.GetFilePath()).find("GONE"), std::string::npos);
}

TEST(Basket, OrderKeyCollapsesAndLookups)
{
    CBasket b;
    CBasketProduct p = MakeProduct(2, "ALB", 1, "/a", "g");
    b.Put(p);
    // Putting an equal key replaces the stored entry instead of being ignored, so the quantity
    // becomes 7 and the count stays 1.
    p.m_nQuantity = 7;   // not part of the key: the same entry
    b.Put(p);
    ASSERT_EQ(b.Products().size(), 1u);
    EXPECT_EQ(b.Products().begin()->m_nQuantity, 7);
    EXPECT_EQ(b.GetQuantity("g"), 7);
    CBasketProduct other = p;
    // The package guid is part of the key, so this copy stands as a second entry until it is
    // removed again.
    other.m_strPackageGuid = "other";
    b.Put(other);
    EXPECT_EQ(b.Products().size(), 2u);
    b.Remove(other);

    // The probe has no path and still finds the entry stored with "/a", so the path is not part of
    // the key.
    CBasketProduct probe = MakeProduct(2, "ALB", 1, "", "g");
    EXPECT_EQ(b.Find(probe).m_nQuantity, 7);
    // Nothing matches product id 9, and Find then hands back the probe's own values rather than an
    // empty product.
    probe.m_nProductId = 9;
    EXPECT_EQ(b.Find(probe).m_nProductId, 9);

    CBasketProduct child = MakeProduct(6, "CARD", 2, "/c", "c");
    child.m_strParentGuid = "g";
    b.Put(child);
    EXPECT_TRUE(b.HasChildren("g"));
    // The album's own parent guid is empty, yet an empty guid must not count top-level products as
    // children.
    EXPECT_FALSE(b.HasChildren(""));
    b.SetPartial("g", 1);
    EXPECT_EQ(b.Find(p).m_nPartial, 1);
    b.RemoveChildren("g");
    EXPECT_EQ(b.Products().size(), 1u);
}

// A delivered order's cart leaves the basket: its products with what is
// linked to them and its action code; what came into the cart beside it
// stays, whatever quantity the delivered line had.
TEST(Basket, TakeOutLeavesOnlyWhatTheDeliveredCartDidNotHold)
{
    CBasket b;
    CBasketProduct album = MakeProduct(2, "ALB", 1, "/a", "A");
    CBasketProduct bag = MakeProduct(9, "BOX", 0, "", "");
    bag.m_strParentGuid = "A";
    bag.m_nProductObliged = 1;
    CBasketProduct card = MakeProduct(6, "CARD", 2, "/c", "C");
    b.Put(album);
    b.Put(bag);
    b.Put(card);
    b.SetActionCode("SPRING");
    CBasket paid;
    CBasketProduct paidAlbum = album;
    // The delivered line holds 3 of the album, a quantity set on the paid copy only; matching must
    // not depend on it.
    paidAlbum.m_nQuantity = 3;
    paid.Put(paidAlbum);
    paid.SetActionCode("SPRING");
    const std::unique_ptr<CXmlNode> delivered = paid.ToXml();

    // The delivered cart names only the album, but the count is 2 because the bag linked to A goes
    // with it. The card is not in that cart and stays.
    EXPECT_EQ(b.TakeOut(*delivered), 2u);
    ASSERT_EQ(b.Products().size(), 1u);
    EXPECT_EQ(b.Products().begin()->m_strProductGuid, "C");
    EXPECT_EQ(b.GetActionCode(), "");
    // Taken out once: nothing more goes, and a code entered since stays.
    b.SetActionCode("AUTUMN");
    // The same cart again finds no product to take, and AUTUMN is not its code SPRING, so neither
    // the products nor the code change.
    EXPECT_EQ(b.TakeOut(*delivered), 0u);
    EXPECT_EQ(b.Products().size(), 1u);
    EXPECT_EQ(b.GetActionCode(), "AUTUMN");
}

TEST(Basket, UnreadableFileIsKeptAside)
{
    // Both directions are run: a scrambled file read as plain, and a plain file read as scrambled.
    for (bool writtenScrambled : {false, true}) {
        SCOPED_TRACE(writtenScrambled);
        OrderWorld w;
        fwtest::WriteProductFile(w.Folder("Album/000001"), 2, 0, {});
        w.basket.SetScrambled(writtenScrambled);
        w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("Album/000001"), "g"));
        ASSERT_EQ(w.basket.Save(), 0);
        const std::string written = Bytes(w.dir / "basket.dat");

        // Read under the other setting: no basket, and the file is not lost.
        std::vector<std::string> log;
        CBasket other;
        other.SetFolder(w.dir.path().string());
        other.SetScrambled(!writtenScrambled);
        other.SetProdDef(&w.store);
        other.SetLogger([&](const std::string& line) { log.push_back(line); });
        other.Load();
        EXPECT_TRUE(other.Products().empty());
        EXPECT_EQ(Bytes(w.dir / "basket.dat.bad"), written);
        EXPECT_FALSE(fs::exists(w.dir / "basket.dat"));
        ASSERT_EQ(log.size(), 1u);
        EXPECT_NE(log[0].find("basket.dat.bad"), std::string::npos);
        // Saving the now empty basket writes a new basket.dat and must leave the copy set aside
        // untouched.
        EXPECT_EQ(other.Save(), 0);
        EXPECT_EQ(Bytes(w.dir / "basket.dat.bad"), written);
    }

    // A file of zero bytes counts as unreadable too and is moved aside, not taken for an empty
    // basket.
    OrderWorld w;
    ASSERT_EQ(WriteFileAtomically(w.dir / "basket.dat", ""), 0);
    w.basket.Load();
    EXPECT_TRUE(fs::exists(w.dir / "basket.dat.bad"));
}

TEST(Basket, FailedSaveIsReported)
{
    OrderWorld w;
    fwtest::WriteProductFile(w.Folder("Album/000001"), 2, 0, {});
    ASSERT_EQ(w.basket.Save(), 0);
    const std::string before = Bytes(w.dir / "basket.dat");
    std::vector<std::string> log;
    w.basket.SetLogger([&](const std::string& line) { log.push_back(line); });
    CBasketProduct p = MakeProduct(2, "ALB", 1, w.Folder("Album/000001"), "g");
    // With 8192 characters of description the file cannot fit under the 4096-byte limit set below,
    // so the write is sure to fail.
    p.m_strDescription = std::string(8192, 'x');
    w.basket.Put(p);

    struct rlimit old {};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
    // Going over the file size limit raises SIGXFSZ, which ends the process by default; ignored,
    // the write fails with an error that Save can report.
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = old;
    // Only the soft limit is lowered, so the process may raise it again afterwards without special
    // rights.
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const int saved = w.basket.Save();
    ::setrlimit(RLIMIT_FSIZE, &old);
    // Limit and handler are put back before any expectation runs, so a failure here cannot disturb
    // later tests or the test output.
    std::signal(SIGXFSZ, previous);

    EXPECT_EQ(saved, -1);
    // The earlier file must be intact byte for byte, so a failed save may not write into it
    // directly.
    EXPECT_EQ(Bytes(w.dir / "basket.dat"), before);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(w.basket.Products().size(), 1u);   // the basket in memory stays
}

TEST(Basket, ThumbnailAndWebCode)
{
    OrderWorld w;
    fwtest::WriteProductFile(w.Folder("Album/000001"), 2, 0, {});
    CBasketProduct p = MakeProduct(2, "ALB", 1, w.Folder("Album/000001"), "g", 2);
    EXPECT_EQ(p.GetThumbnailPath(false), (w.dir / "Album/000001/thumb.jpg").string());
    CBasketProduct lost = p;
    // No product file was written for this folder, and the thumbnail path is then empty.
    lost.m_strPath = w.Folder("nowhere");
    EXPECT_EQ(lost.GetThumbnailPath(false), "");
    const auto catalogue = w.store.Get();
    EXPECT_EQ(p.GetWebProductCode(*catalogue), "WEB-ALB-SOFT");
    // The constellation picks the web code: 2 gives the SOFT variant, while 1 and 0 both give the
    // plain one.
    p.m_nConstellation = 1;
    EXPECT_EQ(p.GetWebProductCode(*catalogue), "WEB-ALB");
    p.m_nConstellation = 0;
    EXPECT_EQ(p.GetWebProductCode(*catalogue), "WEB-ALB");
    p.m_nConstellation = 5;   // no such constellation: no type either
    EXPECT_EQ(p.GetWebProductCode(*catalogue), "");

    CProdDefType type;
    EXPECT_EQ(GetBasketProductType(*catalogue, MakeProduct(2, "ALB", 1, "", "", 2), type), 0);
    EXPECT_EQ(type.m_productCode.m_value, "ALB");
    const CProdDefType* found = nullptr;
    // The code ALB exists under classification 2, so asking for it under 6 must fail: code and
    // classification have to match together.
    EXPECT_EQ(FindBasketProductType(*catalogue, MakeProduct(6, "ALB", 1, "", ""), found), -1);
    EXPECT_EQ(FindBasketProductType(*catalogue, MakeProduct(9, "BOX", 0, "", ""), found), 0);
    EXPECT_EQ(found->m_classification.m_value, 9);
}

} // namespace
} // namespace fw
