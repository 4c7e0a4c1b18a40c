#include "app/pagecommands.h"

#include "app/aboutdlg.h"
#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/prefsdlg.h"
#include "catalogue/contentfiles.h"
#include "core/framewrightapp.h"
#include "ordering/windows/browserdialog.h"
#include "ordering/windows/dlghtmlpricelist.h"
#include "ordering/windows/onlineview.h"
#include "ordering/windows/pagehost.h"

#include <QApplication>

namespace fw {

CMainFrame* CFramePageCommands::Frame() const
{
    if (m_pFrame)
        return m_pFrame;
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* frame = qobject_cast<CMainFrame*>(w))
            return frame;
    return nullptr;
}

bool CFramePageCommands::HasViewClass(const std::string& className) const
{
    return FindViewClass(className) != nullptr;
}

int CFramePageCommands::SwitchView(const std::string& className)
{
    CMainFrame* frame = Frame();
    const QMetaObject* viewClass = FindViewClass(className);
    return frame && viewClass ? frame->SwitchViewForPage(viewClass) : 0;
}

void CFramePageCommands::ShowPanes(int top, int left, int main)
{
    if (CMainFrame* frame = Frame())
        frame->ShowPanes(top, left, main);
}

void CFramePageCommands::DestroyCachedViews()
{
    if (CMainFrame* frame = Frame())
        frame->DestroyCachedViews();
}

int CFramePageCommands::NavigatePage(const std::string& page)
{
    CMainFrame* frame = Frame();
    COnlineView* view = frame ? frame->GetOnlineView() : nullptr;
    if (!view || MakeContentPath(ContentFolder(), page).empty())
        return 0;
    view->Navigate(page, STATE_NONE);
    return 1;
}

void CFramePageCommands::RunHtmlDialog(const std::string& page)
{
    BrowserDialog dialog(Frame());
    dialog.m_strPage = page;
    dialog.exec();
}

void CFramePageCommands::RunPricelistDialog()
{
    CMainFrame* frame = Frame();
    CFramewrightDoc* doc = frame ? frame->GetDocument() : nullptr;
    const CFramewrightApp* app = GetFramewrightApp();
    if (!doc || !app)
        return;
    CDlgHtmlPricelist dialog(frame);
    dialog.m_pPriceList = &doc->GetPriceList();
    dialog.m_strProgramFolder = app->m_strProgramFolder;
    dialog.exec();
}

void CFramePageCommands::RunOptionsDialog()
{
    RunPreferencesCommand(Frame());
}

void CFramePageCommands::RunAboutDialog()
{
    CAboutDlg dialog(Frame());
    dialog.exec();
}

int CFramePageCommands::GetDeliveryKind() const
{
    CMainFrame* frame = Frame();
    CFramewrightDoc* doc = frame ? frame->GetDocument() : GetFramewrightDoc();
    return doc ? doc->GetOnlineOrderState().deliveryKind : 0;
}

int CFramePageCommands::GetOsVersionCode() const
{
    return fw::GetOsVersionCode();
}

std::string CFramePageCommands::GetSetting(const std::string& name) const
{
    const CFramewrightApp* app = GetFramewrightApp();
    return app ? app->GetSetting(name) : std::string();
}

void CFramePageCommands::Log(const std::string& text)
{
    if (const CFramewrightApp* app = GetFramewrightApp())
        app->WriteLog(text);
}

IPageCommandFrame& GetFramePageCommands()
{
    static CFramePageCommands commands;
    return commands;
}

} // namespace fw
