/*
 * Turns XML bytes into CXmlNode trees and trees back into XML bytes. Loads unscramble the bytes
 * where needed and pass them to ParseBuffer, where a SAX handler builds the tree event by event.
 * UTF-8 saves first try a direct writer and fall back to a Xerces DOM when it declines the tree;
 * the Latin-1 save uses its own indented writer without Xerces. The parser library is shared
 * behind a counted start, so Xerces objects must be released before the XmlPlatformScope guarding
 * them ends.
 */
#include "core/shared/xmlfile.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "core/shared/atomicfile.h"
#include "core/shared/scramble.h"
#include "core/shared/textencoding.h"
#include "core/shared/xmlparser.h"

namespace fw {

namespace x = XERCES_CPP_NAMESPACE;

namespace {

// Guards the count and also the library's start and end themselves, so a second thread waits until
// a start under way has finished.
std::mutex g_platformMutex;
int g_platformCount = 0;

// Builds the tree from the parser's events.
class SAXCountHandlers : public CXmlSaxHandler {
public:
    // The browser's import takes elements and text only.
    explicit SAXCountHandlers(bool withAttributes = true) : m_withAttributes(withAttributes) {}

    // The new node becomes m_current and the node around it moves onto m_open. For c inside b
    // inside a, the start of c leaves a and b on m_open and c as m_current. These raw pointers
    // stay good while siblings are added, because each child is held by its own unique_ptr.
    void startElement(const XMLCh* const name, x::AttributeList& attributes) override
    {
        ++m_elementCount;
        m_attributeCount += static_cast<int32_t>(attributes.getLength());
        // What is read must save again: a name the writer refuses fails the load.
        CheckWritableName(name);
        for (XMLSize_t i = 0; m_withAttributes && i < attributes.getLength(); ++i)
            CheckWritableName(attributes.getName(i));
        if (m_tooDeep || m_depth >= kMaxXmlDepth) {
            // Kept counting so the matching ends stay balanced; the load fails.
            m_tooDeep = true;
            ++m_depth;
            return;
        }
        ++m_depth;
        CXmlNode* node;
        if (m_current) {
            m_open.push_back(m_current);
            node = m_current->AddChild(XmlToUtf8(name));
        } else {
            m_root = std::make_unique<CXmlNode>(XmlToUtf8(name));
            node = m_root.get();
        }
        // A handler built without attributes still counts them above but copies none into the
        // node.
        const XMLSize_t n = m_withAttributes ? attributes.getLength() : 0;
        for (XMLSize_t i = 0; i < n; ++i)
            node->AddAttribute(XmlToUtf8(attributes.getName(i)), XmlToUtf8(attributes.getValue(i)));
        m_current = node;
    }

    // A parser may deliver one run of text in several calls, so text is appended rather than set.
    // A node has a single text: x, then a child element, then y gives the parent the text xy.
    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        m_characterCount += static_cast<int32_t>(length);
        if (m_current && !m_tooDeep) {
            m_scratch.clear();
            AppendXmlText(m_scratch, chars, length);
            m_current->AppendText(m_scratch);
        }
    }

    // Counted only, so whitespace reported here does not become part of a node's text.
    void ignorableWhitespace(const XMLCh* const, const XMLSize_t length) override
    {
        m_whitespaceCount += static_cast<int32_t>(length);
    }

    void endElement(const XMLCh* const) override
    {
        --m_depth;
        if (m_depth >= kMaxXmlDepth)
            return;   // the end of an element that was never built
        // m_open holds the ancestors of m_current but not m_current itself, so an empty stack
        // means the root has just closed.
        if (m_open.empty()) {
            m_current = nullptr;
        } else {
            m_current = m_open.back();
            m_open.pop_back();
        }
    }

    // Puts back everything gathered from a document, the tree included, so nothing carries over
    // into the next parse. m_withAttributes is the constructor's choice and stays.
    void resetDocument() override
    {
        m_elementCount = m_attributeCount = m_characterCount = m_whitespaceCount = 0;
        m_depth = 0;
        m_open.clear();
        m_root.reset();
        m_current = nullptr;
        m_tooDeep = false;
    }

