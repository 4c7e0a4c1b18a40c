/*
 * Checks reading, writing and scrambling of XML files as trees of nodes. Two writers are covered:
 * a UTF-8 one that keeps attributes, and an indented Latin-1 one that drops them; their files are
 * read back with the library's parser or the scanner. Saving must replace a file as a whole or
 * leave the old one untouched, which is tested with read-only files and folders and a size limit.
 * Reading must refuse malformed, too deep or exploding documents and keep external content out.
 * The parser library is started once for the whole program, and starts and ends are counted, so
 * tests may add their own pairs.
 */
#include "core/shared/xmlfile.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <functional>
#include <random>
#include <thread>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "common/fuzzfixture.h"
#include "common/obeyfilepermissions.h"
#include "common/tempdir.h"
#include "common/xmldump.h"
#include "core/shared/atomicfile.h"

namespace fw {
namespace {

// Keeps the parser library started for the whole test program, as the
// programs do; the readers would also start it per call.
class XmlEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(XmlPlatformInitialize(), 0); }
    void TearDown() override { XmlPlatformTerminate(); }
};
// The pointer exists so that registration runs during static initialisation, before the tests
// start. GoogleTest takes ownership of the environment, so it is not deleted here.
const auto* const g_xmlEnvironment = ::testing::AddGlobalTestEnvironment(new XmlEnvironment);

std::string Dump(const CXmlNode& n)
{
    return fwtest::DumpXmlTree(n);
}

// Sorted because a directory iterator gives no fixed order. Comparing the full listing shows any
// temporary file that a save left behind.
std::vector<std::string> FolderEntries(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir))
        names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

const char kLatin1Declaration[] = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";

TEST(XmlText, IndentedLatin1Form)
{
    CXmlNode basket("basket");
    basket.AddTextChild("actioncode", "1");
    // Lines end in CR LF and each level is indented by two blanks; the second argument is the
    // level of the outermost element.
    EXPECT_EQ(XmlNodeToText(&basket, 0), "<basket>\r\n  <actioncode>1</actioncode>\r\n</basket>\r\n");
    EXPECT_EQ(XmlNodeToText(nullptr, 0), "");

    CXmlNode r("r");
    // This form has no place for text beside child elements, so the text of such a node is lost.
    r.SetText("dropped, the node has children");
    r.AddTextChild("t", "&<>\"' caf\xC3\xA9");
    // Attributes are not part of this form either, and an empty element is written with a start
    // and an end tag.
    r.AddChild("e")->AddAttribute("a", "never written");
    EXPECT_EQ(XmlNodeToText(&r, 1),
              "  <r>\r\n    <t>&amp;&lt;&gt;&quot;&apos; caf\xC3\xA9</t>\r\n    <e></e>\r\n  </r>\r\n");

    fwtest::TempDir dir;
    // In memory the text stays UTF-8, with two bytes for the accented e; the file holds the single
    // Latin-1 byte E9.
    ASSERT_EQ(SaveXmlFileLatin1(dir / "a.dat", &r, false), 0);
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "a.dat"),
              std::string(kLatin1Declaration) +
                  "<r>\r\n  <t>&amp;&lt;&gt;&quot;&apos; caf\xE9</t>\r\n  <e></e>\r\n</r>\r\n");

    // The file holds ISO-8859-1 bytes only, as it declares: Latin-1 letters
    // as their bytes, everything else (euro sign, quotes, dashes, letters of
    // other alphabets, a C1 control) as references, and all of it reads back.
    CXmlNode euro("p");
    // The literal is split where a letter that is also a hex digit follows an escape; joined, it
    // would become part of the escape.
    euro.SetText("S\xC3\xB8ndervig 2024 \xE2\x80\x93 5 \xE2\x82\xAC \xE2\x80\x9Cq\xE2\x80\x9D \xC5\x81\xC3\xB3" "d\xC5\xBA "
                 "\xE4\xB8\xAD \xC2\x81");
    ASSERT_EQ(SaveXmlFileLatin1(dir / "b.dat", &euro, false), 0);
    const std::string bytes = fwtest::ReadFileBytes(dir / "b.dat");
    // Characters above U+00FF appear as decimal references: the dash E2 80 93 is U+2013 and
    // therefore 8211. The control U+0081 is below that limit but is referenced too, as 129.
    EXPECT_EQ(bytes, std::string(kLatin1Declaration) +
                         "<p>S\xF8ndervig 2024 &#8211; 5 &#8364; &#8220;q&#8221; &#321;\xF3" "d&#378; &#20013; &#129;</p>\r\n");
    // ISO-8859-1 and the Windows code page differ in the range 80 to 9F, so a file without such
    // bytes reads the same under both. The cast is needed because char may be signed.
    for (char c : bytes)
        EXPECT_FALSE(static_cast<unsigned char>(c) >= 0x80 && static_cast<unsigned char>(c) < 0xA0);
    std::unique_ptr<CXmlNode> back;
    ASSERT_EQ(LoadXmlFileWithScanner(dir / "b.dat", back, false), 0);
    EXPECT_EQ(back->Text(), euro.Text());
    // So does the library's parser, which goes by the declaration.
    ASSERT_EQ(LoadXmlFile(dir / "b.dat", back), 0);
    EXPECT_EQ(back->Text(), euro.Text());

    // Files written with the Windows code page's bytes still read as before.
    fwtest::WriteFileBytes(dir / "old.dat", std::string(kLatin1Declaration) + "<p>S\xF8nder \x96 5 \x80</p>\r\n");
    // The scanner takes byte 96 as an en dash and byte 80 as the euro sign, although the
    // declaration names ISO-8859-1.
    ASSERT_EQ(LoadXmlFileWithScanner(dir / "old.dat", back, false), 0);
    EXPECT_EQ(back->Text(), "S\xC3\xB8nder \xE2\x80\x93 5 \xE2\x82\xAC");

    // A null tree is no error for this writer: the file then holds just the declaration.
    // SaveXmlFile refuses the same input with -1.
    ASSERT_EQ(SaveXmlFileLatin1(dir / "c.dat", nullptr, false), 0);
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "c.dat"), kLatin1Declaration);
}

