#pragma once
// The scrolling view in a product view that hosts the spread window: it
// zooms the editing area, keeps the spread centred with the page
// proportions, frames it on a picture of the product (whose printable area
// the type's work offsets give), draws the page labels under it, offers
// previous/next buttons, pans a zoomed spread by dragging an empty spot,
// and relays the spread window's notices to the product view.

#include "spread/windows/imagebutton.h"
#include "spread/windows/spreadfit.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QPointer>
#include <QSize>
#include <QSizeF>
#include <QString>

#include <functional>
#include <string>

namespace fw {

class CProdSpread;
class CProdSpreadModel;
class IProductViewLink;

// Whether an edit cut a picture of `before` pixels to `after` of a shape
// neither its own (nor turned) nor the frame's: such a crop is placed whole.
bool IsCropOfAnotherShape(QSize before, QSize after, QSizeF frame);

class CProdSpreadContainer : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CProdSpreadContainer(QWidget* parent = nullptr);
    ~CProdSpreadContainer() override;

    void SetProductView(IProductViewLink* view) { m_pView = view; }
    IProductViewLink* GetProductView() const { return m_pView; }
    // The product view's picture of the product (it may replace the
    // picture in place); null for none.
    void SetProductImage(const QImage* image);
    const QImage* GetProductImage() const { return m_pProductImage; }

    // The spread editing window the container owns (made with the
    // container, its window created by CreateSpreadWindow).
    CProdSpread* GetSpread() const { return m_pSpread; }
    // Lays out, hands the product picture and the background colour to
    // the spread, creates its window over the spread rectangle (hidden,
    // notices off, left clicks beside its controls panning here).
    void CreateSpreadWindow();
    // Places another window that shows the model in place of the spread
    // window (a child of the viewport from now on, owned by the container).
    void AdoptSpreadWindow(QWidget* window, CProdSpreadModel* model);
    QWidget* GetSpreadWindow() const { return m_pSpreadWnd; }

    // A new value relays out; the same value does nothing.
    void SetZoom(int percent);
    int GetZoom() const { return m_nZoom; }
    void SetPageLabels(const QString& label1, const QString& label2);

    // Starts panning from a point in viewport coordinates (a left click the
    // spread's controls did not take). False when nothing can scroll.
    bool StartPan(const QPoint& point);
    bool IsPanning() const { return m_bPanning; }
    QPoint ScrollPosition() const;

    // Relayout from the current sizes (size change, zoom, spread change).
    void RecalcLayout();
    int LayoutCount() const { return m_nLayouts; }

    // The layout as last computed, in scroll coordinates.
    const QRect& AreaRect() const { return m_rcArea; }
    const QRect& SpreadRect() const { return m_rcSpread; }
    const QRect& ImageRect() const { return m_rcImage; }
    CImageTooltipButton* PrevButton() const { return m_pPrev; }
    CImageTooltipButton* NextButton() const { return m_pNext; }

    // The layout input for the model's spread in a box of that size at a zoom.
    static SpreadFitInput MakeFitInput(const CProdSpreadModel& model, const QImage* productImage,
                                       const QRect& area);

    // Edits a copy of a picture file and answers true when the user kept the
    // changes (the photo editing dialog), written over the copy at the JPEG
    // quality given; frameShape is the frame's own sides (before its turn),
    // whose shape the crop offers. Unset: nothing is edited.
    using EditPhotoHook = std::function<bool(const std::string& path, int jpegQuality, QSizeF frameShape)>;
    static void SetEditPhotoHook(EditPhotoHook hook);
    static const EditPhotoHook& GetEditPhotoHook();

protected:
    bool event(QEvent* event) override;
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void PaintViewport(QPainter& painter);
    // Edits a copy of the selected picture's file with the edit hook and
    // loads the result (message 0x45C).
    virtual void OnEditPhoto();

private:
    void PlaceChildren();
    void PanTo(const QPoint& point);
    void EndPan();

    IProductViewLink* m_pView = nullptr;
    CProdSpread* m_pSpread = nullptr;
    const QImage* m_pProductImage = nullptr;
    QPointer<QWidget> m_pSpreadWnd;
    CProdSpreadModel* m_pModel = nullptr;
    QFont m_buttonFont;
    QFont m_labelFont;
    QColor m_background;
    QColor m_labelColor;
    QString m_labels[2];
    QRect m_rcArea;
    QRect m_rcSpread;
    QRect m_rcImage;
    int m_nZoom = 100;
    int m_nClientWidth = 0;
    int m_nClientHeight = 0;
    QPoint m_lastPoint;
    bool m_bPanning = false;
    int m_nLayouts = 0;
    CImageTooltipButton* m_pPrev = nullptr;
    CImageTooltipButton* m_pNext = nullptr;
};

} // namespace fw
