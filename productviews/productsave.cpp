// Saving the product file, saving under a name or as a new product, the
// question before leaving, and putting the product into the basket.

#include "productviews/productbaseview.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "catalogue/cataloguerecord.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "controls/diskfull.h"
#include "controls/dunmerelistctrl.h"
#include "controls/skinnedlabel.h"
#include "core/framewrightapp.h"
#include "core/imagefile.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "ordering/windows/onlineview.h"
#include "productviews/spreadthumbworker.h"
#include "productviews/store/productfile.h"
#include "ordering/productordercheck.h"
#include "productviews/store/savedproducts.h"
#include "productviews/viewsettings.h"
#include "spread/productthumbnail.h"
#include "spread/spreadqueries.h"
#include "platform/qt/postmessage.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodspreadcontainer.h"

#include <QApplication>
#include <QPointer>
#include <QTimer>
#include <QWebEngineLoadingInfo>
#include <QWebEnginePage>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace fw {

namespace {

// Saves first and removes the other products of the chosen name only once
// the save has succeeded: a failed save loses neither. The others are found
// before the save, which may move the view to a new folder.
// The wait cursor over a stretch of work, taken back once: a wait cursor
// held around the stretch stays. A question in it pops every cursor first
// (SetArrowCursor), after which taking back is a no-op.
class CBusyStretch {
public:
    CBusyStretch() { Begin(); }
    ~CBusyStretch() { End(); }
    CBusyStretch(const CBusyStretch&) = delete;
    CBusyStretch& operator=(const CBusyStretch&) = delete;
    void Begin()
    {
        if (!m_bOn)
            QApplication::setOverrideCursor(Qt::WaitCursor);
        m_bOn = true;
    }
    void End()
    {
        if (m_bOn)
            QApplication::restoreOverrideCursor();
        m_bOn = false;
    }

private:
    bool m_bOn = false;
};

// Keeps a wait cursor until the online view has finished loading the page
// it was sent to (shown, failed or stopped); nothing when it was not sent
// there or shows it already.
void KeepBusyUntilPageShown(CMainFrame* frame, const std::string& pageName)
{
    COnlineView* web = frame ? frame->GetOnlineView() : nullptr;
    QWebEnginePage* page = web ? web->page() : nullptr;
    if (!page || web->GetPageName() != pageName || page->url().fileName().toStdString() == pageName)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = QObject::connect(page, &QWebEnginePage::loadingChanged, page,
                                   [connection](const QWebEngineLoadingInfo& info) {
                                       if (info.status() == QWebEngineLoadingInfo::LoadStartedStatus)
                                           return;
                                       QObject::disconnect(*connection);
                                       QApplication::restoreOverrideCursor();
                                   });
}

template <class Save>
bool SaveOverSameName(CSavedProducts* saved, const std::string& name, const std::string& folder, int kind, Save save)
{
    const std::vector<std::string> others = saved ? saved->SameNameFolders(name, folder, kind)
                                                  : std::vector<std::string>();
    // A product of many pages takes a while to save: the customer sees
    // that the program works.
    CBusyStretch busy;
    const bool ok = save();
    busy.End();
    if (!ok)
        return false;
    for (const std::string& other : others)
        if (!saved->IsPaidProduct(other))
            saved->DeleteProduct(other, false);
    return true;
}

constexpr int kAnswerYes = 6;
constexpr int kAnswerNo = 7;
constexpr int kAnswerCancel = 2;

using viewsettings::App;
using viewsettings::ProdXmlScrambled;
using viewsettings::SetSetting;
using viewsettings::Setting;

} // namespace

bool CProductBaseView::AskSaveName(ProductSaveRequest& request)
{
    // A save goes on only with a name and a way to save it.
    return RunSaveDialog(request) && !request.chosenName.empty() && (request.saveMode == 1 || request.saveMode == 2);
}

