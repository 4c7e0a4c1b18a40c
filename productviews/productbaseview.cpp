/*
 * Runs the designer view, in which a product made of spreads is laid out, checked and previewed.
 * OnInitialUpdate builds the controls and starts a short timer; its tick runs LoadProduct, which
 * passes through PrepareProduct, BuildSpreadList and FinishLoading. An entry of the spread list
 * owns its spread as a CXmlNode kept in the item data, while the current spread is edited in the
 * container's CProdSpread. Its entry is therefore behind the edits until RefreshCurrentSpread or a
 * switch to another spread writes them back. A worker draws thumbnails from the same nodes, so a
 * node's job is removed before the node is replaced or freed. Worker, list and tool panel report
 * by messages, which OnMessage hands to the matching handler.
 */
#include "productviews/productbaseview.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "catalogue/cataloguerecord.h"
#include "controls/appaccess.h"
#include "controls/basedlg.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "controls/focusmark.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/textutil.h"
#include "ordering/windows/browserdialog.h"
#include "ordering/windows/onlineview.h"
#include "platform/qt/postmessage.h"
#include "productviews/dlgchangehardcover.h"
#include "productviews/dlgprodsave.h"
#include "productviews/dlgproductpreview.h"
#include "productviews/dlgspreadprogress.h"
#include "productviews/photolistaccess.h"
#include "productviews/productviewmessages.h"
#include "productviews/spreadthumbworker.h"
#include "productviews/store/productfile.h"
#include "productviews/store/savedproducts.h"
#include "productviews/viewsettings.h"
#include "spread/savedcopies.h"
#include "spread/spreadqueries.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodspreadcontainer.h"
#include "spread/windows/prodtext.h"

#include <QAbstractButton>
#include <QApplication>
#include <QBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QResizeEvent>
#include <QTimer>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace fs = std::filesystem;

namespace fw {

// Nonzero makes a new product start with the photos of the photo list. BuildSpreadList and
// SelectLeftOverPhotos read it, and FinishLoading sets it back to 0, so that the product loaded
// after this one does not fill itself as well.
int g_autoFillNewProduct = 0;

namespace {

CProductBaseView::PopupRunner& PopupRunnerSlot()
{
    // A function-local static is built on first use, so the slot is ready whenever SetPopupRunner
    // is called, even from another file's start-up code. There is one slot for the whole program,
    // not one for each view.
    static CProductBaseView::PopupRunner runner;
    return runner;
}

// The cart's popups are lab pages in the HTML dialog.
void RunPopupDialog(const std::string& page, bool cancelAllowed, QSize size)
{
    BrowserDialog dialog(QApplication::activeWindow());
    dialog.m_strPage = page;
    dialog.m_nMayCancel = cancelAllowed ? 1 : 0;
    // A default QSize is -1 x -1 and not valid, which keeps the dialog's own page size. 0 x 0
    // counts as valid and would be applied.
    if (size.isValid()) {
        dialog.m_nPageWidth = size.width();
        dialog.m_nPageHeight = size.height();
    }
    dialog.exec();
}

using viewsettings::App;
using viewsettings::ProdXmlScrambled;
using viewsettings::SetSetting;
using viewsettings::Setting;

// Gives a null image when the file is missing or cannot be decoded. Callers take that as "no
// picture": InsertSpreadEntry draws the spread instead, OnSpreadChanged lets the spread draw its
// own frame.
QImage ReadPictureByContent(const std::string& path)
{
    // "thumb_%d.jpg" holds PNG bytes: the content decides, not the name.
    QImageReader reader(QString::fromStdString(path));
    reader.setDecideFormatFromContent(true);
    return reader.read();
}

QImage PlaceholderThumb(int width, int height)
{
    // A width or height of 0 would make a null image, on which nothing can be painted, so each
    // side is at least 1.
    QImage image(std::max(1, width), std::max(1, height), QImage::Format_ARGB32);
    image.fill(QColor(0xE4, 0xE7, 0xEE));
    QPainter p(&image);
    p.setPen(QColor(0xD3, 0xD1, 0xDD));
    // QPainter's outline reaches one pixel further than the width and height it is given. Less 1,
    // the right and bottom lines still fall inside the image.
    p.drawRect(0, 0, image.width() - 1, image.height() - 1);
    return image;
}

// These are parts of text keys, not words for the screen. GetMonthName puts PRODUCTVIEW_LONG_ or
// PRODUCTVIEW_SHORT_ before them, so month 3 looks up PRODUCTVIEW_LONG_MARS. Another spelling here
// would ask for another key. Entry 0 is month 1.
const char* const kMonthWords[] = {"JANUARY", "FEBRUARY", "MARS",   "APRIL",   "MAY",      "JUNE",
                                   "JULY",    "AUGUST",   "SEPTEMBER", "OCTOBER", "NOVEMBER", "DECEMBER"};

} // namespace

// ---- Popups ----

void CProductBaseView::SetPopupRunner(PopupRunner runner)
{
    PopupRunnerSlot() = std::move(runner);
}

// A runner set with SetPopupRunner takes the place of the built-in dialog for every view. Setting
// an empty one brings RunPopupDialog back.
void CProductBaseView::RunPopup(const std::string& page, bool cancelAllowed, QSize size)
{
    if (PopupRunnerSlot())
        PopupRunnerSlot()(page, cancelAllowed, size);
    else
        RunPopupDialog(page, cancelAllowed, size);
}

// ---- Construction ----

CProductBaseView::CProductBaseView(QWidget* parent) : CBaseView(parent)
{
    // The state, the worker and, from PrepareProduct on, the editor's spread are all given the
    // same m_Lock. A lock of its own for one of them would no longer keep it apart from the
    // others.
    m_State.SetLock(&m_Lock);
    m_pWorker = std::make_unique<CSpreadThumbWorker>(m_Lock);
}

CProductBaseView::~CProductBaseView()
{
    // Teardown may have run already. The m_bDestroying test in OnDestroy makes a second call do
    // nothing, so nothing is freed or counted twice.
    OnDestroy();
}

void CProductBaseView::OnDestroy()
{
    if (m_bDestroying)
        return;
    // Set before anything is taken down: OnSpreadListItemChanged and showEvent test it, so
    // emptying the list cannot load another spread and a late show cannot count the view as a
    // dialog again.
    m_bDestroying = true;
    // The worker first: nothing reaches the view once it has stopped.
    if (m_pWorker)
        m_pWorker->Stop();
    if (m_bDropUnsaved)
        DropUnsavedPictures();
    // The entries own their nodes through plain pointers, which the list control does not know
    // about. They have to be freed here, once the worker has stopped reading them.
    ClearSpreadList();
    CountAsDialog(false);
    // A new product never saved leaves no folder behind, whichever road
    // dropped the view.
    if (!m_strMadeFolder.empty()) {
        // m_strMadeFolder is set only when this view had the folder made for a new product, so the
        // folder of an opened product is never touched. A product.dat inside means the product was
        // saved, and the folder stays.
        const fs::path folder(m_strMadeFolder);
        std::error_code ec;
        if (!fs::exists(folder / "product.dat", ec) && fs::is_directory(folder, ec)) {
            // The files go first because fs::remove deletes a directory only when it is empty.
            // With the error_code overload a failure leaves the folder in place instead of
            // throwing, which matters since this also runs from the destructor.
            DeleteFilesInFolder(folder);
            fs::remove(folder, ec);
        }
    }
}

// Null until OnInitialUpdate has made the container, which is why the callers test the result.
CProdSpread* CProductBaseView::GetSpread() const
{
    return m_pContainer ? m_pContainer->GetSpread() : nullptr;
}

// The editor's own modified state: its edits (a drop, a pan, a text) set 2
// there, the view's steps set every state. The spread's "status" is another
// value, kept as each spread was read.
int CProductBaseView::GetModifiedState() const
{
    // PrepareProduct sets 1 for a new product and 3 for one opened from its folder. FinishLoading
    // turns 1 into 2 when the new product already holds pictures, and OnChooseConstellation turns
    // 3 into 2 when the cover changed. 0 here means that there is no spread yet.
    CProdSpread* spread = GetSpread();
    return spread ? spread->GetModified() : 0;
}

void CProductBaseView::SetModifiedState(int state)
{
    if (CProdSpread* spread = GetSpread())
        spread->SetModified(state);
}

// The item data is the owning pointer, so callers may read the node but not delete it. The pointer
// is dead as soon as the entry is replaced, which also happens when the editor's content is
// written back; fetch it again after such a step.
CXmlNode* CProductBaseView::GetSpreadNode(int index) const
{
    return m_pSpreadList ? reinterpret_cast<CXmlNode*>(m_pSpreadList->GetItemData(index)) : nullptr;
}

// Takes over the new node and frees the old one; a null node leaves the entry empty. The old
// node's job is removed first, because the worker knows its jobs by the node's address. The new
// pointer goes in before the delete, so that the entry at no time points to freed memory.
void CProductBaseView::ReplaceEntryNode(int index, std::unique_ptr<CXmlNode> node)
{
    CXmlNode* old = GetSpreadNode(index);
    if (old)
        m_pWorker->RemoveJob(old);
    m_pSpreadList->SetItemData(index, reinterpret_cast<intptr_t>(node.release()));
    delete old;
}

void CProductBaseView::ClearSpreadList()
{
    if (!m_pSpreadList)
        return;
    for (int i = 0; i < m_pSpreadList->GetItemCount(); ++i) {
        CXmlNode* node = GetSpreadNode(i);
        if (node && m_pWorker)
            m_pWorker->RemoveJob(node);
        // Emptied before the delete, so that whatever looks at the entry while DeleteAllItems runs
        // finds null and not a freed node.
        m_pSpreadList->SetItemData(i, 0);
        delete node;
    }
    m_pSpreadList->DeleteAllItems();
    // The old index would point at no entry. With -1, write-back and refresh are skipped until a
    // spread is shown again.
    m_nCurrentSpread = -1;
}

void CProductBaseView::Log(const std::string& text) const
{
    if (CFramewrightApp* app = App())
        app->WriteLog("CProductBaseView: " + text);
}

// ---- Seams ----

int CProductBaseView::AskUser(const std::string& bodyKey, const std::string& headKey, uint32_t style,
                              const std::string& detail)
{
    // With a detail the body text is looked up here and joined to it after a blank line, because
    // the joined text is no longer a key. The heading is still handed over as its key.
    if (detail.empty())
        return ShowMessageBox(bodyKey, headKey, style);
    return ShowMessageBox(AppText(bodyKey).toStdString() + "\n\n" + detail, headKey, style, false);
}

// The request carries the product's data in and the customer's choice out. chosenName and saveMode
// are written only when the dialog ends with 1 (accepted); after a cancel the request is as it
// was.
bool CProductBaseView::RunSaveDialog(ProductSaveRequest& request)
{
    CDlgProdSave dialog;
    dialog.m_pSavedProducts = GetSavedProducts();
    dialog.m_nClassification = request.classification;
    dialog.m_strName = request.name;
    dialog.m_strOwnFolder = request.folder;
    dialog.m_strPackageGuid = request.packageGuid;
    dialog.m_strProductGuid = request.productGuid;
    dialog.m_strParentGuid = request.parentGuid;
    if (dialog.exec() != 1)
        return false;
    request.chosenName = dialog.m_strName;
    request.saveMode = dialog.m_nSaveMode;
    return true;
}

// constellationId is both the choice shown at first and the answer. A cancelled dialog leaves it
// alone, so callers need not restore it.
bool CProductBaseView::RunCoverDialog(int& constellationId)
{
    CDlgChangeHardcover dialog;
    dialog.m_nChosenId = constellationId;
    dialog.m_ProductType = m_ProductType;
    if (CFramewrightApp* app = App())
        dialog.m_strConstellationsFolder = (fs::path(app->m_strDataFolder) / "constellations").string();
    if (dialog.exec() != 1)
        return false;
    constellationId = dialog.m_nChosenId;
    return true;
}

void CProductBaseView::RunPreviewDialog(DlgProductPreview& dialog)
{
    dialog.exec();
}

// The steps depend on their order. Waiting lets the worker deliver its results into the entries,
// RefreshCurrentSpread then writes the editor's edits into the current entry, and only after that
// are the entries copied. Copied earlier, the preview would show the current spread without its
// last edits.
void CProductBaseView::OnPreview()
{
    if (!WaitForThumbnails())
        return;
    RefreshCurrentSpread();
    DlgProductPreview dialog;
    // The dialog gets clones that it owns, so it can keep and free them without touching the nodes
    // of the list.
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (const CXmlNode* node = GetSpreadNode(i))
            dialog.m_Spreads.push_back(node->Clone());
    dialog.m_ProductType = m_ProductType;
    dialog.m_Constellation = m_Constellation;
    dialog.m_strProductFolder = m_strProductFolder;
    // No current spread (-1) opens the preview at the first one.
    dialog.m_nCurrent = m_nCurrentSpread > 0 ? m_nCurrentSpread : 0;
    RunPreviewDialog(dialog);
}

void CProductBaseView::OnChooseConstellation()
{
    int chosen = m_Constellation.m_id.m_value;
    if (!RunCoverDialog(chosen))
        return;
    // Compared after the switch, so that choosing the same cover again is not taken for a change.
    // An opened product going from constellation 4 to 7 moves from state 3 to 2, while a new one
    // stays in state 1.
    const int before = m_Constellation.m_id.m_value;
    m_ProductType.GetConstellation(chosen, m_Constellation);
    ApplyConstellation();
    LayoutChildren();
    update();
    // Another cover is a change of the product.
    if (m_Constellation.m_id.m_value != before && GetModifiedState() == 3)
        SetModifiedState(2);
}

// Null when the view is not inside a CMainFrame or when neither widget offers the interface;
// dynamic_cast also gives null for a null pointer. Callers then do without photos.
IPhotoListAccess* CProductBaseView::GetPhotoList() const
{
    auto* frame = qobject_cast<CMainFrame*>(window());
    if (!frame)
        return nullptr;
    if (auto* list = dynamic_cast<IPhotoListAccess*>(frame->GetPhotoListView()))
        return list;
    // The tool panel answers for the thumbnail list it hosts.
    return dynamic_cast<IPhotoListAccess*>(frame->GetToolView());
}

void CProductBaseView::ShowContentPage(const std::string& page)
{
    if (auto* frame = qobject_cast<CMainFrame*>(window()))
        frame->ShowHtmlPage(page);
}

void CProductBaseView::ForgetThisView()
{
    // Only this view's own place in the cache: another designer may hold it.
    auto* frame = qobject_cast<CMainFrame*>(window());
    if (frame && frame->GetCachedProductView() == this)
        frame->ForgetProductView();
}

// Returns 0 to let the view go and -1 to keep it. AskBeforeLeaving is asked at most once for each
// leave: m_bLetGo remembers a yes, while a no is not remembered and the next attempt asks again.
int CProductBaseView::QueryLeave()
{
    if (m_bSkipLeaveQuestion) {
        // The permission holds for one leave and is used up even when the page turns out to be
        // another one and the question follows after all.
        m_bSkipLeaveQuestion = false;
        // Unasked only on the road it was meant for, to the photos and back:
        // a link clicked meanwhile (on a busy machine, before that page came)
        // leaves the product and asks.
        const auto* frame = qobject_cast<CMainFrame*>(window());
        const COnlineView* pages = frame ? frame->GetOnlineView() : nullptr;
        // This way out returns before ForgetThisView, so the view keeps its place in the frame's
        // cache for the way back from the photos. An empty target counts as the expected road too.
        if (!pages || pages->LeavingFor().isEmpty() || pages->LeavingFor().fileName() == QLatin1String("selectphotos.htm"))
            return 0;
    }
    // One answer per leave: the roads that ask again on the way out (the
    // page's navigation after the frame's own question) get the first one.
    if (m_bLetGo)
        return 0;
    if (AskBeforeLeaving() != 0)
        return -1;
    m_bLetGo = true;
    ForgetThisView();
    return 0;
}

CSavedProducts* CProductBaseView::GetSavedProducts() const
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    return doc ? &doc->GetSavedProducts() : nullptr;
}

