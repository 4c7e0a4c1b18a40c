#include "spread/spreadrender.h"

#include "core/framewrightapp.h"
#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "spread/adler32.h"
#include "spread/sidebyside.h"
#include "spread/stripjpeg.h"

#include <QPainter>
#include <QTransform>

#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <new>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {

namespace {

// Pixel values come from files and catalogues: keep every conversion to
// int defined, whatever the double holds.
int TruncToInt(double value)
{
    if (!std::isfinite(value))
        return 0;
    constexpr double kLimit = 1.0e9;
    return static_cast<int>(std::clamp(value, -kLimit, kLimit));
}

QRgb ConfigColor(const CFramewrightApp& app, const char* key, QRgb fallback)
{
    // A lab configuration without the key keeps the built-in colour rather
    // than turning every placeholder black.
    if (app.GetConfigValue(key).empty())
        return fallback;
    return ArgbFromColorRef(app.GetConfigColor(key), 255);
}

// Shrinking by more than this is done by area averaging first: bilinear
// sampling alone would alias.
constexpr double kPreShrinkFactor = 0.75;

// A drawing reaching this many pixels of a print page is painted in bands
// side by side; below it, starting the bands costs more than they save.
constexpr long long kBandPaintPixels = 1 << 18;
constexpr int kMinBandRows = 32;
constexpr unsigned kMaxPaintBands = 8;

unsigned PaintBandsFor(const QRect& reach)
{
    const unsigned cores = SideBySideThreads();
    if (static_cast<long long>(reach.width()) * reach.height() < kBandPaintPixels)
        return 1;
    return std::clamp(static_cast<unsigned>(reach.height() / kMinBandRows), 1u, std::min(cores, kMaxPaintBands));
}

} // namespace

ThumbColors ThumbColors::FromConfiguration()
{
    ThumbColors colors;
    if (const CFramewrightApp* app = GetFramewrightApp()) {
        colors.emptyText = ConfigColor(*app, "PRODTEXT_EMPTY_COLOR_THUMB", colors.emptyText);
        colors.emptyPicture = ConfigColor(*app, "PRODPICT_EMPTY_COLOR_THUMB", colors.emptyPicture);
        colors.outline = ConfigColor(*app, "MAINFRM_BKCOLOR", colors.outline);
    }
    return colors;
}

QRect ThumbItemRect(const CProdDefCtrl& item, int page, int layoutWidth, double sx, double sy,
                    double width, double height)
{
    int x = TruncToInt(sx * item.m_left.m_value);
    if (page == 2)
        x += layoutWidth / 2;
    return QRect(x, TruncToInt(sy * item.m_top.m_value), TruncToInt(sx * width),
                 TruncToInt(sy * height));
}

QRect ThumbItemRect(const CProdDefCtrl& item, int page, int layoutWidth)
{
    return ThumbItemRect(item, page, layoutWidth, item.m_scaleX, item.m_scaleY, item.m_width.m_value,
                         item.m_height.m_value);
}

bool PaintInBands(QImage& target, const QRect& area, unsigned bands, const std::function<void(QPainter&)>& paint)
{
    const QRect reach = area.intersected(target.rect());
    if (bands <= 1 || reach.height() < 2) {
        QPainter painter(&target);
        if (!painter.isActive())
            return false;
        paint(painter);
        return true;
    }
    // One painter a band, each on its own image over the same pixels (an
    // image takes one painter at a time), clipped to its rows; the first and
    // last band reach the target's edges, so together they clip nothing.
    uchar* bits = target.bits();   // a shared target is copied here, once
    if (!bits)
        return false;
    const int count = static_cast<int>(std::min<unsigned>(bands, static_cast<unsigned>(reach.height())));
    const int rows = (reach.height() + count - 1) / count;
    std::atomic<bool> painted {true};
    RunSideBySide(static_cast<size_t>(count), static_cast<unsigned>(count), [&](size_t band) {
        const int first = reach.top() + static_cast<int>(band) * rows;
        const int last = std::min(reach.bottom(), first + rows - 1);
        if (first > last)
            return;
        const int top = band == 0 ? 0 : first;
        const int bottom = last == reach.bottom() ? target.height() - 1 : last;
        QImage view(bits, target.width(), target.height(), target.bytesPerLine(), target.format());
        view.setDotsPerMeterX(target.dotsPerMeterX());
        view.setDotsPerMeterY(target.dotsPerMeterY());
        QPainter painter(&view);
        if (!painter.isActive()) {
            painted = false;
            return;
        }
        painter.setClipRect(QRect(0, top, target.width(), bottom - top + 1));
        paint(painter);
    });
    return painted;
}

