/*
 * Keeps one spread window placed over the zoomable scroll area and paints what surrounds it:
 * background, product picture and page labels. RecalcLayout turns viewport size, zoom, model and
 * product picture into three rectangles in scroll coordinates, and PlaceChildren and PaintViewport
 * subtract the scroll position from them. CreateSpreadWindow or AdoptSpreadWindow must supply a
 * model first; until then the rectangles are empty and the buttons stay hidden. Messages posted by
 * the spread arrive in event() and are passed to the product view or start a photo edit, which
 * works on a temporary copy.
 */
#include "spread/windows/prodspreadcontainer.h"

#include "spread/prodspreadstate.h"

#include "controls/appaccess.h"
#include "core/filehelpers.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "platform/qt/postmessage.h"
#include "spread/prodspreadmodel.h"
#include "spread/windows/productviewlink.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/spreadmessages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace fw {

namespace {

// One hook serves all containers. Being a function-local static, it is built on first use, so it
// can be set during start-up whatever the order of static initialisation.
CProdSpreadContainer::EditPhotoHook& EditHook()
{
    static CProdSpreadContainer::EditPhotoHook hook;
    return hook;
}

} // namespace

CProdSpreadContainer::CProdSpreadContainer(QWidget* parent) : QAbstractScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // PaintViewport fills the whole viewport itself, so an automatic fill would be painted twice.
    viewport()->setAutoFillBackground(false);
    m_buttonFont = MakeConfigFont("BUTTON_FONT", "BUTTON_FONT_WEIGHT", "BUTTON_FONT_SIZE", QFont::Normal);
    m_labelFont = QFont(QString::fromStdString(AppConfigValue("NORM_FONT")));
    m_labelFont.setPixelSize(11);
    m_background = ToQColor(AppConfigColor("VIEW_BGCOLOR"));
    m_labelColor = ToQColor(AppConfigColor("MAINFRM_BKCOLOR"));

    // The click handler reads m_pView when the button is pressed, so the product view may be set
    // or changed after construction. A click without a view does nothing.
    auto makeButton = [this](const char* skin, const char* tooltip, int id) {
        auto* button = new CImageTooltipButton(viewport());
        button->setFont(m_buttonFont);
        button->SetBkColor(AppConfigColor("VIEW_BGCOLOR"));
        button->m_dwTooltipStyle |= CToolTipCtrl::kBalloonStyle;
        button->LoadSkinImages(skin);
        button->SetToolTipText(AppText(tooltip));
        button->hide();
        connect(button, &QAbstractButton::clicked, this, [this, id] {
            if (!m_pView)
                return;
            if (id == spreadmsg::kCmdPrevSpread)
                m_pView->SelectPrevSpread();
            else
                m_pView->SelectNextSpread();
        });
        return button;
    };
    m_pPrev = makeButton("darkblueleft.png", "PRODUCTVIEW_TOOLTIP_PREV", spreadmsg::kCmdPrevSpread);
    m_pNext = makeButton("darkblueright.png", "PRODUCTVIEW_TOOLTIP_NEXT", spreadmsg::kCmdNextSpread);
    // The viewport becomes the parent and so deletes the spread with itself; the destructor has
    // nothing to free.
    m_pSpread = new CProdSpread;
    m_pSpread->setParent(viewport());
    m_pSpread->hide();
}

CProdSpreadContainer::~CProdSpreadContainer() = default;

// The model must be set before RecalcLayout, which computes the spread rectangle only when there
// is one. m_pSpreadWnd is assigned at the end, so on a first call PlaceChildren leaves the spread
// alone until its window exists; the last call then places it.
void CProdSpreadContainer::CreateSpreadWindow()
{
    m_pModel = m_pSpread;
    RecalcLayout();
    m_pSpread->SetProductImage(m_pProductImage);
    m_pSpread->SetBackgroundColor(AppConfigColor("VIEW_BGCOLOR"));
    m_pSpread->SetProductView(m_pView);
    m_pSpread->SetNoticeTarget(this);
    const QPoint scroll = ScrollPosition();
    m_pSpread->CreateSpread(m_rcSpread.x() - scroll.x(), m_rcSpread.y() - scroll.y(), m_rcSpread.width(),
                            m_rcSpread.height(), viewport(), spreadmsg::kSpreadWindowId);
    m_pSpread->hide();
    m_pSpread->SetNotificationSwitch(0);
    m_pSpread->SetClickForward(1);
    m_pSpread->SetPanStarter([this](QPoint point) { StartPan(point); });
    m_pSpreadWnd = m_pSpread;
    PlaceChildren();
}

