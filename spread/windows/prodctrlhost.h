#pragma once
// The owner side of the spread editor's windowless controls: the ordered set
// of one window's controls, capture, hover, the selection with its selection
// frame, painting in order, and the routing of mouse messages to the topmost
// control under the point. The spread window is both a CProdBaseWnd and a
// CProdCtrlHost; the host never deletes controls.
//
// Order: kind, then z key, then id, each ascending; texts (kind 2) above
// pictures (kind 1), the frame (kind 3) above all. Painting walks the set
// upward, routing walks it downward.

#include "spread/windows/prodctrl.h"
#include "spread/windows/prodtracker.h"

#include <QRect>
#include <QSize>

#include <cstdint>
#include <set>
#include <string>

class QPainter;

namespace fw {

class CProdBaseWnd;
class CProdSpreadModel;

// The order of the host's set. The three keys of a control must not change
// while it is in a set (CProdCtrl::SetId and SetZKey take care of that).
struct ProdCtrlOrder {
    bool operator()(const CProdCtrl* a, const CProdCtrl* b) const;
};

class CProdCtrlHost {
public:
    using ControlSet = std::set<CProdCtrl*, ProdCtrlOrder>;

    CProdCtrlHost();
    CProdCtrlHost(const CProdCtrlHost&) = delete;
    CProdCtrlHost& operator=(const CProdCtrlHost&) = delete;

    // ---- Virtual operations, in their order ---------------------------------
    // Empties the set (controls are not deleted) and ends the frame.
    virtual ~CProdCtrlHost();
    // Whether a page (1, 2, or -1 for the spread as a whole) has the free
    // layout; the base answers false.
    virtual bool IsFreeLayout(int page);
    // Empties the set; capture, hover and selection stay (a control put
    // back is found again), as for Remove.
    virtual void RemoveAll();
    virtual void Remove(CProdCtrl* control);
    // False (not added) when a control with the same key is present.
    virtual bool Add(CProdCtrl* control);
    // Every visible control of a kind (0: all kinds) in set order; clip in
    // owner coordinates or null.
    virtual void PaintControls(QPainter& painter, const QRect* clip, int kind);
    virtual void PaintTracker(QPainter& painter);
    virtual void SetCapture(CProdCtrl* control);
    // Clears the capture only when that control holds it.
    virtual void ReleaseCapture(CProdCtrl* control);
    virtual void SetHover(CProdCtrl* control);
    // x, y in owner client coordinates; 1. msg.control names the taker.
    virtual int RouteMouse(ProdMouseMsg& msg, int x, int y);
    // Whether this very control is in the set.
    virtual bool Contains(const CProdCtrl* control) const;
    virtual CProdCtrl* FindById(int id) const;
    virtual void Select(CProdCtrl* control);
    virtual void Deselect();
    // Null (and the selection cleared) when the selected control left the set.
    virtual CProdCtrl* GetSelected();
    // Mouse messages that no control took, owner coordinates.
    virtual void OnLButtonDown(uint32_t flags, int x, int y) = 0;
    virtual void OnLButtonUp(uint32_t flags, int x, int y) = 0;
    virtual void OnLButtonDblClk(uint32_t flags, int x, int y) = 0;
    // The spread window opens its context menu here.
    virtual void OnRButtonDown(uint32_t flags, int x, int y) = 0;
    virtual void OnRButtonUp(uint32_t flags, int x, int y) = 0;
    // The spread window clears its tooltip here.
    virtual void OnMouseMove(uint32_t flags, int x, int y) = 0;

    // ---- What the controls ask of their window ---------------------------------
    // The spread window answers these; the defaults suit a host without a
    // spread (no window, nothing read-only, one page).
    virtual CProdBaseWnd* GetHostWnd() { return nullptr; }
    virtual bool IsReadOnly() { return false; }
    virtual int GetModified() { return 0; }
    virtual void SetModified(int /*state*/) {}
    // The tooltip of the control with that id (empty text: none).
    virtual void SetToolTip(const std::string& /*text*/, int /*id*/) {}
    // The page under an owner point: 1 or 2.
    virtual int PageAtPoint(int /*x*/, int /*y*/) { return 1; }
    // Tells the window's parent that the selection changed.
    virtual void NotifySelectionChanged() {}
    // Whether the selected control is the topmost / bottom-most of its kind.
    virtual bool IsSelectedTop() { return true; }
    virtual bool IsSelectedBottom() { return true; }
    // Whether a picture of that name is on the page (-1: any page).
    virtual bool HasPictureNamed(const std::string& /*name*/, int /*page*/) { return false; }
    // The product type's "autorotateimages": 0 off, 1 clockwise, 2 counter-clockwise.
    virtual int GetAutoRotateImages() { return 0; }
    // A size in print pixels of the control's page in window pixels.
    virtual QSize PrintPxToWindow(const CProdCtrl* /*control*/, int /*x*/, int /*y*/) { return QSize(0, 0); }
    // A control's template item follows the control's new geometry.
    virtual void OnCtrlMoved(int /*id*/) {}
    // The spread model behind the window (image cache, product type), or null.
    virtual CProdSpreadModel* GetSpreadModel() { return nullptr; }

    // ---- Plain operations ------------------------------------------------------
    // A control is being deleted: out of the set, and capture, hover,
    // selection and the frame no longer point at it.
    void ForgetControl(CProdCtrl* control);
    // Makes the selection frame a hidden 5 x 5 control of this host at 0, 0.
    void CreateTracker();
    CProdTracker& GetTracker() { return m_Tracker; }
    const ControlSet& GetControls() const { return m_Controls; }
    CProdCtrl* GetCaptured() const { return m_pCaptured; }
    CProdCtrl* GetHover() const { return m_pHover; }
    bool IsHoverActive() const { return m_nHoverActive != 0; }
    // The selected control as stored, without the containment check.
    CProdCtrl* PeekSelected() const { return m_pSelected; }

private:
    ControlSet m_Controls;
    CProdCtrl* m_pCaptured = nullptr;
    CProdCtrl* m_pHover = nullptr;
    CProdCtrl* m_pSelected = nullptr;
    int m_nHoverActive = 0;
    // While the frame is offered a message first, it takes the hover only
    // when it keeps the message.
    bool m_bFrameProbe = false;
    CProdTracker m_Tracker;
};

} // namespace fw
