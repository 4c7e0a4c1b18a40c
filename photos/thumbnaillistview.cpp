#include "photos/thumbnaillistview.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "core/filehelpers.h"
#include "platform/qt/postmessage.h"
#include "platform/qt/timerids.h"
#include "photos/photobrowsing.h"
#include "photos/photoquestions.h"
#include "photos/picturemodel.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimerEvent>

#include <algorithm>
#include <filesystem>
#include <climits>
#include <chrono>
#include <functional>

namespace fw {

namespace {

constexpr int kLoadBoxWidth = 160;
constexpr int kTimerLoadNext = 6142;
constexpr int kTimerFillNext = 6143;
constexpr int kTimerNearChanged = 6144;
constexpr int kLoadBoxHeight = 120;
// Reads asked for at a time: enough to keep every reader busy, few enough
// that a scroll moves the reading to the new part at once.
constexpr size_t kReadsAhead = 16;

} // namespace

CThumnailListView::CThumnailListView(QWidget* parent) : CWindowlessHost<CBaseView>(parent)
{
    m_pTimers = new CTimerIds(this);
    m_strCoverHead = AppText("SELECTPHOTO_COVERZONE_HEAD");
    m_strCoverBody = AppText("SELECTPHOTO_COVERZONE_BODY");
    m_strCoverFull = AppText("SELECTPHOTO_COVERZONE_FULL");
    m_crListBackground = AppConfigColor("TOOLVIEW_BGCOLOR");
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setAcceptDrops(false);
    GetForm()->installEventFilter(this);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { NearChanged(); });
}

CThumnailListView::~CThumnailListView()
{
    // Their threads end before the items go.
    m_pLister.reset();
    m_pLoader.reset();
    Clear();
    delete m_pTimers;
}

void CThumnailListView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_szMinimum = QSize(0, 0);
    GetForm()->setMinimumSize(0, 0);
    if (m_nMode == kListSelection) {
        // Drops reach the view through its viewport; the form passes them on.
        setAcceptDrops(true);
        viewport()->setAcceptDrops(true);
        GetForm()->setAcceptDrops(true);
    }
    if (m_nMode == kListToolPanel) {
        IPhotoBrowserHost* host = PhotoBrowserHost();
        if (host && host->GetCachedPhotoSelectionView()) {
            ReloadFromOwner();
        } else {
            std::vector<std::string> recent = PhotoEditorHost().GetRecentFolders();
            if (recent.empty()) {
                const std::string pictures = GetSpecialFolderPath(SpecialFolder::UserPictures);
                if (host && !pictures.empty())
                    host->AddRecentFolder(pictures);
                recent = PhotoEditorHost().GetRecentFolders();
                if (recent.empty() && !pictures.empty())
                    recent.push_back(pictures);
            }
            if (!recent.empty())
                LoadFolder(recent.front());
        }
    }
    UpdateScrollSizes();
}

// ---- Items ---------------------------------------------------------------

CThumbnailItem* CThumnailListView::GetItem(int i) const
{
    return i >= 0 && i < GetItemCount() ? m_Items[static_cast<size_t>(i)].get() : nullptr;
}

std::string CThumnailListView::GetItemFileName(int i) const
{
    const CThumbnailItem* item = GetItem(i);
    return item ? item->GetPath() : std::string();
}

void CThumnailListView::FindItemsByFileName(const std::string& path, std::set<int>& found) const
{
    found.clear();
    for (int i = 0; i < GetItemCount(); ++i)
        if (SamePath(m_Items[static_cast<size_t>(i)]->GetPath(), path))
            found.insert(i);
}

int CThumnailListView::IsItemSelected(int i) const
{
    const CThumbnailItem* item = GetItem(i);
    return item && item->IsSelected() ? 1 : 0;
}

int CThumnailListView::IsItemMarked(int i) const
{
    const CThumbnailItem* item = GetItem(i);
    return item && item->IsMarked() ? 1 : 0;
}

int CThumnailListView::ItemHasImage(int i) const
{
    const CThumbnailItem* item = GetItem(i);
    return item && item->HasImage() ? 1 : 0;
}

const QImage* CThumnailListView::GetItemImage(int i) const
{
    const CThumbnailItem* item = GetItem(i);
    return item && item->HasImage() ? &item->GetImage() : nullptr;
}

void CThumnailListView::SelectItem(int i)
{
    if (CThumbnailItem* item = GetItem(i))
        item->Select();
}

void CThumnailListView::DeselectItem(int i)
{
    if (CThumbnailItem* item = GetItem(i))
        item->Deselect();
}

void CThumnailListView::SelectAll()
{
    for (auto& item : m_Items)
        item->Select();
}

void CThumnailListView::DeselectAll()
{
    for (auto& item : m_Items)
        item->Deselect();
}

void CThumnailListView::SelectRange(int a, int b)
{
    const int lo = std::min(a, b);
    const int hi = std::max(a, b);
    for (int i = 0; i < GetItemCount(); ++i) {
        if (i >= lo && i <= hi)
            m_Items[static_cast<size_t>(i)]->Select();
        else
            m_Items[static_cast<size_t>(i)]->Deselect();
    }
}

int CThumnailListView::GetSelectedCount() const
{
    return static_cast<int>(std::count_if(m_Items.begin(), m_Items.end(), [](const auto& item) {
        return item->IsSelected();
    }));
}

void CThumnailListView::MarkItem(int i)
{
    if (CThumbnailItem* item = GetItem(i))
        item->Mark();
}

void CThumnailListView::UnmarkItem(int i)
{
    if (CThumbnailItem* item = GetItem(i))
        item->Unmark();
}

void CThumnailListView::UnmarkAll()
{
    for (auto& item : m_Items)
        item->Unmark();
}

void CThumnailListView::GetMarkedItems(std::set<int>& marked) const
{
    marked.clear();
    for (int i = 0; i < GetItemCount(); ++i)
        if (m_Items[static_cast<size_t>(i)]->IsMarked())
            marked.insert(i);
}

int CThumnailListView::GetLastMarkedIndex() const
{
    for (int i = GetItemCount() - 1; i >= 0; --i)
        if (m_Items[static_cast<size_t>(i)]->IsMarked())
            return i;
    return -1;
}

void CThumnailListView::CollectFileNames(std::map<int, std::string>& names, int group, int selected) const
{
    names.clear();
    for (int i = 0; i < GetItemCount(); ++i) {
        const CThumbnailItem& item = *m_Items[static_cast<size_t>(i)];
        if (group != -1 && item.GetData1() != group)
            continue;
        if (selected != -1 && (item.IsSelected() ? 1 : 0) != selected)
            continue;
        names[i] = item.GetPath();
    }
}

std::vector<CThumbnailItem*> CThumnailListView::GetItemsOfGroup(int group) const
{
    std::vector<CThumbnailItem*> items;
    for (const auto& item : m_Items)
        if (group == -1 || item->GetData1() == group)
            items.push_back(item.get());
    return items;
}

