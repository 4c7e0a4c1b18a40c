#include "app/packageinstall.h"

#include "catalogue/catalogtimes.h"
#include "catalogue/cataloguerecord.h"
#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "core/filehelpers.h"
#include "core/zipextract.h"

#include <array>
#include <cstdio>
#include <string_view>
#include <vector>

#include <stdlib.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 3> kProductFiles = {"products.ini", "effects.ini", "symbols.ini"};
constexpr std::array<std::string_view, 6> kContentFolders = {"backgrounds", "constellations", "effects",
                                                            "predefprods",  "producttypes",   "symbols"};

// Start-up has nobody to ask: a failed copy is just reported by its result.
class CSilentFilePrompt : public IFilePrompt {
public:
    PromptAnswer Ask(const FilePromptRequest& request) override
    {
        switch (request.buttons) {
        case PromptButtons::YesNo: return PromptAnswer::No;
        case PromptButtons::RetryCancel: return PromptAnswer::Cancel;
        case PromptButtons::AbortRetryIgnore: return PromptAnswer::Abort;
        }
        return PromptAnswer::Cancel;
    }
};

bool Exists(const fs::path& p)
{
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool IsDirectory(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(fs::symlink_status(p, ec));
}

bool Rename(const fs::path& from, const fs::path& to)
{
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec)
        std::fprintf(stderr, "package install: cannot rename %s to %s: %s\n", from.c_str(), to.c_str(),
                     ec.message().c_str());
    return !ec;
}

// A fresh private folder inside the data folder; empty on failure.
fs::path MakeStagingFolder(const fs::path& dataFolder, std::string_view stem)
{
    std::string pattern = (dataFolder / ("." + std::string(stem) + "-XXXXXX")).string();
    if (!mkdtemp(pattern.data()))
        return {};
    return pattern;
}

// Unpacks the archive into <staging>/pkg; the folder, or empty on failure
// (the staging folder is then gone again).
fs::path UnpackToStaging(const fs::path& dataFolder, const fs::path& archive, std::string_view stem,
                         fs::path& staging)
{
    staging = MakeStagingFolder(dataFolder, stem);
    if (staging.empty())
        return {};
    const fs::path unpacked = staging / "pkg";
    if (ExtractZipToFolder(archive.string(), unpacked.string()) != 0) {
        DeleteFolderTree(staging, false);
        staging.clear();
        return {};
    }
    return unpacked;
}

fs::path AsideName(const fs::path& folder)
{
    return folder.parent_path() / (folder.filename().string() + ".old");
}

// A crash between "old aside" and "new in" leaves only the aside copy: put
// it back. A crash after "new in" leaves both: the aside copy is spent.
void RepairContentFolder(const fs::path& folder)
{
    const fs::path aside = AsideName(folder);
    if (!IsDirectory(aside))
        return;
    if (!Exists(folder))
        Rename(aside, folder);
    else
        DeleteFolderTree(aside, false);
}

// Replaces folder by replacement: old aside, new in, old deleted; on a
// failed rename the old folder is put back. True when replaced.
bool SwapFolder(const fs::path& replacement, const fs::path& folder)
{
    const fs::path aside = AsideName(folder);
    DeleteFolderTree(aside, false);
    const bool hadOld = Exists(folder);
    if (hadOld && !Rename(folder, aside))
        return false;
    if (!Rename(replacement, folder)) {
        if (hadOld)
            Rename(aside, folder);
        return false;
    }
    if (hadOld)
        DeleteFolderTree(aside, false);
    return true;
}

void RemoveFileQuietly(const fs::path& p)
{
    std::error_code ec;
    fs::remove(p, ec);
}

// Loads the catalogue file as the document would, into an object that is
// thrown away. True when it loads; otherwise the reason is in failure.
bool CatalogueFileLoads(const fs::path& file, std::string_view name, bool scrambled, std::string& failure)
{
    if (name == "products.ini")
        return CProdDef().LoadFile(file, scrambled, &failure) == 0;
    if (name == "effects.ini")
        return CEffectLib().LoadFile(file, scrambled, &failure) == 0;
    return CSymbolLib().LoadFile(file, scrambled, &failure) == 0;
}

// Every catalogue file the package brings must load before any of them
// replaces the one in use: the three files are one publication.
bool PackageCatalogueLoads(const fs::path& unpacked, bool scrambled)
{
    for (std::string_view name : kProductFiles) {
        const fs::path file = unpacked / name;
        if (!Exists(file))
            continue;
        std::string failure;
        if (!CatalogueFileLoads(file, name, scrambled, failure)) {
            LogCatalogue("package install: " + std::string(name) + " of prod.zip does not load ("
                         + (failure.empty() ? std::string("not readable") : failure)
                         + "); the catalogue in use stays");
            return false;
        }
    }
    return true;
}

// Copies a file or a folder tree with the files' times; links are not
// followed (the lab's folder holds none).
bool CopyWithTimes(const fs::path& from, const fs::path& to, std::error_code& ec)
{
    const fs::file_status status = fs::symlink_status(from, ec);
    if (ec)
        return false;
    if (fs::is_regular_file(status)) {
        if (!fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec))
            return false;
        fs::last_write_time(to, fs::last_write_time(from, ec), ec);
        return !ec;
    }
    if (!fs::is_directory(status))
        return true;
    if (!fs::create_directory(to, ec) && ec)
        return false;
    for (fs::directory_iterator it(from, ec), end; !ec && it != end; it.increment(ec))
        if (!CopyWithTimes(it->path(), to / it->path().filename(), ec))
            return false;
    return !ec;
}

} // namespace

