/*
 * Loads product catalogues and checks what is kept, what is dropped and what a failed load leaves
 * behind. CProdDef is tested first on its own, with lookups that either copy a record out or point
 * into the catalogue. CProdDefStore is then tested as the shared holder: a load that succeeds
 * replaces the published catalogue as a whole, and readers go on with the one they got from Get.
 * Captured messages show which failures are reported and which stay silent.
 */
#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "catalogue/proddef.h"
#include "catalogue_support.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"

using namespace fw;
using fwtest::Fixture;
using fwtest::SampleLab;

namespace {

const char kVersionMessage[] = "Format version of products definition must be 3";

std::string CategoryOf(const CProdDef& def, int id)
{
    for (const auto& c : def.m_classifications)
        if (c.m_id.m_value == id)
            return c.m_category.m_value;
    return "<none>";
}

// Keeps the stored order, so a comparison checks both which entries exist and where they stand.
std::vector<int> ClassificationIds(const CProdDef& def)
{
    std::vector<int> ids;
    for (const auto& c : def.m_classifications)
        ids.push_back(c.m_id.m_value);
    return ids;
}

} // namespace

TEST(ProdDef, SampleCatalogueLoadsThroughTheDataFolder)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    def.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(def.Load("products.ini"), 0);
    EXPECT_TRUE(out.messages.empty());
    EXPECT_EQ(def.m_exportTime.m_value, "20240601120000");
    EXPECT_EQ(def.m_highResBackgroundFolder.m_value, "highres");
    ASSERT_EQ(def.GetProductTypeCount(), 9);
    EXPECT_EQ(def.GetThemeCount(), 3);
    EXPECT_EQ(CategoryOf(def, 2), "Photo albums");
    EXPECT_EQ(CategoryOf(def, 5), "Agendas");

    const CProdDefType* album = nullptr;
    // On success the pointer refers to a record inside def, so it is good only while def lives and
    // is not loaded again.
    ASSERT_EQ(def.FindProductType("ALB-A4", kClassificationAlbum, album), 0);
    EXPECT_EQ(album->m_templates.size(), 5u);
    EXPECT_EQ(album->m_spreads.size(), 3u);
    EXPECT_EQ(album->m_backgrounds.size(), 4u);
    EXPECT_EQ(album->m_constellations.size(), 3u);
    EXPECT_EQ(album->m_predefProds.size(), 4u);
    EXPECT_EQ(album->m_option1.m_code, "COVER");   // coded form: code and value
    EXPECT_EQ(album->m_option1.m_value, "Hard cover");
    EXPECT_EQ(album->m_productTitle.m_value, "Photo album A4");
    EXPECT_EQ(album->m_platforms.m_values, (std::vector<std::string>{"linux", "windows"}));

    // Every product family the sample promises.
    for (const auto& [code, cls] : std::vector<std::pair<std::string, int>>{
             {"CAL-A3", kClassificationAgenda}, {"CARD-A6", kClassificationCard},
             {"PRINT-10x15", kClassificationPrints}, {"PRINT-13x18", kClassificationPrints},
             {"BAG-9", kClassificationNonPhoto}}) {
        const CProdDefType* t = nullptr;
        // EXPECT lets the loop go on, so one run names every code that is absent.
        EXPECT_EQ(def.FindProductType(code, cls, t), 0) << code;
    }
}

// An unusable name gives -1 without a message, unlike a file that is found but cannot be accepted,
// which reports one.
TEST(ProdDef, MissingOrEmptyNamesFailSilently)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    EXPECT_EQ(def.Load("products.ini"), -1);   // no data folder set
    def.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    EXPECT_EQ(def.Load(""), -1);
    EXPECT_EQ(def.Load("missing.ini"), -1);
    EXPECT_EQ(def.Load("../lab/products.ini"), -1);   // never outside the data folder
    EXPECT_EQ(def.LoadFile("", false), -1);
    EXPECT_TRUE(out.messages.empty());
}

