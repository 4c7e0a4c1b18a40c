#pragma once
// The two dialogs before a USB order: connect the stick, then choose it. A
// volume's "unit" is its mount point; the lab's stick is the one holding
// the marker file "duriverazuvu.xml" in its root.

#include "controls/basedlg.h"
#include "platform/qt/volumes.h"

#include <QStringList>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

class QTreeWidget;

namespace fw {

class CSkinnedLabel;
class CTooltipBitmapButton;
class IDeliveryDocument;

inline constexpr const char* kUsbMarkerFile = "duriverazuvu.xml";

// "%d MB" below 1024 MB, else "%d GB" (whole units, cut).
std::string FormatDiskSize(uint64_t bytes);
// Size and free texts of the volume holding root; false when unreadable.
bool GetDiskFreeSpaceTexts(const std::string& root, std::string& size, std::string& free);
// Bytes free for this user, 0 when unknown.
uint64_t GetDiskFreeBytes(const std::string& root);

// One row of the drive list.
struct UsbDriveRow {
    std::string unit, name, size, free;
};
// The volumes a customer may choose: removable ones, those on the USB bus,
// and those whose label says "usb" or "flash"; never read-only ones or ones
// whose room cannot be read.
std::vector<UsbDriveRow> ListUsbDrives(const CVolumeProvider& volumes);
// A drive list: whole rows, one at a time, under the unit, name, size and
// free headings.
void SetupDriveList(QTreeWidget& list);
// A row of such a list: a long mount point keeps its start and its end (the
// drive's own name) on screen, and every text is whole in its tool tip.
void AddDriveRow(QTreeWidget& list, const QStringList& texts);

class DlgPrepareUSB : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgPrepareUSB(QWidget* parent = nullptr);

protected:
    bool OnInitDialog() override;

private:
    CSkinnedLabel* m_pHead;
    CSkinnedLabel* m_pBody;
    QWidget* m_pPicture;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
};

class DlgSelectUSB : public CBaseDlg {
    Q_OBJECT
public:
    explicit DlgSelectUSB(IDeliveryDocument* document, QWidget* parent = nullptr);
    ~DlgSelectUSB() override;

    // The volumes listed; the computer's own unless a test sets others.
    CVolumeProvider m_Volumes;
    // The chosen unit after OK.
    std::string m_strDrive;

    QTreeWidget* List() const { return m_pList; }
    CSkinnedLabel* BodyLabel() const { return m_pBody; }
    CSkinnedLabel* HeadLabel() const { return m_pHead; }
    CTooltipBitmapButton* OkButton() const { return m_pOk; }
    CTooltipBitmapButton* CancelButton() const { return m_pCancel; }
    // OK was pressed before the order's room was known: the dialog says it
    // is checking and decides once the estimate comes.
    bool IsCheckingRoom() const { return m_bOkWaiting; }

protected:
    bool OnInitDialog() override;
    void OnOK() override;

private:
    void Layout();
    // The free room of each listed stick, read again: the customer may make
    // room while the dialog is open.
    void RefreshFree();
    // The order's room for a drive of that cluster size, estimated on the
    // worker (once per size); true when it is known already.
    bool OrderBytesFor(uint64_t cluster, uint64_t& bytes);
    // Takes what the worker found; OK waiting for it goes on.
    void CollectOrderBytes();
    // OK's check of the chosen stick, with the order's room known.
    void TakeOrRefuse(const std::string& drive, uint64_t free, uint64_t cluster, uint64_t orderBytes);

    struct EstimateWork;
    IDeliveryDocument* m_pDocument;
    std::shared_ptr<EstimateWork> m_pEstimate;
    std::thread m_EstimateThread;
    std::map<uint64_t, uint64_t> m_OrderBytes;   // by cluster size
    std::vector<uint64_t> m_AskedClusters;
    bool m_bOkWaiting = false;
    CSkinnedLabel* m_pHead;
    CSkinnedLabel* m_pBody;
    QTreeWidget* m_pList;
    CTooltipBitmapButton* m_pOk;
    CTooltipBitmapButton* m_pCancel;
    std::vector<UsbDriveRow> m_Rows;
};

} // namespace fw
