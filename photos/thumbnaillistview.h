#pragma once

// The one list of photos of the program: a scrolling grid of thumbnails of
// a folder's pictures (the tool panel's list, mode 1) or of the photos
// gathered for a new product with a cover zone at its head (the photo
// selection's list, mode 2). Thumbnails are read on worker threads and
// shown as they arrive, a few at a time per step of the window's event loop
// so that no step holds it long. Items report clicks as posted
// messages; the context menus' commands (turn, rename, delete, edit,
// background, duplicate) act on the picture files.

#include "controls/baseview.h"
#include "controls/thumbnailitem.h"
#include "controls/windowlesshost.h"
#include "photos/folderlister.h"
#include "photos/mainview.h"
#include "photos/photoquestions.h"
#include "photos/thumbnailloader.h"

#include <QRegion>

#include <chrono>

#include <deque>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace fw {

class CTimerIds;

enum ThumbnailListMode { kListPlain = 0, kListToolPanel = 1, kListSelection = 2 };

// Messages of the list.
constexpr uint32_t kMsgFolderRead = 0x66A;
constexpr uint32_t kMsgItemLButtonDown = 0x665;
constexpr uint32_t kMsgItemStored = 0x666;
constexpr uint32_t kMsgItemDblClk = 0x667;
constexpr uint32_t kMsgLoadNextThumbnail = 0x668;
constexpr uint32_t kMsgItemLButtonUp = 0x669;
constexpr uint32_t kMsgThumbnailDeleted = 0x4D2;
constexpr uint32_t kMsgAutoFill = 0x4E4;
constexpr uint32_t kMsgReloadFromOwner = 0x4E7;
constexpr int kThumbnailItemIdBase = 21000;

// Commands of the thumbnail menus.
enum ThumbnailCommand : int {
    kCmdThumbEdit = 32934, kCmdThumbFileInfo = 32926, kCmdThumbRename = 32928, kCmdThumbDelete = 32929,
    kCmdPhotoSelectAll = 32986, kCmdPhotoAutoFill = 32988, kCmdPhotoRotateLeft = 32990,
    kCmdPhotoRotateRight = 32991, kCmdPhotoEdit = 32992, kCmdBackgroundLeft = 32993, kCmdBackgroundRight = 32994,
    kCmdBackgroundBoth = 32995, kCmdBackgroundStretch = 32996, kCmdBackgroundAll = 32997,
    kCmdBackgroundAllStretch = 33016, kCmdSpDuplicate = 33011, kCmdSpRemove = 33012, kCmdSpRotateLeft = 33013,
    kCmdSpRotateRight = 33014, kCmdSpEdit = 33015
};

// Turns a picture file a quarter left or right and writes it back through a
// temporary file renamed over it: a JPEG without decoding when its size
// allows, else decoded, turned and written in the format its content has
// (a JPEG keeps its EXIF block). 0, or -1 with the file as it was.
int TurnPictureFile(const std::string& path, bool left, int jpegQuality = 90);

// The turned picture as a new one beside the original, under a free name;
// the original's bytes and permissions stay as they are. The new path, or
// "" when it could not be made (nothing is left behind then).
std::string TurnIntoNewPicture(const std::string& path, bool left, int jpegQuality = 90);

// A view whose list the tool panel's list copies (the photo selection).
class IPhotoItemSource {
public:
    virtual ~IPhotoItemSource() = default;
    // Copies; the caller owns them.
    virtual std::vector<std::unique_ptr<CThumbnailItem>> GetPhotoItems() = 0;
};

class CThumnailListView : public CWindowlessHost<CBaseView>, public IPhotoList {
    Q_OBJECT

public:
    Q_INVOKABLE explicit CThumnailListView(QWidget* parent = nullptr);
    ~CThumnailListView() override;

    void SetMode(int mode) { m_nMode = mode; }
    int GetMode() const { return m_nMode; }

    // ---- CBaseView ----------------------------------------------------------
    void OnInitialUpdate() override;
    void OnDraw(QPainter& painter) override;
    int GetViewKind() override { return 8; }

