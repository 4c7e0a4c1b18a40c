#include "service/myservice.h"

#include "core/shared/filehelpers.h"
#include "core/shared/scramble.h"
#include "core/shared/xmlfile.h"
#include "platform/httpclient.h"
#include "platform/profilestore.h"
#include "service/httppostclient.h"

#include <fcntl.h>
#include <stdio.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kServiceName = "Dockferry";
constexpr const char* kDisplayName = "Pelloquin upload service";
constexpr const char* kProductName = "Framewright desktop program";
constexpr int kIdleSteps = 300;
constexpr int64_t kDueWithin = 86400;

// A folder entry that may be a job: a real folder (not a link), not hidden,
// not a hand-over in progress, holding a job file.
bool IsJobFolder(const fs::directory_entry& entry)
{
    std::error_code ec;
    if (!fs::is_directory(entry.symlink_status(ec)))
        return false;
    const std::string name = entry.path().filename().string();
    if (name.empty() || name[0] == '.' || GetFileExtension(name) == "tmp")
        return false;
    return fs::symlink_status(entry.path() / kUploadJobFileName, ec).type() != fs::file_type::not_found;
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

} // namespace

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

CMyService::~CMyService() = default;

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

void CMyService::ShowUsage()
{
    std::fputs("Pelloquin upload service\nUsage: Dockferry [ -install | -uninstall | -remove | -start | -pause | "
               "-continue | -stop | -help | -? ]\n",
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
    }

    ReportState(SERVICE_STOP_PENDING, 1, 1100);
    Sleep();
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
        WriteErrorEvent(MSG_SERVICE_NO_DATA_FOLDER,
                        {GetDisplayName() + " cannot start: the parameter \"DataPath\" of section \"Settings\" in " +
                         ServiceParametersPath(GetServiceName()).string() + " is " +
                         (dataPath.empty() ? "missing." : "not an absolute path: " + dataPath)});
        return false;
    }
    std::error_code ec;
    fs::create_directories(m_dataFolder, ec);
    for (const char* sub : {"input", "upload", "done", "failed"})
        fs::create_directory(m_dataFolder / sub, ec);
    return true;
}

std::string CMyService::GetConfigValue(const std::string& key) const
{
    return m_configFile.GetValue(key);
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
    const fs::path folder = m_dataFolder / "upload" / name;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(folder, ec)))
        return;   // gone, or replaced by a link since the scan
    auto job = std::make_unique<CUploadJob>(m_clock);
    job->SetFolder(folder.string());
    if (!job->Load(folder / kUploadJobFileName)) {
        // Nothing to report it with: keep the folder, under its own name.
        MoveFolderToFreeName(folder, m_dataFolder / "failed" / name);
        return;
    }
    const int64_t ahead = job->GetNextTry() - Now();
    if (ahead > 0 && ahead < kDueWithin)
        return;   // not due; a later scan queues it again
    m_currentJob = std::move(job);
}

void CMyService::ScanJobFolders()
{
    std::error_code ec;
    for (fs::directory_iterator it(m_dataFolder / "input", ec), end; !ec && it != end; it.increment(ec)) {
        if (m_stop.load())
            return;
        if (!IsJobFolder(*it))
            continue;
        int error = 0;
        // A folder of that name in "upload" already: leave this one where it is.
        RenameNoReplace(it->path(), m_dataFolder / "upload" / it->path().filename(), error);
    }
    if (m_stop.load())
        return;

    const std::string openFolder = m_currentJob ? fs::path(m_currentJob->GetFolder()).filename().string() : "";
    bool foundQueued = false;
    for (fs::directory_iterator it(m_dataFolder / "upload", ec), end; !ec && it != end; it.increment(ec)) {
        if (m_stop.load())
            return;
        if (!IsJobFolder(*it))
            continue;
        const std::string name = it->path().filename().string();
        if (m_currentJob && name == openFolder)
            return;
        if (std::find(m_jobQueue.begin(), m_jobQueue.end(), name) != m_jobQueue.end()) {
            foundQueued = true;
            continue;
        }
        if (!foundQueued)
            m_jobQueue.push_back(name);
    }
}

void CMyService::ConfigureClient(CHttpPostClient& client) const
{
    client.SetConnectTimeoutMs(m_connectTimeoutMs);
    client.SetLowSpeedLimit(1, m_lowSpeedSeconds);
    if (!m_caFile.empty())
        client.SetCaFile(m_caFile);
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

    const fs::path folder = job.GetFolder();
    int32_t status = kUploadFileMissing;
    // The job file names a file of its own folder, nothing else.
    if (IsPlainFileName(record->filename)) {
        const fs::path path = folder / record->filename;
        std::error_code ec;
        if (fs::is_regular_file(fs::symlink_status(path, ec))) {
            CHttpPostClient client(GetDisplayName());
            ConfigureClient(client);
            const int result = client.UploadPicture(job.GetUrl(), record->filename, path, record->orgfilename,
                                                    job.GetSession(), record->external_itemid, record->ismask);
            status = result == kUploadOk ? kUploadFileUploaded : kUploadFileFailedAttempt;
        }
    }
    job.SetFileStatus(record->filename, status);
    job.Save(folder / kUploadJobFileName);
}

void CMyService::FinishCurrentJob()
{
    CUploadJob& job = *m_currentJob;
    const fs::path jobFile = fs::path(job.GetFolder()) / kUploadJobFileName;
    if (job.GetStatus() != kUploadJobCompleted && job.GetStatus() != kUploadJobFailed) {
        job.UpdateStatus();
        job.Save(jobFile);
    }
    const int32_t status = job.GetStatus();
    if (status == kUploadJobCompleted || status == kUploadJobFailed) {
        if (!job.IsFinalized()) {
            if (!PostFinalizeStatus(status == kUploadJobCompleted ? "deliverycompleted" : "deliveryfailed")) {
                // Not accepted: the folder stays and the report is sent again an hour later.
                job.PostponeFinalize();
                job.Save(jobFile);
                CloseJob();
                return;
            }
            // Remember the accepted report, so a folder that cannot be moved
            // now is never reported twice.
            job.SetFinalized(true);
            job.Save(jobFile);
        }
        FileJobFolder(status == kUploadJobCompleted ? "done" : "failed");
    }
    CloseJob();
}

bool CMyService::FileJobFolder(const std::string& where)
{
    const fs::path folder = m_currentJob->GetFolder();
    const std::string session = m_currentJob->GetSession();
    const std::string name = IsUsableFolderName(session) ? session : folder.filename().string();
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
                                             "Content-Type: application/x-www-form-urlencoded",
                                             fs::path(m_currentJob->GetFolder()) / "finalize.txt");
    return result == 200;
}

} // namespace fw
