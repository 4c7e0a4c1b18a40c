/*
 * Checks CProdDefType along two routes. The size, margin and pages-per-spread tests set the fields
 * by hand and ask the getters, while the template matching, lookup and copy tests parse a small
 * XML text and query the lists read from it. Tables of cases cover how a template, a spread and
 * the type's own values override each other. The lookup tests also pin what a miss leaves in the
 * out parameter, which differs between lookups that copy and lookups that hand out a pointer.
 */
#include <gtest/gtest.h>

#include "catalogue/proddef.h"
#include "catalogue/proddeftype.h"
#include "catalogue_support.h"

using namespace fw;
using fwtest::ParseXml;

namespace {

// The parsed tree is released on return, so the tests query a type whose source nodes are gone.
CProdDefType TypeFrom(const std::string& xml)
{
    CProdDefType t;
    auto root = ParseXml(xml);
    t.ReadFromNode(root.get());
    return t;
}

// The pixel sizes default to 0, which the page getters take as not given: Template(210, 297, 0) is
// 210 x 297, yet has the type's 1000 x 1500 pixels.
CProdDefTemplate Template(int width, int height, int rotate, int widthPx = 0, int heightPx = 0)
{
    CProdDefTemplate t;
    t.m_width.m_value = width;
    t.m_height.m_value = height;
    t.m_widthPx.m_value = widthPx;
    t.m_heightPx.m_value = heightPx;
    t.m_rotate.m_value = rotate;
    return t;
}

} // namespace

TEST(ProdDefType, PageSizeTable)
{
    CProdDefType type;
    type.m_width.m_value = 100;
    type.m_height.m_value = 150;
    type.m_widthPx.m_value = 1000;
    type.m_heightPx.m_value = 1500;
    CProdDefSpread turnedSpread;
    turnedSpread.m_rotate.m_value = 1;
    CProdDefSpread plainSpread;

    // A null spread means that no spread is given. The template is held by value, so hasTemplate
    // says whether its address or null is passed.
    struct Case {
        const char* what;
        bool hasTemplate;
        CProdDefTemplate tmpl;
        const CProdDefSpread* spread;
        int rotateable;
        int width, height, widthPx, heightPx;
    };
    // Size and pixels fall back separately, each as a pair: with 0 x 3508 pixels the template
    // keeps its 210 x 297 but both pixel values come from the type. The turn comes after the
    // fallback, so a turned template without width gives 150 x 100 from the type's 100 x 150. It
    // needs a rotateable type as well as the rotate flag, and that flag is the spread's only when
    // there is no template.
    const Case cases[] = {
        {"template, turned", true, Template(210, 297, 1, 2480, 3508), nullptr, 1, 297, 210, 3508, 2480},
        {"template, type not rotateable", true, Template(210, 297, 1, 2480, 3508), nullptr, 0, 210, 297, 2480, 3508},
        {"template not turned", true, Template(210, 297, 0, 2480, 3508), nullptr, 1, 210, 297, 2480, 3508},
        {"template without width", true, Template(0, 297, 0), nullptr, 1, 100, 150, 1000, 1500},
        {"template without width, turned", true, Template(0, 297, 1), nullptr, 1, 150, 100, 1500, 1000},
        {"template size but no pixels", true, Template(210, 297, 0, 0, 3508), nullptr, 1, 210, 297, 1000, 1500},
        {"template ignores the spread", true, Template(210, 297, 0), &turnedSpread, 1, 210, 297, 1000, 1500},
        {"turned spread, rotateable", false, {}, &turnedSpread, 1, 150, 100, 1500, 1000},
        {"turned spread, not rotateable", false, {}, &turnedSpread, 0, 100, 150, 1000, 1500},
        {"plain spread", false, {}, &plainSpread, 1, 100, 150, 1000, 1500},
        {"nothing", false, {}, nullptr, 1, 100, 150, 1000, 1500},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Set anew for each case because they share one type: the 0 of the second case would
        // otherwise stop the turn that the fifth expects.
        type.m_rotateable.m_value = c.rotateable;
        const CProdDefTemplate* t = c.hasTemplate ? &c.tmpl : nullptr;
        EXPECT_EQ(type.GetPageWidth(t, c.spread), c.width);
        EXPECT_EQ(type.GetPageHeight(t, c.spread), c.height);
        EXPECT_EQ(type.GetPageWidthPx(t, c.spread), c.widthPx);
        EXPECT_EQ(type.GetPageHeightPx(t, c.spread), c.heightPx);
    }
}

