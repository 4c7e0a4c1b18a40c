#include "ordering/windows/onlineview.h"

#include "catalogue/contentfiles.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "ordering/ordercalculation.h"
#include "ordering/windows/browserdialog.h"
#include "ordering/windows/pagehost.h"
#include "platform/qt/postmessage.h"

#include <QApplication>
#include <QJsonArray>
#include <QLabel>
#include <QJsonDocument>
#include <QMessageBox>
#include <QTimer>
#include <QWebEngineHttpRequest>
#include <QWebEngineLoadingInfo>
#include <QWebEngineProfile>

#include <system_error>

namespace fw {

namespace {

// The commands of a view without a main frame do nothing.
class CNoFrame : public IPageCommandFrame {
public:
    bool HasMainFrame() const override { return false; }
    bool HasViewClass(const std::string&) const override { return false; }
    int SwitchView(const std::string&) override { return 0; }
    void ShowPanes(int, int, int) override {}
    void DestroyCachedViews() override {}
    int NavigatePage(const std::string&) override { return 0; }
    void RunHtmlDialog(const std::string&) override {}
    void RunPricelistDialog() override {}
    void RunOptionsDialog() override {}
    void RunAboutDialog() override {}
    int GetDeliveryKind() const override { return 0; }
    int GetOsVersionCode() const override { return 0; }
    std::string GetSetting(const std::string&) const override { return {}; }
    void Log(const std::string&) override {}
};

CNoFrame g_NoFrame;

QUrl ContentPage(const std::string& page)
{
    const std::filesystem::path folder = ContentFolder();
    const std::filesystem::path file = folder.empty() ? folder : MakeContentPath(folder, page);
    return file.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

} // namespace

const char* COnlineView::XmlMarkupScript()
{
    // The engine shows an XML answer in its viewer: the document's own
    // markup sits under this element.
    return R"JS((function () {
  if (!/xml/i.test(String(document.contentType || ''))) return null;
  var source = document.getElementById('webkit-xml-viewer-source-xml');
  var s = new XMLSerializer();
  if (!source) return document.documentElement ? s.serializeToString(document.documentElement) : null;
  var parts = [];
  for (var n = source.firstChild; n; n = n.nextSibling)
    if (n.nodeType === 1) parts.push(s.serializeToString(n));
  return parts.join('');
})())JS";
}

bool COnlineView::IsSameOrigin(const QUrl& url, const QUrl& requestUrl)
{
    if (!url.isValid() || !requestUrl.isValid() || url.isLocalFile() || requestUrl.isLocalFile())
        return false;
    return url.scheme().compare(requestUrl.scheme(), Qt::CaseInsensitive) == 0 &&
           url.host().compare(requestUrl.host(), Qt::CaseInsensitive) == 0 &&
           url.port(url.scheme() == QLatin1String("https") ? 443 : 80) ==
               requestUrl.port(requestUrl.scheme() == QLatin1String("https") ? 443 : 80);
}

QString COnlineView::FillLoginUserScript(const std::string& user)
{
    // The name goes in as a JSON string, never as script text.
    const QByteArray name = QJsonDocument(QJsonArray {QString::fromStdString(user)}).toJson(QJsonDocument::Compact);
    return QStringLiteral("(function (u) { var f = document.querySelectorAll('input[name=\"Email\"]');"
                          " for (var i = 0; i < f.length; ++i) if (!f[i].value) f[i].value = u; })(") +
           QString::fromUtf8(name) + QStringLiteral("[0])");
}

