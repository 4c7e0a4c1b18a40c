#pragma once
// A private copy of the sample lab to use as a data folder: the program
// writes into its data folder (the update queue, downloads, the version
// record), and a test must never write into the sources.

#include "catalogue/catalogtimes.h"
#include "common/qtapp.h"
#include "core/shared/atomicfile.h"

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

// The lab's downloads in a data folder, as the demo seeds them.
inline void SeedLabDownloads(const std::filesystem::path& data)
{
    namespace fs = std::filesystem;
    const fs::path lab = LabFolder();
    fs::create_directories(data);
    for (const char* name : {"products.ini", "effects.ini", "symbols.ini", "pricelist.xml"})
        fs::copy_file(lab / name, data / name);
    for (const char* name : {"backgrounds", "constellations", "effects", "predefprods", "producttypes", "symbols",
                             "content"})
        fs::copy(lab / name, data / name, fs::copy_options::recursive);
}

// The demo's saved products and basket in a customer's folder. The summer
// album misses one picture on purpose; here the customer has it back. False
// when the basket could not be written.
inline bool SeedLabCustomer(const std::filesystem::path& user)
{
    namespace fs = std::filesystem;
    const fs::path products = user / "Products";
    fs::create_directories(user);
    fs::copy(LabFolder() / "Products", products, fs::copy_options::recursive);
    fs::copy_file(products / "Album" / "000001" / "000001.jpg", products / "Album" / "000001" / "000099.jpg");
    std::ifstream in(products / "basket.dat", std::ios::binary);
    std::string basket((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    in.close();
    for (size_t at; (at = basket.find("{products}")) != std::string::npos;)
        basket.replace(at, 10, products.string());
    return fw::WriteFileAtomically(products / "basket.dat", basket) == 0;
}

} // namespace fwtest
