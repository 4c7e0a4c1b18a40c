/*
 * Runs a scrolling list of picture cells and the drawing helpers its two cell kinds use. The list
 * owns the cells, keeps them in index order and derives each one's place, its id and the scroll
 * ranges from its index, the full cell size and the row or column count. That count must be
 * current before scroll sizes and places are worked out, so changes of size recount first. Presses
 * on a cell and keys on the list both end in a cell's Select, which reports through its owner to
 * the parent window. Painting works in content coordinates, shifted by the scroll position, and
 * looks only at the grid lines near the clip when it can.
 */
#include "controls/dunmerelistctrl.h"

#include "controls/appaccess.h"
#include "controls/offscreendc.h"
#include "platform/qt/postmessage.h"

#include <QKeyEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// Black at the given alpha, one pixel wide. The callers turn antialiasing off first, so that each
// line darkens exactly one row or column.
void ShadowLine(QPainter& painter, int alpha, int x1, int y1, int x2, int y2)
{
    painter.setPen(QPen(QColor(0, 0, 0, alpha), 1));
    painter.drawLine(x1, y1, x2, y2);
}

// Floor division, so points left of or above the content count as cell 0.
int FloorDiv(int a, int b)
{
    // Plain division rounds towards zero, which would put -1 in cell 0 along with 0 to 114 for a
    // step of 115. Here -1 gives -((1 + 114) / 115) = -1 and -116 gives -2. b must be positive.
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

} // namespace

// x1 and y1 lie one past the picture's last column and row. The lines at x1 - 1 and y1 - 1
// therefore fall on the picture itself, and an opaque picture painted afterwards covers them. What
// stays visible fades outwards in alphas 50, 30 and 10, each step starting one pixel further in
// from the corner.
void DrawPictureShadow(QPainter& painter, int x0, int y0, int x1, int y1)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    ShadowLine(painter, 0x32, x0, y1 - 1, x1 - 1, y1 - 1);
    ShadowLine(painter, 0x32, x0, y1, x1, y1);
    ShadowLine(painter, 0x32, x1 - 1, y1 - 1, x1 - 1, y0 + 1);
    ShadowLine(painter, 0x32, x1, y1 - 1, x1, y0 + 1);
    ShadowLine(painter, 0x1E, x0 + 1, y1 + 1, x1 + 1, y1 + 1);
    ShadowLine(painter, 0x1E, x1 + 1, y1, x1 + 1, y0 + 2);
    ShadowLine(painter, 0x0A, x0 + 2, y1 + 2, x1 + 1, y1 + 2);
    ShadowLine(painter, 0x0A, x1 + 2, y1 + 1, x1 + 2, y0 + 3);
    painter.restore();
}

// Unlike the picture shadow, this one is painted over a card that is already there: the darkest
// lines lie on the card's own last row and column, and the two lighter steps reach two pixels
// beyond it.
void DrawCardShadow(QPainter& painter, int x, int y, int w, int h)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    ShadowLine(painter, 0x32, x, y + h - 1, x + w - 1, y + h - 1);
    ShadowLine(painter, 0x32, x + w - 1, y + h - 2, x + w - 1, y);
    ShadowLine(painter, 0x1E, x + 1, y + h, x + w, y + h);
    ShadowLine(painter, 0x1E, x + w, y + h - 1, x + w, y + 1);
    ShadowLine(painter, 0x0A, x + 2, y + h + 1, x + w + 1, y + h + 1);
    ShadowLine(painter, 0x0A, x + w + 1, y + h, x + w + 1, y + 2);
    painter.restore();
}

// ScaleSizeToFit changes w and h in place, and the results are cut to whole pixels. A width of 80
// in a box of 100 is moved right by (100 - 80) / 2 = 10; a side that fills the box starts at the
// box's edge.
QRect FitPictureRect(QSize imageSize, const QRect& cell, int left, int top, int boxWidth, int boxHeight)
{
    double w = imageSize.width();
    double h = imageSize.height();
    ScaleSizeToFit(w, h, boxWidth, boxHeight, true);
    const int iw = static_cast<int>(w);
    const int ih = static_cast<int>(h);
    const int x0 = iw < boxWidth ? cell.left() + left + (boxWidth - iw) / 2 : cell.left() + left;
    const int y0 = ih < boxHeight ? cell.top() + top + (boxHeight - ih) / 2 : cell.top() + top;
    return QRect(x0, y0, iw, ih);
}