// Example with a 150 x 100 frame (1.5): a 3000 x 2000 picture cut to 2000 x 2000 goes from 1.5 to
// 1.0, which matches neither 1.5, nor 1/1.5, nor the frame, so the answer is true. A 4000 x 3000
// picture cut to 3000 x 2000 now has the frame's shape, so the answer is false. An empty size
// gives false.
bool IsCropOfAnotherShape(QSize before, QSize after, QSizeF frame)
{
    if (before.isEmpty() || after.isEmpty() || frame.isEmpty())
        return false;
    // Ratios within one per cent of the larger count as equal, which absorbs rounding to whole
    // pixels: 1.50 and 1.49 differ by 0.01, under the limit of 0.015.
    const auto same = [](double a, double b) { return std::abs(a - b) <= 0.01 * std::max(a, b); };
    const double was = static_cast<double>(before.width()) / before.height();
    const double now = static_cast<double>(after.width()) / after.height();
    // Not cut (a turn swaps the sides), or cut to the frame's shape.
    if (same(now, was) || same(now, 1.0 / was))
        return false;
    return !same(now, frame.width() / frame.height());
}

void CProdSpreadContainer::OnEditPhoto()
{
    CProdPict* pict = m_pSpread ? m_pSpread->GetSelectedPict() : nullptr;
    if (!pict || pict->IsEmpty() || pict->IsSymbol() || !GetEditPhotoHook())
        return;
    std::error_code ec;
    // The backup file is preferred to the shown file as the source of the edit. Passing the error
    // code makes exists() answer false on a file system error instead of throwing.
    std::string source = pict->GetBackupFileName();
    if (source.empty() || !std::filesystem::exists(source, ec))
        source = pict->GetFileName();
    if (source.empty() || !std::filesystem::exists(source, ec))
        return;
    const std::string folder = CreateMiscTempFolder();
    if (folder.empty())
        return;
    const std::filesystem::path copy = std::filesystem::path(folder) / GetDisplayFileName(source, true);
    // The edited copy becomes the product's: written at print quality.
    const int quality = ProductCopyQuality(pict->GetOriginalFileName().empty() ? source : pict->GetOriginalFileName());
    // The picture turns with its frame: it fills the frame's own sides, in
    // the template's millimetres where known (the window's are rounded).
    QSizeF shape(pict->GetWidth(), pict->GetHeight());
    if (const ProdSpreadEntry* entry = m_pSpread->FindEntry(pict);
        entry && entry->item.m_width.m_value > 0 && entry->item.m_height.m_value > 0)
        shape = QSizeF(entry->item.m_width.m_value, entry->item.m_height.m_value);
    // Measured now, because SetImageFile below replaces the picture and with it these sizes.
    const QSize before(pict->GetImageWidth(), pict->GetImageHeight());
    // The hook runs only if the copy succeeded, and the picture is touched only if the hook
    // returns true. A failed copy or a cancelled edit falls through to the folder's removal with
    // the frame unchanged.
    if (std::filesystem::copy_file(source, copy, ec) && !ec && GetEditPhotoHook()(copy.string(), quality, shape)) {
        // The picture reads the file's bytes at once: the folder may go.
        if (pict->SetImageFile(copy.string(), pict->GetOriginalFileName(), std::string(), 1, 0, 1, nullptr) == 0) {
            // A crop of another shape than the frame's is placed whole, as
            // the customer cut it: filling the frame would cut it again.
            if (pict->GetFill() != 0 &&
                IsCropOfAnotherShape(before, QSize(pict->GetImageWidth(), pict->GetImageHeight()), shape))
                pict->SetupView(0, nullptr);
            m_pSpread->SetModified(2);
            m_pSpread->ScheduleChangeNotice();
        }
    }
    // Reached on each path once the folder exists; a new early return above would leave the folder
    // behind.
    DeleteFolderTree(folder, false);
}