int DrawImageInRect(QImage& target, const QImage& picture, const QRect& rect, double angle,
                    bool highQuality, const BeforePaint& beforePaint)
{
    if (target.isNull())
        return -1;
    const double pw = picture.width();
    const double ph = picture.height();
    if (pw < 1.0 || ph < 1.0)
        return -1;
    if (rect.width() < 1 || rect.height() < 1)
        return 0;   // a frame without area shows nothing

    double fw = pw;
    double fh = ph;
    ScaleSizeToFit(fw, fh, rect.width(), rect.height(), true);
    int ox = TruncToInt((rect.width() - fw) * 0.5);
    int oy = TruncToInt((rect.height() - fh) * 0.5);
    if (ox < 1)
        ox = 0;
    if (oy < 1)
        oy = 0;

    // Shrinking a lot: average first, then only a small step is left.
    QImage source = picture;
    if (highQuality && (fw < pw * kPreShrinkFactor || fh < ph * kPreShrinkFactor)) {
        const QImage shrunk = picture.scaled(std::max(1, qRound(fw)), std::max(1, qRound(fh)),
                                             Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        if (!shrunk.isNull())
            source = shrunk;
    }
    const double sw = source.width();
    const double sh = source.height();

    if (beforePaint) {
        // Upright, every pixel whose square lies a pixel inside the fitted
        // picture is painted from it alone, whichever way it is scaled.
        QRect cover;
        if (angle == 0.0) {
            const int x0 = rect.x() + ox;
            const int y0 = rect.y() + oy;
            cover = QRect(x0 + 1, y0 + 1, TruncToInt(std::floor(fw)) - 2, TruncToInt(std::floor(fh)) - 2);
        }
        beforePaint(ImageInRectBounds(rect, angle), cover.isValid() ? cover : QRect(), source);
    }

    const QRect reach = ImageInRectBounds(rect, angle).intersected(target.rect());
    if (angle == 0.0) {
        const double x0 = rect.x() + ox;
        const double y0 = rect.y() + oy;
        if (std::abs(fw - sw) < 0.5 && std::abs(fh - sh) < 0.5) {
            const QPoint at(TruncToInt(x0), TruncToInt(y0));
            return PaintInBands(target, reach, PaintBandsFor(reach),
                                [&](QPainter& painter) { painter.drawImage(at, source); }) ? 0 : -1;
        }
        if (std::abs(fw - sw) <= 1.0 && std::abs(fh - sh) <= 1.0) {
            // Off by a pixel: repeat an edge row rather than blur it all. In
            // one piece: where a clip starts changes the rows this picks.
            const QRect to(TruncToInt(x0), TruncToInt(y0), qRound(fw), qRound(fh));
            return PaintInBands(target, reach, 1, [&](QPainter& painter) { painter.drawImage(to, source); }) ? 0
                                                                                                          : -1;
        }
        // Enlarged, the premultiplied form takes the raster engine's fast
        // path and gives the same pixels.
        const QImage drawn = fw >= sw && fh >= sh && source.format() == QImage::Format_ARGB32
            ? source.convertToFormat(QImage::Format_ARGB32_Premultiplied) : source;
        const QRectF to(x0, y0, fw, fh);
        return PaintInBands(target, reach, PaintBandsFor(reach), [&](QPainter& painter) {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(to, drawn);
        }) ? 0 : -1;
    }

    const double a = angle * 0.017453292519944444;
    const double c = std::cos(a);
    const double s = std::sin(a);
    // Top edge along (c, -s), left edge along (s, c): turning about (x, y).
    QPointF p0;
    QPointF p1;
    QPointF p2;
    if (ox != 0 || oy != 0) {
        p0 = QPointF(rect.x() + ox * c + oy * s + 0.5, rect.y() - ox * s + oy * c + 0.5);
        p1 = p0 + QPointF(fw * c, -fw * s);
        p2 = p0 + QPointF(fh * s, fh * c);
    } else {
        p0 = QPointF(rect.x(), rect.y());
        p1 = p0 + QPointF(rect.width() * c, -rect.width() * s);
        p2 = p0 + QPointF(rect.height() * s, rect.height() * c);
    }
    // Two pixels outward at every corner, so the turned edges are not cut.
    const double d = 2.8284 * std::cos(a - 0.7854);
    const double e = 2.8284 * std::sin(a - 0.7854);
    p0 -= QPointF(d, -e);
    p1 += QPointF(-e, -d);
    p2 += QPointF(e, d);

    // In high quality a transparent rim of b source pixels around the
    // picture gives smooth turned edges; it is mapped, not copied.
    int b = 0;
    if (highQuality) {
        b = TruncToInt(2.0 / (fw / sw));
        if (b < 1)
            b = 1;
    }
    const double fullW = sw + 2.0 * b;
    const double fullH = sh + 2.0 * b;
    const double m11 = (p1.x() - p0.x()) / fullW;
    const double m12 = (p1.y() - p0.y()) / fullW;
    const double m21 = (p2.x() - p0.x()) / fullH;
    const double m22 = (p2.y() - p0.y()) / fullH;
    const QTransform transform(m11, m12, m21, m22, p0.x() + b * (m11 + m21), p0.y() + b * (m12 + m22));
    // Smoothed edges are painted in one piece: their coverage changes where
    // a clip cuts them.
    return PaintInBands(target, reach, highQuality ? 1 : PaintBandsFor(reach), [&](QPainter& painter) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.setRenderHint(QPainter::Antialiasing, highQuality);
        painter.setTransform(transform);
        painter.drawImage(QPointF(0.0, 0.0), source);
    }) ? 0 : -1;
}

