/*
 * Finds the pictures of one folder or a whole tree, directly or on a worker thread. CFolderLister
 * queues a job in Start, and Run reads it and hands over paths in portions; the consumer is
 * notified, calls Take until nothing is left and then Rearm. One mutex guards all shared state. A
 * generation number, raised by Start, Cancel and the destructor, makes older jobs stale, and their
 * results are dropped.
 */
#include "photos/folderlister.h"

#include "core/filehelpers.h"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <filesystem>
#include <set>
#include <string_view>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Where the extension of path's last part starts (its dot), or its end.
size_t ExtensionStart(std::string_view path)
{
    // A dot before the last slash belongs to a folder: "/a.b/c" has no extension, and the result
    // is the path's length.
    const size_t slash = path.rfind('/');
    const size_t dot = path.rfind('.');
    return dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash) ? path.size() : dot;
}

} // namespace

// Compares without the extension first. As whole strings "a-1.jpg" would come before "a.jpg",
// since '-' sorts before '.'; here "a" comes first. Equal stems are decided by the extension.
bool PictureNameLess(const std::string& a, const std::string& b)
{
    const std::string_view va(a), vb(b);
    const size_t ea = ExtensionStart(va), eb = ExtensionStart(vb);
    if (const int stem = va.substr(0, ea).compare(vb.substr(0, eb)); stem != 0)
        return stem < 0;
    return va.substr(ea) < vb.substr(eb);
}

// Returns false with an empty list if the folder cannot be opened or the reading is cancelled.
// Cancelling is polled only once per 1024 entries, to keep the check cheap.
bool ListFolderPictures(const std::string& folder, std::vector<std::string>& paths,
                        const std::function<bool()>& cancelled)
{
    paths.clear();
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return false;
    std::vector<std::string> names;
    size_t seen = 0;
    while (const dirent* entry = ::readdir(dir)) {
        if (cancelled && ++seen % 1024 == 0 && cancelled()) {
            ::closedir(dir);
            return false;
        }
        if (!IsPictureFile(entry->d_name))
            continue;
        // The entry itself, never what a link names: a pipe or a device
        // named like a picture would block the first read for ever. The
        // folder's own record of the type spares a call per file.
        bool regular = entry->d_type == DT_REG;
        // Some file systems do not record a type, so only then is the entry examined by a call of
        // its own, without following links.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            regular = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
        }
        if (regular)
            names.emplace_back(entry->d_name);
    }
    ::closedir(dir);
    // Sorted by name: the folder's path is the same in front of each.
    std::sort(names.begin(), names.end(), PictureNameLess);
    const fs::path base(folder);
    paths.reserve(names.size());
    for (const std::string& name : names)
        paths.push_back((base / name).string());
    return true;
}

// Depth first: a folder's pictures are handed over, unsorted, before its sub-folders, which follow
// in name order. False means cancelled; an unreadable folder merely yields nothing. Cancelling is
// checked once per folder.
bool WalkFolderTree(const std::string& folder, const std::function<void(std::vector<std::string>&&)>& found,
                    const std::function<bool()>& cancelled)
{
    if (cancelled && cancelled())
        return false;
    std::error_code ec;
    std::set<std::string> folders;
    std::vector<std::string> pictures;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code typeEc;
        const std::string name = it->path().filename().string();
        // Links are never followed (a loop or a jump out of the card), and
        // only regular files become items.
        const fs::file_type type = it->symlink_status(typeEc).type();
        if (type == fs::file_type::directory) {
            if (!name.empty() && name[0] != '.')
                folders.insert(name);
            continue;
        }
        if (type != fs::file_type::regular)
            continue;
        std::string path = (fs::path(folder) / name).string();
        if (IsPictureFile(path))
            pictures.push_back(std::move(path));
    }
    if (!pictures.empty())
        found(std::move(pictures));
    for (const std::string& name : folders)
        if (!WalkFolderTree((fs::path(folder) / name).string(), found, cancelled))
            return false;
    return true;
}

CFolderLister::CFolderLister(std::function<void()> notify) : m_notify(std::move(notify)) {}

// Raising the generation makes a running job give up at its next check. The join must come after
// the lock is released, because Run needs the mutex to finish.
CFolderLister::~CFolderLister()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
        ++m_generation;
        m_jobs.clear();
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