// The scaled copy is recognised by its size alone, so whoever replaces the image must also clear
// the copy, as CStripItem::SetImage does. A picture already at the target size is drawn directly
// and leaves the copy untouched.
void DrawPictureScaled(QPainter& painter, const QImage& image, QImage& scaled, const QRect& target)
{
    if (target.size() == image.size()) {
        painter.drawImage(target.topLeft(), image);
        return;
    }
    // Scaled once per size, not at every paint.
    if (scaled.size() != target.size())
        scaled = image.scaled(target.size(), Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    painter.drawImage(target.topLeft(), scaled);
}

// The frame's pens and offsets are matched to RepaintCellSelection. With a caption the 3-pixel pen
// is centred on rows 1 and cellHeight - 16, so it covers rows 0 to 2 and cellHeight - 17 to
// cellHeight - 15, which is just the strip repainted there. A wider pen or another offset would
// leave traces after a deselect.
void DrawCellFrame(QPainter& painter, const QRect& r, int cellHeight, bool caption, bool selected,
                   ColorRef selection)
{
    if (selected) {
        painter.save();
        painter.setBrush(Qt::NoBrush);
        if (caption) {
            painter.setPen(QPen(ToQColor(selection), 3.0));
            painter.drawRect(QRect(r.left() + 1, r.top() + 1, r.width() - 3, cellHeight - 17));
        } else {
            painter.setPen(QPen(ToQColor(selection), 2.0));
            painter.drawRect(QRect(r.left() + 1, r.top() + 1, r.width() - 2, r.height() - 2));
        }
        painter.restore();
    } else if (caption) {
        // The same rectangle as the white card. Its width of r.width() - 3 from left + 1 leaves
        // room for the two outer shadow columns, the last of which is the cell's last column.
        DrawCardShadow(painter, r.left() + 1, r.top() + 1, r.width() - 3, cellHeight - 17);
    }
}

// Invalidates thin strips instead of the whole cell, so the picture in the middle need not be
// painted again. The card ends above the cell's bottom edge, hence the extra strip for its lower
// frame line or shadow.
void RepaintCellSelection(CWindowlessItem& cell, int cellHeight, bool caption)
{
    const int cx = cell.GetSize().width();
    const int cy = cell.GetSize().height();
    const QRect edges[] = {QRect(0, 0, 3, cy), QRect(0, 0, cx, 3), QRect(0, cy - 3, cx, 3), QRect(cx - 3, 0, 3, cy)};
    for (const QRect& r : edges)
        cell.InvalidateRect(&r);
    if (caption) {
        const QRect strip(0, cellHeight - 17, cx, 3);
        cell.InvalidateRect(&strip);
    }
}

// Does nothing for a cell that does not hold the capture, so plain hovering never starts a drag.
// Because the capture is given up when it returns true, one press yields at most one drag.
bool CaptureTurnsToDrag(CWindowlessItem& cell, uint32_t flags, int x, int y, int pressX, int pressY, int slop)
{
    if (cell.GetCapture() != &cell)
        return false;
    // A capture outlives its button only when the release was missed.
    if (!(flags & kMkLButton)) {
        cell.ReleaseCapture(&cell);
        return false;
    }
    const int dx = pressX - x;
    const int dy = pressY - y;
    // Compares squared distances, which avoids a root. With a slop of 15, a move of (9, 12) gives
    // 225 and is still a click; (10, 12) gives 244 and becomes a drag.
    if (dx * dx + dy * dy <= slop * slop)
        return false;
    cell.ReleaseCapture(&cell);
    return true;
}

// ---- CStripItem ---------------------------------------------------------------

CStripItem::~CStripItem()
{
    m_strCaption.clear();
    // Qualified because a virtual call in a destructor does not reach a derived class anyway; this
    // names the version that runs.
    CStripItem::Destroy();
}

bool CStripItem::Destroy()
{
    m_Image = QImage();
    m_Scaled = QImage();
    return CWindowlessItem::Destroy();
}

void CStripItem::SetSize(int cx, int cy)
{
    CWindowlessItem::SetSize(cx, cy);
}

// cx and cy include the margins, and Draw subtracts them again. Without an owner the cell gets no
// parent item, and Draw and Notify then return early.
bool CStripItem::Create(int x, int y, int cx, int cy, DunmereListCtrl* owner, int itemId)
{
    m_pOwner = owner;
    m_nCellWidth = cx;
    m_nCellHeight = cy;
    m_nItemId = itemId;
    return CWindowlessItem::Create(x, y, cx, cy, owner ? &owner->GetRootItem() : nullptr, itemId);
}

// Does not touch other cells: single selection is kept by the callers, which deselect the rest
// first. The flag is set before the parent is told, so a handler that asks the list finds the new
// selection.
void CStripItem::Select()
{
    if (m_bSelected)
        return;
    m_bSelected = true;
    RepaintSelection();
    // A cell selected while it has no host window changes its state without a notification.
    if (FindHostWnd())
        Notify(kLvnItemChanged, QPoint());
}

// Sends nothing to the parent. A change of selection is thus reported once, by the cell that gains
// it.
void CStripItem::Deselect()
{
    if (!m_bSelected)
        return;
    m_bSelected = false;
    RepaintSelection();
}

void CStripItem::SetImage(const QImage& image)
{
    m_Image = image;
    // The copy is compared by size only, so a new picture fitted to the same rectangle would
    // otherwise still show the old one.
    m_Scaled = QImage();
    Invalidate();
}

bool CStripItem::SaveImage(const std::string& path) const
{
    return !m_Image.isNull() && SaveImageAsPng(m_Image, path) == 0;
}

void CStripItem::RepaintSelection()
{
    RepaintCellSelection(*this, m_nCellHeight, !m_strCaption.empty());
}

// itemPoint is relative to the cell. A point (10, 20) in a cell at (115, 0), with the list
// scrolled by (50, 0), becomes (75, 20) in the viewport and is then turned into screen
// coordinates. A selection change has no mouse point and leaves it at (0, 0).
void CStripItem::Notify(int code, QPoint itemPoint)
{
    if (!m_pOwner)
        return;
    QPoint screen;
    if (code != kLvnItemChanged) {
        const QPoint client = itemPoint + QPoint(m_x, m_y) - m_pOwner->GetScrollPosition();
        screen = m_pOwner->viewport()->mapToGlobal(client);
    }
    m_pOwner->NotifyParentWindow(code, m_nItemId, screen, code == kLvnItemChanged);
}

// A press on the selected cell keeps the selection and sends no item change; it only prepares a
// possible drag. The press point is kept for OnMouseMove, which measures the distance from it
// while the capture lasts.
void CStripItem::OnLButtonDown(int x, int y)
{
    if (!m_bSelected && m_pOwner) {
        for (int i = 0; i < m_pOwner->GetItemCount(); ++i)
            m_pOwner->GetItem(i)->Deselect();
        Select();
    }
    m_nPressX = x;
    m_nPressY = y;
    SetCapture(nullptr);
}

void CStripItem::OnLButtonUp(int, int)
{
    if (GetCapture() == this)
        ReleaseCapture(this);
}

void CStripItem::OnLButtonDblClk(int x, int y)
{
    Notify(kNmDblClk, QPoint(x, y));
}

// The selection moves before the click is reported, so a parent that answers kNmRClick, for
// example with a menu, already finds this cell selected.
void CStripItem::OnRButtonDown(int x, int y)
{
    if (!m_bSelected && m_pOwner) {
        for (int i = 0; i < m_pOwner->GetItemCount(); ++i)
            m_pOwner->GetItem(i)->Deselect();
        Select();
    }
    Notify(kNmRClick, QPoint(x, y));
}

void CStripItem::OnMouseMove(uint32_t flags, int x, int y)
{
    CWindowlessItem::OnMouseMove(flags, x, y);
    if (!CaptureTurnsToDrag(*this, flags, x, y, m_nPressX, m_nPressY, 15))
        return;
    if (!m_bSelected)
        Select();
    Notify(kLvnBeginDrag, QPoint(x, y));
}

QRect CStripItem::PictureRect(const QRect& cell, int boxWidth, int boxHeight) const
{
    const int left = m_pOwner ? m_pOwner->GetMarginLeft() : 0;
    const int top = m_pOwner ? m_pOwner->GetMarginTop() : 0;
    return FitPictureRect(m_Image.size(), cell, left, top, boxWidth, boxHeight);
}

void CStripItem::DrawPicture(QPainter* painter, const QRect& target)
{
    DrawPictureScaled(*painter, m_Image, m_Scaled, target);
}

// Paints in layers: background, white card, shadow, picture, text, and the frame last so that
// nothing covers it. With the default sizes the cell is 110 x 87 and the picture box 100 x 77. A
// caption cuts the box to 65 high, makes the card 70 high and puts the text 72 pixels below the
// top.
void CStripItem::Draw(QPainter* painter)
{
    if (!painter || !m_pOwner)
        return;
    const QRect r = GetRectInHost();
    const int W = m_nCellWidth;
    const int H = m_nCellHeight;
    painter->fillRect(r, ToQColor(m_pOwner->GetBkColor()));
    const int aw = W - m_pOwner->GetMarginLeft() - m_pOwner->GetMarginRight();
    int ah = H - m_pOwner->GetMarginTop() - m_pOwner->GetMarginBottom();
    const bool caption = !m_strCaption.empty();
    if (caption) {
        ah -= 12;
        painter->fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 3, H - 17), Qt::white);
    }
    if (!m_Image.isNull() && aw > 0 && ah > 0) {
        const QRect pic = PictureRect(r, aw, ah);
        // The shadow goes first, since its innermost lines lie on the picture's last row and
        // column. A captioned cell has the card's shadow instead.
        if (!caption && m_pOwner->GetImageShadow())
            DrawPictureShadow(*painter, pic.left(), pic.top(), pic.left() + pic.width(), pic.top() + pic.height());
        DrawPicture(painter, pic);
    }
    if (caption) {
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing, true);
        painter->setFont(m_pOwner->GetCellFont());
        painter->setPen(ToQColor(m_crText));
        painter->drawText(QRectF(r.left() + m_pOwner->GetMarginLeft(), r.top() + H - 15, aw, 12.0),
                          Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, QString::fromStdString(m_strCaption));
        painter->restore();
    }
    DrawCellFrame(*painter, r, H, caption, m_bSelected, m_pOwner->GetSelectionColor());
}

