#pragma once
// Controls that carry a tooltip of their own, made when the control sees its
// first event. Owners set the text (remove tool, add tool, activate).

#include "controls/dunmerebitmapbutton.h"
#include "controls/roundedbutton.h"
#include "controls/skinnedradiobutton.h"
#include "controls/tooltipctrl.h"

#include <QComboBox>
#include <QEvent>
#include <QRect>

#include <string>

namespace fw {

// The shared part: the tooltip and its style word (bit 0x40 balloon, set
// before the tooltip exists).
template <class Base>
class CTooltipControl : public Base {
public:
    using Base::Base;

    void EnsureToolTip() { m_ToolTip.Create(this, m_dwTooltipStyle); }
    CToolTipCtrl& ToolTip() { return m_ToolTip; }
    uint32_t m_dwTooltipStyle = 0;

    // Remove the old tool, add one with this text and switch the tip on.
    void SetToolTipText(const QString& text)
    {
        EnsureToolTip();
        m_ToolTip.DelTool();
        m_ToolTip.AddTool(text);
        m_ToolTip.Activate(true);
    }

protected:
    bool event(QEvent* e) override
    {
        EnsureToolTip();
        if (e->type() == QEvent::ToolTip)
            return m_ToolTip.HandleToolTipEvent(e);
        return Base::event(e);
    }

    CToolTipCtrl m_ToolTip;
};

class CTooltipBitmapButton : public CTooltipControl<CDunmereBitmapButton> {
    Q_OBJECT
public:
    explicit CTooltipBitmapButton(QWidget* parent = nullptr) : CTooltipControl(parent) {}
};

class CTooltipRoundedButton : public CTooltipControl<CRoundedButton> {
    Q_OBJECT
public:
    explicit CTooltipRoundedButton(QWidget* parent = nullptr) : CTooltipControl(parent) {}
};

class CTooltipRadioButton : public CTooltipControl<CSkinnedRadiobutton> {
    Q_OBJECT
public:
    explicit CTooltipRadioButton(QWidget* parent = nullptr) : CTooltipControl(parent) {}
};

class CTooltipComboBox : public CTooltipControl<QComboBox> {
    Q_OBJECT
public:
    explicit CTooltipComboBox(QWidget* parent = nullptr) : CTooltipControl(parent) {}

    // The tool of that id is replaced; an empty text only removes it.
    void SetTooltipText(const QString& text, const QRect& rect = QRect(), int toolId = 0)
    {
        Q_UNUSED(rect);
        Q_UNUSED(toolId);
        EnsureToolTip();
        m_ToolTip.DelTool();
        if (!text.isEmpty()) {
            m_ToolTip.AddTool(text);
            m_ToolTip.Activate(true);
        }
    }
};

// Button setup shared by the dialogs and the views. A skinned button gets
// the font, a balloon tip, its text and background, a skin unless it has one
// (green for the default button, else blue-grey) and, unless keepSize, the
// size of that skin.
void SetupSkinnedButton(CTooltipBitmapButton& button, const QFont& font, ColorRef background, const QString& text,
                        const QString& tooltip, bool isDefault, bool disabled, bool keepSize);
// A rounded button shows the skin image imageName, and imageName + "1"
// pressed and imageName + "2" under the mouse where the skin has them.
void SetupImageButton(CTooltipRoundedButton& button, const QFont& font, ColorRef background,
                      const std::string& imageName, const QString& tooltip);

} // namespace fw
