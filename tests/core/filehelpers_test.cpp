/*
 * Exercises the file helpers on real files in a temporary folder: name handling, copies, moves and
 * deletions that may ask the user, walks over folder trees, numbered JPEG names and file stamps. A
 * scripted prompt stands in for the user; it records each question and can change the disk before
 * its answer takes effect, which is how retries are made to succeed. The fixture supplies the
 * folder and sets process-wide state, the retry delay and the temp folder variable, which it puts
 * back after each test. Many tests check the disk as well as the return value: what was left
 * behind, what stayed untouched, and whether links led a walk outside its tree.
 */
#include "core/filehelpers.h"

#include "common/filesizelimit.h"
#include "common/oddentries.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <deque>
#include <fstream>
#include <functional>
#include <thread>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fw::FileOpResult;
using fw::FilePromptKind;
using fw::FilePromptRequest;
using fw::PromptAnswer;

namespace {

// Answers from a script and records every question.
class ScriptedPrompt : public fw::IFilePrompt {
public:
    // The answers are used up in order. An empty list means that no question is expected at all.
    ScriptedPrompt(std::initializer_list<PromptAnswer> answers) : m_answers(answers) {}
    // The order matters: the question is recorded, then onAsk runs, then the answer is taken. A
    // hook can therefore repair the cause of a failure before the caller sees Retry and tries
    // again.
    PromptAnswer Ask(const FilePromptRequest& r) override
    {
        asked.push_back(r);
        if (onAsk)
            onAsk(r);
        if (m_answers.empty()) {
            ADD_FAILURE() << "unexpected question: " << r.message;
            // Abort ends the operation under test, where Retry could keep asking without end once
            // the script has run out.
            return PromptAnswer::Abort;
        }
        PromptAnswer a = m_answers.front();
        m_answers.pop_front();
        return a;
    }
    std::vector<FilePromptRequest> asked;
    std::function<void(const FilePromptRequest&)> onAsk;

private:
    std::deque<PromptAnswer> m_answers;
};

// Each test gets a fresh instance and so its own folder. The settings changed in SetUp belong to
// the whole process, which is why TearDown must undo them or they would leak into later tests.
class FileHelpers : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Failing operations are provoked often here, and without this their retry waits would
        // slow the run.
        fw::SetFileRetryDelay(std::chrono::milliseconds(0));
        setenv("FW_TEMP_DIR", (m_dir / "tmp").c_str(), 1);
    }
    void TearDown() override
    {
        fw::SetFileRetryDelay(std::chrono::milliseconds(1000));
        // Reset here although only one test turns it on, so that a test that stops early cannot
        // leave it set.
        fw::SetShowFileExtensions(false);
        unsetenv("FW_TEMP_DIR");
    }
    // Creates missing parent folders and replaces the content of an existing file, so a second
    // call with the same path rewrites it. Returns the full path.
    fs::path Write(const std::string& rel, const std::string& bytes = "x")
    {
        fs::path p = m_dir / rel;
        fs::create_directories(p.parent_path());
        EXPECT_TRUE(fwtest::WriteFileBytes(p, bytes));
        return p;
    }
    // Names directly in a folder, for checking what is left.
    static std::vector<std::string> Names(const fs::path& folder)
    {
        std::vector<std::string> out;
        std::error_code ec;
        // The error code overloads keep a missing or unreadable folder from throwing; it yields an
        // empty list instead.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
            out.push_back(it->path().filename().string());
        // Directory order is unspecified, so the names are sorted to be comparable with a fixed
        // list.
        std::sort(out.begin(), out.end());
        return out;
    }

    fwtest::TempDir m_dir;
};

// The length is given because the bytes contain zeros. Built from the literal alone, the string
// would end before the first zero, after 4 of the 11 bytes.
const std::string kJpegBytes = std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11);
const std::string kPngBytes = std::string("\x89PNG\r\n\x1a\n", 8);

// ---- Names ----