QRect ImageInRectBounds(const QRect& rect, double angle)
{
    if (rect.width() < 1 || rect.height() < 1)
        return {};
    if (angle == 0.0)
        return rect.adjusted(-1, -1, 1, 1);
    if (!std::isfinite(angle))
        return QRect(-(1 << 29), -(1 << 29), 1 << 30, 1 << 30);
    const double a = angle * 0.017453292519944444;
    const double c = std::cos(a);
    const double s = std::sin(a);
    const double w = rect.width();
    const double h = rect.height();
    // The corners of the turned rectangle, as DrawImageInRect turns it.
    const double xs[4] = {0.0, w * c, h * s, w * c + h * s};
    const double ys[4] = {0.0, -w * s, h * c, -w * s + h * c};
    const double left = *std::min_element(xs, xs + 4);
    const double right = *std::max_element(xs, xs + 4);
    const double top = *std::min_element(ys, ys + 4);
    const double bottom = *std::max_element(ys, ys + 4);
    // Two pixels pushed out at the corners, half a pixel of offset and the
    // smoothed edge.
    constexpr int kMargin = 6;
    return QRect(rect.x() + TruncToInt(std::floor(left)) - kMargin, rect.y() + TruncToInt(std::floor(top)) - kMargin,
                 TruncToInt(std::ceil(right - left)) + 2 * kMargin + 1,
                 TruncToInt(std::ceil(bottom - top)) + 2 * kMargin + 1);
}

QImage MakeFramePlaceholder(int width, int height, QRgb fill, bool outline, QRgb outlineColor)
{
    if (width < 1 || height < 1)
        return {};
    QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(QColor::fromRgba(fill));
    if (outline) {
        const QRgb edge = qPremultiply(outlineColor);
        auto* top = reinterpret_cast<QRgb*>(image.scanLine(0));
        auto* bottom = reinterpret_cast<QRgb*>(image.scanLine(height - 1));
        std::fill(top, top + width, edge);
        std::fill(bottom, bottom + width, edge);
        for (int y = 0; y < height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
            line[0] = edge;
            line[width - 1] = edge;
        }
    }
    return image;
}

bool IsOpaqueImage(const QImage& image)
{
    if (image.isNull())
        return false;
    if (!image.hasAlphaChannel())
        return true;
    if (image.format() != QImage::Format_ARGB32 && image.format() != QImage::Format_ARGB32_Premultiplied)
        return false;
    for (int y = 0; y < image.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(image.constScanLine(y));
        QRgb all = 0xFFFFFFFFu;
        for (int x = 0; x < image.width(); ++x)
            all &= line[x];
        if (qAlpha(all) != 255)
            return false;
    }
    return true;
}

