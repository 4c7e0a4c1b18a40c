#pragma once
// The program's one document: the hub of its data. It owns the catalogue
// with the symbol and effect libraries, the user's product folders, the
// recent picture folders and the order's render job, and publishes itself
// for the code that reaches it without a pointer (GetFramewrightDoc).
//
// Objects that come with ordering and delivery join it in the places marked
// "joins here" below, in this order: order, price list and order
// calculation, product definitions, products update queue, basket,
// customer, saved products, shopping cart, current product, upload jobs.

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "app/customer.h"
#include "delivery/deliverydocument.h"
#include "delivery/updatequeue.h"
#include "ordering/basket.h"
#include "ordering/onlineorder.h"
#include "ordering/order.h"
#include "ordering/ordercalculation.h"
#include "ordering/pricelist.h"
#include "ordering/scriptexternal.h"
#include "ordering/productdefinitions.h"
#include "ordering/shoppingcart.h"
#include "ordering/uploadjobs.h"
#include "productviews/store/savedproducts.h"

#include <atomic>
#include <chrono>

class QObject;

#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fw {

class CFramewrightApp;
class CProdSpreadThumb;
struct CRenderJobSettings;
class IDeliveryDocument;

// The order's render job as the document drives it. The job itself (a
// thread rendering the ordered pages) comes with order placement.
class IRenderJob {
public:
    virtual ~IRenderJob() = default;
    // Asks the job to stop at its next step. Called under the document lock.
    virtual void RequestCancel() = 0;
    // True once the job's thread has ended.
    virtual bool IsFinished() const = 0;
    // Waits until the job's thread has ended.
    virtual void Join() = 0;
    // Waits at most timeout; true once the thread has ended and is joined.
    virtual bool JoinFor(std::chrono::milliseconds timeout)
    {
        (void)timeout;
        Join();
        return true;
    }
    // The job would not end: its thread is left to run out on its own and
    // whatever it still delivers is dropped. The object may go afterwards.
    virtual void Abandon() {}
};

// The one process-wide document lock: the rendered-page queue and the
// render job.
std::mutex& DocumentLock();

class CFramewrightDoc {
public:
    // Nothing is read from disk here (see InitDocument).
    explicit CFramewrightDoc(CFramewrightApp& app);
    // Stops the render job cooperatively and waits for it.
    ~CFramewrightDoc();
    CFramewrightDoc(const CFramewrightDoc&) = delete;
    CFramewrightDoc& operator=(const CFramewrightDoc&) = delete;

    // ---- Start ---------------------------------------------------------------

    bool OnNewDocument();
    // A start with a file: the file's folder becomes the most recent folder.
    bool OnOpenDocument(const std::string& path);
    // Recent folders from the profile, the Products folder tree, the content.
    void InitDocument();
    // Loads the catalogue, the libraries and everything that depends on them;
    // again after a products package was installed.
    void LoadProductContent();
    // Starts reading the product catalogue of the data folder on a thread of
    // its own; the next LoadProductContent takes what it read (waiting for it)
    // instead of reading it again. The start-up reads it while the web
    // engine's processes come up.
    void ReadCatalogueAhead();

    // ---- Product folders -------------------------------------------------------

    // <user folder>/Products/<kind> for classifications 1 to 8; "" otherwise
    // or before InitDocument.
    std::string GetProductTypeFolder(int classification) const;
    // Where a new product of that kind is stored: the Prints folder itself,
    // else the next numbered folder ("%06d") below the kind folder, created
    // here. "" when the folder could not be made.
    std::string CreateProductFolder(int classification) const;
    const std::string& GetProductsFolder() const { return m_strProductsFolder; }

    // ---- Recent folders ----------------------------------------------------------

    // Moves or inserts the folder at the front; at most ten, no duplicates.
    void AddRecentFolder(std::string folder);
    const std::deque<std::string>& GetRecentFolders() const { return m_RecentFolders; }
    const std::string& GetOpenedPath() const { return m_strOpenedPath; }

    // ---- Photo editor --------------------------------------------------------------

    // The picture the editor opens first and whether it has been shown; the
    // picture the editor opened last.
    const std::string& GetCurrentPicturePath() const { return m_strCurrentPicturePath; }
    void SetCurrentPicturePath(std::string path) { m_strCurrentPicturePath = std::move(path); }
    bool IsCurrentPictureShown() const { return m_bCurrentPictureShown; }
    void SetCurrentPictureShown(bool shown) { m_bCurrentPictureShown = shown; }
    const std::string& GetLastEditedPicture() const { return m_strLastEditedPicture; }
    void SetLastEditedPicture(std::string path) { m_strLastEditedPicture = std::move(path); }

    // ---- Render job ---------------------------------------------------------------

