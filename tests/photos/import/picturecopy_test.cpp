// Copying a card tree into one folder on the copy thread.

#include "photos/picturecopy.h"

#include "common/labappenv.h"
#include "common/oddentries.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

#include <sys/mount.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using fwtest::TempDir;
using fwtest::WriteFileBytes;
using fwtest::ReadFileBytes;

namespace {

const auto* const g_env = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

struct RecordingOwner : fw::ICopyOwner {
    std::mutex m;
    std::vector<std::pair<uint32_t, uintptr_t>> messages;
    std::function<void()> onStep;
    void PostCopyMessage(uint32_t message, uintptr_t wParam) override
    {
        {
            std::lock_guard lock(m);
            messages.emplace_back(message, wParam);
        }
        if (message == fw::kMsgCopyStep && onStep)
            onStep();
    }
    int Steps()
    {
        std::lock_guard lock(m);
        int n = 0;
        for (auto& [msg, w] : messages)
            n += msg == fw::kMsgCopyStep;
        return n;
    }
};

// Answers every question with one answer and counts them.
struct FixedPrompt : fw::IFilePrompt {
    fw::PromptAnswer answer = fw::PromptAnswer::No;
    int asked = 0;
    fw::PromptAnswer Ask(const fw::FilePromptRequest&) override
    {
        ++asked;
        return answer;
    }
};

void Put(const fs::path& p, std::string_view bytes)
{
    fs::create_directories(p.parent_path());
    ASSERT_TRUE(WriteFileBytes(p, bytes));
}

std::vector<std::string> Names(const fs::path& folder)
{
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.push_back(e.path().filename().string() + (e.is_directory() ? "/" : ""));
    std::sort(out.begin(), out.end());
    return out;
}

class CopyFolderTreeTest : public ::testing::Test {
protected:
    TempDir dir;
    fs::path card = dir / "card";
    fs::path target = dir / "target";
    fw::CopyFlags flags;
    RecordingOwner owner;
    FixedPrompt prompt;

    void SetUp() override
    {
        flags.bContinue = 1;
        fs::create_directories(target);
        // A camera card: DCIM/100X and 101X, a movie, hidden files and a dot-folder.
        Put(card / "DCIM" / "100X" / "a.jpg", "a100");
        Put(card / "DCIM" / "100X" / "IMG_1.JPG", "one");
        Put(card / "DCIM" / "100X" / "img_0.jpg", "zero");
        Put(card / "DCIM" / "100X" / "clip.MOV", "movie");
        Put(card / "DCIM" / "100X" / ".hidden.jpg", "hidden");
        Put(card / "DCIM" / "100X" / "notes.txt", "text");
        Put(card / "DCIM" / "101X" / "a.jpg", "a101");
        Put(card / ".trash" / "old.jpg", "old");
        Put(target / "a.jpg", "already");
    }
};

TEST_F(CopyFolderTreeTest, CardTreeIsFlattenedWithNumberedNamesInByteOrder)
{
    ASSERT_EQ(fw::CopyFolderTree(card, target, owner, flags, &prompt), 0);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"IMG_1.JPG", "a-1.jpg", "a-2.jpg", "a.jpg", "clip.MOV",
                                                       "img_0.jpg"}));
    EXPECT_EQ(ReadFileBytes(target / "a.jpg"), "already");
    EXPECT_EQ(ReadFileBytes(target / "a-1.jpg"), "a100");   // 100X before 101X, own files first
    EXPECT_EQ(ReadFileBytes(target / "a-2.jpg"), "a101");
    EXPECT_EQ(prompt.asked, 0);
    // Every copied file steps, the movie too, while the total counts pictures only.
    EXPECT_EQ(owner.Steps(), 5);
    EXPECT_EQ(fw::CountPictureFiles(card), 4);
}

TEST_F(CopyFolderTreeTest, CapitalsAreCopiedFirst)
{
    fs::remove_all(card / "DCIM" / "101X");
    fs::remove(card / "DCIM" / "100X" / "a.jpg");
    fs::remove(card / "DCIM" / "100X" / "clip.MOV");
    fs::remove(target / "a.jpg");
    std::vector<std::vector<std::string>> seen;   // the target at each step
    owner.onStep = [&] { seen.push_back(Names(target)); };
    ASSERT_EQ(fw::CopyFolderTree(card / "DCIM" / "100X", target, owner, flags, &prompt), 0);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_TRUE(seen[0].empty());
    EXPECT_EQ(seen[1], std::vector<std::string>{"IMG_1.JPG"});
}

