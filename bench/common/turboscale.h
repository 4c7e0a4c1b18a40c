// The smallest size libjpeg-turbo decodes a picture at that still covers a
// least size: the floors decode at scale, as the program does.
#pragma once

#include <QSize>

#include <turbojpeg.h>

inline QSize TurboScaledSize(int width, int height, int minWidth, int minHeight)
{
    int count = 0;
    const tjscalingfactor* factors = tjGetScalingFactors(&count);
    int bestW = width, bestH = height;
    for (int i = 0; i < count; ++i) {
        const int w = TJSCALED(width, factors[i]);
        const int h = TJSCALED(height, factors[i]);
        if (w >= minWidth && h >= minHeight && w <= bestW && h <= bestH) {
            bestW = w;
            bestH = h;
        }
    }
    return QSize(bestW, bestH);
}