void CProdSpreadContainer::SetEditPhotoHook(EditPhotoHook hook)
{
    EditHook() = std::move(hook);
}

const CProdSpreadContainer::EditPhotoHook& CProdSpreadContainer::GetEditPhotoHook()
{
    return EditHook();
}

// Only the pointer is compared and kept. The image must stay alive while it is set, and a picture
// replaced in place at the same address needs a RecalcLayout call to be fitted again.
void CProdSpreadContainer::SetProductImage(const QImage* image)
{
    if (image == m_pProductImage)
        return;
    m_pProductImage = image;
    // The spread sits in the picture's work area: another picture (or none)
    // places it anew.
    if (m_pSpreadWnd == m_pSpread)
        m_pSpread->SetProductImage(image);
    if (m_pModel) {
        RecalcLayout();
        viewport()->update();
    }
}

void CProdSpreadContainer::AdoptSpreadWindow(QWidget* window, CProdSpreadModel* model)
{
    // An earlier adopted window is deleted here, but the container's own spread is kept, since
    // m_pSpread still points to it.
    if (m_pSpreadWnd && m_pSpreadWnd != window && m_pSpreadWnd != m_pSpread)
        delete m_pSpreadWnd.data();
    // Window and model are both set before RecalcLayout, which fits the model's spread and then
    // moves this window into the result. The QPointer turns null if the window is destroyed
    // elsewhere.
    m_pSpreadWnd = window;
    m_pModel = model;
    if (window) {
        window->setParent(viewport());
        window->hide();
    }
    RecalcLayout();
}

void CProdSpreadContainer::SetZoom(int percent)
{
    if (percent == m_nZoom)
        return;
    m_nZoom = percent;
    RecalcLayout();
    viewport()->update();
}

void CProdSpreadContainer::SetPageLabels(const QString& label1, const QString& label2)
{
    m_labels[0] = label1;
    m_labels[1] = label2;
    // The labels are drawn under the product picture, which may be wider
    // and taller than the spread: repaint that whole line, or parts of the
    // old labels stay beside the new ones.
    const QPoint scroll = ScrollPosition();
    // QRect::bottom() is the last row inside, hence the + 1. With the spread's bottom at 399, the
    // picture's at 449 and a scroll of 100, the strip starts at 399 + 1 - 100 = 300.
    const int top = std::min(m_rcSpread.bottom(), m_rcImage.bottom()) + 1 - scroll.y();
    viewport()->update(QRect(0, top, viewport()->width(), std::max(0, viewport()->height() - top)));
}

QPoint CProdSpreadContainer::ScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

SpreadFitInput CProdSpreadContainer::MakeFitInput(const CProdSpreadModel& model, const QImage* productImage,
                                                  const QRect& area)
{
    SpreadFitInput in;
    // Right and bottom are computed as exclusive edges, because QRect::right() and bottom() are
    // one less than left + width and top + height.
    in.boxLeft = area.left();
    in.boxTop = area.top();
    in.boxRight = area.left() + area.width();
    in.boxBottom = area.top() + area.height();
    const CProdDefType& type = model.GetProductType();
    const CProdDefSpread* def = model.GetSpreadDef();
    // A missing spread definition counts as an inner spread and takes the ordinary offsets.
    const bool cover = def && def->m_isCover.m_value == 1;
    in.left = cover ? type.m_workLeftOffsetCover.m_value : type.m_workLeftOffset.m_value;
    in.top = cover ? type.m_workTopOffsetCover.m_value : type.m_workTopOffset.m_value;
    in.right = cover ? type.m_workRightOffsetCover.m_value : type.m_workRightOffset.m_value;
    in.bottom = cover ? type.m_workBottomOffsetCover.m_value : type.m_workBottomOffset.m_value;
    in.pageWidth = model.GetPageWidth();
    // The type's work height wins when it is positive; otherwise the model's page height is used.
    in.pageHeight = type.m_workHeight.m_value > 0 ? type.m_workHeight.m_value : model.GetPageHeight();
    in.twoPages = model.GetPageCount() == 2;
    if (productImage && !productImage->isNull())
        in.picture = productImage->size();
    return in;
}

