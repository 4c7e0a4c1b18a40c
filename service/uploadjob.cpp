#include "service/uploadjob.h"

#include "core/shared/atomicfile.h"
#include "core/shared/textencoding.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <ctime>
#include <thread>
#include <unordered_map>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Job files are small; anything far larger is not one.
constexpr off_t kMaxJobFileBytes = 64 << 20;
constexpr int kOpenAttempts = 5;
// A journal holds at most this many records, or the order's pictures when
// they are more; a record is its name and at most this many bytes around it.
constexpr size_t kMinJournalRecords = 64;
constexpr size_t kJournalRecordFrame = 48;

std::string FormatLocal(int64_t time, const char* format)
{
    const std::time_t t = static_cast<std::time_t>(time);
    std::tm tm {};
    if (!localtime_r(&t, &tm))
        return {};
    char buf[64];
    const size_t n = std::strftime(buf, sizeof buf, format, &tm);
    return std::string(buf, n);
}

int64_t ReadTime(const CXmlNode& node, std::string_view name)
{
    return static_cast<int64_t>(ParseCompactTimestamp(node.GetChildText(name)));
}

bool IsTransientOpenError(int err)
{
    return err == EINTR || err == EAGAIN || err == EMFILE || err == ENFILE || err == EBUSY || err == ETXTBSY;
}

// The file's owner and how many names it has, for a journal that must be
// the reader's own.
struct FileFacts {
    uid_t owner = 0;
    nlink_t links = 0;
};

// The job file's bytes, never through a link and never anything but a plain
// file of at most maxBytes.
bool ReadJobFileAt(int folderFd, const char* name, std::string& bytes, off_t maxBytes = kMaxJobFileBytes,
                   FileFacts* facts = nullptr)
{
    int fd = -1;
    for (int attempt = 1; attempt <= kOpenAttempts; ++attempt) {
        fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
        if (fd >= 0 || !IsTransientOpenError(errno) || attempt == kOpenAttempts)
            break;
        std::this_thread::sleep_for(std::chrono::seconds(1));
    }
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= maxBytes;
    if (facts) {
        facts->owner = st.st_uid;
        facts->links = st.st_nlink;
    }
    if (ok) {
        bytes.resize(static_cast<size_t>(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
        bytes.resize(done);
    }
    ::close(fd);
    return ok;
}

// Element text as the XML serializer has always written it into job files:
// control characters other than tab, line feed and carriage return left
// out, a byte that is not part of UTF-8 taken as the Latin-1 character, "&",
// "<", ">" and carriage return escaped, and the two non-characters U+FFFE
// and U+FFFF (which no reader accepts) left out.
void AppendElementText(std::string& out, std::string_view text)
{
    size_t pos = 0;
    while (pos < text.size()) {
        const auto byte = static_cast<unsigned char>(text[pos]);
        if (byte >= 0x20 && byte < 0x80) {
            ++pos;
            switch (byte) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            default: out += static_cast<char>(byte); break;
            }
            continue;
        }
        const size_t before = pos;
        char32_t cp = NextCodePoint(text, pos);
        if (cp == 0xFFFD && pos - before == 1)
            cp = byte;
        if (cp == '\r')
            out += "&#xD;";
        else if (cp == '\t' || cp == '\n' || (cp >= 0x20 && cp != 0xFFFE && cp != 0xFFFF))
            AppendUtf8(out, cp);
    }
}

void AppendElement(std::string& out, std::string_view name, std::string_view text)
{
    out += '<';
    out += name;
    if (text.empty()) {
        out += "/>";
        return;
    }
    out += '>';
    AppendElementText(out, text);
    out += "</";
    out += name;
    out += '>';
}

} // namespace

int64_t SystemUploadTime()
{
    return static_cast<int64_t>(std::time(nullptr));
}

std::string UploadJournalName(const std::string& jobFileName)
{
    return jobFileName + ".journal";
}

std::string FormatUploadTime(int64_t time)
{
    return FormatLocal(time, "%Y%m%d%H%M%S");
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name.size() > 255 || name == "." || name == "..")
        return false;
    for (char c : name) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || u == 0x7f)
            return false;
    }
    return true;
}

