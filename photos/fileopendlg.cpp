/*
 * Lets the user browse folders and hands back the pictures of the folder on show. OnInitDialog
 * resets the state and starts a timer, whose tick runs FirstNavigation; after that, clicks on
 * places, tree, rows and buttons go through ShowSpecialFolder or ShowFolderByPath to Fill, which
 * rebuilds the one model behind both content views. What is shown is held either as a place id
 * with an empty path, or as a path with id -1, and both the early returns and the history depend
 * on that pair. OnOk reads its result from the model's rows, so it must run before they are
 * cleared.
 */
#include "photos/fileopendlg.h"

#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/iconbutton.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "photos/folderlister.h"
#include "platform/qt/volumes.h"

#include <QApplication>
#include <QFileIconProvider>
#include <QDir>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QListView>
#include <QListWidget>
#include <QMimeDatabase>
#include <QStyledItemDelegate>
#include <QTimerEvent>
#include <QTreeView>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr int kCellWidth = 104;
constexpr int kCellHeight = 94;
constexpr int kThumbSide = 64;

// Local time in a fixed form such as "2024-05-01 13:07:09". That is 19 characters, so the buffer
// has room to spare.
QString TimeText(std::time_t t)
{
    char buffer[32] = {};
    std::tm tm {};
    localtime_r(&t, &tm);
    std::strftime(buffer, sizeof buffer, "%Y-%m-%d %H:%M:%S", &tm);
    return QString::fromLatin1(buffer);
}

// tm_year counts from 1900, so 124 gives 2024. Fill uses the year to leave out folder times that
// are plainly unset.
int YearOf(std::time_t t)
{
    std::tm tm {};
    localtime_r(&t, &tm);
    return tm.tm_year + 1900;
}

// The skin's bitmap wins; a null image is replaced by the Qt style's icon drawn at 24 by 24, so
// the buttons do not depend on the skin having the file.
QImage ButtonImage(const char* file, QStyle::StandardPixmap fallback)
{
    QImage image = AppSkinBitmap(file);
    if (image.isNull())
        image = QApplication::style()->standardIcon(fallback).pixmap(24, 24).toImage();
    return image;
}

// Every row is one cell big: a layout never asks a row for its picture.
class CCellDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem&, const QModelIndex&) const override
    {
        return QSize(kCellWidth, kCellHeight);
    }
};

// The content list places each row in its two-column cell.
class CPlacedListView : public QListView {
public:
    using QListView::QListView;

protected:
    // The view's own flow would wrap by its width: every row goes back to
    // its cell after a layout.
    void doItemsLayout() override
    {
        // The base layout has to run first, since it would overwrite the positions set below. They
        // come from kPositionRole, which Fill computes for each row.
        QListView::doItemsLayout();
        for (int row = 0; row < model()->rowCount(); ++row) {
            const QModelIndex index = model()->index(row, 0);
            setPositionForIndex(index.data(CFileListModel::kPositionRole).toPoint(), index);
        }
    }
};

} // namespace

QVariant CFileListModel::data(const QModelIndex& index, int role) const
{
    // Makes a picture's thumbnail on the first request and keeps it in the item, so later paints
    // find it there. Only column 0 of picture rows is handled; folder icons, texts and the other
    // roles come from the base class.
    if (role == Qt::DecorationRole && index.column() == 0) {
        QStandardItem* row = itemFromIndex(index);
        if (row && row->data(kKindRole).toInt() == kPicture) {
            // Asks the item, not the model, so this does not call back into this method.
            QVariant known = row->data(Qt::DecorationRole);
            if (known.isValid())
                return known;
            const QImage thumb =
                MakeThumbnailHBitmap(row->data(kPathRole).toString().toStdString(), kThumbSide, kThumbSide);
            if (thumb.isNull())
                return {};  // asked again on the next request
            // Counts finished thumbnails only; failed decodes and repeated requests leave it
            // alone.
            ++m_nMade;
            const QIcon icon(QPixmap::fromImage(thumb));
            // Stored without a second request to the view.
            const_cast<CFileListModel*>(this)->blockSignals(true);
            // setData would make the model emit dataChanged, and the view, which may be painting
            // right now, would schedule another update. Signals are therefore off for just this
            // call.
            row->setData(icon, Qt::DecorationRole);
            const_cast<CFileListModel*>(this)->blockSignals(false);
            return icon;
        }
    }
    return QStandardItemModel::data(index, role);
}

