// The catalogue file is read as a stream; it must give exactly what reading
// the parsed tree gives.

#include <sstream>

#include <gtest/gtest.h>

#include "catalogue/cataloguestream.h"
#include "catalogue/proddef.h"
#include "catalogue_support.h"
#include "common/tempdir.h"
#include "core/shared/xmlfile.h"

using namespace fw;
using fwtest::Fixture;
using fwtest::SampleLab;

namespace {

// Writes one record as its section name followed by tag/group/flags=value for each field, in the
// order Fields() gives them. Two records therefore give the same text when their fields agree in
// order, marking and printed value. GetFieldType() picks the unchecked static_cast, so each number
// must match the class cast to in its case.
void DumpFields(std::ostream& out, const CXmlRecord& r)
{
    out << r.m_sectionName << "{";
    for (const CXmlField* f : r.Fields()) {
        out << f->m_tag << "/" << f->m_group << "/" << f->m_flags << "=";
        switch (f->GetFieldType()) {
        case 1: out << static_cast<const CXmlIntField*>(f)->m_value; break;
        case 2: out << static_cast<const CXmlDoubleField*>(f)->m_value; break;
        case 3: out << static_cast<const CXmlStringField*>(f)->m_value; break;
        case 4:
            // A comma follows each value, so a list of 4 and 2 prints as "4,2," and an empty list
            // leaves nothing after the equals sign.
            for (int v : static_cast<const CXmlIntListField*>(f)->m_values)
                out << v << ",";
            break;
        case 6:
            for (const auto& v : static_cast<const CXmlStringListField*>(f)->m_values)
                out << v << ",";
            break;
        // Any other type number is cast to the code and text field, so a new field class needs its
        // own case above or this cast would be invalid.
        default: {
            const auto* c = static_cast<const CXmlCodeTextField*>(f);
            out << c->m_code << ":" << c->m_value;
        }
        }
        out << ";";
    }
    out << "}\n";
}

// Works for any list whose elements derive from CXmlRecord. Only the element's own fields are
// written, so records that hold further lists are walked by hand in Dump.
template <class List>
void DumpList(std::ostream& out, const List& list)
{
    for (const auto& r : list)
        DumpFields(out, r);
}

// Flattens a whole catalogue into text so that one string comparison covers it. A list added to
// these records stays out of the comparison until it is dumped here as well.
std::string Dump(const CProdDef& def)
{
    std::ostringstream out;
    DumpFields(out, def);
    DumpList(out, def.m_classifications);
    DumpList(out, def.m_themes);
    for (const CProdDefType& t : def.m_productTypes) {
        DumpFields(out, t);
        for (const CProdDefTemplate& tmpl : t.m_templates) {
            DumpFields(out, tmpl);
            DumpList(out, tmpl.m_imageItems);
            // Marks where the images end and the texts begin; without it, a record that moved from
            // the end of one list to the start of the other could leave the text unchanged.
            out << "--\n";
            DumpList(out, tmpl.m_textItems);
        }
        DumpList(out, t.m_spreads);
        DumpList(out, t.m_backgrounds);
        DumpList(out, t.m_constellations);
        for (const CProdDefPredefProd& p : t.m_predefProds) {
            DumpFields(out, p);
            DumpList(out, p.m_pages);
            out << "--\n";
            DumpList(out, p.m_spreads);
        }
    }
    return out.str();
}

} // namespace

// Reads each file twice, once through LoadXmlFile and ReadFromNode and once through LoadFile, and
// compares the dumps. The inline text gathers awkward shapes: repeated single elements, child
// elements in the middle of text, an image inside an image, two images with the same zindex 9,
// list values split by other elements, and a known tag under an unknown parent. Only equality is
// checked, so no expected values are written down.
TEST(CatalogueStream, SameAsReadingTheTree)
{
    fwtest::CaptureCatalogueOutput out;
    const std::string tricky = R"(<?xml version="1.0"?>
<root>
  <exporttime>first</exporttime><exporttime>second</exporttime>
  <version>3</version><version>2</version>
  <theme><id>1</id><title>Plain<code>C</code>text</title><id>2</id></theme>
  <producttype>
    <classification>2</classification><productcode>A&amp;B</productcode>
    <option1><code>X</code><value>Y</value></option1><option1><code>Z</code></option1>
    <platforms>a</platforms><template><id>1</id>
      <textblock><zindex>3</zindex><name>t3</name></textblock>
      <image><zindex>9</zindex><name>i9</name><fontcolor>FF0000</fontcolor></image>
      <image><zindex>-1</zindex><name>neg</name><image><zindex>100</zindex></image></image>
      <image><zindex>9</zindex><name>i9b</name></image>
      <textblock><zindex>1</zindex><name>t1</name></textblock>
    </template>
    <platforms>b</platforms>
    <spread><allowedtemplates>4</allowedtemplates><id>5</id><allowedtemplates>2</allowedtemplates></spread>
    <predefprod><predefspread><id>1</id></predefspread><predefpage><id>2</id></predefpage><id>7</id></predefprod>
    <unknown><productcode>not mine</productcode></unknown>
    <productcode>later</productcode>
  </producttype>
  <classification><id>9</id><category>non-photo</category></classification>
</root>)";
    fwtest::TempDir dir;
    ASSERT_TRUE(fwtest::WriteFileBytes(dir / "tricky.ini", tricky));

    for (const auto& path : {SampleLab() / "products.ini", Fixture("products_edge.ini"),
                             Fixture("products_hostile.ini"), dir / "tricky.ini"}) {
        SCOPED_TRACE(path.string());
        std::unique_ptr<CXmlNode> root;
        // The assertion ends the test before an unparsed root is handed to ReadFromNode.
        ASSERT_EQ(LoadXmlFile(path, root), 0);
        CProdDef fromTree;
        fromTree.ReadFromNode(root.get());
        CProdDef streamed;
        ASSERT_EQ(streamed.LoadFile(path, false), 0);
        EXPECT_EQ(Dump(streamed), Dump(fromTree));
    }
}

TEST(CatalogueStream, BadInputFailsWithTheParserMessages)
{
    fwtest::TempDir dir;
    std::string deep = "<r><version>3</version>";
    // The elements sit inside the open root, so the nesting goes past kMaxXmlDepth; the closed
    // version element adds nothing to it.
    for (int i = 0; i < kMaxXmlDepth + 5; ++i)
        deep += "<producttype>";
    const std::pair<const char*, std::string> cases[] = {
        {"empty.ini", ""},
        {"garbage.ini", "\x01\x02 not xml"},
        {"unclosed.ini", "<r><version>3</version><producttype>"},
        {"deep.ini", deep},
        {"entity.ini", "<!DOCTYPE r [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><r><version>3</version>"
                       "<exporttime>&e;</exporttime></r>"},
    };
    for (const auto& [name, text] : cases) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fwtest::WriteFileBytes(dir / name, text));
        CProdDef def;
        // Declared inside the loop so that a message left by an earlier case cannot satisfy the
        // search for this one.
        std::string version, errors;
        // Called directly rather than through LoadFile, because here the parser's messages come
        // back in a string that can be searched.
        const int result = StreamCatalogueFile(dir / name, false, def, version, errors);
        if (std::string(name) == "entity.ini") {
            // Well-formed; the external entity is never fetched.
            EXPECT_EQ(result, 0);
            EXPECT_EQ(def.m_exportTime.m_value, "");
        } else {
            EXPECT_EQ(result, -1);
            EXPECT_NE(errors.find("Fatal Error at file "), std::string::npos) << errors;
        }
    }
}
