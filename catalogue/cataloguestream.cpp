/*
 * Turns the parser's start, text and end events into filled catalogue records while the products
 * file is being read. StreamCatalogueFile runs the parser with a StreamHandler, which keeps a
 * stack of open records: a child record joins its parent at its start tag and is finished at its
 * end tag. An element bound to a field is instead collected as a small node tree and loaded into
 * the record on top of the stack when it closes. Other elements are skipped with all they contain.
 */
#include "catalogue/cataloguestream.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "catalogue/proddef.h"
#include "core/shared/textencoding.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlparser.h"

namespace fw {

namespace {

namespace x = XERCES_CPP_NAMESPACE;

// Field index by element name, the same for every record of one class.
class FieldTable {
public:
    explicit FieldTable(const CXmlRecord& prototype)
    {
        const auto& fields = prototype.Fields();
        m_names.reserve(fields.size());
        for (const CXmlField* f : fields)
            m_names.push_back(Utf8ToXml(f->m_tag));
        // The map's keys are views into m_names, so they are added after the last push_back: a
        // growing vector would move the strings, and short ones keep their characters inside the
        // object. A copied table would have keys pointing into its source.
        for (size_t i = 0; i < m_names.size(); ++i)
            m_index.emplace(m_names[i], static_cast<int>(i));   // the first binding of a name wins
    }
    // hint: the index to try first (elements mostly come in binding order).
    int Find(std::u16string_view name, size_t hint) const
    {
        // After field 3 was read the hint is 4, and a match there saves hashing the name. An
        // omitted or repeated element falls through to the map.
        if (hint < m_names.size() && m_names[hint] == name)
            return static_cast<int>(hint);
        return Find(name);
    }
    int Find(std::u16string_view name) const
    {
        const auto it = m_index.find(name);
        return it == m_index.end() ? -1 : it->second;
    }
    size_t Size() const { return m_names.size(); }

private:
    std::vector<std::u16string> m_names;
    std::unordered_map<std::u16string_view, int> m_index;
};

template <class Record>
const FieldTable& TableOf()
{
    // Built once per record class from a temporary record, whose names are copied. It is static,
    // so frames can hold a pointer to it.
    static const FieldTable table{Record()};
    return table;
}

enum class Kind {
    Root, Classification, Theme, Type, Template, Item, Spread, Background, Constellation,
    PredefProd, PredefPage, PredefSpread
};

struct Frame {
    Kind kind;
    // For a list record this points into the parent's list. That list does not grow while the
    // record is open, because a sibling can start only after this element has ended, so the
    // pointer stays valid.
    CXmlRecord* record;
    const FieldTable* table;
    std::vector<bool> loaded;   // a plain field takes the first element of its name only
    size_t next = 0;            // the field after the last one read
};

class StreamHandler : public CXmlSaxHandler {
public:
    // m_element is initialised from m_wrapper, so m_wrapper must stay declared before it.
    explicit StreamHandler(CProdDef& def) : m_def(def), m_element(m_wrapper.AddChild("")) {}

    void startElement(const XMLCh* const name, x::AttributeList&) override
    {
        ++m_depth;
        if (m_depth > kMaxXmlDepth)
            m_tooDeep = true;
        if (m_skipUntil > 0 || m_tooDeep)
            return;
        const std::u16string_view n(name);
        if (!m_captured.empty()) {
            m_captured.push_back(m_captured.back()->AddChild(XmlToUtf8(name)));
            return;
        }
        if (m_frames.empty()) {
            if (m_sawRoot) {   // a second root cannot happen in well-formed XML
                m_skipUntil = m_depth;
                return;
            }
            m_sawRoot = true;
            Push(Kind::Root, &m_def, TableOf<CProdDef>());
            return;
        }
        // Record names are tried before field names, so a name that StartChildRecord takes does
        // not reach the field table.
        if (StartChildRecord(n))
            return;
        Frame& f = m_frames.back();
        if (f.kind == Kind::Root && n == u"version") {
            StartCapture(-1, "version");
            return;
        }
        const int field = f.table->Find(n, f.next);
        if (field < 0) {
            m_skipUntil = m_depth;   // nothing of this element is read
            return;
        }
        StartCapture(field, f.record->Fields()[static_cast<size_t>(field)]->m_tag);
    }

