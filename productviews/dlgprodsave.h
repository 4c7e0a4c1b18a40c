#pragma once
// Names a product before it is saved, checking the name against the other
// saved products of its kind: a changed name may save a new product (mode
// 2), a clash asks before overwriting or is refused.

#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"

#include <memory>
#include <string>

class QLineEdit;

namespace Ui {
class DlgProdSave;
}

namespace fw {

class CSavedProducts;
class CTooltipBitmapButton;

class CDlgProdSave : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgProdSave(QWidget* parent = nullptr);
    ~CDlgProdSave() override;

    // Set by the caller.
    CSavedProducts* m_pSavedProducts = nullptr;
    int m_nClassification = 0;
    std::string m_strName;
    std::string m_strOwnFolder;
    std::string m_strPackageGuid, m_strProductGuid, m_strParentGuid;
    int m_nShowSave = 1, m_nShowOrder = 0, m_nShowNewProduct = 0;
    // Set by the dialog.
    int m_nSaveMode = 0;
    int m_nPressed = 0;
    std::string m_strStartName;

    // 1 accepted, 0 refused (the dialog stays open).
    int ValidateName();
    // Runs one action button (0 save, 1 new product, 2 order).
    void OnAction(int button);

    QLineEdit* NameEdit() const;
    CTooltipBitmapButton* SaveButton() const;
    CTooltipBitmapButton* CancelButton() const;

protected:
    bool OnInitDialog() override;
    // Enter is the default button's action: the name is read and checked
    // as its click would, never taken unread.
    void OnOK() override;
    void OnCancel() override;
    // Every question goes through the first; a test answers them there.
    virtual int Ask(const CMessageBoxParams& params);
    int Ask(const std::string& bodyKey, const std::string& headKey, int style, int defaultButton = 1);

private:
    std::unique_ptr<Ui::DlgProdSave> m_ui;
};

} // namespace fw
