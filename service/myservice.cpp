#include "service/myservice.h"

#include "core/shared/atomicfile.h"
#include "core/shared/filehelpers.h"
#include "core/shared/scramble.h"
#include "core/shared/xmlfile.h"
#include "platform/httpclient.h"
#include "platform/launch.h"
#include "platform/profilestore.h"
#include "service/eventlogsource.h"
#include "service/httppostclient.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>
#include <tuple>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceName = "Dockferry";
constexpr const char* kDisplayName = "Pelloquin upload service";
constexpr const char* kProductName = "Framewright desktop program";
constexpr int kIdleSteps = 300;
constexpr int kTakenPerUserAndLook = 16;
// What in "input" is no order is removed once it was left unchanged this
// long (a hand-over under way changes its folder with every file), a few
// hundred at a look.
constexpr int64_t kInputGraceSeconds = 86400;
constexpr int kClearedPerLook = 256;
constexpr int64_t kDueWithin = 86400;
// Sessions one user may have bound that no order of theirs named yet: a
// program binds one per paid order, a flood of them is refused.
constexpr size_t kMaxUnusedBindings = 1000;
constexpr const char* kBindingsFileName = "sessions";

// A session that names nothing: empty or only white space.
bool IsBlankSession(const std::string& session)
{
    return std::all_of(session.begin(), session.end(),
                       [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v'; });
}

constexpr mode_t kDataFolderMode = 0755;
// Any local user hands orders over here; nobody lists, renames or deletes
// another's, and what is made inside belongs to the service's group.
constexpr mode_t kInputMode = 03733;
constexpr mode_t kPrivateMode = 0700;

// A name in "input" or "upload" that may be a job: not hidden, not a
// hand-over in progress.
bool IsJobName(const std::string& name)
{
    return !name.empty() && name[0] != '.' && GetFileExtension(name) != "tmp";
}

// Calls each(name, inode) for the names in an open folder, as the file
// system lists them.
template <typename Each>
void ForEachInFolder(int folderFd, Each&& each)
{
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            each(entry->d_name, entry->d_ino);
    }
    ::closedir(dir);
}

// The names in an open folder, in the order the file system lists them.
std::vector<std::string> ListFolder(int folderFd)
{
    std::vector<std::string> names;
    ForEachInFolder(folderFd, [&](const char* name, ino_t) { names.emplace_back(name); });
    return names;
}

// The names in an open folder with their inodes, as the file system lists them.
std::vector<std::pair<std::string, ino_t>> ListFolderInodes(int folderFd)
{
    std::vector<std::pair<std::string, ino_t>> names;
    ForEachInFolder(folderFd, [&](const char* name, ino_t inode) { names.emplace_back(name, inode); });
    return names;
}

int OpenFolder(const fs::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// A data folder listed at every look: its access time is left alone where
// the service may (it owns its folders), so a look writes nothing to disk.
int OpenListedFolder(const fs::path& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    return fd >= 0 || errno != EPERM ? fd : OpenFolder(path);
}

// Closes the descriptor when it goes out of scope.
struct FdGuard {
    int fd;
    ~FdGuard()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

// Whether the folder of that name holds a job file; error gets why it could
// not be looked into.
bool HasJobFile(int folderFd, const std::string& name, int* error = nullptr)
{
    const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (error)
            *error = errno;
        return false;
    }
    struct stat st {};
    const bool found = ::fstatat(fd, kUploadJobFileName, &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (error)
        *error = found || errno == ENOENT ? 0 : errno;
    ::close(fd);
    return found;
}

const char* KindOf(mode_t mode)
{
    if (S_ISLNK(mode))
        return "a symbolic link";
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISREG(mode))
        return "a file";
    return "a device, pipe or socket";
}

std::string SystemText(int error)
{
    char buf[256];
    return ::strerror_r(error, buf, sizeof buf);
}

bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid)
{
    passwd pw {};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &found) != 0 || !found)
        return false;
    uid = found->pw_uid;
    gid = found->pw_gid;
    return true;
}

// useradd where it is, else Debian's adduser. FW_USERADD (an absolute path)
// replaces useradd, for tests.
int CreateSystemUser(const std::string& name, const fs::path& home)
{
    const char* env = std::getenv("FW_USERADD");
    const fs::path useradd = env && env[0] == '/' ? fs::path(env) : fs::path("/usr/sbin/useradd");
    std::error_code ec;
    LaunchResult result;
    if (fs::exists(useradd, ec)) {
        result = LaunchProgram(useradd,
                               {"--system", "--user-group", "--home-dir", home.string(), "--no-create-home",
                                "--shell", "/usr/sbin/nologin", name},
                               LaunchWait::Yes);
    } else {
        result = LaunchProgram("/usr/sbin/adduser",
                               {"--system", "--group", "--home", home.string(), "--no-create-home", "--shell",
                                "/usr/sbin/nologin", name},
                               LaunchWait::Yes);
    }
    if (!result.started)
        return ENOENT;
    return result.exitCode == 0 ? 0 : EIO;
}

// Makes folder (when missing) with that owner and mode; an existing one gets
// them too. 0 or an errno value.
int PrepareFolder(const fs::path& folder, uid_t uid, gid_t gid, mode_t mode)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return errno;
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return errno;   // a link in its place, too
    int error = 0;
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        error = errno;
    else if ((st.st_uid != uid || st.st_gid != gid) && ::fchown(fd, uid, gid) != 0)
        error = errno;
    else if (::fchmod(fd, mode) != 0)
        error = errno;
    ::close(fd);
    return error;
}

// rename(2) that never replaces: an empty folder at the target would otherwise be replaced silently.
bool RenameNoReplace(const fs::path& from, const fs::path& to, int& error)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return true;
    error = errno;
    return false;
}

bool IsUsableFolderName(const std::string& name)
{
    return IsPlainFileName(name) && name[0] != '.';
}

// A user by name where it has one.
std::string AccountName(uid_t uid)
{
    passwd pw {};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return found->pw_name;
    return "with the id " + std::to_string(uid);
}

std::string RunAccountName()
{
    return AccountName(::geteuid());
}

std::string UserName(uid_t uid)
{
    return "the user " + AccountName(uid);
}

// Why path, which open(2) refused with error, cannot be used as a folder
// (wantFolder) or file.
std::string WhyUnusable(const fs::path& path, int error, bool wantFolder)
{
    struct stat st {};
    if (error == ENOENT)
        return "it is missing";
    if (error == EACCES || error == EPERM)
        return "permission denied";
    if ((error == ENOTDIR || error == ELOOP || error == EISDIR) && ::lstat(path.c_str(), &st) == 0)
        return std::string("it is ") + KindOf(st.st_mode) + ", not " + (wantFolder ? "a folder" : "a file");
    if (error == ENOTDIR)
        return "a folder on its path is not a folder";
    return SystemText(error);
}

