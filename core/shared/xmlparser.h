#pragma once
// The one SAX parser set-up of the program, for every reader of XML held in
// memory: well-formed XML only, nothing validated, no DTD or external entity
// fetched, entity expansions and nesting depth limited, and every warning and
// error kept as text for the user.

#include <string>
#include <string_view>

#include <xercesc/sax/HandlerBase.hpp>
#include <xercesc/sax/SAXParseException.hpp>

namespace fw {

using XmlString = std::basic_string<XMLCh>;

// The parser's UTF-16 as UTF-8; a lone surrogate becomes U+FFFD.
void AppendXmlText(std::string& out, const XMLCh* s, size_t len);
std::string XmlToUtf8(const XMLCh* s);

// UTF-8 to the parser's UTF-16. A stray 8-bit byte is taken as Latin-1.
// dropControls removes the C0 controls that XML 1.0 cannot hold at all.
XmlString Utf8ToXml(std::string_view s, bool dropControls = false);

// True when the writer takes name as an element or attribute name: XML 1.0
// names as the DOM checks them. The parser also takes names from beyond the
// Basic Multilingual Plane, which the DOM refuses.
bool IsWritableXmlName(const XMLCh* name);

// Base of the document handlers: collects the parser's warnings and errors
// (each as "\n<Kind> at file <name>, line N, char M\nMessage: <text>\n") and
// reads every external entity as empty. A handler that stops building a tree
// nested too deeply sets m_tooDeep.
class CXmlSaxHandler : public XERCES_CPP_NAMESPACE::HandlerBase {
public:
    void warning(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void error(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void fatalError(const XERCES_CPP_NAMESPACE::SAXParseException& e) override;
    void resetErrors() override;
    XERCES_CPP_NAMESPACE::InputSource* resolveEntity(const XMLCh* const publicId,
                                                     const XMLCh* const systemId) override;

    void setDocumentLocator(const XERCES_CPP_NAMESPACE::Locator* const locator) override;

    void AddFatal(const std::string& text);
    // A name the writer refuses fails the document (a tree read must be
    // writable again); false then.
    bool CheckWritableName(const XMLCh* name);
    bool SawErrors() const { return m_sawErrors || m_tooDeep; }
    bool SawWarnings() const { return m_sawWarnings; }
    bool TooDeep() const { return m_tooDeep; }
    const std::string& ErrorText() const { return m_errorText; }

protected:
    bool m_tooDeep = false;

private:
    void Append(const char* lead, const XERCES_CPP_NAMESPACE::SAXParseException& e);

    const XERCES_CPP_NAMESPACE::Locator* m_locator = nullptr;
    std::string m_errorText;
    bool m_sawErrors = false;
    bool m_sawWarnings = false;
};

// Parses the document in bytes, named systemId in the error texts, into
// handler. What the parser throws becomes a fatal error of the handler, as
// does nesting deeper than kMaxXmlDepth. The caller holds an XmlPlatformScope.
void ParseXmlInMemory(std::string_view bytes, std::string_view systemId, CXmlSaxHandler& handler);

} // namespace fw