void CUploadJobFile::ReadFromXml(const CXmlNode& node)
{
    status = node.GetChildInt("status");
    ismask = node.GetChildInt("ismask");
    lastupdated = ReadTime(node, "lastupdated");
    filename = node.GetChildText("filename");
    orgfilename = node.GetChildText("orgfilename");
    external_itemid = node.GetChildText("external_itemid");
}

void CUploadJobFile::AppendXml(std::string& out) const
{
    out += "<file>";
    AppendElement(out, "status", std::to_string(status));
    AppendElement(out, "ismask", std::to_string(ismask));
    AppendElement(out, "lastupdated", FormatUploadTime(lastupdated));
    AppendElement(out, "filename", filename);
    AppendElement(out, "orgfilename", orgfilename);
    AppendElement(out, "external_itemid", external_itemid);
    out += "</file>";
}

std::unique_ptr<CXmlNode> CUploadJobFile::WriteToXml() const
{
    auto node = std::make_unique<CXmlNode>("file");
    node->AddChildInt("status", status);
    node->AddChildInt("ismask", ismask);
    node->AddTextChild("lastupdated", FormatUploadTime(lastupdated));
    node->AddTextChild("filename", filename);
    node->AddTextChild("orgfilename", orgfilename);
    node->AddTextChild("external_itemid", external_itemid);
    return node;
}

namespace {

// Runs fn on an open descriptor of file's folder and the file's name; 0 when
// the folder cannot be opened.
template <class Fn>
int InFolderOf(const fs::path& file, Fn fn)
{
    if (!file.has_filename())
        return 0;
    const fs::path parent = file.parent_path();
    const int folderFd = ::open(parent.empty() ? "." : parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0)
        return 0;
    const int result = fn(folderFd, file.filename().string());
    ::close(folderFd);
    return result;
}

} // namespace

CUploadJob::CUploadJob(UploadClock clock) : m_clock(std::move(clock))
{
    m_created = m_lastupdated = m_nexttry = Now();
}

int CUploadJob::Load(const fs::path& file)
{
    return InFolderOf(file, [this](int folderFd, const std::string& name) { return LoadAt(folderFd, name); });
}

int CUploadJob::LoadAt(int folderFd, const std::string& name)
{
    std::string bytes;
    FileFacts jobFacts;
    // A job file with a further name may be another's.
    if (!IsPlainFileName(name) || !ReadJobFileAt(folderFd, name.c_str(), bytes, kMaxJobFileBytes, &jobFacts) ||
        jobFacts.links != 1)
        return 0;
    m_loadedOwner = jobFacts.owner;
    if (!Parse(bytes, name))
        return 0;
    const std::string journalName = UploadJournalName(name);
    if (!IsPlainFileName(journalName))
        return 1;
    // The service writes at most a quarter of the order between two writes
    // of the job file: a journal longer than the order's pictures, or one of
    // another owner or with further names, is not its own. It is left out
    // and folded away by the next write.
    const size_t records = std::max<size_t>(kMinJournalRecords, m_files.size());
    size_t longestName = 0;
    for (const CUploadJobFile& file : m_files)
        longestName = std::max(longestName, file.filename.size());
    const off_t maxBytes = static_cast<off_t>(records * (kJournalRecordFrame + longestName));
    std::string journal;
    FileFacts facts;
    if (ReadJobFileAt(folderFd, journalName.c_str(), journal, maxBytes, &facts)) {
        if (facts.links != 1 || (m_journalOwner && facts.owner != *m_journalOwner))
            m_journalTorn = true;
        else
            ApplyJournal(journal, records);
        RewindFiles();
    } else if (facts.links != 0) {
        m_journalTorn = true;   // there, but too large or no plain file
    }
    return 1;
}