TEST_F(CopyFolderTreeTest, MissingTargetFails)
{
    EXPECT_EQ(fw::CopyFolderTree(card, dir / "nowhere", owner, flags, &prompt), -1);
    EXPECT_EQ(owner.Steps(), 0);
}

TEST_F(CopyFolderTreeTest, ReadOnlySourceGivesWritableCopy)
{
    fs::permissions(card / "DCIM" / "100X" / "img_0.jpg", fs::perms::owner_read);
    ASSERT_EQ(fw::CopyFolderTree(card, target, owner, flags, &prompt), 0);
    EXPECT_TRUE((fs::status(target / "img_0.jpg").permissions() & fs::perms::owner_write) != fs::perms::none);
}

TEST_F(CopyFolderTreeTest, TargetInsideTheSourceIsNotCopiedIntoItself)
{
    const fs::path inside = card / "DCIM" / "copies";
    fs::create_directories(inside);
    Put(inside / "kept.jpg", "kept");
    ASSERT_EQ(fw::CopyFolderTree(card, inside, owner, flags, &prompt), 0);
    EXPECT_EQ(Names(inside), (std::vector<std::string>{"IMG_1.JPG", "a-1.jpg", "a.jpg", "clip.MOV", "img_0.jpg",
                                                       "kept.jpg"}));
}

TEST_F(CopyFolderTreeTest, CancelStopsWithTwoAndKeepsCopies)
{
    owner.onStep = [&] {
        if (owner.Steps() == 2)
            flags.bContinue = 0;
    };
    fw::CopyThreadProc(owner, flags, card, target, &prompt);
    EXPECT_EQ(owner.messages.back(), std::make_pair(fw::kMsgCopyFinished, uintptr_t{2}));
    EXPECT_EQ(flags.bRunning.load(), 0);
    // The first file of 100X was copied before the cancel.
    EXPECT_TRUE(fs::exists(target / "IMG_1.JPG"));
    EXPECT_FALSE(fs::exists(target / "img_0.jpg"));
}

TEST_F(CopyFolderTreeTest, ThreadReportsDoneAndFailure)
{
    std::thread t([&] { fw::CopyThreadProc(owner, flags, card, target, &prompt); });
    t.join();
    EXPECT_EQ(owner.messages.back(), std::make_pair(fw::kMsgCopyFinished, uintptr_t{0}));
    owner.messages.clear();
    std::thread t2([&] { fw::CopyThreadProc(owner, flags, card, dir / "gone", &prompt); });
    t2.join();
    EXPECT_EQ(owner.messages.back(), std::make_pair(fw::kMsgCopyFinished, uintptr_t{1}));
}

// Copies reach their names a batch at a time. Whatever the moment, a name
// in the target holds a whole copy and no temporary file shows; a cancel
// keeps every copy whose step came before it.
TEST(CopyFolderTreeBatchTest, NamesHoldWholeCopiesAtEveryStepAndACancelKeepsTheWrittenOnes)
{
    TempDir dir;
    const fs::path card = dir / "card" / "DCIM" / "100X", target = dir / "target";
    fs::create_directories(target);
    std::vector<std::string> names;
    for (int i = 0; i < 8; ++i) {
        names.push_back("p" + std::to_string(i) + ".jpg");
        Put(card / names.back(), std::string(100000 + i, static_cast<char>('a' + i)));
    }
    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    FixedPrompt prompt;
    std::vector<std::string> seen;   // the target's entries at each step
    owner.onStep = [&] {
        std::string now;
        for (const std::string& name : Names(target)) {
            now += name + " ";
            EXPECT_EQ(ReadFileBytes(target / name), ReadFileBytes(card / name)) << name;
        }
        seen.push_back(now);
        if (owner.Steps() == 6)
            flags.bContinue = 0;
    };
    fw::CopyThreadProc(owner, flags, dir / "card", target, &prompt);
    EXPECT_EQ(owner.messages.back(), std::make_pair(fw::kMsgCopyFinished, uintptr_t{2}));
    // Batches of one, two, four: p0 lands first, p1 and p2 next, p3 and p4
    // were still waiting for their flush when the cancel came.
    EXPECT_EQ(seen, (std::vector<std::string>{"", "p0.jpg ", "p0.jpg ", "p0.jpg p1.jpg p2.jpg ",
                                              "p0.jpg p1.jpg p2.jpg ", "p0.jpg p1.jpg p2.jpg "}));
    EXPECT_EQ(Names(target), (std::vector<std::string>{"p0.jpg", "p1.jpg", "p2.jpg", "p3.jpg", "p4.jpg"}));
    for (const std::string& name : Names(target))
        EXPECT_EQ(ReadFileBytes(target / name), ReadFileBytes(card / name)) << name;
}

