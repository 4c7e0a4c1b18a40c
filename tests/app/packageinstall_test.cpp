/*
 * Checks how downloaded packages and installed files reach the data folder, using small archives
 * built on the spot in a temporary folder. A typical test writes the old state, packs a zip with
 * MakeZip, calls the installer and then compares file bytes, the fate of the archive and what
 * Leftovers finds. Broken packages, definitions that do not load and interrupted swaps are played
 * through as well as the good case. The last two tests need no archive: they set file times by
 * hand to decide which copy counts as stale, or count what was seeded.
 */
#include "app/packageinstall.h"

#include "catalogue/cataloguerecord.h"
#include "core/filehelpers.h"
#include "common/tempdir.h"
#include "core/shared/xmlfile.h"

#include <gtest/gtest.h>
#include <minizip/zip.h>

#include <string>
#include <utility>
#include <vector>

#include <utime.h>

namespace {

namespace fs = std::filesystem;
using fwtest::ReadFileBytes;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

using Entries = std::vector<std::pair<std::string, std::string>>;

// Packs the pairs in the order given and returns true only if each step and the final close
// succeeded. A name ending in a slash with empty data, such as "symbols/", stands for an empty
// folder.
bool MakeZip(const fs::path& path, const Entries& entries)
{
    zipFile zf = zipOpen64(path.c_str(), APPEND_STATUS_CREATE);
    if (!zf)
        return false;
    bool ok = true;
    for (const auto& [name, data] : entries) {
        zip_fileinfo fi{};
        // The first failure clears ok, and the short circuit then skips the remaining entries
        // while the loop runs out.
        ok = ok && zipOpenNewFileInZip64(zf, name.c_str(), &fi, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                         Z_DEFAULT_COMPRESSION, 0) == ZIP_OK
             && zipWriteInFileInZip(zf, data.data(), static_cast<unsigned>(data.size())) == ZIP_OK
             && zipCloseFileInZip(zf) == ZIP_OK;
    }
    // The close stands on the left so that it runs even when an entry failed; with ok first, the
    // archive handle would stay open.
    return zipClose(zf, nullptr) == ZIP_OK && ok;
}

// ASSERT_TRUE needs a function returning void. A failure here is recorded and ends this helper,
// but not the test that called it.
void Write(const fs::path& file, const std::string& text)
{
    fs::create_directories(file.parent_path());
    ASSERT_TRUE(WriteFileBytes(file, text));
}

// Sets access and modification time alike, in seconds since the epoch. Call it after writing the
// file, since a write moves the modification time again.
void SetTime(const fs::path& file, std::time_t t)
{
    utimbuf times{t, t};
    ASSERT_EQ(utime(file.c_str(), &times), 0);
}

// Hidden staging folders and ".old" copies must not stay behind.
std::vector<std::string> Leftovers(const fs::path& data)
{
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(data)) {
        const std::string name = e.path().filename().string();
        // "effects.old" and ".prod_content-abc123" are reported, while "content.old" passes
        // because a content installation is expected to leave it. Only the top level of the data
        // folder is looked at.
        if (name.front() == '.' || (name.size() > 4 && name.ends_with(".old") && name != "content.old"))
            names.push_back(name);
    }
    return names;
}

TEST(ContentPackage, ReplacesContentAndKeepsSpentPackage)
{
    TempDir dir;
    const fs::path data = dir.path();
    Write(data / "content" / "old.htm", "old");
    // The package does not bring old.htm, so its absence afterwards shows that the folder was
    // replaced as a whole and not merged.
    ASSERT_TRUE(MakeZip(data / "content.zip", {{"default.htm", "<p>new</p>"}, {"text.ini", "A=1\n"}}));

    EXPECT_TRUE(fw::InstallContentPackage(data));
    EXPECT_EQ(ReadFileBytes(data / "content" / "default.htm"), "<p>new</p>");
    EXPECT_FALSE(fs::exists(data / "content" / "old.htm"));
    EXPECT_FALSE(fs::exists(data / "content.zip"));
    EXPECT_TRUE(fs::exists(data / "content.old"));
    EXPECT_TRUE(Leftovers(data).empty());
    // Nothing to install the second time.
    EXPECT_FALSE(fw::InstallContentPackage(data));
}

