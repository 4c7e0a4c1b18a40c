// The service installed as the README says, run as its own user, serving
// orders handed over by unprivileged desktop users.

#include "service/myservice.h"

#include "platform/profilestore.h"
#include "tools/labserver.h"

#include "common/randombytes.h"
#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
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
    EXPECT_NE(std::string::npos, fwtest::ReadFileBytes(tmp / "events.log")
                                     .find("Order private in \"input\" cannot be looked into: Permission denied"));
    EXPECT_EQ(requests, lab.RequestCount());
    EXPECT_EQ("victim", fwtest::ReadFileBytes(outside / "victim.txt"));
    EXPECT_EQ(secret, fwtest::ReadFileBytes(outside / "secret.jpg"));
    EXPECT_NE(std::string::npos, fwtest::ReadFileBytes(tmp / "events.log").find("Order third: refused"));

    // Root sees every order, and stops the service.
    EXPECT_NE(std::string::npos, sessionsSeen().find("third:")) << sessionsSeen();
    {
        Process stop(program.string(), {"-stop", "-T:30000"});
        EXPECT_EQ(0, stop.Wait(40000));
    }
    EXPECT_EQ(fw::SERVICE_STOPPED, fw::QueryServiceState("Dockferry"));
}

} // namespace
