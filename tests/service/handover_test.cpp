// The service installed as the README says, run as its own user, serving
// orders handed over by unprivileged desktop users.

#include "service/myservice.h"

#include "core/shared/textutil.h"
#include "platform/profilestore.h"
#include "tools/laborder.h"
#include "tools/labserver.h"

#include "common/labsent.h"
#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using fw::CLabServer;
using fw::CUploadJob;
using fw::CUploadJobFile;
using fw::LabRequest;

struct Account {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
};

std::optional<Account> FindAccount(const std::string& name)
{
    const passwd* pw = ::getpwnam(name.c_str());
    if (!pw)
        return std::nullopt;
    return Account {name, pw->pw_uid, pw->pw_gid};
}

bool IsInGroup(const Account& account, gid_t group)
{
    int count = 64;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    if (::getgrouplist(account.name.c_str(), account.gid, groups.data(), &count) < 0)
        return true;   // too many to tell: count it as a member
    groups.resize(static_cast<size_t>(count));
    return std::find(groups.begin(), groups.end(), group) != groups.end();
}

bool WaitUntil(const std::function<bool()>& done, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Runs work in a child process as that user (no other groups); its result
// is the exit code, 255 when the user could not be taken on.
int RunAs(const Account& account, const std::function<int()>& work)
{
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setgid(account.gid) != 0 || ::setuid(account.uid) != 0)
            ::_exit(255);
        ::_exit(work() & 0xff);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 254;
}

std::string ProgramPath()
{
    fs::path binaryDir;
    if (const char* dir = std::getenv("FW_BINARY_DIR"); dir && *dir)
        binaryDir = dir;
    else
        binaryDir = fs::read_symlink("/proc/self/exe").parent_path().parent_path().parent_path();
    return (binaryDir / "service" / "dockferry").string();
}

// Saves and restores the environment variables a test changes.
class Environment {
public:
    ~Environment()
    {
        for (auto& [name, old] : m_saved) {
            if (old)
                ::setenv(name.c_str(), old->c_str(), 1);
            else
                ::unsetenv(name.c_str());
        }
    }
    void Set(const std::string& name, const std::string& value)
    {
        if (!m_saved.count(name)) {
            const char* old = std::getenv(name.c_str());
            m_saved[name] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv(name.c_str(), value.c_str(), 1);
    }

private:
    std::map<std::string, std::optional<std::string>> m_saved;
};

// Starts a program, as another user when one is given; waits for it and
// kills it at the end when it still runs.
class Process {
public:
    Process(const std::string& program, const std::vector<std::string>& args, const Account* as = nullptr)
    {
        std::vector<std::string> all = {program};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        m_pid = ::fork();
        if (m_pid == 0) {
            if (as && (::setgroups(0, nullptr) != 0 || ::setgid(as->gid) != 0 || ::setuid(as->uid) != 0))
                ::_exit(126);
            ::execve(program.c_str(), argv.data(), environ);
            ::_exit(127);
        }
    }
    ~Process()
    {
        if (m_pid > 0) {
            ::kill(m_pid, SIGKILL);
            ::waitpid(m_pid, nullptr, 0);
        }
    }
    // The exit code, -1 when it did not end within timeoutMs.
    int Wait(int timeoutMs)
    {
        int status = 0;
        const bool ended = WaitUntil([&] { return ::waitpid(m_pid, &status, WNOHANG) == m_pid; }, timeoutMs);
        if (!ended)
            return -1;
        m_pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

private:
    pid_t m_pid = -1;
};

std::string PictureBytes(size_t n, int seed)
{
    return fwtest::XorShiftBytes(n, 88172645u + static_cast<uint32_t>(seed));
}

// The desktop program's hand-over as the design has it: "<name>.tmp" made
// with mode 2770 (the group is the service's, inherited from "input"),
// files written 0660, then renamed. Runs as the desktop user; 0 on success.
int HandOver(const fs::path& input, const std::string& name, const std::map<std::string, std::string>& files,
             const std::map<std::string, fs::path>& links = {}, mode_t folderMode = 02770)
{
    ::umask(007);
    const fs::path temp = input / (name + ".tmp");
    if (::mkdir(temp.c_str(), folderMode) != 0)
        return 1;
    for (const auto& [file, bytes] : files) {
        const int fd = ::open((temp / file).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0660);
        if (fd < 0)
            return 2;
        const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
        if (::close(fd) != 0 || !ok)
            return 3;
    }
    for (const auto& [file, target] : links)
        if (::symlink(target.c_str(), (temp / file).c_str()) != 0)
            return 4;
    return ::rename(temp.c_str(), (input / name).c_str()) == 0 ? 0 : 5;
}

std::string JobFileText(const std::string& session, const CLabServer& lab, const std::vector<std::string>& pictures)
{
    CUploadJob job;
    job.SetSession(session);
    job.SetUrl(lab.Url("/upload"));
    job.SetFinalizeUrl(lab.Url("/finalize"));
    for (const std::string& picture : pictures) {
        CUploadJobFile file;
        file.filename = picture;
        file.external_itemid = "item-" + picture;
        job.AddFile(file);
    }
    fwtest::TempDir scratch;
    EXPECT_EQ(1, job.Save(scratch / "upload.dat"));
    return fwtest::ReadFileBytes(scratch / "upload.dat");
}

mode_t ModeOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

uid_t OwnerOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_uid : static_cast<uid_t>(-1);
}

gid_t GroupOf(const fs::path& path)
{
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_gid : static_cast<gid_t>(-1);
}

TEST(ServiceInstall, WithoutAUserItMakesTheServiceUserAndKeepsAnExistingDataFolder)
{
    if (FindAccount(fw::kServiceUserName))
        GTEST_SKIP() << "the user " << fw::kServiceUserName << " exists on this machine";
    fwtest::TempDir tmp;
    Environment env;
    env.Set("FW_SYSTEMD_UNIT_DIR", (tmp / "units").string());
    env.Set("FW_COMMON_CONFIG_DIR", (tmp / "etc").string());
    env.Set("FW_EVENT_LOG_FILE", (tmp / "events.log").string());
    env.Set("FW_SERVICE_LOG_FILE", (tmp / "service.log").string());
    env.Set("FW_SYSTEMCTL", "/bin/false");
    // A useradd that only notes how it was called: the user stays missing.
    fs::create_directories(tmp / "units");
    fwtest::WriteFileBytes(tmp / "useradd", "#!/bin/sh\necho \"$@\" > \"$0.args\"\n");
    fs::permissions(tmp / "useradd", fs::perms::owner_all);
    env.Set("FW_USERADD", (tmp / "useradd").string());

    fw::CMyService service;
    std::string program = "dockferry", install = "-install";
    char* argv[] = {program.data(), install.data(), nullptr};
    ::testing::internal::CaptureStdout();
    const int exitCode = fw::RunServiceProgram(service, 2, argv);
    const std::string output = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(0, exitCode);
    EXPECT_NE(std::string::npos, output.find("Failed to create the system user dockferry")) << output;
    EXPECT_EQ("--system --user-group --home-dir /var/lib/dockferry --no-create-home --shell /usr/sbin/nologin "
              "dockferry\n",
              fwtest::ReadFileBytes(tmp / "useradd.args"));
    EXPECT_EQ("/var/lib/dockferry", service.ReadParamString("Settings", "DataPath"));
    EXPECT_FALSE(fs::exists(tmp / "units" / "Dockferry.service"));

    // An existing data folder parameter is never changed.
    ASSERT_TRUE(service.WriteParamString("Settings", "DataPath", (tmp / "orders").string()));
    fw::CMyService again;
    ::testing::internal::CaptureStdout();
    fw::RunServiceProgram(again, 2, argv);
    ::testing::internal::GetCapturedStdout();
    EXPECT_EQ((tmp / "orders").string(), again.ReadParamString("Settings", "DataPath"));
    EXPECT_NE(std::string::npos, fwtest::ReadFileBytes(tmp / "useradd.args").find("--home-dir " + (tmp / "orders").string()));
}

// Installed with -U:<user> the README's way, the service runs as that user;
// one desktop user hands over orders and wakes it, another can do nothing
// to them, and links in an order reach nothing outside it.
TEST(ServiceAsItsOwnUser, DesktopUsersHandOverAndNobodyElseTouchesTheOrder)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service and the desktop users as other users";
    const std::optional<Account> serviceUser = FindAccount("daemon");
    const std::optional<Account> userA = FindAccount("nobody");
    std::optional<Account> userB = FindAccount("games");
    if (!userB)
        userB = FindAccount("bin");
    if (!serviceUser || !userA || !userB)
        GTEST_SKIP() << "needs the accounts daemon, nobody and games (or bin)";
    if (IsInGroup(*userA, serviceUser->gid) || IsInGroup(*userB, serviceUser->gid) || userA->uid == 0 ||
        userB->uid == 0 || serviceUser->uid == 0)
        GTEST_SKIP() << "the desktop users must not be in the service user's group";

