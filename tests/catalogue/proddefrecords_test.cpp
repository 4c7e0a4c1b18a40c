/*
 * Reads single catalogue records from small XML texts and checks their fields, their permission
 * rules and their copies. Each record is filled from a parsed node and then questioned directly,
 * without a whole catalogue around it. Repeated elements become lists in document order. The
 * constellation is also written out and read again, which shows which of its fields survive
 * saving.
 */
#include <gtest/gtest.h>

#include "catalogue/proddefconstellation.h"
#include "catalogue/proddefpredefprod.h"
#include "catalogue/proddefrecords.h"
#include "catalogue_support.h"
#include "core/shared/xmlfile.h"

using namespace fw;
using fwtest::ParseXml;

// An empty list places no limit, so any positive id passes. Ids of 0 and below are refused before
// that, even by the unlimited background.
TEST(ProdDefBackground, AllowsTemplate)
{
    CProdDefBackground any;
    CProdDefBackground listed;
    listed.m_allowedTemplates.m_values = {4, 7};
    struct Case {
        const CProdDefBackground* background;
        int id;
        bool allowed;
    };
    const Case cases[] = {
        {&any, 5, true}, {&any, 0, false}, {&any, -3, false},
        {&listed, 7, true}, {&listed, 4, true}, {&listed, 5, false}, {&listed, 0, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.background->AllowsTemplate(c.id), c.allowed)
            << (c.background == &any ? "any " : "listed ") << c.id;
}

TEST(ProdDefRecords, ReadingAndCopying)
{
    CProdDefSpread spread;
    // The parsed tree is destroyed at the end of this statement, so the record has to hold its own
    // copies of the texts.
    spread.LoadFields(ParseXml(R"(<spread><id>2</id><allowedtemplates>7</allowedtemplates>
        <allowedtemplates>4</allowedtemplates><title>Inner</title><iscover>1</iscover></spread>)").get());
    // The ids keep the order of the elements, 7 before 4; they are not sorted.
    EXPECT_EQ(spread.m_allowedTemplates.m_values, (std::vector<int>{7, 4}));
    EXPECT_EQ(spread.m_isCover.m_value, 1);
    CProdDefSpread spreadCopy(spread);
    EXPECT_EQ(spreadCopy.m_allowedTemplates.m_values, (std::vector<int>{7, 4}));
    EXPECT_EQ(spreadCopy.m_title.m_value, "Inner");

    CProdDefTheme theme;
    theme.m_id.m_value = 3;
    theme.m_title.m_value = "Title";
    theme.m_title.m_code = "T";
    // Assigning a record to itself must keep both the text and its code.
    theme = theme;
    EXPECT_EQ(theme.m_title.m_value, "Title");
    CProdDefTheme other;
    other = theme;
    EXPECT_EQ(other.m_title.m_code, "T");
    EXPECT_EQ(other.m_title.m_value, "Title");
    // Section name and field groups are still right in a record that received its values by
    // assignment.
    EXPECT_EQ(other.m_sectionName, "PROD_DEF_THEME");
    EXPECT_EQ(other.Fields()[4]->m_group, "general");
}

TEST(ProdDefConstellation, ReadSaveAndCopy)
{
    auto root = ParseXml(R"(<constellation><id>3</id><description>Hard</description>
        <title>Plain<code>C</code><value>V</value></title>
        <countries>NL</countries><countries>BE</countries><countries>DE</countries>
        <allowedthemes>2</allowedthemes>
        <introimage>intro.png</introimage><introimage_filesize>12</introimage_filesize>
        <previewfgimagecover>fgc.png</previewfgimagecover><previewfgimagetypecover>4</previewfgimagetypecover>
      </constellation>)");
    CProdDefConstellation c;
    c.LoadFields(root.get());
    // Pins the size of the field table, so adding or dropping a field shows up here.
    EXPECT_EQ(c.Fields().size(), 57u);
    EXPECT_EQ(c.m_countries.m_values, (std::vector<std::string>{"NL", "BE", "DE"}));
    EXPECT_TRUE(c.m_platforms.m_values.empty());
    EXPECT_EQ(c.m_title.m_value, "Plain");   // not read as a code/value pair
    EXPECT_EQ(c.m_title.m_code, "");
    EXPECT_EQ(c.PictureFile(CProdDefConstellation::kIntro), "intro.png");
    // A picture's name, file size and type come from separate elements but end up in one slot,
    // picked by the picture constant.
    EXPECT_EQ(c.m_pictures[CProdDefConstellation::kIntro].m_fileSize.m_value, "12");
    EXPECT_EQ(c.PictureFile(CProdDefConstellation::kPreviewFgCover), "fgc.png");
    EXPECT_EQ(c.m_pictures[CProdDefConstellation::kPreviewFgCover].m_type.m_value, 4);

    // Saving writes neither titles nor picture names; the rest comes back.
    auto saved = c.SaveToNewChild("constellation");
    std::unique_ptr<CXmlNode> reread;
    // Going through UTF-8 text and the parser tests the real written form, not just the node tree
    // in memory.
    ASSERT_EQ(LoadXmlBuffer(XmlNodeToUtf8(saved.get()), reread), 0);
    CProdDefConstellation back;
    back.LoadFields(reread.get());
    EXPECT_EQ(back.m_title.m_value, "");
    EXPECT_EQ(back.PictureFile(CProdDefConstellation::kIntro), "");
    EXPECT_EQ(back.m_description.m_value, "Hard");
    EXPECT_EQ(back.m_countries.m_values, c.m_countries.m_values);
    // The file size returns although the picture name does not, so the two are saved
    // independently.
    EXPECT_EQ(back.m_pictures[CProdDefConstellation::kIntro].m_fileSize.m_value, "12");

    CProdDefConstellation copy = c;
    copy.m_countries.m_values.clear();
    EXPECT_EQ(c.m_countries.m_values.size(), 3u);
    EXPECT_EQ(copy.PictureFile(CProdDefConstellation::kPreviewFgCover), "fgc.png");
}

// Pages and spreads are mixed in the XML but collected into two lists, each in document order. An
// element whose name differs in case is skipped, so no page has id 9.
TEST(ProdDefPredefProd, ReadingAndLookups)
{
    auto root = ParseXml(R"(<predefprod><id>1</id><defaultconstellation>2</defaultconstellation>
        <title>T</title><platforms>linux</platforms>
        <predefspread><id>1</id><pageleft>2</pageleft>
          <allowedpagesright>3</allowedpagesright><allowedpagesright>7</allowedpagesright></predefspread>
        <predefpage><id>-1</id><kind>negative</kind></predefpage>
        <predefpage><id>2</id><kind>first</kind></predefpage>
        <Predefpage><id>9</id></Predefpage>
        <predefspread><id>2</id></predefspread>
        <predefpage><id>2</id><kind>second</kind></predefpage>
      </predefprod>)");
    CProdDefPredefProd p;
    p.ReadFromNode(root.get());
    p.ReadFromNode(root.get());   // twice: the same lists, not doubled
    ASSERT_EQ(p.m_pages.size(), 3u);
    ASSERT_EQ(p.m_spreads.size(), 2u);
    EXPECT_EQ(p.m_spreads[0].m_id.m_value, 1);
    EXPECT_EQ(p.m_defaultConstellation.m_value, 2);

    // Negative ids count as not set and match nothing.
    EXPECT_EQ(p.IndexOfPage(-1), -1);   // even though a page has that id
    // Two pages have id 2 and the first one wins. Its index is 1, because the page with id -1
    // still takes up index 0.
    EXPECT_EQ(p.IndexOfPage(2), 1);
    EXPECT_EQ(p.IndexOfSpread(2), 1);
    EXPECT_EQ(p.IndexOfSpread(9), -1);
    const CProdDefPredefPage* page = nullptr;
    ASSERT_EQ(p.FindPage(2, page), 0);
    EXPECT_EQ(page->m_kind.m_value, "first");
    EXPECT_EQ(p.FindPage(9, page), -1);
    // A miss clears the pointer that the earlier hit had set.
    EXPECT_EQ(page, nullptr);

    // These refer into the list, so the record must not be read again while they are in use.
    const CProdDefPredefSpread& s1 = p.m_spreads[0];
    const CProdDefPredefSpread& s2 = p.m_spreads[1];
    struct Case {
        const CProdDefPredefSpread* spread;
        int page, side;
        bool allowed;
    };
    // Side 1 looks at the left list and side 2 at the right one; other sides are refused. The
    // first spread lists 3 and 7 on the right, so page 4 fails there but passes on the left, where
    // nothing is listed.
    const Case cases[] = {
        {&s1, 3, 2, true}, {&s1, 7, 2, true}, {&s1, 4, 2, false},
        {&s1, 4, 1, true},   // empty left list allows everything
        {&s1, 3, 0, false}, {&s1, 3, 3, false}, {&s2, 5, 2, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.spread->AllowsPage(c.page, c.side), c.allowed)
            << c.spread->m_id.m_value << " " << c.page << " " << c.side;

    CProdDefPredefProd copy = p;
    // Emptying the copy's list shows that the two do not share pages.
    copy.m_pages.clear();
    EXPECT_EQ(p.m_pages.size(), 3u);
    EXPECT_EQ(copy.m_platforms.m_values, std::vector<std::string>{"linux"});
}
