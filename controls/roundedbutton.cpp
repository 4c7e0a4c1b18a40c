/*
 * Draws a push button either from image sets shared by the whole program or from icons of its own.
 * The static setters fill one shared record; each button copies its colours from there when it is
 * built, while painting reads the shared images and the default-look text colour anew each time.
 * Colours therefore have to be set before the buttons are created. Mouse events only maintain the
 * hover flag and ask for a repaint when hovering changes the look.
 */
#include "controls/roundedbutton.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"

#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace fw {

namespace {

// Copied into a button at construction, except the images and defText, which paintEvent reads from
// here.
struct Shared {
    CRoundedButton::BitmapSet normal, pressed, def, defPressed, gray;
    int height = 0;
    ColorRef hover = 0, text = 0, defText = 0, pressedText = 0, disabled = 0x808080, background = 0xFFFFFF;
};

// Built on first use, so a setter may run before any button exists.
Shared& S()
{
    static Shared shared;
    return shared;
}

constexpr ColorRef kMagenta = MakeColorRef(255, 0, 255);

CRoundedButton::BitmapSet Keyed(const QImage& l, const QImage& m, const QImage& r)
{
    // Only the ends are keyed; the middle is stretched as it is.
    return {KeyOutColor(l, kMagenta), m, KeyOutColor(r, kMagenta)};
}

// Hands back a reference to one of its arguments, so the result lives only as long as they do.
const QImage& Pick(const QImage& preferred, const QImage& fallback)
{
    return preferred.isNull() ? fallback : preferred;
}

} // namespace

QImage KeyOutColor(const QImage& image, ColorRef key)
{
    if (image.isNull())
        return image;
    // The conversion guarantees one 32-bit QRgb per pixel, which the cast below relies on, and an
    // alpha channel to clear. The caller's image stays as it was, because scanLine detaches the
    // copy.
    QImage out = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked off on both sides, so a pixel matches by colour alone, whatever its opacity.
    const QRgb k = ArgbFromColorRef(key, 255) & 0xFFFFFF;
    for (int y = 0; y < out.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x)
            if ((line[x] & 0xFFFFFF) == k)
                line[x] = 0;
    }
    return out;
}

void CRoundedButton::SetNormalBitmaps(const QImage& l, const QImage& m, const QImage& r)
{
    S().normal = Keyed(l, m, r);
    // One more than the image, as the pressed look is drawn one pixel lower. A middle piece 22
    // high gives 23. The other sets never change this height.
    S().height = m.isNull() ? 0 : m.height() + 1;
}
void CRoundedButton::SetPressedBitmaps(const QImage& l, const QImage& m, const QImage& r) { S().pressed = Keyed(l, m, r); }
void CRoundedButton::SetDefaultBitmaps(const QImage& l, const QImage& m, const QImage& r) { S().def = Keyed(l, m, r); }
void CRoundedButton::SetDefaultPressedBitmaps(const QImage& l, const QImage& m, const QImage& r) { S().defPressed = Keyed(l, m, r); }
void CRoundedButton::SetGrayBitmaps(const QImage& l, const QImage& m, const QImage& r) { S().gray = Keyed(l, m, r); }
void CRoundedButton::SetHoverTextColor(ColorRef c) { S().hover = c; }
void CRoundedButton::SetNormalTextColor(ColorRef c) { S().text = c; }
void CRoundedButton::SetDefaultTextColor(ColorRef c) { S().defText = c; }
void CRoundedButton::SetPressedTextColor(ColorRef c) { S().pressedText = c; }
void CRoundedButton::SetDisabledTextColor(ColorRef c) { S().disabled = c; }
void CRoundedButton::SetBackgroundColor(ColorRef c) { S().background = c; }
int CRoundedButton::ButtonHeight() { return S().height; }

void CRoundedButton::ReleaseBitmaps()
{
    Shared& s = S();
    // Colours are kept. Buttons that still exist find null images at their next paint and skip
    // them.
    s.normal = s.pressed = s.def = s.defPressed = s.gray = BitmapSet{};
    s.height = 0;
}

CRoundedButton::CRoundedButton(QWidget* parent)
    : QAbstractButton(parent),
      m_crHoverText(S().hover),
      m_crNormalText(S().text),
      m_crPressedText(S().pressedText),
      m_crDisabledText(S().disabled),
      m_crBackground(S().background)
{
    // Without tracking, moves arrive only while a mouse button is held. With it, hover can also
    // start on a later move, for instance once m_bDisabled is cleared under the pointer.
    setMouseTracking(true);
    if (S().height > 0)
        resize(width(), S().height + 1);
}

void CRoundedButton::SetBkColor(ColorRef color)
{
    m_crBackground = color;
    update();
}

void CRoundedButton::SetImages(const QImage& normal, const QImage& pressed, const QImage& hover)
{
    m_imgNormal = normal;
    m_imgPressed = pressed;
    m_imgHover = hover;
    update();
}

