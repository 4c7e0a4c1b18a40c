#pragma once
// Background download jobs of the program: the list of its own jobs (kept in
// the job list file "bitsjobs.dat"), each job a set of files fetched by the
// resumable downloader (delivery/engine/downloadengine.h), and the callback that
// reports finished and failed jobs to the windows that asked.
//
// Everything here belongs to the user-interface thread: the downloader's
// news is carried over to that thread before the callback touches the job
// list, so the list is never changed behind the back of its users.
//
// How the main frame drives a job: CreateJob, AddFile (once per file),
// SetNotify (its window), SetPriority, Resume. It then receives
// kMsgDownloadTransferred or kMsgDownloadFailed with wParam the job's kind
// and lParam an event number for GetJobEvent; the job has left the list by then.

#include "delivery/engine/downloadengine.h"

#include <QPointer>

#include <cstdint>
#include <ctime>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace fw {

class CXmlNode;
class CBitsManager;

inline constexpr uint32_t kMsgDownloadFailed = 0x4E8;
inline constexpr uint32_t kMsgDownloadTransferred = 0x4E9;

// Kind numbers that come back as wParam.
inline constexpr int kBitsKindCheckForUpdate = 1;
inline constexpr int kBitsKindUpdateProducts = 2;
inline constexpr int kBitsKindProductContent = 5;

// The job list file's name in the user folder.
inline constexpr const char* kBitsJobListFileName = "bitsjobs.dat";

// The lock of the callback's tables: start-up and exit.
void InitBitsLock();
void DeleteBitsLock();

class CBitsJob {
public:
    ~CBitsJob();
    CBitsJob(const CBitsJob&) = delete;
    CBitsJob& operator=(const CBitsJob&) = delete;

    // Each returns 1 on success, 0 otherwise (also for a job without a transfer).
    int AddFile(const std::string& remoteUrl, const std::filesystem::path& localPath);
    int SetNotify(QObject* window);
    // 1 normal, 2 high, 3 foreground, anything else low.
    int SetPriority(int level);
    int Resume();
    // Cancels the transfer; the job stays listed until Remove.
    int Cancel();
    // Settles a job that ended: transferred is completed (the files take
    // their names), in error is cancelled; 1 then, 0 for a job still going.
    int Finish();
    int GetAgeSeconds() const;
    // Takes the job out of its manager's list and frees it; returns 1.
    int Remove();

    // A "job" element of the job list file; never null.
    std::unique_ptr<CXmlNode> ToXml() const;

    const std::string& GetId() const { return m_id; }
    const std::string& GetDisplayName() const { return m_displayName; }
    const std::string& GetVersion() const { return m_version; }
    std::time_t GetStarted() const { return m_started; }
    int GetKind() const { return m_kind; }
    // The downloader's view of the job; false when it has none.
    bool GetInfo(DownloadJobInfo& info) const;

private:
    friend class CBitsManager;
    CBitsJob(CBitsManager* manager, std::string displayName, std::string version, int kind);

    CBitsManager* m_manager = nullptr;
    bool m_attached = false;   // the downloader holds this job
    std::string m_id;
    std::string m_displayName;
    std::string m_version;
    std::time_t m_started = 0;
    int m_kind = 0;
};

class CBitsCallback : public IDownloadNotify, public std::enable_shared_from_this<CBitsCallback> {
public:
    explicit CBitsCallback(CBitsManager* owner);
    ~CBitsCallback() override;

    void Register(const std::string& jobId, QObject* window, int kind);
    std::vector<std::string> GetJobEvent(int eventNumber) const;
    // The owner is going away: news that still arrives is dropped.
    void Detach() { m_owner = nullptr; }

    // From the downloader's threads: carried over to the owner's thread.
    void OnJobTransferred(const std::string& jobId) override;
    void OnJobError(const std::string& jobId) override;

    // On the owner's thread.
    void JobTransferred(const std::string& jobId);
    void JobError(const std::string& jobId);

private:
    void Report(const std::string& jobId, uint32_t message, int eventNumber);
    int StoreEvent(const std::string& jobId, std::vector<std::string> names);

    CBitsManager* m_owner;
    struct Registration {
        QPointer<QObject> window;
        int kind;
    };
    std::multimap<std::string, Registration> m_registrations;
    std::map<int, std::vector<std::string>> m_events;
    int m_lastEvent = 1;
    std::unique_ptr<QObject> m_context;
};

class CBitsManager {
public:
    // The downloader of the store folder (empty: its default place).
    explicit CBitsManager(const std::filesystem::path& storeFolder = {});
    // Frees the program's job objects; the downloads themselves stay in the
    // store for the next run.
    ~CBitsManager();
    CBitsManager(const CBitsManager&) = delete;
    CBitsManager& operator=(const CBitsManager&) = delete;

    // Reads the job list file and takes up its jobs again: -1 when the file
    // cannot be read, 0 when its version is not 1, else 1. Jobs the
    // downloader no longer knows, or that ended meanwhile (settled now,
    // without a message), are dropped; the others are registered for window.
    int LoadJobList(const std::filesystem::path& path, QObject* window);
    // 1 when the list file was written, 0 otherwise.
    int SaveJobList();

    // A new listed job (the list file is written), or null.
    CBitsJob* CreateJob(const std::string& displayName, const std::string& version, int kind);
    CBitsJob* FindJobByName(const std::string& displayName) const;
    CBitsJob* FindJobById(const std::string& id) const;
    // Takes the job out of the list and frees it (the download is not
    // cancelled by this); the list file is written in any case.
    void RemoveJob(CBitsJob* job);
    void RemoveJobById(const std::string& id);
    // Settles every job of the store with that display name: transferred is
    // completed, in error cancelled, others are left alone. 0 without a
    // downloader, else 1.
    int FinishJobsByName(const std::string& displayName);
    // The local file names of an event's job; empty for an unknown number.
    std::vector<std::string> GetJobEvent(int eventNumber) const;

    const std::deque<CBitsJob*>& Jobs() const { return m_jobs; }
    CDownloadEngine* GetEngine() const { return m_engine.get(); }
    const std::filesystem::path& GetJobListFile() const { return m_jobListFile; }

private:
    friend class CBitsJob;
    friend class CBitsCallback;

    std::shared_ptr<CDownloadEngine> m_engine;
    std::shared_ptr<CBitsCallback> m_callback;
    std::filesystem::path m_jobListFile;
    std::deque<CBitsJob*> m_jobs;
};

} // namespace fw
