#pragma once
// Reads "products.ini" through the SAX parser straight into the catalogue's
// records, without first building the whole document as a tree: the file
// can hold thousands of product types. The result is the same as parsing
// the tree and reading it with CProdDef::ReadFromNode.

#include <filesystem>
#include <string>

namespace fw {

class CProdDef;

// Fills def (which should be fresh; its classification entries are
// overwritten, its lists appended to) from the file. 0 when the file parsed
// as well-formed XML, with the text of the root's first "version" child in
// version; -1 otherwise, with the parser's messages in errors (the form
// LoadXmlFile gives). The parser's settings are those of LoadXmlFile: no
// DTD or external entity is fetched, entity expansion is limited, and
// nesting deeper than kMaxXmlDepth is refused.
int StreamCatalogueFile(const std::filesystem::path& path, bool scrambled, CProdDef& def,
                        std::string& version, std::string& errors);

} // namespace fw