    fwtest::TempDir tmp;
    ASSERT_EQ(0, ::chmod(tmp.path().c_str(), 0755));
    Environment env;
    env.Set("FW_SYSTEMD_UNIT_DIR", (tmp / "units").string());
    env.Set("FW_COMMON_CONFIG_DIR", (tmp / "etc").string());
    env.Set("FW_SERVICE_RUNTIME_DIR", (tmp / "run").string());
    env.Set("FW_EVENT_LOG_FILE", (tmp / "events.log").string());
    env.Set("FW_SERVICE_LOG_FILE", (tmp / "service.log").string());
    env.Set("FW_SYSTEMCTL", "/bin/false");
    fs::create_directories(tmp / "units");
    const fs::path data = tmp / "data";
    {
        fw::CMyService params;
        ASSERT_TRUE(params.WriteParamString("Settings", "DataPath", data.string()));
    }

    // The program where every user reaches it.
    const fs::path program = tmp / "bin" / "dockferry";
    fs::create_directories(program.parent_path());
    ASSERT_TRUE(fs::copy_file(ProgramPath(), program)) << ProgramPath();
    fs::permissions(tmp / "bin", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(program, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

    {
        Process install(program.string(), {"-install", "-U:" + serviceUser->name});
        ASSERT_EQ(0, install.Wait(20000));
    }
    const std::string unit = fwtest::ReadFileBytes(tmp / "units" / "Dockferry.service");
    EXPECT_NE(std::string::npos, unit.find("\nUser=daemon\n")) << unit;
    EXPECT_NE(std::string::npos, unit.find("\nGroup=daemon\n")) << unit;
    EXPECT_EQ(0755u, ModeOf(data));
    EXPECT_EQ(03733u, ModeOf(data / "input"));
    for (const char* sub : {"upload", "done", "failed"})
        EXPECT_EQ(0700u, ModeOf(data / sub)) << sub;
    for (const char* sub : {"", "input", "upload", "done", "failed"}) {
        EXPECT_EQ(serviceUser->uid, OwnerOf(data / sub)) << sub;
        EXPECT_EQ(serviceUser->gid, GroupOf(data / sub)) << sub;
    }
    EXPECT_EQ(0644u, ModeOf(fw::ServiceParametersPath("Dockferry")));

    // A runtime folder that an earlier run as root left behind, and the log (syslog's part).
    fs::create_directories(tmp / "run" / "Dockferry");
    fwtest::WriteFileBytes(tmp / "run" / "Dockferry" / "control.lock", "");
    fwtest::WriteFileBytes(tmp / "events.log", "");
    ASSERT_EQ(0, ::chown((tmp / "events.log").c_str(), serviceUser->uid, serviceUser->gid));

    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    const fs::path input = data / "input";

    // An order handed over before the start is taken at the first look.
    const std::map<std::string, std::string> first = {{"a.jpg", PictureBytes(5000, 1)},
                                                      {"upload.dat", JobFileText("first", lab, {"a.jpg"})}};
    ASSERT_EQ(0, RunAs(*userA, [&] { return HandOver(input, "first", first); }));

    // Root starts it where no systemd runs: in the background, as the unit's user.
    env.Set("FW_SYSTEMD_RUNTIME_DIR", (tmp / "no-systemd").string());
    {
        Process start(program.string(), {"-start", "-T:30000"});
        ASSERT_EQ(0, start.Wait(40000)) << fwtest::ReadFileBytes(tmp / "events.log");
    }
    struct StopAtEnd {
        ~StopAtEnd() { fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP); }
    } stopAtEnd;
    EXPECT_EQ(serviceUser->uid, OwnerOf(tmp / "run" / "Dockferry"));
    EXPECT_EQ(serviceUser->uid, OwnerOf(tmp / "run" / "Dockferry" / "control"));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "done" / "first"); }, 30000)) << fwtest::ReadFileBytes(tmp / "events.log");
    EXPECT_EQ(fw::SERVICE_RUNNING, fw::QueryServiceState("Dockferry"));
    ASSERT_EQ(1u, lab.Uploads().size());
    // A finished order has "input" looked at once more, at the next pass: a
    // file there, not an order, is reported by that look, which is then over.
    fwtest::WriteFileBytes(input / "probe", "");
    ASSERT_TRUE(WaitUntil(
        [&] { return fwtest::ReadFileBytes(tmp / "events.log").find("Order probe in \"input\"") != std::string::npos; },
        30000))
        << fwtest::ReadFileBytes(tmp / "events.log");
    fs::remove(input / "probe");

    // The next look is minutes away: only the wake-up brings the next order.
    const std::map<std::string, std::string> second = {
        {"p1.jpg", PictureBytes(20000, 2)},
        {"p2.jpg", PictureBytes(30000, 3)},
        {"upload.dat", JobFileText("second", lab, {"p1.jpg", "p2.jpg"})}};
    ASSERT_EQ(0, RunAs(*userA, [&] { return HandOver(input, "second", second); }));
    EXPECT_EQ(serviceUser->gid, GroupOf(input / "second"));

    // Each desktop user sees their own orders' progress and nobody else's:
    // "first" sent, "second" waiting in "input".
    const auto sessionsSeen = [] {
        std::string answer;
        std::vector<fw::UploadJobSummary> jobs;
        if (fw::QueryServiceText("Dockferry", fw::SERVICE_QUERY_UPLOAD_JOBS, answer) != 0 ||
            !fw::ParseUploadJobSummaries(answer, jobs))
            return std::string("no answer");
        std::string seen;
        for (const auto& job : jobs)
            seen += job.session + ":" + std::to_string(job.status) + ":" + std::to_string(job.numFiles) + " ";
        return seen;
    };
    const auto seenBy = [&](const Account& who) {
        const fs::path out = tmp / ("seen-" + who.name);
        fwtest::WriteFileBytes(out, "");
        ::chown(out.c_str(), who.uid, who.gid);
        EXPECT_EQ(0, RunAs(who, [&] {
            fwtest::WriteFileBytes(out, sessionsSeen());
            return 0;
        }));
        return fwtest::ReadFileBytes(out);
    };
    EXPECT_EQ("second:0:2 first:3:1 ", seenBy(*userA));
    EXPECT_EQ("", seenBy(*userB));
    EXPECT_EQ(02770u, ModeOf(input / "second"));
    EXPECT_EQ(0660u, ModeOf(input / "second" / "upload.dat"));

    // The other desktop user can neither list, read, rename nor delete it.
    const int others = RunAs(*userB, [&] {
        int allowed = 0;
        allowed += ::open(input.c_str(), O_RDONLY | O_DIRECTORY) >= 0;
        allowed += ::open((input / "second" / "upload.dat").c_str(), O_RDONLY) >= 0;
        allowed += ::open((input / "second" / "p1.jpg").c_str(), O_RDONLY) >= 0;
        allowed += ::open((input / "second").c_str(), O_RDONLY | O_DIRECTORY) >= 0;
        allowed += ::rename((input / "second").c_str(), (input / "mine").c_str()) == 0;
        allowed += ::rename((input / "second" / "p1.jpg").c_str(), (input / "second" / "x.jpg").c_str()) == 0;
        allowed += ::unlink((input / "second" / "p1.jpg").c_str()) == 0;
        allowed += ::rmdir((input / "second").c_str()) == 0;
        allowed += ::open((data / "upload").c_str(), O_RDONLY | O_DIRECTORY) >= 0;
        return allowed;
    });
    EXPECT_EQ(0, others);
    EXPECT_EQ(second.at("p1.jpg"), fwtest::ReadFileBytes(input / "second" / "p1.jpg"));

    // The desktop user wakes the service, and may not stop it.
    const int wake = RunAs(*userA, [] {
        fw::ServiceStatus status;
        const int scan = fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS, &status, 5000);
        const int stop = fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, &status, 5000);
        return (scan == 0 ? 0 : 1) | (stop == EACCES ? 0 : 2) | (fw::QueryServiceState("Dockferry") == 4 ? 0 : 4);
    });
    EXPECT_EQ(0, wake);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "done" / "second"); }, 30000))
        << fwtest::ReadFileBytes(tmp / "events.log");
    ASSERT_EQ(3u, lab.Uploads().size());
    EXPECT_EQ(second.at("p1.jpg"), lab.Uploads()[1].FilePart()->content);
    EXPECT_EQ(second.at("p2.jpg"), lab.Uploads()[2].FilePart()->content);
    EXPECT_EQ(2u, lab.Finalizes().size());
    EXPECT_EQ("second:3:2 first:3:1 ", seenBy(*userA));
    const size_t requests = lab.RequestCount();

    // A link-laden order: the answer and a picture point outside.
    const fs::path outside = tmp / "outside";
    fs::create_directories(outside);
    fwtest::WriteFileBytes(outside / "victim.txt", "victim");
    ASSERT_EQ(0, ::chown((outside / "victim.txt").c_str(), serviceUser->uid, serviceUser->gid));
    const std::string secret = "SECRET-" + PictureBytes(100, 4);
    fwtest::WriteFileBytes(outside / "secret.jpg", secret);
    const std::map<std::string, std::string> third = {{"a.jpg", PictureBytes(100, 5)},
                                                      {"upload.dat", JobFileText("third", lab, {"a.jpg", "b.jpg"})}};
    ASSERT_EQ(0, RunAs(*userA, [&] {
        return HandOver(input, "third", third,
                        {{"finalize.txt", outside / "victim.txt"}, {"b.jpg", outside / "secret.jpg"}});
    }));
    // One the service may not look into stays where it is, with an event.
    ASSERT_EQ(0, RunAs(*userA, [&] { return HandOver(input, "private", third, {}, 0700); }));
    EXPECT_EQ(0, RunAs(*userA, [] { return fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS); }));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(data / "failed" / "third"); }, 30000))
        << fwtest::ReadFileBytes(tmp / "events.log");
    EXPECT_TRUE(fs::exists(input / "private" / "upload.dat"));
    // Its event comes in the service's own order, maybe after the other's move.
    EXPECT_TRUE(WaitUntil([&] {
        return fwtest::ReadFileBytes(tmp / "events.log")
                       .find("Order private in \"input\" cannot be looked into: Permission denied") != std::string::npos;
    }, 30000)) << fwtest::ReadFileBytes(tmp / "events.log");
    EXPECT_EQ(requests, lab.RequestCount());
    EXPECT_EQ("victim", fwtest::ReadFileBytes(outside / "victim.txt"));
    EXPECT_EQ(secret, fwtest::ReadFileBytes(outside / "secret.jpg"));
    // The event follows the move.
    EXPECT_TRUE(WaitUntil(
        [&] { return fwtest::ReadFileBytes(tmp / "events.log").find("Order third: refused") != std::string::npos; },
        10000));

    // Root sees every order, and stops the service.
    EXPECT_NE(std::string::npos, sessionsSeen().find("third:")) << sessionsSeen();
    {
        Process stop(program.string(), {"-stop", "-T:30000"});
        EXPECT_EQ(0, stop.Wait(40000));
    }
    EXPECT_EQ(fw::SERVICE_STOPPED, fw::QueryServiceState("Dockferry"));
}

