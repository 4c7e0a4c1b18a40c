#pragma once
// The top web view: the content package's pages and the lab's answers in a
// browser with a profile of its own (nothing cached, the lab's agent text).
// A page name shows that page of the content folder; an empty name sends
// the online request of the state (register, import, finalize). A shown
// XML answer from the origin of the request's address goes to the order's
// answer handling; HTTP errors end in the error question.

#include "ordering/onlineorder.h"
#include "ordering/scripthost.h"
#include "ordering/windows/custompage.h"

#include <QPointer>
#include <QUrl>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>

class QLabel;
class QTimer;
class QWebEngineLoadingInfo;
class QWebEngineProfile;

namespace fw {

class CXmlNode;
struct CPageHostLink;

class COnlineView : public CBrowserView, public IOnlineOrderView {
    Q_OBJECT

public:
    // What the view acts on; every part may be missing (then that part does
    // nothing).
    struct Links {
        IPageCommandFrame* frame = nullptr;
        IOnlineOrderDocument* document = nullptr;
        IOnlineRequestSource* requests = nullptr;
        // Makes the request of a state in place of requests, when given.
        std::function<COnlineRequest(int32_t state)> makeRequest;
        // The main frame's guard before a navigation: may the main view be
        // left? When it may, the view is closed (unless cached).
        std::function<bool()> canLeaveMainView;
        std::function<void()> closeMainView;
        // The program's log; none: nothing is written.
        std::function<void(const std::string&)> log;
        // "PROGVERSION" of the configuration.
        std::string progVersion;
        // The user name of the stored login (Options); none: the lab's
        // sign-in form is left as it comes.
        std::function<std::string()> loginUser;
        // The stick's dialogs (IDOK = 1 goes on; the chosen unit in drive);
        // none: the USB road is cancelled.
        std::function<int()> runPrepareUsb;
        std::function<int(std::string& drive)> runSelectUsb;
        // Tells the upload service the session the lab issued for the
        // upload road, as soon as it is known, so that it is this user's
        // (0, or an errno value); called on a thread of the view's own.
        std::function<int(const std::string& session, const std::atomic<bool>* cancel)> bindUploadSession;
        // How long a page may take to load before the customer is told and
        // sent back to the cart; 0: no limit.
        int loadTimeoutMs = kDefaultLoadTimeoutMs;
    };
    static constexpr int kDefaultLoadTimeoutMs = 90000;

    explicit COnlineView(Links links, QWidget* parent = nullptr);
    ~COnlineView() override;

    // Stores page and state and sends the request now / after a posted
    // message (IOnlineOrderView's too).
    void Navigate(const std::string& page, int32_t state) override;
    void NavigateLater(const std::string& page, int32_t state) override;
    void SendRequest();

    CCustomWebPage* Page() const { return m_pPage; }
    QWebEngineProfile* Profile() const { return m_pProfile; }
    CScriptHost& Host() { return *m_pHost; }
    const std::string& GetPageName() const { return m_strPage; }
    // The engine's own user agent, and the lab's agent text made from it.
    const std::string& GetEngineUserAgent() const { return m_strEngineAgent; }
    const std::string& GetAgentText() const { return m_strAgent; }
    // The address of the last online request; empty for pages.
    const QUrl& GetRequestUrl() const { return m_RequestUrl; }

    // IOnlineOrderView.
    int32_t GetOnlineState() const override { return m_nState; }
    void RepeatRequest() override { SendRequest(); }
    void PostToView(uint32_t message, int32_t wParam) override;
    void NavigateBlank() override;
    void LogState(const std::string& text) override;
    void ShowErrorText(const std::string& text) override;
    void ShowPlainMessage(const std::string& text) override;
    int AskMessageBox(const std::string& textKey, const std::string& captionKey, uint32_t style) override;
    int AskMessageBoxWith(const std::string& textKey, const std::string& value, uint32_t style) override;
    int AskMessageBoxWithValues(const std::string& textKey, const std::vector<std::string>& values,
                                uint32_t style) override;
    int RunPrepareUsbDialog() override;
    int RunSelectUsbDialog(std::string& drive) override;