std::vector<std::unique_ptr<CThumbnailItem>> CThumnailListView::CloneItems() const
{
    std::vector<std::unique_ptr<CThumbnailItem>> copies;
    copies.reserve(m_Items.size());
    for (const auto& item : m_Items)
        copies.push_back(item->Clone());
    return copies;
}

int CThumnailListView::AddFile(const std::string& path)
{
    auto item = std::make_unique<CThumbnailItem>(2);
    item->SetCaption(GetDisplayFileName(path, false));
    item->SetImageFile(path, 0, 0);
    return AddItem(std::move(item), 0);
}

QSize CThumnailListView::CellSize() const
{
    return QSize(m_nThumbWidth + m_nMarginLeft + m_nMarginRight, m_nThumbHeight + m_nMarginTop + m_nMarginBottom);
}

int CThumnailListView::AddItem(std::unique_ptr<CThumbnailItem> owned, int)
{
    if (!owned)
        return GetItemCount();
    ++m_nChanges;
    CThumbnailItem* item = owned.get();
    const int count = GetItemCount();
    const QSize cell = CellSize();
    // In its cell at once (a layout of the list from here on finds it there).
    const QPoint at = CellPosition(static_cast<size_t>(count), ClientWidth());
    const std::string path = item->GetPath();
    const bool hadImage = item->HasImage();
    item->Create(at.x(), at.y(), cell.width(), cell.height(), &Root(), kThumbnailItemIdBase + count);
    item->SetLButtonDownMessage(kMsgItemLButtonDown);
    item->SetLButtonUpMessage(kMsgItemLButtonUp);
    item->SetExtraMessage1(kMsgItemLButtonDown);
    item->SetExtraMessage2(kMsgItemStored);
    item->SetDblClkMessage(kMsgItemDblClk);
    item->SetShowCaption(m_bShowNames);
    item->SetBkColor(m_crListBackground);
    item->SetTextColor(m_crBodyText);
    item->SetSelectionColor(m_crSelection);
    if (m_bShowNames)
        item->SetToolTip(GetDisplayFileName(path, true).c_str(), item->GetId());
    else
        item->SetToolTip(QStringLiteral("%1\r\n\r\n%2")
                             .arg(QString::fromStdString(path), ThumbnailToolTip())
                             .toStdString()
                             .c_str(),
                         item->GetId());
    item->ShowItem();
    m_Items.push_back(std::move(owned));
    if (hadImage)
        m_Held.insert(item);
    if (!hadImage && !path.empty()) {
        item->SetImageFile(path, kLoadBoxWidth, kLoadBoxHeight);
        // Beyond the items the near part was found among it cannot be near:
        // it is read when the view comes to it.
        if (NearDependsOn(static_cast<size_t>(count)))
            QueueThumbnailLoad(item);
    }
    if (GetItemCount() == 1) {
        IPhotoEditorHost& editorHost = PhotoEditorHost();
        if (editorHost.GetCurrentPicturePath().empty())
            editorHost.SetCurrentPicturePath(path);
        if (CMainView* editor = EditorView())
            editor->StartFirstPictureTimer();
    }
    UpdateScrollSizes();
    return GetItemCount();
}

QString CThumnailListView::ThumbnailToolTip()
{
    // Looked up once for a batch of items (a folder of thousands).
    if (m_nBatchDepth == 0 || m_strThumbTip.isNull())
        m_strThumbTip = AppText("TOOLVIEW_TOOLTIP_THUMBNAIL");
    return m_strThumbTip;
}

CThumnailListView::LayoutBatch::LayoutBatch(CThumnailListView& list) : m_List(list)
{
    ++m_List.m_nBatchDepth;
}

CThumnailListView::LayoutBatch::~LayoutBatch()
{
    if (--m_List.m_nBatchDepth > 0)
        return;
    m_List.m_strThumbTip = QString();
    if (m_List.m_bScrollSizePending)
        m_List.UpdateScrollSizes();
    if (m_List.m_bLayoutPending)
        m_List.LayoutItems(m_List.m_nLayoutFrom);
    m_List.ScheduleThumbnails();
}

int CThumnailListView::RenameItem(int i, const std::string& newPath)
{
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return -1;
    ++m_nChanges;
    item->SetCaption(GetDisplayFileName(newPath, false));
    item->SetImageFile(newPath, kLoadBoxWidth, kLoadBoxHeight);
    QueueThumbnailLoad(item);
    return 0;
}

void CThumnailListView::ReloadItemImage(int i, bool now)
{
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return;
    // Read ahead of the others when the picture was changed where the
    // customer looks; never on this thread.
    item->SetImageFile(item->GetPath(), kLoadBoxWidth, kLoadBoxHeight);
    QueueThumbnailLoad(item, now);
}

int CThumnailListView::RemoveItem(int i, bool quiet)
{
    CThumbnailItem* item = GetItem(i);
    if (!item)
        return -1;
    ++m_nChanges;
    item->HideItem();
    ForgetQueued(item);
    Root().RemoveChild(item);
    NearChanged();
    m_Held.erase(item);
    m_Items.erase(m_Items.begin() + i);
    RenumberItems();
    if (!quiet)
        AfterChange();
    return 0;
}

void CThumnailListView::Remove(int index)
{
    RemoveItem(index, false);
}

void CThumnailListView::Add(const std::string& path)
{
    AddFile(path);
    LayoutItems();
}

std::vector<std::string> CThumnailListView::GetSelectedPaths() const
{
    std::vector<std::string> paths;
    for (const auto& item : m_Items)
        if (item->IsSelected())
            paths.push_back(item->GetPath());
    return paths;
}

int CThumnailListView::AddBeside(int index, const std::string& path)
{
    AddFile(path);
    const int last = GetItemCount() - 1;
    const int at = index >= 0 && index < last ? index + 1 : last;
    if (at != last) {
        std::rotate(m_Items.begin() + at, m_Items.end() - 1, m_Items.end());
        if (m_nAnchor >= at)
            ++m_nAnchor;
        RenumberItems(at);
    }
    AfterChange();
    return at;
}

void CThumnailListView::RemoveSelectedAndShowNext()
{
    int shown = GetLastMarkedIndex();
    for (int i = GetItemCount() - 1; i >= 0; --i)
        if (m_Items[static_cast<size_t>(i)]->IsSelected())
            RemoveItem(i, true);
    RenumberItems();
    shown = std::min(shown, GetItemCount() - 1);
    if (shown >= 0)
        if (CMainView* editor = EditorView())
            editor->LoadPicture(GetItemFileName(shown));
    AfterChange();
}

void CThumnailListView::DeleteSelectedFiles()
{
    for (int i = GetItemCount() - 1; i >= 0; --i) {
        CThumbnailItem& item = *m_Items[static_cast<size_t>(i)];
        if (!item.IsSelected())
            continue;
        if (RemoveFile(item.GetPath()) != 0)
            item.Deselect();
    }
    RemoveSelectedAndShowNext();
}

