#include "delivery/usbdialogs.h"

#include "controls/appaccess.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "controls/skinnedlabel.h"
#include "controls/tooltipcontrols.h"
#include "delivery/deliverydocument.h"

#include <QHeaderView>
#include <QLabel>
#include <QPainter>
#include <QTimer>
#include <QTreeWidget>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>

namespace fw {

namespace fs = std::filesystem;

namespace {

std::string Lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// A 32 x 32 stick drawn once: the dialog's picture.
QPixmap StickPicture()
{
    QImage image(32, 32, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(70, 110, 180));
    p.setPen(Qt::NoPen);
    p.drawRoundedRect(QRectF(4, 10, 20, 12), 2, 2);
    p.setBrush(QColor(190, 190, 190));
    p.drawRect(QRectF(24, 12, 6, 8));
    p.end();
    return QPixmap::fromImage(image);
}

// A label wrapped within width at (x, y).
void PlaceLabel(CBaseDlg& dlg, QWidget* label, int x, int y, int width)
{
    if (auto* l = qobject_cast<QLabel*>(label))
        l->setWordWrap(true);
    label->resize(width, 20);
    dlg.SizeControlToText(label, true, 0);
    label->move(x, y);
}

// The button rows below the content and the window around it all.
void FinishLayout(CBaseDlg& dlg, int contentBottom, int contentRight)
{
    dlg.m_nButtonRowTop = contentBottom + 15;
    dlg.m_nButtonRowsBottom = dlg.m_nButtonRowTop;
    dlg.EqualizeButtonWidths();
    dlg.LayoutButtonRows();
    int buttons = 25;
    for (QWidget* b : dlg.m_RightButtons)
        if (b->isVisible() || !b->isHidden())
            buttons += b->width() + 5;
    const int width = std::max({contentRight + dlg.m_nMarginRight + 15, buttons, 360});
    const int height = dlg.m_nButtonRowsBottom + 10;
    dlg.SetClientSize(width, height);
    // A window not shown yet sizes its client only when it is: the buttons
    // go by the client's width now.
    dlg.GetClient()->resize(width, height);
    dlg.SetContentSize(width, height);
    dlg.LayoutButtonRows();
}

} // namespace

std::string FormatDiskSize(uint64_t bytes)
{
    const uint64_t mb = bytes / 1048576;
    char buf[48];
    if (mb < 1024)
        std::snprintf(buf, sizeof buf, "%llu MB", static_cast<unsigned long long>(mb));
    else
        std::snprintf(buf, sizeof buf, "%llu GB", static_cast<unsigned long long>(mb / 1024));
    return buf;
}

bool GetDiskFreeSpaceTexts(const std::string& root, std::string& size, std::string& free)
{
    VolumeInfo info;
    if (!ReadVolumeSpace(root, info))
        return false;
    size = FormatDiskSize(info.totalBytes);
    free = FormatDiskSize(info.availableBytes);
    return true;
}

uint64_t GetDiskFreeBytes(const std::string& root)
{
    VolumeInfo info;
    return ReadVolumeSpace(root, info) ? info.availableBytes : 0;
}

std::vector<UsbDriveRow> ListUsbDrives(const CVolumeProvider& volumes)
{
    std::vector<UsbDriveRow> rows;
    for (const VolumeInfo& v : volumes.List()) {
        if (!v.ready)
            continue;
        bool removable = v.removable || v.usb;
        if (!removable) {
            const std::string label = Lower(v.label);
            removable = label.find("usb") != std::string::npos || label.find("flash") != std::string::npos;
        }
        if (!removable || v.readOnly || !v.spaceKnown)
            continue;
        UsbDriveRow row;
        row.unit = v.root;
        std::error_code ec;
        if (fs::exists(fs::path(v.root) / kUsbMarkerFile, ec))
            row.name = AppText("USB_LIST_PQ_NAME").toStdString();
        else if (v.label.empty())
            row.name = AppText("USB_LIST_DEFAULT_NAME").toStdString();
        else
            row.name = v.label;
        row.size = FormatDiskSize(v.totalBytes);
        row.free = FormatDiskSize(v.availableBytes);
        rows.push_back(row);
    }
    return rows;
}

void SetupDriveList(QTreeWidget& list)
{
    list.setRootIsDecorated(false);
    list.setSelectionBehavior(QAbstractItemView::SelectRows);
    list.setSelectionMode(QAbstractItemView::SingleSelection);
    list.setHeaderLabels({AppText("USB_LIST_HD_UNIT"), AppText("USB_LIST_HD_NAME"), AppText("USB_LIST_HD_SIZE"),
                          AppText("USB_LIST_HD_FREE")});
    const int widths[] = {160, 100, 60, 60};
    for (int i = 0; i < 4; ++i)
        list.setColumnWidth(i, widths[i]);
    // A mount point is long and ends in the drive's name: cut its middle.
    list.setTextElideMode(Qt::ElideMiddle);
}

void AddDriveRow(QTreeWidget& list, const QStringList& texts)
{
    auto* item = new QTreeWidgetItem(&list, texts);
    for (int i = 0; i < texts.size(); ++i)
        item->setToolTip(i, texts[i]);
}

// ---- DlgPrepareUSB ----------------------------------------------------------------

DlgPrepareUSB::DlgPrepareUSB(QWidget* parent)
    : CBaseDlg(parent),
      m_pHead(new CSkinnedLabel(GetClient())),
      m_pBody(new CSkinnedLabel(GetClient())),
      m_pPicture(new QLabel(GetClient())),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgPrepareUSB"));
    ConnectOkCancel(m_pOk, m_pCancel);
}

