#include "spread/textlayout.h"

#include "spread/spreadxml.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QTextLayout>
#include <QTextOption>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// The raster engine draws nothing reliably beyond this many pixels a side.
constexpr int kMaxBitmapSide = 32767;

// Every stored layout was designed with a sixth of the em left free at both
// ends of a line; keeping it keeps the line breaks the user saw.
constexpr double kSideInsetEm = 1.0 / 6.0;

// Line breaks of the stored text become line separators, which the layout
// honours; a bare "\r" counts as one too.
QString WithLineSeparators(const QString& text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == u'\r') {
            if (i + 1 < text.size() && text.at(i + 1) == u'\n')
                ++i;
            result.append(QChar::LineSeparator);
        } else if (c == u'\n') {
            result.append(QChar::LineSeparator);
        } else {
            result.append(c);
        }
    }
    return result;
}

Qt::Alignment HorizontalAlignment(int hAlign)
{
    switch (hAlign) {
    case 1:
        return Qt::AlignHCenter;
    case 2:
        return Qt::AlignRight;
    default:
        return Qt::AlignLeft;
    }
}

struct BlockGeometry {
    double inset = 0.0;     // free space at each end of a line
    double lineWidth = 1.0;
};

BlockGeometry GeometryFor(double areaWidth, double pixelSize)
{
    BlockGeometry g;
    g.inset = pixelSize * kSideInsetEm;
    g.lineWidth = areaWidth - 2.0 * g.inset;
    if (g.lineWidth < 1.0) {
        // A block narrower than its insets still gets its text, from the edge.
        g.inset = 0.0;
        g.lineWidth = std::max(areaWidth, 1.0);
    }
    return g;
}

// Lays the lines out one under the other from y = 0; the total height.
double LayoutLines(QTextLayout& layout, double lineWidth, double* widest = nullptr)
{
    double y = 0.0;
    double maxWidth = 0.0;
    layout.beginLayout();
    for (;;) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLeadingIncluded(true);
        line.setLineWidth(lineWidth);
        line.setPosition(QPointF(0.0, y));
        y += line.height();
        maxWidth = std::max(maxWidth, line.naturalTextWidth());
    }
    layout.endLayout();
    if (widest)
        *widest = maxWidth;
    return y;
}

void SetUpLayout(QTextLayout& layout, const TextBlockFormat& format, QTextOption::WrapMode wrap)
{
    QTextOption option;
    option.setAlignment(HorizontalAlignment(format.hAlign));
    option.setWrapMode(wrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.setCacheEnabled(true);
}

} // namespace

double TextPixelSize(double points, double pixelsPerMm)
{
    return points * 25.4 / 72.0 * pixelsPerMm;
}

TextBlockFormat TextBlockFormatOf(const SpreadTextState& state)
{
    TextBlockFormat format;
    format.fontFamily = state.fontFamily.empty() ? std::string("Verdana") : state.fontFamily;
    format.fontSize = state.fontSize;
    format.bold = state.bold;
    format.italic = state.italic;
    format.underline = state.underline;
    format.strikeout = state.strikeout;
    format.color = ParseFontColor(state.fontColor);
    format.hAlign = state.HAlign();
    format.vAlign = state.VAlign();
    return format;
}

QFont MakeTextBlockFontForDpi(const TextBlockFormat& format, double pixelSize, int dpi)
{
    QFont font(QString::fromStdString(format.fontFamily));
    // Sizes are fractional pixels; a point size at the device's own dpi
    // keeps the fraction, which an integer pixel size would lose.
    const double safeDpi = dpi > 0 ? dpi : 96;
    font.setPointSizeF(std::max(pixelSize, 0.01) * 72.0 / safeDpi);
    font.setBold(format.bold != 0);
    font.setItalic(format.italic != 0);
    font.setUnderline(format.underline != 0);
    font.setStrikeOut(format.strikeout != 0);
    font.setHintingPreference(QFont::PreferNoHinting);
    font.setStyleStrategy(QFont::PreferAntialias);
    return font;
}

QFont MakeTextBlockFont(const TextBlockFormat& format, double pixelSize)
{
    return MakeTextBlockFontForDpi(format, pixelSize, QImage(1, 1, QImage::Format_ARGB32).logicalDpiY());
}

