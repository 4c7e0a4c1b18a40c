#pragma once
// The text of a text block with its font, colour and alignment. Every
// change shows at once on the block; a text that no longer fits beeps and
// warns once per change but is applied in full. The text control keeps or
// undoes the result (its dialog hook).

#include "controls/basedlg.h"
#include "spread/windows/prodtext.h"

#include <memory>
#include <string>

#include <QColor>
#include <QDialog>

class QComboBox;
class QFontDialog;
class QPlainTextEdit;
class QPushButton;

namespace Ui {
class DlgAskText;
}

namespace fw {

// The font and its colour in one dialog, as the text's Font button offers
// them: the colour has its own control here and opens its chooser only
// when clicked.
class CFontColorDialog : public QDialog {
    Q_OBJECT

public:
    CFontColorDialog(const QFont& font, const QColor& color, QWidget* parent = nullptr);
    QFont SelectedFont() const;
    QColor SelectedColor() const { return m_color; }
    void SetColor(const QColor& color);

private:
    QFontDialog* m_pFonts = nullptr;
    QPushButton* m_pColorButton = nullptr;
    QColor m_color;
};

class DlgAskTextMorvane : public CBaseDlg {
    Q_OBJECT

public:
    explicit DlgAskTextMorvane(QWidget* parent = nullptr);
    ~DlgAskTextMorvane() override;

    // Installs this dialog as the text controls' dialog.
    static void InstallAsTextDialog();
    // Runs the dialog for a control: 1 for OK (format and text then hold
    // the result), 0 for cancel.
    static int Run(CProdText& control, CProdTextFormat& format, std::string& text);

    CProdTextFormat m_Format;
    CProdTextFormat m_StartFormat;
    std::string m_strText;
    CProdText* m_pText = nullptr;

    void ApplyPreview();
    void ApplyEditFont();
    void OnAlignment();
    // The font and colour the user chose, as the font dialog answers.
    void ApplyChosenFont(const QFont& font, const QColor& color);
    // Where the dialog goes for an element rectangle on a screen (both in
    // the same coordinates) and the caption height.
    static QPoint PlaceBeside(const QSize& dialog, const QRect& element, const QSize& screen, int caption);
    // The edit field's text colour: the working colour unless it is almost white.
    QColor EditTextColor() const;

    QPlainTextEdit* Edit() const;
    QComboBox* HAlignCombo() const;
    QComboBox* VAlignCombo() const;
    int Warnings() const { return m_nWarnings; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    // The warning when the text does not fit; a test counts it.
    virtual void WarnFull();

public:
    // The Font button: font and colour in one dialog.
    void OnChangeFont();

private:
    std::unique_ptr<Ui::DlgAskText> m_ui;
    bool m_bBusy = false;
    int m_nWarnings = 0;
};

} // namespace fw
