#pragma once
// The spread editor's windowless control: a rectangle turned by its angle
// about its top-left corner, in the client coordinates of the window that
// hosts it (its owner, a CProdCtrlHost), with its outline as hit region, a
// cached look (an ARGB picture one pixel larger on every side than the
// control, the rim holding the border), selection, hover, capture and drag
// tracking, and the properties a spread XML item gives pictures and texts.
// Pictures, texts and the selection frame derive from it.
//
// Local coordinates have their origin at corner 0 and their axes along the
// control's edges; mouse handlers get local points. Integer results of the
// geometry are rounded by adding 0.5 and truncating, except where noted.

#include "core/imagefile.h"

#include <QCursor>
#include <QImage>
#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QSize>

#include <array>
#include <cstdint>
#include <optional>
#include <string>

class QMouseEvent;
class QPainter;

namespace fw {

class CProdCtrl;
class CProdCtrlHost;
class CProdBaseWnd;

// Kinds of control, the first key of the host's order.
constexpr int kProdKindPicture = 1;
constexpr int kProdKindText = 2;
constexpr int kProdKindTracker = 3;

// One mouse message on its way through the host: filled by the window
// before routing, read back after it.
struct ProdMouseMsg {
    CProdCtrl* control = nullptr;  // the control that took it; null for none
    uint32_t message = 0;          // kWm* of controls/windowlessitem.h, kMsgProdDragOver, kMsgProdDrop
    uint32_t keyFlags = 0;         // kMk* bits (or the drag kind for kMsgProdDragOver)
    int32_t result = 0;            // the handler's answer
};

// The kMk* key flags of a Qt mouse event (buttons held and modifiers).
uint32_t ProdMouseKeyFlags(const QMouseEvent& event);

class CProdCtrl {
public:
    CProdCtrl();
    CProdCtrl(const CProdCtrl&) = delete;
    CProdCtrl& operator=(const CProdCtrl&) = delete;

    // ---- Virtual operations, in their order --------------------------------
    // Builds the look when there is none; the look, or null when it cannot be made.
    virtual QImage* Render();
    // The border into the look (not for symbols or a read-only owner).
    virtual void DrawBorder();
    // Bounding rectangle = hit region's box grown by 4, left and top not below 0.
    virtual void UpdateBounds();
    // Leaves the owner's set; the owner keeps no pointer to it.
    virtual ~CProdCtrl();
    virtual void CopyFrom(const CProdCtrl& other);
    virtual void SetGeometry(int x, int y, int width, int height, double angle);
    virtual void SetSymbol(int flag) { m_nSymbol = flag; }
    virtual void SetTransparent(int flag) { m_nTransparent = flag; }
    virtual void SetName(const std::string& name) { m_strName = name; }
    virtual bool IsEmpty() { return true; }
    virtual void SetTextAndImage(int flag) { m_nTextAndImage = flag; }
    virtual int CanAcceptDrop(int dragKind);
    virtual void Invalidate();
    // Empties the tooltip, leaves the owner's set, frees the look; 1.
    virtual int Detach();
    virtual void Empty() = 0;
    // bitmap: a picture handed over in place of the file, or null.
    virtual int DropContent(const std::string& file, const QImage* bitmap, int keepFile, int symbol);
    // packed: effect id in the high 16 bits, category id in the low 16.
    virtual int DropEffect(uint32_t packed);
    virtual int OnLButtonDown(uint32_t flags, int x, int y);
    virtual int OnLButtonUp(uint32_t flags, int x, int y);
    virtual int OnLButtonDblClk(uint32_t flags, int x, int y);
    virtual int OnRButtonDown(uint32_t flags, int x, int y);
    virtual int OnRButtonUp(uint32_t flags, int x, int y);
    virtual int OnMouseMove(uint32_t flags, int x, int y);
    virtual int OnMouseLeave();
    virtual int OnDragOver(uint32_t flags, int x, int y);
    // The largest size the selection frame may give; 0 = no limit.
    virtual QSize GetMaxSize() { return QSize(0, 0); }
    virtual void OnHoverStart();
    virtual void OnHoverEnd();
    // Paints in local coordinates (the painter is already turned and moved).
    virtual void Draw(QPainter& painter);
    virtual void InvalidateBorder();
    virtual void Redraw() { Invalidate(); }
    // Reference size = current size.
    virtual void CommitSize();
    // Posts kMsgProdCtrlMoved (wparam = id) to the owner window.
    virtual void NotifyChanged();