bool DlgPrepareUSB::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetupLabel(m_pHead, "USB_CONNECT_HEAD", true, false);
    SetupLabel(m_pBody, "USB_CONNECT_BODY", false, false);
    static_cast<QLabel*>(m_pPicture)->setPixmap(StickPicture());
    m_pPicture->resize(32, 32);
    SetupOkCancel(m_pOk, m_pCancel, "BUTTON_GOON");
    const int left = m_nMarginLeft + 15;
    PlaceLabel(*this, m_pHead, left, m_nMarginTop + 15, 360);
    PlaceLabel(*this, m_pBody, left, m_pHead->geometry().bottom() + 6, 300);
    m_pPicture->move(m_pBody->geometry().right() + 10, m_pBody->y());
    const int right = std::max(m_pHead->geometry().right(), m_pPicture->geometry().right());
    const int bottom = std::max(m_pBody->geometry().bottom(), m_pPicture->geometry().bottom());
    FinishLayout(*this, bottom, right);
    LayoutButtonRows();
    return true;
}

// ---- DlgSelectUSB -----------------------------------------------------------------

// The order's room, estimated on a thread of its own: it decodes and encodes
// the order's photos, seconds for a large order, while the chooser stays
// usable. The document is read when it starts; the worker posts what it
// finds and never touches a widget.
struct DlgSelectUSB::EstimateWork {
    IDeliveryDocument::OrderSizeEstimate estimate;
    std::mutex lock;
    std::condition_variable wake;
    std::deque<uint64_t> asked;   // cluster sizes
    std::map<uint64_t, uint64_t> found;   // by cluster size, not collected yet
    std::atomic<bool> cancel {false};
};

DlgSelectUSB::DlgSelectUSB(IDeliveryDocument* document, QWidget* parent)
    : CBaseDlg(parent),
      m_pDocument(document),
      m_pHead(new CSkinnedLabel(GetClient())),
      m_pBody(new CSkinnedLabel(GetClient())),
      m_pList(new QTreeWidget(GetClient())),
      m_pOk(new CTooltipBitmapButton(GetClient())),
      m_pCancel(new CTooltipBitmapButton(GetClient()))
{
    setObjectName(QStringLiteral("DlgSelectUSB"));
    ConnectOkCancel(m_pOk, m_pCancel);
}