// A journal record: "<status> <lastupdated> <name length> <name>\n", times
// in seconds since 1970. Reading stops at the first record that is not whole
// (the one being written when the program stopped). The records are read
// into one index of names and applied in one pass over the pictures, so a
// journal costs what reading it costs.
void CUploadJob::ApplyJournal(const std::string& bytes, size_t maxRecords)
{
    struct Change {
        int32_t status;
        int64_t time;
    };
    std::unordered_map<std::string_view, Change> changes;
    size_t pos = 0;
    while (pos < bytes.size()) {
        const char* p = bytes.data() + pos;
        const char* end = bytes.data() + bytes.size();
        int32_t status = 0;
        int64_t time = 0;
        size_t length = 0;
        auto r = std::from_chars(p, end, status);
        bool ok = r.ec == std::errc() && r.ptr < end && *r.ptr == ' ';
        if (ok) {
            r = std::from_chars(r.ptr + 1, end, time);
            ok = r.ec == std::errc() && r.ptr < end && *r.ptr == ' ';
        }
        if (ok) {
            r = std::from_chars(r.ptr + 1, end, length);
            ok = r.ec == std::errc() && r.ptr < end && *r.ptr == ' ' &&
                 static_cast<size_t>(end - r.ptr - 1) > length && r.ptr[1 + length] == '\n';
        }
        if (!ok || static_cast<size_t>(m_journalLength) >= maxRecords) {
            m_journalTorn = true;   // folded before anything is appended after it
            break;
        }
        const std::string_view name(r.ptr + 1, length);
        pos = static_cast<size_t>(r.ptr + 1 + length + 1 - bytes.data());
        ++m_journalLength;
        changes[name] = {status, time};   // the last record of a name holds
    }
    if (changes.empty())
        return;
    std::unordered_map<std::string_view, bool> applied;
    ChangeFirstRecords(
        [&](const std::string& name) -> bool* {
            const auto it = changes.find(name);
            return it == changes.end() ? nullptr : &applied[it->first];
        },
        [&](CUploadJobFile& record) {
            const Change& change = changes.find(record.filename)->second;
            record.status = change.status;
            record.lastupdated = change.time;
            m_lastupdated = std::max(m_lastupdated, change.time);
        });
}

template <typename Touched, typename Change>
bool CUploadJob::ChangeFirstRecords(Touched touched, Change change)
{
    // A name's first record takes the change and is written anew; later
    // records of the name are merged into it.
    std::deque<CUploadJobFile> files;
    std::deque<std::string> fileXml;
    bool changed = false;
    for (size_t i = 0; i < m_files.size(); ++i) {
        bool* done = touched(m_files[i].filename);
        if (!done) {
            files.push_back(std::move(m_files[i]));
            fileXml.push_back(std::move(m_fileXml[i]));
            continue;
        }
        if (*done)
            continue;
        *done = true;
        changed = true;
        CUploadJobFile record = std::move(m_files[i]);
        change(record);
        files.push_back(std::move(record));
        fileXml.emplace_back();
    }
    m_files = std::move(files);
    m_fileXml = std::move(fileXml);
    return changed;
}

void CUploadJob::RestoreCursor(const std::optional<std::string>& remembered)
{
    m_cursor = kEnd;
    if (!remembered)
        return;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].filename == *remembered) {
            m_cursor = i;
            return;
        }
    }
}

int CUploadJob::Parse(const std::string& bytes, const std::string& description)
{
    XmlPlatformScope xml;
    if (!xml.ok())
        return 0;
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlBuffer(bytes, root, nullptr, description) != 0 || !root || root->Name() != "uploadjob")
        return 0;

    m_status = root->GetChildInt("status");
    m_session = root->GetChildText("session");
    m_url = root->GetChildText("url");
    m_finalizeUrl = root->GetChildText("finalizeorder_url");
    m_created = ReadTime(*root, "created");
    m_lastupdated = ReadTime(*root, "lastupdated");
    m_nexttry = ReadTime(*root, "nexttry");
    m_finalized = root->GetChildInt("finalized") == 1;
    for (const auto& child : root->Children()) {
        if (child->Name() != "file")
            continue;
        CUploadJobFile record(Now());
        record.ReadFromXml(*child);
        m_files.push_back(std::move(record));
        m_fileXml.emplace_back();
    }
    RewindFiles();
    return 1;
}

