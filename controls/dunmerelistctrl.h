#pragma once
// The program's own picture list: one scrolling window showing a strip or
// grid of equal cells, each a picture with an optional caption, with single
// selection, a tooltip, list-view style notifications to the parent window
// and a drag start. The cells are windowless items under the host's root.
//
// Cell i sits at its grid place: in column orientation row i mod rows and
// column i div rows, in row orientation column i mod columns and row
// i div columns. Layout, insertion and hit test all use that one rule, and
// rows (columns) are counted once, from the client size, by CellsPerLine.

#include "controls/windowlesshost.h"

#include <QAbstractScrollArea>
#include <QFont>
#include <QImage>
#include <QPixmap>

#include <cstdint>
#include <deque>
#include <string>

namespace fw {

class DunmereListCtrl;

// Notifications to the parent window: SendWindowMessage(parent, kMsgNotify,
// the cell's item id, pointer to a ListNotify).
constexpr uint32_t kMsgNotify = 0x004E;
constexpr uint32_t kMsgInitialUpdate = 0x0364;
constexpr int kLvnItemChanged = -101;
constexpr int kNmDblClk = -3;
constexpr int kNmRClick = -5;
constexpr int kLvnBeginDrag = -109;
constexpr uint32_t kLvisSelected = 0x0002;
constexpr uint32_t kLvifState = 0x0008;
// Hit test flags.
constexpr uint32_t kLvhtNowhere = 0x0001;
constexpr uint32_t kLvhtOnItemIcon = 0x0002;
constexpr uint32_t kLvhtToRight = 0x0020;
constexpr uint32_t kLvhtToLeft = 0x0040;
// Item ids are this plus the cell's index.
constexpr int kStripItemIdBase = 21000;

// The list-view notification record (header, item, state, action point).
struct ListNotify {
    QWidget* hwndFrom = nullptr;
    uint32_t idFrom = 0;
    int code = 0;
    int iItem = -1;
    int iSubItem = 0;
    uint32_t uNewState = 0;
    uint32_t uOldState = 0;
    uint32_t uChanged = 0;
    QPoint ptAction;  // screen coordinates
    intptr_t lParam = 0;
};

// A card cell: picture, optional caption underneath, selection frame.
class CStripItem : public CWindowlessItem {
public:
    CStripItem() = default;
    ~CStripItem() override;

    bool Destroy() override;
    void SetSize(int cx, int cy) override;
    void Draw(QPainter* painter) override;
    void OnLButtonDown(int x, int y) override;
    void OnLButtonUp(int x, int y) override;
    void OnLButtonDblClk(int x, int y) override;
    void OnRButtonDown(int x, int y) override;
    void OnMouseMove(uint32_t flags, int x, int y) override;
    // Repaints what selection changes: the 3-pixel edges (and the card's
    // bottom strip with a caption).
    virtual void RepaintSelection();

    // Geometry is the full cell size; the cell goes under the owner's root.
    bool Create(int x, int y, int cx, int cy, DunmereListCtrl* owner, int itemId);
    void SetItemId(int id) { m_nItemId = id; }
    int GetItemId() const { return m_nItemId; }
    void Select();
    void Deselect();
    bool IsSelected() const { return m_bSelected; }
    void SetImage(const QImage& image);
    const QImage& GetImage() const { return m_Image; }
    bool HasImage() const { return !m_Image.isNull(); }
    // No repaint.
    void SetCaption(const std::string& caption) { m_strCaption = caption; }
    const std::string& GetCaption() const { return m_strCaption; }
    using CWindowlessItem::SetData;
    intptr_t GetData() const { return m_Data; }
    void SetData(intptr_t value) { m_Data = value; }
    // PNG; false without an image or when the file cannot be written.
    bool SaveImage(const std::string& path) const;
    void SetCellSize(int width, int height)
    {
        m_nCellWidth = width;
        m_nCellHeight = height;
    }
    DunmereListCtrl* GetOwner() const { return m_pOwner; }

protected:
    void Notify(int code, QPoint itemPoint);
    // The picture fitted (enlarging too) and centred in the picture box.
    QRect PictureRect(const QRect& cell, int boxWidth, int boxHeight) const;
    void DrawPicture(QPainter* painter, const QRect& target);