// Builds the widgets and wires them once. Texts, sizes, positions and the places are left to
// OnInitDialog. Both content views get the same model, so a row number means the same in either.
CFileOpenDlg::CFileOpenDlg(QWidget* parent) : CBaseDlg(parent)
{
    QWidget* client = GetClient();
    m_pPlaces = new QListWidget(client);
    m_pPlaces->setObjectName(QStringLiteral("places"));
    m_pTree = new QTreeView(client);
    m_pTree->setObjectName(QStringLiteral("tree"));
    m_pTreeModel = new QFileSystemModel(this);
    m_pTreeModel->setFilter(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Drives);
    m_pTreeModel->setRootPath(QStringLiteral("/"));
    m_pTree->setModel(m_pTreeModel);
    // The tree is the customer's own folders; the computer place leads to
    // the volumes and the rest.
    if (const QString home = QDir::homePath(); !home.isEmpty() && home != QStringLiteral("/"))
        m_pTree->setRootIndex(m_pTreeModel->index(home));
    // Only the name column stays; the model's other columns would not fit a narrow folder tree.
    for (int c = 1; c < m_pTreeModel->columnCount(); ++c)
        m_pTree->hideColumn(c);
    m_pTree->setHeaderHidden(true);
    m_pModel = new CFileListModel(this);
    m_pModel->setHorizontalHeaderLabels({AppText("FILEOPEN_HEAD1"), AppText("FILEOPEN_HEAD2"),
                                         AppText("FILEOPEN_HEAD3"), AppText("FILEOPEN_HEAD4")});
    m_pList = new CPlacedListView(client);
    m_pList->setObjectName(QStringLiteral("content"));
    m_pList->setModel(m_pModel);
    m_pList->setViewMode(QListView::IconMode);
    // Free movement is needed for setPositionForIndex, which has no effect on a Static list. It
    // also switches dragging on, so setDragEnabled(false) has to follow it.
    m_pList->setMovement(QListView::Free);
    m_pList->setDragEnabled(false);
    m_pList->setSpacing(0);
    m_pList->setIconSize(QSize(kThumbSide, kThumbSide));
    // One size for every row: a layout asks no row for its thumbnail.
    m_pList->setUniformItemSizes(true);
    m_pList->setItemDelegate(new CCellDelegate(m_pList));
    m_pList->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pDetails = new QTreeView(client);
    m_pDetails->setObjectName(QStringLiteral("details"));
    m_pDetails->setModel(m_pModel);
    m_pDetails->setRootIsDecorated(false);
    m_pDetails->setUniformRowHeights(true);
    m_pDetails->setIconSize(QSize(24, 24));
    m_pDetails->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_pDetails->setSelectionMode(QAbstractItemView::SingleSelection);
    m_pDetails->hide();
    m_pHead = new CSkinnedLabel(client);
    m_pSubText = new CSkinnedLabel(client);
    m_pView = new CIconButton(client);
    m_pUp = new CIconButton(client);
    m_pBack = new CIconButton(client);
    m_pOk = new CTooltipBitmapButton(client);
    m_pOkTwin = new CTooltipBitmapButton(client);
    m_pCancel = new CTooltipBitmapButton(client);

    connect(m_pPlaces, &QListWidget::itemClicked, this,
            [this](QListWidgetItem* item) { OnPlaceClicked(m_pPlaces->row(item)); });
    for (QAbstractItemView* view : {static_cast<QAbstractItemView*>(m_pList),
                                    static_cast<QAbstractItemView*>(m_pDetails)}) {
        connect(view, &QAbstractItemView::doubleClicked, this,
                [this](const QModelIndex& index) { OnRowDoubleClicked(index.row()); });
        connect(view, &QAbstractItemView::clicked, this, [view](const QModelIndex& index) {
            // Pictures cannot be selected: OK takes them all.
            if (index.data(CFileListModel::kKindRole).toInt() == CFileListModel::kPicture)
                view->selectionModel()->clearSelection();
        });
    }
    // m_bNavigating is tested here, when the signal arrives, because SetTreePath has already reset
    // it by the time a queued call runs. Queuing lets the tree finish its own change before the
    // content is refilled. Until FirstNavigation has set m_bTreeReady, changes of the current
    // folder are ignored.
    connect(m_pTree->selectionModel(), &QItemSelectionModel::currentChanged, this, [this] {
        if (m_bTreeReady && !m_bNavigating)
            QMetaObject::invokeMethod(this, [this] { OnTreeSelectionChanged(); }, Qt::QueuedConnection);
    });
    // The model reads folders in the background: once the ones above the
    // current folder are in, the tree can scroll to it.
    connect(m_pTreeModel, &QFileSystemModel::directoryLoaded, this, [this] {
        if (m_pTree->currentIndex().isValid())
            m_pTree->scrollTo(m_pTree->currentIndex());
    });
    connect(m_pView, &QAbstractButton::clicked, this, [this] { OnViewSwitch(); });
    connect(m_pUp, &QAbstractButton::clicked, this, [this] { OnUp(); });
    connect(m_pBack, &QAbstractButton::clicked, this, [this] { OnBack(); });
    connect(m_pOk, &QAbstractButton::clicked, this, [this] { OnOk(); });
    connect(m_pCancel, &QAbstractButton::clicked, this, [this] { OnCancel(); });
}

