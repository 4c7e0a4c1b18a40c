#pragma once
// A general push button for windows without skins: up to three pictures
// (normal, pressed, hover) with a transparent key colour, an optional
// caption, six colours for three states, a flat look that raises under the
// mouse, its own tooltip.

#include "controls/tooltipctrl.h"
#include "core/imagefile.h"

#include <QAbstractButton>
#include <QImage>

namespace fw {

class CIconButton : public QAbstractButton {
    Q_OBJECT

public:
    // Colour table entries.
    enum { BTNST_COLOR_BK_IN = 0, BTNST_COLOR_FG_IN = 1, BTNST_COLOR_BK_OUT = 2, BTNST_COLOR_FG_OUT = 3,
           BTNST_COLOR_BK_FOCUS = 4, BTNST_COLOR_FG_FOCUS = 5, BTNST_MAX_COLORS = 6 };
    // Ways to make the pressed picture from the normal one.
    enum Derive { kOwnPicture = 0, kGray = -2, kDarker = -3 };

    explicit CIconButton(QWidget* parent = nullptr);

    // 0, or 1 when the normal picture is empty although one was given; the
    // button then has no pictures.
    int SetBitmaps(const QImage& normal, ColorRef transparentNormal, const QImage& pressed = QImage(),
                   ColorRef transparentPressed = 0, const QImage& hover = QImage(), ColorRef transparentHover = 0,
                   Derive derivePressed = kOwnPicture);
    // 3 for an index above 5.
    int SetColor(int index, ColorRef color, bool repaint = true);
    ColorRef GetColor(int index) const { return index >= 0 && index < BTNST_MAX_COLORS ? m_crColors[index] : 0; }
    // Lightens or darkens an entry keeping its hue: 3 bad index, 5 shade
    // outside -255..255.
    int OffsetColor(int index, int shade, bool repaint = true);
    int SetDrawBorder(bool draw, bool repaint = true);
    void SetFlat(bool flat) { m_bIsFlat = flat; update(); }
    void SetTooltipText(const QString& text, bool activate = true);
    int SetTooltipBalloon();
    void SizeToContent();

    bool IsHover() const { return m_bMouseOnButton; }
    const QImage& Picture(int index) const { return m_Pictures[index]; }

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;

private:
    bool m_bShowDisabledBitmap = true;
    int m_nImageMarginX = 3, m_nImageMarginY = 3;
    int m_nPressedOffsetX = 1, m_nPressedOffsetY = 1;
    bool m_bIsFlat = true;
    bool m_bMouseOnButton = false;
    bool m_bDrawBorder = true;
    ColorRef m_crColors[BTNST_MAX_COLORS];
    uint32_t m_dwToolTipStyle = 0;
    CToolTipCtrl m_ToolTip;
    QImage m_Pictures[3];   // transparent where the key colour was
};

} // namespace fw