ProductSaveRequest CProductBaseView::SaveRequest() const
{
    ProductSaveRequest request;
    request.classification = m_nKind;
    request.name = m_strProductName;
    request.folder = m_strProductFolder;
    request.packageGuid = m_strPackageGuid;
    request.productGuid = m_strProductGuid;
    request.parentGuid = m_strParentGuid;
    return request;
}

CBasketProduct CProductBaseView::BasketKey() const
{
    CBasketProduct key;
    key.SetClassification(m_ProductType.m_classification.m_value);
    key.SetProductCode(m_ProductType.m_productCode.GetValue());
    key.SetProductId(ProductIdOfFolder(m_strProductFolder));
    key.SetProductGuid(m_strProductGuid);
    key.SetPackageGuid(m_strPackageGuid);
    return key;
}

bool CProductBaseView::SaveProduct()
{
    // Its delivery renders the paid pages from this folder.
    if (IsPaidProduct()) {
        SetArrowCursor();
        AskUser("PRODUCTVIEW_PAID_NOT_SAVED_BODY", "PRODUCTVIEW_PAID_HEAD", 0);
        return false;
    }
    CBusyStretch busy;
    // A photo renamed in the folder is saved as the bytes it was, not
    // written again from memory beside them.
    TakeBackRenamedPhotos();
    // Without a saved version the customer is not told that it is unchanged.
    std::error_code ec;
    const bool firstSave = !fs::exists(ProductFilePath(m_strProductFolder), ec);
    // The spread on show may hold changes its notice has not brought in yet.
    RefreshCurrentSpread();
    CXmlNode root("product");
    CProductHeader h;
    h.classification = m_ProductType.m_classification.m_value;
    h.productCode = m_ProductType.m_productCode.GetValue();
    h.description = m_ProductType.m_productDescription.GetValue();
    h.descName = m_ProductType.m_productTitle.m_value;
    h.name = m_strProductName;
    h.constellation = m_Constellation.m_id.m_value;
    h.theme = m_nTheme;
    h.packageGuid = m_strPackageGuid;
    h.productGuid = m_strProductGuid;
    h.parentGuid = m_strParentGuid;
    h.obliged = m_nProductObliged;
    h.predefProdId = m_PredefProd.m_id.m_value;
    h.autoFillSpreadPos = m_nAutoFillSpreadPos;
    AppendProductHeader(root, h);
    WriteStartMonth(root);

    std::set<std::string> used;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        CollectPhotoFileNames(node, used);
        char thumb[32];
        std::snprintf(thumb, sizeof thumb, "thumb_%d.jpg", i);
        if (CStripItem* item = m_pSpreadList->GetItem(i); item && item->HasImage())
            item->SaveImage((fs::path(m_strProductFolder) / thumb).string());
        if (i == 0 && WriteProductThumbnail(m_Renderer, m_ProductType, m_strProductFolder, node,
                                            (fs::path(m_strProductFolder) / kProductThumbnailName).string()))
            root.AddTextChild("thumbnail", kProductThumbnailName);
        root.AppendChild(node->Clone());
    }

    errno = 0;
    if (WriteProductFile(m_strProductFolder, root, ProdXmlScrambled()) != 0) {
        // The old file is whole: nothing else changes, the user is told.
        const int error = errno;
        Log("could not write " + ProductFilePath(m_strProductFolder).string() + ": " + std::strerror(error));
        busy.End();
        if (AskSaveAgain(error, firstSave, XmlNodeToText(&root).size() + SpreadThumbnailBytes()))
            return SaveProduct();
        return false;
    }
    // Only once the new file names its pictures do the others go.
    DeleteUnusedPictures(m_strProductFolder, used);
    if (CSavedProducts* saved = GetSavedProducts()) {
        saved->AddProduct(m_nKind, m_strProductFolder, true);
        saved->SetProductName(m_strProductFolder, m_strProductName);
    }
    SetModifiedState(3);
    // Saved, it is new no more: the product page, shown again (after the
    // photo editor, back from the photos), opens this product.
    SetSetting("product_folder", m_strProductFolder);
    ShowNameOnProductPage();
    busy.End();
    // What the save could not write again is missing from the product.
    AskAboutGonePhotos("PRODUCTVIEW_SAVE_PHOTOS_GONE_BODY", MB_OK);
    return true;
}

