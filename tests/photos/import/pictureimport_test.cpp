// The import's roads and the hand-over poll, on a fake tool view.

#include "photos/pictureimport.h"

#include "importfakes.h"

#include "common/filesizelimit.h"
#include "common/labappenv.h"
#include "common/tempdir.h"
#include "core/shared/keyvaluefile.h"
#include "photos/importdialogs.h"

#include <gtest/gtest.h>

#include <QImageReader>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>

namespace fs = std::filesystem;
using fwtest::TempDir;
using fwtest::WriteFileBytes;

namespace {

// Registered while statics are initialised, so the environment is known to googletest before the
// tests start. Googletest takes ownership of the pointer, which is why nothing here deletes it.
const auto* const g_env = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Creates the parent folders first, so a test can name a nested path in a fresh temporary folder
// and get the file in one call.
void Put(const fs::path& p, std::string_view bytes)
{
    fs::create_directories(p.parent_path());
    WriteFileBytes(p, bytes);
}

// Members are destroyed in reverse order of declaration. The import comes last, so it goes first,
// while the host it was built on, the seams and the temporary folder still exist. Keep it last
// when adding members.
class ImportRoadTest : public ::testing::Test {
protected:
    TempDir dir;
    fwtest::ImportSeamsScope seams;
    fwtest::FakeImportHost host;
    std::unique_ptr<fw::CPictureImport> import;

