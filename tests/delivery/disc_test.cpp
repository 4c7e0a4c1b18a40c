// Disc burning: the media, speed and label rules, the writer-control view
// and the burn-thread view on fakes (disc checks, progress, cancel) and both
// on a file standing in for the drive, read back with libisofs.

#include "delivery/deliverydocument.h"
#include "delivery/dvdwriterview.h"
#include "delivery/imapi2writerview.h"
#include "delivery/mediamessages.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "platform/burner.h"

#include "common/labappenv.h"
#include "common/randombytes.h"
#include "common/scopedenv.h"
#include "common/tempdir.h"
#include "fakedeliverydoc.h"
#include "viewtestutil.h"

#include <libisofs/libisofs.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProgressBar>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdarg>
#include <cstring>
#include <deque>
#include <thread>

namespace {
// While this is true, the sprintf replacement below keeps the library's write thread waiting. The
// test thread changes it while the write thread polls it, so it has to be atomic.
std::atomic<bool> g_holdWriteEnd {false};
// Kernel id of the thread that formatted the closing line, 0 until one has. The test waits for it
// to become non-zero and then uses it to watch that thread disappear.
std::atomic<pid_t> g_heldWriteThread {0};
} // namespace

// Declared here so that the replacement can pass its arguments on as a va_list. Formatting through
// a fortified sprintf instead would lead straight back into the replacement.
extern "C" int __vsprintf_chk(char* s, int flag, size_t slen, const char* format, va_list ap);