void CProdSpreadContainer::RecalcLayout()
{
    ++m_nLayouts;
    m_nClientWidth = viewport()->width();
    m_nClientHeight = viewport()->height();
    const QSize scroll = ZoomedScrollSize(m_nZoom, m_nClientWidth, m_nClientHeight);
    m_rcArea = QRect(0, 0, scroll.width(), scroll.height());
    horizontalScrollBar()->setPageStep(std::max(1, m_nClientWidth));
    verticalScrollBar()->setPageStep(std::max(1, m_nClientHeight));
    // Narrowing a range clamps the bar's value, and that can call scrollContentsBy while the
    // rectangles are still the old ones; the PlaceChildren call at the end corrects the positions.
    // A scroll width of 1200 in a client width of 800 gives the range 0 to 400.
    horizontalScrollBar()->setRange(0, std::max(0, scroll.width() - m_nClientWidth));
    verticalScrollBar()->setRange(0, std::max(0, scroll.height() - m_nClientHeight));

    const QRect spreadBefore = m_rcSpread, imageBefore = m_rcImage;
    if (m_pModel) {
        const SpreadFit fit = FitSpreadOnPicture(MakeFitInput(*m_pModel, m_pProductImage, m_rcArea));
        m_rcSpread = fit.spread;
        m_rcImage = fit.picture;
    } else {
        m_rcSpread = m_rcImage = QRect();
    }
    // The product picture and the page labels go with the spread: where it
    // moved, the old ones are wiped and the new ones drawn.
    if (m_rcSpread != spreadBefore || m_rcImage != imageBefore)
        viewport()->update();
    PlaceChildren();
}

void CProdSpreadContainer::PlaceChildren()
{
    const QPoint scroll = ScrollPosition();
    // The own spread goes through its SetGeometry, which also lays out its frames again; an
    // adopted window is simply moved. An empty rectangle leaves the own spread at its last
    // geometry.
    if (m_pSpreadWnd && m_pSpreadWnd == m_pSpread) {
        const QRect r = m_rcSpread.translated(-scroll);
        if (r.width() > 0 && r.height() > 0)
            m_pSpread->SetGeometry(r.x(), r.y(), r.width(), r.height(), 0);
        m_pSpread->update();
    } else if (m_pSpreadWnd) {
        m_pSpreadWnd->setGeometry(m_rcSpread.translated(-scroll));
        m_pSpreadWnd->update();
    }
    if (m_pSpreadWnd && m_pView && m_pView->ShowsSpreadButtons()) {
        // The buttons sit 10 pixels under the picture, flush with its sides. For a picture at
        // (100, 50) of 600 x 400 and a vertical scroll of 100, y is 50 + 400 + 10 - 100 = 360, and
        // a next button 32 wide starts at x = 668.
        const int y = m_rcImage.top() + m_rcImage.height() + 10 - scroll.y();
        m_pPrev->move(m_rcImage.left() - scroll.x(), y);
        m_pNext->move(m_rcImage.left() + m_rcImage.width() - m_pNext->width() - scroll.x(), y);
        m_pPrev->show();
        m_pNext->show();
    } else {
        m_pPrev->hide();
        m_pNext->hide();
    }
}

void CProdSpreadContainer::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    RecalcLayout();
}

// The deltas are ignored: positions are worked out again from the scroll bars. The picture and
// labels are painted in scroll coordinates, so the whole viewport is repainted.
void CProdSpreadContainer::scrollContentsBy(int, int)
{
    PlaceChildren();
    viewport()->update();
}

