#include "app/photoeditorhost.h"

#include "app/appprofile.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "photos/thumbnaillistview.h"

namespace fw {

int CPhotoEditorHost::GetProfileInt(const std::string& section, const std::string& name, int defaultValue)
{
    return GetAppProfile().GetInt(section, name, defaultValue);
}

void CPhotoEditorHost::WriteProfileInt(const std::string& section, const std::string& name, int value)
{
    GetAppProfile().SetInt(section, name, value);
}

std::string CPhotoEditorHost::GetCurrentPicturePath()
{
    return m_pDocument ? m_pDocument->GetCurrentPicturePath() : std::string();
}

void CPhotoEditorHost::SetCurrentPicturePath(const std::string& path)
{
    if (m_pDocument)
        m_pDocument->SetCurrentPicturePath(path);
}

bool CPhotoEditorHost::GetCurrentPictureShown()
{
    return m_pDocument && m_pDocument->IsCurrentPictureShown();
}

void CPhotoEditorHost::SetCurrentPictureShown(bool shown)
{
    if (m_pDocument)
        m_pDocument->SetCurrentPictureShown(shown);
}

void CPhotoEditorHost::SetLastEditedPicture(const std::string& path)
{
    if (m_pDocument)
        m_pDocument->SetLastEditedPicture(path);
}

std::vector<std::string> CPhotoEditorHost::GetRecentFolders()
{
    if (!m_pDocument)
        return {};
    const auto& recent = m_pDocument->GetRecentFolders();
    return std::vector<std::string>(recent.begin(), recent.end());
}

IPhotoList* CPhotoEditorHost::GetPhotoList()
{
    return m_pFrame ? dynamic_cast<CThumnailListView*>(m_pFrame->GetPhotoListView()) : nullptr;
}

void CPhotoEditorHost::GoBack()
{
    if (m_pFrame)
        m_pFrame->LeavePhotoEditor();
}

} // namespace fw
