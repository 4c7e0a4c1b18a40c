/*
 * Exercises the in-memory XML tree through small hand-built trees: typed reads and writes, path
 * search, insertion, removal and copying, then two helpers that walk a product tree. Each test
 * builds its own nodes, so tests share no state and may run in any order. Shape is mostly checked
 * through Dump, which prints a node as name=text{children} in child order. Attributes don't appear
 * in that text, so they are checked separately. The adding methods return a plain pointer to the
 * new child, which the tests chain or compare for identity while the tree keeps ownership.
 */
#include "core/shared/xmlnode.h"

#include <climits>

#include <gtest/gtest.h>

#include "common/xmldump.h"

namespace fw {
namespace {

std::string Dump(const CXmlNode& n)
{
    return fwtest::DumpXmlTree(n, false);
}

TEST(XmlNode, ChildTextAndNumbers)
{
    CXmlNode r("r");
    // Reading stops at the first character that doesn't fit, so "12abc" gives 12. A comma works as
    // a decimal point: "1,5" is 1 as an integer and 1.5 as a double. An integer out of range is
    // clamped to the int32_t limit, while the double keeps the full value.
    struct Case {
        const char* text;
        int32_t asInt;
        double asDouble;
    } cases[] = {
        {"12abc", 12, 12.0},   {" -7", -7, -7.0},     {"abc", 0, 0.0},
        {"1,5", 1, 1.5},       {"1.5", 1, 1.5},       {"+3", 3, 3.0},
        {"", 0, 0.0},          {"99999999999", INT32_MAX, 99999999999.0},
        {"-99999999999", INT32_MIN, -99999999999.0},
    };
    for (const auto& c : cases) {
        // Reads take the first child of a name, so without emptying r every round would see
        // "12abc" again.
        r.DeleteContents();
        r.AddTextChild("v", c.text);
        EXPECT_EQ(r.GetChildInt("v"), c.asInt) << c.text;
        EXPECT_DOUBLE_EQ(r.GetChildDouble("v"), c.asDouble) << c.text;
    }
    // A missing child reads just like an empty one; FindChild tells the two apart by returning
    // nullptr.
    EXPECT_EQ(r.GetChildText("missing"), "");
    EXPECT_EQ(r.GetChildInt("missing"), 0);
    EXPECT_EQ(r.GetChildDouble("missing"), 0.0);
    EXPECT_EQ(r.FindChild("missing"), nullptr);
}

TEST(XmlNode, NumbersAreStoredAsText)
{
    CXmlNode r("r");
    EXPECT_EQ(r.AddChildDouble("a", 2.5)->Text(), "2.50");
    EXPECT_EQ(r.AddChildDouble("b", 1.0 / 3)->Text(), "0.33");
    // Only the sign is pinned, because -0.005 sits at the tie between -0.00 and -0.01; either
    // result keeps the minus.
    EXPECT_EQ(r.AddChildDouble("c", -0.005)->Text().substr(0, 1), "-");
    EXPECT_EQ(r.AddChildInt("d", INT32_MIN)->Text(), "-2147483648");
    // Too large for two decimals in the files: the value still survives.
    r.AddChildDouble("e", 1e30);
    EXPECT_DOUBLE_EQ(r.GetChildDouble("e"), 1e30);
    EXPECT_EQ(r.AddAttributeInt("n", -5)->value, "-5");
    EXPECT_EQ(r.SetChildInt("d", 7)->Text(), "7");
}

TEST(XmlNode, SameNamesActOnFirstAndRemoveKeepsOrder)
{
    CXmlNode r("r");
    CXmlNode* a1 = r.AddTextChild("a", "1");
    r.AddTextChild("b", "x");
    r.AddTextChild("a", "2");
    r.AddTextChild("c", "y");
    EXPECT_EQ(r.GetChildText("a"), "1");
    // Setting changes the first match in place and returns that same node, leaving the second a at
    // 2. Without a match, as for d below, a child is appended.
    EXPECT_EQ(r.SetChildText("a", "9"), a1);
    EXPECT_EQ(Dump(r), "r{a=9,b=x,a=2,c=y}");
    EXPECT_EQ(r.SetChildText("d", "new")->Name(), "d");
    EXPECT_EQ(Dump(r), "r{a=9,b=x,a=2,c=y,d=new}");

    // The name may belong to a child that goes.
    r.RemoveChildren(r.Children()[0]->Name());
    EXPECT_EQ(Dump(r), "r{b=x,c=y,d=new}");

    CXmlNode other("o");
    CXmlNode* foreign = other.AddChild("b");
    // Removal goes by node identity, not by name: r has its own b, and it stays. A null pointer is
    // ignored.
    r.RemoveChild(foreign);
    r.RemoveChild(nullptr);
    EXPECT_EQ(Dump(r), "r{b=x,c=y,d=new}");
    r.RemoveChild(r.FindChild("c"));
    EXPECT_EQ(Dump(r), "r{b=x,d=new}");

    // Each index counts in the list as it then stands: b,d becomes f,b,d, then f,b,g,d, and 99
    // lies past the end, so h is appended.
    r.InsertChild(0, std::make_unique<CXmlNode>("f"));
    r.InsertChild(2, std::make_unique<CXmlNode>("g"));
    r.InsertChild(99, std::make_unique<CXmlNode>("h"));
    EXPECT_EQ(r.InsertChild(0, nullptr), nullptr);
    EXPECT_EQ(Dump(r), "r{f,b=x,g,d=new,h}");
    r.RemoveChildren("f");
    r.RemoveChildren("g");
    r.RemoveChildren("h");

    // A text taken from the tree itself may be passed in.
    r.SetChildText("b", r.GetChildText("d"));
    EXPECT_EQ(r.GetChildText("b"), "new");
}

TEST(XmlNode, AttributesAreAppendedNeverReplaced)
{
    CXmlNode r("r");
    r.AddAttribute("id", "1");
    r.AddAttribute("id", "2");
    r.AddAttribute("f", "2,25");
    ASSERT_EQ(r.Attributes().size(), 3u);
    // Reading by name returns the first of the duplicates; the later value can be reached only
    // through Attributes().
    EXPECT_EQ(r.GetAttribute("id"), "1");
    EXPECT_EQ(r.GetAttributeInt("id"), 1);
    EXPECT_DOUBLE_EQ(r.GetAttributeDouble("f"), 2.25);
    EXPECT_EQ(r.GetAttribute("none"), "");
    EXPECT_EQ(r.GetAttributeInt("none"), 0);
}

TEST(XmlNode, PathSearch)
{
    // r -> a -> x, r -> a -> b
    CXmlNode r("r");
    r.AddChild("a")->AddChild("x");
    CXmlNode* b = r.AddChild("a")->AddChild("b");
    EXPECT_EQ(r.FindElement("a/b"), b);
    // A path starts at the children of the node it is called on: b is a grandchild, so its bare
    // name finds nothing, and r's own name is no part of the path.
    EXPECT_EQ(r.FindElement("b"), nullptr);
    EXPECT_EQ(r.FindElement("r/a"), nullptr);
    EXPECT_EQ(r.FindElement("a")->Children()[0]->Name(), "x");

    // A match deep inside an earlier child wins over a later shallow one.
    CXmlNode t("t");
    CXmlNode* deep = t.AddChild("p")->AddChild("q")->AddChild("z");
    t.AddChild("z");
    EXPECT_EQ(t.FindElement("p/q/z"), deep);

    // r -> a -> b, r -> a -> b, r -> c -> b
    CXmlNode s("s");
    CXmlNode* b1 = s.AddChild("a")->AddChild("b");
    CXmlNode* b2 = s.AddChild("a")->AddChild("b");
    s.AddChild("c")->AddChild("b");
    EXPECT_EQ(s.CollectElements("a/b"), (std::vector<CXmlNode*>{b1, b2}));
    // No search below a match.
    CXmlNode u("u");
    CXmlNode* outer = u.AddChild("a");
    outer->AddChild("a");
    EXPECT_EQ(u.CollectElements("a"), (std::vector<CXmlNode*>{outer}));
    EXPECT_TRUE(u.CollectElements("nothing").empty());
}

TEST(XmlNode, CloneIsDeepAndIndependent)
{
    CXmlNode r("r");
    r.SetText("t");
    r.AddAttribute("x", "1");
    r.AddAttribute("x", "2");
    r.AddTextChild("c", "1")->AddAttribute("k", "v");
    r.AddChild("d")->AddTextChild("e", "deep");
    auto copy = r.Clone();
    EXPECT_EQ(Dump(*copy), "r=t{c=1,d{e=deep}}");
    ASSERT_EQ(copy->Attributes().size(), 2u);
    EXPECT_EQ(copy->Attributes()[1]->value, "2");
    EXPECT_EQ(copy->FindChild("c")->GetAttribute("k"), "v");
    copy->FindElement("d/e")->SetText("changed");
    copy->AddChild("f");
    EXPECT_EQ(Dump(r), "r=t{c=1,d{e=deep}}");

    auto owned = std::make_unique<CXmlNode>("g");
    CXmlNode* raw = owned.get();
    // Ownership moves into r but the node's address stays the same, so raw remains usable while r
    // holds it.
    EXPECT_EQ(r.AppendChild(std::move(owned)), raw);
    EXPECT_EQ(r.AppendChild(nullptr), nullptr);
    EXPECT_EQ(Dump(r), "r=t{c=1,d{e=deep},g}");
}

TEST(XmlNode, ListsOfRepeatedChildren)
{
    CXmlNode r("r");
    EXPECT_EQ(r.AddIntChildren("n", {3, -1, 7}), 3);
    EXPECT_EQ(r.AddTextChildren("s", {"a", ""}), 2);
    std::vector<int32_t> ints{100};
    // Values are appended behind what the vector already holds, and the result counts only the new
    // ones: 3, although the vector ends with 4.
    EXPECT_EQ(r.GetChildInts("n", ints), 3);
    EXPECT_EQ(ints, (std::vector<int32_t>{100, 3, -1, 7}));
    std::vector<std::string> texts;
    EXPECT_EQ(r.GetChildTexts("s", texts), 2);
    EXPECT_EQ(texts, (std::vector<std::string>{"a", ""}));
    EXPECT_EQ(AddXmlChild(nullptr, "x", "y"), nullptr);
    EXPECT_EQ(AddXmlChild(&r, "x", "y")->Text(), "y");
    EXPECT_EQ(r.AddTextChildSz("z", nullptr)->Text(), "");
}

// A destructor calling itself once per level would need a million nested calls here and exhaust
// the stack. That would end the whole test program, so reaching SUCCEED is the check.
TEST(XmlNode, VeryDeepTreeIsDestroyedWithoutRecursion)
{
    auto root = std::make_unique<CXmlNode>("r");
    CXmlNode* n = root.get();
    for (int i = 0; i < 1000000; ++i)
        n = n->AddChild("d");
    root.reset();
    SUCCEED();
}

TEST(XmlContent, CountPagesWithTemplate)
{
    CXmlNode product("product");
    product.AddChild("page")->AddTextChild("templateid", "4");
    product.AddChild("page");                                   // no template
    product.AddChild("other")->AddTextChild("templateid", "1"); // not a page
    CXmlNode* third = product.AddChild("page");
    third->AddTextChild("templateid", "1");
    third->AddTextChild("templateid", "2");
    // -1 counts pages that have a templateid, each once, even the third with its two.
    EXPECT_EQ(CountPagesWithTemplate(&product, -1), 2);
    // The results fit an argument one below the stored id: 3 finds the page holding 4, and 1 finds
    // the third page through its second id, 2.
    EXPECT_EQ(CountPagesWithTemplate(&product, 1), 1);
    EXPECT_EQ(CountPagesWithTemplate(&product, 2), 0);
    EXPECT_EQ(CountPagesWithTemplate(&product, 3), 1);
    EXPECT_EQ(CountPagesWithTemplate(&product, 4), 0);
    EXPECT_EQ(CountPagesWithTemplate(nullptr, -1), 0);
}

TEST(XmlContent, CollectPhotoFileNames)
{
    CXmlNode product("product");
    CXmlNode* p1 = product.AddChild("page");
    CXmlNode* photo = p1->AddChild("photo");
    photo->AddTextChild("filename", "/pics/b.jpg");
    photo->AddTextChild("backupfilename", "/backup/b.jpg");
    p1->AddChild("photo")->AddTextChild("filename", "/pics/b.jpg");   // shared
    p1->AddChild("photo")->AddTextChild("filename", "");               // empty
    p1->AddChild("text")->AddTextChild("filename", "/not/a/photo");
    product.AddChild("page")->AddChild("photo")->AddTextChild("filename", "/pics/a.jpg");
    std::set<std::string> names{"/already"};
    // Names are added to those already in the set. The shared picture appears once, the empty name
    // is skipped, and a filename under text doesn't count.
    CollectPhotoFileNames(&product, names);
    EXPECT_EQ(names, (std::set<std::string>{"/already", "/backup/b.jpg", "/pics/a.jpg", "/pics/b.jpg"}));
    CollectPhotoFileNames(nullptr, names);
    EXPECT_EQ(names.size(), 4u);
}

} // namespace
} // namespace fw