    std::unique_ptr<CXmlNode> TakeRoot() { return std::move(m_root); }

private:
    bool m_withAttributes;
    std::string m_scratch;
    std::vector<CXmlNode*> m_open;
    int32_t m_elementCount = 0;
    int32_t m_attributeCount = 0;
    int32_t m_characterCount = 0;
    int32_t m_whitespaceCount = 0;
    int32_t m_depth = 0;
    CXmlNode* m_current = nullptr;
    std::unique_ptr<CXmlNode> m_root;
};

// The common end of all loads. root is cleared first and filled only after a parse without errors,
// so it is null whenever the result is -1.
int ParseBuffer(std::string_view bytes, std::unique_ptr<CXmlNode>& root, std::string* errors,
                std::string_view systemId, bool withAttributes = true)
{
    root.reset();
    // Declared before the try block, so the handler and any caught parser exception are gone
    // before this scope can end the library.
    XmlPlatformScope platform;
    if (!platform.ok())
        return -1;
    try {
        SAXCountHandlers handler(withAttributes);
        ParseXmlInMemory(bytes, systemId, handler);
        // Copied before the verdict, so the caller gets the messages of a failed parse and also
        // the warnings of a successful one.
        if (errors)
            *errors = handler.ErrorText();
        if (handler.SawErrors())
            return -1;
        root = handler.TakeRoot();
    } catch (const x::OutOfMemoryException&) {
        root.reset();
        return -1;
    } catch (const x::XMLException&) {
        root.reset();
        return -1;
    } catch (const std::exception&) {
        root.reset();
        return -1;
    } catch (...) {
        root.reset();
        return -1;
    }
    return root ? 0 : -1;
}

// Fills element from node: its text, its attributes, then its children.
void FillElement(x::DOMDocument* doc, x::DOMElement* element, const CXmlNode& node, int depth)
{
    // The root is filled at depth 1, so a tree of exactly kMaxXmlDepth levels still passes. The
    // exception ends in XmlNodeToUtf8, which then returns an empty string.
    if (depth > kMaxXmlDepth)
        throw std::length_error("tree too deep");
    // The text goes in ahead of the children, wherever it stood between them in a document that
    // was read.
    if (!node.Text().empty())
        element->appendChild(doc->createTextNode(Utf8ToXml(node.Text(), true).c_str()));
    // setAttribute replaces an attribute that already has the name, so the last of several equal
    // names remains. CPlainXmlWriter::Attributes has to arrive at the same result.
    for (const auto& a : node.Attributes())
        element->setAttribute(Utf8ToXml(a->name).c_str(), Utf8ToXml(a->value, true).c_str());
    for (const auto& c : node.Children()) {
        x::DOMElement* child = doc->createElement(Utf8ToXml(c->Name()).c_str());
        element->appendChild(child);
        FillElement(doc, child, *c, depth + 1);
    }
}

// What each byte is to the serializer, in a text and in an attribute's value.
enum : uint8_t { kCopy, kEscape, kWide, kOther };

// Lookup tables built at compile time, one class per byte value. Each byte first gets a class by
// its range and the special characters then override it, so the order of the steps matters.
struct ByteClasses {
    uint8_t text[256];
    uint8_t attribute[256];
    constexpr ByteClasses() : text(), attribute()
    {
        for (int c = 0; c < 256; ++c) {
            // For example 'A' becomes kCopy, 0xC3 (a UTF-8 lead byte) becomes kWide, and 0x01
            // becomes kOther, which makes the writer give up.
            const uint8_t plain = c >= 0x80 ? kWide : c < 0x20 ? kOther : kCopy;
            text[c] = attribute[c] = plain;
        }
        for (const char c : {'&', '<', '>', '\r'})
            text[static_cast<unsigned char>(c)] = kEscape;
        // Both lie below 0x20 and would otherwise be kOther. Carriage return is escaped instead,
        // because a parser turns a literal one into a line feed.
        text[static_cast<unsigned char>('\t')] = text[static_cast<unsigned char>('\n')] = kCopy;
        // A parser turns literal tabs and line ends in an attribute's value into spaces, so they
        // must be written as character references to survive a reload.
        for (const char c : {'&', '<', '"', '\t', '\n', '\r'})
            attribute[static_cast<unsigned char>(c)] = kEscape;
    }
};
constexpr ByteClasses kClasses {};

// The DOM serializer's bytes for a tree of plain names and texts, written
// without building a DOM: the same declaration, attributes in name order
// (the last of a name wins), "<a/>" for an element with neither text nor
// children, and the serializer's escapes. A tree holding anything the DOM
// might write otherwise (a name beyond ASCII, a control it drops, malformed
// UTF-8, a character it refuses) is left to the DOM.
class CPlainXmlWriter {
public:
    explicit CPlainXmlWriter(std::string& out) : m_out(out) {}

