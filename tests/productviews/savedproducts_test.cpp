// The product file's rules and the saved-products list with its page objects.

#include "catalogue/cataloguerecord.h"
#include "common/labappenv.h"
#include "core/shared/xmlfile.h"
#include "productviews/store/productfile.h"
#include "productviews/store/savedproducts.h"
#include "storefixture.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>

// Product specs name only the fields that matter to a case.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace fs = std::filesystem;
using namespace fw;
using fwtest::ProductSpec;
using fwtest::StoreFixture;

namespace {

// Registering from a namespace-scope initializer makes the environment known before main runs the
// tests. GoogleTest takes ownership of the object, so nothing here deletes it.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Reads in binary so that the bytes compared are those on disk, without line-end translation. A
// file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Takes the member's kind from the object's own table, so the caller need not know whether a name
// is a property or a method. An unknown name fails the test and is then tried as a method. A call
// that hands back no value gives -999, a number no expectation in these tests uses.
int32_t CallLong(IScriptObject& object, std::string_view name, std::vector<CScriptValue> args = {})
{
    std::optional<CScriptValue> answer;
    const ScriptMember* member = CScriptDispatcher::FindMember(object.GetScriptMembers(), name);
    EXPECT_NE(member, nullptr) << name;
    CScriptDispatcher::Call(object, name, member ? member->kind : ScriptKind::Method, args,
                            [&](CScriptValue v) { answer = std::move(v); });
    return answer ? answer->ToLong() : -999;
}

// Calls the member as a method with the position as its single argument. No answer gives null, so
// a test for a position out of range simply compares with nullptr.
ScriptObjectPtr CallObject(IScriptObject& object, std::string_view name, int32_t pos)
{
    std::optional<CScriptValue> answer;
    std::vector<CScriptValue> args{CScriptValue(pos)};
    CScriptDispatcher::Call(object, name, ScriptKind::Method, args, [&](CScriptValue v) { answer = std::move(v); });
    return answer ? answer->ToObject() : nullptr;
}

// Null and objects of another type both give an empty string, because dynamic_cast of a null
// pointer is null. A failed lookup then shows up as a wrong folder and not as a crash.
std::string FolderOf(const ScriptObjectPtr& object)
{
    auto* product = dynamic_cast<CSavedProduct*>(object.get());
    return product ? product->m_strFolder : std::string();
}

} // namespace

TEST(ProductFile, HeaderRoundTripKeepsLatin1AndScramblingRule)
{
    // Only "no" itself writes the file plain.
    struct Case { std::optional<std::string> value; bool plain; };
    for (const Case& c : {Case{"no", true}, Case{"No", false}, Case{"", false}, Case{std::nullopt, false}}) {
        fwtest::TempDir dir;
        // An absent setting is passed on as empty text and so takes the scrambled branch.
        const bool scrambled = IsProdXmlScrambled(c.value ? *c.value : std::string());
        EXPECT_EQ(scrambled, !c.plain);
        CXmlNode root("product");
        CProductHeader h;
        h.classification = 2;
        h.productCode = "ALB-A4";
        h.name = "\xC3\xA9t\xC3\xA9";   // "été"
        h.constellation = 3;
        h.theme = 2;
        h.packageGuid = "P";
        h.productGuid = "Q";
        h.obliged = 1;
        h.predefProdId = 7;
        h.autoFillSpreadPos = 4;
        AppendProductHeader(root, h);
        ASSERT_EQ(WriteProductFile(dir.path(), root, scrambled), 0);

        const std::string bytes = ReadAll(dir / "product.dat");
        // ScrambleText undoes itself: applied to scrambled bytes it gives the plain XML back, so
        // the text checks below serve all four cases.
        const std::string plain = scrambled ? ScrambleText(bytes) : bytes;
        EXPECT_EQ(bytes.rfind("<?xml", 0) == 0, c.plain);
        EXPECT_EQ(plain.rfind("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>", 0), 0u);
        // The header's name is UTF-8, where each é takes the two bytes C3 A9. The declared
        // ISO-8859-1 needs the writer to turn each pair into one byte.
        EXPECT_NE(plain.find("<name>\xE9t\xE9</name>"), std::string::npos) << "é is the byte 0xE9";

        std::unique_ptr<CXmlNode> back;
        ASSERT_EQ(LoadProductFile(dir.path(), scrambled, back), 0);
        // Children 1 to 13 in the writer's order, nothing more.
        std::vector<std::string> names;
        for (const auto& child : back->Children())
            names.push_back(child->Name());
        // The description, descname and parentguid fields were not set above and are still
        // expected: a field without a value gets its element too, which keeps the order and number
        // of children fixed.
        EXPECT_EQ(names, (std::vector<std::string>{"classification", "productcode", "description", "descname",
                                                   "name", "constellation", "theme", "packageguid", "productguid",
                                                   "parentguid", "productobliged", "predefprodid",
                                                   "autofillspreadpos"}));
        CProductHeader r;
        ReadProductHeader(*back, r);
        EXPECT_EQ(r.name, h.name);
        EXPECT_EQ(r.obliged, 1);
        EXPECT_EQ(r.predefProdId, 7);
        EXPECT_EQ(r.autoFillSpreadPos, 4);
        // The other rule cannot read it.
        std::unique_ptr<CXmlNode> wrong;
        // Reading with the wrong rule may fail, or may give a tree that is no product. The order
        // of the two conditions matters: the tree is looked into only after a load that answered
        // 0.
        EXPECT_TRUE(LoadProductFile(dir.path(), !scrambled, wrong) != 0 || wrong->Name() != "product");
    }
}

