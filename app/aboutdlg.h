#pragma once
// The About dialog: the program's head text and a read-only body with the
// program and content versions, closed with one button.

#include "controls/basedlg.h"

#include <QString>

#include <memory>

class QPlainTextEdit;

namespace Ui {
class AboutDlg;
}

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;

class CAboutDlg : public CBaseDlg {
    Q_OBJECT

public:
    explicit CAboutDlg(QWidget* parent = nullptr);
    ~CAboutDlg() override;

    CSkinnedLabel* HeadStatic() const;
    QPlainTextEdit* BodyEdit() const;
    CTooltipBitmapButton* OkButton() const;

protected:
    bool OnInitDialog() override;

private:
    std::unique_ptr<Ui::AboutDlg> m_ui;
};

// The body: ABOUT_DLG_BODY, then, when the language file has it,
// ABOUT_DLG_VERSION with its first "%s" replaced by the program version and
// its second by the content version.
QString AboutBodyText();

// The About command: the dialog, modally.
void ShowAboutDialog(QWidget* parent = nullptr);

} // namespace fw