// Every fortified sprintf of the process comes here; the write test below
// holds one of the disc library's.
extern "C" int __sprintf_chk(char* s, int flag, size_t slen, const char* format, ...)
{
    // The whole format string must match, so other sprintf calls go through undelayed. If the
    // library worded this line differently, no id would be recorded and the write test would fail
    // in its wait.
    if (std::strcmp(format, "Write thread on drive %d ended") == 0) {
        // The id is stored before the hold is looked at, so a thread that arrives after the
        // release is still identified. The wait below lasts at most 6000 rounds of 10 ms, about a
        // minute.
        g_heldWriteThread = gettid();
        // Until the test lets go; bounded so a failed test cannot hang here.
        for (int i = 0; i < 6000 && g_holdWriteEnd; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    va_list ap;
    va_start(ap, format);
    const int n = __vsprintf_chk(s, flag, slen, format, ap);
    va_end(ap);
    return n;
}

namespace {

namespace fs = std::filesystem;
using fwtest::FakeDeliveryDoc;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

using fwtest::SaveShot;
using fwtest::WaitUntil;

// The library scans in a thread of its own; ending the library while that
// thread still runs frees what it uses, and the program dies later, anywhere.
// Each scan here must have ended before its burner goes.
TEST(DiscScan, TheDriveScanHasEndedBeforeTheLibraryEnds)
{
    fwtest::ScopedEnv noDrive(fw::kBurnerDriveVariable, nullptr);
    std::vector<fw::BurnerDriveInfo> first;
    // The burner is built and destroyed inside the loop body, so twenty library starts and ends
    // follow one another in one process. A scan thread left behind by one round would meet the end
    // of the library or the next start.
    for (int round = 0; round < 20; ++round) {
        fw::CBurner burner;
        const std::vector<fw::BurnerDriveInfo> drives = burner.ScanDrives();
        if (round == 0)
            first = drives;
        // The first round is the yardstick, since the number of drives depends on the machine. No
        // drives at all is fine as long as later rounds agree.
        ASSERT_EQ(first.size(), drives.size()) << round;
    }
}

TEST(DiscScan, TheScanIsAskedUntilItHasEndedOrPatienceRunsOut)
{
    struct Case {
        // What the scan callback returns, ask by ask. 0 means still running and any other value
        // ends the wait, negative ones included: 0, 0, 0, 2 ends on the fourth ask with result 2,
        // and 0, -1 on the second with -1.
        std::vector<int> answers;   // the last one repeats
        int patienceMs;
        bool ended;
        int result;
        // Exact number of asks expected. 0 marks the case that runs out of patience, where the
        // number depends on timing and just has to be more than one.
        size_t asks;
    } cases[] = {
        {{1}, 1000, true, 1, 1},
        {{0, 0, 0, 2}, 60000, true, 2, 4},
        {{0, -1}, 60000, true, -1, 2},
        {{0}, 50, false, 0, 0},
    };
    for (const Case& c : cases) {
        size_t asked = 0;
        // 7 is none of the answers, so a result left unset would show. The case that runs out of
        // patience expects 0 here, so the result is written on that way out too.
        int result = 7;
        // The callback counts its own calls through asked++ and holds the index at the last
        // answer. The 1 is the pause between asks in milliseconds, which gives the 50 ms case time
        // for several.
        const bool ended = fw::WaitForDriveScan(
            [&] { return c.answers[std::min(asked++, c.answers.size() - 1)]; }, c.patienceMs, 1, result);
        EXPECT_EQ(c.ended, ended) << c.answers.size();
        EXPECT_EQ(c.result, result) << c.answers.size();
        if (c.asks)
            EXPECT_EQ(c.asks, asked);
        else
            EXPECT_GT(asked, 1u);
    }
}

// The disc library's write thread says the drive is idle and only then ends:
// it formats a last line for its messenger ("Write thread on drive %d
// ended") and hands it over. Holding that sprintf holds the thread's end.
TEST(DiscWrite, TheLibrariesOutliveAWriteThreadThatEndsLate)
{
    fwtest::TempDir dir;
    fs::create_directory(dir / "order");
    fwtest::WriteFileBytes(dir / "order" / "a.jpg", fwtest::XorShiftBytes(5000, 7));
    // The stdio: prefix makes the disc library use an ordinary file as its drive, so the real
    // write thread runs without any hardware.
    const std::string drive = "stdio:" + (dir / "disc.iso").string();
    fwtest::ScopedEnv env(fw::kBurnerDriveVariable, drive);
    // Set before the burner exists. Set after Write, it could come too late: the thread might
    // already have formatted its line and ended, and nothing would be left to outlive the burner.
    g_holdWriteEnd = true;
    {
        // The inner block is the point of the test: the burner is destroyed at its closing brace
        // while the write thread cannot yet have ended. The ASSERTs make sure a write really took
        // place before that.
        fw::CBurner burner;
        ASSERT_TRUE(burner.Open(drive));
        ASSERT_EQ(burner.BuildImage((dir / "order").string(), "", "LATE", nullptr), fw::BurnerResult::Ok);
        ASSERT_EQ(burner.Write(nullptr), fw::BurnerResult::Ok);
    }
    // The burner has gone; the thread, held or still on its way to the hold,
    // must find the libraries as it left them once let go, and end.
    g_holdWriteEnd = false;
    // The thread may reach its closing line only after the release, so the id is waited for here
    // instead of being read at once.
    ASSERT_TRUE(WaitUntil([] { return g_heldWriteThread != 0; }, 60000));
    // Linux keeps a directory under /proc/self/task for each live thread and removes it when the
    // thread ends. The library owns this thread, so the test cannot join it and watches the
    // directory instead.
    const fs::path task = "/proc/self/task/" + std::to_string(g_heldWriteThread.load());
    EXPECT_TRUE(WaitUntil([&] { return !fs::exists(task); }, 60000));
}

TEST(DiscRules, MediaCodesProfilesSpeedsLabelsAndProgress)
{
    for (int code : {0, 1, 2, 3, 9, 10, 252})
        EXPECT_EQ(fw::MediaTextOfCode(code), "DVD media") << code;
    for (int code : {253, 255})
        EXPECT_EQ(fw::MediaTextOfCode(code), "CD media") << code;
    // These are the neighbours of the accepted codes, such as 4, 8, 11, 251 and 254, and values
    // just outside a byte. A range check in place of the exact codes would fail here.
    for (int code : {-1, 4, 8, 11, 251, 254, 256})
        EXPECT_EQ(fw::MediaTextOfCode(code), "No Disc") << code;

    // The cap is chosen by the media text: 5540 for DVD and 2816 for CD. 9000 lies above both and
    // is cut to the cap, while 1800 lies below both and must come back unchanged.
    EXPECT_EQ(fw::CappedWriteSpeed(9000, fw::MediaTextOfCode(9)), 5540);
    EXPECT_EQ(fw::CappedWriteSpeed(9000, fw::MediaTextOfCode(253)), 2816);
    EXPECT_EQ(fw::CappedWriteSpeed(1800, fw::MediaTextOfCode(253)), 1800);
    EXPECT_EQ(fw::CappedWriteSpeed(1800, fw::MediaTextOfCode(9)), 1800);

    // The pseudo flag outranks the profile number: 0xffff and even 0 count as DVD when it is set,
    // while 0 without it is no medium. That is how a file drive gets past the media check.
    const struct {
        int profile;
        bool pseudo;
        fw::BurnerMedia media;
    } profiles[] = {
        {0x09, false, fw::BurnerMedia::Cd},   {0x0a, false, fw::BurnerMedia::Cd},
        {0x08, false, fw::BurnerMedia::Cd},   {0x11, false, fw::BurnerMedia::Dvd},
        {0x1a, false, fw::BurnerMedia::Dvd},  {0x2b, false, fw::BurnerMedia::Dvd},
        {0x41, false, fw::BurnerMedia::None}, {0, false, fw::BurnerMedia::None},
        {0xffff, true, fw::BurnerMedia::Dvd}, {0, true, fw::BurnerMedia::Dvd},
    };
    for (const auto& p : profiles)
        EXPECT_EQ(fw::MediaOfProfile(p.profile, p.pseudo), p.media) << p.profile;

    // A label keeps 16 characters. "Framewright order" has 17, so its last letter goes, and the
    // shorter label stays as it is.
    EXPECT_EQ(fw::CutVolumeLabel("Framewright order"), "Framewright orde");
    EXPECT_EQ(fw::CutVolumeLabel("short"), "short");
    // The limit counts characters, not bytes: the 16 characters kept here take 20 bytes in UTF-8.
    // The literal is split after \x9C and \x9F because the letters b and e that follow would be
    // read as further hex digits.
    EXPECT_EQ(fw::CutVolumeLabel("\xC3\x9C" "bergr\xC3\xB6\xC3\x9F" "enauftr\xC3\xA4ge"),
              "\xC3\x9C" "bergr\xC3\xB6\xC3\x9F" "enauftr\xC3\xA4");
    // A character beyond UCS-2 takes two places and is never cut in half.
    EXPECT_EQ(fw::CutVolumeLabel("123456789012345\xF0\x9F\x93\xB7"), "123456789012345");

    // The bars: rendering, the image (0 to 50) and the write (50 to 100).
    EXPECT_EQ(fw::RenderProgress(1, 3), 34);
    // The expected values are the whole percent plus one, held at 100: 1 of 4 gives 25 + 1 = 26,
    // and 3 of 3 would give 101. A total of 0 gives 0 instead of a division by zero.
    EXPECT_EQ(fw::RenderProgress(1, 4), 26);
    EXPECT_EQ(fw::RenderProgress(3, 3), 100);
    EXPECT_EQ(fw::RenderProgress(1, 0), 0);
    // The arguments are done, total, width and start of the section. The image section gives 10 *
    // 50 / 10 + 0 + 1 = 51, and half of the write gives 500 * 50 / 1000 + 50 + 1 = 76.
    EXPECT_EQ(fw::ScaledProgress(10, 10, 50, 0), 51);
    EXPECT_EQ(fw::ScaledProgress(500, 1000, 50, 50), 76);
    EXPECT_EQ(fw::ScaledProgress(0, 1000, 50, 50), 51);
    EXPECT_EQ(fw::ScaledProgress(1000, 1000, 50, 50), 100);
    // A sector holds 2048 bytes and a KB counts 1000 here. 3613000 / 2048 is 1764.16 and 1200 *
    // 2048 / 1000 is 2457.6, both cut to whole numbers, so converting there and back can lose one.
    EXPECT_EQ(fw::KbPerSecondToSectors(3613), 1764);
    EXPECT_EQ(fw::SectorsToKbPerSecond(1200), 2457);
}

// ---- The writer-control view on a fake control ---------------------------------------------

struct FakeControl : fw::IDvdWriterControl {
    // Actions are logged by call number and arguments, in order. Queries such as MediaCode or
    // LayoutSize, and PutOption, Set66 and Query39, leave no entry, so the indexes used in the
    // tests count logged actions alone.
    std::vector<std::string> calls;
    // Scripted answers, one per look; the last one repeats. 253 is one of the codes that read as
    // CD media, so by default a blank CD is in the drive.
    std::deque<int> mediaCodes{253};
    std::deque<int> notBlank{0};
    int maxSpeed = 9000;
    // The order fits by default, 100 against 1000. A test that wants the size question raises
    // layout above room.
    int64_t layout = 100, room = 1000;
    bool writerFound = true;
    QObject* context = nullptr;
    fw::WriterEventHandler handler;

    template <class T>
    static T Next(std::deque<T>& q)
    {
        // The front value is copied before the pop and the last element is never removed, so a
        // script may be shorter than the number of looks. The queue must not start empty, since
        // front() would then be undefined.
        T v = q.front();
        if (q.size() > 1)
            q.pop_front();
        return v;
    }
    void SetEventHandler(QObject* c, fw::WriterEventHandler h) override
    {
        // The handler is kept, but the fake raises no events by itself. The tests call
        // OnWriterEvent on the view in place of the control.
        context = c;
        handler = std::move(h);
    }
    bool Init(bool) override { calls.push_back("68"); return true; }
    int DriveCount() override { return 2; }
    // Of the two drives only index 1 can pass, so the view has to go on past the first. With
    // writerFound false neither passes.
    bool TestDrive(int i) override { return writerFound && i == 1; }
    bool IsWriter(int) override { return true; }
    // The text is the selector itself, so the status line in the first view test shows which three
    // texts were fetched and in what order: "26: 27 28".
    std::string DriveText(int which, int) override { return std::to_string(which); }
    bool LoadDisc(bool in) override { calls.push_back(in ? "30(1)" : "30(0)"); return true; }
    int MediaCode() override { return Next(mediaCodes); }
    int NotBlank() override { return Next(notBlank); }
    bool AddFiles(const std::string& p, const std::string& d) override
    {
        calls.push_back("52(" + p + "," + d + ")");
        return true;
    }
    int64_t LayoutSize() override { return layout; }
    int64_t DiscRoom() override { return room; }
    int MaxWriteSpeed() override { return maxSpeed; }
    bool SetWriteSpeed(int s) override { calls.push_back("36(" + std::to_string(s) + ")"); return true; }
    bool Query39(int) override { return true; }
    bool Set66(bool) override { return true; }
    void PutOption(int, int64_t) override {}
    void PutLabel(const std::string& l) override { calls.push_back("2(" + l + ")"); }
    bool StartWrite() override { calls.push_back("33"); return true; }
    void StopWrite() override { calls.push_back("38"); }
};

class TestDvdView : public fw::CDVDWriterView {
public:
    std::vector<std::string> asked;
    std::vector<size_t> askedAfterCalls;   // calls made when a question came
    std::deque<int> answers;
    // Not owned: SetControl moves the control into the view. The pointer serves to count the calls
    // made up to a question, and without it the count recorded is 0.
    FakeControl* control = nullptr;
    int Ask(const std::string& body, const std::string&, uint32_t, bool) override
    {
        asked.push_back(body);
        askedAfterCalls.push_back(control ? control->calls.size() : 0);
        // A question no test prepared for is cancelled, so the view gives up instead of asking
        // again without end. The tests without answers rely on this to reach the navigation.
        if (answers.empty())
            return fw::IDCANCEL;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

class DiscViewTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        doc.deliveryKind = fw::kDeliveryKindDisc;
        doc.orderFolder = (dir / "order").string();
        // The fields are name, bytes, external id, mask flag and mask bytes. Just the second file
        // has a mask, so a written disc holds four files: p1.jpg, p2.jpg, P2.png and photo.jpg.
        doc.files = {{"p1.jpg", fwtest::XorShiftBytes(70000, 11), "P1", false, ""},
                     {"p2.jpg", fwtest::XorShiftBytes(5000, 12), "P2", true, fwtest::XorShiftBytes(3000, 13)},
                     {"photo.jpg", fwtest::XorShiftBytes(123457, 14), "X", false, ""}};
        // The views find the document through this process-wide pointer, so it has to be set
        // before a test starts a view.
        fw::SetDeliveryDocument(&doc);
    }
    void TearDown() override
    {
        // Cleared while the fixture still exists, because doc is destroyed after this. Without the
        // factory reset, a later test meant for the file drive would get the fake burner of an
        // earlier one.
        fw::SetDeliveryDocument(nullptr);
        fw::SetBurnerFactory(nullptr);
    }

    fwtest::TempDir dir;
    FakeDeliveryDoc doc;
};

TEST_F(DiscViewTest, WriterViewGivesANonBlankDiscBackBeforeAskingAndCapsTheSpeed)
{
    TestDvdView view;
    auto control = std::make_unique<FakeControl>();
    // Taken before the unique_ptr is moved into the view, so the test can still script the control
    // and read its log.
    FakeControl* c = control.get();
    view.control = c;
    c->mediaCodes = {253};
    c->notBlank = {1, 0};             // not blank first, then a blank disc
    view.answers = {fw::IDOK};
    view.SetControl(std::move(control));
    view.m_nDiscWaitMs = 1;
    view.resize(800, 600);
    view.show();
    view.OnInitialUpdate();
    EXPECT_EQ(view.GetStatusText(), "26: 27 28");
    // Starting the write is the last action logged, so once "33" stands at the end the indexed
    // checks below find the whole sequence.
    ASSERT_TRUE(WaitUntil([&] { return !c->calls.empty() && c->calls.back() == "33"; }));
    ASSERT_EQ(view.asked, (std::vector<std::string>{"BURN_MSGBOX_IMPORT_FAIL"}));
    // The disc went out before the question and came in again after it.
    const std::vector<std::string> before(c->calls.begin(), c->calls.begin() + view.askedAfterCalls[0]);
    // Three entries come before the question, so askedAfterCalls[0] is 3. The checks below then
    // look at entries 3 to 6: tray in, files, speed, label.
    EXPECT_EQ(before, (std::vector<std::string>{"68", "30(1)", "30(0)"}));
    EXPECT_EQ(c->calls[view.askedAfterCalls[0]], "30(1)");
    EXPECT_EQ(c->calls[view.askedAfterCalls[0] + 1], "52(" + doc.orderFolder + "/*.*,/ZIVORDER)");
    // The fake offers 9000 and the disc is a CD, so the CD cap is what gets set.
    EXPECT_EQ(c->calls[view.askedAfterCalls[0] + 2], "36(2816)");
    EXPECT_EQ(c->calls[view.askedAfterCalls[0] + 3], "2(Framewright orde)");
    EXPECT_EQ(view.GetMediaText(), "CD media");
    EXPECT_EQ(view.GetBlankText(), "Blank");
    EXPECT_EQ(view.GetHeadText(), "Writing your order onto the disc...");

    // The control's events drive the rest.
    view.OnWriterEvent(fw::kEvWriting, {0, 30, 100});
    EXPECT_EQ(view.Progress()->value(), 30);
    EXPECT_EQ(view.GetStatusText(), "Writing your order onto the disc...");
    view.OnWriterEvent(fw::kEvProgress2, {0, 0, 0, 0, 0, 7, 8});
    // 7 of 8 is 87.5 percent, cut to 87. This event carries its count in the sixth and seventh
    // values, the writing event before it in the second and third.
    EXPECT_EQ(view.Progress()->value(), 87);
    view.OnWriterEvent(fw::kEvWriteEnd, {0});
    EXPECT_EQ(view.GetStatusText(), "Closing the disc...");
    SaveShot(view, "disc_writer_view.png");
    view.OnWriterEvent(fw::kEvEnded, {3, 3});
    ASSERT_TRUE(WaitUntil([&] { return !doc.pages.empty(); }));
    EXPECT_EQ(doc.pages, (std::vector<std::string>{"orderdone.htm"}));
    // A finished write ends on a page; giving up ends in a navigation. Checking both lists shows
    // the view took one way out and not both.
    EXPECT_TRUE(doc.navigations.empty());
}

TEST_F(DiscViewTest, WriterViewWithoutADiscAsksAfterTheSecondLookAndGivesUpOnCancel)
{
    TestDvdView view;
    auto control = std::make_unique<FakeControl>();
    FakeControl* c = control.get();
    view.control = c;
    c->mediaCodes = {254};
    // OK starts a second pair of looks at the same missing disc, and Cancel then ends the view.
    // Together with the two looks per question that makes four times closing the tray.
    view.answers = {fw::IDOK, fw::IDCANCEL};
    view.SetControl(std::move(control));
    view.m_nDiscWaitMs = 1;
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    EXPECT_EQ(view.asked, (std::vector<std::string>{"BURN_MSGBOX_NO_DISC_IN_WRITER", "BURN_MSGBOX_NO_DISC_IN_WRITER"}));
    // Each question comes after two looks, each after closing the tray.
    EXPECT_EQ(std::count(c->calls.begin(), c->calls.end(), "30(1)"), 4);
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
}

TEST_F(DiscViewTest, WriterViewLeavesAtOnceWithoutAWriterAndStopsOnFailures)
{
    {
        TestDvdView view;
        auto control = std::make_unique<FakeControl>();
        control->writerFound = false;
        view.SetControl(std::move(control));
        view.OnInitialUpdate();
        ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
        EXPECT_TRUE(view.asked.empty());
        EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    }
    // Both blocks share the document. Without this the wait in the second one would be satisfied
    // at once by the navigation of the first.
    doc.navigations.clear();
    {
        TestDvdView view;
        auto control = std::make_unique<FakeControl>();
        // 2000 against the default room of 1000. No answer is prepared, so the question is
        // cancelled and the view leaves.
        control->layout = 2000;   // larger than the disc
        view.SetControl(std::move(control));
        view.m_nDiscWaitMs = 1;
        view.OnInitialUpdate();
        ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
        EXPECT_EQ(view.asked, (std::vector<std::string>{"BURN_ORDER_TOO_BIG"}));
    }
}

// ---- The burn-thread view on a fake writer ---------------------------------------------------

struct FakeBurnerState {
    // Guards calls and discs, which the burn thread uses while the test or the view's Ask may look
    // at them. speed and blockUntilCancel have no guard and are set before the view starts its
    // thread.
    std::mutex lock;
    std::vector<std::string> calls;
    std::deque<std::pair<fw::BurnerMedia, bool>> discs{{fw::BurnerMedia::Dvd, true}};
    int speed = 0;
    bool blockUntilCancel = false;
    std::atomic<bool> writing{false};
    void Call(std::string c)
    {
        std::lock_guard g(lock);
        calls.push_back(std::move(c));
    }
};

class FakeBurner : public fw::IBurner {
public:
    // The state is shared, not owned alone, so the test can read the log after the burner is gone,
    // and a burn thread that outlives the view still has it.
    explicit FakeBurner(std::shared_ptr<FakeBurnerState> s) : m_s(std::move(s)) {}
    std::vector<fw::BurnerDriveInfo> ScanDrives() override { return {{"/dev/sr9", "VENDOR", "WRITER", "1.0", true}}; }
    bool Open(const std::string& a) override
    {
        m_info = {a, "VENDOR", "WRITER", "1.0", true};
        return true;
    }
    void Close(bool) override {}
    bool IsOpen() const override { return true; }
    const fw::BurnerDriveInfo& Drive() const override { return m_info; }
    void LoadTray() override { m_s->Call("load"); }
    void Eject() override { m_s->Call("eject"); }
    // Takes the next disc from the script and remembers it, because IsBlank answers for the disc
    // seen last. A caller has to ask for the media first; the final disc of the script stays in
    // the drive.
    fw::BurnerMedia GetMedia() override
    {
        std::lock_guard g(m_s->lock);
        m_disc = m_s->discs.front();
        if (m_s->discs.size() > 1)
            m_s->discs.pop_front();
        return m_disc.first;
    }
    bool IsBlank() override { return m_disc.second; }
    int GetMaxWriteSpeed() override { return m_s->speed; }
    void SetWriteSpeed(int kb) override { m_s->Call("speed " + std::to_string(kb)); }
    int64_t GetFreeSectors() override { return 1000000; }
    fw::BurnerResult BuildImage(const std::string&, const std::string& d, const std::string& label,
                                const std::function<void(int, int)>& added) override
    {
        // Ten files are reported one by one, so the last report is 10 of 10 and puts the bar at
        // 51. The callback is called without a check and must not be empty.
        m_s->Call("image " + d + " " + label);
        for (int i = 1; i <= 10; ++i)
            added(i, 10);
        return fw::BurnerResult::Ok;
    }
    void SetVolumeLabel(const std::string&) override {}
    int64_t GetImageSectors() const override { return 1000; }
    fw::BurnerResult Write(const std::function<void(const fw::BurnerProgress&)>& progress) override
    {
        // Raised before the first report, so a test that waits for it knows the burn thread is
        // inside Write.
        m_s->writing = true;
        fw::BurnerProgress p;
        progress(p);
        p.phase = fw::BurnerPhase::Writing;
        // The write starts at sector 100 and has 1000 sectors to go. Standing at 600 it has done
        // 500 of them, which the view shows as 76; the later 1100 is the full count.
        p.startSector = 100;
        p.sectorCount = 1000;
        p.lastSector = 600;
        progress(p);
        // Holds the write at half until Cancel sets the flag. Progress goes on being reported in
        // each round, so the caller's callback keeps running and has its chance to notice a stop.
        while (m_s->blockUntilCancel && !m_cancel) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            progress(p);
        }
        if (m_cancel)
            return fw::BurnerResult::Cancelled;
        p.lastSector = 1100;
        progress(p);
        p.phase = fw::BurnerPhase::Finalizing;
        progress(p);
        p.phase = fw::BurnerPhase::Completed;
        progress(p);
        return fw::BurnerResult::Ok;
    }
    // Only sets a flag, which a blocked Write sees within a round of about 5 ms. Nothing clears it
    // again, so a burner once cancelled stays cancelled.
    void Cancel() override { m_cancel = true; }

private:
    std::shared_ptr<FakeBurnerState> m_s;
    fw::BurnerDriveInfo m_info;
    std::pair<fw::BurnerMedia, bool> m_disc;
    std::atomic<bool> m_cancel{false};
};

class TestImapi2View : public fw::CIMAPI2WriterView {
public:
    std::vector<std::string> asked;
    std::vector<std::string> askedAfter;   // the fake's last call when asked
    // Starts true and stays true as long as every question arrives on the application's thread.
    // One question from the burn thread turns it false for good.
    bool askedOnUiThread = true;
    std::deque<int> answers;
    std::shared_ptr<FakeBurnerState> state;
    std::vector<int> progressSeen;
    TestImapi2View()
    {
        // Records each change of the bar, so a value it merely passes through, such as 51 or 76,
        // can still be checked when it already stands at 100.
        QObject::connect(Progress(), &QProgressBar::valueChanged, [this](int v) { progressSeen.push_back(v); });
    }
    int Ask(const std::string& body, const std::string&, uint32_t, bool) override
    {
        asked.push_back(body);
        askedOnUiThread = askedOnUiThread && QThread::currentThread() == qApp->thread();
        // Tests that do not look at the order of calls leave state unset, and askedAfter then
        // stays empty. Otherwise the lock is needed because the burn thread may be adding to the
        // log.
        if (state) {
            std::lock_guard g(state->lock);
            askedAfter.push_back(state->calls.empty() ? "" : state->calls.back());
        }
        if (answers.empty())
            return fw::IDCANCEL;
        const int a = answers.front();
        answers.pop_front();
        return a;
    }
};

TEST_F(DiscViewTest, BurnThreadViewShowsImageAndWriteProgressAndEndsOnTheOrderDonePage)
{
    auto state = std::make_shared<FakeBurnerState>();
    state->discs = {{fw::BurnerMedia::Cd, false}, {fw::BurnerMedia::Cd, true}};
    // 1764 sectors come to 3612 KB, which converts back to 1763 because both steps cut. One KB
    // more gives 3613 and so 1764 again, well above the cap of 1200 sectors, and the view has to
    // set 2457.
    state->speed = fw::SectorsToKbPerSecond(1764) + 1;
    // The lambda holds its own reference to the state, and the factory can make any number of
    // burners that share one log.
    fw::SetBurnerFactory([state] { return std::make_unique<FakeBurner>(state); });
    TestImapi2View view;
    view.state = state;
    view.answers = {fw::IDOK};
    view.m_nDiscWaitMs = 1;
    view.resize(800, 600);
    view.show();
    view.OnInitialUpdate();
    // Waits for either way out, so a burn that gives up fails at the next check instead of using
    // up the whole wait.
    ASSERT_TRUE(WaitUntil([&] { return !doc.pages.empty() || !doc.navigations.empty(); }));
    EXPECT_EQ(doc.pages, (std::vector<std::string>{"orderdone.htm"}));
    EXPECT_TRUE(view.askedOnUiThread);
    EXPECT_EQ(view.asked, (std::vector<std::string>{"BURN_MSGBOX_IMPORT_FAIL"}));
    EXPECT_EQ(view.askedAfter, (std::vector<std::string>{"eject"}));
    const std::vector<std::string> calls = state->calls;
    EXPECT_NE(std::find(calls.begin(), calls.end(), "image ZIVORDER Framewright orde"), calls.end());
    EXPECT_NE(std::find(calls.begin(), calls.end(), "speed 2457"), calls.end());   // 1200 sectors a second
    // 10 of 10 files stand at 51, half the sectors at 76.
    EXPECT_NE(std::find(view.progressSeen.begin(), view.progressSeen.end(), 51), view.progressSeen.end());
    EXPECT_NE(std::find(view.progressSeen.begin(), view.progressSeen.end(), 76), view.progressSeen.end());
    EXPECT_EQ(view.Progress()->value(), 100);
    EXPECT_EQ(view.GetStatusText(), "Closing the disc...");
    EXPECT_TRUE(view.IsFinished());
    SaveShot(view, "disc_burn_thread_view.png");
}

// Once the pages are made the writer looks at the disc for a while before
// anything can be counted: the bar runs busy meanwhile and the status names
// the step; the write's first count ends that.
TEST_F(DiscViewTest, TheBarRunsBusyWhileTheWriterLooksAtTheDisc)
{
    // The pages are made; the disc is still being looked at.
    const auto looking = [](fw::CDiscViewBase& view) {
        view.resize(800, 600);
        view.show();
        view.OnInitialUpdate();
        EXPECT_TRUE(WaitUntil([&] { return view.GetHeadText() == "Writing your order onto the disc..."; }));
        // A Qt progress bar with minimum and maximum both 0 shows a moving busy bar instead of a
        // share.
        EXPECT_EQ(view.Progress()->maximum(), 0);
        EXPECT_EQ(view.GetStatusText(), "Preparing the disc...");
    };
    {
        TestDvdView view;
        view.SetControl(std::make_unique<FakeControl>());
        // Ten minutes between looks keeps the view in its disc check for the whole test. With a
        // short wait the fakes would go on to the write and end the busy state by themselves.
        view.m_nDiscWaitMs = 600000;
        looking(view);
        SaveShot(view, "disc_writer_view_looking.png");
        view.OnWriterEvent(fw::kEvWriting, {0, 30, 100});
        EXPECT_EQ(view.Progress()->maximum(), 100);
        EXPECT_EQ(view.Progress()->value(), 30);
    }
    auto state = std::make_shared<FakeBurnerState>();
    state->discs = {{fw::BurnerMedia::Cd, true}};
    fw::SetBurnerFactory([state] { return std::make_unique<FakeBurner>(state); });
    TestImapi2View view;
    view.m_nDiscWaitMs = 600000;
    looking(view);
    fw::CBurnStatus added;
    added.kind = fw::kBurnFileAdded;
    added.filesAdded = 5;
    added.totalFiles = 10;
    // The test pushes the status in place of the burn thread. 5 of 10 files is 5 * 50 / 10 + 1 =
    // 26 on the bar, and the range must be back at 100 for that to mean anything.
    view.Control()->Push(added);
    ASSERT_TRUE(WaitUntil([&] { return view.Progress()->maximum() == 100; }));
    EXPECT_EQ(view.Progress()->value(), 26);
}

TEST_F(DiscViewTest, BurnThreadViewLeavesASpeedAtTheCapAlone)
{
    auto state = std::make_shared<FakeBurnerState>();
    state->discs = {{fw::BurnerMedia::Cd, true}};
    // 1200 sectors become 2457 KB, and these convert back to 1199, which is not above the cap. The
    // view therefore has no reason to set a speed.
    state->speed = fw::SectorsToKbPerSecond(1200);
    fw::SetBurnerFactory([state] { return std::make_unique<FakeBurner>(state); });
    TestImapi2View view;
    view.m_nDiscWaitMs = 1;
    view.OnInitialUpdate();
    ASSERT_TRUE(WaitUntil([&] { return !doc.pages.empty(); }));
    for (const std::string& c : state->calls)
        EXPECT_EQ(c.rfind("speed", 0), std::string::npos) << c;
}

TEST_F(DiscViewTest, ACancelledWriteEndsWithoutAFailureBoxAndGoesBackToTheImport)
{
    auto state = std::make_shared<FakeBurnerState>();
    state->blockUntilCancel = true;
    fw::SetBurnerFactory([state] { return std::make_unique<FakeBurner>(state); });
    TestImapi2View view;
    view.m_nDiscWaitMs = 1;
    view.OnInitialUpdate();
    // Waiting for 76 as well as for the flag shows that the view has already taken in a count from
    // the running write, so the cancel lands in the middle of it.
    ASSERT_TRUE(WaitUntil([&] { return state->writing.load() && view.Progress()->value() == 76; }));
    // Prepared just before the cancel. A question that came earlier would have been cancelled and
    // would stand in asked, where the check below expects the abort question alone.
    view.answers = {fw::IDYES};
    view.OnCancel();
    ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }));
    EXPECT_EQ(view.asked, (std::vector<std::string>{"BURN_MSGBOX_ABORT_BURN_CD"}));
    EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
    EXPECT_EQ(view.GetStatusText(), "The disc was not written.");
    EXPECT_TRUE(doc.pages.empty());
}

