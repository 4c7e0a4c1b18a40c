#include "photos/photoquestions.h"

#include "photos/mainview.h"
#include "photos/photodialogquestions.h"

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

} // namespace fw
