#pragma once
// The program's skinned push button: drawn from a named button skin (left
// end, tiled middle, right end per state) with the caption on top, shrunk
// until it fits.

#include "core/buttonskin.h"
#include "core/imagefile.h"

#include <QAbstractButton>

namespace fw {

class CDunmereBitmapButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit CDunmereBitmapButton(QWidget* parent = nullptr);

    void SetSkin(CButtonSkin* skin);
    bool HasSkin() const { return m_pSkin != nullptr; }
    CButtonSkin* GetSkin() const { return m_pSkin; }
    void SetDefault(bool isDefault);
    bool IsDefault() const { return m_bDefault; }
    // Also disables the widget.
    void SetDisabled(bool disabled);
    bool IsDisabled() const { return m_bDisabled; }
    bool IsHover() const { return m_bHover; }
    void SetBkColor(ColorRef color);
    ColorRef GetBkColor() const { return m_crBackground; }
    // Shrink the caption's font until the caption fits.
    void SetDrawText(bool fit) { m_bFitText = fit; }
    // A negative value keeps that side.
    void SetSize(int width, int height);
    void MoveTo(int x, int y) { move(x, y); }
    // Width from the caption and the ends, rounded to tens, at least 50.
    void SizeToSkin();

    // The skin part the current state draws with; null when none.
    CButtonSkinPart* CurrentPart(bool* pressed = nullptr) const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void TrackHover(bool leftDown);

    CButtonSkin* m_pSkin = nullptr;
    bool m_bDefault = false;
    bool m_bDisabled = false;
    bool m_bHover = false;
    bool m_bFitText = true;
    ColorRef m_crBackground = 0xFFFFFF;
};

// The middle image tiled flipped in x and y (each copy mirrors its
// neighbour), as wide and high as asked.
QImage TileFlipped(const QImage& tile, int width, int height);

} // namespace fw
