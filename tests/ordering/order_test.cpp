/*
 * Checks how COrder turns a basket into the order XML and the set of images that goes with it. A
 * typical test fills an OrderWorld, hands its basket, store and host to a COrder, calls BuildXml
 * and then reads the text, the images or the host's log. BuildXml has to run before
 * SetOrderNumbers and UpdateAccount, which work on the tree it makes. CountingGuids gives
 * predictable image ids, so whole documents can be compared. FillFixtureBasket is shared by three
 * tests: a change to it can shift the GUID numbers, the golden text and the image counts together.
 */
#include "ordering/order.h"

#include <cstdio>
#include <filesystem>

#include <gtest/gtest.h>

#include "core/framewrightapp.h"
#include "orderfixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;
using fwtest::FixturePage;
using fwtest::FixturePhoto;
using fwtest::FixtureSpread;
using fwtest::MakeProduct;
using fwtest::OrderWorld;

// GUIDs counted from 1: "guid-01", "guid-02" ...
std::function<std::string()> CountingGuids()
{
    // The counter lives on the heap because std::function copies its callable: copies of the
    // source then go on with one count instead of starting their own. A new call of CountingGuids
    // starts again at 1.
    auto n = std::make_shared<int>(0);
    return [n] {
        char buf[32];
        std::snprintf(buf, sizeof buf, "guid-%02d", ++*n);
        return std::string(buf);
    };
}

// The fixture basket: an album with a constellation, an obliged card and an
// obliged kind-9 box below it (each goes to the lab as its own item), two
// cards of one code, a picture product.
void FillFixtureBasket(OrderWorld& w)
{
    const std::string album = w.Folder("Album/000001");
    // Four pages give three images. The first page has a background but no file for it, so it is
    // written with Mask true; "inner.png" has a zero second field and gets no Background element;
    // the page whose first field is 0 has no template and is skipped; "b.png" gets a Background
    // with Mask false.
    fwtest::WriteProductFile(album, 2, 1,
                             {FixtureSpread {1, {FixturePage {3, 1, "", 1, {}}}},
                              FixtureSpread {2, {FixturePage {1, 0, "inner.png", 0, {}}, FixturePage {0, 1, "", 0, {}},
                                                 FixturePage {2, 1, "b.png", 0, {}}}}});
    CBasketProduct a = MakeProduct(2, "ALB", 1, album, "A", 1);
    a.m_nQuantity = 2;
    w.basket.Put(a);

    const std::string obliged = w.Folder("Card/000001");
    fwtest::WriteProductFile(obliged, 6, 0, {FixtureSpread {1, {FixturePage {1, 0, "", 0, {}}}}});
    CBasketProduct c = MakeProduct(6, "CARD", 1, obliged, "C1");
    // The parent GUID ties the card to album "A". In the document it still becomes an item of its
    // own, under the WEB-CARD line beside D2 and D3, because lines are grouped by product code.
    c.m_strParentGuid = "A";
    c.m_nProductObliged = 1;
    w.basket.Put(c);

    // The box has no folder and no product file, and the order must still build: its item carries
    // a quantity and no ImageFile.
    CBasketProduct box = MakeProduct(9, "BOX", 0, "", "K");
    box.m_strParentGuid = "A";
    box.m_nProductObliged = 1;
    w.basket.Put(box);

    // Both cards share code and classification, so the id is what keeps their page keys apart:
    // 6_CARD_2_0.jpg against 6_CARD_3_0.jpg. Two spreads give two images a card, the first of them
    // the cover.
    for (int id : {2, 3}) {
        const std::string folder = w.Folder("Card/00000" + std::to_string(id));
        fwtest::WriteProductFile(folder, 6, 0,
                                 {FixtureSpread {1, {FixturePage {1, 0, "f.png", 0, {}}}},
                                  FixtureSpread {2, {FixturePage {1, 0, "f.png", 0, {}}}}});
        w.basket.Put(MakeProduct(6, "CARD", id, folder, "D" + std::to_string(id)));
    }

    const std::string canvas = w.Folder("Card/000004");
    w.Picture("Card/000004", "p1.jpg");
    w.Picture("Card/000004", "p2.jpg");
    // Five photos come down to three images. The empty name is an unfilled frame and is passed
    // over, the second uncropped p1.jpg is the same picture and cut as the first, and the p1.jpg
    // with its own crop counts as a new image. That leaves p1 whole, p1 cropped and p2, which
    // become guid-04 to guid-06.
    fwtest::WriteProductFile(
        canvas, 6, 0,
        {FixtureSpread {1, {FixturePage {1, 0, "", 0,
                                         {FixturePhoto {"p1.jpg"}, FixturePhoto {""}, FixturePhoto {"p1.jpg"},
                                          FixturePhoto {"p1.jpg", 10, 10, 50, 50}, FixturePhoto {"p2.jpg"}}}}}});
    // CANVAS has classification 6 like CARD, yet its pictures are delivered as they are instead of
    // as rendered pages, so the classification alone does not decide this. It is put in last, but
    // its line and its GUIDs come ahead of the cards.
    w.basket.Put(MakeProduct(6, "CANVAS", 4, canvas, "R"));
    w.basket.SetActionCode("SPRING \xC3\xA9");
    w.host.customer = {{"customerid", "4711"}, {"email", "a@example.com"}};
}