// Holds what is easily lost on the way through a file: quotes, ampersands and angle brackets in
// values, characters beyond Latin-1, blanks at both ends and a line break in text.
std::unique_ptr<CXmlNode> JobTree()
{
    auto job = std::make_unique<CXmlNode>("uploadjob");
    job->AddAttribute("id", "17");
    job->AddAttribute("finalizeorder_url", "http://127.0.0.1/f?a=1&b=\"2\"");
    job->AddAttribute("customer", "Z\xC3\xBC" "rich \xE2\x82\xAC \xE4\xB8\xAD");
    CXmlNode* pic = job->AddChild("picture");
    pic->AddAttribute("file", "/data/p <1>.jpg");
    pic->AddAttribute("state", "0");
    job->AddTextChild("note", "  blanks, <markup> & line\nbreaks  ");
    return job;
}

TEST(XmlFiles, Utf8RoundTripKeepsAttributesAndTexts)
{
    fwtest::TempDir dir;
    const auto job = JobTree();
    // Both rounds use the same name, so the scrambled save also replaces the plain file of the
    // first round.
    for (bool scramble : {false, true}) {
        ASSERT_EQ(SaveXmlFile(dir / "upload.dat", job.get(), scramble), 0);
        std::unique_ptr<CXmlNode> back;
        ASSERT_EQ(LoadXmlFile(dir / "upload.dat", back, scramble), 0);
        EXPECT_EQ(Dump(*back), Dump(*job));
    }
    // No temporary or plain copy is left beside the file.
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"upload.dat"});

    // The Latin-1 pair drops attributes.
    ASSERT_EQ(SaveXmlFileLatin1(dir / "product.dat", job.get(), false), 0);
    std::unique_ptr<CXmlNode> latin;
    ASSERT_EQ(LoadXmlFileWithScanner(dir / "product.dat", latin), 0);
    EXPECT_TRUE(latin->Attributes().empty());
    EXPECT_TRUE(latin->FindChild("picture")->Attributes().empty());
}

TEST(XmlFiles, Utf8SerialisationPutsTextBeforeChildren)
{
    CXmlNode r("r");
    r.SetText("head");
    r.AddAttribute("x", "1");
    r.AddAttribute("x", "2");   // the later one wins in the document
    r.AddTextChild("c", "1");
    const std::string text = XmlNodeToUtf8(&r);
    // Searching backwards from position 0 can match only at the start, so this tests for a prefix.
    EXPECT_EQ(text.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"", 0), 0u) << text;
    EXPECT_NE(text.find("<r x=\"2\">head<c>1</c></r>"), std::string::npos) << text;
    EXPECT_EQ(XmlNodeToUtf8(nullptr), "");

    // Names the DOM refuses give no document.
    CXmlNode bad("not a name");
    // One refused name makes the whole document empty; the second case shows the same for a name
    // further down.
    EXPECT_EQ(XmlNodeToUtf8(&bad), "");
    CXmlNode badChild("r");
    badChild.AddChild("1x");
    EXPECT_EQ(XmlNodeToUtf8(&badChild), "");
}