    // Takes over a started job (order placement).
    void SetRenderJob(std::unique_ptr<IRenderJob> job);
    // Asks a running job to stop; 0.
    int CancelRenderJob();
    bool IsRenderJobRunning() const { return m_pRenderJob != nullptr; }
    bool IsRenderJobFinished() const;
    // Asks the job to stop, waits until it has and drops it. The wait looks
    // once a poll interval; a job still running after more than ten looks
    // is abandoned, so that closing never hangs on a stuck page.
    void WaitForRenderJob();
    void SetRenderJobPollInterval(std::chrono::milliseconds interval) { m_RenderJobPoll = interval; }

    // The folder of the order being placed; "" when none.
    std::string m_strOrderTempFolder;

    // ---- Order placement and the rendered-page queue ----------------------------

    // Removes the previous order folder (after its job has ended), makes a
    // fresh private one and renders the order into it for target: the
    // number of pictures, or -1 (no folder is then left).
    int PrepareOrderFolder(QObject* target);
    // The order folder of a failed try goes, with its pages, once its job
    // has ended; the queue of rendered pages is emptied.
    void DeleteOrderFolder();
    // Writes the order file into folder (scrambled when allowed and
    // "ENCRYPT_ORDER_XML" is not "no") and starts the render job, after the
    // old one has ended and the queue is emptied: the number of pictures, or
    // -1 (nothing started).
    int RenderOrder(const std::string& folder, bool scrambleAllowed, QObject* target);
    // The bytes the order's files take on a drive of that cluster size (0:
    // their own): those in the order folder as they are, the others
    // estimated as a full disk's room is (order file, pages, pictures).
    uint64_t EstimateOrderBytes(uint64_t clusterBytes = 0) const;
    // The same as work that may run on another thread: the document is read
    // now, the photos when it runs.
    std::function<uint64_t(uint64_t, const std::atomic<bool>&)> MakeOrderBytesEstimate() const;
    // Under the document lock.
    void QueueRenderedPage(const COrderImage& image);
    // The front record: 0, or -1 when the queue is empty (image unchanged).
    int PopRenderedPage(COrderImage& image);
    // A copy of the whole queue; the queue stays as it is.
    void CopyRenderedPages(std::deque<COrderImage>& out) const;
    // Empties the queue: the order's files were delivered.
    void ClearRenderedPages();
    // One spread of a stored product at print size (see delivery/orderrender.h).
    int RenderSpreadPage(const std::string& folder, const CXmlNode* spread, CProdSpreadThumb& renderer,
                         const CProdDefType& type, int pageFlag) const;

    // ---- Forwards to the application and the main window ------------------------
    // Each window forward does nothing and answers 0 without a main window.

    std::string GetText(std::string_view key) const;
    std::string GetConfigValue(std::string_view key) const;
    int ShowHtmlPage(const std::string& page);
    // The top web view sends the online request of that state.
    int NavigateOnlineView(int requestState);
    void BrowserGoBack();
    // After an order was handed over: the basket is cleared and saved, the
    // cart's items, the order numbers, the rendered-file queue and the
    // order's state are cleared. Nothing happens while a paid order waits
    // for its delivery (a page may not end it).
    int OnOrderDone();

    // ---- Closing --------------------------------------------------------------------

    // Writes the recent folders, stops the render job, then deletes the
    // order's temporary folder and saves the basket.
    void OnCloseDocument();

    // ---- Content -------------------------------------------------------------------

    CProdDefStore& GetProdDef() { return m_ProdDef; }
    CSymbolLibStore& GetSymbolLib() { return m_SymbolLib; }
    CEffectLibStore& GetEffectLib() { return m_EffectLib; }
    // The catalogue's content files still to download.
    CProductsUpdateQueue& GetUpdateQueue() { return m_UpdateQueue; }
    // The queue from its file or rebuilt, with the base URL of the version
    // record now in the data folder.
    void ReloadUpdateQueue();
    // The installed products version: the catalogue's export time.
    std::string GetProductsVersion() const;
    CFramewrightApp& GetApp() const { return m_App; }

    // ---- Ordering -------------------------------------------------------------------