COnlineView::COnlineView(Links links, QWidget* parent) : CBrowserView(parent), m_Links(std::move(links))
{
    InstallScriptMessageBox();
    m_pHost = std::make_unique<COnlineViewHost>(m_Links.frame ? *m_Links.frame : g_NoFrame);
    m_pHost->m_fnPost = [this](uint32_t message) { return PostWindowMessage(this, message); };
    m_pHost->m_fnRedraw = [this] { update(); };
    m_pLink = std::make_unique<CPageHostLink>(*m_pHost);
    if (m_Links.document)
        m_pOrder = std::make_unique<COnlineOrder>(*this, *m_Links.document);

    // A profile of its own: nothing cached, the lab's agent text.
    m_pProfile = new QWebEngineProfile(this);
    m_pProfile->setHttpCacheType(QWebEngineProfile::NoCache);
    m_strEngineAgent = m_pProfile->httpUserAgent().toStdString();
    m_strAgent = MakeLabAgentText(m_strEngineAgent, m_Links.progVersion);
    m_pProfile->setHttpUserAgent(QString::fromStdString(m_strAgent));

    m_pPage = new CCustomWebPage(m_pProfile, m_pLink->external, ContentFolder(), this);
    if (m_Links.document) {
        IOnlineOrderDocument* document = m_Links.document;
        m_pPage->SetLabHosts(LabHosts([document](std::string_view key) { return document->GetConfigValue(key); }));
    } else {
        m_pPage->SetLabHosts(LabHosts());
    }
    m_pPage->SetPictureFolders(PictureFolders());
    m_pPage->m_fnAcceptNavigation = [this](const QUrl& url, QWebEnginePage::NavigationType type, bool isMainFrame) {
        // The program's own loads asked about the main view when they were
        // made; the engine reports them only later, when another view may
        // have been opened meanwhile.
        if (type == QWebEnginePage::NavigationTypeTyped)
            return true;
        if (!AcceptNavigation(url, isMainFrame))
            return false;
        // A lab page that sends on (its sign-in form) is answered in XML too.
        if (isMainFrame && m_nState != STATE_NONE &&
            (url.scheme() == QLatin1String("http") || url.scheme() == QLatin1String("https")))
            CoverAnswer();
        return true;
    };
    setPage(m_pPage);
    m_pLoadTimer = new QTimer(this);
    m_pLoadTimer->setSingleShot(true);
    // A coarse timer may end the wait up to 5 % early; the customer is promised the whole time.
    m_pLoadTimer->setTimerType(Qt::PreciseTimer);
    connect(m_pLoadTimer, &QTimer::timeout, this, [this] { OnPageLost(false); });
    connect(m_pPage, &QWebEnginePage::renderProcessTerminated, this,
            [this](QWebEnginePage::RenderProcessTerminationStatus, int) { OnPageLost(true); });
    connect(m_pPage, &QWebEnginePage::loadingChanged, this, &COnlineView::OnLoadingChanged);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &COnlineView::OnLoadFinished);
    m_pPage->load(QUrl(QStringLiteral("about:blank")));
}

COnlineView::~COnlineView()
{
    StopBinding();
    ShowBusy(false);
    delete m_pCover.data();
    // The page goes before its profile and the host whose object it holds;
    // its end is no loss to tell.
    m_pPage->disconnect(this);
    setPage(nullptr);
    delete m_pPage;
    m_pPage = nullptr;
}