TEST(Order, GoldenDocument)
{
    OrderWorld w;
    FillFixtureBasket(w);
    COrder order(w.basket, w.store, w.host);
    // The source must be set before BuildXml, which draws an id for each image while it builds.
    order.SetGuidSource(CountingGuids());
    ASSERT_TRUE(order.BuildXml()) << order.GetLastError();

    // Images in basket order: album pages (guid-01..03), canvas pictures
    // (04, 05, 06), card C1 (07), cards D2 (08, 09) and D3 (10, 11).
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>"
        "<XmlZivOrder xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">"
        "<ProductAttributes><OrderAttribute Description=\"Hard cover\" ID=\"Attrib001\">"
        "<Attribute Name=\"param1\" Value=\"binding=glued\"/><Attribute Name=\"param2\" Value=\"\"/>"
        "<Attribute Name=\"param3\" Value=\"x\"/></OrderAttribute></ProductAttributes>"
        "<OrderItemOptions><OrderItemOption Description=\"Hard cover\" ID=\"Opt001\"><Code>COVER</Code>"
        "</OrderItemOption><OrderItemOption Description=\"Glossy pages\" ID=\"Opt002\"><Code>GLOSS</Code>"
        "</OrderItemOption></OrderItemOptions>"
        "<AccountID>4711</AccountID><AccountEmail>a@example.com</AccountEmail>"
        "<Promocode>SPRING \xC3\xA9</Promocode>"
        "<SoftwareVersion>Kestrel_ZIV (6.0.52.0; 7.1) OsVersion:" + GetOsVersionName() + "</SoftwareVersion>"
        "<SoftwareType>ZIV</SoftwareType>"
        "<Orderline CompositionType=\"Simple\" Modality=\"Normal\"><ProductCode>WEB-ALB</ProductCode>"
        "<OrderItem ExternalId=\"A\" ProductStyle=\"Summer album\"><Quantity>2</Quantity>"
        "<ImageFile ExternalId=\"guid-01\" IsCover=\"1\"><Background Mask=\"true\">hr\\bg\\bg_white.png</Background></ImageFile>"
        "<ImageFile ExternalId=\"guid-02\" IsCover=\"0\"/>"
        "<ImageFile ExternalId=\"guid-03\" IsCover=\"0\"><Background Mask=\"false\">hr\\bg\\bg_white.png</Background></ImageFile>"
        "<AttributeID Idref=\"Attrib001\"/><OrderItemOptionID Idref=\"Opt001\"/><OrderItemOptionID Idref=\"Opt002\"/>"
        "</OrderItem></Orderline>"
        "<Orderline CompositionType=\"Simple\" Modality=\"Normal\"><ProductCode>WEB-BOX</ProductCode>"
        "<OrderItem ExternalId=\"K\" ProductStyle=\"\"><Quantity>1</Quantity></OrderItem></Orderline>"
        "<Orderline CompositionType=\"Simple\" Modality=\"Normal\"><ProductCode>WEB-CANVAS</ProductCode>"
        "<OrderItem ExternalId=\"R\" ProductStyle=\"\"><Quantity>1</Quantity>"
        "<ImageFile ExternalId=\"guid-04\" IsCover=\"0\"><OriginalFileName>p1.jpg</OriginalFileName></ImageFile>"
        "<ImageFile ExternalId=\"guid-05\" IsCover=\"0\"><OriginalFileName>p1.jpg</OriginalFileName></ImageFile>"
        "<ImageFile ExternalId=\"guid-06\" IsCover=\"0\"><OriginalFileName>p2.jpg</OriginalFileName></ImageFile>"
        "</OrderItem></Orderline>"
        "<Orderline CompositionType=\"Simple\" Modality=\"Normal\"><ProductCode>WEB-CARD</ProductCode>"
        "<OrderItem ExternalId=\"C1\" ProductStyle=\"\"><Quantity>1</Quantity>"
        "<ImageFile ExternalId=\"guid-07\" IsCover=\"1\"/></OrderItem>"
        "<OrderItem ExternalId=\"D2\" ProductStyle=\"\"><Quantity>1</Quantity>"
        "<ImageFile ExternalId=\"guid-08\" IsCover=\"1\"/><ImageFile ExternalId=\"guid-09\" IsCover=\"0\"/></OrderItem>"
        "<OrderItem ExternalId=\"D3\" ProductStyle=\"\"><Quantity>1</Quantity>"
        "<ImageFile ExternalId=\"guid-10\" IsCover=\"1\"/><ImageFile ExternalId=\"guid-11\" IsCover=\"0\"/></OrderItem>"
        "</Orderline></XmlZivOrder>";
    // Comparing the whole text also fixes the order of elements and attributes and the short form
    // of empty elements. The system name is spliced into the expected text because it differs
    // between machines.
    EXPECT_EQ(order.GetXmlText(), expected);
}

