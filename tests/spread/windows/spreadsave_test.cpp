// The pictures of a photo frame written into the product folder when a
// spread is saved.

#include "common/tempdir.h"
#include "spread/windows/spreadsave.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace {

using namespace fw;
namespace fs = std::filesystem;

void WriteFile(const fs::path& path, const std::string& data)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << data;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct SaveFixture {
    fwtest::TempDir dir;
    fs::path product = dir / "product";
    fs::path outside = dir / "photos" / "beach.jpg";
    std::vector<std::string> written;
    bool failWrites = false;

    SaveFixture()
    {
        fs::create_directories(product);
        WriteFile(outside, "beach");
    }
    PhotoSaveSource Source(const std::string& file)
    {
        PhotoSaveSource s;
        s.fileName = file;
        s.saveImage = [this](const std::string& path) {
            written.push_back(path);
            if (failWrites)
                return -1;
            WriteFile(path, "picture");
            return 0;
        };
        s.saveBackup = [this](const std::string& path) {
            written.push_back(path);
            if (failWrites)
                return -1;
            WriteFile(path, "backup");
            return 0;
        };
        return s;
    }
};

TEST(SavePhotoFiles, OutsidePictureIsCopiedOnceIntoANumberedFile)
{
    SaveFixture f;
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), f.Source(f.outside.string()), nullptr, frame, error), 0);
    EXPECT_EQ(frame.fileName, "000001.jpg");
    EXPECT_EQ(ReadFile(f.product / "000001.jpg"), "picture");

    // Saved again with the picture now in the folder and unchanged: nothing written.
    f.written.clear();
    EXPECT_EQ(SavePhotoFiles(f.product.string(), f.Source((f.product / "000001.jpg").string()), nullptr, frame,
                             error), 0);
    EXPECT_TRUE(f.written.empty());
    EXPECT_EQ(frame.fileName, "000001.jpg");
}

TEST(SavePhotoFiles, FoldersAreComparedNormalised)
{
    SaveFixture f;
    WriteFile(f.product / "000004.jpg", "kept");
    SpreadPhotoFrame frame;
    std::string error;
    const std::string spelled = (f.product / "." / "000004.jpg").string();
    EXPECT_EQ(SavePhotoFiles(f.product.string() + "/", f.Source(spelled), nullptr, frame, error), 0);
    EXPECT_TRUE(f.written.empty());
    EXPECT_EQ(frame.fileName, "000004.jpg");
}

TEST(SavePhotoFiles, ChangedOrEmptyFileIsWrittenAgain)
{
    SaveFixture f;
    WriteFile(f.product / "000002.jpg", "");
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), f.Source((f.product / "000002.jpg").string()), nullptr, frame,
                             error), 0);
    ASSERT_EQ(f.written.size(), 1u);
    EXPECT_EQ(ReadFile(f.product / "000002.jpg"), "picture");

    PhotoSaveSource changed = f.Source((f.product / "000002.jpg").string());
    changed.imageModified = true;
    f.written.clear();
    EXPECT_EQ(SavePhotoFiles(f.product.string(), changed, nullptr, frame, error), 0);
    EXPECT_EQ(f.written.size(), 1u);
}

// Two frames may hold one file of the folder: a change in one is written to
// a file of its own, and a copy the folder holds already is not kept twice.
TEST(SavePhotoFiles, AChangedPictureLeavesASharedFileAndAnEqualCopyGivesWay)
{
    SaveFixture f;
    WriteFile(f.product / "000001.jpg", "shared");
    SpreadPhotoFrame frame;
    std::string error;
    PhotoSaveSource changed = f.Source((f.product / "000001.jpg").string());
    changed.imageModified = true;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), changed, nullptr, frame, error), 0);
    EXPECT_EQ(frame.fileName, "000002.jpg");
    EXPECT_EQ(ReadFile(f.product / "000001.jpg"), "shared");
    EXPECT_EQ(ReadFile(f.product / "000002.jpg"), "picture");

    std::string used;
    PhotoSaveSource again = f.Source(f.outside.string());
    again.useFile = [&used](const std::string& path) { used = path; };
    EXPECT_EQ(SavePhotoFiles(f.product.string(), again, nullptr, frame, error), 0);
    EXPECT_EQ(frame.fileName, "000002.jpg");
    EXPECT_EQ(used, (f.product / "000002.jpg").string());
    EXPECT_FALSE(fs::exists(f.product / "000003.jpg"));
}