void COnlineView::BindUploadSession()
{
    if (!m_Links.bindUploadSession || !m_Links.document)
        return;
    const std::string session = m_Links.document->GetOnlineOrderState().uploadSession;
    if (session.empty())
        return;
    StopBinding();
    m_bindCancel = false;
    try {
        m_bindThread = std::thread([bind = m_Links.bindUploadSession, session, cancel = &m_bindCancel] {
            bind(session, cancel);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the hand-over binds it.
    }
}

void COnlineView::StopBinding()
{
    m_bindCancel = true;
    if (m_bindThread.joinable())
        m_bindThread.join();
}

void COnlineView::Navigate(const std::string& page, int32_t state)
{
    m_bNavigated = true;
    m_strPage = page;
    m_nState = state;
    SendRequest();
}

void COnlineView::NavigateLater(const std::string& page, int32_t state)
{
    m_bNavigated = true;
    m_strPage = page;
    m_nState = state;
    PostWindowMessage(this, kMsgSendLater);
}

void COnlineView::SendRequest()
{
    if (!m_strPage.empty()) {
        const QUrl url = ContentPage(m_strPage);
        LogState("Request sent:\r\nURL=" + (url.isEmpty() ? m_strPage : url.toString().toStdString()) +
                 "\r\nPOSTDATA=");
        m_RequestUrl = QUrl();
        if (url.isEmpty()) {
            LogState("Not a page of the content folder: " + m_strPage);
            return;
        }
        if (!AcceptNavigation(url, true, true)) {
            Uncover();
            return;
        }
        LoadAskedFor(url);
        m_pPage->load(url);
        return;
    }
    if ((!m_Links.requests && !m_Links.makeRequest) || m_nState == STATE_NONE)
        return;
    if (m_nState == STATE_REGISTER && m_pOrder && m_pOrder->SkipSignIn())
        return;
    // A paid order is delivered, never imported (and charged) a second time;
    // nor is an order the lab may have been paid for already.
    if (m_nState == STATE_IMPORT && m_pOrder &&
        (m_pOrder->HoldPaidOrder() || !m_pOrder->MayImport([this] { return MakeRequest(STATE_IMPORT).postData; })))
        return;
    COnlineRequest request = MakeRequest(m_nState);
    // Recorded on disk before the lab can show its payment page.
    if (m_nState == STATE_IMPORT && m_pOrder && !request.url.empty() &&
        !m_pOrder->NoteImport(request.postData, &request.url))
        return;
    if (m_nState == STATE_IMPORT && m_pOrder)
        request.logText = MaskSecretsForLog("Request sent:\r\nURL=" + request.url + "\r\nPOSTDATA=" + request.postData);
    LogState(request.logText);
    const QUrl url(QString::fromStdString(request.url));
    if (request.url.empty() || !url.isValid())
        return;
    if (!AcceptNavigation(url, true))
        return;
    m_RequestUrl = url;
    QWebEngineHttpRequest http(url, request.post ? QWebEngineHttpRequest::Post : QWebEngineHttpRequest::Get);
    http.setHeader(QByteArrayLiteral("User-Agent"), QByteArray::fromStdString(m_strAgent));
    if (request.post)
        http.setPostData(QByteArray::fromStdString(request.postData));
    CoverAnswer();
    LoadAskedFor(url);
    m_pPage->load(http);
}

COnlineRequest COnlineView::MakeRequest(int32_t state)
{
    return m_Links.makeRequest ? m_Links.makeRequest(state) : MakeOnlineRequest(state, *m_Links.requests);
}

bool COnlineView::AcceptNavigation(const QUrl& url, bool isMainFrame, bool coverBeforeClosing)
{
    // A script address runs in the page and leaves nothing.
    if (!isMainFrame || url.scheme().compare(QLatin1String("javascript"), Qt::CaseInsensitive) == 0)
        return true;
    if (m_Links.canLeaveMainView) {
        m_LeavingFor = url;
        const bool leave = m_Links.canLeaveMainView();
        m_LeavingFor = QUrl();
        if (!leave)
            return false;
    }
    // Taken once the question about leaving (which may bring the product it
    // is about into sight) is answered, and before the main view closes.
    if (coverBeforeClosing)
        CoverAnswer();
    if (m_Links.closeMainView)
        m_Links.closeMainView();
    return true;
}

void COnlineView::StartLoadTimer()
{
    if (m_Links.loadTimeoutMs > 0)
        m_pLoadTimer->start(m_Links.loadTimeoutMs);
}

void COnlineView::ShowBusy(bool busy)
{
    if (busy == m_bBusy)
        return;
    // A wait the program already shows (a product being saved on the way to
    // the cart) is sign enough, and ends as its own.
    if (busy && QApplication::overrideCursor())
        return;
    m_bBusy = busy;
    if (busy)
        QApplication::setOverrideCursor(Qt::BusyCursor);
    else
        QApplication::restoreOverrideCursor();
}

void COnlineView::OnPageLost(bool rendererEnded)
{
    m_pLoadTimer->stop();
    ShowBusy(false);
    if (m_bTellingLoss || !m_bInitialised)
        return;
    m_nLostSerial = m_nLoadSerial;
    LogState(rendererEnded ? "The page's renderer ended: " + MaskSecretsForLog(m_pPage->url().toString().toStdString())
                           : "The page did not load within " + std::to_string(m_Links.loadTimeoutMs / 1000) +
                                 " s: " + MaskSecretsForLog(m_pPage->requestedUrl().toString().toStdString()));
    if (!rendererEnded)
        m_pPage->triggerAction(QWebEnginePage::Stop);
    // Told from the event loop, not inside the engine's signal.
    m_bTellingLoss = true;
    QPointer<COnlineView> self(this);
    QTimer::singleShot(0, this, [self, rendererEnded] {
        if (!self)
            return;
        self->CoverWithNothing();
        self->AskMessageBox(rendererEnded ? "ONLINE_PAGE_ENDED" : "ONLINE_PAGE_TIMEOUT", "DLG_ALL_MSGBOX_ERROR_HEAD", 0);
        if (!self)
            return;
        self->m_bTellingLoss = false;
        // A paid order stays kept: the next check-out delivers it.
        self->Navigate("shoppingcart.htm", STATE_NONE);
    });
}

void COnlineView::OnLoadingChanged(const QWebEngineLoadingInfo& info)
{
    if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus) {
        m_bLoadFailed = false;
        ++m_nLoadSerial;
        m_LeftPage = QUrl();
        StartLoadTimer();
        ShowBusy(isVisible());
        return;
    }
    m_pLoadTimer->stop();
    ShowBusy(false);
    if (info.status() != QWebEngineLoadingInfo::LoadFailedStatus)
        return;
    if (m_bTellingLoss || m_nLostSerial == m_nLoadSerial)
        return;   // the customer is told already
    // What the server shows with an error is no answer: the question is.
    m_bLoadFailed = true;
    if (info.errorDomain() == QWebEngineLoadingInfo::HttpStatusCodeDomain && info.errorCode() > 0) {
        LogState("HTTP return code " + std::to_string(info.errorCode()) + " for " +
                 MaskSecretsForLog(info.url().toString().toStdString()));
    }
    // Failures of our own requests end in the question; a page that went
    // wrong is left to its own error page.
    if (m_strPage.empty() && m_nState != STATE_NONE && info.errorCode() != 0)
        PostToView(kMsgOrderError, 3);
}

void COnlineView::OnLoadFinished(bool ok)
{
    if (!m_bInitialised) {
        m_bInitialised = true;
        // The start page, unless the program sent the view somewhere already.
        if (!m_bNavigated)
            PostToView(kMsgOnlineReset, 0);
        return;
    }
    // Handled already, its end not waited for.
    if (m_nAwaitedSerial == m_nLoadSerial)
        return;
    // The end of the page left, which had not ended its load when the next
    // was asked for: the next is handled once it has loaded.
    if (!m_LeftPage.isEmpty() && m_pPage->url() == m_LeftPage) {
        AwaitPageAskedFor(m_nLoadSerial);
        return;
    }
    m_LeftPage = QUrl();
    if (m_bLoadFailed) {
        // Our own request's failure ends in the question and a page after
        // it; a page that went wrong shows its own error.
        if (!m_strPage.empty() || m_nState == STATE_NONE)
            Uncover();
        return;
    }
    const QUrl shown = m_pPage->url();
    // The blank page between an answer and the next page stays covered. A
    // request made while the blank page was still on its way may load with
    // no load of its own reported: its page is handled once it shows.
    if (shown.scheme() == QLatin1String("about")) {
        if (!m_AskedFor.isEmpty() && m_AskedFor.scheme() != QLatin1String("about")) {
            m_LeftPage = shown;
            AwaitPageAskedFor(m_nLoadSerial);
        }
        return;
    }
    OnPageLoaded(shown, ok, m_nLoadSerial);
}

void COnlineView::LoadAskedFor(const QUrl& url)
{
    ++m_nLoadSerial;
    m_AskedFor = url;
    StartLoadTimer();
    const QUrl shown = m_pPage->url();
    m_LeftPage = shown != url && shown.scheme() != QLatin1String("about") ? shown : QUrl();
}

void COnlineView::AwaitPageAskedFor(uint64_t serial)
{
    QPointer<COnlineView> self(this);
    QTimer::singleShot(100, this, [self, serial] {
        const auto waiting = [self, serial] {
            return self && self->m_nLoadSerial == serial && !self->m_LeftPage.isEmpty();
        };
        if (!waiting())
            return;
        if (self->m_pPage->url() == self->m_LeftPage) {
            self->AwaitPageAskedFor(serial);
            return;
        }
        self->m_pPage->runJavaScript(QStringLiteral("document.readyState"), [self, serial, waiting](const QVariant& state) {
            if (!waiting())
                return;
            if (state.toString() != QLatin1String("complete")) {
                self->AwaitPageAskedFor(serial);
                return;
            }
            self->m_LeftPage = QUrl();
            self->m_nAwaitedSerial = serial;
            // Its page has loaded, whether or not its end is reported.
            self->m_pLoadTimer->stop();
            self->ShowBusy(false);
            self->OnPageLoaded(self->m_pPage->url(), true, serial);
        });
    });
}

void COnlineView::OnPageLoaded(const QUrl& shown, bool ok, uint64_t serial)
{
    QPointer<COnlineView> self(this);
    m_pPage->runJavaScript(QString::fromLatin1(XmlMarkupScript()), [self, shown, ok, serial](const QVariant& markup) {
        if (!self)
            return;
        // Handled from the event loop, not inside the engine's callback:
        // the answer may open dialogs.
        const QString text = markup.isNull() ? QString() : markup.toString();
        const bool isXml = !markup.isNull();
        QTimer::singleShot(0, self, [self, shown, text, isXml, ok, serial] {
            if (!self)
                return;
            if (isXml) {
                self->OnMarkup(shown, text);
                return;
            }
            self->FillLoginUser(shown);
            self->NoteChargedAmount(shown);
            // A local page that does not take over the view shows it alone.
            const auto judge = [self, ok, serial](const QVariant& answer) {
                if (!self)
                    return;
                // A load cut short by the next one, or an answer that comes
                // once another load began, is of no page shown (it may come
                // from the next page before its scripts ran); laying the
                // window out for it would drop the views the next page keeps
                // (the designer with its work): that page is judged itself.
                // On a busy machine the end of one load may be told after the
                // next page's document came: only a document that has loaded
                // whole is judged.
                const QVariantList facts = answer.toList();
                const bool whole = facts.size() == 2 && facts[1].toString() == QLatin1String("complete");
                if (whole && facts[0].toString() == QLatin1String("undefined") && ok && self->m_nLoadSerial == serial)
                    self->m_pHost->QueueCommand(CScriptCommand{"EPMaximizeHTMLPage", {}});
                // After the page's own commands, which lay the window out.
                QMetaObject::invokeMethod(
                    self, [self] { if (self) self->Uncover(); }, Qt::QueuedConnection);
            };
            self->m_pPage->runJavaScript(QStringLiteral("[typeof OnLoadExternal, document.readyState]"), judge);
        });
    });
}

void COnlineView::FillLoginUser(const QUrl& shown)
{
    // The lab asks for a login the program did not have whole: the user
    // name from Options goes into its form, on the lab's own page only and
    // where a login may travel at all.
    if (!m_Links.loginUser || m_nState != STATE_REGISTER || !m_strPage.empty() || !IsSameOrigin(shown, m_RequestUrl) ||
        !MayCarryLogin(shown.toString().toStdString()))
        return;
    const std::string user = m_Links.loginUser();
    if (!user.empty())
        m_pPage->runJavaScript(FillLoginUserScript(user));
}

void COnlineView::NoteChargedAmount(const QUrl& shown)
{
    // The lab's own payment page marks the amount it asks and its number of
    // the order; the record holds them, not the cart's calculation.
    if (!m_pOrder || !m_pOrder->HasImportedOrder() || (m_nState != STATE_IMPORT && m_nState != STATE_RESUME) ||
        !m_strPage.empty() || !IsSameOrigin(shown, m_RequestUrl))
        return;
    QPointer<COnlineView> self(this);
    m_pPage->runJavaScript(
        QStringLiteral("(function () { function t(id) { var e = document.getElementById(id);"
                       " return e ? String(e.textContent) : ''; } return [t('amount'), t('order')]; })()"),
        [self](const QVariant& texts) {
            const QVariantList shown = texts.toList();
            if (self && self->m_pOrder && shown.size() == 2)
                self->m_pOrder->NoteChargedAmount(shown[0].toString().toStdString(), shown[1].toString().toStdString());
        });
}

void COnlineView::OnMarkup(const QUrl& shownUrl, const QString& markup)
{
    // Only the server we asked may answer; anything else shown here (a
    // page that went on elsewhere, a redirect away) is no answer.
    if (!IsSameOrigin(shownUrl, m_RequestUrl)) {
        LogState("Ignored an XML document from " + MaskSecretsForLog(shownUrl.toString().toStdString()));
        return;
    }
    const std::string bytes = markup.toStdString();
    std::unique_ptr<CXmlNode> copy;
    CXmlNode* target = nullptr;
    if (ImportMsxmlNode(bytes, target, &copy) == 0 && copy)
        LogState(MaskSecretsForLog("Response received:\r\n" + XmlNodeToText(copy.get())));
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlBuffer(bytes, root) != 0)
        root.reset();
    if (m_pOrder) {
        // The answer handling reads the elements under the document element.
        m_pOrder->OnResponse(root.get());
    }
    emit answerHandled();
}