CBasket* CProductBaseView::GetBasket() const
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    return doc ? &doc->GetBasket() : nullptr;
}

// ---- Facts for others ----

std::string CProductBaseView::GetProductTypeTitle() const
{
    return m_ProductType.m_productTitle.m_value;
}

// Null until loading has finished, because m_ProductType is filled in the middle of it. The
// pointer leads into this view and must not be kept beyond it.
const CProdDefType* CProductBaseView::GetMenuProductType() const
{
    return m_bLoaded ? &m_ProductType : nullptr;
}

// 0 stands for "no spread or no definition".
int CProductBaseView::GetMenuSpreadDefinitionId() const
{
    CProdSpread* spread = GetSpread();
    const CProdDefSpread* def = spread ? spread->GetSpreadDef() : nullptr;
    return def ? def->m_id.m_value : 0;
}

int CProductBaseView::GetSpreadCount()
{
    return m_pSpreadList ? m_pSpreadList->GetItemCount() : 0;
}

// ---- Start ----

// The designer keeps the application's keys to itself only while it is
// shown: hidden in the cache behind the photo editor, the editor's keys go
// to the tool panel again.
void CProductBaseView::CountAsDialog(bool counted)
{
    // Show, hide, start and teardown all call this, in changing order and some of them twice.
    // Letting only a real change through keeps each AppDialogOpened paired with one
    // AppDialogClosed.
    if (counted == m_bDialogCounted)
        return;
    if (counted)
        AppDialogOpened();
    else
        AppDialogClosed();
    m_bDialogCounted = counted;
}

void CProductBaseView::showEvent(QShowEvent* e)
{
    CBaseView::showEvent(e);
    // A show that comes before OnInitialUpdate is not counted here; OnInitialUpdate counts the
    // view itself.
    if (m_bStarted && !m_bDestroying)
        CountAsDialog(true);
    // Back from the photos: the panel's list was filled anew, and the
    // product folder may have changed while the designer was hidden.
    if (m_bLoaded && !m_bDestroying) {
        // TakeChosenPhotos renews m_ChosenPhotos, so the earlier choice has to be copied first for
        // the comparison. If the choice was a and b and is now a, then b leaves the product. If
        // either list is empty nothing is taken out, so a photo list that gives no choice does not
        // clear the product.
        const std::vector<std::pair<std::string, int>> chosen = m_ChosenPhotos;
        TakeChosenPhotos();
        // Photos taken out of the selection on the photos page leave the
        // product: kept, they would hold frames a fill of the others needs.
        if (!chosen.empty() && !m_ChosenPhotos.empty())
            TakeOutPhotosNoLongerChosen(chosen, m_ChosenPhotos);
        MarkUsedPhotosSoon();
        if (m_pPhotoCheck)
            m_pPhotoCheck->start();
    }
}

void CProductBaseView::hideEvent(QHideEvent* e)
{
    CBaseView::hideEvent(e);
    CountAsDialog(false);
}