// A name taken by someone else while its copy waits for the flush: the copy
// takes the next free name and the other file stays as it was.
TEST(CopyFolderTreeBatchTest, ANameTakenWhileTheCopyWaitsIsNotOverwritten)
{
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "target";
    fs::create_directories(target);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Put(card / name, std::string("card ") + name);
    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    FixedPrompt prompt;
    owner.onStep = [&] {
        if (owner.Steps() == 3)   // b.jpg is written, not yet named
            Put(target / "b.jpg", "someone else's");
    };
    ASSERT_EQ(fw::CopyFolderTree(card, target, owner, flags, &prompt), 0);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a.jpg", "b-1.jpg", "b.jpg", "c.jpg"}));
    EXPECT_EQ(ReadFileBytes(target / "b.jpg"), "someone else's");
    EXPECT_EQ(ReadFileBytes(target / "b-1.jpg"), "card b.jpg");
    EXPECT_EQ(prompt.asked, 0);
}

// A file that cannot be read (gone since the listing) is asked about (Retry or Cancel); Cancel fails
// the copy and keeps the whole copies written before it.
TEST(CopyFolderTreeBatchTest, AnUnreadableFileFailsTheCopyAndKeepsTheOnesBefore)
{
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "target";
    fs::create_directories(target);
    Put(card / "a.jpg", "one");
    Put(card / "b.jpg", "two");
    Put(card / "c.jpg", "three");
    Put(card / "d.jpg", "four");
    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    // c.jpg goes between the listing and its copy.
    owner.onStep = [&] {
        if (owner.Steps() == 3)
            fs::remove(card / "c.jpg");
    };
    FixedPrompt prompt;
    prompt.answer = fw::PromptAnswer::Cancel;
    fw::SetFileRetryDelay(std::chrono::milliseconds(0));
    EXPECT_EQ(fw::CopyFolderTree(card, target, owner, flags, &prompt), -1);
    fw::SetFileRetryDelay(std::chrono::milliseconds(1000));
    EXPECT_EQ(prompt.asked, 1);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a.jpg", "b.jpg"}));
    EXPECT_EQ(ReadFileBytes(target / "b.jpg"), "two");
}

// What a card may hold besides pictures: only regular files are copied and
// only real folders entered. A pipe neither blocks the copy nor is copied,
// a link never leads out of the card or round in a loop.
TEST(CopyFolderTreeOddEntriesTest, OnlyRegularFilesAndRealFoldersAreCopied)
{
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "target", outside = dir / "outside";
    fs::create_directories(target);
    Put(card / "real.jpg", "real");
    Put(card / "sub" / "deep.jpg", "deep");
    Put(outside / "secret.jpg", "secret");
    ASSERT_TRUE(fwtest::MakeOddEntries(card, outside / "secret.jpg", outside));
    ASSERT_TRUE(fwtest::MakeOddEntries(card / "sub", outside / "secret.jpg", outside));
    fwtest::PipeWatchdog watchPipe(card / "pipe.jpg"), watchDeepPipe(card / "sub" / "pipe.jpg");

    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    FixedPrompt prompt;
    std::thread copy([&] { fw::CopyThreadProc(owner, flags, card, target, &prompt); });
    copy.join();
    EXPECT_FALSE(watchPipe.Fired() || watchDeepPipe.Fired()) << "the copy waited on a pipe";
    EXPECT_EQ(owner.messages.back(), std::make_pair(fw::kMsgCopyFinished, uintptr_t{0}));
    EXPECT_EQ(Names(target), (std::vector<std::string>{"deep.jpg", "real.jpg"}));
    EXPECT_EQ(prompt.asked, 0);
    EXPECT_EQ(owner.Steps(), 2);
    EXPECT_EQ(fw::CountPictureFiles(card), 2);
    EXPECT_EQ(Names(outside), std::vector<std::string>{"secret.jpg"});
}