CFileOpenDlg::~CFileOpenDlg() = default;

// An id without a folder, such as the camera's -1, gives an empty string; OnUp relies on that to
// stop.
std::string CFileOpenDlg::PlacePath(int id)
{
    switch (id) {
    case kPlacePictures: return GetSpecialFolderPath(SpecialFolder::UserPictures);
    case kPlaceDocuments: return GetSpecialFolderPath(SpecialFolder::UserDocuments);
    case kPlaceDesktop: return GetSpecialFolderPath(SpecialFolder::UserDesktop);
    case kPlaceComputer: return "/";
    default: return {};
    }
}

bool CFileOpenDlg::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    // Id -1 with an empty path means nothing is shown yet, so the first ShowSpecialFolder or
    // ShowFolderByPath is not taken for a repeat.
    m_nShownId = -1;
    m_strShownPath.clear();
    m_History.clear();
    m_Current = Entry {};
    // A folder set by the caller or left by an earlier OnOk becomes the starting point and the
    // oldest history entry. FirstNavigation itself pushes nothing.
    if (!m_strFolder.empty()) {
        m_strStartFolder = m_strFolder;
        Push(m_strFolder, -1);
    }
    m_strSinglePicture.clear();

    const QColor magenta(255, 0, 255);
    const ColorRef key = MakeColorRef(255, 0, 255);
    (void)magenta;
    m_pView->SetBitmaps(ButtonImage("getpictures_view.bmp", QStyle::SP_FileDialogDetailedView), key);
    m_pUp->SetBitmaps(ButtonImage("getpictures_up.bmp", QStyle::SP_FileDialogToParent), key);
    m_pBack->SetBitmaps(ButtonImage("getpictures_back.bmp", QStyle::SP_ArrowBack), key);
    m_pView->SetTooltipText(AppText("GETPICTURES_TOOLTIP_VIEW"));
    m_pUp->SetTooltipText(AppText("GETPICTURES_TOOLTIP_UP"));
    m_pBack->SetTooltipText(AppText("GETPICTURES_TOOLTIP_UNDO"));
    // The buttons get their final width here, before the layout below reads width() to place them.
    for (CIconButton* b : {m_pView, m_pUp, m_pBack})
        b->SizeToContent();

    // Zero counts as not chosen and becomes the icon view. ApplyViewStyle knows only 4 and 3, and
    // would hide both lists for another value.
    if (m_nViewStyle == 0)
        m_nViewStyle = 4;

    SetupLabel(m_pHead, "GETPICTURES_HEAD", true, false);
    SetupLabel(m_pSubText, "GETPICTURES_SUBTEXT", false, false);
    SetupButton(m_pOk, "BUTTON_GETSELECTED", "GETPICTURES_TOOLTIP_OK", true, false, false, kRowNone);
    SetupButton(m_pOkTwin, "BUTTON_GETSELECTED", "", false, true, false, kRowNone);
    SetupButton(m_pCancel, "BUTTON_CANCEL", "GETPICTURES_TOOLTIP_CANCEL", false, false, false, kRowNone);
    // The twin carries the same caption and stays disabled. Fill shows it in place of the real
    // button when the folder has no pictures, so exactly one of the two is up after each fill.
    m_pOkTwin->setEnabled(false);

    const int width = 760, height = 520;
    SetClientSize(width, height);
    m_pHead->setGeometry(20, 12, width - 40, 22);
    m_pSubText->setGeometry(20, 34, width - 200, 20);
    // Laid out from the right edge: each button takes its place from the x of the one before it,
    // so the order Back, Up, View must be kept.
    m_pBack->move(width - 30 - m_pBack->width(), 28);
    m_pUp->move(m_pBack->x() - 5 - m_pUp->width(), 28);
    m_pView->move(m_pUp->x() - 5 - m_pView->width(), 28);
    const int top = 64, bottom = height - 60;
    m_pPlaces->setGeometry(20, top, 110, bottom - top);
    m_pTree->setGeometry(140, top, 200, bottom - top);
    m_pList->setGeometry(350, top, width - 370, bottom - top);
    // Both views share one rectangle, as only one is visible at a time.
    m_pDetails->setGeometry(m_pList->geometry());
    const int buttonTop = height - 45;
    m_pOk->move(width - 30 - m_pOk->width(), buttonTop);
    m_pOkTwin->move(width - 30 - m_pOkTwin->width(), buttonTop);
    m_pCancel->move(m_pOk->x() - 5 - m_pCancel->width(), buttonTop);
    m_pOk->hide();
    m_pOkTwin->show();

    m_pDetails->setColumnWidth(0, 170);
    m_pDetails->setColumnWidth(1, 140);
    m_pDetails->setColumnWidth(2, 95);
    m_pDetails->setColumnWidth(3, 120);
    ApplyViewStyle();

    // Places: 32-pixel icons on light grey.
    m_pPlaces->setViewMode(QListView::IconMode);
    m_pPlaces->setIconSize(QSize(32, 32));
    m_pPlaces->setMovement(QListView::Static);
    m_pPlaces->setFlow(QListView::TopToBottom);
    m_pPlaces->setStyleSheet(QStringLiteral("QListWidget { background: rgb(224,224,224); }"));
    QFileIconProvider icons;
    // The list passed to the item's constructor takes the item in and owns it. OnPlaceClicked
    // reads the id back from UserRole, so the order of the places can change without touching it.
    auto addPlace = [&](const QString& text, const QIcon& icon, int id) {
        auto* item = new QListWidgetItem(icon, text, m_pPlaces);
        item->setData(Qt::UserRole, id);
    };
    // A place is labelled with its folder's own name on disk: "/data/Pictures" gives "Pictures".
    const auto lastName = [](const std::string& path) {
        return QString::fromStdString(fs::path(path).filename().string());
    };
    addPlace(lastName(PlacePath(kPlacePictures)), icons.icon(QFileIconProvider::Folder), kPlacePictures);
    addPlace(lastName(PlacePath(kPlaceDocuments)), icons.icon(QFileIconProvider::Folder), kPlaceDocuments);
    addPlace(AppText("GETPICTURES_COMPUTER").isEmpty() ? QStringLiteral("Computer")
                                                        : AppText("GETPICTURES_COMPUTER"),
             icons.icon(QFileIconProvider::Computer), kPlaceComputer);
    addPlace(lastName(PlacePath(kPlaceDesktop)), icons.icon(QFileIconProvider::Desktop), kPlaceDesktop);
    QIcon camera = GetFramewrightApp() ? GetFramewrightApp()->LoadSkinIcon("camera.ico") : QIcon();
    addPlace(AppText("GETPICTURES_CAMERAS"), camera.isNull() ? icons.icon(QFileIconProvider::Drive) : camera,
             kPlaceCamera);

    // The first folder is read from timerEvent 400 ms later, so a slow folder does not hold up
    // this method.
    m_nTimer = startTimer(400);
    return true;
}