    // The script that reads a shown XML answer: its markup, or null when
    // the document is no XML.
    static const char* XmlMarkupScript();
    // Whether an answer shown at url may be taken for the request sent to
    // requestUrl: same scheme, host and port.
    static bool IsSameOrigin(const QUrl& url, const QUrl& requestUrl);
    // The script that puts the user name into the empty "Email" fields of
    // the lab's sign-in form (the name the register request carries it by).
    static QString FillLoginUserScript(const std::string& user);

signals:
    // An answer was read (after the answer handling ran).
    void answerHandled();

public:
    // Whether the window's last picture covers it while the next page loads.
    bool IsAnswerCovered() const;
    // The page a navigation would show while the main view is asked whether
    // it may be left; empty otherwise.
    const QUrl& LeavingFor() const { return m_LeavingFor; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;

private:
    void OnLoadingChanged(const QWebEngineLoadingInfo& info);
    // The page's renderer ended, or its load took too long: the customer is
    // told and goes back to the cart, never left on a page that cannot
    // answer.
    void OnPageLost(bool rendererEnded);
    void StartLoadTimer();
    // The busy cursor while a page the customer waits for loads: the old
    // page stays on screen until the next has loaded.
    void ShowBusy(bool busy);
    void OnLoadFinished(bool ok);
    void OnPageLoaded(const QUrl& shown, bool ok, uint64_t serial);
    void LoadAskedFor(const QUrl& url);
    void AwaitPageAskedFor(uint64_t serial);
    void OnMarkup(const QUrl& shownUrl, const QString& markup);
    void FillLoginUser(const QUrl& shown);
    // The lab's payment page of an imported order: what it asks is noted.
    void NoteChargedAmount(const QUrl& shown);
    bool AcceptNavigation(const QUrl& url, bool isMainFrame, bool coverBeforeClosing = false);
    // The lab's XML answers and the blank page after them are the program's
    // to read, and a view closed for the next page leaves nothing to see:
    // the customer keeps seeing the window as it was until the next page
    // has loaded.
    void CoverAnswer();
    // Covers the area with nothing: what the page showed is done with.
    void CoverWithNothing();
    void Uncover();
    COnlineRequest MakeRequest(int32_t state);

    // The upload session told to the service, on a thread of its own: the
    // service may be busy, the window never waits for it.
    void BindUploadSession();
    void StopBinding();

    Links m_Links;
    std::atomic<bool> m_bindCancel {false};
    std::thread m_bindThread;
    QPointer<QLabel> m_pCover;
    QTimer* m_pLoadTimer = nullptr;
    // The load that was lost (its failure asks nothing more), and whether
    // the customer is being told.
    uint64_t m_nLostSerial = UINT64_MAX;
    bool m_bTellingLoss = false;
    bool m_bBusy = false;
    std::unique_ptr<CScriptHost> m_pHost;
    std::unique_ptr<CPageHostLink> m_pLink;
    std::unique_ptr<COnlineOrder> m_pOrder;
    QWebEngineProfile* m_pProfile = nullptr;
    CCustomWebPage* m_pPage = nullptr;
    std::string m_strPage;
    int32_t m_nState = STATE_NONE;
    bool m_bInitialised = false;
    bool m_bNavigated = false;
    bool m_bLoadFailed = false;
    // Counts the loads begun (ours when asked for, every one when it starts):
    // what a finished load's scripts found holds only while it is unchanged.
    uint64_t m_nLoadSerial = 0;
    // The page shown when the program asked for the next, until that load
    // is seen to start or end. The engine may report the end of the page
    // left (still loading when the next was asked for) and not the start
    // or end of the next.
    QUrl m_LeftPage;
    uint64_t m_nAwaitedSerial = UINT64_MAX;   // the load whose page was handled without its end
    // The last page the program loads, the blank page between an answer
    // and the next request included.
    QUrl m_AskedFor;
    std::string m_strEngineAgent;
    std::string m_strAgent;
    QUrl m_RequestUrl;
    QUrl m_LeavingFor;
};

} // namespace fw
