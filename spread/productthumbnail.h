#pragma once
// The saved product's own picture, the saved-products list shows it: the
// first page with a layout of its first spread, fitted into 64 x 64 pixels
// and framed.

#include <string>

namespace fw {

class CProdDefType;
class CProdSpreadThumb;
class CXmlNode;

// Renders the spread (the product's first) with the renderer for the type
// and writes its first page with a layout to file. False when no picture
// was written (no page with a layout and a size, or the write failed), so
// the product names none. The renderer keeps the type it was given.
bool WriteProductThumbnail(CProdSpreadThumb& renderer, const CProdDefType& type, const std::string& folder,
                           const CXmlNode* spread, const std::string& file);

} // namespace fw