// What a root test of the installed service needs: the environment in tmp,
// the program where every user reaches it, the data folder parameter.
struct RootRun {
    fwtest::TempDir tmp;
    Environment env;
    fs::path program;
    fs::path data;

    bool Prepare()
    {
        if (::chmod(tmp.path().c_str(), 0755) != 0)
            return false;
        env.Set("FW_SYSTEMD_UNIT_DIR", (tmp / "units").string());
        env.Set("FW_COMMON_CONFIG_DIR", (tmp / "etc").string());
        env.Set("FW_SERVICE_RUNTIME_DIR", (tmp / "run").string());
        env.Set("FW_EVENT_LOG_FILE", (tmp / "events.log").string());
    env.Set("FW_SERVICE_LOG_FILE", (tmp / "service.log").string());
        env.Set("FW_SYSTEMCTL", "/bin/false");
        env.Set("FW_SYSTEMD_RUNTIME_DIR", (tmp / "no-systemd").string());
        fs::create_directories(tmp / "units");
        data = tmp / "data";
        fw::CMyService params;
        if (!params.WriteParamString("Settings", "DataPath", data.string()) ||
            ::chmod((tmp / "etc").c_str(), 0755) != 0)
            return false;
        program = tmp / "bin" / "dockferry";
        fs::create_directories(program.parent_path());
        if (!fs::copy_file(ProgramPath(), program))
            return false;
        const auto everybody = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec;
        fs::permissions(tmp / "bin", everybody);
        fs::permissions(program, everybody);
        // The log, as syslog would take it from any user.
        fwtest::WriteFileBytes(tmp / "events.log", "");
        return ::chmod((tmp / "events.log").c_str(), 0666) == 0;
    }
    std::string Events() const { return fwtest::ReadFileBytes(tmp / "events.log"); }
    int CountEvents(const std::string& text) const
    {
        const std::string events = Events();
        int n = 0;
        for (size_t pos = events.find(text); pos != std::string::npos; pos = events.find(text, pos + 1))
            ++n;
        return n;
    }
};