TEST(ProdDefType, MarginsAndPagesPerSpread)
{
    CProdDefType type;
    type.m_marginLeftPx.m_value = 1;
    type.m_marginTopPx.m_value = 2;
    type.m_marginRightPx.m_value = 3;
    type.m_marginBottomPx.m_value = 4;
    // Starting at -1 shows up an output the call fails to write, since no expected margin is
    // negative.
    int l = -1, t = -1, r = -1, b = -1;
    type.GetMarginsPx(nullptr, l, t, r, b);
    EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({1, 2, 3, 4}));
    CProdDefTemplate tmpl;
    type.GetMarginsPx(&tmpl, l, t, r, b);   // all template margins 0: the type's
    EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({1, 2, 3, 4}));
    tmpl.m_marginRightPx.m_value = 9;
    // One margin other than 0 makes all four of the template's count, so its zeros replace the
    // type's 1, 2 and 4 instead of being filled in from them.
    type.GetMarginsPx(&tmpl, l, t, r, b);
    EXPECT_EQ(std::vector<int>({l, t, r, b}), std::vector<int>({0, 0, 9, 0}));

    type.m_pagesPerSpread.m_value = 2;
    CProdDefSpread spread;
    EXPECT_EQ(type.GetPagesPerSpread(nullptr), 2);
    EXPECT_EQ(type.GetPagesPerSpread(&spread), 2);
    // A cover counts as one page, even though the type has 2 pages per spread.
    spread.m_isCover.m_value = 1;
    EXPECT_EQ(type.GetPagesPerSpread(&spread), 1);
}

TEST(ProdDefType, MatchingTemplate)
{
    // No template gives a size, so each has the type's 210 x 297, and template 3 turns it to 297 x
    // 210. Counting only pictures that aren't read-only, templates 1 to 5 have 0, 1, 1, 1 and 2
    // slots, and template 7 has 2.
    const CProdDefType type = TypeFrom(R"(<producttype>
        <width>210</width><height>297</height><rotateable>1</rotateable>
        <template><id>1</id><image><readonly>1</readonly></image></template>
        <template><id>2</id><image/><image><readonly>1</readonly></image></template>
        <template><id>3</id><rotate>1</rotate><image/></template>
        <template><id>4</id><image/><textblock/></template>
        <template><id>5</id><image/><image/></template>
        <template><id>7</id><image/><image/></template>
        <spread><id>1</id><allowedtemplates>4</allowedtemplates><allowedtemplates>7</allowedtemplates></spread>
      </producttype>)");
    const CProdDefSpread* spread = nullptr;
    ASSERT_EQ(type.FindSpread(1, spread), 0);
    struct Case {
        int slots, width, height;
        bool withSpread;
        int expected;   // template id, 0 for none
    };
    // Where several templates fit, the first in the document wins: one slot at 210 x 297 fits 2
    // and 4 and gives 2. With the spread only 4 and 7 are allowed, so the same request gives 4.
    const Case cases[] = {
        {1, 210, 297, false, 2},   // template 1's only picture item is read-only
        {1, 297, 210, false, 3},   // turned by the template in a rotateable type
        {1, 210, 297, true, 4},
        {2, 210, 297, false, 5},
        {2, 210, 297, true, 7},
        {0, 210, 297, false, 1},
        {3, 210, 297, false, 0},
        {1, 200, 297, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.slots * 1000 + c.width);
        // Starts at a real template, so the null expected after a miss must come from the search
        // itself.
        const CProdDefTemplate* found = &type.m_templates.front();
        const int result = type.FindMatchingTemplate(c.slots, c.width, c.height,
                                                     c.withSpread ? spread : nullptr, found);
        if (c.expected == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_EQ(found, nullptr);
        } else {
            // Has to stop the test on a miss, because the next line dereferences the pointer.
            ASSERT_EQ(result, 0);
            EXPECT_EQ(found->m_id.m_value, c.expected);
        }
    }
}

