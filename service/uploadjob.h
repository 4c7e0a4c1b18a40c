#pragma once
// An upload job: one order folder handed from the desktop program to the
// upload service, with its job file "upload.dat" listing the pictures and the
// progress of their upload. Both programs use this model. The service notes
// each finished picture in a small journal beside the job file
// ("upload.dat.journal") and writes the job file whole now and then; readers
// apply the journal, so the pair always shows the order's state.
//
// "upload.dat" is UTF-8 XML, never scrambled, all values child elements:
//   <uploadjob> status session url finalizeorder_url created lastupdated
//     nexttry, then one <file> per picture (status ismask lastupdated filename
//     orgfilename external_itemid), then <finalized>1</finalized> once the
//     lab's server accepted the outcome (readers that do not know it skip it).
// Times are local time "%Y%m%d%H%M%S".

#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>

namespace fw {

class CXmlNode;

// Seconds since 1970-01-01 00:00 UTC. Tests give their own clock.
using UploadClock = std::function<int64_t()>;
int64_t SystemUploadTime();

// File status.
inline constexpr int32_t kUploadFilePending = 0;
inline constexpr int32_t kUploadFileUploaded = 1;
inline constexpr int32_t kUploadFileFailedAttempt = 2;
inline constexpr int32_t kUploadFileMissing = -1;

// Job status: 0 new, 2..20 the number of the next pass, 1 completed, -1 failed.
inline constexpr int32_t kUploadJobNew = 0;
inline constexpr int32_t kUploadJobCompleted = 1;
inline constexpr int32_t kUploadJobFailed = -1;
inline constexpr int32_t kUploadJobLastPass = 20;
// A pass that leaves files to do puts the next one this far ahead.
inline constexpr int64_t kUploadRetrySeconds = 3600;

// The job file's name inside the job folder.
inline constexpr const char* kUploadJobFileName = "upload.dat";
// The journal beside a job file of that name.
std::string UploadJournalName(const std::string& jobFileName);

// A name that may stand for a file or folder inside a known folder: not empty,
// not "." or "..", no "/" or "\", no control character, at most 255 bytes.
bool IsPlainFileName(std::string_view name);

class CUploadJobFile {
public:
    explicit CUploadJobFile(int64_t now = SystemUploadTime()) : lastupdated(now) {}

    void ReadFromXml(const CXmlNode& node);
    std::unique_ptr<CXmlNode> WriteToXml() const;
    // The record's <file> element as the job file holds it.
    void AppendXml(std::string& out) const;

    std::string filename;          // inside the job folder
    std::string orgfilename;       // the customer's source path, passed on unchanged
    std::string external_itemid;   // the order item, passed on unchanged
    int64_t lastupdated;
    int32_t ismask = 0;
    int32_t status = kUploadFilePending;
};

class CUploadJob {
public:
    explicit CUploadJob(UploadClock clock = nullptr);

    // 1 when read, 0 on any failure (missing, a link, unreadable, not XML,
    // another root than "uploadjob"). Records read are appended.
    int Load(const std::filesystem::path& file);
    // 1 when written, 0 on failure; the old file then stays whole. The file
    // is replaced through a temporary file in its folder; a link in its
    // place is refused. The journal beside it, now folded in, is removed.
    int Save(const std::filesystem::path& file) const;
    // The same for the file of that name in an open folder, never through a
    // link: what the service uses inside job folders, whose content is the
    // hand-over's.
    int LoadAt(int folderFd, const std::string& name);
    int SaveAt(int folderFd, const std::string& name) const;
    // The owner of the job file the last load read.
    uid_t GetLoadedFileOwner() const { return m_loadedOwner; }
    // The job file's bytes as they stand now.
    std::string ToText() const;
    // Puts the pictures changed since the last write on disk before the
    // call returns: appended to the journal, or the job file written whole
    // once the journal holds a quarter of the order (so the bytes written
    // per picture stay the same however large the order). 1 when on disk.
    int RecordProgressAt(int folderFd, const std::string& name);
    // Loads then take a journal only when that user owns it (the service's
    // own, not one put in a customer's folder).
    void SetJournalOwner(uid_t owner) { m_journalOwner = owner; }
    // Whether a journal beside the job file holds records (or a torn or
    // refused one) not yet folded into it.
    bool HasJournal() const { return m_journalLength > 0 || m_journalTorn; }

    int32_t GetStatus() const { return m_status; }
    std::string GetSession() const { return m_session; }
    std::string GetUrl() const { return m_url; }
    std::string GetFinalizeUrl() const { return m_finalizeUrl; }
    std::string GetFolder() const { return m_folder; }
    void SetFolder(const std::string& folder) { m_folder = folder; }

    void AddFile(const CUploadJobFile& file);
    void RewindFiles();
    // A copy of the record at the cursor, which moves on; nullopt at the end.
    std::optional<CUploadJobFile> GetNextFile();
    // Sets the status of the first record of that name (merging any others of
    // the name into it); nothing changes when no record has the name.
    void SetFileStatus(const std::string& filename, int32_t status);
    // The same for many names in one walk over the pictures.
    void SetFileStatuses(const std::vector<std::string>& filenames, int32_t status);

    // Ends a pass: completed, failed, or the attempt counter advanced with the
    // next try an hour ahead.
    void UpdateStatus();
    // The earliest time of the next pass (now when nexttry is not after lastupdated).
    int64_t GetNextTry() const;

    // The job will not be sent (the service refused it): failed, as of now.
    void MarkFailed();
    // What a job file that arrives says was done (pictures uploaded, the
    // job completed or failed, its outcome reported) is only a claim: every
    // picture goes back to pending and the job to new, so the work is done.
    void ForgetClaims();

