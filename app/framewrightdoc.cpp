#include "app/framewrightdoc.h"

#include "app/documentdelivery.h"

#include "catalogue/cataloguerecord.h"
#include "catalogue/contentfiles.h"
#include "app/appprofile.h"
#include "app/mainframe.h"
#include "app/prefsdlg.h"
#include "app/secretstore.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/atomicfile.h"
#include "core/shared/scramble.h"
#include "delivery/deliverydocument.h"
#include "delivery/orderrender.h"
#include "ordering/paidorder.h"
#include "platform/specialfolders.h"
#include "spread/prodspreadstate.h"
#include "spread/prodspreadthumb.h"

#include <QApplication>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineView>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <system_error>

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

CFramewrightDoc* g_pDocument = nullptr;

constexpr int kMaxRecentFolders = 10;
// The profile's note of the order folder a render may still stand in.
constexpr const char* kOrderFolderSection = "Order";
constexpr const char* kOrderFolderValue = "RenderFolder";
// Looks at a stopping render job before it is left behind.
constexpr int kRenderJobPolls = 10;

const char* KindFolderName(int classification)
{
    switch (classification) {
    case 1: return "Prints";
    case 2: return "Album";
    case 3: return "Calendar";
    case 4: return "Basic";
    case 5: return "Agenda";
    case 6: return "Card";
    case 7: return "Collage";
    case 8: return "Gift";
    default: return nullptr;
    }
}

bool IsFolder(const fs::path& p)
{
    std::error_code ec;
    return fs::is_directory(p, ec);
}

// An existing folder counts as made.
bool MakeFolder(const fs::path& p)
{
    std::error_code ec;
    fs::create_directory(p, ec);
    return IsFolder(p);
}

std::string RecentValueName(int index)
{
    char name[16];
    std::snprintf(name, sizeof name, "mru%d", index);
    return name;
}

bool AllDigits(const std::string& s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](unsigned char c) { return std::isdigit(c) != 0; });
}

// What the order reads of the program: configuration, the customer's
// profile values, the log.
class CDocOrderHost : public IOrderHost {
public:
    explicit CDocOrderHost(CFramewrightApp& app) : m_App(app) {}
    std::string GetOrderConfigValue(std::string_view key) const override { return m_App.GetConfigValue(key); }
    std::string GetCustomerValue(std::string_view name) const override
    {
        return GetAppProfile().GetString("Customer", std::string(name), "");
    }
    void LogOrder(const std::string& text) const override { m_App.WriteLog(text); }

private:
    CFramewrightApp& m_App;
};

// The main window, when there is one.
CMainFrame* FindMainFrame()
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (auto* f = qobject_cast<CMainFrame*>(w))
            return f;
    return nullptr;
}

// What the cart reads and changes of the document.
class CDocCartDocument : public ICartDocument {
public:
    explicit CDocCartDocument(CFramewrightDoc& doc) : m_Doc(doc) {}
    CBasket& GetCartBasket() override { return m_Doc.GetBasket(); }
    std::shared_ptr<const CProdDef> GetCartCatalogue() const override { return m_Doc.GetProdDef().Get(); }
    bool AreProductFilesScrambled() const override
    {
        return IsProdXmlScrambled(m_Doc.GetApp().GetConfigValue("ENCRYPT_PROD_XML"));
    }
    int CalculateCartOnline() override { return m_Doc.CalculateOrderOnline(); }
    void CalculateCartOnlineLater(std::function<void(int)> done) override
    {
        m_Doc.CalculateOrderOnlineLater(std::move(done));
    }
    std::shared_ptr<COrderCalculation> GetCartCalculation() override { return m_Calculation(); }
    void SetCartSetting(const std::string& name, const std::string& value) override
    {
        m_Doc.GetApp().SetSetting(name, value);
    }
    std::string GetCartText(const std::string& key) const override { return m_Doc.GetApp().GetText(key); }
    std::function<std::shared_ptr<COrderCalculation>()> m_Calculation;

private:
    CFramewrightDoc& m_Doc;
};

// The product designer view the current-product object reads: the main
// view when it designs a product, else the frame's cached one.
class CDocCurrentProductSource : public ICurrentProductSource {
public:
    explicit CDocCurrentProductSource(CFramewrightDoc& doc) : m_Doc(doc) {}
    const IProductViewInfo* GetCurrentProductView() const override
    {
        CMainFrame* frame = FindMainFrame();
        if (!frame)
            return nullptr;
        CBaseView* view = frame->GetProductView();
        if (!view)
            view = frame->GetCachedProductView();
        return dynamic_cast<const IProductViewInfo*>(view);
    }
    std::string GetProductSetting(const std::string& name) const override { return m_Doc.GetApp().GetSetting(name); }
    std::shared_ptr<const CProdDef> GetProductCatalogue() const override { return m_Doc.GetProdDef().Get(); }

private:
    CFramewrightDoc& m_Doc;
};

// The online order's side of the document: the order state, the order
// numbers, the account and the login.
class CDocOnlineOrderDocument : public IOnlineOrderDocument {
public:
    CDocOnlineOrderDocument(CFramewrightDoc& doc, std::map<std::string, std::string>& customer)
        : m_Doc(doc), m_Customer(customer)
    {
    }
    COnlineOrderState& GetOnlineOrderState() override { return m_Doc.GetOnlineOrderState(); }
    void SetOrderNumbers(const std::vector<std::string>& numbers) override { m_Doc.SetOrderNumbers(numbers); }
    void ClearCustomerValues() override { m_Customer.clear(); }
    void SetCustomerValue(const std::string& name, const std::string& value) override
    {
        m_Customer[name] = value;
        GetAppProfile().SetString("Customer", name, value);
        // The order was built at check-out, perhaps before this sign-in: the
        // import names the account, as every later build of the cart does.
        m_Doc.GetOrder().UpdateAccount();
    }
    void StoreLogin(const std::string& user, const std::string& password) override
    {
        ProfileStore profile = GetAppProfile();
        ISecretStore& secrets = GetSecretStore();
        std::string error;
        CPreferences before;
        LoadPreferences(profile, secrets, before, error);
        CPreferences after = before;
        after.username = user;
        after.password = password;
        if (SavePreferences(profile, secrets, before, after, error) != kPrefsSaved)
            m_Doc.GetApp().WriteLog("The login could not be stored: " + error);
        // A password an older program left with the account goes.
        if (profile.FindValue("Customer", "Password"))
            profile.DeleteValue("Customer", "Password");
    }
    std::string GetConfigValue(std::string_view key) const override { return m_Doc.GetApp().GetConfigValue(key); }
    bool FolderExists(const std::string& folder) const override { return IsFolder(folder); }
    bool CreateFolder(const std::string& folder) override
    {
        std::error_code ec;
        return fs::create_directory(folder, ec) && !ec;
    }
    bool EmptyPaidOrderFolder(const std::string& folder) override { return m_Doc.EmptyPaidOrderFolder(folder); }
    bool MarkPaidOrderFolder(const std::string& folder) override { return m_Doc.MarkPaidOrderFolder(folder); }
    void OnPaidOrderChanged() override { m_Doc.KeepPaidOrder(); }
    void OnPaidOrderDelivered() override { m_Doc.OnOrderDelivered(); }
    bool RestorePaidCart() override { return m_Doc.RestorePaidCart(); }
    bool OnOrderImporting() override { return m_Doc.KeepImportedOrder(); }
    bool IsCartBelowMinimum() const override
    {
        const CShoppingCart& cart = m_Doc.GetShoppingCart();
        return cart.getNumItems() > 0 && !cart.AreMinimumQuantitiesMet();
    }
    bool HasUnreadPaidOrders(std::string& numbers) override { return m_Doc.HasUnreadPaidOrders(numbers); }
    void SettleUnreadPaidOrders() override { m_Doc.SettleUnreadPaidOrders(); }

private:
    CFramewrightDoc& m_Doc;
    std::map<std::string, std::string>& m_Customer;
};

