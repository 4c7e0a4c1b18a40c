#pragma once
// The view arithmetic of a picture frame: which part of a picture a frame
// shows after zooming and panning, as zoom factors (display pixels per
// picture pixel), an offset into the zoomed picture and the visible
// rectangle in picture pixels (what spread XML stores as "viewleft" ...).
// No pictures here: the picture control asks it for sizes and offsets and
// makes the display image itself.
//
// R() below is add 0.5 and truncate, T() plain truncation.

#include <QRect>
#include <QSize>

#include <functional>
#include <optional>

namespace fw {

// A rectangle of picture pixels as spread XML stores it.
struct PictViewRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool operator==(const PictViewRect&) const = default;
};

// Print quality of a frame's picture against the product type's limits.
enum PictQuality { kQualityNone = 0, kQualityGood = 1, kQualityMedium = 2, kQualityBad = 3 };

// The resolution view is printed at in a placeholder of phWidth x phHeight
// millimetres, covering it (fill) or fitted into it (PlacedPictureDpi); 0
// when the placeholder has no size.
int PictViewDpi(const PictViewRect& view, int phWidthMm, int phHeightMm, int fill);
// 3 below lowDpi, 2 below highDpi, else 1.
int PictQualityLevel(int dpi, int lowDpi, int highDpi);

// The display image is never made larger than this many pixels (128 MB of
// ARGB): the highest zoom of a large frame is lowered to stay within it.
inline constexpr long long kMaxDisplayPixels = 32LL * 1024 * 1024;

class CPictView {
public:
    // Makes the display image at that size and zoom; false when it could
    // not be made (the view then stays as it was).
    using MakeDisplay = std::function<bool(int width, int height, double zoom)>;

    void SetMakeDisplay(MakeDisplay make) { m_makeDisplay = std::move(make); }
    // The frame's size in window pixels.
    void SetFrameSize(int width, int height)
    {
        m_frameWidth = width;
        m_frameHeight = height;
    }
    // The picture's size; (0, 0) without a picture. Forgets the view.
    void SetImageSize(int width, int height);
    void Clear();

    // Minimum zoom covers (fill) or fits the frame, maximum ten times it
    // (bounded by kMaxDisplayPixels); then the given view, or the default
    // one: the whole picture, or with fill the largest centred part of the
    // frame's shape.
    // An empty view counts as none. Without a frame size the view waits for
    // ApplyPendingSetup and GetVisibleImageRect answers it meanwhile.
    void Setup(int fill, const PictViewRect* view);
    // The waiting setup once the frame has a size; true when it was made.
    bool ApplyPendingSetup();
    bool IsSetupPending() const { return m_setupPending; }
    // Zooms so the rectangle covers (fill) or fits the frame and puts its
    // corner at the frame's; remember caches it as the view. False when the
    // rectangle is empty.
    bool ZoomToRect(const PictViewRect& rect, bool remember);
    // z clamped into minimum..maximum; recompute takes the display back to
    // the picture size and the minimum afresh first. False when nothing
    // had to be zoomed (same zoom) or the display could not be made.
    bool SetZoomFactor(double z, bool recompute);
    // The display at zoom z; the offset keeps the same picture point at the
    // frame's left and top edges (centred from an offset below 1). False
    // (view kept) when the display could not be made.
    bool ApplyZoom(double z);
    // Clamped into the display; true when it moved.
    bool SetOffset(int x, int y);
    // Moves the picture by (dx, dy): the offset goes the other way.
    bool Pan(int dx, int dy);
    // Slider position 0..100 between minimum and maximum.
    double GetZoom() const;
    // True when the zoom changed.
    bool SetZoom(double percent);
    // The visible part in picture pixels; cached until the view changes.
    PictViewRect GetVisibleImageRect();
    // The view to set up again when the frame is laid out anew: while
    // nobody changed it since its setup, the view it was set up with (false
    // for the default one), whatever the frame of the moment showed of it;
    // else the visible part.
    bool GetLayoutView(PictViewRect& view);
    // The display part the frame shows: at the offset, frame-sized, cut at
    // the display's edges.
    QRect GetDisplayCrop() const;
    void InvalidateViewRect() { m_viewValid = false; }

    int GetFill() const { return m_fill; }
    void SetFill(int fill) { m_fill = fill; }
    double MinZoom() const { return m_minZoom; }
    double CurZoom() const { return m_zoom; }
    double MaxZoom() const { return m_maxZoom; }
    int DisplayWidth() const { return m_displayWidth; }
    int DisplayHeight() const { return m_displayHeight; }
    int OffsetX() const { return m_offsetX; }
    int OffsetY() const { return m_offsetY; }
    int FrameWidth() const { return m_frameWidth; }
    int FrameHeight() const { return m_frameHeight; }
    int ImageWidth() const { return m_imageWidth; }
    int ImageHeight() const { return m_imageHeight; }
    bool HasImage() const { return m_imageWidth > 0 && m_imageHeight > 0; }

private:
    double ZoomFor(double width, double height) const;
    void ComputeZoomLimits();
    PictViewRect DefaultRect() const;

    MakeDisplay m_makeDisplay;
    int m_frameWidth = 0;
    int m_frameHeight = 0;
    int m_imageWidth = 0;
    int m_imageHeight = 0;
    int m_fill = 0;
    double m_minZoom = 0;
    double m_zoom = 0;
    double m_maxZoom = 0;
    int m_displayWidth = 0;
    int m_displayHeight = 0;
    int m_offsetX = 0;
    int m_offsetY = 0;
    PictViewRect m_view;
    bool m_viewValid = false;
    bool m_displayFailed = false;
    std::optional<PictViewRect> m_pending;
    bool m_setupPending = false;
    // The view of the last setup, and whether anything changed it since.
    std::optional<PictViewRect> m_asked;
    bool m_touched = true;
    bool m_inSetup = false;
};

} // namespace fw
