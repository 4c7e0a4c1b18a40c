/*
 * Checks which content file names the catalogue accepts and which files it hands over to the
 * update queue. The first test puts names straight to the name check and the path builder. The
 * other two load a catalogue, let QueueContentFiles push entries into a RecordingSink and compare
 * the stored names, folders and order. CaptureCatalogueOutput stands ready before each load, so
 * the log can be checked at the end.
 */
#include <gtest/gtest.h>

#include "catalogue/contentfiles.h"
#include "catalogue/proddef.h"
#include "catalogue_support.h"

using namespace fw;
using fwtest::Fixture;
using fwtest::SampleLab;

namespace {

// Gives folder/file for the entries that have a file name, in the order received. Records hand
// over an entry for an unused picture too: the album below yields 40 entries, of which 22 have a
// name.
std::vector<std::string> NonEmpty(const fwtest::RecordingSink& sink)
{
    std::vector<std::string> names;
    for (const auto& f : sink.files)
        if (!f.fileName.empty())
            names.push_back(f.folderName + "/" + f.fileName);
    return names;
}

} // namespace

TEST(ContentFiles, PlainNamesOnly)
{
    struct Case {
        const char* name;
        bool plain;
    };
    // Both slash directions separate parts, and dots are fine within a longer part, as in
    // "..a.png". Refused are empty parts ("a//b.png", "sub/"), parts that are just "." or "..",
    // absolute and drive names, and line breaks.
    const Case cases[] = {
        {"a.png", true}, {"sub/a.png", true}, {"sub\\a.png", true}, {"..a.png", true},
        {"a..png", true}, {"with space.png", true},
        {"", false}, {".", false}, {"..", false}, {"../a.png", false}, {"sub/../../a.png", false},
        {"sub\\..\\a.png", false}, {"/etc/passwd", false}, {"\\\\server\\share\\a.png", false},
        {"C:\\a.png", false}, {"C:a.png", false}, {"a//b.png", false}, {"sub/", false},
        {"./a.png", false}, {"a\nb.png", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsPlainContentName(c.name), c.plain) << '"' << c.name << '"';
    // The length 7 is needed to get the zero byte into the string; built from the bare literal it
    // would end there and hold just "a".
    EXPECT_FALSE(IsPlainContentName(std::string("a\0b.png", 7)));

    // The backslash becomes a path separator in the joined path, while a refused name gives an
    // empty path instead of one outside the folder.
    EXPECT_EQ(MakeContentPath("/data/bg", "sub\\a.png"), std::filesystem::path("/data/bg/sub/a.png"));
    EXPECT_EQ(MakeContentPath("/data/bg", "../a.png"), std::filesystem::path());
}

TEST(ContentFiles, CatalogueHandsOverEveryFileInRecordOrder)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    const CContentFolders folders = CContentFolders::InDataFolder("/data");
    def.SetLocation(folders, false);
    ASSERT_EQ(def.LoadFile(SampleLab() / "products.ini", false), 0);
    const CProdDefType* album = nullptr;
    // Has to succeed before going on, as album starts as null and is dereferenced below.
    ASSERT_EQ(def.FindProductType("ALB-A4", kClassificationAlbum, album), 0);

    fwtest::RecordingSink all;
    album->QueueContentFiles(all, folders, 0);
    // The order is part of the expectation, and repeats are kept: const_hard_thumb.png appears
    // twice because two constellations name it.
    EXPECT_EQ(NonEmpty(all), (std::vector<std::string>{
        "producttypes/album_a4_large.png", "producttypes/album_a4_small.png",
        "backgrounds/bg_white.png", "backgrounds/bg_sand.png", "backgrounds/bg_blue.png",
        "backgrounds/bg_mask_window.png",
        "constellations/const_hard_intro.png", "constellations/const_hard_thumb.png",
        "constellations/const_hard_spread.png",
        "constellations/const_hard_preview.png", "constellations/const_hard_cover.png",
        "constellations/const_hard_preview_cover.png", "constellations/const_hard_previewfg_cover.png",
        "constellations/const_soft_intro.png", "constellations/const_soft_thumb.png",
        "constellations/const_soft_preview.png",
        "constellations/const_soft_fg.png", "constellations/const_hard_thumb.png", "predefprods/predef_summer.png",
        "predefprods/predef_empty_album.png", "predefprods/predef_free_album.png", "predefprods/predef_wedding.png"}));
    // 2 type pictures, 4 backgrounds, 3 x 10 constellation pictures, 4 design previews.
    EXPECT_EQ(all.files.size(), 40u);

    const CContentFile& large = all.files[0];
    EXPECT_EQ(large.fileSize, "177");
    EXPECT_EQ(large.fileTime, "20240601120000");
    EXPECT_EQ(large.localFolder, folders.productTypes);
    EXPECT_FALSE(large.thumbnail);
    // Index 2 is the first background, since the two type pictures come before it.
    const CContentFile& white = all.files[2];
    EXPECT_EQ(white.localFolder, folders.backgrounds);
    EXPECT_TRUE(white.thumbnail);   // backgrounds come with a thumbnail

    // The theme filter reaches only the backgrounds.
    for (const auto& [filter, backgrounds] : std::vector<std::pair<int, std::vector<std::string>>>{
             {-1, {"bg_white.png", "bg_sand.png", "bg_blue.png", "bg_mask_window.png"}},
             {2, {"bg_sand.png"}},
             {1, {"bg_white.png", "bg_blue.png", "bg_mask_window.png"}},
             {3, {}}}) {
        // A new sink for each filter, because CheckFile appends and earlier entries would be
        // counted again.
        fwtest::RecordingSink sink;
        album->QueueContentFiles(sink, folders, filter);
        std::vector<std::string> seen;
        for (const auto& f : sink.files)
            if (f.folderName == "backgrounds")
                seen.push_back(f.fileName);
        EXPECT_EQ(seen, backgrounds) << filter;
        // The 36 are the entries that are not backgrounds: 2 type pictures, 30 constellation
        // pictures and 4 design previews. Filter 2 thus gives 37 and filter 3 gives 36.
        EXPECT_EQ(sink.files.size(), 36u + backgrounds.size()) << filter;
    }

    // The whole catalogue walks its product types in list order.
    fwtest::RecordingSink everything;
    def.QueueContentFiles(everything, 0);
    const auto names = NonEmpty(everything);
    // Calling front() or back() on an empty vector is undefined, so the test stops here if nothing
    // came.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.front(), "producttypes/album_a4_large.png");
    EXPECT_EQ(names.back(), "predefprods/predef_set.png");   // the last type's design
    EXPECT_TRUE(out.log.empty());
}

