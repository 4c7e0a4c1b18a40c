/*
 * Downloads a list of files on a worker thread while a modal dialog shows progress, and supplies
 * the prompt for refused credentials. OnInitDialog copies the settings into a Session and starts
 * DownloadThread, which takes the files in order through DownloadFile and ends by posting
 * kMsgDownloadFinished. The worker shares a few atomics with the dialog: byte counters that a
 * timer polls, and flags that carry a cancel back. Everything else it wants shown is queued to the
 * user-interface thread. Once the worker runs, the dialog closes only after that final message,
 * when the thread has been joined.
 */
#include "delivery/httpdownloaddlg.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/textutil.h"
#include "platform/httpclient.h"
#include "platform/qt/postmessage.h"

#include "ui_httpdownloaddlg.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QLineEdit>
#include <QProgressBar>
#include <QTimerEvent>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

// UpdateProgress looks at the counters this often. The percentage can move on each tick, while
// rate and time left wait until more than 1000 ms have passed.
constexpr int kProgressPollMs = 100;

// Units step at 1024 and have one decimal above plain bytes: 1536 gives "1.5 KB", 1048576 gives
// "1.0 MB", and 999.9 is cut to "999 B".
QString ByteRateText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    if (bytesPerSecond >= 1024.0)
        return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<qint64>(bytesPerSecond)) + QStringLiteral(" B");
}

// The hours part appears only from 3600 seconds on: 125 gives "2:05" and 3725 gives "1:02:05".
// Negative input is shown as "0:00".
QString DurationText(int64_t seconds)
{
    if (seconds < 0)
        seconds = 0;
    char text[32];
    if (seconds >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(seconds / 3600),
                      static_cast<long long>(seconds / 60 % 60), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                      static_cast<long long>(seconds % 60));
    return QString::fromLatin1(text);
}

// The configured agent wins, then Qt's application name, then a fixed word, so the result is never
// empty.
std::string AgentText(const std::string& configured)
{
    if (!configured.empty())
        return configured;
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? std::string("Framewright") : name.toStdString();
}

// The first bytes of from into a new file to (never through a link).
bool CopyPrefix(const fs::path& from, const fs::path& to, uint64_t bytes)
{
    const int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return false;
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, so the
    // bytes cannot land in the link's target.
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    bool ok = out >= 0;
    char buffer[64 * 1024];
    while (ok && bytes > 0) {
        // Capped by what is still wanted, so nothing past the prefix is copied: with full reads,
        // 150000 bytes go as 65536, 65536 and 18928.
        const ssize_t got = ::read(in, buffer, static_cast<size_t>(std::min<uint64_t>(bytes, sizeof buffer)));
        // End of file counts as failure too: the source was shorter than the prefix asked for.
        if (got <= 0) {
            ok = false;
            break;
        }
        // write may take fewer bytes than offered, so the rest of the buffer is offered again
        // until all of it is out.
        for (ssize_t done = 0; ok && done < got;) {
            const ssize_t w = ::write(out, buffer + done, static_cast<size_t>(got - done));
            ok = w > 0;
            done += w > 0 ? w : 0;
        }
        bytes -= static_cast<uint64_t>(got);
    }
    ::close(in);
    // Some file systems report a write error only at close, so a failing close spoils the copy.
    if (out >= 0 && ::close(out) != 0)
        ok = false;
    return ok;
}

} // namespace

// The settings the worker runs with: copied when it starts, so the caller's
// fields are never read from two threads; answers of the prompt are kept here.
struct CHttpDownloadDlg::Session {
    int accessType = 0;
    std::string proxy;
    std::string proxyUser, proxyPassword;
    std::string user, password;
    bool promptProxy = true;
    bool promptServer = true;
    double bandwidthLimit = 0;
    // One offset for the whole list: DownloadFile applies it to each item.
    int resumeOffset = 0;
    std::string agent;
    fs::path caFile;
};

// ---- Credentials prompt ------------------------------------------------------