void CFolderLister::Start(const std::string& folder, bool tree)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        ++m_generation;
        // Only the newest reading matters.
        m_jobs.clear();
        m_jobs.push_back(Job {m_generation, folder, tree});
        m_paths.clear();
        m_taken = 0;
        m_reading = true;
        m_done = false;
        m_failed = false;
        m_told = false;
        // The thread is created at the first Start and reused. It begins by locking the mutex, so
        // it waits until this block ends.
        if (!m_thread.joinable())
            m_thread = std::thread([this] { Run(); });
    }
    m_wake.notify_one();
}

void CFolderLister::Cancel()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_generation;
    m_jobs.clear();
    m_paths.clear();
    m_taken = 0;
    m_reading = false;
    m_done = false;
    m_failed = false;
    m_told = false;
}

// Stays true until Take has reported the end, even if the reading itself is over.
bool CFolderLister::IsBusy() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_reading || m_done || m_taken < m_paths.size();
}

// m_taken is the index of the first path not yet handed out, and is 0 whenever m_paths is empty.
// With 2500 paths and max 1000, three calls give 1000, 1000 and 500. The end is reported only
// along with the last paths or after them.
CFolderLister::Batch CFolderLister::Take(size_t max)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Batch batch;
    if (m_taken == 0 && max >= m_paths.size()) {
        batch.paths.swap(m_paths);
    } else {
        const size_t n = std::min(max, m_paths.size() - m_taken);
        batch.paths.assign(std::make_move_iterator(m_paths.begin() + static_cast<std::ptrdiff_t>(m_taken)),
                           std::make_move_iterator(m_paths.begin() + static_cast<std::ptrdiff_t>(m_taken + n)));
        m_taken += n;
        if (m_taken == m_paths.size()) {
            m_paths.clear();
            m_taken = 0;
        }
    }
    if (m_done && m_paths.empty()) {
        // Reported once; the lister is idle after.
        batch.done = true;
        batch.failed = m_failed;
        m_done = false;
        m_failed = false;
    }
    return batch;
}

// True means there is more to take. Otherwise the next portion will notify again; test and reset
// share one lock, so a portion arriving in between is not missed.
bool CFolderLister::Rearm()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_taken < m_paths.size() || m_done)
        return true;
    m_told = false;
    return false;
}

void CFolderLister::Run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
        if (m_stop)
            return;
        const Job job = std::move(m_jobs.front());
        m_jobs.pop_front();
        lock.unlock();
        // Read under no lock; whatever a later Start or Cancel made stale
        // is dropped on the way in.
        const auto cancelled = [&] {
            std::lock_guard<std::mutex> check(m_mutex);
            return m_generation != job.generation;
        };
        // The generation is checked under the same lock that adds the paths, so a stale job cannot
        // slip any in.
        const auto hand = [&](std::vector<std::string>&& paths, bool last, bool failed) {
            std::lock_guard<std::mutex> hold(m_mutex);
            if (m_generation != job.generation)
                return;
            if (m_paths.empty())
                m_paths.swap(paths);
            else
                m_paths.insert(m_paths.end(), std::make_move_iterator(paths.begin()),
                               std::make_move_iterator(paths.end()));
            if (last) {
                m_reading = false;
                m_done = true;
                m_failed = failed;
            }
            // One notification until Rearm, Start or Cancel resets m_told. It is sent with the
            // mutex held, so the callback must not call the lister's methods itself.
            if (!m_told && m_notify) {
                m_told = true;
                m_notify();
            }
        };
        if (job.tree) {
            WalkFolderTree(
                job.folder, [&](std::vector<std::string>&& found) { hand(std::move(found), false, false); }, cancelled);
            // An empty last portion marks the end. The walk's result is not needed: it is false
            // only when cancelled, and then this portion is dropped.
            hand({}, true, false);
        } else {
            std::vector<std::string> paths;
            const bool read = ListFolderPictures(job.folder, paths, cancelled);
            // A cancelled reading also returns false but is dropped as stale, so a reported
            // failure means the folder could not be opened.
            hand(std::move(paths), true, !read);
        }
        lock.lock();
    }
}

} // namespace fw