    // ---- Items --------------------------------------------------------------
    int GetItemCount() const { return static_cast<int>(m_Items.size()); }
    std::string GetItemFileName(int i) const;
    // Exact path comparison: names may differ only in case here.
    void FindItemsByFileName(const std::string& path, std::set<int>& found) const;
    int IsItemSelected(int i) const;
    int IsItemMarked(int i) const;
    int ItemHasImage(int i) const;
    const QImage* GetItemImage(int i) const;
    CThumbnailItem* GetItem(int i) const;
    void SelectItem(int i);
    void DeselectItem(int i);
    void SelectAll();
    void DeselectAll();
    void SelectRange(int a, int b);
    int GetSelectedCount() const override;
    void MarkItem(int i);
    void UnmarkItem(int i);
    void UnmarkAll() override;
    void GetMarkedItems(std::set<int>& marked) const;
    int GetLastMarkedIndex() const;
    // group and selected: -1 matches any value.
    void CollectFileNames(std::map<int, std::string>& names, int group, int selected) const;
    std::vector<CThumbnailItem*> GetItemsOfGroup(int group) const;
    std::vector<std::unique_ptr<CThumbnailItem>> CloneItems() const;
    int AddFile(const std::string& path);
    int AddItem(std::unique_ptr<CThumbnailItem> item, int flag = 0);
    int RenameItem(int i, const std::string& newPath);
    void ReloadItemImage(int i, bool now);
    int RemoveItem(int i, bool quiet = false);
    void RemoveSelectedAndShowNext();
    void DeleteSelectedFiles();
    void Clear();
    // Empties the list and fills it from the folder as its names are read:
    // the list grows step by step, in folder order, and 0x4D1 goes to the
    // main view when it is full. A folder ending in a slash is a drive's
    // tree.
    void LoadFolder(const std::string& folder);
    // Reads the folder the list shows again; when the names come, the
    // pictures that came and went are inserted and removed in place (the
    // others keep their thumbnails, selection and marks). False when the
    // list shows no plain folder; a folder that cannot be read leaves it as
    // it is.
    bool RefreshFolder();
    // Shows the folder: read again when the list shows it already, else
    // loaded anew.
    void ShowFolder(const std::string& folder);
    // A folder's names are being read or their items added.
    bool IsFilling() const { return m_nFill != kFillNone; }
    // The folder the list shows, "" when it was filled otherwise.
    const std::string& ShownFolder() const { return m_strFolder; }
    void SetThumbSize(int width, int height);
    void SetCoverCount(int n);
    void SetItemSpacing(int pixels) { m_nSpacing = pixels; }
    void SetSelectionColor(ColorRef color) { m_crSelection = color; }
    void SetShowNames(bool show) { m_bShowNames = show; }
    void ReloadFromOwner();
    // The chosen photos the last reload of a selection found gone from
    // their folders (renamed or deleted), left out of the list.
    const std::vector<std::string>& MissingOnReload() const { return m_MissingOnReload; }
    void MoveItemTo(CThumbnailItem* item, bool inside, int x, int y);
    std::vector<CThumbnailItem*> RemoveSelectedItems();
    std::vector<std::string> TakeSelectedFileNames();
    void DropFileAt(const std::string& path, bool inside, int x, int y);
    void AddFolderTree(const std::string& folder);
    void ScrollBy(int dx, int dy);
    void UpdateScrollSizes();
    // Places the items in their cells. From an index on, when only those
    // may have moved (items appended or inserted there): the others stay
    // where a whole pass left them, and the result is the same.
    void LayoutItems(size_t from = 0);
    // Gives the items from index from on the ids of their places.
    void RenumberItems(int from = 0);
    // While one lives, adding items neither lays the list out nor resizes
    // it: that is done once when the outermost one ends, if it was asked for.
    class LayoutBatch {
    public:
        explicit LayoutBatch(CThumnailListView& list);
        ~LayoutBatch();
        LayoutBatch(const LayoutBatch&) = delete;
        LayoutBatch& operator=(const LayoutBatch&) = delete;

    private:
        CThumnailListView& m_List;
    };

    // ---- Mouse, as the items report it ---------------------------------------
    // keyFlags: kMkShift, kMkControl as held when the button moved.
    void OnItemLButtonDown(int index, uint32_t keyFlags);
    void OnItemLButtonUp(int index, uint32_t keyFlags);
    void OnItemDblClk(int index);
    int GetAnchor() const { return m_nAnchor; }
    // A drop of the list's own selection at a content point (mode 2).
    void OnDropImage(QPoint content, bool copy);

