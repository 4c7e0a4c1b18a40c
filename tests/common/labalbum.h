#pragma once
// The sample lab's first saved album and its spreads.

#include "common/qtapp.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <vector>

namespace fwtest {

inline std::filesystem::path AlbumFolder()
{
    return LabFolder() / "Products" / "Album" / "000001";
}

// The album's spreads, in file order.
inline std::vector<std::unique_ptr<fw::CXmlNode>> AlbumSpreads()
{
    fw::XmlPlatformScope xml;
    std::unique_ptr<fw::CXmlNode> product;
    EXPECT_EQ(fw::LoadXmlFile(AlbumFolder() / "product.dat", product), 0);
    std::vector<std::unique_ptr<fw::CXmlNode>> spreads;
    if (product)
        for (const auto& child : product->Children())
            if (child->Name() == "spread")
                spreads.push_back(child->Clone());
    return spreads;
}

} // namespace fwtest