// The bytes of a UTF-8 document, after its declaration, as the DOM's
// serializer writes them: files already saved and the order sent to the lab
// compare equal only while they stay the same.
TEST(XmlFiles, Utf8DocumentBytes)
{
    const std::string declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";
    // Creates the root r, lets the case fill it, and hands it over by pointer for the table.
    const auto tree = [](auto fill) {
        auto root = std::make_unique<CXmlNode>("r");
        fill(*root);
        return root;
    };
    const struct {
        const char* what;
        std::unique_ptr<CXmlNode> root;
        // Written without the declaration, which the loop puts in front. Text and values escape
        // differently: a value needs references for quotes, tabs and line feeds, since a parser
        // turns a raw tab or line feed there into a blank. A carriage return is a reference in
        // both, because a raw one would read back as a line feed.
        std::string expected;
    } cases[] = {
        {"empty", tree([](CXmlNode&) {}), "<r/>"},
        {"empty texts", tree([](CXmlNode& r) {
             // Empty text counts as no content and gives the short tag; a single blank is content
             // and stays.
             r.AddTextChild("c", "");
             r.AddTextChild("d", " ");
             r.AddChild("a")->AddChild("b");
         }),
         "<r><c/><d> </d><a><b/></a></r>"},
        {"attributes in name order, the last of a name",
         tree([](CXmlNode& r) {
             // Names are ordered by byte value, so upper case B comes before a:z and b. Of the two
             // b attributes the value 4 remains.
             r.AddAttribute("xmlns:xsi", "1");
             r.AddAttribute("b", "2");
             r.AddAttribute("B", "3");
             r.AddAttribute("b", "4");
             r.AddAttribute("a:z", "");
         }),
         "<r B=\"3\" a:z=\"\" b=\"4\" xmlns:xsi=\"1\"/>"},
        {"text escapes", tree([](CXmlNode& r) { r.SetText("a&b<c>d\"e'f\tg\nh\ri]]>j"); }),
         "<r>a&amp;b&lt;c&gt;d\"e'f\tg\nh&#xD;i]]&gt;j</r>"},
        {"attribute escapes", tree([](CXmlNode& r) { r.AddAttribute("a", "a&b<c>d\"e'f\tg\nh\ri"); }),
         "<r a=\"a&amp;b&lt;c>d&quot;e'f&#x9;g&#xA;h&#xD;i\"/>"},
        {"UTF-8 as it is", tree([](CXmlNode& r) {
             r.SetText("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85 \x7F \xEF\xBF\xBD");
             r.AddAttribute("a", "\xE4\xB8\xAD");
         }),
         "<r a=\"\xE4\xB8\xAD\">caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 \xC2\x85 \x7F \xEF\xBF\xBD</r>"},
        {"controls dropped", tree([](CXmlNode& r) {
             // The length is given because the text contains a zero byte, at which a plain literal
             // would end.
             r.AddTextChild("a", std::string("x\x01y\0z", 5));
             // The text is not empty, but its one character is dropped in writing. The element
             // thus gets a start and an end tag instead of the short form.
             r.AddTextChild("b", "\x1F");
             r.AddChild("c")->AddAttribute("v", "x\x02");
         }),
         "<r><a>xyz</a><b></b><c v=\"x\"/></r>"},
        {"stray bytes as Latin-1", tree([](CXmlNode& r) { r.SetText("x\xE9y\xED\xA0\x80"); }),
         "<r>x\xC3\xA9y\xC3\xAD\xC2\xA0\xC2\x80</r>"},
        {"names beyond ASCII", tree([](CXmlNode& r) { r.AddChild("caf\xC3\xA9")->AddChild(":")->AddChild("_.-"); }),
         "<r><caf\xC3\xA9><:><_.-/></:></caf\xC3\xA9></r>"},
        {"text before children", tree([](CXmlNode& r) {
             r.SetText("t");
             r.AddTextChild("c", "1");
         }),
         "<r>t<c>1</c></r>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(XmlNodeToUtf8(c.root.get()), declaration + c.expected) << c.what;

    // Characters XML 1.0 cannot hold give no document.
    for (const char* text : {"x\xEF\xBF\xBE", "x\xEF\xBF\xBF"}) {
        // The text is tried first and then cleared, so that the second refusal can come from the
        // attribute value alone.
        CXmlNode r("r");
        r.SetText(text);
        EXPECT_EQ(XmlNodeToUtf8(&r), "") << text;
        r.SetText("");
        r.AddAttribute("a", text);
        EXPECT_EQ(XmlNodeToUtf8(&r), "") << text;
    }
    // Nested as deep as the readers take, and no deeper.
    CXmlNode deep("d");
    CXmlNode* leaf = &deep;
    // Starts at 1 because the root is already the first level; the tree then has exactly
    // kMaxXmlDepth levels.
    for (int i = 1; i < kMaxXmlDepth; ++i)
        leaf = leaf->AddChild("d");
    EXPECT_FALSE(XmlNodeToUtf8(&deep).empty());
    // One level more and the writer gives no document at all, rather than a shortened one.
    leaf->AddChild("d");
    EXPECT_EQ(XmlNodeToUtf8(&deep), "");
}

// Random trees of names, texts and values written as UTF-8 are the bytes
// the DOM writes for them under another spelling of the encoding's name.
TEST(XmlFiles, Utf8DocumentsOfRandomTreesAreTheDomsBytes)
{
    // A fixed seed repeats the same sequence of numbers in each run, so a failing round can be
    // found again.
    std::mt19937 random(20261217);
    // Mixes valid characters with controls, U+FFFE, which no document can hold, and bytes that are
    // not UTF-8: a lone E9, a surrogate in ED A0 80 and an overlong C0 80. The zero byte needs the
    // counted constructor, since a literal would end before it.
    const std::vector<std::string> odd = {"\xC3\xA9", "\xE4\xB8\xAD", "\xF0\x90\x80\x80", "\x01", "\x7F",
                                          "\xC2\x85", "\xEF\xBF\xBE", "\xEF\xBF\xBD", "\xE9", "\xED\xA0\x80",
                                          "\xC0\x80", std::string(1, '\0'), "]]>", "\r\n", "\t"};
    // Builds a text of 0 to longest pieces. With 30 per mille about three pieces in a hundred come
    // from the odd list, the others are single letters of the alphabet.
    const auto text = [&](const char* alphabet, size_t longest, int oddPerMille) {
        std::string s;
        const size_t letters = std::char_traits<char>::length(alphabet);
        for (size_t n = random() % (longest + 1); n > 0; --n)
            s += static_cast<int>(random() % 1000) < oddPerMille ? odd[random() % odd.size()]
                                                                   : std::string(1, alphabet[random() % letters]);
        return s;
    };
    // The first character is one XML allows at the start of a name; digits, the dash and the point
    // can come only later. An odd piece may spoil the name, and then both writers have to refuse
    // it.
    const auto name = [&] { return std::string(1, "abZ_:"[random() % 5]) + text("abXY_:-.09", 4, 5); };
    // A std::function, because the lambda has to call itself for the children.
    std::function<void(CXmlNode&, int)> fill = [&](CXmlNode& node, int depth) {
        // A quarter of the names are forced to "a", so repeated attributes are common and the rule
        // that the last one wins is exercised.
        for (int n = random() % 5; n > 0; --n)
            node.AddAttribute(random() % 4 == 0 ? std::string("a") : name(), text("ab xy&<>\"'", 6, 30));
        if (random() % 2)
            node.SetText(text("ab xy&<>\"'", 8, 30));
        // Nodes at depth 4 get no children, which limits a tree to five levels and ends the
        // recursion.
        for (int n = depth < 4 ? random() % 4 : 0; n > 0; --n)
            fill(*node.AddChild(name()), depth + 1);
    };
    int written = 0;
    for (int round = 0; round < 3000; ++round) {
        CXmlNode root(name());
        fill(root, 0);
        std::string dom = XmlNodeToUtf8(&root, "utf-8");
        // The ten characters skipped are the word encoding, the equals sign and the quote; the
        // five after them are the name. A refused tree has no declaration, and both texts are then
        // compared as empty.
        if (const size_t at = dom.find("encoding=\"utf-8\""); at != std::string::npos)
            dom.replace(at + 10, 5, "UTF-8");
        const std::string text = XmlNodeToUtf8(&root);
        ASSERT_EQ(text, dom) << "round " << round;
        written += !text.empty();
    }
    // Most trees made a document: the comparison was not of empty texts.
    EXPECT_GT(written, 1000);
}

TEST(XmlFiles, LoadXmlFileReadsUtf8AndLatin1Output)
{
    fwtest::TempDir dir;
    CXmlNode tree("product");
    tree.AddTextChild("name", "caf\xC3\xA9 \xC3\xBF & <x>");
    tree.AddChild("page")->AddChildInt("templateid", 3);
    ASSERT_EQ(SaveXmlFileLatin1(dir / "latin.dat", &tree, false), 0);
    ASSERT_EQ(SaveXmlFile(dir / "utf8.dat", &tree, false), 0);
    // LoadXmlFile gets no hint about the encoding; it follows the declaration in each file, and
    // both must give the same text.
    for (const char* name : {"latin.dat", "utf8.dat"}) {
        std::unique_ptr<CXmlNode> back;
        ASSERT_EQ(LoadXmlFile(dir / name, back), 0) << name;
        EXPECT_EQ(back->GetChildText("name"), "caf\xC3\xA9 \xC3\xBF & <x>") << name;
        EXPECT_EQ(back->FindElement("page/templateid")->Text(), "3") << name;
    }
}

TEST(XmlFiles, ReaderKeepsCharacterDataAndReportsErrors)
{
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadXmlBuffer("<a> <b>x</b> </a>", root), 0);
    // Blanks before and after the child are kept and joined, so one on either side gives two.
    EXPECT_EQ(root->Text(), "  ");
    EXPECT_EQ(root->GetChildText("b"), "x");
    ASSERT_EQ(LoadXmlBuffer("<a><![CDATA[<c>]]>&amp;&#233;<!-- c --><?pi x?></a>", root), 0);
    // CDATA, the entity and the character reference run together into one text, while the comment
    // and the processing instruction leave no trace.
    EXPECT_EQ(Dump(*root), "a=<c>&\xC3\xA9");

    fwtest::TempDir dir;
    const auto file = dir / "two-roots.xml";
    ASSERT_TRUE(fwtest::WriteFileBytes(file, "<a/><b/>"));
    std::string errors;
    // The root starts out filled, to show that a failed load clears it and leaves no old tree for
    // the caller to use by mistake.
    root = std::make_unique<CXmlNode>("stale");
    EXPECT_EQ(LoadXmlFile(file, root, false, &errors), -1);
    EXPECT_EQ(root, nullptr);
    // The error text starts with a line break and gives the path and position before the message;
    // only the character number is left open here.
    EXPECT_EQ(errors.rfind("\nFatal Error at file " + file.string() + ", line 1, char ", 0), 0u) << errors;
    EXPECT_NE(errors.find("\nMessage: "), std::string::npos);

    const char* broken[] = {"", "no markup", "<a>", "<a></b>", "<a x='1' x='2'/>", "\xFF\xFE<\0a\0/\0>\0"};
    for (const char* text : broken)
        EXPECT_EQ(LoadXmlBuffer(text, root), -1) << text;
    EXPECT_EQ(LoadXmlFile(dir / "missing.xml", root), -1);
    // A folder can be opened like a file on Linux but not read, and must end in the same -1.
    EXPECT_EQ(LoadXmlFile(dir.path(), root), -1);
}

TEST(XmlFiles, NoExternalEntityOrDtdIsRead)
{
    fwtest::TempDir dir;
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "secret.txt", "TOPSECRET"));
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "evil.dtd", "<!ENTITY e SYSTEM \"file://" + (dir / "secret.txt").string() +
                                                            "\"><!ENTITY d \"FROMDTD\">"));
    const std::string secret = "file://" + (dir / "secret.txt").string();
    // Four ways to pull in another file: an entity with a file URL, one with a bare path, an
    // external DTD, and a parameter entity that loads the DTD.
    const std::string docs[] = {
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + secret + "\">]><r>&x;</r>",
        "<!DOCTYPE r [<!ENTITY x SYSTEM \"" + (dir / "secret.txt").string() + "\">]><r>&x;</r>",
        "<!DOCTYPE r SYSTEM \"file://" + (dir / "evil.dtd").string() + "\"><r>&e;&d;</r>",
        "<!DOCTYPE r [<!ENTITY % p SYSTEM \"file://" + (dir / "evil.dtd").string() + "\"> %p;]><r>&e;&d;</r>",
    };
    for (const auto& doc : docs) {
        std::unique_ptr<CXmlNode> root;
        ASSERT_TRUE(fwtest::WriteFileBytes(dir / "doc.xml", doc));
        // Both outcomes are accepted, a refused document or one read without the entity; what
        // counts is that the other file's text does not appear.
        if (LoadXmlFile(dir / "doc.xml", root) == 0) {
            EXPECT_EQ(root->Text().find("TOPSECRET"), std::string::npos) << doc;
            EXPECT_EQ(root->Text().find("FROMDTD"), std::string::npos) << doc;
        }
    }
}