TEST_F(FileHelpers, NameHelpersOnWindowsAndLinuxPaths)
{
    // Both separators count on every platform, and just the last dot of the last component starts
    // the extension: b.c.jpg gives b.c, while the dot in C:\dir.x is left alone. The folder loses
    // its trailing separator, except for the Linux root, which stays "/".
    struct Case {
        const char* path;
        const char* display;   // extensions hidden
        const char* displayExt;
        const char* base;
        const char* folder;
    } cases[] = {
        {"C:\\Pictures\\b.c.jpg", "b.c", "b.c.jpg", "b.c", "C:\\Pictures"},
        {"C:\\a.jpg", "a", "a.jpg", "a", "C:"},
        {"\\\\server\\share\\x.PNG", "x", "x.PNG", "x", "\\\\server\\share"},
        {"/home/u/b.c.jpg", "b.c", "b.c.jpg", "b.c", "/home/u"},
        {"/a.jpg", "a", "a.jpg", "a", "/"},
        {"a.jpg", "a", "a.jpg", "a", ""},
        {"C:\\dir.x\\noext", "noext", "noext", "noext", "C:\\dir.x"},
        {"rel/dir\\mixed.tif", "mixed", "mixed.tif", "mixed", "rel/dir"},
        {"/photos/", "", "", "", "/photos"},
        {"", "", "", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(fw::GetDisplayFileName(c.path, false), c.display);
        EXPECT_EQ(fw::GetDisplayFileName(c.path, true), c.displayExt);
        EXPECT_EQ(fw::GetFileBaseName(c.path), c.base);
        EXPECT_EQ(fw::GetPathFolder(c.path), c.folder);
    }
    // The user's choice to see extensions.
    fw::SetShowFileExtensions(true);
    // The process-wide setting wins over the false argument. The base name does not depend on it
    // and still drops the extension.
    EXPECT_EQ(fw::GetDisplayFileName("C:\\x\\b.c.jpg", false), "b.c.jpg");
    EXPECT_EQ(fw::GetFileBaseName("C:\\x\\b.c.jpg"), "b.c");
}

TEST_F(FileHelpers, FileTypesByExtension)
{
    // Matching ignores case and looks at the last extension as a whole, so a.jpg.txt is no picture
    // and a name without a dot has no type. In these rows whatever is a picture is also media, but
    // not the other way round.
    struct Case {
        const char* name;
        bool picture;
        bool media;
    } cases[] = {
        {"a.jpg", true, true},   {"a.JpEg", true, true},  {"C:\\x\\a.Png", true, true}, {"a.gif", true, true},
        {"a.tif", true, true},   {"a.bmp", true, true},   {"a.tiff", false, false},     {"a.jpe", false, false},
        {"jpg", false, false},   {"a.jpg.txt", false, false}, {"a.avi", false, true},   {"a.MOVIE", false, true},
        {"a.movi", false, true}, {"a.wmv", false, true},  {"a.mpeg", false, true},      {"a.mp4", false, false},
        {"", false, false},      {"a.", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fw::IsPictureFile(c.name), c.picture) << c.name;
        EXPECT_EQ(fw::IsMediaFile(c.name), c.media) << c.name;
    }
}

TEST_F(FileHelpers, MakeUpperLatin1KeepsUtf8Whole)
{
    // In UTF-8, é is C3 A9 and É is C3 89: the lead byte stays and the second byte drops by 0x20.
    // Working byte by byte without knowing the sequence would damage other characters, so anything
    // that has no capital inside Latin-1 must come out unchanged, as must broken sequences. The
    // last row splits its literal so that the b is not read as another hex digit.
    struct Case {
        std::string in, out;
    } cases[] = {
        {"abc.jpg", "ABC.JPG"},
        {"éàþ", "ÉÀÞ"},
        {"÷ÿß", "÷ÿß"},                 // no Latin-1 capital to go to
        {"Ωω€", "Ωω€"},                  // outside Latin-1: unchanged
        {"\xC3", "\xC3"},                // truncated sequence
        {"a\xFF" "b", "A\xFF" "B"},      // invalid byte kept
    };
    for (const Case& c : cases) {
        std::string s = c.in;
        fw::MakeUpperLatin1(s);
        EXPECT_EQ(s, c.out) << c.in;
    }
}

TEST_F(FileHelpers, IsJpegFileChecksNameAndContent)
{
    Write("a.jpg", kJpegBytes);
    Write("b.JPEG", kJpegBytes);
    // Right name, wrong content; the next file is the reverse. Both conditions have to hold.
    Write("png.jpg", kPngBytes);
    Write("jpeg.png", kJpegBytes);
    // Two correct bytes are too few to decide on, and reading such a file must end in false.
    Write("short.jpg", "\xFF\xD8");
    EXPECT_TRUE(fw::IsJpegFile(m_dir / "a.jpg"));
    EXPECT_TRUE(fw::IsJpegFile(m_dir / "b.JPEG"));
    EXPECT_FALSE(fw::IsJpegFile(m_dir / "png.jpg"));
    EXPECT_FALSE(fw::IsJpegFile(m_dir / "jpeg.png"));
    EXPECT_FALSE(fw::IsJpegFile(m_dir / "short.jpg"));
    EXPECT_FALSE(fw::IsJpegFile(m_dir / "missing.jpg"));
}

// ---- File tests and times ----

TEST_F(FileHelpers, FileTestsAndTimes)
{
    fs::path f = Write("f.bin", std::string(1234, 'z'));
    fs::create_directory(m_dir / "dir");
    EXPECT_EQ(fw::GetFileLength(f), 1234u);
    // Zero stands for a folder and for a missing file as well as for an empty one, so a caller
    // cannot tell these apart by length.
    EXPECT_EQ(fw::GetFileLength(m_dir / "dir"), 0u);
    EXPECT_EQ(fw::GetFileLength(m_dir / "missing"), 0u);

    EXPECT_FALSE(fw::IsFileReadOnly(f));
    // This replaces all permission bits, so nobody keeps write permission.
    fs::permissions(f, fs::perms::owner_read);
    EXPECT_TRUE(fw::IsFileReadOnly(f));
    // A missing file counts as not read-only, so a false result does not prove that the file
    // exists.
    EXPECT_FALSE(fw::IsFileReadOnly(m_dir / "missing"));

    // Years count from 1900 and months from 0, so this is 15 June 2009 at noon, local time. The -1
    // leaves it to mktime to decide on daylight saving.
    std::tm tm{};
    tm.tm_year = 109;
    tm.tm_mon = 5;
    tm.tm_mday = 15;
    tm.tm_hour = 12;
    tm.tm_isdst = -1;
    const std::time_t when = std::mktime(&tm);
    fs::permissions(f, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_TRUE(fw::SetFileTimes(f, when));
    EXPECT_EQ(fw::GetFileModifiedTime(f), when);
    EXPECT_FALSE(fw::SetFileTimes(m_dir / "missing", when));

    // The fallback for a file without a readable time is 1 January 1980, midnight local time. It
    // is a valid date, so callers get no error to test for.
    std::tm old{};
    old.tm_year = 80;
    old.tm_mday = 1;
    old.tm_isdst = -1;
    EXPECT_EQ(fw::GetFileModifiedTime(m_dir / "missing"), std::mktime(&old));

    // Returns 0 on success and -1 on failure. A folder is refused and stays in place, even when it
    // is empty.
    EXPECT_EQ(fw::RemoveFile(f), 0);
    EXPECT_FALSE(fs::exists(f));
    EXPECT_EQ(fw::RemoveFile(f), -1);
    EXPECT_EQ(fw::RemoveFile(m_dir / "dir"), -1);
    EXPECT_TRUE(fs::exists(m_dir / "dir"));
}

TEST_F(FileHelpers, SpecialFoldersAndDrives)
{
    setenv("FW_PICTURES_DIR", (m_dir / "Bilder").c_str(), 1);
    setenv("FW_PROGRAM_DIR", (m_dir / "prog").c_str(), 1);
    EXPECT_EQ(fw::GetSpecialFolderPath(fw::SpecialFolder::UserPictures), (m_dir / "Bilder").string());
    // The name is the last part of the configured path. The folder itself was not created, so
    // these lookups do not need it to exist.
    EXPECT_EQ(fw::GetSpecialFolderName(fw::SpecialFolder::UserPictures), "Bilder");
    EXPECT_EQ(fw::GetProgramFolder(), (m_dir / "prog").string());
    // TearDown clears the temp folder variable but not these two, so they are removed here.
    unsetenv("FW_PICTURES_DIR");
    unsetenv("FW_PROGRAM_DIR");

    // Drive letters are not taken as removable here, nor is an ordinary folder; paths below the
    // usual Linux mount points are.
    EXPECT_FALSE(fw::IsRemovableDrive("E:\\DCIM"));
    EXPECT_FALSE(fw::IsRemovableDrive("E"));
    EXPECT_FALSE(fw::IsRemovableDrive(m_dir.path()));
    EXPECT_TRUE(fw::IsRemovableDrive("/media/stick/DCIM"));
    EXPECT_TRUE(fw::IsRemovableDrive("/run/media/u/CARD"));
}

// ---- Prompting copy, move, create ----

TEST_F(FileHelpers, CopyOverReadOnlyTargetLeavesItWritable)
{
    fs::path src = Write("src.jpg", "new content");
    fs::path dst = Write("out/dst.jpg", "old");
    fs::permissions(dst, fs::perms::owner_read);
    fw::SetFileTimes(src, 1000000000);
    // With false as the third argument the target is overwritten without a question, and the empty
    // script turns any question into a test failure.
    ScriptedPrompt prompt({});
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, false, &prompt), FileOpResult::Done);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "new content");
    // The target's old read-only state is neither an obstacle nor carried over to the new content.
    EXPECT_FALSE(fw::IsFileReadOnly(dst));
    EXPECT_EQ(fw::GetFileModifiedTime(dst), 1000000000);   // the copy keeps the write time
    // The folder holds the target alone, so no intermediate file was left beside it.
    EXPECT_EQ(Names(m_dir / "out"), std::vector<std::string>{"dst.jpg"});
    EXPECT_TRUE(prompt.asked.empty());
}