    void SetUp() override
    {
        fwtest::LabApp();
        import = std::make_unique<fw::CPictureImport>(host, dir / "agent.txt");
        import->m_bShowUserInterface = false;
        // The pictures lie two folders below the card's root and hold a single byte each, so the
        // copy tests depend on files being found in subfolders and not on their being decodable
        // images.
        Put(dir / "card" / "DCIM" / "100X" / "a.jpg", "a");
        Put(dir / "card" / "DCIM" / "100X" / "b.jpg", "b");
        // The target must exist before a copy starts: CopyToAMissingTargetSaysItCouldNotCopy shows
        // that a copy into an absent folder ends with a message and loads nothing.
        fs::create_directories(dir / "target");
    }
};

// The folder picked in the browser is reported as removable, so the import asks first and, with
// the copy-first answer left at its default, copies in the background and then loads the target
// instead of the card.
TEST_F(ImportRoadTest, RemovableFolderAsksAndCopyFirstLoadsTheTarget)
{
    host.recent = {"/old"};
    seams.browser.answer.folder = (dir / "card").string();
    // x.jpg does not exist on the card. The copy goes by the folder and not by this list, as the
    // a.jpg that arrives in the target shows.
    seams.browser.answer.pictures = {(dir / "card" / "x.jpg").string()};
    seams.roads.removable = true;
    seams.roads.target = (dir / "target").string();
    import->GetPictures();
    EXPECT_EQ(seams.browser.asked.folder, "/old");   // starts in the first recent folder
    EXPECT_EQ(seams.roads.asked, 1);
    // GetPictures returns while the copy is still under way, so the progress dialog must be there
    // now and be gone once WaitForCopy has returned.
    ASSERT_TRUE(import->IsCopying());
    ASSERT_NE(import->Progress(), nullptr);
    ASSERT_TRUE(import->WaitForCopy(30000));
    EXPECT_EQ(import->Progress(), nullptr);
    // DCIM/100X/a.jpg arrives as a.jpg directly under the target; the card's subfolders are not
    // recreated.
    EXPECT_TRUE(fs::exists(dir / "target" / "a.jpg"));
    EXPECT_EQ(host.loaded, std::vector<std::string>{(dir / "target").string()});
    // The front of the recent list is the copy's target, not the card the user browsed to.
    EXPECT_EQ(host.recent.front(), (dir / "target").string());
    EXPECT_TRUE(host.shown.empty());
}

// Runs the same browser answer twice: first the question is cancelled, which must show nothing,
// then it is accepted without copying, which shows the pictures where they are.
TEST_F(ImportRoadTest, RemovableFolderViewedInPlaceOrCancelled)
{
    seams.browser.answer.folder = (dir / "card").string();
    seams.browser.answer.pictures = {"/p/b.jpg", "/p/a.jpg"};
    seams.roads.removable = true;
    seams.roads.askResult = fw::IDCANCEL;
    import->GetPictures();
    EXPECT_TRUE(host.shown.empty());
    seams.roads.askResult = fw::IDOK;
    seams.roads.copyFirst = false;
    import->GetPictures();
    ASSERT_EQ(host.shown.size(), 1u);
    // The browser answered b before a, so the list is put in order before the host gets it.
    EXPECT_EQ(host.shown[0], (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"}));
    EXPECT_EQ(host.recent.front(), (dir / "card").string());
    EXPECT_FALSE(import->IsCopying());
}

// The stored view style 3 goes into the browser, and the 4 it comes back with is stored, even
// though the folder turned out to have no pictures.
TEST_F(ImportRoadTest, NoPicturesSaysSoAndViewStyleIsKept)
{
    seams.dialogs.ints["GetPictures/viewstyle"] = 3;
    seams.browser.answer.folder = "/empty";
    seams.browser.answer.viewStyle = 4;
    import->GetPictures();
    EXPECT_EQ(seams.browser.asked.viewStyle, 3);
    EXPECT_EQ(seams.dialogs.ints["GetPictures/viewstyle"], 4);
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"GETPICTURES_NOPICTURES"});
    // The host is handed one empty picture name, and the folder without pictures does not enter
    // the recent list.
    EXPECT_EQ(host.currentPictures, std::vector<std::string>{""});
    EXPECT_TRUE(host.recent.empty());
}

// In editor mode the host is settled once before the single picture opens. The order of the two
// names matters: the empty one is handed over first, then the chosen picture.
TEST_F(ImportRoadTest, EditorModeOpensTheSinglePicture)
{
    host.editor = true;
    seams.browser.answer.folder = "/pics";
    seams.browser.answer.pictures = {"/pics/a.jpg"};
    seams.browser.answer.singlePicture = "/pics/a.jpg";
    import->GetPictures();
    EXPECT_EQ(host.settled, 1);
    EXPECT_TRUE(seams.browser.asked.editorMode);
    EXPECT_EQ(host.currentPictures, (std::vector<std::string>{"", "/pics/a.jpg"}));
}

// The index selects among the recent folders: 1 of {/one, /two} loads /two and puts it in front,
// -1 does nothing, and the index just past the last folder opens the browser.
TEST_F(ImportRoadTest, RecentFolderBox)
{
    host.recent = {"/one", "/two"};
    import->OnRecentFolderSelected(1);
    EXPECT_EQ(host.loaded, std::vector<std::string>{"/two"});
    EXPECT_EQ(host.recent.front(), "/two");
    import->OnRecentFolderSelected(-1);   // no choice: nothing
    EXPECT_EQ(seams.browser.calls, 0);
    // The browser is cancelled so that the last selection can be judged by the call count alone,
    // without a folder being loaded.
    seams.browser.result = fw::IDCANCEL;
    import->OnRecentFolderSelected(2);    // the entry after the folders
    EXPECT_EQ(seams.browser.calls, 1);
}

// The browser's result 129 sends GetPictures on to the device road, where the fake source dialog
// answers with a volume that is not to be copied.
TEST_F(ImportRoadTest, CameraEntryRunsTheDeviceRoadAndAVolumeIsViewedAsATree)
{
    seams.browser.result = 129;
    seams.roads.choice = {"/media/u/CARD", false, false};
    import->GetPictures();
    EXPECT_EQ(seams.roads.selectCalls, 1);
    // A slash is added to the chosen volume, and the same form goes into both the loaded and the
    // recent folders. No target is asked for, because nothing is copied.
    EXPECT_EQ(host.loaded, std::vector<std::string>{"/media/u/CARD/"});
    EXPECT_EQ(host.recent.front(), "/media/u/CARD/");
    EXPECT_EQ(seams.roads.copyWhereCalls, 0);
}

// The second field of the choice is now true, so the device road asks for a target and copies,
// ending in the same load as the browser's copy road.
TEST_F(ImportRoadTest, DriveCopiedFromTheDeviceRoad)
{
    seams.roads.choice = {(dir / "card").string(), true, false};
    seams.roads.target = (dir / "target").string();
    import->ImportFromDevice();
    ASSERT_TRUE(import->WaitForCopy(30000));
    EXPECT_TRUE(fs::exists(dir / "target" / "b.jpg"));
    EXPECT_EQ(host.loaded, std::vector<std::string>{(dir / "target").string()});
    // Cancel in the source dialog ends the road.
    seams.roads.selectResult = fw::IDCANCEL;
    import->ImportFromDevice();
    // Still 1 from the first run: after a cancelled source dialog the question for a target is not
    // reached.
    EXPECT_EQ(seams.roads.copyWhereCalls, 1);
}

// Holds the first copy at its start by replacing the thread starter, so the second StartCopy is
// certain to meet a running one however fast the disk is.
TEST_F(ImportRoadTest, SecondCopyIsRefusedWhileOneRuns)
{
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    import->m_StartThread = [&](std::function<void()> body) {
        // The body is captured by value because the starter's parameter is gone by the time the
        // new thread calls it. The mutex, condition and flag are taken by reference, so they have
        // to outlive that thread.
        return std::thread([&, body] {
            {
                std::unique_lock lock(m);
                cv.wait(lock, [&] { return release; });
            }
            body();
        });
    };
    ASSERT_TRUE(import->StartCopy((dir / "card").string(), (dir / "target").string()));
    fw::CDlgCopyProgress* first = import->Progress();
    EXPECT_FALSE(import->StartCopy((dir / "card").string(), (dir / "elsewhere").string()));
    // A refused start must leave the running copy's dialog alone, hence the comparison of pointers
    // and not just a check for null.
    EXPECT_EQ(import->Progress(), first);
    {
        // The flag is set under the mutex, so the change cannot fall between the waiter's test of
        // it and its going to sleep, which would lose the wake-up.
        std::lock_guard lock(m);
        release = true;
    }
    cv.notify_all();
    ASSERT_TRUE(import->WaitForCopy(30000));
    // The running copy kept its own target.
    EXPECT_EQ(host.loaded, std::vector<std::string>{(dir / "target").string()});
    EXPECT_TRUE(fs::exists(dir / "target" / "a.jpg"));
}

// The starter throws what std::thread throws when the system cannot create a thread. StartCopy has
// to turn that into a false result and undo what it had set up: the progress dialog and both
// flags.
TEST_F(ImportRoadTest, FailedThreadStartClosesTheProgressAndSaysSo)
{
    import->m_StartThread = [](std::function<void()>) -> std::thread {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    EXPECT_FALSE(import->StartCopy((dir / "card").string(), (dir / "target").string()));
    EXPECT_EQ(import->Progress(), nullptr);
    EXPECT_EQ(import->Flags().bContinue.load(), 0);
    EXPECT_EQ(import->Flags().bRunning.load(), 0);
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"GETPICTURES_CAMERAS_COULD_NOT_COPY"});
}