TEST(XmlFiles, EntityExpansionIsBounded)
{
    std::string doc = "<!DOCTYPE r [<!ENTITY l0 \"lollollollollollollollollollol\">";
    // Each level refers ten times to the one below, so nine levels would unfold to a billion
    // copies of the first text. The load has to give up instead of building it.
    for (int i = 1; i <= 9; ++i) {
        doc += "<!ENTITY l" + std::to_string(i) + " \"";
        for (int k = 0; k < 10; ++k)
            doc += "&l" + std::to_string(i - 1) + ";";
        doc += "\">";
    }
    doc += "]><r>&l9;</r>";
    std::unique_ptr<CXmlNode> root;
    EXPECT_EQ(LoadXmlBuffer(doc, root), -1);
}

TEST(XmlFiles, TooDeepDocumentFails)
{
    std::string doc;
    // The tags are balanced, so depth is the one reason for this document to fail.
    for (int i = 0; i < kMaxXmlDepth + 5; ++i)
        doc += "<d>";
    for (int i = 0; i < kMaxXmlDepth + 5; ++i)
        doc += "</d>";
    std::unique_ptr<CXmlNode> root;
    std::string errors;
    EXPECT_EQ(LoadXmlBuffer(doc, root, &errors), -1);
    EXPECT_NE(errors.find("nested deeper"), std::string::npos) << errors;
    // A failed load must not spoil the next: a shallow document reads into the same pointer.
    EXPECT_EQ(LoadXmlBuffer("<d><d><d/></d></d>", root), 0);
}

