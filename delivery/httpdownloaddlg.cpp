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
#include <QProgressBar>
#include <QTimerEvent>

#include <cstdio>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr int kProgressPollMs = 100;

QString ByteRateText(double bytesPerSecond)
{
    if (bytesPerSecond >= 1024.0 * 1024.0)
        return QString::number(bytesPerSecond / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
    if (bytesPerSecond >= 1024.0)
        return QString::number(bytesPerSecond / 1024.0, 'f', 1) + QStringLiteral(" KB");
    return QString::number(static_cast<qint64>(bytesPerSecond)) + QStringLiteral(" B");
}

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

std::string AgentText(const std::string& configured)
{
    if (!configured.empty())
        return configured;
    const QString name = QCoreApplication::applicationName();
    return name.isEmpty() ? std::string("Framewright") : name.toStdString();
}

} // namespace

CHttpDownloadDlg::CHttpDownloadDlg(QWidget* parent)
    : CBaseDlg(parent), m_ui(std::make_unique<Ui::HttpDownloadDlg>())
{
    m_ui->setupUi(GetClient());
    connect(m_ui->buttonCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        const std::string version = app->GetConfigValue("PROGVERSION");
        m_strAgent = "Framewright (" + app->m_strProgramVersion + "; " + version + ")";
    }
}

CHttpDownloadDlg::~CHttpDownloadDlg()
{
    m_bAborted = true;
    m_bCut = true;
    m_bProbeCut = true;
    if (m_worker.joinable())
        m_worker.join();
}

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

    std::vector<CDownloadItem> items;
    if (m_bMultiFile)
        items = m_Items;
    else
        items.push_back({m_strURL, m_strLocalFile, m_strFileTime});
    if (items.empty()) {
        StartFailed();
        return true;
    }
    m_clock.start();
    try {
        m_worker = std::thread(&CHttpDownloadDlg::DownloadThread, this, std::move(items));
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
            m_bClosing = true;
            done(2);
        },
        Qt::QueuedConnection);
}

void CHttpDownloadDlg::OnCancel()
{
    if (m_bClosing) {
        CBaseDlg::OnCancel();
        return;
    }
    m_bAborted = true;
    m_bCut = true;
    m_bProbeCut = true;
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
    const int percent = total > 0 ? static_cast<int>(static_cast<int64_t>(done) * 100 / total) : 0;
    m_ui->static1371->setText(QString::asprintf("%d %%", percent));
}

void CHttpDownloadDlg::SetTimeLeft(int64_t seconds, int64_t, int64_t)
{
    m_ui->static1372->setProperty("timeLeft", QString(DurationText(seconds)));
}

void CHttpDownloadDlg::SetTransferRate(double bytesPerMs)
{
    m_ui->static1372->setProperty("rate", ByteRateText(bytesPerMs * 1000.0));
}

void CHttpDownloadDlg::SetStatus(const std::string& key)
{
    m_ui->static1067->setText(AppText(key));
}

void CHttpDownloadDlg::UpdateProgress()
{
    if (m_partFile.empty())
        return;
    std::error_code ec;
    const uintmax_t size = fs::file_size(m_partFile, ec);
    const int64_t done = ec ? 0 : static_cast<int64_t>(size);
    const int64_t length = m_nTotal.load();
    const int64_t now = m_clock.elapsed();
    if (done > 0)
        m_bProbeCut = true;

    if (length > 0) {
        const int percent = static_cast<int>(static_cast<double>(done) * 100.0 / static_cast<double>(length));
        if (percent != m_lastPercent) {
            SetFileProgress(percent > 100 ? 100 : percent);
            m_lastPercent = percent;
        }
    }
    if (now - m_lastTick <= 1000)
        return;
    SetTransferRate(static_cast<double>(done - m_lastBytes) / static_cast<double>(now - m_lastTick));
    m_lastTick = now;
    m_lastBytes = done;
    QString text = AppText("DIALOG_DOWNLOAD_RATE").arg(m_ui->static1372->property("rate").toString());
    if (length > 0 && done > 0) {
        const double perByte = static_cast<double>(now - m_startTick) / static_cast<double>(done);
        SetTimeLeft(static_cast<int64_t>(perByte * static_cast<double>(length - done) * 0.001), done, length);
        text += QStringLiteral("  ") +
                AppText("DIALOG_DOWNLOAD_TIME_LEFT").arg(m_ui->static1372->property("timeLeft").toString());
    }
    m_ui->static1372->setText(text);
}