CCredentialsDlg::CCredentialsDlg(QWidget* parent) : CBaseDlg(parent)
{
    QWidget* client = GetClient();
    client->resize(360, 150);
    m_text = new CSkinnedLabel(client);
    m_text->setGeometry(20, 15, 320, 36);
    m_text->setWordWrap(true);
    auto* userLabel = new CSkinnedLabel(client);
    // OnInitDialog finds the two captions again by these object names; a rename has to be made in
    // both places.
    userLabel->setObjectName("userLabel");
    userLabel->setGeometry(20, 58, 110, 22);
    userLabel->setText(AppText("DIALOG_CREDENTIALS_USER"));
    m_user = new QLineEdit(client);
    m_user->setGeometry(135, 58, 205, 22);
    auto* passwordLabel = new CSkinnedLabel(client);
    passwordLabel->setObjectName("passwordLabel");
    passwordLabel->setGeometry(20, 88, 110, 22);
    passwordLabel->setText(AppText("DIALOG_CREDENTIALS_PASSWORD"));
    m_password = new QLineEdit(client);
    m_password->setGeometry(135, 88, 205, 22);
    m_password->setEchoMode(QLineEdit::Password);
    m_ok = new CTooltipBitmapButton(client);
    m_ok->setGeometry(170, 120, 80, 25);
    m_cancel = new CTooltipBitmapButton(client);
    m_cancel->setGeometry(260, 120, 80, 25);
    connect(m_ok, &QAbstractButton::clicked, this, [this] { OnOK(); });
    connect(m_cancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

// Applies the skin's font and colours, which the constructor leaves alone. The focus goes to the
// user name when that is empty, otherwise to the password.
bool CCredentialsDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    setWindowTitle(AppText("DIALOG_CREDENTIALS_TITLE"));
    for (QWidget* label : {static_cast<QWidget*>(m_text), GetClient()->findChild<QWidget*>("userLabel"),
                           GetClient()->findChild<QWidget*>("passwordLabel")}) {
        // The cast is unchecked: every widget in the list above must exist and be a CSkinnedLabel.
        auto* l = static_cast<CSkinnedLabel*>(label);
        l->setFont(m_fontNormal);
        l->SetBkColor(m_crBackground);
        l->SetTextColor(m_crBodyText);
    }
    SetupButton(m_ok, "BUTTON_OK", "", true, false, false, kRowRight);
    SetupButton(m_cancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    LayoutButtonRows();
    (m_user->text().isEmpty() ? m_user : m_password)->setFocus();
    return true;
}

// Runs the dialog modally and writes to user and password only on OK; after a cancel both keep
// what the caller passed in. The password field is emptied before and after, so a second call on
// the same object does not show the earlier entry.
bool CCredentialsDlg::AskCredentials(QWidget*, bool proxy, const std::string& server, std::string& user,
                                     std::string& password)
{
    m_text->setText(AppText(proxy ? "DIALOG_CREDENTIALS_PROXY" : "DIALOG_CREDENTIALS_SERVER")
                        .arg(QString::fromStdString(server)));
    m_user->setText(QString::fromStdString(user));
    m_password->clear();
    const bool ok = exec() == 1;
    if (ok) {
        user = m_user->text().toStdString();
        password = m_password->text().toStdString();
    }
    m_password->clear();
    return ok;
}

// ---- Download dialog ---------------------------------------------------------

CHttpDownloadDlg::CHttpDownloadDlg(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::HttpDownloadDlg>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    // Without an application object m_strAgent stays empty and AgentText picks the name later. A
    // caller may still replace the value before exec().
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        const std::string version = app->GetConfigValue("PROGVERSION");
        m_strAgent = "Framewright (" + app->m_strProgramVersion + "; " + version + ")";
    }
}

// The worker uses this object's members, so it has to be joined before they go. m_bCut ends a
// running request. m_bDestroying frees a worker waiting in AskCredentials, whose queued prompt
// cannot run while this thread is blocked in the join.
CHttpDownloadDlg::~CHttpDownloadDlg()
{
    m_bAborted = true;
    m_bCut = true;
    m_bDestroying = true;
    if (m_worker.joinable())
        m_worker.join();
}

// The suffix is added to the whole name, so "/data/a.zip" becomes "/data/a.zip.download". Staying
// in the target's directory lets the final rename work without copying between file systems.
fs::path CHttpDownloadDlg::PartFilePath(const fs::path& target)
{
    fs::path part = target;
    part += ".download";
    return part;
}

QProgressBar* CHttpDownloadDlg::FileProgressBar() const { return m_ui->progress1066; }
QProgressBar* CHttpDownloadDlg::OverallProgressBar() const { return m_ui->progress1068; }
CSkinnedLabel* CHttpDownloadDlg::StatusLabel() const { return m_ui->static1067; }
CSkinnedLabel* CHttpDownloadDlg::FilePercentLabel() const { return m_ui->static1370; }
CSkinnedLabel* CHttpDownloadDlg::OverallPercentLabel() const { return m_ui->static1371; }
CSkinnedLabel* CHttpDownloadDlg::RateLabel() const { return m_ui->static1372; }
CTooltipBitmapButton* CHttpDownloadDlg::CancelButton() const { return m_ui->buttonCancel; }

bool CHttpDownloadDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    setWindowTitle(QString::fromStdString(m_strTitle));
    for (CSkinnedLabel* label : {m_ui->static1067, m_ui->static1370, m_ui->static1069, m_ui->static1371,
                                 m_ui->static1372}) {
        label->setFont(m_fontNormal);
        label->SetBkColor(m_crBackground);
        label->SetTextColor(m_crBodyText);
    }
    for (QProgressBar* bar : {m_ui->progress1066, m_ui->progress1068}) {
        QPalette palette = bar->palette();
        palette.setColor(QPalette::Highlight, ToQColor(m_crBodyText));
        bar->setPalette(palette);
    }
    SetupButton(m_ui->buttonCancel, "BUTTON_CANCEL", "", false, false, false, kRowRight);
    LayoutButtonRows();

    // Single-file mode always yields one item, so only an empty m_Items in multi-file mode ends in
    // StartFailed here.
    std::vector<CDownloadItem> items;
    if (m_bMultiFile)
        items = m_Items;
    else
        items.push_back({m_strURL, m_strLocalFile, m_strFileTime});
    if (items.empty()) {
        StartFailed();
        return true;
    }
    // The worker writes prompted credentials into this copy, so the dialog's public fields keep
    // the values the caller set.
    auto session = std::make_shared<Session>();
    session->accessType = m_nAccessType;
    session->proxy = m_strProxy;
    session->proxyUser = m_strProxyUserName;
    session->proxyPassword = m_strProxyPassword;
    session->user = m_strUserName;
    session->password = m_strPassword;
    session->promptProxy = m_bPromptProxyCredentials;
    session->promptServer = m_bPromptServerCredentials;
    session->bandwidthLimit = m_dBandwidthLimit;
    session->resumeOffset = m_nResumeOffset;
    session->agent = m_strAgent;
    session->caFile = m_caFile;
    // The timer and the queued start of a file both read this clock, so it must be running before
    // either can happen.
    m_clock.start();
    try {
        // std::thread throws std::system_error when no thread can be created. The list and the
        // session are handed over here and must not be used below.
        m_worker = std::thread(&CHttpDownloadDlg::DownloadThread, this, std::move(items), std::move(session));
    } catch (const std::system_error&) {
        StartFailed();
        return true;
    }
    m_nProgressTimer = startTimer(kProgressPollMs);
    return true;
}