// Builds the controls hidden or empty and leaves the product to LoadProduct. The container stays
// hidden and the loading bar visible until FinishLoading swaps them.
void CProductBaseView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    m_bStarted = true;
    CountAsDialog(true);
    m_Constellation.ResetFields();
    m_nBackgroundMode = 3;

    // An empty setting means a new product: its folder is made here and remembered in
    // m_strMadeFolder, so that OnDestroy can remove it if it is never saved. The setting itself
    // stays as it is, because PrepareProduct and BuildSpreadList read it again to tell a new
    // product from an opened one.
    m_strProductFolder = Setting("product_folder");
    if (m_strProductFolder.empty()) {
        if (CFramewrightDoc* doc = GetFramewrightDoc())
            m_strProductFolder = doc->CreateProductFolder(m_nKind);
        m_strMadeFolder = m_strProductFolder;
    }
    PostToToolView(0x5BE, 1, 0);
    PostToToolView(viewmsg::kToolViewKind, static_cast<uintptr_t>(GetViewKind()), 0);
    m_strTitle = AppText(m_strKeyPrefix + "TITLE").toStdString();
    m_nRightColumnWidth = 140;
    const ColorRef light = AppConfigColor("VIEW_LIGHT_BGCOLOR");

    QWidget* form = GetForm();
    // The designer lays itself out down to 650 x 590; the base view's larger
    // minimum would push the right-hand column off a small screen.
    m_szMinimum = QSize(650, 590);
    form->setMinimumSize(m_szMinimum);
    // The list and the container address their messages to the form. Through this filter they
    // reach OnMessage of the view.
    form->installEventFilter(this);
    // Tab goes from control to control (ArrangeTabOrder), never to the
    // scrolling view or the editor's frame, and the ring shows where it is.
    setFocusPolicy(Qt::NoFocus);
    m_pFocusMark = new CFocusMark(form);
    m_pSpreadList = DunmereListCtrl::CreateCtrl(QRect(10, 10, 600, m_nThumbHeight + 50), form, 0x10000000, 1258,
                                                nullptr, 0, 1);
    if (m_pSpreadList) {
        m_pSpreadList->SetSpacing(5);
        m_pSpreadList->SetMargins(10, 5, 10, 5);
        m_pSpreadList->SetBkColor(m_crFrame, false);
        m_pSpreadList->SetSelectionColor(0x2DDDB8, false);
        m_pSpreadList->show();
    }
    // The worker's finished jobs are announced to this view, where OnThumbnailReady collects them.
    m_pWorker->SetTargetWindow(this);

    m_pContainer = new CProdSpreadContainer(form);
    m_pContainer->setFocusPolicy(Qt::NoFocus);
    m_pContainer->SetProductView(this);
    m_pContainer->hide();

    m_pProgress = new QProgressBar(form);
    // SetProgress counts in ten-thousandths of the whole, so the bar's range has to stay 0 to
    // 10000.
    m_pProgress->setRange(0, 10000);
    m_pProgress->setTextVisible(false);
    m_pProgress->show();

    m_pGotoParent = CreateSkinnedButton("gotoParent", "BUTTON_BLUEGRAY", "PRODUCTVIEW_BUTTON_GOTO_PARENT",
                                        "PRODUCTVIEW_TOOLTIP_BUTTON_GOTO_PARENT", &CProductBaseView::OnGotoParent);
    m_pGotoParent->hide();
    m_pChooseConstellation =
        CreateSkinnedButton("chooseConstellation", "BUTTON_BLUE", "PRODUCTVIEW_CHOOSE_CONSTELLATION",
                            "PRODUCTVIEW_TOOLTIP_CHOOSE_CONSTELLATION", &CProductBaseView::OnChooseConstellation);
    m_pChooseConstellation->hide();
    m_pEditPhotoButton = CreateSkinnedButton("editPhoto", "BUTTON_BLUE", "PRODUCTVIEW_EDIT_PHOTO",
                                             "PRODUCTVIEW_TOOLTIP_EDIT_PHOTO", &CProductBaseView::OnEditPhotoCommand);
    m_pAutoButton = CreateSkinnedButton("autoFill", "BUTTON_BLUE", "PRODUCTVIEW_AUTOFILL",
                                        "PRODUCTVIEW_TOOLTIP_AUTOFILL", &CProductBaseView::PostAutoFill);
    m_pPreviewButton = CreateSkinnedButton("preview", "BUTTON_BLUE", "PRODUCTVIEW_PREVIEW",
                                           "PRODUCTVIEW_TOOLTIP_PREVIEW", &CProductBaseView::OnPreview);
    m_pSaveButton = CreateSkinnedButton("save", "BUTTON_BLUE", "BUTTON_SAVE", "PRODUCTVIEW_TOOLTIP_BUTTON_SAVE",
                                        &CProductBaseView::OnSave);
    m_pBackButton = CreateSkinnedButton("back", "BUTTON_BLUEGRAYBACK", "BUTTON_BACK",
                                        "PRODUCTVIEW_TOOLTIP_BUTTON_BACK", &CProductBaseView::OnBack);
    // Into the cart: the one green rounded button of the view.
    m_pNextButton = new CTooltipRoundedButton(form);
    m_pNextButton->setObjectName(QStringLiteral("next"));
    m_pNextButton->setFont(m_fontButton);
    m_pNextButton->m_bDefault = true;
    m_pNextButton->SetBkColor(m_crFrame);
    m_pNextButton->m_dwTooltipStyle |= CToolTipCtrl::kBalloonStyle;
    m_pNextButton->setText(AppText("PRODUCTVIEW_BUTTON_NEXT"));
    m_pNextButton->SetToolTipText(AppText("PRODUCTVIEW_TOOLTIP_BUTTON_NEXT"));
    m_pNextButton->SizeToContent();
    connect(m_pNextButton, &QAbstractButton::clicked, this, [this] { OnAddToCart(); });
    m_pNextButton->show();
    struct Move {
        const char* name;
        const char* picture;
        const char* tooltip;
        int dx, dy;
    };
    // The places in this table are fixed: LayoutChildren sets 0 above, 1 to the right, 2 below and
    // 3 to the left. The steps are 10 units, with y growing downwards, so up is -10.
    const Move moves[4] = {{"moveUp", "up.png", "PRODUCTVIEW_TOOLTIP_GOUP", 0, -10},
                           {"moveRight", "right.png", "PRODUCTVIEW_TOOLTIP_GORIGHT", 10, 0},
                           {"moveDown", "down.png", "PRODUCTVIEW_TOOLTIP_GODOWN", 0, 10},
                           {"moveLeft", "left.png", "PRODUCTVIEW_TOOLTIP_GOLEFT", -10, 0}};
    for (int i = 0; i < 4; ++i) {
        auto* button = new CTooltipRoundedButton(form);
        button->setObjectName(QString::fromLatin1(moves[i].name));
        SetupRoundedButton(button, moves[i].picture, moves[i].tooltip);
        button->SetBkColor(light);
        // A skin without the picture still gives a button one can press.
        if (button->width() < 16 || button->height() < 16)
            button->resize(std::max(button->width(), 26), std::max(button->height(), 26));
        // The table is gone by the time a button is clicked, so the handler has to hold its two
        // numbers by value.
        const int dx = moves[i].dx, dy = moves[i].dy;
        connect(button, &QAbstractButton::clicked, this, [this, dx, dy] { OnMovePicture(dx, dy); });
        button->show();
        m_pMoveButtons[i] = button;
    }
    // The column's widths: the page controls as wide as EDIT_PHOTO, the
    // command buttons as wide as the next button. Heights stay the skins'.
    m_pEditPhotoButton->SetSize(116, -1);
    m_pEditPhotoButton->SetBkColor(light);
    m_pNextButton->resize(140, m_pNextButton->height());
    for (CTooltipBitmapButton* b : {m_pAutoButton, m_pChooseConstellation, m_pPreviewButton, m_pSaveButton})
        b->SetSize(140, -1);
    const QRgb channel = ArgbFromColorRef(AppConfigColor("PRODUCTVIEW_SLIDER_CHANNEL_COLOR"), 255);
    m_pPageZoom = new CLogarithmicSliderCtrl(form);
    m_pPageZoom->setObjectName(QStringLiteral("pageZoom"));
    m_pPageZoom->SetRange(100, 200, 200);
    m_pPageZoom->SetValue(100);
    m_pPictureZoom = new CSkinnedSliderCtrl(form);
    m_pPictureZoom->setObjectName(QStringLiteral("photoZoom"));
    // The slider stands one above the picture's zoom: value 1 is zoom 0 and value 101 is zoom 100.
    // The handler below takes the one off and OnSpreadZoomChanged adds it again, so the three
    // places have to change together.
    m_pPictureZoom->setRange(1, 101);
    m_pPictureZoom->setValue(1);
    for (CSkinnedSliderCtrl* slider : {static_cast<CSkinnedSliderCtrl*>(m_pPageZoom), m_pPictureZoom}) {
        slider->setOrientation(Qt::Horizontal);
        // The skin's own height is kept up to 24 and replaced by 24 when it is 0: 18 stays 18, 30
        // becomes 24.
        slider->resize(116, slider->height() > 0 ? std::min(slider->height(), 24) : 24);
        slider->SetThumbImage(AppSkinBitmap("slider_green_knob.png"));
        slider->SetChannelColor(channel);
        slider->show();
    }
    connect(m_pPageZoom, &QAbstractSlider::valueChanged, this, [this] {
        if (m_pContainer)
            m_pContainer->SetZoom(m_pPageZoom->GetValue());
    });
    connect(m_pPictureZoom, &QAbstractSlider::valueChanged, this, [this](int value) {
        if (CProdSpread* spread = GetSpread())
            spread->SetSelectedPictZoom(value - 1);
    });
    // The same lower bounds as in resizeEvent and LayoutChildren; a smaller view looks at a part
    // of the form.
    form->resize(std::max(650, width()), std::max(590, height()));
    LayoutChildren();
    // The product is loaded from a timer, not from here, so that this function can return and the
    // view with its loading bar can be painted first.
    m_nLoadTimer = startTimer(10);
}

CTooltipBitmapButton* CProductBaseView::CreateSkinnedButton(const char* name, const char* skin,
                                                            const std::string& textKey, const std::string& tooltipKey,
                                                            void (CProductBaseView::*handler)())
{
    // The form is the parent and deletes the button. With a null handler the button is made but
    // does nothing when clicked.
    auto* button = new CTooltipBitmapButton(GetForm());
    button->setObjectName(QString::fromLatin1(name));
    button->SetSkin(AppButtonSkin(skin));
    SetupButton(button, textKey, tooltipKey, false, false, false);
    // The panels behind the buttons are the frame colour.
    button->SetBkColor(m_crFrame);
    if (handler)
        connect(button, &QAbstractButton::clicked, this, handler);
    button->show();
    return button;
}

// Qt timers repeat until they are killed, so each of these is stopped at its first tick and works
// as a single shot. The id is set to 0 before the work, because 0 means "none pending" to the code
// that starts the timer, and the work may want to start it anew.
void CProductBaseView::timerEvent(QTimerEvent* e)
{
    if (e->timerId() == m_nLoadTimer) {
        killTimer(m_nLoadTimer);
        m_nLoadTimer = 0;
        if (!m_bLoading)
            LoadProduct();
        return;
    }
    if (e->timerId() == m_nAutoScrollTimer) {
        killTimer(m_nAutoScrollTimer);
        m_nAutoScrollTimer = 0;
        // One tick makes one scroll step. For the next one mouseMoveEvent has to start the timer
        // again, with a distance measured anew.
        if (m_pSpreadList && m_nAutoScroll) {
            m_pSpreadList->ScrollBy(m_nAutoScroll, 0);
            m_pSpreadList->update();
        }
        m_nAutoScroll = 0;
        return;
    }
    if (e->timerId() == m_nMarkTimer) {
        killTimer(m_nMarkTimer);
        m_nMarkTimer = 0;
        MarkUsedPhotos();
        return;
    }
    CBaseView::timerEvent(e);
}

// Preparing, filling the list and finishing run in one go, without a return to the event loop in
// between unless something they call opens a dialog. On failure the customer sees a general
// message, and the exact reason goes to the log.
void CProductBaseView::LoadProduct()
{
    std::unique_ptr<CXmlNode> product;
    std::string error;
    if (!PrepareProduct(product, error)) {
        AskUser("PRODUCTVIEW_COULD_NOT_LOAD", "", 0);
        // Posted and not called directly: OnLoadFailed leaves the view, while the lines below
        // still use it.
        PostWindowMessage(this, viewmsg::kLoadFailed);
        if (!error.empty())
            Log(error);
        return;
    }
    BuildSpreadList(product.get());
    FinishLoading(product);
}

void CProductBaseView::OnLoadFailed()
{
    // Forgotten before going back, so that the frame's cache cannot bring back a view that holds
    // no product.
    ForgetThisView();
    OnBack();
}

