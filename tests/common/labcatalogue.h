#pragma once
// The sample lab's product catalogue, loaded once for the test program.

#include "catalogue/proddef.h"
#include "common/qtapp.h"

#include <gtest/gtest.h>

namespace fwtest {

inline const fw::CProdDef& LabCatalogue()
{
    static fw::CProdDef catalogue = [] {
        LabApp();
        fw::CProdDef def;
        def.SetLocation(fw::CContentFolders::InDataFolder(LabFolder()), false);
        EXPECT_EQ(def.LoadFile(LabFolder() / "products.ini", false), 0);
        return def;
    }();
    return catalogue;
}

} // namespace fwtest
