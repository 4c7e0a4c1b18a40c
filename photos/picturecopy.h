#pragma once
// Copying a memory card or a folder tree into one target folder on a worker
// thread. The thread only posts messages to its owner; the source and the
// target travel with the thread, so a later copy cannot change them.

#include "core/filehelpers.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>

namespace fw {

// Messages between the copy thread, the progress dialog and the import.
inline constexpr uint32_t kMsgCopyStep = 0x979;      // wparam 1: one file is about to be copied
inline constexpr uint32_t kMsgCopyFinished = 0x97A;  // wparam 0 done, 1 failed, 2 cancelled
inline constexpr uint32_t kMsgCopyCancel = 0x97B;    // the progress dialog's Cancel

enum CopyResult : int { kCopyDone = 0, kCopyFailed = 1, kCopyCancelled = 2 };

// Shared between the user-interface thread and the copy thread.
struct CopyFlags {
    std::atomic<int> bContinue{0};
    std::atomic<int> bRunning{0};
};

// Where the copy thread reports; called on the copy thread.
class ICopyOwner {
public:
    virtual ~ICopyOwner() = default;
    virtual void PostCopyMessage(uint32_t message, uintptr_t wParam) = 0;
};

// Copies the media files of source and all its sub-folders into target
// itself (flattened), a folder's files before its sub-folders, names in
// byte order; hidden entries and dot-folders are skipped, and so is target
// when it lies inside source. Only regular files are copied and only real
// folders entered: below source no link is followed, a pipe or a device is
// never opened, and a folder met twice is copied once. A cancel is seen
// between files and within a large one. A taken name gets "-1", "-2", ... before its
// extension; no file is replaced unless the user says so. A copy gets its
// name only once it is on the disk, so no name ever holds part of a picture.
// 0 when every file was copied, -1 when the copy failed or was cancelled
// (files copied so far stay).
int CopyFolderTree(const std::filesystem::path& source, const std::filesystem::path& target,
                   ICopyOwner& owner, const CopyFlags& flags, IFilePrompt* prompt = nullptr);

// The body of the copy thread: runs the copy and posts kMsgCopyFinished.
void CopyThreadProc(ICopyOwner& owner, CopyFlags& flags, std::filesystem::path source,
                    std::filesystem::path target, IFilePrompt* prompt);

// The copy thread's questions go to inner on the user-interface thread; the
// thread waits for the answer. Once closed, waiting and later questions are
// answered No, Cancel or Abort at once, so whoever joins the thread on the
// user-interface thread cannot wait for a question nobody will show.
class CCopyThreadPrompt : public IFilePrompt {
public:
    explicit CCopyThreadPrompt(IFilePrompt* inner = nullptr);
    ~CCopyThreadPrompt() override;
    PromptAnswer Ask(const FilePromptRequest& request) override;
    void Close();
    void Reopen();

    static PromptAnswer RefusingAnswer(PromptButtons buttons);

private:
    struct Pending;
    IFilePrompt* m_pInner;
    std::shared_ptr<Pending> m_pState;
};

} // namespace fw