// What the top web view's requests are made of.
class CDocOnlineRequestSource : public IOnlineRequestSource {
public:
    CDocOnlineRequestSource(CFramewrightDoc& doc, const std::function<bool()>& hasCdWriter)
        : m_Doc(doc), m_HasCdWriter(hasCdWriter)
    {
    }
    std::string GetConfigValue(std::string_view key) const override { return m_Doc.GetApp().GetConfigValue(key); }
    std::string GetLoginUser() const override { return m_Doc.GetCustomer().username(); }
    std::string GetLoginPassword() const override { return m_Doc.GetCustomer().password(); }
    bool HasCdWriter() override { return m_HasCdWriter && m_HasCdWriter(); }
    void SetHasCdWriter(const std::string& text) override { m_Doc.SetHasCdWriter(text); }
    std::string GetOrderXmlText() const override { return m_Doc.GetOrderXmlText(); }
    std::string GetFinalizeUrl() const override { return m_Doc.GetOnlineOrderState().finalizeUrl; }
    std::string GetImportId() const override { return m_Doc.GetOnlineOrderState().importId; }

private:
    CFramewrightDoc& m_Doc;
    const std::function<bool()>& m_HasCdWriter;
};

// The saved products' view of the document.
class CDocSavedProductsHost : public ISavedProductsHost {
public:
    explicit CDocSavedProductsHost(CFramewrightDoc& doc) : m_Doc(doc) {}
    std::string GetKindFolder(int classification) const override { return m_Doc.GetProductTypeFolder(classification); }
    std::shared_ptr<const CProdDef> GetCatalogue() const override { return m_Doc.GetProdDef().Get(); }
    CBasket* GetBasket() const override { return &m_Doc.GetBasket(); }
    bool IsProductFileScrambled() const override
    {
        return IsProdXmlScrambled(m_Doc.GetApp().GetConfigValue("ENCRYPT_PROD_XML"));
    }
    std::vector<std::string> GetPaidProductFolders() const override { return m_Doc.GetPaidProductFolders(); }

private:
    CFramewrightDoc& m_Doc;
};

// The render job behind the document's job interface.
// open tells the job's queue function whether pages still go to the
// document; it is read and written under the document lock.
class CDocRenderJob : public IRenderJob {
public:
    CDocRenderJob(std::unique_ptr<CRenderJob> job, std::shared_ptr<bool> open)
        : m_pJob(std::move(job)), m_pOpen(std::move(open))
    {
    }
    void RequestCancel() override { m_pJob->RequestStop(); }
    bool IsFinished() const override { return m_pJob->IsFinished(); }
    void Join() override { m_pJob->Join(); }
    bool JoinFor(std::chrono::milliseconds timeout) override { return m_pJob->JoinFor(timeout); }
    void Abandon() override
    {
        {
            std::lock_guard<std::mutex> lock(DocumentLock());
            *m_pOpen = false;
        }
        // The thread still uses the job: it is never deleted.
        m_pJob.release()->Detach();
    }

private:
    std::unique_ptr<CRenderJob> m_pJob;
    std::shared_ptr<bool> m_pOpen;
};


} // namespace

std::mutex& DocumentLock()
{
    static std::mutex lock;
    return lock;
}

// What the pages' external object reaches of the document.
class CDocScriptExternal : public IScriptExternalDocument {
public:
    explicit CDocScriptExternal(CFramewrightDoc& doc) : m_Doc(doc) {}
    ScriptObjectPtr GetScriptObject(std::string_view property) override { return m_Doc.GetPageObject(property); }
    // A product saved since Into the cart checked it goes only once the
    // cart has checked it again.
    bool AreMinimumQuantitiesMet() override
    {
        return m_Doc.GetShoppingCart().AreMinimumQuantitiesMet() &&
               m_Doc.GetShoppingCart().AreChangedProductsChecked();
    }
    bool BuildOrderXml() override { return m_Doc.BuildOrderXml(); }
    int NavigateOnlineView(int requestState) override { return m_Doc.NavigateOnlineView(requestState); }
    void InitShoppingCart() override { m_Doc.GetShoppingCart().Rebuild(); }
    int OnOrderDone() override { return m_Doc.OnOrderDone(); }
    void GetOrderNumbers(std::vector<std::string>& numbers) const override { m_Doc.GetOrderNumbers(numbers); }
    bool GetPaidOrder(std::vector<std::string>& numbers) const override
    {
        numbers = m_Doc.GetOnlineOrderState().paidOrderNumbers;
        return m_Doc.HasPaidOrder();
    }
    int32_t GetPaidQuantity(const std::string& guid) const override { return m_Doc.GetPaidQuantity(guid); }
    bool IsPaidCartChanged() const override { return m_Doc.IsPaidCartChanged(); }
    bool GetImportedOrder(std::string& number, std::string& amount) const override
    {
        const COnlineOrderState& state = m_Doc.GetOnlineOrderState();
        // The lab's number as its payment page showed it, and the numbers an
        // answer named that no road of this program takes.
        number = state.importNumber;
        for (const std::string& named : state.paidOrderNumbers)
            if (named != state.importNumber)
                number += (number.empty() ? "" : ", ") + named;
        amount = state.importAmount;
        return m_Doc.HasImportedOrder();
    }
    std::string GetRegistryVariable(const std::string& name) const override
    {
        return GetAppProfile().GetString("ScriptVariables", name, "");
    }
    void SetRegistryVariable(const std::string& name, const std::string& value) override
    {
        GetAppProfile().SetString("ScriptVariables", name, value);
    }

private:
    CFramewrightDoc& m_Doc;
};