    // ---- Thumbnail loading ---------------------------------------------------
    // Thumbnails are held for the items in view and nearest it, at most
    // kHeldThumbnails (more when more are in view): a folder of any size
    // costs the same memory. The readers read those in view first, then
    // outward; an item that leaves that part lets its thumbnail go and
    // reads it again when it comes back.
    static constexpr int kHeldThumbnails = 800;
    // The item's pending file goes to the readers in its turn; urgent ones
    // go next, whether or not the item is in view.
    void QueueThumbnailLoad(CThumbnailItem* item, bool urgent = false);
    // Shows the thumbnails that have arrived, for a step's share of time.
    void OnLoadNextThumbnail();
    void FollowUnsent();
    // Thumbnails asked for and not shown yet (of the items near the view).
    int GetLoadQueueLength() const { return static_cast<int>(m_Waiting.size() + m_nUnasked); }
    // Items that hold their thumbnail now.
    int GetHeldThumbnailCount() const;

    // ---- Commands -------------------------------------------------------------
    // A menu command; the context item is the one whose menu opened last,
    // or contextId when given.
    void OnThumbnailCommand(int command, int contextId = 0);
    void RotateSelectedRight() { RotateSelected(false); }
    void RotateSelectedLeft() { RotateSelected(true); }
    void RotateItemRight(int i) { RotateItem(i, false); }
    void RotateItemLeft(int i) { RotateItem(i, true); }

    // ---- IPhotoList (the photo editor) ---------------------------------------
    int GetCount() const override { return GetItemCount(); }
    std::string GetPath(int index) const override { return GetItemFileName(index); }
    void Mark(int index) override { MarkItem(index); }
    void SetPath(int index, const std::string& path) override { RenameItem(index, path); }
    void Remove(int index) override;
    void Add(const std::string& path) override;
    int AddBeside(int index, const std::string& path) override;
    std::vector<std::string> GetSelectedPaths() const override;
    void RotateSelected(bool left) override;
    void DeleteSelected() override { DeleteSelectedFiles(); }

