#pragma once
// Moving CXmlNode trees between memory and files.
//
// Two pairs that are not interchangeable:
//  - LoadXmlFile / SaveXmlFile (Xerces-C, UTF-8 files) keep attributes;
//  - LoadXmlFileWithScanner / SaveXmlFileLatin1 (the program's own scanner,
//    ISO-8859-1 files) keep none.
// Each can keep the file scrambled at rest with the two-key scrambler.
// Every function returns failure instead of throwing; writers replace the
// file atomically and leave the old file whole when they fail.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "core/shared/xmlnode.h"
#include "core/shared/xmlscanner.h"

namespace fw {

// Process-wide start and end of the XML parser library; calls are counted and
// may come from any thread. The library is ended when the last start is
// matched by an end. Returns 0, or -1 when the library cannot start.
int XmlPlatformInitialize();
void XmlPlatformTerminate();

// Holds one start of the library for its lifetime.
class XmlPlatformScope {
public:
    XmlPlatformScope() : m_ok(XmlPlatformInitialize() == 0) {}
    ~XmlPlatformScope() { if (m_ok) XmlPlatformTerminate(); }
    XmlPlatformScope(const XmlPlatformScope&) = delete;
    XmlPlatformScope& operator=(const XmlPlatformScope&) = delete;
    bool ok() const { return m_ok; }
private:
    bool m_ok;
};

// Reads a file through the SAX parser into a new tree. 0 and the tree in
// root; -1 and a null root on a missing file, a parse error or no root
// element. errors, when given, receives every warning and error of the parse
// (each as "\n<Kind> at file <name>, line N, char M\nMessage: <text>\n"), for
// the caller to show. External DTDs and entities are never fetched.
int LoadXmlFile(const std::filesystem::path& file, std::unique_ptr<CXmlNode>& root,
                bool scrambled = false, std::string* errors = nullptr);

// The same for a document held in memory (answers of the lab's server).
// systemId names the document in error texts.
int LoadXmlBuffer(std::string_view bytes, std::unique_ptr<CXmlNode>& root,
                  std::string* errors = nullptr, std::string_view systemId = "buffer");

// An element tree the browser showed (its markup text) as a tree of elements
// and their text only: attributes, comments and processing instructions are
// left out, so text on both sides of a comment joins. When target holds a
// node the tree becomes its last child; otherwise owner receives the tree
// and target points at it. 0, or -1 on markup that does not parse (nothing
// changes) or with neither a target nor an owner.
int ImportMsxmlNode(std::string_view markup, CXmlNode*& target, std::unique_ptr<CXmlNode>* owner);

// UTF-8 through the DOM serialiser. -1 when root is null, the document cannot
// be built, or the file cannot be written.
int SaveXmlFile(const std::filesystem::path& file, const CXmlNode* root, bool scramble = false);

// "ISO-8859-1": the declaration line, CR LF, then XmlNodeToText of the root
// in ISO-8859-1 bytes; characters outside it (euro sign, dashes, letters of
// other Latin alphabets) as numeric character references, which the scanner
// reads back. No attributes.
// A null root writes the declaration line only.
int SaveXmlFileLatin1(const std::filesystem::path& file, const CXmlNode* root, bool scramble = false);

// The serialised document (XML declaration naming encoding, then the tree
// without pretty printing). "" when root is null or the document cannot be
// built (for example a name that is not an XML name).
std::string XmlNodeToUtf8(const CXmlNode* root, std::string_view encoding = "UTF-8");

// The indented text form of SaveXmlFileLatin1 (two blanks a level, CR LF
// line ends, five characters escaped, no attributes, a node's text only when
// it has no children), still UTF-8. "" for a null node.
std::string XmlNodeToText(const CXmlNode* node, int level = 0);

// The bytes passed through the scrambler with the program's two key texts;
// the same call unscrambles.
std::string ScrambleText(std::string_view bytes);

// The whole file, unscrambled when it is kept scrambled; false when it cannot
// be read.
bool ReadXmlFileBytes(const std::filesystem::path& file, bool scrambled, std::string& bytes);

} // namespace fw