CFramewrightDoc* GetFramewrightDoc()
{
    return g_pDocument;
}

CFramewrightDoc::CFramewrightDoc(CFramewrightApp& app)
    : m_App(app),
      m_pOrderCalculation(std::make_shared<COrderCalculation>()),
      m_pPriceList(std::make_shared<CPriceList>()),
      m_pProductDefinitions(std::make_shared<CProductDefinitions>()),
      m_pCustomer(std::make_shared<CCustomer>())
{
    auto cart = std::make_unique<CDocCartDocument>(*this);
    cart->m_Calculation = [this] { return m_pOrderCalculation; };
    m_pCartDocument = std::move(cart);
    m_pSavedProductsHost = std::make_unique<CDocSavedProductsHost>(*this);
    m_pSavedProducts = std::make_shared<CSavedProducts>(*m_pSavedProductsHost);
    m_pShoppingCart = std::make_shared<CShoppingCart>(*m_pCartDocument);
    m_pCurrentProductSource = std::make_unique<CDocCurrentProductSource>(*this);
    m_pCurrentProduct = std::make_shared<CCurrentProduct>(*m_pCurrentProductSource);
    // The running service tells each user their own jobs; its folders are its own.
    m_pUploadJobs = std::make_shared<CUploadJobs>(app.m_strUploadServiceFolder, kUploadServiceName);
    // What this program handed over, for the orders the service cannot tell of.
    if (!app.m_strUserFolder.empty())
        m_pUploadJobs->SetRecordFile(std::filesystem::path(app.m_strUserFolder) / kHandedOverFile);
    m_pOnlineOrderDocument = std::make_unique<CDocOnlineOrderDocument>(*this, m_CustomerValues);
    // The page scripting object, the saved products, the current product,
    // the basket, the shopping cart, the picture control and the product
    // views read the document from here; their own setters are called here
    // as they arrive. The renderer takes the effect library here, the edit
    // states the symbol library once it is loaded.
    g_pDocument = this;
    CProdSpreadThumb::SetEffectLibrary(&m_EffectLib);
    m_Basket.SetProdDef(&m_ProdDef);
    m_Basket.SetLogger([&app = m_App](const std::string& text) { app.WriteLog(text); });
    m_pOrderHost = std::make_unique<CDocOrderHost>(m_App);
    m_pOrder = std::make_unique<COrder>(m_Basket, m_ProdDef, *m_pOrderHost);
    m_pScriptExternalDocument = std::make_unique<CDocScriptExternal>(*this);
    SetScriptExternalDocument(m_pScriptExternalDocument.get());
    m_pDeliveryDocument = MakeDeliveryDocument(*this);
    SetDeliveryDocument(m_pDeliveryDocument.get());
}

CFramewrightDoc::~CFramewrightDoc()
{
    if (m_CatalogueAhead.valid())
        m_CatalogueAhead.wait();
    m_pAlive.reset();
    m_bCancelCalculation = true;
    if (m_CalculationThread.joinable())
        m_CalculationThread.join();
    if (GetScriptExternalDocument() == m_pScriptExternalDocument.get())
        SetScriptExternalDocument(nullptr);
    if (GetDeliveryDocument() == m_pDeliveryDocument.get())
        SetDeliveryDocument(nullptr);
    WaitForRenderJob();
    CProdSpreadThumb::SetEffectLibrary(nullptr);
    CProdSpreadState::SetSymbolLibrary(nullptr);
    m_pOrder.reset();
    if (g_pDocument == this)
        g_pDocument = nullptr;
}

bool CFramewrightDoc::OnNewDocument()
{
    InitDocument();
    return true;
}

bool CFramewrightDoc::OnOpenDocument(const std::string& path)
{
    InitDocument();
    if (std::string folder = GetPathFolder(path); !folder.empty())
        AddRecentFolder(std::move(folder));
    m_strOpenedPath = path;
    return true;
}

void CFramewrightDoc::InitDocument()
{
    m_strOpenedPath.clear();

    const ProfileStore profile = GetAppProfile();
    for (int i = kMaxRecentFolders - 1; i >= 0; --i) {
        const std::string folder = profile.GetString("RecentFolders", RecentValueName(i), "");
        if (!folder.empty() && IsFolder(folder))
            AddRecentFolder(folder);
    }

    m_strProductsFolder.clear();
    if (!m_App.m_strUserFolder.empty()) {
        const fs::path products = fs::path(m_App.m_strUserFolder) / "Products";
        MakeFolder(products);
        m_strProductsFolder = products.string();
        for (const char* kind : {"Calendar", "Prints", "Album", "Basic", "Agenda", "Card", "Collage", "Gift"})
            MakeFolder(products / kind);
    }

    RemoveCutOrderFolder();
    m_pUploadJobs->SetServiceFolder(m_App.m_strUploadServiceFolder);
    m_pPriceList->SetProdDef(&m_ProdDef);
    m_pPriceList->SetLogger([&app = m_App](const std::string& text) { app.WriteLog(text); });
    LoadProductContent();
    m_App.SetSetting("product_folder", "");
}

void CFramewrightDoc::LoadProductContent()
{
    const CContentFolders folders = CContentFolders::InDataFolder(m_App.m_strDataFolder);
    const bool scrambled = IsProdXmlScrambled(m_App.GetConfigValue("ENCRYPT_PROD_XML"));

    // A catalogue read ahead from this same place stands for this read.
    const bool readAhead = m_CatalogueAhead.valid() && m_strCatalogueAheadFolder == m_App.m_strDataFolder &&
                           m_bCatalogueAheadScrambled == scrambled;
    if (m_CatalogueAhead.valid())
        m_CatalogueAhead.get();
    if (!readAhead) {
        m_ProdDef.SetLocation(folders, scrambled);
        m_ProdDef.Load("products.ini");
    }
    m_pProductDefinitions->Build(*m_ProdDef.Get());
    m_SymbolLib.SetLocation(folders, scrambled);
    m_SymbolLib.Load("symbols.ini");
    m_EffectLib.SetLocation(folders, scrambled);
    m_EffectLib.Load("effects.ini");
    // The edit states read the library as a snapshot: handed again after every load.
    CProdSpreadState::SetSymbolLibrary(m_SymbolLib.Get());

    m_UpdateQueue.SetLocation(m_App.m_strDataFolder, m_App.m_strProgramVersion, scrambled);
    ReloadUpdateQueue();
    // The basket after the catalogue: its products are checked against it.
    m_Basket.SetFolder(m_strProductsFolder);
    m_Basket.SetScrambled(scrambled);
    m_Basket.Load();
    EndDeliveredOrderAtStart(scrambled);
    // An order paid (or imported and maybe paid) before the last stop
    // waits with the cart.
    {
        std::string error;
        COnlineOrder::ForgetPaidOrder(m_OnlineOrderState);
        m_pPaidCart.reset();
        if (LoadPaidOrder(m_strProductsFolder, scrambled, m_OnlineOrderState, m_pPaidCart, error) < 0)
            m_App.WriteLog(std::string(kPaidOrderFile) + " " + error);
        else if (HasPaidOrder())
            m_App.WriteLog("A paid order waits for its delivery.");
        else if (HasImportedOrder())
            m_App.WriteLog("An order sent to the lab may be paid; its check-out continues it.");
        TellOrderRecordsAtStart();
    }
    // After the catalogue and the basket: entries take their dates from it.
    m_pSavedProducts->Rescan();
    m_pPriceList->Load(fs::path(m_App.m_strDataFolder) / "pricelist.xml");
}

