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

std::vector<QPoint> RedEyeBlobAt(const QImage& image, const QPoint& point, int reach, int limit)
{
    std::vector<QPoint> blob;
    const QRect box = QRect(point.x() - limit, point.y() - limit, 2 * limit + 1, 2 * limit + 1)
                          .intersected(image.rect());
    if (image.isNull() || box.isEmpty())
        return blob;
    const QImage area = image.copy(box).convertToFormat(QImage::Format_RGB32);
    const int w = area.width();
    const int h = area.height();
    std::vector<unsigned char> state(static_cast<size_t>(w) * static_cast<size_t>(h), 0);   // 1 red, 2 taken
    for (int y = 0; y < h; ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(area.constScanLine(y));
        for (int x = 0; x < w; ++x)
            if (IsRedEyePixel(qRed(line[x]), qGreen(line[x]), qBlue(line[x])))
                state[static_cast<size_t>(y) * w + x] = 1;
    }
    // The red nearest to the point is the eye meant: of two eyes close
    // together only one is taken.
    const QPoint local = point - box.topLeft();
    QPoint seed(-1, -1);
    long best = -1;
    for (int y = std::max(0, local.y() - reach); y <= std::min(h - 1, local.y() + reach); ++y)
        for (int x = std::max(0, local.x() - reach); x <= std::min(w - 1, local.x() + reach); ++x) {
            const long d = static_cast<long>(x - local.x()) * (x - local.x())
                           + static_cast<long>(y - local.y()) * (y - local.y());
            if (state[static_cast<size_t>(y) * w + x] == 1 && (best < 0 || d < best)) {
                best = d;
                seed = QPoint(x, y);
            }
        }
    if (best < 0)
        return blob;
    std::vector<QPoint> open {seed};
    state[static_cast<size_t>(seed.y()) * w + seed.x()] = 2;
    while (!open.empty()) {
        const QPoint p = open.back();
        open.pop_back();
        blob.push_back(p + box.topLeft());
        const QPoint next[] = {{p.x() - 1, p.y()}, {p.x() + 1, p.y()}, {p.x(), p.y() - 1}, {p.x(), p.y() + 1}};
        for (const QPoint& n : next) {
            if (n.x() < 0 || n.y() < 0 || n.x() >= w || n.y() >= h)
                continue;
            unsigned char& s = state[static_cast<size_t>(n.y()) * w + n.x()];
            if (s == 1) {
                s = 2;
                open.push_back(n);
            }
        }
    }
    return blob;
}

RedEyeArea RedEyeAreaAt(const QImage& image, const QPoint& point, const QRect& square)
{
    RedEyeArea area;
    if (image.isNull() || square.isEmpty())
        return area;
    const int side = std::max(square.width(), square.height());
    const int limit = std::max(4 * side, std::min(image.width(), image.height()) / 3);
    // A click on the catch light still finds the red around it.
    const std::vector<QPoint> blob = RedEyeBlobAt(image, point, std::max(2, side), limit);
    if (blob.empty()) {
        area.circle = square;
    } else {
        QRect bounds(blob.front(), blob.front());
        for (const QPoint& p : blob)
            bounds |= QRect(p, p);
        // Pixel centres, so that the circle reaches each pixel's far corner.
        const double cx = bounds.left() + bounds.width() / 2.0;
        const double cy = bounds.top() + bounds.height() / 2.0;
        double reachOut = 0;
        for (const QPoint& p : blob)
            reachOut = std::max(reachOut, std::hypot(p.x() + 0.5 - cx, p.y() + 0.5 - cy));
        // The pupil's soft edge blends into the iris: a rim beyond the red.
        const double radius = reachOut + 1.0 + std::max(1.0, reachOut / 8.0);
        const int diameter = 2 * static_cast<int>(std::ceil(radius));
        area.circle = QRect(static_cast<int>(std::lround(cx - diameter / 2.0)),
                            static_cast<int>(std::lround(cy - diameter / 2.0)), diameter, diameter);
    }
    const QPoint centre = area.circle.center();
    const int pieceSide = 2 * std::max(area.circle.width(), area.circle.height());
    area.piece = (QRect(centre.x() - pieceSide / 2, centre.y() - pieceSide / 2, pieceSide, pieceSide) | square)
                     .intersected(image.rect());
    area.circle.translate(-area.piece.topLeft());
    return area;
}

} // namespace fw