void CThumnailListView::Clear()
{
    StopFill();
    if (m_pLoader) {
        m_pLoader->CancelAll();
        FollowUnsent();
    }
    m_Waiting.clear();
    m_TicketOf.clear();
    m_Held.clear();
    NearChanged();
    for (auto& item : m_Items) {
        item->HideItem();
        Root().RemoveChild(item.get());
    }
    m_Items.clear();
    // The anchor named an item of the old list.
    m_nAnchor = -1;
    m_strFolder.clear();
    GetForm()->update();
    UpdateScrollSizes();
}

void CThumnailListView::LoadFolder(const std::string& folder)
{
    if (folder.empty())
        return;
    Clear();
    m_strFolder = folder;
    const bool tree = folder.back() == '/' || folder.back() == '\\';
    if (!tree) {
        StartReading(folder, false, kFillLoad);
        return;
    }
    std::string root = folder;
    while (root.size() > 1 && (root.back() == '/' || root.back() == '\\'))
        root.pop_back();
    // The whole file system is never walked.
    if (root != "/" && !root.empty()) {
        StartReading(root, true, kFillLoad);
        return;
    }
    m_nFill = kFillLoad;
    FinishFill();
}

bool CThumnailListView::RefreshFolder()
{
    // A drive's whole tree is not walked again at every view start; a card's
    // pictures do not change while it is shown.
    if (m_strFolder.empty() || m_strFolder.back() == '/' || m_strFolder.back() == '\\')
        return false;
    // A reading under way may have passed the change: one more follows it.
    if (m_nFill != kFillNone) {
        m_bRefreshAgain = true;
        return true;
    }
    StartReading(m_strFolder, false, kFillRefresh);
    return true;
}

void CThumnailListView::ShowFolder(const std::string& folder)
{
    if (!folder.empty() && folder == m_strFolder && RefreshFolder())
        return;
    LoadFolder(folder);
}

void CThumnailListView::StartReading(const std::string& folder, bool tree, FillKind kind)
{
    // Told from the worker: only a posted message reaches the window.
    if (!m_pLister)
        m_pLister = std::make_unique<CFolderLister>([this] { PostWindowMessage(this, kMsgFolderRead); });
    m_Pending.clear();
    m_Listed.clear();
    m_bReadDone = false;
    m_bFillChanged = false;
    m_nChangesAtRead = m_nChanges;
    m_nFill = kind;
    if (kind == kFillLoad)
        viewport()->setCursor(Qt::BusyCursor);
    m_pLister->Start(folder, tree);
}

void CThumnailListView::StopFill()
{
    if (m_pLister)
        m_pLister->Cancel();
    m_pTimers->KillTimer(kTimerFillNext);
    m_nFill = kFillNone;
    m_bRefreshAgain = false;
    m_Pending.clear();
    m_Listed.clear();
    viewport()->unsetCursor();
}

size_t CThumnailListView::ApplyListing(std::vector<std::string>& listed)
{
    // Both in path order (the list as LoadFolder filled it): one walk finds
    // what came and went, without a set of every path.
    std::vector<CThumbnailItem*> shown;
    shown.reserve(m_Items.size());
    for (const auto& item : m_Items)
        shown.push_back(item.get());
    const auto byPath = [](const CThumbnailItem* a, const CThumbnailItem* b) {
        return PictureNameLess(a->GetPath(), b->GetPath());
    };
    if (!std::is_sorted(shown.begin(), shown.end(), byPath))
        std::sort(shown.begin(), shown.end(), byPath);
    std::unordered_set<const CThumbnailItem*> gone;
    for (size_t a = 0, b = 0; a < listed.size() || b < shown.size();) {
        // Most are still there: equal paths are told apart at once, without
        // the ordering's look for each name's extension.
        if (a < listed.size() && b < shown.size() && listed[a] == shown[b]->GetPath()) {
            ++a, ++b;
            continue;
        }
        if (b == shown.size() || (a < listed.size() && PictureNameLess(listed[a], shown[b]->GetPath())))
            m_Pending.push_back(std::move(listed[a++]));
        else if (a == listed.size() || PictureNameLess(shown[b]->GetPath(), listed[a]))
            gone.insert(shown[b++]);
        else
            ++a, ++b;
    }
    size_t first = m_Items.size();
    if (gone.empty())
        return first;
    // One pass keeps the others in order.
    std::vector<std::unique_ptr<CThumbnailItem>> kept;
    kept.reserve(m_Items.size() - gone.size());
    int anchor = -1;   // the anchor's item keeps it where it goes
    for (size_t i = 0; i < m_Items.size(); ++i) {
        CThumbnailItem* item = m_Items[i].get();
        if (!gone.count(item)) {
            if (static_cast<int>(i) == m_nAnchor)
                anchor = static_cast<int>(kept.size());
            kept.push_back(std::move(m_Items[i]));
            continue;
        }
        item->HideItem();
        ForgetQueued(item);
        m_Held.erase(item);
        Root().RemoveChild(item);
        first = std::min(first, i);
    }
    NearChanged();
    m_Items = std::move(kept);
    m_nAnchor = anchor;
    return first;
}

