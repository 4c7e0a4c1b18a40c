#pragma once
// The resumable background downloader under the background download jobs:
// jobs of files fetched over HTTP(S) into hidden part files beside their
// targets, resumed with byte ranges after a broken connection and after a
// restart, and renamed into place only when the job is completed.
//
// Jobs live in a store folder (one record file per job) so that a later run
// finds them again; one engine serves one store folder per process, shared by
// every manager that uses it. Transfers run on one thread per resumed job and
// end when the engine ends; a job that was running then runs again when it is
// next looked up (Attach).

#include "core/shared/xmlfile.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw {

enum class DownloadJobState {
    Queued = 0,
    Connecting = 1,
    Transferring = 2,
    Suspended = 3,
    Error = 4,
    TransientError = 5,
    Transferred = 6,
    Acknowledged = 7,
    Cancelled = 8,
};

// Told, on a transfer thread, when a job has all its files or has failed for
// good. The receiver moves the news to its own thread.
class IDownloadNotify {
public:
    virtual ~IDownloadNotify() = default;
    virtual void OnJobTransferred(const std::string& jobId) = 0;
    virtual void OnJobError(const std::string& jobId) = 0;
};

struct DownloadJobInfo {
    std::string id;
    std::string displayName;
    DownloadJobState state = DownloadJobState::Suspended;
    int priority = 1;
    std::time_t created = 0;
    std::string error;
    uint64_t bytesDone = 0;
    int64_t bytesTotal = -1;   // -1 while a file's size is not known
    std::vector<std::string> localNames;
};

class CDownloadEngine {
public:
    // The engine of a store folder, made on first use; it ends (stopping its
    // transfers) when the last holder lets go.
    static std::shared_ptr<CDownloadEngine> ForStore(const std::filesystem::path& storeFolder);
    // <user data>/framewright/downloads
    static std::filesystem::path DefaultStoreFolder();

    explicit CDownloadEngine(std::filesystem::path storeFolder);
    ~CDownloadEngine();
    CDownloadEngine(const CDownloadEngine&) = delete;
    CDownloadEngine& operator=(const CDownloadEngine&) = delete;

    // Retry policy: the wait after a failed attempt, and how many attempts in
    // a row may bring no new bytes before the job fails.
    void SetRetryPolicy(std::chrono::milliseconds delay, int attemptsWithoutProgress);
    // Extra trusted certificates for every request (tests); verification stays on.
    void SetCaFile(std::filesystem::path caFile);
    void SetUserAgent(std::string agent);

    // A new suspended job; its id in id. False when its record cannot be written.
    bool CreateJob(const std::string& displayName, std::string& id);
    // True when the job exists; a job that was running when its engine ended
    // starts again.
    bool Attach(const std::string& id);
    // Adds a file to a suspended job that has not run yet. The target must be
    // an absolute path with a file name; the address http or https.
    bool AddFile(const std::string& id, const std::string& url, const std::filesystem::path& local);
    bool SetNotify(const std::string& id, std::weak_ptr<IDownloadNotify> notify);
    bool SetPriority(const std::string& id, int priority);
    // Starts (or restarts) the transfer; a job without files is transferred at once.
    bool Resume(const std::string& id);
    bool Suspend(const std::string& id);
    // Stops the transfer, deletes the part files and forgets the job.
    bool Cancel(const std::string& id);
    // A transferred job's part files take their target names (each replacing
    // the old file); the job is then forgotten. False when the job is not
    // transferred or a rename failed (the job is then forgotten as well, its
    // part files removed).
    bool Complete(const std::string& id);

    bool GetInfo(const std::string& id, DownloadJobInfo& info) const;
    // Every job of the store, oldest first.
    std::vector<DownloadJobInfo> EnumJobs() const;

    // The hidden part file a target is downloaded into.
    static std::filesystem::path PartFilePath(const std::filesystem::path& local, const std::string& jobId);

private:
    struct File {
        std::string url;
        std::filesystem::path local;
        int64_t total = -1;
        std::string etag;
        std::string lastModified;
        bool done = false;
    };
    struct Job {
        std::string id;
        std::string name;
        int priority = 1;
        std::time_t created = 0;
        DownloadJobState state = DownloadJobState::Suspended;
        bool started = false;      // has run once: no more files may be added
        std::string error;
        std::vector<File> files;
        std::weak_ptr<IDownloadNotify> notify;
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> stop;
    };

    void LoadStore();
    bool SaveJob(const Job& job) const;
    void DeleteJobRecord(const std::string& id) const;
    std::filesystem::path RecordPath(const std::string& id) const;
    std::shared_ptr<Job> Find(const std::string& id) const;
    bool StartTransfer(const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock);
    void StopTransfer(const std::shared_ptr<Job>& job, std::unique_lock<std::mutex>& lock);
    void Transfer(std::shared_ptr<Job> job, std::shared_ptr<std::atomic<bool>> stop);
    bool WaitRetry(const std::atomic<bool>& stop);
    void RemoveParts(const Job& job) const;

    // Keeps the XML library up between the many small record writes.
    XmlPlatformScope m_xml;
    std::filesystem::path m_store;
    mutable std::mutex m_mutex;
    std::condition_variable m_wakeRetry;
    std::map<std::string, std::shared_ptr<Job>> m_jobs;
    std::chrono::milliseconds m_retryDelay {60000};
    int m_attemptsWithoutProgress = 5;
    std::filesystem::path m_caFile;
    std::string m_agent = "Framewright";
};

// True for the 36-character lower-case form "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx".
bool IsGuidText(const std::string& text);

} // namespace fw