bool CProdSpreadContainer::StartPan(const QPoint& point)
{
    const QSize scroll = m_rcArea.size();
    if (scroll.width() <= m_nClientWidth && scroll.height() <= m_nClientHeight)
        return false;
    // With the mouse grabbed, moves and the release reach this view even when the pointer is over
    // the spread or outside the viewport. EndPan must release it.
    viewport()->grabMouse(Qt::SizeAllCursor);
    m_bPanning = true;
    m_lastPoint = point;
    return true;
}

void CProdSpreadContainer::PanTo(const QPoint& point)
{
    const QPoint kept = ScrollPosition();
    const int x = PanScrollPosition(kept.x(), m_lastPoint.x(), point.x(), m_rcArea.width(), m_nClientWidth);
    const int y = PanScrollPosition(kept.y(), m_lastPoint.y(), point.y(), m_rcArea.height(), m_nClientHeight);
    horizontalScrollBar()->setValue(x);
    verticalScrollBar()->setValue(y);
    // Each move is measured from the previous point, not from where the drag began.
    m_lastPoint = point;
}

// Called on every left release, so it must do nothing when no pan is running.
void CProdSpreadContainer::EndPan()
{
    if (!m_bPanning)
        return;
    m_bPanning = false;
    viewport()->releaseMouse();
    viewport()->unsetCursor();
}

void CProdSpreadContainer::mouseMoveEvent(QMouseEvent* event)
{
    if (m_bPanning)
        PanTo(event->position().toPoint());
    QAbstractScrollArea::mouseMoveEvent(event);
}

void CProdSpreadContainer::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        EndPan();
    QAbstractScrollArea::mouseReleaseEvent(event);
}

// Handled messages return true even without a product view, so they are consumed; other messages
// go on to the base class.
bool CProdSpreadContainer::event(QEvent* event)
{
    if (CMessageEvent* msg = AsMessageEvent(event)) {
        switch (msg->Message()) {
        case kMsgSpreadChangeNotice:
            if (m_pView)
                m_pView->RefreshCurrentSpread();
            return true;
        case kMsgSpreadSelectionChanged:
            if (m_pView)
                m_pView->OnSpreadZoomChanged();
            return true;
        case kMsgContainerEditPhoto:
            OnEditPhoto();
            return true;
        default:
            break;
        }
    }
    return QAbstractScrollArea::event(event);
}

bool CProdSpreadContainer::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::Paint) {
        QPainter painter(viewport());
        PaintViewport(painter);
        return true;
    }
    return QAbstractScrollArea::viewportEvent(event);
}

void CProdSpreadContainer::PaintViewport(QPainter& painter)
{
    painter.fillRect(viewport()->rect(), m_background);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // The fill above covers the viewport in its own coordinates; from here on drawing uses scroll
    // coordinates, matching the layout rectangles.
    painter.translate(-ScrollPosition());
    if (m_pSpreadWnd) {
        painter.setFont(m_labelFont);
        painter.setPen(m_labelColor);
        const int y = m_rcImage.top() + m_rcImage.height() + 10;
        const int flags = Qt::AlignHCenter | Qt::AlignTop | Qt::TextSingleLine;
        if (m_pModel && m_pModel->GetPageCount() == 2) {
            // Each label is centred under its half: a picture 600 wide at x = 100 gives boxes
            // starting at 100 and 400.
            const int half = m_rcImage.width() / 2;
            if (!m_labels[0].isEmpty())
                painter.drawText(QRect(m_rcImage.left(), y, half, 40), flags, m_labels[0]);
            if (!m_labels[1].isEmpty())
                painter.drawText(QRect(m_rcImage.left() + half, y, half, 40), flags, m_labels[1]);
        } else if (!m_labels[0].isEmpty()) {
            painter.drawText(QRect(m_rcImage.left(), y, m_rcImage.width(), 40), flags, m_labels[0]);
        }
    }
    if (m_pProductImage && !m_pProductImage->isNull() && m_rcImage.width() > 0 && m_rcImage.height() > 0)
        painter.drawImage(m_rcImage, *m_pProductImage);
}

} // namespace fw
