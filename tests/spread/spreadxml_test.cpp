/*
 * Checks how a spread record is turned into XML and read back, along with the small parsing and
 * counting helpers around that. One hand-built record is written in both the editor and the state
 * form and read by the same reader, so the expected differences between the forms are spelled out
 * here. Other tests feed the reader literal XML, a sample product file and a stored fuzzing input
 * to pin down defaults, page limits, alignment spellings and number ranges. The tests share no
 * mutable state, as each builds or loads its own records and trees.
 */
#include "spread/spreadxml.h"

#include "common/fuzzfixture.h"
#include "common/qtapp.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "spread/spreadqueries.h"

#include <gtest/gtest.h>

namespace {

using namespace fw;

// Uses EXPECT rather than ASSERT because a gtest ASSERT can only return from a void function.
// After a failed load the root is still returned and may be null, so a caller that dereferences it
// has to check first.
std::unique_ptr<CXmlNode> Parse(const std::string& text)
{
    std::unique_ptr<CXmlNode> root;
    std::string errors;
    EXPECT_EQ(LoadXmlBuffer(text, root, &errors), 0) << errors;
    return root;
}

// Keeps document order and duplicates, so comparing the result with a literal list checks order,
// repetition and omission of children at once.
std::vector<std::string> ChildNames(const CXmlNode* node)
{
    std::vector<std::string> names;
    for (const auto& child : node->Children())
        names.push_back(child->Name());
    return names;
}

// The values are chosen so that the two written forms differ visibly: a nonzero status, an own
// template, a visible part and a backup name are all set on purpose. Several tests compare against
// these literals, so a change here must be carried over to their expectations.
SpreadRecord SampleRecord()
{
    SpreadRecord r;
    r.spreadId = 2;
    r.predefSpreadId = 5;
    // Agrees with the frames below: of the three photo frames only the one without a file on the
    // second page is empty, and the single text is filled. The round trip test recounts and
    // expects 1 and 0.
    r.numEmptyPics = 1;
    r.numEmptyTexts = 0;
    r.lowestDpi = 212;
    r.status = 7;
    SpreadPage p1;
    p1.predefPageId = 3;
    p1.templateId = 1;
    // The ampersand here and the angle brackets in the caption text below must be escaped in XML,
    // so they show whether writer and parser agree on escaping.
    p1.templateName = "One picture & caption";
    p1.background = 2;
    p1.backgroundName = "Sand";
    p1.backgroundStretched = 1;
    p1.hasOwnTemplate = true;
    p1.ownTemplate.m_id.m_value = 1;
    p1.ownTemplate.m_customized.m_value = 1;
    CProdDefCtrl moved;
    moved.m_id.m_value = 1;
    moved.m_left.m_value = 40.5;
    moved.m_width.m_value = 99.25;
    p1.ownTemplate.m_imageItems.push_back(moved);
    SpreadTextFrame text;
    text.id = text.orgId = 1;
    text.state.name = "caption";
    text.state.text = "Beach <2024>";
    text.state.fontFamily = "Arial";
    text.state.fontSize = 14.5;
    text.state.fontColor = "202020";
    // Alignment is held as text, here in numeric form: "1" reads as centre horizontally and "2" as
    // bottom vertically.
    text.state.hAlign = "1";
    text.state.vAlign = "2";
    text.state.phWidth = 180;
    text.state.phHeight = 25;
    p1.texts.push_back(text);
    SpreadPhotoFrame photo;
    photo.id = photo.orgId = 1;
    photo.fill = 1;
    photo.colorManipulation = "sepia";
    photo.fileName = "000001.jpg";
    photo.backupFileName = "000002.jpg";
    photo.originalFileName = "/home/u/beach.jpg";
    photo.viewLeft = 143;
    photo.viewRight = 456;
    photo.viewBottom = 400;
    photo.width = 600;
    photo.height = 400;
    photo.colors = kTrueColorCount;
    p1.photos.push_back(photo);
    SpreadPage p2;
    p2.templateId = 4;
    // Has ids but no file name, which makes it an empty frame.
    SpreadPhotoFrame empty;
    empty.id = empty.orgId = 1;
    SpreadPhotoFrame symbol;
    symbol.id = symbol.orgId = 2;
    symbol.symbol = 1;
    symbol.name = "symbol_up";
    symbol.fileName = "/lab/symbols/sun.png";
    symbol.width = symbol.height = 64;
    // The order matters, since later checks expect the empty frame at index 0 and the symbol at
    // index 1.
    p2.photos = {empty, symbol};
    r.pages = {p1, p2};
    return r;
}

TEST(SpreadXml, BothWritersReadBackThroughTheOneReader)
{
    const SpreadRecord in = SampleRecord();
    for (SpreadXmlForm form : {SpreadXmlForm::Editor, SpreadXmlForm::State}) {
        SCOPED_TRACE(form == SpreadXmlForm::Editor ? "editor" : "state");
        // Through text and the parser, as the product file carries it.
        auto parsed = Parse(XmlNodeToUtf8(WriteSpreadXml(in, form).get()));
        ASSERT_TRUE(parsed);
        SpreadRecord out;
        ASSERT_EQ(ReadSpreadXml(parsed.get(), out), 0);
        const bool editor = form == SpreadXmlForm::Editor;
        EXPECT_EQ(out.spreadId, 2);
        EXPECT_EQ(out.predefSpreadId, 5);
        EXPECT_EQ(out.lowestDpi, 212);
        EXPECT_EQ(out.numEmptyPics, 1);
        // The state form does write a "status" child, but it reads back as 0 even though the
        // record holds 7.
        EXPECT_EQ(out.status, editor ? 7 : 0);
        // Has to be an ASSERT, because the pages are indexed right after it and a shorter vector
        // would be read out of bounds.
        ASSERT_EQ(out.pages.size(), 2u);
        const SpreadPage& p1 = out.pages[0];
        EXPECT_EQ(p1.templateName, "One picture & caption");
        EXPECT_EQ(p1.background, 2);
        EXPECT_EQ(p1.backgroundStretched, 1);
        EXPECT_EQ(p1.hasOwnTemplate, editor);
        if (editor) {
            ASSERT_EQ(p1.ownTemplate.m_imageItems.size(), 1u);
            EXPECT_DOUBLE_EQ(p1.ownTemplate.m_imageItems[0].m_left.m_value, 40.5);
        }
        ASSERT_EQ(p1.texts.size(), 1u);
        EXPECT_EQ(p1.texts[0].state.text, "Beach <2024>");
        EXPECT_EQ(p1.texts[0].state.HAlign(), kHAlignCenter);
        EXPECT_EQ(p1.texts[0].state.VAlign(), kVAlignBottom);
        EXPECT_DOUBLE_EQ(p1.texts[0].state.fontSize, 14.5);
        EXPECT_DOUBLE_EQ(p1.texts[0].state.phWidth, 180.0);
        ASSERT_EQ(p1.photos.size(), 1u);
        const SpreadPhotoFrame& ph = p1.photos[0];
        EXPECT_EQ(ph.fileName, "000001.jpg");
        EXPECT_EQ(ph.originalFileName, "/home/u/beach.jpg");
        EXPECT_EQ(ph.width, 600);
        EXPECT_EQ(ph.colors, kTrueColorCount);
        // The sample never sets this field, so the 1 comes from the state writer itself.
        EXPECT_EQ(ph.creating, editor ? 0 : 1);
        // Only the editor writes what it knows of the visible part and backup.
        EXPECT_EQ(ph.viewLeft, editor ? 143 : 0);
        EXPECT_EQ(ph.backupFileName, editor ? "000002.jpg" : "");
        const SpreadPage& p2 = out.pages[1];
        ASSERT_EQ(p2.photos.size(), 2u);
        EXPECT_TRUE(p2.photos[0].IsEmpty());
        EXPECT_EQ(p2.photos[1].fileName, "/lab/symbols/sun.png");
        int pics = 0, texts = 0;
        CountSpreadRecord(out, pics, texts);
        EXPECT_EQ(pics, 1);    // the symbol never counts
        EXPECT_EQ(texts, 0);
    }
}

TEST(SpreadXml, ChildOrderAndOmissionsOfEachWriter)
{
    const SpreadRecord in = SampleRecord();
    auto editor = WriteSpreadXml(in, SpreadXmlForm::Editor);
    EXPECT_EQ(ChildNames(editor.get()), (std::vector<std::string>{"spreadid", "predefspreadid", "numemptypics",
                                                                 "numemptytexts", "lowestdpi", "status", "page",
                                                                 "page"}));
    auto state = WriteSpreadXml(in, SpreadXmlForm::State);
    // Here the counts and the resolution follow the pages, and the text count precedes the picture
    // count, the reverse of the editor form.
    EXPECT_EQ(ChildNames(state.get()), (std::vector<std::string>{"spreadid", "predefspreadid", "status", "page",
                                                                "page", "numemptytexts", "numemptypics",
                                                                "lowestdpi"}));
    // Page numbers start at 1, so 2 selects the page with the empty frame and the symbol.
    const CXmlNode* page2 = GetSpreadPageNode(editor.get(), 2);
    ASSERT_TRUE(page2);
    const auto photos = page2->CollectElements("photo");
    ASSERT_EQ(photos.size(), 2u);
    // An empty frame ends after "ignoreempty"; a symbol has no backup name.
    EXPECT_EQ(ChildNames(photos[0]).back(), "ignoreempty");
    EXPECT_EQ(photos[1]->FindChild("backupfilename"), nullptr);
    EXPECT_EQ(ChildNames(photos[1]).back(), "originalfilename");
    // The state writer: "creating" on every photo, no template, empty file background.
    const CXmlNode* statePage1 = GetSpreadPageNode(state.get(), 1);
    EXPECT_EQ(statePage1->FindChild("template"), nullptr);
    for (const CXmlNode* photo : state->CollectElements("page/photo"))
        EXPECT_EQ(photo->GetChildInt("creating"), 1);
    const CXmlNode* stateText = statePage1->FindElement("text/state");
    // The same 180 mm width is written with two decimals by the state form and as a whole number
    // by the editor form.
    EXPECT_EQ(stateText->GetChildText("phwidth"), "180.00");
    EXPECT_EQ(editor->FindElement("page/text/state")->GetChildText("phwidth"), "180");
}

TEST(SpreadXml, MissingChildrenReadAsDefaultsAndExtraPagesAreIgnored)
{
    struct Case {
        const char* xml;
        int spreadId;
        size_t pages;
        int lowestDpi;
    };
    // In the second case an unknown element between the pages is skipped and the third page is
    // dropped, leaving 2. Numbers are read leniently: "x" gives 0, while " 12abc" gives 12 because
    // the leading blank and the trailing letters are ignored.
    const Case cases[] = {
        {"<spread/>", 0, 0, 0},
        {"<spread><spreadid>4</spreadid><page/><other/><page/><page/></spread>", 4, 2, 0},
        {"<spread><lowestdpi>x</lowestdpi><page><photo/></page></spread>", 0, 1, 0},
        {"<spread><spreadid> 12abc</spreadid><lowestdpi>150</lowestdpi></spread>", 12, 0, 150},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        auto node = Parse(c.xml);
        // A fresh record for each case keeps values of the previous one from hiding a missing
        // default.
        SpreadRecord r;
        ASSERT_EQ(ReadSpreadXml(node.get(), r), 0);
        EXPECT_EQ(r.spreadId, c.spreadId);
        EXPECT_EQ(r.pages.size(), c.pages);
        EXPECT_EQ(r.lowestDpi, c.lowestDpi);
        for (const SpreadPage& p : r.pages)
            for (const SpreadPhotoFrame& ph : p.photos) {
                EXPECT_TRUE(ph.IsEmpty());
                EXPECT_EQ(ph.symbol, 0);
            }
    }
    SpreadRecord r;
    EXPECT_EQ(ReadSpreadXml(nullptr, r), -1);

    // A text without "state" counts as empty; one with a read-only empty text does not.
    auto node = Parse("<spread><page><text><id>1</id></text>"
                      "<text><state><readonly>1</readonly></state></text></page></spread>");
    ReadSpreadXml(node.get(), r);
    ASSERT_EQ(r.pages[0].texts.size(), 2u);
    EXPECT_FALSE(r.pages[0].texts[0].hasState);
    int pics = 0, texts = 0;
    CountSpreadRecord(r, pics, texts);
    // Two texts are read, but only the first, which has no state, is counted.
    EXPECT_EQ(texts, 1);
}

TEST(SpreadXml, AlignmentReadInBothForms)
{
    // Each string goes through both parsers, so h and v are the expected results for the same
    // input. A word of the other axis falls back to 0: "right" gives 2 and 0, "middle" gives 0 and
    // 1. Numbers outside 0 to 2 and unknown words also give 0, and letter case is ignored.
    struct Case {
        const char* text;
        int h;
        int v;
    };
    const Case cases[] = {
        {"0", 0, 0},       {"1", 1, 1},         {"2", 2, 2},           {"center", 1, 1}, {"Centre", 1, 1},
        {"right", 2, 0},   {"middle", 0, 1},    {"BOTTOM", 0, 2},      {" left ", 0, 0}, {"", 0, 0},
        {"justify", 0, 0}, {"7", 0, 0},         {"-1", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseHAlign(c.text), c.h);
        EXPECT_EQ(ParseVAlign(c.text), c.v);
    }
    EXPECT_STREQ(HAlignName(kHAlignCenter), "center");
    EXPECT_STREQ(VAlignName(kVAlignBottom), "bottom");
}

TEST(SpreadXml, FontColourAndLowestDpiRule)
{
    EXPECT_EQ(ParseFontColor("800000"), qRgb(0x80, 0, 0));
    EXPECT_EQ(ParseFontColor("#A0b0C0"), qRgb(0xa0, 0xb0, 0xc0));
    // Anything but six hex digits after an optional "#" gives black: here one digit is missing,
    // and below two characters are not hex.
    EXPECT_EQ(ParseFontColor("12345"), qRgb(0, 0, 0));
    EXPECT_EQ(ParseFontColor("zz0000"), qRgb(0, 0, 0));
    // Output is lower case without "#", keeps leading zeros and leaves out the alpha byte that
    // qRgb sets.
    EXPECT_EQ(FormatFontColor(qRgb(0xAB, 0x01, 0xff)), "ab01ff");

    // Pictures of unknown resolution (0 or less) never decide, whatever their order.
    const std::vector<std::vector<int>> orders = {{0, 300, 150}, {150, 0, 300}, {300, 150, 0}, {-5, 150, 300}};
    for (const auto& order : orders) {
        // Starts from the value for no photo, 1000, and lowers it step by step. For {300, 150, 0}
        // it goes 1000, 300, 150 and stays at 150, as the 0 is passed over.
        int dpi = kNoPhotoDpi;
        for (int v : order)
            dpi = LowerDpi(dpi, v);
        EXPECT_EQ(dpi, 150);
    }
    EXPECT_EQ(LowerDpi(kNoPhotoDpi, 0), 1000);
    EXPECT_EQ(ColorCountOfFormat(QImage::Format_RGB32), kTrueColorCount);
    EXPECT_EQ(ColorCountOfFormat(QImage::Format_Indexed8), 256);
}

TEST(SpreadXml, SampleProductsReadWithBothAlignmentForms)
{
    const auto album = fwtest::LabFolder() / "Products" / "Album" / "000001" / "product.dat";
    std::unique_ptr<CXmlNode> root;
    ASSERT_EQ(LoadXmlFileWithScanner(album, root, false), 0);
    const auto spreads = root->CollectElements("spread");
    ASSERT_EQ(spreads.size(), 3u);
    SpreadRecord cover, inner;
    ReadSpreadXml(spreads[0], cover);
    ReadSpreadXml(spreads[1], inner);
    // Written by the edit state ("center") and by the editor (1): both centred.
    EXPECT_EQ(cover.pages.at(0).texts.at(0).state.hAlign, "center");
    EXPECT_EQ(cover.pages[0].texts[0].state.HAlign(), kHAlignCenter);
    EXPECT_EQ(inner.pages.at(0).texts.at(0).state.hAlign, "1");
    EXPECT_EQ(inner.pages[0].texts[0].state.HAlign(), kHAlignCenter);
    EXPECT_EQ(GetSpreadId(spreads[2]), 3);
    EXPECT_EQ(CountSpreadSymbols(spreads[1]), 0);   // the sun frame has no "symbol_up" name
    EXPECT_EQ(CountSpreadPhotoFrames(spreads[1]), 2);
}

// A text frame's size of 2.5e9 mm (found by fuzzing) was turned into int
// for the editor's form, which is undefined beyond int; it is written at the
// end of the range.
TEST(SpreadXml, FrameSizeBeyondIntIsWrittenAtTheEndOfTheRange)
{
    std::unique_ptr<fw::CXmlNode> root;
    ASSERT_EQ(fw::LoadXmlTextWithScanner(fwtest::FuzzFixture("spreadxml/frame-size-beyond-int.xml"), root), 0);
    ASSERT_EQ(root->Name(), "spread");
    fw::SpreadRecord spread;
    ASSERT_EQ(fw::ReadSpreadXml(root.get(), spread), 0);
    const std::string editor = fw::XmlNodeToText(fw::WriteSpreadXml(spread, fw::SpreadXmlForm::Editor).get());
    // 2147483647 is the largest 32-bit int, so the height must be clamped there rather than
    // wrapped to another value.
    EXPECT_NE(editor.find("<phheight>2147483647</phheight>"), std::string::npos) << editor;

    fw::SpreadRecord again;
    // The temporary tree lives until the end of the full expression, so the raw pointer stays
    // valid while the reader uses it.
    ASSERT_EQ(fw::ReadSpreadXml(fw::WriteSpreadXml(spread, fw::SpreadXmlForm::Editor).get(), again), 0);
    // Once clamped, the value must be stable: reading the editor form and writing it again gives
    // the same text.
    EXPECT_EQ(fw::XmlNodeToText(fw::WriteSpreadXml(again, fw::SpreadXmlForm::Editor).get()), editor);
}

} // namespace