TEST(XmlFiles, GarbageNeverCrashes)
{
    const char* pieces[] = {"<", ">", "/", "</", "/>", "<!--", "-->", "<?", "?>", "\"", "=", "&", "&amp;",
                            "a", "b", " ", "\xE9", "<!DOCTYPE a [", "]>", "<!ENTITY x '", "&x;", "<![CDATA["};
    std::mt19937 rng(11);
    for (int round = 0; round < 500; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 40);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        std::unique_ptr<CXmlNode> root;
        const int rc = LoadXmlBuffer(text, root);
        // Holds for any input: the result is 0 exactly when there is a tree, so callers may test
        // either one.
        EXPECT_EQ(rc == 0, root != nullptr);
    }
}

TEST(XmlFiles, SavingReplacesTheWholeFile)
{
    fwtest::TempDir dir;
    const auto file = dir / "puq.dat";
    CXmlNode big("queue");
    // The large file comes first, so that a save which merely overwrote the beginning would leave
    // the old tail behind the small one.
    for (int i = 0; i < 200; ++i)
        big.AddChildInt("entry", i);
    ASSERT_EQ(SaveXmlFile(file, &big, false), 0);
    ::chmod(file.c_str(), 0640);
    CXmlNode small("queue");
    ASSERT_EQ(SaveXmlFile(file, &small, false), 0);
    std::unique_ptr<CXmlNode> back;
    ASSERT_EQ(LoadXmlFile(file, back), 0);
    EXPECT_TRUE(back->Children().empty());
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    // The new file takes over the permissions of the one it replaces; the mask removes the bits
    // for the file type.
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    // Nothing to write: the old file stays.
    EXPECT_EQ(SaveXmlFile(file, nullptr, false), -1);
    CXmlNode bad("bad name");
    // A tree that cannot be written fails before the old file is touched.
    EXPECT_EQ(SaveXmlFile(file, &bad, false), -1);
    ASSERT_EQ(LoadXmlFile(file, back), 0);
    EXPECT_EQ(back->Name(), "queue");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"puq.dat"});
}

