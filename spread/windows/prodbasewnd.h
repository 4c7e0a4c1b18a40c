#pragma once
// The real window under the spread editor's windowless controls: a child
// widget that may itself be rotated (it then sits at the bounding box of its
// turned rectangle, masked to the polygon), that finds mouse enter and leave
// by polling the cursor every 100 ms, and that schedules one delayed change
// notice (500 ms after the last change) for its parent.
//
// Angles are degrees; a positive angle turns counter-clockwise on screen.

#include "core/imagefile.h"
#include "platform/qt/timerids.h"

#include <QPoint>
#include <QPolygon>
#include <QRect>
#include <QRegion>
#include <QWidget>

#include <array>
#include <cstdint>

namespace fw {

// Corners 0 (top-left, the rotation point), 1 (top right), 2 (bottom left)
// and 3 (bottom right) of a rectangle turned by angle degrees about (x, y).
// Each term rounded with ProdRound.
std::array<QPoint, 4> ProdCorners(int x, int y, int width, int height, double angle);
// The outline through corners 0, 1, 3, 2 and 0 again.
QPolygon ProdOutline(const std::array<QPoint, 4>& corners);
// The nearest integer, halves up (floor of v + 0.5), for the signed terms of
// turned geometry; the same as adding 0.5 and truncating for v >= -0.5.
int ProdRound(double v);

class CProdBaseWnd : public QWidget {
public:
    explicit CProdBaseWnd(QWidget* parent = nullptr);
    ~CProdBaseWnd() override;

    // Places the window in parent at the bounding box of the turned
    // rectangle and shows it. False without a parent.
    bool Create(int x, int y, int width, int height, double angle, QWidget* parent, int id);

    // Virtual operations added to the widget's, in their order.
    virtual void SetGeometry(int x, int y, int width, int height, double angle);
    virtual void SetPaintSwitch(int value) { m_nPaintSwitch = value; }
    virtual bool IsEmpty() { return true; }
    virtual void OnMouseEnter();
    virtual void OnMouseLeave();
    virtual void InvalidateFrame();
    virtual void InvalidateAll();

    // Restarts the 500 ms change-notice timer while notifications are on.
    // Its expiry reaches OnTimer(kTimerProdChangeNotice).
    void ScheduleChangeNotice();

    int GetX() const { return m_x; }
    int GetY() const { return m_y; }
    int GetWidth() const { return m_width; }
    int GetHeight() const { return m_height; }
    double GetAngle() const { return m_angle; }
    int GetId() const { return m_nId; }
    bool IsRotated() const { return m_angle != 0; }
    // Corners relative to the window's own top-left (the bounding box).
    const std::array<QPoint, 4>& GetCorners() const { return m_corners; }
    // The outline in the window's own coordinates.
    const QRegion& GetHitRegion() const { return m_hitRegion; }
    bool IsHovering() const { return m_bHover; }
    int GetPaintSwitch() const { return m_nPaintSwitch; }
    int GetNotificationSwitch() const { return m_nNotify; }
    void SetNotificationSwitch(int on) { m_nNotify = on; }

    ColorRef GetEmptyColor() const { return m_crEmpty; }
    void SetEmptyColor(ColorRef c) { m_crEmpty = c; }
    ColorRef GetBackgroundColor() const { return m_crBackground; }
    void SetBackgroundColor(ColorRef c) { m_crBackground = c; }
    ColorRef GetFrameColor() const { return m_crFrame; }
    void SetFrameColor(ColorRef c) { m_crFrame = c; }

    CTimerIds& Timers() { return m_Timers; }

protected:
    // Every timer of the window but the hover poll. The base kills the
    // change-notice timer (it fires once); a derived window calls it first.
    virtual void OnTimer(int id);
    // Where the hover poll finds the cursor, in client coordinates.
    virtual QPoint CursorClientPos() const;

    void timerEvent(QTimerEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

    // Whether a client point lies in the window: its polygon when rotated,
    // else its rectangle.
    bool IsInside(QPoint client) const;

private:
    // Corners and region; answers the box of the turned rectangle in the parent.
    QRect ComputeCorners();

    int m_x = 0;
    int m_y = 0;
    int m_width = 0;
    int m_height = 0;
    double m_angle = 0;
    ColorRef m_crEmpty = 0xFFFFFF;
    ColorRef m_crBackground = 0xFFFFFF;
    ColorRef m_crFrame = 0;
    QRegion m_hitRegion;
    double m_radians = 0;
    double m_cos = 1;
    double m_sin = 0;
    std::array<QPoint, 4> m_corners{};
    int m_nId = 0;
    bool m_bHover = false;
    int m_nPaintSwitch = 0;
    int m_nNotify = 1;
    CTimerIds m_Timers;
};

} // namespace fw