void CFramewrightDoc::ReadCatalogueAhead()
{
    if (m_CatalogueAhead.valid() || m_App.m_strDataFolder.empty())
        return;
    const CContentFolders folders = CContentFolders::InDataFolder(m_App.m_strDataFolder);
    const bool scrambled = IsProdXmlScrambled(m_App.GetConfigValue("ENCRYPT_PROD_XML"));
    m_strCatalogueAheadFolder = m_App.m_strDataFolder;
    m_bCatalogueAheadScrambled = scrambled;
    // The store publishes the catalogue whole, so a reader meanwhile sees
    // the empty one or the new one; its messages go to sinks that may be
    // called from any thread.
    m_CatalogueAhead = std::async(std::launch::async, [this, folders, scrambled] {
        m_ProdDef.SetLocation(folders, scrambled);
        return m_ProdDef.Load("products.ini");
    });
}

int CFramewrightDoc::FindBasketProductType(const CBasketProduct& product, const CProdDefType*& out,
                                           std::shared_ptr<const CProdDef>& catalogue) const
{
    catalogue = m_ProdDef.Get();
    return catalogue ? fw::FindBasketProductType(*catalogue, product, out) : -1;
}

int CFramewrightDoc::CalculateOrderOnline()
{
    // The main window and its top web view give the browser's agent text.
    CMainFrame* frame = FindMainFrame();
    COnlineView* view = frame ? frame->GetOnlineView() : nullptr;
    if (!view)
        return 0;
    // The view's profile carries the agent text already: made from the
    // engine's own agent, not from that text again.
    const std::string agent = MakeLabAgentText(view->GetEngineUserAgent(), m_App.GetConfigValue("PROGVERSION"));
    return fw::CalculateOrderOnline(*m_pOrder, *m_pOrderCalculation, m_App.GetConfigValue("ONLINE_CALCULATION_URL"),
                                    agent, [&app = m_App](const std::string& text) { app.WriteLog(text); });
}

void CFramewrightDoc::CalculateOrderOnlineLater(std::function<void(int)> done)
{
    m_CalculationWaiters.push_back(std::move(done));
    if (m_CalculationWaiters.size() > 1)
        return;   // one is running: its answer serves this page too
    const auto finish = [this](int result) {
        std::vector<std::function<void(int)>> waiters;
        waiters.swap(m_CalculationWaiters);
        for (auto& waiter : waiters)
            waiter(result);
    };
    CMainFrame* frame = FindMainFrame();
    COnlineView* view = frame ? frame->GetOnlineView() : nullptr;
    if (!view || !m_pOrder->BuildXml()) {
        finish(0);
        return;
    }
    if (m_CalculationThread.joinable())
        m_CalculationThread.join();   // the last one has posted its answer already
    const std::string agent = MakeLabAgentText(view->GetEngineUserAgent(), m_App.GetConfigValue("PROGVERSION"));
    const std::string url = m_App.GetConfigValue("ONLINE_CALCULATION_URL");
    m_bCancelCalculation = false;
    m_CalculationThread = std::thread([this, body = m_pOrder->GetXmlText(), url, agent,
                                       alive = std::weak_ptr<CFramewrightDoc*>(m_pAlive)] {
        std::string failure;
        std::shared_ptr<CXmlNode> root = FetchOrderCalculation(body, url, agent, failure, kCalculationTimeoutMs,
                                                               &m_bCancelCalculation);
        // Read and handed out on the user interface thread, where the pages
        // read the result.
        QMetaObject::invokeMethod(qApp, [alive, root, failure] {
            const std::shared_ptr<CFramewrightDoc*> doc = alive.lock();
            if (!doc)
                return;
            CFramewrightDoc& self = **doc;
            int result = 0;
            if (root)
                result = self.m_pOrderCalculation->Parse(root.get());
            else
                self.m_App.WriteLog(failure);
            std::vector<std::function<void(int)>> waiters;
            waiters.swap(self.m_CalculationWaiters);
            for (auto& waiter : waiters)
                waiter(result);
        }, Qt::QueuedConnection);
    });
}

ScriptObjectPtr CFramewrightDoc::GetPageObject(std::string_view property) const
{
    if (property == "customer")
        return m_pCustomer;
    if (property == "shoppingCart")
        return m_pShoppingCart;
    if (property == "currentProduct")
        return m_pCurrentProduct;
    if (property == "productDefinitions")
        return m_pProductDefinitions;
    if (property == "upload")
        return m_pUploadJobs;
    if (property == "priceList")
        return m_pPriceList;
    if (property == "savedProducts")
        return m_pSavedProducts;
    return nullptr;
}

COnlineRequest CFramewrightDoc::MakeOnlineRequest(int32_t state, const std::function<bool()>& hasCdWriter)
{
    CDocOnlineRequestSource source(*this, hasCdWriter);
    return fw::MakeOnlineRequest(state, source);
}

int CFramewrightDoc::GetBasketProductType(const CBasketProduct& product, CProdDefType& out) const
{
    const std::shared_ptr<const CProdDef> catalogue = m_ProdDef.Get();
    return catalogue ? fw::GetBasketProductType(*catalogue, product, out) : -1;
}

void CFramewrightDoc::ReloadUpdateQueue()
{
    if (!m_UpdateQueue.Load(GetProductsVersion())) {
        const auto catalogue = m_ProdDef.Get();
        const auto symbols = m_SymbolLib.Get();
        const auto effects = m_EffectLib.Get();
        m_UpdateQueue.Rebuild(symbols.get(), effects.get(), catalogue.get());
    }
}

std::string CFramewrightDoc::GetProductsVersion() const
{
    const auto catalogue = m_ProdDef.Get();
    return catalogue ? catalogue->m_exportTime.GetValue() : std::string();
}

std::string CFramewrightDoc::GetProductTypeFolder(int classification) const
{
    const char* kind = KindFolderName(classification);
    if (!kind || m_strProductsFolder.empty())
        return {};
    return (fs::path(m_strProductsFolder) / kind).string();
}

