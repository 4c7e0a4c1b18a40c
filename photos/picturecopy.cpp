#include "photos/picturecopy.h"

#include "platform/fdio.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <algorithm>
#include <cstdio>
#include <set>
#include <utility>
#include <vector>

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Copies are written under no name (or a hidden temporary one), flushed to
// the disk a batch at a time and only then given their names: a crash or a
// cancel never leaves a half-written picture under a real name, and a card
// costs a few flush rounds instead of one per file. The first batch holds a
// single file, so a target that cannot take the copies shows at once; later
// batches double up to these limits, which bound what a crash loses and how
// long a cancel waits for the flush.
constexpr size_t kMaxBatchFiles = 64;
constexpr uint64_t kMaxBatchBytes = 128u << 20;

bool Taken(const fs::path& path, const std::set<std::string>& reserved)
{
    std::error_code ec;
    return reserved.count(path.filename().string()) != 0 || fs::exists(fs::symlink_status(path, ec));
}

// The first free "base-i.ext" beside a taken target (names of copies not yet
// in place count as taken); the taken name itself when all 9999 are taken
// (the copy then asks before overwriting).
fs::path FreeTargetName(const fs::path& target, const std::set<std::string>& reserved)
{
    if (!Taken(target, reserved))
        return target;
    const std::string base = target.stem().string();
    const std::string ext = target.extension().string();
    for (int i = 1; i <= 9999; ++i) {
        const fs::path candidate = target.parent_path() / (base + "-" + std::to_string(i) + ext);
        if (!Taken(candidate, reserved))
            return candidate;
    }
    return target;
}

bool Unsupported(int err)
{
    return err == EXDEV || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP || err == ENOTSUP;
}

class CTreeCopier {
public:
    CTreeCopier(const fs::path& target, ICopyOwner& owner, const CopyFlags& flags, IFilePrompt* prompt)
        : m_Target(target), m_Owner(owner), m_Flags(flags), m_pPrompt(prompt),
          m_DirFd(open(target.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC))
    {
    }
    ~CTreeCopier()
    {
        for (Pending& p : m_Pending)
            Drop(p);
    }

    int CopyFolder(const fs::path& source);
    // Flushes the written copies and puts them under their names.
    bool Commit();
    // The last commit; the names themselves then reach the disk too.
    bool Finish();

private:
    using Folder = std::shared_ptr<const UniqueFd>;   // kept while its copies wait
    struct Pending {
        int fd = -1;
        std::string temp;   // the hidden temporary name; empty for an unnamed file
        Folder folder;      // the source's folder and its name there
        std::string sourceName;
        fs::path source;
        std::string name;   // the name it was given when its step came
    };

    int CopyFolderAt(const Folder& folder, const fs::path& source);
    bool CopyFile(const Folder& folder, const fs::path& source, const std::string& name);
    bool WriteCopy(int dirFd, const std::string& sourceName, Pending& copy, uint64_t& bytes);
    bool CopyData(int in, int out, off_t size);
    bool Place(Pending& copy);
    bool LinkNoReplace(Pending& copy, const std::string& name);
    bool CopyWithPrompt(const Folder& folder, const std::string& sourceName, const fs::path& source,
                        const fs::path& to);
    void Drop(Pending& copy);

    fs::path m_Target;
    ICopyOwner& m_Owner;
    const CopyFlags& m_Flags;
    IFilePrompt* m_pPrompt;
    UniqueFd m_DirFd;
    std::vector<Pending> m_Pending;
    std::set<std::string> m_Reserved;   // names of the pending copies
    std::set<std::pair<dev_t, ino_t>> m_Visited;   // folders entered so far
    std::pair<dev_t, ino_t> m_TargetId{0, 0};
    uint64_t m_PendingBytes = 0;
    size_t m_BatchFiles = 1;
    bool m_bTempFiles = true;   // the target folder takes unnamed files
    bool m_bNamed = false;      // names given since the last flush
    std::vector<char> m_Buffer;
};

int CTreeCopier::CopyFolder(const fs::path& source)
{
    // The folder the user chose may be reached through a link; nothing
    // below it is.
    auto dir = std::make_shared<const UniqueFd>(open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir->get() < 0)
        return -1;
    struct stat target;
    if (m_DirFd.get() >= 0 && fstat(m_DirFd.get(), &target) == 0)
        m_TargetId = {target.st_dev, target.st_ino};
    return CopyFolderAt(dir, source);
}