DlgSelectUSB::~DlgSelectUSB()
{
    // The estimate ends between two spreads; what it would post is for a
    // dialog that is gone, and Qt drops it with the dialog.
    if (m_pEstimate) {
        {
            std::lock_guard<std::mutex> guard(m_pEstimate->lock);
            m_pEstimate->cancel = true;
        }
        m_pEstimate->wake.notify_all();
    }
    if (m_EstimateThread.joinable())
        m_EstimateThread.join();
}

bool DlgSelectUSB::OrderBytesFor(uint64_t cluster, uint64_t& bytes)
{
    if (const auto known = m_OrderBytes.find(cluster); known != m_OrderBytes.end()) {
        bytes = known->second;
        return true;
    }
    if (!m_pEstimate) {
        m_pEstimate = std::make_shared<EstimateWork>();
        m_pEstimate->estimate = m_pDocument->MakeOrderSizeEstimate();
        m_EstimateThread = std::thread([this, work = m_pEstimate] {
            for (;;) {
                uint64_t asked = 0;
                {
                    std::unique_lock<std::mutex> guard(work->lock);
                    work->wake.wait(guard, [&] { return work->cancel.load() || !work->asked.empty(); });
                    if (work->cancel)
                        return;
                    asked = work->asked.front();
                    work->asked.pop_front();
                }
                const uint64_t bytes = work->estimate ? work->estimate(asked, work->cancel) : 0;
                if (work->cancel)
                    return;
                {
                    std::lock_guard<std::mutex> guard(work->lock);
                    work->found[asked] = bytes;
                }
                // The destructor joins this thread first: the dialog is alive.
                // A loop nested in a posted event may hold this back: the
                // dialog's timer collects too.
                QMetaObject::invokeMethod(this, [this] { CollectOrderBytes(); }, Qt::QueuedConnection);
            }
        });
        auto* collect = new QTimer(this);
        connect(collect, &QTimer::timeout, this, [this] { CollectOrderBytes(); });
        collect->start(100);
    }
    if (std::find(m_AskedClusters.begin(), m_AskedClusters.end(), cluster) == m_AskedClusters.end()) {
        m_AskedClusters.push_back(cluster);
        {
            std::lock_guard<std::mutex> guard(m_pEstimate->lock);
            m_pEstimate->asked.push_back(cluster);
        }
        m_pEstimate->wake.notify_all();
    }
    return false;
}

void DlgSelectUSB::CollectOrderBytes()
{
    {
        std::lock_guard<std::mutex> guard(m_pEstimate->lock);
        if (m_pEstimate->found.empty())
            return;
        m_OrderBytes.merge(m_pEstimate->found);
        m_pEstimate->found.clear();
    }
    if (!m_bOkWaiting)
        return;
    m_bOkWaiting = false;
    m_pOk->setEnabled(true);
    m_pList->setEnabled(true);
    OnOK();
}

bool DlgSelectUSB::OnInitDialog()
{
    CBaseDlg::OnInitDialog();
    SetupDriveList(*m_pList);
    m_Rows = ListUsbDrives(m_Volumes);
    for (const UsbDriveRow& row : m_Rows)
        AddDriveRow(*m_pList, {QString::fromStdString(row.unit), QString::fromStdString(row.name),
                               QString::fromStdString(row.size), QString::fromStdString(row.free)});
    if (!m_Rows.empty()) {
        m_pList->setCurrentItem(m_pList->topLevelItem(0));
        SetupLabel(m_pHead, "USB_SELECT_DEVICE_HEAD", true, false);
        SetupLabel(m_pBody, "USB_SELECT_DEVICE_BODY", false, false);
        SetupOkCancel(m_pOk, m_pCancel);
        m_pList->setFocus();
        auto* timer = new QTimer(this);
        connect(timer, &QTimer::timeout, this, [this] { RefreshFree(); });
        timer->start(1000);
        // The order does not change while the chooser is open: its room is
        // estimated now, for each listed stick's block size, so that OK
        // finds it ready.
        if (m_pDocument) {
            uint64_t bytes = 0;
            for (const UsbDriveRow& row : m_Rows) {
                VolumeInfo info;
                OrderBytesFor(ReadVolumeSpace(row.unit, info) ? info.clusterBytes : 0, bytes);
            }
        }
    } else {
        // Only one way out: the Cancel button reads OK and closes with Cancel.
        m_pList->hide();
        m_pOk->hide();
        SetupLabel(m_pHead, "USB_NO_DEVICE_HEAD", true, false);
        SetupLabel(m_pBody, "USB_NO_DEVICE_BODY", false, false);
        SetupButton(m_pCancel, "BUTTON_OK", "", true, false, false, kRowRight);
    }
    Layout();
    return true;
}