// A linked product the cart added has no GUID of its own: its item carries
// an id the basket entry gives every time, so the cart finds its price.
TEST(Order, AProductWithoutGuidKeepsOneItemId)
{
    OrderWorld w;
    const std::string album = w.Folder("Album/000001");
    fwtest::WriteProductFile(album, 2, 0, {FixtureSpread {1, {FixturePage {3, 1, "", 1, {}}}}});
    w.basket.Put(MakeProduct(2, "ALB", 1, album, "A"));
    CBasketProduct bag = MakeProduct(9, "BOX", 0, "", "");
    bag.m_strParentGuid = "A";
    bag.m_nProductObliged = 1;
    w.basket.Put(bag);
    // The copy differs from the bag in its parent alone, so the unequal ids below show that the
    // parent takes part in the derived id.
    CBasketProduct other = bag;
    other.m_strParentGuid = "B";

    const std::string id = bag.GetOrderItemGuid();
    // 36 characters is the usual text length of a GUID: 32 hex digits and 4 hyphens.
    EXPECT_EQ(id.size(), 36u);
    EXPECT_NE(id, other.GetOrderItemGuid());
    // A product that has a GUID keeps it unchanged as its item id.
    EXPECT_EQ(MakeProduct(2, "ALB", 1, album, "A").GetOrderItemGuid(), "A");
    // Two separate orders over one basket must name the item alike. The id was taken from the
    // basket entry beforehand, so it cannot depend on the GUID source given to the order.
    for (int build = 0; build < 2; ++build) {
        COrder order(w.basket, w.store, w.host);
        order.SetGuidSource(CountingGuids());
        ASSERT_TRUE(order.BuildXml()) << order.GetLastError();
        EXPECT_NE(order.GetXmlText().find("<OrderItem ExternalId=\"" + id + "\""), std::string::npos)
            << order.GetXmlText();
    }
}

