#pragma once
// The program's own child windows: CDunmereCtrl (a background colour and
// click messages to the parent) and SimplePictureCtrl, which shows one
// picture.

#include "core/imagefile.h"

#include <QImage>
#include <QString>
#include <QWidget>

#include <cstdint>

namespace fw {

class CDunmereCtrl : public QWidget {
    Q_OBJECT

public:
    explicit CDunmereCtrl(QWidget* parent = nullptr);

    // Makes it a visible child of parent at (x, y) sized cx x cy.
    bool Create(int x, int y, int cx, int cy, QWidget* parent, uint32_t id);

    virtual void SetBkColor(ColorRef color, bool redraw);
    virtual void SetTag(uintptr_t value, bool redraw);
    uintptr_t GetTag() const { return m_nTag; }
    ColorRef GetBkColor() const { return m_crBackground; }
    uint32_t GetCtrlId() const { return m_nCtrlId; }

    // Posted to the parent on a left or right press (wParam = the id); 0 = none.
    uint32_t m_nLeftClickMsg = 0;
    uint32_t m_nRightClickMsg = 0;

protected:
    void mousePressEvent(QMouseEvent* e) override;

    uintptr_t m_nTag = 0;
    ColorRef m_crBackground = 0xFFFFFF;
    uint32_t m_nCtrlId = 0;
};

class SimplePictureCtrl : public CDunmereCtrl {
    Q_OBJECT

public:
    explicit SimplePictureCtrl(QWidget* parent = nullptr) : CDunmereCtrl(parent) {}

    // -1 for a null image; otherwise the control keeps it and repaints.
    int SetImage(const QImage& image);
    const QImage& GetImage() const { return m_Image; }
    void SetScaleToFit(bool scale);
    bool GetScaleToFit() const { return m_bScaleToFit; }
    // Loads the file (fitted into the client, never enlarged, with
    // fitToWindow). -1 when the file gives no picture; the old picture stays.
    int LoadImage(const QString& path, bool fitToWindow);
    const QString& GetPath() const { return m_strPath; }

    int m_nFrameWidth = 0;
    bool m_bTransparent = false;
    ColorRef m_crFrame = 0;

protected:
    void paintEvent(QPaintEvent* e) override;

private:
    QImage m_Image;
    bool m_bScaleToFit = false;
    QString m_strPath;
};

} // namespace fw