// The file is 8-bit text; where its bytes also form UTF-8 ("ß½" is
// "\xDF\xBD") the title still reads as written, in both settings.
TEST(ProductFile, TitlesReadBackAsWritten)
{
    // In ISO-8859-1 the first text is DF BD and the second C3 A9, and both pairs are also valid
    // UTF-8, so a reader that guesses the encoding would get one wrong character. The third has
    // bytes that are not valid UTF-8, and the last, the euro sign, has no place in ISO-8859-1 at
    // all. The literal is split before "e" because a hex escape would take that letter as a
    // further digit.
    const char* texts[] = {"\xC3\x9F\xC2\xBD", "\xC3\x83\xC2\xA9", "Gr\xC3\xBC\xC3\x9F" "e", "\xE2\x82\xAC"};
    for (const char* text : texts) {
        for (bool scrambled : {false, true}) {
            SCOPED_TRACE(std::string(text) + (scrambled ? " scrambled" : " plain"));
            fwtest::TempDir dir;
            CXmlNode root("product");
            CProductHeader h;
            h.classification = 2;
            h.name = text;
            h.descName = std::string("Album ") + text;
            AppendProductHeader(root, h);
            ASSERT_EQ(WriteProductFile(dir.path(), root, scrambled), 0);
            std::unique_ptr<CXmlNode> back;
            ASSERT_EQ(LoadProductFile(dir.path(), scrambled, back), 0);
            CProductHeader r;
            ReadProductHeader(*back, r);
            EXPECT_EQ(r.name, h.name);
            EXPECT_EQ(r.descName, h.descName);
        }
    }
}

// A missing folder and an empty path both answer -1. The product written first must still load
// with its old name afterwards.
TEST(ProductFile, FailedWriteIsReportedAndKeepsTheOldFile)
{
    fwtest::TempDir dir;
    CXmlNode root("product");
    root.AddTextChild("name", "old");
    ASSERT_EQ(WriteProductFile(dir.path(), root, false), 0);
    // A folder in the place of the temporary file's folder: a missing folder.
    EXPECT_EQ(WriteProductFile(dir / "missing", root, false), -1);
    EXPECT_EQ(WriteProductFile("", root, false), -1);
    std::unique_ptr<CXmlNode> back;
    ASSERT_EQ(LoadProductFile(dir.path(), false, back), 0);
    EXPECT_EQ(back->GetChildText("name"), "old");
}

