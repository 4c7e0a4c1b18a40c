// Draws the sample photos the demo's pictures folder starts with: camera
// JPEGs with EXIF data (landscape and portrait, one with an embedded
// thumbnail), a face whose pupils are red, PNGs (one with transparency), a
// GIF and a sub-folder of two more. Everything is drawn here, so the
// pictures are ours and come out the same on every run.
//
//   make_photos <folder>

#include <exiv2/exiv2.hpp>

#include <QBuffer>
#include <QColor>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTransform>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Sky, sea and sand; a sun. Wider than high for landscape, else a tower.
QImage Scene(int width, int height, bool tower)
{
    QImage image(width, height, QImage::Format_RGB32);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, height * 0.6);
    sky.setColorAt(0, QColor(70, 130, 200));
    sky.setColorAt(1, QColor(190, 220, 245));
    p.fillRect(0, 0, width, height, sky);
    QRadialGradient sun(width * 0.75, height * 0.2, height * 0.08);
    sun.setColorAt(0, QColor(255, 250, 220));
    sun.setColorAt(1, QColor(255, 210, 90));
    p.setBrush(sun);
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(width * 0.75, height * 0.2), height * 0.08, height * 0.08);
    QLinearGradient sea(0, height * 0.6, 0, height * 0.78);
    sea.setColorAt(0, QColor(30, 90, 150));
    sea.setColorAt(1, QColor(60, 140, 170));
    p.fillRect(QRectF(0, height * 0.6, width, height * 0.18), sea);
    p.fillRect(QRectF(0, height * 0.78, width, height * 0.22), QColor(222, 200, 150));
    if (tower) {
        // A lighthouse: white and red bands.
        const double w = width * 0.18;
        const double x = width * 0.3;
        for (int band = 0; band < 6; ++band) {
            const double top = height * (0.25 + band * 0.09);
            p.fillRect(QRectF(x, top, w, height * 0.09), band % 2 ? QColor(200, 40, 40) : QColor(245, 245, 245));
        }
        p.setBrush(QColor(60, 60, 60));
        p.drawRect(QRectF(x - w * 0.1, height * 0.2, w * 1.2, height * 0.05));
    }
    // Some texture, so the JPEG has detail to keep.
    for (int y = 0; y < height; y += 3)
        for (int x = (y * 7) % 11; x < width; x += 11) {
            QRgb c = image.pixel(x, y);
            image.setPixel(x, y, qRgb(std::max(0, qRed(c) - 12), std::max(0, qGreen(c) - 12), std::max(0, qBlue(c) - 12)));
        }
    return image;
}

// A face with red pupils, as a flash leaves them.
QImage Face(int width, int height)
{
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(QColor(90, 110, 90));
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    const QPointF centre(width / 2.0, height / 2.0);
    p.setBrush(QColor(60, 40, 30));
    p.drawEllipse(centre - QPointF(0, height * 0.06), width * 0.27, height * 0.42);   // hair
    p.setBrush(QColor(226, 186, 158));
    p.drawEllipse(centre, width * 0.22, height * 0.36);                                // skin
    for (double side : {-1.0, 1.0}) {
        const QPointF eye = centre + QPointF(side * width * 0.09, -height * 0.06);
        p.setBrush(QColor(250, 250, 250));
        p.drawEllipse(eye, width * 0.05, height * 0.035);
        p.setBrush(QColor(90, 120, 70));
        p.drawEllipse(eye, width * 0.025, width * 0.025);
        p.setBrush(QColor(215, 25, 30));
        p.drawEllipse(eye, width * 0.014, width * 0.014);
    }
    p.setBrush(QColor(180, 80, 80));
    p.drawEllipse(centre + QPointF(0, height * 0.18), width * 0.07, height * 0.025);   // mouth
    return image;
}

// A star on a transparent ground, its shadow half transparent.
QImage Sticker(int size)
{
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath star;
    for (int i = 0; i < 10; ++i) {
        const double a = -M_PI / 2 + i * M_PI / 5;
        const double r = (i % 2 ? 0.2 : 0.45) * size;
        const QPointF point(size / 2.0 + r * std::cos(a), size / 2.0 + r * std::sin(a));
        if (i == 0)
            star.moveTo(point);
        else
            star.lineTo(point);
    }
    star.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0, 0, 0, 90));
    p.drawPath(star.translated(size * 0.03, size * 0.03));
    p.setBrush(QColor(250, 200, 30));
    p.drawPath(star);
    return image;
}