TEST(ContentPackage, BrokenPackageLeavesOldContentAndStaysForTheNextTry)
{
    TempDir dir;
    const fs::path data = dir.path();
    Write(data / "content" / "default.htm", "old");
    Write(data / "content.zip", "this is no zip archive");

    // A failed installation must leave both sides as they were: the old page still readable and
    // the archive in place.
    EXPECT_FALSE(fw::InstallContentPackage(data));
    EXPECT_EQ(ReadFileBytes(data / "content" / "default.htm"), "old");
    EXPECT_TRUE(fs::exists(data / "content.zip"));
}

// Small catalogue files that load; the export time tells old from new.
std::string Products(const std::string& exportTime, int version = 3)
{
    return "<?xml version=\"1.0\"?>\n<proddef><version>" + std::to_string(version) + "</version><exporttime>"
         + exportTime + "</exporttime></proddef>\n";
}
// The comment before the root element changes the bytes but not the parsed content, so an old and
// a new library both load and can still be told apart.
std::string Library(const std::string& root, const std::string& comment)
{
    return "<?xml version=\"1.0\"?>\n<!-- " + comment + " -->\n<" + root + "><version>3</version></" + root + ">\n";
}

// Covers three outcomes at once: products.ini is replaced, effects.ini is added, and symbols.ini,
// which the package lacks, keeps its old bytes. The false argument says the definitions are plain
// text.
TEST(ProductPackages, DefinitionsReplaceOnlyTheFilesThePackageBrings)
{
    TempDir dir;
    const fs::path data = dir.path();
    Write(data / "products.ini", Products("old"));
    Write(data / "symbols.ini", Library("symbollib", "old"));
    const std::string products = Products("new");
    const std::string effects = Library("effectlib", "new");
    ASSERT_TRUE(MakeZip(data / "prod.zip", {{"products.ini", products}, {"effects.ini", effects}}));

    EXPECT_TRUE(fw::InstallProductPackages(data, false));
    EXPECT_EQ(ReadFileBytes(data / "products.ini"), products);
    EXPECT_EQ(ReadFileBytes(data / "effects.ini"), effects);
    EXPECT_EQ(ReadFileBytes(data / "symbols.ini"), Library("symbollib", "old"));
    EXPECT_FALSE(fs::exists(data / "prod.zip"));
    EXPECT_TRUE(Leftovers(data).empty());
}