// ---- CFilledStripItem -----------------------------------------------------------

void CFilledStripItem::Draw(QPainter* painter)
{
    if (!painter || !m_pOwner)
        return;
    const QRect r = GetRectInHost();
    const int W = m_nCellWidth;
    const int H = m_nCellHeight;
    const QColor fill = ToQColor(m_bSelected ? m_pOwner->GetSelectionColor() : m_pOwner->GetBkColor());
    painter->fillRect(r, fill);
    const int aw = W - m_pOwner->GetMarginLeft() - m_pOwner->GetMarginRight();
    const int ah = H - m_pOwner->GetMarginTop() - m_pOwner->GetMarginBottom() - 12;
    painter->fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 3, H - 17), fill);
    if (!m_Image.isNull() && aw > 0 && ah > 0)
        DrawPicture(painter, PictureRect(r, aw, ah));
    painter->save();
    painter->setRenderHint(QPainter::TextAntialiasing, true);
    painter->setFont(m_pOwner->GetCellFont());
    painter->setPen(ToQColor(m_crText));
    painter->drawText(QRectF(r.left() + m_pOwner->GetMarginLeft(), r.top() + H - 15, aw, 12.0),
                      Qt::AlignHCenter | Qt::AlignTop | Qt::TextDontClip, QString::fromStdString(m_strCaption));
    painter->restore();
}