TEST(ProductFile, CleanupDeletesOnlyUnusedSixDigitPictures)
{
    fwtest::TempDir dir;
    // Each name tests one part of the rule. 000003.JPG shows that the extension's case does not
    // matter; 12345a has a letter, 0000001 has seven digits, and 000004.png has another extension.
    for (const char* name : {"000001.jpg", "000002.jpg", "000003.JPG", "thumbnail.jpg", "thumb_1.jpg",
                             "12345a.jpg", "0000001.jpg", "000004.png"})
        std::ofstream(dir / name) << "x";
    // The link's name fits the pattern and is not in the used list, yet it must stay: links are
    // left alone.
    fs::create_symlink(dir / "000001.jpg", dir / "000009.jpg");
    // The answer is the number of files deleted, here 000001.jpg and 000003.JPG; 000002.jpg fits
    // the pattern but is in use.
    EXPECT_EQ(DeleteUnusedPictures(dir.path(), {"000002.jpg"}), 2);
    // The link's target, 000001.jpg, is gone by now. A plain exists would follow the link and
    // answer false, so symlink_status asks about the link itself.
    for (const char* kept : {"000002.jpg", "thumbnail.jpg", "thumb_1.jpg", "12345a.jpg", "0000001.jpg",
                             "000004.png", "000009.jpg"})
        EXPECT_TRUE(fs::exists(fs::symlink_status(dir / kept))) << kept;
    EXPECT_FALSE(fs::exists(dir / "000001.jpg"));
    EXPECT_FALSE(fs::exists(dir / "000003.JPG"));
}

TEST(ProductFile, ProductFolderMustBeSixDigitsRightInItsKindFolder)
{
    fwtest::TempDir dir;
    const fs::path kind = dir / "Album";
    fs::create_directories(kind / "000001");
    fs::create_directories(kind / "00001");
    fs::create_directories(kind / "00000a");
    fs::create_directories(kind / "000001" / "000002");
    fs::create_directories(dir / "Other" / "000003");
    fs::create_directory_symlink(dir / "Other" / "000003", kind / "000004");
    EXPECT_TRUE(IsProductFolderOf(kind / "000001", kind));
    // With a trailing slash the last path component is empty, so the check has to cope with that
    // spelling before it looks at the six digits.
    EXPECT_TRUE(IsProductFolderOf((kind / "000001").string() + "/", kind));
    EXPECT_FALSE(IsProductFolderOf(kind / "00001", kind));
    EXPECT_FALSE(IsProductFolderOf(kind / "00000a", kind));
    // The name has six digits and lies below the kind folder, but its direct parent is another
    // product folder.
    EXPECT_FALSE(IsProductFolderOf(kind / "000001" / "000002", kind));
    EXPECT_FALSE(IsProductFolderOf(dir / "Other" / "000003", kind));
    // The text begins with the kind folder, but the ".." leads to Other, so comparing the start of
    // the path would not be enough.
    EXPECT_FALSE(IsProductFolderOf(kind / ".." / "Other" / "000003", kind));
    EXPECT_FALSE(IsProductFolderOf(kind / "000004", kind)) << "a link";
    EXPECT_FALSE(IsProductFolderOf(kind / "000005", kind)) << "missing";
    EXPECT_FALSE(IsProductFolderOf("", kind));
    // This folder was not created: the id comes from the name alone, and the leading zeros do not
    // make it octal.
    EXPECT_EQ(ProductIdOfFolder((kind / "000012").string()), 12);
}

