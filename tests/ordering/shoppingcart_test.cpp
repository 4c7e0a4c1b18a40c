/*
 * Checks CShoppingCart, which turns the flat basket into items of one or more products, answers
 * questions by item and product index, and writes changes back to the basket. The fake document
 * holds a real basket and catalogue in a temporary folder, so a test can reload the file and see
 * what was saved. The usual order is Add, Fill, Rebuild, since the cart picks up products put in
 * the basket when it is rebuilt. The last two tests deal with products saved again after their
 * checks and with the number of frames that may stay empty.
 */
#include "ordering/shoppingcart.h"

#include <map>
#include <vector>

#include <gtest/gtest.h>

#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "ordering/ordercalculation.h"
#include "ordering/productordercheck.h"
#include "ordering/scriptexternal.h"
#include "orderfixture.h"

namespace fw {
namespace {

namespace fs = std::filesystem;

// Album types grouping by code (1) and not (0), cards grouping by web code
// (2) under two product codes, prints with a minimum, a kind-9 box.
const char kCartCatalogue[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<productdefinitions>
  <version>3</version>
  <producttype><id>1</id><classification>2</classification><productcode>ALB</productcode><webprodcode>W-ALB</webprodcode><groupbycode>1</groupbycode><minpages>20</minpages></producttype>
  <producttype><id>2</id><classification>2</classification><productcode>ALB0</productcode><webprodcode>W-ALB0</webprodcode><groupbycode>0</groupbycode></producttype>
  <producttype><id>3</id><classification>6</classification><productcode>CARD</productcode><webprodcode>W-CARD</webprodcode><groupbycode>2</groupbycode><minquantity>10</minquantity></producttype>
  <producttype><id>4</id><classification>6</classification><productcode>CARDX</productcode><webprodcode>W-CARD</webprodcode><groupbycode>2</groupbycode><minquantity>10</minquantity></producttype>
  <producttype><id>5</id><classification>1</classification><productcode>PRINT</productcode><webprodcode>W-PRINT</webprodcode><groupbycode>1</groupbycode><minquantity>5</minquantity></producttype>
  <producttype><id>6</id><classification>9</classification><productcode>BOX</productcode><webprodcode>W-BOX</webprodcode></producttype>
</productdefinitions>
)";

// Members are destroyed in reverse order, so dir, declared first, goes last and the folder
// outlives the store and the basket that use it.
class FakeCartDocument : public ICartDocument {
public:
    FakeCartDocument()
    {
        WriteFileAtomically(dir / "products.ini", kCartCatalogue);
        store.LoadFile(dir / "products.ini", false);
        basket.SetFolder(dir.path().string());
        basket.SetScrambled(false);
        basket.SetProdDef(&store);
    }
    CBasket& GetCartBasket() override { return basket; }
    std::shared_ptr<const CProdDef> GetCartCatalogue() const override { return store.Get(); }
    bool AreProductFilesScrambled() const override { return false; }
    // Counts the calls; a test sets calculationResult to 0 to make the calculation fail.
    int CalculateCartOnline() override
    {
        ++calculations;
        return calculationResult;
    }
    std::shared_ptr<COrderCalculation> GetCartCalculation() override { return calculation; }
    void SetCartSetting(const std::string& name, const std::string& value) override { settings[name] = value; }
    // Returns the key itself, so the tests expect text keys and do not depend on a language.
    std::string GetCartText(const std::string& key) const override { return key; }

    // A product in the basket; quantity 1 unless given.
    CBasketProduct& Add(int classification, const std::string& code, const std::string& guid,
                        const std::string& parent = {}, int quantity = 1)
    {
        CBasketProduct p = fwtest::MakeProduct(classification, code, 1, (dir / guid).string(), guid);
        p.m_strParentGuid = parent;
        p.m_nQuantity = quantity;
        p.m_strTitle = "title " + guid;
        p.m_strDescName = "desc " + guid;
        // Saved products need their file to survive a reload of the basket.
        fs::create_directories(dir / guid);
        WriteFileAtomically(dir / guid / "product.dat", "<product/>");
        added.push_back(p);
        // A deque keeps references to its elements valid when more are pushed at the end, so a
        // test may hold on to this one. Changes made through it reach the basket at Fill, not
        // before.
        return added.back();
    }
    void Fill()
    {
        for (const CBasketProduct& p : added)
            basket.Put(p);
    }
    // The basket as saved.
    CBasket Saved() const
    {
        // A second basket reads the file afresh, so it shows what was written to disk and not what
        // basket holds in memory.
        CBasket saved;
        saved.SetFolder(dir.path().string());
        saved.SetScrambled(false);
        saved.SetProdDef(&store);
        saved.Load();
        return saved;
    }