    void endElement(const XMLCh* const) override
    {
        // The depth of the closing element, the same number startElement gave it.
        const int depth = m_depth--;
        if (m_tooDeep)
            return;
        if (m_skipUntil > 0) {
            if (depth == m_skipUntil)
                m_skipUntil = 0;
            return;
        }
        if (!m_captured.empty()) {
            // Only the pointer leaves the stack; the node stays in the tree, which ApplyCapture
            // needs whole.
            m_captured.pop_back();
            if (m_captured.empty())
                ApplyCapture();
            return;
        }
        if (!m_frames.empty())
            EndRecord();
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        // Only the texts of field elements are read; records ignore their own.
        if (!m_captured.empty() && m_skipUntil == 0 && !m_tooDeep) {
            // A SAX parser may deliver one text in several pieces, so each piece is appended.
            m_scratch.clear();
            AppendXmlText(m_scratch, chars, length);
            m_captured.back()->AppendText(m_scratch);
        }
    }

    bool Failed() const { return SawErrors() || !m_sawRoot; }
    const std::string& Version() const { return m_version; }

private:
    void Push(Kind kind, CXmlRecord* record, const FieldTable& table)
    {
        m_frames.push_back(Frame{kind, record, &table, std::vector<bool>(table.Size(), false)});
    }

    // A record element inside the current record: the lists of the tree reader.
    bool StartChildRecord(std::u16string_view n)
    {
        Frame& f = m_frames.back();
        switch (f.kind) {
        case Kind::Root:
            if (n == u"producttype") {
                Push(Kind::Type, &m_def.m_productTypes.emplace_back(), TableOf<CProdDefType>());
            } else if (n == u"theme") {
                Push(Kind::Theme, &m_def.m_themes.emplace_back(), TableOf<CProdDefTheme>());
            } else if (n == u"classification") {
                // One record serves all classifications, so the previous one's values are cleared
                // first.
                m_classification.ResetFields();
                Push(Kind::Classification, &m_classification, TableOf<CProdDefClassification>());
            } else {
                return false;
            }
            return true;
        case Kind::Type: {
            auto& type = static_cast<CProdDefType&>(*f.record);
            if (n == u"template")
                Push(Kind::Template, &type.m_templates.emplace_back(), TableOf<CProdDefTemplate>());
            else if (n == u"spread")
                Push(Kind::Spread, &type.m_spreads.emplace_back(), TableOf<CProdDefSpread>());
            else if (n == u"background")
                Push(Kind::Background, &type.m_backgrounds.emplace_back(), TableOf<CProdDefBackground>());
            else if (n == u"constellation")
                Push(Kind::Constellation, &type.m_constellations.emplace_back(),
                     TableOf<CProdDefConstellation>());
            else if (n == u"predefprod")
                Push(Kind::PredefProd, &type.m_predefProds.emplace_back(), TableOf<CProdDefPredefProd>());
            else
                return false;
            return true;
        }
        case Kind::Template: {
            auto& tmpl = static_cast<CProdDefTemplate&>(*f.record);
            std::deque<CProdDefCtrl>* list = n == u"image"       ? &tmpl.m_imageItems
                                           : n == u"textblock" ? &tmpl.m_textItems
                                                               : nullptr;
            if (!list)
                return false;
            CProdDefCtrl& item = list->emplace_back();
            item.ResetFields();   // as loading every field of the element would leave it
            Push(Kind::Item, &item, TableOf<CProdDefCtrl>());
            return true;
        }
        case Kind::PredefProd: {
            auto& prod = static_cast<CProdDefPredefProd&>(*f.record);
            if (n == u"predefpage")
                Push(Kind::PredefPage, &prod.m_pages.emplace_back(), TableOf<CProdDefPredefPage>());
            else if (n == u"predefspread")
                Push(Kind::PredefSpread, &prod.m_spreads.emplace_back(), TableOf<CProdDefPredefSpread>());
            else
                return false;
            return true;
        }
        default:
            return false;
        }
    }

    // Starts collecting a field element into the reused node, which takes the bound tag as its
    // name. The text and children of the previous capture are cleared so that they cannot leak
    // into this field. field is an index into Fields(), or -1 for the root's version.
    void StartCapture(int field, const std::string& tag)
    {
        m_field = field;
        m_element->SetName(tag);
        m_element->SetText({});
        m_element->DeleteContents();
        m_captured.push_back(m_element);
    }