bool WriteFile(const fs::path& path, const std::vector<unsigned char>& bytes)
{
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}

// A GIF of the picture in a 6 x 6 x 6 colour cube. The LZW stream restarts
// before the code size grows, so every code is 9 bits wide.
bool WriteGif(const QImage& picture, const fs::path& path)
{
    const int w = picture.width();
    const int h = picture.height();
    std::vector<unsigned char> out = {'G', 'I', 'F', '8', '9', 'a'};
    auto put16 = [&](int v) {
        out.push_back(static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(v >> 8));
    };
    put16(w);
    put16(h);
    out.push_back(0xF7);   // global colour table of 256 entries
    out.push_back(0);
    out.push_back(0);
    for (int i = 0; i < 256; ++i) {
        const int r = i / 36 % 6, g = i / 6 % 6, b = i % 6;
        out.push_back(static_cast<unsigned char>(i < 216 ? r * 51 : 0));
        out.push_back(static_cast<unsigned char>(i < 216 ? g * 51 : 0));
        out.push_back(static_cast<unsigned char>(i < 216 ? b * 51 : 0));
    }
    out.push_back(0x2C);
    put16(0);
    put16(0);
    put16(w);
    put16(h);
    out.push_back(0);
    out.push_back(8);   // minimum code size

    std::vector<unsigned char> codes;
    unsigned bits = 0;
    int nbits = 0;
    auto putCode = [&](unsigned code) {
        bits |= code << nbits;
        nbits += 9;
        while (nbits >= 8) {
            codes.push_back(static_cast<unsigned char>(bits & 0xFF));
            bits >>= 8;
            nbits -= 8;
        }
    };
    constexpr unsigned kClear = 256, kEnd = 257;
    int sinceClear = 0;
    putCode(kClear);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const QRgb c = picture.pixel(x, y);
            const int index = (qRed(c) + 25) / 51 * 36 + (qGreen(c) + 25) / 51 * 6 + (qBlue(c) + 25) / 51;
            putCode(static_cast<unsigned>(index));
            if (++sinceClear == 254) {
                putCode(kClear);
                sinceClear = 0;
            }
        }
    putCode(kEnd);
    if (nbits > 0)
        codes.push_back(static_cast<unsigned char>(bits & 0xFF));
    for (size_t i = 0; i < codes.size(); i += 255) {
        const size_t n = std::min<size_t>(255, codes.size() - i);
        out.push_back(static_cast<unsigned char>(n));
        out.insert(out.end(), codes.begin() + static_cast<long>(i), codes.begin() + static_cast<long>(i + n));
    }
    out.push_back(0);
    out.push_back(0x3B);
    return WriteFile(path, out);
}

// A JPEG as a camera leaves it: maker, model, time, orientation and size.
bool WriteCameraJpeg(const QImage& picture, const fs::path& path, const std::string& taken, uint16_t orientation = 1)
{
    if (!picture.save(QString::fromStdString(path.string()), "JPEG", 92))
        return false;
    try {
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Image.Make"] = "Framewright Sample Camera";
        exif["Exif.Image.Model"] = "SC-1";
        exif["Exif.Image.Orientation"] = orientation;
        exif["Exif.Image.DateTime"] = taken;
        exif["Exif.Photo.DateTimeOriginal"] = taken;
        exif["Exif.Photo.PixelXDimension"] = uint32_t(picture.width());
        exif["Exif.Photo.PixelYDimension"] = uint32_t(picture.height());
        image->writeMetadata();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_photos: EXIF of %s: %s\n", path.c_str(), e.what());
        return false;
    }
    return true;
}

// The scene at another time of day: a colour laid over it.
QImage Tinted(QImage picture, const QColor& tint)
{
    QPainter p(&picture);
    p.fillRect(picture.rect(), tint);
    return picture;
}

