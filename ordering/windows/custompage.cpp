#include "ordering/windows/custompage.h"

#include "ordering/windows/scriptbridge.h"

#include <QContextMenuEvent>
#include <QMenu>
#include <QWebEngineContextMenuRequest>
#include <QWebEngineLoadingInfo>

namespace fw {

ContextMenuChoice ContextMenuRule(bool hasSelection, bool isEditable)
{
    if (isEditable)
        return ContextMenuChoice::EngineMenu;
    if (hasSelection)
        return ContextMenuChoice::CopySelectAll;
    return ContextMenuChoice::None;
}

CCustomWebPage::CCustomWebPage(QWebEngineProfile* profile, ScriptObjectPtr external,
                               std::filesystem::path contentFolder, QObject* parent)
    : QWebEnginePage(profile, parent)
{
    if (external)
        m_pBridge = new CPageBridge(this, std::move(external), std::move(contentFolder));
    // The program's load ends with its page: what comes after is the page's.
    connect(this, &QWebEnginePage::loadingChanged, this, [this](const QWebEngineLoadingInfo& info) {
        if (info.status() != QWebEngineLoadingInfo::LoadStartedStatus && info.url() == m_ProgramHop)
            m_bProgramLoad = false;
    });
}

CCustomWebPage::~CCustomWebPage() = default;

void CCustomWebPage::SetLabHosts(const QStringList& hosts)
{
    if (m_pBridge)
        m_pBridge->SetLabHosts(hosts);
}

void CCustomWebPage::SetPictureFolders(std::vector<std::filesystem::path> folders)
{
    if (m_pBridge)
        m_pBridge->SetPictureFolders(std::move(folders));
}

bool CCustomWebPage::javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                                      QString* result)
{
    if (m_pBridge) {
        switch (m_pBridge->AnswerPrompt(securityOrigin, message, defaultValue, result)) {
        case CPageBridge::PromptAnswer::Answered:
            return true;
        case CPageBridge::PromptAnswer::Refused:
            return false;
        case CPageBridge::PromptAnswer::NotBridge:
            break;
        }
    }
    return QWebEnginePage::javaScriptPrompt(securityOrigin, message, defaultValue, result);
}

bool CCustomWebPage::acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame)
{
    if (!isMainFrame) {
        if (m_fnAcceptNavigation && !m_fnAcceptNavigation(url, type, isMainFrame))
            return false;
        if (!QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame))
            return false;
        if (m_pBridge && m_pBridge->GetReach())
            m_pBridge->GetReach()->AdmitNavigation(url, type, false);
        return true;
    }
    // The hops of a load the program started (the lab's register request
    // sent on to its sign-in host) are that load, and are reported to the
    // owner as such; what the page starts is judged. The engine reports a
    // page's refresh and its script's navigation as redirects too: only a
    // web address's load has hops of its own, and only until its page is
    // there.
    const bool programLoad = type == NavigationTypeTyped || (type == NavigationTypeRedirect && m_bProgramLoad);
    const NavigationType asLoaded = programLoad ? NavigationTypeTyped : type;
    // What the page's interceptor would stop anyway: refused here, the page
    // stays instead of turning into an error page.
    if (m_pBridge && m_pBridge->GetReach() && !m_pBridge->GetReach()->MayNavigate(url, asLoaded))
        return false;
    if (m_fnAcceptNavigation && !m_fnAcceptNavigation(url, asLoaded, isMainFrame))
        return false;
    if (!QWebEnginePage::acceptNavigationRequest(url, type, isMainFrame))
        return false;
    // What goes ahead: a hop of the program's web load keeps it, anything
    // else ends it.
    const QString scheme = url.scheme().toLower();
    m_bProgramLoad = programLoad && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
    m_ProgramHop = m_bProgramLoad ? url : QUrl();
    if (m_pBridge && m_pBridge->GetReach())
        m_pBridge->GetReach()->AdmitNavigation(url, asLoaded, true);
    return true;
}

void CCustomWebPage::javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString& message, int line,
                                              const QString& source)
{
    if (m_fnConsole)
        m_fnConsole(QStringLiteral("%1:%2: %3").arg(source).arg(line).arg(message));
}

CBrowserView::CBrowserView(QWidget* parent) : QWebEngineView(parent) {}

void CBrowserView::contextMenuEvent(QContextMenuEvent* event)
{
    const QWebEngineContextMenuRequest* request = lastContextMenuRequest();
    const bool selection = request && !request->selectedText().isEmpty();
    const bool editable = request && request->isContentEditable();
    m_LastChoice = ContextMenuRule(selection, editable);
    switch (m_LastChoice) {
    case ContextMenuChoice::EngineMenu: {
        QMenu* menu = createStandardContextMenu();
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->popup(event->globalPos());
        break;
    }
    case ContextMenuChoice::CopySelectAll: {
        auto* menu = new QMenu(this);
        menu->setAttribute(Qt::WA_DeleteOnClose);
        menu->addAction(pageAction(QWebEnginePage::Copy));
        menu->addAction(pageAction(QWebEnginePage::SelectAll));
        menu->popup(event->globalPos());
        break;
    }
    case ContextMenuChoice::None:
        break;
    }
    event->accept();
}

} // namespace fw