// Removes the entry of that name and, for a folder, what it holds, a few
// levels deep; never through a link.
bool RemoveTreeAt(int folderFd, const std::string& name, int depth)
{
    if (::unlinkat(folderFd, name.c_str(), 0) == 0)
        return true;
    if ((errno != EISDIR && errno != EPERM) || depth == 0)
        return false;
    // A folder that cannot be opened may still be empty.
    if (const int fd = ::openat(folderFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC); fd >= 0) {
        for (const std::string& entry : ListFolder(fd))
            RemoveTreeAt(fd, entry, depth - 1);
        ::close(fd);
    }
    return ::unlinkat(folderFd, name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace

bool IsPlainFolderOfFiles(int folderFd, std::string& why)
{
    for (const std::string& name : ListFolder(folderFd)) {
        struct stat st {};
        if (::fstatat(folderFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT)
                continue;
            why = "\"" + name + "\" cannot be examined: " + SystemText(errno);
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            why = "\"" + name + "\" is " + KindOf(st.st_mode);
            return false;
        }
        if (st.st_nlink != 1) {
            why = "\"" + name + "\" is a file with more than one name (a hard link)";
            return false;
        }
    }
    return true;
}

fs::path MoveFolderToFreeName(const fs::path& from, const fs::path& target)
{
    int error = 0;
    if (RenameNoReplace(from, target, error))
        return target;
    for (int n = 2; n < 1000 && (error == EEXIST || error == ENOTEMPTY); ++n) {
        fs::path candidate = target;
        candidate += "_" + std::to_string(n);
        if (RenameNoReplace(from, candidate, error))
            return candidate;
    }
    return {};
}

CMyService::CMyService()
    : CNTService(kServiceName, kDisplayName, SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE,
                 std::string(kDisplayName) + " uploads orders from the " + kProductName)
{
    m_startType = SERVICE_AUTO_START;
}

CMyService::~CMyService()
{
    m_cancelRequests.store(true);
    CloseJob();
    CloseParkedJobs();
}

void CMyService::CloseJob()
{
    if (m_request && m_request->thread.joinable())
        m_request->thread.join();
    m_request.reset();
    m_currentJob.reset();
    if (m_jobFd >= 0)
        ::close(m_jobFd);
    m_jobFd = -1;
    m_openSeq = 0;
    m_passRefused = 0;
    m_firstRefusal.clear();
}

void CMyService::OnControlStop()
{
    {
        std::lock_guard lock(m_requestLock);
        m_stop.exchange(1);
        m_cancelRequests.store(true);
    }
    m_requestDone.notify_all();
}

void CMyService::OnControlPause()
{
    m_pause.exchange(1);
}

void CMyService::OnControlContinue()
{
    m_pause.exchange(0);
}

void CMyService::OnUserControl(uint32_t control)
{
    if (control != SERVICE_CONTROL_SCAN_JOBS)
        return;
    {
        std::lock_guard lock(m_requestLock);
        m_scanNow.exchange(1);
    }
    m_requestDone.notify_all();
}

bool CMyService::AcceptsControlFromAnyUser(uint32_t control) const
{
    // The desktop programs of every local user wake the service after a hand-over.
    return control == SERVICE_CONTROL_SCAN_JOBS || CNTService::AcceptsControlFromAnyUser(control);
}

int CMyService::AnswerQuery(uint32_t query, uint32_t askerUid, bool privileged, std::string& answer)
{
    answer.clear();
    if (query != SERVICE_QUERY_UPLOAD_JOBS)
        return EINVAL;
    // The data folder is fixed once the service runs.
    const uint32_t state = GetStatus().currentState;
    if (state != SERVICE_RUNNING && state != SERVICE_PAUSED)
        return EBUSY;
    // The folder of an order is its hand-over's: made in "input" by the
    // user who handed it over, and moved on by rename, which keeps its
    // owner. Taken orders are answered from their records; a job file is
    // read only for an order the service has not read yet, and only while
    // this asker's time lasts: one user's large files hold nobody else. What
    // the time leaves out, the answer says it left out.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_queryBudgetMs);
    const auto inTime = [&] { return std::chrono::steady_clock::now() < deadline; };
    constexpr size_t kWholeJobBytes = 1 << 20;
    UploadJobListNotes notes;
    notes.logPlace = EventLogPlace();
    std::vector<UploadJobSummary> jobs;
    const auto readFrom = [&](int stageFd, const std::string& name) {
        const int fd = ::openat(stageFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        FdGuard guard {fd};
        struct stat st {};
        UploadJobSummary summary;
        if (::fstat(fd, &st) != 0 || (!privileged && st.st_uid != askerUid) ||
            !SummarizeUploadJobAt(fd, summary, kWholeJobBytes))
            return false;
        jobs.push_back(std::move(summary));
        return true;
    };
    // Records taken from here on may be of folders read in "input" below.
    uint64_t seenSeq = 0;
    {
        std::lock_guard lock(m_ordersLock);
        seenSeq = m_orders.empty() ? 0 : m_orders.rbegin()->first + 1;
    }
    // The asker's hand-overs not taken yet first: the program asks right
    // after one. Other users' names are passed by their owner, known from
    // earlier answers by name and inode, so a folder full of them costs a
    // listing, not a look at each.
    std::set<std::string> readInInput;
    if (const int inputFd = OpenListedFolder(m_dataFolder / "input"); inputFd >= 0) {
        FdGuard inputGuard {inputFd};
        std::vector<std::pair<std::string, ino_t>> unknown;
        std::vector<std::string> own;
        // Each look replaces what is known with what it found, so what
        // left "input" is forgotten there.
        auto names = ListFolderInodes(inputFd);
        {
            std::lock_guard lock(m_inputOwnersLock);
            for (auto& [name, inode] : names) {
                if (name[0] == '.' || !GetFileExtension(name).empty() || !IsPlainFileName(name))
                    continue;
                const auto known = m_inputOwners.find(name);
                if (known == m_inputOwners.end() || known->second.inode != inode)
                    unknown.emplace_back(std::move(name), inode);
                else if (privileged || known->second.owner == askerUid)
                    own.push_back(std::move(name));
            }
        }
        for (const auto& [name, inode] : unknown) {
            if (!inTime()) {
                notes.whole = false;
                break;
            }
            struct stat st {};
            if (::fstatat(inputFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            {
                std::lock_guard lock(m_inputOwnersLock);
                m_inputOwners[name] = {st.st_ino, st.st_uid};
            }
            if (S_ISDIR(st.st_mode) && (privileged || st.st_uid == askerUid))
                own.push_back(name);
        }
        for (const std::string& name : own) {
            if (!inTime()) {
                notes.whole = false;
                break;
            }
            if (readFrom(inputFd, name))
                readInInput.insert(name);
        }
    } else {
        notes.unreadableFolder = (m_dataFolder / "input").string();
    }
    // Then the records, the asker's hand-overs taken meanwhile among them:
    // a take moves the folder and adds its record under m_takeLock, so a
    // folder gone from "input" has its record here.
    struct Unread {
        std::string stage, folder;
        bool held;
    };
    std::vector<Unread> unread;
    {
        std::lock_guard take(m_takeLock);
        std::lock_guard lock(m_ordersLock);
        for (const auto& [seq, r] : m_orders) {
            if (!privileged && r.owner != askerUid)
                continue;
            // Read in "input" just before it was taken.
            if (seq >= seenSeq && r.stage == "upload" && readInInput.count(r.folder))
                continue;
            if (r.summarized) {
                jobs.push_back(r.summary);
                if (r.held)
                    jobs.back().status = kUploadDisplayHeld;
            } else {
                unread.push_back({r.stage, r.folder, r.held});
            }
        }
    }
    for (const Unread& u : unread) {
        if (!inTime()) {
            notes.whole = false;
            break;
        }
        const int stageFd = OpenFolder(m_dataFolder / u.stage);
        if (stageFd < 0) {
            notes.whole = false;
            notes.unreadableFolder = (m_dataFolder / u.stage).string();
            continue;
        }
        FdGuard stageGuard {stageFd};
        if (readFrom(stageFd, u.folder) && u.held)
            jobs.back().status = kUploadDisplayHeld;
    }
    // Newest first, so that a long history loses its oldest jobs.
    std::stable_sort(jobs.begin(), jobs.end(), [](const UploadJobSummary& a, const UploadJobSummary& b) {
        return a.lastUpdated > b.lastUpdated;
    });
    answer = FormatUploadJobSummaries(jobs, servicecontrol_wire::kMaxQueryAnswer, notes);
    return 0;
}

int CMyService::AnswerQuestion(uint32_t query, uint32_t askerUid, bool privileged, const std::string& question,
                               std::string& answer)
{
    if (query != SERVICE_QUERY_BIND_SESSION)
        return CNTService::AnswerQuestion(query, askerUid, privileged, question, answer);
    answer.clear();
    // The bindings are loaded with the data folder.
    const uint32_t state = GetStatus().currentState;
    if (state != SERVICE_RUNNING && state != SERVICE_PAUSED)
        return EBUSY;
    return BindSession(question, askerUid, true);
}

void CMyService::ShowUsage()
{
    std::fputs("Pelloquin upload service\n"
               "Usage: dockferry [switch ...]   (a switch begins with \"-\" or \"/\")\n"
               "  (none)            the service's run under systemd (the unit Dockferry.service starts it so)\n"
               "  -install          writes the systemd unit and prepares the service's user and data folder\n"
               "  -uninstall, -remove  stops the service and removes its unit\n"
               "  -start            starts the service: through systemd where it runs, else in the\n"
               "                    background as the service's own user (run it as root)\n"
               "  -stop, -pause, -continue  controls the running service\n"
               "  -debug, -app, -application, -console\n"
               "                    runs the service in this terminal until Ctrl+C; started by root it\n"
               "                    runs as the service's own user\n"
               "  -help, -?         this text\n"
               "  -auto             with -install: start at boot\n"
               "  -silent           prints no errors\n"
               "  -T:<ms>           how long -start, -stop, -pause, -continue and -uninstall wait (default 5000)\n"
               "  -U:<user>         the user the service runs as (default dockferry; -U:root keeps root)\n"
               "  -P:<password>     accepted and ignored\n"
               "  -SN:<name>, -SDN:<display name>, -SD:<description>, -SCL:<switches>\n"
               "                    with -install: another service name, display name, description, and\n"
               "                    switches the service's run is started with\n",
               stdout);
}

void CMyService::SetHttpLimits(long connectTimeoutMs, long lowSpeedSeconds)
{
    m_limits.connectTimeoutMs = connectTimeoutMs;
    m_limits.lowSpeedSeconds = lowSpeedSeconds;
}

void CMyService::Sleep() const
{
    std::this_thread::sleep_for(std::chrono::milliseconds(m_tickMs));
}

void CMyService::OrderEvent(uint32_t eventId, const std::string& text)
{
    if (m_eventLogging)
        m_eventLogSource.ReportText(EVENTLOG_WARNING_TYPE, MapEventId(eventId), text);
}

void CMyService::PrintOrderLine(const std::string& text) const
{
    if (!m_bConsoleRun)
        return;
    const std::string line = FormatUploadDisplayTime(Now()) + " Order " + text + "\n";
    std::fputs(line.c_str(), stdout);
    std::fflush(stdout);
}

void CMyService::OrderEventOnce(const std::string& key, uint32_t eventId, const std::string& text)
{
    if (m_eventsWritten.insert(key).second)
        OrderEvent(eventId, text);
}

bool CMyService::Install(std::string& errorText, int& errorCode)
{
    errorText.clear();
    errorCode = 0;
    auto fail = [&](const std::string& what, int error) {
        errorCode = error;
        errorText = "Dockferry::Install, " + what + ", Error:" + std::to_string(error) + ", " + SystemText(error);
        return false;
    };

    const bool defaultAccount = m_account.empty();
    const std::string account = defaultAccount ? kServiceUserName : m_account;

    // The data folder: an existing parameter is never changed.
    std::string dataPath = ReadParamString("Settings", "DataPath", "");
    if (dataPath.empty()) {
        dataPath = kDefaultDataFolder;
        if (!WriteParamString("Settings", "DataPath", dataPath))
            return fail("Failed to write the parameter DataPath", errno ? errno : EIO);
    }
    const fs::path dataFolder = dataPath;
    if (!dataFolder.is_absolute())
        return fail("DataPath is not an absolute path: " + dataPath, EINVAL);
    // The service reads its parameters as its own user.
    const fs::path parameters = ServiceParametersPath(GetServiceName());
    ::chmod(parameters.parent_path().c_str(), 0755);
    ::chmod(parameters.c_str(), 0644);

    uid_t uid = 0;
    gid_t gid = 0;
    if (!LookUpUser(account, uid, gid)) {
        if (!defaultAccount)
            return fail("Failed to find the user " + account, EINVAL);
        if (int error = CreateSystemUser(account, dataFolder))
            return fail("Failed to create the system user " + account, error);
        if (!LookUpUser(account, uid, gid))
            return fail("Failed to create the system user " + account, ENOENT);
    }

    std::error_code ec;
    fs::create_directories(dataFolder.parent_path(), ec);
    int error = PrepareFolder(dataFolder, uid, gid, kDataFolderMode);
    if (!error)
        error = PrepareFolder(dataFolder / "input", uid, gid, kInputMode);
    for (const char* sub : {"upload", "done", "failed", "ledger"})
        if (!error)
            error = PrepareFolder(dataFolder / sub, uid, gid, kPrivateMode);
    if (error)
        return fail("Failed to prepare the data folder " + dataFolder.string(), error);

    m_account = account;
    return CNTService::Install(errorText, errorCode);
}

void CMyService::RunService(const std::vector<std::string>& /*args*/)
{
    ReportState(SERVICE_START_PENDING, 1, 1100);
    Sleep();

    // Without the parser no job file can be read: every order would be filed
    // as failed. Better not to start.
    if (XmlPlatformInitialize() != 0) {
        WriteErrorEvent(MSG_SERVICE_XML_FAILED,
                        {GetDisplayName() + " cannot start: the XML parser could not be initialised."});
        ReportState(SERVICE_STOP_PENDING, 1, 1100);
        throw CNTServiceTerminateException(kExitSoftware, kExitSoftware);
    }
    m_xmlStarted = true;
    if (!LoadServiceConfig()) {
        XmlPlatformTerminate();
        m_xmlStarted = false;
        ReportState(SERVICE_STOP_PENDING, 1, 1100);
        throw CNTServiceTerminateException(kExitConfiguration, kExitConfiguration);
    }
    ReportState(SERVICE_RUNNING);
    WriteInformationEvent(MSG_SERVICE_STARTED);

    int idle = kIdleSteps;
    // What was reported is "running": a pause asked for before the first
    // pass is reported by it, not taken silently.
    int32_t pauseSeen = 0;
    while (m_stop.load() == 0) {
        Sleep();
        const int32_t pause = m_pause.load();
        if (pause != pauseSeen) {
            // The event first: whoever sees the new state finds it told.
            if (pause) {
                WriteInformationEvent(MSG_SERVICE_PAUSED);
                ReportState(SERVICE_PAUSED);
            } else {
                WriteInformationEvent(MSG_SERVICE_CONTINUED);
                ReportState(SERVICE_RUNNING);
            }
        }
        if (!pause && m_stop.load() == 0) {
            if (m_scanNow.load() || m_currentJob || !m_parked.empty() || !m_jobQueue.empty() || idle > kIdleSteps) {
                m_scanNow.exchange(0);
                ProcessQueueStep();
                idle = 0;
            } else {
                ++idle;
            }
        }
        pauseSeen = pause;
        m_passes.fetch_add(1);
    }

    ReportState(SERVICE_STOP_PENDING, 1, 1100);
    // The pause before the end counts the while an answer was waited for.
    const auto settling = std::chrono::steady_clock::now();
    SettleRequests();
    std::this_thread::sleep_for(std::chrono::milliseconds(m_tickMs) - (std::chrono::steady_clock::now() - settling));
    if (m_xmlStarted) {
        XmlPlatformTerminate();
        m_xmlStarted = false;
    }
    WriteInformationEvent(MSG_SERVICE_STOPPED);
}

bool CMyService::LoadServiceConfig()
{
    m_programFolder = ReadParamString("Settings", "InstallDir", "");
    m_configFile.Clear();
    m_languageFile.Clear();
    if (!m_programFolder.empty()) {
        const fs::path crypto = m_programFolder / "config.ini.crypto";
        if (FileExists(crypto)) {
            m_configFile.SetFirstKeyText(FirstKeyText());
            m_configFile.SetSecondKeyText(SecondKeyText());
            m_configFile.Load(crypto);
        } else {
            m_configFile.Load(m_programFolder / "config.ini");
        }
        m_configFile.Close();
        if (GetConfigValue("ENCRYPT_PROD_XML") != "no") {
            m_languageFile.SetFirstKeyText(FirstKeyText());
            m_languageFile.SetSecondKeyText(SecondKeyText());
        }
        const fs::path language = m_programFolder / "language.ini";
        if (FileExists(language)) {
            m_languageFile.Load(language);
            m_languageFile.Close();
        }
    }

    // Without a data folder the folders would be looked for at the root of
    // the file system.
    const std::string dataPath = ReadParamString("Settings", "DataPath", "");
    m_dataFolder = dataPath;
    if (dataPath.empty() || !m_dataFolder.is_absolute()) {
        m_dataFolder.clear();
        const fs::path parameters = ServiceParametersPath(GetServiceName());
        std::string why = dataPath.empty() ? "missing." : "not an absolute path: " + dataPath;
        // A parameter file this user cannot read only looks empty.
        if (dataPath.empty()) {
            const int fd = ::open(parameters.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            struct stat st {};
            if (fd < 0)
                why = "not readable: the file cannot be read by the user " + RunAccountName() + ", " +
                      WhyUnusable(parameters, errno, false) + ".";
            else if (::fstat(fd, &st) == 0 && !S_ISREG(st.st_mode))
                why = std::string("not readable: it is ") + KindOf(st.st_mode) + ", not a file.";
            if (fd >= 0)
                ::close(fd);
        }
        WriteErrorEvent(MSG_SERVICE_NO_DATA_FOLDER,
                        {GetDisplayName() + " cannot start: the parameter \"DataPath\" of section \"Settings\" in " +
                         parameters.string() + " is " + why});
        return false;
    }
    // Bounds of every request; a missing or senseless value keeps the one set.
    const auto positive = [this](const char* name, long current) {
        const int32_t value = ReadParamInt("Settings", name, 0);
        return value > 0 ? static_cast<long>(value) : current;
    };
    const long requestSeconds = positive("RequestTimeout", 0);
    if (requestSeconds > 0)
        m_limits.requestTimeoutMs = std::min<long>(requestSeconds, 7 * 86400) * 1000;
    m_limits.lowSpeedBytes = positive("LowSpeedLimit", m_limits.lowSpeedBytes);
    m_limits.lowSpeedSeconds = positive("LowSpeedTime", m_limits.lowSpeedSeconds);
    m_maxQueuedOrders = static_cast<int32_t>(positive("MaxQueuedOrders", m_maxQueuedOrders));
    PrepareDataFolders();
    LoadLedger();
    LoadBindings();
    return true;
}

bool CMyService::PrepareDataFolders()
{
    std::error_code ec;
    fs::create_directories(m_dataFolder, ec);
    // The data folder itself may be any folder an administrator chose: it is
    // only looked at. Its sub-folders are the service's and get their modes.
    struct stat st {};
    if (::stat(m_dataFolder.c_str(), &st) == 0 && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0)
        OrderEventOnce("mode:" + m_dataFolder.string(), MSG_DATA_FOLDER_MODE,
                       "The data folder " + m_dataFolder.string() +
                           " may be changed by other users; it should have the mode 0755.");
    const std::pair<const char*, mode_t> folders[] = {
        {"input", kInputMode},
        {"upload", kPrivateMode},
        {"done", kPrivateMode},
        {"failed", kPrivateMode},
        {"ledger", kPrivateMode}};
    bool usable = true;
    for (const auto& [sub, mode] : folders) {
        const fs::path folder = m_dataFolder / sub;
        ::mkdir(folder.c_str(), mode & 0777);
        const int fd = OpenFolder(folder);
        if (fd < 0) {
            ReportFolder(folder, errno);
            usable = false;
            continue;
        }
        ReportFolder(folder, 0);
        if (::fstat(fd, &st) == 0 && (st.st_mode & 07777) != mode && ::fchmod(fd, mode) != 0) {
            char modeText[8];
            std::snprintf(modeText, sizeof modeText, "%04o", static_cast<unsigned>(mode));
            OrderEventOnce("mode:" + folder.string(), MSG_DATA_FOLDER_MODE,
                           "The folder " + folder.string() + " should have the mode " + modeText +
                               " and cannot be given it: " + SystemText(errno));
        }
        ::close(fd);
    }
    m_foldersUsable = usable;
    return usable;
}

void CMyService::ReportFolder(const fs::path& folder, int error)
{
    const std::string key = "open:" + folder.string();
    if (error == 0) {
        // Mended: a later mishap is named again.
        m_eventsWritten.erase(key);
        return;
    }
    OrderEventOnce(key, MSG_DATA_FOLDER_MODE,
                   "The folder " + folder.string() + " cannot be opened by the user " + RunAccountName() + ": " +
                       WhyUnusable(folder, error, true) + "; it is tried again at every look.");
}

std::string CMyService::GetConfigValue(const std::string& key) const
{
    return m_configFile.GetValue(key);
}

std::string CMyService::OpenJobName() const
{
    return m_currentJob ? fs::path(m_currentJob->GetFolder()).filename().string() : std::string();
}

void CMyService::RefuseFolder(const std::string& name, uint32_t eventId, const std::string& why)
{
    const fs::path moved = MoveFolderToFreeName(m_dataFolder / "upload" / name, m_dataFolder / "failed" / name);
    if (moved.empty()) {
        OrderEventOnce("refuse:" + name, eventId,
                       "Order " + name + ": " + why + "; it cannot be moved to \"failed\" and stays in \"upload\".");
    } else {
        OrderEvent(eventId, "Order " + name + ": " + why + "; moved to " + moved.string() + ".");
        MovedOutOfUpload(name, "failed", moved);
    }
}

void CMyService::ProcessQueueStep()
{
    ScanJobFolders();
    // Users take turns in time as well as in steps: a turn that reached no
    // lab (a job file read, an address that refused the connection) costs
    // the others nothing, and the next user's turn follows in the same
    // step. Each user has one turn a step at most.
    std::set<uid_t> had;
    do {
        m_turnSpent = false;
        if (!TakeTurn(had))
            break;
    } while (!m_turnSpent && m_stop.load() == 0);
}

bool CMyService::TakeTurn(std::set<uid_t>& had)
{
    if (!m_currentJob) {
        uid_t owner = 0;
        if (!NextTurn(owner, had)) {
            // Only requests under way: the step waits its while for one of
            // them to end, or for a hand-over's wake-up.
            if (had.empty())
                WaitForAnyRequest();
            return false;
        }
        had.insert(owner);
        m_lastServed = owner;
        m_servedAny = true;
        if (m_parked.count(owner)) {
            ResumeJob(owner);
        } else {
            // Reading a job file is this turn's work; its pictures go from the next.
            OpenQueuedJob(owner);
            if (m_currentJob && OthersWait(owner))
                ParkCurrentJob();
            return true;
        }
    } else if (!had.insert(OwnerOfQueued({})).second) {
        return false;
    }
    m_lastServed = OwnerOfQueued({});
    m_servedAny = true;
    UploadNextFile();
    // Users take turns: another user's order never waits for more than
    // this user's one step. A request still under way goes on on its own
    // thread meanwhile; its order gets a turn again once it ended.
    if (m_currentJob && (m_request || OthersWait(m_lastServed)))
        ParkCurrentJob();
    return true;
}

uid_t CMyService::OwnerOfQueued(const std::string& name) const
{
    // No name: the open job's owner.
    uint64_t seq = m_openSeq;
    if (!name.empty()) {
        const auto it = m_uploadSeq.find(name);
        if (it == m_uploadSeq.end())
            return 0;
        seq = it->second;
    }
    const auto record = m_orders.find(seq);
    return record == m_orders.end() ? 0 : record->second.owner;
}

bool CMyService::NextTurn(uid_t& owner, const std::set<uid_t>& had) const
{
    std::set<uid_t> waiting, busy = had;
    for (const auto& [uid, parked] : m_parked) {
        if (had.count(uid) || (parked.request && !RequestDone(*parked.request)))
            busy.insert(uid);
        else
            waiting.insert(uid);
    }
    for (const std::string& name : m_jobQueue)
        if (const uid_t uid = OwnerOfQueued(name); !busy.count(uid))
            waiting.insert(uid);
    if (waiting.empty())
        return false;
    const auto after = m_servedAny ? waiting.upper_bound(m_lastServed) : waiting.begin();
    owner = after == waiting.end() ? *waiting.begin() : *after;
    return true;
}

bool CMyService::OthersWait(uid_t owner) const
{
    for (const auto& [uid, parked] : m_parked)
        if (uid != owner)
            return true;
    return std::any_of(m_jobQueue.begin(), m_jobQueue.end(),
                       [&](const std::string& name) { return OwnerOfQueued(name) != owner; });
}

void CMyService::ParkCurrentJob()
{
    const uid_t owner = OwnerOfQueued({});
    NoteProgress(true);
    ParkedJob& parked = m_parked[owner];
    parked.job = std::move(m_currentJob);
    parked.fd = m_jobFd;
    parked.seq = m_openSeq;
    parked.passRefused = m_passRefused;
    parked.firstRefusal = std::move(m_firstRefusal);
    parked.request = std::move(m_request);
    m_jobFd = -1;
    m_openSeq = 0;
    m_passRefused = 0;
    m_firstRefusal.clear();
}

void CMyService::ResumeJob(uid_t owner)
{
    const auto it = m_parked.find(owner);
    CloseJob();
    m_currentJob = std::move(it->second.job);
    m_jobFd = it->second.fd;
    m_openSeq = it->second.seq;
    m_passRefused = it->second.passRefused;
    m_firstRefusal = std::move(it->second.firstRefusal);
    m_request = std::move(it->second.request);
    m_parked.erase(it);
}

void CMyService::CloseParkedJobs()
{
    for (auto& [owner, parked] : m_parked) {
        if (parked.request && parked.request->thread.joinable())
            parked.request->thread.join();
        if (parked.fd >= 0)
            ::close(parked.fd);
    }
    m_parked.clear();
}

void CMyService::OpenQueuedJob(uid_t owner)
{
    const auto queued = std::find_if(m_jobQueue.begin(), m_jobQueue.end(),
                                     [&](const std::string& name) { return OwnerOfQueued(name) == owner; });
    if (queued == m_jobQueue.end())
        return;
    const std::string name = *queued;
    m_jobQueue.erase(queued);
    if (const auto it = m_waitUntil.find(name); it != m_waitUntil.end()) {
        if (Now() < it->second)
            return;   // not due, or its folder could not be filed: tried again on the pass schedule
        m_waitUntil.erase(it);
    }
    const auto seqIt = m_uploadSeq.find(name);
    if (seqIt == m_uploadSeq.end())
        return;
    const uint64_t seq = seqIt->second;
    const fs::path folder = m_dataFolder / "upload" / name;
    const int fd = OpenFolder(folder);
    if (fd < 0)
        return;   // gone, or replaced by a link since the scan (the next scan refuses that)
    FdGuard guard {fd};
    std::string why;
    if (!IsPlainFolderOfFiles(fd, why)) {
        RefuseFolder(name, MSG_ORDER_REFUSED, "refused, not a plain folder of files: " + why);
        return;
    }
    auto job = std::make_unique<CUploadJob>(m_clock);
    job->SetFolder(folder.string());
    job->SetJournalOwner(::geteuid());
    if (!job->LoadAt(fd, kUploadJobFileName)) {
        // Nothing to report it with: keep the folder, under its own name.
        RefuseFolder(name, MSG_ORDER_JOB_UNREADABLE, "the job file cannot be read");
        return;
    }
    // What a job file says was done counts only when the service wrote it
    // for this order: one that arrives, or that something other than the
    // service replaced since, has its work done again.
    bool checked = false;
    {
        std::lock_guard lock(m_ordersLock);
        const auto it = m_orders.find(seq);
        checked = it != m_orders.end() && it->second.checked;
    }
    if (!checked || job->GetLoadedFileOwner() != ::geteuid()) {
        job->ForgetClaims();
        errno = 0;
        const bool saved = job->SaveAt(fd, kUploadJobFileName) == 1;
        if (!saved) {
            const int error = errno != 0 ? errno : EIO;
            OrderEventOnce("save:" + name, MSG_ORDER_JOB_NOT_SAVED,
                           "Order " + name + ": the job file cannot be saved (" + SystemText(error) +
                               "); it may show an older state of the order.");
        }
        ChangeOrderRecord(seq, [&](OrderRecord& r) { r.checked = saved; }, false);
    }
    ChangeOrderRecord(seq, [&](OrderRecord& r) {
        r.summary = SummarizeUploadJob(*job);
        r.summarized = true;
    });
    // Without a session the lab could not tell whose pictures they are.
    if (IsBlankSession(job->GetSession())) {
        RefuseJob(name, fd, *job, seq, "refused, its job file names no upload session; nothing of it is sent");
        return;
    }
    switch (SettleClaim(seq)) {
    case Claim::Go:
        break;
    case Claim::Held:
        // Another user's order names the session nobody bound: neither is sent.
        return;
    case Claim::Refused:
        RefuseJob(name, fd, *job, seq,
                  "refused, it is " + UserName(owner) + "'s and its upload session \"" + job->GetSession() +
                      "\" was issued to another user; nothing of it is sent");
        return;
    }
    // A session this user's order was delivered under already (a lab that
    // handed its number out again): sent, it would join the finished order
    // at the lab. It is filed as failed, so the list of orders shows it as
    // one. Another user's delivery, or a folder of that name, is no reason.
    if (!job->IsFinalized() && WasDeliveredFor(owner, job->GetSession(), seq)) {
        RefuseJob(name, fd, *job, seq,
                  "refused, its session \"" + job->GetSession() +
                      "\" was delivered already for the same user; sent, it would join that order at the lab");
        return;
    }
    const int64_t ahead = job->GetNextTry() - Now();
    if (ahead > 0 && ahead < kDueWithin) {
        m_waitUntil[name] = job->GetNextTry();
        return;   // not due; a scan queues it again when it is
    }
    CloseJob();
    m_currentJob = std::move(job);
    m_jobFd = guard.fd;
    m_openSeq = seq;
    guard.fd = -1;
}

void CMyService::RefuseJob(const std::string& name, int fd, CUploadJob& job, uint64_t seq, const std::string& why)
{
    // Filed as the failed order it is, so the list of orders shows it as one.
    job.MarkFailed();
    const bool marked = job.SaveAt(fd, kUploadJobFileName) == 1;
    // Told before its list shows it failed.
    RefuseFolder(name, MSG_ORDER_REFUSED, why + (marked ? "" : "; its job file cannot be marked as failed"));
    ChangeOrderRecord(seq, [&](OrderRecord& r) { r.summary = SummarizeUploadJob(job); });
}

bool CMyService::WasDeliveredFor(uid_t owner, const std::string& session, uint64_t except) const
{
    std::lock_guard lock(m_ordersLock);
    return std::any_of(m_orders.begin(), m_orders.end(), [&](const auto& entry) {
        const OrderRecord& r = entry.second;
        return r.delivered && r.seq != except && r.owner == owner && r.summary.session == session;
    });
}

bool CMyService::ClearFromInput(int inputFd, const std::string& name, int64_t changed)
{
    return Now() - changed >= kInputGraceSeconds && RemoveTreeAt(inputFd, name, 4);
}

uint64_t CMyService::RivalClaim(uint64_t seq) const
{
    std::string session;
    uid_t owner = 0;
    {
        std::lock_guard lock(m_ordersLock);
        const auto it = m_orders.find(seq);
        if (it == m_orders.end() || IsBlankSession(it->second.summary.session))
            return 0;
        session = it->second.summary.session;
        owner = it->second.owner;
    }
    // A bound session's order goes, others' are refused: nothing is held.
    if (SessionOwner(session))
        return 0;
    std::lock_guard lock(m_ordersLock);
    for (const auto& [other, r] : m_orders)
        if (other != seq && r.owner != owner && r.summary.session == session)
            return other;
    return 0;
}

bool CMyService::HoldClaims(uint64_t seq)
{
    if (RivalClaim(seq) == 0)
        return false;
    std::vector<OrderRecord> claims;
    std::string session;
    {
        std::lock_guard lock(m_ordersLock);
        session = m_orders[seq].summary.session;
        for (const auto& [other, r] : m_orders)
            if (r.summary.session == session)
                claims.push_back(r);
    }
    // Every claim, where it lies: the administrator removes the folder of
    // each one that is not the session's order. A claim that joins later
    // is told again with the rest.
    std::string who, key = "held:" + session;
    for (const OrderRecord& r : claims) {
        who += std::string(who.empty() ? "" : ", ") + "\"" + r.folder + "\" of " + UserName(r.owner) + " in \"" +
               r.stage + "\"" + (r.delivered ? " (delivered)" : "") + " (" +
               (m_dataFolder / r.stage / r.folder).string() + ")";
        key += ":" + std::to_string(r.seq);
    }
    // Told before any order shows as held.
    OrderEventOnce(key, MSG_ORDER_HELD,
                   "Orders of different users name the upload session \"" + session + "\", which no user's program "
                       "bound: " + who + ". None of them is sent while another user's order names it; remove the "
                       "folder of each order that is not that session's, and the others go at the service's next look.");
    // Every claim shows as held at once.
    std::vector<OrderRecord> held;
    {
        std::lock_guard lock(m_ordersLock);
        for (auto& [other, r] : m_orders) {
            if (r.summary.session != session || r.stage != "upload" || r.held)
                continue;
            r.held = true;
            held.push_back(r);
        }
    }
    for (const OrderRecord& r : held)
        SaveOrderRecord(r);
    return true;
}

CMyService::Claim CMyService::SettleClaim(uint64_t seq)
{
    std::string session;
    uid_t owner = 0;
    {
        std::lock_guard lock(m_ordersLock);
        const auto it = m_orders.find(seq);
        if (it == m_orders.end())
            return Claim::Go;
        session = it->second.summary.session;
        owner = it->second.owner;
    }
    if (IsBlankSession(session))
        return Claim::Go;   // refused when it is opened
    {
        std::lock_guard lock(m_bindLock);
        if (const auto it = m_bindings.find(session); it != m_bindings.end()) {
            if (it->second.owner != owner)
                return Claim::Refused;
            it->second.used = true;
            return Claim::Go;
        }
    }
    if (HoldClaims(seq))
        return Claim::Held;
    // Nobody bound it (the program could not tell the service): its first
    // order does. A binding that came meanwhile decides.
    const int bound = BindSession(session, owner, false);
    if (bound != 0 && bound != EEXIST && bound != EINVAL)
        OrderEventOnce("bindings", MSG_LEDGER_NOT_SAVED,
                       "The binding of an upload session to its user cannot be saved in " +
                           (m_dataFolder / "ledger" / kBindingsFileName).string() + ": " + SystemText(bound) +
                           "; it holds until the service stops.");
    else if (bound == 0)
        m_eventsWritten.erase("bindings");
    return bound == EEXIST ? Claim::Refused : Claim::Go;
}

void CMyService::ForgetRemovedClaims()
{
    std::set<std::string> heldSessions;
    std::vector<OrderRecord> records;
    {
        std::lock_guard lock(m_ordersLock);
        for (const auto& [seq, r] : m_orders)
            if (r.held)
                heldSessions.insert(r.summary.session);
        if (heldSessions.empty())
            return;
        for (const auto& [seq, r] : m_orders)
            if (heldSessions.count(r.summary.session) && (r.stage != "upload" || !m_uploadSeq.count(r.folder)))
                records.push_back(r);
    }
    // Claims in "upload" go with their folder at every look (but for one
    // that tells of a delivery); those filed in "done" or "failed" are
    // looked for here, while they hold an order.
    for (const OrderRecord& r : records) {
        struct stat st {};
        if (::lstat((m_dataFolder / r.stage / r.folder).c_str(), &st) == 0 || errno != ENOENT)
            continue;
        {
            std::lock_guard lock(m_ordersLock);
            m_orders.erase(r.seq);
        }
        char fileName[32];
        std::snprintf(fileName, sizeof fileName, "%016llu", static_cast<unsigned long long>(r.seq));
        ::unlink((m_dataFolder / "ledger" / fileName).c_str());
    }
}

void CMyService::ReleaseHeldOrders()
{
    ForgetRemovedClaims();
    std::vector<uint64_t> held;
    {
        std::lock_guard lock(m_ordersLock);
        for (const auto& [name, seq] : m_uploadSeq)
            if (const auto it = m_orders.find(seq); it != m_orders.end() && it->second.held)
                held.push_back(seq);
    }
    for (const uint64_t seq : held) {
        if (RivalClaim(seq) != 0)
            continue;
        ChangeOrderRecord(seq, [](OrderRecord& r) { r.held = false; });
        // Queued at the next look.
        m_scanNow.exchange(1);
    }
}

void CMyService::ScanJobFolders()
{
    if (m_dataFolder.empty())
        return;   // no usable parameter: nothing is looked for at the root

    // Folders that could not be opened (another user's, or missing) are
    // made and given their modes again at every look until they can.
    if (!m_foldersUsable)
        PrepareDataFolders();
    const int uploadFd = OpenListedFolder(m_dataFolder / "upload");
    if (uploadFd < 0) {
        ReportFolder(m_dataFolder / "upload", errno);
        m_foldersUsable = false;
        return;
    }
    FdGuard uploadGuard {uploadFd};

    // Orders leave "input" before anything in them is read. Nothing in it is
    // followed: a link is left where it is. They are taken in the order they
    // were handed over: the hand-over's rename stamped each folder. The name
    // is the hand-over's only: one taken in "upload" gets a free one.
    if (const int inputFd = OpenListedFolder(m_dataFolder / "input"); inputFd >= 0) {
        FdGuard inputGuard {inputFd};
        struct HandedOver {
            int64_t sec, nsec;
            std::string name;
            uid_t owner;
            bool operator<(const HandedOver& o) const { return std::tie(sec, nsec, name) < std::tie(o.sec, o.nsec, o.name); }
        };
        std::vector<HandedOver> handedOver;
        int cleared = 0;
        const auto clear = [&](const std::string& name, const struct stat& st) {
            if (cleared < kClearedPerLook &&
                ClearFromInput(inputFd, name, std::max<int64_t>(st.st_mtim.tv_sec, st.st_ctim.tv_sec)))
                ++cleared;
        };
        // Whose each name is, for the questions answered meanwhile.
        std::unordered_map<std::string, InputOwner> owners;
        for (const std::string& name : ListFolder(inputFd)) {
            if (m_stop.load())
                return;
            struct stat st {};
            if (::fstatat(inputFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            owners[name] = {st.st_ino, st.st_uid};
            // Hidden names and hand-overs under way are no orders yet.
            if (!IsJobName(name)) {
                clear(name, st);
                continue;
            }
            if (!S_ISDIR(st.st_mode)) {
                OrderEventOnce("input:" + name, MSG_ORDER_NOT_TAKEN,
                               "Order " + name + " in \"input\" is " + KindOf(st.st_mode) +
                                   ", not a folder; it is removed a day after it was last changed.");
                clear(name, st);
                continue;
            }
            int error = 0;
            if (!HasJobFile(inputFd, name, &error)) {
                if (error) {
                    OrderEventOnce("open:" + name, MSG_ORDER_NOT_TAKEN,
                                   "Order " + name + " in \"input\" cannot be looked into: " + SystemText(error) +
                                       "; it is left alone.");
                    clear(name, st);   // an empty one goes
                    continue;
                }
                // A hand-over writes the job file before the folder gets its
                // final name: a folder without one is not coming.
                clear(name, st);
                continue;
            }
            handedOver.push_back({st.st_ctim.tv_sec, st.st_ctim.tv_nsec, name, st.st_uid});
        }
        {
            std::lock_guard lock(m_inputOwnersLock);
            m_inputOwners = std::move(owners);
        }
        std::sort(handedOver.begin(), handedOver.end());
        // One user's queue is bounded: past it, that user's further orders
        // stay in "input" (the customer sees them not taken yet) until some
        // of the queued ones are sent.
        std::map<uid_t, int32_t> queuedOf;
        for (const auto& [folder, seq] : m_uploadSeq)
            if (const auto record = m_orders.find(seq); record != m_orders.end())
                ++queuedOf[record->second.owner];
        for (const auto& [owner, count] : queuedOf)
            if (count < m_maxQueuedOrders)
                m_eventsWritten.erase("full:" + std::to_string(owner));
        // Each taken order costs a record on disk: a user with thousands of
        // folders in "input" has them taken a few at a look, not everyone's
        // pass spent on them.
        std::map<uid_t, int> takenOf;
        std::vector<uint64_t> taken;
        for (const HandedOver& order : handedOver) {
            if (takenOf[order.owner] >= kTakenPerUserAndLook) {
                m_scanNow.exchange(1);
                continue;
            }
            const std::string& name = order.name;
            if (int32_t& queued = queuedOf[order.owner]; queued >= m_maxQueuedOrders) {
                OrderEventOnce("full:" + std::to_string(order.owner), MSG_QUEUE_FULL,
                               "Order " + name + " stays in \"input\": its user " + AccountName(order.owner) +
                                   " has " + std::to_string(queued) + " orders waiting in \"upload\", the most one "
                                   "user may have (\"MaxQueuedOrders\"); it is taken once some of them are sent.");
                continue;
            }
            std::string target = IsUsableFolderName(name) ? name : "order";
            int error = 0;
            bool moved = false;
            // A question answered meanwhile finds the order in "input" or its record.
            std::unique_lock taking(m_takeLock);
            for (int n = 1; n < 1000 && !moved; ++n) {
                if (n > 1)
                    target = (IsUsableFolderName(name) ? name : "order") + "_" + std::to_string(n);
                moved = ::renameat2(inputFd, name.c_str(), uploadFd, target.c_str(), RENAME_NOREPLACE) == 0;
                error = moved ? 0 : errno;
                if (!moved && error != EEXIST && error != ENOTEMPTY)
                    break;
            }
            if (!moved) {
                OrderEventOnce("take:" + name, MSG_ORDER_NOT_TAKEN,
                               "Order " + name + " cannot be moved from \"input\" to \"upload\": " +
                                   SystemText(error) + "; it is tried again at every look.");
                continue;
            }
            m_eventsWritten.erase("take:" + name);
            // The session it claims is known from the start: another user's
            // order of that session is never sent beside it.
            std::string session;
            if (const int fd = ::openat(uploadFd, target.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                fd >= 0) {
                UploadJobSummary head;
                if (SummarizeUploadJobAt(fd, head, 0))
                    session = head.session;
                ::close(fd);
            }
            const uint64_t seq = AddOrderRecord(order.owner, "upload", target, false, session, false);
            taking.unlock();
            ChangeOrderRecord(seq, [](OrderRecord&) {});
            m_uploadSeq[target] = seq;
            taken.push_back(seq);
            ++takenOf[order.owner];
            ++queuedOf[order.owner];
        }
        // Once the look's orders are all taken: an unbound session that
        // orders of two users name (found at the start) holds both, else
        // it is bound to its order's user.
        for (const uint64_t seq : taken)
            SettleClaim(seq);
    } else {
        ReportFolder(m_dataFolder / "input", errno);
        m_foldersUsable = false;
    }
    if (m_stop.load())
        return;

    // Every job that waits in "upload" is queued in the order the service
    // took them; one not due yet or not filed waits until its time.
    std::set<std::string> busy;
    if (m_currentJob)
        busy.insert(OpenJobName());
    for (const auto& [owner, parked] : m_parked)
        busy.insert(fs::path(parked.job->GetFolder()).filename().string());
    const int64_t now = Now();
    std::set<std::string> present;
    std::vector<std::string> found;
    // Looked up for every folder: a look costs in proportion to the folders, not their square.
    const std::set<std::string> queued(m_jobQueue.begin(), m_jobQueue.end());
    // Folders an earlier version left here, which the ledger does not know:
    // taken in the order their hand-over stamped them.
    std::vector<std::pair<std::pair<int64_t, int64_t>, std::string>> unknown;
    for (const std::string& name : ListFolder(uploadFd)) {
        if (m_stop.load())
            return;
        if (!IsJobName(name))
            continue;
        struct stat st {};
        if (::fstatat(uploadFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (!S_ISDIR(st.st_mode)) {
            // Only a link swapped in while an order was taken gets here.
            RefuseFolder(name, MSG_ORDER_REFUSED, std::string("refused, it is ") + KindOf(st.st_mode));
            continue;
        }
        if (!HasJobFile(uploadFd, name))
            continue;
        present.insert(name);
        if (!m_uploadSeq.count(name))
            unknown.push_back({{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}, name});
        if (busy.count(name))
            continue;
        if (const auto it = m_waitUntil.find(name); it != m_waitUntil.end() && now < it->second)
            continue;
        // Held while another user's order names its session.
        if (const auto seq = m_uploadSeq.find(name); seq != m_uploadSeq.end())
            if (const auto record = m_orders.find(seq->second); record != m_orders.end() && record->second.held)
                continue;
        if (queued.count(name))
            continue;
        found.push_back(name);
    }
    std::sort(unknown.begin(), unknown.end());
    for (const auto& [stamp, name] : unknown) {
        // The service's own job file was written by the service, claims
        // of the hand-over put aside.
        struct stat st {};
        bool own = false;
        if (const int fd = ::openat(uploadFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            fd >= 0) {
            own = ::fstatat(fd, kUploadJobFileName, &st, AT_SYMLINK_NOFOLLOW) == 0 && st.st_uid == ::geteuid() &&
                  st.st_nlink == 1;
            struct stat folder {};
            if (::fstat(fd, &folder) == 0)
                m_uploadSeq[name] = AddOrderRecord(folder.st_uid, "upload", name, own);
            ::close(fd);
        }
    }
    // A folder that left "upload" without the service: its record goes,
    // unless it tells of a delivery.
    for (auto it = m_uploadSeq.begin(); it != m_uploadSeq.end();) {
        if (present.count(it->first) || busy.count(it->first)) {
            ++it;
            continue;
        }
        const uint64_t seq = it->second;
        it = m_uploadSeq.erase(it);
        bool delivered = false;
        {
            std::lock_guard lock(m_ordersLock);
            const auto record = m_orders.find(seq);
            delivered = record != m_orders.end() && record->second.delivered;
            if (!delivered && record != m_orders.end())
                m_orders.erase(record);
        }
        if (!delivered) {
            char fileName[32];
            std::snprintf(fileName, sizeof fileName, "%016llu", static_cast<unsigned long long>(seq));
            ::unlink((m_dataFolder / "ledger" / fileName).c_str());
        }
    }
    std::erase_if(m_waitUntil, [&](const auto& entry) { return !present.count(entry.first); });
    ReleaseHeldOrders();
    const auto earlier = [this](const std::string& a, const std::string& b) {
        const auto ka = m_uploadSeq.find(a), kb = m_uploadSeq.find(b);
        return std::pair(ka == m_uploadSeq.end() ? UINT64_MAX : ka->second, a) <
               std::pair(kb == m_uploadSeq.end() ? UINT64_MAX : kb->second, b);
    };
    std::erase_if(found, [this](const std::string& name) { return !m_uploadSeq.count(name); });
    if (found.empty())
        return;
    std::sort(found.begin(), found.end(), earlier);
    std::deque<std::string> merged;
    std::merge(std::make_move_iterator(m_jobQueue.begin()), std::make_move_iterator(m_jobQueue.end()),
               std::make_move_iterator(found.begin()), std::make_move_iterator(found.end()),
               std::back_inserter(merged), earlier);
    m_jobQueue = std::move(merged);
}

// ---- the ledger ----

namespace {

std::string LedgerFileName(uint64_t seq)
{
    char name[32];
    std::snprintf(name, sizeof name, "%016llu", static_cast<unsigned long long>(seq));
    return name;
}

// Values of a record line: "%" and control characters as "%XX".
std::string LedgerEscape(std::string_view text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f || c == '%') {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", u);
            out += buf;
        } else {
            out += c;
        }
    }
    return out;
}

std::string LedgerUnescape(std::string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned value = 0;
        if (text[i] == '%' && i + 2 < text.size() &&
            std::from_chars(text.data() + i + 1, text.data() + i + 3, value, 16).ptr == text.data() + i + 3) {
            out += static_cast<char>(value);
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

template <typename T>
bool LedgerNumber(const std::string& text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

// ---- sessions bound to their users ----

std::optional<uid_t> CMyService::SessionOwner(const std::string& session) const
{
    std::lock_guard lock(m_bindLock);
    const auto it = m_bindings.find(session);
    return it == m_bindings.end() ? std::nullopt : std::optional<uid_t>(it->second.owner);
}

int CMyService::BindSession(const std::string& session, uid_t owner, bool byProgram)
{
    // The same limits as a record's values; a line of the bindings file each.
    if (IsBlankSession(session) || session.size() > servicecontrol_wire::kMaxQuestion ||
        session.find('\0') != std::string::npos)
        return EINVAL;
    std::lock_guard lock(m_bindLock);
    if (const auto it = m_bindings.find(session); it != m_bindings.end())
        return it->second.owner == owner ? 0 : EEXIST;
    if (byProgram &&
        static_cast<size_t>(std::count_if(m_bindings.begin(), m_bindings.end(), [&](const auto& entry) {
            return entry.second.owner == owner && !entry.second.used;
        })) >= kMaxUnusedBindings)
        return EDQUOT;
    // Bound for this run whatever the disk says; kept before it is answered.
    m_bindings[session] = {owner, !byProgram};
    return SaveBinding(session, owner, Now(), byProgram);
}

int CMyService::SaveBinding(const std::string& session, uid_t owner, int64_t when, bool byProgram)
{
    const std::string line = std::to_string(owner) + " " + std::to_string(when) + " " +
                             (byProgram ? "program" : "order") + " " + LedgerEscape(session) + "\n";
    const int folderFd = OpenFolder(m_dataFolder / "ledger");
    if (folderFd < 0)
        return errno;
    FdGuard folderGuard {folderFd};
    const int fd = ::openat(folderFd, kBindingsFileName, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return errno;
    FdGuard guard {fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return EPERM;
    const ssize_t n = ::write(fd, line.data(), line.size());
    int error = n == static_cast<ssize_t>(line.size()) ? 0 : n < 0 ? errno : EIO;
    if (error == 0 && ::fdatasync(fd) != 0)
        error = errno;
    // A line cut short would join the next one: the file goes back to whole lines.
    if (error != 0 && ::ftruncate(fd, st.st_size) != 0) {
    }
    if (error == 0 && st.st_size == 0)
        ::fsync(folderFd);   // the file itself is new
    return error;
}

void CMyService::LoadBindings()
{
    std::map<std::string, Binding> bindings;
    const int folderFd = OpenFolder(m_dataFolder / "ledger");
    if (folderFd >= 0) {
        FdGuard folderGuard {folderFd};
        const int fd = ::openat(folderFd, kBindingsFileName, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        struct stat st {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid()) {
            std::string bytes;
            char buf[65536];
            for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
                bytes.append(buf, static_cast<size_t>(n));
            // A line a crash cut short was never answered as kept.
            const size_t whole = bytes.rfind('\n') == std::string::npos ? 0 : bytes.rfind('\n') + 1;
            if (whole != bytes.size() && ::ftruncate(fd, static_cast<off_t>(whole)) != 0) {
            }
            for (size_t pos = 0; pos < whole;) {
                const size_t end = bytes.find('\n', pos);
                const std::string line = bytes.substr(pos, end - pos);
                pos = end + 1;
                // "<owner> <time> <how> <session>"
                const size_t a = line.find(' '), b = line.find(' ', a + 1), c = line.find(' ', b + 1);
                uid_t owner = 0;
                if (a == std::string::npos || b == std::string::npos || c == std::string::npos ||
                    !LedgerNumber(line.substr(0, a), owner))
                    continue;
                const std::string session = LedgerUnescape(line.substr(c + 1));
                if (!IsBlankSession(session))
                    bindings.emplace(session, Binding {owner, false});   // the first binding holds
            }
        }
        if (fd >= 0)
            ::close(fd);
    }
    {
        std::lock_guard lock(m_ordersLock);
        for (const auto& [seq, r] : m_orders)
            if (const auto it = bindings.find(r.summary.session); it != bindings.end() && it->second.owner == r.owner)
                it->second.used = true;
    }
    std::lock_guard lock(m_bindLock);
    m_bindings = std::move(bindings);
}

void CMyService::LoadLedger()
{
    std::lock_guard lock(m_ordersLock);
    m_orders.clear();
    m_uploadSeq.clear();
    m_nextSeq = 1;
    const int fd = OpenFolder(m_dataFolder / "ledger");
    if (fd < 0)
        return;
    FdGuard guard {fd};
    for (const std::string& name : ListFolder(fd)) {
        uint64_t seq = 0;
        if (!LedgerNumber(name, seq) || seq == 0)
            continue;
        std::string bytes;
        const int file = ::openat(fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (file < 0)
            continue;
        struct stat st {};
        if (::fstat(file, &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid() && st.st_size < 65536) {
            bytes.resize(static_cast<size_t>(st.st_size));
            bytes.resize(static_cast<size_t>(std::max<ssize_t>(0, ::read(file, bytes.data(), bytes.size()))));
        }
        ::close(file);
        OrderRecord r;
        r.seq = seq;
        bool whole = false;
        for (size_t pos = 0; pos < bytes.size();) {
            size_t end = bytes.find('\n', pos);
            if (end == std::string::npos)
                break;
            const std::string line = bytes.substr(pos, end - pos);
            pos = end + 1;
            const size_t space = line.find(' ');
            const std::string key = line.substr(0, space);
            const std::string value = space == std::string::npos ? "" : LedgerUnescape(line.substr(space + 1));
            if (key == "owner") LedgerNumber(value, r.owner);
            else if (key == "taken") LedgerNumber(value, r.taken);
            else if (key == "stage") r.stage = value;
            else if (key == "folder") r.folder = value;
            else if (key == "checked") r.checked = value == "1";
            else if (key == "delivered") r.delivered = value == "1";
            else if (key == "held") r.held = value == "1";
            else if (key == "reportout") r.reportOut = value;
            else if (key == "summarized") r.summarized = value == "1";
            else if (key == "status") LedgerNumber(value, r.summary.status);
            else if (key == "files") LedgerNumber(value, r.summary.numFiles);
            else if (key == "uploaded") LedgerNumber(value, r.summary.numUploadedFiles);
            else if (key == "created") LedgerNumber(value, r.summary.created);
            else if (key == "lastupdated") LedgerNumber(value, r.summary.lastUpdated);
            else if (key == "session") r.summary.session = value;
            else if (key == "url") r.summary.url = value;
            else if (key == "end") whole = true;
        }
        // A record cut short by a crash is not taken in part: the folder it
        // names is taken as new.
        if (!whole || (r.stage != "upload" && r.stage != "done" && r.stage != "failed") || !IsUsableFolderName(r.folder))
            continue;
        m_nextSeq = std::max(m_nextSeq, seq + 1);
        m_orders[seq] = std::move(r);
    }

    // The folders of "done" and "failed" that no record names: orders filed
    // by an earlier version, or moved by a run stopped before their record
    // was saved.
    struct Unrecorded {
        std::pair<int64_t, int64_t> stamp;
        std::string name;
        uid_t owner = 0;
        UploadJobSummary summary;
    };
    std::map<std::string, std::vector<Unrecorded>> unrecorded;
    for (const char* stage : {"done", "failed"}) {
        std::set<std::string> known;
        for (const auto& [seq, r] : m_orders)
            if (r.stage == stage)
                known.insert(r.folder);
        const int stageFd = OpenFolder(m_dataFolder / stage);
        if (stageFd < 0)
            continue;
        FdGuard stageGuard {stageFd};
        std::vector<Unrecorded>& list = unrecorded[stage];
        for (const std::string& name : ListFolder(stageFd)) {
            if (known.count(name) || !IsUsableFolderName(name))
                continue;
            const int folderFd = ::openat(stageFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (folderFd < 0)
                continue;
            FdGuard folderGuard {folderFd};
            struct stat st {};
            Unrecorded u;
            if (::fstat(folderFd, &st) != 0 || !SummarizeUploadJobAt(folderFd, u.summary, 4 << 20))
                continue;
            u.stamp = {st.st_ctim.tv_sec, st.st_ctim.tv_nsec};
            u.name = name;
            u.owner = st.st_uid;
            list.push_back(std::move(u));
        }
        std::sort(list.begin(), list.end(),
                  [](const Unrecorded& a, const Unrecorded& b) { return std::tie(a.stamp, a.name) < std::tie(b.stamp, b.name); });
    }

    // Records and folders of "upload" are matched by name and owner before
    // anything else: a record whose folder is gone, or is another user's or
    // another session's, is not that folder's. Its order was filed by a run
    // stopped before the record was saved: the record follows it there.
    if (const int uploadFd = OpenFolder(m_dataFolder / "upload"); uploadFd >= 0) {
        FdGuard uploadGuard {uploadFd};
        std::map<std::string, uint64_t> matched;
        std::vector<uint64_t> astray;
        for (auto& [seq, r] : m_orders) {
            if (r.stage != "upload")
                continue;
            struct stat st {};
            bool same = ::fstatat(uploadFd, r.folder.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode) &&
                        st.st_uid == r.owner;
            // A delivered order still in "upload" is rare: its session is looked at too.
            if (same && r.delivered && !r.summary.session.empty()) {
                UploadJobSummary head;
                const int fd = ::openat(uploadFd, r.folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
                same = fd >= 0 && SummarizeUploadJobAt(fd, head, 0) && head.session == r.summary.session;
                if (fd >= 0)
                    ::close(fd);
            }
            if (!same) {
                astray.push_back(seq);
                continue;
            }
            // Two records of one folder: the later one is its record.
            if (const auto it = matched.find(r.folder); it != matched.end())
                astray.push_back(it->second);
            matched[r.folder] = seq;
        }
        for (const uint64_t seq : astray) {
            OrderRecord& r = m_orders[seq];
            bool found = false;
            for (auto& [stage, list] : unrecorded) {
                const auto it = std::find_if(list.begin(), list.end(), [&](const Unrecorded& u) {
                    return u.owner == r.owner && !r.summary.session.empty() && u.summary.session == r.summary.session;
                });
                if (it == list.end())
                    continue;
                r.stage = stage;
                r.folder = it->name;
                list.erase(it);
                SaveOrderRecord(r);
                found = true;
                break;
            }
            if (found)
                continue;
            // Nowhere to be found: it goes, unless it tells of a delivery
            // (then it stays listed, but names no folder in "upload").
            if (!r.delivered) {
                ::unlinkat(fd, LedgerFileName(seq).c_str(), 0);
                m_orders.erase(seq);
            }
        }
        for (const auto& [folder, seq] : matched)
            m_uploadSeq[folder] = seq;
    } else {
        for (const auto& [seq, r] : m_orders)
            if (r.stage == "upload")
                m_uploadSeq[r.folder] = seq;
    }
    for (const auto& [stage, list] : unrecorded) {
        for (const Unrecorded& u : list) {
            OrderRecord r;
            r.seq = m_nextSeq++;
            r.owner = u.owner;
            r.taken = u.stamp.first;
            r.stage = stage;
            r.folder = u.name;
            r.summarized = true;
            r.summary = u.summary;
            m_orders[r.seq] = r;
            SaveOrderRecord(r);
        }
    }

    // An order is filed only once it is over, but its record and job file
    // hold what a full disk let the service write before (all pictures sent,
    // still uploading): where it is filed says how it ended.
    for (auto& [seq, r] : m_orders) {
        if (r.stage != "done" && r.stage != "failed")
            continue;
        if (!r.summarized) {
            const int stageFd = OpenFolder(m_dataFolder / r.stage);
            const int folderFd = stageFd < 0 ? -1
                                             : ::openat(stageFd, r.folder.c_str(),
                                                        O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            r.summarized = folderFd >= 0 && SummarizeUploadJobAt(folderFd, r.summary, 4 << 20);
            if (folderFd >= 0)
                ::close(folderFd);
            if (stageFd >= 0)
                ::close(stageFd);
        }
        r.summary.status = r.stage == "done" ? 3 : 4;   // as GetDisplayStatus says completed, failed
        r.summary.nextTry = 0;
    }
}

uint64_t CMyService::AddOrderRecord(uid_t owner, const std::string& stage, const std::string& folder, bool checked,
                                    const std::string& session, bool save)
{
    OrderRecord r;
    r.summary.session = session;
    r.seq = m_nextSeq++;
    r.owner = owner;
    r.taken = Now();
    r.stage = stage;
    r.folder = folder;
    r.checked = checked;
    {
        std::lock_guard lock(m_ordersLock);
        m_orders[r.seq] = r;
    }
    if (save)
        SaveOrderRecord(r);
    return r.seq;
}

void CMyService::SaveOrderRecord(const OrderRecord& r)
{
    std::string text;
    const auto line = [&](const char* key, const std::string& value) {
        text += key;
        text += ' ';
        text += LedgerEscape(value);
        text += '\n';
    };
    line("owner", std::to_string(r.owner));
    line("taken", std::to_string(r.taken));
    line("stage", r.stage);
    line("folder", r.folder);
    line("checked", r.checked ? "1" : "0");
    line("delivered", r.delivered ? "1" : "0");
    line("held", r.held ? "1" : "0");
    if (!r.reportOut.empty())
        line("reportout", r.reportOut);
    line("summarized", r.summarized ? "1" : "0");
    line("status", std::to_string(r.summary.status));
    line("files", std::to_string(r.summary.numFiles));
    line("uploaded", std::to_string(r.summary.numUploadedFiles));
    line("created", std::to_string(r.summary.created));
    line("lastupdated", std::to_string(r.summary.lastUpdated));
    line("session", r.summary.session);
    line("url", r.summary.url);
    line("end", "");
    const int fd = OpenFolder(m_dataFolder / "ledger");
    const int error = fd < 0 ? errno : WriteFileAtomicallyAt(fd, LedgerFileName(r.seq), text, 0600) != 0 ? (errno ? errno : EIO) : 0;
    if (fd >= 0)
        ::close(fd);
    if (error != 0)
        OrderEventOnce("ledger", MSG_LEDGER_NOT_SAVED,
                       "The record of order " + r.folder + " cannot be saved in " + (m_dataFolder / "ledger").string() +
                           ": " + SystemText(error) + "; after a restart the order may be sent again.");
    else
        m_eventsWritten.erase("ledger");
}

template <typename Change>
void CMyService::ChangeOrderRecord(uint64_t seq, Change change, bool save)
{
    OrderRecord copy;
    {
        std::lock_guard lock(m_ordersLock);
        const auto it = m_orders.find(seq);
        if (it == m_orders.end())
            return;
        change(it->second);
        copy = it->second;
    }
    if (save)
        SaveOrderRecord(copy);
}

void CMyService::NoteProgress(bool save)
{
    if (!m_currentJob)
        return;
    const UploadJobSummary summary = SummarizeUploadJob(*m_currentJob);
    ChangeOrderRecord(m_openSeq, [&](OrderRecord& r) {
        r.summary = summary;
        r.summarized = true;
    }, save);
}

void CMyService::MovedOutOfUpload(const std::string& name, const std::string& stage, const fs::path& to)
{
    const auto it = m_uploadSeq.find(name);
    if (it == m_uploadSeq.end())
        return;
    const uint64_t seq = it->second;
    m_uploadSeq.erase(it);
    ChangeOrderRecord(seq, [&](OrderRecord& r) {
        r.stage = stage;
        r.folder = to.filename().string();
    });
}

std::optional<CMyService::OrderRecord> CMyService::GetOrderRecord(const std::string& stage,
                                                                   const std::string& folder) const
{
    std::lock_guard lock(m_ordersLock);
    for (const auto& [seq, r] : m_orders)
        if (r.stage == stage && r.folder == folder)
            return r;
    return std::nullopt;
}

void CMyService::ConfigureClient(CHttpPostClient& client) const
{
    // Every request ends: in its time, when it crawls, when its answer grows
    // past what a lab says, or at the stop.
    client.SetConnectTimeoutMs(m_limits.connectTimeoutMs);
    client.SetTotalTimeoutMs(m_limits.requestTimeoutMs);
    client.SetLowSpeedLimit(m_limits.lowSpeedBytes, m_limits.lowSpeedSeconds);
    client.SetMaxAnswerBytes(kMaxAnswerBytes);
    client.SetCancelFlag(&m_cancelRequests);
    client.SetCancelGraceMs(m_limits.answerGraceMs);
    if (!m_caFile.empty())
        client.SetCaFile(m_caFile);
}

void CMyService::SaveCurrentJob()
{
    errno = 0;
    if (!m_currentJob->SaveAt(m_jobFd, kUploadJobFileName))
        ReportJobSave(errno != 0 ? errno : EIO);
}

void CMyService::RecordCurrentJob()
{
    errno = 0;
    if (!m_currentJob->RecordProgressAt(m_jobFd, kUploadJobFileName))
        ReportJobSave(errno != 0 ? errno : EIO);
}

void CMyService::ReportJobSave(int error)
{
    if (error == 0)
        return;
    const std::string name = OpenJobName();
    OrderEventOnce("save:" + name, MSG_ORDER_JOB_NOT_SAVED,
                   "Order " + name + ": the job file cannot be saved (" + SystemText(error) +
                       "); it may show an older state of the order.");
}

void CMyService::UploadNextFile()
{
    // A request of this job started at an earlier step: its answer is taken
    // in first, and the order goes on in the same turn.
    if (m_request) {
        if (!WaitForRequest())
            return;
        CompleteRequest();
        if (!m_currentJob || m_request)
            return;
    }
    // Another user's order came to name this session: nothing more is sent
    // for either.
    if (HoldClaims(m_openSeq)) {
        NoteProgress(true);
        CloseJob();
        return;
    }
    CUploadJob& job = *m_currentJob;
    // A completed or failed job still here only waits for its outcome to be
    // accepted: nothing more is uploaded.
    if (job.GetStatus() == kUploadJobCompleted || job.GetStatus() == kUploadJobFailed) {
        FinishCurrentJob();
        return;
    }
    // Pictures the folder does not hold are all found in this one step:
    // each costs a look, not a pass.
    std::optional<CUploadJobFile> record;
    std::vector<std::string> missing;
    for (;;) {
        record = job.GetNextFile();
        if (!record)
            break;
        if (record->status == kUploadFileUploaded || record->status == kUploadFileMissing)
            continue;
        // The job file names a file of its own folder, nothing else.
        struct stat st {};
        if (IsPlainFileName(record->filename) &&
            ::fstatat(m_jobFd, record->filename.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
            break;
        missing.push_back(record->filename);
    }
    if (!missing.empty()) {
        job.SetFileStatuses(missing, kUploadFileMissing);
        RecordCurrentJob();
    }
    if (!record) {
        FinishCurrentJob();
        return;
    }

    // The request reads the picture through a folder descriptor of its own.
    const int folderFd = ::fcntl(m_jobFd, F_DUPFD_CLOEXEC, 0);
    auto client = std::make_shared<CHttpPostClient>(GetDisplayName());
    ConfigureClient(*client);
    client->StartUploadPictureAt(job.GetUrl(), record->filename, folderFd, record->orgfilename, job.GetSession(),
                                 record->external_itemid, record->ismask);
    auto request = std::make_unique<Request>();
    request->filename = record->filename;
    StartRequest(std::move(request), client, [client, folderFd](Request& r) {
        r.result = client->FinishUpload();
        r.last = client->LastResult();
        r.cancelled = r.result == kUploadAborted;
        if (folderFd >= 0)
            ::close(folderFd);
    });
    if (RequestDone(*m_request))
        CompleteRequest();
}

void CMyService::UploadAnswered(const Request& r)
{
    // Cut short by the stop: the picture goes again at the next start.
    if (r.cancelled)
        return;
    const int32_t status = r.result == kUploadOk ? kUploadFileUploaded : kUploadFileFailedAttempt;
    if (r.result != kUploadOk && m_passRefused++ == 0) {
        m_firstRefusal = "\"" + r.filename + "\": " +
                         (r.result == kUploadRefused ? "HTTP status " + std::to_string(r.last.status)
                                                     : "no answer (" + std::to_string(r.result) + ")") +
                         (r.last.error.empty() ? "" : ", " + r.last.error);
    }
    m_currentJob->SetFileStatus(r.filename, status);
    // On disk before the next picture goes: a crash sends at most the
    // picture under way again.
    RecordCurrentJob();
    NoteProgress(false);
    const std::string url = m_currentJob->GetUrl();
    if (r.result == kUploadOk)
        m_eventsWritten.erase("unreachable:" + url);
    // A picture still going out when the request's whole time ran out
    // starts over at each try: over that line it never goes.
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - r.started);
    if (r.result == kUploadSendFailed && r.last.stage == HttpStage::Send && took.count() >= m_limits.requestTimeoutMs) {
        struct stat st {};
        const std::string size = ::fstatat(m_jobFd, r.filename.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0
                                     ? std::to_string(st.st_size) + " bytes"
                                     : "its bytes";
        const std::string name = OpenJobName();
        OrderEventOnce("toolong:" + name + "/" + r.filename, MSG_ORDER_PICTURE_TOO_LONG,
                       "Order " + name + ": the picture \"" + r.filename + "\" (" + size +
                           ") did not go out whole within the request's whole time (\"RequestTimeout\", " +
                           std::to_string(m_limits.requestTimeoutMs / 1000) + " seconds; " +
                           std::to_string(r.last.bodyBytesSent) +
                           " bytes of its request went). Each try sends it from its start, so over this line it "
                           "is not sent unless \"RequestTimeout\" is raised.");
    }
    // The order's other pictures go to the same address: a connection it
    // refused ends the order's pass at once, the pictures not tried waiting
    // for the next one.
    if (r.result == kUploadNotStarted && !m_cancelRequests.load()) {
        m_passUnreachable = true;
        FinishCurrentJob();
    }
}

void CMyService::FinishCurrentJob()
{
    // The outcome is reported and the folder filed with every picture's
    // state in the job file itself, the journal folded in.
    CUploadJob& job = *m_currentJob;
    if (job.HasJournal())
        SaveCurrentJob();
    const std::string name = OpenJobName();
    // However it ends, the folders are looked at again at the next pass: an
    // order handed over meanwhile may not have been queued.
    m_scanNow.exchange(1);
    // Orders whose address refuses them are told once for the address
    // until a picture reaches it, not once each a pass.
    const bool unreachable = std::exchange(m_passUnreachable, false);
    const std::string unreachableKey = "unreachable:" + job.GetUrl();
    const bool tell = !unreachable || !m_eventsWritten.count(unreachableKey);
    if (m_passRefused > 0) {
        const std::string text = "Order " + name + ": " + std::to_string(m_passRefused) +
                                 " picture(s) not uploaded in this pass, first " + m_firstRefusal + ".";
        if (unreachable)
            OrderEventOnce(unreachableKey, MSG_ORDER_UPLOAD_REFUSED,
                           text + " Further orders that cannot reach this address are not told of until a picture "
                                  "reaches it.");
        else
            OrderEvent(MSG_ORDER_UPLOAD_REFUSED, text);
    }
    if (job.GetStatus() != kUploadJobCompleted && job.GetStatus() != kUploadJobFailed) {
        job.UpdateStatus();
        SaveCurrentJob();
    }
    const int32_t status = job.GetStatus();
    if (status != kUploadJobCompleted && status != kUploadJobFailed) {
        if (tell)
            PrintOrderLine(name + ": " + std::to_string(job.CountUploadedFiles()) + " of " +
                           std::to_string(job.GetFileCount()) + " pictures sent; the next try at " +
                           FormatUploadDisplayTime(job.GetNextTry()) + ".");
        NoteProgress(true);
        CloseJob();
        return;
    }
    // The stop starts no report: it goes at the next start.
    if (!job.IsFinalized() && m_cancelRequests.load()) {
        NoteProgress(true);
        CloseJob();
        return;
    }
    if (!job.IsFinalized()) {
        // A report that went out before a stop or a crash, its answer never
        // seen: the lab may hold it, and it is not sent twice.
        std::string out;
        {
            std::lock_guard lock(m_ordersLock);
            if (const auto it = m_orders.find(m_openSeq); it != m_orders.end())
                out = it->second.reportOut;
        }
        if (!out.empty()) {
            ReportUnanswered(out, "the service ended before its answer came");
            return;
        }
        if (PostFinalizeStatus(status == kUploadJobCompleted ? "deliverycompleted" : "deliveryfailed")) {
            if (RequestDone(*m_request))
                CompleteRequest();
            return;   // else a later step takes the answer in
        }
        // No address to report to: nothing to wait for.
        job.SetFinalized(true);
        SaveCurrentJob();
    }
    FileFinishedJob();
}

void CMyService::ReportAnswered(const Request& r)
{
    // Went out whole and no answer said what became of it: the lab may
    // hold it. At the stop the mark stays, and the next start files the
    // order without sending it again.
    const bool mayHaveArrived = r.result < 0 &&
                                (r.last.stage == HttpStage::Receive || r.last.stage == HttpStage::Abort) &&
                                r.last.bodyBytesSent >= r.bodyBytes;
    if (mayHaveArrived) {
        if (!r.cancelled)
            ReportUnanswered(r.statusWord, r.last.error.empty() ? "no answer" : r.last.error);
        return;
    }
    // The lab answered, or nothing of it reached the lab.
    NoteReportOut({});
    // Cut short by the stop: the report goes again at the next start.
    if (r.cancelled)
        return;
    CUploadJob& job = *m_currentJob;
    const std::string name = OpenJobName();
    const std::string pictures =
        std::to_string(job.CountUploadedFiles()) + " of " + std::to_string(job.GetFileCount()) + " pictures sent";
    if (r.result != 200) {
        OrderEvent(MSG_ORDER_REPORT_REFUSED,
                   "Order " + name + ": the report \"" + r.statusWord + "\" was not accepted (" +
                       (r.result > 0 ? "HTTP status " + std::to_string(r.result) : "no answer") +
                       (r.last.error.empty() ? "" : ", " + r.last.error) + "); it is sent again an hour later.");
        // Not accepted: the folder stays and the report is sent again an hour later.
        job.PostponeFinalize();
        SaveCurrentJob();
        PrintOrderLine(name + ": " + pictures + "; the lab did not accept the report, sent again at " +
                       FormatUploadDisplayTime(job.GetNextTry()) + ".");
        NoteProgress(true);
        CloseJob();
        return;
    }
    // The answer goes with the folder, written inside it without following a link.
    if (m_jobFd >= 0 && WriteFileAtomicallyAt(m_jobFd, "finalize.txt", r.last.body, 0644) != 0)
        OrderEvent(MSG_ORDER_JOB_NOT_SAVED, "Order " + name + ": the answer \"finalize.txt\" cannot be "
                                            "saved: " + SystemText(errno) + ".");
    // Remember the accepted report, so a folder that cannot be moved now is
    // never reported twice.
    job.SetFinalized(true);
    SaveCurrentJob();
    FileFinishedJob();
}

void CMyService::NoteReportOut(const std::string& statusWord)
{
    ChangeOrderRecord(m_openSeq, [&](OrderRecord& r) { r.reportOut = statusWord; });
}

void CMyService::ReportUnanswered(const std::string& statusWord, const std::string& why)
{
    CUploadJob& job = *m_currentJob;
    const std::string name = OpenJobName();
    OrderEvent(MSG_ORDER_REPORT_UNANSWERED,
               "Order " + name + ": the report \"" + statusWord + "\" went out whole and its answer did not come (" +
                   why + "). The lab may have it, so it is not sent again; ask the lab whether it has the upload "
                   "session \"" + job.GetSession() + "\".");
    // The job file says so before the mark goes: no stop between them sends it again.
    job.SetFinalized(true);
    SaveCurrentJob();
    NoteReportOut({});
    FileFinishedJob();
}

void CMyService::FileFinishedJob()
{
    CUploadJob& job = *m_currentJob;
    const std::string name = OpenJobName();
    const int32_t status = job.GetStatus();
    const std::string pictures =
        std::to_string(job.CountUploadedFiles()) + " of " + std::to_string(job.GetFileCount()) + " pictures sent";
    // The service's own word that this user's session was delivered.
    NoteProgress(false);
    ChangeOrderRecord(m_openSeq, [&](OrderRecord& r) {
        r.delivered = status == kUploadJobCompleted;
        r.reportOut.clear();
    });
    PrintOrderLine(name + ": " + pictures + (status == kUploadJobCompleted ? "; delivered." : "; failed."));
    if (!FileJobFolder(status == kUploadJobCompleted ? "done" : "failed")) {
        const int error = errno;
        OrderEventOnce("file:" + name, MSG_ORDER_NOT_FILED,
                       "Order " + name + " cannot be moved to \"" + (status == kUploadJobCompleted ? "done" : "failed") +
                           "\": " + SystemText(error) + "; it is tried again an hour later.");
        m_waitUntil[name] = Now() + kUploadRetrySeconds;
    } else {
        m_eventsWritten.erase("file:" + name);
    }
    NoteProgress(true);
    CloseJob();
}

std::string CMyService::FiledName(const CUploadJob& job, const std::string& folderName)
{
    const std::string session = job.GetSession();
    return IsUsableFolderName(session) ? session : folderName;
}

bool CMyService::FileJobFolder(const std::string& where)
{
    const fs::path folder = m_currentJob->GetFolder();
    const std::string name = FiledName(*m_currentJob, folder.filename().string());
    const fs::path moved = MoveFolderToFreeName(folder, m_dataFolder / where / name);
    if (moved.empty())
        return false;
    MovedOutOfUpload(folder.filename().string(), where, moved);
    return true;
}

bool CMyService::PostFinalizeStatus(const std::string& statusWord)
{
    // No address, or one that can never be reached: nothing to wait for.
    if (!m_currentJob || !IsHttpUrl(m_currentJob->GetFinalizeUrl()))
        return false;
    const std::string body =
        "uploadsessionid=" + UrlEncode(m_currentJob->GetSession()) + "&status=" + UrlEncode(statusWord);
    // On record before it goes: a stop or a crash while it is out never
    // sends it a second time.
    NoteReportOut(statusWord);
    auto client = std::make_shared<CHttpPostClient>(GetDisplayName());
    ConfigureClient(*client);
    client->StartPostBuffer(m_currentJob->GetFinalizeUrl(), body, "Content-Type: application/x-www-form-urlencoded");
    auto request = std::make_unique<Request>();
    request->report = true;
    request->statusWord = statusWord;
    request->bodyBytes = body.size();
    StartRequest(std::move(request), client, [this, client](Request& r) {
        r.result = client->FinishPostBuffer({});
        r.last = client->LastResult();
        r.cancelled = r.result != 200 && m_cancelRequests.load();
    });
    return true;
}

// ---- requests under way ----

void CMyService::StartRequest(std::unique_ptr<Request> request, std::shared_ptr<CHttpPostClient> client,
                              std::function<void(Request&)> finish)
{
    Request* r = request.get();
    r->started = std::chrono::steady_clock::now();
    m_request = std::move(request);
    auto end = [this, r, finish = std::move(finish)] {
        finish(*r);
        {
            std::lock_guard lock(m_requestLock);
            r->done = true;
        }
        m_requestDone.notify_all();
    };
    // Driven here for the step's while: most requests end within it, with
    // no thread to start and no wake-up to wait for. One that goes on is
    // handed to a thread of its own, and its order waits for it aside.
    // Other users waiting shorten the while: a slow address takes their time
    // no more than their steps.
    const int waitMs = OthersWait(OwnerOfQueued({})) ? kSharedStepWaitMs : kStepWaitMs;
    if (client->Continue(std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs))) {
        end();
        // A request that reached no lab (no connection, nothing to send)
        // spent none of the step.
        const HttpStage stage = r->last.stage;
        m_turnSpent = stage != HttpStage::Connect && stage != HttpStage::Url && stage != HttpStage::File;
        return;
    }
    m_turnSpent = true;
    auto run = [client, end = std::move(end)] {
        while (!client->Continue(std::chrono::steady_clock::time_point::max())) {
        }
        end();
    };
    try {
        r->thread = std::thread(std::move(run));
    } catch (const std::system_error&) {
        run();   // no thread to be had: this order holds the others for once
    }
}

bool CMyService::RequestDone(const Request& request) const
{
    std::lock_guard lock(m_requestLock);
    return request.done;
}

bool CMyService::WaitForRequest()
{
    if (!m_request)
        return false;
    std::unique_lock lock(m_requestLock);
    return m_requestDone.wait_for(lock, std::chrono::milliseconds(kStepWaitMs),
                                  [this] { return m_request->done || m_stop.load() != 0; }) &&
           m_request->done;
}

void CMyService::WaitForAnyRequest()
{
    std::unique_lock lock(m_requestLock);
    const auto ended = [this] {
        return std::any_of(m_parked.begin(), m_parked.end(),
                           [](const auto& entry) { return entry.second.request && entry.second.request->done; });
    };
    if (std::none_of(m_parked.begin(), m_parked.end(), [](const auto& entry) { return entry.second.request != nullptr; }))
        return;
    m_requestDone.wait_for(lock, std::chrono::milliseconds(kStepWaitMs),
                           [&] { return ended() || m_stop.load() != 0 || m_scanNow.load() != 0; });
}

void CMyService::CompleteRequest()
{
    const std::unique_ptr<Request> r = std::move(m_request);
    if (r->thread.joinable())
        r->thread.join();
    if (r->report)
        ReportAnswered(*r);
    else
        UploadAnswered(*r);
}

void CMyService::SettleRequests()
{
    // The stop cancelled every request: one still sending ends at once, one
    // whose body went out whole has a few seconds for its answer. What one
    // finished is recorded, so that nothing the lab took goes twice.
    if (m_request)
        CompleteRequest();
    CloseJob();
    std::vector<uid_t> owners;
    for (const auto& [owner, parked] : m_parked)
        if (parked.request)
            owners.push_back(owner);
    for (const uid_t owner : owners) {
        ResumeJob(owner);
        CompleteRequest();
        CloseJob();
    }
    CloseParkedJobs();
}

} // namespace fw