int SeedDataFolder(const fs::path& programFolder, const fs::path& dataFolder)
{
    const fs::path lab = programFolder / "lab";
    if (dataFolder.empty() || !IsDirectory(lab))
        return 0;
    // Staging copies of a seeding cut short by a crash.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(".seed-", 0) == 0)
            leftovers.push_back(it->path());
    for (const fs::path& leftover : leftovers)
        DeleteFolderTree(leftover, false);

    std::vector<fs::path> missing;
    ec.clear();
    for (fs::directory_iterator it(lab, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (!name.empty() && name.front() != '.' && !Exists(dataFolder / name))
            missing.push_back(it->path());
    }
    if (ec) {
        std::fprintf(stderr, "package install: cannot read %s: %s\n", lab.c_str(), ec.message().c_str());
        return -1;
    }
    if (missing.empty())
        return 0;
    const fs::path staging = MakeStagingFolder(dataFolder, "seed");
    if (staging.empty()) {
        std::fprintf(stderr, "package install: no staging folder in %s\n", dataFolder.c_str());
        return -1;
    }
    int seeded = 0;
    bool failed = false;
    bool catalogue = false;
    for (const fs::path& entry : missing) {
        const fs::path name = entry.filename();
        std::error_code copyError;
        if (!CopyWithTimes(entry, staging / name, copyError) || !Rename(staging / name, dataFolder / name)) {
            std::fprintf(stderr, "package install: cannot copy %s into %s: %s\n", entry.c_str(), dataFolder.c_str(),
                         copyError ? copyError.message().c_str() : "rename failed");
            failed = true;
            continue;
        }
        ++seeded;
        catalogue = catalogue || name == "products.ini";
    }
    DeleteFolderTree(staging, false);
    // A copy has times of its own: the program would count the content out of
    // date and fetch every product's content again.
    if (catalogue) {
        const CatalogueTimesResult times = StampCatalogueTimes(dataFolder);
        if (!times.Ok())
            std::fprintf(stderr, "package install: content times not set: %s\n", times.failure.c_str());
    }
    return failed ? -1 : seeded;
}

bool SyncDataFile(const fs::path& programFolder, const fs::path& dataFolder, const std::string& name)
{
    const fs::path program = programFolder / name;
    const fs::path data = dataFolder / name;
    const std::time_t installed = GetFileModifiedTime(programFolder / "Uninstall");
    const std::time_t dataTime = GetFileModifiedTime(data);
    const std::time_t programTime = GetFileModifiedTime(program);
    if (Exists(data) && dataTime > installed && programTime <= dataTime)
        return false;
    if (Exists(program)) {
        CSilentFilePrompt silent;
        return CopyFileWithPrompt(program, data, false, &silent) == FileOpResult::Done;
    }
    RemoveFile(data);
    return false;
}

bool InstallContentPackage(const fs::path& dataFolder)
{
    const fs::path archive = dataFolder / "content.zip";
    if (dataFolder.empty() || !Exists(archive))
        return false;
    // The unpacker swaps the folder in only when everything came out.
    if (ExtractZipToFolder(archive.string(), (dataFolder / "content").string()) != 0) {
        std::fprintf(stderr, "package install: %s could not be unpacked; kept for the next start\n",
                     archive.c_str());
        return false;
    }
    const fs::path spent = dataFolder / "content.old";
    std::error_code ec;
    fs::permissions(spent, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    RemoveFileQuietly(spent);
    Rename(archive, spent);
    return true;
}

bool InstallProductPackages(const fs::path& dataFolder, bool scrambled)
{
    if (dataFolder.empty())
        return false;
    for (std::string_view name : kContentFolders)
        RepairContentFolder(dataFolder / name);

    // Staging folders of an unpacking cut short by a crash.
    std::vector<fs::path> leftovers;
    std::error_code ec;
    for (fs::directory_iterator it(dataFolder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.rfind(".prod-", 0) == 0 || name.rfind(".prod_content-", 0) == 0)
            leftovers.push_back(it->path());
    }
    for (const fs::path& leftover : leftovers)
        DeleteFolderTree(leftover, false);

    bool installed = false;
    const fs::path definitions = dataFolder / "prod.zip";
    if (Exists(definitions)) {
        fs::path staging;
        const fs::path unpacked = UnpackToStaging(dataFolder, definitions, "prod", staging);
        if (!unpacked.empty() && !PackageCatalogueLoads(unpacked, scrambled)) {
            // It would fail the same way every time and block the download of a good one.
            RemoveFileQuietly(definitions);
            DeleteFolderTree(staging, false);
        } else if (!unpacked.empty()) {
            bool all = true;
            for (std::string_view name : kProductFiles) {
                const fs::path file = unpacked / name;
                if (!Exists(file))
                    continue;   // a package may bring only some of them
                if (Rename(file, dataFolder / name))
                    installed = true;
                else
                    all = false;
            }
            if (all)
                RemoveFileQuietly(definitions);
            DeleteFolderTree(staging, false);
        }
    }

    const fs::path content = dataFolder / "prod_content.zip";
    if (Exists(content)) {
        fs::path staging;
        const fs::path unpacked = UnpackToStaging(dataFolder, content, "prod_content", staging);
        if (!unpacked.empty()) {
            bool all = true;
            for (std::string_view name : kContentFolders) {
                const fs::path folder = unpacked / name;
                if (!IsDirectory(folder) || IsFolderEmpty(folder))
                    continue;
                if (SwapFolder(folder, dataFolder / name))
                    installed = true;
                else
                    all = false;
            }
            if (all)
                RemoveFileQuietly(content);
            DeleteFolderTree(staging, false);
        }
    }
    return installed;
}

} // namespace fw
