/*
 * Computes where a spread and, if there is one, its product picture are drawn inside a box, in
 * whole pixels and without shared state. The spread is sized from the page proportions first, the
 * picture is then derived from it through the share its offsets leave free, and both shrink
 * together when the picture outgrows the box. The zoom and pan helpers stand on their own and
 * share only the truncation and clamping style.
 */
#include "spread/windows/spreadfit.h"

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// Clamps before the cast, since converting a double outside the int range is undefined; NaN and
// infinity give 0.
int Trunc(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Offset fraction of a picture side; 0 without a positive offset or side.
double Fraction(int offset, int side)
{
    return (offset > 0 && side > 0) ? static_cast<double>(offset) / side : 0.0;
}

} // namespace

SpreadFit FitSpreadOnPicture(const SpreadFitInput& in)
{
    SpreadFit fit;
    const bool hasPicture = in.picture.width() > 0 || in.picture.height() > 0;
    if (hasPicture) {
        fit.fl = Fraction(in.left, in.picture.width());
        fit.fr = Fraction(in.right, in.picture.width());
        fit.ft = Fraction(in.top, in.picture.height());
        fit.fb = Fraction(in.bottom, in.picture.height());
        // Offsets that cover the whole picture would divide by zero or turn
        // the size negative: the work area is then the whole picture.
        if (fit.fl + fit.fr >= 1.0) {
            fit.fl = fit.fr = 0.0;
            fit.offsetsIgnored = true;
        }
        if (fit.ft + fit.fb >= 1.0) {
            fit.ft = fit.fb = 0.0;
            fit.offsetsIgnored = true;
        }
    }

    const int aw = std::max(0, in.boxRight - in.boxLeft);
    const int ah = std::max(0, in.boxBottom - in.boxTop - kSpreadLabelRoom);
    int sw = aw;
    int sh = 0;
    if (in.pageWidth > 0 && in.pageHeight > 0) {
        sh = Trunc(static_cast<double>(in.pageHeight) * aw / in.pageWidth);
        // The height was worked out for one page over the full width; two pages side by side get
        // half the width each, so half the height.
        if (in.twoPages)
            sh /= 2;
    } else {
        sw = 0;
    }
    // With a 200 x 100 page, aw 400 and ah 100, sh is 200 here; the width becomes 100 / 200 * 400
    // = 200 and sh 100.
    if (ah < sh) {
        sw = sh > 0 ? Trunc(static_cast<double>(ah) / sh * sw) : 0;
        sh = ah;
    }

    int pw = sw;
    int ph = sh;
    if (hasPicture) {
        // Offsets taking 0.25 of the width turn a spread of 300 into a picture of 300 / 0.75 =
        // 400.
        pw = Trunc(sw / (1.0 - (fit.fl + fit.fr)));
        ph = Trunc(sh / (1.0 - (fit.ft + fit.fb)));
        if ((pw > aw || ph > ah) && pw > 0 && ph > 0) {
            const double k = std::min(static_cast<double>(ah) / ph, static_cast<double>(aw) / pw);
            pw = Trunc(pw * k);
            ph = Trunc(ph * k);
            sw = Trunc(sw * k);
            sh = Trunc(sh * k);
        }
    }

    const int px = in.boxLeft + (aw - pw) / 2;
    const int py = in.boxTop + kSpreadTopGap;
    fit.picture = QRect(px, py, pw, ph);
    fit.spread = QRect(px + Trunc(pw * fit.fl), Trunc(ph * fit.ft) + in.boxTop + kSpreadTopGap, sw, sh);
    return fit;
}

QSize ZoomedScrollSize(int zoomPercent, int clientWidth, int clientHeight)
{
    return QSize(Trunc(zoomPercent * static_cast<double>(clientWidth) * 0.01),
                 Trunc(zoomPercent * static_cast<double>(clientHeight) * 0.01));
}

int PanScrollPosition(int kept, int last, int now, int scroll, int client)
{
    const int limit = std::max(0, scroll - client);
    // Widened first because kept + last can overflow an int; 50 + 120 - 100 gives 70.
    const long long moved = static_cast<long long>(kept) + last - now;
    return static_cast<int>(std::clamp<long long>(moved, 0, limit));
}

} // namespace fw