TEST(SavePhotoFiles, FailedWriteIsReportedAndNamesNoEmptyFile)
{
    SaveFixture f;
    f.failWrites = true;
    SpreadPhotoFrame frame;
    std::string error;
    // An outside picture that cannot be copied: the frame keeps naming it.
    EXPECT_EQ(SavePhotoFiles(f.product.string(), f.Source(f.outside.string()), nullptr, frame, error), -1);
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(frame.fileName, f.outside.string());
    EXPECT_FALSE(fs::exists(f.product / "000001.jpg"));   // the reserved name is not left empty

    // A pasted picture (no file) that cannot be written: no file named at all.
    EXPECT_EQ(SavePhotoFiles(f.product.string(), f.Source(""), nullptr, frame, error), -1);
    EXPECT_EQ(frame.fileName, "");
    EXPECT_TRUE(fs::is_empty(f.product));
}

TEST(SavePhotoFiles, NoFreeNumberIsReported)
{
    SaveFixture f;
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles((f.dir / "missing").string(), f.Source(f.outside.string()), nullptr, frame, error), -1);
    EXPECT_NE(error.find("no free picture number"), std::string::npos);
    EXPECT_EQ(frame.fileName, f.outside.string());
}

TEST(SavePhotoFiles, SymbolsAreNeverCopied)
{
    SaveFixture f;
    PhotoSaveSource symbol = f.Source("/opt/lab/symbols/sym_sun.png");
    symbol.symbol = true;
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), symbol, nullptr, frame, error), 0);
    EXPECT_EQ(frame.fileName, "/opt/lab/symbols/sym_sun.png");
    EXPECT_TRUE(f.written.empty());
}

TEST(SavePhotoFiles, BackupGoesToItsOwnNumberAndAFailedOneKeepsTheOld)
{
    SaveFixture f;
    WriteFile(f.product / "000001.jpg", "picture");
    PhotoSaveSource s = f.Source((f.product / "000001.jpg").string());
    s.hasBackupImage = true;
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), s, nullptr, frame, error), 0);
    EXPECT_EQ(frame.backupFileName, "000002.jpg");
    EXPECT_EQ(ReadFile(f.product / "000002.jpg"), "backup");

    s.backupFileName = (f.product / "000002.jpg").string();
    f.failWrites = true;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), s, nullptr, frame, error), -1);
    EXPECT_EQ(frame.backupFileName, "000002.jpg");
    EXPECT_FALSE(fs::exists(f.product / "000003.jpg"));
}

// A product saved as a new one still names the first product's backup: it
// is copied into the new folder (that product may delete it or give its
// number to another picture), once.
TEST(SavePhotoFiles, ABackupInAnotherProductsFolderIsCopiedOnce)
{
    SaveFixture f;
    WriteFile(f.product / "000001.jpg", "picture");
    const fs::path first = f.dir / "first" / "000002.jpg";
    WriteFile(first, "first's backup");
    PhotoSaveSource s = f.Source((f.product / "000001.jpg").string());
    s.backupFileName = first.string();
    std::string moved;
    s.backupMoved = [&moved](const std::string& path) { moved = path; };
    SpreadPhotoFrame frame;
    std::string error;
    EXPECT_EQ(SavePhotoFiles(f.product.string(), s, nullptr, frame, error), 0) << error;
    EXPECT_EQ(frame.backupFileName, "000002.jpg");
    EXPECT_EQ(ReadFile(f.product / "000002.jpg"), "first's backup");
    EXPECT_EQ(moved, (f.product / "000002.jpg").string());
    EXPECT_EQ(ReadFile(first), "first's backup");
    EXPECT_TRUE(f.written.empty());

    // The first product's number now names another picture: this one keeps its own.
    WriteFile(first, "another picture");
    s.backupFileName = moved;
    moved.clear();
    EXPECT_EQ(SavePhotoFiles(f.product.string(), s, nullptr, frame, error), 0);
    EXPECT_EQ(frame.backupFileName, "000002.jpg");
    EXPECT_EQ(ReadFile(f.product / "000002.jpg"), "first's backup");
    EXPECT_TRUE(moved.empty());
    EXPECT_FALSE(fs::exists(f.product / "000003.jpg"));

    // No room for the copy: told, and the frame keeps naming what holds it.
    s.backupFileName = first.string();
    EXPECT_EQ(SavePhotoFiles((f.dir / "missing").string(), s, nullptr, frame, error), -1);
    EXPECT_NE(error.find("backup"), std::string::npos);
    EXPECT_EQ(frame.backupFileName, first.string());
}

} // namespace
