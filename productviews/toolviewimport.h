#pragma once
// The picture import's view of the tool view: its photo list, the
// document's recent folders and current picture, the photo editor and the
// tool view's sink for scanned pictures.

#include "photos/pictureimport.h"

namespace fw {

class CToolView;

class CToolViewImportHost : public IImportHost {
public:
    explicit CToolViewImportHost(CToolView& view) : m_View(view) {}

    QWidget* Window() override;
    void LoadFolder(const std::string& folder) override;
    void ShowPictures(const std::vector<std::string>& paths) override;
    std::vector<std::string> RecentFolders() override;
    void AddRecentFolder(const std::string& folder) override;
    void SetCurrentPicture(const std::string& path) override;
    bool IsPhotoEditorActive() override;
    void OpenCurrentPicture() override;
    void SettlePhotoEditor() override;
    bool BeginTransfer(const std::string& folder) override;
    void TakeTransferred(const QImage& image) override;

private:
    CToolView& m_View;
};

} // namespace fw