TEST_F(FileHelpers, CopyAsksBeforeOverwriting)
{
    fs::path src = Write("src.jpg", "new");
    fs::path dst = Write("dst.jpg", "old");
    ScriptedPrompt no({PromptAnswer::No});
    // A No is reported as Failed, the same result as a real error, and the old content stays.
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, true, &no), FileOpResult::Failed);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "old");
    ASSERT_EQ(no.asked.size(), 1u);
    EXPECT_EQ(no.asked[0].kind, FilePromptKind::Overwrite);
    EXPECT_EQ(no.asked[0].bodyKey, "FILE_ALREADY_EXISTS");
    EXPECT_EQ(no.asked[0].target, dst.string());

    ScriptedPrompt yes({PromptAnswer::Yes});
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, true, &yes), FileOpResult::Done);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "new");

    // Asking is tied to an existing target: with none there, true raises no question.
    ScriptedPrompt none({});
    EXPECT_EQ(fw::CopyFileWithPrompt(src, m_dir / "fresh.jpg", true, &none), FileOpResult::Done);
}

TEST_F(FileHelpers, CopyFailureOffersRetry)
{
    // The source does not exist yet, so each attempt fails. Retry leads to a second question and
    // Cancel ends it, hence two entries.
    fs::path src = m_dir / "late.jpg";
    fs::path dst = m_dir / "dst.jpg";
    ScriptedPrompt cancel({PromptAnswer::Retry, PromptAnswer::Cancel});
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, false, &cancel), FileOpResult::Failed);
    ASSERT_EQ(cancel.asked.size(), 2u);
    EXPECT_EQ(cancel.asked[0].kind, FilePromptKind::CopyFailed);
    EXPECT_EQ(cancel.asked[0].headKey, "DLG_ALL_MSGBOX_ERROR_HEAD");
    // The system's error text is appended after a blank line. The test takes it from the request
    // itself, so it does not depend on the wording or language of the system.
    EXPECT_EQ(cancel.asked[0].message,
              "Can't copy file " + src.string() + " => " + dst.string() + "\n\n" + cancel.asked[0].errorText);
    EXPECT_FALSE(cancel.asked[0].errorText.empty());
    EXPECT_FALSE(fs::exists(dst));

    // The user fixes the cause and retries.
    ScriptedPrompt retry({PromptAnswer::Retry});
    // The hook creates the source while the question is open, so the attempt that follows Retry
    // finds it.
    retry.onAsk = [&](const FilePromptRequest&) { fwtest::WriteFileBytes(src, "here now"); };
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, false, &retry), FileOpResult::Done);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "here now");

    // A folder cannot be copied as a file; nothing is left behind.
    fs::create_directory(m_dir / "adir");
    ScriptedPrompt give({PromptAnswer::Cancel});
    EXPECT_EQ(fw::CopyFileWithPrompt(m_dir / "adir", m_dir / "copy", false, &give), FileOpResult::Failed);
    EXPECT_FALSE(fs::exists(m_dir / "copy"));
}

// Copies read only regular files, without waiting on a pipe, and put the
// copy in place the one safe way: a full disk keeps the old target and
// leaves nothing behind, a link planted beside it is never written through.
TEST_F(FileHelpers, CopiesReadOnlyRegularFilesAndReplaceSafely)
{
    fs::create_directories(m_dir / "card");
    // Kept in a separate temporary folder, so that entries leading there leave the tree under
    // test.
    fwtest::TempDir outside;
    fwtest::WriteFileBytes(outside / "secret.jpg", "secret");
    ASSERT_TRUE(fwtest::MakeOddEntries(m_dir / "card", outside / "secret.jpg", outside.path()));
    // Opening a pipe that has no writer can block for good. The watchdog is there so that such a
    // wait shows up as a failure and does not hang the run.
    fwtest::PipeWatchdog watchPipe(m_dir / "card" / "pipe.jpg");
    for (const char* odd : {"pipe.jpg", "socket.jpg", "null.jpg", "self.jpg", "dot"}) {
        EXPECT_FALSE(fw::ReplaceFileWithCopy(m_dir / "card" / odd, m_dir / "copy.jpg")) << odd;
        // The prompting copy asks once it has failed, so each odd entry needs a Cancel of its own
        // to end the attempt.
        ScriptedPrompt cancel({PromptAnswer::Cancel});
        EXPECT_EQ(fw::CopyFileWithPrompt(m_dir / "card" / odd, m_dir / "copy.jpg", false, &cancel),
                  FileOpResult::Failed) << odd;
    }
    EXPECT_FALSE(watchPipe.Fired()) << "a copy waited on a pipe";
    EXPECT_FALSE(fs::exists(m_dir / "copy.jpg"));

    const fs::path source = Write("big.jpg", std::string(100000, 'b'));
    const fs::path target = Write("target.jpg", "old");
    Write("victim.txt", "victim");
    // The link sits at the target's name with .tmp.tmp added and leads to victim.txt. A copy that
    // opened that name and wrote through it would change the victim.
    fs::create_symlink(m_dir / "victim.txt", target.string() + ".tmp.tmp");
    {
        // The limit of 4096 bytes makes writing the 100000 byte source fail partway, like a full
        // disk. The inner scope lifts it again before the copy that has to succeed.
        fwtest::FileSizeLimit full(4096);
        ASSERT_TRUE(full.Ok());
        EXPECT_FALSE(fw::ReplaceFileWithCopy(source, target));
    }
    EXPECT_EQ(fwtest::ReadFileBytes(target), "old");
    EXPECT_TRUE(fw::ReplaceFileWithCopy(source, target));
    EXPECT_EQ(fwtest::ReadFileBytes(target), std::string(100000, 'b'));
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "victim.txt"), "victim");
    // The full listing shows that neither the failed nor the successful copy left a file of its
    // own, and that the planted link is still there.
    EXPECT_EQ(Names(m_dir.path()), (std::vector<std::string>{"big.jpg", "card", "target.jpg", "target.jpg.tmp.tmp",
                                                             "victim.txt"}));
}