int CTreeCopier::CopyFolderAt(const Folder& folder, const fs::path& source)
{
    const int dirFd = folder->get();
    if (m_Flags.bContinue.load() == 0)
        return -1;
    // A folder met twice (a bind mount of its parent, say) is copied once.
    struct stat self;
    if (fstat(dirFd, &self) != 0)
        return -1;
    if (!m_Visited.insert({self.st_dev, self.st_ino}).second)
        return 0;

    std::set<std::string> files, folders;   // byte order: capitals first
    {
        const int listFd = fcntl(dirFd, F_DUPFD_CLOEXEC, 0);
        DIR* d = listFd >= 0 ? fdopendir(listFd) : nullptr;
        if (!d) {
            if (listFd >= 0)
                close(listFd);
            return -1;
        }
        errno = 0;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name.empty() || name[0] == '.')
                continue;   // hidden entries, dot-folders, "." and ".."
            // One look at the entry itself: a link, a pipe or a device is
            // never a picture to copy nor a folder to enter.
            struct stat st;
            if (fstatat(dirFd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                // Never copy the target into itself.
                if (std::make_pair(st.st_dev, st.st_ino) != m_TargetId)
                    folders.insert(name);
            } else if (S_ISREG(st.st_mode) && IsMediaFile(name)) {
                files.insert(name);
            }
            errno = 0;
        }
        const bool listed = errno == 0;
        closedir(d);
        if (!listed)
            return -1;
    }

    for (const std::string& name : files) {
        if ((m_Pending.size() >= m_BatchFiles || m_PendingBytes >= kMaxBatchBytes) && !Commit())
            return -1;
        m_Owner.PostCopyMessage(kMsgCopyStep, 1);
        if (m_Flags.bContinue.load() == 0)
            return -1;
        if (!CopyFile(folder, source / name, name))
            return -1;
    }
    for (const std::string& name : folders) {
        if (m_Flags.bContinue.load() == 0)
            return -1;
        auto sub = std::make_shared<const UniqueFd>(
            openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub->get() < 0)
            continue;   // gone, or swapped for a link since it was listed
        if (CopyFolderAt(sub, source / name) == -1)
            return -1;
    }
    return 0;
}

bool CTreeCopier::CopyFile(const Folder& folder, const fs::path& source, const std::string& name)
{
    const fs::path to = FreeTargetName(m_Target / name, m_Reserved);
    Pending copy;
    copy.folder = folder;
    copy.sourceName = name;
    copy.source = source;
    copy.name = to.filename().string();
    uint64_t bytes = 0;
    // A name that stays taken goes the asking way; so does a copy that
    // fails here, which is tried again there and the user asked.
    if (m_DirFd.get() >= 0 && !Taken(to, m_Reserved) && WriteCopy(folder->get(), name, copy, bytes)) {
        m_Reserved.insert(copy.name);
        m_Pending.push_back(std::move(copy));
        m_PendingBytes += bytes;
        return true;
    }
    if (m_Flags.bContinue.load() == 0)
        return false;   // cancelled while copying: nobody is asked
    return CopyWithPrompt(folder, name, source, to);
}