// The fill colour changes over the whole cell, so the edge strips of the base class would not be
// enough.
void CFilledStripItem::RepaintSelection()
{
    Invalidate();
}

// ---- DunmereListCtrl --------------------------------------------------------------

DunmereListCtrl::DunmereListCtrl(QWidget* parent) : CWindowlessHost<QAbstractScrollArea>(parent)
{
    SetCellFont("Arial", 11, false);
    setFrameShape(QFrame::NoFrame);
    // Qt no longer clears the viewport before a paint, which avoids flicker; in return paintEvent
    // must cover the whole clip with the background itself.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
    viewport()->setAutoFillBackground(false);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Reached by Tab and by a click, as a list view is.
    setFocusPolicy(Qt::StrongFocus);
}

// The list owns its cells. They are deleted here, while the host base class with the root item
// they hang under still exists.
DunmereListCtrl::~DunmereListCtrl()
{
    for (CStripItem* cell : m_Items)
        delete cell;
    m_Items.clear();
}

// The kind, orientation and id are set before the window is shown, so that the first paint and
// count use them. Qt's parent owns the returned list.
DunmereListCtrl* DunmereListCtrl::CreateCtrl(const QRect& rect, QWidget* parent, uint32_t style, uint32_t id,
                                             void*, int cellKind, int orientation)
{
    if (!parent)
        return nullptr;
    auto* list = new DunmereListCtrl(parent);
    list->setGeometry(rect);
    list->m_nCellKind = cellKind;
    list->m_nOrientation = orientation;
    list->m_nCtrlId = id;
    // The list scrolls along one axis only.
    if (orientation == 1)
        list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    else
        list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    if (style & 0x10000000)
        list->show();
    // Queued rather than called, so the first count of rows or columns runs after the caller has
    // had the list back and can still set it up.
    PostWindowMessage(list, kMsgInitialUpdate);
    return list;
}

CStripItem* DunmereListCtrl::GetItem(int index) const
{
    return index >= 0 && index < GetItemCount() ? m_Items[static_cast<size_t>(index)] : nullptr;
}

// Adding one spacing to the extent makes up for the missing last gap. In 340 pixels with cells of
// 110 and gaps of 5, (340 + 5) / 115 = 3 cells fit exactly, where 340 / 115 would give 2. A window
// narrower than one cell still gets one.
int DunmereListCtrl::CellsPerLine(int extent, int cell, int spacing, int fallback)
{
    const int step = cell + spacing;
    if (extent <= 0 || step <= 0)
        return fallback;
    // The last cell of a line needs no gap after it.
    return std::max(1, (extent + spacing) / step);
}

// With 3 rows in column orientation, cell 7 is in column 2 and row 1, at (230, 92) with the
// default sizes. The lower limit of 1 guards the division.
QPoint DunmereListCtrl::GridPlace(int index) const
{
    const int stepX = FullCellWidth() + m_nSpacing;
    const int stepY = FullCellHeight() + m_nSpacing;
    if (IsColumnOrientation()) {
        const int rows = std::max(1, m_nRows);
        return QPoint(index / rows * stepX, index % rows * stepY);
    }
    const int columns = std::max(1, m_nColumns);
    return QPoint(index % columns * stepX, index / columns * stepY);
}

QPoint DunmereListCtrl::GetScrollPosition() const
{
    return QPoint(horizontalScrollBar()->value(), verticalScrollBar()->value());
}