TEST(SavedProducts, RescanListsProductsInOrderAndSkipsBadFolders)
{
    StoreFixture f;
    // Written in the order 10, 2 to show that the list sorts by folder and does not keep the order
    // of writing.
    f.Write(10, {.name = "Ten"});
    f.Write(2, {.name = "Two"});
    f.Write(3, {.name = "Root", .rootName = "basket"});
    f.Write(4, {.classification = 6, .code = "CARD-A6"});
    // A card's file in the album folder: another classification.
    fs::create_directories(f.KindFolder(2) / "000005");
    fs::copy_file(fs::path(f.KindFolder(6)) / "000004" / "product.dat", f.KindFolder(2) / "000005" / "product.dat");
    fs::create_directories(f.KindFolder(2) / "00000a");
    // A valid album file in a folder whose name has a letter: the name alone rules it out.
    fs::copy_file(f.KindFolder(2) / "000002" / "product.dat", f.KindFolder(2) / "00000a" / "product.dat");
    fs::create_directories(f.KindFolder(2) / "000006");   // no file
    f.list->Rescan();

    // Of the album folders 000002 and 000010 remain. 000003 has another root element, 000005 holds
    // a card's file, 00000a is not six digits and 000006 has no file.
    EXPECT_EQ(CallLong(*f.list, "numAlbums"), 2);
    EXPECT_EQ(CallLong(*f.list, "numCards"), 1);
    EXPECT_EQ(CallLong(*f.list, "numAgendas"), 0);
    EXPECT_EQ(FolderOf(CallObject(*f.list, "getAlbum", 0)), (f.KindFolder(2) / "000002").string());
    EXPECT_EQ(FolderOf(CallObject(*f.list, "getAlbum", 1)), (f.KindFolder(2) / "000010").string());
    EXPECT_EQ(CallObject(*f.list, "getAlbum", 2), nullptr);
    EXPECT_EQ(CallObject(*f.list, "getAlbum", -1), nullptr);

    auto album = CallObject(*f.list, "getAlbum", 0);
    ASSERT_TRUE(album);
    auto& entry = dynamic_cast<CSavedProduct&>(*album);
    EXPECT_EQ(entry.m_nProductId, 2);
    EXPECT_EQ(entry.m_strName, "Two");
    EXPECT_EQ(entry.m_strTitle, "Title ALB-A4");
    // The fixture's header sets no dates, so they do not come from the spec above. The date test
    // further down moves today across these same two days.
    EXPECT_EQ(entry.m_strWarningDate, "20301101");
    EXPECT_EQ(entry.m_strExpirationDate, "20301231");
    EXPECT_EQ(entry.m_strThumbPath, (f.KindFolder(2) / "000002" / "thumbnail.jpg").string());
    // The time differs from run to run, so only its length is checked.
    EXPECT_EQ(entry.m_strModTime.size(), 19u);
    // The method tables keep their counts and order.
    EXPECT_EQ(CSavedProducts::Members().size(), 9u);
    EXPECT_EQ(CSavedProduct::Members().size(), 12u);
    EXPECT_EQ(CSavedProduct::Members()[9].name, "getChild");
    EXPECT_EQ(CSavedProduct::Members()[10].name, "inCart");
    EXPECT_EQ(CSavedProduct::Members()[11].name, "held");
}

TEST(SavedProducts, ChildrenAreReachedOnlyThroughTheirParent)
{
    StoreFixture f;
    f.Write(1, {.name = "Album", .package = "PK", .guid = "A"});
    // The album and the card can both have id 1, since each kind numbers its products in a folder
    // of its own.
    f.Write(1, {.classification = 6, .code = "CARD-A6", .package = "PK", .guid = "C", .parent = "A", .obliged = 1});
    f.Write(2, {.classification = 6, .code = "CARD-A6", .package = "OTHER", .guid = "D", .parent = "A"});
    f.list->Rescan();
    // Both cards name a parent and so are missing from the list of cards, even the one in package
    // OTHER that no listed album takes as its child.
    EXPECT_EQ(CallLong(*f.list, "numCards"), 0);
    auto album = CallObject(*f.list, "getAlbum", 0);
    ASSERT_TRUE(album);
    EXPECT_EQ(CallLong(*album, "numChildren"), 1) << "the package GUID must match too";
    EXPECT_EQ(FolderOf(CallObject(*album, "getChild", 0)), (f.KindFolder(6) / "000001").string());
    EXPECT_EQ(CallObject(*album, "getChild", 1), nullptr);
    // Looks for a child by parent GUID, package GUID, classification and product code together.
    // With a code that does not match, the answer is an empty string.
    EXPECT_EQ(f.list->FindChildFolder("A", "PK", 6, "CARD-A6"), (f.KindFolder(6) / "000001").string());
    EXPECT_EQ(f.list->FindChildFolder("A", "PK", 6, "OTHER"), "");
}

