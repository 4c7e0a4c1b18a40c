#pragma once
// JPEG bytes with an EXIF block written into them, as a camera writes it,
// and camera photos stored on their side with the tag that says so.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include <exiv2/exiv2.hpp>

#include <array>
#include <cstdlib>
#include <functional>
#include <string>

namespace fwtest {

// The JPEG again, with the EXIF data fill puts in.
inline std::string WithExifBlock(const std::string& jpeg, const std::function<void(Exiv2::ExifData&)>& fill)
{
    auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(jpeg.data()),
                                           static_cast<long>(jpeg.size()));
    image->readMetadata();
    fill(image->exifData());
    image->writeMetadata();
    Exiv2::BasicIo& io = image->io();
    io.open();
    std::string out(static_cast<size_t>(io.size()), '\0');
    io.seek(0, Exiv2::BasicIo::beg);
    io.read(reinterpret_cast<Exiv2::byte*>(out.data()), static_cast<long>(out.size()));
    io.close();
    return out;
}

// --- A photo of four coloured quarters ------------------------------------------

// Upright, its quarters are: top left, top right, bottom left, bottom right.
using Quarters = std::array<QRgb, 4>;
inline const Quarters kQuarters = {qRgb(230, 20, 20), qRgb(20, 200, 40), qRgb(20, 40, 230), qRgb(240, 230, 20)};
// Another four for an embedded thumbnail, to see which of the two shows.
inline const Quarters kThumbQuarters = {qRgb(20, 220, 230), qRgb(220, 30, 210), qRgb(250, 250, 250),
                                        qRgb(10, 10, 10)};

// Which upright quarter each stored quarter (top left, top right, bottom
// left, bottom right) holds for the orientation tags 1..8, as the EXIF
// standard defines them (5..8 store the picture with width and height swapped).
inline std::array<int, 4> StoredQuarters(int orientation)
{
    static const std::array<int, 4> table[9] = {
        {0, 1, 2, 3},
        {0, 1, 2, 3},  // 1 upright
        {1, 0, 3, 2},  // 2 mirrored left to right
        {3, 2, 1, 0},  // 3 turned half round
        {2, 3, 0, 1},  // 4 mirrored top to bottom
        {0, 2, 1, 3},  // 5 mirrored along the main diagonal
        {1, 3, 0, 2},  // 6 shows turned a quarter clockwise
        {3, 1, 2, 0},  // 7 mirrored along the other diagonal
        {2, 0, 3, 1},  // 8 shows turned a quarter anticlockwise
    };
    return table[orientation >= 1 && orientation <= 8 ? orientation : 1];
}

inline QImage QuartersImage(int width, int height, const Quarters& colors)
{
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, colors[(y >= height / 2 ? 2 : 0) + (x >= width / 2 ? 1 : 0)]);
    return image;
}

inline std::string JpegBytesOf(const QImage& image, int quality = 95)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG", quality);
    return bytes.toStdString();
}

// A camera JPEG that shows the quarters upright at uprightWidth x
// uprightHeight once its orientation tag is applied: the pixels stored as
// the tag says, the tag written (also 1). With a thumbnail, an embedded one
// of a third of the size in kThumbQuarters, stored as the picture is.
inline std::string TaggedQuartersJpeg(int orientation, int uprightWidth, int uprightHeight, bool thumbnail = false)
{
    const bool swapped = orientation >= 5 && orientation <= 8;
    const int w = swapped ? uprightHeight : uprightWidth;
    const int h = swapped ? uprightWidth : uprightHeight;
    const std::array<int, 4> stored = StoredQuarters(orientation);
    Quarters colors{};
    Quarters thumbColors{};
    for (int i = 0; i < 4; ++i) {
        colors[static_cast<size_t>(i)] = kQuarters[static_cast<size_t>(stored[static_cast<size_t>(i)])];
        thumbColors[static_cast<size_t>(i)] = kThumbQuarters[static_cast<size_t>(stored[static_cast<size_t>(i)])];
    }
    const std::string thumb = thumbnail ? JpegBytesOf(QuartersImage(w / 3, h / 3, thumbColors), 90) : std::string();
    return WithExifBlock(JpegBytesOf(QuartersImage(w, h, colors)), [&](Exiv2::ExifData& exif) {
        exif["Exif.Image.Make"] = "TestPhone";
        exif["Exif.Image.Orientation"] = uint16_t(orientation);
        exif["Exif.Photo.PixelXDimension"] = uint32_t(w);
        exif["Exif.Photo.PixelYDimension"] = uint32_t(h);
        if (!thumb.empty())
            Exiv2::ExifThumb(exif).setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(thumb.data()),
                                                    static_cast<long>(thumb.size()));
    });
}

inline bool NearColor(QRgb a, QRgb b, int tolerance = 48)
{
    return std::abs(qRed(a) - qRed(b)) <= tolerance && std::abs(qGreen(a) - qGreen(b)) <= tolerance
        && std::abs(qBlue(a) - qBlue(b)) <= tolerance;
}

// "" when area of image shows the quarters upright (probed in the middle of
// each), else which quarter is wrong and what it holds.
inline std::string QuartersMismatch(const QImage& image, QRect area = QRect(), const Quarters& colors = kQuarters)
{
    if (image.isNull())
        return "no picture";
    if (area.isNull())
        area = image.rect();
    const char* names[4] = {"top left", "top right", "bottom left", "bottom right"};
    for (int i = 0; i < 4; ++i) {
        const int x = area.x() + area.width() * ((i % 2) * 2 + 1) / 4;
        const int y = area.y() + area.height() * ((i / 2) * 2 + 1) / 4;
        const QRgb got = image.pixel(x, y);
        if (!NearColor(got, colors[static_cast<size_t>(i)]))
            return std::string(names[i]) + " is " + QColor(got).name().toStdString();
    }
    return {};
}

} // namespace fwtest