TEST_F(DiscViewTest, AViewThatStopsWaitingLeavesTheBurnThreadItsControl)
{
    auto state = std::make_shared<FakeBurnerState>();
    state->blockUntilCancel = true;
    fw::SetBurnerFactory([state] { return std::make_unique<FakeBurner>(state); });
    std::shared_ptr<fw::CBurnControl> control;
    {
        TestImapi2View view;
        view.m_nDiscWaitMs = 1;
        view.OnInitialUpdate();
        ASSERT_TRUE(WaitUntil([&] { return state->writing.load(); }));
        // A second owner taken while the thread is writing. It keeps the control alive past the
        // view, so the checks after the block can still use it.
        control = view.Control();
    }
    // The view is gone; the thread ends on the stop flag, on a live control.
    EXPECT_TRUE(control->WaitThreadEnded(20000));
    EXPECT_EQ(control->m_nGo.load(), 0);
}

// ---- A file standing in for the drive -----------------------------------------------------------

struct IsoReadBack {
    std::string volumeId;
    std::map<std::string, std::string> files;   // path -> bytes
};

IsoReadBack ReadIso(const fs::path& image, const std::string& folder)
{
    IsoReadBack out;
    // Started and ended as the program does: the program keeps them up once
    // it has written, and an end here would pull them from under it.
    const fw::CBurner libraries;
    // All three start as null, so the releases at the end can skip whatever was not made. A failed
    // step falls through to them instead of returning early.
    IsoDataSource* src = nullptr;
    IsoReadOpts* opts = nullptr;
    IsoImage* iso = nullptr;
    EXPECT_GE(iso_data_source_new_from_file(image.c_str(), &src), 0);
    iso_read_opts_new(&opts, 0);
    // Names are taken from the Joliet tree, so they are compared as that tree stores them.
    iso_read_opts_set_preferjoliet(opts, 1);
    iso_image_new("read", &iso);
    if (src && iso_image_import(iso, src, opts, nullptr) >= 0) {
        // A missing volume id becomes an empty string, because building a std::string from a null
        // pointer is undefined.
        out.volumeId = iso_image_get_volume_id(iso) ? iso_image_get_volume_id(iso) : "";
        IsoNode* dirNode = nullptr;
        // Only 1 means the node was found; 0 and negative values do not. A missing folder leaves
        // files empty, which the count in ExpectOrderOnDisc then reports.
        if (iso_tree_path_to_node(iso, ("/" + folder).c_str(), &dirNode) == 1 && iso_node_get_type(dirNode) == LIBISO_DIR) {
            IsoDirIter* it = nullptr;
            iso_dir_get_children(reinterpret_cast<IsoDir*>(dirNode), &it);
            IsoNode* node = nullptr;
            while (iso_dir_iter_next(it, &node) == 1) {
                if (iso_node_get_type(node) != LIBISO_FILE)
                    continue;
                IsoStream* stream = iso_file_get_stream(reinterpret_cast<IsoFile*>(node));
                std::string bytes;
                if (iso_stream_open(stream) >= 0) {
                    char buf[65536];
                    int n;
                    // Both the end of the stream (0) and a read error (negative) stop the loop.
                    // After an error the bytes are incomplete and the comparison with the order
                    // fails.
                    while ((n = iso_stream_read(stream, buf, sizeof buf)) > 0)
                        bytes.append(buf, static_cast<size_t>(n));
                    iso_stream_close(stream);
                }
                // The key is the bare name inside the folder. Subfolders are skipped and not
                // searched.
                out.files[iso_node_get_name(node)] = bytes;
            }
            iso_dir_iter_free(it);
        }
    }
    if (iso)
        iso_image_unref(iso);
    if (opts)
        iso_read_opts_free(opts);
    if (src)
        iso_data_source_unref(src);
    return out;
}