void CProductBaseView::ShowNameOnProductPage()
{
    // The page above the designer shows the product's name, read when it
    // loaded: a save under another name shows the new one.
    auto* frame = qobject_cast<CMainFrame*>(window());
    COnlineView* web = frame ? frame->GetOnlineView() : nullptr;
    if (web && web->page() && web->GetPageName() == "product.htm")
        web->page()->runJavaScript(QStringLiteral("if (typeof OnLoadExternal === 'function') OnLoadExternal();"));
}

uint64_t CProductBaseView::SpreadThumbnailBytes()
{
    // A spread's thumbnail and the product's own stay well below this each.
    constexpr uint64_t kThumbnailBytes = 64 * 1024;
    return static_cast<uint64_t>(GetSpreadCount() + 1) * kThumbnailBytes;
}

bool CProductBaseView::AskSaveAgain(int error, bool firstSave, uint64_t bytesToWrite)
{
    SetArrowCursor();
    const char* body = firstSave ? "PRODUCTVIEW_COULD_NOT_SAVE_NEW" : "PRODUCTVIEW_COULD_NOT_SAVE";
    if (!IsDiskFullError(error)) {
        AskUser(body, "", 0);
        return false;
    }
    const std::string detail =
        DiskFullText(m_strProductFolder, MegabytesToFree(m_strProductFolder, bytesToWrite, error)) + "\n" +
        AppText("PRODUCTVIEW_SAVE_MAKE_ROOM").toStdString();
    return AskUser(body, "", MB_RETRYCANCEL, detail) == IDRETRY;
}

bool CProductBaseView::IsPaidProduct() const
{
    const CSavedProducts* saved = GetSavedProducts();
    return saved && saved->IsPaidProduct(m_strProductFolder);
}

bool CProductBaseView::SaveAsNewProduct()
{
    CBusyStretch busy;
    // Its pictures are copied over from the folder the spread on show saves into.
    RefreshCurrentSpread();
    CFramewrightDoc* doc = GetFramewrightDoc();
    const std::string folder = doc ? doc->CreateProductFolder(m_nKind) : std::string();
    if (folder.empty()) {
        SetArrowCursor();
        AskUser("PRODUCTVIEW_COULD_NOT_SAVE", "", 0);
        return false;
    }
    std::set<std::string> names;
    for (int i = 0; i < GetSpreadCount(); ++i)
        CollectPhotoFileNames(GetSpreadNode(i), names);
    uint64_t bytes = 0;
    int error = 0;
    for (const std::string& name : names) {
        if (fs::path(name).filename().string() != name)
            continue;   // bare names of the product folder only
        const fs::path source = fs::path(m_strProductFolder) / name;
        std::error_code ec;
        const uint64_t size = fs::file_size(source, ec);
        if (ec)
            continue;   // a picture that is gone stays gone, as it would in place
        bytes += size;
        if (error == 0 && !fs::copy_file(source, fs::path(folder) / name, fs::copy_options::overwrite_existing, ec))
            error = ec.value();
    }
    if (error != 0) {
        // The new product would name pictures it lacks: it is not made, and
        // the product on show stays where it was.
        std::error_code ec;
        fs::remove_all(folder, ec);
        Log("could not copy the pictures into " + folder + ": " + std::strerror(error));
        busy.End();
        const uint64_t productFile = fs::file_size(ProductFilePath(m_strProductFolder), ec);
        if (AskSaveAgain(error, true, bytes + SpreadThumbnailBytes() + (ec ? 0 : productFile)))
            return SaveAsNewProduct();
        return false;
    }
    const std::string formerGuid = m_strProductGuid;
    const std::string formerPackage = m_strPackageGuid;
    m_strProductFolder = folder;
    m_pWorker->SetProductFolder(folder);
    WatchProductFolder();
    m_strPackageGuid = CreateGuidText();
    m_strProductGuid = CreateGuidText();
    m_strParentGuid.clear();
    // An orphan is obliged to nothing, and has no main product to go to.
    m_nProductObliged = 0;
    if (m_pGotoParent)
        m_pGotoParent->hide();
    const bool saved = SaveProduct();
    SetSetting("product_folder", folder);
    if (saved)
        CopyObligedProducts(formerGuid, formerPackage);
    return saved;
}

