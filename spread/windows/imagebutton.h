#pragma once
// A tooltip bitmap button drawn from up to three skin pictures: normal,
// pressed and under the mouse (missing ones fall back to normal). The
// spread container's and the preview's page buttons.

#include "controls/tooltipcontrols.h"

#include <QImage>

#include <string>

namespace fw {

class CImageTooltipButton : public CTooltipBitmapButton {
    Q_OBJECT
public:
    explicit CImageTooltipButton(QWidget* parent = nullptr);

    void SetImages(QImage normal, QImage pressed, QImage hover);
    // normal = the skin file; pressed and hover = the same name prefixed
    // with "1" and "2", each only where the skin has it. Sized to normal.
    void LoadSkinImages(const std::string& file);
    const QImage& NormalImage() const { return m_normal; }

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QImage m_normal;
    QImage m_pressed;
    QImage m_hover;
};

} // namespace fw