void CThumnailListView::OnFillStep()
{
    if (m_nFill == kFillNone || !m_pLister)
        return;
    // A step's share, as for the thumbnails: the window paints and answers
    // the mouse between two. Small: on a busy machine a step's time on the
    // wall clock is a multiple of it, the more so the longer it holds a
    // core (a step of a few hundred items; a step ends with little to do).
    constexpr auto kBudget = std::chrono::microseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    const LayoutBatch batch(*this);
    // Items appended at the end come with their ids; any other change
    // renumbers from the first item it touched.
    const size_t appendFrom = m_Items.size();
    size_t renumberFrom = appendFrom;
    for (;;) {
        if (m_Pending.empty() && !m_bReadDone) {
            if (m_nFill == kFillLoad) {
                CFolderLister::Batch read = m_pLister->Take(1024);
                for (std::string& path : read.paths)
                    m_Pending.push_back(std::move(path));
                m_bReadDone = read.done;
            } else {
                // A refresh compares the whole listing with the list.
                CFolderLister::Batch read = m_pLister->Take(SIZE_MAX);
                if (m_Listed.empty())
                    m_Listed.swap(read.paths);
                else
                    m_Listed.insert(m_Listed.end(), std::make_move_iterator(read.paths.begin()),
                                    std::make_move_iterator(read.paths.end()));
                m_bReadDone = read.done;
                if (read.done && m_nChanges != m_nChangesAtRead) {
                    // Pictures came, went or were renamed through the list
                    // while the folder was read: the names may be older.
                    StartReading(m_strFolder, false, kFillRefresh);
                    return;
                }
                if (read.done && !read.failed) {
                    // A folder that went away (a stick pulled out) leaves
                    // the list as it is.
                    const size_t count = m_Items.size();
                    const size_t removedFrom = ApplyListing(m_Listed);
                    if (m_Items.size() != count) {
                        m_bFillChanged = true;
                        renumberFrom = std::min(renumberFrom, removedFrom);
                    }
                }
                m_Listed.clear();
            }
        }
        if (m_Pending.empty())
            break;
        for (int n = 0; n < 8 && !m_Pending.empty(); ++n) {
            std::string path = std::move(m_Pending.front());
            m_Pending.pop_front();
            if (m_nFill == kFillLoad) {
                AddFile(path);
                continue;
            }
            // Placed in folder order: the list is sorted by path as listed.
            const auto at = std::lower_bound(m_Items.begin(), m_Items.end(), path, [](const auto& item, const std::string& p) {
                return PictureNameLess(item->GetPath(), p);
            });
            const size_t index = static_cast<size_t>(at - m_Items.begin());
            AddFile(path);
            std::rotate(m_Items.begin() + static_cast<std::ptrdiff_t>(index), m_Items.end() - 1, m_Items.end());
            renumberFrom = std::min(renumberFrom, index);
            if (m_nAnchor >= static_cast<int>(index))
                ++m_nAnchor;
            m_bFillChanged = true;
        }
        if (std::chrono::steady_clock::now() - start >= kBudget)
            break;
    }
    // Items moved up or down: their ids and places follow; the items
    // before the first one changed stay where they are.
    if (renumberFrom != appendFrom)
        RenumberItems(static_cast<int>(renumberFrom));
    if (renumberFrom != appendFrom || m_Items.size() != appendFrom) {
        UpdateScrollSizes();
        LayoutItems(renumberFrom);
    }
    if (m_bReadDone && m_Pending.empty()) {
        m_pTimers->KillTimer(kTimerFillNext);
        FinishFill();
        return;
    }
    // The next step comes with the loop's next pass (a timer); with nothing
    // read yet the reader's message brings it.
    if (!m_Pending.empty() || m_pLister->Rearm())
        m_pTimers->SetTimer(kTimerFillNext, 0);
    else
        m_pTimers->KillTimer(kTimerFillNext);
}

void CThumnailListView::FinishFill()
{
    const FillKind kind = m_nFill;
    m_nFill = kFillNone;
    if (m_bScrollSizePending)
        UpdateScrollSizes();
    viewport()->unsetCursor();
    if (kind == kFillLoad || m_bFillChanged) {
        PostToMainView(kMsgThumbnailFolderLoaded);
        if (CFramewrightApp* app = GetFramewrightApp(); app && kind == kFillLoad)
            app->WriteLog("CThumnailListView: the list shows " + m_strFolder + " with " +
                          std::to_string(GetItemCount()) + " pictures");
    }
    m_bFillChanged = false;
    if (m_bRefreshAgain) {
        m_bRefreshAgain = false;
        RefreshFolder();
    }
}

void CThumnailListView::AddFolderTree(const std::string& folder)
{
    const LayoutBatch batch(*this);
    WalkFolderTree(folder, [this](std::vector<std::string>&& paths) {
        for (const std::string& path : paths)
            AddFile(path);
    });
}

void CThumnailListView::SetThumbSize(int width, int height)
{
    if (width == m_nThumbWidth && height == m_nThumbHeight)
        return;
    m_nThumbWidth = width;
    m_nThumbHeight = height;
    const QSize cell = CellSize();
    for (auto& item : m_Items)
        item->SetSize(cell.width(), cell.height());
    const int pitch = cell.width() + m_nSpacing;
    const int w = ClientWidth();
    m_nColumns = w > 0 && pitch > 0 ? std::max(1, w / pitch) : 1;
    LayoutItems();
    UpdateScrollSizes();
}

void CThumnailListView::SetCoverCount(int n)
{
    m_nCoverCount = n;
    GetForm()->update();
}

void CThumnailListView::ReloadFromOwner()
{
    const LayoutBatch batch(*this);
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (m_nMode == kListToolPanel) {
        CBaseView* selection = host ? host->GetCachedPhotoSelectionView() : nullptr;
        if (auto* owner = dynamic_cast<IPhotoItemSource*>(selection)) {
            Clear();
            for (auto& copy : owner->GetPhotoItems())
                AddItem(std::move(copy), 0);
        }
        UpdateColumns(ClientWidth());
    } else if (m_nMode == kListSelection) {
        CBaseView* designer = host ? host->GetCachedProductView() : nullptr;
        IProductViewsLink* link = ProductViewsLink();
        if (designer && link) {
            Clear();
            m_MissingOnReload.clear();
            for (const ProductPhoto& photo : link->GetPhotoItems(designer)) {
                // Renamed or deleted since it was chosen: no tile, but named.
                std::error_code ec;
                if (!std::filesystem::is_regular_file(photo.path, ec)) {
                    m_MissingOnReload.push_back(photo.path);
                    continue;
                }
                auto item = std::make_unique<CThumbnailItem>(2);
                item->SetCaption(GetDisplayFileName(photo.path, false));
                item->SetImageFile(photo.path, 0, 0);
                // The cover's photos stay in the cover box.
                item->SetData(photo.group, 0);
                AddItem(std::move(item), 0);
            }
        }
    } else {
        return;
    }
    UpdateScrollSizes();
    LayoutItems();
}

std::vector<CThumbnailItem*> CThumnailListView::RemoveSelectedItems()
{
    std::vector<CThumbnailItem*> taken;
    for (auto& item : m_Items)
        if (item->IsSelected()) {
            item->Deselect();
            taken.push_back(item.get());
        }
    return taken;
}

std::vector<std::string> CThumnailListView::TakeSelectedFileNames()
{
    std::vector<std::string> names;
    for (auto& item : m_Items)
        if (item->IsSelected()) {
            names.push_back(item->GetPath());
            item->Deselect();
        }
    return names;
}

