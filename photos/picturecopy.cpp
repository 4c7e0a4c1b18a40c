#include "photos/picturecopy.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

#include <cstdio>
#include <set>

namespace fw {

namespace fs = std::filesystem;

namespace {

bool SameFolder(const fs::path& a, const fs::path& b)
{
    std::error_code ec;
    return fs::equivalent(a, b, ec) && !ec;
}

// The first free "base-i.ext" beside a taken target; the taken name itself
// when all 9999 are taken (the copy then asks before overwriting).
fs::path FreeTargetName(const fs::path& target)
{
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(target, ec)))
        return target;
    const std::string base = target.stem().string();
    std::string ext = target.extension().string();
    for (int i = 1; i <= 9999; ++i) {
        const fs::path candidate = target.parent_path() / (base + "-" + std::to_string(i) + ext);
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
    return target;
}

} // namespace

int CopyFolderTree(const fs::path& source, const fs::path& target, ICopyOwner& owner, const CopyFlags& flags,
                   IFilePrompt* prompt)
{
    std::error_code ec;
    if (!fs::exists(target, ec) || flags.bContinue.load() == 0)
        return -1;

    std::set<std::string> files, folders;   // byte order: capitals first
    fs::directory_iterator it(source, ec), end;
    if (ec)
        return -1;
    for (; it != end; it.increment(ec)) {
        if (ec)
            return -1;
        const std::string name = it->path().filename().string();
        if (name.empty() || name[0] == '.')
            continue;   // hidden entries and dot-folders
        std::error_code typeEc;
        if (it->is_directory(typeEc)) {
            if (!SameFolder(it->path(), target))   // never copy the target into itself
                folders.insert(name);
        } else if (IsMediaFile(name)) {
            files.insert(name);
        }
    }

    for (const std::string& name : files) {
        owner.PostCopyMessage(kMsgCopyStep, 1);
        const fs::path to = FreeTargetName(target / name);
        if (flags.bContinue.load() == 0)
            return -1;
        if (CopyFileWithPrompt(source / name, to, true, prompt) == FileOpResult::Failed)
            return -1;
        // A read-only card gives writable copies.
        fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    }
    for (const std::string& name : folders) {
        if (flags.bContinue.load() == 0)
            return -1;
        if (CopyFolderTree(source / name, target, owner, flags, prompt) == -1)
            return -1;
    }
    return 0;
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
