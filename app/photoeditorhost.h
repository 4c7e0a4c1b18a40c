#pragma once
// The photo editor's way to the program: the profile, the document's picture
// state and recent folders, and the frame's web view.

#include "photos/mainview.h"

namespace fw {

class CFramewrightDoc;
class CMainFrame;

class CPhotoEditorHost : public IPhotoEditorHost {
public:
    CPhotoEditorHost(CFramewrightDoc* document, CMainFrame* frame) : m_pDocument(document), m_pFrame(frame) {}

    int GetProfileInt(const std::string& section, const std::string& name, int defaultValue) override;
    void WriteProfileInt(const std::string& section, const std::string& name, int value) override;
    std::string GetCurrentPicturePath() override;
    void SetCurrentPicturePath(const std::string& path) override;
    bool GetCurrentPictureShown() override;
    void SetCurrentPictureShown(bool shown) override;
    void SetLastEditedPicture(const std::string& path) override;
    std::vector<std::string> GetRecentFolders() override;
    // The tool panel's photo list, when the frame has one.
    IPhotoList* GetPhotoList() override;
    void GoBack() override;

private:
    CFramewrightDoc* m_pDocument;
    CMainFrame* m_pFrame;
};

} // namespace fw
