#pragma once

// Orders handed over into an upload service's "input": their folders have
// names drawn at random, so they are found by the session their job file
// names.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fwtest {

// The folder (its final name, not a hand-over under way) whose "upload.dat"
// names that session; empty when there is none.
inline std::filesystem::path HandedOverFolder(const std::filesystem::path& input, const std::string& session)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().extension() == ".tmp")
            continue;
        std::ifstream in(it->path() / "upload.dat", std::ios::binary);
        const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("<session>" + session + "</session>") != std::string::npos)
            return it->path();
    }
    return {};
}

// Whether a hand-over is under way or was left half done: a ".tmp" entry.
inline bool HasHandOverUnderWay(const std::filesystem::path& input)
{
    std::error_code ec;
    for (std::filesystem::directory_iterator it(input, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".tmp")
            return true;
    return false;
}

} // namespace fwtest
