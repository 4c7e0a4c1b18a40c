#include "core/shared/xmlfile.h"

#include <climits>
#include <cstdint>
#include <mutex>
#include <new>
#include <vector>

#include <xercesc/dom/DOM.hpp>
#include <xercesc/framework/MemBufFormatTarget.hpp>
#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/AttributeList.hpp>
#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>
#include <xercesc/util/OutOfMemoryException.hpp>
#include <xercesc/util/PlatformUtils.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLUni.hpp>

#include "core/shared/atomicfile.h"
#include "core/shared/scramble.h"
#include "core/shared/textencoding.h"

namespace fw {

namespace x = XERCES_CPP_NAMESPACE;

namespace {

std::mutex g_platformMutex;
int g_platformCount = 0;

// Entity expansions allowed in one document; the program's own files use none.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

using XString = std::basic_string<XMLCh>;

// UTF-16 from the parser to UTF-8; a lone surrogate becomes U+FFFD.
void AppendUtf16(std::string& out, const XMLCh* s, size_t len)
{
    // Written in place: at most three bytes per UTF-16 unit.
    const size_t start = out.size();
    out.resize(start + len * 3);
    char* p = out.data() + start;
    for (size_t i = 0; i < len; ++i) {
        char32_t c = s[i];
        if (c < 0x80) {
            *p++ = static_cast<char>(c);
            continue;
        }
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < len && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        if (c < 0x800) {
            *p++ = static_cast<char>(0xC0 | (c >> 6));
        } else if (c < 0x10000) {
            *p++ = static_cast<char>(0xE0 | (c >> 12));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        } else {
            *p++ = static_cast<char>(0xF0 | (c >> 18));
            *p++ = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            *p++ = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        }
        *p++ = static_cast<char>(0x80 | (c & 0x3F));
    }
    out.resize(static_cast<size_t>(p - out.data()));
}

std::string ToUtf8(const XMLCh* s)
{
    std::string out;
    if (s)
        AppendUtf16(out, s, x::XMLString::stringLen(s));
    return out;
}

// UTF-8 to the parser's UTF-16. A stray 8-bit byte is taken as Latin-1, as
// the Latin-1 writer does. dropControls removes the C0 controls that XML 1.0
// cannot hold at all, so such a byte in a text cannot make a file unsaveable.
XString ToXml(std::string_view s, bool dropControls = false)
{
    XString out;
    out.reserve(s.size());
    size_t pos = 0;
    while (pos < s.size()) {
        const size_t before = pos;
        char32_t cp = NextCodePoint(s, pos);
        if (cp == 0xFFFD && pos - before == 1)
            cp = static_cast<unsigned char>(s[before]);
        if (dropControls && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            continue;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<XMLCh>(0xD800 + (cp >> 10));
            out += static_cast<XMLCh>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<XMLCh>(cp);
        }
    }
    return out;
}

// Builds the tree from the parser's events and collects its messages.
class SAXCountHandlers : public x::HandlerBase {
public:
    void startElement(const XMLCh* const name, x::AttributeList& attributes) override
    {
        ++m_elementCount;
        m_attributeCount += static_cast<int32_t>(attributes.getLength());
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
            node = m_current->AddChild(ToUtf8(name));
        } else {
            m_root = std::make_unique<CXmlNode>(ToUtf8(name));
            node = m_root.get();
        }
        const XMLSize_t n = attributes.getLength();
        for (XMLSize_t i = 0; i < n; ++i)
            node->AddAttribute(ToUtf8(attributes.getName(i)), ToUtf8(attributes.getValue(i)));
        m_current = node;
    }

    void characters(const XMLCh* const chars, const XMLSize_t length) override
    {
        m_characterCount += static_cast<int32_t>(length);
        if (m_current && !m_tooDeep) {
            m_scratch.clear();
            AppendUtf16(m_scratch, chars, length);
            m_current->AppendText(m_scratch);
        }
    }

