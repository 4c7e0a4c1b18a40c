// The foreground download dialog against the lab server on 127.0.0.1: its
// progress while a file comes in, files that must not arrive, Cancel, lists
// of files, credentials, the bandwidth limit, a resumed file and proxies.

#include "delivery/httpdownloaddlg.h"

#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/shared/textutil.h"
#include "tools/labserver.h"

#include "common/labappenv.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <QElapsedTimer>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <thread>

namespace {

namespace fs = std::filesystem;
using fw::CHttpDownloadDlg;
using fw::LabFault;

::testing::Environment* const g_app = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

// Binary mode keeps the bytes as they are. A file that cannot be opened reads as an empty string,
// so tests that care about absence ask fs::exists instead.
std::string ReadAll(const fs::path& file)
{
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

class DownloadDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(lab.Start());
        lab.AddFile("/big.bin", big);
        lab.AddFile("/a.txt", "first file");
        lab.AddFile("/c.txt", "third file");
    }

    fwtest::TempDir dir;
    fw::CLabServer lab;
    // 3 << 20 is 3145728 bytes. The percentages, ranges and durations expected in the tests are
    // worked out from this size.
    const std::string big = fwtest::XorShiftBytes(3 << 20, 7);
};

TEST_F(DownloadDlgTest, ShowsProgressSpeedAndTimeLeftWhileTheFileComesIn)
{
    // The first answer breaks off halfway and the rest comes 1.5 s later: the
    // dialog stands at about half meanwhile and then completes the file.
    LabFault half;
    // Half is 1572864 bytes. The two faults are used up in the order they are queued: the cut hits
    // the first request and the delay hits the one that asks for the rest.
    half.answerCutAfterBytes = static_cast<int64_t>(big.size() / 2);
    lab.FailNext(1, half, "/big.bin");
    LabFault slow;
    slow.delayMs = 1500;
    lab.FailNext(1, slow, "/big.bin");

    CHttpDownloadDlg dlg;
    dlg.m_strURL = lab.Url("/big.bin");
    dlg.m_strLocalFile = (dir / "big.bin").string();
    dlg.m_strTitle = "Downloading";
    std::vector<int> seen;
    QString rate;
    QTimer sampler;
    // exec() runs its own event loop, so this timer goes on firing while the dialog is open. A
    // sample every 20 ms gives dozens of them during the 1.5 s standstill.
    QObject::connect(&sampler, &QTimer::timeout, [&] {
        seen.push_back(dlg.FileProgressBar()->value());
        // Keeps the last text that was not empty, so the rate can be checked after the dialog has
        // ended even if the label was cleared by then.
        if (!dlg.RateLabel()->text().isEmpty())
            rate = dlg.RateLabel()->text();
    });
    sampler.start(20);
    const int result = dlg.exec();
    sampler.stop();

    EXPECT_EQ(result, 1);
    EXPECT_EQ(ReadAll(dir / "big.bin"), big);
    EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(dir / "big.bin")));
    EXPECT_EQ(dlg.FileProgressBar()->value(), 100);
    EXPECT_EQ(dlg.FilePercentLabel()->text(), "100 %");
    EXPECT_EQ(dlg.OverallPercentLabel()->text(), "100 %");
    EXPECT_EQ(dlg.windowTitle(), "Downloading");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p >= 40 && p <= 60; }));
    // The bar must not fall back when the second request starts: the bytes of the first answer go
    // on counting.
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_TRUE(rate.contains("/s")) << rate.toStdString();
    EXPECT_TRUE(rate.contains("left")) << rate.toStdString();
    // The rest was asked for with a range.
    const auto requests = lab.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].Header("range"), "bytes=" + std::to_string(big.size() / 2) + "-");
}