void DrawStretchedBackground(QImage& target, const QImage& picture, const QRect& area,
                             int workHeight, int pageHeight, bool highQuality, const BeforePaint& beforePaint)
{
    if (target.isNull() || picture.isNull() || area.isEmpty())
        return;
    QRect source = picture.rect();
    if (workHeight > 0 && pageHeight > 0) {
        const int v = TruncToInt(static_cast<double>(workHeight) / pageHeight * picture.height());
        if (v >= 1 && v < picture.height())
            source.setHeight(v);
    }
    // The whole area is painted from the picture alone in every branch.
    QImage scaled;
    if (source.size() != area.size() && highQuality
        && (area.width() < source.width() * kPreShrinkFactor || area.height() < source.height() * kPreShrinkFactor)) {
        const QImage part = source == picture.rect() ? picture : picture.copy(source);
        scaled = part.scaled(area.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    if (beforePaint)
        beforePaint(area, area, scaled.isNull() ? picture : scaled);
    const QRect reach = area.intersected(target.rect());
    PaintInBands(target, reach, PaintBandsFor(reach), [&](QPainter& painter) {
        if (source.size() == area.size()) {
            painter.drawImage(area.topLeft(), picture, source);
        } else if (!scaled.isNull()) {
            painter.drawImage(area.topLeft(), scaled);
        } else {
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRectF(area), picture, QRectF(source));
        }
    });
}

void DrawWorkHeightFade(QImage& target, const QRect& area, QRgb shade)
{
    if (target.isNull() || area.isEmpty())
        return;
    QPainter painter(&target);
    if (!painter.isActive())
        return;
    const int bottom = area.y() + area.height() - 1;
    for (int i = 0; i < 50 && bottom - i >= area.y(); ++i)
        painter.fillRect(QRect(area.x(), bottom - i, area.width(), 1),
                         QColor(qRed(shade), qGreen(shade), qBlue(shade), 255 - 5 * i));
}

std::string ResolvePhotoPath(const std::string& folder, const std::string& fileName)
{
    const std::filesystem::path name(fileName);
    if (folder.empty() || fileName.find('\\') != std::string::npos || name.is_absolute())
        return fileName;
    for (const auto& part : name)
        if (part == "..")
            return {};
    return (std::filesystem::path(folder) / name).string();
}

namespace {

// A part of a 32-bit image sharing its pixels; writing to it copies them.
QImage SharedPart(const QImage& image, const QRect& rect)
{
    if (rect == image.rect())
        return image;
    if (image.depth() != 32)
        return image.copy(rect);
    auto* hold = new QImage(image);
    QImage part(
        hold->constScanLine(rect.y()) + static_cast<size_t>(rect.x()) * 4, rect.width(), rect.height(),
        hold->bytesPerLine(), hold->format(), [](void* info) { delete static_cast<QImage*>(info); }, hold);
    if (part.isNull()) {
        delete hold;
        return image.copy(rect);
    }
    return part;
}

PhotoLoadResult LoadFramePictureAt(const std::string& path, int viewLeft, int viewTop, int viewRight,
                                   int viewBottom, const QSize& frame, bool wholePicture, bool exact, QImage& out,
                                   const DecodeBytesHook& beforeDecode = {})
{
    out = QImage();
    std::error_code ec;
    if (path.empty() || !std::filesystem::exists(path, ec))
        return PhotoLoadResult::NotFound;
    int width = 0;
    int height = 0;
    int colors = 0;
    if (GetImageFileInfo(path, width, height, colors) != 0 || width < 1 || height < 1)
        return PhotoLoadResult::Unreadable;

    const QRect whole(0, 0, width, height);
    const bool isWhole = wholePicture
        || (viewLeft == 0 && viewTop == 0 && viewRight == width && viewBottom == height);
    QRect crop = whole;
    if (!isWhole) {
        // A view reaching past the picture (files of older versions) shows
        // what lies inside it.
        const int l = std::clamp(viewLeft, 0, width);
        const int t = std::clamp(viewTop, 0, height);
        const int r = std::clamp(viewRight, 0, width);
        const int btm = std::clamp(viewBottom, 0, height);
        crop = QRect(l, t, std::max(0, r - l), std::max(0, btm - t));
        if (crop.isEmpty())
            return PhotoLoadResult::BadCrop;
    }

    // The scale the visible part is drawn at; never above 1 for decoding.
    double scale = 1.0;
    if (frame.width() >= 1 && frame.height() >= 1) {
        double fw = crop.width();
        double fh = crop.height();
        ScaleSizeToFit(fw, fh, frame.width(), frame.height(), true);
        scale = std::min(1.0, fw / crop.width());
    }
    const int boxW = std::max(1, static_cast<int>(std::ceil(width * scale)));
    const int boxH = std::max(1, static_cast<int>(std::ceil(height * scale)));
    // The visible part in the pixels of the picture at a scaled size.
    const auto cropAt = [&](const QSize& scaled) {
        const double sx = static_cast<double>(scaled.width()) / width;
        const double sy = static_cast<double>(scaled.height()) / height;
        const int left = qRound(crop.left() * sx);
        const int top = qRound(crop.top() * sy);
        const int right = qRound((crop.left() + crop.width()) * sx);
        const int bottom = qRound((crop.top() + crop.height()) * sy);
        return QRect(left, top, std::max(1, right - left), std::max(1, bottom - top))
            .intersected(QRect(QPoint(0, 0), scaled));
    };
    bool announced = false;
    const auto announce = [&](const QSize& decoded) {
        if (!beforeDecode || announced)
            return;
        announced = true;
        std::error_code sizeError;
        const auto fileBytes = std::filesystem::file_size(path, sizeError);
        const size_t pixels = static_cast<size_t>(decoded.width()) * static_cast<size_t>(decoded.height()) * 4;
        beforeDecode((sizeError ? 0 : static_cast<size_t>(fileBytes)) + pixels, pixels);
    };
    if (!exact && !isWhole) {
        // A JPEG decodes only its visible part, at the scale it would have
        // been decoded at whole.
        const QSize scaled = JpegSizeAtLeast(path, boxW, boxH);
        if (scaled.isValid()) {
            const QRect scaledCrop = cropAt(scaled);
            if (scaledCrop.isEmpty())
                return PhotoLoadResult::BadCrop;
            announce(scaledCrop.size());
            QImage part = DecodeJpegRect(path, scaledCrop, scaled);
            if (!part.isNull()) {
                out = std::move(part);
                return PhotoLoadResult::Ok;
            }
        }
    }
    if (beforeDecode && !announced) {
        const QSize scaled = exact ? QSize() : JpegSizeAtLeast(path, boxW, boxH);
        announce(scaled.isValid() ? scaled : QSize(width, height));
    }
    QImage picture = exact ? LoadImageScaled(path, boxW, boxH, false) : LoadImageAtLeast(path, boxW, boxH);
    if (picture.isNull())
        return PhotoLoadResult::Unreadable;
    if (isWhole) {
        out = std::move(picture);
        return PhotoLoadResult::Ok;
    }
    const QRect scaledCrop = cropAt(picture.size());
    if (scaledCrop.isEmpty())
        return PhotoLoadResult::BadCrop;
    out = exact ? picture.copy(scaledCrop) : SharedPart(picture, scaledCrop);
    return out.isNull() ? PhotoLoadResult::BadCrop : PhotoLoadResult::Ok;
}

} // namespace

PhotoLoadResult LoadFramePicture(const std::string& path, int viewLeft, int viewTop,
                                 int viewRight, int viewBottom, const QSize& frame,
                                 bool wholePicture, QImage& out)
{
    return LoadFramePictureAt(path, viewLeft, viewTop, viewRight, viewBottom, frame, wholePicture, true, out);
}

PhotoLoadResult LoadFramePictureAtLeast(const std::string& path, int viewLeft, int viewTop, int viewRight,
                                        int viewBottom, const QSize& frame, bool wholePicture, QImage& out,
                                        const DecodeBytesHook& beforeDecode)
{
    return LoadFramePictureAt(path, viewLeft, viewTop, viewRight, viewBottom, frame, wholePicture, false, out,
                              beforeDecode);
}

QImage CutFillAspect(const QImage& picture, double frameWidth, double frameHeight)
{
    if (picture.isNull() || !(frameWidth > 0.0) || !(frameHeight > 0.0))
        return picture;
    const double r = frameWidth / frameHeight;
    const int pw = picture.width();
    const int ph = picture.height();
    QRect cut;
    if (static_cast<double>(pw) / ph > r) {
        const int w = std::clamp(TruncToInt(ph * r), 1, pw);
        cut = QRect(static_cast<int>(static_cast<unsigned>(pw - w) >> 1), 0, w, ph);
    } else {
        const int h = std::clamp(TruncToInt(pw / r), 1, ph);
        cut = QRect(0, static_cast<int>(static_cast<unsigned>(ph - h) >> 1), pw, h);
    }
    return picture.copy(cut).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

PhotoLoadResult LoadFramePictureLowRes(const std::string& path, bool fill, double frameWidth,
                                       double frameHeight, QImage& out, const std::vector<FreshCopy>& fresh,
                                       QSize drawn)
{
    out = QImage();
    QImage picture;
    if (FileStamp now; !fresh.empty() && ReadFileStamp(path, now)) {
        const auto it = std::find_if(fresh.begin(), fresh.end(),
                                     [&](const FreshCopy& copy) { return copy.stamp.SameFile(now); });
        if (it != fresh.end())
            picture = LoadThumbnailScaledFromHead(it->head, it->size, 120, 80, drawn);
    }
    if (picture.isNull()) {
        std::error_code ec;
        if (path.empty() || !std::filesystem::exists(path, ec))
            return PhotoLoadResult::NotFound;
        picture = LoadImageScaled(path, 120, 80, true, drawn);
    }
    if (picture.isNull())
        return PhotoLoadResult::Unreadable;
    if (!fill) {
        out = std::move(picture);
        return PhotoLoadResult::Ok;
    }
    out = CutFillAspect(picture, frameWidth, frameHeight);
    return out.isNull() ? PhotoLoadResult::BadCrop : PhotoLoadResult::Ok;
}

namespace {

// A row of premultiplied pixels as the encoder takes them: opaque ones as
// they are, transparent ones white, the others with their own colour. A row
// wholly opaque, as most are, is taken where it stands; otherwise it is
// written into out.
const QRgb* FlattenRow(const QRgb* in, QRgb* out, int width)
{
    int x = 0;
#if defined(__SSE2__)
    const __m128i alpha = _mm_set1_epi32(static_cast<int>(0xFF000000u));
    for (; x + 4 <= width; x += 4) {
        const __m128i a = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x)), alpha);
        if (_mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha)) != 0xFFFF)
            break;
    }