// Makes the timer a one-shot: it is killed and zeroed before FirstNavigation, which would
// otherwise kill it again. Ticks of other timers go to the base class.
void CFileOpenDlg::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nTimer) {
        killTimer(m_nTimer);
        m_nTimer = 0;
        FirstNavigation();
        return;
    }
    CBaseDlg::timerEvent(e);
}

// 4 is the icon list and 3 the details table.
void CFileOpenDlg::ApplyViewStyle()
{
    m_pList->setVisible(m_nViewStyle == 4);
    m_pDetails->setVisible(m_nViewStyle == 3);
}

// Chooses the first folder in this order: the start folder if it still exists, the pictures
// folder, home, then the computer place. It may be called before the timer fires, in which case
// the pending tick is cancelled. m_bTreeReady lets it do its work only once per dialog object, and
// is set last so that tree changes made on the way are not taken for the user's.
void CFileOpenDlg::FirstNavigation()
{
    if (m_nTimer) {
        killTimer(m_nTimer);
        m_nTimer = 0;
    }
    if (m_bTreeReady)
        return;
    std::error_code ec;
    const std::string pictures = PlacePath(kPlacePictures);
    const std::string home = QDir::homePath().toStdString();
    // A recent folder that is gone (a card taken out) is no place to start.
    if (!m_strStartFolder.empty() && !fs::is_directory(m_strStartFolder, ec))
        m_strStartFolder.clear();
    if (m_strStartFolder.empty() && !pictures.empty() && fs::is_directory(pictures, ec)) {
        // Without a folder of its own the dialog opens among the customer's
        // pictures (or at home), not at the root of the file system.
        SetTreePath(pictures);
        ShowSpecialFolder(kPlacePictures);
    } else if (m_strStartFolder.empty() && !home.empty() && home != "/" && fs::is_directory(home, ec)) {
        SetTreePath(home);
        ShowFolderByPath(home);
    } else if (m_strStartFolder.empty()) {
        ShowSpecialFolder(kPlaceComputer);
        SetTreePath("/");
    } else if (m_strStartFolder == PlacePath(kPlaceDesktop)) {
        SetTreePath(m_strStartFolder);
        ShowSpecialFolder(kPlaceDesktop);
    } else {
        SetTreePath(m_strStartFolder);
        ShowFolderByPath(m_strStartFolder);
    }
    m_bTreeReady = true;
}