void COnlineView::CoverAnswer()
{
    if (IsAnswerCovered())
        return;
    // The whole area the view shares with the main view. Nothing to cover
    // where nothing is shown, and grabbing a hidden window lays it out anew.
    QWidget* area = parentWidget() ? parentWidget() : this;
    if (!area->isVisible())
        return;
    if (!m_pCover) {
        m_pCover = new QLabel(area);
        m_pCover->setAlignment(Qt::AlignLeft | Qt::AlignTop);
        m_pCover->setAutoFillBackground(true);
        // Only a picture: what is clicked is what lies below.
        m_pCover->setAttribute(Qt::WA_TransparentForMouseEvents);
        if (area != this)
            area->installEventFilter(this);
    }
    m_pCover->hide();
    const QPixmap shown = area->grab();
    QPalette palette = m_pCover->palette();
    const QImage corner = shown.isNull() ? QImage() : shown.copy(0, 0, 1, 1).toImage();
    palette.setColor(QPalette::Window, corner.isNull() ? QColor(Qt::white) : corner.pixelColor(0, 0));
    m_pCover->setPalette(palette);
    m_pCover->setPixmap(shown);
    m_pCover->setGeometry(area->rect());
    m_pCover->raise();
    m_pCover->show();
}

void COnlineView::CoverWithNothing()
{
    CoverAnswer();
    if (!IsAnswerCovered())
        return;
    QPalette palette = m_pCover->palette();
    palette.setColor(QPalette::Window, Qt::white);
    m_pCover->setPalette(palette);
    m_pCover->setPixmap(QPixmap());
}

