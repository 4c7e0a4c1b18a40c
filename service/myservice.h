#pragma once
// The upload service: picks up the order folders that the desktop program
// hands over into "input", uploads their pictures one by one, retries an hour
// apart up to twenty passes, reports each order's outcome to the lab's server
// and files the folder under "done" or "failed" once the server accepted it.
//
// Data folder D (parameter "DataPath" of section "Settings"):
//   D/input    handed-over orders ("<name>.tmp" while the hand-over runs)
//   D/upload   jobs taken over, open or waiting for their next pass
//   D/done     completed jobs, D/failed failed ones, named after their session
//
// All work runs on the thread of RunService; the control handlers only set flags.

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/shared/keyvaluefile.h"
#include "service/ntservice.h"
#include "service/uploadjob.h"

namespace fw {

// Events of the upload service beyond the framework's.
inline constexpr uint32_t MSG_SERVICE_NO_DATA_FOLDER = 0xC0000010;
inline constexpr uint32_t MSG_SERVICE_XML_FAILED = 0xC0000011;

// Exit codes when the service cannot start (sysexits.h values).
inline constexpr uint32_t kExitConfiguration = 78;   // no usable "DataPath"
inline constexpr uint32_t kExitSoftware = 70;        // the XML parser cannot start

class CMyService : public CNTService {
public:
    CMyService();
    ~CMyService() override;

    void RunService(const std::vector<std::string>& args) override;
    void OnControlStop() override;
    void OnControlPause() override;
    void OnControlContinue() override;
    void OnUserControl(uint32_t control) override;
    void ShowUsage() override;

    // The steps of the run; public so that tests can drive them one by one.
    // False (with an error event) when the parameters name no usable data folder.
    bool LoadServiceConfig();
    void ProcessQueueStep();
    void ScanJobFolders();
    void UploadNextFile();
    void FinishCurrentJob();
    // True when the server accepted the outcome, or there is no http or https
    // address to report to.
    bool PostFinalizeStatus(const std::string& statusWord);
    std::string GetConfigValue(const std::string& key) const;

    // For tests: the clock, the length of one pass of the loop, HTTP limits
    // and a certificate authority.
    void SetClock(UploadClock clock) { m_clock = std::move(clock); }
    void SetTickMs(int ms) { m_tickMs = ms; }
    void SetHttpLimits(long connectTimeoutMs, long lowSpeedSeconds);
    void SetCaFile(const std::filesystem::path& caFile) { m_caFile = caFile; }

    const std::filesystem::path& GetDataFolder() const { return m_dataFolder; }
    const std::filesystem::path& GetProgramFolder() const { return m_programFolder; }
    const std::deque<std::string>& GetJobQueue() const { return m_jobQueue; }
    bool HasOpenJob() const { return m_currentJob != nullptr; }

private:
    int64_t Now() const { return m_clock ? m_clock() : SystemUploadTime(); }
    void Sleep() const;
    void CloseJob() { m_currentJob.reset(); }
    void ConfigureClient(class CHttpPostClient& client) const;
    // Moves the open job's folder below D/<where>, under its session when
    // that is a plain name, else under the folder's own name.
    bool FileJobFolder(const std::string& where);

    CKeyValueFile m_languageFile;
    CKeyValueFile m_configFile;
    std::deque<std::string> m_jobQueue;
    std::unique_ptr<CUploadJob> m_currentJob;
    bool m_xmlStarted = false;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_dataFolder;
    std::atomic<int32_t> m_stop {0};
    std::atomic<int32_t> m_pause {0};
    std::atomic<int32_t> m_scanNow {0};

    UploadClock m_clock;
    int m_tickMs = 1000;
    long m_connectTimeoutMs = 30000;
    long m_lowSpeedSeconds = 120;
    std::filesystem::path m_caFile;
};

// Moves a folder to target, or, when target exists, to target with "_2",
// "_3" ... appended; never over anything. The name used, or "" on failure.
std::filesystem::path MoveFolderToFreeName(const std::filesystem::path& from, const std::filesystem::path& target);

} // namespace fw