std::string CFramewrightDoc::CreateProductFolder(int classification) const
{
    const std::string folder = GetProductTypeFolder(classification);
    if (folder.empty() || !MakeFolder(folder))
        return {};
    if (classification == 1)
        return folder;

    NameSet names;
    ListFolderEntries(folder, "??????", names, ListMode::Folders);
    long largest = 0;
    for (const std::string& name : names)
        if (AllDigits(name))
            largest = std::max(largest, std::stol(name));

    // Another writer may take the next number first: move on to the next.
    for (long number = largest + 1; number <= 999999; ++number) {
        char leaf[24];
        std::snprintf(leaf, sizeof leaf, "%06ld", number);
        const fs::path made = fs::path(folder) / leaf;
        std::error_code ec;
        if (fs::create_directory(made, ec))
            return made.string();
        if (ec || !IsFolder(made))
            return {};
    }
    return {};
}

void CFramewrightDoc::AddRecentFolder(std::string folder)
{
    auto same = std::find(m_RecentFolders.begin(), m_RecentFolders.end(), folder);
    if (same != m_RecentFolders.end())
        m_RecentFolders.erase(same);
    m_RecentFolders.push_front(std::move(folder));
    while (m_RecentFolders.size() > kMaxRecentFolders)
        m_RecentFolders.pop_back();
}

void CFramewrightDoc::SetRenderJob(std::unique_ptr<IRenderJob> job)
{
    WaitForRenderJob();
    std::lock_guard<std::mutex> lock(DocumentLock());
    m_pRenderJob = std::move(job);
}

int CFramewrightDoc::CancelRenderJob()
{
    std::lock_guard<std::mutex> lock(DocumentLock());
    if (m_pRenderJob)
        m_pRenderJob->RequestCancel();
    return 0;
}

bool CFramewrightDoc::IsRenderJobFinished() const
{
    return !m_pRenderJob || m_pRenderJob->IsFinished();
}

void CFramewrightDoc::WaitForRenderJob()
{
    if (!m_pRenderJob)
        return;
    CancelRenderJob();
    // Without the lock: the job still queues its pages while it winds down.
    int polls = 0;
    while (!m_pRenderJob->JoinFor(m_RenderJobPoll)) {
        if (++polls > kRenderJobPolls) {
            m_App.WriteLog("The render job did not stop; it is left behind.");
            m_pRenderJob->Abandon();
            break;
        }
    }
    std::unique_ptr<IRenderJob> ended;
    {
        std::lock_guard<std::mutex> lock(DocumentLock());
        ended = std::move(m_pRenderJob);
    }
}

int CFramewrightDoc::PrepareOrderFolder(QObject* target)
{
    if (!m_strOrderTempFolder.empty()) {
        // The old job may still write into its folder: it ends first.
        WaitForRenderJob();
        DeleteFolderTree(m_strOrderTempFolder, false);
        m_strOrderTempFolder.clear();
    }
    // A private folder of a name nobody can guess or take first, in the
    // program's temporary folder.
    const fs::path temp = GetSpecialFolder(SpecialFolder::Temp);
    std::error_code ec;
    if (temp.empty() || (!fs::is_directory(temp, ec) && !fs::create_directories(temp, ec)))
        return -1;
    std::string pattern = (temp / "MVCD-XXXXXX").string();
    if (!::mkdtemp(pattern.data()))
        return -1;
    m_strOrderTempFolder = pattern;
    // Known after a stop on the way, so that the next start deletes its pages.
    if (GetAppProfile().SetString(kOrderFolderSection, kOrderFolderValue, m_strOrderTempFolder) != 0)
        m_App.WriteLog("The order folder " + m_strOrderTempFolder + " could not be noted in the profile");
    const int rc = RenderOrder(m_strOrderTempFolder, true, target);
    if (rc < 0) {
        DeleteFolderTree(m_strOrderTempFolder, false);
        m_strOrderTempFolder.clear();
    }
    return rc;
}

void CFramewrightDoc::DeleteOrderFolder()
{
    // The job may still write into the folder: it ends first.
    WaitForRenderJob();
    if (!m_strOrderTempFolder.empty()) {
        DeleteFolderTree(m_strOrderTempFolder, false);
        m_strOrderTempFolder.clear();
    }
    ClearRenderedPages();
}

int CFramewrightDoc::RenderOrder(const std::string& folder, bool scrambleAllowed, QObject* target)
{
    WaitForRenderJob();
    {
        std::lock_guard<std::mutex> lock(DocumentLock());
        m_RenderedPages.clear();
    }
    const fs::path orderFile = fs::path(folder) / kOrderFileName;
    std::error_code ec;
    fs::remove(orderFile, ec);
    std::string text = GetOrderXmlText();
    if (text.empty())
        return -1;
    if (scrambleAllowed && m_App.GetConfigValue("ENCRYPT_ORDER_XML") != "no") {
        std::string scrambled(text.size() + 1, '\0');
        ScrambleBuffer(text.data(), scrambled.data(), FirstKeyText(), SecondKeyText(),
                       static_cast<int32_t>(text.size()));
        scrambled.resize(text.size());
        text = std::move(scrambled);
    }
    CRenderJobSettings settings;
    errno = 0;
    if (WriteFileAtomically(orderFile, text) != 0) {
        // A full disk is told by the job, with the room the whole order
        // needs there; anything else fails here.
        settings.orderFileError = errno;
        settings.orderFileBytes = text.size();
        if (!IsDiskFullError(settings.orderFileError))
            return -1;
    }
    FillRenderSettings(settings, folder);
    const int count = static_cast<int>(settings.pictures.size());
    // Closed when the job is abandoned: the document may be gone by then.
    auto open = std::make_shared<bool>(true);
    auto job = std::make_unique<CRenderJob>(std::move(settings), target, [this, open](const COrderImage& image) {
        std::lock_guard<std::mutex> lock(DocumentLock());
        if (*open)
            m_RenderedPages.push_back(image);
    });
    job->Start();
    std::lock_guard<std::mutex> lock(DocumentLock());
    m_pRenderJob = std::make_unique<CDocRenderJob>(std::move(job), std::move(open));
    return count;
}

void CFramewrightDoc::FillRenderSettings(CRenderJobSettings& settings, const std::string& folder) const
{
    settings.mode = 1;
    settings.orderFolder = folder;
    GetOrderImagesInFolder(folder, settings.pictures);
    m_pOrder->CopyImagesTo(settings.crops);
    settings.catalogue = m_ProdDef.Get();
    BasketProductSet products;
    m_Basket.GetOrderProducts(products);
    for (const CBasketProduct& product : products) {
        const CProdDefType* type = nullptr;
        if (!settings.catalogue || fw::FindBasketProductType(*settings.catalogue, product, type) != 0)
            type = nullptr;
        settings.products.emplace_back(product, type);
    }
    settings.pictureQuality = std::atoi(m_App.GetConfigValue("JPEG_QUALITY_SCALE_DOWN_IMAGE").c_str());
    settings.pageQuality = std::atoi(m_App.GetConfigValue("JPEG_QUALITY_RENDER_PAGE").c_str());
    settings.scrambledProducts = m_App.GetConfigValue("ENCRYPT_PROD_XML") != "no";
}

