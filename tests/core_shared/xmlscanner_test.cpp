#include "core/shared/xmlscanner.h"

#include <atomic>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "common/tempdir.h"
#include "common/xmldump.h"
#include "core/shared/xmlfile.h"

namespace fw {
namespace {

std::string Dump(const CXmlNode& n)
{
    return fwtest::DumpXmlTree(n, false);
}

// The tree of a scanned text, or "-" when the load fails.
std::string Scan(std::string_view text)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlTextWithScanner(text, root) != 0)
        return root ? "failed with a root" : "-";
    return Dump(*root);
}

TEST(XmlScanner, EdgeCases)
{
    struct Case {
        const char* input;
        const char* tree;
    } cases[] = {
        // Empty-element tags, with or without blanks before "/>".
        {"<a><b/><c  /></a>", "a{b,c}"},
        // Attributes in either quote with '>' and '/' inside are skipped.
        {"<a x=\"1>/2\" y='/>'>t</a>", "a=t"},
        {"<a x = \"q\"><b z='>'/></a>", "a{b}"},
        // A last attribute without value ends the tag like any other.
        {"<a x>t</a>", "a=t"},
        {"<a><b x/><c y z /></a>", "a{b,c}"},
        // Names are cut at '-' or ':'; the rest is read as attributes.
        {"<a-b x=\"1\">t</a-b>", "a=t"},
        {"<ns:e>t</ns:e>", "ns=t"},
        {"<_1a>t</_1a>", "_1a=t"},
        // The five escapes and character references are restored; other
        // references, and ones naming no character, stay as written.
        {"<a>&amp;&lt;&gt;&quot;&apos;</a>", "a=&<>\"'"},
        {"<a>&#233;&#x41;&#X2013;&nbsp;&amp</a>", "a=\xC3\xA9" "A\xE2\x80\x93&nbsp;&amp"},
        {"<a>&#0;&#xD800;&#1114112;&#;&#x;&#12a;&#99999999999;&amp;#65;</a>",
         "a=&#0;&#xD800;&#1114112;&#;&#x;&#12a;&#99999999999;&#65;"},
        // Comments leave no trace, nest, and "--" alone does not end one.
        {"<a><b>1</b><!-- c --><c>2</c></a>", "a{b=1,c=2}"},
        {"<a>x<!-- <b>no</b> -->y</a>", "a=xy"},
        {"<a><!-- 1 <!-- 2 --> still --><b/></a>", "a{b}"},
        {"<a><!-- a -- b > --><b/></a>", "a{b}"},
        {"<a><!-- never ends <b/></a>", "a"},
        // Declarations and processing instructions are skipped to "?>".
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n<a>t</a>", "a=t"},
        {"<a><?pi <b/> ?><c/></a>", "a{c}"},
        {"<!DOCTYPE a><a>t</a>", "-"},
        {"<!DOCTYPE a ?><a>t</a>", "a=t"},
        {"<a>x < y ?>z</a>", "a=x z"},
        // A root that is never closed is kept with an empty text.
        {"<a>text", "a"},
        {"<a><b>1</b><c>open", "a{b=1,c}"},
        // Text outside the root, and elements after it, are dropped.
        {"before<a>t</a>after<b><c/></b>", "a=t"},
        // An element with children keeps only the text after its last child.
        {"<a>x<b>y</b>z</a>", "a=z{b=y}"},
        // End tags are not matched by name; a stray one is ignored.
        {"</x><a><b>1</c>2</a>", "a=2{b=1}"},
        // No element, or a start tag cut off by the end of the file.
        {"", "-"},
        {"just text", "-"},
        {"<a x=\"never closed>", "-"},
        {"< a>", "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Scan(c.input), c.tree) << c.input;
}

TEST(XmlScanner, LeafKeepsLineBreaksAndBlanks)
{
    EXPECT_EQ(Scan("<a><b>  two\r\nlines  </b></a>"), "a{b=  two\r\nlines  }");
}

TEST(XmlScanner, Latin1BytesBecomeUtf8AndUtf8StaysAsItIs)
{
    EXPECT_EQ(Scan("<a>caf\xE9 \x80</a>"), "a=caf\xC3\xA9 \xE2\x82\xAC");
    EXPECT_EQ(Scan("<a>caf\xC3\xA9</a>"), "a=caf\xC3\xA9");
}

// A prolog declaring ISO-8859-1 is believed even where the bytes also form
// UTF-8 ("\xC3\xA9" is "Ã©" then); any other prolog, or none, leaves the
// bytes to the guess.
TEST(XmlScanner, FollowsALatin1Declaration)
{
    const std::string asLatin1 = "a=\xC3\x83\xC2\xA9";
    const std::string asUtf8 = "a=\xC3\xA9";
    struct Case {
        const char* prolog;
        const std::string& tree;
    } cases[] = {
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n", asLatin1},
        {"<?xml version='1.0' encoding='iso-8859-1'?>", asLatin1},
        {"<?xml version=\"1.0\"\tencoding = \"Iso-8859-1\" standalone=\"yes\"?>", asLatin1},
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>", asUtf8},
        {"<?xml version=\"1.0\"?>", asUtf8},
        {"", asUtf8},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-15\"?>", asUtf8},
        {"<?xml version=\"1.0\" xencoding=\"ISO-8859-1\"?>", asUtf8},
        {"<?xml-stylesheet encoding=\"ISO-8859-1\"?>", asUtf8},
        {"<!-- <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> -->", asUtf8},
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1?>", asUtf8},   // quote never closed
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.prolog);
        EXPECT_EQ(Scan(std::string(c.prolog) + "<a>\xC3\xA9</a>"), c.tree);
    }
    // Bytes that are no UTF-8 read as the code page under any prolog.
    EXPECT_EQ(Scan("<?xml version=\"1.0\" encoding=\"UTF-8\"?><a>\xE9</a>"), asUtf8);
}