class StdioDiscTest : public DiscViewTest {
protected:
    void SetUp() override
    {
        DiscViewTest::SetUp();
        image = dir / "disc.iso";
        env = std::make_unique<fwtest::ScopedEnv>(fw::kBurnerDriveVariable, "stdio:" + image.string());
    }
    void ExpectOrderOnDisc()
    {
        ASSERT_TRUE(fs::exists(image));
        const IsoReadBack disc = ReadIso(image, "ZIVORDER");
        EXPECT_EQ(disc.volumeId, "Framewright orde");
        std::map<std::string, std::string> expected;
        for (const auto& f : doc.files) {
            expected[f.name] = f.bytes;
            if (f.mask)
                expected[f.externalId + ".png"] = f.maskBytes;
        }
        // The equal count catches files that should not be there; the loop below catches missing
        // or altered ones.
        EXPECT_EQ(disc.files.size(), expected.size());
        for (const auto& [name, bytes] : expected) {
            auto it = disc.files.find(name);
            ASSERT_NE(it, disc.files.end()) << name;
            // Compared inside EXPECT_TRUE so that a mismatch names the file instead of printing
            // its bytes.
            EXPECT_TRUE(it->second == bytes) << name;
        }
    }

    // The view started on the file drive, until it ends on a page or leaves;
    // false when it never ended.
    template <class View>
    bool Write(View& view)
    {
        view.m_nDiscWaitMs = 1;
        view.OnInitialUpdate();
        return WaitUntil([&] { return !doc.pages.empty() || !doc.navigations.empty(); }, 60000);
    }
    // Either writer view writes the whole order under its folder, unasked.
    template <class View>
    void ExpectTheViewWritesTheOrder()
    {
        // No fake control and no factory is set, so the view works with the program's own writer,
        // which finds the file drive through the environment variable.
        View view;
        ASSERT_TRUE(Write(view));
        EXPECT_EQ(doc.pages, (std::vector<std::string>{"orderdone.htm"}));
        EXPECT_TRUE(view.asked.empty());
        // Written, the view no longer says the pages are being prepared.
        EXPECT_EQ(view.GetIntroText(), fw::AppText("BURN_PAGE_INTROTEXT_CD"));
        ExpectOrderOnDisc();
    }