// Moves the tree to a path without triggering navigation: m_bNavigating is up for the whole
// change, so the currentChanged handler ignores it. A path the model does not know leaves the tree
// as it was.
void CFileOpenDlg::SetTreePath(const std::string& path)
{
    m_bNavigating = true;
    const QModelIndex index = m_pTreeModel->index(QString::fromStdString(path));
    if (index.isValid()) {
        // A folder outside home (a stick, a card, a shared disk) widens the
        // tree to the whole computer: below home's root it would not show.
        bool shown = !m_pTree->rootIndex().isValid();
        // Climbs from the folder to the top, looking for the tree's root. With the root at
        // /home/u, the path /home/u/a/b meets it after two steps, while /media/card never does and
        // the root becomes "/". An invalid root index already means the whole model is visible.
        for (QModelIndex at = index; at.isValid() && !shown; at = at.parent())
            shown = at == m_pTree->rootIndex();
        if (!shown)
            m_pTree->setRootIndex(m_pTreeModel->index(QStringLiteral("/")));
        m_pTree->setCurrentIndex(index);
        m_pTree->scrollTo(index);
    }
    m_bNavigating = false;
}

std::string CFileOpenDlg::TreePath() const
{
    const QModelIndex index = m_pTree->currentIndex();
    return index.isValid() ? m_pTreeModel->filePath(index).toStdString() : std::string();
}

// Shows a place by id and leaves the shown path empty, which marks it as a place. The id must be
// set before Fill, because Fill decides by it whether to list the computer's folders or read a
// directory.
void CFileOpenDlg::ShowSpecialFolder(int id)
{
    if (m_nShownId == id && m_strShownPath.empty())
        return;
    m_nShownId = id;
    m_strShownPath.clear();
    Fill(PlacePath(id));
}