// Icon buttons take the size of the normal image; others fit the text between the end pieces. Call
// it again after changing text, font or images, as nothing here does so.
void CRoundedButton::SizeToContent()
{
    if (!m_imgNormal.isNull()) {
        // The extra pixel makes room for the pressed image, which is drawn at (1, 1).
        resize(m_imgNormal.width() + 1, m_imgNormal.height() + 1);
        return;
    }
    int extra = 14;
    int height = this->height();
    if (!S().pressed.left.isNull()) {
        // Counts the left end twice, so the right end is taken to be equally wide.
        extra = 2 * S().pressed.left.width();
        height = S().pressed.left.height() + 1;
    }
    const int textWidth = QFontMetrics(font()).horizontalAdvance(text());
    // Rounds up to a multiple of 10: 14 + 43 = 57 becomes 60. Results below 50 are raised to 50 in
    // the next step.
    int width = (extra + textWidth + 9) / 10 * 10;
    resize(width < 50 ? 50 : width, height);
}

bool CRoundedButton::HoverLooksDifferent() const
{
    if (!m_imgNormal.isNull())
        return !m_imgHover.isNull();
    return m_crHoverText != m_crNormalText;
}

void CRoundedButton::StartHover(bool leftDown)
{
    // Testing m_bHover first keeps the stream of move events from causing repeated repaints.
    if (m_bHover || m_bDisabled || leftDown)
        return;
    // Set even when the look stays the same, so that IsHover remains correct.
    m_bHover = true;
    if (HoverLooksDifferent())
        update();
}

void CRoundedButton::mouseMoveEvent(QMouseEvent* event)
{
    QAbstractButton::mouseMoveEvent(event);
    // During a press Qt keeps sending moves from outside the button, and those must not start a
    // hover.
    if (rect().contains(event->position().toPoint()))
        StartHover(event->buttons() & Qt::LeftButton);
}

void CRoundedButton::enterEvent(QEnterEvent* event)
{
    QAbstractButton::enterEvent(event);
    StartHover(false);
}

void CRoundedButton::leaveEvent(QEvent* event)
{
    QAbstractButton::leaveEvent(event);
    if (!m_bHover)
        return;
    m_bHover = false;
    if (HoverLooksDifferent())
        update();
}

void CRoundedButton::paintEvent(QPaintEvent*)
{
    QPainter target(this);
    const QRect rc = rect();
    // Declared after target so that it is destroyed first, finishing its drawing while that
    // painter is still active.
    COffscreenDC dc(&target, &rc);
    QPainter& p = *dc;
    const bool pressed = isDown() && !m_bDisabled;
    p.fillRect(rc, ToQColor(m_crBackground));

    if (!m_imgNormal.isNull()) {
        if (pressed)
            p.drawImage(1, 1, Pick(m_imgPressed, m_imgNormal));
        else if (m_bHover && !m_imgHover.isNull())
            p.drawImage(0, 0, m_imgHover);
        else
            p.drawImage(0, 0, m_imgNormal);
        return;
    }

    const Shared& s = S();
    const QImage *left, *middle, *right;
    const int off = pressed ? 1 : 0;
    if (!pressed) {
        // Each piece falls back on its own: a set with only a gray middle still gets the normal
        // ends. The pointers refer to the shared record and so outlive the lambda.
        auto choose = [&](const QImage& gray, const QImage& def, const QImage& normal) -> const QImage* {
            if (m_bDisabled && !gray.isNull())
                return &gray;
            if (m_bDefault && !m_bDisabled && !def.isNull())
                return &def;
            return &normal;
        };
        left = choose(s.gray.left, s.def.left, s.normal.left);
        middle = choose(s.gray.middle, s.def.middle, s.normal.middle);
        right = choose(s.gray.right, s.def.right, s.normal.right);
    } else {
        auto choose = [&](const QImage& defPressed, const QImage& pressedImg) -> const QImage* {
            return m_bDefault && !defPressed.isNull() ? &defPressed : &pressedImg;
        };
        left = choose(s.defPressed.left, s.pressed.left);
        middle = choose(s.defPressed.middle, s.pressed.middle);
        right = choose(s.defPressed.right, s.pressed.right);
    }
    const int lw = left->width();
    // Places the right end by the left end's width and keeps one column free for the pressed
    // shift. With width 80 and ends of 10 it covers columns 69 to 78, or 70 to 79 when pressed.
    const int rightX = rc.width() - lw - 1 + off;
    // Fills the gap between the ends, 59 pixels in that example, and is skipped when the button is
    // too narrow to have one.
    if (!middle->isNull() && rightX > lw + off)
        p.drawImage(QRect(lw + off, off, rightX - lw - off, middle->height()), *middle);
    if (!left->isNull())
        p.drawImage(off, off, *left);
    if (!right->isNull())
        p.drawImage(rightX, off, *right);

    // The first match wins, so a default button keeps its own text colour under the pointer.
    ColorRef color = m_crNormalText;
    if (m_bDisabled)
        color = m_crDisabledText;
    else if (pressed)
        color = m_crPressedText;
    else if (m_bDefault)
        color = s.defText;
    else if (m_bHover)
        color = m_crHoverText;
    p.setFont(font());
    p.setPen(ToQColor(color));
    QFontMetrics fm(font());
    const int tw = fm.horizontalAdvance(text());
    const int th = fm.height();
    const int x = off + (rc.width() - tw) / 2;
    // Centred on the height of the left piece, not of the widget.
    const int y = off + (left->height() - th) / 2;
    p.drawText(QRect(x, y, tw + 1, th), Qt::AlignLeft | Qt::AlignTop, text());
}

} // namespace fw
