// The whole hand-over: the render pages view renders an order, hands it to a
// real upload service, wakes it, and the lab server receives every file as
// it was rendered, then one finalize.

#include "common/ownaccount.h"
#include "common/qtapp.h"
#include "common/scopedenv.h"
#include "common/tempdir.h"
#include "controls/dlgmessagebox.h"
#include "delivery/deliverydocument.h"
#include "delivery/fakedeliverydoc.h"
#include "delivery/orderrender.h"
#include "delivery/renderfixture.h"
#include "delivery/renderpagesview.h"
#include "platform/profilestore.h"
#include "platform/servicecontrol.h"
#include "service/uploadjob.h"
#include "tools/labserver.h"

#include <QApplication>
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <thread>

// POSIX leaves this declaration to the program. The service gets the environment as it stands at
// the fork, so variables meant for it must be set before.
extern char** environ;

namespace {

using namespace fw;
namespace fs = std::filesystem;

// The upload service as a console program; killed at the end if still running.
class ServiceProcess {
public:
    // The strings are built before the fork, so the child has nothing to do but execve. If that
    // fails, _exit ends the child with 127 without running the test program's own exit handlers;
    // the parent learns of it only because the service never reports running.
    explicit ServiceProcess(const std::string& program)
    {
        std::string path = program;
        // On this test's user, whatever accounts the machine has.
        std::string debug = "-debug", account = fwtest::OwnAccountSwitch();
        char* argv[] = {path.data(), debug.data(), account.data(), nullptr};
        m_pid = ::fork();
        if (m_pid == 0) {
            ::execve(path.c_str(), argv, environ);
            ::_exit(127);
        }
    }
    ~ServiceProcess()
    {
        // After a failed fork the pid is -1, and kill with -1 would signal every process this user
        // may signal. The waitpid reaps the child; until then its pid cannot be given to another
        // process, so the kill is right even if the service has already ended.
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }

private:
    pid_t m_pid = -1;
};

// Runs the event loop while waiting, since messages posted to the view are handled only there. The
// condition is tested before the clock, so one that comes true during the last sleep still counts.
bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The document's side with a real render job.
class RenderingDocument : public fwtest::FakeDeliveryDoc {
public:
    RenderingDocument(fwtest::RenderWorld& world, std::string service, std::string upload, std::string finalize)
        : m_World(world), m_service(std::move(service)), m_upload(std::move(upload)), m_finalize(std::move(finalize))
    {
        // The service names the finished job's folder after this session, and the test looks for
        // it there.
        session = "E2E-1";
    }
    int PrepareOrderFolder(QObject* target) override
    {
        CRenderJobSettings settings = m_World.Settings();
        // Folder and picture count are taken before the settings are moved into the job.
        folder = settings.orderFolder;
        const int count = static_cast<int>(settings.pictures.size());
        // The base class's Start is not used: the real job posts its own messages to target, and
        // the callback collects the records under this class's own lock.
        job = std::make_unique<CRenderJob>(std::move(settings), target, [this](const COrderImage& r) {
            std::lock_guard<std::mutex> lock(m_lock);
            m_pages.push_back(r);
        });
        job->Start();
        return count;
    }
    std::string GetOrderFolder() const override { return folder; }
    void ForgetOrderFolder() override { folder.clear(); }
    std::string GetUploadUrl() const override { return m_upload; }
    std::string GetFinalizeUrl() const override { return m_finalize; }
    std::string GetUploadServiceFolder() const override { return m_service; }
    void CopyRenderedPages(std::deque<COrderImage>& out) const override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        out = m_pages;
        // What the render left, to compare with what the lab receives.
        for (const auto& entry : fs::directory_iterator(folder))
            rendered[entry.path().filename().string()] = fwtest::ReadBytes(entry.path());
    }