TEST(XmlFiles, WriteThroughSymbolicLinkReplacesTheTarget)
{
    fwtest::TempDir dir;
    std::filesystem::create_directory(dir / "real");
    ASSERT_EQ(WriteFileAtomically(dir / "real" / "f.dat", "old"), 0);
    std::filesystem::create_symlink(dir / "real" / "f.dat", dir / "link.dat");
    // The link itself stays, and the new content goes into the file it points to.
    ASSERT_EQ(WriteFileAtomically(dir / "link.dat", "new"), 0);
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.dat"));
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "real" / "f.dat"), "new");
}

TEST(XmlFiles, FailedWritesLeaveTheOldFileWhole)
{
    fwtest::TempDir dir;
    CXmlNode tree("basket");
    // Makes the document far larger than the 4096 bytes allowed below, so the limit strikes in the
    // middle of writing.
    for (int i = 0; i < 2000; ++i)
        tree.AddTextChild("item", "some text to make the file larger " + std::to_string(i));
    const auto file = dir / "basket.dat";
    ASSERT_TRUE(fwtest::WriteFileBytes(file, "OLD CONTENT"));

    // A read-only file is not replaced.
    ::chmod(file.c_str(), 0444);
    EXPECT_EQ(SaveXmlFileLatin1(file, &tree, false), -1);
    EXPECT_EQ(SaveXmlFile(file, &tree, true), -1);
    EXPECT_EQ(fwtest::ReadFileBytes(file), "OLD CONTENT");
    ::chmod(file.c_str(), 0644);

    // A full disk: every write beyond 4 KiB fails.
    {
        struct rlimit old {};
        ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
        // By default this signal ends the process when a write passes the limit; ignored, the
        // write fails with an error that the savers can report.
        auto* previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = old;
        // Lowers just the soft limit. The hard limit stays, so an ordinary process may raise the
        // soft one again afterwards.
        small.rlim_cur = 4096;
        ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
        // The results are stored and checked after the limit is lifted, because it applies to
        // every file this process writes.
        const int latin = SaveXmlFileLatin1(file, &tree, false);
        const int utf8 = SaveXmlFile(file, &tree, true);
        ::setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, previous);
        EXPECT_EQ(latin, -1);
        EXPECT_EQ(utf8, -1);
        EXPECT_EQ(fwtest::ReadFileBytes(file), "OLD CONTENT");
    }
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"basket.dat"});

    // A folder that does not exist.
    EXPECT_EQ(SaveXmlFile(dir / "nowhere" / "x.dat", &tree, false), -1);
    // The same call succeeds once nothing stands in its way, so the failures above came from the
    // obstacles and not from the tree.
    ASSERT_EQ(SaveXmlFileLatin1(file, &tree, false), 0);
    EXPECT_NE(fwtest::ReadFileBytes(file), "OLD CONTENT");
}