TEST_F(DownloadDlgTest, AFileThatDoesNotArriveWholeFailsAndLeavesTheOldFile)
{
    struct Case {
        const char* name;
        std::string path;
        LabFault fault;
        // How many requests in a row get the fault; 0 queues none, for the path the server does
        // not have. The cut needs two, because after a single one the dialog fetches the rest and
        // succeeds.
        int times;
    };
    LabFault cut;
    cut.answerCutAfterBytes = 1000;
    LabFault unasked;
    unasked.rangeWithoutRequest = true;
    const Case cases[] = {
        {"missing", "/none.bin", {}, 0},
        {"cut twice", "/big.bin", cut, 2},
        {"206 without a range", "/big.bin", unasked, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Faults a case did not use up would otherwise hit the next case.
        lab.ClearFaults();
        if (c.times)
            lab.FailNext(c.times, c.fault, c.path);
        const fs::path target = dir / "target.bin";
        { std::ofstream(target) << "old"; }
        CHttpDownloadDlg dlg;
        dlg.m_strURL = lab.Url(c.path);
        dlg.m_strLocalFile = target.string();
        EXPECT_EQ(dlg.exec(), 2);
        // The old content survives because the new bytes are gathered in a part file beside the
        // target, and that one has to be gone after a failure.
        EXPECT_EQ(ReadAll(target), "old");
        EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(target)));
        EXPECT_EQ(dlg.StatusLabel()->text(), fwtest::LabApp().GetQText("DIALOG_DOWNLOAD_ERROR"));
    }
}

TEST_F(DownloadDlgTest, CancelEndsTheDownloadAndKeepsNothing)
{
    // Cancelled while the lab keeps the worker waiting, and while the window
    // is busy as the worker says it connects: that word, shown after the
    // cancel, must not replace the cancel's.
    for (const bool busyWindow : {false, true}) {
        LabFault slow;
        slow.delayMs = 3000;
        lab.FailNext(1, slow, "/big.bin");
        CHttpDownloadDlg dlg;
        dlg.m_strURL = lab.Url("/big.bin");
        dlg.m_strLocalFile = (dir / "big.bin").string();
        // With a delay of 0 the timer fires as soon as exec() runs its event loop. The sleep then
        // blocks the window's thread for 500 ms, so messages from the worker queue up and are
        // delivered after reject().
        QTimer::singleShot(busyWindow ? 0 : 200, &dlg, [&] {
            if (busyWindow)
                std::this_thread::sleep_for(std::chrono::milliseconds(500));
            dlg.reject();
        });
        EXPECT_EQ(dlg.exec(), 2);
        EXPECT_TRUE(dlg.IsAborted());
        EXPECT_FALSE(dlg.CancelButton()->isEnabled());
        EXPECT_EQ(dlg.StatusLabel()->text(), fwtest::LabApp().GetQText("DIALOG_DOWNLOAD_ABORT")) << busyWindow;
        EXPECT_FALSE(fs::exists(dir / "big.bin"));
        EXPECT_FALSE(fs::exists(CHttpDownloadDlg::PartFilePath(dir / "big.bin")));
    }
}

TEST_F(DownloadDlgTest, ListOfFilesStopsAtTheFirstFailure)
{
    CHttpDownloadDlg dlg;
    dlg.m_bMultiFile = true;
    // Each item is an address, a target and an optional timestamp, which becomes the file's
    // modified time. The server does not have b.txt yet, so the list breaks at its second item.
    dlg.m_Items = {{lab.Url("/a.txt"), (dir / "a.txt").string(), "20230405060708"},
                   {lab.Url("/b.txt"), (dir / "b.txt").string(), ""},
                   {lab.Url("/c.txt"), (dir / "c.txt").string(), ""}};
    EXPECT_EQ(dlg.exec(), 2);
    EXPECT_EQ(ReadAll(dir / "a.txt"), "first file");
    EXPECT_EQ(fw::GetFileModifiedTime(dir / "a.txt"), fw::ParseCompactTimestamp("20230405060708"));
    EXPECT_FALSE(fs::exists(dir / "b.txt"));
    EXPECT_FALSE(fs::exists(dir / "c.txt"));
    EXPECT_EQ(dlg.OverallProgressBar()->maximum(), 3);
    // One of three files arrived, which is 33 percent. c.txt is on the server but must not be
    // fetched once b.txt has failed.
    EXPECT_EQ(dlg.OverallPercentLabel()->text(), "33 %");

    lab.AddFile("/b.txt", "second file");
    CHttpDownloadDlg again;
    again.m_bMultiFile = true;
    again.m_Items = dlg.m_Items;
    EXPECT_EQ(again.exec(), 1);
    EXPECT_EQ(ReadAll(dir / "b.txt"), "second file");
    EXPECT_EQ(ReadAll(dir / "c.txt"), "third file");
    EXPECT_EQ(again.OverallPercentLabel()->text(), "100 %");
}

