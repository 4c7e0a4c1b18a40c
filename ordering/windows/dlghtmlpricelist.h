#pragma once
// The lab's price list as a page: the filtered price list is written into a
// temporary folder beside the program's "pricelist.xsl" and "pricelist.css",
// with the style sheet instruction, and shown in a web view. The folder goes
// when the dialog closes.

#include "controls/basedlg.h"

#include <string>

class QWebEngineView;

namespace fw {

class CPriceList;
class CTooltipBitmapButton;

class CDlgHtmlPricelist : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgHtmlPricelist(QWidget* parent = nullptr);
    ~CDlgHtmlPricelist() override;

    // Set by the opener before the dialog runs: the list to show and the
    // folder of the style sheet files.
    const CPriceList* m_pPriceList = nullptr;
    std::string m_strProgramFolder;

    QWebEngineView* Browser() const { return m_pBrowser; }
    CTooltipBitmapButton* CloseButton() const { return m_pButton; }
    // The temporary folder while the dialog is open; "" otherwise.
    const std::string& Folder() const { return m_strFolder; }
    // The page the browser was sent to; empty when nothing could be shown.
    const QString& PageUrl() const { return m_strPageUrl; }

    void done(int result) override;

protected:
    bool OnInitDialog() override;

private:
    void ShowPriceList();
    void RemoveFolder();

    CTooltipBitmapButton* m_pButton = nullptr;
    std::string m_strFolder;
    QWebEngineView* m_pBrowser = nullptr;
    QString m_strPageUrl;
};

} // namespace fw
