#include "service/myservice.h"

#include "core/shared/atomicfile.h"
#include "core/shared/filehelpers.h"
#include "core/shared/scramble.h"
#include "core/shared/xmlfile.h"
#include "platform/httpclient.h"
#include "platform/launch.h"
#include "platform/profilestore.h"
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
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceName = "Dockferry";
constexpr const char* kDisplayName = "Pelloquin upload service";
constexpr const char* kProductName = "Framewright desktop program";
constexpr int kIdleSteps = 300;
constexpr int64_t kDueWithin = 86400;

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

// The names in an open folder, in the order the file system lists them.
std::vector<std::string> ListFolder(int folderFd)
{
    std::vector<std::string> names;
    const int fd = ::fcntl(folderFd, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        return names;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return names;
    }
    ::rewinddir(dir);
    while (dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    return names;
}

int OpenFolder(const fs::path& path)
{
    return ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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

// The user this process runs as, by name where it has one.
std::string RunAccountName()
{
    const uid_t uid = ::geteuid();
    passwd pw {};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return found->pw_name;
    return "with the id " + std::to_string(uid);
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
    CloseJob();
}

void CMyService::CloseJob()
{
    m_currentJob.reset();
    if (m_jobFd >= 0)
        ::close(m_jobFd);
    m_jobFd = -1;
    m_passRefused = 0;
    m_firstRefusal.clear();
}

void CMyService::OnControlStop()
{
    m_stop.exchange(1);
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
    if (control == SERVICE_CONTROL_SCAN_JOBS)
        m_scanNow.exchange(1);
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
    // user who handed it over, and moved on by rename, which keeps its owner.
    std::vector<UploadJobSummary> jobs;
    for (const char* stage : {"input", "upload", "done", "failed"}) {
        const int stageFd = OpenFolder(m_dataFolder / stage);
        if (stageFd < 0)
            continue;
        FdGuard stageGuard {stageFd};
        for (const std::string& name : ListFolder(stageFd)) {
            if (name[0] == '.' || !GetFileExtension(name).empty() || !IsPlainFileName(name))
                continue;
            const int fd = ::openat(stageFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (fd < 0)
                continue;
            FdGuard guard {fd};
            struct stat st {};
            if (::fstat(fd, &st) != 0 || (!privileged && st.st_uid != askerUid))
                continue;
            CUploadJob job;
            job.SetJournalOwner(::geteuid());
            if (job.LoadAt(fd, kUploadJobFileName) == 1)
                jobs.push_back(SummarizeUploadJob(job));
        }
    }
    // Newest first, so that a long history loses its oldest jobs.
    std::stable_sort(jobs.begin(), jobs.end(), [](const UploadJobSummary& a, const UploadJobSummary& b) {
        return a.lastUpdated > b.lastUpdated;
    });
    answer = FormatUploadJobSummaries(jobs, servicecontrol_wire::kMaxQueryAnswer);
    return 0;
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
    m_connectTimeoutMs = connectTimeoutMs;
    m_lowSpeedSeconds = lowSpeedSeconds;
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
    for (const char* sub : {"upload", "done", "failed"})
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
    int32_t pauseSeen = m_pause.load();
    while (m_stop.load() == 0) {
        Sleep();
        const int32_t pause = m_pause.load();
        if (pause != pauseSeen) {
            if (pause) {
                ReportState(SERVICE_PAUSED);
                WriteInformationEvent(MSG_SERVICE_PAUSED);
            } else {
                ReportState(SERVICE_RUNNING);
                WriteInformationEvent(MSG_SERVICE_CONTINUED);
            }
        }
        if (!pause && m_stop.load() == 0) {
            if (m_scanNow.load() || m_currentJob || !m_jobQueue.empty() || idle > kIdleSteps) {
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
    Sleep();
    CloseJob();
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
    PrepareDataFolders();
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
        {"input", kInputMode}, {"upload", kPrivateMode}, {"done", kPrivateMode}, {"failed", kPrivateMode}};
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
    if (moved.empty())
        OrderEventOnce("refuse:" + name, eventId,
                       "Order " + name + ": " + why + "; it cannot be moved to \"failed\" and stays in \"upload\".");
    else
        OrderEvent(eventId, "Order " + name + ": " + why + "; moved to " + moved.string() + ".");
}

void CMyService::ProcessQueueStep()
{
    ScanJobFolders();
    if (m_currentJob) {
        UploadNextFile();
        return;
    }
    if (m_jobQueue.empty())
        return;

    const std::string name = m_jobQueue.front();
    m_jobQueue.pop_front();
    if (const auto it = m_waitUntil.find(name); it != m_waitUntil.end()) {
        if (Now() < it->second)
            return;   // not due, or its folder could not be filed: tried again on the pass schedule
        m_waitUntil.erase(it);
    }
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
    // A session that was delivered already (a lab that handed its number
    // out again): sent, it would join the finished order at the lab. It is
    // filed as failed, so the list of orders shows it as one.
    const std::string filedName = FiledName(*job, name);
    struct stat st {};
    if (!job->IsFinalized() &&
        ::fstatat(AT_FDCWD, (m_dataFolder / "done" / filedName).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        job->MarkFailed();
        const bool marked = job->SaveAt(fd, kUploadJobFileName) == 1;
        RefuseFolder(name, MSG_ORDER_REFUSED,
                     "refused, its session \"" + job->GetSession() + "\" was delivered already (" +
                         (m_dataFolder / "done" / filedName).string() +
                         "); sent, it would join that order at the lab" +
                         (marked ? "" : "; its job file cannot be marked as failed"));
        return;
    }
    const int64_t ahead = job->GetNextTry() - Now();
    if (ahead > 0 && ahead < kDueWithin) {
        m_waitUntil[name] = job->GetNextTry();
        return;   // not due; a scan queues it again when it is
    }
    m_currentJob = std::move(job);
    m_jobFd = guard.fd;
    guard.fd = -1;
}

void CMyService::ScanJobFolders()
{
    if (m_dataFolder.empty())
        return;   // no usable parameter: nothing is looked for at the root

    // Folders that could not be opened (another user's, or missing) are
    // made and given their modes again at every look until they can.
    if (!m_foldersUsable)
        PrepareDataFolders();
    const int uploadFd = OpenFolder(m_dataFolder / "upload");
    if (uploadFd < 0) {
        ReportFolder(m_dataFolder / "upload", errno);
        m_foldersUsable = false;
        return;
    }
    FdGuard uploadGuard {uploadFd};

    // Orders leave "input" before anything in them is read. Nothing in it is
    // followed: a link is left where it is. They are taken in the order they
    // were handed over: the hand-over's rename stamped each folder.
    if (const int inputFd = OpenFolder(m_dataFolder / "input"); inputFd >= 0) {
        FdGuard inputGuard {inputFd};
        std::set<std::string> withoutJobFile;
        std::vector<std::pair<HandOverKey, std::string>> handedOver;
        for (const std::string& name : ListFolder(inputFd)) {
            if (m_stop.load())
                return;
            if (!IsJobName(name))
                continue;
            struct stat st {};
            if (::fstatat(inputFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (!S_ISDIR(st.st_mode)) {
                OrderEventOnce("input:" + name, MSG_ORDER_NOT_TAKEN,
                               "Order " + name + " in \"input\" is " + KindOf(st.st_mode) +
                                   ", not a folder; it is left alone.");
                continue;
            }
            int error = 0;
            if (!HasJobFile(inputFd, name, &error)) {
                if (error) {
                    OrderEventOnce("open:" + name, MSG_ORDER_NOT_TAKEN,
                                   "Order " + name + " in \"input\" cannot be looked into: " + SystemText(error) +
                                       "; it is left alone.");
                    continue;
                }
                // Written by hand-overs before the folder gets its final name:
                // missing at two looks, it is not coming.
                if (m_withoutJobFile.count(name))
                    OrderEventOnce("nojob:" + name, MSG_ORDER_NOT_TAKEN,
                                   "Order " + name + " in \"input\" has no job file \"" + kUploadJobFileName +
                                       "\"; it is left alone.");
                withoutJobFile.insert(name);
                continue;
            }
            handedOver.push_back({{st.st_ctim.tv_sec, st.st_ctim.tv_nsec}, name});
        }
        m_withoutJobFile = std::move(withoutJobFile);
        std::sort(handedOver.begin(), handedOver.end());
        for (const auto& [key, name] : handedOver) {
            // A folder of that name in "upload" already: leave this one where it is.
            if (::renameat2(inputFd, name.c_str(), uploadFd, name.c_str(), RENAME_NOREPLACE) != 0)
                OrderEventOnce("take:" + name, MSG_ORDER_NOT_TAKEN,
                               "Order " + name + " cannot be moved from \"input\" to \"upload\": " +
                                   SystemText(errno) + "; it is tried again at every look.");
            else
                m_handedOver[name] = key;
        }
    } else {
        ReportFolder(m_dataFolder / "input", errno);
        m_foldersUsable = false;
    }
    if (m_stop.load())
        return;

    // Every job that waits in "upload" is queued, the earliest handed over
    // first; one not due yet or not filed waits until its time.
    const std::string openFolder = OpenJobName();
    const int64_t now = Now();
    std::set<std::string> present;
    std::vector<std::string> found;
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
        if (m_currentJob && name == openFolder)
            continue;
        if (const auto it = m_waitUntil.find(name); it != m_waitUntil.end() && now < it->second)
            continue;
        if (std::find(m_jobQueue.begin(), m_jobQueue.end(), name) != m_jobQueue.end())
            continue;
        if (!m_handedOver.count(name))
            m_handedOver[name] = HandOverKeyOf(uploadFd, name);
        found.push_back(name);
    }
    std::erase_if(m_handedOver, [&](const auto& entry) { return !present.count(entry.first); });
    std::erase_if(m_waitUntil, [&](const auto& entry) { return !present.count(entry.first); });
    const auto earlier = [this](const std::string& a, const std::string& b) {
        const auto ka = m_handedOver.find(a), kb = m_handedOver.find(b);
        const HandOverKey none {INT64_MAX, INT64_MAX};
        return std::pair(ka == m_handedOver.end() ? none : ka->second, a) <
               std::pair(kb == m_handedOver.end() ? none : kb->second, b);
    };
    for (const std::string& name : found)
        m_jobQueue.insert(std::upper_bound(m_jobQueue.begin(), m_jobQueue.end(), name, earlier), name);
}

CMyService::HandOverKey CMyService::HandOverKeyOf(int uploadFd, const std::string& name) const
{
    // Taken over by an earlier run: the job's own time of making stands for
    // its hand-over.
    const int fd = ::openat(uploadFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return {INT64_MAX, 0};
    FdGuard guard {fd};
    CUploadJob job(m_clock);
    job.SetJournalOwner(::geteuid());
    if (job.LoadAt(fd, kUploadJobFileName) != 1)
        return {INT64_MAX, 0};
    return {job.GetCreated(), 0};
}

void CMyService::ConfigureClient(CHttpPostClient& client) const
{
    client.SetConnectTimeoutMs(m_connectTimeoutMs);
    client.SetLowSpeedLimit(1, m_lowSpeedSeconds);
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
    CUploadJob& job = *m_currentJob;
    // A completed or failed job still here only waits for its outcome to be
    // accepted: nothing more is uploaded.
    if (job.GetStatus() == kUploadJobCompleted || job.GetStatus() == kUploadJobFailed) {
        FinishCurrentJob();
        return;
    }
    std::optional<CUploadJobFile> record;
    do {
        record = job.GetNextFile();
    } while (record && (record->status == kUploadFileUploaded || record->status == kUploadFileMissing));
    if (!record) {
        FinishCurrentJob();
        return;
    }

    int32_t status = kUploadFileMissing;
    // The job file names a file of its own folder, nothing else.
    struct stat st {};
    if (IsPlainFileName(record->filename) &&
        ::fstatat(m_jobFd, record->filename.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)) {
        CHttpPostClient client(GetDisplayName());
        ConfigureClient(client);
        const int result = client.UploadPictureAt(job.GetUrl(), record->filename, m_jobFd, record->orgfilename,
                                                  job.GetSession(), record->external_itemid, record->ismask);
        status = result == kUploadOk ? kUploadFileUploaded : kUploadFileFailedAttempt;
        if (result != kUploadOk && m_passRefused++ == 0) {
            const HttpResult& last = client.LastResult();
            m_firstRefusal = "\"" + record->filename + "\": " +
                             (result == kUploadRefused ? "HTTP status " + std::to_string(last.status)
                                                       : "no answer (" + std::to_string(result) + ")") +
                             (last.error.empty() ? "" : ", " + last.error);
        }
    }
    job.SetFileStatus(record->filename, status);
    // On disk before the next picture goes: a crash sends at most the
    // picture under way again.
    RecordCurrentJob();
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
    if (m_passRefused > 0)
        OrderEvent(MSG_ORDER_UPLOAD_REFUSED, "Order " + name + ": " + std::to_string(m_passRefused) +
                                                 " picture(s) not uploaded in this pass, first " + m_firstRefusal +
                                                 ".");
    if (job.GetStatus() != kUploadJobCompleted && job.GetStatus() != kUploadJobFailed) {
        job.UpdateStatus();
        SaveCurrentJob();
    }
    const int32_t status = job.GetStatus();
    if (status == kUploadJobCompleted || status == kUploadJobFailed) {
        if (!job.IsFinalized()) {
            if (!PostFinalizeStatus(status == kUploadJobCompleted ? "deliverycompleted" : "deliveryfailed")) {
                // Not accepted: the folder stays and the report is sent again an hour later.
                job.PostponeFinalize();
                SaveCurrentJob();
                CloseJob();
                return;
            }
            // Remember the accepted report, so a folder that cannot be moved
            // now is never reported twice.
            job.SetFinalized(true);
            SaveCurrentJob();
        }
        if (!FileJobFolder(status == kUploadJobCompleted ? "done" : "failed")) {
            const int error = errno;
            OrderEventOnce("file:" + name, MSG_ORDER_NOT_FILED,
                           "Order " + name + " cannot be moved to \"" +
                               (status == kUploadJobCompleted ? "done" : "failed") + "\": " + SystemText(error) +
                               "; it is tried again an hour later.");
            m_waitUntil[name] = Now() + kUploadRetrySeconds;
        } else {
            m_eventsWritten.erase("file:" + name);
        }
    }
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
    return !MoveFolderToFreeName(folder, m_dataFolder / where / name).empty();
}

bool CMyService::PostFinalizeStatus(const std::string& statusWord)
{
    // No address, or one that can never be reached: nothing to wait for.
    if (!m_currentJob || !IsHttpUrl(m_currentJob->GetFinalizeUrl()))
        return true;
    const std::string body =
        "uploadsessionid=" + UrlEncode(m_currentJob->GetSession()) + "&status=" + UrlEncode(statusWord);
    CHttpPostClient client(GetDisplayName());
    ConfigureClient(client);
    const int result = client.HttpPostBuffer(m_currentJob->GetFinalizeUrl(), body,
                                             "Content-Type: application/x-www-form-urlencoded", {});
    if (result != 200) {
        const HttpResult& last = client.LastResult();
        OrderEvent(MSG_ORDER_REPORT_REFUSED,
                   "Order " + OpenJobName() + ": the report \"" + statusWord + "\" was not accepted (" +
                       (result > 0 ? "HTTP status " + std::to_string(result) : "no answer") +
                       (last.error.empty() ? "" : ", " + last.error) + "); it is sent again an hour later.");
        return false;
    }
    // The answer goes with the folder, written inside it without following a link.
    if (m_jobFd >= 0 && WriteFileAtomicallyAt(m_jobFd, "finalize.txt", client.LastResult().body, 0644) != 0)
        OrderEvent(MSG_ORDER_JOB_NOT_SAVED, "Order " + OpenJobName() + ": the answer \"finalize.txt\" cannot be "
                                            "saved: " + SystemText(errno) + ".");
    return true;
}

} // namespace fw