void CProductBaseView::CopyObligedProducts(const std::string& formerGuid, const std::string& formerPackage)
{
    CSavedProducts* saved = GetSavedProducts();
    CFramewrightDoc* doc = GetFramewrightDoc();
    if (!saved || !doc || formerGuid.empty())
        return;
    CSavedProduct former;
    former.m_strProductGuid = formerGuid;
    former.m_strPackageGuid = formerPackage;
    // The lab makes this product only with them: the copy gets copies of its
    // own, and the original keeps its.
    for (const SavedProductPtr& child : saved->ChildrenOf(former)) {
        if (!child->m_nObliged)
            continue;
        std::unique_ptr<CXmlNode> root;
        if (LoadProductFile(child->m_strFolder, ProdXmlScrambled(), root) != 0 || !root) {
            Log("the linked product in " + child->m_strFolder + " could not be read for the copy");
            continue;
        }
        const std::string target = doc->CreateProductFolder(child->m_nClassification);
        if (target.empty()) {
            Log("no folder for the copy of the linked product in " + child->m_strFolder);
            continue;
        }
        bool copied = true;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(child->m_strFolder, ec)) {
            const std::string name = entry.path().filename().string();
            if (name == kProductFileName || !entry.is_regular_file(ec))
                continue;
            if (!fs::copy_file(entry.path(), fs::path(target) / name, fs::copy_options::overwrite_existing, ec)) {
                copied = false;
                break;
            }
        }
        // Named after both, so that no save of one replaces the other.
        const std::string base =
            child->m_strName.empty() ? m_strProductName : child->m_strName + " (" + m_strProductName + ")";
        std::string name = base;
        for (int n = 2; saved->FindSameName(name, target, child->m_nClassification); ++n)
            name = base + " " + std::to_string(n);
        root->SetChildText("name", name);
        root->SetChildText("packageguid", m_strPackageGuid);
        root->SetChildText("productguid", CreateGuidText());
        root->SetChildText("parentguid", m_strProductGuid);
        if (!copied || ec || WriteProductFile(target, *root, ProdXmlScrambled()) != 0) {
            Log("the linked product in " + child->m_strFolder + " could not be copied to " + target);
            fs::remove_all(target, ec);
            continue;
        }
        saved->AddProduct(child->m_nClassification, target, true);
    }
}

void CProductBaseView::RemoveFromBasket()
{
    CBasket* basket = GetBasket();
    if (!basket)
        return;
    basket->RemoveChildren(m_strProductGuid);
    if (m_nProductObliged && !m_strParentGuid.empty())
        basket->SetPartial(m_strParentGuid, 1);
    basket->Remove(BasketKey());
    basket->Save();
}

