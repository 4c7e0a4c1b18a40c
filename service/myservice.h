#pragma once
// The upload service: picks up the order folders that the desktop program
// hands over into "input", uploads their pictures one by one, retries an hour
// apart up to twenty passes, reports each order's outcome to the lab's server
// and files the folder under "done" or "failed" once the server accepted it.
//
// Data folder D (parameter "DataPath" of section "Settings"), owned by the
// service's own user:
//   D/input    3733: any local user makes an order folder here, nobody lists,
//              renames or deletes another's ("<name>.tmp" while handing over)
//   D/upload   0700: jobs taken over, open or waiting for their next pass
//   D/done     0700: completed jobs, D/failed 0700 failed ones
//   D/ledger   0700: the service's own record of every order it took (one
//              small file each): whose it is, when it was taken, where it
//              is, what it did and what the order's state is. Nothing a
//              customer wrote stands in for it: a job file that arrives is
//              only a claim, and a session counts as delivered only when
//              the service delivered it for the same user. A session is
//              one user's: the desktop program binds it to its user as
//              soon as the lab issued it (a question on the control socket,
//              which knows the asker), else the first order taken that
//              names it does; another user's order under a bound session
//              is refused. Bindings are kept in D/ledger/sessions. While
//              orders of two users name a session nobody bound, none of
//              them is sent (each is held, and told so).
//
// Everything inside an order folder is outside input: an order is moved out
// of "input" before anything in it is read, must be a plain folder of regular
// files, and every file in it is reached from the open folder without
// following a link.
//
// All work runs on the thread of RunService. Each order's request (a
// picture's upload or the report of its outcome) runs there for at most a
// step's while; one that goes on longer continues on a thread of its own,
// so that one customer's slow address holds only that customer's order, and
// its answer is taken in by a later step of the order. A turn that reached
// no lab (a refused connection) costs the other users no step.
// The control handlers only set flags (the stop also cancels the requests
// still sending; one whose body went out waits a few seconds for its
// answer). A report is on record before it goes and never goes twice. Progress queries are answered on the control channel's query
// thread from the ledger's summaries.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include <sys/types.h>

#include "core/shared/keyvaluefile.h"
#include "platform/httpclient.h"
#include "service/ntservice.h"
#include "service/uploadjob.h"

namespace fw {

// Events of the upload service beyond the framework's.
inline constexpr uint32_t MSG_SERVICE_NO_DATA_FOLDER = 0xC0000010;
inline constexpr uint32_t MSG_SERVICE_XML_FAILED = 0xC0000011;
// Warnings naming one order.
inline constexpr uint32_t MSG_ORDER_REFUSED = 0x80000012;         // not a plain folder of regular files
inline constexpr uint32_t MSG_ORDER_NOT_TAKEN = 0x80000013;       // left in "input"
inline constexpr uint32_t MSG_ORDER_JOB_UNREADABLE = 0x80000014;
inline constexpr uint32_t MSG_ORDER_JOB_NOT_SAVED = 0x80000015;
inline constexpr uint32_t MSG_ORDER_UPLOAD_REFUSED = 0x80000016;
inline constexpr uint32_t MSG_ORDER_REPORT_REFUSED = 0x80000017;
inline constexpr uint32_t MSG_ORDER_NOT_FILED = 0x80000018;
inline constexpr uint32_t MSG_DATA_FOLDER_MODE = 0x80000019;
inline constexpr uint32_t MSG_LEDGER_NOT_SAVED = 0x8000001A;
inline constexpr uint32_t MSG_ORDER_HELD = 0x80000021;           // two users' orders name one session
inline constexpr uint32_t MSG_QUEUE_FULL = 0x8000001B;          // a user's queue is full
inline constexpr uint32_t MSG_ORDER_REPORT_UNANSWERED = 0x80000030;  // the report went out, its answer never came
inline constexpr uint32_t MSG_ORDER_PICTURE_TOO_LONG = 0x80000031;   // a picture outlasts the request's whole time

// The system user the service runs as unless -U: names another.
inline constexpr const char* kServiceUserName = "dockferry";
inline constexpr const char* kDefaultDataFolder = "/var/lib/dockferry";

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
    std::string DefaultServiceAccount() const override { return kServiceUserName; }
    // Also makes the service user (when it is the default one and missing),
    // the data folder parameter (when missing) and the data folders.
    bool Install(std::string& errorText, int& errorCode) override;
    bool AcceptsControlFromAnyUser(uint32_t control) const override;
    // SERVICE_QUERY_UPLOAD_JOBS: the jobs of the order folders the asker
    // made (every job for a privileged asker), newest first, in the form of
    // FormatUploadJobSummaries. EBUSY until the service runs. Taken orders
    // come from the ledger; a job file is read only for an order not taken
    // yet, within the asker's time budget.
    int AnswerQuery(uint32_t query, uint32_t askerUid, bool privileged, std::string& answer) override;
    // SERVICE_QUERY_BIND_SESSION: the question is the session, bound to
    // the asker and kept before the answer. 0 when it is the asker's,
    // EEXIST when another user's, EINVAL for a blank or unusable session,
    // EDQUOT when the asker has too many bound sessions no order named yet,
    // another errno value when it could not be kept (it holds until the
    // service stops). EBUSY until the service runs.
    int AnswerQuestion(uint32_t query, uint32_t askerUid, bool privileged, const std::string& question,
                       std::string& answer) override;
    // Binds the session to owner (byProgram: the desktop program told it,
    // else an order taken). Errors as AnswerQuestion's.
    int BindSession(const std::string& session, uid_t owner, bool byProgram);
    // The user the session is bound to, if any.
    std::optional<uid_t> SessionOwner(const std::string& session) const;

