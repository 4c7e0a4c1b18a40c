#pragma once
// Text blocks of a spread page laid out at a fixed resolution in pixels per
// millimetre of the printed page (4 on screen, 10 for print), so line breaks
// are the same at every zoom, in thumbnails and in print. Used by the
// off-screen renderer and by the editor's text control. Works on QImage
// only, so it may run on worker threads once the application object exists.

#include <QFont>
#include <QImage>
#include <QString>

#include <string>

namespace fw {

// Pixels per millimetre of the two layouts.
constexpr double kTextPixelsPerMmScreen = 4.0;
constexpr double kTextPixelsPerMmHigh = 10.0;

// Format of one text block: the text control's and the spread XML's fields.
struct TextBlockFormat {
    std::string fontFamily = "Verdana";
    double fontSize = 12.0;    // points
    int bold = 0;
    int italic = 0;
    int underline = 0;
    int strikeout = 0;
    QRgb color = 0xFF000000u;  // opaque
    int hAlign = 0;            // 0 left, 1 centre, 2 right
    int vAlign = 0;            // 0 top, 1 middle, 2 bottom

    bool operator==(const TextBlockFormat&) const = default;
};

struct SpreadTextState;

// The format a text frame's saved state asks for (Verdana where it names no
// font).
TextBlockFormat TextBlockFormatOf(const SpreadTextState& state);

// Font size in pixels for a size in points at the given resolution (one
// point is 1/72 inch): 12 points are 16.93 pixels at 4 px/mm.
double TextPixelSize(double points, double pixelsPerMm);

// The block's face (mapped to an installed metric-compatible font by the
// application's substitutes), style and size in pixels; unhinted so that
// widths grow in proportion to the size.
QFont MakeTextBlockFont(const TextBlockFormat& format, double pixelSize);
// The same for a paint device of that logical dpi (QImage::logicalDpiY).
QFont MakeTextBlockFontForDpi(const TextBlockFormat& format, double pixelSize, int dpi);

// Size of a placeholder of phWidth x phHeight millimetres at the resolution;
// (0, 0) for sizes that are not positive or would not make a bitmap.
QSize TextBlockBitmapSize(int phWidthMm, int phHeightMm, double pixelsPerMm);

// Draws text into the whole of target (a 32-bit image) as a block laid out at
// pixelSize: words wrap at the width, a word longer than the width is broken,
// line breaks in the text ("\n", "\r\n") are kept, lines are aligned as the
// format says and the block as a whole vertically. Lines outside the target
// are cut off. The target's other pixels are left as they are.
void DrawTextBlock(QImage& target, const QString& text, const TextBlockFormat& format,
                   double pixelSize);

// A new premultiplied ARGB image of the placeholder's size at pixelsPerMm,
// filled with fill (transparent white when fill's alpha is 0), with the text
// drawn in. With outputScale the text is laid out at pixelsPerMm as always
// (the same line breaks) but drawn into an image that much larger or
// smaller, so it need not be resampled afterwards. Null when the size is
// not positive or the image cannot be made.
QImage RenderTextBlock(const QString& text, const TextBlockFormat& format, int phWidthMm,
                       int phHeightMm, double pixelsPerMm, QRgb fill = 0x00FFFFFFu,
                       double outputScale = 1.0);

// Whether the whole text fits the placeholder at the screen resolution:
// every line inside its height and no word wider than its width. An empty
// text always fits.
bool TextBlockFits(const QString& text, const TextBlockFormat& format, int phWidthMm,
                   int phHeightMm);

} // namespace fw
