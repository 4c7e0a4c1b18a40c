#include "app/packageinstall.h"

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

} // namespace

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