void COnlineView::Uncover()
{
    if (m_pCover)
        m_pCover->hide();
}

bool COnlineView::IsAnswerCovered() const
{
    return m_pCover && !m_pCover->isHidden();
}

bool COnlineView::eventFilter(QObject* watched, QEvent* e)
{
    if (e->type() == QEvent::Resize && m_pCover && watched == m_pCover->parentWidget())
        m_pCover->setGeometry(m_pCover->parentWidget()->rect());
    return CBrowserView::eventFilter(watched, e);
}

void COnlineView::PostToView(uint32_t message, int32_t wParam)
{
    PostWindowMessage(this, message, static_cast<MsgWParam>(wParam));
}

void COnlineView::NavigateBlank()
{
    const QUrl blank(QStringLiteral("about:blank"));
    if (!AcceptNavigation(blank, true))
        return;
    m_AskedFor = blank;
    m_pPage->load(blank);
}

void COnlineView::LogState(const std::string& text)
{
    if (m_Links.log)
        m_Links.log(std::string("COnlineView: (state=") + OnlineStateName(m_nState) + ") " + text);
}

void COnlineView::ShowErrorText(const std::string& text)
{
    CDlgErrorMsg dlg(this);
    dlg.m_strMessage = text;
    dlg.exec();
}

void COnlineView::ShowPlainMessage(const std::string& text)
{
    // The text comes from the server: shown as typed, never as markup or
    // links.
    QMessageBox box(QMessageBox::Information, QString(), QString::fromStdString(text), QMessageBox::Ok, this);
    box.setTextFormat(Qt::PlainText);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    box.exec();
}