void DlgSelectUSB::Layout()
{
    const int left = m_nMarginLeft + 15;
    PlaceLabel(*this, m_pHead, left, m_nMarginTop + 15, 400);
    int y = m_pHead->geometry().bottom() + 6;
    int right = m_pHead->geometry().right();
    if (!m_Rows.empty()) {
        m_pList->setGeometry(left, y, 400, 28 + 22 * std::min<int>(static_cast<int>(m_Rows.size()), 6));
        m_pList->setColumnWidth(0, 160);
        y = m_pList->geometry().bottom() + 15;
        right = std::max(right, m_pList->geometry().right());
    }
    PlaceLabel(*this, m_pBody, left, y, 400);
    right = std::max(right, m_pBody->geometry().right());
    FinishLayout(*this, m_pBody->geometry().bottom(), right);
}

void DlgSelectUSB::RefreshFree()
{
    for (int i = 0; i < m_pList->topLevelItemCount() && i < static_cast<int>(m_Rows.size()); ++i) {
        VolumeInfo info;
        if (!ReadVolumeSpace(m_Rows[i].unit, info))
            continue;
        // Another stick may have been put in at the same place: its size too.
        QTreeWidgetItem* item = m_pList->topLevelItem(i);
        const QString texts[] = {QString::fromStdString(FormatDiskSize(info.totalBytes)),
                                 QString::fromStdString(FormatDiskSize(info.availableBytes))};
        for (int column : {2, 3})
            if (item->text(column) != texts[column - 2]) {
                item->setText(column, texts[column - 2]);
                item->setToolTip(column, texts[column - 2]);
            }
    }
}

void DlgSelectUSB::OnOK()
{
    QTreeWidgetItem* item = m_pList->currentItem();
    if (!item || m_Rows.empty())
        return;
    const std::string drive = item->text(0).toStdString();
    const uint64_t free = GetDiskFreeBytes(drive);
    VolumeInfo info;
    const uint64_t cluster = ReadVolumeSpace(drive, info) ? info.clusterBytes : 0;
    uint64_t orderBytes = 0;
    if (m_pDocument && !OrderBytesFor(cluster, orderBytes)) {
        // Not known yet: say so and decide when it comes; Cancel stays.
        m_bOkWaiting = true;
        m_pOk->setEnabled(false);
        m_pList->setEnabled(false);
        m_pBody->setText(AppText("USB_SELECT_CHECKING_ROOM"));
        Layout();
        return;
    }
    TakeOrRefuse(drive, free, cluster, orderBytes);
}

void DlgSelectUSB::TakeOrRefuse(const std::string& drive, uint64_t free, uint64_t cluster, uint64_t orderBytes)
{
    // The order's files, and the folder they go into with the order's mark
    // that stands there while they are copied.
    const uint64_t needed = m_pDocument ? orderBytes + 2 * cluster : 0;
    // What is not rendered yet is estimated, and may come out a little
    // above what the render writes: a stick short by less than that is
    // taken, since the copy measures the render's files before it writes
    // and names the room then.
    if (free >= needed - needed / 8) {
        m_strDrive = drive;
        done(IDOK);
        return;
    }
    // Too small: say which disk and how much room it lacks, and stay (the
    // customer may make room there, or choose another).
    const QString text = QString::fromStdString(DiskFullText(drive, MegabytesToAskFor(needed, free)));
    RefreshFree();
    m_pBody->setText(text);
    Layout();
}

} // namespace fw
