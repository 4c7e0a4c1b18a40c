#pragma once
// A face's eye as a flash photo shows it: skin, the white, a blue-grey
// iris and a red pupil whose edge blends into the iris, with a catch light.

#include <QImage>
#include <QPoint>

#include <algorithm>
#include <cmath>

namespace fwtest {

struct SyntheticEye {
    QPoint centre;
    int pupil = 0;    // radius of the red, soft edge included
    int iris = 0;
    QImage image;

    static constexpr QRgb kSkin = qRgb(225, 185, 160);
    static constexpr QRgb kWhite = qRgb(235, 235, 230);
    static constexpr QRgb kIris = qRgb(80, 110, 130);
    static constexpr QRgb kRed = qRgb(200, 40, 40);

    SyntheticEye(int width, int height, QPoint at, int pupilRadius)
        : centre(at), pupil(pupilRadius), iris(pupilRadius * 2), image(width, height, QImage::Format_RGB32)
    {
        image.fill(kSkin);
        // The catch light sits up and left of the middle.
        const QPoint light = centre + QPoint(-pupil / 3, -pupil / 3);
        const int lightRadius = std::max(1, pupil / 4);
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x) {
                const double dx = x + 0.5 - centre.x();
                const double dy = y + 0.5 - centre.y();
                const double d = std::hypot(dx, dy);
                const double white = (dx * dx) / (3.0 * iris * 3.0 * iris / 2.6) + (dy * dy) / (1.0 * iris * iris);
                if (white > 1.0)
                    continue;
                QRgb c = d <= iris ? kIris : kWhite;
                if (d <= pupil) {
                    // The last three pixels blend from red into the iris.
                    const double t = std::clamp((pupil - d) / 3.0, 0.0, 1.0);
                    c = qRgb(static_cast<int>(qRed(kRed) * t + qRed(kIris) * (1 - t)),
                             static_cast<int>(qGreen(kRed) * t + qGreen(kIris) * (1 - t)),
                             static_cast<int>(qBlue(kRed) * t + qBlue(kIris) * (1 - t)));
                }
                if (std::hypot(x + 0.5 - light.x(), y + 0.5 - light.y()) <= lightRadius)
                    c = qRgb(250, 250, 250);
                image.setPixel(x, y, c);
            }
    }
};

} // namespace fwtest
