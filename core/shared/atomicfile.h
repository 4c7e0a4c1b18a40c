#pragma once
// Replacing a file without ever leaving it half written.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// The one way a user's file is replaced. A fresh temporary file is made in
// the target's folder under a hidden, unguessable name (O_EXCL and
// O_NOFOLLOW: never an existing file, never through a planted link), written
// through its descriptor, flushed and renamed over the target. It is the
// owner's alone while written; an existing target's permissions (and its
// owner where we may) come with the commit, just before the rename. Until Commit the
// target is untouched; without a successful Commit the temporary file goes
// when the object does.
class CReplacementFile {
public:
    // The target's own name is replaced: a link there is replaced, never
    // written through (callers that mean the file a link names resolve it
    // first).
    explicit CReplacementFile(const std::filesystem::path& target);
    ~CReplacementFile();
    CReplacementFile(const CReplacementFile&) = delete;
    CReplacementFile& operator=(const CReplacementFile&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    const std::filesystem::path& TempPath() const { return m_temp; }
    // Every byte, or false (and Commit then fails too).
    bool Write(std::string_view bytes);
    bool Write(const void* data, size_t size);
    // The mode for a target that does not exist yet (the default: 0666 less
    // the umask, as a plain create gives).
    void SetNewFileMode(unsigned mode) { m_newMode = static_cast<int>(mode & 07777); }
    // The mode the file gets even over an existing target (a copy keeps
    // its source's).
    void SetFileMode(unsigned mode)
    {
        m_newMode = static_cast<int>(mode & 07777);
        m_bModeAlways = true;
    }
    // Without sync, neither the file nor its folder is synced to disk at the
    // commit: for a batch of files whose maker syncs them later (SyncFileData
    // and SyncFolderEntries, or SyncFileSystemOf) before anything relies on
    // them.
    void SetSyncOnCommit(bool sync) { m_bSync = sync; }
    // With sync, the file alone: its folder is left for the caller to sync
    // once for several files (SyncFolderEntries).
    void SetFolderSyncOnCommit(bool sync) { m_bSyncFolder = sync; }
    // Flushes, closes and renames over the target. False with errno set,
    // the temporary file removed and the target as it was.
    bool Commit();
    // The same, but an existing target is never replaced (errno EEXIST).
    bool CommitNoReplace();
    // Drops the temporary file; the target stays as it was.
    void Discard();

private:
    bool Finish(bool replace);

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    int m_fd = -1;
    bool m_bFailed = false;
    int m_newMode = -1;
    bool m_bModeAlways = false;
    bool m_bSync = true;
    bool m_bSyncFolder = true;
};

// Syncs the file system that holds folder to disk (every file written to it
// so far). False with errno set when the folder cannot be opened or the sync
// failed.
bool SyncFileSystemOf(const std::filesystem::path& folder);

// Syncs the data of a file written and closed earlier (by any thread) to
// disk. False with errno set when it cannot be opened or the sync failed.
bool SyncFileData(const std::filesystem::path& file);

// Syncs a folder's entries (the names renamed into it) to disk. False with
// errno set when it cannot be opened or the sync failed.
bool SyncFolderEntries(const std::filesystem::path& folder);

// A hidden name no one can guess for a temporary file beside name:
// "." + name (shortened when long) + "." + random letters + ".tmp".
std::string UnguessableTempName(std::string_view name);

// Replaces file by its own name with bytes (a CReplacementFile), never
// through a link: a name that is there as anything but a regular file is
// refused (errno ELOOP for a link, EINVAL for the rest). A missing file is
// made. Without sync, see CReplacementFile::SetSyncOnCommit. 0, or -1 with
// the old file unchanged.
int ReplaceRegularFile(const std::filesystem::path& file, const void* data, size_t size, bool sync = true);

// Writes bytes through a CReplacementFile over file (a symbolic link is
// followed, the file it names is replaced). The replacement keeps the old
// file's permissions. A file that exists without write permission is left
// alone. Returns 0, or -1 with the old file unchanged and no temporary file
// left behind.
int WriteFileAtomically(const std::filesystem::path& file, std::string_view bytes);

// The same inside an open folder, for folders whose content others control:
// name is one plain name in the folder of folderFd, no link is followed and
// none is replaced (a link or anything but a regular file in name's place
// fails), the temporary file is made there with O_EXCL and O_NOFOLLOW and
// renamed over name. The replacement keeps an old file's permissions, else
// gets newMode. Returns 0, or -1 with errno set and nothing left behind.
int WriteFileAtomicallyAt(int folderFd, std::string_view name, std::string_view bytes, unsigned newMode = 0644);

// Whole file into bytes; false when it cannot be read (bytes then empty).
bool ReadFileBytes(const std::filesystem::path& file, std::string& bytes);

} // namespace fw
