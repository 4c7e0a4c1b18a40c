#pragma once
// A control's own tooltip: made the first time the control needs it, off
// until it has a text, wrapped at 400 pixels. The tip is shown by the
// control's tool-tip event (HandleToolTipEvent).

#include <QPointer>
#include <QString>

#include <cstdint>

class QEvent;
class QWidget;

namespace fw {

class CToolTipCtrl {
public:
    static constexpr uint32_t kBalloonStyle = 0x40;

    // Creates the tooltip for the owner with the style word; later calls do
    // nothing (a style set afterwards has no effect).
    void Create(QWidget* owner, uint32_t style);
    bool Exists() const { return m_created; }
    uint32_t Style() const { return m_style; }

    void AddTool(const QString& text) { m_text = text; m_hasTool = true; }
    void DelTool() { m_text.clear(); m_hasTool = false; }
    bool HasTool() const { return m_hasTool; }
    const QString& GetText() const { return m_text; }
    void Activate(bool active) { m_active = active; }
    bool IsActive() const { return m_active; }
    int MaxTipWidth() const { return m_maxWidth; }

    // Shows the tip for a QEvent::ToolTip of the owner; true when handled.
    bool HandleToolTipEvent(QEvent* event);

private:
    QPointer<QWidget> m_owner;
    bool m_created = false;
    uint32_t m_style = 0;
    bool m_active = false;
    bool m_hasTool = false;
    QString m_text;
    int m_maxWidth = 400;
};

} // namespace fw