// Fills everything the spreads need: product type, predefined product, ids, constellation,
// thumbnail size and the renderers. For an opened product the XML tree is handed out in product;
// for a new one it stays null. On false, error holds the text for the log. The failures all come
// before the tool panel is told and before the settings are used up.
bool CProductBaseView::PrepareProduct(std::unique_ptr<CXmlNode>& product, std::string& error)
{
    m_bLoading = true;
    product.reset();
    error.clear();
    CProdText::ForgetRememberedFormats();
    CFramewrightDoc* doc = GetFramewrightDoc();
    const auto catalogue = doc ? doc->GetProdDef().Get() : nullptr;
    char buf[1024];
    const std::string folderSetting = Setting("product_folder");
    const std::string kindFolder = doc ? doc->GetProductTypeFolder(m_nKind) : std::string();
    // Nothing is written when there is no folder of our own to write into.
    if (m_strProductFolder.empty() || !IsProductFolderOf(m_strProductFolder, kindFolder)) {
        std::snprintf(buf, sizeof buf, "Could not load product. The folder \"%s\" is not a product folder.",
                      m_strProductFolder.c_str());
        error = buf;
        return false;
    }
    if (!catalogue) {
        error = "Could not load product. No catalogue is loaded.";
        return false;
    }

    // The setting decides, not m_strProductFolder, which is filled in both cases because
    // OnInitialUpdate has made a folder for a new product.
    if (!folderSetting.empty()) {
        const std::string path = ProductFilePath(m_strProductFolder).string();
        if (LoadProductFile(m_strProductFolder, ProdXmlScrambled(), product) != 0) {
            std::snprintf(buf, sizeof buf,
                          "Could not load existing product. The file %s does not contain valid XML-data.", path.c_str());
            error = buf;
            return false;
        }
        KeepSavedCopyReading(m_strProductFolder, *product);
        CProductHeader h;
        ReadProductHeader(*product, h);
        m_strProductName = h.name;
        // Each view handles one classification. A file of another one is refused before its code
        // is looked up, since this view's layout would not fit it. The tree is dropped so that the
        // caller gets no half-accepted product.
        if (h.classification != m_nKind) {
            std::snprintf(buf, sizeof buf,
                          "Could not load existing product. Expected classification %d but file %s contains "
                          "classification %d.",
                          m_nKind, path.c_str(), h.classification);
            error = buf;
            product.reset();
            return false;
        }
        // The file names its type and predefined product by code and id only; the definitions come
        // from the catalogue that is loaded now. Either one may be missing there, and then the
        // product cannot be opened. These lookups return 0 when they find something.
        if (catalogue->GetProductType(h.productCode, h.classification, m_ProductType) != 0) {
            std::snprintf(buf, sizeof buf,
                          "Could not load existing product. Product type with classification = %d and product code "
                          "= %s is missing.",
                          h.classification, h.productCode.c_str());
            error = buf;
            product.reset();
            return false;
        }
        if (m_ProductType.GetPredefProd(h.predefProdId, m_PredefProd) != 0) {
            std::snprintf(buf, sizeof buf,
                          "Could not load existing product. Pre-defined product with id = %d is missing for product "
                          "type with classification = %d and product code = %s.",
                          h.predefProdId, h.classification, h.productCode.c_str());
            error = buf;
            product.reset();
            return false;
        }
        m_nAutoFillSpreadPos = h.autoFillSpreadPos;
        m_nTheme = XmlTextToInt(product->GetChildText("theme"));
        m_strPackageGuid = h.packageGuid;
        m_strProductGuid = h.productGuid;
        m_strParentGuid = h.parentGuid;
        m_nProductObliged = h.obliged;
        // Put into the settings so that the choice of the constellation further down reads one
        // place, whether the product is new or opened.
        SetSetting("constellation", product->GetChildText("constellation"));
    } else {
        m_strProductName.clear();
        const std::string code = Setting("productcode");
        if (catalogue->GetProductType(code, m_nKind, m_ProductType) != 0) {
            std::snprintf(buf, sizeof buf,
                          "Could not load new product. Product type with classification = %d and product code = %s "
                          "is missing.",
                          m_nKind, code.c_str());
            error = buf;
            return false;
        }
        const int predefId = XmlTextToInt(Setting("predefprodid"));
        if (m_ProductType.GetPredefProd(predefId, m_PredefProd) != 0) {
            std::snprintf(buf, sizeof buf,
                          "Could not load new product. Pre-defined product with id = %d is missing for product type "
                          "with classification = %d and product code = %s.",
                          predefId, m_nKind, code.c_str());
            error = buf;
            return false;
        }
        m_nAutoFillSpreadPos = 0;
        // A new product takes its theme from the predefined product, an opened one the theme
        // stored in its file.
        m_nTheme = m_PredefProd.m_theme.m_value;
        m_strPackageGuid = Setting("packageguid");
        m_strProductGuid.clear();
        m_strParentGuid = Setting("parentguid");
        m_nProductObliged = XmlTextToInt(Setting("productobliged"));
    }

    if (!EnsureProductContent(error)) {
        product.reset();
        return false;
    }
    // From here on the function can no longer fail, so the tool panel does not hear of a product
    // that is then given up.
    PostToToolView(viewmsg::kToolProductLoaded, 0, 0);

    // Without a package the product starts one of its own. The parent and the obliged mark say
    // something about a place in a given package, so they are dropped along with it.
    if (m_strPackageGuid.empty()) {
        m_strPackageGuid = CreateGuidText();
        m_strParentGuid.clear();
        m_nProductObliged = 0;
    }
    if (m_strProductGuid.empty())
        m_strProductGuid = CreateGuidText();
    // These settings were meant for this one product. Left in place, the next new product would
    // join the same package and parent.
    SetSetting("packageguid", "");
    SetSetting("parentguid", "");
    if (CFramewrightApp* app = App())
        app->SetSettingInt("productobliged", 0);

    // With fewer than two constellations there is nothing to choose.
    if (m_pChooseConstellation)
        m_pChooseConstellation->setVisible(m_ProductType.GetConstellationCount() >= 2);
    const int constellation = XmlTextToInt(Setting("constellation"));
    // The order is: the constellation from the settings, then the predefined product's default,
    // then the first one of the type. With a setting of 0 and a default of 5 that the type does
    // not have, index 0 is taken. A type without constellations skips the search.
    if (constellation >= 1 || m_ProductType.GetConstellationCount() == 0) {
        m_ProductType.GetConstellation(constellation, m_Constellation);
    } else {
        const int preferred = m_PredefProd.m_defaultConstellation.m_value;
        if (preferred < 1 || m_ProductType.GetConstellation(preferred, m_Constellation) != 0)
            m_ProductType.GetConstellationByIndex(0, m_Constellation);
    }

    // The spread window and the renderers.
    const double pageWidth = m_ProductType.GetPageWidth(nullptr, nullptr);
    const double pageHeight = m_ProductType.GetPageHeight(nullptr, nullptr);
    if (pageWidth > 0 && pageHeight > 0) {
        // The thumbnail height is fixed and the width follows the page's proportions, cut to whole
        // pixels before it is doubled. With a height of 100, a page of 210 x 297 gives 70, and 140
        // for two pages side by side. Without a usable page size the width stays as it was, which
        // also avoids dividing by 0.
        m_nThumbWidth = static_cast<int>(pageWidth * m_nThumbHeight / pageHeight);
        if (m_ProductType.GetPagesPerSpread(nullptr) >= 2)
            m_nThumbWidth *= 2;
    }
    if (m_pSpreadList)
        m_pSpreadList->SetCellSize(m_nThumbWidth, m_nThumbHeight);
    // The worker needs definitions, folder and size before its first job, which BuildSpreadList
    // queues right after this function.
    m_pWorker->SetDefinitions(m_ProductType, m_PredefProd);
    m_pWorker->SetProductFolder(m_strProductFolder);
    m_pWorker->SetThumbnailSize(m_nThumbWidth, m_nThumbHeight);

    const CContentFolders folders = CContentFolders::InDataFolder(App() ? App()->m_strDataFolder : std::string());
    if (m_pContainer) {
        CProdSpread* spread = m_pContainer->GetSpread();
        spread->SetPaintSwitch(m_ProductType.m_transparentSpread.m_value != 0);
        spread->SetFileLock(&m_Lock);
        spread->SetContentFolders(folders);
        spread->SetProductType(m_ProductType);
        spread->m_predefProd = m_PredefProd;
        m_pContainer->CreateSpreadWindow();
        spread->SetModified(folderSetting.empty() ? 1 : 3);
    }
    ApplyConstellation();
    // m_Renderer works with a copy in which m_render is 1. m_ProductType itself, which the editor
    // and the worker were given, stays as it came from the catalogue.
    CProdDefType renderType = m_ProductType;
    renderType.m_render.SetValue(1);
    m_Renderer.SetContentFolders(folders);
    m_Renderer.SetProductType(renderType);
    m_Renderer.m_quickBackgrounds = 1;
    m_Renderer.m_fromThumbnails = 1;
    return true;
}

// ---- The spread list ----

CXmlNode* CProductBaseView::InsertSpreadEntry(int& index, const std::string& caption, std::unique_ptr<CXmlNode> node,
                                              const std::string& thumbFile)
{
    // Adds an entry in one of two ways. With a node and a thumbnail file, as for a saved product,
    // the file gives the picture. Otherwise the node is written from what m_State holds, unless
    // one was passed, and the picture is drawn. index is the wanted place and moves one further on
    // success. The result still belongs to the entry; null means that nothing was added.
    if (!m_pSpreadList)
        return nullptr;
    QImage picture;
    bool queue = false;
    if (!thumbFile.empty() && node) {
        // Earlier saves judged the lab's symbols too: the customer's photos
        // are judged afresh.
        if (node->FindChild("lowestdpi")) {
            const int dpi = FindLowestResolutionPhoto(node.get(), m_ProductType).dpi;
            // A spread without photos gets kNoPhotoDpi. A 0 would make CheckLowestDpi take it for
            // the weakest spread of the product.
            node->SetChildInt("lowestdpi", dpi > 0 ? dpi : kNoPhotoDpi);
        }
        picture = ReadPictureByContent(thumbFile);
        if (picture.isNull()) {
            // No usable thumbnail file: draw the spread from its node.
            m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node.get());
            double w = m_State.GetSpreadWidth(), h = m_State.GetSpreadHeight();
            const int pages = std::max(1, m_State.GetPageCount());
            // The sizes are read before this, because the state is emptied again so that nothing
            // of this spread stays behind for the next entry.
            m_State.Clear();
            if (w > 0 && h > 0) {
                ScaleSizeToFit(w, h, m_nThumbWidth, m_nThumbHeight, false);
                m_Renderer.PrepareBitmap(static_cast<int>(w), static_cast<int>(h));
                m_Renderer.RenderSpread(m_strProductFolder, node.get(), 0);
                picture = m_Renderer.DetachBitmap(pages);
            }
        }
    } else {
        std::unique_ptr<CXmlNode> created;
        // SaveToXml may build a new node in created or return one that belongs to somebody else.
        // The first is moved, the second cloned, because the entry will delete whatever node it
        // holds.
        CXmlNode* stateNode = m_State.SaveToXml(created);
        if (!node) {
            if (created)
                node = std::move(created);
            else if (stateNode)
                node = stateNode->Clone();
        }
        if (!node)
            return nullptr;
        double w = m_State.GetSpreadWidth(), h = m_State.GetSpreadHeight();
        if (w > 0 && h > 0) {
            ScaleSizeToFit(w, h, m_nThumbWidth, m_nThumbHeight, false);
            m_Renderer.PrepareBitmap(static_cast<int>(w), static_cast<int>(h));
            m_Renderer.RenderSpread(m_strProductFolder, node.get(), 0);
            picture = m_Renderer.DetachBitmap(std::max(1, m_State.GetPageCount()));
        }
        // The picture drawn here serves until the worker has made its own, which OnThumbnailReady
        // puts in its place.
        queue = true;
    }
    // A spread whose picture cannot be made still belongs to the product.
    if (picture.isNull())
        picture = PlaceholderThumb(m_nThumbWidth, m_nThumbHeight);
    const int at = std::clamp(index, 0, m_pSpreadList->GetItemCount());
    m_pSpreadList->InsertItem(at, caption, picture);
    // Tested while the unique_ptr still owns the node: if the list refused the item, the node is
    // freed on return and index has not moved.
    if (!m_pSpreadList->GetItem(at))
        return nullptr;
    CXmlNode* raw = node.release();
    m_pSpreadList->SetItemData(at, reinterpret_cast<intptr_t>(raw));
    ++index;
    // Queued last, when the node is already in the item data, because OnThumbnailReady finds the
    // entry again by comparing that pointer.
    if (queue)
        m_pWorker->AddJob(raw, false);
    return raw;
}

void CProductBaseView::SetProgress(int total, int done)
{
    m_nProgressTotal = total;
    m_nProgressDone = done;
    // 3 of 8 steps give 3750 of 10000. The product is formed in long long, since done * 10000
    // would overflow a 32-bit int from 214749 steps on. A total of 0 shows an empty bar.
    if (m_pProgress)
        m_pProgress->setValue(total > 0 ? static_cast<int>(static_cast<long long>(done) * 10000 / total) : 0);
}

void CProductBaseView::AddProgress(int steps)
{
    SetProgress(m_nProgressTotal, m_nProgressDone + steps);
}

void CProductBaseView::BuildSpreadList(const CXmlNode* product)
{
    // The worker rests while entries are added. It goes on at the end of this function, except
    // when a fill is posted: then it is still paused on return.
    m_pWorker->Pause();
    CXmlNode* first = nullptr;
    int index = m_pSpreadList ? m_pSpreadList->GetItemCount() : 0;
    bool autoFill = false;
    if (Setting("product_folder").empty()) {
        m_CoverPhotos.clear();
        m_InnerPhotos.clear();
        IPhotoListAccess* photos = GetPhotoList();
        if (g_autoFillNewProduct && photos) {
            // Two separate lists are collected, one for the cover and one for the inner spreads,
            // because the two may take different photos.
            photos->CollectFileNames(m_CoverPhotos, 1, -1);
            photos->CollectFileNames(m_InnerPhotos, 0, -1);
        }
        SetProgress(static_cast<int>(m_PredefProd.m_spreads.size()), 0);
        // A reference and not a copy: what is left in the two lists after the loop is what
        // SelectLeftOverPhotos offers for another fill.
        CProdSpreadState::PhotoList& coverSource = CoverPicturesOf(m_CoverPhotos, m_InnerPhotos);
        int position = -1;
        for (const CProdDefPredefSpread& predef : m_PredefProd.m_spreads) {
            // Counted before the spread can be skipped, so position is the place among the
            // predefined spreads and may run ahead of the place in the list.
            ++position;
            AddProgress(1);
            if (!m_State.InitFromDefinitions(&m_ProductType, &m_PredefProd, predef.m_id.m_value,
                                             predef.m_spreadId.m_value, coverSource, m_InnerPhotos))
                continue;
            // The next added page continues after this one in the predefined spreads.
            const int at = position;
            CXmlNode* node = InsertSpreadEntry(index, GetSpreadTitle(predef.m_spreadId.m_value), nullptr, "");
            if (!first)
                first = node;
            // The last predefined spread marked m_onOtherPage wins. If the spreads at 1 and 2 of
            // four carry the mark, the position ends as 2.
            const CProdDefSpread* def = nullptr;
            if (node && m_ProductType.FindSpread(predef.m_spreadId.m_value, def) == 0 && def &&
                def->m_onOtherPage.m_value == 1)
                m_nAutoFillSpreadPos = at;
        }
        m_State.Clear();
        // What did not fit is filled once more without asking: an album
        // offers pages for it, any product names what was left out.
        autoFill = SelectLeftOverPhotos();
    } else if (product) {
        SetProgress(static_cast<int>(product->CollectElements("spread").size()), 0);
        for (const auto& child : product->Children()) {
            // The product element holds other children beside the spreads. Skipping them before
            // the progress step keeps the count in line with the total above.
            if (child->Name() != "spread")
                continue;
            AddProgress(1);
            char thumb[32];
            // The thumbnail is named after the entry's place, thumb_0.jpg for the first. The entry
            // gets a clone of the spread, because FinishLoading frees the whole tree.
            std::snprintf(thumb, sizeof thumb, "thumb_%d.jpg", index);
            CXmlNode* node = InsertSpreadEntry(index, "", child->Clone(), (fs::path(m_strProductFolder) / thumb).string());
            if (!first)
                first = node;
        }
    }
    if (CProdSpread* spread = GetSpread()) {
        spread->SetNotificationSwitch(1);
        if (first)
            ShowFirstSpread(*spread, first);
    }
    // Posted, so that FinishLoading runs before the fill begins. The 1 tells this fill from the
    // one asked for with the button, for which PostAutoFill sends 0.
    if (autoFill)
        PostWindowMessage(this, viewmsg::kAutoFill, 1, 0);
    else
        m_pWorker->Resume();
}

