/*
 * Converts text between UTF-8 and the parser's UTF-16, and runs Xerces over a document held in
 * memory. ParseXmlInMemory registers one CXmlSaxHandler as document handler, error handler and
 * entity resolver, so content, diagnostics and entity requests all reach the same object. Problems
 * set flags and add to the handler's error text; nothing is returned, so the caller has to ask the
 * handler after the parse. Exceptions and excessive nesting are added by ParseXmlInMemory itself,
 * once parsing has stopped.
 */
#include "core/shared/xmlparser.h"

#include <xercesc/framework/MemBufInputSource.hpp>
#include <xercesc/parsers/SAXParser.hpp>
#include <xercesc/sax/Locator.hpp>
#include <xercesc/util/SecurityManager.hpp>
#include <xercesc/util/XMLChar.hpp>
#include <xercesc/util/XMLException.hpp>
#include <xercesc/util/XMLString.hpp>

#include "core/shared/textencoding.h"
#include "core/shared/xmlnode.h"

namespace fw {

namespace x = XERCES_CPP_NAMESPACE;

namespace {

// Entity expansions allowed in one document; the program's own files use none.
constexpr XMLSize_t kEntityExpansionLimit = 10000;

} // namespace

// Appends behind whatever out already holds. The bound of three bytes per unit also covers
// surrogate pairs, since two units become only four bytes.
void AppendXmlText(std::string& out, const XMLCh* s, size_t len)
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
            // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
            // U+1F600. The second unit is used up here, hence the extra step of i.
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char32_t>(s[i + 1]) - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        // The branches write the lead byte and any middle bytes; the final continuation byte is
        // common to all three. U+2013 gives E2 80 here and 93 below.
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

std::string XmlToUtf8(const XMLCh* s)
{
    std::string out;
    if (s)
        AppendXmlText(out, s, x::XMLString::stringLen(s));
    return out;
}

// A stray 8-bit byte is taken as Latin-1, as the Latin-1 writer does; dropped
// controls keep such a byte in a text from making a file unsaveable.
XmlString Utf8ToXml(std::string_view s, bool dropControls)
{
    // No more UTF-16 units than bytes: written in place, then cut to size.
    XmlString out(s.size(), XMLCh(0));
    XMLCh* p = out.data();
    size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        // Controls below 0x20 are kept out of this shortcut so that they reach the dropControls
        // test further down.
        if (b >= 0x20 && b < 0x80) {
            *p++ = static_cast<XMLCh>(b);
            ++pos;
            continue;
        }
        const size_t before = pos;
        char32_t cp = NextCodePoint(s, pos);
        // A genuine U+FFFD takes three bytes in UTF-8, so a single consumed byte marks a failed
        // decode. The byte E9 on its own then becomes U+00E9.
        if (cp == 0xFFFD && pos - before == 1)
            cp = static_cast<unsigned char>(s[before]);
        if (dropControls && cp < 0x20 && cp != '\t' && cp != '\n' && cp != '\r')
            continue;
        // Reverses the pairing in AppendXmlText: U+1F600 less 0x10000 is 0xF600, which splits into
        // D83D and DE00. Four bytes yield two units, within the space reserved.
        if (cp >= 0x10000) {
            cp -= 0x10000;
            *p++ = static_cast<XMLCh>(0xD800 + (cp >> 10));
            *p++ = static_cast<XMLCh>(0xDC00 + (cp & 0x3FF));
        } else {
            *p++ = static_cast<XMLCh>(cp);
        }
    }
    out.resize(static_cast<size_t>(p - out.data()));
    return out;
}

bool IsWritableXmlName(const XMLCh* name)
{
    // The DOM's own check for a document of XML 1.0.
    return name && x::XMLChar1_0::isValidName(name);
}

// Kept because CheckWritableName has no exception to take a position from. The locator belongs to
// the parser, so it may be used only while the parse is running.
void CXmlSaxHandler::setDocumentLocator(const x::Locator* const locator)
{
    m_locator = locator;
}

