/*
 * Puts an event filter on one widget at a time and offers its events to WindowProc, where a
 * derived class can consume them.
 */
#include "controls/subclasswnd.h"

namespace fw {

CSubclassWnd::~CSubclassWnd()
{
    HookWindow(nullptr);
}

bool CSubclassWnd::HookWindow(QWidget* window)
{
    // Leaving the old widget first keeps the hook on a single widget.
    if (m_pWndHooked)
        m_pWndHooked->removeEventFilter(this);
    m_pWndHooked = window;
    if (window)
        window->installEventFilter(this);
    return true;
}

bool CSubclassWnd::WindowProc(QEvent*)
{
    return false;
}

bool CSubclassWnd::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != m_pWndHooked.data())
        return false;
    return WindowProc(event);
}

} // namespace fw
