#include "app/photobrowserhost.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "photos/thumbnaillistview.h"

namespace fw {

CBaseView* CPhotoBrowserHost::GetMainView()
{
    return m_pFrame ? m_pFrame->GetMainView() : nullptr;
}

CBaseView* CPhotoBrowserHost::GetCachedPhotoSelectionView()
{
    return m_pFrame ? m_pFrame->GetCachedPhotoSelectionView() : nullptr;
}

CBaseView* CPhotoBrowserHost::GetCachedProductView()
{
    return m_pFrame ? m_pFrame->GetCachedProductView() : nullptr;
}

CThumnailListView* CPhotoBrowserHost::GetToolPanelList()
{
    return m_pFrame ? dynamic_cast<CThumnailListView*>(m_pFrame->GetPhotoListView()) : nullptr;
}

void CPhotoBrowserHost::ShowCachedProductView(CBaseView* instead)
{
    CBaseView* product = GetCachedProductView();
    if (!m_pFrame || !product || product == instead)
        return;
    // The switch hides the selection (id -1) and shows the cached designer
    // again as the main view.
    m_pFrame->SwitchView(product->metaObject());
    m_pFrame->ShowPanes(m_pFrame->IsTopShown() ? 1 : 0, 1, 1);
}

void CPhotoBrowserHost::GoBack()
{
    if (m_pFrame)
        m_pFrame->LeavePhotoSelection();
}

void CPhotoBrowserHost::ShowHtmlPage(const std::string& page)
{
    if (m_pFrame)
        m_pFrame->ShowHtmlPage(page);
}

void CPhotoBrowserHost::AddRecentFolder(const std::string& folder)
{
    if (m_pDocument)
        m_pDocument->AddRecentFolder(folder);
}

} // namespace fw
