/*
 * Two modal dialogs whose widgets are placed by hand: one shows a content page in a web view, the
 * other a long error text with an OK button. Both build their children in the constructor but read
 * the opener's public fields only in OnInitDialog, so these must be set before the dialog runs.
 * Commands from the page's script come back as a posted kMsgScriptCommand, which event() passes to
 * m_Host; the host can then end the dialog through its callback.
 */
#include "ordering/windows/browserdialog.h"

#include "catalogue/contentfiles.h"
#include "controls/appaccess.h"
#include "controls/tooltipcontrols.h"
#include "ordering/windows/custompage.h"
#include "ordering/windows/pagehost.h"
#include "platform/qt/postmessage.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QStyle>
#include <QWebEngineProfile>

namespace fw {

namespace {

// The dialog's size without a page size: 526 x 387 dialog units.
constexpr int kTemplateWidth = 790;
constexpr int kTemplateHeight = 630;
// The error dialog: 235 x 174 dialog units.
constexpr int kErrorWidth = 353;
constexpr int kErrorHeight = 283;

} // namespace

// ---- BrowserDialog ----------------------------------------------------------------

BrowserDialog::BrowserDialog(QWidget* parent) : CBaseDlg(parent), m_pLink(std::make_unique<CPageHostLink>(m_Host))
{
    InstallScriptMessageBox();
    // Calls done() directly instead of OnCancel(), so the page can close the dialog even when
    // m_nMayCancel is 0.
    m_Host.m_fnEndDialog = [this](int result) { done(result); };
    m_Host.m_fnPost = [this](uint32_t message) { return PostWindowMessage(this, message); };
    m_Host.m_fnRedraw = [this] { update(); };
    GetClient()->resize(kTemplateWidth, kTemplateHeight);
    m_pBrowser = new CBrowserView(GetClient());
    m_pPage = new CCustomWebPage(DialogPageProfile(), m_pLink->external, ContentFolder(), m_pBrowser);
    m_pPage->SetLabHosts(LabHosts());
    m_pPage->SetPictureFolders(PictureFolders());
    m_pBrowser->setPage(m_pPage);
    // Provisional geometry; OnInitDialog sets the final one once the page size and the margins are
    // known.
    m_pBrowser->setGeometry(0, 0, kTemplateWidth - 1, kTemplateHeight - 1);
    connect(m_pPage, &QWebEnginePage::loadFinished, this, &BrowserDialog::OnLoadFinished);
}

// Left to Qt, the view would be deleted with the base class's children, after the members m_pLink
// and m_Host are gone.
BrowserDialog::~BrowserDialog()
{
    // The page goes before the link whose object it holds.
    delete m_pBrowser;
    m_pBrowser = nullptr;
}

QUrl BrowserDialog::PageUrl() const
{
    const std::filesystem::path folder = ContentFolder();
    // An empty content folder gives an empty path and so an empty address, which OnInitDialog
    // turns into a blank page.
    const std::filesystem::path file = folder.empty() ? folder : MakeContentPath(folder, m_strPage);
    return file.empty() ? QUrl() : QUrl::fromLocalFile(QString::fromStdString(file.string()));
}

bool BrowserDialog::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    const int marginsX = m_nMarginLeft + m_nMarginRight;
    const int marginsY = m_nMarginTop + m_nMarginBottom;
    int width = kTemplateWidth;
    int height = kTemplateHeight;
    // Both sizes must be positive; with only one given, the template size is used.
    if (m_nPageWidth > 0 && m_nPageHeight > 0) {
        // The 16 is a gap of 8 pixels on each side. With margins of 10 and 10, a page width of 500
        // makes a client width of 536, and the view below gets 536 - 20 - 16 = 500 again.
        width = m_nPageWidth + marginsX + 16;
        height = m_nPageHeight + marginsY + 16;
    }
    SetClientSize(width, height);
    SetContentSize(width, height);
    GetClient()->resize(width, height);
    m_pBrowser->setGeometry(m_nMarginLeft + 8, m_nMarginTop + 8, width - marginsX - 16, height - marginsY - 16);
    const QUrl url = PageUrl();
    m_pPage->load(url.isEmpty() ? QUrl(QStringLiteral("about:blank")) : url);
    return true;
}

void BrowserDialog::OnCancel()
{
    // With 0 the request is dropped and the dialog stays open.
    if (m_nMayCancel != 0)
        CBaseDlg::OnCancel();
}

bool BrowserDialog::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e); m && m->Message() == kMsgScriptCommand) {
        m_Host.DispatchCommands();
        return true;
    }
    return CBaseDlg::event(e);
}

void BrowserDialog::OnLoadFinished(bool)
{
    // The caption is the page's own title: empty when it has none.
    QPointer<BrowserDialog> self(this);
    // The script's result arrives later, when the dialog may already be gone, hence the guarded
    // pointer. The load's success flag is ignored, so a failed load sets the caption too.
    m_pPage->runJavaScript(QStringLiteral("document.title"), [self](const QVariant& title) {
        if (self)
            self->setWindowTitle(title.toString());
    });
}

// ---- CDlgErrorMsg -------------------------------------------------------------------

CDlgErrorMsg::CDlgErrorMsg(QWidget* parent) : CBaseDlg(parent)
{
    GetClient()->resize(kErrorWidth, kErrorHeight);
    m_pIcon = new QLabel(GetClient());
    m_pIcon->setGeometry(22, 24, 32, 32);
    m_pStatic = new QLabel(GetClient());
    m_pStatic->setGeometry(66, 24, 264, 45);
    m_pStatic->setWordWrap(true);
    m_pEdit = new QPlainTextEdit(GetClient());
    m_pEdit->setObjectName(QStringLiteral("1152"));
    m_pEdit->setGeometry(22, 86, 308, 135);
    m_pEdit->setReadOnly(true);
    m_pEdit->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_pEdit->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    m_pOk = new CTooltipBitmapButton(GetClient());
    m_pOk->setGeometry(136, 236, 75, 23);
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

CDlgErrorMsg::~CDlgErrorMsg() = default;

bool CDlgErrorMsg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetClientSize(kErrorWidth, kErrorHeight);
    SetContentSize(kErrorWidth, kErrorHeight);
    setWindowTitle(AppText("MAIN_WINDOW_TITLE"));
    m_pIcon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
    m_pStatic->setText(AppText("DLG_ALL_MSGBOX_ERROR_HEAD"));
    m_pStatic->setFont(m_fontNormal);
    m_pEdit->setFont(m_fontNormal);
    // Set as plain text, so markup in the message appears as typed.
    m_pEdit->setPlainText(QString::fromStdString(m_strMessage));
    m_pOk->SetSkin(AppButtonSkin("BUTTON_BLUEGRAY"));
    SetupSkinnedButton(*m_pOk, m_fontButton, m_crBackground, QStringLiteral("OK"), QString(), true, false, true);
    return true;
}

} // namespace fw