uint64_t CFramewrightDoc::EstimateOrderBytes(uint64_t clusterBytes) const
{
    const std::atomic<bool> never {false};
    return MakeOrderBytesEstimate()(clusterBytes, never);
}

std::function<uint64_t(uint64_t, const std::atomic<bool>&)> CFramewrightDoc::MakeOrderBytesEstimate() const
{
    // The order's files that a render left in its folder count as they are
    // (a render cut short wrote some); without a folder, a name that is
    // never made: nothing of the order is found written.
    CRenderJobSettings settings;
    const std::string folder = m_strOrderTempFolder.empty()
                                   ? (GetSpecialFolder(SpecialFolder::Temp) / "MVCD-estimate").string()
                                   : m_strOrderTempFolder;
    FillRenderSettings(settings, folder);
    settings.orderFileBytes = GetOrderXmlText().size();
    // One job for every cluster size asked: it reads the products once.
    auto job = std::make_shared<CRenderJob>(std::move(settings), nullptr, nullptr);
    auto jobLock = std::make_shared<std::mutex>();
    return [job, jobLock](uint64_t clusterBytes, const std::atomic<bool>& cancel) {
        std::lock_guard<std::mutex> guard(*jobLock);
        return job->EstimateBytes(clusterBytes, &cancel);
    };
}

void CFramewrightDoc::QueueRenderedPage(const COrderImage& image)
{
    std::lock_guard<std::mutex> lock(DocumentLock());
    m_RenderedPages.push_back(image);
}

int CFramewrightDoc::PopRenderedPage(COrderImage& image)
{
    std::lock_guard<std::mutex> lock(DocumentLock());
    if (m_RenderedPages.empty())
        return -1;
    image = m_RenderedPages.front();
    m_RenderedPages.pop_front();
    return 0;
}

void CFramewrightDoc::CopyRenderedPages(std::deque<COrderImage>& out) const
{
    std::lock_guard<std::mutex> lock(DocumentLock());
    out = m_RenderedPages;
}

void CFramewrightDoc::ClearRenderedPages()
{
    std::lock_guard<std::mutex> lock(DocumentLock());
    m_RenderedPages.clear();
}

int CFramewrightDoc::RenderSpreadPage(const std::string& folder, const CXmlNode* spread,
                                      CProdSpreadThumb& renderer, const CProdDefType& type, int pageFlag) const
{
    return fw::RenderSpreadPage(folder, spread, renderer, type, pageFlag);
}

void CFramewrightDoc::OnCloseDocument()
{
    ProfileStore profile = GetAppProfile();
    for (int i = 0; i < kMaxRecentFolders; ++i)
        profile.SetString("RecentFolders", RecentValueName(i), "");
    int j = 0;
    for (const std::string& folder : m_RecentFolders)
        profile.SetString("RecentFolders", RecentValueName(j++), folder);

    // The job may still be writing into the order folder: it goes first.
    WaitForRenderJob();
    if (!m_strOrderTempFolder.empty()) {
        DeleteFolderTree(m_strOrderTempFolder, false);
        m_strOrderTempFolder.clear();
    }
    m_Basket.Save();   // a failed save is logged by the basket
}

} // namespace fw

namespace fw {

std::string CFramewrightDoc::GetText(std::string_view key) const
{
    return m_App.GetText(key);
}

std::string CFramewrightDoc::GetConfigValue(std::string_view key) const
{
    return m_App.GetConfigValue(key);
}

int CFramewrightDoc::ShowHtmlPage(const std::string& page)
{
    CMainFrame* frame = FindMainFrame();
    return frame ? frame->ShowHtmlPage(page) : 0;
}

int CFramewrightDoc::NavigateOnlineView(int requestState)
{
    CMainFrame* frame = FindMainFrame();
    return frame ? frame->NavigateOnlineView(requestState) : 0;
}

void CFramewrightDoc::BrowserGoBack()
{
    if (CMainFrame* frame = FindMainFrame())
        frame->BrowserGoBack();
}

void CFramewrightDoc::KeepPaidOrder()
{
    // The cart is taken as the order is imported (or paid), and kept until
    // it is delivered.
    if (!HasPaidOrder() && !HasImportedOrder())
        m_pPaidCart.reset();
    else if (!m_pPaidCart)
        m_pPaidCart = m_Basket.ToXml();
    std::string error;
    if (SavePaidOrder(m_strProductsFolder, m_OnlineOrderState, m_pPaidCart.get(),
                      IsProdXmlScrambled(m_App.GetConfigValue("ENCRYPT_PROD_XML")), error) == 0)
        return;
    m_App.WriteLog("The paid order could not be kept on disk: " + error);
    if (HasPaidOrder() && FindMainFrame())
        ShowMessageBox("ORDER_MSGBOX_PAID_NOT_KEPT", "", MB_OK);
}

bool CFramewrightDoc::KeepImportedOrder()
{
    // The cart as the import leaves: what the lab's order is made of,
    // whatever the cart becomes after. The amount is the lab's, once its
    // payment page says it: the cart's own calculation may differ.
    m_pPaidCart = m_Basket.ToXml();
    m_OnlineOrderState.importAmount.clear();
    m_OnlineOrderState.importNumber.clear();
    std::string error;
    if (SavePaidOrder(m_strProductsFolder, m_OnlineOrderState, m_pPaidCart.get(),
                      IsProdXmlScrambled(m_App.GetConfigValue("ENCRYPT_PROD_XML")), error) == 0)
        return true;
    m_App.WriteLog("The order to import could not be kept on disk: " + error);
    m_pPaidCart.reset();
    m_OnlineOrderState.importAmount.clear();
    m_OnlineOrderState.importNumber.clear();
    return false;
}

bool CFramewrightDoc::HasUnreadPaidOrders(std::string& numbers) const
{
    numbers.clear();
    const std::vector<CUnreadPaidOrder> unread = FindUnreadPaidOrders(m_strProductsFolder);
    for (const CUnreadPaidOrder& record : unread)
        for (const std::string& number : record.numbers)
            numbers += (numbers.empty() ? "" : ", ") + number;
    return !unread.empty();
}

void CFramewrightDoc::SettleUnreadPaidOrders()
{
    if (fw::SettleUnreadPaidOrders(m_strProductsFolder) != 0)
        m_App.WriteLog("A record of an order that could not be read could not be renamed");
}

void CFramewrightDoc::TellOrderRecordsAtStart()
{
    // Told once a run, when the window is there: a content update loads
    // the record again.
    if (m_bOrderRecordsTold)
        return;
    m_bOrderRecordsTold = true;
    std::string numbers;
    const bool unread = HasUnreadPaidOrders(numbers);
    // An order the program stopped in the middle of handing over, before
    // the page that says where it went: it is told, and the cart it was
    // made of goes, as that page would have emptied it.
    const std::string handedOver = TakeUntoldHandedOverOrders();
    if (!handedOver.empty() && !HasPaidOrder() && !HasImportedOrder() && !m_Basket.Products().empty()) {
        m_App.WriteLog("The order " + handedOver + " was handed over before the last stop; its cart is emptied");
        if (m_Basket.Clear() != 0)
            m_App.WriteLog("The emptied cart could not be saved");
    }
    // A delivered order the stop caught before its cart was emptied: on the
    // upload road it is one of the orders handed over, told with them.
    std::string delivered;
    for (const std::string& number : m_DeliveredAtStart)
        delivered += (delivered.empty() ? "" : ", ") + number;
    const int deliveredMethod = m_nDeliveredAtStartMethod;
    const bool deliveredAtStart = deliveredMethod != 0;
    const bool handedOverTells =
        deliveredMethod == kOrderMethodUpload && !handedOver.empty() &&
        (m_DeliveredAtStart.empty() || handedOver.find(m_DeliveredAtStart.front()) != std::string::npos);
    m_DeliveredAtStart.clear();
    m_nDeliveredAtStartMethod = 0;
    if (!unread && !HasImportedOrder() && handedOver.empty() && !deliveredAtStart)
        return;
    CMessageBoxParams params;
    params.bodyIsKey = false;
    params.buttonSet = MB_OK;
    params.defaultButton = 1;
    if (unread) {
        std::string text = m_App.GetText("ORDER_MSGBOX_RECORD_UNREAD_START");
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, numbers.empty() ? "-" : numbers);
        params.body = text;
    }
    if (HasImportedOrder())
        params.body += (params.body.empty() ? "" : "\n\n") + m_App.GetText("ORDER_MSGBOX_IMPORTED_AT_START");
    if (!handedOver.empty()) {
        std::string text = m_App.GetText("ORDER_MSGBOX_HANDED_OVER_AT_START");
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, handedOver);
        params.body += (params.body.empty() ? "" : "\n\n") + text;
    }
    if (deliveredAtStart && !handedOverTells) {
        std::string text = m_App.GetText(deliveredMethod == kOrderMethodUpload
                                             ? "ORDER_MSGBOX_HANDED_OVER_AT_START"
                                             : "ORDER_MSGBOX_DELIVERED_AT_START");
        if (const size_t at = text.find("%s"); at != std::string::npos)
            text.replace(at, 2, delivered.empty() ? "-" : delivered);
        params.body += (params.body.empty() ? "" : "\n\n") + text;
    }
    if (!qApp)
        return;
    QMetaObject::invokeMethod(
        qApp,
        [params] { ShowMessageBoxModeless(params, FindMainFrame()); },
        Qt::QueuedConnection);
}

