#pragma once
// The skinned base of every dialog: frame and caption in the frame colour
// with a white title and a close image, a rounded window, a rounded panel
// inside fixed margins, fonts and colours from the configuration, and two
// rows of skinned buttons along the bottom (left row and right row).
//
// Derived dialogs put their controls on GetClient() (a .ui form set up
// there), call CBaseDlg::OnInitDialog first in their own, then prepare the
// controls with the Setup... operations and lay out the button rows.
// Enter clicks the shown default button (OnOK, answer 1, when there is
// none); Escape and the close box run OnCancel (answer 2).

#include "controls/captionpainter.h"
#include "controls/scrolldialog.h"
#include "core/imagefile.h"

#include <QFont>
#include <QImage>

#include <cstdint>
#include <string>
#include <vector>

class QAbstractButton;

namespace fw {

class CDunmereBitmapButton;
class CTooltipBitmapButton;
class CSkinnedLabel;
class CTooltipRoundedButton;

// The caption painter asks its dialog to draw with this message.
constexpr uint32_t kMsgCaptionPaint = 0x4EC;

class CBaseDlg : public CScrollDialog {
    Q_OBJECT

public:
    enum { kRowNone = 0, kRowLeft = 1, kRowRight = 2 };

    explicit CBaseDlg(QWidget* parent = nullptr);
    ~CBaseDlg() override;

    void SetupButton(CTooltipBitmapButton* button, const std::string& textKey, const std::string& tooltipKey,
                     bool isDefault, bool disabled, bool keepSize, int row);
    // The usual closing pair: ok runs OnOK, cancel OnCancel.
    void ConnectOkCancel(QAbstractButton* ok, QAbstractButton* cancel);
    // Both into the right row: ok (okKey's text) as the default, then cancel.
    void SetupOkCancel(CTooltipBitmapButton* ok, CTooltipBitmapButton* cancel, const std::string& okKey = "BUTTON_OK");
    void SetupRoundedButton(CTooltipRoundedButton* button, const std::string& imageName,
                            const std::string& tooltipKey);
    void SetupLabel(QWidget* label, const std::string& textKey, bool head, bool keepSize);
    void SizeControlToText(QWidget* control, bool wrap, int extraWidth);
    void EqualizeButtonWidths();
    void LayoutButtonRows();

    CCaptionPainter m_CaptionPainter;
    std::vector<QWidget*> m_RightButtons;
    std::vector<QWidget*> m_LeftButtons;
    std::string m_strTitleKey;

    ColorRef m_crBackground, m_crFrame, m_crHeadText, m_crBodyText, m_crButtonBackground, m_crButtonText;
    ColorRef m_crGrayNormal, m_crGrayPressed, m_crGrayHover, m_crWhiteNormal, m_crWhitePressed, m_crWhiteHover;
    QImage m_imgClose;
    QFont m_fontButton, m_fontNormal, m_fontHead;

    int m_nButtonRowTop = -1;
    int m_nButtonRowsBottom = -1;
    int m_nMarginLeft = 5, m_nMarginRight = 5, m_nMarginTop = 5, m_nMarginBottom = 5;

    // The panel rectangle in client coordinates.
    QRect PanelRect() const;

protected:
    bool OnInitDialog() override;
    void OnEraseBkgnd(QPainter& painter) override;
    // Enter; ends with 1 unless overridden.
    virtual void OnOK();
    // Escape and the close box; ends with 2 unless overridden.
    virtual void OnCancel();
    // Enter: the shown default button's click, or OnOK without one.
    virtual void OnEnter();
    CDunmereBitmapButton* DefaultButton() const;

    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void hideEvent(QHideEvent* e) override;

public:
    void accept() override { OnOK(); }
    void reject() override { OnCancel(); }

private:
    void UpdateWindowRegion();
    bool m_bCounted = false;
};

// The wait cursor over the whole program until SetArrowCursor.
void ShowWaitCursor();
// Back to the standard arrow cursor (after a wait cursor).
void SetArrowCursor();

} // namespace fw