// The run of a service started by root: the process that answers on the
// control socket, by its credentials.
pid_t ServicePid()
{
    const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr {};
    addr.sun_family = AF_UNIX;
    const std::string path = fw::ServiceControlSocketPath("Dockferry").string();
    std::memcpy(addr.sun_path, path.c_str(), path.size());
    ucred cred {};
    socklen_t length = sizeof cred;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0;
    ::close(fd);
    return ok ? cred.pid : -1;
}

// Started by root on a data folder another user's run made, the service as
// its own user cannot read it: it says which folder, as whom and why, once,
// and takes the order as soon as the folders are mended, without a restart.
// A parameter file it cannot read is reported as such.
TEST(ServiceAsItsOwnUser, UnreadableParametersAndFoldersAreNamedAndMendedFoldersServed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service as another user";
    const std::optional<Account> serviceUser = FindAccount("daemon");
    const std::optional<Account> otherUser = FindAccount("nobody");
    if (!serviceUser || !otherUser || serviceUser->uid == 0 || otherUser->uid == 0)
        GTEST_SKIP() << "needs the accounts daemon and nobody";
    RootRun run;
    ASSERT_TRUE(run.Prepare());
    const fs::path parameters = fw::ServiceParametersPath("Dockferry");

    // Parameters only root may read.
    ASSERT_EQ(0, ::chmod(parameters.c_str(), 0600));
    {
        Process start(run.program.string(), {"-debug", "-U:" + serviceUser->name});
        EXPECT_EQ(static_cast<int>(fw::kExitConfiguration), start.Wait(30000)) << run.Events();
    }
    EXPECT_NE(std::string::npos, run.Events().find(parameters.string() + " is not readable: the file cannot be read "
                                                   "by the user daemon, permission denied."))
        << run.Events();
    EXPECT_EQ(std::string::npos, run.Events().find("is missing")) << run.Events();
    ASSERT_EQ(0, ::chmod(parameters.parent_path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(parameters.c_str(), 0644));

    // Folders an earlier run as another user made.
    fs::create_directories(run.data);
    ASSERT_EQ(0, ::chmod(run.data.c_str(), 0755));
    for (const char* sub : {"input", "upload", "done", "failed"}) {
        const fs::path folder = run.data / sub;
        ASSERT_EQ(0, ::mkdir(folder.c_str(), 0700));
        ASSERT_EQ(0, ::chown(folder.c_str(), otherUser->uid, otherUser->gid));
    }
    Process service(run.program.string(), {"-debug", "-U:" + serviceUser->name});
    struct StopAtEnd {
        ~StopAtEnd() { fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, nullptr, 10000); }
    } stopAtEnd;
    ASSERT_TRUE(WaitUntil([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_RUNNING; }, 30000))
        << run.Events();
    // Looks at every wake-up; each folder named once.
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(0, fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS, nullptr, 10000));
    const std::string upload = (run.data / "upload").string();
    ASSERT_TRUE(WaitUntil([&] { return run.CountEvents("The folder " + upload) > 0; }, 30000)) << run.Events();
    EXPECT_EQ(1, run.CountEvents("The folder " + upload + " cannot be opened by the user daemon: permission "
                                                         "denied; it is tried again at every look."))
        << run.Events();
    EXPECT_EQ(1, run.CountEvents("The folder " + (run.data / "input").string() + " cannot be opened"));

    // Mended by the administrator: the folders become the service's.
    for (const char* sub : {"input", "upload", "done", "failed"})
        ASSERT_EQ(0, ::chown((run.data / sub).c_str(), serviceUser->uid, serviceUser->gid));
    EXPECT_EQ(0, fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS, nullptr, 10000));
    // The service gives "input" its mode again, so desktop users can hand over.
    ASSERT_TRUE(WaitUntil([&] { return ModeOf(run.data / "input") == 03733u; }, 30000)) << run.Events();
    const std::optional<Account> customer = FindAccount("nobody");
    CLabServer lab;
    ASSERT_TRUE(lab.Start());
    const std::map<std::string, std::string> order = {{"a.jpg", PictureBytes(3000, 21)},
                                                      {"upload.dat", JobFileText("mended", lab, {"a.jpg"})}};
    ASSERT_EQ(0, RunAs(*customer, [&] { return HandOver(run.data / "input", "mended", order); }));
    EXPECT_EQ(0, fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS, nullptr, 10000));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(run.data / "done" / "mended"); }, 30000)) << run.Events();
    ASSERT_EQ(1u, lab.Uploads().size());
    EXPECT_EQ(order.at("a.jpg"), lab.Uploads()[0].FilePart()->content);
    EXPECT_EQ(1, run.CountEvents("The folder " + upload));
}