    CBasket& GetBasket() { return m_Basket; }
    // Loaded from <data folder>/pricelist.xml with the product content.
    CPriceList& GetPriceList() { return *m_pPriceList; }
    // The catalogue type of a basket product (by code and classification,
    // or through its constellation): 0, or -1. The pointer points into
    // catalogue, which the caller keeps for as long as it uses it.
    int FindBasketProductType(const CBasketProduct& product, const CProdDefType*& out,
                              std::shared_ptr<const CProdDef>& catalogue) const;
    int GetBasketProductType(const CBasketProduct& product, CProdDefType& out) const;
    // The order (see ordering/order.h).
    COrder& GetOrder() { return *m_pOrder; }
    bool BuildOrderXml() { return m_pOrder->BuildXml(); }
    std::string GetOrderXmlText() const { return m_pOrder->GetXmlText(); }
    // False when there is no order document.
    bool SetOrderNumbers(const std::vector<std::string>& numbers) { return m_pOrder->SetOrderNumbers(numbers); }
    void GetOrderNumbers(std::vector<std::string>& numbers) const { m_pOrder->GetOrderNumbers(numbers); }
    void SetHasCdWriter(const std::string& text) { m_pOrder->SetHasCdWriter(text); }
    std::string MakeImageFileName(const CBasketProduct& product, int index) const
    {
        return COrder::MakeImageFileName(product, index);
    }
    void GetOrderImagesInFolder(const std::string& folder, OrderImageMap& out) const
    {
        m_pOrder->GetImagesInFolder(folder, out);
    }
    // Posts the order to "ONLINE_CALCULATION_URL" with the top web view's
    // agent: 1 when an order calculation was read into the result, else 0
    // (also without a main window or anything to order). Blocks until the
    // lab answers or the time-out passes.
    int CalculateOrderOnline();
    // The same without holding the user interface: the request runs on a
    // thread of its own and done gets the result on this thread. Requests
    // while one runs wait for its answer.
    void CalculateOrderOnlineLater(std::function<void(int)> done);
    const COrderCalculation& GetOrderCalculation() const { return *m_pOrderCalculation; }
    const CCustomer& GetCustomer() const { return *m_pCustomer; }

    // ---- The pages' objects and the online order ---------------------------------

    CShoppingCart& GetShoppingCart() { return *m_pShoppingCart; }
    CProductDefinitions& GetProductDefinitions() { return *m_pProductDefinitions; }
    CCurrentProduct& GetCurrentProduct() { return *m_pCurrentProduct; }
    CUploadJobs& GetUploadJobs() { return *m_pUploadJobs; }
    CSavedProducts& GetSavedProducts() { return *m_pSavedProducts; }
    // The object a property of the external object hands out ("customer",
    // "shoppingCart", "savedProducts", "currentProduct", "productDefinitions",
    // "upload", "priceList"); null for another name.
    ScriptObjectPtr GetPageObject(std::string_view property) const;

