#pragma once
// The orders handed to the upload service as the pages see them: the job
// files of the order folders in the service's "input", "upload", "done" and
// "failed" folders, read on request, newest first. A job handed to a page is
// a shared handle: it stays readable after a refresh drops it from the list.
// Installed, those folders are the service's alone: the running service is
// asked for the user's own jobs, and only where it does not answer are the
// folders read directly.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ordering/scriptobject.h"

namespace fw {

class CUploadJob;
struct UploadJobSummary;

class CUploadJobObject : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CUploadJobObject"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    CUploadJobObject() = default;
    explicit CUploadJobObject(const CUploadJob& job);
    explicit CUploadJobObject(const UploadJobSummary& job);

    int32_t status() const { return m_nStatus; }
    // The numbers the lab gave the customer for the order, joined by ", ".
    std::string orderNumbers() const { return m_strOrderNumbers; }
    // Why a waiting order waits: "NOSERVICE" (the service is not running),
    // "NOANSWER" (it did not answer), "NOTTAKEN" (it has not taken the order
    // yet), "RETRY" (the lab did not take everything; next try at nextTry),
    // or empty. For an order whose state is not known (the service no longer
    // holds it: its records were deleted) "GONE" when nothing was seen of it
    // after the hand-over, "GONE_SEEN" when it was last seen as seenStatus
    // says, with the pictures and time shown.
    std::string why() const { return m_strWhy; }
    // The state an order was last seen in when its state is not known now;
    // -1 otherwise.
    int32_t seenStatus() const { return m_nSeenStatus; }
    std::string nextTry() const { return m_strNextTry; }
    int32_t numFiles() const { return m_nNumFiles; }
    int32_t numUploadedFiles() const { return m_nNumUploadedFiles; }
    std::string created() const { return m_strCreated; }
    std::string lastUpdated() const { return m_strLastUpdated; }
    std::string session() const { return m_strSession; }
    std::string url() const { return m_strUrl; }

    int32_t m_nStatus = 0;
    int32_t m_nSeenStatus = -1;
    int32_t m_nNumFiles = 0;
    int32_t m_nNumUploadedFiles = 0;
    int64_t m_nLastUpdated = 0;   // seconds
    std::string m_strCreated;
    std::string m_strLastUpdated;
    std::string m_strSession;
    std::string m_strUrl;
    std::string m_strOrderNumbers;
    std::string m_strWhy;
    std::string m_strNextTry;
};

// The program's own record of the orders it handed to the upload service, in
// the user's folder: what it knows of an order even when the service does
// not answer, and the numbers the customer was given for it.
struct HandedOverOrder {
    std::string session;
    std::vector<std::string> numbers;
    int64_t handedOver = 0;   // seconds
    int32_t numFiles = 0;
    // Seen delivered or failed: once the service no longer tells of it,
    // nothing of it waits, and it is listed as last seen.
    bool finished = false;
    // As the service last told it (0 waiting, 1 uploading, 2 waiting for the
    // next try, 3 done, 4 failed), with its pictures sent and time; -1 not
    // seen since the hand-over.
    int32_t status = -1;
    int32_t numUploadedFiles = 0;
    int64_t lastUpdated = 0;      // seconds
    // The running service answered in whole without it: it no longer holds
    // the order (its data folder was deleted). Whether it reached the lab
    // before is not known here.
    bool gone = false;
    // Handed over again under the same session and numbers (a paid order
    // delivered once more): the service refuses the repeat of a delivered
    // order, and that refusal is not this order's state.
    bool again = false;
    // The customer saw where the order went (the page of the orders on their
    // way after the hand-over, or the next start's notice); false until then.
    bool told = true;
};
inline constexpr const char* kHandedOverFile = "handedover.dat";
// Keeps the newest of them.
inline constexpr size_t kHandedOverKept = 100;
// Adds the order (replacing one of the same session; the same order handed
// over again keeps what was seen of it) and writes the file anew; false when
// it cannot be written.
bool RecordHandedOverOrder(const std::filesystem::path& file, const HandedOverOrder& order);
bool SaveHandedOverOrders(const std::filesystem::path& file, const std::vector<HandedOverOrder>& orders);
// The orders recorded, oldest first; none when the file is missing or no
// record.
std::vector<HandedOverOrder> LoadHandedOverOrders(const std::filesystem::path& file);

// The list order: lastUpdated, then status, then session, ascending.
bool UploadJobListLess(const CUploadJobObject& a, const CUploadJobObject& b);

class CUploadJobs : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CUploadJobs"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    // The upload service's folder, shared with this program, and the name of
    // the service to ask (none: the folder is only read).
    explicit CUploadJobs(std::filesystem::path serviceFolder = {}, std::string serviceName = {})
        : m_ServiceFolder(std::move(serviceFolder)), m_ServiceName(std::move(serviceName))
    {
    }
    void SetServiceFolder(std::filesystem::path folder) { m_ServiceFolder = std::move(folder); }
    // The program's record of what it handed over (none: only the service's
    // word counts).
    void SetRecordFile(std::filesystem::path file) { m_RecordFile = std::move(file); }

    // Reads the job folders again. A folder whose name has an extension (a
    // hand-over still ".tmp") or whose job file cannot be read is left out.
    // An order of the record that neither the service nor the folders know
    // is listed as waiting, with why; one seen finished as it was last seen;
    // one the running service no longer holds as not known, with what was
    // last seen of it ("GONE", "GONE_SEEN").
    void refresh();
    int32_t numJobs() const { return static_cast<int32_t>(m_Jobs.size()); }
    // 0 is the newest; null outside 0 .. numJobs - 1.
    std::shared_ptr<CUploadJobObject> getJob(int32_t pos) const;

private:
    void Insert(std::shared_ptr<CUploadJobObject> object);
    void ReadFolders();
    // serviceWhole: the running service answered with every job of the user.
    void AddRecordedOrders(const std::string& why, bool serviceWhole = false);

    std::filesystem::path m_ServiceFolder;
    std::filesystem::path m_RecordFile;
    std::string m_ServiceName;
    std::vector<std::shared_ptr<CUploadJobObject>> m_Jobs;   // in list order
};

} // namespace fw
