// The lab's zip packages: whatever the archive holds, nothing lands outside
// the target folder, no link is made, and a failed package leaves the target
// exactly as it was.

#include <set>

#include "core/zipextract.h"
#include "fuzz/fuzzcommon.h"

namespace fs = std::filesystem;

namespace {

// Every path below root, links not followed.
std::set<std::string> Listing(const fs::path& root)
{
    std::set<std::string> names;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        FUZZ_CHECK(!it->is_symlink());
        names.insert(fs::relative(it->path(), root).string());
    }
    return names;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fwfuzz::SilenceStdout();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // outer/ holds the archive and the unpacking place outer/lab/unpack/;
    // the target starts with one old file that a failed package must keep.
    const fs::path outer = fwfuzz::CleanFolder("zip");
    const fs::path archive = outer / "package.zip";
    const fs::path target = outer / "lab" / "unpack";
    fs::create_directories(target);
    fwfuzz::WriteFile(target / "old.txt", "old");
    fwfuzz::WriteFile(archive, data, size);

    const int rc = fw::ExtractZipToFolder(archive.string(), target.string());
    const std::set<std::string> outside = Listing(outer);
    for (const std::string& name : outside) {
        const bool inTarget = name == "lab" || name == "lab/unpack" || name.rfind("lab/unpack/", 0) == 0;
        if (!(name == "package.zip" || inTarget)) {
            std::fprintf(stderr, "written outside the target: %s\n", name.c_str());
            FUZZ_CHECK(false);
        }
    }
    const std::set<std::string> inside = Listing(target);
    // A package that unpacks replaces what the target held; one that fails leaves it.
    if (rc != 0)
        FUZZ_CHECK(inside == std::set<std::string>{"old.txt"} && fwfuzz::ReadFile(target / "old.txt") == "old");
    return 0;
}
