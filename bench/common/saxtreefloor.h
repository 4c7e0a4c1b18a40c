#pragma once
// A floor for the benchmarks of XML readers, run in its own process: a plain
// Xerces-C SAX2 parse building a plain tree (element names, attributes and
// texts as UTF-8 strings, children in vectors), the same work a reader that
// keeps a document does, with nothing of the program's code.

#include "bench/common/floorprocess.h"
#include "bench/common/goals.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <xercesc/sax2/Attributes.hpp>
#include <xercesc/sax2/DefaultHandler.hpp>
#include <xercesc/sax2/SAX2XMLReader.hpp>
#include <xercesc/sax2/XMLReaderFactory.hpp>
#include <xercesc/util/PlatformUtils.hpp>

namespace fwbench {

// The floor's tree: what a reader of these files needs and no more.
struct PlainNode {
    std::string name;
    std::string text;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<std::unique_ptr<PlainNode>> children;
};

// UTF-16 to UTF-8 by hand: the floor uses nothing of the program's.
inline std::string Utf8(const XMLCh* chars, XMLSize_t length)
{
    std::string out;
    out.reserve(length);
    for (XMLSize_t i = 0; i < length; ++i) {
        uint32_t c = chars[i];
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < length && chars[i + 1] >= 0xDC00 && chars[i + 1] < 0xE000)
            c = 0x10000 + ((c - 0xD800) << 10) + (chars[++i] - 0xDC00);
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if (c < 0x800) {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            out += static_cast<char>(0xE0 | (c >> 12));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (c >> 18));
            out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

class TreeHandler : public xercesc::DefaultHandler {
public:
    void startElement(const XMLCh*, const XMLCh*, const XMLCh* qname, const xercesc::Attributes& attrs) override
    {
        auto node = std::make_unique<PlainNode>();
        node->name = Utf8(qname, xercesc::XMLString::stringLen(qname));
        for (XMLSize_t i = 0; i < attrs.getLength(); ++i)
            node->attributes.emplace_back(Utf8(attrs.getQName(i), xercesc::XMLString::stringLen(attrs.getQName(i))),
                                          Utf8(attrs.getValue(i), xercesc::XMLString::stringLen(attrs.getValue(i))));
        PlainNode* raw = node.get();
        if (m_open.empty())
            root = std::move(node);
        else
            m_open.back()->children.push_back(std::move(node));
        m_open.push_back(raw);
    }
    void endElement(const XMLCh*, const XMLCh*, const XMLCh*) override { m_open.pop_back(); }
    void characters(const XMLCh* chars, const XMLSize_t length) override
    {
        if (!m_open.empty())
            m_open.back()->text += Utf8(chars, length);
    }
    void fatalError(const xercesc::SAXParseException&) override { failed = true; }

    std::unique_ptr<PlainNode> root;
    bool failed = false;

private:
    std::vector<PlainNode*> m_open;
};

// Serves a floor's rounds: each request names, through fileOf, the file to
// parse; the answer is "<ms> <children of the root>". The tree is freed
// outside the time.
inline int ServeSaxTreeFloor(const std::function<std::string(const std::string&)>& fileOf)
{
    xercesc::XMLPlatformUtils::Initialize();
    int rc = 0;
    {
        std::unique_ptr<xercesc::SAX2XMLReader> reader(xercesc::XMLReaderFactory::createXMLReader());
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreNameSpaces, false);
        reader->setFeature(xercesc::XMLUni::fgSAX2CoreValidation, false);
        reader->setFeature(xercesc::XMLUni::fgXercesLoadExternalDTD, false);
        rc = ServeFloor([&](const std::string& request) {
            const std::string file = fileOf(request);
            TreeHandler handler;
            reader->setContentHandler(&handler);
            reader->setErrorHandler(&handler);
            const double ms = TimeMs([&] {
                reader->parse(file.c_str());
                return !handler.failed && handler.root;
            });
            const size_t children = handler.root ? handler.root->children.size() : 0;
            return std::to_string(ms) + " " + std::to_string(children);
        });
    }
    xercesc::XMLPlatformUtils::Terminate();
    return rc;
}

} // namespace fwbench