std::string CUploadJob::ToText() const
{
    // Written straight from the records, each record's part kept from the
    // last save while it is unchanged: saving after every picture costs the
    // same however many pictures the order has.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\" ?><uploadjob>";
    AppendElement(text, "status", std::to_string(m_status));
    AppendElement(text, "session", m_session);
    AppendElement(text, "url", m_url);
    AppendElement(text, "finalizeorder_url", m_finalizeUrl);
    AppendElement(text, "created", FormatUploadTime(m_created));
    AppendElement(text, "lastupdated", FormatUploadTime(m_lastupdated));
    AppendElement(text, "nexttry", FormatUploadTime(m_nexttry));
    size_t bytes = text.size() + 64;
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_fileXml[i].empty())
            m_files[i].AppendXml(m_fileXml[i]);
        bytes += m_fileXml[i].size();
    }
    text.reserve(bytes);
    for (const std::string& part : m_fileXml)
        text += part;
    if (m_finalized)
        AppendElement(text, "finalized", "1");
    text += "</uploadjob>";
    return text;
}

int CUploadJob::Save(const fs::path& file) const
{
    return InFolderOf(file, [this](int folderFd, const std::string& name) { return SaveAt(folderFd, name); });
}

int CUploadJob::SaveAt(int folderFd, const std::string& name) const
{
    if (!IsPlainFileName(name) || WriteFileAtomicallyAt(folderFd, name, ToText(), 0660) != 0)
        return 0;
    // Everything the journal said is in the job file now. One left behind
    // is harmless: its records repeat what the job file holds or come later.
    const int error = errno;
    if (::unlinkat(folderFd, UploadJournalName(name).c_str(), 0) == 0 || errno == ENOENT)
        m_journalLength = 0, m_journalTorn = false;
    errno = error;
    m_unrecorded.clear();
    return 1;
}

int CUploadJob::AppendJournalAt(int folderFd, const std::string& name)
{
    std::string text;
    for (const std::string& changed : m_unrecorded) {
        const auto it = std::find_if(m_files.begin(), m_files.end(),
                                     [&](const CUploadJobFile& f) { return f.filename == changed; });
        if (it == m_files.end())
            continue;
        text += std::to_string(it->status) + ' ' + std::to_string(it->lastupdated) + ' ' +
                std::to_string(changed.size()) + ' ' + changed + '\n';
    }
    const std::string journalName = UploadJournalName(name);
    if (!IsPlainFileName(journalName))
        return 0;
    int fd = ::openat(folderFd, journalName.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    bool created = false;
    if (fd < 0 && errno == ENOENT) {
        fd = ::openat(folderFd, journalName.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0660);
        created = fd >= 0;
    }
    if (fd < 0)
        return 0;
    struct stat st {};
    // Appended to only when it is the one this program writes.
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 1 &&
              (!m_journalOwner || st.st_uid == *m_journalOwner);
    size_t done = 0;
    while (ok && done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        ok = n > 0;
        if (ok)
            done += static_cast<size_t>(n);
    }
    ok = ok && ::fdatasync(fd) == 0 && (!created || ::fsync(folderFd) == 0);
    const int error = errno;
    ::close(fd);
    errno = error;
    if (!ok)
        return 0;
    m_journalLength += static_cast<int>(m_unrecorded.size());
    m_unrecorded.clear();
    return 1;
}

int CUploadJob::RecordProgressAt(int folderFd, const std::string& name)
{
    if (m_unrecorded.empty())
        return 1;
    // A journal of a quarter of the order is folded in: the job file's
    // rewrite then costs a few records' bytes per picture.
    const size_t foldAt = std::max<size_t>(kMinJournalRecords, m_files.size() / 4);
    if (!m_journalTorn && static_cast<size_t>(m_journalLength) + m_unrecorded.size() < foldAt &&
        AppendJournalAt(folderFd, name))
        return 1;
    return SaveAt(folderFd, name);
}

void CUploadJob::AddFile(const CUploadJobFile& file)
{
    m_files.push_back(file);
    m_fileXml.emplace_back();
}

void CUploadJob::RewindFiles()
{
    m_cursor = m_files.empty() ? kEnd : 0;
}

std::optional<CUploadJobFile> CUploadJob::GetNextFile()
{
    if (m_cursor == kEnd || m_cursor >= m_files.size()) {
        m_cursor = kEnd;
        return std::nullopt;
    }
    CUploadJobFile record = m_files[m_cursor];
    ++m_cursor;
    if (m_cursor >= m_files.size())
        m_cursor = kEnd;
    return record;
}

size_t CUploadJob::MergeRecords(const std::string& filename)
{
    size_t first = m_files.size();
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].filename == filename) {
            first = i;
            break;
        }
    }
    if (first == m_files.size())
        return first;
    for (size_t i = m_files.size(); i-- > first + 1;)
        if (m_files[i].filename == filename) {
            m_files.erase(m_files.begin() + static_cast<std::ptrdiff_t>(i));
            m_fileXml.erase(m_fileXml.begin() + static_cast<std::ptrdiff_t>(i));
        }
    return first;
}