bool CFramewrightDoc::RestorePaidCart()
{
    if ((!HasPaidOrder() && !HasImportedOrder()) || !m_pPaidCart || !m_Basket.Restore(*m_pPaidCart))
        return false;
    m_Basket.Save();   // a failed save is logged by the basket
    m_pShoppingCart->Rebuild();
    return BuildOrderXml();
}

std::vector<std::string> CFramewrightDoc::GetPaidProductFolders() const
{
    std::vector<std::string> folders;
    // An imported order may be paid already: the lab charged what these
    // folders hold, and its delivery renders them, as a paid order's.
    if ((!HasPaidOrder() && !HasImportedOrder()) || !m_pPaidCart)
        return folders;
    for (const auto& child : m_pPaidCart->Children())
        if (child->Name() == "product" && !child->GetChildText("path").empty())
            folders.push_back(child->GetChildText("path"));
    return folders;
}

int32_t CFramewrightDoc::GetPaidQuantity(const std::string& guid) const
{
    if (!HasPaidOrder() || !m_pPaidCart || guid.empty())
        return 0;
    const CBasket::OrderLines paid = CBasket::ReadOrderLines(*m_pPaidCart);
    const auto it = paid.find(guid);
    return it != paid.end() ? it->second : 0;
}

bool CFramewrightDoc::IsPaidCartChanged() const
{
    if (!HasPaidOrder() || !m_pPaidCart)
        return false;
    return CBasket::ReadOrderLines(*m_pPaidCart) != m_Basket.GetOrderLines() ||
           m_pPaidCart->GetChildText("actioncode") != m_Basket.GetActionCode();
}

void CFramewrightDoc::OnOrderHandedOver(const std::string& session, int32_t numFiles)
{
    HandedOverOrder order;
    order.session = session;
    order.numbers = m_OnlineOrderState.paidOrderNumbers;
    if (order.numbers.empty())
        m_pOrder->GetOrderNumbers(order.numbers);
    order.handedOver = static_cast<int64_t>(std::time(nullptr));
    order.numFiles = numFiles;
    order.told = false;
    const std::filesystem::path file = std::filesystem::path(m_App.m_strUserFolder) / kHandedOverFile;
    // The order is the service's all the same; only the list of orders on
    // their way misses it while the service does not answer.
    if (m_App.m_strUserFolder.empty() || !RecordHandedOverOrder(file, order))
        m_App.WriteLog("The order " + session + " handed over could not be recorded in " + file.string());
}

void CFramewrightDoc::OnHandedOverOrderTold(const std::string& session)
{
    if (m_App.m_strUserFolder.empty())
        return;
    const std::filesystem::path file = std::filesystem::path(m_App.m_strUserFolder) / kHandedOverFile;
    std::vector<HandedOverOrder> orders = LoadHandedOverOrders(file);
    bool changed = false;
    for (HandedOverOrder& order : orders)
        if (order.session == session && !order.told)
            order.told = changed = true;
    if (changed && !SaveHandedOverOrders(file, orders))
        m_App.WriteLog("The record of the orders handed over could not be written: " + file.string());
}

std::string CFramewrightDoc::TakeUntoldHandedOverOrders()
{
    if (m_App.m_strUserFolder.empty())
        return {};
    const std::filesystem::path file = std::filesystem::path(m_App.m_strUserFolder) / kHandedOverFile;
    std::vector<HandedOverOrder> orders = LoadHandedOverOrders(file);
    std::string names;
    for (HandedOverOrder& order : orders) {
        if (order.told)
            continue;
        order.told = true;
        std::string name;
        for (const std::string& number : order.numbers)
            name += (name.empty() ? "" : ", ") + number;
        names += (names.empty() ? "" : ", ") + (name.empty() ? order.session : name);
    }
    // Told once: a record that cannot be written is told again next time.
    if (!names.empty() && !SaveHandedOverOrders(file, orders))
        m_App.WriteLog("The record of the orders handed over could not be written: " + file.string());
    return names;
}

