#pragma once

// Red-eye removal: the rule that finds red pixels, the circle sizes of the
// red-eye dialog and the square the editor selects under a click.

#include <QImage>
#include <QPoint>
#include <QRect>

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

} // namespace fw