    std::string folder;
    std::unique_ptr<CRenderJob> job;
    // Mutable because it is filled from the const CopyRenderedPages.
    mutable std::map<std::string, std::string> rendered;

private:
    fwtest::RenderWorld& m_World;
    std::string m_service, m_upload, m_finalize;
    mutable std::mutex m_lock;
    std::deque<COrderImage> m_pages;
};

TEST(HandOverEndToEnd, TheRenderedOrderReachesTheLabThroughTheService)
{
    fwtest::RenderWorld world;
    ASSERT_TRUE(world.order.BuildXml()) << world.order.GetLastError();
    fwtest::TempDir tmp;
    // These and the data path are set before the service starts, as the child takes its
    // environment at the fork.
    fwtest::ScopedEnv config("FW_COMMON_CONFIG_DIR", (tmp / "etc").string());
    fwtest::ScopedEnv runtime("FW_SERVICE_RUNTIME_DIR", (tmp / "run").string());
    fwtest::ScopedEnv events("FW_EVENT_LOG_FILE", (tmp / "events.log").string());
    const fs::path data = tmp / "data";
    ProfileStore(ServiceParametersPath("Dockferry")).SetString("Settings", "DataPath", data.string());

    // Declared before the service, so at the end the service is killed first and the lab goes
    // after it.
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    const char* binary = std::getenv("FW_BINARY_DIR");
    // Checked before a path is built from it, which a null pointer would not allow.
    ASSERT_NE(binary, nullptr);
    ServiceProcess service((fs::path(binary) / "service" / "dockferry").string());
    ASSERT_TRUE(WaitUntil([] { return QueryServiceState("Dockferry") == SERVICE_RUNNING; }, 30000));

    // The document names the same data folder that the profile gives the service, so the order
    // lands where the service looks.
    RenderingDocument doc(world, data.string(), lab.Url("/upload"), lab.Url("/finalize"));
    fwtest::RegisteredDocument registered(&doc);
    // Declared last, so the view goes first, while its document is still alive and registered.
    CRenderPagesView view;
    // A notice, were one shown, stands beside the view.
    const auto noticeShown = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<DlgMessageBox*>(w); box && box->isVisible())
                return true;
        return false;
    };
    view.OnInitialUpdate();

    // Handed over and woken: the service files it as done after the
    // uploads and the finalize (its own next look is minutes away).
    ASSERT_TRUE(WaitUntil([&] { return !doc.pages.empty() || noticeShown(); }, 60000));
    EXPECT_FALSE(noticeShown());
    EXPECT_EQ(std::vector<std::string> {"upload.htm"}, doc.pages);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "done" / "E2E-1"); }, 60000))
        << fwtest::ReadBytes(tmp / "events.log");

    CUploadJob job;
    ASSERT_EQ(1, job.Load(data / "done" / "E2E-1" / "upload.dat"));
    // Three pages, two of them with masks, and three pictures.
    EXPECT_EQ(8, job.GetFileCount());
    const std::vector<LabRequest> uploads = lab.Uploads();
    ASSERT_EQ(static_cast<size_t>(job.GetFileCount()), uploads.size());
    // Counts uploads by file name. Every upload must match a rendered file byte for byte, and
    // every file of the job must be seen once; with both lists eight long, that leaves no room for
    // a missing, repeated or foreign file.
    std::map<std::string, int> seen;
    for (const LabRequest& upload : uploads) {
        const LabPart* part = upload.FilePart();
        ASSERT_NE(part, nullptr);
        ++seen[part->fileName];
        // Stops here for an unknown name, since the at() below would throw.
        ASSERT_TRUE(doc.rendered.count(part->fileName)) << part->fileName;
        EXPECT_EQ(doc.rendered.at(part->fileName), part->content) << part->fileName;
    }
    for (const CUploadJobFile& file : job.GetFiles())
        EXPECT_EQ(1, seen[file.filename]) << file.filename;
    // One finalize for the whole order, not one for each file.
    EXPECT_EQ(1u, lab.Finalizes().size());
    EXPECT_FALSE(fs::exists(world.folder));
}

} // namespace
