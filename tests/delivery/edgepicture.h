#pragma once
// A picture that shows where a cut began.

#include <QColor>
#include <QImage>
#include <QString>

#include <filesystem>

namespace fwtest {

// Blue with a red left edge and a green top edge, so a cut shows its start;
// false when it could not be saved.
inline bool WriteEdgePicture(const std::filesystem::path& path, int w, int h, int edgeX, int edgeY)
{
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(QColor(0, 0, 255));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (x < edgeX)
                image.setPixel(x, y, qRgb(255, 0, 0));
            else if (y < edgeY)
                image.setPixel(x, y, qRgb(0, 255, 0));
        }
    return image.save(QString::fromStdString(path.string()), nullptr, 95);
}

} // namespace fwtest
