#pragma once
// Asks for the month a new agenda begins with.

#include "controls/basedlg.h"

#include <QStringList>

#include <memory>

class QComboBox;

namespace Ui {
class DlgAskStartMonth;
}

namespace fw {

class CDlgAskStartMonth : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgAskStartMonth(QWidget* parent = nullptr);
    ~CDlgAskStartMonth() override;

    // Filled by the caller; the choice is read after OK.
    QStringList m_Months;
    int m_nSelected = 0;

    QComboBox* Combo() const;

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    std::unique_ptr<Ui::DlgAskStartMonth> m_ui;
};

} // namespace fw