// A picture swapped for a link (to a private key, say) between the listing
// and its copy: the walk's own copy refuses it, and so does the copy tried
// again the asking way. It is skipped, and nobody is asked.
TEST(CopyFolderTreeOddEntriesTest, APictureSwappedForALinkIsSkipped)
{
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "target", outside = dir / "outside";
    fs::create_directories(target);
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"})
        Put(card / name, std::string("card ") + name);
    Put(outside / "id_rsa.jpg", "-----BEGIN PRIVATE KEY-----");
    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    owner.onStep = [&] {
        if (owner.Steps() == 2) {
            fs::remove(card / "b.jpg");
            fs::create_symlink(outside / "id_rsa.jpg", card / "b.jpg");
        }
    };
    FixedPrompt prompt;
    prompt.answer = fw::PromptAnswer::Yes;
    EXPECT_EQ(fw::CopyFolderTree(card, target, owner, flags, &prompt), 0);
    EXPECT_EQ(Names(target), (std::vector<std::string>{"a.jpg", "c.jpg"}));
    EXPECT_EQ(prompt.asked, 0);
}

// A folder met twice (the card bound into itself) is copied once.
TEST(CopyFolderTreeOddEntriesTest, AFolderMetTwiceIsCopiedOnce)
{
    TempDir dir;
    const fs::path card = dir / "card", target = dir / "target";
    fs::create_directories(target);
    Put(card / "real.jpg", "real");
    fs::create_directories(card / "sub" / "again");
    if (::mount(card.c_str(), (card / "sub" / "again").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "cannot bind-mount here (needs root with CAP_SYS_ADMIN)";
    fw::CopyFlags flags;
    flags.bContinue = 1;
    RecordingOwner owner;
    FixedPrompt prompt;
    const int result = fw::CopyFolderTree(card, target, owner, flags, &prompt);
    ::umount2((card / "sub" / "again").c_str(), MNT_DETACH);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(Names(target), std::vector<std::string>{"real.jpg"});
}

// The thread's question waits for the user-interface thread; once the
// prompt is closed (the import ends) it answers No at once.
TEST(CopyThreadPromptTest, ClosedPromptAnswersWithoutTheUserInterfaceThread)
{
    FixedPrompt inner;
    inner.answer = fw::PromptAnswer::Yes;
    fw::CCopyThreadPrompt prompt(&inner);
    fw::FilePromptRequest request;
    request.buttons = fw::PromptButtons::YesNo;
    fw::PromptAnswer answer = fw::PromptAnswer::Yes;
    std::thread worker([&] { answer = prompt.Ask(request); });
    // The UI thread never runs the question: it closes the prompt and joins.
    prompt.Close();
    worker.join();
    EXPECT_EQ(answer, fw::PromptAnswer::No);
    EXPECT_EQ(inner.asked, 0);
    request.buttons = fw::PromptButtons::RetryCancel;
    EXPECT_EQ(prompt.Ask(request), fw::PromptAnswer::Cancel);
}

TEST(CopyThreadPromptTest, OpenPromptAsksOnTheUserInterfaceThread)
{
    FixedPrompt inner;
    inner.answer = fw::PromptAnswer::Yes;
    fw::CCopyThreadPrompt prompt(&inner);
    std::atomic<bool> done{false};
    fw::PromptAnswer answer = fw::PromptAnswer::No;
    std::thread worker([&] {
        answer = prompt.Ask({});
        done = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    worker.join();
    EXPECT_EQ(answer, fw::PromptAnswer::Yes);
    EXPECT_EQ(inner.asked, 1);
}

} // namespace
