// The profile store's file (the desktop program's profile, the service's
// parameters): any file reads without harm, and a write keeps every value
// that was read, unchanged.

#include "fuzz/fuzzcommon.h"
#include "platform/profilestore.h"

namespace {

using Snapshot = std::vector<std::pair<std::string, std::vector<fw::ProfileValue>>>;

constexpr const char* kOwnSection = "zz fuzz section";

bool IsOwnSection(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s == kOwnSection;
}

// Every section but the one the target writes itself.
Snapshot Read(const fw::ProfileStore& store)
{
    Snapshot s;
    for (const std::string& section : store.EnumSections()) {
        if (IsOwnSection(section))
            continue;
        FUZZ_CHECK(store.HasSection(section));
        std::vector<fw::ProfileValue> values = store.EnumSection(section);
        for (const fw::ProfileValue& v : values) {
            const auto found = store.FindValue(section, v.name);
            FUZZ_CHECK(found && found->type == v.type);
        }
        s.emplace_back(section, std::move(values));
    }
    return s;
}

bool Same(const Snapshot& a, const Snapshot& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i].first != b[i].first || a[i].second.size() != b[i].second.size())
            return false;
        for (size_t k = 0; k < a[i].second.size(); ++k) {
            const fw::ProfileValue& x = a[i].second[k];
            const fw::ProfileValue& y = b[i].second[k];
            if (x.name != y.name || x.type != y.type || x.text != y.text || x.number != y.number || x.list != y.list)
                return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::filesystem::path folder = fwfuzz::CleanFolder("profile");
    const auto file = folder / "user.profile";
    fwfuzz::WriteFile(file, data, size);
    fw::ProfileStore store(file);
    const Snapshot before = Read(store);

    // A write of a value in a section of its own rewrites the whole file.
    FUZZ_CHECK(store.SetInt(kOwnSection, "n", 1) == 0);
    FUZZ_CHECK(store.DeleteSection(kOwnSection) == 0);
    FUZZ_CHECK(Same(before, Read(store)));
    return 0;
}