TEST_F(FileHelpers, MoveNeverReplacesAndIgnoreIsNotDone)
{
    fs::path src = Write("a.jpg", "a");
    fs::path dst = Write("b.jpg", "b");
    ScriptedPrompt ignore({PromptAnswer::Ignore});
    // Ignored is a result of its own, so a caller can go on with other files yet know that this
    // one was not moved.
    EXPECT_EQ(fw::MoveFileWithPrompt(src, dst, &ignore), FileOpResult::Ignored);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "b");
    EXPECT_TRUE(fs::exists(src));
    ASSERT_EQ(ignore.asked.size(), 1u);
    EXPECT_EQ(ignore.asked[0].kind, FilePromptKind::MoveFailed);
    EXPECT_EQ(ignore.asked[0].caption, "Error");
    EXPECT_TRUE(ignore.asked[0].message.starts_with("Can't move file " + src.string() + " => " + dst.string()));

    ScriptedPrompt abort({PromptAnswer::Abort});
    // Abort on the same conflict gives Failed, which is how a caller tells stopping from skipping.
    EXPECT_EQ(fw::MoveFileWithPrompt(src, dst, &abort), FileOpResult::Failed);

    ScriptedPrompt retry({PromptAnswer::Retry});
    // Removing the target while the question is open clears the conflict, so the retried move
    // succeeds without replacing anything.
    retry.onAsk = [&](const FilePromptRequest&) { fs::remove(dst); };
    EXPECT_EQ(fw::MoveFileWithPrompt(src, dst, &retry), FileOpResult::Done);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "a");
    EXPECT_FALSE(fs::exists(src));
}

// Moves to another file system copy and remove; links stay links.
TEST_F(FileHelpers, MoveAcrossFileSystems)
{
    struct stat a, b;
    // A plain rename works within a single device, so the copying path is reached only if the two
    // device numbers differ. The test is skipped where no such second place exists or it cannot be
    // written to.
    if (stat("/dev/shm", &a) != 0 || stat(m_dir.path().c_str(), &b) != 0 || a.st_dev == b.st_dev ||
        access("/dev/shm", W_OK) != 0)
        GTEST_SKIP() << "no second file system at hand";
    // mkdtemp writes the generated name into this buffer, so it must be a modifiable array, and
    // the path may be taken from it only afterwards.
    char tmpl[] = "/dev/shm/fwtest-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const fs::path other = tmpl;

    fs::path src = Write("a.jpg", "picture");
    fw::SetFileTimes(src, 1200000000);
    // The link target is relative. Once a.jpg has been moved away the link dangles, so moving it
    // works only if the link itself is handled and not what it points to.
    fs::create_symlink("a.jpg", m_dir / "link");
    ScriptedPrompt none({});
    EXPECT_EQ(fw::MoveFileWithPrompt(src, other / "a.jpg", &none), FileOpResult::Done);
    EXPECT_EQ(fw::MoveFileWithPrompt(m_dir / "link", other / "link", &none), FileOpResult::Done);
    EXPECT_FALSE(fs::exists(src));
    // exists would follow the link and report false for a dangling one too, so is_symlink is
    // needed to prove that the link is gone.
    EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
    EXPECT_EQ(fwtest::ReadFileBytes(other / "a.jpg"), "picture");
    EXPECT_EQ(fw::GetFileModifiedTime(other / "a.jpg"), 1200000000);
    EXPECT_EQ(fs::read_symlink(other / "link"), "a.jpg");

    // Never over an existing file there either.
    Write("b.jpg", "b");
    ScriptedPrompt abort({PromptAnswer::Abort});
    EXPECT_EQ(fw::MoveFileWithPrompt(m_dir / "b.jpg", other / "a.jpg", &abort), FileOpResult::Failed);
    EXPECT_EQ(fwtest::ReadFileBytes(other / "a.jpg"), "picture");
    EXPECT_TRUE(fs::exists(m_dir / "b.jpg"));

    // A whole tree.
    Write("tree/x/y.jpg", "y");
    EXPECT_EQ(fw::MoveFolderTree(m_dir / "tree", other / "tree", &none), FileOpResult::Done);
    EXPECT_EQ(fwtest::ReadFileBytes(other / "tree" / "x" / "y.jpg"), "y");
    EXPECT_FALSE(fs::exists(m_dir / "tree"));
    // This folder lies outside the fixture's own, which therefore does not remove it.
    fs::remove_all(other);
}

TEST_F(FileHelpers, CreateFolderWithPrompt)
{
    ScriptedPrompt none({});
    // The second argument says whether an existing folder is an error: with true it raises a
    // question, with false it counts as done.
    EXPECT_EQ(fw::CreateFolderWithPrompt(m_dir / "new", true, &none), FileOpResult::Done);
    EXPECT_TRUE(fs::is_directory(m_dir / "new"));
    EXPECT_EQ(fw::CreateFolderWithPrompt(m_dir / "new", false, &none), FileOpResult::Done);

    ScriptedPrompt ignore({PromptAnswer::Ignore});
    // Ignore gives Ignored and not Done, so the caller can decide whether the folder that is
    // already there will do.
    EXPECT_EQ(fw::CreateFolderWithPrompt(m_dir / "new", true, &ignore), FileOpResult::Ignored);
    ASSERT_EQ(ignore.asked.size(), 1u);
    EXPECT_EQ(ignore.asked[0].message,
              "Can't create directory \"" + (m_dir / "new").string() + "\"\n\n" + ignore.asked[0].errorText);

    // A file of that name is no folder, even when an existing one would do.
    Write("file");
    ScriptedPrompt abort({PromptAnswer::Abort});
    EXPECT_EQ(fw::CreateFolderWithPrompt(m_dir / "file", false, &abort), FileOpResult::Failed);
    EXPECT_EQ(abort.asked.size(), 1u);

    // Missing parent: retry after the user made it.
    ScriptedPrompt retry({PromptAnswer::Retry});
    // Only the last component is created, so q fails while p is missing. The hook makes p, and the
    // retry succeeds.
    retry.onAsk = [&](const FilePromptRequest&) { fs::create_directory(m_dir / "p"); };
    EXPECT_EQ(fw::CreateFolderWithPrompt(m_dir / "p" / "q", false, &retry), FileOpResult::Done);
}

TEST_F(FileHelpers, TheProcessWidePromptAndItsCautiousDefault)
{
    fs::path src = Write("a.jpg", "a");
    fs::path dst = Write("b.jpg", "b");
    // Without a prompt installed nobody is asked and nothing is overwritten.
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, true), FileOpResult::Failed);
    // Leaving out the prompt argument selects the process-wide one. With none installed the
    // conflict ends in Failed.
    EXPECT_EQ(fw::MoveFileWithPrompt(src, dst), FileOpResult::Failed);
    EXPECT_EQ(fwtest::ReadFileBytes(dst), "b");

    ScriptedPrompt yes({PromptAnswer::Yes});
    fw::SetFilePrompt(&yes);
    EXPECT_EQ(fw::CopyFileWithPrompt(src, dst, true), FileOpResult::Done);
    // The installed prompt is a local object, so it must be taken out before the test returns or
    // the process would keep a pointer to a dead object.
    fw::SetFilePrompt(nullptr);
    EXPECT_EQ(yes.asked.size(), 1u);
}