TEST(SavedProducts, DatesCountWithEightCharactersUpToToday)
{
    StoreFixture f;
    f.Write(1, {});
    f.list->Rescan();
    struct Case { const char* today; bool warning; bool expired; };
    // The fixture's product warns from 20301101 and expires on 20301231. On 20301031 neither
    // counts; on the day itself the date already counts, so the comparison includes today.
    for (const Case& c : {Case{"20301031", false, false}, Case{"20301101", true, false},
                          Case{"20301231", true, true}, Case{"20990101", true, true}}) {
        // The clock captures the loop's case by reference and is valid only while the loop runs.
        // It is replaced below before the list asks for the date again.
        f.list->SetTodayClock([&] { return std::string(c.today); });
        EXPECT_EQ(f.list->hasWarningProducts(), c.warning) << c.today;
        EXPECT_EQ(f.list->hasExpiredProducts(), c.expired) << c.today;
    }
    // Six characters never count.
    f.list->Entries()[0]->m_strWarningDate = "203011";
    f.list->SetTodayClock([] { return std::string("20990101"); });
    EXPECT_FALSE(f.list->hasWarningProducts());
}

// The page says before a delete that the cart loses a line: the product's
// own, or one of a product that goes with it. A line the cart does not show
// (partial) or another product of the same kind does not count.
TEST(SavedProducts, InCartTellsWhetherADeleteTakesALineOutOfTheCart)
{
    StoreFixture f;
    const std::string album = f.Write(1, {.package = "PK", .guid = "A"});
    f.Write(1, {.classification = 6, .code = "CARD-A6", .package = "PK", .guid = "C", .parent = "A", .obliged = 1});
    const std::string other = f.Write(2, {.package = "PO", .guid = "O"});
    f.list->Rescan();
    // Asks the listed entry of that folder through the script call, as a page does. A folder that
    // is not listed is an error in the test and is reported with its path.
    const auto inCart = [&](const std::string& folder) {
        for (const SavedProductPtr& e : f.list->Entries())
            if (e->m_strFolder == folder)
                return CallLong(*e, "inCart") != 0;
        ADD_FAILURE() << folder;
        return false;
    };
    // Puts one line of package PK with product id 1 in the basket. The last argument marks it as
    // partial, the kind the cart does not show.
    const auto put = [&](int c, const char* code, const char* guid, const char* parent, int partial) {
        CBasketProduct p;
        p.SetClassification(c);
        p.SetProductCode(code);
        p.SetProductGuid(guid);
        p.SetPackageGuid("PK");
        p.SetParentGuid(parent);
        p.SetProductId(1);
        p.SetQuantity(1);
        p.SetPartial(partial);
        f.host.m_Basket.Put(p);
    };
    EXPECT_FALSE(inCart(album));
    put(6, "CARD-A6", "C", "A", 0);   // the card alone: shown only beside its album
    EXPECT_FALSE(inCart(album));
    put(2, "ALB-A4", "A", "", 1);
    EXPECT_FALSE(inCart(album));
    put(2, "ALB-A4", "A", "", 0);
    EXPECT_TRUE(inCart(album));
    // The same kind and product code as the album in the cart, but other GUIDs: the match goes by
    // the product and not by its type.
    EXPECT_FALSE(inCart(other));
}