// StartCopy still succeeds here, since the missing folder comes to light in the copy itself; the
// message has been given by the time WaitForCopy returns.
TEST_F(ImportRoadTest, CopyToAMissingTargetSaysItCouldNotCopy)
{
    ASSERT_TRUE(import->StartCopy((dir / "card").string(), (dir / "gone").string()));
    ASSERT_TRUE(import->WaitForCopy(30000));
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"GETPICTURES_CAMERAS_COULD_NOT_COPY"});
    EXPECT_TRUE(host.loaded.empty());
}

// Keeps the copy from beginning until the cancel has reached the import. Two one-byte files could
// otherwise be copied before the cancel was handled.
TEST_F(ImportRoadTest, CancelFromTheProgressDialogEndsQuietly)
{
    std::promise<void> go;
    // A shared future, because std::function needs a callable that can be copied and a plain
    // std::future cannot be.
    std::shared_future<void> started = go.get_future().share();
    import->m_StartThread = [started](std::function<void()> body) {
        return std::thread([started, body] {
            started.wait();
            body();
        });
    };
    ASSERT_TRUE(import->StartCopy((dir / "card").string(), (dir / "target").string()));
    import->Progress()->OnCancel();   // posts the cancel to the import
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The cancel travels through the event queue, so events must be processed here for it to
    // arrive. The deadline turns a lost cancel into a failed check on the flag instead of an
    // endless loop.
    while (import->Flags().bContinue.load() != 0 && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    EXPECT_EQ(import->Flags().bContinue.load(), 0);
    // Now the copy body runs and finds bContinue already at 0.
    go.set_value();
    ASSERT_TRUE(import->WaitForCopy(30000));
    // A cancel by the user is not an error: no message appears and the target is not loaded.
    EXPECT_TRUE(seams.dialogs.messages.empty());
    EXPECT_TRUE(host.loaded.empty());
    EXPECT_EQ(import->Progress(), nullptr);
}

// The device road with a scanner of SANE's test backend.
TEST_F(ImportRoadTest, ScannerRoadSavesNumberedJpegsIntoTheTarget)
{
    // The third field marks a scanner, so the road leads to an acquisition instead of a file copy.
    // The name is the product name that the test backend reports.
    seams.roads.choice = {"frontend-tester", true, true};
    seams.roads.target = (dir / "target").string();
    import->ImportFromDevice();
    ASSERT_TRUE(import->WaitForAcquisition(60000));
    ASSERT_TRUE(fs::exists(dir / "target" / "0001.jpg"));
    QImageReader reader(QString::fromStdString((dir / "target" / "0001.jpg").string()));
    EXPECT_EQ(reader.format(), "jpeg");
    EXPECT_EQ(host.loaded.back(), (dir / "target").string());
    // A second acquisition counts from 1 again beside the first's file.
    import->ImportFromDevice();
    ASSERT_TRUE(import->WaitForAcquisition(60000));
    EXPECT_TRUE(fs::exists(dir / "target" / "0001_1.jpg"));
    // The image count is back at 1 for the second acquisition although its file is called
    // 0001_1.jpg: the suffix comes from the name being taken, not from the counter.
    EXPECT_EQ(import->TwainImageCount(), 1);
}

TEST_F(ImportRoadTest, NoMatchingDeviceSaysTwainError)
{
    EXPECT_FALSE(import->AcquireFrom("no such camera", (dir / "target").string()));
    EXPECT_EQ(seams.dialogs.messages, std::vector<std::string>{"TWAIN_ERROR"});
}

// ---- The hand-over file ----

void WriteHandOver(const fs::path& file, const std::vector<std::pair<std::string, std::string>>& entries)
{
    // Each pair becomes a line of its own, so {"path", "/pics"} is written as path=/pics. Nothing
    // is escaped, so a value must not hold a line break.
    std::string text;
    for (const auto& [k, v] : entries)
        text += k + "=" + v + "\n";
    WriteFileBytes(file, text);
}

// The entries are what the file says; the remaining fields are what the fakes must have recorded
// after one tick.
struct HandOverCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> entries;
    std::vector<std::string> loaded;
    std::vector<std::string> current;
    std::vector<std::string> messages;
    int copyWhereCalls;
};

