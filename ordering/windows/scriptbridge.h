#pragma once
// window.external in the browser engine. One generated script, injected into
// each page's main frame before the page's own scripts, defines the external
// object and the proxies of the objects it hands out (methods as functions,
// property gets as getters) from the member tables; each call is a
// synchronous request to the bridge's URL scheme, answered here by the one
// dispatcher. Only pages of the page's content folder get a working object:
// the script defines nothing elsewhere, and the answer side checks the
// caller's address and origin again.

#include "ordering/scriptobject.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineUrlSchemeHandler>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <unordered_map>
#include <vector>

class QWebEnginePage;
class QWebEngineProfile;
class QWebEngineUrlRequestJob;

namespace fw {

inline constexpr const char* kScriptBridgeScheme = "fwexternal";

// Registers the bridge's scheme with the engine and gives the engine the
// switches that shut what no page of the program may have; starts the gate
// every connection of the engine goes through, which lets one go only to
// an address a page's reach let a request go to. Must run before the
// application object is made (the program's wiring and each test program).
void PrepareWebEngine();

// Whether url is a page inside folder (a local file below it, after
// resolving "..", links and the like).
bool IsPageInFolder(const QUrl& url, const std::filesystem::path& folder);

// What a local document in a page of the program may reach: its content
// folder (as documents, its HTML pages only), the bridge's scheme and the
// lab's own hosts; and, as pictures only, the picture files of the folders
// the program names pictures from (the catalogue's, the saved products').
// The program's own loads and what the pages of the lab's servers load are
// not restricted here. What it lets go opens the engine's gate to that
// address (PrepareWebEngine); a page without a reach reaches no server.
class CPageReach : public QWebEngineUrlRequestInterceptor {
    Q_OBJECT

public:
    CPageReach(QWebEnginePage* page, std::filesystem::path contentFolder, QObject* parent = nullptr);

    void SetContentFolder(std::filesystem::path folder) { m_ContentFolder = std::move(folder); }
    // Host names of the lab's addresses (any case).
    void SetLabHosts(const QStringList& hosts);
    const QStringList& GetLabHosts() const { return m_LabHosts; }
    void SetPictureFolders(std::vector<std::filesystem::path> folders);

    // Whether a local document's request to url of the given kind may go.
    static bool MayReach(const QUrl& url, QWebEngineUrlRequestInfo::ResourceType type,
                         const std::filesystem::path& contentFolder, const QStringList& labHosts,
                         const std::vector<std::filesystem::path>& pictureFolders);

    // Whether the page's main frame may go to url now: the interceptor's
    // rule for a main-frame load.
    bool MayNavigate(const QUrl& url, QWebEnginePage::NavigationType type) const;
    // Opens the engine's gate to a frame's navigation the page accepted,
    // where this reach lets it go. The engine follows a redirect before the
    // request is judged here, so its connection may reach the gate first.
    void AdmitNavigation(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) const;

    void interceptRequest(QWebEngineUrlRequestInfo& info) override;

private:
    bool ShowsLocalDocument() const;
    bool MayFrameGo(const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) const;
    bool MayRequest(const QWebEngineUrlRequestInfo& info) const;

    QPointer<QWebEnginePage> m_pPage;
    std::filesystem::path m_ContentFolder;
    QStringList m_LabHosts;
    std::vector<std::filesystem::path> m_PictureFolders;
};

// The hosts of the given addresses, lower case, each once; addresses that
// are no http(s) address give none.
QStringList HostsOfAddresses(const std::vector<std::string>& addresses);

// The bridge of one page: its secret address, its external object and the
// objects handed out to it, kept alive for as long as the page may use them.
class CPageBridge : public QObject {
    Q_OBJECT

public:
    // Installs the script and the scheme handler (once per profile); the
    // bridge is a child of page.
    CPageBridge(QWebEnginePage* page, ScriptObjectPtr external, std::filesystem::path contentFolder);
    ~CPageBridge() override;

    const ScriptObjectPtr& GetExternal() const { return m_pExternal; }
    const std::filesystem::path& GetContentFolder() const { return m_ContentFolder; }
    void SetContentFolder(std::filesystem::path folder);
    void SetLabHosts(const QStringList& hosts);
    void SetPictureFolders(std::vector<std::filesystem::path> folders);
    CPageReach* GetReach() const { return m_pReach; }
    // Objects handed to the page and not yet dropped (the external counts).
    size_t GetHandleCount() const { return m_Handles.size(); }
    // Calls that wait for their answer.
    int GetPendingCount() const { return m_nPending; }

    // The script of a page: window.external from the member table of the
    // external object, calling the bridge at token.
    static QString BuildScript(const QString& token, ScriptMembers externalMembers, const QUrl& contentFolderUrl);
    // The script of every frame: no WebRTC, and a local document's content
    // security policy naming its folder's schemes and the lab's hosts.
    static QString BuildGuardScript(const QStringList& labHosts);

    // The scheme handler's call: answers job now or, for a waiting member,
    // when it is done.
    void HandleRequest(QWebEngineUrlRequestJob* job);

    // The page's prompt: a read (a property, or a method whose row says it
    // only reads) that answers at once, answered into result; NotBridge for
    // a prompt of the page's own.
    enum class PromptAnswer { NotBridge, Answered, Refused };
    PromptAnswer AnswerPrompt(const QUrl& origin, const QString& message, const QString& request, QString* result);

private:
    struct BridgeCall {
        ScriptObjectPtr object;
        std::string name;
        ScriptKind kind = ScriptKind::Method;
        std::vector<CScriptValue> args;
    };
    enum class CallParse { Ok, Invalid, Gone };
    // origin: the caller's, as the engine reports it (a request's initiator,
    // a prompt's security origin).
    bool MayCall(const QUrl& origin) const;
    // Whether the shown document lies in the content folder, judged once a
    // document: the judgement walks the file system, and a cart page asks
    // hundreds of calls.
    bool ShowsContentPage() const;
    CallParse ParseCall(const QUrl& url, BridgeCall& call) const;

    void InstallScript();
    // A new document: objects handed to the old one are let go.
    void DropHandles();
    int64_t HandleOf(const ScriptObjectPtr& object);
    QByteArray Encode(const CScriptValue& value);

    QPointer<QWebEnginePage> m_pPage;
    CPageReach* m_pReach = nullptr;
    ScriptObjectPtr m_pExternal;
    std::filesystem::path m_ContentFolder;
    mutable std::optional<std::pair<QUrl, bool>> m_PageJudged;
    QString m_strToken;
    std::unordered_map<int64_t, ScriptObjectPtr> m_Handles;
    std::map<const IScriptObject*, int64_t> m_HandleIds;
    int64_t m_nNextHandle = 1;
    int m_nPending = 0;
    std::set<const bool*> m_bWaiting;
};

// The profile's one handler of the scheme: finds the page's bridge by the
// request's token.
class CScriptBridgeHandler : public QWebEngineUrlSchemeHandler {
    Q_OBJECT

public:
    static void InstallOn(QWebEngineProfile* profile);
    void requestStarted(QWebEngineUrlRequestJob* job) override;

    static void Register(const QString& token, CPageBridge* bridge);
    static void Unregister(const QString& token);

private:
    using QWebEngineUrlSchemeHandler::QWebEngineUrlSchemeHandler;
};

} // namespace fw