bool CTreeCopier::WriteCopy(int dirFd, const std::string& sourceName, Pending& copy, uint64_t& bytes)
{
    // Opened without waiting and without following a link; only a regular
    // file is read.
    UniqueFd in(OpenRegularFileAt(dirFd, sourceName.c_str()));
    struct stat st;
    if (in.get() < 0 || fstat(in.get(), &st) != 0)
        return false;
    posix_fadvise(in.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

    if (m_bTempFiles) {
        copy.fd = openat(m_DirFd.get(), ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        if (copy.fd < 0 && (Unsupported(errno) || errno == EISDIR))
            m_bTempFiles = false;   // this file system cannot; hidden names then
    }
    if (copy.fd < 0) {
        std::string tmpl = (m_Target / ("." + copy.name + ".XXXXXX")).string();
        copy.fd = mkostemp(tmpl.data(), O_CLOEXEC);
        if (copy.fd < 0)
            return false;
        copy.temp = std::move(tmpl);
    }
    // A read-only card gives writable copies; the card's times stay.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    if (!CopyData(in.get(), copy.fd, st.st_size) || fchmod(copy.fd, (st.st_mode & 0777) | S_IRUSR | S_IWUSR) != 0 ||
        futimens(copy.fd, times) != 0) {
        Drop(copy);
        return false;
    }
    bytes = static_cast<uint64_t>(st.st_size);
    return true;
}

bool CTreeCopier::CopyData(int in, int out, off_t size)
{
    // The kernel copies within one file system; across file systems (a card)
    // it refuses, and large reads and writes do it. Either way a slice at a
    // time, so a cancel ends a large file soon.
    constexpr size_t kSlice = 8u << 20;
    off_t done = 0;
    while (done < size) {
        if (m_Flags.bContinue.load() == 0)
            return false;
        const size_t want = std::min(static_cast<size_t>(size - done), kSlice);
        const ssize_t n = copy_file_range(in, nullptr, out, nullptr, want, 0);
        if (n > 0) {
            done += n;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && !Unsupported(errno) && errno != EBADF)
            return false;
        break;   // refused, or the file ended early: reads and writes from here
    }
    if (m_Buffer.empty())
        m_Buffer.resize(1 << 20);
    for (;;) {
        if (m_Flags.bContinue.load() == 0)
            return false;
        const ssize_t n = ReadRetryingFd(in, m_Buffer.data(), m_Buffer.size());
        if (n <= 0)
            return n == 0;
        if (!WriteAllFd(out, m_Buffer.data(), static_cast<size_t>(n)))
            return false;
    }
}

bool CTreeCopier::Commit()
{
    if (m_Pending.empty())
        return true;
    std::vector<Pending> batch;
    batch.swap(m_Pending);
    m_PendingBytes = 0;
    m_BatchFiles = std::min(m_BatchFiles * 2, kMaxBatchFiles);

    // One flush for the batch; it also takes the names given by the batch
    // before to the disk. It reports write errors on the whole file system;
    // only then does each copy answer for itself.
    const bool flushed = syncfs(m_DirFd.get()) == 0;
    if (flushed)
        m_bNamed = false;
    bool ok = true;
    for (Pending& copy : batch) {
        m_Reserved.erase(copy.name);
        if ((flushed || fdatasync(copy.fd) == 0) && Place(copy)) {
            close(copy.fd);
            copy.fd = -1;
            m_bNamed = true;
            continue;
        }
        // This copy did not make it to the disk or to its name: copy it
        // again the asking way, unless the user has already given up.
        const fs::path to = FreeTargetName(m_Target / copy.name, m_Reserved);
        Drop(copy);
        ok = ok && CopyWithPrompt(copy.folder, copy.sourceName, copy.source, to);
    }
    return ok;
}

bool CTreeCopier::Finish()
{
    const bool ok = Commit();
    if (!m_bNamed)
        return ok;
    m_bNamed = false;
    return fsync(m_DirFd.get()) == 0 && ok;
}

// Gives a flushed copy its name, or the next free one when someone took it
// meanwhile; never replaces a file.
bool CTreeCopier::Place(Pending& copy)
{
    std::string name = copy.name;
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (LinkNoReplace(copy, name))
            return true;
        if (errno != EEXIST)
            return false;
        const fs::path next = FreeTargetName(m_Target / name, m_Reserved);
        if (Taken(next, m_Reserved))
            return false;
        name = next.filename().string();
    }
    return false;
}

