/*
 * Checks how records map their typed fields to XML child elements and back. A test record
 * registers the addresses of its members under tag names; saving and loading then walk that list
 * and let each field write or read its own elements. What a load does to a field whose element is
 * missing depends on the field's kind, which is why ResetFields comes before reusing a record.
 * Copying is tested closely, because a copied list of addresses would point into the source
 * record.
 */
#include "core/shared/xmlfield.h"

#include <algorithm>

#include <gtest/gtest.h>

namespace fw {
namespace {

// A record as the catalogue builds them: fields registered in the
// constructor; a copy registers its own and then takes the values.
struct TestRecord : CXmlRecord {
    CXmlIntField id;
    CXmlStringField name;
    CXmlIntListField theme;
    CXmlDoubleField width;
    CXmlStringListField tags;
    CXmlCodeTextField option;
    CXmlCodeFileField image;

    TestRecord() { InitFields(); }
    // Delegating to the default constructor registers this object's own members first; the
    // assignment then brings in the values of the other record.
    TestRecord(const TestRecord& other) : TestRecord() { *this = other; }
    // Assignment copies the field values, while the field list must go on pointing at this
    // record's own members.
    TestRecord& operator=(const TestRecord&) = default;

    // The order of the calls is the order of the written elements and the index in Fields(). The
    // tag may differ from the member's name, as with tags and "tag".
    void InitFields()
    {
        m_sectionName = "PROD_DEF_TEST";
        AddField(&id, "id", "general", 0);
        AddField(&name, "name", "general", 0);
        AddField(&theme, "theme", "album", 0);
        AddField(&width, "width", "general", 2);
        AddField(&tags, "tag", "general", 0);
        AddField(&option, "option1", "general", 1);
        AddField(&image, "image", "general", 0);
    }
};

std::vector<std::string> ChildNames(const CXmlNode& n)
{
    std::vector<std::string> names;
    for (const auto& c : n.Children())
        names.push_back(c->Name());
    return names;
}

TEST(XmlField, SaveWritesElementsInRegistrationOrder)
{
    TestRecord r;
    r.id.SetValue(7);
    // An empty string is still written, as an empty element, and counts in the result of
    // SaveFields.
    r.name.SetValue("");
    r.theme.m_values = {3, 4};
    r.width.SetValue(2.5);
    r.tags.m_values = {"x"};
    r.option.m_value = "never written";
    r.image.m_value = "never written";
    CXmlNode node("rec");
    // The sum counts elements, not fields: id and name, two theme entries, width, and one tag. The
    // two coded fields add nothing.
    EXPECT_EQ(r.SaveFields(&node), 2 + 2 + 1 + 1);
    EXPECT_EQ(ChildNames(node), (std::vector<std::string>{"id", "name", "theme", "theme", "width", "tag"}));
    EXPECT_EQ(node.GetChildText("width"), "2.50");
    EXPECT_EQ(node.GetChildText("name"), "");
    // Without a target node nothing is written and the count is 0.
    EXPECT_EQ(r.SaveFields(nullptr), 0);

    TestRecord back;
    back.LoadFields(&node);
    EXPECT_EQ(back.id.m_value, 7);
    EXPECT_TRUE(back.theme.Equals({3, 4}));
    EXPECT_TRUE(back.tags.Equals({"x"}));
    EXPECT_DOUBLE_EQ(back.width.m_value, 2.5);

    // Doubles are written with two decimals, so 1.236 goes out as 1.24 and that rounded value is
    // what comes back.
    r.width.SetValue(1.236);
    auto child = r.SaveToNewChild("again");
    // Loading appends to lists, so a reused record is reset first.
    back.ResetFields();
    back.LoadFields(child.get());
    EXPECT_DOUBLE_EQ(back.width.m_value, 1.24);
}

TEST(XmlField, LoadOnMissingElementsGivesDefaultsListsAndCodedKeepTheirs)
{
    TestRecord r;
    r.id.SetValue(1);
    r.name.SetValue("n");
    r.width.SetValue(3.0);
    r.theme.m_values = {9};
    r.tags.m_values = {"t"};
    r.option.m_value = "kept";
    r.option.m_code = "K";
    r.image.m_value = "lost";
    r.image.m_code = "code stays";
    CXmlNode empty("rec");
    // The node has no children. Plain values fall back to 0 or empty, lists keep their entries,
    // option keeps both code and value, and image loses its value but keeps its code.
    r.LoadFields(&empty);
    EXPECT_EQ(r.id.m_value, 0);
    EXPECT_EQ(r.name.m_value, "");
    EXPECT_EQ(r.width.m_value, 0.0);
    EXPECT_EQ(r.theme.m_values, std::vector<int32_t>{9});
    EXPECT_EQ(r.tags.m_values, std::vector<std::string>{"t"});
    EXPECT_EQ(r.option.m_value, "kept");
    EXPECT_EQ(r.option.m_code, "K");
    EXPECT_EQ(r.image.m_value, "");
    EXPECT_EQ(r.image.m_code, "code stays");

    r.LoadFields(nullptr);   // changes nothing
    EXPECT_EQ(r.option.m_value, "kept");
    // Resetting also clears the lists and codes that a load without elements leaves alone.
    r.ResetFields();
    EXPECT_TRUE(r.theme.m_values.empty());
    EXPECT_EQ(r.option.m_code, "");
}

TEST(XmlField, ListsAppendUntilReset)
{
    CXmlNode node("rec");
    // Two loads of the entries 1 and 2 give four, with duplicates kept; after a reset one load
    // gives two.
    node.AddIntChildren("theme", {1, 2});
    TestRecord r;
    r.LoadFields(&node);
    r.LoadFields(&node);
    EXPECT_EQ(r.theme.GetCount(), 4);
    EXPECT_TRUE(r.theme.Contains(2));
    EXPECT_FALSE(r.theme.Contains(3));
    r.ResetFields();
    r.LoadFields(&node);
    EXPECT_EQ(r.theme.GetCount(), 2);
}

TEST(XmlField, CodedFields)
{
    CXmlNode node("rec");
    // This field takes its parts from the child elements code and value, whereas image takes the
    // element's own text as its value and gets no code.
    CXmlNode* coded = node.AddChild("option1");
    coded->AddTextChild("code", "A4");
    coded->AddTextChild("value", "Matt");
    node.AddTextChild("image", "fg.png");
    TestRecord r;
    r.LoadFields(&node);
    EXPECT_EQ(r.option.m_code, "A4");
    EXPECT_EQ(r.option.m_value, "Matt");
    EXPECT_EQ(r.image.m_value, "fg.png");
    EXPECT_EQ(r.image.m_code, "");
    // The type numbers are pinned because they are plain integers to callers.
    EXPECT_EQ(r.option.GetFieldType(), 9);
    EXPECT_EQ(r.image.GetFieldType(), 15);

    // The coded form with only a text: the element exists, code and value are empty.
    CXmlNode plain("rec");
    plain.AddTextChild("option1", "Matt");
    // Clears "A4" and "Matt" first, so that leftovers cannot be mistaken for something read from
    // the plain element.
    r.ResetFields();
    r.LoadFields(&plain);
    EXPECT_EQ(r.option.m_code, "");
    EXPECT_EQ(r.option.m_value, "");

    // Coded fields are never written back.
    CXmlNode out("rec");
    r.SaveFields(&out);
    EXPECT_EQ(out.FindChild("option1"), nullptr);
    EXPECT_EQ(out.FindChild("image"), nullptr);
}

TEST(XmlField, ContainsTextTrimsEntriesOnly)
{
    CXmlStringListField f;
    // Entries are trimmed before the comparison but the searched text is not, so " abc" finds
    // nothing. The entry of blanks trims to empty and therefore matches the empty text.
    f.m_values = {" abc ", "x", "   "};
    EXPECT_TRUE(f.ContainsText("abc"));
    EXPECT_FALSE(f.ContainsText(" abc"));
    EXPECT_TRUE(f.ContainsText("x"));
    EXPECT_TRUE(f.ContainsText(""));
    EXPECT_FALSE(f.ContainsText("ab"));
}

TEST(XmlField, CopiedRecordOwnsItsFields)
{
    TestRecord a;
    a.id.SetValue(5);
    a.name.SetValue("five");
    a.theme.m_values = {1};
    a.option.m_code = "C";
    TestRecord b(a);
    EXPECT_EQ(b.m_sectionName, "PROD_DEF_TEST");
    ASSERT_EQ(b.Fields().size(), a.Fields().size());
    EXPECT_EQ(b.Fields()[0], &b.id);   // its own members, not a's
    EXPECT_EQ(b.id.m_tag, "id");
    EXPECT_EQ(b.width.m_flags, 2);
    EXPECT_EQ(b.option.m_code, "C");
    // If the copy had kept the addresses from a, this reset would clear a's values.
    b.ResetFields();
    EXPECT_EQ(a.id.m_value, 5);
    EXPECT_EQ(a.name.m_value, "five");

    TestRecord c;
    // Assigning to a record that is already registered must not add to its list: seven fields
    // remain, not fourteen.
    c = a;
    EXPECT_EQ(c.Fields()[1], &c.name);
    EXPECT_EQ(c.Fields().size(), 7u);
    EXPECT_EQ(c.name.m_value, "five");
}

TEST(XmlField, SmallOperations)
{
    CXmlIntField x, y;
    // SetValue returns the field itself, so calls can be chained: 2 plus 3 gives 5.
    x.SetValue(2).AddValue(3);
    y.SetValue(6);
    EXPECT_EQ(x.m_value, 5);
    EXPECT_EQ(LessIntField(x, y), 1);
    EXPECT_EQ(LessIntField(y, x), 0);
    std::vector<CXmlIntField> list{y, x};
    // LessIntField answers with an int, hence the comparison with 1 to get the strict ordering
    // std::sort needs.
    std::sort(list.begin(), list.end(), [](const auto& a, const auto& b) { return LessIntField(a, b) == 1; });
    EXPECT_EQ(list[0].m_value, 5);

    CXmlStringField s;
    s.SetValue("abc");
    EXPECT_EQ(s.GetLength(), 3);
    EXPECT_STREQ(s.GetText(), "abc");
    EXPECT_EQ(s.IsEqual("abc"), 1);
    EXPECT_EQ(s.IsDifferent("abd"), 1);

    CXmlCodeTextField c;
    std::string text = "full";
    c.ClearText(text);
    EXPECT_EQ(text, "");
    CXmlNode n("n");
    c.AddTextChild(&n, "k", "v");
    // A null node is accepted and ignored, both here and in ReadChildText below, which then leaves
    // the text as it was.
    c.AddTextChild(nullptr, "k", "v");
    c.ReadChildText(&n, "k", text);
    EXPECT_EQ(text, "v");
    c.ReadChildText(nullptr, "k", text);
    EXPECT_EQ(text, "v");
}

TEST(XmlField, NewChildBelongsToTheCaller)
{
    // Declared outside the block, so the record is already destroyed when the child is read; the
    // child must not refer back to it.
    std::unique_ptr<CXmlNode> child;
    {
        TestRecord r;
        r.id.SetValue(3);
        child = r.SaveToNewChild("entry");
    }
    EXPECT_EQ(child->Name(), "entry");
    EXPECT_EQ(child->GetChildInt("id"), 3);
}

} // namespace
} // namespace fw
