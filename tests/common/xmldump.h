#pragma once
// A tree as one line for comparisons: name, attributes "[name:value]" sorted
// by name (the DOM writer does not keep their order), "=text" when there is
// text, then the children in braces.

#include "core/shared/xmlnode.h"

#include <algorithm>
#include <string>
#include <vector>

namespace fwtest {

inline std::string DumpXmlTree(const fw::CXmlNode& n, bool withAttributes = true)
{
    std::string s = n.Name();
    if (withAttributes) {
        std::vector<std::string> attributes;
        for (const auto& a : n.Attributes())
            attributes.push_back("[" + a->name + ":" + a->value + "]");
        std::sort(attributes.begin(), attributes.end());
        for (const auto& a : attributes)
            s += a;
    }
    if (!n.Text().empty())
        s += "=" + n.Text();
    if (!n.Children().empty()) {
        s += "{";
        for (size_t i = 0; i < n.Children().size(); ++i)
            s += (i ? "," : "") + DumpXmlTree(*n.Children()[i], withAttributes);
        s += "}";
    }
    return s;
}

} // namespace fwtest
