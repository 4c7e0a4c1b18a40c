#pragma once
// The photo browsing's way to the frame: its views, the tool panel's photo
// list, the web view and the document's recent folders.

#include "photos/photobrowsing.h"

namespace fw {

class CFramewrightDoc;
class CMainFrame;

class CPhotoBrowserHost : public IPhotoBrowserHost {
public:
    CPhotoBrowserHost(CFramewrightDoc* document, CMainFrame* frame) : m_pDocument(document), m_pFrame(frame) {}

    CBaseView* GetMainView() override;
    CBaseView* GetCachedPhotoSelectionView() override;
    CBaseView* GetCachedProductView() override;
    CThumnailListView* GetToolPanelList() override;
    void ShowCachedProductView(CBaseView* instead) override;
    void GoBack() override;
    void ShowHtmlPage(const std::string& page) override;
    void AddRecentFolder(const std::string& folder) override;

private:
    CFramewrightDoc* m_pDocument;
    CMainFrame* m_pFrame;
};

} // namespace fw