    // Runs when the field element has closed. No frame is pushed while a capture is open, so the
    // top frame is still the record in which the element began.
    void ApplyCapture()
    {
        Frame& f = m_frames.back();
        if (m_field < 0) {   // the root's "version"
            // A flag, not a test for empty text: an empty first version element still wins over a
            // later one.
            if (!m_sawVersion)
                m_version = m_element->Text();
            m_sawVersion = true;
            return;
        }
        f.next = static_cast<size_t>(m_field) + 1;
        CXmlField* field = f.record->Fields()[static_cast<size_t>(m_field)];
        const int32_t kind = field->GetFieldType();
        // Fields of type 4 or 6 load every element of their name; for the others a repeated
        // element is dropped below.
        const bool list = kind == 4 || kind == 6;
        if (!list) {
            if (f.loaded[static_cast<size_t>(m_field)])
                return;
            f.loaded[static_cast<size_t>(m_field)] = true;
        }
        field->Load(&m_wrapper);   // the wrapper's one child is this element
    }

    void EndRecord()
    {
        Frame f = std::move(m_frames.back());
        m_frames.pop_back();
        switch (f.kind) {
        case Kind::Classification:
            m_def.SetClassification(m_classification);   // unknown ids are dropped
            break;
        case Kind::Type:
            // Decided only now, when the type's fields have been read. The type that just ended is
            // the last in the list, so pop_back removes the right one.
            if (static_cast<CProdDefType*>(f.record)->m_classification.m_value == kClassificationBasic)
                m_def.m_productTypes.pop_back();
            break;
        case Kind::Template: {
            auto& tmpl = static_cast<CProdDefTemplate&>(*f.record);
            // All items have closed by now, so their zindex values are loaded and no frame points
            // into the lists.
            SortByZIndex(tmpl.m_imageItems);
            SortByZIndex(tmpl.m_textItems);
            break;
        }
        default:
            break;
        }
    }

    // Stable order by zindex. Items arrive few to a template and mostly in
    // order: an insertion sort by swapping never copies an item.
    static void SortByZIndex(std::deque<CProdDefCtrl>& items)
    {
        // The strict comparison keeps equal values in file order: 2, 1a, 1b becomes 1a, 2, 1b and
        // then 1a, 1b, 2, where 1b stops behind 1a.
        for (size_t i = 1; i < items.size(); ++i)
            for (size_t j = i; j > 0 && items[j].m_zIndex.m_value < items[j - 1].m_zIndex.m_value; --j)
                items[j].Swap(items[j - 1]);
    }

    CProdDef& m_def;
    CProdDefClassification m_classification;
    CXmlNode m_wrapper;
    CXmlNode* m_element;                  // the wrapper's only child, reused
    std::vector<CXmlNode*> m_captured;    // open elements of the field being read
    std::vector<Frame> m_frames;
    std::string m_scratch;
    std::string m_version;
    int m_field = -1;
    int m_depth = 0;
    // Depth of the element being skipped, 0 when none. An unknown element at depth 3 sets 3, its
    // children from depth 4 on are passed over, and its end tag at depth 3 clears it.
    int m_skipUntil = 0;
    bool m_sawRoot = false;
    bool m_sawVersion = false;
};

} // namespace

// Records go straight into def and are not taken back on failure, so after -1 it may hold part of
// the catalogue.
int StreamCatalogueFile(const std::filesystem::path& path, bool scrambled, CProdDef& def,
                        std::string& version, std::string& errors)
{
    version.clear();
    errors.clear();
    try {
        std::string bytes;
        if (!ReadXmlFileBytes(path, scrambled, bytes))
            return -1;
        XmlPlatformScope platform;
        if (!platform.ok())
            return -1;
        StreamHandler handler(def);
        ParseXmlInMemory(bytes, path.string(), handler);
        // Taken before the check, so the messages reach the caller when the parse failed.
        errors = handler.ErrorText();
        if (handler.Failed())
            return -1;
        version = handler.Version();
        return 0;
    } catch (...) {
        return -1;
    }
}

} // namespace fw
