#include "controls/offscreendc.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QPicture>
#include <QWidget>

namespace {

constexpr QRgb kOld = 0xFF101010;
constexpr QRgb kBackground = 0xFF0000FF;
constexpr QRgb kInk = 0xFFFF0000;

QImage Canvas()
{
    QImage image(60, 40, QImage::Format_ARGB32);
    image.fill(kOld);
    return image;
}

TEST(OffscreenDC, ImageTargetIsBufferedClippedAndCopiedAtTheEnd)
{
    QImage image = Canvas();
    QPainter target(&image);
    target.translate(5, 3);  // the surface uses the target's coordinates
    target.setBackground(QColor::fromRgb(kBackground));
    const QRect rect(10, 10, 20, 10);  // device pixels 15..34 x 13..22
    {
        fw::COffscreenDC dc(&target, &rect);
        EXPECT_TRUE(dc.IsMemory());
        dc->fillRect(0, 0, 20, 40, QColor::fromRgb(kInk));  // reaches well outside rect
        EXPECT_EQ(image.pixel(16, 14), kOld);  // nothing shown before the end
    }
    target.end();
    EXPECT_EQ(image.pixel(15, 13), kInk);
    EXPECT_EQ(image.pixel(24, 22), kInk);
    EXPECT_EQ(image.pixel(25, 13), kBackground);  // painted rect, not drawn: background
    EXPECT_EQ(image.pixel(34, 22), kBackground);
    EXPECT_EQ(image.pixel(14, 13), kOld);  // outside the rect: untouched
    EXPECT_EQ(image.pixel(15, 23), kOld);
    EXPECT_EQ(image.pixel(35, 13), kOld);
    EXPECT_EQ(image.pixel(5, 3), kOld);
}

TEST(OffscreenDC, WithoutRectTheClipBoxIsPainted)
{
    QImage image = Canvas();
    QPainter target(&image);
    target.setBackground(QColor::fromRgb(kBackground));
    target.setClipRect(QRect(2, 4, 6, 8));
    {
        fw::COffscreenDC dc(&target);
        EXPECT_EQ(dc.GetRect(), QRect(2, 4, 6, 8));
    }
    {
        target.setClipping(false);
        fw::COffscreenDC whole(&target);
        EXPECT_EQ(whole.GetRect(), QRect(0, 0, 60, 40));
        whole->setPen(QColor::fromRgb(kInk));  // the target's tools are not changed
    }
    EXPECT_EQ(target.pen().color(), QColor(Qt::black));
    target.end();
    EXPECT_EQ(image.pixel(59, 39), kBackground);
}

// A recording (like a printer) gets the drawing itself, clipped to the rect.
TEST(OffscreenDC, RecordingTargetIsDrawnStraightThrough)
{
    QPicture picture;
    QPainter recorder(&picture);
    recorder.setBackground(QColor::fromRgb(kBackground));
    const QRect rect(0, 0, 10, 10);
    {
        fw::COffscreenDC dc(&recorder, &rect);
        EXPECT_FALSE(dc.IsMemory());
        EXPECT_EQ(dc.GetPainter(), &recorder);
        dc->fillRect(5, 5, 50, 50, QColor::fromRgb(kInk));
    }
    EXPECT_FALSE(recorder.hasClipping());  // the target's state is restored
    recorder.end();

    QImage image = Canvas();
    QPainter(&image).drawPicture(0, 0, picture);
    EXPECT_EQ(image.pixel(1, 1), kBackground);
    EXPECT_EQ(image.pixel(7, 7), kInk);
    EXPECT_EQ(image.pixel(12, 12), kOld);
}

class PaintedWidget : public QWidget {
public:
    bool memory = true;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setBackground(QColor::fromRgb(kBackground));
        const QRect rect(4, 4, 12, 12);
        fw::COffscreenDC dc(&painter, &rect);
        memory = dc.IsMemory();
        dc->fillRect(10, 10, 40, 40, QColor::fromRgb(kInk));
    }
};

TEST(OffscreenDC, WidgetsUseTheirOwnDoubleBuffer)
{
    PaintedWidget widget;
    widget.resize(30, 30);
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, QColor::fromRgb(kOld));
    widget.setPalette(palette);
    const QImage image = widget.grab().toImage();
    EXPECT_FALSE(widget.memory);
    EXPECT_EQ(image.pixel(5, 5), kBackground);
    EXPECT_EQ(image.pixel(12, 12), kInk);
    EXPECT_EQ(image.pixel(20, 20), kOld);
}

} // namespace
