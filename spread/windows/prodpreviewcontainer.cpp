/*
 * Shows one spread on a picture of the finished product inside a scroll area. The owner fills the
 * public fields, then OnInitialUpdate reads the pictures and takes the window size, and ShowSpread
 * renders a spread into a bitmap. LayoutPreview works out where the picture and the spread go,
 * from the scroll area's size and the spread's definition, and Draw only stretches the ready
 * images into those rectangles. Zooming, resizing and dragging therefore change rectangles or
 * scroll positions and do not render again; only ShowSpread does.
 */
#include "spread/windows/prodpreviewcontainer.h"

#include "catalogue/contentfiles.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "spread/prodspreadthumb.h"
#include "spread/spreadqueries.h"

#include <QImageReader>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <filesystem>

namespace fw {

namespace {

constexpr QRgb kSpreadOutline = 0xFFD3D1DDu;

// Gives a null image for an empty path or an unreadable file; layout and drawing then go on
// without the picture. Any EXIF orientation is left unapplied.
QImage ReadPicture(const std::string& path)
{
    if (path.empty())
        return {};
    QImageReader reader(QString::fromStdString(path));
    reader.setAutoTransform(false);
    QImage image = reader.read();
    return image;
}

} // namespace

CProdPreviewContainer::CProdPreviewContainer(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    // Draw fills the whole viewport first, so Qt need not erase it before a paint.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    m_background = ToQColor(AppConfigColor("DIALOG_BGCOLOR"));
    if (const CFramewrightApp* app = GetFramewrightApp(); app && !app->m_strDataFolder.empty()) {
        m_Folders = CContentFolders::InDataFolder(app->m_strDataFolder);
        m_strConstellationsFolder = m_Folders.constellations.string();
    }
}

CProdPreviewContainer::~CProdPreviewContainer() = default;

std::string CProdPreviewContainer::ConstellationFile(const std::string& name) const
{
    // Catalogue names are plain file names of the folder.
    if (name.empty() || m_strConstellationsFolder.empty())
        return {};
    const std::filesystem::path file(name);
    // An absolute name would replace the folder when the two are joined, and one with a parent
    // part could lead out of it. So "a.png" is accepted, while "sub/a.png" and ".." give an empty
    // path.
    if (file.is_absolute() || file.has_parent_path() || name == "." || name == "..")
        return {};
    return (std::filesystem::path(m_strConstellationsFolder) / file).string();
}

void CProdPreviewContainer::OnInitialUpdate()
{
    m_preview = ReadPicture(ConstellationFile(m_Constellation.PictureFile(CProdDefConstellation::kPreview)));
    m_previewCover =
        ReadPicture(ConstellationFile(m_Constellation.PictureFile(CProdDefConstellation::kPreviewCover)));
    m_ProductType.m_render.m_value = 1;
    // The layout works from these stored sizes, so they must be set before the two calls below.
    m_nClientWidth = viewport()->width();
    m_nClientHeight = viewport()->height();
    UpdateScrollSizes();
    LayoutPreview();
}

QPoint CProdPreviewContainer::ScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// The scroll range is what does not fit: a picture 1500 wide in a window 1000 wide scrolls from 0
// to 500, and one that fits gets 0 to 0. The render box is twice the window whatever the zoom, so
// a new zoom does not ask for another rendering size.
void CProdPreviewContainer::UpdateScrollSizes()
{
    const QSize scroll = ZoomedScrollSize(m_nZoom, m_nClientWidth, m_nClientHeight);
    horizontalScrollBar()->setPageStep(std::max(1, m_nClientWidth));
    verticalScrollBar()->setPageStep(std::max(1, m_nClientHeight));
    horizontalScrollBar()->setRange(0, std::max(0, scroll.width() - m_nClientWidth));
    verticalScrollBar()->setRange(0, std::max(0, scroll.height() - m_nClientHeight));
    m_rcDisplay = QRect(0, 0, scroll.width(), scroll.height());
    m_rcRender = QRect(0, 0, 2 * m_nClientWidth, 2 * m_nClientHeight);
}

const CProdDefSpread* CProdPreviewContainer::ShownSpreadDef() const
{
    if (!m_pSpread)
        return nullptr;
    const CProdDefSpread* def = nullptr;
    m_ProductType.FindSpread(GetSpreadId(m_pSpread), def);
    return def;
}

// Fits the spread twice with the same offsets: once into the scrolled area for the places on
// screen, once into the render box, of which only the spread's size is kept. Without a known
// spread the former rectangles stay.
void CProdPreviewContainer::LayoutPreview()
{
    const CProdDefSpread* def = ShownSpreadDef();
    if (!def)
        return;
    const CProdDefTemplate* tmpl = GetSpreadPageTemplate(m_pSpread, m_ProductType);
    const bool cover = def->m_isCover.m_value != 0;
    const QImage& picture = cover ? m_previewCover : m_preview;
    const CProdDefType& t = m_ProductType;

    SpreadFitInput in;
    in.left = cover ? t.m_previewLeftOffsetCover.m_value : t.m_previewLeftOffset.m_value;
    in.right = cover ? t.m_previewRightOffsetCover.m_value : t.m_previewRightOffset.m_value;
    in.top = cover ? t.m_previewTopOffsetCover.m_value : t.m_previewTopOffset.m_value;
    in.bottom = cover ? t.m_previewBottomOffsetCover.m_value : t.m_previewBottomOffset.m_value;
    in.pageWidth = t.GetPageWidth(tmpl, def);
    // A positive work height takes the place of the page height.
    in.pageHeight = t.m_workHeight.m_value > 0 ? t.m_workHeight.m_value : t.GetPageHeight(tmpl, def);
    in.twoPages = t.GetPagesPerSpread(def) == 2;
    if (!picture.isNull())
        in.picture = picture.size();

    auto box = [&in](const QRect& r) {
        SpreadFitInput b = in;
        b.boxLeft = r.left();
        b.boxTop = r.top();
        // QRect::right() is one less than left plus width, so the outer edge is computed here.
        b.boxRight = r.left() + r.width();
        b.boxBottom = r.top() + r.height();
        return FitSpreadOnPicture(b);
    };
    const SpreadFit display = box(m_rcDisplay);
    m_rcPicture = display.picture;
    m_rcSpread = display.spread;
    m_szRender = box(m_rcRender).spread.size();
}

void CProdPreviewContainer::ShowSpread(const CXmlNode* spread)
{
    if (!spread)
        return;
    m_pSpread = spread;
    ShowWaitCursor();
    // Must come before PrepareBitmap, which gets the render size this sets for the new spread,
    // cover or inside.
    LayoutPreview();
    const CProdDefSpread* def = ShownSpreadDef();

    CProdSpreadThumb renderer;
    // Without the folders a page's background would be left out.
    renderer.SetContentFolders(m_Folders);
    renderer.m_workHeightMode = true;
    if (m_ProductType.m_transparentSpread.m_value != 0)
        renderer.m_transparentBackground = 1;
    if (def) {
        const std::string& overlay = def->m_isCover.m_value != 0
                                         ? m_Constellation.PictureFile(CProdDefConstellation::kPreviewFgCover)
                                         : m_Constellation.PictureFile(CProdDefConstellation::kPreviewFg);
        if (const std::string path = ConstellationFile(overlay); !path.empty())
            renderer.SetSpreadBackgroundFile(path);
    }
    renderer.PrepareBitmap(m_szRender.width(), m_szRender.height());
    renderer.m_highQuality = 1;
    renderer.SetProductType(m_ProductType);
    // Missing pictures leave what could be drawn; the renderer logs them.
    renderer.RenderSpread(m_strProductFolder, spread, 0);
    // A transparent spread gets no frame, here or in Draw.
    if (m_ProductType.m_transparentSpread.m_value == 0)
        renderer.DrawFrame(m_ProductType.GetPagesPerSpread(def));
    m_spreadBitmap = renderer.GetBitmapCopy();
    ++m_nRenders;
    viewport()->update();
    SetArrowCursor();
}

// The bitmap of the last rendering stays and is only stretched into the new rectangle.
void CProdPreviewContainer::SetZoom(int percent)
{
    if (percent == m_nZoom)
        return;
    m_nZoom = percent;
    UpdateScrollSizes();
    LayoutPreview();
    viewport()->update();
}

void CProdPreviewContainer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    m_nClientWidth = viewport()->width();
    m_nClientHeight = viewport()->height();
    // The render size changes with the window too, but the bitmap keeps its old size until the
    // next ShowSpread.
    UpdateScrollSizes();
    LayoutPreview();
}