#endif
    while (x < width && qAlpha(in[x]) == 255)
        ++x;
    if (x == width)
        return in;
    std::memcpy(out, in, static_cast<size_t>(x) * sizeof(QRgb));
#if defined(__SSE2__)
    // Four at a time where they are all opaque or all transparent.
    const __m128i white = _mm_set1_epi32(-1);
    for (; x + 4 <= width; x += 4) {
        const __m128i p = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
        const __m128i a = _mm_and_si128(p, alpha);
        const int opaque = _mm_movemask_epi8(_mm_cmpeq_epi32(a, alpha));
        const int clear = _mm_movemask_epi8(_mm_cmpeq_epi32(a, _mm_setzero_si128()));
        if (opaque == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), p);
        } else if (clear == 0xFFFF) {
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), white);
        } else {
            for (int i = x; i < x + 4; ++i) {
                const unsigned a1 = qAlpha(in[i]);
                out[i] = a1 == 255 ? in[i] : a1 == 0 ? 0xFFFFFFFFu : (qUnpremultiply(in[i]) | 0xFF000000u);
            }
        }
    }
#endif
    for (; x < width; ++x) {
        const QRgb p = in[x];
        const unsigned a = qAlpha(p);
        out[x] = a == 255 ? p : a == 0 ? 0xFFFFFFFFu : (qUnpremultiply(p) | 0xFF000000u);
    }
    return out;
}