// ---- Folder trees ----

// root/ a.jpg .hidden.jpg sub/{b.png, deep/c.gif} .dot/{d.jpg, .inner/e.jpg}
//       out -> <outside folder>   outfile.jpg -> <outside file>   loop -> root
fs::path MakeTree(const fs::path& base)
{
    // The folder outside sits beside root. Links in root lead there, so a walk that follows them
    // shows up as a missing, moved or extra keep.jpg.
    fs::path root = base / "root", outside = base / "outside";
    fs::create_directories(root / "sub" / "deep");
    fs::create_directories(root / ".dot" / ".inner");
    fs::create_directories(outside);
    // Each file holds its own relative path as content, so a test can tell after a move that the
    // right file arrived at the right place.
    for (const char* f : {"a.jpg", ".hidden.jpg", "sub/b.png", "sub/deep/c.gif", ".dot/d.jpg", ".dot/.inner/e.jpg",
                          "sub/notes.txt"})
        fwtest::WriteFileBytes(root / f, f);
    fwtest::WriteFileBytes(outside / "keep.jpg", "outside");
    fs::create_directory_symlink(outside, root / "out");
    fs::create_symlink(outside / "keep.jpg", root / "outfile.jpg");
    // This link points back to the root, so a walk that followed linked folders would go round in
    // a loop.
    fs::create_directory_symlink(root, root / "sub" / "loop");
    return root;
}

// Sets or clears the immutable flag, which blocks deletion even for a privileged user. It returns
// false where the file system does not support the flag or the process may not change it, and
// callers use that to skip.
bool MakeImmutable(const fs::path& p, bool on)
{
    int fd = open(p.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    // The flags are read first and just this one bit is changed, so that writing them back keeps
    // the others.
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    ok = ok && ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    close(fd);
    return ok;
}

TEST_F(FileHelpers, DeleteFolderTreeRemovesDotFoldersAndNeverFollowsLinks)
{
    fs::path root = MakeTree(m_dir.path());
    // Deleting an entry needs write permission on its folder, so for an ordinary user c.gif can go
    // only after the permissions of deep have been changed.
    fs::permissions(root / "sub" / "deep", fs::perms::owner_read | fs::perms::owner_exec);   // read-only folder

    // With true the contents go and the folder itself stays; with false, as used below, the folder
    // goes as well.
    EXPECT_TRUE(fw::DeleteFolderTree(root, true));
    EXPECT_TRUE(fs::is_directory(root));
    EXPECT_TRUE(Names(root).empty());
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "outside" / "keep.jpg"), "outside");

    MakeTree(m_dir / "again");
    EXPECT_TRUE(fw::DeleteFolderTree(m_dir / "again" / "root", false));
    EXPECT_FALSE(fs::exists(m_dir / "again" / "root"));
    EXPECT_TRUE(fs::exists(m_dir / "again" / "outside" / "keep.jpg"));

    // A link given as the folder is removed itself.
    fs::create_directory_symlink(m_dir / "outside", m_dir / "link");
    EXPECT_TRUE(fw::DeleteFolderTree(m_dir / "link", false));
    EXPECT_FALSE(fs::is_symlink(m_dir / "link"));
    EXPECT_TRUE(fs::exists(m_dir / "outside" / "keep.jpg"));

    // A folder that is already missing counts as deleted, but an empty path is refused.
    EXPECT_TRUE(fw::DeleteFolderTree(m_dir / "missing", false));
    EXPECT_FALSE(fw::DeleteFolderTree("", false));
}

TEST_F(FileHelpers, DeleteFolderTreeReportsWhatItCouldNotDelete)
{
    fs::path root = MakeTree(m_dir.path());
    fs::path stuck = root / "sub" / "deep" / "c.gif";
    if (!MakeImmutable(stuck, true))
        GTEST_SKIP() << "cannot make a file undeletable here";
    bool ok = fw::DeleteFolderTree(root, false);
    // The flag is cleared before the checks, whatever the result, because otherwise the temporary
    // folder could not be cleaned up. This is also why the result is stored first.
    MakeImmutable(stuck, false);
    EXPECT_FALSE(ok);
    EXPECT_TRUE(fs::exists(stuck));
    // One failure does not stop the walk: the result is false, yet everything that could be
    // deleted is gone. A caller must not read false as nothing done.
    EXPECT_FALSE(fs::exists(root / "a.jpg"));   // the rest went all the same
    EXPECT_FALSE(fs::exists(root / ".dot"));
}

TEST_F(FileHelpers, MoveFolderTreeMovesEverythingLinksAsLinks)
{
    fs::path root = MakeTree(m_dir.path());
    fs::path target = m_dir / "moved";
    ScriptedPrompt none({});
    EXPECT_EQ(fw::MoveFolderTree(root, target, &none), FileOpResult::Done);
    EXPECT_FALSE(fs::exists(root));
    EXPECT_EQ(fwtest::ReadFileBytes(target / ".dot" / ".inner" / "e.jpg"), ".dot/.inner/e.jpg");
    EXPECT_EQ(fwtest::ReadFileBytes(target / "sub" / "deep" / "c.gif"), "sub/deep/c.gif");
    EXPECT_TRUE(fs::is_symlink(target / "out"));
    EXPECT_TRUE(fs::is_symlink(target / "sub" / "loop"));
    // The linked folder itself still holds its file and nothing new, so the move did not reach
    // through the link.
    EXPECT_EQ(Names(m_dir / "outside"), std::vector<std::string>{"keep.jpg"});
}

TEST_F(FileHelpers, MoveFolderTreeIntoExistingTargetAsksFirst)
{
    Write("src/a.jpg", "a");
    Write("src/sub/b.jpg", "b");
    Write("dst/old.jpg", "old");

    ScriptedPrompt abort({PromptAnswer::Abort});
    // An existing target raises the folder question before anything has been moved, so an Abort
    // here leaves the source whole.
    EXPECT_EQ(fw::MoveFolderTree(m_dir / "src", m_dir / "dst", &abort), FileOpResult::Failed);
    ASSERT_EQ(abort.asked.size(), 1u);
    EXPECT_EQ(abort.asked[0].kind, FilePromptKind::CreateFolderFailed);
    EXPECT_TRUE(fs::exists(m_dir / "src" / "a.jpg"));

    // Ignore goes on and moves into the existing folder.
    ScriptedPrompt ignore({PromptAnswer::Ignore});
    // The result is Done although a question was ignored: ignoring the existing folder skips
    // nothing, since all the files still arrive. The next test shows the difference when a file is
    // skipped.
    EXPECT_EQ(fw::MoveFolderTree(m_dir / "src", m_dir / "dst", &ignore), FileOpResult::Done);
    EXPECT_EQ(Names(m_dir / "dst"), (std::vector<std::string>{"a.jpg", "old.jpg", "sub"}));
    EXPECT_FALSE(fs::exists(m_dir / "src"));
}