TEST(Order, BasketsThatCannotBeOrderedBuildNothing)
{
    struct Case {
        const char* name;
        std::function<void(OrderWorld&)> fill;
        // The text is matched as a part of the log line. An empty reason also tells the loop below
        // to add no good product, since these cases are about baskets with nothing to order.
        const char* reason;   // in the log; "" when nothing is logged
    };
    const Case cases[] = {
        {"empty basket", [](OrderWorld&) {}, ""},
        {"prints only", [](OrderWorld& w) { w.basket.Put(MakeProduct(1, "PRINT", 0, "", "p")); }, ""},
        {"partial only",
         [](OrderWorld& w) {
             // The product file is written so that the partial flag, and not an unreadable file,
             // is what keeps the album out.
             fwtest::WriteProductFile(w.Folder("a"), 2, 0, {});
             CBasketProduct p = MakeProduct(2, "ALB", 1, w.Folder("a"), "a");
             p.m_nPartial = 1;
             w.basket.Put(p);
         },
         ""},
        // The cart shows no linked line without its product: the lab gets none.
        {"a linked line whose product is gone",
         [](OrderWorld& w) {
             CBasketProduct bag = MakeProduct(9, "BOX", 0, "", "");
             bag.m_strParentGuid = "gone";
             bag.m_nProductObliged = 1;
             w.basket.Put(bag);
         },
         ""},
        {"a linked line beside a partial product",
         [](OrderWorld& w) {
             fwtest::WriteProductFile(w.Folder("a"), 2, 0, {});
             CBasketProduct p = MakeProduct(2, "ALB", 1, w.Folder("a"), "a");
             p.m_nPartial = 1;
             w.basket.Put(p);
             CBasketProduct bag = MakeProduct(9, "BOX", 0, "", "");
             // Here the parent is in the basket but is itself left out as partial, so the line
             // linked to it must go as well, again without a log entry.
             bag.m_strParentGuid = "a";
             w.basket.Put(bag);
         },
         ""},
        {"no product file",
         [](OrderWorld& w) { w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("none"), "a")); },
         "product file cannot be read"},
        {"class mismatch",
         [](OrderWorld& w) {
             // The file says classification 6 while the basket entry says 2. The log names the one
             // found in the file.
             fwtest::WriteProductFile(w.Folder("a"), 6, 0, {});
             w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("a"), "a"));
         },
         "of classification 6"},
        {"spread its type lacks",
         [](OrderWorld& w) {
             // Spread 2 is one the album type has, so the message must point at 7 and not at the
             // first spread in the file.
             fwtest::WriteProductFile(w.Folder("a"), 2, 0,
                                      {FixtureSpread {2, {FixturePage {}}}, FixtureSpread {7, {FixturePage {}}}});
             w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("a"), "a"));
         },
         "spread 7"},
        {"missing picture",
         [](OrderWorld& w) {
             // One picture does exist in the folder, so a single missing file is enough to stop
             // the order.
             w.Picture("c", "there.jpg");
             fwtest::WriteProductFile(
                 w.Folder("c"), 6, 0,
                 {FixtureSpread {1, {FixturePage {1, 0, "", 0, {FixturePhoto {"gone.jpg"}, FixturePhoto {"there.jpg"}}}}}});
             w.basket.Put(MakeProduct(6, "CANVAS", 1, w.Folder("c"), "c"));
         },
         "gone.jpg\" is missing"},
        {"picture product without pictures",
         [](OrderWorld& w) {
             fwtest::WriteProductFile(w.Folder("c"), 6, 0, {FixtureSpread {1, {FixturePage {}}}});
             w.basket.Put(MakeProduct(6, "CANVAS", 1, w.Folder("c"), "c"));
         },
         "no picture"},
        {"picture outside its folder",
         [](OrderWorld& w) {
             // No x.jpg is created here either, yet the expected reason is the folder rule and not
             // a missing picture.
             fwtest::WriteProductFile(w.Folder("c"), 6, 0,
                                      {FixtureSpread {1, {FixturePage {1, 0, "", 0, {FixturePhoto {"../x.jpg"}}}}}});
             w.basket.Put(MakeProduct(6, "CANVAS", 1, w.Folder("c"), "c"));
         },
         "outside its folder"},
        {"type gone from the catalogue",
         [](OrderWorld& w) {
             fwtest::WriteProductFile(w.Folder("a"), 2, 0, {});
             // The last argument, 9 in place of the 1 used for the fixture album, is what makes
             // the catalogue lookup fail.
             w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("a"), "a", 9));
         },
         "product type is not in the catalogue"},
        {"no GUID",
         [](OrderWorld& w) {
             fwtest::WriteProductFile(w.Folder("a"), 2, 0, {FixtureSpread {2, {FixturePage {}}}});
             w.basket.Put(MakeProduct(2, "ALB", 1, w.Folder("a"), "a"));
             // A fill function sees the world but not the COrder, which is made later. This entry
             // is a mark for the loop, which then installs a GUID source that returns an empty
             // string.
             w.host.config["GUIDS"] = "none";
         },
         "no GUID"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OrderWorld w;
        // A good product beside the bad one: nothing of it may be sent either.
        c.fill(w);
        // The added card could be ordered by itself, so the checks below prove that one bad
        // product stops the whole order instead of being dropped from it.
        if (std::string(c.reason).size()) {
            fwtest::WriteProductFile(w.Folder("good"), 6, 0, {FixtureSpread {1, {FixturePage {}}}});
            w.basket.Put(MakeProduct(6, "CARD", 9, w.Folder("good"), "good"));
        }
        COrder order(w.basket, w.store, w.host);
        if (w.host.config.count("GUIDS"))
            order.SetGuidSource([] { return std::string(); });
        // A failed build leaves nothing half done: no root, no text and no images, even if some
        // products were handled before the bad one.
        EXPECT_FALSE(order.BuildXml());
        EXPECT_EQ(order.GetRoot(), nullptr);
        EXPECT_EQ(order.GetXmlText(), "");
        EXPECT_TRUE(order.Images().empty());
        if (std::string(c.reason).empty()) {
            EXPECT_TRUE(w.host.log.empty());
        } else {
            // This must be an ASSERT, as the next line reads the first log entry. The exact count
            // also shows that a failure is reported once.
            ASSERT_EQ(w.host.log.size(), 1u);
            EXPECT_NE(w.host.log[0].find(c.reason), std::string::npos) << w.host.log[0];
        }
    }
}