// The alpha bytes of a row of 32-bit pixels; false when all are zero.
bool AlphaRow(const QRgb* in, unsigned char* out, int width)
{
    int x = 0;
    unsigned any = 0;
#if defined(__SSE2__)
    __m128i seen = _mm_setzero_si128();
    for (; x + 16 <= width; x += 16) {
        const auto* p = reinterpret_cast<const __m128i*>(in + x);
        const __m128i a0 = _mm_srli_epi32(_mm_loadu_si128(p), 24);
        const __m128i a1 = _mm_srli_epi32(_mm_loadu_si128(p + 1), 24);
        const __m128i a2 = _mm_srli_epi32(_mm_loadu_si128(p + 2), 24);
        const __m128i a3 = _mm_srli_epi32(_mm_loadu_si128(p + 3), 24);
        const __m128i bytes = _mm_packus_epi16(_mm_packs_epi32(a0, a1), _mm_packs_epi32(a2, a3));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + x), bytes);
        seen = _mm_or_si128(seen, bytes);
    }
    any = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(seen, _mm_setzero_si128()))) != 0xFFFFu;
#endif
    for (; x < width; ++x) {
        out[x] = static_cast<unsigned char>(qAlpha(in[x]));
        any |= out[x];
    }
    return any != 0;
}

void PutBigEndian(std::vector<unsigned char>& out, uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<unsigned char>(value >> shift));
}

// Appends a chunk of that type whose data is out[dataAt ..], its length and
// type put in front at dataAt - 8 (left free by the caller), its CRC after.
void CloseChunk(std::vector<unsigned char>& out, size_t dataAt)
{
    const auto length = static_cast<uint32_t>(out.size() - dataAt);
    for (int i = 0; i < 4; ++i)
        out[dataAt - 8 + i] = static_cast<unsigned char>(length >> (24 - 8 * i));
    const uLong crc = crc32(crc32(0L, Z_NULL, 0), out.data() + dataAt - 4, static_cast<uInt>(length + 4));
    PutBigEndian(out, static_cast<uint32_t>(crc));
}

void OpenChunk(std::vector<unsigned char>& out, const char* type)
{
    PutBigEndian(out, 0);
    out.insert(out.end(), type, type + 4);
}

// A mask as PNG rows: a band of rows at a time, each band deflated on its
// own (at zlib's fastest level, rows unfiltered: a mask is mostly long
// runs, which filters do not make smaller, only slower) and the bands
// joined into one stream. Bands may be taken on several threads at once;
// the rows of one band come in order, on one thread.
class MaskBands {
public:
    // A unit row of the strip encoder: a band's rows are never split
    // between two of its strips.
    static constexpr int kRows = kJpegStripUnitRows;

    MaskBands(int width, int height)
        : m_width(width), m_height(height), m_bands(static_cast<size_t>((height + kRows - 1) / kRows))
    {
    }

    // Row y's alpha, from its pixels.
    void Row(int y, const QRgb* pixels)
    {
        Band& band = m_bands[static_cast<size_t>(y / kRows)];
        const int first = y / kRows * kRows;
        const int rows = std::min(kRows, m_height - first);
        const size_t stride = static_cast<size_t>(m_width) + 1;
        if (y == first) {
            band.raw.reset(new (std::nothrow) unsigned char[stride * static_cast<size_t>(rows)]);
            band.taken = 0;
            band.clear = true;
        }
        if (!band.raw || band.taken != y - first) {
            band.failed = true;
            return;
        }
        unsigned char* line = band.raw.get() + stride * static_cast<size_t>(y - first);
        line[0] = 0;   // filter: none
        if (AlphaRow(pixels, line + 1, m_width))
            band.clear = false;
        if (++band.taken == rows) {
            band.failed = !Deflate(band, stride * static_cast<size_t>(rows));
            band.raw.reset();
        }
    }