// Answers the dialog's credentials prompt in place of the user.
struct FakePrompt : fw::ICredentialsPrompt {
    bool answer = true;
    std::string user, password;
    int calls = 0;
    bool askedForProxy = false;
    std::string server, offeredUser;

    bool AskCredentials(QWidget*, bool proxy, const std::string& where, std::string& u, std::string& p) override
    {
        ++calls;
        askedForProxy = proxy;
        server = where;
        // Saved before the next lines overwrite it, since u carries the offered name in and the
        // entered one out.
        offeredUser = u;
        // Filled in even when the answer is a cancel. The cancelled case thus puts the right
        // credentials in the dialog's hands and checks that they are not sent.
        u = user;
        p = password;
        return answer;
    }
};

TEST_F(DownloadDlgTest, ServerCredentialsAreOfferedOnceThenAskedForOrRefused)
{
    lab.AddFile("/secret.txt", "for members");
    lab.RequireBasicAuth("/secret.txt", "anna", "s3cret");
    const std::string good = "Basic YW5uYTpzM2NyZXQ=";   // anna:s3cret
    struct Case {
        const char* name;
        std::string user, password;
        bool prompting;
        // Three states: no prompt expected, prompt answered, prompt cancelled. An empty optional
        // does not equal false, so the IsAborted check below expects a cancel in the last state
        // alone.
        std::optional<bool> promptAnswer;   // none: the prompt must not be shown
        int result;
        int storedSent;                     // requests carrying the right credentials
    };
    const Case cases[] = {
        {"stored credentials", "anna", "s3cret", false, std::nullopt, 1, 1},
        {"wrong, prompting off", "anna", "wrong", false, std::nullopt, 2, 0},
        {"wrong, the prompt answers", "anna", "wrong", true, true, 1, 1},
        {"none, the prompt is cancelled", "", "", true, false, 2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab.ClearRecords();
        const fs::path target = dir / "secret.txt";
        // An earlier case may have downloaded the file; left in place, it would make a refused
        // download look successful.
        fs::remove(target);
        FakePrompt prompt;
        prompt.user = "anna";
        prompt.password = "s3cret";
        prompt.answer = c.promptAnswer.value_or(false);
        CHttpDownloadDlg dlg;
        dlg.SetCredentialsPrompt(&prompt);
        dlg.m_strURL = lab.Url("/secret.txt");
        dlg.m_strLocalFile = target.string();
        dlg.m_strUserName = c.user;
        dlg.m_strPassword = c.password;
        dlg.m_bPromptServerCredentials = c.prompting;
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_EQ(prompt.calls, c.promptAnswer ? 1 : 0);
        if (c.promptAnswer) {
            EXPECT_FALSE(prompt.askedForProxy);
            EXPECT_EQ(prompt.server, "127.0.0.1");
            EXPECT_EQ(prompt.offeredUser, c.user);
        }
        EXPECT_EQ(fs::exists(target), c.result == 1);
        if (c.result == 1) {
            EXPECT_EQ(ReadAll(target), "for members");
        }
        // A cancelled prompt is a cancel, not an error.
        EXPECT_EQ(dlg.IsAborted(), c.promptAnswer == false);
        const auto requests = lab.Requests();
        ASSERT_FALSE(requests.empty());
        // The first request goes out without credentials, even when some are stored. They follow
        // once the server has refused it, so a stored login takes two requests.
        EXPECT_EQ(requests.front().Header("authorization"), "");
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [&](const fw::LabRequest& r) { return r.Header("authorization") == good; }),
                  c.storedSent);
        // Refused credentials are tried once, not again and again.
        EXPECT_LE(requests.size(), c.promptAnswer ? 4u : 2u);
    }
}