    // The outcome was reported but the lab's server did not accept it: the
    // next attempt comes an hour later.
    void PostponeFinalize();
    bool IsFinalized() const { return m_finalized; }
    void SetFinalized(bool finalized);

    // The desktop program's side.
    void SetSession(const std::string& session) { m_session = session; }
    void SetUrl(const std::string& url) { m_url = url; }
    void SetFinalizeUrl(const std::string& url) { m_finalizeUrl = url; }
    int GetFileCount() const { return static_cast<int>(m_files.size()); }
    int CountUploadedFiles() const;
    // 0 new, 1 new with a picture uploaded, 2 waiting for a further pass,
    // 3 completed, 4 failed.
    int GetDisplayStatus() const;
    std::string GetCreatedText() const;       // "%Y-%m-%d %H:%M:%S", local time
    std::string GetLastUpdatedText() const;

    const std::deque<CUploadJobFile>& GetFiles() const { return m_files; }
    int64_t GetCreated() const { return m_created; }
    int64_t GetLastUpdated() const { return m_lastupdated; }
    int64_t GetNextTryTime() const { return m_nexttry; }

private:
    int64_t Now() const { return m_clock ? m_clock() : SystemUploadTime(); }
    int Parse(const std::string& bytes, const std::string& description);
    void ApplyJournal(const std::string& bytes, size_t maxRecords);
    // The index of the first record of that name, later ones of the name
    // merged into it; the record count when there is none.
    size_t MergeRecords(const std::string& filename);
    // Every name for which touched gives a flag (still false) has its first
    // record changed by change and written anew, later ones merged into it;
    // the others stay as they are. Whether any record changed.
    template <typename Touched, typename Change>
    bool ChangeFirstRecords(Touched touched, Change change);
    // The cursor on the record of that name again (none when it is gone).
    void RestoreCursor(const std::optional<std::string>& remembered);
    int AppendJournalAt(int folderFd, const std::string& name);

    UploadClock m_clock;
    std::string m_session;
    std::string m_url;
    std::string m_finalizeUrl;
    int32_t m_status = kUploadJobNew;
    std::deque<CUploadJobFile> m_files;
    // Each record's part of the job file from the last save; empty when the
    // record changed since (a part is never empty once written).
    mutable std::deque<std::string> m_fileXml;
    // Names of records changed since the job file or journal was written.
    mutable std::vector<std::string> m_unrecorded;
    mutable int m_journalLength = 0;
    mutable bool m_journalTorn = false;
    std::optional<uid_t> m_journalOwner;
    static constexpr size_t kEnd = static_cast<size_t>(-1);
    size_t m_cursor = kEnd;   // index into m_files, or kEnd
    int64_t m_created;
    int64_t m_lastupdated;
    int64_t m_nexttry;
    bool m_finalized = false;
    uid_t m_loadedOwner = static_cast<uid_t>(-1);
    std::string m_folder;  // in memory only
};

// Local time in the job file's form "%Y%m%d%H%M%S", "" when it cannot be converted.
std::string FormatUploadTime(int64_t time);

// What the pages show of one job. The service hands these to the user who
// handed the orders over, who may not read its folders.
// The display status the service gives an order it holds because another
// user's order names the same session.
inline constexpr int32_t kUploadDisplayHeld = 5;
struct UploadJobSummary {
    int32_t status = 0;            // GetDisplayStatus, or kUploadDisplayHeld
    int32_t numFiles = 0;
    int32_t numUploadedFiles = 0;
    int64_t created = 0;           // seconds, shown in the reader's local time
    int64_t lastUpdated = 0;
    std::string session;
    std::string url;
    int64_t nextTry = 0;           // the next pass of a job that waits for it; 0: none said
};
UploadJobSummary SummarizeUploadJob(const CUploadJob& job);
// What the head of a job file tells without reading it whole: status,
// session, url and times, from the elements before the first picture. The
// picture counts stay 0. False when the bytes do not begin a job file.
bool SummarizeUploadJobHead(std::string_view bytes, UploadJobSummary& summary);
// The summary of the job file in an open job folder, never through a link:
// read whole when it has at most wholeBytes, else from its head only.
bool SummarizeUploadJobAt(int folderFd, UploadJobSummary& summary, size_t wholeBytes);
// "%Y-%m-%d %H:%M:%S", local time, as GetCreatedText.
std::string FormatUploadDisplayTime(int64_t time);
// What a list of jobs says beside the jobs: whether it is whole, a folder the
// service could not open, and where its events go.
struct UploadJobListNotes {
    // False: jobs were left out (the asker's time ran out, or the text its
    // room), so a job not named may still be there.
    bool whole = true;
    std::string unreadableFolder;
    // An absolute file, "journal" (systemd's journal) or "syslog"; "" unknown.
    std::string logPlace;
};
// A first line "uploadjobs 1", then a line per job with its fields between
// tabs (nextTry last; a line without it reads as 0) (control characters in texts become blanks), in the order given for
// as long as the text stays within maxBytes, then the notes, each a line of
// fewer fields than a job's ("cut", "unreadable\t<folder>", "log\t<place>").
std::string FormatUploadJobSummaries(const std::vector<UploadJobSummary>& jobs, size_t maxBytes,
                                     const UploadJobListNotes& notes = {});
// False when text is not such a list; a line that is no job is skipped.
// notes, when given, gets what the list says beside its jobs.
bool ParseUploadJobSummaries(std::string_view text, std::vector<UploadJobSummary>& jobs,
                             UploadJobListNotes* notes = nullptr);

} // namespace fw
