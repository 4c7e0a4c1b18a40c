#pragma once
// A hook in front of an existing widget: it sees the widget's events first
// and passes on what it does not handle. Several hooks may sit on one
// widget; the newest sees events first. A destroyed widget drops its hooks.

#include <QObject>
#include <QPointer>
#include <QWidget>

namespace fw {

class CSubclassWnd : public QObject {
    Q_OBJECT

public:
    CSubclassWnd() = default;
    ~CSubclassWnd() override;

    // With a widget, installs the hook there (leaving any earlier widget);
    // with null, removes it. Returns true.
    bool HookWindow(QWidget* window);
    QWidget* GetHookedWindow() const { return m_pWndHooked; }
    bool IsHooked() const { return m_pWndHooked != nullptr; }

protected:
    // True when the event was handled and must not reach the widget.
    virtual bool WindowProc(QEvent* event);

    bool eventFilter(QObject* watched, QEvent* event) override;

    QPointer<QWidget> m_pWndHooked;
};

} // namespace fw