TEST(XmlScanner, TooDeepFails)
{
    std::string deep;
    for (int i = 0; i < kMaxXmlDepth + 10; ++i)
        deep += "<d>";
    EXPECT_EQ(Scan(deep), "-");
    std::string fine;
    for (int i = 0; i < 50; ++i)
        fine += "<d>";
    EXPECT_NE(Scan(fine), "-");
}

TEST(XmlScanner, GarbageNeverCrashes)
{
    // Random fragments of markup characters and text.
    const char* pieces[] = {"<", ">", "/", "</", "/>", "<!--", "-->", "<?", "?>", "\"", "'", "=",
                            "&", "&amp;", "a", "b1", "-", ":", " ", "\xE9", "<!", "x"};
    std::mt19937 rng(7);
    for (int round = 0; round < 2000; ++round) {
        std::string text;
        const int n = static_cast<int>(rng() % 60);
        for (int i = 0; i < n; ++i)
            text += pieces[rng() % std::size(pieces)];
        std::unique_ptr<CXmlNode> root;
        const int rc = LoadXmlTextWithScanner(text, root);
        EXPECT_EQ(rc == 0, root != nullptr);
    }
}

// A product-like tree of the kind the Latin-1 writer serves.
std::unique_ptr<CXmlNode> SampleTree(const std::string& text)
{
    auto root = std::make_unique<CXmlNode>("product");
    root->AddTextChild("name", text);
    CXmlNode* page = root->AddChild("page");
    page->AddChildInt("templateid", 12);
    page->AddChild("empty");
    CXmlNode* photo = page->AddChild("photo");
    photo->AddTextChild("filename", "/home/u/Bilder/" + text + ".jpg");
    photo->AddChildDouble("x_1", 0.25);
    root->AddTextChild("tail", text);
    return root;
}