TEST(ProdDef, WrongVersionOrBrokenFileKeepsTheCatalogue)
{
    for (const char* name : {"products_v2.ini", "products_noversion.ini", "products_broken.ini"}) {
        SCOPED_TRACE(name);
        fwtest::CaptureCatalogueOutput out;
        CProdDef def;
        // Each round starts from a good catalogue, so the counts below show that the failed load
        // left it alone.
        ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
        EXPECT_EQ(def.LoadFile(Fixture(name), false), -1);
        EXPECT_EQ(def.GetProductTypeCount(), 9);
        EXPECT_EQ(def.m_exportTime.m_value, "20240601120000");
        // One failure gives exactly one message. For broken content just a fragment is compared,
        // as the rest of the text depends on the parse error.
        ASSERT_EQ(out.messages.size(), 1u);
        if (std::string(name) == "products_broken.ini")
            EXPECT_NE(out.messages[0].find("Fatal Error"), std::string::npos);
        else
            EXPECT_EQ(out.messages[0], kVersionMessage);
    }
}

// The comparison is exact: case and trailing blanks count, and whatever is not "no" means
// scrambled. The second half proves it on a real file, written scrambled and loaded with the
// setting "No".
TEST(ProdDef, ScrambledUnlessTheSettingIsExactlyNo)
{
    EXPECT_FALSE(IsProdXmlScrambled("no"));
    for (const char* value : {"No", "NO", "", "yes", "no "})
        EXPECT_TRUE(IsProdXmlScrambled(value)) << value;

    fwtest::TempDir dir;
    std::string plain;
    // The sample is read as raw bytes and scrambled into a temporary folder, so the same nine
    // product types must come out again.
    ASSERT_TRUE(ReadFileBytes(SampleLab() / "products.ini", plain));
    ASSERT_EQ(WriteFileAtomically(dir / "products.ini", ScrambleText(plain)), 0);
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    def.SetLocation(CContentFolders::InDataFolder(dir.path()), IsProdXmlScrambled("No"));
    ASSERT_EQ(def.Load("products.ini"), 0);
    EXPECT_EQ(def.GetProductTypeCount(), 9);
    EXPECT_EQ(def.LoadFile(dir / "products.ini", false), -1);   // read plain it is no XML
}