    // The steps of the run; public so that tests can drive them one by one.
    // False (with an error event) when the parameters name no usable data folder.
    bool LoadServiceConfig();
    void ProcessQueueStep();
    void ScanJobFolders();
    void UploadNextFile();
    void FinishCurrentJob();
    // Starts the report of the outcome as the open job's request; false
    // when there is no http or https address to report to.
    bool PostFinalizeStatus(const std::string& statusWord);
    std::string GetConfigValue(const std::string& key) const;

    // Bounds of every request the service makes. The parameters of section
    // "Settings" replace them at LoadServiceConfig: "RequestTimeout" (the
    // whole exchange, seconds), "LowSpeedLimit" (bytes a second) and
    // "LowSpeedTime" (seconds an exchange may stay below it).
    struct HttpLimits {
        long connectTimeoutMs = 30000;
        long requestTimeoutMs = 30 * 60 * 1000;   // a large picture over a slow line
        long lowSpeedBytes = 1024;
        long lowSpeedSeconds = 60;
        // At the stop, a request whose body went out whole waits this long
        // for its answer: the lab may be acting on it.
        long answerGraceMs = 3000;
    };
    // The lab answers an upload or a report with a few lines.
    static constexpr uint64_t kMaxAnswerBytes = 64 * 1024;
    // Orders of one user waiting in "upload" at most ("MaxQueuedOrders"):
    // more stay in "input" until some are sent.
    static constexpr int32_t kMaxQueuedOrdersPerUser = 1000;

    // How long a step waits for its request before the order is set aside
    // with the request under way; while other users wait, a shorter while.
    static constexpr int kStepWaitMs = 2000;
    static constexpr int kSharedStepWaitMs = 250;

    // For tests: the clock, the length of one pass of the loop, HTTP limits
    // and a certificate authority.
    void SetClock(UploadClock clock) { m_clock = std::move(clock); }
    void SetTickMs(int ms) { m_tickMs = ms; }
    void SetHttpLimits(long connectTimeoutMs, long lowSpeedSeconds);
    void SetHttpLimits(const HttpLimits& limits) { m_limits = limits; }
    void SetCaFile(const std::filesystem::path& caFile) { m_caFile = caFile; }
    void SetQueryBudgetMs(int ms) { m_queryBudgetMs = ms; }

    const std::filesystem::path& GetDataFolder() const { return m_dataFolder; }
    const std::filesystem::path& GetProgramFolder() const { return m_programFolder; }
    const std::deque<std::string>& GetJobQueue() const { return m_jobQueue; }
    bool HasOpenJob() const { return m_currentJob != nullptr; }
    // Jobs of other users' turns, set aside after a step.
    size_t GetParkedJobCount() const { return m_parked.size(); }
    // Passes of the run loop so far, for tests that wait for one.
    uint64_t GetPassCount() const { return m_passes.load(); }