// Nothing root holds open or its terminal reaches the service's user: every
// descriptor above 2 is closed before the drop, the run has a session of its
// own; a lock file in the runtime folder that is not plainly the last run's
// (a hard link to root's file) is replaced, not given away.
TEST(ServiceAsItsOwnUser, RootsDescriptorsTerminalAndFilesStayRoots)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service as another user";
    const std::optional<Account> serviceUser = FindAccount("daemon");
    if (!serviceUser || serviceUser->uid == 0)
        GTEST_SKIP() << "needs the account daemon";
    RootRun run;
    ASSERT_TRUE(run.Prepare());
    ASSERT_EQ(0, ::chmod(fw::ServiceParametersPath("Dockferry").parent_path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(fw::ServiceParametersPath("Dockferry").c_str(), 0644));

    // Root's secret, open without close-on-exec, and hard-linked as the lock.
    const fs::path secret = run.tmp / "secret";
    fwtest::WriteFileBytes(secret, "root only");
    ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
    const fs::path runtime = run.tmp / "run" / "Dockferry";
    fs::create_directories(runtime);
    ASSERT_EQ(0, ::chown(runtime.c_str(), serviceUser->uid, serviceUser->gid));
    fs::create_hard_link(secret, runtime / "control.lock");
    struct stat secretStat {};
    ASSERT_EQ(0, ::stat(secret.c_str(), &secretStat));

    for (const char* how : {"-debug", "-start"}) {
        SCOPED_TRACE(how);
        const int held = ::open(secret.c_str(), O_RDONLY);   // inherited by what root starts
        ASSERT_GE(held, 0);
        std::optional<Process> debug;
        if (std::string(how) == "-debug") {
            debug.emplace(run.program.string(), std::vector<std::string> {"-debug", "-U:" + serviceUser->name});
        } else {
            Process start(run.program.string(), {"-start", "-U:" + serviceUser->name, "-T:30000"});
            EXPECT_EQ(0, start.Wait(40000)) << run.Events();
        }
        ::close(held);
        ASSERT_TRUE(WaitUntil([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_RUNNING; }, 30000))
            << run.Events();
        const pid_t pid = ServicePid();
        ASSERT_GT(pid, 0);
        std::vector<std::string> open;
        for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
            std::error_code ec;
            const fs::path target = fs::read_symlink(entry.path(), ec);
            if (std::stoi(entry.path().filename().string()) > 2 && target.string().rfind("/", 0) == 0 &&
                target.string().rfind("/dev/", 0) != 0)
                open.push_back(target.string());
        }
        for (const std::string& target : open)
            EXPECT_EQ(std::string::npos, target.find("secret")) << target;
        EXPECT_EQ(pid, ::getsid(pid));
        const std::string stat = fwtest::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
        // After the command's name: state, ppid, pgrp, session, tty_nr.
        std::istringstream fields(stat.substr(stat.rfind(')') + 2));
        std::string state, ppid, pgrp, session, tty;
        fields >> state >> ppid >> pgrp >> session >> tty;
        EXPECT_EQ("0", tty) << stat;
        EXPECT_EQ(0, fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, nullptr, 10000));
        ASSERT_TRUE(WaitUntil([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_STOPPED; }, 30000));
        if (debug) {
            EXPECT_EQ(0, debug->Wait(30000));
        }
    }
    struct stat after {};
    ASSERT_EQ(0, ::stat(secret.c_str(), &after));
    EXPECT_EQ(0u, after.st_uid);
    EXPECT_EQ(0600u, after.st_mode & 07777);
    EXPECT_EQ(1u, after.st_nlink);
    EXPECT_EQ("root only", fwtest::ReadFileBytes(secret));
    struct stat lock {};
    ASSERT_EQ(0, ::stat((runtime / "control.lock").c_str(), &lock));
    EXPECT_NE(secretStat.st_ino, lock.st_ino);
    EXPECT_EQ(serviceUser->uid, lock.st_uid);
}