void CProductBaseView::AddLinkedProductToBasket(const CProdDefType& linkedType, int obliged)
{
    CBasket* basket = GetBasket();
    if (!basket)
        return;
    CBasketProduct entry;
    entry.SetClassification(linkedType.m_classification.m_value);
    entry.SetProductCode(linkedType.m_productCode.GetValue());
    entry.SetPackageGuid(m_strPackageGuid);
    entry.SetProductGuid("");
    entry.SetProductId(0);
    entry = basket->Find(entry);
    entry.SetQuantity(std::max(1, entry.GetQuantity()));
    entry.SetDescription(linkedType.m_productDescription.GetValue());
    entry.SetDescName(linkedType.m_productTitle.m_value);
    entry.SetTitle("");
    entry.SetPath("");
    entry.SetPages(0);
    entry.SetConstellation(0);
    entry.SetParentGuid(m_strProductGuid);
    entry.SetProductObliged(obliged);
    if (obliged) {
        const int32_t quantity = basket->GetQuantity(m_strProductGuid);
        if (quantity > 0)
            entry.SetQuantity(std::max(quantity, linkedType.m_minQuantity.m_value));
    }
    basket->Put(entry);
    basket->SetPartial(m_strProductGuid, 0);
    basket->Save();
}

void CProductBaseView::OnSave()
{
    if (!WaitForThumbnails())
        return;
    bool takeOutOfCart = false;
    // A paid product stays as it is: its changes can only become a new one.
    if (!m_strProductName.empty() && !IsPaidProduct()) {
        CBasket* basket = GetBasket();
        if (basket && basket->Find(BasketKey()).GetQuantity() > 0 && CheckBeforeOrder(1) == 0) {
            if (AskUser("PRODUCTVIEW_ASK_REMOVE_FROM_CART_BODY", "PRODUCTVIEW_ASK_REMOVE_FROM_CART_HEAD", MB_YESNO) !=
                kAnswerYes)
                return;
            takeOutOfCart = true;
        }
    }
    ProductSaveRequest request = SaveRequest();
    if (!AskSaveName(request))
        return;
    // Out of the cart only once the save is confirmed.
    if (takeOutOfCart)
        RemoveFromBasket();
    m_strProductName = request.chosenName;
    if (SaveOverSameName(GetSavedProducts(), m_strProductName, m_strProductFolder, m_nKind,
                         [&] { return request.saveMode == 2 ? SaveAsNewProduct() : SaveProduct(); }))
        ShowSavedNotice();
}

void CProductBaseView::ShowSavedNotice()
{
    if (!m_pSavedNotice) {
        auto* notice = new CSkinnedLabel(GetForm());
        notice->setObjectName(QStringLiteral("savedNotice"));
        notice->setAlignment(Qt::AlignCenter);
        notice->setFont(m_fontHead);
        notice->SetBkColor(AppConfigColor("VIEW_LIGHT_BGCOLOR"));
        notice->SetTextColor(m_crHeadText);
        notice->setAutoFillBackground(true);
        m_pSavedNotice = notice;
        auto* timer = new QTimer(notice);
        timer->setObjectName(QStringLiteral("hide"));
        timer->setSingleShot(true);
        connect(timer, &QTimer::timeout, notice, &QWidget::hide);
    }
    QString text = AppText("PRODUCTVIEW_SAVED");
    text.replace(QStringLiteral("%s"), QString::fromStdString(m_strProductName));
    m_pSavedNotice->setText(text);
    m_pSavedNotice->adjustSize();
    const QSize size(m_pSavedNotice->width() + 32, m_pSavedNotice->height() + 16);
    m_pSavedNotice->setGeometry(QRect(QPoint(m_rcEditor.center().x() - size.width() / 2, m_rcEditor.top() + 12), size));
    m_pSavedNotice->raise();
    m_pSavedNotice->show();
    if (auto* timer = m_pSavedNotice->findChild<QTimer*>(QStringLiteral("hide")))
        timer->start(4000);
}