// Goes through the forms with one import. A path loads the folder and a file opens the picture,
// while the camera form asks where to copy and then looks for the device, which is why the
// unmatched one expects a question as well as TWAIN_ERROR.
TEST_F(ImportRoadTest, HandOverForms)
{
    const std::vector<HandOverCase> cases = {
        {"folder form", {{"path", "/pics"}, {"file", "/pics/a.jpg"}}, {"/pics"}, {"/pics/a.jpg"}, {}, 0},
        {"file only", {{"file", "/pics/a.jpg"}}, {}, {"/pics/a.jpg"}, {}, 0},
        {"camera without a match",
         {{"twaincameramanufacturer", "Maker"}, {"twaincameraproductfamily", "Camera"},
          {"twaincameraproductname", "Nothing Here"}},
         {},
         {},
         {"TWAIN_ERROR"},
         1},
    };
    seams.roads.target = (dir / "target").string();
    for (const HandOverCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The fakes add up what they record, so the lists and the counter are emptied before each
        // form.
        host.loaded.clear();
        host.currentPictures.clear();
        seams.dialogs.messages.clear();
        seams.roads.copyWhereCalls = 0;
        WriteHandOver(dir / "agent.txt", c.entries);
        import->OnHandOverTimer();
        // Handling the file also removes it, which is what makes the second tick below find
        // nothing.
        EXPECT_FALSE(fs::exists(dir / "agent.txt"));
        EXPECT_EQ(host.loaded, c.loaded);
        EXPECT_EQ(host.currentPictures, c.current);
        EXPECT_EQ(seams.dialogs.messages, c.messages);
        EXPECT_EQ(seams.roads.copyWhereCalls, c.copyWhereCalls);
        // Nothing more on the next tick.
        import->OnHandOverTimer();
        EXPECT_EQ(host.currentPictures, c.current);
    }
}

