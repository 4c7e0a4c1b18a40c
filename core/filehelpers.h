#pragma once
// File, folder and path helpers of the desktop program. They keep no state of
// their own apart from the settings below (show extensions, the prompt, the
// retry delay).
//
// Names are UTF-8 texts. The name functions take a name apart at both "\"
// and "/", so the Windows-style names of stored files work as well as ours.
// Tree walks never go through a symbolic link to a folder.

#include "core/shared/filehelpers.h"
#include "core/shared/stopsignal.h"
#include "platform/specialfolders.h"

#include <chrono>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// ---- File tests and times ----

// True when the owner may not write the file (the read-only attribute).
bool IsFileReadOnly(const std::filesystem::path& path);
// Deletes a file (not a folder): 0, or -1.
int RemoveFile(const std::filesystem::path& path);
// Size of a regular file that can be opened for reading; 0 otherwise.
uint64_t GetFileLength(const std::filesystem::path& path);
// Last-write time; 1980-01-01 00:00:00 local time when it cannot be read.
std::time_t GetFileModifiedTime(const std::filesystem::path& path);
// Sets the access and write times of a file that can be opened for reading
// and writing; false when nothing was set.
bool SetFileTimes(const std::filesystem::path& path, std::time_t time);

// ---- Names and paths ----

// Whether display names keep their extension (the user's preference; off by
// default). Set by the application at start.
void SetShowFileExtensions(bool show);
bool GetShowFileExtensions();

// The last name of the path, without "." and extension unless keepExtension
// is set or the user chose to see extensions.
std::string GetDisplayFileName(const std::filesystem::path& path, bool keepExtension);
// The last name of the path, always without extension.
std::string GetFileBaseName(const std::filesystem::path& path);
// The text before the last separator, without a trailing one: "C:\a.jpg"
// gives "C:", "/a.jpg" gives "/", a bare name gives "".
std::string GetPathFolder(const std::filesystem::path& path);
// The folder of the running program (redirectable, see specialfolders.h).
std::string GetProgramFolder();
// The path of a special folder; "" when it cannot be determined.
std::string GetSpecialFolderPath(SpecialFolder folder);
// The name under which the user knows a special folder (its own name, such
// as "Pictures"); "" when it cannot be determined.
std::string GetSpecialFolderName(SpecialFolder folder);
// True when the path lies on removable media (a USB stick, a card, a disc).
// Windows drive names ("E:") name no drive here and give false.
bool IsRemovableDrive(const std::filesystem::path& path);

// ---- File types ----

// Upper-cases ASCII letters and the Latin-1 small letters (a grave to
// thorn, not the division sign) of a UTF-8 text, in place.
void MakeUpperLatin1(std::string& text);
// The extension after the last "." of the whole name, compared upper-cased
// and exactly: GIF JPG JPEG PNG TIF BMP; media adds AVI MOV MOVI MOVIE MPG
// MPEG WMV.
bool IsPictureFile(std::string_view name);
bool IsMediaFile(std::string_view name);
// A JPG or JPEG extension and JPEG content.
bool IsJpegFile(const std::filesystem::path& path);

// ---- Copying, moving and creating folders, with the user asked ----

// Ignored: the user chose to go on without the operation; callers treat it
// as not done.
enum class FileOpResult { Done, Failed, Ignored };

enum class PromptAnswer { Yes, No, Retry, Cancel, Abort, Ignore };
enum class PromptButtons { YesNo, RetryCancel, AbortRetryIgnore };
enum class FilePromptKind { Overwrite, CopyFailed, MoveFailed, CreateFolderFailed };

// One question to the user. The skinned message box shows headKey and
// bodyKey (language keys; bodyKey is a format taking target) or, without
// bodyKey, message; the standard box shows message with caption.
struct FilePromptRequest {
    FilePromptKind kind = FilePromptKind::Overwrite;
    PromptButtons buttons = PromptButtons::YesNo;
    std::string source;
    std::string target;
    std::string errorText;
    std::string headKey;
    std::string bodyKey;
    std::string message;
    std::string caption;
};

class IFilePrompt {
public:
    virtual ~IFilePrompt() = default;
    // May be called on any thread (copies run on worker threads too).
    virtual PromptAnswer Ask(const FilePromptRequest& request) = 0;
};


// The prompt used when a call passes none; nullptr restores the built-in
// one, which asks nobody: it writes the question to stderr and answers No,
// Cancel or Abort.
void SetFilePrompt(IFilePrompt* prompt);
IFilePrompt& CurrentFilePrompt();
// The pause after a failed try (1 second by default).
void SetFileRetryDelay(std::chrono::milliseconds delay);