TEST(Order, OrderNumbersAndCdWriter)
{
    OrderWorld w;
    COrder order(w.basket, w.store, w.host);
    // Without a tree there is nowhere to put the numbers, so the call reports false, and reading
    // them back must empty the caller's vector instead of leaving "stale" in it.
    EXPECT_FALSE(order.SetOrderNumbers({"1"}));
    order.SetHasCdWriter("1");
    std::vector<std::string> numbers {"stale"};
    order.GetOrderNumbers(numbers);
    EXPECT_TRUE(numbers.empty());

    fwtest::WriteProductFile(w.Folder("a"), 6, 0, {FixtureSpread {1, {FixturePage {}}}});
    w.basket.Put(MakeProduct(6, "CARD", 1, w.Folder("a"), "a"));
    ASSERT_TRUE(order.BuildXml());
    // Setting numbers replaces the earlier ones: after 100 and 101, the call with 102 leaves 102
    // alone. The CD writer value set in between must survive that.
    EXPECT_TRUE(order.SetOrderNumbers({"100", "101"}));
    order.SetHasCdWriter("1");
    EXPECT_TRUE(order.SetOrderNumbers({"102"}));
    order.GetOrderNumbers(numbers);
    EXPECT_EQ(numbers, std::vector<std::string> {"102"});
    const std::string text = order.GetXmlText();
    // The match runs from the last order line to the closing root tag, so it fails on a repeated
    // element, a leftover number or a changed order of the two.
    EXPECT_NE(text.find("</Orderline><Hascdwriter>1</Hascdwriter><OrderNumber>102</OrderNumber></XmlZivOrder>"),
              std::string::npos);
    // An empty value removes the element altogether, and an empty list does the same for the
    // numbers and still counts as success.
    order.SetHasCdWriter("");
    EXPECT_TRUE(order.SetOrderNumbers({}));
    EXPECT_EQ(order.GetXmlText().find("Hascdwriter"), std::string::npos);
    EXPECT_EQ(order.GetXmlText().find("OrderNumber"), std::string::npos);

    // A new build starts from scratch.
    order.SetOrderNumbers({"7"});
    // The same COrder is built again, so number 7 must vanish with the old tree. The vector still
    // holds 102 from above, so the read has to clear it too.
    ASSERT_TRUE(order.BuildXml());
    order.GetOrderNumbers(numbers);
    EXPECT_TRUE(numbers.empty());
}

