/*
 * Shows a price list in a web view by writing it as files into a temporary folder and loading the
 * styled page from there. OnInitDialog creates the folder before ShowPriceList fills it; done()
 * and the destructor both remove it.
 */
#include "ordering/windows/dlghtmlpricelist.h"

#include <filesystem>
#include <system_error>

#include <QUrl>
#include <QWebEngineView>

#include "controls/appaccess.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "ordering/pricelist.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr int kClientWidth = 760;
constexpr int kClientHeight = 560;

} // namespace

CDlgHtmlPricelist::CDlgHtmlPricelist(QWidget* parent) : CBaseDlg(parent)
{
    GetClient()->resize(kClientWidth, kClientHeight);
    m_pBrowser = new QWebEngineView(GetClient());
    m_pBrowser->setGeometry(15, 15, 730, 480);
    m_pButton = new CTooltipBitmapButton(GetClient());
    m_pButton->setGeometry(600, 510, 120, 28);
    connect(m_pButton, &QAbstractButton::clicked, this, [this] { OnOK(); });
}

// Covers a dialog destroyed without passing through done().
CDlgHtmlPricelist::~CDlgHtmlPricelist()
{
    RemoveFolder();
}

bool CDlgHtmlPricelist::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetClientSize(kClientWidth, kClientHeight);
    SetContentSize(kClientWidth, kClientHeight);
    m_strFolder = CreateMiscTempFolder();
    setWindowTitle(AppText("DIALOG_PRICELIST_TITLE"));
    SetupButton(m_pButton, "BUTTON_CLOSE", "", true, false, false, kRowRight);
    LayoutButtonRows();
    ShowPriceList();
    return true;
}

void CDlgHtmlPricelist::ShowPriceList()
{
    // Without a folder there is nowhere to write, so the view stays empty.
    if (m_strFolder.empty())
        return;
    ShowWaitCursor();
    const fs::path folder(m_strFolder);
    std::error_code ec;
    // Because ec is passed, a failed copy does not throw, and the page is still written and shown.
    for (const char* name : {"pricelist.xsl", "pricelist.css"})
        fs::copy_file(fs::path(m_strProgramFolder) / name, folder / name, fs::copy_options::overwrite_existing, ec);
    const fs::path page = folder / "pricelist_pixsl.xml";
    // The order matters: SaveTree writes the pricelist.xml that the second call takes as its
    // source. If either fails, m_strPageUrl stays empty and nothing is loaded.
    if (!m_pPriceList || !m_pPriceList->SaveTree(folder / "pricelist.xml") ||
        !WriteStyledPriceList(folder / "pricelist.xml", page)) {
        SetArrowCursor();
        return;
    }
    m_strPageUrl = QUrl::fromLocalFile(QString::fromStdString(page.string())).toString();
    m_pBrowser->setUrl(QUrl(m_strPageUrl));
    SetArrowCursor();
}

void CDlgHtmlPricelist::RemoveFolder()
{
    if (!m_strFolder.empty()) {
        DeleteFolderTree(m_strFolder, false);
        // Clearing the name makes a second call do nothing, as when the destructor follows done().
        m_strFolder.clear();
    }
}

void CDlgHtmlPricelist::done(int result)
{
    CBaseDlg::done(result);
    RemoveFolder();
}

} // namespace fw