bool CTreeCopier::LinkNoReplace(Pending& copy, const std::string& name)
{
    const int dir = m_DirFd.get();
    if (copy.temp.empty()) {
        const std::string self = "/proc/self/fd/" + std::to_string(copy.fd);
        if (linkat(AT_FDCWD, self.c_str(), dir, name.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST)
            return false;
        // Without /proc: the descriptor itself (needs the right to).
        return linkat(copy.fd, "", dir, name.c_str(), AT_EMPTY_PATH) == 0;
    }
    const std::string temp = fs::path(copy.temp).filename().string();
    if (renameat2(dir, temp.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0) {
        copy.temp.clear();
        return true;
    }
    if (errno != EINVAL && errno != ENOSYS)
        return false;
    // File systems without the flag: check, then rename.
    struct stat st;
    if (fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return false;
    }
    if (renameat(dir, temp.c_str(), dir, name.c_str()) != 0)
        return false;
    copy.temp.clear();
    return true;
}

bool CTreeCopier::CopyWithPrompt(const Folder& folder, const std::string& sourceName, const fs::path& source,
                                 const fs::path& to)
{
    // Copied again the way the walk copies: from the folder, by name, no
    // link followed; an entry that became something else is skipped.
    const FileOpResult result = CopyEntryWithPrompt(folder->get(), sourceName, source, to, true, m_pPrompt);
    if (result == FileOpResult::Failed)
        return false;
    if (result == FileOpResult::Ignored)
        return true;
    std::error_code ec;
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    return true;
}

// Forgets a copy that gets no name: an unnamed file goes with its descriptor.
void CTreeCopier::Drop(Pending& copy)
{
    if (copy.fd >= 0)
        close(copy.fd);
    copy.fd = -1;
    if (!copy.temp.empty())
        unlink(copy.temp.c_str());
    copy.temp.clear();
}

} // namespace

int CopyFolderTree(const fs::path& source, const fs::path& target, ICopyOwner& owner, const CopyFlags& flags,
                   IFilePrompt* prompt)
{
    std::error_code ec;
    if (!fs::exists(target, ec) || flags.bContinue.load() == 0)
        return -1;
    CTreeCopier copier(target, owner, flags, prompt);
    const int result = copier.CopyFolder(source);
    // Copies written before a cancel or a failure are kept too.
    if (!copier.Finish())
        return -1;
    return result;
}

void CopyThreadProc(ICopyOwner& owner, CopyFlags& flags, fs::path source, fs::path target, IFilePrompt* prompt)
{
    flags.bRunning = 1;
    int code = kCopyCancelled;
    if (flags.bContinue.load() == 1) {
        const int r = CopyFolderTree(source, target, owner, flags, prompt);
        if (flags.bContinue.load() != 1)
            code = kCopyCancelled;
        else
            code = r == 0 ? kCopyDone : kCopyFailed;
    }
    owner.PostCopyMessage(kMsgCopyFinished, static_cast<uintptr_t>(code));
    flags.bRunning = 0;
}

// ---- CCopyThreadPrompt ------------------------------------------------------------

struct CCopyThreadPrompt::Pending {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;
    uint64_t asked = 0, answered = 0;
    PromptAnswer answer = PromptAnswer::No;
};

CCopyThreadPrompt::CCopyThreadPrompt(IFilePrompt* inner) : m_pInner(inner), m_pState(std::make_shared<Pending>()) {}

CCopyThreadPrompt::~CCopyThreadPrompt()
{
    Close();
}

PromptAnswer CCopyThreadPrompt::RefusingAnswer(PromptButtons buttons)
{
    switch (buttons) {
    case PromptButtons::YesNo:
        return PromptAnswer::No;
    case PromptButtons::RetryCancel:
        return PromptAnswer::Cancel;
    case PromptButtons::AbortRetryIgnore:
        return PromptAnswer::Abort;
    }
    return PromptAnswer::Cancel;
}

void CCopyThreadPrompt::Close()
{
    std::lock_guard lock(m_pState->mutex);
    m_pState->closed = true;
    m_pState->changed.notify_all();
}

void CCopyThreadPrompt::Reopen()
{
    std::lock_guard lock(m_pState->mutex);
    m_pState->closed = false;
}

PromptAnswer CCopyThreadPrompt::Ask(const FilePromptRequest& request)
{
    IFilePrompt* inner = m_pInner ? m_pInner : &CurrentFilePrompt();
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || QThread::currentThread() == app->thread()) {
        {
            std::lock_guard lock(m_pState->mutex);
            if (m_pState->closed)
                return RefusingAnswer(request.buttons);
        }
        return inner->Ask(request);
    }
    std::shared_ptr<Pending> state = m_pState;
    uint64_t ticket;
    {
        std::lock_guard lock(state->mutex);
        if (state->closed)
            return RefusingAnswer(request.buttons);
        ticket = ++state->asked;
    }
    QMetaObject::invokeMethod(app, [state, inner, request, ticket] {
        {
            std::lock_guard lock(state->mutex);
            if (state->closed)
                return;
        }
        const PromptAnswer answer = inner->Ask(request);
        std::lock_guard lock(state->mutex);
        state->answer = answer;
        state->answered = ticket;
        state->changed.notify_all();
    }, Qt::QueuedConnection);
    std::unique_lock lock(state->mutex);
    state->changed.wait(lock, [&] { return state->closed || state->answered == ticket; });
    if (state->answered == ticket)
        return state->answer;
    return RefusingAnswer(request.buttons);
}

} // namespace fw