    // The PNG of every row taken; false when one is missing or failed.
    bool Png(std::vector<unsigned char>& png) const
    {
        uLong adler = adler32(0L, Z_NULL, 0);
        size_t deflated = 0;
        const size_t stride = static_cast<size_t>(m_width) + 1;
        for (size_t i = 0; i < m_bands.size(); ++i) {
            const Band& band = m_bands[i];
            const int rows = std::min(kRows, m_height - static_cast<int>(i) * kRows);
            if (band.failed || band.taken != rows || band.raw)
                return false;
            adler = adler32_combine(adler, band.adler, static_cast<z_off_t>(stride * static_cast<size_t>(rows)));
            deflated += band.deflated.size();
        }
        try {
            png.clear();
            png.reserve(deflated + 64);
            static const unsigned char kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
            png.insert(png.end(), kSignature, kSignature + 8);
            OpenChunk(png, "IHDR");
            size_t dataAt = png.size();
            PutBigEndian(png, static_cast<uint32_t>(m_width));
            PutBigEndian(png, static_cast<uint32_t>(m_height));
            const unsigned char header[5] = {8, 0, 0, 0, 0};   // 8-bit grey, deflate, no filter, no interlace
            png.insert(png.end(), header, header + 5);
            CloseChunk(png, dataAt);
            OpenChunk(png, "IDAT");
            dataAt = png.size();
            png.push_back(0x78);   // zlib: deflate, 32K window, fastest
            png.push_back(0x01);
            for (const Band& band : m_bands)
                png.insert(png.end(), band.deflated.begin(), band.deflated.end());
            png.push_back(0x03);   // the last block: empty, fixed codes
            png.push_back(0x00);
            PutBigEndian(png, static_cast<uint32_t>(adler));
            CloseChunk(png, dataAt);
            OpenChunk(png, "IEND");
            CloseChunk(png, png.size());
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

private:
    struct Band {
        std::unique_ptr<unsigned char[]> raw;   // its rows until deflated
        int taken = 0;
        bool failed = false;
        bool clear = false;   // every byte zero: no pixel shows
        uLong adler = 0;
        std::vector<unsigned char> deflated;   // ends on a byte, not the last block
    };

    // A thread's deflater and the room it deflates a band into, kept from
    // band to band: a band's own zlib state and a zeroed buffer of its raw
    // size, made anew each time, cost more than deflating its runs.
    struct Deflater {
        z_stream z {};
        bool ready = false;
        std::unique_ptr<unsigned char[]> out;
        size_t room = 0;
        Deflater() = default;
        Deflater(const Deflater&) = delete;
        Deflater& operator=(const Deflater&) = delete;
        ~Deflater()
        {
            if (ready)
                deflateEnd(&z);
        }
    };

    // A band deflates to the same bytes as every other of the same bytes
    // (each band starts from a reset state): a thread keeps the bytes of its
    // last band where no pixel shows, and of its last other band with its
    // rows, for the bands that repeat them. Pages are often half clear, and
    // the bands across a frame are alike.
    struct Deflated {
        size_t size = 0;
        uLong adler = 0;
        std::vector<unsigned char> deflated;
        std::unique_ptr<unsigned char[]> raw;   // the rows (not kept for a clear band)
    };

    static bool Deflate(Band& band, size_t size)
    {
        thread_local Deflated clear;
        thread_local Deflated last;
        Deflated& kept = band.clear ? clear : last;
        if (size > 0 && kept.size == size
            && (band.clear || std::memcmp(kept.raw.get(), band.raw.get(), size) == 0)) {
            try {
                band.deflated = kept.deflated;
            } catch (const std::bad_alloc&) {
                return false;
            }
            band.adler = kept.adler;
            return true;
        }
        if (!DeflateBytes(band, size))
            return false;
        kept.size = 0;
        try {
            kept.deflated = band.deflated;
        } catch (const std::bad_alloc&) {
            return true;
        }
        kept.adler = band.adler;
        if (!band.clear)
            kept.raw = std::move(band.raw);
        kept.size = size;
        return true;
    }

    static bool DeflateBytes(Band& band, size_t size)
    {
        band.adler = Adler32(1, band.raw.get(), size);
        thread_local Deflater d;
        if (d.ready && deflateReset(&d.z) != Z_OK) {
            deflateEnd(&d.z);
            d.ready = false;
        }
        if (!d.ready) {
            d.z = z_stream {};
            if (deflateInit2(&d.z, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
                return false;
            d.ready = true;
        }
        const size_t bound = deflateBound(&d.z, static_cast<uLong>(size)) + 16;
        if (bound > d.room) {
            d.out.reset(new (std::nothrow) unsigned char[bound]);
            d.room = d.out ? bound : 0;
            if (!d.out)
                return false;
        }
        d.z.next_in = band.raw.get();
        d.z.avail_in = static_cast<uInt>(size);
        d.z.next_out = d.out.get();
        d.z.avail_out = static_cast<uInt>(bound);
        if (deflate(&d.z, Z_SYNC_FLUSH) != Z_OK || d.z.avail_in != 0 || d.z.avail_out == 0)
            return false;
        try {
            band.deflated.assign(d.out.get(), d.out.get() + (bound - d.z.avail_out));
        } catch (const std::bad_alloc&) {
            return false;
        }
        return true;
    }

    int m_width;
    int m_height;
    std::vector<Band> m_bands;
};

int WriteMask(const MaskBands& bands, const std::string& path, bool sync)
{
    std::vector<unsigned char> png;
    if (!bands.Png(png))
        return -1;
    return ReplaceRegularFile(path, png.data(), png.size(), sync);
}

bool PageRegionTaken(const QImage& image, const QRect& region)
{
    return !image.isNull() && !region.isEmpty() && image.rect().contains(region)
        && (image.format() == QImage::Format_ARGB32_Premultiplied || image.format() == QImage::Format_RGB32);
}

#if Q_BYTE_ORDER == Q_LITTLE_ENDIAN
constexpr int kPagePixelFormat = TJPF_BGRX;
#else
constexpr int kPagePixelFormat = TJPF_XRGB;
#endif

int PageQuality(int quality)
{
    return quality > 0 ? std::min(quality, 100) : 75;
}

const QRgb* RegionRow(const QImage& image, const QRect& region, int y)
{
    return reinterpret_cast<const QRgb*>(image.constScanLine(region.y() + y)) + region.x();
}

// The region's JPEG into jpeg. Unless opaque, each row is flattened as the
// encoder takes it (the encoder ignores alpha: it is given the colours as
// they are meant), and its alpha handed to mask, if any, while it is in the
// cache: no second pass over the page.
int EncodePage(const QImage& image, const QRect& region, bool opaque, int quality, std::vector<unsigned char>& jpeg,
               MaskBands* mask)
{
    if (opaque)
        return EncodeJpegInStrips(image.constScanLine(region.y()) + static_cast<size_t>(region.x()) * 4,
                                  region.width(), static_cast<int>(image.bytesPerLine()), region.height(),
                                  kPagePixelFormat, PageQuality(quality), jpeg);
    return EncodeJpegRowsInStrips(
        [&image, &region, mask](int y, unsigned char* line) {
            const QRgb* row = RegionRow(image, region, y);
            if (mask)
                mask->Row(y, row);
            return reinterpret_cast<const unsigned char*>(
                FlattenRow(row, reinterpret_cast<QRgb*>(line), region.width()));
        },
        region.width(), region.height(), kPagePixelFormat, PageQuality(quality), jpeg);
}

} // namespace

int SaveJpegRegion(const QImage& image, const QRect& region, bool opaque, const std::string& path,
                   int quality, bool sync, int dpi)
{
    if (!PageRegionTaken(image, region) || path.empty())
        return -1;
    std::vector<unsigned char> jpeg;
    if (EncodePage(image, region, opaque || image.format() == QImage::Format_RGB32, quality, jpeg, nullptr) != 0)
        return -1;
    if (dpi > 0)
        SetJpegDensity(jpeg, dpi);
    return ReplaceRegularFile(path, jpeg.data(), jpeg.size(), sync);
}

int SaveJpegAndAlphaPngRegion(const QImage& image, const QRect& region, const std::string& path,
                              const std::string& maskPath, int quality, bool sync, int dpi)
{
    if (!PageRegionTaken(image, region) || path.empty() || maskPath.empty())
        return -1;
    if (image.format() == QImage::Format_RGB32) {
        const int page = SaveJpegRegion(image, region, true, path, quality, sync, dpi);
        const int error = errno;
        const int mask = SaveAlphaPngRegion(image, region, maskPath, sync);
        if (page != 0)
            errno = error;   // the page's failure is the one told
        return page != 0 ? page : mask;
    }
    MaskBands mask(region.width(), region.height());
    std::vector<unsigned char> jpeg;
    if (EncodePage(image, region, false, quality, jpeg, &mask) != 0)
        return -1;
    if (dpi > 0)
        SetJpegDensity(jpeg, dpi);
    if (ReplaceRegularFile(path, jpeg.data(), jpeg.size(), sync) != 0)
        return -1;
    return WriteMask(mask, maskPath, sync);
}

int SaveAlphaPngRegion(const QImage& image, const QRect& region, const std::string& path, bool sync)
{
    if (image.isNull() || image.depth() != 32 || region.isEmpty() || !image.rect().contains(region) || path.empty())
        return -1;
    MaskBands mask(region.width(), region.height());
    for (int y = 0; y < region.height(); ++y)
        mask.Row(y, RegionRow(image, region, y));
    return WriteMask(mask, path, sync);
}

} // namespace fw
