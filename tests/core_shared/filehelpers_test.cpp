/*
 * Checks the fw file helpers against real files: existence, extensions, private temporary files
 * and descrambling a file into one of them. FW_TEMP_DIR steers where temporary files go, so the
 * fixture sets it before a test body runs and clears it afterwards. What a test leaves behind can
 * then be counted in that one folder, and a failed descramble is expected to leave neither a file
 * nor a changed output name.
 */
#include "core/shared/filehelpers.h"

#include "core/shared/scramble.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// Points the temporary folder at a private one for the test.
class SharedFileHelpers : public ::testing::Test {
protected:
    void SetUp() override { setenv("FW_TEMP_DIR", (m_dir / "tmp").c_str(), 1); }
    void TearDown() override { unsetenv("FW_TEMP_DIR"); }

    // Counts the entries of the temporary folder. Opening a folder that does not exist sets ec and
    // gives the end iterator, so the result is 0 instead of an exception.
    size_t TempFileCount() const
    {
        std::error_code ec;
        size_t n = 0;
        for (fs::directory_iterator it(m_dir / "tmp", ec), end; !ec && it != end; it.increment(ec))
            ++n;
        return n;
    }

    fwtest::TempDir m_dir;
};

TEST_F(SharedFileHelpers, FileExists)
{
    ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / "f.txt", ""));
    fs::create_symlink(m_dir / "gone", m_dir / "dangling");
    EXPECT_TRUE(fw::FileExists(m_dir / "f.txt"));
    EXPECT_TRUE(fw::FileExists(m_dir.path()));
    EXPECT_FALSE(fw::FileExists(m_dir / "missing"));
    // The link itself exists, but its target does not: existence is judged after following links.
    EXPECT_FALSE(fw::FileExists(m_dir / "dangling"));
    EXPECT_FALSE(fw::FileExists(""));
}

TEST_F(SharedFileHelpers, GetFileExtension)
{
    struct Case {
        const char* path;
        const char* ext;
    } cases[] = {
        {"C:\\Pictures\\holiday.JPG", "JPG"},
        {"/home/u/pic.tar.gz", "gz"},
        {"C:\\a.b\\file", ""},
        {"/a.b/file", ""},
        {"mixed\\dir.x/name.png", "png"},
        {"noext", ""},
        {"trailing.", ""},
        {".bashrc", "bashrc"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fw::GetFileExtension(c.path), c.ext) << c.path;
}

TEST_F(SharedFileHelpers, CreateTempFileNameMakesPrivateEmptyFiles)
{
    std::string a = fw::CreateTempFileName();
    std::string b = fw::CreateTempFileName();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    EXPECT_EQ(fs::path(a).parent_path(), m_dir / "tmp");
    EXPECT_TRUE(fs::path(a).filename().string().starts_with("pq"));
    EXPECT_EQ(fs::path(a).extension(), ".TMP");
    EXPECT_EQ(fs::file_size(a), 0u);
    struct stat st;
    ASSERT_EQ(stat(a.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // No usable temporary folder: no name.
    ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / "file", "x"));
    setenv("FW_TEMP_DIR", (m_dir / "file").c_str(), 1);
    EXPECT_EQ(fw::CreateTempFileName(), "");
}

TEST_F(SharedFileHelpers, DescrambleFileToTemp)
{
    // The explicit length of 29 keeps the NUL and what follows it; built from the pointer alone,
    // the string would stop after 21 bytes.
    const std::string plain = std::string("config line\r\nFIRMID=7\0binary\xff", 29);
    // One byte more than the text, for the terminator that ScrambleBuffer writes; it is cut off
    // again before the file is written.
    std::string scrambled(plain.size() + 1, '\0');
    fw::ScrambleBuffer(plain.data(), scrambled.data(), fw::FirstKeyText(), fw::SecondKeyText(),
                       static_cast<int32_t>(plain.size()));
    scrambled.resize(plain.size());
    ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / "config.ini.crypto", scrambled));

    std::string temp;
    ASSERT_EQ(fw::DescrambleFileToTemp(m_dir / "config.ini.crypto", temp), 0);
    EXPECT_EQ(fwtest::ReadFileBytes(temp), plain);
    struct stat st;
    ASSERT_EQ(stat(temp.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    fs::remove(temp);

    ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / "empty", ""));
    ASSERT_EQ(fw::DescrambleFileToTemp(m_dir / "empty", temp), 0);
    EXPECT_EQ(fs::file_size(temp), 0u);
    fs::remove(temp);
}

TEST_F(SharedFileHelpers, DescrambleFailuresLeaveNoTemporaryFile)
{
    std::string temp = "unchanged";
    EXPECT_EQ(fw::DescrambleFileToTemp(m_dir / "missing", temp), -1);
    EXPECT_EQ(fw::DescrambleFileToTemp(m_dir.path(), temp), -1);   // a folder
    EXPECT_EQ(temp, "unchanged");
    EXPECT_EQ(TempFileCount(), 0u);

    // The plain copy cannot be written whole (file size limit in a child
    // process): the half-written temporary file goes away.
    ASSERT_TRUE(fwtest::WriteFileBytes(m_dir / "s", std::string(100000, 'x')));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Going over the limit raises SIGXFSZ, which would kill the child; ignored, the write
        // fails with an error that the helper can report.
        signal(SIGXFSZ, SIG_IGN);
        // The hard limit goes down too, which an ordinary process cannot undo, so this is done in
        // the child only.
        struct rlimit lim = {1000, 1000};
        setrlimit(RLIMIT_FSIZE, &lim);
        std::string name;
        // _exit ends the child here without running exit handlers or flushing output buffers
        // copied from the parent; returning would go on with the tests in both processes.
        _exit(fw::DescrambleFileToTemp(m_dir / "s", name) == -1 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(TempFileCount(), 0u);
}

} // namespace
