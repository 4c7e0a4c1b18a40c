#pragma once
// What the delivery views need of the document: the order's render job and
// its queue of rendered files, the order's folders and addresses, and the
// way back to the top web view. The document (above this library)
// implements it and registers itself with SetDeliveryDocument while it
// exists; tests give a fake.

#include "ordering/order.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>

class QObject;

namespace fw {

// Messages of the render job to the view that started it.
constexpr uint32_t kMsgRenderImageReady = 0x55E;  // one file done; its record is queued
constexpr uint32_t kMsgRenderStopped = 0x55F;
constexpr uint32_t kMsgRenderDone = 0x560;
constexpr uint32_t kMsgRenderCount = 0x561;       // wParam: the number of files
// wParam: the errno of the write that failed (0 when no write did); lParam:
// after a full disk (IsDiskFullError), the MB to free on it for the order.
constexpr uint32_t kMsgRenderFailed = 0x562;

// Delivery kinds and online states the views leave with.
constexpr int kDeliveryKindUsb = 1;
constexpr int kDeliveryKindDisc = 2;
constexpr int kDeliveryKindUpload = 3;
constexpr int kOnlineStateImport = 2;
constexpr int kOnlineStateFinalize = 3;

class IDeliveryDocument {
public:
    virtual ~IDeliveryDocument() = default;

    // ---- The render ----
    // Removes the previous order folder (after its job has ended), makes a
    // fresh private one (GetOrderFolder) and starts the render into it,
    // reporting to target: the number of pictures, or -1.
    virtual int PrepareOrderFolder(QObject* target) = 0;
    // The same into folder (the order file scrambled only when allowed).
    virtual int RenderOrder(const std::string& folder, bool scrambleAllowed, QObject* target) = 0;
    // Takes the front record of the rendered-file queue; false when none waits.
    virtual bool PopRenderedPage(COrderImage& out) = 0;
    // A copy of the whole queue, which stays as it is.
    virtual void CopyRenderedPages(std::deque<COrderImage>& out) const = 0;
    virtual int CancelRenderJob() = 0;
    virtual bool IsRenderJobRunning() = 0;
    virtual bool IsRenderJobFinished() = 0;
    virtual void WaitForRenderJob() = 0;

    // ---- The order ----
    virtual std::string GetOrderFolder() const = 0;
    // The order folder was handed on: the document no longer owns it.
    virtual void ForgetOrderFolder() = 0;
    // The order folder of a try that failed goes, with every page rendered
    // into it, once its job has ended; the next try renders anew.
    virtual void DeleteOrderFolder() {}
    // The paid order is delivered (handed to the upload service, or on a
    // good disc): it no longer waits with the cart.
    virtual void OnOrderDelivered() {}
    // The upload road's order was handed to the service as session, with
    // that many pictures: the program keeps its own record of it.
    virtual void OnOrderHandedOver(const std::string& /*session*/, int32_t /*numFiles*/) {}
    // The customer is shown where the order handed over as session went:
    // the next start need not tell it.
    virtual void OnHandedOverOrderTold(const std::string& /*session*/) {}
    // The folder on the stick that receives a USB order.
    virtual std::string GetUsbOrderFolder() const = 0;
    virtual int GetDeliveryKind() const = 0;
    // The current order's upload session and the lab's addresses.
    virtual std::string GetUploadSession() const = 0;
    virtual std::string GetUploadUrl() const = 0;
    virtual std::string GetFinalizeUrl() const = 0;
    // The upload service's data folder.
    virtual std::string GetUploadServiceFolder() const = 0;
    // The bytes the order will take on a drive with that allocation unit:
    // every file rounded up to whole clusters; the files not rendered yet
    // estimated as the render makes them.
    virtual uint64_t GetOrderSizeOnDrive(uint64_t clusterBytes) = 0;
    // The same as work for another thread (it decodes the order's photos:
    // seconds for a large order): what it reads of the document is taken
    // now, on the window's thread; the work may then run anywhere, and a
    // cancel set meanwhile ends it early with an answer that counts for
    // nothing.
    using OrderSizeEstimate = std::function<uint64_t(uint64_t clusterBytes, const std::atomic<bool>& cancel)>;
    virtual OrderSizeEstimate MakeOrderSizeEstimate() = 0;

    // ---- The way back ----
    virtual int NavigateOnlineView(int state) = 0;
    virtual int ShowHtmlPage(const std::string& page) = 0;
    // After an in-program upload: empties the queue of rendered files.
    virtual void ClearOrderPicturePaths() = 0;
    // The process-wide document lock.
    virtual std::mutex& Lock() = 0;
};

void SetDeliveryDocument(IDeliveryDocument* document);
IDeliveryDocument* GetDeliveryDocument();

// Bytes of the plain files in folder, each rounded up to whole clusters
// (a cluster of 0 counts plain bytes).
uint64_t FolderSizeOnDrive(const std::string& folder, uint64_t clusterBytes);
uint64_t RoundUpToCluster(uint64_t bytes, uint64_t clusterBytes);

// The notice of an order that could not be made ready for want of room on
// the disk holding folder: that disk, about megabytes to make there (at
// least 1), and the way on (nothing charged again, the paid order waits in
// the cart).
std::string OrderDiskFullText(const std::string& folder, uint64_t megabytes);
// The same for a render that failed on a full disk (kMsgRenderFailed with
// its MB): the disk holding the document's order folders.
std::string RenderDiskFullText(const IDeliveryDocument& document, uint64_t megabytes);

} // namespace fw