TEST(XmlScanner, ReadsBackWhatTheLatin1WriterWrote)
{
    fwtest::TempDir dir;
    const char* texts[] = {
        "plain",
        "a & b < c > d \" e ' f",
        "&amp; stays &amp;",
        "caf\xC3\xA9 \xC3\xBC\xC3\x9F \xC3\xBF \xC2\xA9 \xC2\xA0nbsp",
        // Alone in a file, the 8-bit bytes of these also form UTF-8.
        "\xC3\x9F\xC2\xBD",   // "ß½"
        "\xC3\x83\xC2\xA9",   // "Ã©"
        "Gr\xC3\xBC\xC3\x9F" "e",
        "\xE2\x82\xAC",
        "line\r\nbreak\nand\ttab",
        "  blanks around  ",
        "<tag/> and <!-- not a comment --> and <?pi?>",
        "",
    };
    for (const char* text : texts) {
        for (bool scramble : {false, true}) {
            const auto tree = SampleTree(text);
            const auto file = dir / "product.dat";
            ASSERT_EQ(SaveXmlFileLatin1(file, tree.get(), scramble), 0);
            std::unique_ptr<CXmlNode> back;
            ASSERT_EQ(LoadXmlFileWithScanner(file, back, scramble), 0) << text;
            // Leaves come back exactly; elements with children get the
            // indentation before their closing tag.
            EXPECT_EQ(back->GetChildText("name"), text);
            EXPECT_EQ(back->GetChildText("tail"), text);
            EXPECT_EQ(back->FindElement("page/photo/filename")->Text(), "/home/u/Bilder/" + std::string(text) + ".jpg");
            EXPECT_EQ(back->FindElement("page/photo/x_1")->Text(), "0.25");
            EXPECT_EQ(back->FindElement("page/templateid")->Text(), "12");
            EXPECT_EQ(back->FindElement("page/empty")->Text(), "");
            EXPECT_EQ(back->FindChild("page")->Text(), "\r\n  ");
            ASSERT_EQ(back->Children().size(), 3u);
            EXPECT_EQ(back->Children()[2]->Name(), "tail");
        }
    }
}

TEST(XmlScanner, FileFailures)
{
    fwtest::TempDir dir;
    std::unique_ptr<CXmlNode> root = std::make_unique<CXmlNode>("stale");
    EXPECT_EQ(LoadXmlFileWithScanner(dir / "missing.dat", root), -1);
    EXPECT_EQ(root, nullptr);
    EXPECT_EQ(LoadXmlFileWithScanner(dir.path(), root), -1);   // a folder
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "empty.dat", ""));
    EXPECT_EQ(LoadXmlFileWithScanner(dir / "empty.dat", root), -1);
    EXPECT_EQ(root, nullptr);
}

TEST(XmlScanner, LoadsOverlapOnTwoThreads)
{
    fwtest::TempDir dir;
    std::vector<std::filesystem::path> files;
    std::vector<std::string> expected;
    for (int f = 0; f < 2; ++f) {
        CXmlNode tree("basket");
        for (int i = 0; i < 300; ++i) {
            CXmlNode* item = tree.AddChild("item");
            item->AddChildInt("id", f * 1000 + i);
            item->AddTextChild("name", "n\xC3\xA9" + std::to_string(i) + (f ? "<&>" : ""));
        }
        files.push_back(dir / ("basket" + std::to_string(f) + ".dat"));
        ASSERT_EQ(SaveXmlFileLatin1(files.back(), &tree, f == 1), 0);
        std::unique_ptr<CXmlNode> back;
        ASSERT_EQ(LoadXmlFileWithScanner(files.back(), back, f == 1), 0);
        expected.push_back(Dump(*back));
    }
    std::atomic<int> mismatches{0};
    auto worker = [&](int f) {
        for (int round = 0; round < 40; ++round) {
            std::unique_ptr<CXmlNode> back;
            if (LoadXmlFileWithScanner(files[f], back, f == 1) != 0 || Dump(*back) != expected[f])
                ++mismatches;
        }
    };
    std::thread t0(worker, 0), t1(worker, 1);
    t0.join();
    t1.join();
    EXPECT_EQ(mismatches.load(), 0);
}

} // namespace
} // namespace fw
