#pragma once
// Sliders that paint their own channel (a rounded bar with "-" and "+") and
// thumb (a circle or a picture); the logarithmic one maps positions to a
// value range on a base-10 scale.

#include <QImage>
#include <QRgb>
#include <QSlider>

namespace fw {

class CSkinnedSliderCtrl : public QSlider {
    Q_OBJECT

public:
    explicit CSkinnedSliderCtrl(QWidget* parent = nullptr);

    void SetChannelColor(QRgb argb);
    void SetSignColor(QRgb argb) { m_crSign = argb; update(); }
    // Null for the circular thumb.
    void SetThumbImage(const QImage& image);

    // The thumb's rectangle for the current position.
    QRect ThumbRect() const;

protected:
    void paintEvent(QPaintEvent* e) override;

    QRgb m_crChannel = 0xFFFFFFFF;
    QRgb m_crSign = 0xFF000000;
    QImage m_imgThumb;
};

class CLogarithmicSliderCtrl : public CSkinnedSliderCtrl {
    Q_OBJECT

public:
    explicit CLogarithmicSliderCtrl(QWidget* parent = nullptr) : CSkinnedSliderCtrl(parent) {}

    // Value range (both positive) over slider positions 0..steps.
    void SetRange(int minValue, int maxValue, int steps);
    // False, unchanged, for a value outside the range.
    bool SetValue(int value);
    int GetValue() const;

private:
    int m_nMinValue = 1;
    int m_nMaxValue = 1;
};

} // namespace fw