// A camera JPEG that carries its own small preview in the EXIF block, with
// the exposure facts the picture information shows.
bool WriteJpegWithThumbnail(const QImage& picture, const fs::path& path, const std::string& taken)
{
    if (!WriteCameraJpeg(picture, path, taken))
        return false;
    try {
        QByteArray preview;
        {
            QBuffer buffer(&preview);
            buffer.open(QIODevice::WriteOnly);
            picture.scaled(160, 120, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(&buffer, "JPEG", 80);
        }
        auto image = Exiv2::ImageFactory::open(path.string());
        image->readMetadata();
        Exiv2::ExifData& exif = image->exifData();
        exif["Exif.Photo.ExposureTime"] = Exiv2::URational(1, 250);
        exif["Exif.Photo.FNumber"] = Exiv2::URational(56, 10);
        exif["Exif.Photo.FocalLength"] = Exiv2::URational(35, 1);
        exif["Exif.Image.XResolution"] = Exiv2::URational(300, 1);
        exif["Exif.Image.YResolution"] = Exiv2::URational(300, 1);
        exif["Exif.Image.ResolutionUnit"] = uint16_t(2);
        exif["Exif.Photo.ColorSpace"] = uint16_t(1);
        Exiv2::ExifThumb thumb(exif);
        thumb.setJpegThumbnail(reinterpret_cast<const Exiv2::byte*>(preview.constData()),
                               static_cast<long>(preview.size()));
        image->writeMetadata();
    } catch (const std::exception& e) {
        std::fprintf(stderr, "make_photos: thumbnail of %s: %s\n", path.c_str(), e.what());
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_photos <folder>\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const fs::path folder = argv[1];
    std::error_code ec;
    fs::create_directories(folder, ec);
    bool ok = WriteCameraJpeg(Scene(1600, 1200, false), folder / "beach.jpg", "2026:07:14 16:32:05");
    ok = WriteCameraJpeg(Scene(1200, 1600, true), folder / "lighthouse.jpg", "2026:07:15 10:04:51") && ok;
    ok = WriteCameraJpeg(Face(1200, 900), folder / "red eyes.jpg", "2026:08:02 21:17:30") && ok;
    ok = Sticker(600).save(QString::fromStdString((folder / "sticker.png").string()), "PNG") && ok;
    ok = WriteGif(Scene(320, 240, true), folder / "lighthouse.gif") && ok;
    // More than nine in all, so the photo list loads the last ones step by
    // step; one carries an embedded thumbnail; a sub-folder for the tree.
    ok = WriteJpegWithThumbnail(Tinted(Scene(2000, 1500, false), QColor(255, 120, 40, 90)), folder / "sunset.jpg",
                                "2026:07:14 21:02:11") && ok;
    ok = WriteCameraJpeg(Tinted(Scene(1600, 1200, false), QColor(20, 30, 90, 120)), folder / "evening.jpg",
                         "2026:07:14 22:15:40") && ok;
    ok = WriteCameraJpeg(Tinted(Scene(1200, 1600, true), QColor(255, 255, 255, 110)), folder / "fog.jpg",
                         "2026:07:16 07:45:02") && ok;
    ok = Tinted(Scene(1024, 768, false), QColor(60, 160, 60, 80))
             .save(QString::fromStdString((folder / "meadow.png").string()), "PNG") && ok;
    ok = WriteCameraJpeg(Tinted(Scene(1600, 1200, true), QColor(200, 80, 160, 60)), folder / "Dusk.jpg",
                         "2026:07:17 20:51:09") && ok;
    // A phone held upright stores its picture on its side and says so in the
    // orientation tag (6: turn a quarter clockwise to show).
    const QImage upright = Tinted(Scene(1200, 1600, true), QColor(255, 200, 150, 60));
    ok = WriteCameraJpeg(upright.transformed(QTransform().rotate(270)), folder / "phone.jpg", "2026:07:18 09:12:44", 6)
         && ok;
    fs::create_directories(folder / "holiday", ec);
    ok = WriteCameraJpeg(Tinted(Scene(1600, 1200, false), QColor(240, 220, 120, 70)), folder / "holiday" / "noon.jpg",
                         "2026:08:01 12:00:00") && ok;
    ok = WriteCameraJpeg(Tinted(Scene(1200, 1600, true), QColor(90, 90, 200, 70)), folder / "holiday" / "harbour.jpg",
                         "2026:08:01 17:30:00") && ok;
    if (!ok) {
        std::fprintf(stderr, "make_photos: not every picture could be written to %s\n", folder.c_str());
        return 1;
    }
    std::printf("sample photos written to %s\n", folder.c_str());
    return 0;
}