TEST(XmlFiles, ReadOnlyFolderFailsTheWriteAndKeepsTheOldFile)
{
    fwtest::TempDir dir;
    CXmlNode tree("basket");
    tree.AddTextChild("item", "new");
    const auto file = dir / "basket.dat";
    ASSERT_TRUE(fwtest::WriteFileBytes(file, "OLD CONTENT"));
    ::chmod(dir.path().c_str(), 0555);
    {
        // Root may write despite the permission bits, so that override is given up for this block
        // and the test is skipped where this is not possible.
        fwtest::ObeyFilePermissions asUser;
        if (!asUser.ok())
            GTEST_SKIP() << "cannot give up root's permission override on this thread";
        // The file itself is still writable; it is the folder without write permission that must
        // make both saves fail.
        EXPECT_EQ(SaveXmlFileLatin1(file, &tree, false), -1);
        EXPECT_EQ(SaveXmlFile(file, &tree, true), -1);
    }
    ::chmod(dir.path().c_str(), 0755);
    EXPECT_EQ(fwtest::ReadFileBytes(file), "OLD CONTENT");
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"basket.dat"});
}

TEST(XmlFiles, ScrambledFileIsNotPlainAndNeedsTheFlag)
{
    fwtest::TempDir dir;
    CXmlNode tree("queue");
    tree.AddTextChild("url", "http://127.0.0.1/x");
    ASSERT_EQ(SaveXmlFile(dir / "q.dat", &tree, true), 0);
    const std::string bytes = fwtest::ReadFileBytes(dir / "q.dat");
    EXPECT_EQ(bytes.find("queue"), std::string::npos);
    // Scrambling is its own inverse: applied to the file's bytes it gives back the plain document,
    // and the length does not change.
    EXPECT_EQ(ScrambleText(bytes).find("<queue><url>http://127.0.0.1/x</url></queue>") != std::string::npos, true);
    EXPECT_EQ(ScrambleText(bytes).size(), bytes.size());
    std::unique_ptr<CXmlNode> back;
    // Without the flag the bytes are no XML, so the load fails instead of returning a wrong tree.
    EXPECT_EQ(LoadXmlFile(dir / "q.dat", back, false), -1);
    EXPECT_EQ(LoadXmlFile(dir / "q.dat", back, true), 0);
    EXPECT_EQ(FolderEntries(dir.path()), std::vector<std::string>{"q.dat"});
}

TEST(XmlFiles, LoadsOverlapOnTwoThreads)
{
    fwtest::TempDir dir;
    const auto job = JobTree();
    // The extra pictures make each load longer, which gives the two threads more time to overlap.
    for (int i = 0; i < 200; ++i)
        job->AddChild("picture")->AddAttributeInt("n", i);
    ASSERT_EQ(SaveXmlFile(dir / "a.dat", job.get(), false), 0);
    ASSERT_EQ(SaveXmlFile(dir / "b.dat", job.get(), true), 0);
    const std::string expected = Dump(*job);
    std::atomic<int> mismatches{0};
    auto worker = [&](bool scrambled) {
        for (int round = 0; round < 30; ++round) {
            std::unique_ptr<CXmlNode> back;
            // The dump is evaluated only after a load that returned 0, so back is not null when it
            // is dereferenced.
            if (LoadXmlFile(dir / (scrambled ? "b.dat" : "a.dat"), back, scrambled) != 0 || Dump(*back) != expected)
                ++mismatches;
        }
    };
    std::thread t0(worker, false), t1(worker, true);
    // Both threads use local variables of this test by reference and must end before it does; the
    // counter is complete only then.
    t0.join();
    t1.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(XmlPlatform, StartsAndEndsAreCounted)
{
    // The environment holds one start; more pairs from other parts are harmless.
    ASSERT_EQ(XmlPlatformInitialize(), 0);
    // Two starts and two ends bring the count back to the one held by the environment, so the load
    // below still finds a running parser.
    ASSERT_EQ(XmlPlatformInitialize(), 0);
    XmlPlatformTerminate();
    XmlPlatformTerminate();
    std::unique_ptr<CXmlNode> root;
    EXPECT_EQ(LoadXmlBuffer("<a/>", root), 0);
}

} // namespace
} // namespace fw

