/*
 * Follows a price from the XML file on disk to the computed amount. Most price list tests write a
 * small document into the world's folder and load it. The load does two things that the tests tell
 * apart: it fills a map of prices by code, and it keeps an XML tree from which products the
 * catalogue does not know are pruned. Break names and known codes are checked directly, without a
 * list. The last test covers the rule search and the pricing built on it, which need no file.
 */
#include "ordering/pricelist.h"

#include <gtest/gtest.h>

#include "common/xmldump.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "orderfixture.h"

namespace fw {
namespace {

using fwtest::OrderWorld;

// The name repeats the code, and the price goes in as text, so a caller picks the decimal sign, as
// in 1,5. Nothing is escaped: neither argument may hold markup characters.
std::string Flat(const std::string& code, const std::string& price)
{
    return "<PriceListProductData><Code>" + code + "</Code><Name>" + code +
           "</Name><Pricing xsi:type=\"PriceListFlatPriceData\"><Type>FlatPrice</Type><Price>" + price +
           "</Price></Pricing></PriceListProductData>";
}

std::string Document(const std::string& body)
{
    // The root declares the xsi prefix because the bodies use xsi:type; it shows up again as an
    // attribute of PriceList in the dumped tree.
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<PriceList xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\">" + body + "</PriceList>\n";
}

// The list is given a pointer to the base's store. As a member of the derived struct it is
// destroyed before the base, so the store outlives it.
struct PriceListWorld : OrderWorld {
    bool Load(const std::string& body)
    {
        WriteFileAtomically(dir / "pricelist.xml", Document(body));
        // The catalogue goes in before the load, because the load prunes the tree by it.
        list.SetProdDef(&store);
        return list.Load(dir / "pricelist.xml");
    }
    CPriceList list;
};

// Sends three kinds of pricing through GetPrice, along with entries that cannot be priced. The
// document mixes comma and point decimals, has a type attribute without the xsi prefix and puts a
// foreign element among the breaks; none of these may change a price.
TEST(PriceList, Formulas)
{
    PriceListWorld w;
    ASSERT_TRUE(w.Load(
        "<Categories><PriceListCategoryData><Products>" + Flat("WEB-ALB_FLAT", "1,5") +
        "<PriceListProductData><Code>WEB-ALB_VAR</Code><Pricing xsi:type=\"PriceListVariablePriceData\">"
        "<Type>VariableQuantityPrice</Type><FixedQuantity>20</FixedQuantity><VariableQuantity>2</VariableQuantity>"
        "<FixedPrice>10.0</FixedPrice><VariablePrice>0,5</VariablePrice></Pricing></PriceListProductData>"
        "<PriceListProductData><Code>WEB-CARD_STEP</Code><Pricing type=\"PriceListGlobalQuantityPriceData\">"
        "<Type>GlobalQuantityPrice</Type><Breaks><PriceListBreakData><Name>1-9</Name><Price>0,30</Price>"
        "</PriceListBreakData><Other/><PriceListBreakData><Name>10+</Name><Price>0.20</Price></PriceListBreakData>"
        "</Breaks></Pricing></PriceListProductData>"
        "<PriceListProductData><Code>WEB-CARD_BOUNDED</Code><Pricing xsi:type=\"PriceListGlobalQuantityPriceData\">"
        "<Type>GlobalQuantityPrice</Type><Breaks><PriceListBreakData><Name>1-9</Name><Price>1</Price>"
        "</PriceListBreakData><PriceListBreakData><Name>10-49</Name><Price>0.5</Price></PriceListBreakData>"
        "</Breaks></Pricing></PriceListProductData>"
        "<PriceListProductData><Code>WEB-CARD_NOBREAKS</Code><Pricing xsi:type=\"PriceListGlobalQuantityPriceData\">"
        "<Type>GlobalQuantityPrice</Type></Pricing></PriceListProductData>"
        "<PriceListProductData><Code>WEB-CARD_ODD</Code><Pricing xsi:type=\"PriceListFlatPriceData\">"
        "<Type>Special</Type><Price>3</Price></Pricing></PriceListProductData>"
        "<PriceListProductData><Code>WEB-CARD_NOPRICING</Code></PriceListProductData>" +
        Flat("WEB-ALB_FLAT", "99") + "</Products></PriceListCategoryData></Categories>"));

    struct Case {
        const char* code;
        int quantity;
        int pages;
        double price;
    };
    // A started step counts whole and the page surcharge is paid for each copy: 3 copies of 24
    // pages cost 3 x (10.0 + 2 x 0.5) = 33.0. In WEB-CARD_BOUNDED the last break's price carries
    // on past its upper end, so 60 units cost 9 + 20 + 5.5 = 34.5.
    const Case cases[] = {
        {"WEB-ALB_FLAT", 4, 77, 6.0},          // pages do not count; the first entry of a code stays
        {"WEB-ALB_VAR", 1, 25, 11.5},          // 5 pages over, 3 steps of 2
        {"WEB-ALB_VAR", 1, 20, 10.0},          // nothing over the fixed pages
        {"WEB-ALB_VAR", 3, 24, 33.0},          // 4 pages over, 2 steps
        {"WEB-CARD_STEP", 15, 0, 3.9},         // 9 x 0.30 + 6 x 0.20
        {"WEB-CARD_STEP", 5, 0, 1.5},
        {"WEB-CARD_BOUNDED", 60, 0, 9 + 40 * 0.5 + 11 * 0.5},   // all 60 units priced
        {"WEB-CARD_BOUNDED", 49, 0, 9 + 40 * 0.5},
        {"WEB-CARD_BOUNDED", 0, 0, 0.0},
        {"WEB-CARD_NOBREAKS", 5, 0, 0.0},
        {"WEB-CARD_ODD", 5, 0, 0.0},
        {"WEB-CARD_NOPRICING", 5, 0, 0.0},
        {"NOT-THERE", 5, 0, 0.0},
    };
    // The sums contain decimals such as 0.30 that a double cannot hold exactly, hence the
    // tolerance.
    for (const Case& c : cases)
        EXPECT_NEAR(w.list.GetPrice(c.code, c.quantity, c.pages), c.price, 1e-9) << c.code << " " << c.quantity;
    // A price of 0.0 cannot tell a missing entry from one that costs nothing, so the map is asked
    // as well: without breaks or without pricing a product gets no entry.
    EXPECT_FALSE(w.list.Products().count("WEB-CARD_NOBREAKS"));
    EXPECT_FALSE(w.list.Products().count("WEB-CARD_NOPRICING"));
}

// A range gives both ends, and a plus sign gives a lower end with 0 for the open upper one. A
// single number, an empty name or a second dash gives 0 and 0, while -5 reads as an empty lower
// part and an upper end of 5.
TEST(PriceList, BreakNames)
{
    struct Case {
        const char* name;
        int lower, upper;
    };
    const Case cases[] = {{"1-9", 1, 9}, {" 10 - 49 ", 10, 49}, {"10+", 10, 0}, {"50", 0, 0},
                          {"", 0, 0},    {"1-2-3", 0, 0},       {"-5", 0, 5}};
    for (const Case& c : cases) {
        // No case expects -1, so starting there shows that both outputs are written even for a
        // name that cannot be used.
        int32_t lower = -1, upper = -1;
        ParseBreakName(c.name, lower, upper);
        EXPECT_EQ(lower, c.lower) << c.name;
        EXPECT_EQ(upper, c.upper) << c.name;
    }
}

// Both sides are cut at the underscore before they are compared: ALBUM_XL and ALBUM_A4 both become
// ALBUM, while ALBUMXL has no underscore and stays whole.
TEST(PriceList, KnownCodesCompareUpToTheUnderscore)
{
    for (const auto& [webCode, known] :
         std::vector<std::pair<std::string, bool>> {{"ALBUM", true}, {"ALBUM_A4", true}, {"ALBUMXL", false}}) {
        std::unique_ptr<CXmlNode> root;
        // Success is 0 here; the assertion ends the test before the result of a failed parse
        // reaches ReadFromNode.
        ASSERT_EQ(LoadXmlBuffer("<p><version>3</version><producttype><id>1</id><classification>2</classification>"
                                "<productcode>A</productcode><webprodcode>" + webCode +
                                    "</webprodcode></producttype></p>",
                                root),
                  0);
        CProdDef catalogue;
        catalogue.ReadFromNode(root.get());
        EXPECT_EQ(IsKnownPriceCode(catalogue, "ALBUM_XL"), known) << webCode;
    }
}

// What a constellation is ordered under is priced under that code too: the
// list keeps it.
TEST(PriceList, AConstellationsOwnCodeIsKnown)
{
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadXmlBuffer("<p><version>3</version><producttype><id>1</id><classification>2</classification>"
                            "<productcode>A</productcode><webprodcode>ALBUM</webprodcode>"
                            "<constellation><id>1</id><webprodcode>ALBUM-SOFT</webprodcode></constellation>"
                            "<constellation><id>2</id></constellation></producttype></p>",
                            root),
              0);
    CProdDef catalogue;
    catalogue.ReadFromNode(root.get());
    EXPECT_TRUE(IsKnownPriceCode(catalogue, "ALBUM-SOFT"));
    // Compared as ALBUM-SOFT, since the cut at the underscore holds for a constellation's code
    // too.
    EXPECT_TRUE(IsKnownPriceCode(catalogue, "ALBUM-SOFT_PARCEL"));
    // A dash does not end the compared part, so sharing ALBUM with the product is not enough.
    EXPECT_FALSE(IsKnownPriceCode(catalogue, "ALBUM-HARD"));
    // The second constellation has no web code, and an empty code must not match that gap.
    EXPECT_FALSE(IsKnownPriceCode(catalogue, ""));
}

// Unknown products leave the tree, and so do the categories this empties, from the inside out.
// Left empty goes because its only subcategory loses GONE3; Only below has no products of its own
// but stays for the WEB-BOX beneath it. Shipment categories follow the same rule: Post goes, and
// Courier keeps one of its two entries.
TEST(PriceList, UnknownProductsAndEmptyCategoriesArePruned)
{
    PriceListWorld w;
    ASSERT_TRUE(w.Load(
        "<Categories>"
        "<PriceListCategoryData><Name>Albums</Name><Products>" + Flat("WEB-ALB_XL", "20") + Flat("GONE1", "1") +
        "</Products><SubCategories>"
        "<PriceListCategoryData><Name>Lost</Name><Products>" + Flat("GONE2", "2") + "</Products></PriceListCategoryData>"
        "<PriceListCategoryData><Name>Cards</Name><Products>" + Flat("WEB-CARD", "3") + "</Products></PriceListCategoryData>"
        "</SubCategories></PriceListCategoryData>"
        "<PriceListCategoryData><Name>Left empty</Name><SubCategories><PriceListCategoryData><Name>x</Name>"
        "<Products>" + Flat("GONE3", "4") + "</Products></PriceListCategoryData></SubCategories></PriceListCategoryData>"
        "<PriceListCategoryData><Name>Only below</Name><SubCategories><PriceListCategoryData><Name>y</Name>"
        "<Products>" + Flat("WEB-BOX", "5") + "</Products></PriceListCategoryData></SubCategories></PriceListCategoryData>"
        "<PriceListShipmentProductCategoryData><Name>Post</Name><ShipmentProducts>"
        "<PriceListShipmentProductData><Code>SHIP-GONE</Code></PriceListShipmentProductData>"
        "</ShipmentProducts></PriceListShipmentProductCategoryData>"
        "<PriceListShipmentProductCategoryData><Name>Courier</Name><ShipmentProducts>"
        "<PriceListShipmentProductData><Code>SHIP-GONE</Code></PriceListShipmentProductData>"
        "<PriceListShipmentProductData><Code>WEB-PRINT_SHIP</Code></PriceListShipmentProductData>"
        "</ShipmentProducts></PriceListShipmentProductCategoryData>"
        "</Categories>"));
    ASSERT_NE(w.list.GetTree(), nullptr);
    const std::string flat = "[xsi:type:PriceListFlatPriceData]{Type=FlatPrice,Price=";
    // The whole tree is compared, so an empty element left behind by the pruning would show up
    // just as a wrong product would.
    EXPECT_EQ(fwtest::DumpXmlTree(*w.list.GetTree()),
              "PriceList[xmlns:xsi:http://www.w3.org/2001/XMLSchema-instance]{Categories{"
              "PriceListCategoryData{Name=Albums,Products{PriceListProductData{Code=WEB-ALB_XL,Name=WEB-ALB_XL,"
              "Pricing" + flat + "20}}},SubCategories{PriceListCategoryData{Name=Cards,Products{"
              "PriceListProductData{Code=WEB-CARD,Name=WEB-CARD,Pricing" + flat + "3}}}}}},"
              "PriceListCategoryData{Name=Only below,SubCategories{PriceListCategoryData{Name=y,Products{"
              "PriceListProductData{Code=WEB-BOX,Name=WEB-BOX,Pricing" + flat + "5}}}}}},"
              "PriceListShipmentProductCategoryData{Name=Courier,ShipmentProducts{"
              "PriceListShipmentProductData{Code=WEB-PRINT_SHIP}}}}}");
    // Every priced product is in the map, known or not.
    EXPECT_DOUBLE_EQ(w.list.GetPrice("GONE2", 2, 0), 4.0);
    // WEB-BOX sits in a subcategory, so the map has to be filled from the lower levels too.
    EXPECT_DOUBLE_EQ(w.list.GetPrice("WEB-BOX", 1, 0), 5.0);

    // What is saved is the pruned tree: read back, it must dump the same as the one in memory.
    ASSERT_TRUE(w.list.SaveTree(w.dir / "out.xml"));
    std::unique_ptr<CXmlNode> back;
    ASSERT_EQ(LoadXmlFile(w.dir / "out.xml", back), 0);
    EXPECT_EQ(fwtest::DumpXmlTree(*back), fwtest::DumpXmlTree(*w.list.GetTree()));
}

// A failed load must not leave the earlier list behind. The first load prices WEB-ALB at 1; after
// the broken file both the tree and that price are gone.
TEST(PriceList, UnreadableFileLeavesAnEmptyList)
{
    PriceListWorld w;
    ASSERT_TRUE(w.Load("<Categories><PriceListCategoryData><Products>" + Flat("WEB-ALB", "1") +
                       "</Products></PriceListCategoryData></Categories>"));
    std::vector<std::string> log;
    // Set after the good load, so the count below starts with the failed one. The price query and
    // the refused save that follow add no line.
    w.list.SetLogger([&](const std::string& line) { log.push_back(line); });
    WriteFileAtomically(w.dir / "pricelist.xml", "<PriceList><unclosed></PriceList>");
    EXPECT_FALSE(w.list.Load(w.dir / "pricelist.xml"));
    EXPECT_EQ(w.list.GetTree(), nullptr);
    EXPECT_DOUBLE_EQ(w.list.GetPrice("WEB-ALB", 1, 0), 0.0);
    EXPECT_FALSE(w.list.SaveTree(w.dir / "out.xml"));
    EXPECT_EQ(log.size(), 1u);
    EXPECT_FALSE(w.list.Load(w.dir / "missing.xml"));
}

// Forty categories push the saved file past 2048 bytes, which the size check confirms, so the copy
// is compared well beyond its opening part.
TEST(PriceList, StyledCopyIsTheFileWithTheInstruction)
{
    PriceListWorld w;
    std::string body = "<Categories>";
    for (int i = 0; i < 40; ++i)
        body += "<PriceListCategoryData><Name>c" + std::to_string(i) + "</Name><Products>" + Flat("WEB-ALB", "1") +
                "</Products></PriceListCategoryData>";
    ASSERT_TRUE(w.Load(body + "</Categories>"));
    // Replaces the hand-written document with the list's own output, so the comparison starts from
    // the bytes SaveTree produces.
    ASSERT_TRUE(w.list.SaveTree(w.dir / "pricelist.xml"));
    std::string saved;
    ASSERT_TRUE(ReadFileBytes(w.dir / "pricelist.xml", saved));
    ASSERT_GT(saved.size(), 2048u);
    ASSERT_TRUE(WriteStyledPriceList(w.dir / "pricelist.xml", w.dir / "pricelist_pixsl.xml"));
    std::string styled;
    ASSERT_TRUE(ReadFileBytes(w.dir / "pricelist_pixsl.xml", styled));
    // The offset just past the declaration, where the instruction goes in. The text on either side
    // of it must come through byte for byte.
    const size_t declarationEnd = saved.find("?>") + 2;
    EXPECT_EQ(styled, saved.substr(0, declarationEnd) +
                          "\n<?xml-stylesheet href=\"pricelist.xsl\" type=\"text/xsl\"?>\n" +
                          saved.substr(declarationEnd));
    // Without a source the call fails and must leave no target file behind.
    EXPECT_FALSE(WriteStyledPriceList(w.dir / "missing.xml", w.dir / "x.xml"));
    EXPECT_FALSE(std::filesystem::exists(w.dir / "x.xml"));
}

// A search is FindFirst, then FindNext for as long as the result is 0. FindNext gets only the rule
// to fill, so the calculator itself keeps the search texts and the position between calls. The
// code -1 takes rules of any code, and an empty text matches anything.
TEST(PriceRules, Lookup)
{
    CPriceCalculator calc;
    CPriceRule rule;
    // With no rules even the code -1 finds nothing; the -1 that comes back is the result for no
    // match.
    EXPECT_EQ(calc.FindFirst("-1", "", "", "", "", "", rule), -1);
    EXPECT_DOUBLE_EQ(calc.GetPrice("A", 5), 0.0);

    // code, match, fixed, unit, bound, match
    calc.Rules() = {
        {"A", "Matte", "1,00", "0.50", "10", "x"},
        {"A", "Gloss", "2.00", "0.40", "50", "y"},
        {"A", "Gloss", "3.00", "0.30", "500", "y"},
        {"B", "", "5", "1", "0", ""},
    };
    struct Case {
        const char* code;
        const char* texts[5];
        // The fixed price differs in each rule, so it is enough to tell which rules were found.
        std::vector<std::string> fixedPrices;   // of the rules found in order
    };
    // The bound is compared from its start, the first two texts anywhere: 0 finds none of 10, 50
    // and 500 although each contains it, while 00 finds the fixed price 1,00 but not 5.
    const Case cases[] = {
        {"-1", {"", "", "", "", ""}, {"1,00", "2.00", "3.00", "5"}},
        {"A", {"", "", "", "", ""}, {"1,00", "2.00", "3.00"}},
        {"a", {"", "", "", "", ""}, {}},                      // the code counts case
        {"A", {"GLO", "", "", "", ""}, {"2.00", "3.00"}},     // contains, any case
        {"A", {"", "", "", "5", ""}, {"2.00", "3.00"}},       // bound begins with 5
        {"A", {"", "", "", "0", ""}, {}},
        {"A", {"", "", "", "", "Y"}, {"2.00", "3.00"}},
        {"-1", {"", "00", "", "", ""}, {"1,00", "2.00", "3.00"}},
    };
    for (const Case& c : cases) {
        std::vector<std::string> found;
        for (int r = calc.FindFirst(c.code, c.texts[0], c.texts[1], c.texts[2], c.texts[3], c.texts[4], rule);
             r == 0; r = calc.FindNext(rule))
            found.push_back(rule[2]);
        EXPECT_EQ(found, c.fixedPrices) << c.code << " " << c.texts[0] << c.texts[3] << c.texts[4];
    }

    // Bounds 10, 50, 500: quantity 20 passes over 10 and takes the rule of 50.
    EXPECT_DOUBLE_EQ(calc.GetPrice("A", 20), 2.0 + 0.4 * 20);
    // 5 lies under the lowest bound, 10, so the first rule applies: 1.0 + 0.5 x 5 = 3.5. The fixed
    // part is charged once, not for each piece.
    EXPECT_DOUBLE_EQ(calc.GetPrice("A", 5), 1.0 + 0.5 * 5);
    EXPECT_DOUBLE_EQ(calc.GetPrice("A", 800), 3.0 + 0.3 * 800);   // the last bound's rule
    // B's only bound is 0, which 3 exceeds; being the last bound, it applies all the same: 5 + 1 x
    // 3 = 8.
    EXPECT_DOUBLE_EQ(calc.GetPrice("B", 3), 5.0 + 3.0);
    EXPECT_DOUBLE_EQ(calc.GetPrice("C", 3), 0.0);

    // Bound 5's query also takes a rule bounded 50 when it comes first.
    calc.Rules() = {{"D", "", "7", "0", "50", ""}, {"D", "", "9", "0", "5", ""}};
    // With unit prices of 0 the result is the fixed price alone, which shows the rule taken.
    EXPECT_DOUBLE_EQ(calc.GetPrice("D", 1), 7.0);
}

} // namespace
} // namespace fw