    // ---- Creation, painting, routing ---------------------------------------
    // Stores the geometry (requested and reference size = size), computes
    // corners, region and bounds, and joins owner's set when given; 1.
    int Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id);
    // clip in owner coordinates, or null for all.
    void Paint(QPainter& painter, const QRect* clip);
    // x, y in owner coordinates; 1.
    int DispatchMouse(ProdMouseMsg& msg, int x, int y);
    // In place: owner coordinates -> local (truncated), local -> owner (rounded).
    void ToLocal(QPoint& p) const;
    void ToOwner(QPoint& p) const;
    // The same, by value.
    QPoint LocalOf(QPoint p) const
    {
        ToLocal(p);
        return p;
    }
    QPoint OwnerOf(QPoint p) const
    {
        ToOwner(p);
        return p;
    }

    // ---- Accessors -----------------------------------------------------------
    int GetId() const { return m_nId; }
    // Changing the id, z key or kind of a control in its owner's set takes
    // it out and puts it back, so the set stays ordered. False when another
    // control already holds the new key (the control is then out of the set).
    bool SetId(int id);
    bool SetZKey(int zKey);
    int GetZKey() const { return m_nZKey; }
    int GetKind() const { return m_nKind; }
    CProdCtrlHost* GetOwner() const { return m_pOwner; }
    // The owner's window, or null.
    CProdBaseWnd* GetOwnerWnd() const;
    // Unturned: x, y, width, height.
    QRect GetRect() const { return QRect(m_x, m_y, m_width, m_height); }
    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    double GetAngle() const { return m_angle; }
    int GetRequestedWidth() const { return m_nRequestedWidth; }
    int GetRequestedHeight() const { return m_nRequestedHeight; }
    int GetReferenceWidth() const { return m_nReferenceWidth; }
    int GetReferenceHeight() const { return m_nReferenceHeight; }
    const std::array<QPoint, 4>& GetCorners() const { return m_corners; }
    const QRect& GetBounds() const { return m_rcBounds; }
    const QRegion& GetRegion() const { return m_hitRegion; }
    bool IsVisible() const { return m_nVisible != 0; }
    // Stores the flag; a change invalidates (which hidden controls skip, so
    // callers that hide a control invalidate it first).
    void SetVisible(bool visible);
    bool IsSymbol() const { return m_nSymbol != 0; }
    bool IsSelected() const { return m_nSelected != 0; }
    void SetSelected(bool selected);
    bool IsHovering() const { return m_nHover != 0; }
    bool IsDragging() const { return m_nDragging != 0; }
    bool IsPainted() const { return m_nPainted != 0; }
    bool IsTransparent() const { return m_nTransparent != 0; }
    int GetDragKind() const { return m_nDragKind; }
    const std::string& GetName() const { return m_strName; }
    const std::string& GetOrgType() const { return m_strOrgType; }
    void SetOrgType(const std::string& type) { m_strOrgType = type; }
    const std::string& GetColorManipulation() const { return m_strColorManipulation; }
    void SetColorManipulation(const std::string& cm) { m_strColorManipulation = cm; }
    const std::string& GetFileName() const { return m_strFileName; }
    void SetFileName(const std::string& name) { m_strFileName = name; }
    const std::string& GetOriginalFileName() const { return m_strOriginalFileName; }
    void SetOriginalFileName(const std::string& name) { m_strOriginalFileName = name; }
    const std::string& GetBackupFileName() const { return m_strBackupFileName; }
    void SetBackupFileName(const std::string& name) { m_strBackupFileName = name; }
    const std::string& GetTooltip() const { return m_strTooltip; }
    void SetTooltip(const std::string& text) { m_strTooltip = text; }
    void SetPlaceholderSize(int widthMm, int heightMm)
    {
        m_nPlaceholderWidth = widthMm;
        m_nPlaceholderHeight = heightMm;
    }
    int GetPlaceholderWidth() const { return m_nPlaceholderWidth; }
    int GetPlaceholderHeight() const { return m_nPlaceholderHeight; }
    int GetIgnoreEmpty() const { return m_nIgnoreEmpty; }
    void SetIgnoreEmpty(int flag) { m_nIgnoreEmpty = flag; }
    int GetTextAndImage() const { return m_nTextAndImage; }
    int GetFill() const { return m_nFill; }
    void SetFill(int flag) { m_nFill = flag; }
    int GetAutoFix() const { return m_nAutoFix; }
    void SetAutoFix(int flag) { m_nAutoFix = flag; }
    int GetEffectId() const { return m_nEffectId; }
    int GetEffectCategoryId() const { return m_nEffectCategoryId; }
    void SetEffectIds(int effectId, int categoryId)
    {
        m_nEffectId = effectId;
        m_nEffectCategoryId = categoryId;
    }
    ColorRef GetEmptyFillColor() const { return m_crEmptyFill; }
    ColorRef GetFillColor() const { return m_crFill; }
    ColorRef GetEmptyTextColor() const { return m_crEmptyText; }
    ColorRef GetBorderColor() const { return m_crBorder; }
    ColorRef GetHoverBorderColor() const { return m_crHoverBorder; }
    QPoint GetSavedViewOffset() const { return m_ptSavedViewOffset; }
    void SetSavedViewOffset(QPoint p) { m_ptSavedViewOffset = p; }
    QPoint GetDragStart() const { return m_ptDragStart; }
    QPoint GetPrevMousePoint() const { return m_ptPrevMouse; }
    QPoint GetCurMousePoint() const { return m_ptCurMouse; }

