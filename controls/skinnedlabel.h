#pragma once
// A static text with its own colours that can tell its parent about a click
// (double clicks count as presses) and carries its own tooltip.

#include "controls/tooltipctrl.h"
#include "core/imagefile.h"

#include <QLabel>

#include <cstdint>

namespace fw {

class CSkinnedLabel : public QLabel {
    Q_OBJECT

public:
    explicit CSkinnedLabel(QWidget* parent = nullptr);

    void SetBkColor(ColorRef color);
    void SetTextColor(ColorRef color);
    ColorRef GetBkColor() const { return m_crBackground; }
    ColorRef GetTextColor() const { return m_crText; }

    // Posted to the parent on a left press: wParam m_nClickWParam, lParam the
    // position (x in the low, y in the high 16 bits). 0 = no message.
    uint32_t m_nClickMessage = 0;
    uintptr_t m_nClickWParam = 0;
    uint32_t m_dwTooltipStyle = 0;
    CToolTipCtrl m_ToolTip;

    // The drawing flags the label uses: centred, right or left; a single
    // vertically centred line when not word-wrapping, else wrapped from the top.
    int DrawFlags() const;

protected:
    bool event(QEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    ColorRef m_crBackground;
    ColorRef m_crText = 0;
};

} // namespace fw