QSize TextBlockBitmapSize(int phWidthMm, int phHeightMm, double pixelsPerMm)
{
    if (phWidthMm <= 0 || phHeightMm <= 0 || !(pixelsPerMm > 0.0))
        return {0, 0};
    const double w = phWidthMm * pixelsPerMm;
    const double h = phHeightMm * pixelsPerMm;
    if (w < 1.0 || h < 1.0 || w > kMaxBitmapSide || h > kMaxBitmapSide)
        return {0, 0};
    return {static_cast<int>(w), static_cast<int>(h)};
}

namespace {

// Lays the text out in area at pixelSize and draws it scaled by scale.
void DrawLaidOut(QImage& target, const QString& text, const TextBlockFormat& format,
                 double pixelSize, const QSizeF& area, double scale)
{
    if (target.isNull() || text.isEmpty() || !(pixelSize > 0.0) || !(scale > 0.0))
        return;
    const QFont font = MakeTextBlockFontForDpi(format, pixelSize, target.logicalDpiY());
    const BlockGeometry g = GeometryFor(area.width(), pixelSize);

    QTextLayout layout(WithLineSeparators(text), font, &target);
    SetUpLayout(layout, format, QTextOption::WrapAtWordBoundaryOrAnywhere);
    const double total = LayoutLines(layout, g.lineWidth);

    double top = 0.0;
    if (format.vAlign == 1)
        top = (area.height() - total) / 2.0;
    else if (format.vAlign == 2)
        top = area.height() - total;

    QPainter painter(&target);
    if (!painter.isActive())
        return;
    painter.setRenderHints(QPainter::Antialiasing | QPainter::TextAntialiasing);
    painter.setPen(QColor::fromRgb(qRgb(qRed(format.color), qGreen(format.color), qBlue(format.color))));
    if (scale != 1.0)
        painter.scale(scale, scale);
    layout.draw(&painter, QPointF(g.inset, top));
}

} // namespace

void DrawTextBlock(QImage& target, const QString& text, const TextBlockFormat& format,
                   double pixelSize)
{
    DrawLaidOut(target, text, format, pixelSize, QSizeF(target.size()), 1.0);
}

QImage RenderTextBlock(const QString& text, const TextBlockFormat& format, int phWidthMm,
                       int phHeightMm, double pixelsPerMm, QRgb fill, double outputScale)
{
    const QSize size = TextBlockBitmapSize(phWidthMm, phHeightMm, pixelsPerMm);
    if (size.isEmpty() || !(outputScale > 0.0) || !std::isfinite(outputScale))
        return {};
    const double outW = std::max(1.0, std::round(size.width() * outputScale));
    const double outH = std::max(1.0, std::round(size.height() * outputScale));
    if (outW > kMaxBitmapSide || outH > kMaxBitmapSide)
        return {};
    QImage image(static_cast<int>(outW), static_cast<int>(outH), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        return {};
    image.fill(QColor::fromRgba(fill));
    DrawLaidOut(image, text, format, TextPixelSize(format.fontSize, pixelsPerMm), QSizeF(size),
                outW / size.width());
    return image;
}

bool TextBlockFits(const QString& text, const TextBlockFormat& format, int phWidthMm,
                   int phHeightMm)
{
    if (text.isEmpty())
        return true;
    const QSize size = TextBlockBitmapSize(phWidthMm, phHeightMm, kTextPixelsPerMmScreen);
    if (size.isEmpty())
        return false;
    const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    const double pixelSize = TextPixelSize(format.fontSize, kTextPixelsPerMmScreen);
    const QFont font = MakeTextBlockFontForDpi(format, pixelSize, device.logicalDpiY());
    const BlockGeometry g = GeometryFor(size.width(), pixelSize);

    // Breaking only between words: a word wider than the line shows as a
    // line wider than the block.
    QTextLayout layout(WithLineSeparators(text), font, const_cast<QImage*>(&device));
    SetUpLayout(layout, format, QTextOption::WordWrap);
    double widest = 0.0;
    const double total = LayoutLines(layout, g.lineWidth, &widest);
    return total < size.height() && widest <= g.lineWidth && widest + 2.0 * g.inset < size.width();
}

} // namespace fw