// Keeps the rule that an id is kStripItemIdBase plus the index. Run it from the first changed
// index after each insertion or removal; ids before that index are still right.
void DunmereListCtrl::Renumber(int from)
{
    for (int i = std::max(0, from); i < GetItemCount(); ++i)
        m_Items[static_cast<size_t>(i)]->SetItemId(kStripItemIdBase + i);
}

int DunmereListCtrl::InsertItem(int index, const std::string& text, const QImage& image)
{
    CStripItem* cell = m_nCellKind == 1 ? new CFilledStripItem : new CStripItem;
    cell->SetCaption(text);
    cell->SetImage(image);
    return InsertItemObject(cell, index);
}

// The list takes ownership of the cell and deletes it later, so it must come from new and belong
// to no other list. A null cell changes nothing and returns the present count.
int DunmereListCtrl::InsertItemObject(CStripItem* cell, int index)
{
    if (!cell)
        return GetItemCount();
    const int count = GetItemCount();
    index = std::clamp(index, 0, count);
    const QPoint place = GridPlace(index);
    // The id base + count is not in use by another cell yet. Inserting at 1 into three cells
    // creates the new one as 21003; Renumber then makes it 21001 and the two after it 21002 and
    // 21003.
    cell->Create(place.x(), place.y(), FullCellWidth(), FullCellHeight(), this, kStripItemIdBase + count);
    cell->SetTextColor(m_crText);
    cell->SetToolTip("", 0);
    cell->ShowItem();
    m_Items.insert(m_Items.begin() + index, cell);
    Renumber(index);
    UpdateScrollSizes();
    // Appending moves no other cell, and the new one was created at its place. Any other insertion
    // shifts the cells behind it.
    if (index != count)
        LayoutItems();
    return GetItemCount();
}

// The cell leaves the deque before it is deleted, so the list never holds a dangling pointer. With
// noLayout the remaining cells keep their old places and the scroll ranges stay as they were,
// which saves work when several are deleted in a row; the caller then runs UpdateScrollSizes and
// LayoutItems itself.
int DunmereListCtrl::DeleteItem(int index, bool noLayout)
{
    CStripItem* cell = GetItem(index);
    if (!cell)
        return -1;
    cell->HideItem();
    m_Items.erase(m_Items.begin() + index);
    Renumber(index);
    delete cell;
    if (!noLayout) {
        UpdateScrollSizes();
        LayoutItems();
    }
    return 0;
}

// The deque is emptied first, so the list already counts zero cells while the old ones are being
// destroyed.
void DunmereListCtrl::DeleteAllItems()
{
    std::deque<CStripItem*> cells;
    cells.swap(m_Items);
    for (CStripItem* cell : cells)
        delete cell;
    viewport()->update();
    UpdateScrollSizes();
}

int DunmereListCtrl::GetSelectedCount() const
{
    return static_cast<int>(std::count_if(m_Items.begin(), m_Items.end(),
                                          [](const CStripItem* c) { return c->IsSelected(); }));
}

int DunmereListCtrl::GetFirstSelected() const
{
    for (int i = 0; i < GetItemCount(); ++i)
        if (m_Items[static_cast<size_t>(i)]->IsSelected())
            return i;
    return -1;
}

// Deselects the target as well, so selecting the cell that is already selected notifies the parent
// again, unlike a click on it. A bad index leaves the selection alone.
void DunmereListCtrl::SelectItem(int index)
{
    CStripItem* cell = GetItem(index);
    if (!cell)
        return;
    for (CStripItem* other : m_Items)
        other->Deselect();
    cell->Select();
}

intptr_t DunmereListCtrl::GetItemData(int index) const
{
    const CStripItem* cell = GetItem(index);
    return cell ? cell->GetData() : 0;
}

void DunmereListCtrl::SetItemData(int index, intptr_t data)
{
    if (CStripItem* cell = GetItem(index))
        cell->SetData(data);
}

bool DunmereListCtrl::SetItemText(int index, const std::string& text)
{
    CStripItem* cell = GetItem(index);
    if (!cell)
        return false;
    cell->SetCaption(text);
    return true;
}

