#pragma once
// The selection frame around the selected picture or text of the spread
// window. On free-layout pages it carries handles: four corners resizing
// proportionally about the opposite corner, four edges resizing one side,
// a rotation handle on a stem above the top edge and a move band inside the
// edges. While the user drags only the frame moves; the target takes the
// frame's geometry when the button is released. On fixed layouts it is a
// plain outline that swallows clicks on its ring.

#include "spread/windows/prodctrl.h"

namespace fw {

// Drag kinds of the frame.
constexpr int kTrackNone = 0;
constexpr int kTrackMove = 1;
constexpr int kTrackTopLeft = 2;
constexpr int kTrackTopRight = 3;
constexpr int kTrackBottomLeft = 4;
constexpr int kTrackBottomRight = 5;
constexpr int kTrackTop = 6;
constexpr int kTrackLeft = 7;
constexpr int kTrackRight = 8;
constexpr int kTrackBottom = 9;
constexpr int kTrackRotate = 10;

class CProdTracker : public CProdCtrl {
public:
    static constexpr int kRingMargin = 5;
    static constexpr int kDefaultHandleSize = 10;
    static constexpr int kStemLength = 35;
    // The smallest width or height a drag gives.
    static constexpr int kMinSize = 10;
    // Width of the move band inside the edges.
    static constexpr int kMoveBand = 15;

    CProdTracker();
    ~CProdTracker() override;

    QImage* Render() override;
    void UpdateBounds() override;
    void Empty() override {}
    int OnLButtonDown(uint32_t flags, int x, int y) override;
    int OnLButtonUp(uint32_t flags, int x, int y) override;
    int OnLButtonDblClk(uint32_t, int, int) override { return 0; }
    int OnRButtonDown(uint32_t flags, int x, int y) override;
    int OnRButtonUp(uint32_t flags, int x, int y) override;
    int OnMouseMove(uint32_t flags, int x, int y) override;
    void Draw(QPainter& painter) override;

    // Target = null and hidden; then target = control (may be null), the
    // frame takes its geometry and shows.
    void Attach(CProdCtrl* control);
    // Drops the target and hides, without touching the target.
    void Release();
    CProdCtrl* GetTarget() const { return m_pTarget; }

    // Local point: 1 on a handle or the move band (cursor and drag kind
    // set), else 0. Always 0 on a fixed layout.
    int HitTest(int x, int y);
    // One drag step to a local point.
    void Drag(int x, int y);
    void ResizeLeft(int delta);
    void ResizeRight(int delta);
    void ResizeTop(int delta);
    void ResizeBottom(int delta);
    void ResizeCorner(QPoint local, int kind);
    void Rotate(QPoint local);

    // The angle a rotation drag gives for a raw angle in degrees: ceiling of
    // raw + 0.5, then snapped to 0, 90, 180 or 270 within 2 degrees.
    static double SnapAngle(double raw);

    int GetHandleSize() const { return m_nHandleSize; }
    bool HasHandleImage() const { return !m_handleImage.isNull(); }
    ColorRef GetFreeColor() const { return m_crFree; }
    ColorRef GetFixedColor() const { return m_crFixed; }
    QSize GetMaxSizeTaken() const { return QSize(m_nMaxWidth, m_nMaxHeight); }

private:
    bool TargetIsFree() const;
    // The width (or height) update rule of the edge drags.
    static int UpdateSize(int current, int requestedBefore, int requestedAfter, int maximum);
    QPoint FrameToOwner(int lx, int ly) const;

    int m_nRingMargin = kRingMargin;
    int m_nHandleSize = kDefaultHandleSize;
    int m_nStemLength = kStemLength;
    CProdCtrl* m_pTarget = nullptr;
    ColorRef m_crFree = 0;
    ColorRef m_crFixed = 0;
    QImage m_handleImage;
    int m_nMaxWidth = 0;
    int m_nMaxHeight = 0;
    int m_nPage1Free = 0;
    int m_nPage2Free = 0;
};

} // namespace fw