void CUploadJob::SetFileStatus(const std::string& filename, int32_t status)
{
    std::optional<std::string> remembered;
    if (m_cursor != kEnd && m_cursor < m_files.size())
        remembered = m_files[m_cursor].filename;

    const size_t first = MergeRecords(filename);
    if (first == m_files.size())
        return;

    const int64_t now = Now();
    m_files[first].status = status;
    m_files[first].lastupdated = now;
    m_fileXml[first].clear();
    if (std::find(m_unrecorded.begin(), m_unrecorded.end(), filename) == m_unrecorded.end())
        m_unrecorded.push_back(filename);
    m_lastupdated = now;

    RestoreCursor(remembered);
}

void CUploadJob::SetFileStatuses(const std::vector<std::string>& filenames, int32_t status)
{
    if (filenames.size() == 1) {
        SetFileStatus(filenames.front(), status);
        return;
    }
    std::unordered_map<std::string_view, bool> wanted;
    for (const std::string& name : filenames)
        wanted.emplace(name, false);
    std::optional<std::string> remembered;
    if (m_cursor != kEnd && m_cursor < m_files.size())
        remembered = m_files[m_cursor].filename;
    const int64_t now = Now();
    const bool changed = ChangeFirstRecords(
        [&](const std::string& name) -> bool* {
            const auto it = wanted.find(name);
            return it == wanted.end() ? nullptr : &it->second;
        },
        [&](CUploadJobFile& record) {
            record.status = status;
            record.lastupdated = now;
            m_unrecorded.push_back(record.filename);
        });
    if (!changed)
        return;
    m_lastupdated = now;
    // Names already waiting to be recorded may now be there twice.
    std::sort(m_unrecorded.begin(), m_unrecorded.end());
    m_unrecorded.erase(std::unique(m_unrecorded.begin(), m_unrecorded.end()), m_unrecorded.end());
    RestoreCursor(remembered);
}

void CUploadJob::ForgetClaims()
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (m_files[i].status != kUploadFilePending) {
            m_files[i].status = kUploadFilePending;
            m_fileXml[i].clear();
        }
    }
    m_status = kUploadJobNew;
    m_finalized = false;
    m_lastupdated = Now();
    RewindFiles();
}

void CUploadJob::UpdateStatus()
{
    int pending = 0, failed = 0, missing = 0;
    for (const CUploadJobFile& f : m_files) {
        if (f.status == kUploadFilePending)
            ++pending;
        else if (f.status == kUploadFileFailedAttempt)
            ++failed;
        else if (f.status != kUploadFileUploaded)
            ++missing;
    }
    const int64_t now = Now();
    m_lastupdated = now;
    if (missing > 0) {
        m_status = kUploadJobFailed;
    } else if (pending == 0 && failed == 0) {
        m_status = kUploadJobCompleted;
    } else {
        if (m_status == kUploadJobNew)
            m_status = 2;
        else if (m_status == kUploadJobCompleted || m_status < 0)
            m_status = kUploadJobFailed;
        else
            m_status = m_status + 1;
        if (m_status > kUploadJobLastPass)
            m_status = kUploadJobFailed;
    }
    if (m_status >= 2)
        m_nexttry = now + kUploadRetrySeconds;
}

int64_t CUploadJob::GetNextTry() const
{
    return m_nexttry > m_lastupdated ? m_nexttry : Now();
}

void CUploadJob::MarkFailed()
{
    m_status = kUploadJobFailed;
    m_lastupdated = Now();
}

void CUploadJob::PostponeFinalize()
{
    const int64_t now = Now();
    m_lastupdated = now;
    m_nexttry = now + kUploadRetrySeconds;
}

void CUploadJob::SetFinalized(bool finalized)
{
    m_finalized = finalized;
    m_lastupdated = Now();
}

int CUploadJob::CountUploadedFiles() const
{
    int n = 0;
    for (const CUploadJobFile& f : m_files)
        if (f.status == kUploadFileUploaded)
            ++n;
    return n;
}