// Gives the nearest cell, not only a direct hit: the flags tell the two apart. An empty list and a
// hit overwrite the flags, while the other results are added to the caller's value, so it must
// start at 0.
int DunmereListCtrl::HitTest(int x, int y, uint32_t* flags)
{
    const int count = GetItemCount();
    if (count == 0) {
        if (flags)
            *flags = kLvhtNowhere;
        return -1;
    }
    const QPoint p = QPoint(x, y) + GetScrollPosition();
    const int stepX = FullCellWidth() + m_nSpacing;
    const int stepY = FullCellHeight() + m_nSpacing;
    int column = stepX > 0 ? std::max(0, FloorDiv(p.x(), stepX)) : 0;
    int row = stepY > 0 ? std::max(0, FloorDiv(p.y(), stepY)) : 0;
    int index;
    // The same grid as GridPlace: a point past the last line stays in it.
    if (IsColumnOrientation()) {
        row = std::min(row, std::max(1, m_nRows) - 1);
        index = row + column * std::max(1, m_nRows);
    } else {
        column = std::min(column, std::max(1, m_nColumns) - 1);
        index = column + row * std::max(1, m_nColumns);
    }
    // A point in the empty places after the last cell counts as the last cell.
    index = std::clamp(index, 0, count - 1);
    if (flags) {
        // A point in the gap after a cell belongs to that cell's grid step. With the defaults, x =
        // 112 gives column 0, whose cell ends at 110, so the result is index 0 with kLvhtToRight.
        // Above or below the cell the flag is kLvhtNowhere, though the index is still returned.
        const QRect cell = m_Items[static_cast<size_t>(index)]->GetRectInHost();
        if (cell.contains(p))
            *flags = kLvhtOnItemIcon;
        else if (p.x() >= cell.left() + cell.width())
            *flags |= kLvhtToRight;
        else if (p.x() < cell.left())
            *flags |= kLvhtToLeft;
        else
            *flags |= kLvhtNowhere;
    }
    return index;
}

bool DunmereListCtrl::EnsureVisible(int index)
{
    QScrollBar* bar = IsColumnOrientation() ? horizontalScrollBar() : verticalScrollBar();
    // Without a scroll range there is nowhere to scroll to, so the answer is true before the index
    // is even checked.
    if (bar->maximum() <= 0)
        return true;
    CStripItem* cell = GetItem(index);
    if (!cell)
        return false;
    const QRect r = cell->GetRectInHost();
    const QPoint scroll = GetScrollPosition();
    const QRect v(scroll, viewport()->size());
    const int rRight = r.left() + r.width(), rBottom = r.top() + r.height();
    const int vRight = v.left() + v.width(), vBottom = v.top() + v.height();
    if (r.left() >= v.left() && r.top() >= v.top() && rRight <= vRight && rBottom <= vBottom)
        return true;
    // Scrolls just far enough to bring the hidden edge in. With the view at 0 and 300 wide, a cell
    // ending at 455 gives 455 - 300 + 0 = 155, which puts its right edge on the view's.
    int nx = 0;
    if (rRight > vRight)
        nx = rRight - vRight + v.left();
    else if (r.left() < v.left())
        nx = r.left();
    int ny = 0;
    if (rBottom > vBottom)
        ny = rBottom - vBottom + v.top();
    else if (r.top() < v.top())
        ny = r.top();
    if (IsColumnOrientation())
        horizontalScrollBar()->setValue(std::max(0, nx));
    else
        verticalScrollBar()->setValue(std::max(0, ny));
    return true;
}

int DunmereListCtrl::ScrollBy(int dx, int dy)
{
    QScrollBar* bar = IsColumnOrientation() ? horizontalScrollBar() : verticalScrollBar();
    if (bar->maximum() <= 0)
        return 0;
    // The scroll bars limit the values to their ranges. The range across the scrolling axis is 0,
    // as UpdateScrollSizes counts the content there as one pixel, so that part of the step has no
    // effect.
    horizontalScrollBar()->setValue(std::max(0, horizontalScrollBar()->value() + dx));
    verticalScrollBar()->setValue(std::max(0, verticalScrollBar()->value() + dy));
    return 0;
}

QPixmap DunmereListCtrl::CreateDragImage(int index) const
{
    const CStripItem* cell = GetItem(index);
    if (!cell || !cell->HasImage())
        return {};
    return QPixmap::fromImage(cell->GetImage());
}

// Only the count for the present orientation is renewed. The result lets resizeEvent skip moving
// cells when the new size holds as many per line as before.
bool DunmereListCtrl::RecountLines()
{
    const QSize client = viewport()->size();
    if (IsColumnOrientation()) {
        const int rows = CellsPerLine(client.height(), FullCellHeight(), m_nSpacing, 1);
        const bool changed = rows != m_nRows;
        m_nRows = rows;
        return changed;
    }
    const int columns = CellsPerLine(client.width(), FullCellWidth(), m_nSpacing, 2);
    const bool changed = columns != m_nColumns;
    m_nColumns = columns;
    return changed;
}

// width and height are without margins, whereas a cell stores the size with them. The recount
// comes before the scroll sizes and the layout because both divide by it.
void DunmereListCtrl::SetCellSize(int width, int height)
{
    if (width == m_nCellWidth && height == m_nCellHeight)
        return;
    m_nCellWidth = width;
    m_nCellHeight = height;
    RecountLines();
    for (CStripItem* cell : m_Items) {
        // Both are needed: Draw lays out its parts by the cell size, while the item's own size
        // sets the rectangle it occupies.
        cell->SetCellSize(FullCellWidth(), FullCellHeight());
        cell->SetSize(FullCellWidth(), FullCellHeight());
    }
    UpdateScrollSizes();
    LayoutItems();
}