namespace {

// A root element whose name has a prefix that no attribute declares
// ("datn:gglg", found by fuzzing) reads, but could not be written: the
// document was made in the namespace-aware form, which refuses the name.
TEST(XmlFileFuzzInputs, RootNameWithUndeclaredPrefixIsWrittenBack)
{
    fw::XmlPlatformScope xml;
    const std::string input = fwtest::FuzzFixture("xmlfile/undeclared-prefix-on-root.xml");
    // Pins the content of the fixture, so a changed file is noticed here rather than quietly
    // testing something else.
    ASSERT_EQ(input, "<datn:gglg/>");
    std::unique_ptr<fw::CXmlNode> root;
    ASSERT_EQ(fw::LoadXmlBuffer(input, root), 0);
    // Gives the child an undeclared prefix as well, so the writer must accept such names below the
    // root too.
    root->AddChild("b:c")->SetText("t");
    const std::string text = fw::XmlNodeToUtf8(root.get());
    EXPECT_NE(text.find("<datn:gglg><b:c>t</b:c></datn:gglg>"), std::string::npos) << text;
    std::unique_ptr<fw::CXmlNode> again;
    // Reads the written text again: prefix and local part must come back together as one name.
    ASSERT_EQ(fw::LoadXmlBuffer(text, again), 0);
    EXPECT_EQ(again->Name(), "datn:gglg");
    ASSERT_EQ(again->Children().size(), 1u);
    EXPECT_EQ(again->Children()[0]->Name(), "b:c");

    fwtest::TempDir dir;
    EXPECT_EQ(fw::SaveXmlFile(dir / "out.xml", root.get()), 0);
}

} // namespace

namespace {

// The reader took names from beyond the Basic Multilingual Plane ("<𐀀/>",
// found by fuzzing) that the writer refuses, so a tree it read could not be
// saved. A name reads exactly when it writes.
TEST(XmlFileFuzzInputs, ReaderAndWriterAgreeOnNames)
{
    fw::XmlPlatformScope xml;
    const std::string input = fwtest::FuzzFixture("xmlfile/supplementary-plane-name.xml");
    ASSERT_EQ(input, "<\xF0\x90\x80\x80/>");
    std::unique_ptr<fw::CXmlNode> root;
    std::string errors;
    // The last argument stands in for a file name in the error text, since a buffer has none.
    EXPECT_EQ(fw::LoadXmlBuffer(input, root, &errors, "name.xml"), -1);
    EXPECT_EQ(root, nullptr);
    EXPECT_NE(errors.find("\nFatal Error at file name.xml, line 1, char "), std::string::npos) << errors;
    EXPECT_NE(errors.find("\xF0\x90\x80\x80' cannot be written"), std::string::npos) << errors;

    fwtest::TempDir dir;
    // The bytes F0 90 80 80 are U+10000, the first code point beyond U+FFFF. The last accepted
    // example, U+4E2D, lies below that border and the refused ones lie above it.
    const struct {
        const char* name;
        bool writable;
    } names[] = {
        {"a", true},
        {"a:b", true},
        {"_x-1.y", true},
        {"caf\xC3\xA9", true},                // U+00E9
        {"\xE4\xB8\xAD", true},               // U+4E2D
        {"\xF0\x90\x80\x80", false},          // U+10000
        {"a\xF0\x90\x80\x80", false},         // as a later character
        {"\xF3\xAF\xBF\xBF", false},          // U+EFFFF
    };
    for (const auto& n : names) {
        const std::string name = n.name;
        fw::CXmlNode tree(name);
        const bool written = fw::SaveXmlFile(dir / "out.xml", &tree) == 0;
        EXPECT_EQ(written, n.writable) << name;
        // Attribute names are checked separately under a plain element name, so that a refusal can
        // come only from the attribute.
        fw::CXmlNode withAttribute("a");
        withAttribute.AddAttribute(name, "v");
        EXPECT_EQ(fw::SaveXmlFile(dir / "out.xml", &withAttribute) == 0, n.writable) << name;

        // The reader gets the same name as element and as attribute, and must decide as the writer
        // did above.
        EXPECT_EQ(fw::LoadXmlBuffer("<" + name + "/>", root) == 0, n.writable) << name;
        EXPECT_EQ(fw::LoadXmlBuffer("<a " + name + "='v'/>", root) == 0, n.writable) << name;
    }
}

} // namespace