// Shows a folder by path, with two detours: an empty path means the computer place, and the
// desktop's path is shown by its id so that it has one identity. A path that is no directory
// changes neither the shown state nor the rows, which is why callers push m_strShownPath
// afterwards and not what they asked for.
void CFileOpenDlg::ShowFolderByPath(const std::string& path)
{
    if (path.empty()) {
        ShowSpecialFolder(kPlaceComputer);
        m_strStartFolder.clear();
        return;
    }
    if (path == m_strShownPath)
        return;
    if (path == PlacePath(kPlaceDesktop)) {
        ShowSpecialFolder(kPlaceDesktop);
        m_strStartFolder = path;
        return;
    }
    std::error_code ec;
    if (!fs::is_directory(path, ec))
        return;  // everything stays as it was
    m_nShownId = -1;
    m_strShownPath = path;
    Fill(path);
}

// removeRows keeps the header labels set in the constructor; the model's clear() would drop them
// too.
void CFileOpenDlg::ClearContent()
{
    m_pModel->removeRows(0, m_pModel->rowCount());
}

std::vector<std::pair<std::string, QString>> CFileOpenDlg::ComputerFolders()
{
    // The customer's own folders and the volumes they plug in, not the
    // system's; the whole file system comes last for whoever needs it.
    std::vector<std::pair<std::string, QString>> places;
    std::error_code ec;
    const std::string home = QDir::homePath().toStdString();
    if (!home.empty() && home != "/" && fs::is_directory(home, ec))
        places.emplace_back(home, QString::fromStdString(fs::path(home).filename().string()));
    for (const VolumeInfo& volume : CVolumeProvider().List()) {
        // rfind with position 0 tests for a prefix, so "/media/card" counts as a user's mount and
        // "/boot" does not. A volume outside these folders is still listed if it is removable or
        // on USB.
        const bool userMount = volume.root.rfind("/media/", 0) == 0 || volume.root.rfind("/mnt/", 0) == 0
                               || volume.root.rfind("/run/media/", 0) == 0;
        if (!volume.ready || volume.root == "/" || !(volume.removable || volume.usb || userMount))
            continue;
        // Home is already in the list, and one root may turn up twice; each path gets a single
        // row.
        if (std::any_of(places.begin(), places.end(), [&](const auto& p) { return p.first == volume.root; }))
            continue;
        const QString name = QString::fromStdString(
            volume.label.empty() ? fs::path(volume.root).filename().string() : volume.label);
        places.emplace_back(volume.root, name);
    }
    places.emplace_back("/", QStringLiteral("/"));
    return places;
}

