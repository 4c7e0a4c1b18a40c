#pragma once

// Crop formats and the crop frame: the first frame of a format on a picture,
// the largest frame of an orientation, and the dragging of a frame with a
// fixed ratio on the image view (move, edges, corners).

#include <QObject>
#include <QPoint>
#include <QRect>

#include <functional>
#include <string>
#include <string_view>

namespace fw {

class CImageView;

// A format text "name|a|b|min|min": the proportions a and b (0 for a free
// format) and two minimum sides in picture pixels.
struct CropFormat {
    std::string name;
    double a = 0.0;
    double b = 0.0;
    int minLongSide = 0;
    int minShortSide = 0;

    bool IsFree() const { return a <= 0.0 || b <= 0.0; }
    // The larger proportion over the smaller; 0 for a free format.
    double Ratio() const;
};

// False with fewer than four '|' (out is then untouched).
bool ParseCropFormat(std::string_view text, CropFormat& out);
// The name shown in the format list: the text up to its first '|'.
std::string CropFormatName(std::string_view text);

// Picture pixels; right and bottom are one past the frame.
struct CropRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    bool IsPortrait() const { return Height() >= Width(); }
    QRect ToQRect() const { return QRect(left, top, Width(), Height()); }
    static CropRect FromQRect(const QRect& r) { return {r.left(), r.top(), r.left() + r.width(), r.top() + r.height()}; }
    bool operator==(const CropRect&) const = default;
};

struct CropFrameResult {
    enum Status { kOk = 0, kBadFormat = 1, kTooSmall = 2 };
    Status status = kBadFormat;
    CropRect frame;
    double ratio = 0.0;    // 0 for a free format
    int minLongSide = 0;
    int minShortSide = 0;
    bool portrait = false; // the orientation button to check
};

// The first frame of a format on a width x height picture: centred, its long
// side along the picture's long side, between the minimum and the picture.
CropFrameResult ComputeCropFrame(std::string_view formatText, int width, int height);

// The largest frame of that orientation at the ratio, centred in the
// picture; kTooSmall when it falls below a minimum side.
CropFrameResult ComputeOrientedFrame(bool portrait, double ratio, int minLongSide, int minShortSide, int width,
                                     int height);

// The first frame of a product frame's shape (its own sides, before any
// turn, in any unit) on a width x height picture: the largest of the
// shape's orientation, centred, so the picture fills the frame as it shows
// it. kBadFormat for a shape without area.
CropFrameResult ComputeShapeFrame(double shapeWidth, double shapeHeight, int width, int height);

// Drags the crop frame of a format with a fixed ratio on the view: near an
// edge (3 view pixels) the edge, near two edges the corner, inside the frame
// the whole frame. Listens to the view's mouse events while enabled; the
// frame is the view's selection.
class CCropFrameDrag : public QObject {
    Q_OBJECT
public:
    enum Handle { kNone = 0, kMove = 1, kLeft = 2, kBottom = 3, kCornerNeSw = 4, kCornerNwSe = 5, kRight = 6,
                  kTop = 7 };
    // The fixed corner of a corner drag.
    enum Corner { kFixedTopLeft = 1, kFixedTopRight = 2, kFixedBottomRight = 3, kFixedBottomLeft = 4 };

    explicit CCropFrameDrag(CImageView* view, QObject* parent = nullptr);
    ~CCropFrameDrag() override;

    // Starts dragging frames of this ratio (not 0) and minimums; the frame
    // becomes the view's selection. With keepOrientation the frame never
    // turns from upright to across or back (a product frame's shape).
    void Enable(const CropRect& frame, double ratio, int minLongSide, int minShortSide,
                bool keepOrientation = false);
    void Disable();
    bool IsEnabled() const { return m_enabled; }
    bool IsDragging() const { return m_handle != kNone; }
    Handle CurrentHandle() const { return m_handle; }
    const CropRect& Frame() const { return m_frame; }
    // After the user dealt with the picture: the next too-small frame tells
    // again.
    void ResetTooSmall() { m_tooSmallShown = false; }
    bool TooSmallShown() const { return m_tooSmallShown; }

    // The input, in view pixels (the viewport's events come here).
    void MouseDown(const QPoint& viewPoint);
    void MouseMove(const QPoint& viewPoint);
    void MouseUp();

    // Shows the too-small message when the drag that went below the
    // minimum ends (once; later frames below the minimum turn the drag into
    // a move).
    std::function<void()> onTooSmall;
    // A new frame was set (the orientation buttons follow its shape).
    std::function<void(const CropRect&)> onFrameChanged;
    // The drag ended.
    std::function<void()> onDragEnded;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // True when the message was shown now (the drag has then ended).
    bool ReportTooSmall();
    bool IsTooSmall(int w, int h) const;
    void SetFrame(const CropRect& frame);
    void StartMove(const QPoint& picturePoint);
    void DoMove(const QPoint& p);
    void DoEdge(const QPoint& p);
    void DoCorner(const QPoint& p);
    CropRect PushInside(CropRect r) const;
    void EndDrag();

    CImageView* m_view;
    bool m_enabled = false;
    CropRect m_frame;
    double m_ratio = 0.0;
    int m_minLong = 0;
    int m_minShort = 0;
    bool m_keepOrientation = false;
    bool m_keptPortrait = false;
    Handle m_handle = kNone;
    Corner m_fixedCorner = kFixedTopLeft;
    int m_fixedEdge = 0;   // picture coordinate of the edge that stays
    QPoint m_offset;       // the mouse inside the frame, picture pixels
    bool m_tooSmallShown = false;
    bool m_tooSmallPending = false;   // the drag went below the minimum
};

} // namespace fw