// Words its message like Append does, so the user sees one format for both. Without a locator the
// file and position are left out. The parse is not stopped; the failure shows through SawErrors.
bool CXmlSaxHandler::CheckWritableName(const XMLCh* name)
{
    if (IsWritableXmlName(name))
        return true;
    m_sawErrors = true;
    m_errorText += "\nFatal Error at file ";
    if (m_locator) {
        m_errorText += XmlToUtf8(m_locator->getSystemId());
        m_errorText += ", line " + std::to_string(m_locator->getLineNumber());
        m_errorText += ", char " + std::to_string(m_locator->getColumnNumber());
    }
    m_errorText += "\nMessage: the name '" + XmlToUtf8(name) + "' cannot be written in XML 1.0\n";
    return false;
}

void CXmlSaxHandler::warning(const x::SAXParseException& e)
{
    m_sawWarnings = true;
    Append("\nWarning at file ", e);
}

void CXmlSaxHandler::error(const x::SAXParseException& e)
{
    m_sawErrors = true;
    Append("\nError at file ", e);
}

void CXmlSaxHandler::fatalError(const x::SAXParseException& e)
{
    m_sawErrors = true;
    Append("\nFatal Error at file ", e);
    // The parser stops on its own after the first fatal error.
}

// Clears the two flags only; m_errorText and m_tooDeep keep their values.
void CXmlSaxHandler::resetErrors()
{
    m_sawErrors = false;
    m_sawWarnings = false;
}

// External entities and DTDs are never fetched: each reads as empty.
x::InputSource* CXmlSaxHandler::resolveEntity(const XMLCh* const, const XMLCh* const systemId)
{
    static const XMLByte kEmpty[1] = {0};
    // The parser takes ownership of the returned source. The static buffer is not adopted (false),
    // so deleting the source leaves it alone. Returning null instead would hand the decision back
    // to the parser.
    return new x::MemBufInputSource(kEmpty, 0, systemId ? systemId : u"", false);
}

void CXmlSaxHandler::AddFatal(const std::string& text)
{
    m_sawErrors = true;
    m_errorText += text;
}

void CXmlSaxHandler::Append(const char* lead, const x::SAXParseException& e)
{
    m_errorText += lead;
    m_errorText += XmlToUtf8(e.getSystemId());
    m_errorText += ", line " + std::to_string(e.getLineNumber());
    m_errorText += ", char " + std::to_string(e.getColumnNumber());
    m_errorText += "\nMessage: ";
    m_errorText += XmlToUtf8(e.getMessage());
    m_errorText += '\n';
}

void ParseXmlInMemory(std::string_view bytes, std::string_view systemId, CXmlSaxHandler& handler)
{
    // Declared outside the parser's block because the parser holds only a pointer to it; it must
    // be destroyed after the parser.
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
        const XmlString id = Utf8ToXml(systemId);
        // The bytes are neither copied nor adopted, so the caller's buffer must stay alive until
        // parse returns.
        x::MemBufInputSource source(reinterpret_cast<const XMLByte*>(bytes.data()), bytes.size(),
                                    id.c_str(), false);
        try {
            // Syntax errors normally arrive through fatalError. The catches turn the two Xerces
            // exception types into error text; any other exception, such as one from a handler's
            // callback, passes on to the caller.
            parser.parse(source);
        } catch (const x::SAXParseException& e) {
            handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: " +
                             XmlToUtf8(e.getMessage()) + "\n");
        } catch (const x::XMLException& e) {
            handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: " +
                             XmlToUtf8(e.getMessage()) + "\n");
        }
    }
    // The handler only sets m_tooDeep, which already makes SawErrors true; this adds the text that
    // tells the user why.
    if (handler.TooDeep())
        handler.AddFatal("\nFatal Error at file " + std::string(systemId) + "\nMessage: elements nested deeper than " +
                         std::to_string(kMaxXmlDepth) + " levels\n");
}

} // namespace fw