    int m_nPressX = 0;
    int m_nPressY = 0;
    DunmereListCtrl* m_pOwner = nullptr;
    intptr_t m_Data = 0;
    int m_nCellWidth = 0;
    int m_nCellHeight = 0;
    std::string m_strCaption;
    QImage m_Image;
    QImage m_Scaled;  // the picture at its last drawn size
    bool m_bSelected = false;
    int m_nItemId = 0;
};

// A filled cell: the selection fills the whole cell; the caption line is
// always reserved.
class CFilledStripItem : public CStripItem {
public:
    ~CFilledStripItem() override = default;
    void Draw(QPainter* painter) override;
    void RepaintSelection() override;
};

class DunmereListCtrl : public CWindowlessHost<QAbstractScrollArea> {
public:
    explicit DunmereListCtrl(QWidget* parent = nullptr);
    ~DunmereListCtrl() override;

    // Makes the control as a child of parent (shown when style has the
    // visible bit 0x10000000) and queues its initial update. document is
    // kept for the views' sake and not used here. Null without a parent.
    static DunmereListCtrl* CreateCtrl(const QRect& rect, QWidget* parent, uint32_t style, uint32_t id,
                                       void* document, int cellKind, int orientation);

    int GetItemCount() const { return static_cast<int>(m_Items.size()); }
    CStripItem* GetItem(int index) const;
    // Inserts at index clamped to 0..count; returns the new count.
    int InsertItem(int index, const std::string& text, const QImage& image);
    int InsertItemObject(CStripItem* cell, int index);
    // 0, or -1 for a bad index.
    int DeleteItem(int index, bool noLayout = false);
    void DeleteAllItems();
    int GetSelectedCount() const;
    int GetFirstSelected() const;
    void SelectItem(int index);
    intptr_t GetItemData(int index) const;
    void SetItemData(int index, intptr_t data);
    bool SetItemText(int index, const std::string& text);
    // Point in client coordinates; the cell index, -1 for an empty list.
    int HitTest(int x, int y, uint32_t* flags);
    bool EnsureVisible(int index);
    int ScrollBy(int dx, int dy);
    // The cell's picture for a drag; null for a bad index or no picture.
    QPixmap CreateDragImage(int index) const;
    void SetCellSize(int width, int height);
    void SetSpacing(int spacing) { m_nSpacing = spacing; }
    void SetMargins(int left, int top, int right, int bottom);
    void SetBkColor(ColorRef color, bool redraw);
    void SetTextColor(ColorRef color, bool redraw);
    void SetSelectionColor(ColorRef color, bool redraw);
    void SetImageShadow(bool shadow, bool redraw);
    const QFont& GetCellFont() const { return m_CellFont; }
    void SetCellFont(const std::string& family, int pixelSize, bool bold);

    // Settings read by the cells.
    ColorRef GetBkColor() const { return m_crBackground; }
    ColorRef GetTextColor() const { return m_crText; }
    ColorRef GetSelectionColor() const { return m_crSelection; }
    bool GetImageShadow() const { return m_bImageShadow; }
    int GetCellWidth() const { return m_nCellWidth; }
    int GetCellHeight() const { return m_nCellHeight; }
    int GetSpacing() const { return m_nSpacing; }
    int GetMarginLeft() const { return m_nMarginLeft; }
    int GetMarginTop() const { return m_nMarginTop; }
    int GetMarginRight() const { return m_nMarginRight; }
    int GetMarginBottom() const { return m_nMarginBottom; }
    int GetRows() const { return m_nRows; }
    int GetColumns() const { return m_nColumns; }
    int GetOrientation() const { return m_nOrientation; }
    void SetOrientation(int orientation) { m_nOrientation = orientation; }
    int GetCellKind() const { return m_nCellKind; }
    void SetCellKind(int kind) { m_nCellKind = kind; }
    uint32_t GetCtrlId() const { return m_nCtrlId; }
    void SetCtrlId(uint32_t id) { m_nCtrlId = id; }
    QSize GetContentSize() const { return QSize(m_nContentWidth, m_nContentHeight); }
    QPoint GetScrollPosition() const;
    bool IsColumnOrientation() const { return m_nOrientation == 1; }
    int FullCellWidth() const { return m_nMarginLeft + m_nCellWidth + m_nMarginRight; }
    int FullCellHeight() const { return m_nMarginTop + m_nCellHeight + m_nMarginBottom; }
    // Where cell i goes, in content coordinates.
    QPoint GridPlace(int index) const;
    // How many cells of size cell with gaps of spacing fit along extent: at
    // least 1; fallback when extent or cell is not positive.
    static int CellsPerLine(int extent, int cell, int spacing, int fallback);