TEST_F(FileHelpers, MoveFolderTreeWithASkippedFileIsNotDone)
{
    Write("src/a.jpg", "a");
    Write("src/b.jpg", "b");
    Write("dst/b.jpg", "taken");
    // The target exists (ignored), then b.jpg cannot move (ignored).
    ScriptedPrompt prompt({PromptAnswer::Ignore, PromptAnswer::Ignore});
    // a.jpg moves, b.jpg stays because its name is taken, and the result turns to Ignored. The
    // source folder must survive in that case, as it still holds the skipped file.
    EXPECT_EQ(fw::MoveFolderTree(m_dir / "src", m_dir / "dst", &prompt), FileOpResult::Ignored);
    EXPECT_EQ(Names(m_dir / "src"), std::vector<std::string>{"b.jpg"});
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "dst" / "b.jpg"), "taken");
    EXPECT_EQ(fwtest::ReadFileBytes(m_dir / "dst" / "a.jpg"), "a");

    ScriptedPrompt none({});
    // A missing source fails without a question, and before the target folder is created.
    EXPECT_EQ(fw::MoveFolderTree(m_dir / "missing", m_dir / "x", &none), FileOpResult::Failed);
    EXPECT_FALSE(fs::exists(m_dir / "x"));
}

TEST_F(FileHelpers, FolderListingsAndCounts)
{
    fs::path root = MakeTree(m_dir.path());
    Write("root/Upper.JPG");
    Write("root/x.txt");

    fw::NameSet names;
    // Names that start with a dot are left out, though links to files are listed. So of root's
    // entries four remain, and *.* does not bring in .hidden.jpg.
    EXPECT_EQ(fw::ListFolderEntries(root, "*.*", names, fw::ListMode::Files), 4u);
    EXPECT_EQ(names, (fw::NameSet{"Upper.JPG", "a.jpg", "outfile.jpg", "x.txt"}));
    // The pattern ignores case, so Upper.JPG is counted along with a.jpg and outfile.jpg.
    EXPECT_EQ(fw::ListFolderEntries(root, "*.jpg", names, fw::ListMode::Files), 3u);
    // The question mark stands for exactly one character and the dot must be there, so out and sub
    // do not match even though folders are allowed.
    EXPECT_EQ(fw::ListFolderEntries(root, "?.*", names, fw::ListMode::Both), 2u);
    EXPECT_EQ(names, (fw::NameSet{"a.jpg", "x.txt"}));
    EXPECT_EQ(fw::ListFolderEntries(root, "*", names, fw::ListMode::Folders), 2u);
    // A link to a folder is listed as a folder, so out appears; .dot is left out like the hidden
    // files.
    EXPECT_EQ(names, (fw::NameSet{"out", "sub"}));
    // The set is replaced and not added to: a missing folder returns 0 and also empties the names
    // of the previous call.
    EXPECT_EQ(fw::ListFolderEntries(m_dir / "missing", "*", names, fw::ListMode::Both), 0u);
    EXPECT_TRUE(names.empty());

    // Pictures below root: a.jpg, Upper.JPG, sub/b.png, sub/deep/c.gif; not
    // hidden ones, not outfile.jpg (a link: the import copies none), not
    // through linked folders.
    EXPECT_EQ(fw::CountPictureFiles(root), 4);
    EXPECT_EQ(fw::CountPictureFiles(m_dir / "missing"), 0);
}

TEST_F(FileHelpers, IsFolderEmpty)
{
    EXPECT_TRUE(fw::IsFolderEmpty(m_dir / "missing"));
    fs::create_directories(m_dir / "e" / ".dotdir");
    // A hidden folder does not count as content, but a hidden file does, as the check after the
    // next write shows.
    EXPECT_TRUE(fw::IsFolderEmpty(m_dir / "e"));
    EXPECT_TRUE(fw::IsFolderEmpty((m_dir / "e").string() + "/"));
    Write("e/.dotfile");
    EXPECT_FALSE(fw::IsFolderEmpty(m_dir / "e"));
    fs::create_directories(m_dir / "f" / "sub");
    EXPECT_FALSE(fw::IsFolderEmpty(m_dir / "f"));
}

TEST_F(FileHelpers, DeleteFilesInFolderLeavesFolders)
{
    Write("d/a.jpg");
    Write("d/.b");
    Write("d/sub/c.jpg");
    // A link to a folder is removed like a file, as an entry of its own. The folder sub that it
    // leads to keeps its contents.
    fs::create_symlink(m_dir / "d" / "sub", m_dir / "d" / "link");
    EXPECT_TRUE(fw::DeleteFilesInFolder(m_dir / "d"));
    EXPECT_EQ(Names(m_dir / "d"), (std::vector<std::string>{"sub"}));
    EXPECT_TRUE(fs::exists(m_dir / "d" / "sub" / "c.jpg"));
    EXPECT_FALSE(fw::DeleteFilesInFolder(""));
}

TEST_F(FileHelpers, CollectFolderTreeFiles)
{
    fs::path root = MakeTree(m_dir.path());
    fw::FolderTreeMap files;
    // An entry already in the map before the call must survive, so collecting adds missing keys
    // and does not overwrite what the caller has filled in.
    files["sub/b.png"].name = "kept";
    fw::CollectFolderTreeFiles(files, root, "sub");
    std::vector<std::string> keys;
    for (auto& [k, v] : files)
        keys.push_back(k);
    // Keys are relative to root and keep the starting folder as a prefix. The link sub/loop
    // appears neither as an entry nor as a way back to root.
    EXPECT_EQ(keys, (std::vector<std::string>{"sub/b.png", "sub/deep/c.gif", "sub/notes.txt"}));
    EXPECT_EQ(files["sub/b.png"].name, "kept");
    // The content of each file is its relative path, so the expected size is the length of that
    // path, here 14 bytes.
    EXPECT_EQ(files["sub/deep/c.gif"].size, std::string("sub/deep/c.gif").size());

    fw::FolderTreeMap all;
    fw::CollectFolderTreeFiles(all, root, "");
    EXPECT_TRUE(all.count("a.jpg"));
    EXPECT_TRUE(all.count("outfile.jpg"));
    EXPECT_FALSE(all.count(".dot/d.jpg"));
    EXPECT_FALSE(all.count("out/keep.jpg"));
    // Hidden files and links to files are included, while hidden folders and linked folders are
    // not entered. This differs from the listing above, which leaves hidden files out.
    EXPECT_EQ(all.size(), 6u);   // a.jpg .hidden.jpg outfile.jpg and the three under sub
}