    void ignorableWhitespace(const XMLCh* const, const XMLSize_t length) override
    {
        m_whitespaceCount += static_cast<int32_t>(length);
    }

    void endElement(const XMLCh* const) override
    {
        --m_depth;
        if (m_depth >= kMaxXmlDepth)
            return;   // the end of an element that was never built
        if (m_open.empty()) {
            m_current = nullptr;
        } else {
            m_current = m_open.back();
            m_open.pop_back();
        }
    }

    void resetDocument() override
    {
        m_elementCount = m_attributeCount = m_characterCount = m_whitespaceCount = 0;
        m_depth = 0;
        m_open.clear();
        m_root.reset();
        m_current = nullptr;
        m_tooDeep = false;
    }

    void warning(const x::SAXParseException& e) override
    {
        m_sawWarnings = true;
        Append("\nWarning at file ", e);
    }

    void error(const x::SAXParseException& e) override
    {
        m_sawErrors = true;
        Append("\nError at file ", e);
    }

    void fatalError(const x::SAXParseException& e) override
    {
        m_sawErrors = true;
        Append("\nFatal Error at file ", e);
        // The parser stops on its own after the first fatal error.
    }

    void resetErrors() override
    {
        m_sawErrors = false;
        m_sawWarnings = false;
    }

    // External entities and DTDs are never fetched: each reads as empty.
    x::InputSource* resolveEntity(const XMLCh* const, const XMLCh* const systemId) override
    {
        static const XMLByte kEmpty[1] = {0};
        return new x::MemBufInputSource(kEmpty, 0, systemId ? systemId : u"", false);
    }

    bool SawErrors() const { return m_sawErrors || m_tooDeep; }
    bool TooDeep() const { return m_tooDeep; }
    bool SawWarnings() const { return m_sawWarnings; }
    const std::string& ErrorText() const { return m_errorText; }
    void AddFatal(const std::string& text)
    {
        m_sawErrors = true;
        m_errorText += text;
    }
    std::unique_ptr<CXmlNode> TakeRoot() { return std::move(m_root); }

private:
    void Append(const char* lead, const x::SAXParseException& e)
    {
        m_errorText += lead;
        m_errorText += ToUtf8(e.getSystemId());
        m_errorText += ", line " + std::to_string(e.getLineNumber());
        m_errorText += ", char " + std::to_string(e.getColumnNumber());
        m_errorText += "\nMessage: ";
        m_errorText += ToUtf8(e.getMessage());
        m_errorText += '\n';
    }

    std::string m_errorText;
    std::string m_scratch;
    std::vector<CXmlNode*> m_open;
    int32_t m_elementCount = 0;
    int32_t m_attributeCount = 0;
    int32_t m_characterCount = 0;
    int32_t m_whitespaceCount = 0;
    int32_t m_depth = 0;
    bool m_sawErrors = false;
    bool m_sawWarnings = false;
    bool m_tooDeep = false;
    CXmlNode* m_current = nullptr;
    std::unique_ptr<CXmlNode> m_root;
};

int ParseBuffer(std::string_view bytes, std::unique_ptr<CXmlNode>& root, std::string* errors,
                std::string_view systemId)
{
    root.reset();
    XmlPlatformScope platform;
    if (!platform.ok())
        return -1;
    try {
        SAXCountHandlers handler;
        x::SecurityManager security;
        security.setEntityExpansionLimit(kEntityExpansionLimit);
        {
            x::SAXParser parser;
            // No grammar is fetched or trusted from a document: files and server
            // answers are read as well-formed XML only.
            parser.setValidationScheme(x::SAXParser::Val_Never);
            parser.setDoNamespaces(false);
            parser.setDoSchema(false);
            parser.setValidationSchemaFullChecking(false);
            parser.setLoadExternalDTD(false);
            parser.setDisableDefaultEntityResolution(true);
            parser.setSecurityManager(&security);
            parser.setDocumentHandler(&handler);
            parser.setErrorHandler(&handler);
            parser.setEntityResolver(&handler);
            const XString id = ToXml(systemId);
            x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                        id.c_str(), false);
            try {
                parser.parse(source);
            } catch (const x::SAXParseException& e) {
                handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: " +
                                 ToUtf8(e.getMessage()) + "\n");
            } catch (const x::XMLException& e) {
                handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: " +
                                 ToUtf8(e.getMessage()) + "\n");
            }
        }
        if (handler.TooDeep())
            handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: elements nested deeper than " +
                             std::to_string(kMaxXmlDepth) + " levels\n");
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
    if (depth > kMaxXmlDepth)
        throw std::length_error("tree too deep");
    if (!node.Text().empty())
        element->appendChild(doc->createTextNode(ToXml(node.Text(), true).c_str()));
    for (const auto& a : node.Attributes())
        element->setAttribute(ToXml(a->name).c_str(), ToXml(a->value, true).c_str());
    for (const auto& c : node.Children()) {
        x::DOMElement* child = doc->createElement(ToXml(c->Name()).c_str());
        element->appendChild(child);
        FillElement(doc, child, *c, depth + 1);
    }
}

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

