#include "photos/redeye.h"

#include "photos/imageview.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace fw {

bool IsRedEyePixel(int red, int green, int blue)
{
    const double rr = static_cast<double>(red) * red;
    return rr / (static_cast<double>(green) * green + static_cast<double>(blue) * blue + 1.0) > 1.5;
}

int RedEyeDiameter(int step, int pictureWidth)
{
    return 2 * static_cast<int>(step * pictureWidth * 0.05);
}

int RedEyeDiameterOfRect(int width, int height)
{
    return static_cast<int>(std::lround(2.0 * (width + height) / std::numbers::pi));
}

int RemoveRedEye(QImage& image, const QRect& bounds)
{
    if (image.isNull() || bounds.isEmpty())
        return 0;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_RGB32)
        image = image.convertToFormat(image.hasAlphaChannel() ? QImage::Format_ARGB32 : QImage::Format_RGB32);
    const QRect area = bounds.intersected(image.rect());
    const double cx = bounds.left() + bounds.width() / 2.0;
    const double cy = bounds.top() + bounds.height() / 2.0;
    const double rx = bounds.width() / 2.0;
    const double ry = bounds.height() / 2.0;
    int changed = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        const double dy = (y + 0.5 - cy) / ry;
        for (int x = area.left(); x <= area.right(); ++x) {
            const double dx = (x + 0.5 - cx) / rx;
            if (dx * dx + dy * dy > 1.0)
                continue;
            const QRgb p = line[x];
            if (!IsRedEyePixel(qRed(p), qGreen(p), qBlue(p)))
                continue;
            const int grey = (qGreen(p) + qBlue(p)) / 3;
            line[x] = qRgba(grey, grey, grey, qAlpha(p));
            ++changed;
        }
    }
    return changed;
}

QRect RedEyeSquareAt(const CImageView& view, const QPoint& viewPoint)
{
    if (view.Model().IsEmpty())
        return {};
    constexpr int kHalf = 8;
    const QPoint topLeft(view.ViewToPictureX(viewPoint.x() - kHalf), view.ViewToPictureY(viewPoint.y() - kHalf));
    // One past the square's last view pixel, back to the last picture pixel
    // it touches.
    const QPoint end(view.ViewToPictureX(viewPoint.x() + kHalf - 1), view.ViewToPictureY(viewPoint.y() + kHalf - 1));
    const QRect square(topLeft, end);
    return square.intersected(view.Model().Image().rect());
}

} // namespace fw
