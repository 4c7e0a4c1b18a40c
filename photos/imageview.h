#pragma once

// The editor's picture widget: shows a CPictureModel zoomed (10-500 %) or
// fitted, scrolls it, maps between view and picture pixels, draws the
// selection frame and lets the user drag a rectangle selection.

#include "photos/picturemodel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QPoint>

#include <string>

namespace fw {

class CImageView : public QAbstractScrollArea {
    Q_OBJECT
public:
    // Cursor codes the editor sets (the crop frame's handles use the four
    // sizing ones).
    enum CursorCode : short { kCursorArrow = -2, kCursorSizeNesw = -6, kCursorSizeNs = -7, kCursorSizeNwse = -8,
                              kCursorSizeWe = -9, kCursorMove = -22, kCursorRedEye = 1785 };

    explicit CImageView(QWidget* parent = nullptr);

    CPictureModel& Model() { return m_model; }
    const CPictureModel& Model() const { return m_model; }
    // Opens the file as the shown picture: 0, or -1 (the old one stays).
    int Open(const std::string& path);
    // After the model's picture or selection changed.
    void PictureChanged();

    // Percent; clamped to 5..500, and fitting stops.
    void SetZoom(double percent);
    double Zoom() const { return m_zoom; }
    // Fitting follows the window's size until a zoom is set.
    void SetFit(bool fit);
    bool IsFit() const { return m_fit; }
    // Fits once at the present size, fitting stays as it was.
    void FitNow();

    // Options "SCROLL" (scroll bars) and "SELECTRECT" (the user drags a
    // selection), "0" or "1". False for an unknown name.
    bool SetOption(const std::string& name, const std::string& value);
    bool UserSelects() const { return m_userSelects; }

    void ScrollTo(int x, int y);
    QPoint ScrollPosition() const;

    // View (viewport client) pixels to picture pixels and back.
    int ViewToPictureX(int x) const;
    int ViewToPictureY(int y) const;
    int PictureToViewX(int x) const;
    int PictureToViewY(int y) const;
    // The picture's place in the viewport.
    QRect PictureRectInView() const;

    void SetSelectionColors(const QColor& first, const QColor& second);
    void SetBackgroundColor(const QColor& color);
    void SetCursorCode(short code);
    short CursorCode() const { return m_cursorCode; }

signals:
    // button 0 left, 1 right, 2 middle; shift the modifier text ("shift",
    // "ctrl", "alt", joined with "+", or ""); x and y view pixels.
    void mouseDown(int button, const QString& shift, int x, int y);
    void mouseUp(int button, const QString& shift, int x, int y);
    void selectionFinished();
    void clicked();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    double Scale() const { return m_zoom / 100.0; }
    QSize DisplayedSize() const;
    QPoint Origin() const;
    void UpdateLayout();
    QRect SelectionFromDrag(const QPoint& end) const;

    CPictureModel m_model;
    double m_zoom = 100.0;
    bool m_fit = false;
    bool m_userSelects = false;
    bool m_dragging = false;
    QPoint m_dragStart;   // picture pixels
    QColor m_frameColors[2] = {Qt::black, Qt::white};
    QColor m_background = Qt::white;
    short m_cursorCode = kCursorArrow;
};

// The view's picture as a new 32-bit ARGB image; null for a null view or an
// empty picture.
QImage CopyImageControlBitmap(const CImageView* view);
// The view shows the image in place of its picture, straight from memory
// (no JPEG on the way: transparency and detail stay). The file type is kept.
// 0, or -1 for a null view or image (the picture then stays).
int LoadBitmapIntoImageControl(CImageView* view, const QImage& image);

} // namespace fw