    // The order state of the online order: delivery kind, session, payment
    // method, addresses, the USB order folder.
    COnlineOrderState& GetOnlineOrderState() { return m_OnlineOrderState; }
    const COnlineOrderState& GetOnlineOrderState() const { return m_OnlineOrderState; }
    // The answers' side of the document (account, order info).
    IOnlineOrderDocument& GetOnlineOrderDocument() { return *m_pOnlineOrderDocument; }
    // The request's side: the login, the order document, the finalize
    // address; hasCdWriter tells whether a disc writer is there.
    COnlineRequest MakeOnlineRequest(int32_t state, const std::function<bool()>& hasCdWriter);
    // The order the lab took payment for, not delivered yet: kept on disk
    // with the cart it was paid for (see ordering/paidorder.h).
    bool HasPaidOrder() const { return m_OnlineOrderState.paidMethod != 0; }
    void KeepPaidOrder();
    // An order the lab got by the last import and that may be paid (its
    // order-created answer did not come yet): kept on disk the same way.
    bool HasImportedOrder() const
    {
        return m_OnlineOrderState.paidMethod == 0 && !m_OnlineOrderState.importId.empty();
    }
    // Writes the record of the order about to be imported with the cart as
    // it is; false when it could not be written.
    bool KeepImportedOrder();
    // Records of an order that could not be read and that the customer was
    // not told of at a check-out; the order numbers recovered from them.
    bool HasUnreadPaidOrders(std::string& numbers) const;
    void SettleUnreadPaidOrders();
    // What a start found of an order that may be paid, told once a run.
    void TellOrderRecordsAtStart();
    // A delivered order's record found at the start: its lines leave the
    // cart and the record goes.
    void EndDeliveredOrderAtStart(bool scrambled);
    // The cart goes back to the paid one and the order is built from it.
    bool RestorePaidCart();
    // The product folders the undelivered order is made of, while it is
    // paid or may be paid (imported, the lab's answer not known yet).
    std::vector<std::string> GetPaidProductFolders() const;
    // How many of the cart line with that order item guid the paid order
    // holds (0: the line is not paid for), and whether the cart no longer
    // holds what was paid for (lines, quantities, promotion code).
    int32_t GetPaidQuantity(const std::string& guid) const;
    bool IsPaidCartChanged() const;
    // The paid order reached the lab or the disc: it is no longer held.
    // The upload road's order lies in the service's folder: the program's
    // own record of it, with the numbers the customer was given.
    void OnOrderHandedOver(const std::string& session, int32_t numFiles);
    // The customer was shown where that order went.
    void OnHandedOverOrderTold(const std::string& session);
    // The orders handed over that the customer was not shown where they
    // went (the program stopped before): their numbers (or sessions), now
    // counted as told; "" when none.
    std::string TakeUntoldHandedOverOrders();
    // The order is delivered: its record goes with its lines in the cart.
    void OnOrderDelivered();
    // The paid order's folder on a stick, where a stop cut its copy short,
    // emptied for the copy again; false (nothing removed) when it holds more
    // than plain files, or when neither its mark nor its order file names
    // this order.
    bool EmptyPaidOrderFolder(const std::string& folder);
    // Writes the paid order's mark (its import id) into its folder on the
    // stick before anything is copied; false when it cannot.
    bool MarkPaidOrderFolder(const std::string& folder);
    // The order folder a render of an earlier run left when the program
    // stopped on its way (its name is kept in the profile while it may
    // stand): deleted with its pages.
    void RemoveCutOrderFolder();
    // The customer's account values of the last register answer.
    const std::map<std::string, std::string>& GetCustomerValues() const { return m_CustomerValues; }

private:
    // What a render of the order into folder reads: its pictures, crops,
    // products with their types, qualities.
    void FillRenderSettings(CRenderJobSettings& settings, const std::string& folder) const;
    CFramewrightApp& m_App;
    // The order: made last in the constructor (it reads the catalogue and
    // the basket), destroyed first.
    std::unique_ptr<IOrderHost> m_pOrderHost;
    std::unique_ptr<COrder> m_pOrder;
    std::string m_strProductsFolder;
    std::unique_ptr<IRenderJob> m_pRenderJob;
    std::chrono::milliseconds m_RenderJobPoll {1000};
    std::deque<COrderImage> m_RenderedPages;
    std::deque<std::string> m_RecentFolders;
    std::string m_strOpenedPath;
    std::string m_strCurrentPicturePath;
    bool m_bCurrentPictureShown = false;
    std::string m_strLastEditedPicture;
    // The pages' objects are shared: a page may hold one a little longer.
    std::shared_ptr<COrderCalculation> m_pOrderCalculation;
    std::shared_ptr<CPriceList> m_pPriceList;
    CProdDefStore m_ProdDef;
    // The catalogue being read ahead into m_ProdDef, and from where.
    std::future<int> m_CatalogueAhead;
    std::string m_strCatalogueAheadFolder;
    bool m_bCatalogueAheadScrambled = false;
    std::shared_ptr<CProductDefinitions> m_pProductDefinitions;
    CSymbolLibStore m_SymbolLib;
    CEffectLibStore m_EffectLib;
    CProductsUpdateQueue m_UpdateQueue;
    CBasket m_Basket;
    std::shared_ptr<CCustomer> m_pCustomer;
    std::unique_ptr<ISavedProductsHost> m_pSavedProductsHost;
    std::shared_ptr<CSavedProducts> m_pSavedProducts;
    std::unique_ptr<ICartDocument> m_pCartDocument;
    std::shared_ptr<CShoppingCart> m_pShoppingCart;
    std::unique_ptr<ICurrentProductSource> m_pCurrentProductSource;
    std::shared_ptr<CCurrentProduct> m_pCurrentProduct;
    std::shared_ptr<CUploadJobs> m_pUploadJobs;
    COnlineOrderState m_OnlineOrderState;
    std::unique_ptr<CXmlNode> m_pPaidCart;   // the basket the paid order was made of
    bool m_bOrderRecordsTold = false;        // the start's word on them was given
    // A delivered order whose lines the last stop left in the cart: its
    // numbers and road, told at the start.
    std::vector<std::string> m_DeliveredAtStart;
    int m_nDeliveredAtStartMethod = 0;
    std::map<std::string, std::string> m_CustomerValues;
    std::unique_ptr<IOnlineOrderDocument> m_pOnlineOrderDocument;
    // What the pages' external object reaches of the document.
    std::unique_ptr<IScriptExternalDocument> m_pScriptExternalDocument;
    // What the delivery views reach of the document.
    std::unique_ptr<IDeliveryDocument> m_pDeliveryDocument;
    // The price calculation running on its own thread, and who waits for it.
    std::thread m_CalculationThread;
    std::atomic<bool> m_bCancelCalculation{false};
    std::vector<std::function<void(int)>> m_CalculationWaiters;
    // Expires with the document, so a late answer finds it gone.
    std::shared_ptr<CFramewrightDoc*> m_pAlive = std::make_shared<CFramewrightDoc*>(this);
};

// The document while it exists; nullptr before and after.
CFramewrightDoc* GetFramewrightDoc();

} // namespace fw