// Makes the selection of the photo list equal to the photos that found no place, so that a fill
// can work from the selection. Paths have to match letter for letter. The result says whether a
// fill should follow; it is true even if no item matched a path.
bool CProductBaseView::SelectLeftOverPhotos()
{
    IPhotoListAccess* photos = GetPhotoList();
    if (!g_autoFillNewProduct || (m_InnerPhotos.empty() && m_CoverPhotos.empty()) || !photos)
        return false;
    photos->DeselectAll();
    for (int i = 0; i < photos->GetItemCount(); ++i)
        for (const CProdSpreadState::PhotoList* left : {&m_CoverPhotos, &m_InnerPhotos})
            for (const auto& [n, path] : *left)
                if (photos->GetItemFileName(i) == path)
                    photos->SelectItem(i);
    return true;
}

// Puts the first spread into the editor without going through OnSpreadListItemChanged.
void CProductBaseView::ShowFirstSpread(CProdSpread& spread, CXmlNode* first)
{
    // The editor takes this spread over, so a thumbnail job on its node is no longer wanted.
    m_pWorker->RemoveJob(first);
    spread.LoadFromXml(m_strProductFolder, first);
    // Set before SelectItem, so that the notification it causes finds the entry already current
    // and does not load the spread a second time. That is also why OnSpreadChanged has to be
    // called by hand below.
    m_nCurrentSpread = 0;
    m_pSpreadList->SelectItem(0);
    OnSpreadChanged();
}

void CProductBaseView::FinishLoading(std::unique_ptr<CXmlNode>& node)
{
    // Nothing refers to the tree any more; the entries hold clones.
    node.reset();
    g_autoFillNewProduct = 0;
    // A new product made with the customer's pictures holds their choice:
    // leaving it asks, as after any change.
    if (GetModifiedState() == 1 && !PlacedPictureFiles(false).empty())
        SetModifiedState(2);
    // A product of one spread shows neither list nor page labels. m_nPageLabels carries this on to
    // UpdatePageLabels and LayoutChildren.
    const bool many = GetSpreadCount() >= 2;
    m_nPageLabels = many ? 1 : 0;
    if (m_pSpreadList)
        m_pSpreadList->setVisible(many);
    if (m_pProgress)
        m_pProgress->hide();
    if (m_pContainer) {
        m_pContainer->show();
        if (QWidget* w = m_pContainer->GetSpreadWindow())
            w->show();
    }
    UpdatePageLabels(0);
    if (m_pGotoParent)
        m_pGotoParent->setVisible(!m_strParentGuid.empty());
    // Set before LayoutChildren, which keeps room for the spread list as long as loading lasts,
    // even for a product of a single spread.
    m_bLoaded = true;
    LayoutChildren();
    // The keys go to the spread list, where the arrows turn the pages.
    if (many && m_pSpreadList)
        m_pSpreadList->setFocus(Qt::OtherFocusReason);
    update();
    SetArrowCursor();
    // Marking runs half a second later, and changes that come meanwhile share the one pending
    // timer.
    if (!m_nMarkTimer)
        m_nMarkTimer = startTimer(500);
    WatchProductFolder();
    TakeChosenPhotos();
}

// A call for the current or a missing index does nothing. The handler may still turn a switch
// down, for instance during a drag, so compare m_nCurrentSpread afterwards where it matters.
void CProductBaseView::SelectSpread(int index)
{
    if (!m_pSpreadList || index < 0 || index >= GetSpreadCount() || index == m_nCurrentSpread)
        return;
    m_pSpreadList->SelectItem(index);
    // SelectItem notifies the form; make sure the switch happened even when
    // the list did not tell us.
    if (m_nCurrentSpread != index) {
        ListNotify n;
        n.iItem = index;
        n.uNewState = kLvisSelected;
        n.uChanged = kLvifState;
        OnSpreadListItemChanged(n);
    }
}

// Carries out a switch: the editor's content is saved into the entry being left, then the new
// entry's node is loaded. Notifications are ignored while the view goes down and while entries are
// dragged or moved, when an index may not mean the entry it meant before.
void CProductBaseView::OnSpreadListItemChanged(const ListNotify& notify)
{
    const int item = notify.iItem;
    if (item < 0 || m_bDestroying || m_bDragging || m_bMovingSpread || !(notify.uChanged & kLvifState) ||
        item == m_nCurrentSpread)
        return;
    if (!(notify.uNewState & kLvisSelected))
        return;
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    // Must come before LoadFromXml, which replaces the editor's content; edits not yet written to
    // the entry would be lost.
    if (m_nCurrentSpread >= 0 && m_nCurrentSpread < GetSpreadCount())
        ReplaceEntryNode(m_nCurrentSpread, spread->SaveToXml(m_strProductFolder));
    CXmlNode* node = GetSpreadNode(item);
    if (!node)
        return;
    // From here on the editor holds this spread, so the worker should not go on drawing it.
    m_pWorker->RemoveJob(node);
    m_State.LoadFromXml(&m_ProductType, &m_PredefProd, node);
    const int notify0 = spread->GetNotificationSwitch();
    // The spread stays silent while it loads, unless it has photos still being created; then the
    // earlier setting remains in force. The old value is put back right after the load.
    spread->SetNotificationSwitch(m_State.HasCreatingPhotos() ? notify0 : 0);
    spread->LoadFromXml(m_strProductFolder, node);
    spread->SetNotificationSwitch(notify0);
    m_State.Clear();
    m_nCurrentSpread = item;
    // A run over the whole product switches through many spreads. Layout, labels and tool panel
    // are not brought up to date for each of them.
    if (!m_bApplyingToAll)
        OnSpreadChanged();
}

void CProductBaseView::SelectPrevSpread()
{
    if (m_nCurrentSpread > 0) {
        SelectSpread(m_nCurrentSpread - 1);
        m_pSpreadList->EnsureVisible(m_nCurrentSpread);
    }
}

void CProductBaseView::SelectNextSpread()
{
    if (m_nCurrentSpread >= 0 && m_nCurrentSpread + 1 < GetSpreadCount()) {
        SelectSpread(m_nCurrentSpread + 1);
        m_pSpreadList->EnsureVisible(m_nCurrentSpread);
    }
}

void CProductBaseView::OnSpreadZoomChanged()
{
    CProdSpread* spread = GetSpread();
    if (m_pPictureZoom && spread) {
        // Without the blocker setValue would emit valueChanged, and the handler would send the
        // zoom straight back to the picture.
        const QSignalBlocker block(m_pPictureZoom);
        m_pPictureZoom->setValue(spread->GetSelectedPictZoom() + 1);
    }
}

void CProductBaseView::PostAutoFill()
{
    PostWindowMessage(this, viewmsg::kAutoFill, 0, 0);
}

void CProductBaseView::OnDraw(QPainter& painter)
{
    CBaseView::OnDraw(painter);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!m_rcListPanel.isNull())
        FillRoundedRectWithShadow(painter, ArgbFromColorRef(m_crFrame, 255), m_rcListPanel.x(), m_rcListPanel.y(),
                                  m_rcListPanel.width(), m_rcListPanel.height(), 16);
    if (!m_rcMainPanel.isNull())
        FillRoundedRectWithShadow(painter, ArgbFromColorRef(m_crFrame, 255), m_rcMainPanel.x(), m_rcMainPanel.y(),
                                  m_rcMainPanel.width(), m_rcMainPanel.height(), 16);
    // Two light panels behind the right-hand column: the page controls,
    // then the picture controls, each with its labels.
    const QRgb light = ArgbFromColorRef(AppConfigColor("VIEW_LIGHT_BGCOLOR"), 255);
    for (const QRect& panel : {GetPageControlsPanel(), GetPictureControlsPanel()})
        if (!panel.isEmpty())
            FillRoundedRect(painter, light, panel.x(), panel.y(), panel.width(), panel.height(), 16);
    painter.setPen(ToQColor(m_crBodyText));
    painter.setFont(m_fontNormal);
    // The box spans the whole light panel, not the control, so the text is centred over the
    // column. With a control at y 200 and a space of 25 the text stands between 175 and 199.
    auto labelAbove = [&](const QRect& control, int space, const char* key) {
        const QRect box(m_rcEditor.right() + 12, control.top() - space, m_nRightColumnWidth, space);
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextSingleLine, AppText(key));
    };
    if (m_pPageZoom && !m_rcEditor.isNull())
        labelAbove(m_pPageZoom->geometry(), 20, "PRODUCTVIEW_LABEL_PAGE_ZOOM");
    if (m_pMoveButtons[0] && !m_rcEditor.isNull())
        labelAbove(m_pMoveButtons[0]->geometry(), 25, "PRODUCTVIEW_LABEL_IMAGE_MOVE");
    if (m_pPictureZoom && !m_rcEditor.isNull())
        labelAbove(m_pPictureZoom->geometry(), 25, "PRODUCTVIEW_LABEL_IMAGE_ZOOM");
    painter.setPen(ToQColor(m_crHeadText));
    painter.setFont(m_fontHead);
    // The heading belongs to the loading bar and goes when the bar is hidden. It ends 30 above the
    // bar.
    if (m_pProgress && m_pProgress->isVisible())
        painter.drawText(QRect(m_rcEditor.left(), m_pProgress->y() - 55, m_rcEditor.width(), 25),
                         Qt::AlignHCenter | Qt::AlignBottom, AppText("PRODUCTVIEW_LABEL_LOADING_PRODUCT"));
}

// Writes the editor's content into the current entry and redraws its thumbnail and the title. The
// statistics read the entries and not the editor, so whoever counts or checks calls this first.
void CProductBaseView::RefreshCurrentSpread()
{
    CProdSpread* spread = GetSpread();
    if (!spread || m_nCurrentSpread < 0 || m_nCurrentSpread >= GetSpreadCount())
        return;
    ReplaceEntryNode(m_nCurrentSpread, spread->SaveToXml(m_strProductFolder));
    double w = spread->GetPageWidth(), h = spread->GetPageHeight();
    // The spread reports the width of one page. The thumbnail shows both pages side by side.
    if (spread->GetPageCount() >= 2)
        w *= 2;
    if (w > 0 && h > 0) {
        ScaleSizeToFit(w, h, m_nThumbWidth, m_nThumbHeight, true);
        m_Renderer.PrepareBitmap(static_cast<int>(w), static_cast<int>(h));
        m_Renderer.SetHideTexts(spread->IsEmpty() ? 1 : 0);
        // The node is fetched again here, because ReplaceEntryNode above has freed the earlier
        // one.
        m_Renderer.AttachSpread(*spread, GetSpreadNode(m_nCurrentSpread), m_strProductFolder);
        const QImage picture = m_Renderer.DetachBitmap(spread->GetPageCount());
        if (CStripItem* item = m_pSpreadList->GetItem(m_nCurrentSpread); item && !picture.isNull())
            item->SetImage(picture);
    }
    const std::string headline = m_Constellation.m_id.m_value >= 1 ? m_Constellation.m_headline.m_value
                                                                   : m_ProductType.m_productTitle.m_value;
    char buf[512];
    // The share of filled photo frames, cut to a whole number: 3 empty of 12 show 75%, 1 empty of
    // 3 shows 66%. A product without photo frames shows 100%.
    std::snprintf(buf, sizeof buf, "%s ( %d%% )", headline.c_str(),
                  static_cast<int>((1.0 - GetEmptyPhotoShare()) * 100));
    m_strTitle = buf;
    update();
    if (!m_nMarkTimer)
        m_nMarkTimer = startTimer(500);
}

