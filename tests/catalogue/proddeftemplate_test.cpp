/*
 * Covers the image and text items of a template: reading them from XML, searching and removing
 * them, writing them back and copying them. Reading sorts each kind by z-index into its own deque,
 * and the other operations work on these two lists. Lookups give pointers to the stored items, so
 * a change through them alters the template and a removal makes them stale. Exact comparison of
 * decimals works because values such as 1.25 and -12.5 have an exact binary form.
 */
#include <climits>

#include <gtest/gtest.h>

#include "catalogue/proddeftemplate.h"
#include "catalogue_support.h"
#include "core/shared/xmlfile.h"

using namespace fw;
using fwtest::ParseXml;

namespace {

std::vector<std::string> Names(const std::deque<CProdDefCtrl>& items)
{
    std::vector<std::string> names;
    for (const auto& i : items)
        names.push_back(i.m_name.m_value);
    return names;
}

// Gives the element names in document order, so a test can check the sequence that was written.
std::vector<std::string> ChildNames(const CXmlNode& node)
{
    std::vector<std::string> names;
    for (const auto& c : node.Children())
        names.push_back(c->Name());
    return names;
}

} // namespace

TEST(ProdDefTemplate, ItemsSeparatedAndOrderedByZIndex)
{
    auto root = ParseXml(R"(<template><id>3</id><name>T</name>
        <image><name>a</name><zindex>5</zindex></image>
        <textblock><name>t1</name><zindex>0</zindex></textblock>
        <image><name>b</name><zindex>2</zindex></image>
        <Image><name>wrong case</name></Image>
        <images><name>wrong name</name></images>
        <image><name>c</name><zindex>5</zindex></image>
        <textblock><name>t2</name><zindex>-4</zindex></textblock>
      </template>)");
    CProdDefTemplate t;
    t.ReadFromNode(root.get());
    EXPECT_EQ(t.m_id.m_value, 3);
    // Sorting is stable: b has z-index 2 and comes first, while a and c share 5 and stay in file
    // order.
    EXPECT_EQ(Names(t.m_imageItems), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(Names(t.m_textItems), (std::vector<std::string>{"t2", "t1"}));

    // ReadItems appends behind what is already there.
    t.ReadItems(root.get());
    // The new items are sorted among themselves and then added as a block. The second b, with
    // z-index 2, therefore stays behind c with 5; there is no merge with the earlier items.
    EXPECT_EQ(Names(t.m_imageItems), (std::vector<std::string>{"b", "a", "c", "b", "a", "c"}));
    // Reading the element again starts over.
    t.ReadFromNode(root.get());
    EXPECT_EQ(t.m_imageItems.size(), 3u);
}

// Defaults are set when an item is created, but reading assigns every bound field, so an absent
// element replaces the default with an empty text.
TEST(ProdDefTemplate, ItemDefaultsApplyOnlyToNewItems)
{
    const CProdDefCtrl fresh;
    EXPECT_EQ(fresh.m_fontColor.m_value, "000000");
    EXPECT_EQ(fresh.m_hAlign.m_value, "left");
    EXPECT_EQ(fresh.m_vAlign.m_value, "top");
    EXPECT_EQ(fresh.Fields().size(), 31u);

    auto root = ParseXml("<template><textblock><id>1</id></textblock></template>");
    CProdDefTemplate t;
    t.ReadFromNode(root.get());
    ASSERT_EQ(t.m_textItems.size(), 1u);
    EXPECT_EQ(t.m_textItems[0].m_fontColor.m_value, "");   // a missing element reads as empty
    EXPECT_EQ(t.m_textItems[0].m_hAlign.m_value, "");
}

TEST(ProdDefTemplate, MaximaCountsAndFirstMatch)
{
    CProdDefTemplate empty;
    // INT_MIN stands for "no items". Starting from 0 would be wrong for lists with negative
    // z-indices only, such as -3, -1 and -2 below, where -1 is expected.
    EXPECT_EQ(empty.GetMaxTextZIndex(), INT_MIN);
    EXPECT_EQ(empty.GetMaxImageZIndex(), INT_MIN);
    EXPECT_EQ(empty.GetMaxTextItemId(), 0);
    CProdDefCtrl other;
    // Starts out pointing at a real item, so the null afterwards must come from the failed search.
    CProdDefCtrl* item = &other;
    EXPECT_EQ(empty.FindImageItem(0, item), -1);
    EXPECT_EQ(item, nullptr);

    auto root = ParseXml(R"(<template>
        <image><id>4</id><zindex>-3</zindex><readonly>1</readonly><name>first 4</name></image>
        <image><id>4</id><zindex>-1</zindex><name>second 4</name></image>
        <image><id>2</id><zindex>-2</zindex></image>
        <textblock><id>-5</id><zindex>7</zindex></textblock>
      </template>)");
    CProdDefTemplate t;
    t.ReadFromNode(root.get());
    EXPECT_EQ(t.GetMaxImageItemId(), 4);
    EXPECT_EQ(t.GetMaxImageZIndex(), -1);
    // The highest id starts from 0, so negative ids do not count, unlike negative z-indices.
    EXPECT_EQ(t.GetMaxTextItemId(), 0);   // all ids negative
    EXPECT_EQ(t.GetMaxTextZIndex(), 7);
    // The argument is compared with the read-only value. Two images lack the element and count as
    // 0; one has 1.
    EXPECT_EQ(t.CountImageItems(0), 2);
    EXPECT_EQ(t.CountImageItems(1), 1);

    ASSERT_EQ(t.FindImageItem(4, item), 0);
    EXPECT_EQ(item->m_name.m_value, "first 4");
    item->m_left.m_value = 12.5;   // the item stays in the list
    EXPECT_EQ(t.m_imageItems[0].m_left.m_value, 12.5);
    // Removes just the first image with this id. The pointer from the lookup above refers to that
    // image, so it has to be fetched again before use.
    t.RemoveImageItem(4);
    ASSERT_EQ(t.FindImageItem(4, item), 0);
    EXPECT_EQ(item->m_name.m_value, "second 4");
    // An unknown id leaves the list as it is.
    t.RemoveTextItem(99);
    EXPECT_EQ(t.m_textItems.size(), 1u);
    t.RemoveTextItem(-5);
    EXPECT_TRUE(t.m_textItems.empty());
    EXPECT_EQ(t.FindTextItem(-5, item), -1);
}

TEST(ProdDefTemplate, SaveItemsRoundTrip)
{
    CProdDefTemplate t;
    // Items live in a deque, where adding at the end does not move existing elements, so a
    // reference to one stays valid.
    CProdDefCtrl& a = t.m_imageItems.emplace_back();
    a.m_id.m_value = 1;
    a.m_left.m_value = 1.25;
    a.m_rotate.m_value = -12.5;
    a.m_effectId.m_value = 3;
    a.m_zIndex.m_value = 1;
    CProdDefCtrl& b = t.m_imageItems.emplace_back();
    b.m_id.m_value = 2;
    b.m_zIndex.m_value = 2;
    b.m_colorManipulation.m_value = "sepia";
    CProdDefCtrl& text = t.m_textItems.emplace_back();
    // These characters have a meaning in XML and must be escaped on writing to come back
    // unchanged.
    text.m_name.m_value = "caption <&> \"here\"";
    text.m_fontSize.m_value = 14;
    text.m_hAlign.m_value = "center";

    CXmlNode page("template");
    page.AddChildInt("id", 9);
    t.SaveItems(&page);
    // SaveItems adds to what the node already holds: the id stays in front, then all images
    // follow, then the texts.
    EXPECT_EQ(ChildNames(page), (std::vector<std::string>{"id", "image", "image", "textblock"}));
    // Starts at 1 to pass over the id. Each item writes all its 31 fields, including those still
    // at their default.
    for (size_t i = 1; i < page.Children().size(); ++i)
        EXPECT_EQ(page.Children()[i]->Children().size(), 31u);

    // Through a file and back: the items come out as they went in.
    std::unique_ptr<CXmlNode> reread;
    ASSERT_EQ(LoadXmlBuffer(XmlNodeToUtf8(&page), reread), 0);
    CProdDefTemplate back;
    // The z-indices 1 and 2 match the order in which the images were added, so sorting on reading
    // does not swap them.
    back.ReadItems(reread.get());
    ASSERT_EQ(back.m_imageItems.size(), 2u);
    ASSERT_EQ(back.m_textItems.size(), 1u);
    EXPECT_EQ(back.m_imageItems[0].m_left.m_value, 1.25);
    EXPECT_EQ(back.m_imageItems[0].m_rotate.m_value, -12.5);
    EXPECT_EQ(back.m_imageItems[0].m_effectId.m_value, 3);
    EXPECT_EQ(back.m_imageItems[1].m_colorManipulation.m_value, "sepia");
    EXPECT_EQ(back.m_textItems[0].m_name.m_value, "caption <&> \"here\"");
    EXPECT_EQ(back.m_textItems[0].m_fontSize.m_value, 14.0);
    // The default colour returns because it was written out; an absent element would have given an
    // empty text.
    EXPECT_EQ(back.m_textItems[0].m_fontColor.m_value, "000000");
    EXPECT_EQ(back.m_textItems[0].m_hAlign.m_value, "center");
}

TEST(ProdDefTemplate, CopiesAreIndependent)
{
    auto root = ParseXml(R"(<template><id>1</id><name>orig</name>
        <image><id>1</id></image><image><id>2</id></image><textblock><id>1</id></textblock></template>)");
    CProdDefTemplate t;
    t.ReadFromNode(root.get());
    // The scale is a plain number outside the bound fields, so copying must carry it over
    // separately from them.
    t.m_imageItems[0].m_scaleX = 2.5;

    CProdDefTemplate copy(t);
    copy.RemoveImageItem(1);
    copy.m_name.m_value = "copy";
    copy.m_textItems[0].m_fontFamily.m_value = "Arial";
    EXPECT_EQ(t.m_imageItems.size(), 2u);
    EXPECT_EQ(t.m_name.m_value, "orig");
    EXPECT_EQ(t.m_textItems[0].m_fontFamily.m_value, "");

    CProdDefTemplate assigned;
    assigned = t;
    EXPECT_EQ(assigned.m_imageItems.size(), 2u);
    EXPECT_EQ(assigned.m_imageItems[0].m_scaleX, 2.5);
    // Each copy's bound fields are its own members.
    assigned.LoadFields(ParseXml("<template><name>loaded</name></template>").get());
    EXPECT_EQ(assigned.m_name.m_value, "loaded");
    EXPECT_EQ(t.m_name.m_value, "orig");
    CProdDefCtrl& item = assigned.m_imageItems[0];
    // Self-assignment must keep the plain members too, not just the bound fields.
    item = item;
    EXPECT_EQ(item.m_scaleX, 2.5);
}
