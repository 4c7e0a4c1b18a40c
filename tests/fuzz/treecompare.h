#pragma once
// Comparing CXmlNode trees in the fuzz targets.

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
    for (size_t i = 0; i < a.Attributes().size(); ++i)
        if (a.Attributes()[i]->name != b.Attributes()[i]->name || a.Attributes()[i]->value != b.Attributes()[i]->value)
            return false;
    for (size_t i = 0; i < a.Children().size(); ++i)
        if (!SameTree(*a.Children()[i], *b.Children()[i], leafTextsOnly))
            return false;
    return true;
}

} // namespace fwfuzz