    // The ledger's record of one order.
    struct OrderRecord {
        uint64_t seq = 0;              // the service's own count: the order orders were taken in
        uid_t owner = 0;               // who made the order folder
        int64_t taken = 0;
        std::string stage;             // "upload", "done" or "failed"
        std::string folder;            // its name there
        bool checked = false;          // the job file's claims were put aside and the file is the service's
        bool delivered = false;        // the service delivered it and the lab accepted the outcome
        bool held = false;             // another user's order names its session: nothing is sent
        std::string reportOut;         // the report sent and not answered yet ("" when none)
        bool summarized = false;
        UploadJobSummary summary;
    };
    std::optional<OrderRecord> GetOrderRecord(const std::string& stage, const std::string& folder) const;

private:
    int64_t Now() const { return m_clock ? m_clock() : SystemUploadTime(); }
    void Sleep() const;
    // Closes the open job; a request of it still under way is waited for
    // and its answer dropped (the stop cancelled it).
    void CloseJob();
    // The open job's request, run on a thread of its own.
    struct Request {
        bool report = false;       // the report of the outcome, else a picture's upload
        std::string filename;      // the picture's
        std::string statusWord;    // the report's
        int result = 0;            // kUpload... of an upload, the HTTP status of a report (-1: none)
        bool cancelled = false;    // ended by the stop: nothing is recorded
        uint64_t bodyBytes = 0;    // the report's body
        std::chrono::steady_clock::time_point started;
        HttpResult last;
        bool done = false;         // under m_requestLock
        std::thread thread;
    };
    // Drives the started exchange of client as the open job's request for
    // the step's while, then on a thread of its own until it ends; finish
    // takes its result in either place.
    void StartRequest(std::unique_ptr<Request> request, std::shared_ptr<class CHttpPostClient> client,
                      std::function<void(Request&)> finish);
    // Waits the step's while for the open job's request; true when it is done.
    bool WaitForRequest();
    bool RequestDone(const Request& request) const;
    // Waits the step's while until a job set aside has its request ended.
    void WaitForAnyRequest();
    // Takes in the answer of the open job's (done) request.
    void CompleteRequest();
    void UploadAnswered(const Request& request);
    void ReportAnswered(const Request& request);
    // The report went out whole and no answer told whether the lab took it:
    // it is never sent again; the order is filed with one event saying so.
    void ReportUnanswered(const std::string& statusWord, const std::string& why);
    // Marks in the open order's record the report going out, or clears it.
    void NoteReportOut(const std::string& statusWord);
    // Files a completed or failed job whose report was accepted, and closes it.
    void FileFinishedJob();
    // At the stop: the answers of requests that ended are taken in, every job closed.
    void SettleRequests();
    // An open job set aside while other users have their turn, or while its
    // request is under way.
    struct ParkedJob {
        std::unique_ptr<CUploadJob> job;
        int fd = -1;
        uint64_t seq = 0;
        int passRefused = 0;
        std::string firstRefusal;
        std::unique_ptr<Request> request;
    };
    void ParkCurrentJob();
    void ResumeJob(uid_t owner);
    void CloseParkedJobs();
    // One user's turn of a step; false when nobody (outside had) has one.
    // Users served are added to had.
    bool TakeTurn(std::set<uid_t>& had);
    // Whose turn is next: the user after the last one served, among those
    // with a job set aside or queued and no request under way (and not in
    // had); false when nobody waits.
    bool NextTurn(uid_t& owner, const std::set<uid_t>& had = {}) const;
    bool OthersWait(uid_t owner) const;
    uid_t OwnerOfQueued(const std::string& name) const;
    // Opens the earliest queued job of that user.
    void OpenQueuedJob(uid_t owner);

    // The ledger. Records change on this thread only, under m_ordersLock,
    // which the query thread takes to read them.
    void LoadLedger();
    // Saved at once unless save is false.
    uint64_t AddOrderRecord(uid_t owner, const std::string& stage, const std::string& folder, bool checked,
                            const std::string& session = {}, bool save = true);
    // A session is one user's: the record of another user's order that
    // names the session of record seq, 0 when there is none or the session
    // is bound (then the order of its user goes, others' are refused).
    uint64_t RivalClaim(uint64_t seq) const;
    // Whether the order of record seq may go under its session: its user's
    // bound session, or one nobody bound and no other user's order names
    // (then bound to its user now); held while another user's order names
    // an unbound one; refused when bound to another user.
    enum class Claim { Go, Held, Refused };
    Claim SettleClaim(uint64_t seq);
    // Records of other users' orders naming a held order's session whose
    // folder was removed (the administrator's remedy) are forgotten.
    void ForgetRemovedClaims();
    // The open folder's job is marked failed, its record updated and the
    // folder moved to "failed" with one event: nothing of it is sent.
    void RefuseJob(const std::string& name, int fd, CUploadJob& job, uint64_t seq, const std::string& why);
    void LoadBindings();
    // Appends one binding to D/ledger/sessions, synced; 0 or an errno value.
    int SaveBinding(const std::string& session, uid_t owner, int64_t when, bool byProgram);
    // When another user's order names the session of record seq, every one
    // of them still in "upload" is held, with one event; true then.
    bool HoldClaims(uint64_t seq);
    // Held orders that no other user's order rivals any more are let go.
    void ReleaseHeldOrders();
    // What in "input" has not become an order a day after it was last
    // changed (changed: seconds) is removed; false when it is not due or
    // cannot be removed.
    bool ClearFromInput(int inputFd, const std::string& name, int64_t changed);
    void SaveOrderRecord(const OrderRecord& record);
    template <typename Change>
    void ChangeOrderRecord(uint64_t seq, Change change, bool save = true);
    // The open job's summary into its record.
    void NoteProgress(bool save);
    bool WasDeliveredFor(uid_t owner, const std::string& session, uint64_t except) const;
    void MovedOutOfUpload(const std::string& name, const std::string& stage, const std::filesystem::path& to);
    void ConfigureClient(class CHttpPostClient& client) const;
    // Moves the open job's folder below D/<where>, under its session when
    // that is a plain name, else under the folder's own name.
    bool FileJobFolder(const std::string& where);
    // Moves D/upload/<name> to D/failed under its own name, with an event.
    void RefuseFolder(const std::string& name, uint32_t eventId, const std::string& why);
    // The open job's job file written whole; an event when it fails.
    void SaveCurrentJob();
    // The pictures finished since the last write put on disk (the job
    // file's journal, now and then the job file); an event when it fails.
    void RecordCurrentJob();
    void ReportJobSave(int error);
    std::string OpenJobName() const;
    // Events naming an order; the ...Once form writes a repeating one once.
    void OrderEvent(uint32_t eventId, const std::string& text);
    void OrderEventOnce(const std::string& key, uint32_t eventId, const std::string& text);
    // A console run's line for an order's pass: where it stands now.
    void PrintOrderLine(const std::string& text) const;
    // Makes the data folders and gives them their modes; false (each folder
    // named in the log once) when one cannot be opened.
    bool PrepareDataFolders();
    // A folder that cannot be opened (error), named with the user and why;
    // error 0: it can be, and a later failure is named again.
    void ReportFolder(const std::filesystem::path& folder, int error);
    // The name a job's folder is filed under in "done" or "failed".
    static std::string FiledName(const CUploadJob& job, const std::string& folderName);