void CThumnailListView::MoveItemTo(CThumbnailItem* item, bool inside, int x, int y)
{
    auto found = std::find_if(m_Items.begin(), m_Items.end(), [item](const auto& p) { return p.get() == item; });
    if (found == m_Items.end())
        return;
    const QSize cell = CellSize();
    const int columns = std::max(1, m_nColumns);
    int t = x / (cell.width() + m_nSpacing) + (y / (cell.height() + m_nSpacing)) * columns;
    std::unique_ptr<CThumbnailItem> moved = std::move(*found);
    m_Items.erase(found);
    std::vector<std::unique_ptr<CThumbnailItem>> cover, others;
    for (auto& p : m_Items)
        (p->GetData1() == 1 ? cover : others).push_back(std::move(p));
    m_Items.clear();
    std::vector<std::unique_ptr<CThumbnailItem>> newCover, newOthers;
    auto place = [&](std::unique_ptr<CThumbnailItem> p) {
        if (static_cast<int>(newCover.size()) < m_nCoverCount) {
            p->SetData(1, p->GetData2());
            newCover.push_back(std::move(p));
        } else {
            p->SetData(0, p->GetData2());
            newOthers.push_back(std::move(p));
        }
    };
    if (inside) {
        const int position = t - 1;
        bool inserted = false;
        for (int i = 0; i < static_cast<int>(cover.size()); ++i) {
            if (i == position && !inserted) {
                place(std::move(moved));
                inserted = true;
            }
            place(std::move(cover[static_cast<size_t>(i)]));
        }
        if (!inserted)
            place(std::move(moved));
        for (auto& p : others)
            newOthers.push_back(std::move(p));
    } else {
        if (m_nCoverCount > 0)
            t -= m_nCoverCount + 2;
        newCover = std::move(cover);
        newOthers = std::move(others);
        moved->SetData(0, moved->GetData2());
        const int at = std::clamp(t, 0, static_cast<int>(newOthers.size()));
        newOthers.insert(newOthers.begin() + at, std::move(moved));
    }
    for (auto& p : newCover)
        m_Items.push_back(std::move(p));
    for (auto& p : newOthers)
        m_Items.push_back(std::move(p));
    RenumberItems();
}

void CThumnailListView::DropFileAt(const std::string& path, bool inside, int x, int y)
{
    AddFile(path);
    MoveItemTo(m_Items.back().get(), inside, x, y);
}

void CThumnailListView::OnDropImage(QPoint content, bool copy)
{
    if (m_nMode != kListSelection)
        return;
    const bool inside = !m_CoverRegion.isEmpty() && m_CoverRegion.contains(content);
    if (!copy) {
        for (CThumbnailItem* item : RemoveSelectedItems())
            MoveItemTo(item, inside, content.x(), content.y());
    } else {
        const std::vector<std::string> names = TakeSelectedFileNames();
        DeselectAll();
        for (const std::string& path : names)
            DropFileAt(path, inside, content.x(), content.y());
    }
    UpdateScrollSizes();
    LayoutItems();
}

void CThumnailListView::ScrollBy(int dx, int dy)
{
    horizontalScrollBar()->setValue(std::max(0, horizontalScrollBar()->value() + dx));
    verticalScrollBar()->setValue(std::max(0, verticalScrollBar()->value() + dy));
}

void CThumnailListView::RenumberItems(int from)
{
    for (int i = std::max(0, from); i < GetItemCount(); ++i) {
        CThumbnailItem& item = *m_Items[static_cast<size_t>(i)];
        const int id = kThumbnailItemIdBase + i;
        // An item made already takes only its new id: creating it again
        // looked it up among the root's children, a few ms at 24,000.
        if (item.IsCreated()) {
            item.SetCommandId(id);
            continue;
        }
        const QPoint at = item.GetPosition();
        const QSize size = item.GetSize();
        item.Create(at.x(), at.y(), size.width(), size.height(), &Root(), id);
    }
    // An anchor beyond the list names nothing any more.
    if (m_nAnchor >= GetItemCount())
        m_nAnchor = -1;
}

void CThumnailListView::AfterChange()
{
    UpdateScrollSizes();
    LayoutItems();
}

int CThumnailListView::ClientWidth() const
{
    return viewport()->width();
}

void CThumnailListView::UpdateColumns(int w)
{
    const int pitch = CellSize().width() + m_nSpacing;
    int columns = 2;
    if (w > 0 && pitch > 0) {
        columns = std::max(1, w / pitch);
        if (w >= pitch * (columns + 1) - m_nSpacing)
            ++columns;
    }
    if (columns != m_nColumns) {
        m_nColumns = columns;
        LayoutItems();
    }
    UpdateScrollSizes();
}

void CThumnailListView::UpdateScrollSizes()
{
    if (m_nBatchDepth > 0) {
        m_bScrollSizePending = true;
        return;
    }
    // While a folder fills, the form grows a few times a second, not at
    // every step: each resize repaints the scroll bar, and the toolkit
    // paints its groove on other threads while the window waits for them.
    const auto now = std::chrono::steady_clock::now();
    if (m_nFill == kFillLoad && m_szScroll.height() > viewport()->height()
        && now - m_tScrollSized < std::chrono::milliseconds(250)) {
        m_bScrollSizePending = true;
        return;
    }
    m_tScrollSized = now;
    m_bScrollSizePending = false;
    int n = GetItemCount();
    const QSize cell = CellSize();
    if (n > 0) {
        if (m_nCoverCount > 0) {
            const int inCover = static_cast<int>(GetItemsOfGroup(1).size());
            n += m_nCoverCount - inCover + 2;
        }
        const int columns = std::max(1, m_nColumns);
        const int rows = (n + columns - 1) / columns;
        m_szScroll = QSize(100, rows * cell.height() + (rows - 1) * m_nSpacing);
    } else {
        m_szScroll = QSize(100, 100);
    }
    GetForm()->setMinimumSize(m_szScroll);
}

QPoint CThumnailListView::CellPosition(size_t index, int width) const
{
    // As many cells as fit in the width, at least one.
    const QSize cell = CellSize();
    const int pitchX = cell.width() + m_nSpacing;
    const int columns = width >= cell.width() && pitchX > 0 ? 1 + (width - cell.width()) / pitchX : 1;
    const auto column = static_cast<int>(index % static_cast<size_t>(columns));
    const auto row = static_cast<int>(index / static_cast<size_t>(columns));
    return QPoint(column * pitchX, row * (cell.height() + m_nSpacing));
}