// Runs the service as root does from a terminal (-debug, a pty as the
// session's controlling terminal) and ends root's part with that signal.
void RunInATerminal(const RootRun& run, const std::string& user, int signalNumber)
{
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(0, ::grantpt(master));
    ASSERT_EQ(0, ::unlockpt(master));
    const std::string terminal = ::ptsname(master);
    std::vector<std::string> args = {run.program.string(), "-debug", "-U:" + user};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    const pid_t rootsPart = ::fork();
    if (rootsPart == 0) {
        // A login's terminal: the session's controlling terminal on 0, 1 and 2.
        ::setsid();
        const int fd = ::open(terminal.c_str(), O_RDWR);
        if (fd < 0 || ::ioctl(fd, TIOCSCTTY, 0) != 0)
            ::_exit(126);
        for (int i = 0; i <= 2; ++i)
            ::dup2(fd, i);
        ::execve(argv[0], argv.data(), environ);
        ::_exit(127);
    }
    struct EndAtExit {
        pid_t pid;
        ~EndAtExit()
        {
            fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, nullptr, 10000);
            if (pid > 0) {
                ::kill(pid, SIGKILL);
                ::waitpid(pid, nullptr, 0);
            }
        }
    } endAtExit {rootsPart};

    // What the run writes reaches the terminal.
    std::string shown;
    const auto show = [&](const std::string& text) {
        return WaitUntil(
            [&] {
                pollfd pfd {master, POLLIN, 0};
                char buf[4096];
                while (::poll(&pfd, 1, 0) > 0) {
                    const ssize_t n = ::read(master, buf, sizeof buf);
                    if (n <= 0)
                        break;
                    shown.append(buf, static_cast<size_t>(n));
                }
                return shown.find(text) != std::string::npos;
            },
            30000);
    };
    ASSERT_TRUE(show("[event 0x40000001]")) << shown << run.Events();
    const pid_t pid = ServicePid();
    ASSERT_GT(pid, 0);
    EXPECT_NE(rootsPart, pid);
    EXPECT_EQ(pid, ::getsid(pid));
    const std::string stat = fwtest::ReadFileBytes("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string state, ppid, pgrp, session, tty;
    fields >> state >> ppid >> pgrp >> session >> tty;
    EXPECT_EQ("0", tty) << stat;
    for (const auto& entry : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd")) {
        std::error_code ec;
        EXPECT_NE(terminal, fs::read_symlink(entry.path(), ec).string()) << entry.path();
    }

    ASSERT_EQ(0, ::kill(rootsPart, signalNumber));
    int status = 0;
    ASSERT_TRUE(WaitUntil([&] { return ::waitpid(rootsPart, &status, WNOHANG) == rootsPart; }, 30000));
    endAtExit.pid = 0;   // ended
    if (signalNumber == SIGINT) {
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_TRUE(show("[event 0x40000003]")) << shown;
    }
    EXPECT_TRUE(WaitUntil([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_STOPPED; }, 30000));
    ::close(master);
}

// Run by root in a terminal, the service's run holds no descriptor of it and
// has no controlling terminal: root's part stays in the terminal, shows what
// the run writes and passes Ctrl+C on.
TEST(ServiceAsItsOwnUser, RunFromRootsTerminalGetsNoHoldOfIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service as another user";
    const std::optional<Account> serviceUser = FindAccount("daemon");
    if (!serviceUser || serviceUser->uid == 0)
        GTEST_SKIP() << "needs the account daemon";
    RootRun run;
    ASSERT_TRUE(run.Prepare());
    ASSERT_EQ(0, ::chmod(fw::ServiceParametersPath("Dockferry").parent_path().c_str(), 0755));
    ASSERT_EQ(0, ::chmod(fw::ServiceParametersPath("Dockferry").c_str(), 0644));
    fs::create_directories(run.data);
    ASSERT_EQ(0, ::chown(run.data.c_str(), serviceUser->uid, serviceUser->gid));

    // Ctrl+C in the terminal reaches the run through root's part; root's
    // part killed, the run stops too.
    for (const int signalNumber : {SIGINT, SIGKILL}) {
        SCOPED_TRACE(signalNumber);
        RunInATerminal(run, serviceUser->name, signalNumber);
    }
}

