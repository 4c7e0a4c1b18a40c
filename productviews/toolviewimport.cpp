#include "productviews/toolviewimport.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "photos/mainview.h"
#include "photos/thumbnaillistview.h"
#include "productviews/toolview.h"

#include <QApplication>

namespace fw {

QWidget* CToolViewImportHost::Window()
{
    return &m_View;
}

void CToolViewImportHost::LoadFolder(const std::string& folder)
{
    if (CThumnailListView* list = m_View.GetThumbnailList())
        list->LoadFolder(folder);
}

void CToolViewImportHost::ShowPictures(const std::vector<std::string>& paths)
{
    CThumnailListView* list = m_View.GetThumbnailList();
    if (!list)
        return;
    list->Clear();
    for (const std::string& path : paths)
        list->AddFile(path);
    list->LayoutItems();
}

std::vector<std::string> CToolViewImportHost::RecentFolders()
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    if (!doc)
        return {};
    return {doc->GetRecentFolders().begin(), doc->GetRecentFolders().end()};
}

void CToolViewImportHost::AddRecentFolder(const std::string& folder)
{
    if (CFramewrightDoc* doc = GetFramewrightDoc())
        doc->AddRecentFolder(folder);
    m_View.FillRecentFolders();
}

void CToolViewImportHost::SetCurrentPicture(const std::string& path)
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    if (!doc)
        return;
    doc->SetCurrentPicturePath(path);
    if (!path.empty())
        doc->SetCurrentPictureShown(false);
}

bool CToolViewImportHost::IsPhotoEditorActive()
{
    return m_View.PhotoEditor() != nullptr;
}

void CToolViewImportHost::OpenCurrentPicture()
{
    if (auto* editor = qobject_cast<CMainView*>(m_View.PhotoEditor())) {
        editor->OpenCurrentPicture();
        return;
    }
    // The view the user is in decides whether it may be left (a designer
    // with changes asks first); the editor then opens the current picture.
    // Under an open dialog the views stay: the picture waits in the panel.
    auto* frame = qobject_cast<CMainFrame*>(m_View.window());
    if (!frame || QApplication::activeModalWidget() || !frame->CanLeaveMainView())
        return;
    frame->ShowPanes(0, 0, 0);
    frame->SwitchView(&CMainView::staticMetaObject);
    frame->ShowPanes(1, 1, 1);
}

void CToolViewImportHost::SettlePhotoEditor()
{
    if (auto* editor = qobject_cast<CMainView*>(m_View.PhotoEditor()))
        editor->CanLeave();
}

bool CToolViewImportHost::BeginTransfer(const std::string& folder)
{
    m_View.SetTransferTarget(folder, 0);
    return true;
}

void CToolViewImportHost::TakeTransferred(const QImage& image)
{
    m_View.OnImageTransferred(image);
}

} // namespace fw
