#pragma once
// The modal wait for the thumbnail worker: a message, a progress bar and a
// percent label, and Cancel. It ends by itself (1) when all spreads are done.

#include "controls/basedlg.h"

#include <memory>

class QProgressBar;

namespace Ui {
class DlgSpreadProgress;
}

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;

class CDlgSpreadProgress : public CBaseDlg {
    Q_OBJECT

public:
    explicit CDlgSpreadProgress(QWidget* parent = nullptr);
    ~CDlgSpreadProgress() override;

    void SetProgress(int finished, int total);
    int Done() const { return m_nDone; }
    int Total() const { return m_nTotal; }

    QProgressBar* ProgressBar() const;
    CSkinnedLabel* PercentLabel() const;
    CSkinnedLabel* MessageLabel() const;
    CTooltipBitmapButton* CancelButton() const;

protected:
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::DlgSpreadProgress> m_ui;
    int m_nDone = 0;
    int m_nTotal = 0;
};

} // namespace fw