// Check-out builds the order before the customer signs in; the import that
// follows the sign-in names the account, as a build after it would.
TEST(Order, AnOrderBuiltBeforeSignInTakesTheAccount)
{
    OrderWorld w;
    FillFixtureBasket(w);
    // The shared fixture signs a customer in, which has to be undone before the build.
    w.host.customer.clear();
    COrder order(w.basket, w.store, w.host);
    order.UpdateAccount();   // no tree yet: nothing
    order.SetGuidSource(CountingGuids());
    ASSERT_TRUE(order.BuildXml()) << order.GetLastError();
    // Without a customer the two account elements are written empty, not left out, so they already
    // stand in their place when UpdateAccount fills them.
    EXPECT_NE(order.GetXmlText().find("<AccountID/><AccountEmail/>"), std::string::npos);

    w.host.customer = {{"customerid", "4711"}, {"email", "a@example.com"}};
    order.UpdateAccount();
    COrder after(w.basket, w.store, w.host);
    // A fresh counter starts at guid-01 again, so both orders get equal image ids. With one shared
    // counter the texts would differ even if the account were right.
    after.SetGuidSource(CountingGuids());
    ASSERT_TRUE(after.BuildXml()) << after.GetLastError();
    // Equality of the whole text shows that UpdateAccount changes nothing but the account and
    // repeats no element.
    EXPECT_EQ(order.GetXmlText(), after.GetXmlText());
}

TEST(Order, NonAsciiTextsAreUtf8Once)
{
    OrderWorld w;
    fwtest::WriteProductFile(w.Folder("a"), 6, 0, {FixtureSpread {1, {FixturePage {}}}});
    w.basket.Put(MakeProduct(6, "CARD", 1, w.Folder("a"), "a"));
    // The bytes are the euro sign and a sharp s in UTF-8, and the mail address below holds an o
    // with umlaut. They must reach the XML unchanged.
    w.basket.SetActionCode("\xE2\x82\xAC \xC3\x9F");
    w.host.customer["email"] = "j\xC3\xB6rg@example.com";
    COrder order(w.basket, w.store, w.host);
    ASSERT_TRUE(order.BuildXml());
    const std::string text = order.GetXmlText();
    EXPECT_NE(text.find("<Promocode>\xE2\x82\xAC \xC3\x9F</Promocode>"), std::string::npos);
    EXPECT_NE(text.find("<AccountEmail>j\xC3\xB6rg@example.com</AccountEmail>"), std::string::npos);
    // If UTF-8 were taken for Latin-1 and encoded again, the lead byte C3 would turn into C3 83,
    // so that pair betrays a second encoding.
    EXPECT_EQ(text.find("\xC3\x83"), std::string::npos);   // no second encoding
}