int CUploadJob::GetDisplayStatus() const
{
    if (m_status < 0)
        return 4;
    if (m_status == kUploadJobCompleted)
        return 3;
    if (m_status > 0)
        return 2;
    return CountUploadedFiles() > 0 ? 1 : 0;
}

std::string CUploadJob::GetCreatedText() const
{
    return FormatUploadDisplayTime(m_created);
}

std::string CUploadJob::GetLastUpdatedText() const
{
    return FormatUploadDisplayTime(m_lastupdated);
}

std::string FormatUploadDisplayTime(int64_t time)
{
    return FormatLocal(time, "%Y-%m-%d %H:%M:%S");
}

UploadJobSummary SummarizeUploadJob(const CUploadJob& job)
{
    const int32_t status = job.GetDisplayStatus();
    return {status,           job.GetFileCount(), job.CountUploadedFiles(), job.GetCreated(), job.GetLastUpdated(),
            job.GetSession(), job.GetUrl(),       status == 2 ? job.GetNextTryTime() : 0};
}

namespace {

// The text of the first element of that name in head, its entities
// resolved; nullopt when there is none.
std::optional<std::string> HeadElement(std::string_view head, std::string_view name)
{
    const std::string open = "<" + std::string(name) + ">";
    const std::string empty = "<" + std::string(name) + "/>";
    const size_t at = head.find(open);
    const size_t atEmpty = head.find(empty);
    if (atEmpty != std::string_view::npos && (at == std::string_view::npos || atEmpty < at))
        return std::string();
    if (at == std::string_view::npos)
        return std::nullopt;
    const size_t begin = at + open.size();
    const size_t end = head.find("</" + std::string(name) + ">", begin);
    if (end == std::string_view::npos)
        return std::nullopt;
    const std::string_view raw = head.substr(begin, end - begin);
    std::string text;
    for (size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '&') {
            text += raw[i];
            continue;
        }
        const size_t semi = raw.find(';', i);
        if (semi == std::string_view::npos)
            break;
        const std::string_view entity = raw.substr(i + 1, semi - i - 1);
        if (entity == "amp")
            text += '&';
        else if (entity == "lt")
            text += '<';
        else if (entity == "gt")
            text += '>';
        else if (entity == "quot")
            text += '"';
        else if (entity == "apos")
            text += '\'';
        else if (entity.size() > 1 && entity[0] == '#') {
            uint32_t cp = 0;
            const bool hex = entity[1] == 'x' || entity[1] == 'X';
            const std::string_view digits = entity.substr(hex ? 2 : 1);
            const auto [p, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), cp, hex ? 16 : 10);
            if (ec == std::errc() && p == digits.data() + digits.size() && cp > 0 && cp < 0x110000)
                AppendUtf8(text, static_cast<char32_t>(cp));
        }
        i = semi;
    }
    return text;
}

constexpr std::string_view kSummaryHeader = "uploadjobs 1";

std::string SummaryField(std::string_view text)
{
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return out;
}

template <typename T>
bool ParseNumber(std::string_view text, T& value)
{
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && end == text.data() + text.size();
}

} // namespace

bool SummarizeUploadJobHead(std::string_view bytes, UploadJobSummary& summary)
{
    summary = {};
    if (bytes.find("<uploadjob>") == std::string_view::npos)
        return false;
    const std::string_view head = bytes.substr(0, bytes.find("<file>"));
    const auto session = HeadElement(head, "session");
    if (!session)
        return false;
    summary.session = *session;
    summary.url = HeadElement(head, "url").value_or("");
    int32_t status = 0;
    const std::string statusText = HeadElement(head, "status").value_or("0");
    std::from_chars(statusText.data(), statusText.data() + statusText.size(), status);
    summary.status = status < 0 ? 4 : status == kUploadJobCompleted ? 3 : status > 0 ? 2 : 0;
    summary.created = static_cast<int64_t>(ParseCompactTimestamp(HeadElement(head, "created").value_or("")));
    summary.lastUpdated = static_cast<int64_t>(ParseCompactTimestamp(HeadElement(head, "lastupdated").value_or("")));
    if (summary.status == 2)
        summary.nextTry = static_cast<int64_t>(ParseCompactTimestamp(HeadElement(head, "nexttry").value_or("")));
    return true;
}