void DunmereListCtrl::SetMargins(int left, int top, int right, int bottom)
{
    m_nMarginLeft = left;
    m_nMarginTop = top;
    m_nMarginRight = right;
    m_nMarginBottom = bottom;
}

void DunmereListCtrl::SetBkColor(ColorRef color, bool redraw)
{
    m_crBackground = color;
    if (redraw)
        viewport()->update();
}

void DunmereListCtrl::SetTextColor(ColorRef color, bool redraw)
{
    m_crText = color;
    if (redraw)
        viewport()->update();
}

void DunmereListCtrl::SetSelectionColor(ColorRef color, bool redraw)
{
    m_crSelection = color;
    if (redraw)
        viewport()->update();
}

void DunmereListCtrl::SetImageShadow(bool shadow, bool redraw)
{
    m_bImageShadow = shadow;
    if (redraw)
        viewport()->update();
}

void DunmereListCtrl::SetCellFont(const std::string& family, int pixelSize, bool bold)
{
    QFont font(QString::fromStdString(family));
    // QFont accepts only pixel sizes above 0.
    font.setPixelSize(std::max(1, pixelSize));
    font.setBold(bold);
    m_CellFont = font;
}

void DunmereListCtrl::LayoutItems()
{
    if (m_Items.empty())
        return;
    for (int i = 0; i < GetItemCount(); ++i) {
        CStripItem* cell = m_Items[static_cast<size_t>(i)];
        const QPoint place = GridPlace(i);
        // Cells already in place are left alone; the single viewport update below repaints for all
        // that moved.
        if (cell->GetPosition() != place)
            cell->SetPosition(place.x(), place.y());
    }
    viewport()->update();
}

void DunmereListCtrl::UpdateScrollSizes()
{
    const int count = GetItemCount();
    if (count == 0) {
        m_nContentWidth = 1;
        m_nContentHeight = 1;
    } else if (IsColumnOrientation()) {
        const int rows = std::max(1, m_nRows);
        // Rounds up, so a partly filled line counts in full. Seven cells in 3 rows need (7 + 2) /
        // 3 = 3 columns, or 3 * 110 + 2 * 5 = 340 pixels with the defaults; a client 300 wide then
        // gets the range 0 to 40.
        const int needed = (count + rows - 1) / rows;
        m_nContentWidth = needed * FullCellWidth() + (needed - 1) * m_nSpacing;
        m_nContentHeight = 1;
    } else {
        const int columns = std::max(1, m_nColumns);
        const int needed = (count + columns - 1) / columns;
        m_nContentHeight = needed * FullCellHeight() + (needed - 1) * m_nSpacing;
        m_nContentWidth = 1;
    }
    const QSize client = viewport()->size();
    horizontalScrollBar()->setRange(0, std::max(0, m_nContentWidth - client.width()));
    horizontalScrollBar()->setPageStep(std::max(1, client.width()));
    horizontalScrollBar()->setSingleStep(std::max(1, client.width() / 10));
    verticalScrollBar()->setRange(0, std::max(0, m_nContentHeight - client.height()));
    verticalScrollBar()->setPageStep(std::max(1, client.height()));
    verticalScrollBar()->setSingleStep(std::max(1, client.height() / 10));
}

void DunmereListCtrl::OnInitialUpdate()
{
    RecountLines();
    UpdateScrollSizes();
}

int DunmereListCtrl::IndexOfItemId(int itemId) const
{
    for (int i = GetItemCount() - 1; i >= 0; --i)
        if (m_Items[static_cast<size_t>(i)]->GetItemId() == itemId)
            return i;
    return -1;
}

void DunmereListCtrl::NotifyParentWindow(int code, int itemId, QPoint screenPoint, bool withState)
{
    QWidget* parent = parentWidget();
    if (!parent)
        return;
    ListNotify record;
    record.hwndFrom = this;
    record.idFrom = m_nCtrlId;
    record.code = code;
    record.iItem = IndexOfItemId(itemId);
    record.ptAction = screenPoint;
    if (withState) {
        record.uNewState = kLvisSelected;
        record.uChanged = kLvifState;
    }
    // The record lives on this stack frame, so the parent must copy what it wants to keep beyond
    // the message. The first parameter is the cell's item id; the control's own id is in idFrom.
    SendWindowMessage(parent, kMsgNotify, static_cast<MsgWParam>(itemId), reinterpret_cast<MsgLParam>(&record));
}

bool DunmereListCtrl::event(QEvent* e)
{
    if (CMessageEvent* msg = AsMessageEvent(e)) {
        if (msg->Message() == kMsgInitialUpdate) {
            OnInitialUpdate();
            msg->SetResult(0);
            return true;
        }
        // Both messages are answered with 0 here and do not reach the base class.
        if (msg->Message() == 0x665 || msg->Message() == 0x667) {
            msg->SetResult(0);
            return true;
        }
    }
    return CWindowlessHost<QAbstractScrollArea>::event(e);
}

