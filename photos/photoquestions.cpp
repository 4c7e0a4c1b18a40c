#include "photos/photoquestions.h"

#include "photos/mainview.h"
#include "photos/photodialogquestions.h"

#include <cerrno>
#include <filesystem>

#include <fcntl.h>
#include <unistd.h>

namespace fw {

namespace {

IPhotoQuestions* g_pQuestions = nullptr;

} // namespace

IPhotoQuestions& PhotoQuestions()
{
    // The editor's skinned dialogs, keeping their answers in the profile.
    static CPhotoDialogQuestions s_dialogs(
        [](const std::string& section, const std::string& name, int defaultValue) {
            return PhotoEditorHost().GetProfileInt(section, name, defaultValue);
        },
        [](const std::string& section, const std::string& name, int value) {
            PhotoEditorHost().WriteProfileInt(section, name, value);
        });
    return g_pQuestions ? *g_pQuestions : s_dialogs;
}

void SetPhotoQuestions(IPhotoQuestions* questions)
{
    g_pQuestions = questions;
}

bool MayReplaceOriginal(QWidget* parent, const std::string& names)
{
    IPhotoEditorHost& host = PhotoEditorHost();
    if (host.GetProfileInt("Prefs", "askbeforesave", 1) == 0)
        return true;
    bool dontAsk = false;
    const bool replace = PhotoQuestions().ReplaceOriginal(parent, names, dontAsk);
    // Only a yes is remembered: "do not ask again" with the new picture
    // chosen must not turn into replacing originals unasked.
    if (replace && dontAsk)
        host.WriteProfileInt("Prefs", "askbeforesave", 0);
    return replace;
}

std::string ReserveNewPictureName(const std::string& path)
{
    const std::filesystem::path source(path);
    const std::string stem = source.stem().string();
    const std::string ext = source.extension().string();
    for (int n = 2; n < 1000; ++n) {
        const std::filesystem::path candidate = source.parent_path() / (stem + " (" + std::to_string(n) + ")" + ext);
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return candidate.string();
        }
        if (errno != EEXIST)
            return {};
    }
    return {};
}

} // namespace fw
