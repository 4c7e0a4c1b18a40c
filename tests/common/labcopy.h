#pragma once
// A private copy of the sample lab to use as a data folder: the program
// writes into its data folder (the update queue, downloads, the version
// record), and a test must never write into the sources.

#include "catalogue/catalogtimes.h"
#include "common/qtapp.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fwtest {

// A copy of the sample lab's content in root/data, its files at the times its
// catalogue records, whose catalogue gets extra text before its closing tag.
inline std::filesystem::path CopyLabData(const std::filesystem::path& root, const std::string& extraCatalogue = {})
{
    namespace fs = std::filesystem;
    const fs::path data = root / "data";
    fs::create_directories(data);
    for (const auto& entry : fs::recursive_directory_iterator(LabFolder())) {
        const fs::path rel = fs::relative(entry.path(), LabFolder());
        if (entry.is_directory()) {
            fs::create_directories(data / rel);
        } else {
            fs::copy_file(entry.path(), data / rel);
            fs::last_write_time(data / rel, fs::last_write_time(entry.path()));
        }
    }
    if (!extraCatalogue.empty()) {
        std::ifstream in(data / "products.ini");
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        in.close();
        const size_t at = text.rfind("</productdefinitions>");
        if (at != std::string::npos)
            text.insert(at, extraCatalogue);
        std::ofstream(data / "products.ini") << text;
    }
    fw::StampCatalogueTimes(data);
    return data;
}

} // namespace fwtest