TEST_F(DownloadDlgTest, TheCredentialsPromptMasksThePassword)
{
    fw::CCredentialsDlg prompt;
    EXPECT_EQ(prompt.PasswordEdit()->echoMode(), QLineEdit::Password);
    // Queued before the call because AskCredentials does not return until the prompt is closed.
    // The timer fires inside the prompt's own event loop and plays the user.
    QTimer::singleShot(50, &prompt, [&] {
        EXPECT_EQ(prompt.UserEdit()->text(), "anna");
        prompt.PasswordEdit()->setText("s3cret");
        prompt.accept();
    });
    std::string user = "anna", password;
    EXPECT_TRUE(prompt.AskCredentials(nullptr, false, "127.0.0.1", user, password));
    EXPECT_EQ(password, "s3cret");
    // The prompt object is used again below, so the password must not stay in its field after it
    // has been handed over.
    EXPECT_TRUE(prompt.PasswordEdit()->text().isEmpty());

    QTimer::singleShot(50, &prompt, [&] { prompt.reject(); });
    EXPECT_FALSE(prompt.AskCredentials(nullptr, true, "proxy:3128", user, password));
}

TEST_F(DownloadDlgTest, BandwidthLimitSlowsTheTransfer)
{
    // 3 MB at 3000 bytes per millisecond: about a second; unlimited it takes a few milliseconds.
    CHttpDownloadDlg dlg;
    dlg.m_strURL = lab.Url("/big.bin");
    dlg.m_strLocalFile = (dir / "big.bin").string();
    dlg.m_dBandwidthLimit = 3000.0;
    QElapsedTimer clock;
    clock.start();
    EXPECT_EQ(dlg.exec(), 1);
    // 3145728 / 3000 is about 1049 ms. The bound of 600 leaves room for an uneven start and is
    // still far above an unlimited transfer.
    EXPECT_GE(clock.elapsed(), 600);
    EXPECT_EQ(ReadAll(dir / "big.bin"), big);
}

TEST_F(DownloadDlgTest, ResumeOffsetAsksForTheRestAndCountsTheKeptBytes)
{
    // 2359296 bytes are kept and 786432 are still to come. At 600 bytes per millisecond that takes
    // about 1.3 s, or some 65 samples of the bar.
    const size_t offset = big.size() * 3 / 4;
    const fs::path target = dir / "big.bin";
    { std::ofstream(target, std::ios::binary) << big.substr(0, offset) << "stale tail"; }
    CHttpDownloadDlg dlg;
    dlg.m_strURL = lab.Url("/big.bin");
    dlg.m_strLocalFile = target.string();
    dlg.m_nResumeOffset = static_cast<int>(offset);
    dlg.m_dBandwidthLimit = 600.0;   // the rest takes over a second: time to watch the bar
    std::vector<int> seen;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout, [&] { seen.push_back(dlg.FileProgressBar()->value()); });
    sampler.start(20);
    EXPECT_EQ(dlg.exec(), 1);
    sampler.stop();
    EXPECT_EQ(ReadAll(target), big);
    const auto requests = lab.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].Header("range"), "bytes=" + std::to_string(offset) + "-");
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](int p) { return p >= 75 && p < 100; }));
    // 0 is allowed, since the bar may be sampled before the download starts. After that it must
    // begin at the kept share of 75 percent and not count up from nothing.
    EXPECT_FALSE(std::any_of(seen.begin(), seen.end(), [](int p) { return p > 0 && p < 75; }));

    // Nothing to continue: no target, no request.
    lab.ClearRecords();
    fs::remove(target);
    CHttpDownloadDlg missing;
    missing.m_strURL = lab.Url("/big.bin");
    missing.m_strLocalFile = target.string();
    missing.m_nResumeOffset = 1000;
    EXPECT_EQ(missing.exec(), 2);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(lab.RequestCount(), 0u);
}

