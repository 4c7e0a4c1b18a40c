#pragma once
// What the delivery views need of the document: the order's render job,
// its folders and addresses, and the way back to the top web view. The
// document implements it (the views sit below it) and publishes itself with
// SetDeliveryDocument; tests give a fake.

#include <cstdint>
#include <mutex>
#include <string>

class QObject;

namespace fw {

// One rendered page or picture, as the render job hands it over.
struct CRenderedImage {
    std::string fileName;      // the file's name inside the order folder
    std::string orgFileName;   // the picture's source path; "" for pages
    std::string externalId;
    bool mask = false;         // a PNG mask "<external id>.png" goes too
};

// Messages of the render job to the view that started it.
constexpr uint32_t kMsgRenderImageReady = 0x55E;
constexpr uint32_t kMsgRenderStopped = 0x55F;
constexpr uint32_t kMsgRenderDone = 0x560;
constexpr uint32_t kMsgRenderCount = 0x561;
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

    // Renders the order into its own folder (GetOrderFolder), reporting to
    // target: 0 or more when the job started, negative when it could not.
    virtual int PrepareOrderFolder(QObject* target) = 0;
    // The same into folder (scrambled order file only when allowed).
    virtual int RenderOrder(const std::string& folder, bool scrambleAllowed, QObject* target) = 0;
    // The next rendered image; false when none is waiting.
    virtual bool PopRenderedPage(CRenderedImage& out) = 0;
    virtual int CancelRenderJob() = 0;
    virtual bool IsRenderJobRunning() = 0;
    virtual bool IsRenderJobFinished() = 0;
    virtual void WaitForRenderJob() = 0;

    virtual std::string GetOrderFolder() = 0;
    // The folder on the stick that receives a USB order.
    virtual std::string GetUsbOrderFolder() = 0;
    virtual int GetDeliveryKind() = 0;
    virtual std::string GetUploadUrl() = 0;
    virtual std::string GetUploadSession() = 0;
    // The bytes the order will take on a drive with that allocation unit:
    // every file rounded up to whole clusters. Before rendering, an estimate
    // that errs high.
    virtual uint64_t GetOrderSizeOnDrive(uint64_t clusterBytes) = 0;

    virtual int NavigateOnlineView(int state) = 0;
    virtual int ShowHtmlPage(const std::string& page) = 0;
    // After an in-program upload: the list of the order's picture paths.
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

} // namespace fw
