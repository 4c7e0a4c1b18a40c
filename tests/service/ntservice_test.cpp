/*
 * Runs the service framework for real inside the test process: command lines go through
 * RunServiceProgram, and the checks read exit codes, printed text, unit files, the event log and
 * the status answered over the control socket. Fixture tests first point the framework at a
 * private folder through environment variables, which have to be in place before a run reads them.
 * The service under test reports its states, calls a hook holding the test's own steps, then polls
 * atomics that control handlers set from another thread. Peers with another user id are forked
 * before that service starts and are released step by step through pipes.
 */
#include "service/ntservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include "common/fuzzfixture.h"
#include "common/tempdir.h"
#include "platform/servicecontrol.h"
#include "service/servicecontrolmanager.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fw::CNTService;
using fw::CNTServiceCommandLineInfo;
using fw::ServiceStatus;

// The name doubles as the unit file's stem, the settings folder and the control socket's folder.
// Several tests spell it out in expected texts, so a change here has to be made there as well.
const char kName[] = "FwTestSvc";

// Points every place the framework touches into a private folder.
class ServiceEnvironment : public ::testing::Test {
protected:
    // All variables go through Set, which remembers the caller's values for TearDown. The units
    // folder is made here, while run and etc are not: tests that need the socket's folder without
    // a running service create it themselves.
    void SetUp() override
    {
        ::chmod(m_dir.path().c_str(), 0755); // reachable by the "nobody" peer
        fs::create_directories(Units());
        Set("FW_SYSTEMD_UNIT_DIR", Units());
        Set("FW_SERVICE_RUNTIME_DIR", m_dir / "run");
        Set("FW_COMMON_CONFIG_DIR", m_dir / "etc");
        Set("FW_EVENT_LOG_FILE", Events());
        // What a run started in the background prints stays here too.
        Set("FW_SERVICE_LOG_FILE", m_dir / "service.log");
        // /bin/false ends at once with a failure status, so a command that succeeds in these tests
        // did not depend on systemctl succeeding.
        Set("FW_SYSTEMCTL", "/bin/false");
        // systemd runs here unless a test takes this folder away.
        fs::create_directories(m_dir / "systemd" / "system");
        Set("FW_SYSTEMD_RUNTIME_DIR", m_dir / "systemd");
        // Called only to have the caller's value remembered. The unset that follows then leaves
        // the variable absent, which is not the same as empty, and TearDown can still restore it.
        Set("NOTIFY_SOCKET", "");
        ::unsetenv("NOTIFY_SOCKET");
    }
    void TearDown() override
    {
        for (auto& [name, old] : m_saved) {
            // A variable that did not exist before is removed again; setting it to an empty string
            // would leave later tests with a state they did not start with.
            if (old.first)
                ::setenv(name.c_str(), old.second.c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const fs::path& value)
    {
        // Only the first Set of a name saves the old value. NOTIFY_SOCKET is set in SetUp and
        // again in some tests; saving it twice would record the test's own state in place of the
        // caller's.
        if (!m_saved.count(name)) {
            // The old value is copied into m_saved before setenv runs, since the pointer from
            // getenv may not outlive that call.
            const char* old = std::getenv(name.c_str());
            m_saved[name] = {old != nullptr, old ? old : ""};
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }
    fs::path Units() const { return m_dir / "units"; }
    fs::path Events() const { return m_dir / "events.log"; }
    std::string EventLog() const { return fwtest::ReadFileBytes(Events()); }

    fwtest::TempDir m_dir;
    // Variable name to (was it set, old value). The flag tells an absent variable from an empty
    // one.
    std::map<std::string, std::pair<bool, std::string>> m_saved;
};

// Runs the program entry with these arguments; stdout is captured.
struct ProgramRun {
    int exitCode = -1;
    std::string output;
};

// Works on the calling thread and returns when the run ends, so a console run needs something that
// sets the service's stop flag, usually its body. GoogleTest allows one stdout capture at a time,
// which is why tests that run a service on a second thread call RunServiceProgram there directly.
ProgramRun RunProgram(CNTService& service, std::vector<std::string> args)
{
    // The folder has a space in it on purpose. Messages show just the last part, "dockferry",
    // while the service receives the full path as its first argument. Inserting comes before the
    // pointers are taken, as it moves the strings.
    args.insert(args.begin(), "/opt/fw test/bin/dockferry");
    std::vector<char*> argv;
    // The pointers lead into the strings of args, so args must neither grow nor change until the
    // run is over.
    for (std::string& s : args)
        argv.push_back(s.data());
    // As for main, argv ends with a null pointer that argc does not count: argc is args.size(),
    // not argv.size().
    argv.push_back(nullptr);
    ProgramRun run;
    ::testing::internal::CaptureStdout();
    run.exitCode = fw::RunServiceProgram(service, static_cast<int>(args.size()), argv.data());
    run.output = ::testing::internal::GetCapturedStdout();
    return run;
}

// A service like the upload service: polls flags set by the control handlers.
class TestService : public CNTService {
public:
    // Accepts stop and pause/continue but not shutdown, so a shutdown control sent to this service
    // is answered with EINVAL.
    explicit TestService(std::string name = kName)
        : CNTService(std::move(name), "Test service", fw::SERVICE_ACCEPT_STOP | fw::SERVICE_ACCEPT_PAUSE_CONTINUE,
                     "Moves test orders")
    {
    }

    // Reports start pending and running, runs the test's body, polls until stop is set, then
    // reports stop pending. It never reports SERVICE_STOPPED itself: that state appears after it
    // returns or throws, with the exit codes from the exception if there was one.
    void RunService(const std::vector<std::string>& args) override
    {
        // Recorded before anything else, so an empty runArgs afterwards proves that the service
        // never ran.
        runArgs = args;
        ReportState(fw::SERVICE_START_PENDING, 1, 1100);
        // With a notify socket these two reports arrive as "STATUS=Starting" and then "READY=1"
        // together with "STATUS=Running".
        ReportState(fw::SERVICE_RUNNING);
        if (body)
            body(*this);
        // A report goes out only when the flag differs from the last value handled. If pause is
        // already 1 when body returns, the first pass reports SERVICE_PAUSED; a pause and continue
        // that both fall between two passes leave no trace.
        int lastPause = 0;
        // The 20 seconds start after body has returned, so a slow body does not use them up. They
        // end a run whose stop never arrives, and stop then still reads 0.
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        while (!stop && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(5ms);
            // Read once per pass, so that the comparison, the report and lastPause agree even if a
            // handler changes the flag in between.
            const int p = pause;
            if (p != lastPause) {
                ReportState(p ? fw::SERVICE_PAUSED : fw::SERVICE_RUNNING);
                lastPause = p;
            }
        }
        ReportState(fw::SERVICE_STOP_PENDING, 1, 1100);
        // Zero means a normal end. Otherwise the value becomes the run's exit code, and the 7 is
        // kept apart from it as serviceExitCode.
        if (terminateWith)
            throw fw::CNTServiceTerminateException(terminateWith, 7);
    }
    // Sets the flag that the loop in RunService picks up within about 5 ms once body has returned.
    // The base handler is still called for a stop, unlike for pause and continue.
    void OnControlStop() override
    {
        stop = 1;
        CNTService::OnControlStop();
    }
    // An accepted pause does not yet mean a paused service: the SERVICE_PAUSED report comes later,
    // from the loop in RunService. Whoever needs the state has to wait for it.
    void OnControlPause() override { pause = 1; }
    void OnControlContinue() override { pause = 0; }
    // As the upload service: any local user may wake it.
    bool AcceptsControlFromAnyUser(uint32_t control) const override
    {
        // Adds one code to what the base class lets anyone send. Asking for the state is already
        // among those, while 255, a user code as well, stays refused for other users.
        return control == fw::SERVICE_CONTROL_SCAN_JOBS || CNTService::AcceptsControlFromAnyUser(control);
    }
    // Counts instead of setting flags, so a test can tell that a code arrived exactly once, or
    // that a refused one never got this far.
    void OnUserControl(uint32_t code) override
    {
        if (code == fw::SERVICE_CONTROL_SCAN_JOBS)
            ++scans;
        else
            ++otherCodes;
    }

    // Runs on the service's own thread after SERVICE_RUNNING was reported. Controls are still
    // answered meanwhile, but a pause is not reported as a state until body returns.
    std::function<void(TestService&)> body;
    // Atomic because the control handlers write them on another thread while RunService and the
    // tests read them.
    std::atomic<int> stop{0}, pause{0}, scans{0}, otherCodes{0};
    uint32_t terminateWith = 0;
    std::vector<std::string> runArgs;
};

// Polls because the service comes up on another thread and cannot be reached at first. A state
// that comes and goes between two queries is missed, so wait only for states that last.
bool WaitForState(const std::string& name, uint32_t state)
{
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (std::chrono::steady_clock::now() < deadline) {
        if (fw::QueryServiceState(name, 1000) == state)
            return true;
        std::this_thread::sleep_for(10ms);
    }
    return false;
}

// ---- status reports ----

TEST(NTServiceStatus, ReportsFollowTheStateRules)
{
    CNTService service(kName, "Status test", fw::SERVICE_ACCEPT_STOP);
    // Without systemd nothing is reported, but the state is kept for queries.
    EXPECT_FALSE(service.ReportState(fw::SERVICE_START_PENDING, 3, 1100));
    ServiceStatus s = service.GetStatus();
    EXPECT_EQ(s.currentState, fw::SERVICE_START_PENDING);
    EXPECT_EQ(s.checkPoint, 3u);
    EXPECT_EQ(s.waitHint, 1100u);
    EXPECT_EQ(s.controlsAccepted, 0u); // nothing is accepted while pending

    service.ReportCurrentState(); // keeps check point and wait hint
    s = service.GetStatus();
    EXPECT_EQ(s.checkPoint, 3u);
    EXPECT_EQ(s.waitHint, 1100u);

    // In a settled state the 9 and 9 given as check point and wait hint are dropped, and so is the
    // exit code 5. kKeepStatusValue brings back the controls named in the constructor: the 0 shown
    // while pending did not replace them.
    for (uint32_t settled : {fw::SERVICE_RUNNING, fw::SERVICE_PAUSED}) {
        service.ReportServiceStatus(settled, 9, 9, fw::kKeepStatusValue, 5, 6);
        s = service.GetStatus();
        EXPECT_EQ(s.currentState, settled);
        EXPECT_EQ(s.checkPoint, 0u);
        EXPECT_EQ(s.waitHint, 0u);
        EXPECT_EQ(s.win32ExitCode, 0u);
        EXPECT_EQ(s.controlsAccepted, fw::SERVICE_ACCEPT_STOP);
    }
    // Stopped also drops the check point, but here the exit codes count: 42 and 7 are kept as
    // given.
    service.ReportServiceStatus(fw::SERVICE_STOPPED, 9, 9, 0, 42, 7);
    s = service.GetStatus();
    EXPECT_EQ(s.checkPoint, 0u);
    EXPECT_EQ(s.win32ExitCode, 42u);
    EXPECT_EQ(s.serviceExitCode, 7u);
}

TEST(NTServiceStatus, ConsoleEventsThatStopTheService)
{
    // The flag stands for two things at once: what OnConsoleControl returns, and whether the stop
    // handler ran. Logoff and shutdown are left unhandled and do not stop the service.
    const std::pair<uint32_t, bool> cases[] = {{fw::CTRL_C_EVENT, true},
                                               {fw::CTRL_BREAK_EVENT, true},
                                               {fw::CTRL_CLOSE_EVENT, true},
                                               {fw::CTRL_LOGOFF_EVENT, false},
                                               {fw::CTRL_SHUTDOWN_EVENT, false}};
    for (auto [event, stops] : cases) {
        // A new service per event, since a stop flag set by one case would hide a missing or
        // unwanted stop in the next.
        TestService service;
        EXPECT_EQ(service.OnConsoleControl(event), stops) << event;
        EXPECT_EQ(service.stop.load(), stops ? 1 : 0) << event;
    }
}

TEST(NTServiceErrors, TextsForUserAndEventLog)
{
    CNTService service(kName, "Error test", 0);
    std::string text;
    // The number picks the leading sentence, 10 for a failed start and 3 for a failed install.
    // With true as the last argument that sentence and the word "Error:" are left out.
    EXPECT_EQ(service.FormatErrorMessage(text, 10, ENOENT, false),
              "Failed to start the service, Error:2, No such file or directory");
    EXPECT_EQ(service.FormatErrorMessage(text, 10, ENOENT, true), "2, No such file or directory");
    EXPECT_EQ(service.FormatErrorMessage(text, 3, EEXIST, false),
              "Dockferry::Install, Failed call to CreateService, Error:17, File exists");
    // A number the system has no text for gives an empty string, not the "Unknown error" wording
    // of strerror.
    EXPECT_EQ(service.GetSystemErrorText(123456), "");
}

// ---- parameters ----

TEST_F(ServiceEnvironment, ParametersLiveInTheServiceStore)
{
    CNTService service(kName, "Parameter test", 0);
    // Starts at a value no call is expected to store, so the 0 and ENOENT seen later were written
    // by the reads.
    int error = -1;
    // The default comes back together with ENOENT. The error is the only way to tell a missing
    // value from a stored one that happens to equal the default.
    EXPECT_EQ(service.ReadParamString("Settings", "DataPath", "none", &error), "none");
    EXPECT_EQ(error, ENOENT);

    ASSERT_TRUE(service.WriteParamString("Settings", "DataPath", "/srv/orders"));
    ASSERT_TRUE(service.WriteParamInt("Settings", "Passes", 20));
    EXPECT_EQ(service.ReadParamString("Settings", "DataPath", {}, &error), "/srv/orders");
    EXPECT_EQ(error, 0);
    // SetUp does not make the etc folder, so the first write has to create the whole path.
    EXPECT_TRUE(fs::exists(m_dir / "etc" / kName / "Parameters.profile"));

    // Another type is not read as text.
    EXPECT_EQ(service.ReadParamString("Settings", "Passes", "x", &error), "x");
    // EINVAL rather than ENOENT: the value exists but holds a number. The default is returned in
    // both cases.
    EXPECT_EQ(error, EINVAL);
    EXPECT_EQ(service.ReadParamInt("Settings", "Passes", 0), 20);

    std::vector<std::string> list;
    // The empty string in the middle matters: a list format that ends at the first empty entry, as
    // a Windows multi-string does, would lose "c".
    ASSERT_TRUE(service.WriteParamStringArray("Settings", "Hosts", {"a", "", "c"}));
    ASSERT_TRUE(service.ReadParamStringArray("Settings", "Hosts", list));
    EXPECT_EQ(list, (std::vector<std::string>{"a", "", "c"}));
    std::string bytes;
    // The length is passed separately because the data begins with a zero byte. The comparison
    // below builds its string from three counted bytes for the same reason.
    ASSERT_TRUE(service.WriteParamBinary("Settings", "Blob", "\0\1\2", 3));
    ASSERT_TRUE(service.ReadParamBinary("Settings", "Blob", bytes));
    EXPECT_EQ(bytes, std::string("\0\1\2", 3));

    // No value deletes the value, no value name the section.
    ASSERT_TRUE(service.WriteParamString("Settings", "DataPath", std::nullopt));
    EXPECT_EQ(service.ReadParamString("Settings", "DataPath", "gone"), "gone");
    // With the section gone, Passes can no longer be read as 20, so the -1 given as default comes
    // back.
    ASSERT_TRUE(service.WriteParamString("Settings", std::nullopt, std::nullopt));
    EXPECT_EQ(service.ReadParamInt("Settings", "Passes", -1), -1);
}

// ---- install and uninstall ----

TEST_F(ServiceEnvironment, InstallWritesUnitAndUninstallRemovesIt)
{
    TestService service;
    // Mixes both option signs, "-" and "/", and gives texts that need care in a unit file: a
    // space, a percent sign, quotes and a password.
    ProgramRun run = RunProgram(service, {"-install", "-auto", "/SDN:Test Display", "-SD:100% sure", "-U:nobody",
                                          "-P:hunter2", "-SCL:-verbose \"two words\""});
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "");

    const fs::path unit = Units() / "FwTestSvc.service";
    const std::string text = fwtest::ReadFileBytes(unit);
    // The unit starts the executable that is really running, here the test program, and not the
    // path that RunProgram passes as argv[0].
    const std::string program = fs::read_symlink("/proc/self/exe").string();
    // systemd expands % in ExecStart, so "100% sure" has to be written as "100%% sure". The -SCL
    // text is split at spaces outside quotes, giving "-verbose" and "two words" as two arguments.
    EXPECT_NE(text.find("ExecStart=\"" + program + "\" \"/SDN:Test Display\" \"/SD:100%% sure\" \"-verbose\" "
                        "\"two words\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("Description=Test Display\n"), std::string::npos);
    EXPECT_NE(text.find("User=nobody\n"), std::string::npos);
    // With this type systemd treats the service as started only once READY=1 arrives, which the
    // run sends with its first SERVICE_RUNNING report.
    EXPECT_NE(text.find("Type=notify\n"), std::string::npos);
    EXPECT_NE(text.find("RuntimeDirectory=FwTestSvc\n"), std::string::npos);
    // The password is taken without complaint but must not reach the unit, a kind of file that is
    // commonly readable by other users.
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
    // "-auto": enabled at boot as systemctl enable would do it.
    const fs::path link = Units() / "multi-user.target.wants" / "FwTestSvc.service";
    ASSERT_TRUE(fs::is_symlink(link));
    // The link holds the unit's full path, not one relative to the wants folder.
    EXPECT_EQ(fs::read_symlink(link), unit);
    EXPECT_NE(EventLog().find("information [event 0x40000002] The service Test Display was installed."),
              std::string::npos);

    std::vector<std::string> instances;
    int error = 0;
    ASSERT_TRUE(service.FindInstalledInstances(instances, error));
    // Just one entry: the link in the wants folder is not counted as a second instance.
    EXPECT_EQ(instances, std::vector<std::string>{"FwTestSvc"});

    // A second install does not overwrite the unit.
    TestService again;
    run = RunProgram(again, {"-install"});
    // The process exit code is the errno value itself, so scripts can tell "exists already" from
    // other failures.
    EXPECT_EQ(run.exitCode, EEXIST);
    EXPECT_EQ(run.output, "Dockferry::Install, Failed call to CreateService, Error:17, File exists\n");
    // The second install had none of the first one's options, so a rewritten unit would differ
    // from the saved text.
    EXPECT_EQ(fwtest::ReadFileBytes(unit), text);

    TestService remover;
    run = RunProgram(remover, {"-remove"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_FALSE(fs::exists(unit));
    // symlink_status looks at the link itself. A plain exists follows it and would also say false
    // for a link left behind that points to the deleted unit.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));

    // The other spelling of -remove. With nothing left to remove it fails with ENOENT, and the
    // failure goes to the event log as well as to the console.
    run = RunProgram(remover, {"-uninstall"});
    EXPECT_EQ(run.exitCode, ENOENT);
    EXPECT_EQ(run.output, "Dockferry::Uninstall, Failed call to OpenService, Error:2, No such file or directory\n");
    EXPECT_NE(EventLog().find("error [event 0xC0000007]"), std::string::npos);
}

TEST_F(ServiceEnvironment, InstallOnDemandWithNameFromCommandLine)
{
    TestService service;
    ProgramRun run = RunProgram(service, {"-install", "-SN:OtherName", "-silent"});
    ASSERT_EQ(run.exitCode, 0);
    const std::string text = fwtest::ReadFileBytes(Units() / "OtherName.service");
    // The name is repeated in the start command, so the process systemd starts knows which
    // instance it is.
    EXPECT_NE(text.find("\"/SN:OtherName\""), std::string::npos);
    EXPECT_EQ(text.find("User="), std::string::npos); // root, as the system account
    EXPECT_FALSE(fs::exists(Units() / "multi-user.target.wants"));
    // The option renames the service object itself, and the unit's file name follows from that.
    EXPECT_EQ(service.GetServiceName(), "OtherName");
}

TEST_F(ServiceEnvironment, HostileNamesAndTextsCannotShapeTheUnit)
{
    {
        // The name becomes part of file paths, so one containing slashes is refused as a whole
        // with EINVAL and is not trimmed into a usable one.
        TestService service;
        ProgramRun run = RunProgram(service, {"-install", "-SN:../../evil"});
        EXPECT_EQ(run.exitCode, EINVAL);
        EXPECT_EQ(run.output, "Invalid service name: ../../evil\n");
        EXPECT_FALSE(fs::exists(m_dir / "evil.service"));
    }
    {
        TestService service;
        // The user is looked up before anything is written, so no half-made install remains.
        // -silent hides the message but leaves the exit code.
        ProgramRun run = RunProgram(service, {"-install", "-U:nosuchuser_fw", "-silent"});
        EXPECT_EQ(run.exitCode, EINVAL);
        EXPECT_EQ(run.output, "");
        EXPECT_FALSE(fs::exists(Units() / "FwTestSvc.service"));
    }
    {
        TestService service;
        // The line break would start a new unit setting, and the backslash at the end would join
        // the next line to this one. In the description the first becomes a space and the second
        // disappears.
        ProgramRun run = RunProgram(service, {"-install", "-SDN:Nice\nExecStartPre=/bin/rm -rf /tmp/x\\",
                                              "-SCL:$HOME %n"});
        ASSERT_EQ(run.exitCode, 0);
        const std::string text = fwtest::ReadFileBytes(Units() / "FwTestSvc.service");
        EXPECT_EQ(text.find("\nExecStartPre="), std::string::npos) << text;
        EXPECT_NE(text.find("Description=Nice ExecStartPre=/bin/rm -rf /tmp/x\n"), std::string::npos) << text;
        // Both $ and % have a meaning to systemd in ExecStart and are doubled, so the service
        // receives "$HOME" and "%n" literally, as two arguments.
        EXPECT_NE(text.find("\"$$HOME\" \"%%n\""), std::string::npos) << text;
    }
}

TEST_F(ServiceEnvironment, StartFailureIsReportedAndCommandsNeedNoArguments)
{
    {
        TestService starter;
        ProgramRun run = RunProgram(starter, {"-start"});
        // The missing unit is noticed before systemctl is asked: /bin/false would have led to EIO,
        // as the second start below shows.
        EXPECT_EQ(run.exitCode, ENOENT);
        EXPECT_EQ(run.output, "Failed to start the service: Test service is not installed; \"dockferry -install\" run "
                              "as root installs it.\n");
    }
    TestService service;
    ProgramRun run = RunProgram(service, {"-install", "-silent"});
    ASSERT_EQ(run.exitCode, 0);
    TestService starter;
    run = RunProgram(starter, {"-start"}); // systemctl is /bin/false here
    // A failing systemctl leaves only an exit status and no errno, so the failure is reported as
    // EIO.
    EXPECT_EQ(run.exitCode, EIO);
    EXPECT_EQ(run.output, "Failed to start the service, Error:5, Input/output error\n");
    EXPECT_NE(EventLog().find("error [event 0xC000000A]"), std::string::npos);

    // Pause and continue of a service that is not running say so, and fail;
    // a stale socket file (a run that died) is no running service either.
    fs::create_directories(m_dir / "run" / kName);
    for (bool staleSocket : {false, true}) {
        if (staleSocket) {
            // bind creates the socket file and close does not delete it. Connecting to it is
            // refused, where without the file the path would not exist; both have to read as "not
            // running".
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::strncpy(addr.sun_path, fw::ServiceControlSocketPath(kName).c_str(), sizeof addr.sun_path - 1);
            ASSERT_EQ(0, ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr));
            ::close(fd);
        }
        for (const auto& [command, verb] : {std::pair<const char*, const char*>{"-pause", "pause"},
                                            {"-continue", "continue"}}) {
            TestService controller;
            run = RunProgram(controller, {command, "-T:100"});
            EXPECT_EQ(run.exitCode, fw::kErrorServiceNotRunning) << command;
            EXPECT_EQ(run.output, std::string("Failed to ") + verb + " the service: Test service is not running.\n");
        }
    }

    // Stopping what is not running is no failure, and says so.
    TestService stopper;
    // Unlike pause and continue, a stop finds its wanted state already reached, hence exit code 0.
    run = RunProgram(stopper, {"-stop"});
    EXPECT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(run.output, "Test service was not running.\n");
}

// A service whose own user is missing is never run as root in its place:
// the start and the terminal run refuse, say which user and how it is made,
// and start nothing.
TEST_F(ServiceEnvironment, WithoutItsUserTheServiceDoesNotRunAsRoot)
{
    class UserService : public TestService {
    public:
        std::string DefaultServiceAccount() const override { return "fw_no_such_user"; }
    };
    fs::remove_all(m_dir / "systemd"); // started in the background, as root would
    // The same sentence is expected on stdout, in the event log and on stderr; only the words in
    // front of it differ.
    const std::string refusal = "Test service does not run as root, and its user fw_no_such_user does not exist. "
                                "Installing the package makes that user, as does \"dockferry -install\" run as root.";
    {
        UserService service;
        ProgramRun run = RunProgram(service, {"-start", "-T:2000"});
        EXPECT_EQ(run.exitCode, fw::kErrorNoServiceAccount);
        EXPECT_EQ(run.output, "Failed to start the service: " + refusal + "\n");
        EXPECT_NE(EventLog().find("Starting the service failed: " + refusal), std::string::npos) << EventLog();
        // No socket means that no service was left behind in the background by the refused start.
        EXPECT_FALSE(fs::exists(fw::ServiceControlSocketPath(kName)));
    }
    {
        // Named on the command line, the user must exist too.
        UserService service;
        // The advice differs from that for the default account: installing does not create a user
        // named with -U, so the text asks for an existing one.
        ProgramRun run = RunProgram(service, {"-start", "-U:fw_other_missing"});
        EXPECT_EQ(run.exitCode, fw::kErrorNoServiceAccount);
        EXPECT_NE(run.output.find("its user fw_other_missing does not exist. Make that user, or name an existing one"),
                  std::string::npos)
            << run.output;
    }
    if (::geteuid() != 0)
        return; // only root's terminal run changes user
    UserService service;
    // Should the service run after all, it stops at once, and the check on runArgs fails without
    // the 20 second wait.
    service.body = [](TestService& s) { s.stop = 1; };
    ::testing::internal::CaptureStderr();
    ProgramRun run = RunProgram(service, {"-debug"});
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(run.exitCode, fw::kErrorNoServiceAccount);
    EXPECT_EQ(said, refusal + "\n");
    EXPECT_TRUE(service.runArgs.empty()) << "the service ran";
}

TEST_F(ServiceEnvironment, StartedByHandTheRunFailsAndSaysWhatToRunInstead)
{
    // Where systemd runs, and where it does not: the command named is one that works there.
    const std::pair<bool, std::string> cases[] = {
        {true, "Start it as root with \"dockferry -start\" (which runs \"systemctl start FwTestSvc.service\")"},
        {false, "This machine runs no systemd: start it as root with \"dockferry -start\", which runs it in the "
                "background as its own user"}};
    // The order of the cases matters: the second removes the systemd folder and nothing puts it
    // back, so the quiet run after the loop also finds no systemd.
    for (const auto& [systemd, words] : cases) {
        if (!systemd)
            fs::remove_all(m_dir / "systemd");
        TestService service;
        // "install" without a dash is no command but an ordinary argument. The program therefore
        // takes this for a service start and, finding no NOTIFY_SOCKET, fails with ENOTCONN.
        ProgramRun run = RunProgram(service, {"install"});
        EXPECT_EQ(run.exitCode, ENOTCONN);
        EXPECT_NE(run.output.find("dockferry: the service was not started by systemd."), std::string::npos)
            << run.output;
        EXPECT_NE(run.output.find(words), std::string::npos) << run.output;
        EXPECT_NE(run.output.find("\"dockferry -debug\""), std::string::npos) << run.output;
        EXPECT_TRUE(service.runArgs.empty());
    }

    TestService quiet;
    ProgramRun run = RunProgram(quiet, {"-silent"});
    EXPECT_EQ(run.exitCode, ENOTCONN);
    EXPECT_EQ(run.output, "");
}

// ---- the run under systemd, controls over the socket ----

class NotifyReceiver {
public:
    // Plays systemd's end of the notify socket. It has to be bound before the service runs, as the
    // path must exist when the first report is sent; the datagrams then queue up until Drain reads
    // them. Non-blocking, so that Drain can find the queue empty.
    explicit NotifyReceiver(const fs::path& path)
    {
        m_fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
        ::bind(m_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    }
    ~NotifyReceiver() { ::close(m_fd); }
    // Puts "|" after each datagram, so a test can see which fields travelled together: "A|B\nC|"
    // is one message with A and a second with both B and C.
    std::string Drain()
    {
        std::string all;
        char buf[512];
        ssize_t n;
        // An empty queue makes recv return -1 and ends the loop. Only what has arrived by then is
        // returned, so call this after the run is over.
        while ((n = ::recv(m_fd, buf, sizeof buf, 0)) > 0)
            all += std::string(buf, static_cast<size_t>(n)) + "|";
        return all;
    }

private:
    int m_fd = -1;
};

TEST_F(ServiceEnvironment, ControlsReachTheRunningService)
{
    NotifyReceiver notify(m_dir / "notify");
    Set("NOTIFY_SOCKET", m_dir / "notify");

    TestService service;
    {
        ProgramRun run = RunProgram(service, {"-install", "-silent"});
        ASSERT_EQ(run.exitCode, 0);
    }
    // Set once more because a program run may take the variable out of the environment; the end of
    // this test expects exactly that. It happens before the thread starts, as changing the
    // environment while another thread reads it is not allowed.
    Set("NOTIFY_SOCKET", m_dir / "notify");
    int exitCode = -1;
    // No option at all: this is the run as systemd starts it, recognised by NOTIFY_SOCKET. The
    // argument strings live on this thread for as long as the run does, and exitCode may be read
    // only after the join.
    std::thread runner([&] {
        std::string prog = "dockferry";
        char* argv[] = {prog.data(), nullptr};
        exitCode = fw::RunServiceProgram(service, 1, argv);
    });
    // A failed ASSERT leaves the test early, and destroying a thread that is still joinable ends
    // the whole program. The guard is declared last and so goes first, while service and runner
    // still exist; joinable covers the normal path, which joins by itself.
    struct JoinGuard {
        TestService& service;
        std::thread& thread;
        ~JoinGuard()
        {
            service.stop = 1;
            if (thread.joinable())
                thread.join();
        }
    } guard{service, runner};
    ASSERT_TRUE(WaitForState(kName, fw::SERVICE_RUNNING));

    // Code 200, answered with the state.
    ServiceStatus status;
    ASSERT_EQ(fw::SendServiceControl(kName, fw::SERVICE_CONTROL_SCAN_JOBS, &status), 0);
    EXPECT_EQ(status.currentState, fw::SERVICE_RUNNING);
    EXPECT_EQ(status.controlsAccepted, fw::SERVICE_ACCEPT_STOP | fw::SERVICE_ACCEPT_PAUSE_CONTINUE);
    // Read without waiting: the handler has to have run before the reply is sent.
    EXPECT_EQ(service.scans.load(), 1);

    // Codes the service does not take.
    for (uint32_t code : {fw::SERVICE_CONTROL_SHUTDOWN, fw::SERVICE_CONTROL_PARAMCHANGE,
                          fw::SERVICE_CONTROL_DEVICEEVENT, 0u, 100u, 256u})
        EXPECT_EQ(fw::SendServiceControl(kName, code), EINVAL) << code;
    // 255 passes where 100 and 256 were refused, in line with the Windows range for user codes,
    // 128 to 255.
    ASSERT_EQ(fw::SendServiceControl(kName, 255), 0);
    EXPECT_EQ(service.otherCodes.load(), 1);

    // Pause and continue from another process's point of view.
    CNTService controller(kName, "controller", 0);
    std::string text;
    int error = 0;
    // Has to return after the state is reached, not merely after the pause was accepted, since the
    // loop in RunService reports it a little later. The query below relies on this and does not
    // wait.
    ASSERT_TRUE(controller.SetServiceToStatus(fw::kTargetPause, error, 5000, 20, text)) << text;
    EXPECT_EQ(fw::QueryServiceState(kName), fw::SERVICE_PAUSED);
    // 200 while paused still arrives.
    ASSERT_EQ(fw::SendServiceControl(kName, fw::SERVICE_CONTROL_SCAN_JOBS, &status), 0);
    EXPECT_EQ(status.currentState, fw::SERVICE_PAUSED);
    EXPECT_EQ(service.scans.load(), 2);
    ASSERT_TRUE(controller.SetServiceToStatus(fw::kTargetContinue, error, 5000, 20, text)) << text;
    EXPECT_EQ(fw::QueryServiceState(kName), fw::SERVICE_RUNNING);
    // Starting what runs already asks nothing of systemctl (/bin/false here).
    ASSERT_TRUE(controller.SetServiceToStatus(fw::kTargetStart, error, 5000, 20, text)) << text;

    // A second instance of the same service is refused.
    {
        TestService second;
        // The refused run must also leave the first one's socket in place: the uninstall below
        // reaches the service through it.
        ProgramRun run = RunProgram(second, {"-debug"});
        EXPECT_EQ(run.exitCode, EADDRINUSE);
        EXPECT_TRUE(second.runArgs.empty());
    }

    // Uninstall stops the running service first.
    TestService remover;
    ProgramRun run = RunProgram(remover, {"-uninstall", "-T:10000"});
    ASSERT_EQ(run.exitCode, 0) << run.output; // else the guard stops the service
    // Joining first makes exitCode readable and guarantees that the last notifications have been
    // sent before Drain collects them.
    runner.join();
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(service.stop.load(), 1);
    EXPECT_FALSE(fs::exists(Units() / "FwTestSvc.service"));
    EXPECT_FALSE(fs::exists(fw::ServiceControlSocketPath(kName)));
    EXPECT_EQ(fw::QueryServiceState(kName), fw::SERVICE_STOPPED);

    const std::string messages = notify.Drain();
    // READY=1 and STATUS=Running must share one datagram, while Starting comes in one of its own.
    EXPECT_NE(messages.find("STATUS=Starting|READY=1\nSTATUS=Running|"), std::string::npos) << messages;
    EXPECT_NE(messages.find("STATUS=Paused|"), std::string::npos);
    EXPECT_NE(messages.find("STOPPING=1"), std::string::npos);
    EXPECT_NE(messages.find("STATUS=Stopped|"), std::string::npos);
    EXPECT_NE(EventLog().find("[event 0x40000003] The service Test service stopped."), std::string::npos);
    EXPECT_EQ(std::getenv("NOTIFY_SOCKET"), nullptr); // not handed on to children
}

TEST_F(ServiceEnvironment, TerminateExceptionGivesTheExitCodes)
{
    NotifyReceiver notify(m_dir / "notify");
    Set("NOTIFY_SOCKET", m_dir / "notify");
    TestService service;
    // 42 should come out in three places: the return value, win32ExitCode and the ERRNO field of
    // the last notification. The 7 thrown with it goes to serviceExitCode alone.
    service.terminateWith = 42;
    service.body = [](TestService& s) { s.stop = 1; };
    std::string prog = "dockferry";
    char* argv[] = {prog.data(), nullptr};
    EXPECT_EQ(fw::RunServiceProgram(service, 1, argv), 42);
    const ServiceStatus status = service.GetStatus();
    EXPECT_EQ(status.currentState, fw::SERVICE_STOPPED);
    EXPECT_EQ(status.win32ExitCode, 42u);
    EXPECT_EQ(status.serviceExitCode, 7u);
    EXPECT_NE(notify.Drain().find("STATUS=Stopped\nERRNO=42|"), std::string::npos);
}

TEST_F(ServiceEnvironment, SystemdStopSignalStopsTheService)
{
    Set("NOTIFY_SOCKET", m_dir / "notify");
    // The receiver is bound before the run begins; setting the variable a line earlier has no
    // effect on it.
    NotifyReceiver notify(m_dir / "notify");
    TestService service;
    // SIGTERM is what systemctl stop sends; it arrives on the control thread.
    service.body = [](TestService&) { ::kill(::getpid(), SIGTERM); };
    std::string prog = "dockferry";
    char* argv[] = {prog.data(), nullptr};
    EXPECT_EQ(fw::RunServiceProgram(service, 1, argv), 0);
    // Shows that the handler ended the run: if the loop had reached its 20 second limit instead,
    // stop would still be 0.
    EXPECT_EQ(service.stop.load(), 1);
}

// A child running as nobody. It is forked before the service starts its
// threads and waits for Go(): a child forked from the running service can hang
// for good on a lock (malloc's among them) another thread held at the fork.
class NobodyChild {
public:
    // work runs in the child after the first Go(), and its result becomes the child's exit code.
    // It sees the memory as it was at the fork, so later changes in the parent reach it only
    // through files, sockets or these pipes.
    explicit NobodyChild(std::function<int(NobodyChild&)> work)
    {
        // On failure m_pid stays -1, as it does when fork fails; Go and WaitReached then return
        // false and Wait returns -1, so the test fails without blocking.
        if (::pipe(m_toChild) != 0 || ::pipe(m_fromChild) != 0)
            return;
        m_pid = ::fork();
        // The child leaves through _exit only. Test state and buffered output copied by the fork
        // are then not torn down or printed a second time, which also means that work has to flush
        // what it prints.
        if (m_pid == 0) {
            ::close(m_toChild[1]);
            ::close(m_fromChild[0]);
            // The order is needed: once the user id is given up, the process may no longer change
            // its groups.
            if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
            char go = 0;
            // If the parent goes away without a Go(), read reports the end of the pipe and work is
            // never run. This needs the child's own copy of the write end to be closed, as done
            // above.
            if (::read(m_toChild[0], &go, 1) != 1)
                ::_exit(98);
            ::_exit(work(*this));
        }
        // Our copies of the child's ends closed: a dead child reads as an end, not a wait.
        ::close(m_toChild[0]);
        ::close(m_fromChild[1]);
    }
    ~NobodyChild()
    {
        ::close(m_toChild[1]);
        ::close(m_fromChild[0]);
        // The closed pipes already release a child that waits for Go(); the kill is for one still
        // busy in work, and waitpid keeps it from staying behind as a zombie.
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // A copy would close the same descriptors and kill the same child twice.
    NobodyChild(const NobodyChild&) = delete;
    NobodyChild& operator=(const NobodyChild&) = delete;

    // In the child: says a step is reached and waits for the next Go().
    bool Reached()
    {
        char go = 0;
        // The byte is written before the child blocks, so a parent in WaitReached is always
        // released first. False means the parent is gone, and work should then return.
        return ::write(m_fromChild[1], "r", 1) == 1 && ::read(m_toChild[0], &go, 1) == 1;
    }
    // In the parent.
    bool Go() { return m_pid > 0 && ::write(m_toChild[1], "g", 1) == 1; }
    // Blocks until the child calls Reached. If the child has ended instead, read returns 0 and the
    // result is false.
    bool WaitReached()
    {
        char step = 0;
        return m_pid > 0 && ::read(m_fromChild[0], &step, 1) == 1;
    }
    // The child's exit code; -1 when it did not exit by itself.
    int Wait()
    {
        if (m_pid <= 0)
            return -1;
        int wstatus = 0;
        ::waitpid(m_pid, &wstatus, 0);
        // From here on the process id may be given to another process, so the destructor must not
        // signal it any more.
        m_reaped = true;
        return WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    }

private:
    int m_toChild[2] = {-1, -1};
    int m_fromChild[2] = {-1, -1};
    pid_t m_pid = -1;
    bool m_reaped = false;
};

// Any local user may wake the service and ask its state; stop, pause,
// continue and the other codes are for the service's own user and root.
TEST_F(ServiceEnvironment, AnotherUserMayOnlyWakeTheServiceAndAskItsState)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to nobody";
    // A failed EXPECT in the child would stay in the child, so it counts failures and returns the
    // sum as its exit code. Zero means that all seven checks held.
    NobodyChild nobody([](NobodyChild&) {
        ServiceStatus status;
        int failures = 0;
        failures += fw::SendServiceControl(kName, fw::SERVICE_CONTROL_INTERROGATE, &status, 2000) != 0;
        failures += status.currentState != fw::SERVICE_RUNNING;
        failures += fw::SendServiceControl(kName, fw::SERVICE_CONTROL_SCAN_JOBS, &status, 2000) != 0;
        // EACCES in particular: another error would mean that the code was refused for what it is
        // and not for who sent it.
        for (uint32_t code : {fw::SERVICE_CONTROL_STOP, fw::SERVICE_CONTROL_PAUSE, fw::SERVICE_CONTROL_CONTINUE, 255u})
            failures += fw::SendServiceControl(kName, code, &status, 2000) != EACCES;
        return failures;
    });
    TestService service;
    // The folder is opened to others in here and not before the run, because the run is what
    // creates it. nobody may reach the socket from then on, so Go() comes after the chmod.
    service.body = [this, &nobody](TestService& s) {
        ::chmod((m_dir / "run").c_str(), 0755);
        // A failed ASSERT leaves only this function. The run then continues in the loop of
        // RunService until its time limit.
        ASSERT_TRUE(nobody.Go());
        EXPECT_EQ(nobody.Wait(), 0);
        EXPECT_EQ(s.stop.load(), 0);
        EXPECT_EQ(s.pause.load(), 0);
        EXPECT_EQ(s.otherCodes.load(), 0);
        // Exactly one: the wake-up got through, and none of the refused codes was handed to the
        // service on the way.
        EXPECT_EQ(s.scans.load(), 1);
        // Root (the owner here) is heard.
        EXPECT_EQ(fw::SendServiceControl(kName, 255), 0);
        EXPECT_EQ(s.otherCodes.load(), 1);
        s.stop = 1;
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
}

// A plain user's commands say what they did and did not do: a start finds
// the service running, a stop and an uninstall are refused as such, and the
// service runs on with its unit in place.
TEST_F(ServiceEnvironment, APlainUsersCommandsSayWhatTheyDid)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to switch to nobody";
    {
        // Installed by root first, so that the plain user's uninstall has a unit it could remove
        // and the last check can find it still there.
        TestService installer;
        ASSERT_EQ(RunProgram(installer, {"-install", "-silent"}).exitCode, 0);
    }
    const fs::path out = m_dir / "nobody.out";
    // Made by root beforehand, as nobody may not create files in this folder. The mode is set
    // separately because the umask can take bits away at creation.
    fwtest::WriteFileBytes(out, "");
    ::chmod(out.c_str(), 0666);
    NobodyChild nobody([&out](NobodyChild&) {
        // RunProgram's capture belongs to the parent and would miss what the child prints, so the
        // child's stdout is sent to a file that the parent reads afterwards.
        const int fd = ::open(out.c_str(), O_WRONLY | O_APPEND);
        if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0)
            return 90;
        int failures = 0;
        for (const auto& [command, exitCode] : {std::pair<const char*, int>{"-start", 0}, {"-stop", EACCES},
                                                {"-uninstall", EACCES}, {"-install", -1}}) {
            TestService service;
            std::string prog = "dockferry", arg = command, wait = "-T:2000";
            char* argv[] = {prog.data(), arg.data(), wait.data(), nullptr};
            // -1: any failure (what a plain user's install runs into first varies).
            const int result = fw::RunServiceProgram(service, 3, argv);
            // Worked through: for "-stop" the expected EACCES must match exactly, so a result of 0
            // adds one failure; for "-install" the -1 turns the test round, and only a result of 0
            // adds one.
            failures += exitCode < 0 ? result == 0 : result != exitCode;
            std::fflush(stdout);
        }
        return failures;
    });
    TestService service;
    service.body = [this, &nobody](TestService& s) {
        ::chmod((m_dir / "run").c_str(), 0755);
        ASSERT_TRUE(nobody.Go());
        EXPECT_EQ(nobody.Wait(), 0);
        EXPECT_EQ(s.stop.load(), 0);
        s.stop = 1;
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
    // The lines follow the order of the commands: one for the start that found the service
    // running, then an error and a line of advice for each of the three refusals.
    EXPECT_EQ(fwtest::ReadFileBytes(out),
              "Test service is running already.\n"
              "Failed to stop the service, Error:13, Permission denied\n"
              "Only root and the service's own user may do that: run it with sudo.\n"
              "Dockferry::Uninstall, Failed call to DeleteService, Error:13, Permission denied\n"
              "Only root may install or remove the service: run it with sudo.\n"
              "Dockferry::Install, Failed call to CreateService, Error:17, File exists\n"
              "Only root may install or remove the service: run it with sudo.\n");
    EXPECT_TRUE(fs::exists(Units() / "FwTestSvc.service"));
}

// Peers that connect and say nothing hold up nobody, however many they are.
TEST_F(ServiceEnvironment, IdlePeersDoNotDelayAWakeUp)
{
    TestService service;
    service.body = [](TestService& s) {
        const std::string path = fw::ServiceControlSocketPath(kName).string();
        std::vector<int> idle;
        for (int i = 0; i < 100; ++i) {
            const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            std::memcpy(addr.sun_path, path.c_str(), path.size());
            // Connecting to a Unix socket whose queue is full blocks; on Linux the send timeout
            // limits that wait to two seconds.
            timeval tv{2, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
            if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
                idle.push_back(fd);
            else
                ::close(fd);
        }
        // Not all of the 100 need to get in. At a second per peer, 20 of them would already have
        // meant a delay of 20 seconds.
        EXPECT_GE(idle.size(), 20u);
        // Each idle peer used to hold the socket for a second.
        ServiceStatus status;
        EXPECT_EQ(fw::SendServiceControl(kName, fw::SERVICE_CONTROL_SCAN_JOBS, &status, 5000), 0);
        EXPECT_EQ(s.scans.load(), 1);
        for (int fd : idle)
            ::close(fd);
        s.stop = 1;
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
}

// Connects to the service's socket and says nothing; -1 when it cannot.
int SilentPeer(const std::string& path)
{
    // The caller owns the descriptor and has to keep it open for as long as the peer should count
    // as connected. This socket type keeps message boundaries, so one send is one request.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    // The send limit bounds a connect to a full queue. The receive limit serves a caller that
    // speaks later: without an answer it fails after ten seconds and does not hang.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// One user connecting in a loop without speaking pushed out the peers of
// others waiting to be heard (root's stop among them): the silent peers of a
// user make room only among themselves.
TEST_F(ServiceEnvironment, OneUsersSilentPeersPushOutNobodyElse)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to connect as nobody";
    const std::string socketPath = fw::ServiceControlSocketPath(kName).string();
    NobodyChild nobody([&socketPath](NobodyChild& self) {
        // The descriptors are never closed in here: the peers must stay connected and silent until
        // the child exits.
        std::vector<int> held;
        // The steps interlock: 40 peers connect, the parent connects one of its own, 100 more
        // follow, and then the parent speaks. Its peer is thus neither the oldest nor the newest,
        // and 140 held connections are required for exit code 0.
        for (int wave = 0; wave < 2; ++wave) {
            for (int i = 0; i < (wave == 0 ? 40 : 100); ++i)
                if (const int fd = SilentPeer(socketPath); fd >= 0)
                    held.push_back(fd);
            if (!self.Reached())
                return 98;
        }
        return held.size() >= 140 ? 0 : 97;
    });
    TestService service;
    service.body = [&](TestService& s) {
        ASSERT_TRUE(nobody.Go());
        ASSERT_TRUE(nobody.WaitReached());
        // Root's peer comes between the two waves of silent ones.
        const int mine = SilentPeer(socketPath);
        ASSERT_GE(mine, 0);
        ASSERT_TRUE(nobody.Go());
        ASSERT_TRUE(nobody.WaitReached());
        // Built by hand because the request has to travel over the connection opened between the
        // two waves; SendServiceControl takes a name and not a connection.
        const fw::servicecontrol_wire::Request request{fw::servicecontrol_wire::kMagic,
                                                       fw::servicecontrol_wire::kVersion, 255};
        fw::servicecontrol_wire::Reply reply{};
        EXPECT_EQ(static_cast<ssize_t>(sizeof request), ::send(mine, &request, sizeof request, MSG_NOSIGNAL));
        // A peer that had been pushed out would read 0 or an error here, not a whole reply.
        EXPECT_EQ(static_cast<ssize_t>(sizeof reply), ::recv(mine, &reply, sizeof reply, 0)) << std::strerror(errno);
        EXPECT_EQ(0, reply.error);
        ::close(mine);
        ASSERT_TRUE(nobody.Go());
        EXPECT_EQ(nobody.Wait(), 0);
        EXPECT_EQ(s.otherCodes.load(), 1);
        s.stop = 1;
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
}

// A query reads the customers' folders and may take long: meanwhile root's
// controls and the signals are answered.
TEST_F(ServiceEnvironment, ALongQueryHoldsUpNeitherControlsNorSignals)
{
    class SlowQueries : public TestService {
    public:
        // Stays inside the query until the test sets released, or for at most 60 seconds. Setting
        // started first tells the test that the controls it sends next really arrive during a
        // query.
        int AnswerQuery(uint32_t, uint32_t, bool, std::string& answer) override
        {
            started = true;
            const auto deadline = std::chrono::steady_clock::now() + 60s;
            while (!released && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(5ms);
            answer = "answered";
            return 0;
        }
        std::atomic<bool> started{false}, released{false};
    };
    SlowQueries service;
    service.body = [&service](TestService& s) {
        std::string answer;
        // -1 stands for "no result yet" and is checked below to show that the query was still open
        // when the controls were answered.
        std::atomic<int> queryResult{-1};
        // Asked from a thread of its own, since the call returns only with the answer and body has
        // to go on sending controls.
        std::thread asking([&] { queryResult = fw::QueryServiceText(kName, 1, answer, 60000); });
        while (!service.started)
            std::this_thread::sleep_for(5ms);
        ServiceStatus status;
        EXPECT_EQ(fw::SendServiceControl(kName, fw::SERVICE_CONTROL_PAUSE, &status, 10000), 0);
        EXPECT_EQ(s.pause.load(), 1);
        ::kill(::getpid(), SIGTERM);
        // Unlike the pause, a signal has no reply to wait for, so the flag it leads to is polled.
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (!s.stop && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(5ms);
        EXPECT_EQ(s.stop.load(), 1);
        EXPECT_EQ(queryResult.load(), -1);   // still being answered
        service.released = true;
        // answer is written by the asking thread and may be read only after this join.
        asking.join();
        EXPECT_EQ(queryResult.load(), 0);
        EXPECT_EQ(answer, "answered");
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
}

// A query may carry a question: it reaches the service whole with the
// asker's user, a plain query still comes without one, and a question
// longer than the channel takes is refused before anything is sent.
TEST_F(ServiceEnvironment, AQuestionReachesTheServiceWithItsAsker)
{
    class Questions : public TestService {
    public:
        int AnswerQuestion(uint32_t query, uint32_t asker, bool, const std::string& question,
                           std::string& answer) override
        {
            answer = std::to_string(query) + "/" + std::to_string(asker) + "/" + question;
            // The echo shows the query number, the asker and the question at once. A result other
            // than 0 has to come out of QueryServiceText unchanged, here EEXIST.
            return question == "taken" ? EEXIST : 0;
        }
    };
    Questions service;
    service.body = [](TestService& s) {
        // Exactly the limit must pass; the same text with one character more is refused below with
        // EMSGSIZE.
        const std::string longest(fw::servicecontrol_wire::kMaxQuestion, 'q');
        const std::string me = std::to_string(::geteuid());
        // The last entry is the plain query: it reaches the same method with an empty question,
        // giving "2/", the user's id and "/".
        for (const std::string& question : {std::string("LAB12-0a1b"), longest, std::string()}) {
            std::string answer;
            EXPECT_EQ(0, fw::QueryServiceText(kName, 2, answer, 10000, nullptr, question));
            EXPECT_EQ("2/" + me + "/" + question, answer);
        }
        std::string answer;
        EXPECT_EQ(EEXIST, fw::QueryServiceText(kName, 2, answer, 10000, nullptr, "taken"));
        EXPECT_EQ(EMSGSIZE, fw::QueryServiceText(kName, 2, answer, 10000, nullptr, longest + "q"));
        s.stop = 1;
    };
    ProgramRun run = RunProgram(service, {"-console"});
    EXPECT_EQ(run.exitCode, 0);
}

// ---- console run ----

TEST_F(ServiceEnvironment, ConsoleRunEndsOnCtrlC)
{
    for (int signalNumber : {SIGINT, SIGTERM}) {
        TestService service;
        uint32_t stateSeen = 0;
        // The query is made from the service's own thread while it is busy here, so it can only be
        // answered by another thread.
        service.body = [&](TestService&) {
            // Others reach the console run too, for code 200 and the state.
            stateSeen = fw::QueryServiceState(kName);
            ::kill(::getpid(), signalNumber);
        };
        // Three spellings of the console option, in differing case and with both signs. All of
        // them are removed, so just the program path and "job" remain in runArgs.
        ProgramRun run = RunProgram(service, {"-DEBUG", "job", "/Console", "-app"});
        EXPECT_EQ(run.exitCode, 0);
        EXPECT_EQ(service.stop.load(), 1) << signalNumber;
        EXPECT_EQ(stateSeen, fw::SERVICE_RUNNING);
        EXPECT_EQ(service.runArgs, (std::vector<std::string>{"/opt/fw test/bin/dockferry", "job"}));
        EXPECT_FALSE(fs::exists(fw::ServiceControlSocketPath(kName)));
    }
    // Signals are back to their old handling.
    sigset_t mask;
    // A null set only reads the mask. A SIGINT still blocked at this point would stay blocked for
    // the tests that follow in this process.
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_FALSE(sigismember(&mask, SIGINT));
}

// A control socket the run cannot make is named with the run's user and why.
TEST_F(ServiceEnvironment, ConsoleRunNamesTheSocketItCannotMakeAndItsUser)
{
    // A plain file where a folder is needed stops even root, whom folder permissions would not.
    fwtest::WriteFileBytes(m_dir / "not-a-folder", "");
    Set("FW_SERVICE_RUNTIME_DIR", m_dir / "not-a-folder");
    TestService service;
    service.body = [](TestService& s) { s.stop = 1; };
    ::testing::internal::CaptureStderr();
    ProgramRun run = RunProgram(service, {"-console"});
    const std::string errors = ::testing::internal::GetCapturedStderr();
    // A console run carries on without its control socket: the failure is a message on stderr and
    // does not change the exit code.
    EXPECT_EQ(run.exitCode, 0);
    const passwd* user = ::getpwuid(::geteuid());
    ASSERT_NE(user, nullptr);
    // The text after the last colon is the system's reason and is left unchecked, as it depends on
    // the error.
    EXPECT_NE(errors.find("Control socket " + (m_dir / "not-a-folder" / kName / "control").string() +
                          " not available to the user " + user->pw_name + ": "),
              std::string::npos)
        << errors;
}

TEST_F(ServiceEnvironment, ConsoleRunPassesTerminateOn)
{
    TestService service;
    // The code in the exception becomes the exit code of a console run, just as it does under
    // systemd.
    service.terminateWith = 3;
    service.body = [](TestService& s) { s.stop = 1; };
    ProgramRun run = RunProgram(service, {"-app"});
    EXPECT_EQ(run.exitCode, 3);
}

// A service on its way down may reset queries (it takes them and closes
// without an answer) more than once before its channel is gone: waiting for
// the stop outlasts them, as uninstalling a running service must.
TEST_F(ServiceEnvironment, WaitingForAStopOutlastsQueriesResetOnTheWayDown)
{
    const fs::path socketPath = fw::ServiceControlSocketPath(kName);
    // No service runs in this test, so the folder for the socket has to be made here.
    fs::create_directories(socketPath.parent_path());
    const int listenFd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, socketPath.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Listening starts before the waiter does. If the socket were not there yet, the first query
    // would already read as stopped and the test would prove nothing.
    ASSERT_EQ(::listen(listenFd, 4), 0);
    std::thread stopping([&] {
        // Three queries are taken and closed unanswered, and only then does the socket disappear.
        // The waiter has to ask again each time and may report SERVICE_STOPPED only once the
        // channel is gone.
        for (int n = 0; n < 3; ++n) {
            const int fd = ::accept(listenFd, nullptr, nullptr);
            if (fd < 0)
                break;
            char request[64];
            ::recv(fd, request, sizeof request, 0);
            ::close(fd);
        }
        ::close(listenFd);
        ::unlink(socketPath.c_str());
    });
    fw::CServiceHandle handle;
    handle.Attach(kName, {});
    EXPECT_EQ(handle.WaitForStatus(10000, fw::SERVICE_STOPPED, 10), 0);
    stopping.join();
}

// ---- inputs found by fuzzing ----

// One datagram to the control socket, answered with the raw reply.
bool SendRawControl(const std::string& bytes, fw::servicecontrol_wire::Reply& reply)
{
    // Sends the bytes as they are, at any length, which SendServiceControl with its single code
    // cannot do. True means that a whole reply came back, whatever error it carries.
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, fw::ServiceControlSocketPath(kName).c_str(), sizeof addr.sun_path - 1);
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The chain stops at the first step that fails, and a reply of any other size counts as none;
    // reply is to be used only after true.
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size()) &&
                    ::recv(fd, &reply, sizeof reply, 0) == static_cast<ssize_t>(sizeof reply);
    ::close(fd);
    return ok;
}

// A datagram that begins with a whole request but is longer was read as that
// request and acted on; only a datagram of exactly a request's size is one.
TEST_F(ServiceEnvironment, ControlDatagramLongerThanARequestIsRefused)
{
    TestService service;
    // The run blocks until it is stopped, so it gets its own thread while the test sends datagrams
    // from this one.
    std::thread runner([&] {
        std::string prog = "dockferry", debug = "-debug";
        char* argv[] = {prog.data(), debug.data(), nullptr};
        fw::RunServiceProgram(service, 2, argv);
    });
    struct JoinGuard {
        TestService& service;
        std::thread& thread;
        // Runs however the test ends. Nothing else joins the thread, so there is no need to ask
        // whether it is joinable.
        ~JoinGuard()
        {
            service.stop = 1;
            thread.join();
        }
    } guard{service, runner};
    ASSERT_TRUE(WaitForState(kName, fw::SERVICE_RUNNING));

    // The fuzzer's datagram: a request for code 0x25000002, then one more byte.
    const std::string found = fwtest::FuzzFixture("controlsocket/request-with-extra-byte.bin");
    const size_t requestSize = sizeof(fw::servicecontrol_wire::Request);
    // Guards the fixture: if Request ever changes its size, this fails here, before the datagram
    // stops being one byte too long.
    ASSERT_EQ(found.size(), requestSize + 1);
    fw::servicecontrol_wire::Reply reply{};
    // A refused datagram is still answered: the peer gets a proper reply with EPROTO and is not
    // left waiting.
    ASSERT_TRUE(SendRawControl(found, reply));
    EXPECT_EQ(reply.magic, fw::servicecontrol_wire::kMagic);
    EXPECT_EQ(reply.error, EPROTO);

    // A pause request with a byte more is not taken; at its own size it is.
    std::string pause = found.substr(0, 8) + std::string("\x02\0\0\0", 4);
    ASSERT_TRUE(SendRawControl(pause + "x", reply));
    EXPECT_EQ(reply.error, EPROTO);
    EXPECT_EQ(service.pause.load(), 0);
    // The same bytes without the extra one are accepted, so it was the length alone that decided
    // above.
    ASSERT_TRUE(SendRawControl(pause, reply));
    EXPECT_EQ(reply.error, 0);
    EXPECT_EQ(service.pause.load(), 1);
}

} // namespace
