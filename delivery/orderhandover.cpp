#include "delivery/orderhandover.h"

#include "core/filehelpers.h"
#include "core/shared/textutil.h"
#include "platform/servicecontrol.h"
#include "service/uploadjob.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <vector>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUploadService = "Dockferry";
constexpr mode_t kOrderFolderMode = 02770;
constexpr mode_t kOrderFileMode = 0660;

bool Exists(const fs::path& p)
{
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A new random name for an order folder in "input": 122 random bits, no dot.
std::string HandOverName()
{
    const std::string guid = CreateGuidText();
    return guid.empty() ? std::string() : "order-" + guid;
}

// A copy made inside the folder, so that it gets the folder's group, put in
// place of the file.
bool RecreateInFolder(int folderFd, const std::string& name)
{
    const int in = ::openat(folderFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0)
        return false;
    const std::string part = "." + name + ".part";
    ::unlinkat(folderFd, part.c_str(), 0);
    const int out = ::openat(folderFd, part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                             kOrderFileMode);
    bool ok = out >= 0;
    std::vector<char> buffer(1 << 16);
    while (ok) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got == 0)
            break;
        if (got < 0) {
            ok = errno == EINTR;
            continue;
        }
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t put = ::write(out, buffer.data() + done, static_cast<size_t>(got - done));
            if (put < 0)
                ok = errno == EINTR;
            else
                done += put;
        }
    }
    ::close(in);
    if (out >= 0) {
        ok = ok && ::fchmod(out, kOrderFileMode) == 0;
        ok = ::close(out) == 0 && ok;
    }
    if (ok)
        ok = ::renameat(folderFd, part.c_str(), folderFd, name.c_str()) == 0;
    if (!ok)
        ::unlinkat(folderFd, part.c_str(), 0);
    return ok;
}

// The folder for the service: 2770 when "input" hands its group and set-group
// bit on. Made with that mode at once: a later chmod by a user outside the
// service's group would drop the set-group bit.
bool MakeOrderFolder(const fs::path& folder)
{
    const mode_t old = ::umask(007);
    const int rc = ::mkdir(folder.c_str(), kOrderFolderMode);
    ::umask(old);
    return rc == 0;
}

// Moves the order's files into the folder and leaves them as the service
// takes them: only regular files, each 0660 in the folder's group with one
// link (a file in another group is copied in, so that it gets the folder's).
bool MoveFilesForService(const fs::path& from, const fs::path& folder)
{
    std::error_code ec;
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec))
        names.push_back(entry.path().filename().string());
    if (ec)
        return false;
    for (const std::string& name : names) {
        struct stat st {};
        if (::lstat((from / name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;   // the service takes no link, folder or device
        ::chmod((from / name).c_str(), kOrderFileMode);   // group-only before it moves
        if (MoveFileWithPrompt(from / name, folder / name) != FileOpResult::Done)
            return false;
    }
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat dirStat {};
    bool ok = ::fstat(fd, &dirStat) == 0;
    for (const std::string& name : names) {
        if (!ok)
            break;
        struct stat st {};
        if (::fstatat(fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode))
            ok = false;
        else if (st.st_gid != dirStat.st_gid || st.st_nlink != 1)
            ok = RecreateInFolder(fd, name);
        else
            ok = ::fchmodat(fd, name.c_str(), kOrderFileMode, 0) == 0;
    }
    ::close(fd);
    return ok;
}

// What was moved goes back into the order folder.
void MoveBack(const fs::path& from, const fs::path& orderFolder)
{
    if (!Exists(from))
        return;
    std::error_code ec;
    fs::create_directories(orderFolder, ec);
    for (const fs::directory_entry& entry : fs::directory_iterator(from, ec))
        MoveFileWithPrompt(entry.path(), orderFolder / entry.path().filename());
    DeleteFolderTree(from, false);
}

} // namespace

bool IsUsableUploadSession(const std::string& session)
{
    if (!IsPlainFileName(session) || session[0] == '.')
        return false;
    const size_t dot = session.rfind('.');
    if (dot == std::string::npos)
        return true;
    std::string ext = session.substr(dot + 1);
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext != "tmp";
}

HandOverResult HandOverOrderFolder(const std::string& orderFolder, const std::string& serviceFolder,
                                   const std::string& session, std::string* finalName)
{
    if (!IsUsableUploadSession(session))
        return HandOverResult::BadSession;
    if (orderFolder.empty() || serviceFolder.empty())
        return HandOverResult::MoveFailed;
    const fs::path base(serviceFolder);
    const fs::path input = base / "input";
    std::error_code ec;
    fs::create_directories(base, ec);
    fs::create_directory(input, ec);
    if (!fs::is_directory(input, ec))
        return HandOverResult::NoInputFolder;

    // The folder's name is no one's to guess or take first: not the
    // session's, which another user could make in "input" ahead of the
    // order, or probe there.
    if (!fs::is_directory(orderFolder, ec))
        return HandOverResult::MoveFailed;
    fs::path temporary;
    for (int attempt = 0; temporary.empty(); ++attempt) {
        const std::string name = HandOverName();
        if (name.empty() || attempt == 8)
            return HandOverResult::MoveFailed;
        if (MakeOrderFolder(input / (name + ".tmp")))
            temporary = input / (name + ".tmp");
        else if (errno != EEXIST)
            return HandOverResult::MoveFailed;
    }
    if (!MoveFilesForService(orderFolder, temporary)) {
        MoveBack(temporary, orderFolder);
        return HandOverResult::MoveFailed;
    }
    // The final name is the temporary one without ".tmp"; taken meanwhile
    // (it cannot be guessed, but never replace), another is drawn.
    std::string name = temporary.stem().string();
    for (int attempt = 0;; ++attempt) {
        if (::renameat2(AT_FDCWD, temporary.c_str(), AT_FDCWD, (input / name).c_str(), RENAME_NOREPLACE) == 0)
            break;
        const int error = errno;
        name = HandOverName();
        if ((error != EEXIST && error != ENOTEMPTY) || name.empty() || attempt == 8) {
            MoveBack(temporary, orderFolder);
            return HandOverResult::RenameFailed;
        }
    }
    ::rmdir(orderFolder.c_str());
    if (finalName)
        *finalName = name;
    return HandOverResult::Done;
}

int WakeUploadService(const std::atomic<bool>* cancel)
{
    return SendServiceControl(kUploadService, SERVICE_CONTROL_SCAN_JOBS, nullptr, 2000, cancel);
}

int BindUploadSession(const std::string& session, const std::atomic<bool>* cancel)
{
    std::string answer;
    return QueryServiceText(kUploadService, SERVICE_QUERY_BIND_SESSION, answer, 2000, cancel, session);
}

ServiceOrderAnswer AskUploadServiceForOrder(const std::string& session, const std::atomic<bool>* cancel,
                                            std::string* logPlace)
{
    std::string answer;
    std::vector<UploadJobSummary> jobs;
    UploadJobListNotes notes;
    if (QueryServiceText(kUploadService, SERVICE_QUERY_UPLOAD_JOBS, answer, 2000, cancel) != 0 ||
        !ParseUploadJobSummaries(answer, jobs, &notes))
        return ServiceOrderAnswer::NoAnswer;
    if (logPlace)
        *logPlace = notes.logPlace;
    if (std::any_of(jobs.begin(), jobs.end(), [&](const UploadJobSummary& job) { return job.session == session; }))
        return ServiceOrderAnswer::Listed;
    return notes.unreadableFolder.empty() ? ServiceOrderAnswer::NotYet : ServiceOrderAnswer::CannotOpen;
}

} // namespace fw