    // Places every cell at its grid place and repaints.
    void LayoutItems();
    void UpdateScrollSizes();
    void OnInitialUpdate();
    // Index of the cell with this item id, searching from the last; -1.
    int IndexOfItemId(int itemId) const;
    // Sends a notification of a cell to the parent window.
    void NotifyParentWindow(int code, int itemId, QPoint screenPoint, bool withState);

protected:
    bool event(QEvent* e) override;
    // The keys of a list view: the arrows move the selection to the next
    // cell in their direction, Page Up / Page Down to the previous / next
    // cell, Home and End to the first and last; each selection notifies the
    // parent as a click does.
    void keyPressEvent(QKeyEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void Renumber(int from);
    // Recounts rows or columns from the client size; true when it changed.
    bool RecountLines();

    int m_nContentWidth = 1;
    int m_nContentHeight = 1;
    ColorRef m_crText = 0;
    ColorRef m_crBackground = 0xC8C8C8;
    ColorRef m_crSelection = 0xFFFFFF;
    QFont m_CellFont;
    uint32_t m_nCtrlId = 0;
    int m_nCellKind = 0;
    int m_nOrientation = 0;
    int m_nCellWidth = 100;
    int m_nCellHeight = 77;
    int m_nSpacing = 5;
    int m_nMarginLeft = 5;
    int m_nMarginTop = 5;
    int m_nMarginRight = 5;
    int m_nMarginBottom = 5;
    bool m_bImageShadow = false;
    int m_nColumns = 2;
    int m_nRows = 1;
    std::deque<CStripItem*> m_Items;
};

// The soft three-step shadow along the bottom and right edges of a picture
// (x0, y0)-(x1, y1), and of a card at (x, y) sized w x h. Shared by the list
// cells and the thumbnail items.
void DrawPictureShadow(QPainter& painter, int x0, int y0, int x1, int y1);
void DrawCardShadow(QPainter& painter, int x, int y, int w, int h);

// The rest of what the list cells and the thumbnail items draw alike. A cell
// with a caption is a white card cellHeight - 17 pixels high.

// Where a picture of imageSize goes in a box boxWidth x boxHeight whose
// top-left is (left, top) inside cell: fitted, centred where it is smaller.
QRect FitPictureRect(QSize imageSize, const QRect& cell, int left, int top, int boxWidth, int boxHeight);
// Draws image into target, through scaled (kept between paints) when the
// sizes differ.
void DrawPictureScaled(QPainter& painter, const QImage& image, QImage& scaled, const QRect& target);
// The selection frame round the card or the whole cell r; an unselected
// card gets its shadow instead.
void DrawCellFrame(QPainter& painter, const QRect& r, int cellHeight, bool caption, bool selected,
                   ColorRef selection);
// Repaints what selection changes: the 3-pixel edges, and the card's bottom
// strip with a caption.
void RepaintCellSelection(CWindowlessItem& cell, int cellHeight, bool caption);
// For a cell's OnMouseMove while it holds the capture from a press at
// (pressX, pressY): true, with the capture released, once the mouse moved
// more than slop pixels with the left button down. A capture whose button
// was released unseen is dropped.
bool CaptureTurnsToDrag(CWindowlessItem& cell, uint32_t flags, int x, int y, int pressX, int pressY, int slop);

} // namespace fw