void CHttpDownloadDlg::StartFailed()
{
    // After the modal loop has begun: ending it from inside the show would be lost.
    QMetaObject::invokeMethod(
        this,
        [this] {
            ShowMessageBox("DOWNLOAD_FAIL_BODY", "DOWNLOAD_FAIL_HEAD", MB_OK);
            // Set before done(), so that a close or cancel caused by ending the dialog goes to the
            // base class instead of being taken as a request to abort.
            m_bClosing = true;
            done(2);
        },
        Qt::QueuedConnection);
}

// While the worker runs this only asks for the end: the dialog stays open, with the button
// disabled, until the finished message arrives. Once m_bClosing is set the base class handles the
// cancel.
void CHttpDownloadDlg::OnCancel()
{
    if (m_bClosing) {
        CBaseDlg::OnCancel();
        return;
    }
    // The order matters. DownloadFile clears m_bCut and then tests m_bAborted, so with the abort
    // raised first it either sees the abort or has its request cut. The other way round, its reset
    // could wipe the cut just before the abort became visible.
    m_bAborted = true;
    m_bCut = true;
    m_ui->buttonCancel->setEnabled(false);
    SetStatus("DIALOG_DOWNLOAD_ABORT");
}

void CHttpDownloadDlg::closeEvent(QCloseEvent* e)
{
    if (m_bClosing) {
        CBaseDlg::closeEvent(e);
        return;
    }
    // The worker's end closes the dialog.
    e->ignore();
    OnCancel();
}

