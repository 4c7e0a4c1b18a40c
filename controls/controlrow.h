#pragma once
// Places a few sibling widgets in one sweep: in a row beside an anchor, in a
// column below one, centred in a rectangle, moved together, made equally
// wide or stretched to their parent. Owns nothing.
//
// Rectangles are widget geometries in the parent's coordinates. A null entry
// takes no room but still counts for the spacing.

#include <deque>

class QWidget;

namespace fw {

class CControlRow {
public:
    void Add(QWidget* window);
    void Remove(QWidget* window);

    void PlaceRightOf(QWidget* anchor);
    void PlaceLeftOf(QWidget* anchor);
    void StackBelow(QWidget* anchor);
    void SpreadInRect(int left, int top, int right, int bottom);
    void Offset(int dx, int dy);
    void EqualizeWidths();
    int FitWidthToParent(QWidget* parent);
    int FitHeightToParent(QWidget* parent);

    int GetCount() const { return static_cast<int>(m_entries.size()); }
    int m_nSpacing = 5;

private:
    struct Entry {
        int kind = 1;
        QWidget* window = nullptr;
        void* extra = nullptr;
    };
    std::deque<Entry> m_entries;
};

} // namespace fw