// Collects all finished jobs at once, since several may be waiting when one message arrives. An
// entry is found by its node's address; if that node has been replaced meanwhile, nothing matches
// and the result is dropped.
void CProductBaseView::OnThumbnailReady()
{
    CThumbJob job;
    while (m_pWorker->TakeFinishedJob(job)) {
        for (int i = 0; i < GetSpreadCount(); ++i) {
            if (GetSpreadNode(i) != job.node || i == m_nCurrentSpread)
                continue;
            // The editor's content wins over a result for the current entry.
            if (job.result) {
                // This frees the node that job.node points to as well. Afterwards only the job's
                // bitmap may be used.
                delete GetSpreadNode(i);
                m_pSpreadList->SetItemData(i, reinterpret_cast<intptr_t>(job.result.release()));
            }
            if (!job.bitmap.isNull())
                m_pSpreadList->GetItem(i)->SetImage(job.bitmap);
            break;
        }
        // Frees a result that no entry took before the next job is fetched into the same variable.
        job = CThumbJob();
        if (m_pProgressDlg) {
            const int entries = GetSpreadCount();
            // Entries without a pending job count as done: 12 entries with 3 jobs left show 9 of
            // 12.
            m_pProgressDlg->SetProgress(entries - m_pWorker->GetJobCount(), entries);
        }
    }
}

// True when nothing is pending or the dialog ended with 1, false when it was left in another way.
// Callers such as OnPreview then give up their step.
bool CProductBaseView::WaitForThumbnails()
{
    // A job queued behind a paused worker would never finish.
    m_pWorker->Resume();
    const int jobs = m_pWorker->GetJobCount();
    const int entries = GetSpreadCount();
    if (jobs <= 0 || entries < jobs)
        return true;
    CDlgSpreadProgress dialog;
    // OnThumbnailReady moves the bar through this pointer while exec runs. The dialog lives on the
    // stack, so the pointer has to be null again before this function returns.
    m_pProgressDlg = &dialog;
    dialog.SetProgress(entries - jobs, entries);
    // Results that arrived before the dialog runs end it at once.
    PostWindowMessage(this, viewmsg::kThumbnailReady);
    const int result = dialog.exec();
    m_pProgressDlg = nullptr;
    return result == 1;
}

bool CProductBaseView::PostToToolView(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    CFramewrightApp* app = App();
    // False when there is no application, no target window or the message could not be posted. The
    // callers here do not depend on it.
    return app && app->m_hKeyTarget && PostWindowMessage(app->m_hKeyTarget, message, wParam, lParam);
}

void CProductBaseView::OnMovePicture(int dx, int dy)
{
    if (CProdSpread* spread = GetSpread())
        spread->PanSelectedPict(dx, dy);
}

// Brings everything around the editor in line with the spread it holds now: tool panel, product
// picture, foreground file, page labels and layout. It is called after a switch, after another
// constellation and on the spread's own message, so each step first tests whether something really
// differs.
void CProductBaseView::OnSpreadChanged()
{
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    m_nBackgroundMode = spread->GetLayoutStyle(-1);
    PostToToolView(viewmsg::kToolSelectionChanged, static_cast<uintptr_t>(m_nBackgroundMode), 0);
    const CProdDefSpread* def = spread->GetSpreadDef();
    const bool cover = def && def->m_isCover.m_value == 1;
    // A reference to the member image on purpose: the container is given its address and goes on
    // using it after this function has ended.
    const QImage& picture = cover ? m_CoverSpreadImage : m_InnerSpreadImage;
    const std::string fg = m_Constellation.PictureFile(cover ? CProdDefConstellation::kSpreadFgCover
                                                              : CProdDefConstellation::kSpreadFg);
    // Where the constellation has no picture, the spread draws its own frame.
    spread->SetDrawFrame(picture.isNull() ? 1 : 0);
    const std::string fgPath =
        fg.empty() || !App() ? std::string() : (fs::path(App()->m_strDataFolder) / "constellations" / fg).string();
    if (m_pContainer && m_pContainer->GetProductImage() != (picture.isNull() ? nullptr : &picture)) {
        m_pContainer->SetProductImage(picture.isNull() ? nullptr : &picture);
        m_pContainer->update();
    }
    if (spread->GetSpreadBackgroundFileName() != fgPath) {
        spread->SetSpreadBackgroundFile(fgPath);
        // The paint cache still holds the earlier background. Without dropping it the new file
        // would not show.
        spread->FreePaintCache();
        spread->update();
    }
    // A cover of one page and a spread of two pages of the same size are
    // laid out differently as well.
    if (spread->GetPageWidth() != m_nLastPageWidth || spread->GetPageHeight() != m_nLastPageHeight ||
        spread->GetPageCount() != m_nLastPageCount) {
        m_nLastPageWidth = spread->GetPageWidth();
        m_nLastPageHeight = spread->GetPageHeight();
        m_nLastPageCount = spread->GetPageCount();
        UpdatePageLabels(0);
        LayoutChildren();
        update();
    } else {
        UpdatePageLabels(1);
    }
}

void CProductBaseView::ApplyConstellation()
{
    // Taken away first, because the container points at one of the two member images, and their
    // addresses stay the same when new pictures are assigned. OnSpreadChanged compares addresses
    // and would otherwise see no difference and skip the repaint.
    if (m_pContainer)
        m_pContainer->SetProductImage(nullptr);
    const fs::path folder = App() ? fs::path(App()->m_strDataFolder) / "constellations" : fs::path();
    auto load = [&](CProdDefConstellation::Picture which) {
        const std::string& file = m_Constellation.PictureFile(which);
        return file.empty() ? QImage() : ReadPictureByContent((folder / file).string());
    };
    m_InnerSpreadImage = load(CProdDefConstellation::kSpread);
    m_CoverSpreadImage = load(CProdDefConstellation::kSpreadCover);
    m_strTitle = m_Constellation.m_id.m_value >= 1 ? m_Constellation.m_headline.m_value
                                                   : m_ProductType.m_productTitle.m_value;
    update();
    OnSpreadChanged();
}

// ---- Dragging a spread entry ----

bool CProductBaseView::IsSpreadMovable(int index) const
{
    const CXmlNode* node = GetSpreadNode(index);
    CProdSpread* spread = GetSpread();
    if (!node || !spread)
        return false;
    const int id = GetSpreadId(node);
    return !spread->IsCoverSpread(id) && !spread->IsFirstPageSpread(id) && !spread->IsLastPageSpread(id);
}

void CProductBaseView::OnSpreadListBeginDrag(int index)
{
    if (!m_bDragEnabled || m_bDragging || !IsSpreadMovable(index))
        return;
    m_bDragging = true;
    m_nDragIndex = index;
    // -1 means that there is no entry to drop on; mouseMoveEvent keeps it up to date.
    m_nDropIndex = -1;
    const QPixmap image = m_pSpreadList->CreateDragImage(index);
    if (!image.isNull()) {
        m_pDragImage = new QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint);
        // The picture hangs under the cursor, which lies inside it at 10, 6. It has to let mouse
        // events through, or it would stand between the mouse and the view.
        m_pDragImage->setAttribute(Qt::WA_TransparentForMouseEvents);
        m_pDragImage->setPixmap(image);
        m_pDragImage->move(QCursor::pos() - QPoint(10, 6));
        m_pDragImage->show();
    }
    // The view follows the mouse wherever it goes until the button is up.
    grabMouse();
}

void CProductBaseView::mouseMoveEvent(QMouseEvent* e)
{
    if (!m_bDragging) {
        CBaseView::mouseMoveEvent(e);
        return;
    }
    const QPoint global = e->globalPosition().toPoint();
    if (m_pDragImage)
        m_pDragImage->move(global - QPoint(10, 6));
    const QPoint inList = m_pSpreadList->mapFromGlobal(global);
    if (m_pSpreadList->rect().contains(inList)) {
        uint32_t flags = 0;
        QPoint p = inList;
        int hit = m_pSpreadList->HitTest(p.x(), p.y(), &flags);
        // Between cells: look a little further right.
        for (int step = 0; step < 64 && (flags & kLvhtNowhere) && !(flags & kLvhtToRight); ++step) {
            p.rx() += 1;
            hit = m_pSpreadList->HitTest(p.x(), p.y(), &flags);
        }
        // An entry that may not be moved itself is no target either, so a spread cannot be dropped
        // on a cover or on the first or last page.
        m_nDropIndex = hit >= 0 && IsSpreadMovable(hit) ? hit : -1;
        setCursor(m_nDropIndex >= 0 ? Qt::SizeHorCursor : Qt::ForbiddenCursor);
        return;
    }
    m_nDropIndex = -1;
    setCursor(Qt::ForbiddenCursor);
    if (!m_nAutoScrollTimer && (inList.x() < 0 || inList.x() >= m_pSpreadList->width())) {
        // The distance outside the list is the scroll step: at x 640 beside a list 600 wide it is
        // 40, at x -25 it is -25. While a timer is pending the step stays as first measured.
        m_nAutoScroll = inList.x() < 0 ? inList.x() : inList.x() - m_pSpreadList->width();
        m_nAutoScrollTimer = startTimer(50);
    }
}

void CProductBaseView::mouseReleaseEvent(QMouseEvent* e)
{
    if (!m_bDragging) {
        CBaseView::mouseReleaseEvent(e);
        return;
    }
    // The grab ends before anything else happens, as the mouse would otherwise stay tied to this
    // view.
    releaseMouse();
    unsetCursor();
    m_bDragging = false;
    delete m_pDragImage;
    m_pDragImage = nullptr;
    const QPoint inList = m_pSpreadList->mapFromGlobal(e->globalPosition().toPoint());
    // Let go outside the list, the spread stays where it was. Inside, m_nDropIndex may still be
    // -1, over a cover for instance.
    if (m_pSpreadList->rect().contains(inList))
        MoveDraggedSpread();
}

// ---- Pages ----

int CProductBaseView::CountPages()
{
    int count = 0;
    // Counts in the entries, not in the definitions, so pages added or removed since are included.
    // Covers count here; UpdatePageLabels takes them off again.
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (const CXmlNode* node = GetSpreadNode(i))
            for (const auto& child : node->Children())
                count += child->Name() == "page";
    return count;
}

int CProductBaseView::CountCoverPages()
{
    int count = 0;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        const CProdDefSpread* def = nullptr;
        // A spread whose definition is not found is not counted as a cover.
        if (!node || m_ProductType.FindSpread(GetSpreadId(node), def) != 0 || !def || def->m_isCover.m_value != 1)
            continue;
        for (const auto& child : node->Children())
            count += child->Name() == "page";
    }
    return count;
}

int CProductBaseView::CountPhotoFrames()
{
    int count = 0;
    for (int i = 0; i < GetSpreadCount(); ++i)
        count += CountSpreadPhotoFrames(GetSpreadNode(i));
    return count;
}