bool CHttpDownloadDlg::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e); m && m->Message() == kMsgDownloadFinished) {
        OnDownloadFinished(m->WParam() != 0);
        m->SetResult(0);
        return true;
    }
    return CBaseDlg::event(e);
}

void CHttpDownloadDlg::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nProgressTimer) {
        UpdateProgress();
        return;
    }
    CBaseDlg::timerEvent(e);
}

// Runs on the user-interface thread as the worker's last message arrives. The join is short
// because posting that message is the worker's final act. An abort outweighs success: a cancel
// made after the last file was renamed still ends the dialog with 2.
void CHttpDownloadDlg::OnDownloadFinished(bool error)
{
    if (m_nProgressTimer) {
        killTimer(m_nProgressTimer);
        m_nProgressTimer = 0;
    }
    if (m_worker.joinable())
        m_worker.join();
    m_bClosing = true;
    done(m_bAborted.load() || error ? 2 : 1);
}

// ---- Display -----------------------------------------------------------------

void CHttpDownloadDlg::SetFileProgress(int percent)
{
    m_ui->progress1066->setValue(percent);
    m_ui->static1370->setText(QString::asprintf("%d %%", percent));
}

void CHttpDownloadDlg::SetOverallProgress(int done, int total)
{
    m_ui->progress1068->setValue(done);
    // Widened to 64 bits so that done * 100 cannot overflow. The result is cut, not rounded: 2 of
    // 3 files show 66 %.
    const int percent = total > 0 ? static_cast<int>(static_cast<int64_t>(done) * 100 / total) : 0;
    m_ui->static1371->setText(QString::asprintf("%d %%", percent));
}

// Only stores the text as a property of the rate label. UpdateProgress reads it back and builds
// the visible line, so an override that does not set the property leaves the previous text in use.
void CHttpDownloadDlg::SetTimeLeft(int64_t seconds, int64_t, int64_t)
{
    m_ui->static1372->setProperty("timeLeft", QString(DurationText(seconds)));
}

// Stored like the time left. The input is per millisecond, the text per second: 512 becomes 512000
// bytes, shown as "500.0 KB".
void CHttpDownloadDlg::SetTransferRate(double bytesPerMs)
{
    m_ui->static1372->setProperty("rate", ByteRateText(bytesPerMs * 1000.0));
}

void CHttpDownloadDlg::SetStatus(const std::string& key)
{
    m_ui->static1067->setText(AppText(key));
}