TEST(SavedProducts, DeleteProductRemovesChildrenAndBasketEntries)
{
    StoreFixture f;
    const std::string album = f.Write(1, {.package = "PK", .guid = "A"});
    const std::string card = f.Write(1, {.classification = 6, .code = "CARD-A6", .package = "PK", .guid = "C",
                                         .parent = "A", .obliged = 1});
    f.list->Rescan();
    CBasket& basket = f.host.m_Basket;
    // The tuples deduce their string literals as const char*, so both have the same type even
    // though the texts differ in length. The loop over a braced list needs that.
    for (auto [c, code, guid, parent] : {std::tuple{2, "ALB-A4", "A", ""}, std::tuple{6, "CARD-A6", "C", "A"}}) {
        CBasketProduct p;
        p.SetClassification(c);
        p.SetProductCode(code);
        p.SetProductGuid(guid);
        p.SetPackageGuid("PK");
        p.SetParentGuid(parent);
        p.SetProductId(1);
        p.SetQuantity(2);
        basket.Put(p);
    }
    // To a page deleteProduct answers 0 for done, 1 for a folder it refuses and 2 for a product
    // held by a paid order. The C++ method DeleteProduct counts the other way: 1 for done and 0
    // for refused.
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(album)}), 0);
    EXPECT_FALSE(fs::exists(album));
    EXPECT_FALSE(fs::exists(card));
    // The card was deleted with its album although it was not named in the call: its entry, its
    // folder and its basket line must all be gone.
    EXPECT_TRUE(f.list->Entries().empty());
    EXPECT_EQ(basket.GetQuantity("A"), 0);
    EXPECT_EQ(basket.GetQuantity("C"), 0);
}

// A product a paid, undelivered order is made of stays, and so does the
// product it comes with (deleting that would take it along).
TEST(SavedProducts, AProductOfAPaidOrderIsNotDeleted)
{
    StoreFixture f;
    const std::string album = f.Write(1, {.package = "PK", .guid = "A"});
    const std::string card = f.Write(1, {.classification = 6, .code = "CARD-A6", .package = "PK", .guid = "C",
                                         .parent = "A", .obliged = 1});
    const std::string other = f.Write(2, {.package = "PO", .guid = "O"});
    f.list->Rescan();
    // Only the card is in the order. The album is refused as well, because its deletion would
    // include the card.
    f.host.paidFolders = {card};
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(album)}), 2);
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(card)}), 2);
    EXPECT_TRUE(fs::exists(album));
    EXPECT_TRUE(fs::exists(card));
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(other)}), 0);
    EXPECT_FALSE(fs::exists(other));
    // Delivered: the order holds nothing any more.
    f.host.paidFolders.clear();
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(album)}), 0);
    EXPECT_FALSE(fs::exists(card));
}

TEST(SavedProducts, PageGivenAndForeignFoldersAreRefused)
{
    StoreFixture f;
    const std::string listed = f.Write(1, {});
    f.list->Rescan();
    // Not listed (written after the scan) but a real product folder.
    const std::string unlisted = f.Write(2, {});
    // The folder is a proper product folder, but a page may name only what the last scan or an add
    // put in the list.
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(unlisted)}), 1);
    EXPECT_TRUE(fs::exists(unlisted));
    // Folders outside the kind folders, also under a listed name's disguise.
    fs::create_directories(f.dir / "victim");
    std::ofstream(f.dir / "victim" / "keep.txt") << "x";
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue((f.dir / "victim").string())}), 1);
    // The second argument forces the deletion of a folder that cannot be matched with a listed
    // product. It does not lift the rule that the folder must lie right in a kind folder.
    EXPECT_EQ(f.list->DeleteProduct((f.dir / "victim").string(), true), 0);
    // From Products/Album/000001 the three ".." climb to the fixture's own folder, so the path
    // ends at victim although it starts with a listed product.
    EXPECT_EQ(f.list->DeleteProduct(listed + "/../../../victim", true), 0);
    EXPECT_TRUE(fs::exists(f.dir / "victim" / "keep.txt"));
    // A link named like a product folder.
    fs::create_directory_symlink(f.dir / "victim", f.KindFolder(2) / "000007");
    // Following the link would empty the folder it points to, so keep.txt is checked once more.
    EXPECT_EQ(f.list->DeleteProduct((f.KindFolder(2) / "000007").string(), true), 0);
    EXPECT_TRUE(fs::exists(f.dir / "victim" / "keep.txt"));
    // A forced deletion of an unreadable product folder removes it.
    fs::create_directories(f.KindFolder(2) / "000008");
    // The folder is empty, so there is no product file to compare with a list entry. Without force
    // it is left alone, with force it goes.
    EXPECT_EQ(f.list->DeleteProduct((f.KindFolder(2) / "000008").string(), false), 0);
    EXPECT_EQ(f.list->DeleteProduct((f.KindFolder(2) / "000008").string(), true), 1);
    EXPECT_FALSE(fs::exists(f.KindFolder(2) / "000008"));
}