TEST(Order, Images)
{
    OrderWorld w;
    FillFixtureBasket(w);
    // Render 0 delivers pictures as render 3 does.
    w.Picture("poster", "big.jpg");
    fwtest::WriteProductFile(w.Folder("poster"), 6, 0,
                             {FixtureSpread {1, {FixturePage {1, 0, "", 0, {FixturePhoto {"big.jpg", 1, 2, 3, 4}}}}}});
    w.basket.Put(MakeProduct(6, "POSTER", 5, w.Folder("poster"), "S"));
    COrder order(w.basket, w.store, w.host);
    order.SetGuidSource(CountingGuids());
    ASSERT_TRUE(order.BuildXml()) << order.GetLastError();

    // Both containers hold addresses of the order's image entries, so the order must not be built
    // again while they are in use.
    std::map<std::string, const COrderImage*> byPageKey;
    std::vector<const COrderImage*> pictures;
    for (const auto& [key, image] : order.Images()) {
        // An empty page key marks a picture delivered from its source file. Its map key is the
        // source path, a bar and the crop, and rfind from position 0 tests for that beginning.
        // Rendered pages are keyed by their target file name, which has no folder yet.
        if (image.m_strPageKey.empty()) {
            pictures.push_back(&image);
            EXPECT_FALSE(image.m_bRelativeKey);
            EXPECT_EQ(key.rfind(image.m_strSourcePath + "|", 0), 0u);
        } else {
            byPageKey[image.m_strPageKey] = &image;
            EXPECT_EQ(key, image.m_strTargetFile);
            EXPECT_TRUE(image.m_bRelativeKey);
        }
        // The file name comes from the external id in the XML, for example guid-01.jpg for
        // guid-01, which is how an image file is matched to its ImageFile element.
        EXPECT_EQ(image.m_strTargetFile, image.m_strExternalId + ".jpg");
    }
    // The album's template pages count 0, 1, 2; its page without template is skipped.
    ASSERT_TRUE(byPageKey.count("2_ALB_1_0.jpg"));
    ASSERT_TRUE(byPageKey.count("2_ALB_1_1.jpg"));
    ASSERT_TRUE(byPageKey.count("2_ALB_1_2.jpg"));
    EXPECT_FALSE(byPageKey.count("2_ALB_1_3.jpg"));
    EXPECT_TRUE(byPageKey["2_ALB_1_0.jpg"]->m_bMask);   // no background file
    EXPECT_EQ(byPageKey["2_ALB_1_0.jpg"]->m_nCover, 1);
    EXPECT_FALSE(byPageKey["2_ALB_1_1.jpg"]->m_bMask);
    EXPECT_EQ(byPageKey["2_ALB_1_1.jpg"]->m_nCover, 0);
    EXPECT_EQ(byPageKey["6_CARD_2_1.jpg"]->m_nClassification, 6);
    // Three pages from the album, one from card C1 and two each from D2 and D3 make 8. The box
    // adds none, and the canvas and poster give pictures.
    EXPECT_EQ(byPageKey.size(), 8u);

    // One picture cut two ways gives two images; the same cut twice one.
    ASSERT_EQ(pictures.size(), 4u);
    OrderCropMap crops;
    order.CopyImagesTo(crops);
    // The crop map takes the 4 pictures and leaves out the 8 rendered pages, which are not cut
    // from a source file.
    EXPECT_EQ(crops.size(), 4u);
    const std::string p1 = (w.dir / "Card/000004/p1.jpg").string();
    // A photo given without a crop is keyed as the full area, 0, 0, 100, 100.
    ASSERT_TRUE(order.Images().count(MakePictureImageKey(p1, {0, 0, 100, 100})));
    ASSERT_TRUE(order.Images().count(MakePictureImageKey(p1, {10, 10, 50, 50})));
    EXPECT_EQ(crops.at(MakePictureImageKey(p1, {10, 10, 50, 50})), (COrderCrop {10, 10, 50, 50}));
    const std::string big = MakePictureImageKey((w.dir / "poster/big.jpg").string(), {1, 2, 3, 4});
    ASSERT_TRUE(order.Images().count(big));
    EXPECT_EQ(order.Images().at(big).m_strSourcePath, (w.dir / "poster/big.jpg").string());
    EXPECT_NE(order.GetXmlText().find("<OriginalFileName>big.jpg</OriginalFileName>"), std::string::npos);

    OrderImageMap inFolder;
    order.GetImagesInFolder("/orders/123", inFolder);
    ASSERT_EQ(inFolder.size(), order.Images().size());
    for (const auto& [key, image] : order.Images()) {
        // Page keys gain the folder, so guid-01.jpg becomes /orders/123/guid-01.jpg, while picture
        // keys already hold a full path and stay as they are. The copies no longer count as
        // relative, so the folder is not due a second time.
        const std::string expectedKey = image.m_bRelativeKey ? "/orders/123/" + key : key;
        ASSERT_TRUE(inFolder.count(expectedKey)) << expectedKey;
        EXPECT_FALSE(inFolder.at(expectedKey).m_bRelativeKey);
        EXPECT_EQ(inFolder.at(expectedKey).m_strExternalId, image.m_strExternalId);
    }
}

TEST(Order, ImageFileNames)
{
    // The parts are classification, product code, product id and page number, so 2, X, 17 and page
    // 0 give this name. The page keys in the Images test have the same form.
    EXPECT_EQ(COrder::MakeImageFileName(MakeProduct(2, "X", 17, "", ""), 0), "2_X_17_0.jpg");
}

} // namespace
} // namespace fw