// Called on each timer tick. It turns the worker's atomic counters into the percentage, the rate
// and the time left, measured against the baselines that PostFileStarted sets.
void CHttpDownloadDlg::UpdateProgress()
{
    if (!m_bFileRunning)
        return;
    // A resumed file's kept bytes count as received: both figures hold them.
    const int64_t done = m_nFileBytes.load();
    const int64_t length = m_nTotal.load();
    const int64_t now = m_clock.elapsed();

    // While the length is unknown (-1) the percentage stands still and no time left is shown; the
    // rate still is.
    if (length > 0) {
        const int percent = static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(length));
        if (percent != m_lastPercent) {
            SetFileProgress(percent > 100 ? 100 : percent);
            m_lastPercent = percent;
        }
    }
    if (now - m_lastTick <= 1000)
        return;
    // The rate covers only the span since the last update: 1536000 bytes in 1200 ms are 1280 per
    // ms, shown as "1.2 MB". The test above keeps the divisor over 1000.
    SetTransferRate(static_cast<double>(done - m_lastBytes) / static_cast<double>(now - m_lastTick));
    m_lastTick = now;
    m_lastBytes = done;
    QString text = AppText("DIALOG_DOWNLOAD_RATE").arg(m_ui->static1372->property("rate").toString());
    // Kept bytes of a resumed file took no time: the pace is that of this run's bytes.
    if (length > 0 && done > m_startBytes) {
        // Milliseconds per byte, hence the 0.001 below. With 1000000 bytes kept, 3000000 present
        // after 4000 ms and a length of 6250000, a byte takes 0.002 ms and the remaining 3250000
        // need 6.5 s, shown as "0:06".
        const double perByte =
            static_cast<double>(now - m_startTick) / static_cast<double>(done - m_startBytes);
        SetTimeLeft(static_cast<int64_t>(perByte * static_cast<double>(length - done) * 0.001), done, length);
        text += QStringLiteral("  ") +
                AppText("DIALOG_DOWNLOAD_TIME_LEFT").arg(m_ui->static1372->property("timeLeft").toString());
    }
    m_ui->static1372->setText(text);
}

// ---- Worker ------------------------------------------------------------------

void CHttpDownloadDlg::PostStatus(const std::string& key)
{
    // A status the worker sent just before a cancel arrives after it: the
    // cancel's word stays.
    QMetaObject::invokeMethod(
        this,
        [this, key] {
            if (!m_bAborted)
                SetStatus(key);
        },
        Qt::QueuedConnection);
}

void CHttpDownloadDlg::PostOverall(int done, int total)
{
    QMetaObject::invokeMethod(
        this,
        [this, done, total] {
            m_ui->progress1068->setRange(0, total);
            SetOverallProgress(done, total);
        },
        Qt::QueuedConnection);
}

// Sets the baselines on the thread that reads them, so they need no lock. Starting from keptBytes
// keeps a resumed file's old bytes out of the first rate.
void CHttpDownloadDlg::PostFileStarted(int64_t keptBytes)
{
    QMetaObject::invokeMethod(
        this,
        [this, keptBytes] {
            m_startTick = m_lastTick = m_clock.elapsed();
            m_startBytes = m_lastBytes = keptBytes;
            // No real percentage equals -1, so the first one computed is drawn whatever it is.
            m_lastPercent = -1;
            m_ui->progress1066->setRange(0, 100);
            SetFileProgress(0);
        },
        Qt::QueuedConnection);
}

// Works through the list and stops at the first file that fails or at a cancel; files finished
// before that stay in place. An unknown access type, or type 2 without a proxy, fails before any
// file is tried.
void CHttpDownloadDlg::DownloadThread(std::vector<CDownloadItem> items, std::shared_ptr<Session> session)
{
    bool ok = session->accessType == 0 || session->accessType == 1 ||
              (session->accessType == 2 && !session->proxy.empty());
    if (ok && !m_bAborted)
        PostStatus("DIALOG_DOWNLOAD_CONNECTING");
    QMetaObject::invokeMethod(
        this, [this] { m_ui->static1069->setText(AppText("DIALOG_DOWNLOAD_OVERALL_PROGRESS")); },
        Qt::QueuedConnection);
    const int count = static_cast<int>(items.size());
    PostOverall(0, count);
    for (int i = 0; ok && i < count && !m_bAborted; ++i) {
        ok = DownloadFile(items[static_cast<size_t>(i)], *session);
        if (ok && !m_bAborted)
            PostOverall(i + 1, count);
    }
    if (!ok && !m_bAborted)
        PostStatus("DIALOG_DOWNLOAD_ERROR");
    // Has to stay the last step: the handler joins this thread, so work added after it would hold
    // up the user interface.
    PostWindowMessage(this, kMsgDownloadFinished, ok ? 0 : 1, 0);
}

