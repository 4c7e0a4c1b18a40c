#pragma once
// Shared helpers of the catalogue tests.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalogue/cataloguerecord.h"
#include "catalogue/contentfiles.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"

namespace fwtest {

inline std::filesystem::path SourceDir()
{
    const char* dir = std::getenv("FW_SOURCE_DIR");
    // Run outside ctest: this file lies in tests/catalogue of the repository.
    return dir ? std::filesystem::path(dir)
               : std::filesystem::path(__FILE__).parent_path().parent_path().parent_path();
}

inline std::filesystem::path SampleLab()
{
    return SourceDir() / "samples" / "lab";
}

inline std::filesystem::path Fixture(const std::string& name)
{
    return SourceDir() / "tests" / "fixtures" / "catalogue" / name;
}

// Parses XML text; fails the test when it does not parse.
inline std::unique_ptr<fw::CXmlNode> ParseXml(const std::string& text)
{
    std::unique_ptr<fw::CXmlNode> root;
    std::string errors;
    EXPECT_EQ(fw::LoadXmlBuffer(text, root, &errors), 0) << errors;
    return root;
}

// Records what the catalogue hands to the update queue.
class RecordingSink : public fw::CContentFileSink {
public:
    void CheckFile(const fw::CContentFile& file) override { files.push_back(file); }

    std::vector<std::string> Names() const
    {
        std::vector<std::string> names;
        for (const auto& f : files)
            names.push_back(f.folderName + "/" + f.fileName);
        return names;
    }

    std::vector<fw::CContentFile> files;
};

// Collects the messages and log entries of the catalogue for one test.
class CaptureCatalogueOutput {
public:
    CaptureCatalogueOutput()
    {
        fw::SetCatalogueMessageSink([this](const std::string& t) { messages.push_back(t); });
        fw::SetCatalogueLogSink([this](const std::string& t) { log.push_back(t); });
    }
    ~CaptureCatalogueOutput()
    {
        fw::SetCatalogueMessageSink(nullptr);
        fw::SetCatalogueLogSink(nullptr);
    }

    std::vector<std::string> messages;
    std::vector<std::string> log;
};

} // namespace fwtest