    // On false, whatever was already appended stays in the output, so the caller must discard the
    // string.
    bool Document(const CXmlNode& root)
    {
        m_out += "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?>";
        return Element(root, 1);
    }

private:
    // Narrower than what XML allows. "item-2" passes; "2item" and "-x" do not, as a digit, hyphen
    // or dot may not come first.
    static bool IsPlainName(const std::string& name)
    {
        if (name.empty())
            return false;
        for (size_t i = 0; i < name.size(); ++i) {
            const char c = name[i];
            const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
            if (!letter && (i == 0 || !((c >= '0' && c <= '9') || c == '-' || c == '.')))
                return false;
        }
        return true;
    }

    // Appends whole runs of kCopy bytes at once and stops only where a byte needs a decision. For
    // a&b that is the run a, the escape, then the run b.
    bool Escaped(const std::string& text, const uint8_t* classes)
    {
        const char* p = text.data();
        const char* const end = p + text.size();
        while (p < end) {
            const char* run = p;
            while (p < end && classes[static_cast<unsigned char>(*p)] == kCopy)
                ++p;
            m_out.append(run, static_cast<size_t>(p - run));
            if (p == end)
                break;
            // The loop above has used up the kCopy bytes, so only the other three classes arrive
            // here.
            switch (classes[static_cast<unsigned char>(*p)]) {
            case kEscape:
                switch (*p) {
                case '&': m_out += "&amp;"; break;
                case '<': m_out += "&lt;"; break;
                case '>': m_out += "&gt;"; break;
                case '"': m_out += "&quot;"; break;
                case '\t': m_out += "&#x9;"; break;
                case '\n': m_out += "&#xA;"; break;
                default: m_out += "&#xD;"; break;
                }
                ++p;
                break;
            case kWide: {
                // Well-formed UTF-8 of a character XML 1.0 holds goes as it is.
                size_t pos = static_cast<size_t>(p - text.data());
                const size_t start = pos;
                const char32_t c = NextCodePoint(text, pos);
                // U+FFFD itself takes three bytes in UTF-8, so getting it after a step of another
                // length means a malformed sequence. U+FFFE and U+FFFF can be encoded but are not
                // XML 1.0 characters.
                if ((c == 0xFFFD && pos - start != 3) || c == 0xFFFE || c == 0xFFFF)
                    return false;
                m_out.append(p, pos - start);
                p = text.data() + pos;
                break;
            }
            default:
                return false;
            }
        }
        return true;
    }

    // Keeps the order and the depth count of FillElement, so both routes accept the same nesting.
    // The first refusal is passed straight up through the recursion.
    bool Element(const CXmlNode& node, int depth)
    {
        if (depth > kMaxXmlDepth || !IsPlainName(node.Name()))
            return false;
        m_out += '<';
        m_out += node.Name();
        if (!Attributes(node))
            return false;
        if (node.Text().empty() && node.Children().empty()) {
            m_out += "/>";
            return true;
        }
        m_out += '>';
        if (!Escaped(node.Text(), kClasses.text))
            return false;
        for (const auto& c : node.Children())
            if (!Element(*c, depth + 1))
                return false;
        m_out += "</";
        m_out += node.Name();
        m_out += '>';
        return true;
    }

    bool Attribute(const CXmlAttribute& a)
    {
        if (!IsPlainName(a.name))
            return false;
        m_out += ' ';
        m_out += a.name;
        m_out += "=\"";
        if (!Escaped(a.value, kClasses.attribute))
            return false;
        m_out += '"';
        return true;
    }

    // Names already in strictly ascending order are written straight from the node. The search
    // looks for neighbours that are out of order or equal, so duplicates take the sorting path
    // too.
    bool Attributes(const CXmlNode& node)
    {
        const auto& attributes = node.Attributes();
        const auto before = [](const auto& a, const auto& b) { return a->name < b->name; };
        if (std::adjacent_find(attributes.begin(), attributes.end(),
                               [&](const auto& a, const auto& b) { return !before(a, b); }) == attributes.end()) {
            for (const auto& a : attributes)
                if (!Attribute(*a))
                    return false;
            return true;
        }
        // One buffer serves the whole tree. That works because an element's attributes are
        // finished before its children begin.
        m_sorted.clear();
        for (const auto& a : attributes)
            m_sorted.push_back(a.get());
        // Must be stable, so that the last of several equal names is the one added last. b=1, a=2,
        // b=3 sorts to a=2, b=1, b=3; the loop skips b=1 because its right neighbour has the same
        // name, and writes a=2 and b=3.
        std::stable_sort(m_sorted.begin(), m_sorted.end(), before);
        for (size_t i = 0; i < m_sorted.size(); ++i)
            if ((i + 1 == m_sorted.size() || m_sorted[i + 1]->name != m_sorted[i]->name) && !Attribute(*m_sorted[i]))
                return false;
        return true;
    }

