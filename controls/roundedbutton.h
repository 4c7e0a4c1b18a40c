#pragma once
// A push button drawn either from the program's shared rounded-button
// bitmaps (left, stretched middle, right; magenta is transparent) in five
// looks, or from icon images of its own.

#include "core/imagefile.h"

#include <QAbstractButton>
#include <QImage>

namespace fw {

class CRoundedButton : public QAbstractButton {
    Q_OBJECT

public:
    // The shared bitmaps and colours, set once at start.
    struct BitmapSet {
        QImage left, middle, right;
    };
    static void SetNormalBitmaps(const QImage& left, const QImage& middle, const QImage& right);
    static void SetPressedBitmaps(const QImage& left, const QImage& middle, const QImage& right);
    static void SetDefaultBitmaps(const QImage& left, const QImage& middle, const QImage& right);
    static void SetDefaultPressedBitmaps(const QImage& left, const QImage& middle, const QImage& right);
    static void SetGrayBitmaps(const QImage& left, const QImage& middle, const QImage& right);
    static void SetHoverTextColor(ColorRef color);
    static void SetNormalTextColor(ColorRef color);
    static void SetDefaultTextColor(ColorRef color);
    static void SetPressedTextColor(ColorRef color);
    static void SetDisabledTextColor(ColorRef color);
    static void SetBackgroundColor(ColorRef color);
    static void ReleaseBitmaps();
    static int ButtonHeight();

    explicit CRoundedButton(QWidget* parent = nullptr);

    bool m_bDefault = false;
    bool m_bDisabled = false;

    void SetBkColor(ColorRef color);
    ColorRef GetBkColor() const { return m_crBackground; }
    // Icon mode when a normal image is set; any may be null.
    void SetImages(const QImage& normal, const QImage& pressed, const QImage& hover);
    void SizeToContent();
    bool IsHover() const { return m_bHover; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    bool HoverLooksDifferent() const;
    void StartHover(bool leftDown);

    bool m_bHover = false;
    ColorRef m_crHoverText, m_crNormalText, m_crPressedText, m_crDisabledText, m_crBackground;
    QImage m_imgNormal, m_imgHover, m_imgPressed;
};

// The image with every pixel of the key colour made transparent.
QImage KeyOutColor(const QImage& image, ColorRef key);

} // namespace fw