TEST(SavedProducts, DeletingASelfParentProductEnds)
{
    StoreFixture f;
    // Two products naming each other, and one naming itself.
    const std::string a = f.Write(1, {.package = "PK", .guid = "A", .parent = "B"});
    const std::string b = f.Write(2, {.package = "PK", .guid = "B", .parent = "A"});
    const std::string self = f.Write(3, {.package = "S", .guid = "S", .parent = "S"});
    f.list->Rescan();
    // Children are found by parent GUID, and this product is its own child. The deletion has to
    // stop instead of calling itself again without end.
    EXPECT_EQ(f.list->DeleteProduct(self, false), 1);
    // A takes B along as its child, and B in turn names A as its child. The answer is 1 though two
    // folders go: it means done and is not a count.
    EXPECT_EQ(f.list->DeleteProduct(a, false), 1);
    EXPECT_FALSE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_FALSE(fs::exists(self));
}

TEST(SavedProducts, ChangedFileIsNotDeletedAndReSaveReplacesTheEntry)
{
    StoreFixture f;
    const std::string folder = f.Write(1, {.name = "Old", .guid = "G1"});
    f.list->Rescan();
    // Overwrites the file in the same folder without a new scan, so the list still holds G1 while
    // the file says G2.
    f.Write(1, {.name = "New", .guid = "G2"});
    // The file is no longer the listed product.
    EXPECT_EQ(f.list->DeleteProduct(folder, false), 0);
    EXPECT_TRUE(fs::exists(folder));
    f.list->AddProduct(2, folder);
    EXPECT_EQ(f.list->Entries()[0]->m_strProductGuid, "G1") << "a plain add keeps a listed entry";
    // With the third argument set, the entry for this folder is read again and replaced in place.
    // The list must not grow to two entries for one folder.
    f.list->AddProduct(2, folder, true);
    ASSERT_EQ(f.list->Entries().size(), 1u);
    EXPECT_EQ(f.list->Entries()[0]->m_strProductGuid, "G2");
    EXPECT_EQ(f.list->Entries()[0]->m_strName, "New");
}

TEST(SavedProducts, SameNameIgnoresCaseIncludingLatin1Letters)
{
    StoreFixture f;
    const std::string a = f.Write(1, {.name = "\xC3\xA9t\xC3\xA9"});        // été
    // In UTF-8 É is C3 89 and é is C3 A9, so lowering only the letters A to Z would not see these
    // two names as equal.
    const std::string b = f.Write(2, {.name = "\xC3\x89T\xC3\x89", .guid = "G2"});   // ÉTÉ
    const std::string card = f.Write(3, {.classification = 6, .code = "CARD-A6", .name = "\xC3\xA9t\xC3\xA9"});
    f.list->Rescan();
    // The folder passed in is the product's own and is left out of the search, and the
    // classification limits it to one kind. That leaves b, neither a itself nor the card.
    auto same = f.list->FindSameName("\xC3\xA9t\xC3\xA9", a, 2);
    ASSERT_TRUE(same);
    EXPECT_EQ(same->m_strFolder, b);
    EXPECT_FALSE(f.list->FindSameName("other", a, 2));
    f.list->DeleteSameName("\xC3\xA9t\xC3\xA9", a, 2);
    EXPECT_TRUE(fs::exists(a));
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(fs::exists(card)) << "another kind";
    f.list->SetProductName(a, "Renamed");
    CSavedProduct found;
    ASSERT_EQ(f.list->FindByFolder(a, found), 1);
    EXPECT_EQ(found.m_strName, "Renamed");
    // The fixture's default GUIDs belong to both the album and the card, so only the answer is
    // checked here and not which product was found.
    EXPECT_EQ(f.list->FindByGuids("G", "PKG", found), 1);
    EXPECT_EQ(f.list->FindByGuids("G", "nope", found), 0);
}