int CProductBaseView::AskBeforeLeaving()
{
    const int state = GetModifiedState();
    CSavedProducts* saved = GetSavedProducts();
    if (state == 1) {
        if (saved)
            saved->DeleteProduct(m_strProductFolder, true);
        return 0;
    }
    if (state != 2)
        return 0;
    if (!m_strProductName.empty()) {
        const int answer = AskUser("PRODUCTVIEW_ASK_SAVE_CHANGE_BODY", "PRODUCTVIEW_ASK_SAVE_CHANGE_HEAD", MB_YESNOCANCEL);
        if (answer == kAnswerCancel)
            return -1;
        if (answer != kAnswerYes) {
            // Once the worker has stopped, with the view.
            m_bDropUnsaved = true;
            return 0;
        }
        if (!WaitForThumbnails())
            return -1;
        // The changes of a paid product can only become a new product,
        // named in the save dialog.
        if (IsPaidProduct()) {
            ProductSaveRequest request = SaveRequest();
            if (!AskSaveName(request))
                return -1;
            m_strProductName = request.chosenName;
            return SaveOverSameName(saved, m_strProductName, m_strProductFolder, m_nKind,
                                    [&] { return request.saveMode == 2 && SaveAsNewProduct(); })
                       ? 0
                       : -1;
        }
        CBasket* basket = GetBasket();
        if (basket && basket->Find(BasketKey()).GetQuantity() > 0 && CheckBeforeOrder(1) == 0) {
            if (AskUser("PRODUCTVIEW_ASK_REMOVE_FROM_CART_BODY", "PRODUCTVIEW_ASK_REMOVE_FROM_CART_HEAD", MB_YESNO) !=
                kAnswerYes)
                return -1;
            RemoveFromBasket();
        }
        return SaveProduct() ? 0 : -1;
    }
    const int answer = AskUser("PRODUCTVIEW_ASK_SAVE_BODY", "PRODUCTVIEW_ASK_SAVE_HEAD", MB_YESNOCANCEL);
    if (answer == kAnswerCancel)
        return -1;
    if (answer != kAnswerYes) {
        if (saved)
            saved->DeleteProduct(m_strProductFolder, true);
        return 0;
    }
    // Never saved: the request's name is empty.
    ProductSaveRequest request = SaveRequest();
    if (!WaitForThumbnails() || !AskSaveName(request))
        return -1;
    m_strProductName = request.chosenName;
    return SaveOverSameName(saved, m_strProductName, m_strProductFolder, m_nKind, [&] { return SaveProduct(); })
               ? 0
               : -1;
}

int CProductBaseView::CheckEmptyFramesAndQuality(int silent)
{
    RefreshCurrentSpread();
    const EmptyFramesVerdict verdict = JudgeEmptyFrames(m_nKind, GetEmptyPhotoShare());
    if (verdict == EmptyFramesVerdict::Refuse) {
        if (!silent)
            AskUser("PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_BODY", "PRODUCTVIEW_TOO_MANY_EMPTY_CANNOT_ORDER_HEAD", 0);
        return 0;
    }
    if (verdict == EmptyFramesVerdict::Ask) {
        if (silent)
            return 1;
        if (AskUser("PRODUCTVIEW_MANY_EMPTY_IMAGES_BODY", "PRODUCTVIEW_MANY_EMPTY_IMAGES_HEAD", 4) != kAnswerYes)
            return 0;
    } else if (silent) {
        return 1;
    }
    return AskLowQuality(CheckLowestDpi(true));
}

int CProductBaseView::AskLowQuality(int dpi)
{
    if (dpi == -2)
        return AskUser("PRODUCTVIEW_BAD_QUALITY_BODY", "PRODUCTVIEW_BAD_QUALITY_HEAD", 4, m_strLowestPhoto) ==
                       kAnswerYes
                   ? 1
                   : 0;
    if (dpi == -1)
        return AskUser("PRODUCTVIEW_MEDIUM_QUALITY_BODY", "PRODUCTVIEW_MEDIUM_QUALITY_HEAD", 4, m_strLowestPhoto) ==
                       kAnswerYes
                   ? 1
                   : 0;
    return 1;
}