// Rebuilds all rows for the current m_nShownId and m_strShownPath: pictures first, then folders.
// The folder argument is not read for the computer place, which has its own list.
void CFileOpenDlg::Fill(const std::string& folder)
{
    ClearContent();
    QApplication::setOverrideCursor(Qt::WaitCursor);
    m_pList->setUpdatesEnabled(false);
    std::vector<std::string> pictures;
    std::vector<std::pair<std::string, QString>> folders;
    std::error_code ec;
    // The computer place and the path "/" differ: the place lists home and the volumes, while "/"
    // opened by path, as from its row, lists the real root directory.
    if (m_nShownId == kPlaceComputer && m_strShownPath.empty()) {
        folders = ComputerFolders();
    } else {
        // An unreadable folder makes the iterator equal to end, and an error on the way stops the
        // loop with what was read so far. Neither throws. Names starting with a dot are left out
        // for folders only.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code typeEc;
            if (it->is_directory(typeEc)) {
                if (!name.empty() && name[0] != '.')
                    folders.emplace_back((fs::path(folder) / name).string(), QString::fromStdString(name));
            } else if (IsPictureFile(name)) {
                pictures.push_back(name);
            }
        }
        // Sorting belongs to this branch alone: ComputerFolders returns its list in a chosen
        // order, with "/" last, that must survive.
        std::sort(pictures.begin(), pictures.end(), PictureNameLess);
        std::sort(folders.begin(), folders.end());
    }
    QMimeDatabase mime;
    QFileIconProvider icons;
    int index = 0;
    // Adds one row of four items, matching the four header labels: name, size, type and time.
    // Kind, path and position sit only on the first item, so readers of those roles must ask
    // column 0.
    auto addRow = [&](const std::string& path, int kind, const QString& text) {
        QList<QStandardItem*> row;
        auto* first = new QStandardItem(text);
        first->setData(kind, CFileListModel::kKindRole);
        first->setData(QString::fromStdString(path), CFileListModel::kPathRole);
        const QPoint position((index % 2) * kCellWidth, (index / 2) * kCellHeight);
        first->setData(position, CFileListModel::kPositionRole);
        if (kind == CFileListModel::kFolder)
            first->setIcon(icons.icon(QFileIconProvider::Folder));
        row << first;
        std::error_code sizeEc;
        QString size;
        if (kind == CFileListModel::kPicture) {
            char buffer[48];
            // 1536 bytes gives "1.5 kB". The decimal sign follows the C locale, so a comma is
            // turned into a point afterwards.
            std::snprintf(buffer, sizeof buffer, "%.1f kB", static_cast<double>(GetFileLength(path)) / 1024.0);
            size = QString::fromLatin1(buffer).replace(QLatin1Char(','), QLatin1Char('.'));
        }
        auto* sizeItem = new QStandardItem(size);
        sizeItem->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
        row << sizeItem;
        row << new QStandardItem(mime.mimeTypeForFile(QString::fromStdString(path)).comment());
        const std::time_t t = GetFileModifiedTime(path);
        // A picture's time is shown whatever it is. A folder's is left blank up to 1985, so an
        // unset time of 0, which falls around 1970, does not appear.
        row << new QStandardItem(kind == CFileListModel::kPicture || YearOf(t) > 1985 ? TimeText(t) : QString());
        m_pModel->appendRow(row);
        ++index;
    };
    for (const std::string& name : pictures) {
        const std::string path = (fs::path(folder) / name).string();
        addRow(path, CFileListModel::kPicture, QString::fromStdString(GetDisplayFileName(path, false)));
    }
    m_pList->setUpdatesEnabled(true);
    QApplication::restoreOverrideCursor();
    for (const auto& [path, name] : folders)
        addRow(path, CFileListModel::kFolder, name);
    const bool any = !pictures.empty();
    m_pOk->setVisible(any);
    m_pOkTwin->setVisible(!any);
}

// isHidden reads the button's own flag, so the answer holds even while the dialog is not on
// screen; isVisible would be false then.
bool CFileOpenDlg::IsOkShown() const
{
    return !m_pOk->isHidden();
}

// The newest entry is at the front and equals m_Current whenever the history is not empty. Showing
// the same place twice in a row adds nothing, so Back does not need two clicks to leave it.
void CFileOpenDlg::Push(const std::string& path, int id)
{
    const Entry entry {path, id};
    if (entry == m_Current && !m_History.empty())
        return;
    m_Current = entry;
    m_History.push_front(entry);
}

void CFileOpenDlg::OnPlaceClicked(int row)
{
    QListWidgetItem* item = m_pPlaces->item(row);
    if (!item)
        return;
    const int id = item->data(Qt::UserRole).toInt();
    // The camera has no folder to show: the dialog closes with its own result code and an empty
    // picture list, and the caller takes over.
    if (id == kPlaceCamera) {
        ClearContent();
        m_Pictures.clear();
        done(kResultCamera);
        return;
    }
    ShowSpecialFolder(id);
    m_strStartFolder = PlacePath(id);
    SetTreePath(m_strStartFolder);
    Push(m_strStartFolder, id);
}

void CFileOpenDlg::OnRowDoubleClicked(int row)
{
    const QModelIndex index = m_pModel->index(row, 0);
    if (!index.isValid())
        return;
    // Copied out before navigating, because Fill removes the rows and the index is no longer
    // usable after that.
    const std::string path = index.data(CFileListModel::kPathRole).toString().toStdString();
    if (index.data(CFileListModel::kKindRole).toInt() == CFileListModel::kFolder) {
        ShowFolderByPath(path);
        SetTreePath(path);
        Push(m_strShownPath, m_nShownId);
    } else if (m_bEditorMode) {
        m_strSinglePicture = path;
        OnOk();
    }
}