// One bad file must reject the whole package. Several cases pair it with a good file, which must
// not be installed either, so that the catalogue does not end up half old and half new.
TEST(ProductPackages, DefinitionsThatDoNotLoadKeepTheCatalogueInUse)
{
    const std::string goodProducts = Products("new");
    const std::string goodEffects = Library("effectlib", "new");
    // Files of version 3 load in these tests; the cases with 2 and 4 show that both an older and a
    // newer number are refused. The last case has a sound file and fails only because the
    // scrambled form was asked for.
    const struct {
        const char* what;
        Entries entries;
        bool scrambled;
    } cases[] = {
        {"products of another version", {{"products.ini", Products("new", 2)}, {"effects.ini", goodEffects}}, false},
        {"products not XML", {{"effects.ini", goodEffects}, {"products.ini", "<proddef><version>3</vers"}}, false},
        {"effects not XML", {{"products.ini", goodProducts}, {"effects.ini", "no xml at all"}}, false},
        {"symbols of another version", {{"symbols.ini", "<symbollib><version>4</version></symbollib>"}}, false},
        {"plain files where scrambled ones belong", {{"products.ini", goodProducts}}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets a fresh folder, so nothing a previous case left can influence it.
        TempDir dir;
        const fs::path data = dir.path();
        Write(data / "products.ini", Products("old"));
        Write(data / "effects.ini", Library("effectlib", "old"));
        Write(data / "symbols.ini", Library("symbollib", "old"));
        ASSERT_TRUE(MakeZip(data / "prod.zip", c.entries));
        std::vector<std::string> logged, shown;
        // The sinks hold references to logged and shown, which live only for this round of the
        // loop.
        fw::SetCatalogueLogSink([&](const std::string& text) { logged.push_back(text); });
        fw::SetCatalogueMessageSink([&](const std::string& text) { shown.push_back(text); });

        EXPECT_FALSE(fw::InstallProductPackages(data, c.scrambled));
        // Taken out directly after the call, before any assertion can leave the test and destroy
        // the vectors the sinks write to.
        fw::SetCatalogueLogSink(nullptr);
        fw::SetCatalogueMessageSink(nullptr);
        EXPECT_TRUE(shown.empty());   // the user keeps a working catalogue: only logged
        EXPECT_EQ(ReadFileBytes(data / "products.ini"), Products("old"));
        EXPECT_EQ(ReadFileBytes(data / "effects.ini"), Library("effectlib", "old"));
        EXPECT_EQ(ReadFileBytes(data / "symbols.ini"), Library("symbollib", "old"));
        // Deleted: it would fail again and stand in the way of a good download.
        EXPECT_FALSE(fs::exists(data / "prod.zip"));
        EXPECT_TRUE(Leftovers(data).empty());
        // This has to be an ASSERT, because the next line reads logged[0].
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_NE(logged[0].find("does not load"), std::string::npos) << logged[0];
    }
}

TEST(ProductPackages, ScrambledDefinitionsLoadWhenTheCatalogueIsScrambled)
{
    TempDir dir;
    const fs::path data = dir.path();
    // The counterpart of the last case above: the file is scrambled and the installer is told so.
    // It must arrive in the data folder still scrambled, byte for byte as packed.
    const std::string products = fw::ScrambleText(Products("new"));
    ASSERT_TRUE(MakeZip(data / "prod.zip", {{"products.ini", products}}));
    EXPECT_TRUE(fw::InstallProductPackages(data, true));
    EXPECT_EQ(ReadFileBytes(data / "products.ini"), products);
}

// Content is swapped folder by folder. The new backgrounds displace gone.png, producttypes appears
// although there was none before, and symbols stays because the package has nothing to put in its
// place.
TEST(ProductPackages, ContentFoldersSwapWhenPresentAndNotEmpty)
{
    TempDir dir;
    const fs::path data = dir.path();
    Write(data / "symbols" / "keep.png", "old symbol");
    Write(data / "backgrounds" / "gone.png", "old background");
    // The package's "symbols" folder is empty: the old one stays.
    ASSERT_TRUE(MakeZip(data / "prod_content.zip",
                        {{"backgrounds/new.png", "new background"}, {"symbols/", ""},
                         {"producttypes/album.png", "album"}}));

    EXPECT_TRUE(fw::InstallProductPackages(data, false));
    EXPECT_EQ(ReadFileBytes(data / "backgrounds" / "new.png"), "new background");
    EXPECT_FALSE(fs::exists(data / "backgrounds" / "gone.png"));
    EXPECT_EQ(ReadFileBytes(data / "symbols" / "keep.png"), "old symbol");
    EXPECT_EQ(ReadFileBytes(data / "producttypes" / "album.png"), "album");
    EXPECT_FALSE(fs::exists(data / "prod_content.zip"));
    EXPECT_TRUE(Leftovers(data).empty());
}

// An archive that cannot be unpacked stays where it is, unlike definitions that unpack but do not
// load, which are deleted.
TEST(ProductPackages, BrokenContentPackageChangesNothing)
{
    TempDir dir;
    const fs::path data = dir.path();
    Write(data / "backgrounds" / "a.png", "old");
    Write(data / "prod_content.zip", "PK but not really");

    EXPECT_FALSE(fw::InstallProductPackages(data, false));
    EXPECT_EQ(ReadFileBytes(data / "backgrounds" / "a.png"), "old");
    EXPECT_TRUE(fs::exists(data / "prod_content.zip"));
    EXPECT_TRUE(Leftovers(data).empty());
}

// A swap first renames the old folder to ".old" and then moves the new one in, so the folders
// present tell how far it got. With only the aside copy left it must go back; with both present
// the new folder wins.
TEST(ProductPackages, SwapCutShortByACrashIsUndone)
{
    TempDir dir;
    const fs::path data = dir.path();
    // Crash after "old aside": only the aside copy is left.
    Write(data / "effects.old" / "e.png", "old effect");
    // Crash after "new in": both exist, the aside copy is spent.
    Write(data / "symbols" / "s.png", "new symbol");
    Write(data / "symbols.old" / "s.png", "old symbol");
    // An unpacking cut short.
    Write(data / ".prod_content-abc123" / "pkg" / "x", "x");

    // There is no package here, so the return value says nothing of interest; the call is made for
    // the tidying it does.
    fw::InstallProductPackages(data, false);
    EXPECT_EQ(ReadFileBytes(data / "effects" / "e.png"), "old effect");
    EXPECT_EQ(ReadFileBytes(data / "symbols" / "s.png"), "new symbol");
    EXPECT_TRUE(Leftovers(data).empty());
}

// The times carry this test: 1600000000 for the program copy, 1700000000 for the download and
// 1800000000 for the later installation.
TEST(SyncDataFile, RefreshesOnlyAStaleDataCopy)
{
    TempDir dir;
    const fs::path program = dir / "program";
    const fs::path data = dir / "data";
    fs::create_directories(data);
    Write(program / "pricelist.xml", "program copy");

    // Missing data copy: copied.
    EXPECT_TRUE(fw::SyncDataFile(program, data, "pricelist.xml"));
    EXPECT_EQ(ReadFileBytes(data / "pricelist.xml"), "program copy");

    // Data copy newer than the program copy and the install mark: kept,
    // and kept even when the program copy goes away.
    Write(data / "pricelist.xml", "downloaded");
    SetTime(program / "pricelist.xml", 1600000000);
    SetTime(data / "pricelist.xml", 1700000000);
    EXPECT_FALSE(fw::SyncDataFile(program, data, "pricelist.xml"));
    EXPECT_EQ(ReadFileBytes(data / "pricelist.xml"), "downloaded");
    fs::remove(program / "pricelist.xml");
    EXPECT_FALSE(fw::SyncDataFile(program, data, "pricelist.xml"));
    EXPECT_EQ(ReadFileBytes(data / "pricelist.xml"), "downloaded");

    // A newer installation makes the data copy stale: the program copy wins.
    Write(program / "pricelist.xml", "installed");
    // The program copy is again older than the data copy, so its own time cannot make the data
    // stale. Only the Uninstall file, dated 1800000000, can.
    SetTime(program / "pricelist.xml", 1600000000);
    Write(program / "Uninstall", "");
    SetTime(program / "Uninstall", 1800000000);
    EXPECT_TRUE(fw::SyncDataFile(program, data, "pricelist.xml"));
    EXPECT_EQ(ReadFileBytes(data / "pricelist.xml"), "installed");
}

// The program folder's lab fills what the data folder lacks, files with their
// times, and never touches what is there.
TEST(SeedDataFolder, CopiesOnlyWhatIsMissingWithItsTimes)
{
    TempDir dir;
    const fs::path program = dir / "program";
    const fs::path data = dir / "data";
    fs::create_directories(data);
    EXPECT_EQ(fw::SeedDataFolder(program, data), 0);   // no lab in the program folder

    Write(program / "lab" / "backgrounds" / "sea" / "sea.jpg", "sea");
    SetTime(program / "lab" / "backgrounds" / "sea" / "sea.jpg", 1600000000);
    Write(program / "lab" / "effects.ini", "package");
    Write(program / "lab" / ".hidden", "not for users");
    Write(data / "effects.ini", "downloaded");

    // The count is 1 because the whole backgrounds folder counts as one entry; effects.ini already
    // exists and the dot file is passed over.
    EXPECT_EQ(fw::SeedDataFolder(program, data), 1);
    EXPECT_EQ(ReadFileBytes(data / "backgrounds" / "sea" / "sea.jpg"), "sea");
    // A plain copy would carry the present time; the old time must survive the seeding.
    EXPECT_EQ(fw::GetFileModifiedTime(data / "backgrounds" / "sea" / "sea.jpg"), 1600000000);
    EXPECT_EQ(ReadFileBytes(data / "effects.ini"), "downloaded");
    EXPECT_FALSE(fs::exists(data / ".hidden"));
    EXPECT_TRUE(Leftovers(data).empty());

    // A folder the user has (a download's) is not filled up from the package.
    Write(program / "lab" / "backgrounds" / "snow" / "snow.jpg", "snow");
    // The backgrounds folder now exists in the data folder, so it is skipped as a whole and snow
    // is not added to it.
    EXPECT_EQ(fw::SeedDataFolder(program, data), 0);
    EXPECT_FALSE(fs::exists(data / "backgrounds" / "snow"));
}

} // namespace