// Queues the prompt to the user-interface thread and blocks the worker until it is answered. user
// and password change only when the user confirms.
bool CHttpDownloadDlg::AskCredentials(bool proxy, const std::string& server, std::string& user,
                                      std::string& password)
{
    struct Ask {
        std::mutex mutex;
        std::condition_variable cv;
        bool done = false;
        bool ok = false;
        std::string user, password;
    };
    // Shared by the worker and the queued call, since the worker may give up and return while the
    // call is still waiting in the queue.
    auto ask = std::make_shared<Ask>();
    ask->user = user;
    QMetaObject::invokeMethod(
        this,
        [this, ask, proxy, server] {
            std::string u, p;
            {
                // The lock covers only the copy. Holding it during the modal prompt would keep the
                // worker from waking to look at m_bDestroying.
                std::lock_guard lock(ask->mutex);
                u = ask->user;
            }
            bool ok = false;
            // After a cancel no prompt opens; the answer is a refusal at once, which releases the
            // worker.
            if (!m_bAborted) {
                if (m_pPrompt) {
                    ok = m_pPrompt->AskCredentials(this, proxy, server, u, p);
                } else {
                    CCredentialsDlg prompt(this);
                    ok = prompt.AskCredentials(this, proxy, server, u, p);
                }
            }
            std::lock_guard lock(ask->mutex);
            ask->ok = ok;
            ask->user = std::move(u);
            ask->password = std::move(p);
            ask->done = true;
            ask->cv.notify_all();
        },
        Qt::QueuedConnection);
    std::unique_lock lock(ask->mutex);
    while (!ask->done) {
        if (m_bDestroying)
            return false;
        // The destructor raises m_bDestroying without notifying this condition variable, so the
        // wait wakes every 100 ms to look.
        ask->cv.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (!ask->ok)
        return false;
    user = std::move(ask->user);
    password = std::move(ask->password);
    return true;
}

// Fetches one item into its part file and renames it over the target when complete. Returns false
// for bad input, a failed transfer or a cancel; the target's old content is replaced only by the
// final rename.
bool CHttpDownloadDlg::DownloadFile(const CDownloadItem& item, Session& session)
{
    if (!IsHttpUrl(item.url) || item.localFile.empty())
        return false;
    const fs::path target(item.localFile);
    // A path such as "/data/" has no file name and is refused, as is any relative path, which
    // would depend on the working directory.
    if (!target.has_filename() || !target.is_absolute())
        return false;
    const fs::path part = PartFilePath(target);
    std::error_code ec;
    // A part file left by an earlier run is dropped, never continued; resuming takes its bytes
    // from the target.
    fs::remove(part, ec);

    m_nTotal = -1;
    m_nFileBytes = 0;
    m_bCut = false;
    // After the reset: a Cancel from now on reaches the request.
    if (m_bAborted)
        return false;

    // A resumed file keeps the bytes before the offset from the target as it
    // stands; without them there is nothing to continue.
    const uint64_t offset = session.resumeOffset > 0 ? static_cast<uint64_t>(session.resumeOffset) : 0;
    if (offset > 0) {
        std::error_code sizeEc;
        const uintmax_t have = fs::file_size(target, sizeEc);
        // With an offset of 2000 and a target of 5000 bytes, the first 2000 are copied and the
        // request starts at byte 2000. sizeEc is tested first because file_size returns the
        // largest possible value on error, which would pass the size test.
        if (sizeEc || have < offset || !CopyPrefix(target, part, offset)) {
            fs::remove(part, ec);
            return false;
        }
        m_nFileBytes = static_cast<int64_t>(offset);
    }
    m_bFileRunning = true;
    PostFileStarted(static_cast<int64_t>(offset));

    CHttpClient http;
    http.SetUserAgent(AgentText(session.agent));
    if (!session.caFile.empty())
        http.SetCaFile(session.caFile);
    http.SetCancelFlag(&m_bCut);

    HttpFileRequest request;
    request.resumeFrom = offset;
    // DownloadThread has already refused other values, so the last branch stands for access type
    // 0.
    request.proxyMode = session.accessType == 1   ? HttpProxyMode::Direct
                        : session.accessType == 2 ? HttpProxyMode::Named
                                                  : HttpProxyMode::Environment;
    request.proxy = session.proxy;
    request.user = session.user;
    request.password = session.password;
    request.maxBytesPerMs = session.bandwidthLimit > 0 ? session.bandwidthLimit : 0;
    request.announcedTotal = &m_nTotal;
    request.fileBytes = &m_nFileBytes;

    HttpFileAnswer answer;
    HttpResult result;
    // Stored credentials are offered once, for the server or the proxy; then
    // the user is asked (or the file fails).
    bool offered = false;
    // Repeats while the answer is 401 or 407. With stored proxy credentials the first 407 sends
    // them and the next one asks the user; each further refusal asks again until the user cancels
    // or another result comes.
    for (;;) {
        result = http.GetToFile(item.url, part, request, answer);
        if (m_bAborted || !result.Completed() || (result.status != 401 && result.status != 407))
            break;
        const bool proxy = result.status == 407;
        if (!offered) {
            offered = true;
            if (proxy && !session.proxyUser.empty()) {
                request.proxyUser = session.proxyUser;
                request.proxyPassword = session.proxyPassword;
                continue;
            }
            // Stored server credentials went with the request already and
            // were refused: that was their one offer.
        }
        // With prompting off the loop ends with the 401 or 407 still in result, which fails the
        // file below.
        if (!(proxy ? session.promptProxy : session.promptServer))
            break;
        std::string user = proxy ? session.proxyUser : session.user;
        std::string password;
        const std::string server =
            proxy ? session.proxy : QUrl(QString::fromStdString(item.url)).host().toStdString();
        if (!AskCredentials(proxy, server, user, password)) {
            // Cancelling the prompt counts as cancelling the whole download, so the rest of the
            // list is not tried either.
            m_bAborted = true;
            break;
        }
        // Kept for the rest of the list.
        if (proxy) {
            session.proxyUser = request.proxyUser = user;
            session.proxyPassword = request.proxyPassword = password;
        } else {
            session.user = request.user = user;
            session.password = request.password = password;
        }
        m_nFileBytes = static_cast<int64_t>(offset);
    }

    bool complete = result.Completed() && (result.status == 200 || result.status == 206);
    // A connection that broke: the rest is asked for once.
    if (!complete && !m_bAborted && (answer.status == 200 || answer.status == 206) &&
        answer.fileSize > offset && result.stage == HttpStage::Receive) {
        PostStatus("DIALOG_DOWNLOAD_GET_FILE");
        // If-Range needs a strong validator, so a weak tag such as W/"abc" is passed over in
        // favour of the modification date.
        const std::string ifRange = !answer.etag.empty() && answer.etag.rfind("W/", 0) != 0 ? answer.etag
                                                                                            : answer.lastModified;
        request.resumeFrom = answer.fileSize;
        request.ifRange = ifRange;
        // With neither validator nothing shows that the server's file is still the same, so the
        // received part is not built on. If the connection broke at 9000 after a resume from 2000,
        // the request goes back to 2000, or to 0 when the server had not resumed.
        if (ifRange.empty())
            request.resumeFrom = answer.resumed ? offset : 0;
        HttpFileAnswer rest;
        result = http.GetToFile(item.url, part, request, rest);
        complete = result.Completed() && (result.status == 200 || result.status == 206);
    }
    m_bFileRunning = false;

    // Testing the abort again means a cancel that comes after the last byte still leaves the
    // target as it was.
    if (!complete || m_bAborted) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    // Setting the times does not affect the outcome: a timestamp that does not parse to a positive
    // time is skipped and the file still counts as done.
    if (!item.fileTime.empty()) {
        if (const std::time_t when = ParseCompactTimestamp(item.fileTime); when > 0)
            SetFileTimes(target, when);
    }
    // The last timer tick may have come before the final bytes, and a file of unknown length never
    // had a percentage, so the bar is filled here.
    QMetaObject::invokeMethod(this, [this] { SetFileProgress(100); }, Qt::QueuedConnection);
    return true;
}

} // namespace fw
