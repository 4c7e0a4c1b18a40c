#pragma once
// Windowless cells: light objects with a place, a size, colours, a caption,
// a tooltip text and child items, drawn into the window that hosts them and
// fed with the mouse events that window routes down to them. One window
// holds thousands of cells this way.
//
// Coordinates: an item's own coordinates have (0, 0) at its top-left; x and
// y are its corner in its parent's coordinates; the children of a host's
// root item use the host's content coordinates (independent of scrolling).

#include "core/imagefile.h"

#include <QPoint>
#include <QRect>

#include <cstdint>
#include <set>
#include <string>

class QFont;
class QPainter;
class QWidget;

namespace fw {

// Mouse message numbers and key flags as the items see them.
constexpr uint32_t kWmMouseMove = 0x0200;
constexpr uint32_t kWmLButtonDown = 0x0201;
constexpr uint32_t kWmLButtonUp = 0x0202;
constexpr uint32_t kWmLButtonDblClk = 0x0203;
constexpr uint32_t kWmRButtonDown = 0x0204;
constexpr uint32_t kWmRButtonUp = 0x0205;
constexpr uint32_t kWmMouseLeave = 0x02A3;
constexpr uint32_t kMkLButton = 0x0001;
constexpr uint32_t kMkRButton = 0x0002;
constexpr uint32_t kMkShift = 0x0004;
constexpr uint32_t kMkControl = 0x0008;
constexpr uint32_t kMkMButton = 0x0010;

// Show commands.
constexpr int kSwHide = 0;
constexpr int kSwShow = 5;

class CWindowlessItem;

// One mouse event on its way down the item tree.
struct WindowlessMouseMsg {
    CWindowlessItem* target = nullptr;  // filled in by the item that handles it
    uint32_t message = 0;
    uint32_t keyFlags = 0;
};

class CWindowlessItem {
public:
    CWindowlessItem();
    CWindowlessItem(const CWindowlessItem&) = delete;
    CWindowlessItem& operator=(const CWindowlessItem&) = delete;

    // Virtual operations, in their fixed order.
    virtual bool RouteMouse(WindowlessMouseMsg& msg, int x, int y);
    virtual void NotifyParent(intptr_t a, intptr_t b);
    // Empties the children set without deleting or telling them; does not
    // detach the item from its parent (derived cells do that themselves).
    virtual ~CWindowlessItem();
    virtual void SetToolTip(const char* text, int id);
    virtual void SetBkColor(ColorRef color);
    virtual void SetTextColor(ColorRef color);
    virtual void SetCommandId(int id);
    virtual bool Destroy();
    // The host window of a root item; null for every other item.
    virtual QWidget* GetHostWnd();
    virtual void SetPosition(int x, int y);
    virtual void SetData(int data1, int data2);
    virtual void SetSize(int cx, int cy);
    virtual void SetText(const std::string& text);
    virtual std::string GetText();
    virtual void SetFont(const QFont* font);
    virtual void Invalidate();
    // r in item coordinates.
    virtual void InvalidateRect(const QRect* r);
    virtual void GetClientRect(QRect* r);
    virtual void ClientToScreen(QRect* r);
    virtual void ClientToScreen(QPoint* p);
    virtual void ScreenToClient(QRect* r);
    virtual void ScreenToClient(QPoint* p);
    // kSwShow: true; kSwHide: false; anything else: nothing, true.
    virtual bool Show(int cmd);
    virtual bool IsVisible();
    virtual void RemoveChild(CWindowlessItem* item);
    // Everything in host content coordinates.
    virtual void Draw(QPainter* painter);
    // Null means this item.
    virtual void SetCapture(CWindowlessItem* item);
    virtual void ReleaseCapture(CWindowlessItem* item);
    virtual CWindowlessItem* GetCapture();
    virtual void OnLButtonDown(int x, int y);
    virtual void OnLButtonUp(int x, int y);
    virtual void OnLButtonDblClk(int x, int y);
    virtual void OnRButtonDown(int x, int y);
    virtual void OnRButtonUp(int x, int y);
    virtual void OnMouseMove(uint32_t flags, int x, int y);
    virtual void OnMouseLeave();

    // Attaches the item under parent (may be null) with its geometry. Does
    // not show it: callers then call ShowItem.
    bool Create(int x, int y, int cx, int cy, CWindowlessItem* parent, int commandId);
    QPoint GetPosition() const { return QPoint(m_x, m_y); }
    // Moves without repainting either place: for a host that lays out many
    // items and repaints once after.
    void MoveTo(int x, int y)
    {
        m_x = x;
        m_y = y;
    }
    QSize GetSize() const { return QSize(m_cx, m_cy); }
    // The rectangle in the root's content coordinates.
    QRect GetRectInHost();
    // clip in content coordinates; null draws every visible child.
    void DrawChildren(QPainter* painter, const QRect* clip);
    QWidget* FindHostWnd();
    ColorRef GetTextColor() const { return m_crText; }
    ColorRef GetBkColor() const { return m_crBackground; }
    void ShowItem() { Show(kSwShow); }
    void HideItem() { Show(kSwHide); }

    int GetId() const { return m_nId; }
    int GetCommandId() const { return m_nCommandId; }
    CWindowlessItem* GetParent() const { return m_pParent; }
    const std::set<CWindowlessItem*>& GetChildren() const { return m_Children; }
    const std::string& GetToolTipText() const { return m_strToolTip; }
    const QFont* GetFont() const { return m_pFont; }
    bool IsCreated() const { return m_bCreated; }
    int GetData1() const { return m_nData1; }
    int GetData2() const { return m_nData2; }

protected:
    // The topmost ancestor (this item when it has no parent).
    CWindowlessItem* GetTopItem();
    // Hands a content rectangle to the host window for repainting.
    void InvalidateContentRect(const QRect& content);

    int m_nId;
    std::set<CWindowlessItem*> m_Children;  // by identity; not owned
    CWindowlessItem* m_pParent = nullptr;
    const QFont* m_pFont = nullptr;
    ColorRef m_crText = 0;
    ColorRef m_crBackground = 0;
    int m_nCommandId = 0;
    int m_x = 0;
    int m_y = 0;
    int m_cx = 0;
    int m_cy = 0;
    bool m_bVisible = false;
    bool m_bCreated = false;
    std::string m_strText;
    std::string m_strToolTip;
    int m_nData1 = 0;
    int m_nData2 = 0;
};

// Helpers on a host window (a scroll area or a plain widget).
// Scroll position of the host, (0, 0) for a window that does not scroll.
QPoint HostScrollPosition(QWidget* host);
// The widget whose coordinates are the host's client coordinates.
QWidget* HostClientWidget(QWidget* host);

} // namespace fw