void CProductBaseView::OnAddToCart()
{
    if (!WaitForThumbnails())
        return;
    // A photo gone from the product's folder would be ordered as an empty
    // frame: the customer decides first.
    TakeBackRenamedPhotos();
    if (!AskAboutGonePhotos("PRODUCTVIEW_CART_PHOTOS_GONE_BODY", MB_YESNO))
        return;
    m_bGoneAsked = true;
    struct Asked {
        bool& flag;
        ~Asked() { flag = false; }
    } asked {m_bGoneAsked};
    CBasket* basket = GetBasket();
    CSavedProducts* saved = GetSavedProducts();
    int state = GetModifiedState();
    bool checked = false;
    if (state == 1 || state == 2) {
        if (CheckBeforeOrder(0) == 0)
            return;
        checked = true;
        ProductSaveRequest request = SaveRequest();
        if (!AskSaveName(request))
            return;
        m_strProductName = request.chosenName;
        SaveOverSameName(saved, m_strProductName, m_strProductFolder, m_nKind,
                         [&] { return request.saveMode == 1 ? SaveProduct() : SaveAsNewProduct(); });
    } else if (state == 3) {
        if (basket && basket->Find(BasketKey()).GetQuantity() < 1) {
            if (CheckBeforeOrder(0) == 0)
                return;
            checked = true;
        }
    }
    if (GetModifiedState() != 3 || !basket)
        return;
    // From here the customer waits for the cart page: the wait cursor
    // shows it until the page is there, but not over a popup that asks.
    CBusyStretch busy;

    std::string linkedCode = m_ProductType.m_linkedProductCode.GetValue();
    int linkedPredef = m_ProductType.m_linkedPredefProdId.m_value;
    int linkedObliged = m_ProductType.m_linkedObliged.m_value;
    if (!m_PredefProd.m_linkedProductCode.GetValue().empty()) {
        linkedCode = m_PredefProd.m_linkedProductCode.GetValue();
        linkedPredef = m_PredefProd.m_linkedPredefProdId.m_value;
        linkedObliged = m_PredefProd.m_linkedObliged.m_value;
    }
    linkedObliged = linkedObliged ? 1 : 0;

    CBasketProduct entry = basket->Find(BasketKey());
    // The checks above were made on the product as saved now.
    if (checked)
        entry.SetCheckedStamp(ProductFileStamp(m_strProductFolder));
    entry.SetQuantity(std::max(1, entry.GetQuantity()));
    entry.SetDescription(m_ProductType.m_productDescription.GetValue());
    entry.SetDescName(m_ProductType.m_productTitle.m_value);
    entry.SetTitle(m_strProductName);
    entry.SetPath(m_strProductFolder);
    entry.SetPages(GetOrderPageCount());
    entry.SetConstellation(m_Constellation.m_id.m_value >= 1 ? m_Constellation.m_id.m_value : 0);
    entry.SetParentGuid(m_strParentGuid);
    entry.SetProductObliged(m_nProductObliged);
    const bool hasChildren = basket->HasChildren(m_strProductGuid);
    if (!hasChildren && !linkedCode.empty())
        entry.SetPartial(linkedObliged);
    // A parent is looked up only by a GUID it has.
    if (m_nProductObliged && !m_strParentGuid.empty()) {
        // As many as its parent, and no fewer than the lab makes.
        const int32_t parentQuantity = basket->GetQuantity(m_strParentGuid);
        if (parentQuantity > 0)
            entry.SetQuantity(std::max(parentQuantity, m_ProductType.m_minQuantity.m_value));
    }
    basket->Put(entry);
    if (m_nProductObliged && !m_strParentGuid.empty())
        basket->SetPartial(m_strParentGuid, 0);
    basket->Save();

    std::string page = "shoppingcart.htm";
    if (!hasChildren && !linkedCode.empty()) {
        CFramewrightDoc* doc = GetFramewrightDoc();
        const auto catalogue = doc ? doc->GetProdDef().Get() : nullptr;
        CProdDefType linked;
        if (catalogue && catalogue->GetProductTypeByCode(linkedCode, linked) == 0) {
            const int linkedClass = linked.m_classification.m_value;
            auto openNewChild = [&](int predefId, int obliged) {
                SetSetting("product_folder", "");
                SetSetting("product_classification", std::to_string(linkedClass));
                SetSetting("productcode", linkedCode);
                SetSetting("predefprodid", std::to_string(predefId));
                SetSetting("constellation", "");
                SetSetting("packageguid", m_strPackageGuid);
                SetSetting("parentguid", m_strProductGuid);
                SetSetting("productobliged", std::to_string(obliged));
                page = "product.htm";
            };
            const std::string childFolder =
                saved ? saved->FindChildFolder(m_strProductGuid, m_strPackageGuid, linkedClass, linkedCode) : "";
            if (linkedClass == 9) {
                if (linkedObliged) {
                    AddLinkedProductToBasket(linked, 1);
                } else {
                    SetSetting("linked_classification", "9");
                    SetSetting("linked_productcode", linkedCode);
                    SetSetting("linked_selected_productcode", "");
                    busy.End();
                    RunPopup("nonphotoprod_popup.htm", true, QSize());
                    busy.Begin();
                    if (Setting("linked_selected_productcode") == linkedCode)
                        AddLinkedProductToBasket(linked, 0);
                }
            } else if (!childFolder.empty()) {
                SetSetting("product_folder", childFolder);
                SetSetting("product_classification", std::to_string(linkedClass));
                page = "product.htm";
            } else if (linkedObliged && linkedPredef > 0) {
                if (linkedClass == 2 || linkedClass == 5 || linkedClass == 6)
                    openNewChild(linkedPredef, 1);
            } else {
                SetSetting("linked_theme", std::to_string(m_nTheme));
                SetSetting("linked_classification", std::to_string(linkedClass));
                SetSetting("linked_productcode", linkedCode);
                SetSetting("linked_predefprodid", std::to_string(linkedPredef));
                SetSetting("linked_obliged", std::to_string(linkedObliged));
                SetSetting("linked_selected_predefprodid", "0");
                busy.End();
                RunPopup("predefprod_popup.htm", !linkedObliged, QSize());
                busy.Begin();
                const int chosen = XmlTextToInt(Setting("linked_selected_predefprodid"));
                if (chosen > 0)
                    openNewChild(chosen, linkedObliged);
                else if (linkedObliged)
                    return;
            }
        }
    }
    // Taken first: showing the page may let this view go.
    const QPointer<CMainFrame> frame = qobject_cast<CMainFrame*>(window());
    ForgetThisView();
    ShowContentPage(page);
    KeepBusyUntilPageShown(frame, page);
}