void CThumnailListView::LayoutItems(size_t from)
{
    if (m_nBatchDepth > 0) {
        m_nLayoutFrom = m_bLayoutPending ? std::min(m_nLayoutFrom, from) : from;
        m_bLayoutPending = true;
        return;
    }
    m_bLayoutPending = false;
    const int W = ClientWidth();
    const QSize cell = CellSize();
    // A cover zone, or another width, cell or spacing than the last whole
    // layout's, places every item again.
    const LayoutKey key {W, cell.width(), cell.height(), m_nSpacing, std::max(0, m_nCoverCount)};
    if (key != m_LaidOutBy || m_nCoverCount > 0)
        from = 0;
    m_LaidOutBy = key;
    m_CoverRegion = QRegion();
    m_rcTextCell = QRect();
    m_rcFullCell = QRect();
    if (m_Items.empty()) {
        GetForm()->update();
        return;
    }
    const int cw = cell.width(), ch = cell.height(), s = m_nSpacing;
    // Moved without repainting each: the form repaints once at the end.
    const auto Place = [](CThumbnailItem& item, int x, int y, int w, int h) {
        if (item.GetPosition() != QPoint(x, y))
            item.MoveTo(x, y);
        if (item.GetSize() != QSize(w, h))
            item.SetSize(w, h);
    };
    if (from > 0) {
        // The items from there on, in their cells by index; the part in
        // view from the first of them down repaints, and the items near
        // the view are found again only when these may be among them.
        for (size_t i = from; i < m_Items.size(); ++i) {
            const QPoint at = CellPosition(i, W);
            Place(*m_Items[i], at.x(), at.y(), cw, ch);
        }
        if (NearDependsOn(from))
            NearChanged();
        QRect changed = VisibleContentRect();
        changed.setTop(std::max(changed.top(), CellPosition(from, W).y()));
        if (changed.isValid())
            GetForm()->update(changed);
        return;
    }
    if (m_nCoverCount <= 0) {
        int x = 0, y = 0;
        for (auto& item : m_Items) {
            if (x > 0 && x + cw > W) {
                x = 0;
                y += ch + s;
            }
            Place(*item, x, y, cw, ch);
            x += cw + s;
        }
    } else {
        const int start = s / 2;
        int x = start, y = start;
        auto next = [&] {
            x += cw + s;
            if (x + cw > W && x != start) {
                x = start;
                y += ch + s;
            }
        };
        auto zoneCell = [&](const QRect& r) {
            m_CoverRegion += QRect(0, 0, r.right() + 1 + s / 2, r.bottom() + 1 + s / 2);
        };
        m_rcTextCell = QRect(x, y, cw, ch);
        zoneCell(m_rcTextCell);
        next();
        const std::vector<CThumbnailItem*> cover = GetItemsOfGroup(1);
        for (int slot = 0; slot < m_nCoverCount; ++slot) {
            if (slot < static_cast<int>(cover.size()))
                Place(*cover[static_cast<size_t>(slot)], x, y, cw, ch);
            zoneCell(QRect(x, y, cw, ch));
            next();
        }
        m_rcFullCell = QRect(x, y, cw, ch);
        zoneCell(m_rcFullCell);
        next();
        for (auto& item : m_Items) {
            if (item->GetData1() == 1)
                continue;
            Place(*item, x, y, cw, ch);
            next();
        }
    }
    NearChanged();
    GetForm()->update();
}

QRect CThumnailListView::VisibleContentRect() const
{
    return QRect(-GetForm()->pos(), viewport()->size());
}

void CThumnailListView::OnDraw(QPainter& painter)
{
    // Only the cells being painted are drawn: the form holds the whole list.
    const QRect area = m_rcPainting.isNull() ? VisibleContentRect() : m_rcPainting;
    m_rcPainting = QRect();
    painter.fillRect(area, ToQColor(m_crListBackground));
    // Only the rows in the area are looked at: a folder has thousands.
    size_t from = 0, to = 0;
    if (ItemRange(area, from, to)) {
        for (size_t i = from; i < to; ++i)
            if (m_Items[i]->IsVisible() && area.intersects(m_Items[i]->GetRectInHost()))
                m_Items[i]->Draw(&painter);
    } else {
        Root().DrawChildren(&painter, &area);
    }
    if (m_nCoverCount <= 0 || m_CoverRegion.isEmpty())
        return;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    QPainterPath outline;
    outline.addRegion(m_CoverRegion);
    painter.setPen(QPen(Qt::white, 3));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(outline.simplified());
    QFont font(QString::fromStdString(AppConfigValue("NORM_FONT")));
    font.setPixelSize(std::max(4, CellSize().height() / 12));
    painter.setPen(ToQColor(m_crBodyText));
    QFont bold = font;
    bold.setBold(true);
    const QRect t = m_rcTextCell;
    painter.setFont(bold);
    painter.drawText(QRect(t.left(), t.top(), t.width(), t.height() / 2 - 5),
                     Qt::AlignHCenter | Qt::AlignBottom | Qt::TextWordWrap, m_strCoverHead);
    painter.setFont(font);
    painter.drawText(QRect(t.left(), t.top() + t.height() / 2 + 5, t.width(), t.height() / 2 - 5),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, m_strCoverBody);
    if (static_cast<int>(GetItemsOfGroup(1).size()) >= m_nCoverCount)
        painter.drawText(m_rcFullCell, Qt::AlignCenter | Qt::TextWordWrap, m_strCoverFull);
    painter.restore();
}

// ---- Mouse -----------------------------------------------------------------

int CThumnailListView::IndexOfId(uintptr_t id) const
{
    const int index = static_cast<int>(id) - kThumbnailItemIdBase;
    return index >= 0 && index < GetItemCount() ? index : -1;
}

void CThumnailListView::OnItemLButtonDown(int index, uint32_t keyFlags)
{
    if (!GetItem(index))
        return;
    const bool shift = keyFlags & kMkShift;
    const bool ctrl = keyFlags & kMkControl;
    if (!shift)
        m_nAnchor = index;
    if (ctrl)
        return;
    if (shift && m_nAnchor >= 0 && m_nAnchor < GetItemCount()) {
        SelectRange(m_nAnchor, index);
        return;
    }
    if (!m_Items[static_cast<size_t>(index)]->IsSelected()) {
        DeselectAll();
        SelectItem(index);
    }
}

void CThumnailListView::OnItemLButtonUp(int index, uint32_t keyFlags)
{
    CThumbnailItem* item = GetItem(index);
    if (!item)
        return;
    if (keyFlags & kMkControl) {
        if (item->IsSelected())
            item->Deselect();
        else
            item->Select();
        return;
    }
    if ((keyFlags & kMkShift) && m_nAnchor >= 0 && m_nAnchor < GetItemCount())
        return;
    DeselectAll();
    SelectItem(index);
}

void CThumnailListView::OnItemDblClk(int index)
{
    if (!GetItem(index))
        return;
    if (m_nMode == kListSelection)
        EditInPlace(index);
    else
        PostToMainView(kMsgThumbnailEdit, static_cast<uintptr_t>(index));
}

void CThumnailListView::mousePressEvent(QMouseEvent* e)
{
    m_nLastKeyFlags = CWindowlessHostCore::KeyFlags(e);
    // A right click outside the selection makes that picture the selection
    // before its menu opens: the menu's commands act on what was pointed at.
    if (e->button() == Qt::RightButton) {
        const QPoint content = e->position().toPoint() + HostScrollPosition(this);
        for (int i = 0; i < GetItemCount(); ++i) {
            CThumbnailItem* item = m_Items[static_cast<size_t>(i)].get();
            if (item->IsVisible() && item->GetRectInHost().contains(content)) {
                if (!item->IsSelected()) {
                    DeselectAll();
                    SelectItem(i);
                    m_nAnchor = i;
                }
                break;
            }
        }
    }
    CWindowlessHost<CBaseView>::mousePressEvent(e);
}

void CThumnailListView::mouseReleaseEvent(QMouseEvent* e)
{
    m_nLastKeyFlags = CWindowlessHostCore::KeyFlags(e);
    CWindowlessHost<CBaseView>::mouseReleaseEvent(e);
}

