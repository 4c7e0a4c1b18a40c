#pragma once
// The program's own lenient XML scanner for the files SaveXmlFileLatin1
// writes ("product.dat", "basket.dat"). It never reports a syntax error: what
// it does not understand it skips. Attributes are skipped, not kept. All state
// lives in the call, so loads may run on several threads at once.

#include <filesystem>
#include <memory>
#include <string_view>

#include "core/shared/xmlnode.h"

namespace fw {

// Receives the tokens of one scan.
class XmlScanHandler {
public:
    virtual ~XmlScanHandler() = default;
    virtual void StartElement(std::string_view name) = 0;
    virtual void EndElement(std::string_view name) = 0;
    virtual void Characters(std::string_view text) = 0;
};

// Scans text that is already UTF-8. Element names are letters, digits and
// underscores; the five predefined entities and numeric character references
// are restored in text (a reference that names no character stays as
// written); comments (nesting), declarations and processing instructions
// leave no trace. Text pending at the end is dropped.
void ScanXmlText(std::string_view text, XmlScanHandler& handler);

// Builds a tree from a file's bytes, decoded as DecodeXmlFileText does: a
// prolog declaring ISO-8859-1 is followed, other valid UTF-8 is kept, and
// anything else is read as Windows-1252.
// 0 and the tree; -1 when no element starts or the nesting is too deep.
int LoadXmlTextWithScanner(std::string_view bytes, std::unique_ptr<CXmlNode>& root);

// Reads the file (descrambled in memory when scrambled) and builds the tree.
// -1 and a null root when the file cannot be read, holds no element, or
// memory runs out.
int LoadXmlFileWithScanner(const std::filesystem::path& file, std::unique_ptr<CXmlNode>& root,
                           bool scrambled = false);

} // namespace fw