// Products that never got a name are not namesakes of each other, a name
// never reaches a product of another name, and a product is never its own
// namesake however its folder is spelled.
TEST(SavedProducts, SameNameNeverTakesANamelessOrOtherwiseNamedProduct)
{
    StoreFixture f;
    const std::string nameless1 = f.Write(1, {.name = ""});
    const std::string nameless2 = f.Write(2, {.name = "", .guid = "G2"});
    const std::string r1 = f.Write(3, {.name = "R1", .guid = "G3"});
    const std::string r10 = f.Write(4, {.name = "R10", .guid = "G4"});
    f.list->Rescan();
    // Written after the scan and so not in the list, like a product that is just being saved for
    // the first time.
    const std::string newFolder = f.Write(5, {.name = "", .guid = "G5"});

    EXPECT_TRUE(f.list->SameNameFolders("", newFolder, 2).empty());
    EXPECT_FALSE(f.list->FindSameName("", newFolder, 2));
    f.list->DeleteSameName("", newFolder, 2);
    f.list->DeleteSameName("R2", newFolder, 2);
    // "R" is the beginning of both R1 and R10, so this shows that the whole name must match.
    f.list->DeleteSameName("R", newFolder, 2);
    for (const std::string& kept : {nameless1, nameless2, r1, r10})
        EXPECT_TRUE(fs::exists(kept)) << kept;
    // Its own folder, spelled with a trailing separator or a doubled one.
    EXPECT_TRUE(f.list->SameNameFolders("r1", r1 + "/", 2).empty());
    EXPECT_TRUE(f.list->SameNameFolders("r1", fs::path(r1).parent_path().string() + "//000003", 2).empty());
    // Seen from another folder the same name does find r1, which proves that the two empty answers
    // above come from leaving out its own folder. "r1" and "R1" differ only in case.
    EXPECT_EQ(f.list->SameNameFolders("r1", newFolder, 2), std::vector<std::string>{r1});
}

TEST(SavedProducts, SampleLabProductsAndTheirLinkedCard)
{
    StoreFixture f;
    // The fixture has already made empty kind folders; they are removed so that the tree is the
    // sample's alone. Agenda is then made again in case the sample has no such folder.
    fs::remove_all(f.dir / "Products");
    fs::copy(fwtest::LabFolder() / "Products", f.dir / "Products", fs::copy_options::recursive);
    fs::create_directories(f.dir / "Products" / "Agenda");
    f.list->Rescan();
    EXPECT_EQ(CallLong(*f.list, "numAlbums"), 3);
    EXPECT_EQ(CallLong(*f.list, "numCards"), 3) << "the linked card is the album's child, not listed";
    // Position 2 is the last of the three albums, since the list is in folder order.
    auto wedding = CallObject(*f.list, "getAlbum", 2);
    ASSERT_TRUE(wedding);
    EXPECT_EQ(FolderOf(wedding), (f.KindFolder(2) / "000010").string());
    EXPECT_EQ(dynamic_cast<CSavedProduct&>(*wedding).m_strThumbPath,
              (f.KindFolder(2) / "000010" / "thumbnail.jpg").string());
    ASSERT_EQ(CallLong(*wedding, "numChildren"), 1);
    EXPECT_EQ(FolderOf(CallObject(*wedding, "getChild", 0)), (f.KindFolder(6) / "000002").string());
    // Deleting the album takes its card along.
    EXPECT_EQ(CallLong(*f.list, "deleteProduct", {CScriptValue(FolderOf(wedding))}), 0);
    EXPECT_FALSE(fs::exists(f.KindFolder(6) / "000002"));
    // This card is not linked to the album and must outlive it.
    EXPECT_TRUE(fs::exists(f.KindFolder(6) / "000001"));
}