// Numbers pages through the product without counting covers. -1 means no page on that side, and
// left is -2 for a cover. If the first inner spread has only its second page, it gives -1 and 1,
// and a full spread after it gives 2 and 3.
void CProductBaseView::GetPageNumbers(int index, int& left, int& right)
{
    left = right = -1;
    if (index < 0 || index >= GetSpreadCount())
        return;
    auto isCover = [this](const CXmlNode* node) {
        const CProdDefSpread* def = nullptr;
        return node && m_ProductType.FindSpread(GetSpreadId(node), def) == 0 && def && def->m_isCover.m_value == 1;
    };
    int count = 0;
    for (int i = 0; i < index; ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (node && !isCover(node))
            for (const auto& child : node->Children())
                count += child->Name() == "page";
    }
    const CXmlNode* node = GetSpreadNode(index);
    if (isCover(node)) {
        left = -2;
        right = -1;
        return;
    }
    const bool first = GetSpreadPageNode(node, 1) != nullptr;
    const bool second = GetSpreadPageNode(node, 2) != nullptr;
    const CProdDefSpread* def = nullptr;
    m_ProductType.FindSpread(GetSpreadId(node), def);
    left = first ? count + 1 : -1;
    // A second page gets a number only if the spread type has two pages. If the first page is
    // missing, the second takes the number that would have been its.
    right = m_ProductType.GetPagesPerSpread(def) >= 2 && second ? count + 1 + (first ? 1 : 0) : -1;
}

std::string CProductBaseView::GetSpreadTitle(int spreadDefId) const
{
    const CProdDefSpread* def = nullptr;
    return m_ProductType.FindSpread(spreadDefId, def) == 0 && def ? def->m_title.m_value : std::string();
}

std::string CProductBaseView::GetMonthName(int month, bool shortName)
{
    if (month < 1 || month > 12)
        return {};
    return AppText(std::string(shortName ? "PRODUCTVIEW_SHORT_" : "PRODUCTVIEW_LONG_") + kMonthWords[month - 1])
        .toStdString();
}

void CProductBaseView::UpdatePageLabels(int)
{
    // A product of one spread has no labels, and old ones are cleared from the container as well.
    if (!m_nPageLabels) {
        m_PageLabels[0].clear();
        m_PageLabels[1].clear();
        if (m_pContainer)
            m_pContainer->SetPageLabels({}, {});
        return;
    }
    const int pages = CountPages();
    const int covers = CountCoverPages();
    QString labels[2];
    if (pages > 0 && m_nCurrentSpread >= 0) {
        int left = -1, right = -1;
        GetPageNumbers(m_nCurrentSpread, left, right);
        if (left == -2) {
            // A cover shows its title in the left label and leaves the right one empty.
            labels[0] = QString::fromStdString(GetSpreadTitle(GetSpreadId(GetSpreadNode(m_nCurrentSpread))));
        } else {
            const QString word = AppText("PRODUCTVIEW_PAGE");
            // The total leaves covers out, as the numbers do: with 14 pages of which 4 are on
            // covers, the second inner page reads 2 / 10.
            if (left > 0)
                labels[0] = QStringLiteral("%1 %2 / %3").arg(word).arg(left).arg(pages - covers);
            if (right > 0)
                labels[1] = QStringLiteral("%1 %2 / %3").arg(word).arg(right).arg(pages - covers);
        }
    }
    m_PageLabels[0] = labels[0];
    m_PageLabels[1] = labels[1];
    if (m_pContainer)
        m_pContainer->SetPageLabels(labels[0], labels[1]);
}

// ---- Statistics ----

double CProductBaseView::GetEmptyPhotoShare()
{
    // Adds up what was last written into the entries, so the current spread's edits count only
    // after its entry was replaced. Without photo frames the share is 0, not a division by 0.
    int empty = 0, frames = 0;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        empty += node ? node->GetChildInt("numemptypics") : 0;
        frames += CountSpreadPhotoFrames(node);
    }
    return frames > 0 ? static_cast<double>(empty) / frames : 0.0;
}

bool CProductBaseView::AreAllTextsFilled()
{
    RefreshCurrentSpread();
    for (int i = 0; i < GetSpreadCount(); ++i)
        if (const CXmlNode* node = GetSpreadNode(i); node && node->GetChildInt("numemptytexts") > 0)
            return false;
    return true;
}

// Returns the number of empty frames in the product. With select it also goes to the first spread
// that has one, after the loop, since a switch replaces nodes the loop reads.
int CProductBaseView::CountEmptyPhotoFrames(bool select)
{
    RefreshCurrentSpread();
    int sum = 0, firstEmpty = -1;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const int n = GetSpreadNode(i) ? GetSpreadNode(i)->GetChildInt("numemptypics") : 0;
        if (n > 0 && firstEmpty < 0)
            firstEmpty = i;
        sum += n;
    }
    if (select && firstEmpty >= 0 && firstEmpty != m_nCurrentSpread)
        SelectSpread(firstEmpty);
    return sum;
}

// Returns 0 when no photo is below the high limit, -1 when the weakest lies between the limits and
// -2 when it is at or below the low one. With limits of 150 and 100, 150 gives 0, 120 gives -1 and
// 100 gives -2. m_strLowestPhoto then holds the text about the photos.
int CProductBaseView::CheckLowestDpi(bool select)
{
    RefreshCurrentSpread();
    const int high = m_ProductType.m_highDpi.m_value;
    const int low = m_ProductType.m_lowDpi.m_value;
    // The first spread holding the weakest photo: its rating is the
    // product's, wherever the other low photos are.
    int minimum = high, target = -1;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (!node || !node->FindChild("lowestdpi"))
            continue;
        // A strict comparison, so among equally weak spreads the first one stays the target.
        if (const int dpi = node->GetChildInt("lowestdpi"); dpi < minimum) {
            minimum = dpi;
            target = i;
        }
    }
    // Cleared before the early return, so that a product that has become good does not keep the
    // old text.
    m_strLowestPhoto.clear();
    if (minimum >= high || target < 0)
        return 0;
    m_strLowestPhoto = LowResolutionText(target);
    if (select && target != m_nCurrentSpread)
        SelectSpread(target);
    return minimum > low ? -1 : -2;
}

std::string CProductBaseView::PlaceOf(int spread, int page)
{
    // A card's parts have names (front, inside), not page numbers.
    int left = -1, right = -1;
    if (m_nKind != 6)
        GetPageNumbers(spread, left, right);
    // Covers give -2 and missing pages -1, so both fall through to the spread's title, as do the
    // parts of a card.
    const int n = page == 2 ? right : left;
    return n > 0 ? AppText("PRODUCTVIEW_PAGE").toStdString() + " " + std::to_string(n)
                 : GetSpreadTitle(GetSpreadId(GetSpreadNode(spread)));
}

std::string CProductBaseView::EmptyTextsText()
{
    RefreshCurrentSpread();
    std::vector<std::string> names;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (!node || node->GetChildInt("numemptytexts") <= 0)
            continue;
        for (int page = 1; page <= 2; ++page) {
            const CXmlNode* pageNode = GetSpreadPageNode(node, page);
            if (!pageNode)
                continue;
            for (const auto& child : pageNode->Children()) {
                if (child->Name() != spreadxml::kText)
                    continue;
                // Counted empty as the spread's count is.
                const CXmlNode* state = child->FindChild(spreadxml::kState);
                // A text counts as filled when it has content, is read-only or is marked to be
                // ignored when empty. A text node without a state is counted as empty and named by
                // its place alone.
                if (state && (!state->GetChildText(spreadxml::kStateText).empty() ||
                              state->GetChildInt(spreadxml::kReadOnly) != 0 ||
                              state->GetChildInt(spreadxml::kIgnoreEmpty) != 0))
                    continue;
                const std::string place = PlaceOf(i, page);
                const std::string name = state ? state->GetChildText(spreadxml::kName) : std::string();
                // With both parts the line reads "Page 3: Name"; if one is empty the other stands
                // alone, without the colon.
                std::string line = place.empty() || name.empty() ? place + name : place + ": " + name;
                // Two empty texts of the same name on one page give a single line, and the lines
                // stay in page order.
                if (!line.empty() && std::find(names.begin(), names.end(), line) == names.end())
                    names.push_back(std::move(line));
            }
        }
    }
    std::string text;
    for (const std::string& line : names)
        text += (text.empty() ? "" : "\n") + line;
    return text;
}

// First names the weakest photo with its place, file name and resolution, then counts the others
// below the high limit and lists where they are. The result is empty if the given spread has no
// photo with a known resolution.
std::string CProductBaseView::LowResolutionText(int weakestSpread)
{
    const int high = m_ProductType.m_highDpi.m_value;
    // Replaces %d in the looked-up text itself instead of using it as a printf format, so a text
    // without the mark is simply shown as it is.
    const auto number = [](QString text, int n) {
        return text.replace(QLatin1String("%d"), QString::number(n)).toStdString();
    };
    const SpreadLowestPhoto weakest = FindLowestResolutionPhoto(GetSpreadNode(weakestSpread), m_ProductType);
    if (weakest.dpi <= 0)
        return {};
    const std::string place = PlaceOf(weakestSpread, weakest.page);
    std::string text = (place.empty() ? std::string() : place + ": ") + fs::path(weakest.fileName).filename().string();
    if (const std::string dpi = number(AppText("PRODUCTVIEW_QUALITY_DPI"), weakest.dpi); !dpi.empty())
        text += " (" + dpi + ")";

    // The other photos below a good print, counted one by one, and the
    // places they are on, each once.
    int others = 0;
    bool skipped = false;
    std::vector<std::string> places;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        // The spread's lowest value already tells that all its photos are good enough, which saves
        // looking at them one by one.
        if (!node || !node->FindChild("lowestdpi") || node->GetChildInt("lowestdpi") >= high)
            continue;
        for (const SpreadLowestPhoto& photo : ListPhotoResolutions(node, m_ProductType)) {
            if (photo.dpi >= high)
                continue;
            // The weakest photo is named above, so it is left out here, but only once: the same
            // picture used again on the same page counts as another one.
            if (!skipped && i == weakestSpread && photo.page == weakest.page && photo.dpi == weakest.dpi &&
                photo.fileName == weakest.fileName) {
                skipped = true;
                continue;
            }
            ++others;
            if (std::string at = PlaceOf(i, photo.page); std::find(places.begin(), places.end(), at) == places.end())
                places.push_back(std::move(at));
        }
    }
    const std::string head = others == 1 ? AppText("PRODUCTVIEW_QUALITY_OTHER").toStdString()
                                         : number(AppText("PRODUCTVIEW_QUALITY_OTHERS"), others);
    // Without other weak photos, or without a text for them, the line about the weakest photo is
    // the whole answer.
    if (others == 0 || head.empty())
        return text;
    // Keeps the message box readable: of 30 places 24 are named and an ellipsis follows. The
    // number in the heading still counts every photo.
    constexpr size_t kNamed = 24;
    text += "\n\n" + head + "\n";
    for (size_t i = 0; i < places.size() && i < kNamed; ++i)
        text += (i ? ", " : "") + places[i];
    if (places.size() > kNamed)
        text += ", \u2026";
    return text;
}

// Makes the marks in the photo list match the photos in the entries. It reads the entries only,
// which is why RefreshCurrentSpread starts the marking timer after it has written the editor's
// content back.
void CProductBaseView::MarkUsedPhotos()
{
    IPhotoListAccess* photos = GetPhotoList();
    if (!photos)
        return;
    std::set<std::string> used;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        const CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        for (const auto& page : node->Children()) {
            if (page->Name() != "page")
                continue;
            // Both names are looked for, since a photo may be stored under one file name and stand
            // in the list under its original one.
            for (const auto& photo : page->Children())
                if (photo->Name() == "photo")
                    for (const char* field : {"filename", "originalfilename"})
                        if (std::string v = photo->GetChildText(field); !v.empty())
                            used.insert(v);
        }
    }
    std::set<int> marked;
    for (const std::string& path : used) {
        std::vector<int> found;
        photos->FindItemsByFileName(path, found);
        marked.insert(found.begin(), found.end());
    }
    // Marks that are no longer right are taken off one by one; clearing all first would also touch
    // the ones that stay.
    for (int index : photos->GetMarkedItems())
        if (!marked.count(index))
            photos->UnmarkItem(index);
    for (int index : marked)
        photos->MarkItem(index);
}