// Runs queued, after the tree has changed. The root "/" stands for the computer place here. If the
// tree already matches m_Current there is nothing to do.
void CFileOpenDlg::OnTreeSelectionChanged()
{
    const std::string path = TreePath();
    const int id = path == "/" ? kPlaceComputer : -1;
    if (path == m_Current.path && id == m_Current.id)
        return;
    m_strStartFolder = path;
    if (id == kPlaceComputer)
        ShowSpecialFolder(kPlaceComputer);
    else
        ShowFolderByPath(path);
    Push(m_strShownPath.empty() ? path : m_strShownPath, m_nShownId);
}

// With C, B, A in the history, newest first, C is dropped and B shown. Nothing is pushed, so each
// step back shortens the history; the last entry is never removed.
void CFileOpenDlg::OnBack()
{
    if (m_History.size() < 2)
        return;
    m_History.pop_front();
    m_Current = m_History.front();
    if (m_Current.id == -1) {
        SetTreePath(m_Current.path);
        ShowFolderByPath(m_Current.path);
        m_strStartFolder = m_Current.path;
    } else {
        SetTreePath(PlacePath(m_Current.id));
        ShowSpecialFolder(m_Current.id);
    }
}

void CFileOpenDlg::OnUp()
{
    // A place has no shown path, so its folder is looked up by id. The result is empty when
    // nothing is shown yet, and "/" has no parent to go to.
    std::string here = m_strShownPath.empty() ? PlacePath(m_nShownId) : m_strShownPath;
    if (here.empty() || here == "/")
        return;
    const std::string parent = fs::path(here).parent_path().string();
    SetTreePath(parent);
    // Going up from a top folder such as /media ends at the computer place, not in a listing of
    // the root directory.
    if (parent.empty() || parent == "/") {
        ShowSpecialFolder(kPlaceComputer);
        Push(std::string(), kPlaceComputer);
    } else {
        ShowFolderByPath(parent);
        Push(parent, -1);
    }
}

void CFileOpenDlg::OnViewSwitch()
{
    m_nViewStyle = m_nViewStyle == 4 ? 3 : 4;
    ApplyViewStyle();
    const std::string shown = m_strShownPath;
    const int id = m_nShownId;
    // Both early returns compare with the shown state. Clearing the path and setting -2, which no
    // place uses, forces a refill of the same folder; the old values are saved above for that.
    m_strShownPath.clear();
    m_nShownId = -2;
    if (!shown.empty())
        ShowFolderByPath(shown);
    else
        ShowSpecialFolder(id < 0 ? kPlaceComputer : id);
}

// Takes the pictures from the model's rows, not from the disk, so the result is what was listed at
// the last fill. With no pictures, m_Pictures ends up empty and m_strFolder keeps its value, yet
// the dialog still closes with IDOK.
void CFileOpenDlg::OnOk()
{
    std::vector<std::string> pictures;
    for (int row = 0; row < m_pModel->rowCount(); ++row) {
        const QModelIndex index = m_pModel->index(row, 0);
        if (index.data(CFileListModel::kKindRole).toInt() == CFileListModel::kPicture)
            pictures.push_back(index.data(CFileListModel::kPathRole).toString().toStdString());
    }
    std::sort(pictures.begin(), pictures.end(), PictureNameLess);
    pictures.erase(std::unique(pictures.begin(), pictures.end()), pictures.end());
    m_Pictures = std::move(pictures);
    if (!m_Pictures.empty()) {
        const std::string& first = m_Pictures.front();
        // "/a/b/c.jpg" gives "/a/b", which OnInitDialog takes as its start folder.
        m_strFolder = first.substr(0, first.find_last_of("/\\"));
    }
    ClearContent();
    done(IDOK);
}

// m_Pictures and m_strFolder keep what they held before, so the caller has to look at the result
// code first.
void CFileOpenDlg::OnCancel()
{
    ClearContent();
    done(IDCANCEL);
}

} // namespace fw