// ---- Worker ------------------------------------------------------------------

void CHttpDownloadDlg::PostStatus(const std::string& key)
{
    QMetaObject::invokeMethod(this, [this, key] { SetStatus(key); }, Qt::QueuedConnection);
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

void CHttpDownloadDlg::PostFileStarted(const std::string& partFile)
{
    QMetaObject::invokeMethod(
        this,
        [this, partFile] {
            m_partFile = partFile;
            m_startTick = m_lastTick = m_clock.elapsed();
            m_lastBytes = 0;
            m_lastPercent = -1;
            m_ui->progress1066->setRange(0, 100);
            SetFileProgress(0);
        },
        Qt::QueuedConnection);
}

void CHttpDownloadDlg::DownloadThread(std::vector<CDownloadItem> items)
{
    bool ok = m_nAccessType == 0 || m_nAccessType == 1;
    if (ok && !m_bAborted)
        PostStatus("DIALOG_DOWNLOAD_CONNECTING");
    QMetaObject::invokeMethod(
        this, [this] { m_ui->static1069->setText(AppText("DIALOG_DOWNLOAD_OVERALL_PROGRESS")); },
        Qt::QueuedConnection);
    const int count = static_cast<int>(items.size());
    PostOverall(0, count);
    for (int i = 0; ok && i < count && !m_bAborted; ++i) {
        ok = DownloadFile(items[static_cast<size_t>(i)]);
        if (ok && !m_bAborted)
            PostOverall(i + 1, count);
    }
    if (!ok && !m_bAborted)
        PostStatus("DIALOG_DOWNLOAD_ERROR");
    PostWindowMessage(this, kMsgDownloadFinished, ok ? 0 : 1, 0);
}

bool CHttpDownloadDlg::DownloadFile(const CDownloadItem& item)
{
    if (!IsHttpUrl(item.url) || item.localFile.empty())
        return false;
    const fs::path target(item.localFile);
    if (!target.has_filename() || !target.is_absolute())
        return false;
    const fs::path part = PartFilePath(target);
    std::error_code ec;
    fs::remove(part, ec);

    m_nTotal = -1;
    m_bProbeCut = false;
    m_bCut = false;
    // After the resets: a Cancel from now on reaches the request.
    if (m_bAborted)
        return false;
    PostFileStarted(part.string());

    CHttpClient http;
    http.SetUserAgent(AgentText(m_strAgent));
    if (!m_caFile.empty())
        http.SetCaFile(m_caFile);

    // The shared client tells a body's length only when its request returns:
    // the first request is cut once its first bytes are in (the progress
    // poll raises m_bProbeCut), and the file is then continued with a range,
    // its length known.
    http.SetCancelFlag(&m_bProbeCut);
    HttpFileRequest request;
    HttpFileAnswer answer;
    HttpResult result = http.GetToFile(item.url, part, request, answer);
    bool complete = result.Completed() && (result.status == 200 || result.status == 206);
    // Cut by us, or a connection that broke: the rest is asked for once.
    if (!complete && !m_bAborted && answer.status == 200 && answer.fileSize > 0 &&
        (result.stage == HttpStage::Abort || result.stage == HttpStage::Receive)) {
        m_nTotal = answer.totalSize;
        http.SetCancelFlag(&m_bCut);
        PostStatus("DIALOG_DOWNLOAD_GET_FILE");
        request.resumeFrom = answer.fileSize;
        request.ifRange = !answer.etag.empty() && answer.etag.rfind("W/", 0) != 0 ? answer.etag
                                                                                  : answer.lastModified;
        if (request.ifRange.empty())
            request.resumeFrom = 0;
        HttpFileAnswer rest;
        result = http.GetToFile(item.url, part, request, rest);
        complete = result.Completed() && (result.status == 200 || result.status == 206);
        if (complete && rest.totalSize >= 0)
            m_nTotal = rest.totalSize;
    } else if (complete) {
        m_nTotal = static_cast<int64_t>(answer.fileSize);
    }

    if (!complete || m_bAborted) {
        fs::remove(part, ec);
        return false;
    }
    fs::rename(part, target, ec);
    if (ec) {
        fs::remove(part, ec);
        return false;
    }
    if (!item.fileTime.empty()) {
        if (const std::time_t when = ParseCompactTimestamp(item.fileTime); when > 0)
            SetFileTimes(target, when);
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            m_partFile.clear();
            SetFileProgress(100);
        },
        Qt::QueuedConnection);
    return true;
}

} // namespace fw