void DunmereListCtrl::keyPressEvent(QKeyEvent* e)
{
    const int count = GetItemCount();
    if (count == 0 || (e->modifiers() & (Qt::ControlModifier | Qt::AltModifier))) {
        CWindowlessHost<QAbstractScrollArea>::keyPressEvent(e);
        return;
    }
    // Cells fill a column first in column orientation, a row first otherwise.
    const int line = IsColumnOrientation() ? std::max(1, m_nRows) : std::max(1, m_nColumns);
    const int across = IsColumnOrientation() ? line : 1;   // one step left or right
    const int down = IsColumnOrientation() ? 1 : line;     // one step up or down
    // -1 when nothing is selected. Right, Down and Page Down then lead to cell 0, while Left, Up
    // and Page Up give a negative index and are dropped below.
    const int current = GetFirstSelected();
    int next;
    switch (e->key()) {
    // With 3 rows in column orientation and cell 4 selected, Left gives 1, Right 7, Up 3 and Down
    // 5. Up from the top of a column goes on to the bottom of the previous one, as only the index
    // counts.
    case Qt::Key_Left: next = current - across; break;
    case Qt::Key_Right: next = current < 0 ? 0 : current + across; break;
    case Qt::Key_Up: next = current - down; break;
    case Qt::Key_Down: next = current < 0 ? 0 : current + down; break;
    case Qt::Key_PageUp: next = current - 1; break;
    case Qt::Key_PageDown: next = current + 1; break;
    case Qt::Key_Home: next = 0; break;
    case Qt::Key_End: next = count - 1; break;
    default: CWindowlessHost<QAbstractScrollArea>::keyPressEvent(e); return;
    }
    // Accepted even when the selection cannot move, so the key is not passed on to the parent at
    // the ends of the list.
    e->accept();
    // SelectItem would notify the parent again for the cell already selected, so an unchanged
    // index stops here.
    if (next < 0 || next >= count || next == current)
        return;
    SelectItem(next);
    EnsureVisible(next);
}

void DunmereListCtrl::paintEvent(QPaintEvent* e)
{
    QPainter painter(viewport());
    const QPoint scroll = GetScrollPosition();
    painter.translate(-scroll);
    // The event's rectangle is in viewport coordinates; cells and the translated painter use
    // content coordinates.
    const QRect clip = e->rect().translated(scroll);
    painter.setBackground(ToQColor(m_crBackground));
    COffscreenDC dc(&painter, &clip);
    QRect all(scroll, viewport()->size());
    all.setWidth(std::max(all.width(), m_nContentWidth));
    all.setHeight(std::max(all.height(), m_nContentHeight));
    dc->fillRect(all.intersected(clip), ToQColor(m_crBackground));
    // Cells on the grid: only the lines the clip crosses are looked at, not
    // every cell of a long list at every frame. Any other child, or cells
    // not laid out yet, take the walk over all children.
    const int count = GetItemCount();
    const int stepX = FullCellWidth() + m_nSpacing;
    const int stepY = FullCellHeight() + m_nSpacing;
    // Checks just the number of children and the first and last cell, which keeps the test cheap
    // however long the list is. A DeleteItem with noLayout, for example, usually leaves the last
    // cell off its place.
    const bool onGrid = count > 0 && !clip.isEmpty() && stepX > 0 && stepY > 0 &&
                        GetRootItem().GetChildren().size() == static_cast<size_t>(count) &&
                        m_Items.front()->GetPosition() == GridPlace(0) &&
                        m_Items.back()->GetPosition() == GridPlace(count - 1);
    if (!onGrid) {
        GetRootItem().DrawChildren(dc.GetPainter(), clip.isEmpty() ? nullptr : &clip);
        return;
    }
    int first = 0, end = 0;
    if (IsColumnOrientation()) {
        const int rows = std::max(1, m_nRows);
        first = std::max(0, FloorDiv(clip.left(), stepX) - 1) * rows;
        end = (std::max(0, FloorDiv(clip.right(), stepX)) + 2) * rows;
    } else {
        const int columns = std::max(1, m_nColumns);
        first = std::max(0, FloorDiv(clip.top(), stepY) - 1) * columns;
        end = (std::max(0, FloorDiv(clip.bottom(), stepY)) + 2) * columns;
    }
    for (int i = first; i < std::min(end, count); ++i) {
        CStripItem* cell = m_Items[static_cast<size_t>(i)];
        if (cell->IsVisible() && clip.intersects(cell->GetRectInHost()))
            cell->Draw(dc.GetPainter());
    }
}

// The scroll ranges depend on the client size itself, so they are renewed at every resize, even
// when the count per line stays the same and no cell moves.
void DunmereListCtrl::resizeEvent(QResizeEvent* e)
{
    CWindowlessHost<QAbstractScrollArea>::resizeEvent(e);
    if (RecountLines())
        LayoutItems();
    UpdateScrollSizes();
}

} // namespace fw