    // ---- State for the owner and tests --------------------------------------
    int GetColumns() const { return m_nColumns; }
    int GetCoverCount() const { return m_nCoverCount; }
    QSize GetThumbSize() const { return QSize(m_nThumbWidth, m_nThumbHeight); }
    QSize CellSize() const;
    const QRegion& CoverRegion() const { return m_CoverRegion; }
    QRect TextCellRect() const { return m_rcTextCell; }
    QRect FullCellRect() const { return m_rcFullCell; }
    QSize ScrollSize() const { return m_szScroll; }

protected:
    bool event(QEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void contextMenuEvent(QContextMenuEvent* e) override;
    void dragEnterEvent(QDragEnterEvent* e) override;
    void dragMoveEvent(QDragMoveEvent* e) override;
    void dropEvent(QDropEvent* e) override;

private:
    enum FillKind { kFillNone, kFillLoad, kFillRefresh };
    void StartReading(const std::string& folder, bool tree, FillKind kind);
    // Adds a step's share of the names read; finishes the fill after the last.
    void OnFillStep();
    // The refresh's listing against the items: the gone ones leave, the new
    // ones wait to be inserted. Index of the first item removed, or the count.
    size_t ApplyListing(std::vector<std::string>& listed);
    void FinishFill();
    void StopFill();
    void AfterChange();
    QString ThumbnailToolTip();
    void ForgetQueued(const CThumbnailItem* item);
    // The items near the view are worked out again before the next step.
    void NearChanged();
    // Works out the items near the view when that changed, lets the
    // others' thumbnails go, and keeps the readers busy with the nearest.
    void ScheduleThumbnails();
    void FindNearItems();
    // Whether a change to the items from index on may change the items near
    // the view.
    bool NearDependsOn(size_t index) const { return m_bNearDirty || index < m_nNearUnseenFrom; }
    // The items [from, to) whose cells meet area, found by their rows:
    // false with a cover zone, whose items are not laid out in index order.
    bool ItemRange(const QRect& area, size_t& from, size_t& to) const;
    void AskNearest();
    CThumbnailLoader& Loader();
    // The part of the content in view, in content coordinates.
    QRect VisibleContentRect() const;
    void UpdateColumns(int width);
    // The cell of the index-th item without a cover zone, for a client
    // width.
    QPoint CellPosition(size_t index, int width) const;
    int ClientWidth() const;
    int IndexOfId(uintptr_t id) const;
    void PostToMainView(uint32_t message, uintptr_t wParam = 0);
    CMainView* EditorView() const;
    void RotateItem(int i, bool left);
    // 0 turned, 1 GIF, 2 protected, 3 failed write. asNew: the turned
    // picture is a new file beside the original, which stays.
    int TurnOne(int i, bool left, bool useEditor, bool asNew);
    // Whether the items' files may be turned in place (the customer's yes),
    // into new pictures, or not at all.
    ReplaceChoice MayTurnFiles(const std::vector<int>& items, bool useEditor);
    // The designer shown shows newPath wherever it showed oldPath (the same
    // path when the file itself changed).
    void ShowChangedPicture(const std::string& oldPath, const std::string& newPath);
    void RenameCommand(int i);
    void DeleteCommand(int i);
    void EditInPlace(int i);
    void Duplicate(int i);
    int AskBox(const std::string& text, int buttons, bool textIsKey = true, const std::string& caption = "");
    CWindowlessItem& Root() { return GetRootItem(); }

    int m_nMode = kListPlain;
    int m_nSpacing = 5;
    int m_nAnchor = -1;
    std::string m_strFolder;
    ColorRef m_crSelection = MakeColorRef(143, 188, 20);
    std::vector<std::unique_ptr<CThumbnailItem>> m_Items;
    std::unique_ptr<CThumbnailLoader> m_pLoader;
    std::unordered_map<uint64_t, CThumbnailItem*> m_Waiting;        // by the reader's ticket
    std::unordered_map<const CThumbnailItem*, uint64_t> m_TicketOf;  // the same, by item
    std::vector<CThumbnailItem*> m_Near;   // nearest the view first; valid unless m_bNearDirty
    size_t m_nNearNext = 0;                // of m_Near: the ones before it were asked for or hold theirs
    size_t m_nUnasked = 0;                 // pending items of m_Near not asked for yet
    bool m_bNearDirty = true;
    size_t m_nNearUnseenFrom = 0;   // items from here on were not looked at in finding m_Near
    std::unordered_set<CThumbnailItem*> m_Held;   // items that may hold a thumbnail
    std::unique_ptr<CFolderLister> m_pLister;
    FillKind m_nFill = kFillNone;
    bool m_bRefreshAgain = false;      // asked for while a fill ran
    bool m_bReadDone = false;          // the lister gave its last name
    bool m_bFillChanged = false;       // the refresh under way changed the list
    uint64_t m_nChanges = 0;           // items added, removed or renamed
    uint64_t m_nChangesAtRead = 0;     // when the folder's reading started
    std::deque<std::string> m_Pending;  // names read, not items yet
    std::vector<std::string> m_Listed;  // a refresh's listing as it comes
    int m_nBatchDepth = 0;
    bool m_bLayoutPending = false;
    size_t m_nLayoutFrom = 0;       // of the pending layout
    // What the last whole layout placed the items by: while it holds, a
    // layout from an index leaves the items before it as they are.
    struct LayoutKey {
        int width = -1, cell = 0, cellHeight = 0, spacing = 0, cover = 0;
        bool operator==(const LayoutKey&) const = default;
    };
    LayoutKey m_LaidOutBy;
    bool m_bScrollSizePending = false;
    std::chrono::steady_clock::time_point m_tScrollSized;   // last resize of the form while filling
    int m_nThumbWidth = 100;
    int m_nThumbHeight = 77;
    int m_nMarginLeft = 5, m_nMarginRight = 5, m_nMarginTop = 5, m_nMarginBottom = 5;
    std::vector<std::string> m_MissingOnReload;
    int m_nCoverCount = 0;
    bool m_bShowNames = false;
    QRegion m_CoverRegion;
    QRect m_rcTextCell;
    QRect m_rcFullCell;
    QRect m_rcPainting;  // the form's paint event's rectangle
    QString m_strCoverHead, m_strCoverBody, m_strCoverFull;
    QString m_strThumbTip;   // while a batch lasts
    int m_nColumns = 2;
    ColorRef m_crListBackground = 0;
    QSize m_szScroll {100, 100};
    uint32_t m_nLastKeyFlags = 0;
    CTimerIds* m_pTimers = nullptr;
};

} // namespace fw
