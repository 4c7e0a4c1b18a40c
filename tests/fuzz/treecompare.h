#pragma once
// Comparing CXmlNode trees in the fuzz targets.

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "core/shared/xmlnode.h"

namespace fwfuzz {

// Names, attributes and children always; texts of every node, or of leaves
// only (the scanner's text form keeps no text beside children).
inline bool SameTree(const fw::CXmlNode& a, const fw::CXmlNode& b, bool leafTextsOnly = false)
{
    if (a.Name() != b.Name() || a.Children().size() != b.Children().size() ||
        a.Attributes().size() != b.Attributes().size())
        return false;
    if ((!leafTextsOnly || a.Children().empty()) && a.Text() != b.Text())
        return false;
    // XML gives attributes no order (the DOM writer sorts them by name).
    auto attributes = [](const fw::CXmlNode& n) {
        std::vector<std::pair<std::string, std::string>> list;
        for (const auto& attribute : n.Attributes())
            list.emplace_back(attribute->name, attribute->value);
        std::sort(list.begin(), list.end());
        return list;
    };
    if (attributes(a) != attributes(b))
        return false;
    for (size_t i = 0; i < a.Children().size(); ++i)
        if (!SameTree(*a.Children()[i], *b.Children()[i], leafTextsOnly))
            return false;
    return true;
}

} // namespace fwfuzz