void CThumnailListView::contextMenuEvent(QContextMenuEvent* e)
{
    // Over an item the item's own menu runs; the background shows the
    // editor's menu.
    const QPoint content = e->pos() + HostScrollPosition(this);
    for (auto& item : m_Items)
        if (item->IsVisible() && item->GetRectInHost().contains(content))
            return;
    if (CMainView* editor = EditorView())
        QApplication::sendEvent(editor, e);
}

void CThumnailListView::dragEnterEvent(QDragEnterEvent* e)
{
    if (m_nMode == kListSelection && e->mimeData()->hasFormat(QString::fromLatin1(DragFormatName(kDragFormatImage))))
        e->acceptProposedAction();
    else
        e->ignore();
}

void CThumnailListView::dragMoveEvent(QDragMoveEvent* e)
{
    if (m_nMode == kListSelection)
        e->acceptProposedAction();
}

void CThumnailListView::dropEvent(QDropEvent* e)
{
    if (m_nMode != kListSelection)
        return;
    // The scroll area hands the viewport's event on: viewport coordinates.
    const QPoint content = e->position().toPoint() + HostScrollPosition(this);
    OnDropImage(content, e->modifiers() & Qt::ControlModifier);
    e->acceptProposedAction();
}

// ---- Loading -------------------------------------------------------------------

CThumbnailLoader& CThumnailListView::Loader()
{
    // Told from a worker thread: only a posted message reaches the window.
    if (!m_pLoader)
        m_pLoader = std::make_unique<CThumbnailLoader>([this] { PostWindowMessage(this, kMsgLoadNextThumbnail); });
    return *m_pLoader;
}

void CThumnailListView::QueueThumbnailLoad(CThumbnailItem* item, bool urgent)
{
    if (!item || !item->HasPendingImage())
        return;
    ForgetQueued(item);
    if (!urgent) {
        // In its turn, by its distance from the view; a batch (a folder)
        // works that out once when it ends.
        NearChanged();
        if (m_nBatchDepth == 0)
            ScheduleThumbnails();
        return;
    }
    const uint64_t ticket = Loader().Request(item->GetPath(), kLoadBoxWidth, kLoadBoxHeight, true);
    m_Waiting[ticket] = item;
    m_TicketOf[item] = ticket;
    FollowUnsent();
}

void CThumnailListView::OnLoadNextThumbnail()
{
    if (!m_pLoader)
        return;
    // A step's share: the window paints and answers the mouse between two.
    // A millisecond, as a fill step's: with the paint the pass stays within
    // the turn a busy machine's scheduler gives a thread (about 3 ms); a
    // pass longer than that waits behind every busy thread's turn.
    constexpr auto kBudget = std::chrono::microseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    bool tookAny = false;
    do {
        std::vector<CThumbnailLoader::Result> results = m_pLoader->Take(16);
        if (results.empty())
            break;
        tookAny = true;
        for (CThumbnailLoader::Result& result : results) {
            const auto it = m_Waiting.find(result.ticket);
            if (it == m_Waiting.end())
                continue;
            CThumbnailItem* item = it->second;
            m_Waiting.erase(it);
            m_TicketOf.erase(item);
            if (!result.image.isNull())
                m_Held.insert(item);
            item->SetThumbnail(std::move(result.image));
        }
    } while (std::chrono::steady_clock::now() - start < kBudget);
    ScheduleThumbnails();
    // The next step comes with the loop's next pass (a timer), never within
    // this one: a message posted now would be handled before the paint. When
    // nothing could be taken (a worker held the loader's lock), a moment
    // later rather than in a busy loop.
    if (m_pLoader->Rearm() || m_pLoader->HasUnsent())
        m_pTimers->SetTimer(kTimerLoadNext, tookAny ? 0 : 1);
    else
        m_pTimers->KillTimer(kTimerLoadNext);
}

void CThumnailListView::FollowUnsent()
{
    // What the loader could not hand over yet goes with the next step.
    if (m_pLoader && m_pLoader->HasUnsent() && !m_pTimers->IsActive(kTimerLoadNext))
        m_pTimers->SetTimer(kTimerLoadNext, 1);
}

void CThumnailListView::NearChanged()
{
    // Items may have gone: none of the old ones is touched again.
    m_bNearDirty = true;
    m_Near.clear();
    m_nNearNext = 0;
    if (m_nBatchDepth == 0 && !m_pTimers->IsActive(kTimerNearChanged))
        m_pTimers->SetTimer(kTimerNearChanged, 0);
}

void CThumnailListView::ScheduleThumbnails()
{
    if (m_nBatchDepth > 0)
        return;
    if (m_bNearDirty)
        FindNearItems();
    AskNearest();
}

bool CThumnailListView::ItemRange(const QRect& area, size_t& from, size_t& to) const
{
    if (m_nCoverCount > 0)
        return false;
    // Rows follow the index: the first cell reaching into area, the first
    // below it.
    const auto first = std::partition_point(m_Items.begin(), m_Items.end(), [&](const auto& item) {
        return item->GetRectInHost().bottom() < area.top();
    });
    const auto end = std::partition_point(first, m_Items.end(), [&](const auto& item) {
        return item->GetRectInHost().top() <= area.bottom();
    });
    from = static_cast<size_t>(first - m_Items.begin());
    to = static_cast<size_t>(end - m_Items.begin());
    return true;
}

