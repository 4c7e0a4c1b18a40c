#pragma once
// Content files of a copied lab at the times its catalogues record, as an
// installed lab's files have them: a plain copy (a checkout, cp -r) gives
// every file a time of its own, and the program would count them all as out
// of date and fetch them again.

#include <filesystem>
#include <string>

namespace fw {

struct CatalogueTimesResult {
    int stamped = 0;        // files set to their recorded time
    int failed = 0;         // files there whose time could not be set
    std::string failure;    // the first catalogue that could not be read, or the first file not set
    bool Ok() const { return failed == 0 && failure.empty(); }
};

// The product catalogue's and both libraries' content files in the data
// folder; files the catalogues name that are not there are left alone.
CatalogueTimesResult StampCatalogueTimes(const std::filesystem::path& data);

} // namespace fw