// Sends refused names through the whole path from file to sink: the two good files still arrive,
// and the refused ones leave log entries instead of stopping the run.
TEST(ContentFiles, HostileNamesAreSkippedAndLogged)
{
    fwtest::CaptureCatalogueOutput out;
    CProdDef def;
    def.SetLocation(CContentFolders::InDataFolder("/data"), false);
    ASSERT_EQ(def.LoadFile(Fixture("products_hostile.ini"), false), 0);
    fwtest::RecordingSink sink;
    def.QueueContentFiles(sink, 0);
    EXPECT_EQ(NonEmpty(sink),
              (std::vector<std::string>{"producttypes/good.png", "backgrounds/sub/fine.png"}));
    // An assertion rather than an expectation, because log[0] is read next.
    ASSERT_EQ(out.log.size(), 7u);
    EXPECT_NE(out.log[0].find("../../../etc/passwd"), std::string::npos);
    // Searching backwards from position 0 can match only at the very start, so this tests the
    // prefix of the entry.
    EXPECT_EQ(out.log[0].rfind("CProdDefType: ", 0), 0u);
    // Entries quote names taken from the file, and a line break in one would split it over two log
    // lines.
    for (const auto& entry : out.log)
        EXPECT_EQ(entry.find('\n'), std::string::npos);
}