TEST(ProdDef, ReadingRulesAndLookups)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    ASSERT_EQ(def.LoadFile(Fixture("products_edge.ini"), false), 0);

    // Classifications: eight fixed entries, a later element wins, unknown ids dropped,
    // a missing text is reset by the overwrite.
    EXPECT_EQ(ClassificationIds(def), (std::vector<int>{1, 2, 3, 5, 6, 7, 8, 9}));
    EXPECT_EQ(CategoryOf(def, 3), "second");
    // The entry with id 3 is at index 2, after ids 1 and 2. Its price text is empty because the
    // later element for id 3 has none and replaces the whole entry.
    EXPECT_EQ(def.m_classifications[2].m_categoryPrice.m_value, "");

    // Product types: the basic classification and a wrongly cased element are not kept.
    EXPECT_EQ(def.GetProductTypeCount(), 3);
    CProdDefType copy;
    EXPECT_EQ(def.GetProductType("BASIC", kClassificationBasic, copy), -1);
    EXPECT_EQ(def.GetProductTypeByCode("CASE", copy), -1);
    // Two types share this code. Without a classification the first in the list wins, id 2; with
    // the calendar classification only id 3 fits.
    ASSERT_EQ(def.GetProductTypeByCode("SAME", copy), 0);
    EXPECT_EQ(copy.m_id.m_value, 2);
    ASSERT_EQ(def.GetProductType("SAME", kClassificationCalendar, copy), 0);
    EXPECT_EQ(copy.m_id.m_value, 3);
    // Product codes are compared with their case.
    EXPECT_EQ(def.GetProductType("same", kClassificationCalendar, copy), -1);

    const CProdDefType* found = nullptr;
    EXPECT_EQ(def.FindProductType("SAME", kClassificationCard, found), -1);
    EXPECT_EQ(found, nullptr);   // left as it was

    // Constellation: the first type (list order) that has the code, the
    // classification and the constellation.
    const CProdDefConstellation* c = nullptr;
    const CProdDefType* owner = nullptr;
    // Both out pointers are set together on a hit. The type with id 2 has the same code but not
    // this classification, so the owner is id 3.
    ASSERT_EQ(def.FindConstellation(7, "SAME", kClassificationCalendar, c, owner), 0);
    EXPECT_EQ(owner->m_id.m_value, 3);
    EXPECT_EQ(c->m_description.m_value, "late");
    EXPECT_EQ(def.FindConstellation(8, "SAME", kClassificationCalendar, c, owner), -1);
    EXPECT_EQ(def.FindConstellation(7, "SAME", kClassificationAlbum, c, owner), -1);
    EXPECT_EQ(owner->m_id.m_value, 3);   // untouched by the misses

    // Themes: positions 5, 1, 5 give ids 11, 10, 12.
    std::vector<int> ids = {99};
    def.GetThemeIdsByPosition(ids);
    // Theme 11 leads with position 1. Themes 10 and 12 share position 5 and keep their order from
    // the file.
    EXPECT_EQ(ids, (std::vector<int>{11, 10, 12}));
    CProdDefTheme theme;
    EXPECT_EQ(def.GetTheme(12, theme), 0);
    EXPECT_EQ(theme.m_title.m_value, "twelve");
    // The index follows the file's order, not the position: theme 11 is second in the file
    // although it sorts first.
    EXPECT_EQ(def.IndexOfTheme(11), 1);
    // With three themes the valid indices are 0 to 2, so these are the nearest values on either
    // side.
    for (const int bad : {-1, 3})
        EXPECT_EQ(def.GetThemeByIndex(bad, theme), -1) << bad;
    EXPECT_EQ(def.IndexOfTheme(-1), -1);
    EXPECT_EQ(def.GetTheme(13, theme), -1);

    CProdDef empty;
    empty.GetThemeIdsByPosition(ids);
    // An empty catalogue also clears the ids left from the call before.
    EXPECT_TRUE(ids.empty());
    EXPECT_EQ(empty.IndexOfTheme(10), -1);
}

// Product types and themes are rebuilt by each load, while the classification entries stay and are
// overwritten one by one as the file names them.
TEST(ProdDef, ReloadReplacesListsButKeepsClassificationTexts)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    ASSERT_EQ(def.LoadFile(Fixture("products_edge.ini"), false), 0);
    ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
    // Loading the same file twice in a row would give 18 types if the lists were not emptied
    // first.
    ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
    EXPECT_EQ(def.GetProductTypeCount(), 9);   // no duplicates
    EXPECT_EQ(def.GetThemeCount(), 3);
    EXPECT_EQ(def.m_classifications.size(), 8u);
    EXPECT_EQ(CategoryOf(def, 3), "Calendars");   // overwritten by the sample

    CProdDefClassification seven;
    seven.m_id.m_value = 7;
    seven.m_category.m_value = "Collages";
    EXPECT_EQ(def.SetClassification(seven), 0);
    // Id 4 is not among the eight fixed entries, and SetClassification replaces an existing entry
    // but adds none.
    seven.m_id.m_value = 4;
    EXPECT_EQ(def.SetClassification(seven), -1);
    ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
    EXPECT_EQ(CategoryOf(def, 7), "Collages");   // the file has no entry 7
}

TEST(ProdDef, CopiesAreDeep)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
    // A copy must own its records and also its field bindings. Bindings taken over from the source
    // would make a load into the copy write to the original.
    CProdDef copy(def);
    copy.m_productTypes.front().m_templates.clear();
    copy.m_exportTime.m_value = "changed";
    EXPECT_EQ(def.m_productTypes.front().m_templates.size(), 5u);
    EXPECT_EQ(def.m_exportTime.m_value, "20240601120000");
    // The copy binds its own fields: loading it leaves the original alone.
    ASSERT_EQ(copy.LoadFile(Fixture("products_edge.ini"), false), 0);
    EXPECT_EQ(def.m_exportTime.m_value, "20240601120000");
    EXPECT_EQ(copy.m_exportTime.m_value, "20250102030405");
    // Self-assignment has to leave the lists intact; clearing the target before copying would lose
    // the three types.
    copy = copy;
    EXPECT_EQ(copy.GetProductTypeCount(), 3);
}

