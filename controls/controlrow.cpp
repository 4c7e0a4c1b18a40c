/*
 * Moves or resizes a list of widgets in one pass, in the order they were added. The placing
 * methods walk the entries with a running coordinate that advances by the spacing and by each
 * widget's size. The list holds plain pointers and stays filled between calls, so a widget has to
 * be removed before it is destroyed.
 */
#include "controls/controlrow.h"

#include <QWidget>

#include <algorithm>

namespace fw {

// Adding a widget again moves it to the end; null entries may repeat and widen the gap.
void CControlRow::Add(QWidget* window)
{
    if (window)
        Remove(window);
    m_entries.push_back(Entry{1, window, nullptr});
}

void CControlRow::Remove(QWidget* window)
{
    if (!window)
        return;
    auto it = std::find_if(m_entries.begin(), m_entries.end(), [&](const Entry& e) { return e.window == window; });
    if (it != m_entries.end())
        m_entries.erase(it);
}

// The anchor leaves the list for good, or it would be placed relative to itself. With an anchor at
// x 10, 50 wide, and spacing 5, widgets 30 and 20 wide go to 65 and 100.
void CControlRow::PlaceRightOf(QWidget* anchor)
{
    Remove(anchor);
    if (!anchor || !anchor->parentWidget())
        return;
    const QRect a = anchor->geometry();
    int x = a.x() + a.width();
    for (const Entry& e : m_entries) {
        x += m_nSpacing;
        if (!e.window)
            continue;
        e.window->move(x, a.y());
        x += e.window->width();
    }
}

// The first entry ends up nearest the anchor: from x 100, widths 30 and 20 give 65 and 40.
void CControlRow::PlaceLeftOf(QWidget* anchor)
{
    Remove(anchor);
    if (!anchor || !anchor->parentWidget())
        return;
    const QRect a = anchor->geometry();
    int x = a.x();
    for (const Entry& e : m_entries) {
        x -= m_nSpacing;
        if (!e.window)
            continue;
        x -= e.window->width();
        e.window->move(x, a.y());
    }
}

void CControlRow::StackBelow(QWidget* anchor)
{
    Remove(anchor);
    if (!anchor || !anchor->parentWidget())
        return;
    const QRect a = anchor->geometry();
    int y = a.y() + a.height();
    for (const Entry& e : m_entries) {
        y += m_nSpacing;
        if (!e.window)
            continue;
        e.window->move(a.x(), y);
        y += e.window->height();
    }
}

void CControlRow::SpreadInRect(int left, int top, int right, int bottom)
{
    int total = 0;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            total += m_nSpacing;
        if (m_entries[i].window)
            total += m_entries[i].window->width();
    }
    // Widths 40 and 60 with spacing 5 total 105, so between 0 and 200 they start at 47 and 92. A
    // row too wide for the rectangle sticks out on both sides.
    int x = left + (right - left - total) / 2;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        if (i > 0)
            x += m_nSpacing;
        QWidget* w = m_entries[i].window;
        if (!w)
            continue;
        w->move(x, top + (bottom - top - w->height()) / 2);
        x += w->width();
    }
}

void CControlRow::Offset(int dx, int dy)
{
    for (const Entry& e : m_entries)
        if (e.window)
            e.window->move(e.window->pos() + QPoint(dx, dy));
}

void CControlRow::EqualizeWidths()
{
    int widest = -1;
    for (const Entry& e : m_entries)
        if (e.window)
            widest = std::max(widest, e.window->width());
    for (const Entry& e : m_entries)
        if (e.window)
            e.window->resize(widest, e.window->height());
}

// Returns the number of entries, null ones included, even when there is no parent and nothing was
// resized.
int CControlRow::FitWidthToParent(QWidget* parent)
{
    if (parent)
        for (const Entry& e : m_entries)
            if (e.window)
                e.window->resize(parent->width(), e.window->height());
    return GetCount();
}

int CControlRow::FitHeightToParent(QWidget* parent)
{
    if (parent)
        for (const Entry& e : m_entries)
            if (e.window)
                e.window->resize(e.window->width(), parent->height());
    return GetCount();
}

} // namespace fw