TEST_F(ImportRoadTest, FileBeingWrittenIsNotTaken)
{
    // A second start writes beside the file and renames it into place.
    WriteHandOver(dir / "agent.txt.tmp", {{"path", "/pics"}});
    import->OnHandOverTimer();
    EXPECT_TRUE(host.loaded.empty());
    // A rename within one folder swaps the name in a single step, so the poll finds either no file
    // or the whole one.
    fs::rename(dir / "agent.txt.tmp", dir / "agent.txt");
    import->OnHandOverTimer();
    EXPECT_EQ(host.loaded, std::vector<std::string>{"/pics"});
}

TEST_F(ImportRoadTest, UndeletableFileIsHandledOnce)
{
    // The replaced remover counts its calls but deletes nothing, so the file is still there on the
    // second tick. Five attempts are expected over both ticks together, and the folder is loaded
    // once.
    int removes = 0;
    import->m_RemoveFile = [&](const fs::path&) { ++removes; };
    WriteHandOver(dir / "agent.txt", {{"path", "/pics"}, {"file", "/pics/a.jpg"}});
    import->OnHandOverTimer();
    import->OnHandOverTimer();
    EXPECT_EQ(host.loaded, std::vector<std::string>{"/pics"});
    EXPECT_EQ(removes, 5);
    // A new file in its place is handled again.
    WriteHandOver(dir / "agent.txt", {{"path", "/other/folder"}});
    import->OnHandOverTimer();
    EXPECT_EQ(host.loaded, (std::vector<std::string>{"/pics", "/other/folder"}));
}

// At start, a folder form left behind is deleted without being acted on, whereas a camera form
// stays on disk.
TEST_F(ImportRoadTest, StartDeletesAnOldFolderFormButKeepsTheCameraForm)
{
    WriteHandOver(dir / "agent.txt", {{"path", "/pics"}});
    import->OnInitialUpdate();
    EXPECT_FALSE(fs::exists(dir / "agent.txt"));
    EXPECT_TRUE(host.loaded.empty());
    WriteHandOver(dir / "agent.txt", {{"twaincameramanufacturer", "M"}, {"twaincameraproductname", "X"}});
    // A separate import is built on the same file so that its OnInitialUpdate is a first one too.
    fw::CPictureImport second(host, dir / "agent.txt");
    second.OnInitialUpdate();
    EXPECT_TRUE(fs::exists(dir / "agent.txt"));
}

// A scanned picture takes the first free number; it is written beside its
// name and put in place without replacing anything, never through a link
// planted under a temporary name, and a full disk leaves nothing behind.
TEST(SaveScannedPictureTest, FreeNamesNoLinksNothingLeftOnFailure)
{
    TempDir dir;
    QImage image(24, 16, QImage::Format_RGB32);
    image.fill(Qt::blue);
    // The planted links all point here, so unchanged content afterwards proves that no write went
    // through them.
    WriteFileBytes(dir / "victim.txt", "victim");
    // Takes the plain name for number 1, which pushes the picture to 0001_1.jpg, the name the
    // links are built around.
    WriteFileBytes(dir / "0001.jpg", "taken");
    for (const char* planted : {"0001_1.jpg.part", "0001_1.jpg.tmp", "0001_1.jpg.tmp.tmp"})
        fs::create_symlink(dir / "victim.txt", dir / planted);

    EXPECT_EQ(fw::SaveScannedPicture(dir.path().string(), 1, image), (dir / "0001_1.jpg").string());
    EXPECT_EQ(QImageReader(QString::fromStdString((dir / "0001_1.jpg").string())).size(), QSize(24, 16));
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "victim.txt"), "victim");
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "0001.jpg"), "taken");

    {
        // Sixteen bytes is less than any JPEG of this image needs, so the save must fail part-way.
        // An empty string reports the failure.
        fwtest::FileSizeLimit full(16);
        ASSERT_TRUE(full.Ok());
        EXPECT_EQ(fw::SaveScannedPicture(dir.path().string(), 2, image), "");
    }
    EXPECT_FALSE(fs::exists(dir / "0002.jpg"));
    int entries = 0;
    // Links are counted as entries in their own right, so a leftover temporary file of any name
    // would raise the total.
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path()))
        ++entries;
    EXPECT_EQ(entries, 6);   // victim, the two pictures and the three links
}

} // namespace