    std::string& m_out;
    std::vector<const CXmlAttribute*> m_sorted;
};

// Going byte by byte is sound for UTF-8, since no byte of a multi-byte character equals one of
// these five.
void AppendEscaped(std::string& out, const std::string& text)
{
    for (char c : text) {
        switch (c) {
        case '"': out += "&quot;"; break;
        case '&': out += "&amp;"; break;
        case '\'': out += "&apos;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        default: out += c; break;
        }
    }
}

// Level 2 indents by four blanks, and a negative level counts as none. A node without children
// keeps its tags and text on one line, so no indent or line end gets into the text.
void AppendNodeText(std::string& out, const CXmlNode& node, int level)
{
    const std::string indent(static_cast<size_t>(level < 0 ? 0 : level) * 2, ' ');
    out += indent;
    out += '<';
    out += node.Name();
    out += '>';
    if (!node.Children().empty()) {
        out += "\r\n";
        for (const auto& c : node.Children())
            AppendNodeText(out, *c, level + 1);
        out += indent;
    } else {
        AppendEscaped(out, node.Text());
    }
    out += "</";
    out += node.Name();
    out += ">\r\n";
}

// ScrambleText answers more than INT32_MAX bytes with an empty string, which would then replace
// the file's contents, so such a size is refused before anything is written.
int WriteMaybeScrambled(const std::filesystem::path& file, const std::string& text, bool scramble)
{
    if (!scramble)
        return WriteFileAtomically(file, text);
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    return WriteFileAtomically(file, ScrambleText(text));
}

} // namespace

// A failed start leaves the count at 0, so the next call tries again and the failed one must not
// be matched by a terminate.
int XmlPlatformInitialize()
{
    std::lock_guard<std::mutex> lock(g_platformMutex);
    if (g_platformCount == 0) {
        try {
            x::XMLPlatformUtils::Initialize("en_US");
        } catch (...) {
            return -1;
        }
    }
    ++g_platformCount;
    return 0;
}

// Only the call that takes the count from 1 to 0 ends the library; a surplus call finds 0 and does
// nothing.
void XmlPlatformTerminate()
{
    std::lock_guard<std::mutex> lock(g_platformMutex);
    if (g_platformCount == 0)
        return;
    if (--g_platformCount == 0) {
        // Swallowed because the destructor of XmlPlatformScope calls this, and an exception
        // leaving a destructor ends the program.
        try {
            x::XMLPlatformUtils::Terminate();
        } catch (...) {
        }
    }
}

std::string ScrambleText(std::string_view bytes)
{
    if (bytes.size() > static_cast<size_t>(INT32_MAX))
        return {};
    // One byte longer than the input while the scrambler runs; the resize then brings the result
    // back to the input's length.
    std::string out(bytes.size() + 1, '\0');
    ScrambleBuffer(bytes.data(), out.data(), FirstKeyText(), SecondKeyText(), static_cast<int32_t>(bytes.size()));
    out.resize(bytes.size());
    return out;
}

bool ReadXmlFileBytes(const std::filesystem::path& file, bool scrambled, std::string& bytes)
{
    if (!ReadFileBytes(file, bytes))
        return false;
    if (scrambled)
        bytes = ScrambleText(bytes);
    return true;
}

int LoadXmlFile(const std::filesystem::path& file, std::unique_ptr<CXmlNode>& root, bool scrambled,
                std::string* errors)
{
    root.reset();
    if (errors)
        errors->clear();
    // Covers what lies outside ParseBuffer's own try block, such as memory running out while the
    // file is read. An unreadable file leaves errors empty, as messages come only from the parser.
    try {
        std::string bytes;
        if (!ReadXmlFileBytes(file, scrambled, bytes))
            return -1;
        return ParseBuffer(bytes, root, errors, file.string());
    } catch (...) {
        root.reset();
        return -1;
    }
}