void CProductBaseView::OnBack()
{
    auto* frame = qobject_cast<CMainFrame*>(window());
    if (!frame)
        return;
    // Back to the photos this product was begun with: the view stays cached
    // and Continue brings it back as it was, so nothing is asked.
    if (frame->GetCachedPhotoSelectionView()) {
        m_bSkipLeaveQuestion = true;
        ShowContentPage("selectphotos.htm");
        return;
    }
    // The page before drops the view: asked first, as every other road
    // away from the product is, and here rather than inside the web
    // engine's navigation callback.
    if (!frame->CanBrowserGoBack() || QueryLeave() != 0)
        return;
    frame->SwitchView(nullptr);
    frame->BrowserGoBack();
}

void CProductBaseView::OnGotoParent()
{
    if (!WaitForThumbnails())
        return;
    CSavedProducts* saved = GetSavedProducts();
    CSavedProduct parent;
    if (!saved || !saved->FindByGuids(m_strParentGuid, m_strPackageGuid, parent) || parent.m_strFolder.empty())
        return;
    SetSetting("product_folder", parent.m_strFolder);
    SetSetting("product_classification", std::to_string(parent.m_nClassification));
    ForgetThisView();
    ShowContentPage("product.htm");
}

void CProductBaseView::OnEditPhotoCommand()
{
    // The container edits a copy of the selected picture through its hook.
    if (m_pContainer)
        SendWindowMessage(m_pContainer, kMsgContainerEditPhoto);
}

} // namespace fw
