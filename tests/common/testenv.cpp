// Environment every test program runs in: offscreen Qt, no web engine sandbox
// (CI runs as root), and where the sources and the build are. The sample
// folder is watched: a test that writes into the sources fails.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>

namespace {

struct TestEnvironment {
    TestEnvironment()
    {
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        setenv("QTWEBENGINE_DISABLE_SANDBOX", "1", 0);
        setenv("FW_SOURCE_DIR", FW_TEST_SOURCE_DIR, 0);
        setenv("FW_BINARY_DIR", FW_TEST_BINARY_DIR, 0);
    }
};

const TestEnvironment g_testEnvironment;

// Every file under samples/ with its size and time, before the first test and
// after the last one.
class SamplesUntouched : public ::testing::Environment {
public:
    void SetUp() override { m_before = Snapshot(); }
    void TearDown() override
    {
        const Files after = Snapshot();
        for (const auto& [path, stamp] : after) {
            const auto it = m_before.find(path);
            if (it == m_before.end())
                ADD_FAILURE() << "a test wrote " << path << " into the sources";
            else if (it->second != stamp)
                ADD_FAILURE() << "a test changed " << path << " in the sources";
        }
        for (const auto& entry : m_before)
            if (!after.count(entry.first))
                ADD_FAILURE() << "a test removed " << entry.first << " from the sources";
    }

private:
    using Files = std::map<std::string, std::pair<std::uintmax_t, std::filesystem::file_time_type>>;

    static Files Snapshot()
    {
        Files files;
        const char* source = std::getenv("FW_SOURCE_DIR");
        if (!source || !*source)
            return files;
        std::error_code ec;
        const std::filesystem::path samples = std::filesystem::path(source) / "samples";
        for (auto it = std::filesystem::recursive_directory_iterator(samples, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code statError;
            const std::uintmax_t size = it->is_regular_file(statError) ? it->file_size(statError) : 0;
            files[it->path().string()] = {size, it->last_write_time(statError)};
        }
        return files;
    }

    Files m_before;
};

const auto* const g_samplesUntouched = ::testing::AddGlobalTestEnvironment(new SamplesUntouched);

} // namespace
