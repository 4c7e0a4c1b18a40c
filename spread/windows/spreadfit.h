#pragma once
// Where a spread and the picture of its product go inside a box: the
// spread as large as the box allows with the page proportions, the picture
// around it so that the spread covers the picture's work area (given by
// offsets in picture pixels). Shared by the spread container and the
// product preview.

#include <QRect>
#include <QSize>

namespace fw {

struct SpreadFitInput {
    int boxLeft = 0;
    int boxTop = 0;
    int boxRight = 0;
    int boxBottom = 0;
    int pageWidth = 0;      // millimetres
    int pageHeight = 0;     // the height shown (work height where set)
    bool twoPages = false;
    QSize picture;          // the product picture; empty: none
    int left = 0;           // offsets of the work area in picture pixels
    int top = 0;
    int right = 0;
    int bottom = 0;
};

struct SpreadFit {
    QRect picture;          // where the product picture is drawn
    QRect spread;           // where the spread is drawn
    // Fractions of the picture outside the work area, as used.
    double fl = 0.0, fr = 0.0, ft = 0.0, fb = 0.0;
    // Offsets that together leave no room in one direction count as 0.
    bool offsetsIgnored = false;
};

// Room kept under the spread for the page labels.
inline constexpr int kSpreadLabelRoom = 50;
// The picture starts this far below the box's top.
inline constexpr int kSpreadTopGap = 10;

SpreadFit FitSpreadOnPicture(const SpreadFitInput& in);

// Scroll size of a zoomed client: trunc(zoom x size x 0.01) in each direction.
QSize ZoomedScrollSize(int zoomPercent, int clientWidth, int clientHeight);

// A scroll position moved by a mouse delta (kept + last - now), held in
// 0 .. scroll - client (0 when the scroll size is not larger).
int PanScrollPosition(int kept, int last, int now, int scroll, int client);

} // namespace fw