intptr_t CProductBaseView::OnThumbnailFolderLoaded(uintptr_t, intptr_t)
{
    MarkUsedPhotos();
    return 0;
}

// ---- Messages and layout ----

bool CProductBaseView::event(QEvent* e)
{
    // While an entry is dragged the view has the mouse; the scroll area
    // would hand its events to the viewport.
    if (m_bDragging && e->type() == QEvent::MouseMove) {
        mouseMoveEvent(static_cast<QMouseEvent*>(e));
        return true;
    }
    if (m_bDragging && e->type() == QEvent::MouseButtonRelease) {
        mouseReleaseEvent(static_cast<QMouseEvent*>(e));
        return true;
    }
    // A message OnMessage does not know goes on to the base view.
    if (CMessageEvent* message = AsMessageEvent(e)) {
        if (OnMessage(*message))
            return true;
    }
    return CBaseView::event(e);
}

bool CProductBaseView::eventFilter(QObject* watched, QEvent* e)
{
    // The list and the container post to their parent, the form.
    if (watched == GetForm()) {
        if (CMessageEvent* message = AsMessageEvent(e)) {
            if (OnMessage(*message))
                return true;
        }
    }
    return CBaseView::eventFilter(watched, e);
}

// One place for messages to the view itself and for those to the form that eventFilter passes on.
// True means handled and ends the event's way.
bool CProductBaseView::OnMessage(CMessageEvent& message)
{
    switch (message.Message()) {
    case viewmsg::kThumbnailReady:
        OnThumbnailReady();
        return true;
    case viewmsg::kLoadFailed:
        OnLoadFailed();
        return true;
    case kMsgProductSpreadChanged:
        OnSpreadChanged();
        return true;
    case viewmsg::kSymbol:
        OnApplySymbol(message.WParam(), message.LParam());
        return true;
    case viewmsg::kBackground:
        OnApplyBackground(message.WParam(), message.LParam());
        return true;
    case viewmsg::kTemplate:
        OnApplyTemplate(message.WParam(), message.LParam());
        return true;
    case viewmsg::kPredefPage:
        OnApplyPredefPage(message.WParam(), message.LParam());
        return true;
    case viewmsg::kEffect:
        OnApplyEffect(message.WParam(), message.LParam());
        return true;
    case viewmsg::kAutoFill:
        OnAutoFill(message.WParam());
        return true;
    case kMsgProductApplyTheme:
        OnApplyThemeMessage(message.WParam(), message.LParam());
        return true;
    case 0x4E7:
        message.SetResult(0);
        return true;
    case kMsgNotify: {
        const auto* notify = reinterpret_cast<const ListNotify*>(message.LParam());
        // The sender is compared as well, so a notification from another control in the form does
        // not switch or drag spreads.
        if (notify && notify->code == kLvnItemChanged && notify->hwndFrom == m_pSpreadList)
            OnSpreadListItemChanged(*notify);
        if (notify && notify->code == kLvnBeginDrag && notify->hwndFrom == m_pSpreadList)
            OnSpreadListBeginDrag(notify->iItem);
        message.SetResult(0);
        return true;
    }
    default:
        return false;
    }
}

void CProductBaseView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    if (GetForm())
        GetForm()->resize(std::max(650, e->size().width()), std::max(590, e->size().height()));
    LayoutChildren();
}

// Works from the outside in: panels, editor area, right-hand column from top to bottom, then the
// bottom row. It can be run at any time after the list exists and is called again whenever a size,
// a visible button or the page format changes. Hidden command buttons take no room.
void CProductBaseView::LayoutChildren()
{
    if (!m_pSpreadList || !GetForm())
        return;
    const int cx = std::max(650, GetForm()->width());
    const int cy = std::max(590, GetForm()->height());
    const int L = m_nMarginLeft, T = m_nMarginTop, R = m_nMarginRight, B = m_nMarginBottom;
    const int W = m_nRightColumnWidth;
    // While loading it is not yet known whether there will be one spread or more, so room for the
    // list is kept until m_bLoaded.
    if (m_nPageLabels || !m_bLoaded) {
        m_rcListPanel = QRect(QPoint(L, T), QPoint(cx - R, T + m_nThumbHeight + 70));
        m_rcMainPanel = QRect(QPoint(L, m_rcListPanel.bottom() + 12), QPoint(cx - R, cy - B));
        // The editor's right edge leaves the column's width and 24 more. The light panels begin 12
        // to the right of the editor, so about 12 also remain between them and the main panel's
        // edge.
        m_rcEditor = QRect(QPoint(L + 12, m_rcListPanel.bottom() + 24), QPoint(cx - R - W - 24, cy - B - 50));
    } else {
        m_rcListPanel = QRect();
        m_rcMainPanel = QRect(QPoint(L, T), QPoint(cx - R, cy - B));
        m_rcEditor = QRect(QPoint(L + 12, T + 12), QPoint(cx - R - W - 24, cy - B - 50));
    }
    if (!m_rcListPanel.isNull())
        m_pSpreadList->setGeometry(m_rcListPanel.adjusted(10, 10, -9, -9));
    if (m_pContainer) {
        m_pContainer->setGeometry(m_rcEditor);
        // Also when its size stays: the spread it holds now may have other pages.
        m_pContainer->RecalcLayout();
    }
    if (m_pProgress)
        m_pProgress->setGeometry(m_rcEditor.center().x() - 150, m_rcEditor.center().y() - 8, 300, 16);
    // The controls are 116 wide in a panel of 140 that starts 12 beside the editor, so another 12
    // centres them.
    const int column = m_rcEditor.right() + 24;
    int y = PlaceColumnHeadButtons(column, m_rcEditor.top() + 12);
    // Room for each label above its control.
    y += 20;
    if (m_pPageZoom) {
        m_pPageZoom->setGeometry(column, y, 116, m_pPageZoom->height());
        // Below the first light panel (22 under the slider) and the gap
        // between the panels, EDIT_PHOTO opens the second one.
        y += m_pPageZoom->height() + 22 + 12 + 12;
    }
    if (m_pEditPhotoButton) {
        m_pEditPhotoButton->move(column, y);
        y += m_pEditPhotoButton->height() + 25;
    }
    if (m_pMoveButtons[0]) {
        // The four buttons form a cross around the middle of the column, all measured by the first
        // one. With a width of 26 and a centre of 500, up and down stand at 487, left at 461 and
        // right at 513, each touching the next.
        const int centre = m_rcEditor.right() + 12 + m_nRightColumnWidth / 2;
        const int w = m_pMoveButtons[0]->width();
        const int h = m_pMoveButtons[0]->height();
        m_pMoveButtons[0]->move(centre - w / 2, y);
        y += h;
        m_pMoveButtons[3]->move(centre - w / 2 - w, y);
        m_pMoveButtons[1]->move(centre + w / 2, y);
        y += h;
        m_pMoveButtons[2]->move(centre - w / 2, y);
        y += h + 25;
    }
    if (m_pPictureZoom) {
        m_pPictureZoom->setGeometry(column, y, 116, m_pPictureZoom->height());
        y += m_pPictureZoom->height() + 14;
    }
    // The command buttons below the light panels.
    y += 22;
    const int commands = m_rcEditor.right() + 12;
    for (CTooltipBitmapButton* b : {m_pPreviewButton, m_pSaveButton, m_pAutoButton, m_pChooseConstellation}) {
        if (!b || b->isHidden())
            continue;
        b->move(commands, y);
        y += b->height() + 5;
    }
    if (m_pNextButton) {
        m_pNextButton->move(m_rcMainPanel.right() - 12 - m_pNextButton->width(),
                            m_rcMainPanel.bottom() - 12 - m_pNextButton->height());
        // On a low view the last buttons of the column would run into the
        // next button: they go into a row to its left.
        const QRect next = m_pNextButton->geometry();
        int right = next.left() - 5;
        // Goes through the buttons from the bottom of the column upwards, so the lowest comes to
        // stand right beside the next button. A button that ends more than 5 above the next button
        // stays in the column.
        for (CTooltipBitmapButton* b : {m_pChooseConstellation, m_pAutoButton, m_pSaveButton, m_pPreviewButton}) {
            if (!b || b->isHidden() || b->geometry().bottom() + 5 < next.top())
                continue;
            // With the next button at x 500, right starts as 495: a button 140 wide covers 356 to
            // 495, and the one after it ends at 350.
            b->move(right - b->width() + 1, next.top() + (next.height() - b->height()) / 2);
            right -= b->width() + 5;
        }
    }
    if (m_pBackButton && m_pNextButton) {
        const QRect next = m_pNextButton->geometry();
        m_pBackButton->move(m_rcMainPanel.left() + 12, next.center().y() - m_pBackButton->height() / 2);
        if (m_pGotoParent)
            m_pGotoParent->move(m_pBackButton->geometry().right() + 6,
                                next.center().y() - m_pGotoParent->height() / 2);
    }
    // Comes after all moves, because the tab order is worked out from the positions.
    ArrangeTabOrder();
    // The panels and the labels above the column's controls are painted by
    // the form: where the controls moved, they are drawn anew.
    GetForm()->update();
}

void CProductBaseView::ArrangeTabOrder()
{
    // Tab goes as the eye reads the view: the spread list, the spread and its
    // buttons, the right-hand column from top to bottom, then the bottom row
    // from left to right (column buttons a low view moved there included).
    std::vector<QWidget*> order;
    if (m_pSpreadList)
        order.push_back(m_pSpreadList);
    if (m_pContainer) {
        if (QWidget* spread = m_pContainer->GetSpreadWindow())
            order.push_back(spread);
        QList<QAbstractButton*> buttons = m_pContainer->findChildren<QAbstractButton*>();
        std::sort(buttons.begin(), buttons.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
        order.insert(order.end(), buttons.begin(), buttons.end());
    }
    std::vector<QWidget*> column, row;
    // Takes the form's direct children that Tab can reach. The list and the container were put in
    // above and must not appear twice.
    for (QWidget* w : GetForm()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (w == m_pSpreadList || w == m_pContainer || !(w->focusPolicy() & Qt::TabFocus))
            continue;
        (w->y() > m_rcEditor.bottom() ? row : column).push_back(w);
    }
    std::sort(column.begin(), column.end(), [](QWidget* a, QWidget* b) {
        // By height first, then from left to right, so controls on the same line follow in reading
        // order.
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    std::sort(row.begin(), row.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    order.insert(order.end(), column.begin(), column.end());
    order.insert(order.end(), row.begin(), row.end());
    // setTabOrder links two widgets at a time, so the whole order is built as a chain of
    // neighbours. With fewer than two widgets there is nothing to link.
    for (size_t i = 1; i < order.size(); ++i)
        QWidget::setTabOrder(order[i - 1], order[i]);
}

QRect CProductBaseView::GetPageControlsPanel() const
{
    if (!m_pPageZoom || m_rcEditor.isNull())
        return {};
    const int x = m_rcEditor.right() + 12;
    // bottom() is the last pixel inside a QRect, hence the 1. With the editor's top at 100 and the
    // slider's bottom at 165 the panel is 88 high. The 22 below the slider is the same one
    // LayoutChildren adds, and the two have to agree.
    return QRect(x, m_rcEditor.top(), m_nRightColumnWidth, m_pPageZoom->geometry().bottom() + 1 + 22 - m_rcEditor.top());
}

QRect CProductBaseView::GetPictureControlsPanel() const
{
    const QRect first = GetPageControlsPanel();
    if (first.isNull() || !m_pPictureZoom)
        return {};
    // Starts 12 below the first panel: if that ends at 187, this one begins at 200. LayoutChildren
    // then puts the edit button at 212, 12 inside the panel.
    const int top = first.bottom() + 1 + 12;
    return QRect(first.x(), top, m_nRightColumnWidth, m_pPictureZoom->geometry().bottom() + 1 + 22 - top);
}

} // namespace fw
