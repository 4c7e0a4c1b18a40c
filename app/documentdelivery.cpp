/*
 * Gives the delivery views a narrow interface onto the document and registers those views. The
 * adapter forwards each call and holds nothing but a reference, so the document has to outlive it.
 * Rendered pages are queued from the render job's side, which is why the queue is guarded by the
 * lock that Lock hands out. The writer check stands apart and asks the system or the user.
 */
#include "app/documentdelivery.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "core/framewrightapp.h"
#include "delivery/burnview.h"
#include "delivery/dvdwriterview.h"
#include "delivery/imapi2writerview.h"
#include "delivery/renderpagesview.h"
#include "delivery/uploadview.h"

#include <sys/stat.h>

#include <algorithm>

namespace fw {

namespace {

class CDocumentDelivery : public IDeliveryDocument {
public:
    explicit CDocumentDelivery(CFramewrightDoc& doc) : m_Doc(doc) {}

    int PrepareOrderFolder(QObject* target) override { return m_Doc.PrepareOrderFolder(target); }
    int RenderOrder(const std::string& folder, bool scrambleAllowed, QObject* target) override
    {
        return m_Doc.RenderOrder(folder, scrambleAllowed, target);
    }
    // The document returns 0 for a page and -1 for an empty queue, which leaves out unchanged.
    bool PopRenderedPage(COrderImage& out) override { return m_Doc.PopRenderedPage(out) == 0; }
    void CopyRenderedPages(std::deque<COrderImage>& out) const override { m_Doc.CopyRenderedPages(out); }

    int CancelRenderJob() override { return m_Doc.CancelRenderJob(); }
    bool IsRenderJobRunning() override { return m_Doc.IsRenderJobRunning(); }
    bool IsRenderJobFinished() override { return m_Doc.IsRenderJobFinished(); }
    // Asks the job to stop before waiting, so pages may be missing; after eleven timed-out joins
    // the job is abandoned.
    void WaitForRenderJob() override { m_Doc.WaitForRenderJob(); }

    std::string GetOrderFolder() const override { return m_Doc.m_strOrderTempFolder; }
    // Drops only the path: the files stay, and a later DeleteOrderFolder no longer finds them.
    void ForgetOrderFolder() override { m_Doc.m_strOrderTempFolder.clear(); }
    void DeleteOrderFolder() override { m_Doc.DeleteOrderFolder(); }
    void OnOrderHandedOver(const std::string& session, int32_t numFiles) override
    {
        m_Doc.OnOrderHandedOver(session, numFiles);
    }
    void OnHandedOverOrderTold(const std::string& session) override { m_Doc.OnHandedOverOrderTold(session); }
    void OnOrderDelivered() override { m_Doc.OnOrderDelivered(); }
    std::string GetUsbOrderFolder() const override { return m_Doc.GetOnlineOrderState().usbOrderFolder; }
    int GetDeliveryKind() const override { return m_Doc.GetOnlineOrderState().deliveryKind; }
    std::string GetUploadUrl() const override { return m_Doc.GetOnlineOrderState().uploadUrl; }
    std::string GetUploadSession() const override { return m_Doc.GetOnlineOrderState().uploadSession; }
    std::string GetFinalizeUrl() const override { return m_Doc.GetOnlineOrderState().finalizeUrl; }
    std::string GetUploadServiceFolder() const override { return m_Doc.GetApp().m_strUploadServiceFolder; }

    // Builds a new estimate per call, while the function from MakeOrderSizeEstimate reuses one job
    // for several cluster sizes.
    uint64_t GetOrderSizeOnDrive(uint64_t cluster) override { return m_Doc.EstimateOrderBytes(cluster); }
    OrderSizeEstimate MakeOrderSizeEstimate() override { return m_Doc.MakeOrderBytesEstimate(); }

    int NavigateOnlineView(int state) override { return m_Doc.NavigateOnlineView(state); }
    int ShowHtmlPage(const std::string& page) override { return m_Doc.ShowHtmlPage(page); }
    void ClearOrderPicturePaths() override { m_Doc.ClearRenderedPages(); }
    // Not recursive: a caller holding it must not call PopRenderedPage, CopyRenderedPages,
    // ClearOrderPicturePaths or CancelRenderJob, which lock it themselves.
    std::mutex& Lock() override { return DocumentLock(); }

private:
    CFramewrightDoc& m_Doc;
};

} // namespace

std::unique_ptr<IDeliveryDocument> MakeDeliveryDocument(CFramewrightDoc& document)
{
    return std::make_unique<CDocumentDelivery>(document);
}

void RegisterDeliveryViews()
{
    RegisterViewClass(&CBurnView::staticMetaObject);
    RegisterViewClass(&CDVDWriterView::staticMetaObject);
    RegisterViewClass(&CIMAPI2WriterView::staticMetaObject);
    RegisterViewClass(&CRenderPagesView::staticMetaObject);
    RegisterViewClass(&CUploadView::staticMetaObject);
}

bool CheckForCdWriter()
{
    const int code = GetOsVersionCode();
    if (code == 110)
        return IsImapi2RecorderAvailable();
    if (code == 108 || code == 109)
        return IsImapiRecorderAvailable();
    // Other version codes ask through a modal dialog; its exec result is ignored and
    // m_bWriterFound decides.
    CDlgCheckWriter dlg;
    dlg.exec();
    return dlg.m_bWriterFound != 0;
}

} // namespace fw