TEST_F(FileHelpers, CreateFolderPath)
{
    // Both separators are accepted, even mixed, and all missing levels are created. Repeating the
    // call on an existing path, with a trailing separator, still succeeds.
    EXPECT_TRUE(fw::CreateFolderPath(m_dir.path(), "a\\b/c"));
    EXPECT_TRUE(fs::is_directory(m_dir / "a" / "b" / "c"));
    EXPECT_TRUE(fw::CreateFolderPath(m_dir.path(), "a\\b\\c\\"));
    // A parent step is refused, so the path cannot lead out of the base folder, and nothing has
    // been created by then.
    EXPECT_FALSE(fw::CreateFolderPath(m_dir / "a", "..\\escape"));
    EXPECT_FALSE(fs::exists(m_dir / "escape"));
    Write("a/file");
    // A file in the middle of the path cannot hold a subfolder, so the call fails.
    EXPECT_FALSE(fw::CreateFolderPath(m_dir / "a", "file\\x"));
}

// ---- Temporary and numbered files ----

TEST_F(FileHelpers, CreateMiscTempFolder)
{
    std::string a = fw::CreateMiscTempFolder();
    std::string b = fw::CreateMiscTempFolder();
    ASSERT_FALSE(a.empty());
    EXPECT_NE(a, b);
    // The parent follows the variable set by the fixture. That folder was not created beforehand,
    // so the helper has to make it.
    EXPECT_EQ(fs::path(a).parent_path(), m_dir / "tmp");
    EXPECT_TRUE(fs::path(a).filename().string().starts_with("PQ_MISC"));
    // Only the owner may enter the folder, which keeps temporary content from other users of the
    // machine.
    EXPECT_EQ(fs::status(a).permissions() & fs::perms::all, fs::perms::owner_all);
}

TEST_F(FileHelpers, CreateNumberedJpegTakesTheLowestFreeNumber)
{
    Write("pics/000001.jpg");
    Write("pics/000003.jpg");
    // With 1 and 3 taken, the gap at 2 is used first. Once it is filled the next number is 4, so
    // numbers do not simply follow the highest one.
    EXPECT_EQ(fw::FirstFreeJpegNumber(m_dir / "pics"), 2);
    EXPECT_EQ(fw::CreateNumberedJpeg(m_dir / "pics"), (m_dir / "pics" / "000002.jpg").string());
    // The call creates the file and does not just suggest a name. That is what reserves the number
    // against a later call.
    EXPECT_TRUE(fs::exists(m_dir / "pics" / "000002.jpg"));
    EXPECT_EQ(fw::FirstFreeJpegNumber(m_dir / "pics"), 4);
    EXPECT_EQ(fw::CreateNumberedJpeg(m_dir / "pics"), (m_dir / "pics" / "000004.jpg").string());
    EXPECT_EQ(fw::CreateNumberedJpeg(m_dir / "missing"), "");
    // Zero is no valid number, so it can signal a folder that cannot be read; creating a file
    // there returns an empty name.
    EXPECT_EQ(fw::FirstFreeJpegNumber(m_dir / "missing"), 0);
}

// Copies of one size that differ early, in the middle of a large file or
// only in its last byte are told apart; a copy rewritten in place to hold the
// bytes after it was read once is found, not passed over for what it held.
TEST_F(FileHelpers, FindNumberedJpegHoldingComparesEveryByte)
{
    constexpr size_t kSize = 700 * 1024;
    std::string photo(kSize, '\0');
    // The factor 131 shares no divisor with 251, so any 251 bytes in a row hold 251 different
    // values. Data read from a wrong offset would thus rarely compare equal, as it would in a file
    // of one repeated byte.
    for (size_t i = 0; i < kSize; ++i)
        photo[i] = static_cast<char>(i * 131 % 251);
    auto changedAt = [&](size_t at) {
        std::string other = photo;
        // XOR with a value other than zero changes the byte whatever it held, and the size stays
        // the same.
        other[at] = static_cast<char>(other[at] ^ 0x5A);
        return other;
    };
    Write("pics/000001.jpg", changedAt(10));
    Write("pics/000002.jpg", changedAt(300 * 1024));
    Write("pics/000003.jpg", changedAt(kSize - 1));
    // One byte shorter than the photo, so the size alone rules this file out.
    Write("pics/000004.jpg", photo.substr(1));
    const fs::path pics = m_dir / "pics";
    // Until the copies' change time lies some ticks back, as a product's
    // earlier copies do, so that what is read of them is kept.
    for (;;) {
        struct stat st {};
        ASSERT_EQ(stat((pics / "000003.jpg").c_str(), &st), 0);
        timespec now {};
        clock_gettime(CLOCK_REALTIME, &now);
        // Age in nanoseconds: the seconds are scaled up before the nanosecond parts are added, so
        // a negative difference there comes out right. The loop ends once more than 200 ms have
        // passed since the last change.
        const long long ago = (now.tv_sec - st.st_ctim.tv_sec) * 1000000000LL + now.tv_nsec - st.st_ctim.tv_nsec;
        if (ago > 200000000LL)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), "");
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, changedAt(kSize - 1)), (pics / "000003.jpg").string());
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, changedAt(300 * 1024)), (pics / "000002.jpg").string());
    // The file is identical to itself, yet nothing is reported: the search leaves out the file it
    // was given.
    EXPECT_EQ(fw::FindNumberedJpegLike(pics, pics / "000001.jpg"), "");

    // 000001's first bytes were read above and differed; now it holds the photo.
    {
        // Opened without truncation and overwritten with the same number of bytes, the file keeps
        // its name, identity and size. Anything remembered about it can be recognized as outdated
        // only by its times.
        const int fd = open((pics / "000001.jpg").c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(pwrite(fd, photo.data(), photo.size(), 0), static_cast<ssize_t>(photo.size()));
        close(fd);
    }
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), (pics / "000001.jpg").string());
    // The third argument names a file to leave out, and no other copy holds these bytes.
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo, pics / "000001.jpg"), "");
    Write("other/000007.jpg", photo);
    // When the given file lies in another folder, the numbered copy in pics is found by its
    // content, whatever the number in the given name.
    EXPECT_EQ(fw::FindNumberedJpegLike(pics, m_dir / "other" / "000007.jpg"), (pics / "000001.jpg").string());
}