bool CFramewrightDoc::EmptyPaidOrderFolder(const std::string& folder)
{
    if (!HasPaidOrder() || folder.empty())
        return false;
    std::vector<fs::path> files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        struct stat st {};
        if (::lstat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            return false;
        files.push_back(it->path());
    }
    if (ec)
        return false;
    // A stick put in at the same place may hold another order, cut short
    // too, or one the lab gave no number: only a folder that names this
    // order is its own. A cut copy does by its mark; a whole one, whose mark
    // is gone, by the numbers in its order file.
    std::string mark;
    if (ReadFileBytes(fs::path(folder) / kPaidOrderMarkFile, mark)) {
        while (!mark.empty() && std::isspace(static_cast<unsigned char>(mark.back())))
            mark.pop_back();
        if (m_OnlineOrderState.importId.empty() || mark != m_OnlineOrderState.importId)
            return false;
    } else {
        std::string order;
        if (!ReadFileBytes(fs::path(folder) / kOrderFileName, order))
            return false;
        if (order.find("<OrderNumber>") == std::string::npos)
            order = ScrambleText(order);
        if (std::none_of(m_OnlineOrderState.paidOrderNumbers.begin(), m_OnlineOrderState.paidOrderNumbers.end(),
                         [&](const std::string& n) {
                             return !n.empty() && order.find("<OrderNumber>" + n + "</OrderNumber>") != std::string::npos;
                         }))
            return false;
    }
    for (const fs::path& file : files)
        if (!fs::remove(file, ec) || ec)
            return false;
    return true;
}

bool CFramewrightDoc::MarkPaidOrderFolder(const std::string& folder)
{
    if (!HasPaidOrder() || m_OnlineOrderState.importId.empty() || folder.empty())
        return false;
    if (WriteFileAtomically(fs::path(folder) / kPaidOrderMarkFile, m_OnlineOrderState.importId + "\n") == 0)
        return true;
    m_App.WriteLog("The paid order's mark could not be written into " + folder);
    // A folder made for this copy and left empty holds no order.
    std::error_code ec;
    fs::remove(folder, ec);
    return false;
}

void CFramewrightDoc::RemoveCutOrderFolder()
{
    ProfileStore profile = GetAppProfile();
    const std::string noted = profile.GetString(kOrderFolderSection, kOrderFolderValue, "");
    if (noted.empty() || noted == m_strOrderTempFolder)
        return;
    // The value is a file's word: only an order folder of this user, where
    // the program makes them, is deleted.
    const fs::path folder(noted);
    const fs::path temp = GetSpecialFolder(SpecialFolder::Temp);
    struct stat st {};
    if (!temp.empty() && (folder.parent_path() / "").lexically_normal() == (temp / "").lexically_normal() &&
        folder.filename().string().rfind("MVCD-", 0) == 0 && ::lstat(folder.c_str(), &st) == 0 &&
        S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        if (!DeleteFolderTree(folder, false)) {
            m_App.WriteLog("The order folder " + noted + " of a render cut short could not be deleted");
            return;
        }
        m_App.WriteLog("The order folder " + noted + " of a render cut short was deleted");
    }
    profile.SetString(kOrderFolderSection, kOrderFolderValue, "");
}

void CFramewrightDoc::OnOrderDelivered()
{
    if (!HasPaidOrder())
        return;
    // The record goes with the cart's lines of the order, in an order no
    // stop splits: it is marked delivered, the cart written without the
    // lines, and only then the record removed. A start in between ends it.
    std::unique_ptr<CXmlNode> delivered = m_pPaidCart ? std::move(m_pPaidCart) : m_Basket.ToXml();
    const bool onStick = m_OnlineOrderState.paidMethod == kOrderMethodUsb;
    std::string error;
    const int marked = MarkPaidOrderDelivered(m_strProductsFolder, error);
    if (marked < 0)
        m_App.WriteLog("The delivered order's record could not be marked: " + error);
    COnlineOrder::ForgetPaidOrder(m_OnlineOrderState);
    m_Basket.TakeOut(*delivered);
    const bool saved = m_Basket.Save() == 0;   // a failed save is logged by the basket
    m_pShoppingCart->Rebuild();
    if (marked < 0) {
        // The record still says paid: it goes only with a cart written
        // without the order, else the next start delivers it once more
        // rather than letting it be paid again.
        if (saved)
            KeepPaidOrder();
        return;
    }
    // The stick holds the order whole and the record says so: nothing is
    // copied from the render's folder again, and a small disk wants its room.
    if (onStick)
        DeleteOrderFolder();
    if (!saved) {
        m_App.WriteLog("The delivered order's record stays until the cart is written without it");
        return;
    }
    if (ForgetDeliveredPaidOrder(m_strProductsFolder, error) != 0)
        m_App.WriteLog(error);
}

void CFramewrightDoc::EndDeliveredOrderAtStart(bool scrambled)
{
    COnlineOrderState delivered;
    std::unique_ptr<CXmlNode> cart;
    std::string error;
    const int loaded = LoadDeliveredPaidOrder(m_strProductsFolder, scrambled, delivered, cart, error);
    if (loaded < 0)
        m_App.WriteLog(std::string(kDeliveredPaidOrderFile) + " " + error);
    if (loaded != 0 || !cart)
        return;
    // The program stopped between the delivery and the cart written
    // without it: the order's lines go now, as they would have then.
    const size_t taken = m_Basket.TakeOut(*cart);
    m_App.WriteLog("An order was delivered before the last stop; " + std::to_string(taken) +
                   " product(s) of it were taken out of the cart");
    // A content update's load finds what this run's start has told.
    if (!m_bOrderRecordsTold) {
        m_DeliveredAtStart = delivered.paidOrderNumbers;
        m_nDeliveredAtStartMethod = delivered.paidMethod;
    }
    if (taken > 0 && m_Basket.Save() != 0)
        return;   // logged by the basket; the record ends it at the next start
    if (ForgetDeliveredPaidOrder(m_strProductsFolder, error) != 0)
        m_App.WriteLog(error);
}

int CFramewrightDoc::OnOrderDone()
{
    // Only a delivered order ends; the pages cannot tell a paid one that waits.
    if (HasPaidOrder()) {
        m_App.WriteLog("The order is not done: a paid order waits for its delivery.");
        return 0;
    }
    m_Basket.Clear();
    m_Basket.Save();
    m_pShoppingCart->ClearItems();
    // The finished order's numbers and the paths of its rendered files go too.
    m_pOrder->SetOrderNumbers({});
    ClearRenderedPages();
    return 0;
}

} // namespace fw