void CThumnailListView::FindNearItems()
{
    m_bNearDirty = false;
    m_pTimers->KillTimer(kTimerNearChanged);
    m_Near.clear();
    m_nNearNext = 0;
    const QRect view = VisibleContentRect();
    size_t from = 0, to = 0;
    if (ItemRange(view, from, to)) {
        // Those in view, then row by row outward, below first on a tie:
        // only the part held is looked at, however long the list.
        const size_t held = std::min(m_Items.size(), std::max<size_t>(kHeldThumbnails, 2 * (to - from)));
        m_Near.reserve(held);
        for (size_t i = from; i < to && m_Near.size() < held; ++i)
            m_Near.push_back(m_Items[i].get());
        size_t up = from, down = to;
        while (m_Near.size() < held) {
            const int above = up > 0 ? view.top() - m_Items[up - 1]->GetRectInHost().bottom() : INT_MAX;
            const int below = down < m_Items.size() ? m_Items[down]->GetRectInHost().top() - view.bottom() : INT_MAX;
            m_Near.push_back(below <= above ? m_Items[down++].get() : m_Items[--up].get());
        }
        // The item below the last one taken was looked at, none after it:
        // items changed beyond it change nothing here, unless the list's
        // end was reached.
        m_nNearUnseenFrom = down < m_Items.size() ? down + 1 : SIZE_MAX;
    } else {
        // Distance from the view in pixels, rows before columns; the index
        // breaks ties, so the view reads from its top left.
        struct Place {
            int64_t distance;
            CThumbnailItem* item;
        };
        std::vector<Place> places;
        places.reserve(m_Items.size());
        size_t inView = 0;
        for (size_t i = 0; i < m_Items.size(); ++i) {
            CThumbnailItem* item = m_Items[i].get();
            const QRect r = item->GetRectInHost();
            const int dy = std::max({0, r.top() - view.bottom(), view.top() - r.bottom()});
            const int dx = std::max({0, r.left() - view.right(), view.left() - r.right()});
            inView += dx == 0 && dy == 0;
            places.push_back({((int64_t {dy} * 4 + dx) << 32) | static_cast<int64_t>(i), item});
        }
        const size_t held = std::min(places.size(), std::max<size_t>(kHeldThumbnails, 2 * inView));
        const auto nearer = [](const Place& a, const Place& b) { return a.distance < b.distance; };
        std::nth_element(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(held), places.end(), nearer);
        std::sort(places.begin(), places.begin() + static_cast<std::ptrdiff_t>(held), nearer);
        m_Near.reserve(held);
        for (size_t i = 0; i < held; ++i)
            m_Near.push_back(places[i].item);
        m_nNearUnseenFrom = SIZE_MAX;
    }
    // The others let their thumbnails go (read again when they come near)
    // and are not read now. Looked up in a sorted copy: no allocation per
    // item at every step of a fill.
    std::vector<const CThumbnailItem*> nearSorted(m_Near.begin(), m_Near.end());
    const std::less<const CThumbnailItem*> order;
    std::sort(nearSorted.begin(), nearSorted.end(), order);
    const auto isNear = [&](const CThumbnailItem* item) {
        return std::binary_search(nearSorted.begin(), nearSorted.end(), item, order);
    };
    for (auto it = m_Held.begin(); it != m_Held.end();) {
        CThumbnailItem* item = *it;
        if (isNear(item)) {
            ++it;
            continue;
        }
        if (item->HasImage() && !item->GetPath().empty()) {
            item->SetImageFile(item->GetPath(), kLoadBoxWidth, kLoadBoxHeight);
            item->ForgetThumbnail();
        }
        it = m_Held.erase(it);
    }
    std::vector<const CThumbnailItem*> far;
    for (const auto& [item, ticket] : m_TicketOf)
        if (!isNear(item))
            far.push_back(item);
    for (const CThumbnailItem* item : far)
        ForgetQueued(item);
}

void CThumnailListView::AskNearest()
{
    // The nearest pending items, a few reads at a time: as results come
    // more are asked for, so the reading follows the view as it moves.
    const auto done = [this](CThumbnailItem* item) { return !item->HasPendingImage() || m_TicketOf.count(item); };
    while (m_nNearNext < m_Near.size() && done(m_Near[m_nNearNext]))
        ++m_nNearNext;
    std::vector<std::string> paths;
    std::vector<CThumbnailItem*> asked;
    m_nUnasked = 0;
    for (size_t i = m_nNearNext; i < m_Near.size(); ++i) {
        CThumbnailItem* item = m_Near[i];
        if (done(item))
            continue;
        if (m_Waiting.size() + asked.size() < kReadsAhead) {
            paths.push_back(item->GetPath());
            asked.push_back(item);
        } else {
            ++m_nUnasked;
        }
    }
    if (asked.empty())
        return;
    const std::vector<uint64_t> tickets = Loader().Request(paths, kLoadBoxWidth, kLoadBoxHeight);
    for (size_t i = 0; i < tickets.size(); ++i) {
        m_Waiting[tickets[i]] = asked[i];
        m_TicketOf[asked[i]] = tickets[i];
    }
    FollowUnsent();
}

int CThumnailListView::GetHeldThumbnailCount() const
{
    return static_cast<int>(
        std::count_if(m_Items.begin(), m_Items.end(), [](const auto& item) { return item->HasImage(); }));
}

void CThumnailListView::ForgetQueued(const CThumbnailItem* item)
{
    const auto it = m_TicketOf.find(item);
    if (it == m_TicketOf.end())
        return;
    if (m_pLoader) {
        m_pLoader->Cancel(it->second);
        FollowUnsent();
    }
    m_Waiting.erase(it->second);
    m_TicketOf.erase(it);
}

void CThumnailListView::timerEvent(QTimerEvent* e)
{
    if (m_pTimers->IdOf(e) == kTimerLoadNext) {
        OnLoadNextThumbnail();
        return;
    }
    if (m_pTimers->IdOf(e) == kTimerFillNext) {
        OnFillStep();
        return;
    }
    if (m_pTimers->IdOf(e) == kTimerNearChanged) {
        ScheduleThumbnails();
        return;
    }
    CWindowlessHost<CBaseView>::timerEvent(e);
}

void CThumnailListView::resizeEvent(QResizeEvent* e)
{
    CWindowlessHost<CBaseView>::resizeEvent(e);
    UpdateColumns(ClientWidth());
    // A taller or lower view has other items near it.
    NearChanged();
}

bool CThumnailListView::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == GetForm() && e->type() == QEvent::Paint)
        m_rcPainting = static_cast<QPaintEvent*>(e)->rect();
    return CWindowlessHost<CBaseView>::eventFilter(watched, e);
}

bool CThumnailListView::event(QEvent* e)
{
    if (CMessageEvent* m = AsMessageEvent(e)) {
        const int index = IndexOfId(m->WParam());
        switch (m->Message()) {
        case kMsgItemLButtonDown: OnItemLButtonDown(index, m_nLastKeyFlags); m->SetResult(0); return true;
        case kMsgItemLButtonUp: OnItemLButtonUp(index, m_nLastKeyFlags); m->SetResult(0); return true;
        case kMsgItemDblClk: OnItemDblClk(index); m->SetResult(0); return true;
        case kMsgLoadNextThumbnail: OnLoadNextThumbnail(); m->SetResult(0); return true;
        case kMsgFolderRead: OnFillStep(); m->SetResult(0); return true;
        case kMsgReloadFromOwner: ReloadFromOwner(); m->SetResult(0); return true;
        case kMsgCommand: OnThumbnailCommand(static_cast<int>(m->WParam())); m->SetResult(0); return true;
        default: break;
        }
    }
    return CWindowlessHost<CBaseView>::event(e);
}

void CThumnailListView::PostToMainView(uint32_t message, uintptr_t wParam)
{
    IPhotoBrowserHost* host = PhotoBrowserHost();
    if (CBaseView* view = host ? host->GetMainView() : nullptr)
        PostWindowMessage(view, message, wParam, 0);
}

CMainView* CThumnailListView::EditorView() const
{
    IPhotoBrowserHost* host = PhotoBrowserHost();
    CBaseView* view = host ? host->GetMainView() : nullptr;
    return view && view->GetViewKind() == 6 ? dynamic_cast<CMainView*>(view) : nullptr;
}

} // namespace fw