int COnlineView::AskMessageBox(const std::string& textKey, const std::string& captionKey, uint32_t style)
{
    // Once the order is paid, the lab's last page (sign-in, payment) is
    // stale: a question about the paid order stands over an empty area.
    if (m_pOrder && m_pOrder->HasPaidOrder())
        CoverWithNothing();
    return ShowMessageBox(textKey, captionKey, style);
}

int COnlineView::AskMessageBoxWith(const std::string& textKey, const std::string& value, uint32_t style)
{
    if (m_pOrder && m_pOrder->HasPaidOrder())
        CoverWithNothing();
    QString text = AppText(textKey);
    text.replace(QStringLiteral("%s"), QString::fromStdString(value));
    return ShowMessageBox(text.toStdString(), "", style, false);
}

int COnlineView::AskMessageBoxWithValues(const std::string& textKey, const std::vector<std::string>& values,
                                         uint32_t style)
{
    // The lab's last page (its sign-in form) is stale under a question about
    // an order that is or may be paid.
    if (m_pOrder && (m_pOrder->HasPaidOrder() || m_pOrder->HasImportedOrder()))
        CoverWithNothing();
    QStringList filled;
    for (const std::string& value : values)
        filled.push_back(QString::fromStdString(value));
    return ShowMessageBox(FillPlaces(AppText(textKey), filled).toStdString(), "", style, false);
}

