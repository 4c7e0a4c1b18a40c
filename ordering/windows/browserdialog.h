#pragma once
// A page of the content package in a modal skinned dialog: the page has its
// own external object, whose commands go to the dialog's own queue, where
// only closeHTMLDialog does something. With may-cancel 0 only the page can
// close the dialog.

#include "controls/basedlg.h"
#include "ordering/scripthost.h"

#include <memory>
#include <string>

class QLabel;
class QPlainTextEdit;

namespace fw {

class CTooltipBitmapButton;

class CBrowserView;
class CCustomWebPage;
struct CPageHostLink;

class BrowserDialog : public CBaseDlg {
    Q_OBJECT

public:
    explicit BrowserDialog(QWidget* parent = nullptr);
    ~BrowserDialog() override;

    // Set by the opener before the dialog runs.
    std::string m_strPage;   // a name in the content folder
    int32_t m_nMayCancel = 1;
    int32_t m_nPageWidth = 0;
    int32_t m_nPageHeight = 0;

    CBrowserView* Browser() const { return m_pBrowser; }
    CCustomWebPage* Page() const { return m_pPage; }
    CScriptHost& Host() { return m_Host; }
    // The page's address; empty when the name leaves the content folder.
    QUrl PageUrl() const;

protected:
    bool OnInitDialog() override;
    void OnCancel() override;
    bool event(QEvent* e) override;

private:
    void OnLoadFinished(bool ok);

    CDialogScriptHost m_Host;
    std::unique_ptr<CPageHostLink> m_pLink;
    CBrowserView* m_pBrowser = nullptr;
    CCustomWebPage* m_pPage = nullptr;
};

// The error text of a server answer, in full, in a scrollable field.
class CDlgErrorMsg : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgErrorMsg(QWidget* parent = nullptr);
    ~CDlgErrorMsg() override;

    std::string m_strMessage;   // set by the caller before the dialog runs

    QPlainTextEdit* MessageEdit() const { return m_pEdit; }
    CTooltipBitmapButton* OkButton() const { return m_pOk; }

protected:
    bool OnInitDialog() override;

private:
    QLabel* m_pIcon = nullptr;
    QLabel* m_pStatic = nullptr;
    QPlainTextEdit* m_pEdit = nullptr;
    CTooltipBitmapButton* m_pOk = nullptr;
};

} // namespace fw