    fs::path image;
    std::unique_ptr<fwtest::ScopedEnv> env;
};

TEST_F(StdioDiscTest, TheRecorderChecksFindTheFileDrive)
{
    EXPECT_TRUE(fw::IsImapi2RecorderAvailable());
    EXPECT_TRUE(fw::IsImapiRecorderAvailable());
    fw::CDlgCheckWriter dlg;
    // Nobody clicks here, so the dialog has to close itself with OK once it has found the drive.
    EXPECT_EQ(dlg.exec(), fw::IDOK);
    EXPECT_EQ(dlg.m_bWriterFound, 1);
    SaveShot(dlg, "disc_check_writer.png");
}

TEST_F(StdioDiscTest, TheBurnThreadViewWritesTheOrderUnderItsFolder)
{
    ExpectTheViewWritesTheOrder<TestImapi2View>();
}

TEST_F(StdioDiscTest, TheWriterControlViewWritesTheOrderUnderItsFolder)
{
    ExpectTheViewWritesTheOrder<TestDvdView>();
}

// A file that already holds a disc is no blank disc: the second order asks
// for a blank one and leaves the first on the image.
TEST_F(StdioDiscTest, AnImageHoldingAnOrderIsNeverWrittenOver)
{
    {
        TestImapi2View first;
        ASSERT_TRUE(Write(first));
        ASSERT_EQ(doc.pages, (std::vector<std::string>{"orderdone.htm"}));
    }
    const std::string written = fwtest::ReadFileBytes(image);
    ASSERT_FALSE(written.empty());

    // A generic lambda, because asked belongs to the two test views and not to a common base. An
    // ASSERT inside it leaves the lambda alone, not the test.
    const auto second = [&](auto& view) {
        // Write() cannot be used for the second order: doc.pages still holds the page of the
        // first, so its wait would end at once. This waits for a navigation instead, which the
        // unanswered and so cancelled question leads to.
        doc.navigations.clear();
        view.m_nDiscWaitMs = 1;
        view.OnInitialUpdate();
        ASSERT_TRUE(WaitUntil([&] { return !doc.navigations.empty(); }, 20000)) << ::testing::PrintToString(view.asked) << ::testing::PrintToString(doc.pages);
        EXPECT_EQ(doc.navigations, (std::vector<int>{2}));
        EXPECT_EQ(view.asked, (std::vector<std::string>{"BURN_MSGBOX_IMPORT_FAIL"}));
        EXPECT_TRUE(fwtest::ReadFileBytes(image) == written);
    };
    {
        TestImapi2View view;
        second(view);
    }
    {
        TestDvdView view;
        second(view);
    }
    ExpectOrderOnDisc();
}

} // namespace