int WriteMaybeScrambled(const std::filesystem::path& file, const std::string& text, bool scramble)
{
    if (!scramble)
        return WriteFileAtomically(file, text);
    if (text.size() > static_cast<size_t>(INT32_MAX))
        return -1;
    return WriteFileAtomically(file, ScrambleText(text));
}

} // namespace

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

void XmlPlatformTerminate()
{
    std::lock_guard<std::mutex> lock(g_platformMutex);
    if (g_platformCount == 0)
        return;
    if (--g_platformCount == 0) {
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
    std::string out(bytes.size() + 1, '\0');
    ScrambleBuffer(bytes.data(), out.data(), FirstKeyText(), SecondKeyText(), static_cast<int32_t>(bytes.size()));
    out.resize(bytes.size());
    return out;
}

int LoadXmlFile(const std::filesystem::path& file, std::unique_ptr<CXmlNode>& root, bool scrambled,
                std::string* errors)
{
    root.reset();
    if (errors)
        errors->clear();
    try {
        std::string bytes;
        if (!ReadFileBytes(file, bytes))
            return -1;
        if (scrambled)
            bytes = ScrambleText(bytes);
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

std::string XmlNodeToUtf8(const CXmlNode* root, std::string_view encoding)
{
    if (!root)
        return {};
    XmlPlatformScope platform;
    if (!platform.ok())
        return {};
    x::DOMDocument* doc = nullptr;
    x::DOMLSSerializer* serializer = nullptr;
    x::DOMLSOutput* output = nullptr;
    std::string result;
    try {
        static const XMLCh kCore[] = u"Core";
        x::DOMImplementation* impl = x::DOMImplementationRegistry::getDOMImplementation(kCore);
        if (impl) {
            doc = impl->createDocument(nullptr, ToXml(root->Name()).c_str(), nullptr);
            FillElement(doc, doc->getDocumentElement(), *root, 1);
            serializer = impl->createLSSerializer();
            x::DOMConfiguration* config = serializer->getDomConfig();
            if (config->canSetParameter(x::XMLUni::fgDOMXMLDeclaration, true))
                config->setParameter(x::XMLUni::fgDOMXMLDeclaration, true);
            x::MemBufFormatTarget target;
            output = impl->createLSOutput();
            output->setByteStream(&target);
            const XString enc = ToXml(encoding);
            output->setEncoding(enc.c_str());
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
        std::string text = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\r\n";
        if (root)
            AppendNodeText(text, *root, 0);
        return WriteMaybeScrambled(file, Utf8ToLatin1(text), scramble);
    } catch (...) {
        return -1;
    }
}

} // namespace fw