TEST(ProdDefType, LookupsAndPositions)
{
    const CProdDefType type = TypeFrom(R"(<producttype>
        <template><id>5</id><position>3</position><name>first five</name></template>
        <template><id>6</id><position>1</position></template>
        <template><id>5</id><position>3</position><name>second five</name></template>
        <spread><id>1</id><onotherpage>1</onotherpage></spread>
        <spread><id>2</id><onotherpage>2</onotherpage></spread>
        <background><id>1</id><theme>2</theme><name>Sand</name><position>2</position></background>
        <background><id>2</id><theme>2</theme><name>Sand</name><position>1</position></background>
        <background><id>3</id><theme>3</theme><name>Sand</name><position>2</position></background>
        <constellation><id>4</id></constellation>
        <predefprod><id>1</id><position>9</position></predefprod>
        <predefprod><id>2</id><position>-1</position></predefprod>
        <unknown><id>1</id></unknown>
      </producttype>)");
    EXPECT_EQ(type.m_templates.size(), 3u);   // both templates with id 5 kept
    CProdDefTemplate copy;
    ASSERT_EQ(type.GetTemplate(5, copy), 0);
    EXPECT_EQ(copy.m_name.m_value, "first five");
    EXPECT_EQ(type.IndexOfTemplate(5), 0);
    EXPECT_EQ(type.IndexOfTemplate(-1), -1);
    EXPECT_EQ(type.GetTemplate(8, copy), -1);
    EXPECT_EQ(copy.m_name.m_value, "first five");   // unchanged by the miss

    std::vector<int> order;
    type.GetTemplateIndicesByPosition(order);
    // The order holds indices into the list, not ids. Positions 3, 1, 3 give 1, 0, 2: equal
    // positions keep their document order.
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    type.GetBackgroundIndicesByPosition(order);
    EXPECT_EQ(order, (std::vector<int>{1, 0, 2}));
    type.GetPredefProdIndicesByPosition(order);
    // Negative positions sort as plain numbers, so -1 comes before 9.
    EXPECT_EQ(order, (std::vector<int>{1, 0}));
    // The vector still holds two entries here, so an empty result shows that old contents are
    // dropped.
    CProdDefType().GetTemplateIndicesByPosition(order);
    EXPECT_TRUE(order.empty());

    // Backgrounds 1 and 2 both match theme and name; the first in the document wins, although the
    // second has the lower position. The name is compared with case, and 0 stands for no match.
    EXPECT_EQ(type.FindBackgroundId(2, "Sand"), 1);
    EXPECT_EQ(type.FindBackgroundId(3, "Sand"), 3);
    EXPECT_EQ(type.FindBackgroundId(2, "sand"), 0);
    EXPECT_EQ(type.FindBackgroundId(4, "Sand"), 0);

    EXPECT_TRUE(type.IsSpreadOnOtherPage(1));
    // The value 2 does not count as set, and an unknown spread id gives false too.
    EXPECT_FALSE(type.IsSpreadOnOtherPage(2));
    EXPECT_FALSE(type.IsSpreadOnOtherPage(3));

    CProdDefConstellation c;
    EXPECT_EQ(type.GetConstellationCount(), 1);
    EXPECT_EQ(type.GetConstellationByIndex(0, c), 0);
    EXPECT_EQ(c.m_id.m_value, 4);
    EXPECT_EQ(type.GetConstellationByIndex(1, c), -1);
    EXPECT_EQ(type.GetConstellationByIndex(-1, c), -1);

    const CProdDefPredefProd* p = &type.m_predefProds.front();
    EXPECT_EQ(type.FindPredefProd(3, p), -1);
    EXPECT_EQ(p, nullptr);   // pointer lookups clear their out value first
}

TEST(ProdDefType, CopyIsDeepAndRereadStartsOver)
{
    auto root = ParseXml(R"(<producttype><id>1</id><productcode>A</productcode>
        <option1><code>C</code><value>V</value></option1>
        <template><id>1</id><image><id>1</id></image></template>
        <background><id>1</id></background></producttype>)");
    CProdDefType type;
    type.ReadFromNode(root.get());
    CProdDefType copy = type;
    copy.m_templates.front().m_imageItems.clear();
    copy.m_productCode.m_value = "B";
    EXPECT_EQ(type.m_templates.front().m_imageItems.size(), 1u);
    EXPECT_EQ(type.m_productCode.m_value, "A");
    EXPECT_EQ(copy.m_option1.m_code, "C");
    // The field list must point into the copy: pointers taken over from the original would lead
    // back to its members. Index 3 ties this check to the order of the fields.
    EXPECT_EQ(copy.Fields()[3], static_cast<const CXmlField*>(&copy.m_productCode));   // binds its own

    // Reading into a filled type has to empty its lists first, or each would now hold two entries.
    type.ReadFromNode(root.get());
    EXPECT_EQ(type.m_templates.size(), 1u);
    EXPECT_EQ(type.m_backgrounds.size(), 1u);
    type.Reset();
    EXPECT_TRUE(type.m_templates.empty());
    EXPECT_EQ(type.m_productCode.m_value, "");
}