bool SummarizeUploadJobAt(int folderFd, UploadJobSummary& summary, size_t wholeBytes)
{
    struct stat st {};
    if (::fstatat(folderFd, kUploadJobFileName, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (static_cast<size_t>(st.st_size) <= wholeBytes) {
        CUploadJob job;
        if (job.LoadAt(folderFd, kUploadJobFileName) != 1)
            return false;
        summary = SummarizeUploadJob(job);
        return true;
    }
    constexpr size_t kHeadBytes = 64 << 10;
    const int fd = ::openat(folderFd, kUploadJobFileName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    std::string head(kHeadBytes, '\0');
    size_t done = 0;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        while (done < head.size()) {
            const ssize_t n = ::read(fd, head.data() + done, head.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += static_cast<size_t>(n);
        }
    }
    ::close(fd);
    head.resize(done);
    return SummarizeUploadJobHead(head, summary);
}

std::string FormatUploadJobSummaries(const std::vector<UploadJobSummary>& jobs, size_t maxBytes,
                                     const UploadJobListNotes& notes)
{
    std::string tail;
    if (!notes.unreadableFolder.empty())
        tail += "unreadable\t" + SummaryField(notes.unreadableFolder) + '\n';
    if (!notes.logPlace.empty())
        tail += "log\t" + SummaryField(notes.logPlace) + '\n';
    constexpr std::string_view kCut = "cut\n";
    std::string text(kSummaryHeader);
    text += '\n';
    // Room is kept for the notes, a "cut" among them.
    const size_t room = maxBytes > text.size() + tail.size() + kCut.size()
                            ? maxBytes - tail.size() - kCut.size()
                            : text.size();
    bool whole = notes.whole;
    for (const UploadJobSummary& job : jobs) {
        std::string line = std::to_string(job.status) + '\t' + std::to_string(job.numFiles) + '\t' +
                           std::to_string(job.numUploadedFiles) + '\t' + std::to_string(job.created) + '\t' +
                           std::to_string(job.lastUpdated) + '\t' + SummaryField(job.session) + '\t' +
                           SummaryField(job.url) + '\t' + std::to_string(job.nextTry) + '\n';
        if (text.size() + line.size() > room) {
            whole = false;
            break;
        }
        text += line;
    }
    if (!whole)
        text += kCut;
    text += tail;
    return text;
}

bool ParseUploadJobSummaries(std::string_view text, std::vector<UploadJobSummary>& jobs, UploadJobListNotes* notes)
{
    jobs.clear();
    if (notes)
        *notes = {};
    size_t end = text.find('\n');
    if (end == std::string_view::npos || text.substr(0, end) != kSummaryHeader)
        return false;
    for (size_t pos = end + 1; pos < text.size(); pos = end + 1) {
        end = text.find('\n', pos);
        if (end == std::string_view::npos)
            end = text.size();
        std::string_view line = text.substr(pos, end - pos);
        std::vector<std::string_view> fields;
        for (size_t at = 0;;) {
            const size_t tab = line.find('\t', at);
            fields.push_back(line.substr(at, tab == std::string_view::npos ? std::string_view::npos : tab - at));
            if (tab == std::string_view::npos)
                break;
            at = tab + 1;
        }
        if (notes && fields.size() == 1 && fields[0] == "cut")
            notes->whole = false;
        if (notes && fields.size() == 2 && fields[0] == "unreadable")
            notes->unreadableFolder = fields[1];
        if (notes && fields.size() == 2 && fields[0] == "log")
            notes->logPlace = fields[1];
        UploadJobSummary job;
        if ((fields.size() != 7 && fields.size() != 8) || !ParseNumber(fields[0], job.status) ||
            !ParseNumber(fields[1], job.numFiles) || !ParseNumber(fields[2], job.numUploadedFiles) ||
            !ParseNumber(fields[3], job.created) || !ParseNumber(fields[4], job.lastUpdated) ||
            (fields.size() == 8 && !ParseNumber(fields[7], job.nextTry)))
            continue;
        job.session = fields[5];
        job.url = fields[6];
        jobs.push_back(std::move(job));
    }
    return true;
}

} // namespace fw