TEST(ProdDefStore, FailedReloadKeepsThePublishedCatalogue)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDefStore store;
    // Get gives a usable catalogue even before the first load: no products, but the eight
    // classification entries.
    EXPECT_EQ(store.Get()->GetProductTypeCount(), 0);
    EXPECT_EQ(store.Get()->m_classifications.size(), 8u);
    store.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(store.Load("products.ini"), 0);
    const auto first = store.Get();
    EXPECT_EQ(first->GetProductTypeCount(), 9);

    EXPECT_EQ(store.LoadFile(Fixture("products_v2.ini"), false), -1);
    // The same handle comes back, so nothing was published by the failed load.
    EXPECT_EQ(store.Get(), first);
    EXPECT_EQ(out.messages, std::vector<std::string>{kVersionMessage});

    // A reader keeps the catalogue it started with, pointers included.
    const CProdDefType* album = nullptr;
    // The album pointer leads into the catalogue held by first. It stays valid after the next load
    // because first keeps that catalogue alive.
    ASSERT_EQ(first->FindProductType("ALB-A4", kClassificationAlbum, album), 0);
    ASSERT_EQ(store.LoadFile(Fixture("products_edge.ini"), false), 0);
    EXPECT_NE(store.Get(), first);
    EXPECT_EQ(store.Get()->GetProductTypeCount(), 3);
    EXPECT_EQ(album->m_productCode.m_value, "ALB-A4");
    EXPECT_EQ(store.Get()->Folders().data, SampleLab());   // the place carries over
    EXPECT_EQ(CategoryOf(*store.Get(), 2), "Photo albums");   // and the classification texts
}

// One thread keeps swapping catalogues while three others read. The readers just count what they
// see, and the main thread checks the totals after joining them.
TEST(ProdDefStore, ReadersOnOtherThreadsNeverSeeAHalfLoadedCatalogue)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDefStore store;
    store.SetLocation(CContentFolders::InDataFolder(SampleLab()), false);
    ASSERT_EQ(store.Load("products.ini"), 0);

    // These are shared between the threads without a lock, so they have to be atomic.
    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::atomic<int> reads{0};
    std::vector<std::thread> readers;
    for (int i = 0; i < 3; ++i) {
        readers.emplace_back([&] {
            while (!stop) {
                // Get is called once per round and the handle kept. The count and the types then
                // come from the same catalogue, even if a new one is published meanwhile.
                const auto def = store.Get();
                const int n = def->GetProductTypeCount();
                // Each published catalogue is one of the two whole files.
                if (n != 9 && n != 3)
                    ++bad;
                int templates = 0;
                for (int t = 0; t < n; ++t)
                    templates += static_cast<int>(def->GetProductTypeAt(t)->m_templates.size());
                // The type count alone would miss a catalogue whose records are not yet filled, so
                // the templates are summed too: 17 over the nine sample types, 0 over the three of
                // the other file.
                if ((n == 9 && templates != 17) || (n == 3 && templates != 0))
                    ++bad;
                ++reads;
            }
        });
    }
    for (int i = 0; i < 20; ++i) {
        // Even rounds try the wrong version and expect -1; odd rounds load the small catalogue.
        // The sample follows each time, which makes 10 + 20 = 30 successful swaps and 10 failures.
        // EXPECT matters here: leaving the function while the threads are joinable would end the
        // program.
        EXPECT_EQ(store.LoadFile(Fixture(i % 2 ? "products_edge.ini" : "products_v2.ini"), false),
                  i % 2 ? 0 : -1);
        EXPECT_EQ(store.LoadFile(SampleLab() / "products.ini", false), 0);
    }
    // The loads may finish before the readers get going, so this waits until they have done at
    // least 100 rounds in total.
    while (reads < 100)
        std::this_thread::yield();
    // Must come before join, as the readers loop until they see it.
    stop = true;
    for (auto& t : readers)
        t.join();
    EXPECT_EQ(bad, 0);
}
