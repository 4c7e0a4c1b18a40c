#pragma once
// Chooses another constellation of the product type: one entry per short
// title, sorted by it, with the chosen one's picture.

#include "catalogue/proddeftype.h"
#include "controls/basedlg.h"

#include <memory>
#include <string>

class QComboBox;
class QLabel;

namespace Ui {
class DlgChangeHardcover;
}

namespace fw {

class CDlgChangeHardcover : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgChangeHardcover(QWidget* parent = nullptr);
    ~CDlgChangeHardcover() override;

    int m_nChosenId = 0;
    CProdDefType m_ProductType;
    std::string m_strConstellationsFolder;

    QComboBox* Combo() const;
    QLabel* Picture() const;
    void OnSelectionChanged();

protected:
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::DlgChangeHardcover> m_ui;
};

} // namespace fw