    // The five outline points: corners 0, 1, 3, 2 and 0, owner coordinates.
    QPolygon GetOutline() const;
    // Whether an owner point lies in the hit region.
    bool HitRegion(int x, int y) const;
    // 0 < x < width and 0 < y < height.
    bool IsInsideLocal(int x, int y) const;
    // Through the owner window; unchanged without one.
    QPoint ClientToScreen(QPoint p) const;
    QRect ClientToScreen(QRect r) const;

    const QImage* GetLook() const { return m_look.isNull() ? nullptr : &m_look; }
    void FreeLook() { m_look = QImage(); }
    void MarkPainted() { m_nPainted = 1; }
    // The owner host's capture for this control; nothing without an owner.
    void CaptureMouse();
    void ReleaseMouse();
    // The owner window's change notice; nothing without an owner.
    void ScheduleChangeNotice();
    // Sets the owner window's cursor, keeping the one it replaced (once)
    // so that leaving the control restores it.
    void SetCursor(const QCursor& cursor);
    bool HasSavedCursor() const { return m_savedCursor.has_value(); }
    // Sets the arrow when a cursor was saved, and forgets the saved one.
    void ResetCursorToArrow();

protected:
    friend class CProdCtrlHost;

    // Recomputes radians, cosine, sine, corners and the outline region.
    void ComputeCorners();
    // Posts a private message to the owner window; false without one.
    bool PostToOwner(uint32_t message, uintptr_t wParam, intptr_t lParam) const;
    // Invalidates an owner-coordinate region in the owner window.
    void InvalidateOwnerRegion(const QRegion& region) const;
    bool IsOwnerReadOnly() const;

    CProdCtrlHost* m_pOwner = nullptr;
    std::string m_strTooltip;
    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    int m_nRequestedWidth = 0;
    int m_nRequestedHeight = 0;
    double m_angle = 0;
    QRect m_rcBounds;
    int m_nPainted = 0;
    int m_nSelected = 0;
    int m_nDragging = 0;
    QImage m_look;  // null when none
    std::optional<QCursor> m_savedCursor;
    QPoint m_ptDragStart;
    QPoint m_ptSavedViewOffset;
    QPoint m_ptPrevMouse;
    QPoint m_ptCurMouse;
    int m_nReferenceWidth = 0;
    int m_nReferenceHeight = 0;
    int m_nKind = 0;
    int m_nDragKind = 0;
    int m_nZKey = 0;
    ColorRef m_crEmptyFill = 0xFFFFFF;
    ColorRef m_crFill = 0xE0E0E0;
    ColorRef m_crEmptyText = 0xAF9497;
    ColorRef m_crBorder = 0;
    ColorRef m_crHoverBorder = 0;
    QRegion m_hitRegion;
    std::string m_strFileName;
    std::string m_strOriginalFileName;
    std::string m_strBackupFileName;
    std::string m_strName;
    std::string m_strOrgType;
    double m_radians = 0;
    double m_cos = 1;
    double m_sin = 0;
    std::array<QPoint, 4> m_corners{};
    int m_nId = 0;
    int m_nHover = 0;
    int m_nTransparent = 0;
    int m_nSymbol = 0;
    int m_nIgnoreEmpty = 0;
    int m_nTextAndImage = 0;
    int m_nVisible = 1;
    int m_nPlaceholderWidth = 0;
    int m_nPlaceholderHeight = 0;
    std::string m_strColorManipulation;
    int m_nFill = 0;
    int m_nAutoFix = 0;
    int m_nEffectId = 0;
    int m_nEffectCategoryId = 0;
};

} // namespace fw