// Three accounts: the service's and two customers'. Neither customer's
// orders or job files decide anything for the other: a session is the one
// customer's whose order it is, another's claim of it is held and told, one
// customer's missing pictures and long orders do not keep the other's
// waiting, and large job files do not hold the other's progress query.
TEST(ServiceAsItsOwnUser, NoCustomersOrderHoldsOrDecidesAnothers)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to run the service and the desktop users as other users";
    const std::optional<Account> serviceUser = FindAccount("daemon");
    const std::optional<Account> userA = FindAccount("nobody");
    std::optional<Account> userB = FindAccount("games");
    if (!userB)
        userB = FindAccount("bin");
    if (!serviceUser || !userA || !userB || serviceUser->uid == 0 || userA->uid == 0 || userB->uid == 0 ||
        IsInGroup(*userA, serviceUser->gid) || IsInGroup(*userB, serviceUser->gid))
        GTEST_SKIP() << "needs the accounts daemon, nobody and games (or bin), outside daemon's group";
    RootRun run;
    ASSERT_TRUE(run.Prepare());
    {
        Process install(run.program.string(), {"-install", "-U:" + serviceUser->name});
        ASSERT_EQ(0, install.Wait(20000)) << run.Events();
    }
    CLabServer lab;
    const std::shared_ptr<fw::CLabOrderDesk> desk = fw::AddOrderRoutes(lab, {});
    ASSERT_TRUE(lab.Start());
    const fs::path input = run.data / "input";
    const auto wake = [](const Account& who) {
        return RunAs(who, [] { return fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_SCAN_JOBS); });
    };
    const auto sessionsSent = [&] {
        std::vector<std::string> sessions;
        for (const LabRequest& u : lab.Uploads())
            sessions.push_back(u.Field("uploadsessionid"));
        return sessions;
    };
    // What reached the lab under a session: pictures, then reports.
    const auto sentUnder = [&](const std::string& session) { return fwtest::SentUnder(lab, session); };
    // A pays at the lab and hands the order over as the program does, under
    // a name of its own.
    const auto payAndHandOver = [&](const std::string& picture) {
        const std::string session = desk->NewSession(desk->AddOrder("order"));
        const std::map<std::string, std::string> files = {{"a.jpg", picture},
                                                          {"upload.dat", JobFileText(session, lab, {"a.jpg"})}};
        EXPECT_EQ(0, RunAs(*userA, [&] { return HandOver(input, "order-" + fw::CreateGuidText(), files); }));
        return session;
    };
    const auto statusSeenBy = [&](const Account& who, const std::string& session) {
        const fs::path out = run.tmp / ("status-" + who.name);
        fwtest::WriteFileBytes(out, "");
        ::chown(out.c_str(), who.uid, who.gid);
        RunAs(who, [&] {
            std::string answer;
            std::vector<fw::UploadJobSummary> jobs;
            if (fw::QueryServiceText("Dockferry", fw::SERVICE_QUERY_UPLOAD_JOBS, answer, 2000) != 0 ||
                !fw::ParseUploadJobSummaries(answer, jobs))
                return 1;
            for (const auto& job : jobs)
                if (job.session == session)
                    fwtest::WriteFileBytes(out, std::to_string(job.status));
            return 0;
        });
        return fwtest::ReadFileBytes(out);
    };
    const std::string held = std::to_string(fw::kUploadDisplayHeld);

    // 1. While the service is stopped, A's order of a paid session waits and
    // B, who learned the session, hands over a job file of it (a picture of
    // B's, every picture said to be uploaded and the order reported).
    const std::string first = payAndHandOver(PictureBytes(4000, 30));
    // "input" tells nobody which sessions wait: B may make a folder of the
    // session's name beside A's waiting order.
    EXPECT_EQ(0, RunAs(*userB, [&] {
        return ::mkdir((input / first).c_str(), 0700) == 0 && ::rmdir((input / first).c_str()) == 0 ? 0 : 1;
    }));
    std::string claim = JobFileText(first, lab, {"p.jpg"});
    for (const auto& [from, to] : std::vector<std::pair<std::string, std::string>> {
             {"<status>0</status><session>", "<status>1</status><session>"},
             {"<file><status>0</status>", "<file><status>1</status>"},
             {"</file></uploadjob>", "</file><finalized>1</finalized></uploadjob>"}}) {
        ASSERT_NE(std::string::npos, claim.find(from)) << claim;
        claim.replace(claim.find(from), from.size(), to);
    }
    ASSERT_EQ(0, RunAs(*userB, [&] {
        return HandOver(input, "claimdone", {{"p.jpg", PictureBytes(4000, 99)}, {"upload.dat", claim}});
    }));
    Process service(run.program.string(), {"-debug", "-U:" + serviceUser->name});
    struct StopAtEnd {
        ~StopAtEnd() { fw::SendServiceControl("Dockferry", fw::SERVICE_CONTROL_STOP, nullptr, 10000); }
    } stopAtEnd;
    ASSERT_TRUE(WaitUntil([] { return fw::QueryServiceState("Dockferry") == fw::SERVICE_RUNNING; }, 30000))
        << run.Events();
    // Nobody bound that session (the service was stopped when it was
    // issued) and both came to its first look: both are held, nothing of
    // either reaches the lab, each customer is told, and the event that
    // tells it was written before either showed as held.
    ASSERT_TRUE(WaitUntil([&] { return statusSeenBy(*userA, first) == held; }, 30000)) << run.Events();
    ASSERT_TRUE(WaitUntil([&] { return run.CountEvents("name the upload session \"" + first + "\"") > 0; }, 30000));
    EXPECT_EQ(1, run.CountEvents("name the upload session \"" + first + "\""));
    EXPECT_EQ(1, run.CountEvents("\"claimdone\" of the user " + userB->name));
    EXPECT_TRUE(WaitUntil([&] { return statusSeenBy(*userB, first) == held; }, 30000));
    EXPECT_TRUE(sentUnder(first).empty());

    // 2. With the service running, A's program tells it the next session as
    // soon as the lab issues it (the control socket knows A), long before
    // the pages are rendered. B, who learned the session, cannot bind it,
    // and B's claims of it, handed over before A's order and after its
    // delivery, are refused: they send nothing, hold nothing, and each is
    // told once with its maker. A's order goes alone.
    const std::string third = desk->NewSession(desk->AddOrder("order"));
    EXPECT_EQ(std::string::npos, third.find(first.substr(8, 8)));
    const auto bindAs = [&](const Account& who) {
        return RunAs(who, [&] {
            std::string answer;
            return fw::QueryServiceText("Dockferry", fw::SERVICE_QUERY_BIND_SESSION, answer, 5000, nullptr, third);
        });
    };
    ASSERT_EQ(0, bindAs(*userA));
    EXPECT_EQ(EEXIST, bindAs(*userB));
    const auto claimAs = [&](const std::string& name) {
        ASSERT_EQ(0, RunAs(*userB, [&] {
            return HandOver(input, name, {{"p.jpg", PictureBytes(4000, 98)}, {"upload.dat", JobFileText(third, lab, {"p.jpg"})}});
        }));
        ASSERT_EQ(0, wake(*userB));
    };
    const auto refusedOnce = [&](const std::string& name) {
        return WaitUntil([&] { return run.CountEvents("Order " + name + ": refused, it is the user " + userB->name) > 0; },
                         30000) &&
               run.CountEvents("Order " + name + ": refused, it is the user " + userB->name) == 1;
    };
    claimAs("early");
    EXPECT_TRUE(refusedOnce("early")) << run.Events();
    EXPECT_TRUE(WaitUntil([&] { return statusSeenBy(*userB, third) == "4"; }, 30000));
    ASSERT_EQ(0, RunAs(*userA, [&] {
        return HandOver(input, "order-" + fw::CreateGuidText(),
                        {{"a.jpg", PictureBytes(4000, 31)}, {"upload.dat", JobFileText(third, lab, {"a.jpg"})}});
    }));
    ASSERT_EQ(0, wake(*userA));
    ASSERT_TRUE(WaitUntil([&] { return sentUnder(third).size() == 2; }, 30000)) << run.Events();
    EXPECT_EQ((std::vector<std::string> {PictureBytes(4000, 31), "deliverycompleted"}), sentUnder(third));
    claimAs("late");
    EXPECT_TRUE(refusedOnce("late")) << run.Events();
    EXPECT_EQ("3", statusSeenBy(*userA, third));
    EXPECT_EQ((std::vector<std::string> {PictureBytes(4000, 31), "deliverycompleted"}), sentUnder(third));
    EXPECT_TRUE(sentUnder(first).empty());
    EXPECT_EQ(1u, lab.Uploads().size());
    EXPECT_EQ(1u, lab.Finalizes().size());

    // 3. A's order names 2,000 pictures its folder does not hold, and a long
    // order follows it; B's one picture goes within a few passes all the same.
    std::vector<std::string> gone, many;
    for (int i = 0; i < 2000; ++i)
        gone.push_back("gone-" + std::to_string(i) + ".jpg");
    std::map<std::string, std::string> longOrder;
    for (int i = 0; i < 30; ++i) {
        many.push_back("p" + std::to_string(i) + ".jpg");
        longOrder[many.back()] = PictureBytes(100, 100 + i);
    }
    longOrder["upload.dat"] = JobFileText("LAB-3-long", lab, many);
    ASSERT_EQ(0, RunAs(*userA, [&] {
        return HandOver(input, "LAB-3", {{"upload.dat", JobFileText("LAB-3", lab, gone)}}) +
               HandOver(input, "LAB-3-long", longOrder);
    }));
    ASSERT_EQ(0, wake(*userA));
    ASSERT_TRUE(WaitUntil([&] { return lab.Finalizes().size() == 2; }, 30000)) << run.Events();
    const std::map<std::string, std::string> one = {{"c.jpg", PictureBytes(4000, 33)},
                                                    {"upload.dat", JobFileText("LAB-4", lab, {"c.jpg"})}};
    ASSERT_EQ(0, RunAs(*userB, [&] { return HandOver(input, "LAB-4", one); }));
    ASSERT_EQ(0, wake(*userB));
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(run.data / "done" / "LAB-4"); }, 60000)) << run.Events();
    const std::vector<std::string> sent = sessionsSent();
    EXPECT_LT(std::count(sent.begin(), sent.end(), "LAB-3-long"), 15) << "B waited behind A's long order";
    EXPECT_EQ("uploadsessionid=LAB-3&status=deliveryfailed", lab.Finalizes()[1].body);
    ASSERT_TRUE(WaitUntil([&] { return fs::exists(run.data / "done" / "LAB-3-long"); }, 120000)) << run.Events();

    // 4. A's large job files keep the service reading while B asks how the
    // orders go: B is answered within the program's time-out, and so is A.
    std::vector<std::string> huge;
    for (int i = 0; i < 60000; ++i)
        huge.push_back("large-order-picture-" + std::to_string(i) + ".jpg");
    const std::string large = JobFileText("LAB-5", lab, huge);
    ASSERT_GT(large.size(), 8u << 20);
    ASSERT_EQ(0, RunAs(*userA, [&] {
        int failed = 0;
        for (int i = 0; i < 3; ++i)
            failed += HandOver(input, "LAB-5-" + std::to_string(i), {{"upload.dat", large}});
        return failed;
    }));
    ASSERT_EQ(0, wake(*userA));
    const auto askAs = [&](const Account& who) {
        const fs::path out = run.tmp / ("seen-" + who.name);
        fwtest::WriteFileBytes(out, "");
        ::chown(out.c_str(), who.uid, who.gid);
        const int result = RunAs(who, [&] {
            std::string answer;
            std::vector<fw::UploadJobSummary> jobs;
            const int error = fw::QueryServiceText("Dockferry", fw::SERVICE_QUERY_UPLOAD_JOBS, answer, 2000);
            if (error != 0 || !fw::ParseUploadJobSummaries(answer, jobs))
                return error == 0 ? 1 : 2;
            std::string seen;
            for (const auto& job : jobs)
                seen += job.session + " ";
            fwtest::WriteFileBytes(out, seen);
            return 0;
        });
        return std::pair(result, fwtest::ReadFileBytes(out));
    };
    for (int i = 0; i < 5; ++i) {
        const auto [result, seen] = askAs(*userB);
        EXPECT_EQ(0, result) << i;
        EXPECT_NE(std::string::npos, seen.find("LAB-4 ")) << seen;
        EXPECT_EQ(std::string::npos, seen.find("LAB-5")) << seen;
        EXPECT_EQ(std::string::npos, seen.find("LAB-3")) << seen;
    }
    const auto [result, seen] = askAs(*userA);
    EXPECT_EQ(0, result);
    EXPECT_EQ(3, [&] {
        int n = 0;
        for (size_t at = seen.find("LAB-5 "); at != std::string::npos; at = seen.find("LAB-5 ", at + 1))
            ++n;
        return n;
    }()) << seen;
}

} // namespace
