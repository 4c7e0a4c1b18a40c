#pragma once

// Red-eye removal: the rule that finds red pixels, the circle sizes of the
// red-eye dialog and the square the editor selects under a click.

#include <QImage>
#include <QPoint>
#include <QRect>

#include <vector>

namespace fw {

class CImageView;

// Red enough to be a red eye: red² / (green² + blue² + 1) > 1.5.
bool IsRedEyePixel(int red, int green, int blue);

// The circle of a size step (1..9) on a picture of that width: twice the
// whole part of step × width × 0.05, i.e. 10 % to 90 % of the width.
int RedEyeDiameter(int step, int pictureWidth);

// The diameter of a circle whose outline is about that of a width x height
// rectangle (the rectangle's perimeter over pi, rounded).
int RedEyeDiameterOfRect(int width, int height);

// Every red pixel inside the ellipse of bounds (picture pixels; what lies
// outside the picture is skipped) turns grey: all three channels
// (green + blue) / 3. Alpha stays. The number of changed pixels.
int RemoveRedEye(QImage& image, const QRect& bounds);

// The square the editor selects where the user clicked for red eye: 16 view
// pixels around the click (view pixels of the image view), in picture
// pixels, clipped to the picture. Empty when the click missed the picture.
QRect RedEyeSquareAt(const CImageView& view, const QPoint& viewPoint);

// The red of an eye near a point: the red pixels (the rule above) joined,
// side by side, to the red pixel nearest to the point, at most `reach` from
// it on either axis, looked for no further than `limit` from it. Its
// pixels, in picture pixels; none when no red lies within reach.
std::vector<QPoint> RedEyeBlobAt(const QImage& image, const QPoint& point, int reach, int limit);

// What the red-eye dialog gets for a click: the piece of the picture it
// shows and, in the piece's pixels, its first circle.
struct RedEyeArea {
    QRect piece;
    QRect circle;
};

// For a click at point (picture pixels) whose square under the cursor is
// square: the circle covers every red pixel of the eye's red (catch lights
// and all, with a rim for the soft edge), and the piece is twice the circle
// around it, so the dialog's middle size step is that circle. Without red
// near the click, the circle is the square. Empty when the square is.
RedEyeArea RedEyeAreaAt(const QImage& image, const QPoint& point, const QRect& square);

} // namespace fw