TEST_F(DownloadDlgTest, AccessTypeChoosesTheWayToTheServer)
{
    // A proxy on a port where nothing listens.
    const std::string dead = "127.0.0.1:1";
    const char* const saved = std::getenv("http_proxy");
    // The value is copied because setenv may invalidate what getenv returned. The pointer then
    // just tells a variable that was not set from an empty one when it is restored at the end.
    const std::string savedValue = saved ? saved : "";
    ::setenv("http_proxy", ("http://" + dead).c_str(), 1);
    struct Case {
        const char* name;
        int accessType;
        std::string proxy;
        int result;
    };
    const Case cases[] = {
        {"direct, whatever the environment says", 1, "", 1},
        {"through a named proxy that is not there", 2, dead, 2},
        {"named proxy without a name", 2, "", 2},
        {"unknown access type", 3, "", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab.ClearRecords();
        const fs::path target = dir / "a.txt";
        fs::remove(target);
        CHttpDownloadDlg dlg;
        dlg.m_strURL = lab.Url("/a.txt");
        dlg.m_strLocalFile = target.string();
        dlg.m_nAccessType = c.accessType;
        dlg.m_strProxy = c.proxy;
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_EQ(fs::exists(target), c.result == 1);
        // A count of 0 shows that the dialog does not fall back to a direct connection when the
        // proxy cannot be used. The direct case succeeds although the environment names the dead
        // proxy.
        EXPECT_EQ(lab.RequestCount(), c.result == 1 ? 1u : 0u);
    }
    if (saved)
        ::setenv("http_proxy", savedValue.c_str(), 1);
    else
        ::unsetenv("http_proxy");
}

TEST_F(DownloadDlgTest, ProxyCredentialsAreOfferedOnceThenAskedForOrRefused)
{
    // The lab server stands in for the proxy: requests sent to it as to a
    // proxy are answered for their path.
    lab.RequireProxyAuth("pia", "proxypw");
    const std::string good = "Basic cGlhOnByb3h5cHc=";   // pia:proxypw
    // The proxy and the server of the address are the same lab server here. viaProxy in its
    // records tells whether a request was sent the way a proxy expects it.
    const std::string proxy = "127.0.0.1:" + std::to_string(lab.Port());
    struct Case {
        const char* name;
        std::string user, password;
        bool prompting;
        // Whether the prompt is expected. FakePrompt answers yes unless told otherwise, so unlike
        // the server test there is no cancelled case to describe.
        bool prompted;
        int result;
    };
    const Case cases[] = {
        {"stored credentials", "pia", "proxypw", false, false, 1},
        {"wrong, prompting off", "pia", "wrong", false, false, 2},
        {"none, the prompt answers", "", "", true, true, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        lab.ClearRecords();
        const fs::path target = dir / "a.txt";
        fs::remove(target);
        FakePrompt prompt;
        prompt.user = "pia";
        prompt.password = "proxypw";
        CHttpDownloadDlg dlg;
        dlg.SetCredentialsPrompt(&prompt);
        dlg.m_strURL = lab.Url("/a.txt");
        dlg.m_strLocalFile = target.string();
        dlg.m_nAccessType = 2;
        dlg.m_strProxy = proxy;
        dlg.m_strProxyUserName = c.user;
        dlg.m_strProxyPassword = c.password;
        dlg.m_bPromptProxyCredentials = c.prompting;
        EXPECT_EQ(dlg.exec(), c.result);
        EXPECT_EQ(prompt.calls, c.prompted ? 1 : 0);
        if (c.prompted) {
            EXPECT_TRUE(prompt.askedForProxy);
            EXPECT_EQ(prompt.server, proxy);
        }
        EXPECT_EQ(fs::exists(target), c.result == 1);
        const auto requests = lab.Requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_TRUE(
            std::all_of(requests.begin(), requests.end(), [](const fw::LabRequest& r) { return r.viaProxy; }));
        EXPECT_EQ(requests.front().Header("proxy-authorization"), "");
        // The last request carries the right credentials exactly when the download succeeded. The
        // first one carries none, so they are sent after the proxy has asked for them.
        EXPECT_EQ(requests.back().Header("proxy-authorization") == good, c.result == 1);
        EXPECT_LE(requests.size(), c.prompted ? 4u : 3u);
    }
}

} // namespace