// Searches one after another in a folder see every change made between
// them: a copy written, renamed in, removed, rewritten in place from another
// size, and the folder itself replaced by a new one of its name.
TEST_F(FileHelpers, FindNumberedJpegHoldingSeesChangesBetweenSearches)
{
    const std::string photo(5000, 'p');
    const fs::path pics = m_dir / "watched";
    Write("watched/000001.jpg", std::string(5000, 'a'));
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), "");
    Write("watched/000002.jpg", photo);
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), (pics / "000002.jpg").string());
    fs::remove(pics / "000002.jpg");
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), "");
    Write("watched/copy.tmp", photo);
    // A rename changes the folder but not the file's content or its modification time, so the new
    // name must be noticed through the folder.
    fs::rename(pics / "copy.tmp", pics / "000003.jpg");
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), (pics / "000003.jpg").string());
    fs::remove(pics / "000003.jpg");
    // Five bytes, a different size from the photo, so this file is ruled out now and has to be
    // looked at again when it is rewritten below.
    Write("watched/000004.jpg", "short");
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), "");
    Write("watched/000004.jpg", photo);   // the same file, truncated and written
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), (pics / "000004.jpg").string());
    // A copy of this process's own, renamed in and kept, then another
    // writer's file of the same size renamed over it before the next search.
    fs::remove(pics / "000004.jpg");
    Write("watched/own.tmp", photo);
    fs::rename(pics / "own.tmp", pics / "000005.jpg");
    // Records what 000005 holds without a search having read it. The replacement that follows has
    // the same name and the same 5000 bytes of size, so trusting the record by name and size would
    // give the wrong answer both times.
    ASSERT_TRUE(fw::KeepNumberedJpegHead(pics / "000005.jpg", photo));
    const std::string other(5000, 'q');
    Write("watched/other.tmp", other);
    fs::rename(pics / "other.tmp", pics / "000005.jpg");
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, other), (pics / "000005.jpg").string());
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), "");
    // The folder is deleted and made again under the same path, so whatever was remembered for the
    // old one must not be used for the new.
    fs::remove_all(pics);
    Write("watched/000009.jpg", photo);
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo), (pics / "000009.jpg").string());
    EXPECT_EQ(fw::FindNumberedJpegHolding(pics, photo, pics / "000009.jpg"), "");
}

// Only "%06d.jpg" itself takes a number; names that merely look alike do not.
TEST_F(FileHelpers, CreateNumberedJpegIgnoresLookalikeNames)
{
    // Besides 000001.jpg these names have a digit too many, another case, an added suffix, a
    // letter, or the number zero, which lies below the first number. So 000002.jpg is still free.
    for (const char* name : {"000001.jpg", "0000002.jpg", "000002.JPG", "000002.jpg.part", "00002a.jpg", "000000.jpg"})
        Write(std::string("pics/") + name);
    EXPECT_EQ(fw::CreateNumberedJpeg(m_dir / "pics"), (m_dir / "pics" / "000002.jpg").string());
}

TEST_F(FileHelpers, CreateNumberedJpegWhenAllNumbersAreTaken)
{
    fs::create_directory(m_dir / "full");
    // The names have six digits, but numbering ends at 9999. With all of these taken the call
    // returns an empty name and does not go on to 10000.
    for (int n = 1; n <= 9999; ++n) {
        char name[16];
        std::snprintf(name, sizeof name, "%06d.jpg", n);
        int fd = open((m_dir / "full" / name).c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        close(fd);
    }
    EXPECT_EQ(fw::CreateNumberedJpeg(m_dir / "full"), "");
}

// Threads that do not share a lock, and threads that do, never get the same name.
TEST_F(FileHelpers, NumberedNamesUnderConcurrentReservation)
{
    // The lock is optional, so both runs must give the same outcome: without it, uniqueness has to
    // come from the way the file is created.
    for (bool shareLock : {false, true}) {
        SCOPED_TRACE(shareLock ? "with a shared lock" : "without a lock");
        fs::path folder = m_dir / (shareLock ? "locked" : "free");
        fs::create_directory(folder);
        constexpr int kThreads = 8, kEach = 25;
        std::mutex lock;
        // One list per thread, allocated before any thread starts. Each thread appends to its own
        // list alone, so collecting the names needs no lock that could hide a race in the code
        // under test.
        std::vector<std::vector<std::string>> got(kThreads);
        std::vector<std::thread> threads;
        for (int t = 0; t < kThreads; ++t)
            threads.emplace_back([&, t] {
                for (int i = 0; i < kEach; ++i)
                    got[t].push_back(fw::CreateNumberedJpeg(folder, shareLock ? &lock : nullptr));
            });
        // The lists may be read only after every thread has ended.
        for (auto& th : threads)
            th.join();
        std::set<std::string> unique;
        for (auto& v : got)
            for (auto& name : v) {
                EXPECT_FALSE(name.empty());
                unique.insert(name);
            }
        // A duplicate name would shrink the set below 8 * 25 = 200.
        EXPECT_EQ(unique.size(), size_t(kThreads * kEach));
        // The names have a fixed width, so the last in sorted order is also the highest number.
        // With 200 files it must be 200, meaning that no number was skipped even under contention.
        EXPECT_EQ(*unique.rbegin(), (folder / "000200.jpg").string());
    }
}

} // namespace

// A result read from a file is kept against its stamp only while the file is
// the one read, and not when it changed so lately that a write could hide.
TEST_F(FileHelpers, FileStampTellsAnotherFileAndAFreshChange)
{
    fw::FileStamp stamp;
    // The system's shell, installed long before: settled.
    ASSERT_TRUE(fw::ReadFileStamp("/bin/sh", stamp));
    EXPECT_TRUE(fw::FileStampHolds("/bin/sh", stamp));

    const std::string path = (m_dir / "symbol.png").string();
    // The stream is a temporary and closes at the end of the statement, so the bytes are in the
    // file before its stamp is read.
    std::ofstream(path, std::ios::binary) << "first";
    fw::FileStamp fresh;
    ASSERT_TRUE(fw::ReadFileStamp(path, fresh));
    // Two different questions: SameFile compares two stamps, while FileStampHolds also refuses a
    // file changed too recently. So a fresh stamp equals itself and still may not be relied on.
    EXPECT_TRUE(fresh.SameFile(fresh));
    EXPECT_FALSE(fw::FileStampHolds(path, fresh)) << "written just now";

    // Another file of the same size put in its place.
    std::ofstream(path + ".new", std::ios::binary) << "other";
    // Both contents are 5 bytes long and the path stays the same, so neither size nor name gives
    // the replacement away. The stamp has to identify the file itself.
    fs::rename(path + ".new", path);
    fw::FileStamp replaced;
    ASSERT_TRUE(fw::ReadFileStamp(path, replaced));
    EXPECT_FALSE(replaced.SameFile(fresh));

    fw::FileStamp none;
    EXPECT_FALSE(fw::ReadFileStamp((m_dir / "missing.png").string(), none));
    // Stamps are for regular content: a folder is refused just like a missing file.
    EXPECT_FALSE(fw::ReadFileStamp(m_dir.path().string(), none)) << "a folder";
    EXPECT_FALSE(fw::FileStampHolds(path, stamp)) << "another file's stamp";
}