void CProdPreviewContainer::scrollContentsBy(int, int)
{
    // Draw applies the scroll position itself, so the whole viewport is painted again.
    viewport()->update();
}

bool CProdPreviewContainer::viewportEvent(QEvent* event)
{
    // The viewport's paint events arrive here; returning true ends their handling.
    if (event->type() == QEvent::Paint) {
        QPainter painter(viewport());
        Draw(painter);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CProdPreviewContainer::Draw(QPainter& painter)
{
    // Filled before the painter is moved, so the colour covers the viewport at any scroll
    // position.
    painter.fillRect(viewport()->rect(), QColor(m_background.rgb()));
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.translate(-ScrollPosition());
    const CProdDefSpread* def = ShownSpreadDef();
    if (def) {
        const QImage& picture = def->m_isCover.m_value != 0 ? m_previewCover : m_preview;
        if (!picture.isNull())
            painter.drawImage(m_rcPicture, picture);
    }
    if (!m_spreadBitmap.isNull()) {
        painter.drawImage(m_rcSpread, m_spreadBitmap);
        if (m_ProductType.m_transparentSpread.m_value == 0) {
            // Without antialiasing the one-pixel outline stays sharp.
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setPen(QPen(QColor::fromRgba(kSpreadOutline), 1));
            painter.setBrush(Qt::NoBrush);
            painter.drawRect(m_rcSpread);
        }
    }
}

void CProdPreviewContainer::mousePressEvent(QMouseEvent* event)
{
    // Dragging starts only when the zoomed area exceeds the window in at least one direction;
    // otherwise there is nothing to scroll.
    if (event->button() == Qt::LeftButton &&
        (m_rcDisplay.width() > m_nClientWidth || m_rcDisplay.height() > m_nClientHeight)) {
        viewport()->grabMouse(Qt::OpenHandCursor);
        m_bDragging = true;
        m_lastPoint = event->position().toPoint();
    }
    QAbstractScrollArea::mousePressEvent(event);
}

void CProdPreviewContainer::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bDragging) {
        const QPoint now = event->position().toPoint();
        const QPoint kept = ScrollPosition();
        horizontalScrollBar()->setValue(
            PanScrollPosition(kept.x(), m_lastPoint.x(), now.x(), m_rcDisplay.width(), m_nClientWidth));
        verticalScrollBar()->setValue(
            PanScrollPosition(kept.y(), m_lastPoint.y(), now.y(), m_rcDisplay.height(), m_nClientHeight));
        // Each move is measured from the one before, so the point must advance with the scroll
        // bars.
        m_lastPoint = now;
    }
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CProdPreviewContainer::mouseReleaseEvent(QMouseEvent* event)
{
    // Only the left button ends the drag; releasing another one keeps the mouse grabbed.
    if (m_bDragging && event->button() == Qt::LeftButton) {
        viewport()->releaseMouse();
        m_bDragging = false;
        viewport()->unsetCursor();
    }
    QAbstractScrollArea::mouseReleaseEvent(event);
}

} // namespace fw
