/*
 * Loads symbol libraries from the sample lab and from edge-case fixtures, then checks the lookups,
 * the picture paths built from the data folder and the files queued for a content sink. Load()
 * needs SetLocation() first, while LoadFile() takes a full path. A failed load must leave the
 * earlier library in place, both in CSymbolLib and in CSymbolLibStore.
 */
#include <gtest/gtest.h>

#include "catalogue/symbollib.h"
#include "catalogue_support.h"

using namespace fw;
using fwtest::Fixture;
using fwtest::SampleLab;

TEST(SymbolLib, SampleLoadsAndNamesItsPictures)
{
    CSymbolLib lib;
    lib.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(lib.Load("symbols.ini"), 0);
    ASSERT_EQ(lib.GetCategoryCount(), 2);
    CSymbolLibSymbol symbol;
    ASSERT_EQ(lib.GetSymbol(2, 2, symbol), 1);
    EXPECT_EQ(symbol.m_name.m_value, "Star");
    EXPECT_TRUE(std::filesystem::exists(symbol.GetFilePath()));
    fwtest::RecordingSink sink;
    lib.QueueContentFiles(sink);
    // Stops the test on a wrong count, since files[3] is read below.
    ASSERT_EQ(sink.files.size(), 4u);
    EXPECT_EQ(sink.files[3].fileName, "sym_star.png");
    EXPECT_EQ(sink.files[3].localFolder, SampleLab() / "symbols");
    EXPECT_EQ(sink.files[3].folderName, "symbols");
    EXPECT_FALSE(sink.files[3].thumbnail);
}

TEST(SymbolLib, ReadingRulesAndLookups)
{
    fwtest::CaptureCatalogueOutput out;
    CSymbolLib lib;
    lib.SetLocation(CContentFolders::InDataFolder("/data"), false);
    ASSERT_EQ(lib.LoadFile(Fixture("symbols_edge.ini"), false), 0);
    CSymbolLibCategory category;
    ASSERT_EQ(lib.GetCategoryById(1, category), 0);
    EXPECT_EQ(category.m_symbols.size(), 2u);   // "Symbol" ignored
    EXPECT_EQ(category.IndexOfSymbol(6), 1);
    EXPECT_EQ(lib.GetCategoryByIndex(2, category), -1);

    CSymbolLibSymbol symbol;
    // The result is the symbol's index within its category, not a status: in category 1, symbol 4
    // gives 0 and symbol 6 gives 1. Only -1 is a miss.
    EXPECT_EQ(lib.GetSymbol(4, 1, symbol), 0);
    EXPECT_EQ(lib.GetSymbol(4, 2, symbol), -1);
    EXPECT_EQ(lib.GetSymbol(1, 2, symbol), 0);
    EXPECT_EQ(symbol.GetFilePath(), std::filesystem::path("/data/symbols/sub/one.png"));
    ASSERT_EQ(lib.GetSymbol(6, 1, symbol), 1);
    EXPECT_EQ(symbol.GetFilePath(), std::filesystem::path());   // "/etc/passwd" is no symbol

    fwtest::RecordingSink sink;
    lib.QueueContentFiles(sink);
    // Symbol 6 can be looked up but has no path, so it is not queued.
    EXPECT_EQ(sink.Names(), (std::vector<std::string>{"symbols/four.png", "symbols/sub/one.png"}));
    EXPECT_EQ(out.log.size(), 1u);
}

TEST(SymbolLib, EmptyAndFailedLoads)
{
    fwtest::CaptureCatalogueOutput out;
    CSymbolLib lib;
    ASSERT_EQ(lib.LoadFile(Fixture("symbols_empty.ini"), false), 0);
    EXPECT_EQ(lib.GetCategoryCount(), 0);

    // Loads two categories after the empty library, so the count below tells a kept library from a
    // cleared one.
    ASSERT_EQ(lib.LoadFile(SampleLab() / "symbols.ini", false), 0);
    EXPECT_EQ(lib.LoadFile(Fixture("products_v2.ini"), false), -1);
    EXPECT_EQ(lib.LoadFile(Fixture("missing.ini"), false), -1);
    EXPECT_EQ(lib.Load("symbols.ini"), -1);   // no data folder yet
    EXPECT_EQ(lib.GetCategoryCount(), 2);     // still the good library
    // Three loads failed but there is one message, so two of them fail without any.
    EXPECT_EQ(out.messages, std::vector<std::string>{"Format version of symbollib must be 3"});

    CSymbolLibStore store;
    store.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(store.Load("symbols.ini"), 0);
    const auto held = store.Get();
    EXPECT_EQ(store.LoadFile(Fixture("products_broken.ini"), false), -1);
    // The store still hands out the same library, so one taken before the failed load stays the
    // current one.
    EXPECT_EQ(store.Get(), held);
}
