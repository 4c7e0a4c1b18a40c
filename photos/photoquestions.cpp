/*
 * Supplies the editor's questions to the user and finds free file names beside a picture.
 * Questions go through one replaceable object, with the skinned dialogs as the fallback, and the
 * replace question can be switched off by a profile setting. Name searches compare without regard
 * to case and try numbered candidates; one variant creates the file at once, the other only
 * suggests a name.
 */
#include "photos/photoquestions.h"

#include "controls/appaccess.h"
#include "core/filehelpers.h"
#include "photos/mainview.h"
#include "photos/photodialogquestions.h"

#include <QString>

#include <cerrno>
#include <filesystem>
#include <functional>

#include <fcntl.h>
#include <unistd.h>

namespace fw {

namespace {

// Not owned: whoever sets it must keep the object alive until it is replaced or reset to null.
IPhotoQuestions* g_pQuestions = nullptr;

} // namespace

IPhotoQuestions& PhotoQuestions()
{
    // The editor's skinned dialogs, keeping their answers in the profile.
    static CPhotoDialogQuestions s_dialogs(
        [](const std::string& section, const std::string& name, int defaultValue) {
            // The host is looked up on each call, not when the dialogs are built, so a host set
            // later is used as well.
            return PhotoEditorHost().GetProfileInt(section, name, defaultValue);
        },
        [](const std::string& section, const std::string& name, int value) {
            PhotoEditorHost().WriteProfileInt(section, name, value);
        });
    return g_pQuestions ? *g_pQuestions : s_dialogs;
}

// Null brings back the built-in dialogs.
void SetPhotoQuestions(IPhotoQuestions* questions)
{
    g_pQuestions = questions;
}

ReplaceChoice MayReplaceOriginal(QWidget* parent, const std::string& names)
{
    IPhotoEditorHost& host = PhotoEditorHost();
    // With the setting at 0, replacing is allowed without a question; a missing setting counts as
    // 1 and asks.
    if (host.GetProfileInt("Prefs", "askbeforesave", 1) == 0)
        return ReplaceChoice::Replace;
    bool dontAsk = false;
    const ReplaceChoice choice = PhotoQuestions().ReplaceOriginal(parent, names, dontAsk);
    // Only a yes is remembered: "do not ask again" with the new picture
    // chosen must not turn into replacing originals unasked.
    if (choice == ReplaceChoice::Replace && dontAsk)
        host.WriteProfileInt("Prefs", "askbeforesave", 0);
    return choice;
}

std::string DeletePictureQuestion(const std::vector<std::string>& paths)
{
    constexpr size_t kShown = 5;
    std::string text = AppText("FILE_DELETE_YESNO").toStdString();
    // Seven paths give five names and a closing "…". The first name follows a blank line, and no
    // paths leave the bare question.
    for (size_t n = 0; n < paths.size() && n < kShown; ++n)
        text += (n ? "\n" : "\n\n") + GetDisplayFileName(paths[n], true);
    if (paths.size() > kShown)
        text += "\n…";
    return text;
}

std::string ExistingNameIgnoringCase(const std::string& path)
{
    const std::filesystem::path wanted(path);
    std::error_code ec;
    // An exact match wins and is returned as given. A link counts by itself, even if its target is
    // gone.
    if (std::filesystem::exists(std::filesystem::symlink_status(wanted, ec)))
        return path;
    const QString name = QString::fromStdString(wanted.filename().string());
    const std::filesystem::path folder = wanted.has_parent_path() ? wanted.parent_path() : ".";
    // An unreadable folder ends the loop and looks like a free name. A hit keeps the caller's
    // folder with the file's real spelling, so "beach.jpg" can return "Beach.JPG".
    for (std::filesystem::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (QString::fromStdString(it->path().filename().string()).compare(name, Qt::CaseInsensitive) == 0)
            return (wanted.parent_path() / it->path().filename()).string();
    return {};
}

namespace {

// Candidates "Beach (2).jpg" … beside path, in order; stops at the first
// that take() accepts. take() answers 1 taken, 0 used, -1 give up.
std::string NewPictureName(const std::string& path, const std::function<int(const std::string&)>& take)
{
    const std::filesystem::path source(path);
    const std::string stem = source.stem().string();
    const std::string ext = source.extension().string();
    // Tries the numbers 2 to 999, then gives up with an empty name.
    for (int n = 2; n < 1000; ++n) {
        const std::string candidate =
            (source.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext)).string();
        if (!ExistingNameIgnoringCase(candidate).empty())
            continue;
        const int taken = take(candidate);
        if (taken == 0)
            return candidate;
        if (taken < 0)
            return {};
    }
    return {};
}

} // namespace

std::string ReserveNewPictureName(const std::string& path)
{
    return NewPictureName(path, [](const std::string& candidate) {
        // O_EXCL makes check and creation one step, so two programs cannot reserve the same name.
        // The empty file is the caller's to fill or remove.
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return 0;
        }
        return errno == EEXIST ? 1 : -1;
    });
}

// Creates nothing, so the name may be taken before it is used.
std::string ProposeNewPictureName(const std::string& path)
{
    return NewPictureName(path, [](const std::string&) { return 0; });
}

} // namespace fw