    fwtest::TempDir dir;
    CProdDefStore store;
    CBasket basket;
    std::deque<CBasketProduct> added;
    std::map<std::string, std::string> settings;
    std::shared_ptr<COrderCalculation> calculation = std::make_shared<COrderCalculation>();
    int calculations = 0;
    int calculationResult = 1;
};

// The items as lists of product guids.
std::vector<std::vector<std::string>> Layout(const CShoppingCart& cart)
{
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < cart.getNumItems(); ++i) {
        out.emplace_back();
        for (int j = 0; j < cart.getNumProducts(i); ++j)
            out.back().push_back(cart.getProductGuid(i, j));
    }
    return out;
}

using Layouts = std::vector<std::vector<std::string>>;

// Products without a parent group by the setting of their type, while a child goes into its
// parent's item. A parent with a child takes no other product in: a1 with x1 stays apart from a2,
// though both are ALB. A product without a catalogue type gets no item, nor does a child whose
// parent is partial or missing.
TEST(ShoppingCart, GroupsTheBasketIntoItems)
{
    struct Product {
        int classification;
        const char* code;
        const char* guid;
        const char* parent;
        int partial;
    };
    struct Case {
        const char* name;
        std::vector<Product> products;
        Layouts expected;
    };
    // The items do not follow the order of adding: in the last row p1 of classification 1 comes
    // before a1 of classification 2.
    const Case cases[] = {
        {"same code, grouping 1", {{2, "ALB", "a1", "", 0}, {2, "ALB", "a2", "", 0}}, {{"a1", "a2"}}},
        {"same code, grouping 0", {{2, "ALB0", "b1", "", 0}, {2, "ALB0", "b2", "", 0}}, {{"b1"}, {"b2"}}},
        {"child joins its parent, which groups nothing",
         {{2, "ALB", "a1", "", 0}, {9, "BOX", "x1", "a1", 0}, {2, "ALB", "a2", "", 0}},
         {{"a1", "x1"}, {"a2"}}},
        {"partial parent hides its child", {{2, "ALB", "a1", "", 1}, {9, "BOX", "x1", "a1", 0}}, {}},
        {"child of a missing parent", {{9, "BOX", "x1", "nobody", 0}}, {}},
        {"type not in the catalogue", {{2, "GONE", "g1", "", 0}, {2, "ALB", "a1", "", 0}}, {{"a1"}}},
        {"grouping 2 by web code across codes", {{6, "CARD", "c1", "", 0}, {6, "CARDX", "c2", "", 0}}, {{"c1", "c2"}}},
        {"grouping 1 keeps codes apart", {{2, "ALB", "a1", "", 0}, {1, "PRINT", "p1", "", 0}}, {{"p1"}, {"a1"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartDocument doc;
        for (const Product& p : c.products)
            doc.Add(p.classification, p.code, p.guid, p.parent).m_nPartial = p.partial;
        doc.Fill();
        CShoppingCart cart(doc);
        cart.Rebuild();
        EXPECT_EQ(Layout(cart), c.expected);
    }
}

TEST(ShoppingCart, AnswersNothingOutsideItsItems)
{
    FakeCartDocument doc;
    doc.Add(2, "ALB", "a1");
    doc.Fill();
    CShoppingCart cart(doc);
    cart.Rebuild();
    // The cart has one item with one product, so (0, 0) is the one valid pair, and these lie just
    // outside it on both sides of both indexes. Questions get an empty answer; changes return 1,
    // which means refused.
    for (auto [item, prod] : {std::pair {-1, 0}, {1, 0}, {0, -1}, {0, 1}}) {
        EXPECT_EQ(cart.getClassification(item, prod), 0);
        EXPECT_EQ(cart.getName(item, prod), "");
        EXPECT_EQ(cart.getQuantity(item, prod), 0);
        EXPECT_FALSE(cart.checkMinimumQuantity(item, prod));
        EXPECT_EQ(cart.setQuantity(item, prod, 3), 1);
        EXPECT_EQ(cart.removeProduct(item, prod), 1);
    }
    EXPECT_EQ(cart.getNumProducts(5), 0);
    EXPECT_FALSE(cart.hasObligedChildren(-1));
    // The name is the title, the title the description name.
    EXPECT_EQ(cart.getName(0, 0), "title a1");
    EXPECT_EQ(cart.getTitle(0, 0), "desc a1");
}

TEST(ShoppingCart, ModificationTimeOnlyWithAProductFile)
{
    FakeCartDocument doc;
    doc.Add(2, "ALB", "a1");
    // Without a path there is no product.dat to take a time from, yet the product still becomes an
    // item.
    doc.Add(9, "BOX", "x9").m_strPath.clear();   // kind 9 has no folder
    doc.Fill();
    fs::create_directories(doc.dir / "a1");
    WriteFileAtomically(doc.dir / "a1" / "product.dat", "<product/>");
    CShoppingCart cart(doc);
    cart.Rebuild();
    ASSERT_EQ(Layout(cart), (Layouts {{"a1"}, {"x9"}}));
    const std::string time = cart.getMTime(0, 0);
    // Nineteen characters, with '-' at index 4 and ':' at index 13, fit the layout YYYY-MM-DD
    // HH:MM:SS.
    EXPECT_EQ(time.size(), 19u) << time;
    EXPECT_EQ(time[4], '-');
    EXPECT_EQ(time[13], ':');
    EXPECT_EQ(cart.getMTime(1, 0), "");
}

// The obliged BOX child is tied to its lead: 7 on the lead gives 7 and 7, and setting the child
// itself is refused with 1. The obliged CARD child is independent: 3 on the lead leaves it at 1.
// Minimums are not enforced here, so a print takes 1 although its type asks for 5.
TEST(ShoppingCart, SetsQuantities)
{
    struct Case {
        const char* name;
        const char* obliged;   // the code of the album's obliged child; none: two prints
        int item, prod, quantity;
        int result;
        std::vector<int> expected;   // quantities of item 0's entries afterwards
    };
    const Case cases[] = {
        {"one entry of a group", nullptr, 0, 1, 4, 0, {1, 4}},
        {"the line the lab adds follows its lead", "BOX", 0, 0, 7, 0, {7, 7}},
        {"the line the lab adds is not set alone", "BOX", 0, 1, 3, 1, {1, 1}},
        {"an obliged card of the customer's own stays as it is", "CARD", 0, 0, 3, 0, {3, 1}},
        {"and changes alone", "CARD", 0, 1, 12, 0, {1, 12}},
        {"zero changes nothing", nullptr, 0, 1, 0, 1, {1, 1}},
        {"below zero changes nothing", nullptr, 0, 0, -3, 1, {1, 1}},
        {"one is taken, under any minimum", nullptr, 0, 0, 1, 0, {1, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartDocument doc;
        if (c.obliged) {
            doc.Add(2, "ALB", "a1");
            doc.Add(std::string(c.obliged) == "BOX" ? 9 : 6, c.obliged, "x1", "a1").m_nProductObliged = 1;
        } else {
            doc.Add(1, "PRINT", "p1");
            doc.Add(1, "PRINT", "p2");
        }
        doc.Fill();
        CShoppingCart cart(doc);
        cart.Rebuild();
        ASSERT_EQ(cart.getNumProducts(0), 2);
        EXPECT_EQ(cart.setQuantity(c.item, c.prod, c.quantity), c.result);
        const CBasket saved = doc.Saved();
        for (int j = 0; j < 2; ++j) {
            EXPECT_EQ(cart.getQuantity(0, j), c.expected[static_cast<size_t>(j)]);
            // The key still has quantity 1, so Find has to match on something else to reach the
            // changed entry.
            CBasketProduct key = doc.added[static_cast<size_t>(j)];
            if (c.result == 0) {   // a change is saved at once
                EXPECT_EQ(saved.Find(key).m_nQuantity, c.expected[static_cast<size_t>(j)]);
            }
            EXPECT_EQ(doc.basket.Find(key).m_nQuantity, c.expected[static_cast<size_t>(j)]);
        }
    }
}

TEST(ShoppingCart, RemovesProducts)
{
    struct Case {
        const char* name;
        int item, prod;
        int result;
        Layouts after;
        size_t basketAfter;
    };
    // p1 and p2 grouped; a1 with its obliged child x1; b1 alone.
    const Case cases[] = {
        {"the obliged child alone is refused", 1, 1, 1, {{"p1", "p2"}, {"a1", "x1"}, {"b1"}}, 5},
        {"the lead takes its children along", 1, 0, 0, {{"p1", "p2"}, {"b1"}}, 3},
        {"one entry of a group", 0, 0, 0, {{"p2"}, {"a1", "x1"}, {"b1"}}, 4},
        {"the last entry takes its item", 2, 0, 0, {{"p1", "p2"}, {"a1", "x1"}}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartDocument doc;
        doc.Add(2, "ALB", "a1");
        doc.Add(9, "BOX", "x1", "a1").m_nProductObliged = 1;
        doc.Add(1, "PRINT", "p1");
        doc.Add(1, "PRINT", "p2");
        doc.Add(2, "ALB0", "b1");
        doc.Fill();
        // A marker: a successful removal empties this setting, a refused one must leave it.
        doc.settings["product_folder"] = "kept";
        CShoppingCart cart(doc);
        cart.Rebuild();
        // The indexes in the cases rely on this layout, which differs from the order of adding, so
        // the test stops here if it is not met.
        ASSERT_EQ(Layout(cart), (Layouts {{"p1", "p2"}, {"a1", "x1"}, {"b1"}}));
        const std::string before = fwtest::ReadFileBytes(doc.basket.GetFilePath());
        EXPECT_EQ(cart.removeProduct(c.item, c.prod), c.result);
        // There is no Rebuild in between: removeProduct brings the items up to date itself.
        // Removing a1 takes x1 along, so five basket entries become three.
        EXPECT_EQ(Layout(cart), c.after);
        EXPECT_EQ(doc.basket.Products().size(), c.basketAfter);
        EXPECT_EQ(doc.Saved().Products().size(), c.basketAfter);
        if (c.result != 0) {   // refused: the file stays as it was
            EXPECT_EQ(fwtest::ReadFileBytes(doc.basket.GetFilePath()), before);
        }
        EXPECT_EQ(doc.settings["product_folder"], c.result == 0 ? "" : "kept");
    }
}

// Quantities in a group are summed, so its entries pass or fail together: 2 + 3 reaches the 5 of
// the prints, 2 + 2 does not. One short item fails the whole cart: with prints at 5, cards at 4 +
// 5 = 9 of 10 still give false.
TEST(ShoppingCart, MinimumQuantitiesCountGroupsTogether)
{
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, int>> prints;   // PRINT entries (minimum 5), grouped
        std::vector<int> cards;                             // CARD entries (minimum 10), grouped by web code
        std::vector<bool> entryChecks;                      // checkMinimumQuantity of item 0's entries
        bool met;
    };
    const Case cases[] = {
        {"a group adding up", {{"p1", 2}, {"p2", 3}}, {}, {true, true}, true},
        {"a group short of it", {{"p1", 2}, {"p2", 2}}, {}, {false, false}, false},
        {"one entry reaching it", {{"p1", 5}}, {}, {true}, true},
        {"a second item short", {{"p1", 5}}, {4, 5}, {true}, false},
        {"cards across codes", {}, {4, 6}, {true, true}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartDocument doc;
        for (const auto& [guid, quantity] : c.prints)
            doc.Add(1, "PRINT", guid, "", quantity);
        for (size_t n = 0; n < c.cards.size(); ++n)
            doc.Add(6, n == 0 ? "CARD" : "CARDX", "c" + std::to_string(n), "", c.cards[n]);
        doc.Fill();
        CShoppingCart cart(doc);
        cart.Rebuild();
        for (size_t j = 0; j < c.entryChecks.size(); ++j)
            EXPECT_EQ(cart.checkMinimumQuantity(0, static_cast<int32_t>(j)), c.entryChecks[j]) << j;
        EXPECT_EQ(cart.AreMinimumQuantitiesMet(), c.met);
    }
}

TEST(ShoppingCart, MinimumsOfLinkedItemsAndEmptyCarts)
{
    FakeCartDocument doc;
    CShoppingCart cart(doc);
    cart.Rebuild();
    EXPECT_FALSE(cart.AreMinimumQuantitiesMet());   // nothing to order

    // A lead with children counts alone: its child's quantity does not help.
    doc.Add(1, "PRINT", "p1", "", 3);
    // Summed, 3 + 9 would reach the minimum of 5; counted alone, the lead has 3 and falls short.
    doc.Add(1, "PRINT", "p2", "p1", 9);
    doc.Fill();
    cart.Rebuild();
    ASSERT_EQ(Layout(cart), (Layouts {{"p1", "p2"}}));
    EXPECT_FALSE(cart.checkMinimumQuantity(0, 0));
    EXPECT_FALSE(cart.AreMinimumQuantitiesMet());
    // No minimum: always met.
    doc.basket.Put(fwtest::MakeProduct(2, "ALB", 1, "", "solo"));
    cart.Rebuild();
    EXPECT_TRUE(cart.checkMinimumQuantity(1, 0));
    // The page minimum the page tells of; none for a type without one.
    EXPECT_EQ(cart.getMinimumPages(1, 0), 20);
    // A type without a page minimum and an index past the end both give 0, so a caller cannot tell
    // them apart.
    EXPECT_EQ(cart.getMinimumPages(0, 0), 0);
    EXPECT_EQ(cart.getMinimumPages(5, 0), 0);
}

TEST(ShoppingCart, ActionCodeAndPrices)
{
    FakeCartDocument doc;
    CShoppingCart cart(doc);
    // Needs no Rebuild first, and the code is in the basket file when the call returns, without a
    // separate save.
    EXPECT_EQ(cart.setActionCode("SPRING"), 0);
    EXPECT_EQ(cart.getActionCode(), "SPRING");
    EXPECT_EQ(doc.Saved().GetActionCode(), "SPRING");

    EXPECT_TRUE(cart.calculatePrices());
    doc.calculationResult = 0;
    EXPECT_FALSE(cart.calculatePrices());
    EXPECT_EQ(doc.calculations, 2);
    // The document's own result object is handed out, even after the failed second calculation.
    EXPECT_EQ(cart.calculatedPriceResponse(), doc.calculation);
}

} // namespace
} // namespace fw

namespace fw {
namespace {

// A saved album of spreads of two pages, `empty` of every two frames empty.
std::string AlbumFile(const std::string& name, int spreads, int empty)
{
    // A spread has two pages with one photo each, so 6 spreads give 12 pages and 12 frames, and
    // with `empty` at 1 half of them count as empty. Only numemptypics says so; the photo elements
    // look the same either way.
    std::string text = "<product><name>" + name + "</name>";
    for (int i = 0; i < spreads; ++i)
        text += "<spread><spreadid>2</spreadid><numemptypics>" + std::to_string(empty) +
                "</numemptypics><page><photo/></page><page><photo/></page></spread>";
    return text + "</product>";
}

// The cart brings its lines up to the product as saved now; a product saved
// since Into the cart checked it is checked again before check-out, with
// Into the cart's words, and goes only on Yes to every question.
TEST(ShoppingCart, AProductSavedSinceItsChecksIsCheckedAgain)
{
    struct Case {
        const char* name;
        int spreads, empty;
        std::vector<bool> answers;   // to the questions, in order
        std::vector<std::string> words;
        bool ordered;
    };
    // ALB asks for 20 pages: 6 spreads give 12 and raise the first question, 10 give exactly 20
    // and pass. With one of two frames empty the customer is asked; with both empty the product is
    // refused, and the Yes waiting in answers does not help. A No ends the questions, so the
    // second row shows one text.
    const Case cases[] = {
        {"too few pages and empty frames, both agreed", 6, 1, {true, true},
         {"PRODUCTVIEW_TOO_FEW_PAGES_BODY", "PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY"}, true},
        {"No to the first question", 6, 1, {false}, {"PRODUCTVIEW_TOO_FEW_PAGES_BODY"}, false},
        {"enough pages, nothing empty: no word", 10, 0, {}, {}, true},
        {"most frames empty: refused", 10, 2, {true},
         {"PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_BODY"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCartDocument doc;
        doc.Add(2, "ALB", "a1");
        doc.Fill();
        const fs::path file = doc.dir / "a1" / "product.dat";
        // Replaces the file from Add after Fill, so the basket entry has its old title until
        // Rebuild reads the file. Two spreads are 4 pages, well under 20, but the product is taken
        // as found and nothing is asked.
        ASSERT_EQ(WriteFileAtomically(file, AlbumFile("Sea", 2, 0)), 0);
        CShoppingCart cart(doc);
        cart.Rebuild();
        // Came without a check: taken as it is.
        EXPECT_TRUE(cart.AreChangedProductsChecked());
        EXPECT_EQ(cart.getPages(0, 0), 4);
        EXPECT_EQ(cart.getName(0, 0), "Sea");

        ASSERT_EQ(WriteFileAtomically(file, AlbumFile("Sea again", c.spreads, c.empty)), 0);
        cart.Rebuild();
        EXPECT_EQ(cart.getPages(0, 0), 2 * c.spreads);
        EXPECT_EQ(cart.getName(0, 0), "Sea again");
        // Rebuild writes the new page count to the basket file too, not just to the cart's items.
        EXPECT_EQ(doc.Saved().Find(doc.added[0]).GetPages(), 2 * c.spreads);
        // False in the row without questions as well: the check still has to run before the
        // product counts as checked.
        EXPECT_FALSE(cart.AreChangedProductsChecked());

        std::vector<std::string> shown;
        size_t answered = 0;
        SetScriptMessageBox([&](const std::string& text, const std::string&, bool yesNo, std::function<void(bool)> done) {
            shown.push_back(text);
            // done is called from within the box, so CheckChangedProducts has finished when it
            // returns. A box without yes and no gets false and uses up no answer, and so does a
            // question for which no answer is left.
            done(yesNo && answered < c.answers.size() && c.answers[answered++]);
        });
        // Starts as the opposite of the expected result, so a callback that does not come fails
        // the test.
        bool result = !c.ordered;
        cart.CheckChangedProducts([&](bool ok) { result = ok; });
        SetScriptMessageBox({});
        EXPECT_EQ(result, c.ordered);
        ASSERT_EQ(shown.size(), c.words.size());
        for (size_t i = 0; i < shown.size(); ++i)
            EXPECT_EQ(shown[i], "\"Sea again\": " + c.words[i]);
        // Agreed, it is not asked again, also after a restart.
        EXPECT_EQ(cart.AreChangedProductsChecked(), c.ordered);
        CBasket saved = doc.Saved();
        // The stamp is what remembers the check. After an agreed check, or one without questions,
        // it matches the file as it is now; after a No or a refusal it does not, so the product
        // still counts as unchecked.
        EXPECT_EQ(saved.Find(doc.added[0]).GetCheckedStamp() == ProductFileStamp((doc.dir / "a1").string()),
                  c.ordered);
    }
}

} // namespace
} // namespace fw

namespace fw {
namespace {

// The photos a product takes, as the photo selection shows them: its least
// is exactly where Into the cart stops speaking of empty frames, checked on
// a product of that many frames with every number of photos in it.
TEST(ShoppingCart, ThePhotosAProductTakesEndWhereItsChecksStopAsking)
{
    struct Case {
        const char* name;
        int classification, frames, extra, least, most;
    };
    // The most is frames plus extra, 25 + 34 = 59, but 0 where there are no frames. In the album
    // and planner rows the empty frames must stay below a fifth: 4 of 25 pass and 5 are asked
    // about, so the least is 21; 26 of 135 pass and 27 would be a fifth, so it is 109.
    const Case cases[] = {
        {"the empty album: its cover and two pages", 2, 3, 56, 3, 59},
        {"an album grown to 24 pages: four may stay empty", 2, 25, 34, 21, 59},
        {"a fifth empty is asked about", 2, 5, 0, 5, 5},
        {"a week planner", 5, 135, 0, 109, 135},
        {"a card's frames all", 6, 4, 0, 4, 4},
        {"no frames", 2, 0, 7, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const PhotoRange range = PhotoRangeOf(c.classification, c.frames, c.extra);
        EXPECT_EQ(range.least, c.least);
        EXPECT_EQ(range.most, c.most);
        CProdDefType type;
        type.m_classification.m_value = c.classification;
        // Runs up to frames inclusive, so the full product is tried too, and the row without
        // frames still runs once, on an empty product.
        for (int photos = 0; photos <= c.frames; ++photos) {
            // One frame a spread, the first ones empty.
            CXmlNode product("product");
            for (int i = 0; i < c.frames; ++i) {
                CXmlNode* spread = product.AddChild("spread");
                spread->AddChildInt("spreadid", 2);
                // With 25 frames and 21 photos, spreads 0 to 3 are marked empty and no notice may
                // come; with 20 photos there are five and one must.
                spread->AddChildInt("numemptypics", i < c.frames - photos ? 1 : 0);
                spread->AddChild("page")->AddChild("photo");
            }
            // Other notices may turn up, as the product is otherwise bare, and are passed over.
            // The not-full key is compared by itself because it does not contain EMPTY.
            bool aboutEmpty = false;
            for (const OrderCheckNotice& notice : GetOrderCheckNotices(product, type))
                aboutEmpty = aboutEmpty || notice.body.find("EMPTY") != std::string::npos ||
                             notice.body == "PRODUCTVIEW_NOT_FULL_BODY";
            // Ties the two functions together: moving the threshold in PhotoRangeOf or in
            // GetOrderCheckNotices alone fails here.
            EXPECT_EQ(aboutEmpty, photos < range.least) << photos << " photos";
        }
    }
}

} // namespace
} // namespace fw
