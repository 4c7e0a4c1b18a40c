#pragma once
// The page of every browser that shows the lab's pages: it gives content
// pages the external object of its host (CPageBridge), lets its owner judge
// each navigation, and its view shows context menus by one rule: selected
// text gets copy and select all, an editable field the engine's own menu,
// anything else none.

#include "ordering/scriptobject.h"

#include <QStringList>
#include <QWebEnginePage>
#include <QWebEngineView>

#include <filesystem>
#include <functional>
#include <vector>

namespace fw {

class CPageBridge;

enum class ContextMenuChoice { None, CopySelectAll, EngineMenu };
ContextMenuChoice ContextMenuRule(bool hasSelection, bool isEditable);

class CCustomWebPage : public QWebEnginePage {
    Q_OBJECT

public:
    // external: the host's external object (none: the pages get none).
    CCustomWebPage(QWebEngineProfile* profile, ScriptObjectPtr external, std::filesystem::path contentFolder,
                   QObject* parent = nullptr);
    ~CCustomWebPage() override;

    CPageBridge* GetBridge() const { return m_pBridge; }
    // The lab's hosts the pages may reach, and the folders whose pictures
    // they may show (a page with the bridge only).
    void SetLabHosts(const QStringList& hosts);
    void SetPictureFolders(std::vector<std::filesystem::path> folders);

    // Asked before a navigation goes ahead; false cancels it. None: all go.
    // A main-frame hop of the program's own load comes as NavigationTypeTyped.
    std::function<bool(const QUrl& url, NavigationType type, bool isMainFrame)> m_fnAcceptNavigation;
    // Messages of the pages' scripts (for the log); none: dropped.
    std::function<void(const QString& message)> m_fnConsole;

protected:
    bool acceptNavigationRequest(const QUrl& url, NavigationType type, bool isMainFrame) override;
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel level, const QString& message, int line,
                                  const QString& source) override;
    bool javaScriptPrompt(const QUrl& securityOrigin, const QString& message, const QString& defaultValue,
                          QString* result) override;

private:
    CPageBridge* m_pBridge = nullptr;
    bool m_bProgramLoad = false;   // the main frame's load in flight is the program's
    QUrl m_ProgramHop;             // and its last hop
};

class CBrowserView : public QWebEngineView {
    Q_OBJECT

public:
    explicit CBrowserView(QWidget* parent = nullptr);

    // The menu the last context menu request led to (for tests).
    ContextMenuChoice LastMenuChoice() const { return m_LastChoice; }

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    ContextMenuChoice m_LastChoice = ContextMenuChoice::None;
};

} // namespace fw