int COnlineView::RunPrepareUsbDialog()
{
    if (!m_Links.runPrepareUsb) {
        LogState("USB delivery is not available; the order is imported again");
        return IDCANCEL;
    }
    // The order is paid: the stick's questions stand over an empty area, not
    // over the page that took payment and its Pay button.
    CoverWithNothing();
    return m_Links.runPrepareUsb();
}

int COnlineView::RunSelectUsbDialog(std::string& drive)
{
    return m_Links.runSelectUsb ? m_Links.runSelectUsb(drive) : IDCANCEL;
}

bool COnlineView::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        switch (m->Message()) {
        case kMsgOrderMethod:
            // The session is this user's from now on, long before its
            // pages are rendered and handed over.
            if (static_cast<int>(m->WParam()) == kOrderMethodUpload)
                BindUploadSession();
            if (m_pOrder)
                m_pOrder->OnOrderMethod(static_cast<int>(m->WParam()));
            return true;
        case kMsgReimport:
            if (m_pOrder && m_pOrder->HasPaidOrder() && (m_Links.requests || m_Links.makeRequest)) {
                // The paid order's road goes on from the import's state; the
                // customer's answers may send the view elsewhere.
                m_strPage.clear();
                m_nState = STATE_IMPORT;
                if (m_pOrder->ResumePaidOrder(MakeRequest(STATE_IMPORT).postData))
                    return true;
            }
            NavigateLater("", STATE_IMPORT);
            return true;
        case kMsgOrderError:
            if (m_pOrder)
                m_pOrder->OnErrorQuestion();
            return true;
        case kMsgOnlineReset:
            m_nState = STATE_NONE;
            m_strPage = "default.htm";
            SendRequest();
            return true;
        case kMsgSendLater:
            SendRequest();
            return true;
        case kMsgScriptCommand:
            m_pHost->DispatchCommands();
            return true;
        default:
            break;
        }
    }
    return CBrowserView::event(e);
}

} // namespace fw