    CKeyValueFile m_languageFile;
    CKeyValueFile m_configFile;
    std::deque<std::string> m_jobQueue;
    std::unique_ptr<CUploadJob> m_currentJob;
    int m_jobFd = -1;                               // the open job's folder
    uint64_t m_openSeq = 0;                         // its record
    std::unique_ptr<Request> m_request;             // its request under way
    bool m_turnSpent = false;                       // this turn's request reached a lab, or took its while
    bool m_passUnreachable = false;                 // the open job's pass ends: its address refused it
    mutable std::mutex m_requestLock;
    std::condition_variable m_requestDone;          // a request ended, or the stop came
    std::atomic<bool> m_cancelRequests {false};     // raised by the stop
    std::map<uid_t, ParkedJob> m_parked;            // at most one per user
    uid_t m_lastServed = 0;
    bool m_servedAny = false;
    int m_passRefused = 0;                          // pictures not uploaded in this pass
    std::string m_firstRefusal;
    std::set<std::string> m_eventsWritten;          // keys of repeating events already written
    std::map<std::string, int64_t> m_waitUntil;     // jobs not due, or whose folder could not be filed
    mutable std::mutex m_ordersLock;
    // Held while an order leaves "input" and gets its record (before m_ordersLock).
    std::mutex m_takeLock;
    // Whose the names in "input" are, as the last answers found them.
    struct InputOwner {
        ino_t inode = 0;
        uid_t owner = 0;
    };
    std::mutex m_inputOwnersLock;
    std::unordered_map<std::string, InputOwner> m_inputOwners;
    std::map<uint64_t, OrderRecord> m_orders;      // the ledger, by seq
    // Sessions bound to their users: the control socket's query thread
    // binds them too, so under their own lock (never held with another).
    struct Binding {
        uid_t owner = 0;
        bool used = false;   // an order of its user named it
    };
    mutable std::mutex m_bindLock;
    std::map<std::string, Binding> m_bindings;
    std::map<std::string, uint64_t> m_uploadSeq;   // folders in "upload" and their records
    uint64_t m_nextSeq = 1;
    int m_queryBudgetMs = 500;
    bool m_foldersUsable = false;
    std::atomic<uint64_t> m_passes {0};
    bool m_xmlStarted = false;
    std::filesystem::path m_programFolder;
    std::filesystem::path m_dataFolder;
    std::atomic<int32_t> m_stop {0};
    std::atomic<int32_t> m_pause {0};
    std::atomic<int32_t> m_scanNow {0};

    UploadClock m_clock;
    int m_tickMs = 1000;
    HttpLimits m_limits;
    int32_t m_maxQueuedOrders = kMaxQueuedOrdersPerUser;
    std::filesystem::path m_caFile;
};

// Moves a folder to target, or, when target exists, to target with "_2",
// "_3" ... appended; never over anything. The name used, or "" on failure.
std::filesystem::path MoveFolderToFreeName(const std::filesystem::path& from, const std::filesystem::path& target);

// Whether the open folder holds only regular files with one link each; why
// names the first entry that is not.
bool IsPlainFolderOfFiles(int folderFd, std::string& why);

} // namespace fw