int LoadXmlBuffer(std::string_view bytes, std::unique_ptr<CXmlNode>& root, std::string* errors,
                  std::string_view systemId)
{
    if (errors)
        errors->clear();
    try {
        return ParseBuffer(bytes, root, errors, systemId);
    } catch (...) {
        root.reset();
        return -1;
    }
}

int ImportMsxmlNode(std::string_view markup, CXmlNode*& target, std::unique_ptr<CXmlNode>* owner)
{
    // Parsing into a local tree first is what leaves target and owner untouched when the markup
    // fails.
    std::unique_ptr<CXmlNode> tree;
    try {
        if (ParseBuffer(markup, tree, nullptr, "answer", false) != 0)
            return -1;
    } catch (...) {
        return -1;
    }
    if (target) {
        target->AppendChild(std::move(tree));
        return 0;
    }
    if (!owner)
        return -1;
    *owner = std::move(tree);
    // target only borrows the node and is good as long as owner keeps the tree. A further call
    // with the same target appends below it.
    target = owner->get();
    return 0;
}

std::string XmlNodeToUtf8(const CXmlNode* root, std::string_view encoding)
{
    if (!root)
        return {};
    // The comparison is exact: a spelling such as "utf-8" goes through the DOM.
    if (encoding == "UTF-8") {
        try {
            std::string out;
            out.reserve(4096);
            // When the writer declines, its partial output is dropped with out, and the DOM route
            // starts from an empty result.
            if (CPlainXmlWriter(out).Document(*root))
                return out;
        } catch (const std::bad_alloc&) {
            return {};
        }
    }
    XmlPlatformScope platform;
    if (!platform.ok())
        return {};
    // Declared outside the try block so that the releases below run after success and failure
    // alike. platform is destroyed only on return, after them.
    x::DOMDocument* doc = nullptr;
    x::DOMLSSerializer* serializer = nullptr;
    x::DOMLSOutput* output = nullptr;
    std::string result;
    try {
        static const XMLCh kCore[] = u"Core";
        x::DOMImplementation* impl = x::DOMImplementationRegistry::getDOMImplementation(kCore);
        if (impl) {
            // The root is made as a plain element, like its children: the
            // reader knows no namespaces, so "a:b" without a declaration of
            // "a" is just a name, which the namespace-aware form refuses.
            doc = impl->createDocument();
            doc->appendChild(doc->createElement(Utf8ToXml(root->Name()).c_str()));
            FillElement(doc, doc->getDocumentElement(), *root, 1);
            serializer = impl->createLSSerializer();
            x::DOMConfiguration* config = serializer->getDomConfig();
            // Asked first because setting a parameter the serializer does not support throws.
            if (config->canSetParameter(x::XMLUni::fgDOMXMLDeclaration, true))
                config->setParameter(x::XMLUni::fgDOMXMLDeclaration, true);
            x::MemBufFormatTarget target;
            output = impl->createLSOutput();
            output->setByteStream(&target);
            const XmlString enc = Utf8ToXml(encoding);
            output->setEncoding(enc.c_str());
            // The raw buffer belongs to target, so the bytes are copied before target goes out of
            // scope. A failed write leaves the result empty.
            if (serializer->write(doc, output))
                result.assign(reinterpret_cast<const char*>(target.getRawBuffer()), target.getLen());
        }
    } catch (...) {
        // Names the DOM refuses, exhausted memory: no document.
        result.clear();
    }
    if (output)
        output->release();
    if (serializer)
        serializer->release();
    if (doc)
        doc->release();
    return result;
}

std::string XmlNodeToText(const CXmlNode* node, int level)
{
    std::string out;
    if (node)
        AppendNodeText(out, *node, level);
    return out;
}

int SaveXmlFile(const std::filesystem::path& file, const CXmlNode* root, bool scramble)
{
    try {
        const std::string text = XmlNodeToUtf8(root, "UTF-8");
        // An empty text means no document could be made; returning before the write keeps the old
        // file.
        if (text.empty())
            return -1;
        return WriteMaybeScrambled(file, text, scramble);
    } catch (...) {
        return -1;
    }
}

int SaveXmlFileLatin1(const std::filesystem::path& file, const CXmlNode* root, bool scramble)
{
    try {
        // The text is built in UTF-8 and converted once at the end, so the declaration already
        // names the final encoding.
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
        if (root)
            AppendNodeText(text, *root, 0);
        return WriteMaybeScrambled(file, Utf8ToLatin1Xml(text), scramble);
    } catch (...) {
        return -1;
    }
}

} // namespace fw
