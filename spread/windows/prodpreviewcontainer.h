#pragma once
// The scrolling view of the product preview: one spread rendered at high
// quality, placed on the constellation's picture of the finished product,
// covered by its foreground overlay, at the zoom the dialog's slider sets.
// A zoomed picture larger than the window is dragged with the hand cursor.

#include "catalogue/contentfiles.h"
#include "catalogue/proddefconstellation.h"
#include "catalogue/proddeftype.h"
#include "core/shared/xmlnode.h"
#include "spread/windows/spreadfit.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QImage>

#include <string>

namespace fw {

class CProdPreviewContainer : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit CProdPreviewContainer(QWidget* parent = nullptr);
    ~CProdPreviewContainer() override;

    // Assigned by the owner before OnInitialUpdate.
    CProdDefType m_ProductType;
    CProdDefConstellation m_Constellation;
    std::string m_strProductFolder;
    // Where the constellation pictures are; the data folder's
    // "constellations" unless set.
    std::string m_strConstellationsFolder;
    // Where the spreads' backgrounds and templates are (the data folder's
    // unless set).
    CContentFolders m_Folders;

    // Loads the two preview pictures and marks the type for rendering.
    void OnInitialUpdate();
    // Renders and shows this spread (not owned; kept until the next one).
    // A null node does nothing.
    void ShowSpread(const CXmlNode* spread);
    // A new zoom relays out and stretches the last rendering; the same does
    // nothing.
    void SetZoom(int percent);
    int GetZoom() const { return m_nZoom; }

    void UpdateScrollSizes();
    void LayoutPreview();

    const QRect& SpreadRect() const { return m_rcSpread; }
    const QRect& PictureRect() const { return m_rcPicture; }
    QSize RenderSize() const { return m_szRender; }
    QSize ScrollSize() const { return m_rcDisplay.size(); }
    QPoint ScrollPosition() const;
    const QImage& SpreadBitmap() const { return m_spreadBitmap; }
    const QImage& PreviewPicture() const { return m_preview; }
    const QImage& CoverPreviewPicture() const { return m_previewCover; }
    bool IsDragging() const { return m_bDragging; }
    int RenderCount() const { return m_nRenders; }

protected:
    bool viewportEvent(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    const CProdDefSpread* ShownSpreadDef() const;
    std::string ConstellationFile(const std::string& name) const;
    void Draw(QPainter& painter);

    const CXmlNode* m_pSpread = nullptr;
    QImage m_preview;
    QImage m_previewCover;
    QImage m_spreadBitmap;
    QColor m_background;
    QRect m_rcDisplay;
    QRect m_rcRender;
    QRect m_rcSpread;
    QRect m_rcPicture;
    QSize m_szRender;
    int m_nZoom = 100;
    int m_nClientWidth = 0;
    int m_nClientHeight = 0;
    QPoint m_lastPoint;
    bool m_bDragging = false;
    int m_nRenders = 0;
};

} // namespace fw