// Puts a copy of the regular file source in place of target: a fresh
// temporary file beside target, renamed over it, never written through a
// link. The copy keeps source's mode (made writable) and times. False, with
// errno set and target unchanged, on any failure.
bool ReplaceFileWithCopy(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies source over target (asking first when askOverwrite is set and the
// target exists); a read-only target is overwritten and the copy is left
// writable. The copy is written beside the target and renamed into place, so
// the target is never half written. Done or Failed.
FileOpResult CopyFileWithPrompt(const std::filesystem::path& source, const std::filesystem::path& target,
                                bool askOverwrite, IFilePrompt* prompt = nullptr);
// The same for the entry name of the folder open at dirFd, as a walk of the
// folder met it (source names it in the questions): opened in the folder
// without following a link. An entry that is no longer a regular file (swapped
// for a link, say) is Ignored without a question.
FileOpResult CopyEntryWithPrompt(int dirFd, const std::string& name, const std::filesystem::path& source,
                                 const std::filesystem::path& target, bool askOverwrite,
                                 IFilePrompt* prompt = nullptr);
// Moves source to target; never replaces an existing target. Across file
// systems the file is copied and the source removed.
FileOpResult MoveFileWithPrompt(const std::filesystem::path& source, const std::filesystem::path& target,
                                IFilePrompt* prompt = nullptr);
// Creates one folder. An existing folder is Done unless complainIfExists.
FileOpResult CreateFolderWithPrompt(const std::filesystem::path& folder, bool complainIfExists,
                                    IFilePrompt* prompt = nullptr);

// ---- Folder trees ----

using NameSet = std::set<std::string>;
enum class ListMode { Files, Folders, Both };

// Creates each missing level of base/relative (relative split at "\" and
// "/"); false when a level cannot be created or relative climbs out with "..".
bool CreateFolderPath(const std::filesystem::path& base, std::string_view relative);
// Fills names (emptied first) with the entries of folder matching pattern
// ("*" and "?", ASCII case ignored, "*.*" matches every name), without names
// beginning with "."; returns how many.
size_t ListFolderEntries(const std::filesystem::path& folder, std::string_view pattern, NameSet& names,
                         ListMode mode);
// True when the folder does not exist or holds neither files nor folders
// (folders whose names begin with "." do not count, files do).
bool IsFolderEmpty(const std::filesystem::path& folder);
// Deletes the files (not the folders) directly in folder; false when one
// could not be deleted or the path is empty.
bool DeleteFilesInFolder(const std::filesystem::path& folder);
// Deletes everything below folder, and the folder too unless keepFolder.
// Links are removed, never followed. True when all is gone (a missing folder
// included); false for an empty path or when anything is left.
bool DeleteFolderTree(const std::filesystem::path& folder, bool keepFolder);
// Moves every entry of source into target (created first, see
// CreateFolderWithPrompt with complainIfExists) and removes source. Done only
// when everything moved; Ignored when the user skipped something.
FileOpResult MoveFolderTree(const std::filesystem::path& source, const std::filesystem::path& target,
                            IFilePrompt* prompt = nullptr);
// Picture files in the tree (hidden names skipped; regular files only, no
// link followed); 0 for a missing folder.
int CountPictureFiles(const std::filesystem::path& folder);

struct FolderTreeEntry {
    std::string name;
    uint64_t size = 0;
    std::time_t modified = 0;
    std::time_t accessed = 0;
    std::time_t changed = 0;
    bool readOnly = false;
};
// Key: relative path "first/sub/file" joined with "/".
using FolderTreeMap = std::map<std::string, FolderTreeEntry>;
// Adds every file below root/relative under the key relative/.../name; a key
// already present keeps its entry.
void CollectFolderTreeFiles(FolderTreeMap& files, const std::filesystem::path& root, std::string_view relative);

// ---- Temporary and numbered files ----

// A new private folder "PQ_MISC…" in the temporary folder; "" on failure.
std::string CreateMiscTempFolder();
// Reserves the lowest free name folder/000001.jpg … 009999.jpg by creating it
// empty (exclusively, so concurrent callers never get the same name, with
// or without the lock); "" when none is free.
std::string CreateNumberedJpeg(const std::filesystem::path& folder, std::mutex* lock = nullptr);
// The lowest number whose folder/NNNNNN.jpg does not exist now (1 … 9999);
// 0 when the folder cannot be read or every number is taken.
int FirstFreeJpegNumber(const std::filesystem::path& folder);
// The numbers whose folder/NNNNNN.jpg exists now, as taken[number] (10000
// entries, 0 never taken); false when the folder cannot be read.
bool TakenJpegNumbers(const std::filesystem::path& folder, std::vector<bool>& taken);
// The lowest number not taken in such a list; 0 when every one is.
int FirstFreeJpegNumber(const std::vector<bool>& taken);
// Another numbered picture of folder (NNNNNN.jpg) holding exactly these
// bytes, as an earlier copy of the same photo does; "" when none. The file
// skip (a path) is not one of them.
std::string FindNumberedJpegHolding(const std::filesystem::path& folder, std::string_view bytes,
                                    const std::filesystem::path& skip = {});
// Tells the search above what file (a numbered picture this process has
// just written with bytes and renamed into place) holds, so that it is not
// read again to be told apart from the next photo of its size, nor looked
// at again for the note of that rename; the file's stamp as looked at in
// *stamp (false: not a regular file of that size).
struct FileStamp;
bool KeepNumberedJpegHead(const std::filesystem::path& file, std::string_view bytes, FileStamp* stamp = nullptr);
// The same for the bytes of a file: another numbered picture equal to it.
std::string FindNumberedJpegLike(const std::filesystem::path& folder, const std::filesystem::path& file);

// ---- Results kept from a file ----

// What one look at a file says of it, to keep what was read from it: a
// rewrite moves its change time, a file put in its place is another inode.
struct FileStamp {
    uint64_t device = 0;
    uint64_t inode = 0;
    int64_t bytes = 0;
    int64_t modifiedNs = 0;
    int64_t changedNs = 0;
    int64_t takenNs = 0;   // the clock when the look was taken

    bool SameFile(const FileStamp& other) const;
};
// The stamp of the regular file at path (links followed); false when there
// is none.
bool ReadFileStamp(const std::string& path, FileStamp& out);
// Whether what was read from the file since before was taken may be kept
// against that stamp: the file at path is still the one stamped, and its
// last change lay far enough before the look that a later write cannot
// leave the same times (two seconds where the file system keeps whole
// seconds).
bool FileStampHolds(const std::string& path, const FileStamp& before);

// ---- Error text ----

// The system's text for the calling thread's last error; "" when there is none.
std::string GetLastErrorText();

} // namespace fw
