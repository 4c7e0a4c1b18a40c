/*
 * Builds the tool panel's buttons, combo boxes and lists, stacks them from top to bottom and
 * routes commands, list notifications, posted messages and timer ticks to the content panes, the
 * photo list and the picture import. Controls are created hidden in the constructor, the lists and
 * the import in OnInitialUpdate; OnViewKind then groups them into pages and SelectTab shows one
 * group. A selection change starts a short timer whose tick runs UpdateControls, which asks the
 * panes which tabs have entries. Visibility is the state these steps share: LayoutControls gives
 * room to shown controls, so visibility must be settled before it runs.
 */
#include "productviews/toolview.h"

#include "app/framewrightdoc.h"
#include "app/mainframe.h"
#include "app/singleinstance.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "controls/skinnedlabel.h"
#include "controls/skinnedsliderctrl.h"
#include "controls/tooltipcontrols.h"
#include "core/framewrightapp.h"
#include "core/imagefile.h"
#include "photos/mainview.h"
#include "photos/thumbnaillistview.h"
#include "platform/qt/postmessage.h"
#include "productviews/productbaseview.h"
#include "productviews/toolviewimport.h"

#include <QComboBox>
#include <QSignalBlocker>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QTimerEvent>

#include <algorithm>
#include <cstdio>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The tables from here to kComboIds, like kTabIds, are indexed by page number. A new page needs
// its entry at the same position in each of them.
constexpr const char* kPageNames[CToolView::kPages] = {"Photos", "Backgrounds", "PredefPage",
                                                       "Effects", "Symbols", "Template"};
constexpr const char* kTabTexts[CToolView::kPages] = {"TOOLVIEW_PHOTOS", "TOOLVIEW_BACKGROUNDS",
                                                      "TOOLVIEW_PREDEF_PAGES", "TOOLVIEW_EFFECTS",
                                                      "TOOLVIEW_SYMBOLS", "TOOLVIEW_TEMPLATE"};
constexpr const char* kLabelTexts[CToolView::kPages] = {nullptr, "TOOLVIEW_LABEL_BACKGROUNDS",
                                                        "TOOLVIEW_LABEL_PREDEF_PAGES", "TOOLVIEW_LABEL_EFFECTS",
                                                        "TOOLVIEW_LABEL_SYMBOLS", "TOOLVIEW_LABEL_TEMPLATE"};
// Slot 0 only keeps the index aligned: the Photos page has its own list class and no category box,
// and the loops that read these ids start at page 1 or skip page 0.
constexpr int kListIds[CToolView::kPages] = {0, 1523, 1526, 1524, 1525, 1522};
constexpr int kComboIds[CToolView::kPages] = {0, 1529, 1535, 1533, 1531, 1521};

// Asks whether the control itself is shown within its parent, not whether it is on screen. With
// isVisible() the controls would count as hidden while the panel is not shown yet, and the layout
// would give them no room.
bool IsShownOn(const QWidget* w)
{
    return w && w->isVisibleTo(w->parentWidget());
}

// The recent-folder box fills itself again just before it opens, so folders
// another view added since are there.
class CRecentFolderBox : public CTooltipComboBox {
public:
    CRecentFolderBox(QWidget* parent, std::function<void()> beforePopup)
        : CTooltipComboBox(parent), m_fnBeforePopup(std::move(beforePopup))
    {
    }
    // The refill must come before the base call, because the popup opens with the rows the box
    // holds at that moment.
    void showPopup() override
    {
        if (m_fnBeforePopup)
            m_fnBeforePopup();
        CTooltipComboBox::showPopup();
    }

private:
    std::function<void()> m_fnBeforePopup;
};

} // namespace

void RegisterToolViewClass()
{
    RegisterViewClass(&CToolView::staticMetaObject);
    InstallProductViewsLink();
}

// Makes the controls as hidden children of the form. The photo list does not exist before
// OnInitialUpdate, so the handlers connected here have to cope with a null m_pThumbList.
CToolView::CToolView(QWidget* parent) : CBaseView(parent), m_Timers(this)
{
    QWidget* form = GetForm();
    // The panel is as wide as its column; its lists scroll by themselves.
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_SmallThumb = AppSkinBitmap("small_thumb.png");
    m_LargeThumb = AppSkinBitmap("large_thumb.png");
    m_SliderKnob = AppSkinBitmap("slider_green_knob.png");
    m_crBackground = AppConfigColor("TOOLVIEW_BGCOLOR");
    // The common width of the lists and the recent-folder box; the paired buttons are sized from
    // it too, so the rows line up.
    m_nContentWidth = 280 - m_nMarginLeft - m_nMarginRight;

    m_pBrowse = MakeButton(kIdBrowse, "BUTTON_ADDPHOTO", "TOOLVIEW_BROWSE", "TOOLVIEW_TOOLTIP_BROWSE");
    m_pSelectAll = MakeButton(kIdSelectAll, "BUTTON_BLUE", "BUTTON_SELECTALL", "TOOLVIEW_TOOLTIP_SELECT_ALL");
    m_pSelectNone = MakeButton(kIdSelectNone, "BUTTON_BLUE", "BUTTON_CLEARALL", "TOOLVIEW_TOOLTIP_SELECT_NONE");
    m_pAddPhotos = MakeButton(kIdAddPhotos, "BUTTON_BLUEBACK", "TOOLVIEW_ADDPHOTOS", "TOOLVIEW_TOOLTIP_ADDPHOTOS");
    m_pApply = MakeButton(kIdApply, "BUTTON_BLUE", "TOOLVIEW_APPLY", "");
    m_pApplyLeft = MakeButton(kIdApplyLeft, "BUTTON_BLUE", "TOOLVIEW_APPLYLEFT", "");
    m_pApplyRight = MakeButton(kIdApplyRight, "BUTTON_BLUE", "TOOLVIEW_APPLYRIGHT", "");
    m_pApplyTop = MakeButton(kIdApplyTop, "BUTTON_BLUE", "TOOLVIEW_APPLYTOP", "");
    m_pApplyBottom = MakeButton(kIdApplyBottom, "BUTTON_BLUE", "TOOLVIEW_APPLYBOTTOM", "");
    // The Photos tab starts with the skin of a selected tab, the others with that of an unselected
    // one, as SetTabSkins would set them for page 0. Pages 1 and up also get a combo box and a
    // label.
    for (int p = 0; p < kPages; ++p) {
        m_Tabs[p] = MakeButton(kTabIds[p], p == 0 ? "BUTTON_BLUEARROWDOWN_ROUNDED" : "BUTTON_LIGHTGRAY_RECT",
                               kTabTexts[p], "");
        if (p == 0)
            continue;
        auto* combo = new CTooltipComboBox(form);
        combo->setProperty("controlId", kComboIds[p]);
        combo->hide();
        // This signal also comes when code changes the current row, not just on the user's choice,
        // so a pane that fills its box can land in OnComboChange unless it blocks signals.
        connect(combo, qOverload<int>(&QComboBox::currentIndexChanged), this, [this, p](int) { OnComboChange(p); });
        m_Combos[p] = combo;
        auto* label = new CSkinnedLabel(form);
        label->setText(AppText(kLabelTexts[p]));
        label->SetBkColor(m_crBackground);
        label->hide();
        m_Labels[p] = label;
    }
    m_pRecent = new CRecentFolderBox(form, [this] { FillRecentFolders(); });
    m_pRecent->setProperty("controlId", static_cast<int>(kIdRecentFolders));
    m_pRecent->SetTooltipText(AppText("TOOLVIEW_TOOLTIP_RECENT_FOLDERS"));
    // Long paths must not widen the panel; the popup shows them whole.
    m_pRecent->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_pRecent->setMinimumContentsLength(10);
    m_pRecent->hide();
    // Only the user's choice counts, also the same row chosen again.
    connect(m_pRecent, qOverload<int>(&QComboBox::activated), this, [this](int index) {
        OnRecentFolderSelected(index);
    });
    m_pSlider = new CLogarithmicSliderCtrl(form);
    m_pSlider->setOrientation(Qt::Horizontal);
    m_pSlider->setProperty("controlId", kIdSlider);
    m_pSlider->SetThumbImage(m_SliderKnob);
    m_pSlider->SetChannelColor(ArgbFromColorRef(AppConfigColor("MAINFRM_BKCOLOR"), 255));
    m_pSlider->SetSignColor(qRgb(255, 255, 255));
    m_pSlider->hide();
    connect(m_pSlider, &QSlider::valueChanged, this, [this](int) {
        if (m_pThumbList)
            m_pThumbList->SetThumbSize(m_pSlider->GetValue(), m_pSlider->GetValue());
    });
    // The pages are added empty; FillPages puts the controls on them later. m_PageIndex keeps the
    // base view's index for each page, which is what ShowPage and AddToPage are given.
    for (int p = 0; p < kPages; ++p)
        m_PageIndex[p] = AddPage(kPageNames[p]);
}

// Repeats the teardown for a view deleted without an earlier OnDestroy. After one, the key target
// is no longer this view and the import pointer is already null.
CToolView::~CToolView()
{
    OnDestroy();
}

// The id is stored as the controlId property, by which Button finds the control again, and is
// captured for the click, which goes through OnCommand like a menu command. The button stays
// hidden until a tab or a view kind shows it.
CTooltipBitmapButton* CToolView::MakeButton(int id, const char* skin, const char* text, const char* tooltip)
{
    auto* b = new CTooltipBitmapButton(GetForm());
    SetupButton(b, text, tooltip, false, false, false);
    b->SetSkin(AppButtonSkin(skin));
    b->setProperty("controlId", id);
    b->hide();
    connect(b, &QAbstractButton::clicked, this, [this, id] { OnCommand(id); });
    return b;
}

// Searches the nine command buttons, then the tabs, by their controlId. The lists, combo boxes and
// slider carry that property too but are not searched; an id not found gives null.
QWidget* CToolView::Button(int id) const
{
    for (CTooltipBitmapButton* b : {m_pBrowse, m_pSelectAll, m_pSelectNone, m_pAddPhotos, m_pApply, m_pApplyLeft,
                                    m_pApplyRight, m_pApplyTop, m_pApplyBottom})
        if (b && b->property("controlId").toInt() == id)
            return b;
    for (CTooltipBitmapButton* b : m_Tabs)
        if (b && b->property("controlId").toInt() == id)
            return b;
    return nullptr;
}

// Finishes what the constructor began: start positions, photo list, pane lists, import and poll
// timer. If the photo list cannot be made it returns early, and the pane lists, the import and the
// timer are left out.
void CToolView::OnInitialUpdate()
{
    CBaseView::OnInitialUpdate();
    // Key presses reach OnKey through this target. OnDestroy takes it back, or the application
    // would keep a pointer to a destroyed view.
    if (CFramewrightApp* app = GetFramewrightApp())
        app->m_hKeyTarget = this;
    QWidget* form = GetForm();
    form->installEventFilter(this);
    // The panel's own scroll size, not the 800 x 600 of a main view: the
    // form follows the panel's column.
    m_szMinimum = QSize(270, 300);
    form->setMinimumSize(m_szMinimum);
    const QSize client = ClientSize();
    const int clientWidth = client.width();
    // The client height can still be small at this point; 600 keeps the start rectangles below
    // from turning out empty. LayoutControls replaces them later.
    const int clientHeight = std::max(600, client.height());

    // Tabs: the Photos tab on top, the others stacked under it.
    m_Tabs[0]->SetSize(295 - m_nMarginLeft - m_nMarginRight, -1);
    m_Tabs[0]->SetSize(-1, std::max(1, m_Tabs[0]->height() - 1));
    m_Tabs[0]->move(m_nMarginLeft + 1, m_nMarginTop);
    for (CTooltipBitmapButton* tab : m_Tabs)
        tab->SetBkColor(m_crBackground);
    m_pBrowse->move(20, 40);
    m_pBrowse->SetSize(clientWidth - 40, -1);
    m_pRecent->setGeometry(25, 130, m_nContentWidth, m_pRecent->sizeHint().height());
    // Half the content width less the gap, so two buttons side by side fill a content row: with a
    // content width of 270 each is 130 wide, and 130 + 10 + 130 = 270.
    for (CTooltipBitmapButton* b : {m_pSelectAll, m_pSelectNone, m_pApply, m_pApplyLeft, m_pApplyRight, m_pApplyTop,
                                    m_pApplyBottom}) {
        b->SetBkColor(m_crBackground);
        b->SetSize((m_nContentWidth - 10) / 2, -1);
    }
    // Just the top counts here. FitSliderArea reads it and works out the left edge, width and
    // height anew.
    m_rcSlider = QRect(0, 50, 0, 0);
    FitSliderArea(clientWidth);
    // The ends 45 and 220 are also what a click on the small and the large picture sets in
    // mousePressEvent, so the two places must change together. The start value 118 matches the
    // thumbnail size given to the new list below.
    m_pSlider->SetRange(45, 220, 175);
    m_pSlider->SetValue(118);

    // newInstance finds the constructor through the meta object, so it must be invokable with a
    // single QWidget pointer; otherwise the result is null. The cast also rejects an object of
    // another class, which is then deleted.
    QObject* made = CThumnailListView::staticMetaObject.newInstance(Q_ARG(QWidget*, form));
    m_pThumbList = qobject_cast<CThumnailListView*>(made);
    if (!m_pThumbList) {
        delete made;
        return;
    }
    m_pThumbList->SetMode(kListToolPanel);
    m_pThumbList->setProperty("controlId", kIdThumbList);
    // A QRect made from two points includes both: with a client height of 600 the bottom is 280,
    // so the list is 280 - 170 + 1 = 111 pixels high until the first layout.
    m_pThumbList->setGeometry(QRect(QPoint(m_nMarginLeft + 10, 170), QPoint(m_nContentWidth, clientHeight - 320)));
    m_pThumbList->SetThumbSize(118, 118);
    if (auto* frame = qobject_cast<CMainFrame*>(window()))
        frame->SetPhotoListView(m_pThumbList);
    // The call below is queued and runs from the event loop, when the list may be gone already;
    // the QPointer then reads null.
    QPointer<CThumnailListView> list = m_pThumbList;
    // The list picks its folder (and may first remember the pictures folder)
    // only now; the box is filled again so it names that folder.
    QMetaObject::invokeMethod(
        m_pThumbList,
        [this, list] {
            if (!list)
                return;
            list->OnInitialUpdate();
            FillRecentFolders();
        },
        Qt::QueuedConnection);

    // Ties each page number to its pane for the loop below; the pairs must agree with PaneOf.
    struct PaneSetup {
        int page;
        CListPane* pane;
    } panes[] = {{kPageBackgrounds, &m_Backgrounds}, {kPagePredef, &m_PredefPages}, {kPageEffects, &m_Effects},
                 {kPageSymbols, &m_Symbols}, {kPageTemplate, &m_Templates}};
    for (const PaneSetup& s : panes) {
        // A list that cannot be made leaves its m_Lists slot unset and its pane without Init,
        // which is why the layout and FillPages test the lists for null.
        DunmereListCtrl* l = DunmereListCtrl::CreateCtrl(QRect(0, 0, m_nContentWidth, clientHeight - 320), form, 0,
                                                         static_cast<uint32_t>(kListIds[s.page]), nullptr, 0, 0);
        if (!l)
            continue;
        l->SetBkColor(m_crBackground, false);
        l->hide();
        m_Lists[s.page] = l;
        // The backgrounds, predefined pages and templates share the same three apply buttons, so
        // their visibility has to follow the active pane. Symbols have the top and bottom pair,
        // effects no buttons at all.
        std::vector<QWidget*> buttons;
        if (s.page == kPageSymbols)
            buttons = {m_pApplyTop, m_pApplyBottom};
        else if (s.page != kPageEffects)
            buttons = {m_pApply, m_pApplyLeft, m_pApplyRight};
        s.pane->Init(this, m_Combos[s.page], l, buttons, s.page == kPagePredef ? m_Labels[s.page] : nullptr);
    }
    // The flag goes with the hide: ShowThumbnails acts just when the request differs from it, so a
    // flag left true would make the first request to show the list do nothing.
    m_pThumbList->hide();
    m_bThumbnailsShown = false;

    // The import reads the hand-over file a second start writes; timer 1
    // below runs its poll.
    if (!m_pImport) {
        m_pImportHost = std::make_unique<CToolViewImportHost>(*this);
        m_pImport = std::make_unique<CPictureImport>(*m_pImportHost, HandOverFilePath());
    }
    m_pImport->OnInitialUpdate(false);
    FillRecentFolders();

    m_Timers.SetTimer(toolmsg::kTimerAgentPoll, 1000);
    m_pSelectAll->show();
    m_pSelectNone->show();
    m_pBrowse->show();
    m_pRecent->show();
    // On the first start the pages are still empty, since FillPages waits for the view kind. This
    // call sets the tab skins and runs the first layout.
    SelectTab(kPagePhotos);
}

// The order matters: the timers stop first so that no tick reaches an import being taken down,
// then the import goes, then the panes drop their entries while their list controls, children of
// the form, still exist.
void CToolView::OnDestroy()
{
    // Cleared only when this view still holds it; another view may have become the key target
    // since.
    if (CFramewrightApp* app = GetFramewrightApp(); app && app->m_hKeyTarget == this)
        app->m_hKeyTarget = nullptr;
    m_Timers.KillAll();
    // A running copy is stopped and awaited; its pending question answers No.
    m_pImport.reset();
    for (CListPane* pane : {static_cast<CListPane*>(&m_Templates), static_cast<CListPane*>(&m_Backgrounds),
                            static_cast<CListPane*>(&m_PredefPages), static_cast<CListPane*>(&m_Effects),
                            static_cast<CListPane*>(&m_Symbols)})
        pane->OnDestroy();
}

// Null for the Photos page and for numbers out of range. OnCommand uses the result for pages 1 and
// up unchecked, so each of those must keep a case here.
CListPane* CToolView::PaneOf(int page)
{
    switch (page) {
    case kPageBackgrounds: return &m_Backgrounds;
    case kPagePredef: return &m_PredefPages;
    case kPageEffects: return &m_Effects;
    case kPageSymbols: return &m_Symbols;
    case kPageTemplate: return &m_Templates;
    default: return nullptr;
    }
}

bool CToolView::IsTabShown(int page) const
{
    return page >= 0 && page < kPages && IsShownOn(m_Tabs[page]);
}

// ---- Main views ----

CBaseView* CToolView::MainView() const
{
    // A callback that has been set wins over the search through the window. Without one, a panel
    // outside a main frame has no main view, and the product view, the photo editor and posting
    // all come out empty as a result.
    if (m_fnMainView)
        return m_fnMainView();
    auto* frame = qobject_cast<CMainFrame*>(window());
    return frame ? frame->GetMainView() : nullptr;
}

// Null stands both for no main view and for one of another kind, so callers can use it as the test
// for a product being shown.
CProductBaseView* CToolView::PaneProductView() const
{
    return dynamic_cast<CProductBaseView*>(MainView());
}

CBaseView* CToolView::PhotoEditor() const
{
    return qobject_cast<CMainView*>(MainView());
}

bool CToolView::PostToMainView(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    CBaseView* view = MainView();
    return view && PostWindowMessage(view, message, wParam, lParam);
}

// Waits until the menu is closed. The command id is read from the action's data, so menu entries
// must store it there; a menu closed without a choice gives 0.
int CToolView::RunPaneMenu(QMenu& menu, QPoint screen)
{
    if (m_fnMenu)
        return m_fnMenu(menu, screen);
    QAction* chosen = menu.exec(screen);
    return chosen ? chosen->data().toInt() : 0;
}

void CToolView::ShowMessage(const std::string& bodyKey, const std::string& headKey)
{
    ShowMessageBox(bodyKey, headKey, MB_OK);
}

// ---- Pages and tabs ----

void CToolView::FillPages(bool productMode)
{
    // The pages made by the constructor are refilled, not added again.
    const int active = GetActivePage();
    // The active page is read before this call and shown again at the end, so refilling does not
    // change what the user is looking at.
    ClearPages();
    auto add = [this](int page, std::initializer_list<QWidget*> controls) {
        for (QWidget* c : controls)
            if (c)
                AddToPage(m_PageIndex[page], c);
    };
    // Beside the photo editor the Photos page keeps only the list and the
    // slider: showing the page must not bring the product's buttons back.
    if (!productMode) {
        add(kPagePhotos, {m_pThumbList, m_pSlider});
    } else {
        // The recent folders reach pictures imported into a folder of their
        // own (a card's or a scanner's) from the designer too.
        add(kPagePhotos, {m_pThumbList, m_pRecent, m_pAddPhotos, m_pSlider, m_pSelectAll, m_pSelectNone});
    // The apply buttons are put on three pages. Showing a page can therefore bring up buttons the
    // spread does not allow, which the pane corrects in ShowApplyButtons.
    add(kPageBackgrounds, {m_Lists[kPageBackgrounds], m_pApply, m_pApplyLeft, m_pApplyRight,
                           m_Combos[kPageBackgrounds], m_Labels[kPageBackgrounds]});
    add(kPagePredef, {m_Lists[kPagePredef], m_pApply, m_pApplyLeft, m_pApplyRight, m_Combos[kPagePredef],
                      m_Labels[kPagePredef]});
    add(kPageEffects, {m_Lists[kPageEffects], m_Combos[kPageEffects], m_Labels[kPageEffects]});
    add(kPageSymbols, {m_Lists[kPageSymbols], m_pApplyTop, m_pApplyBottom, m_Labels[kPageSymbols],
                       m_Combos[kPageSymbols]});
    add(kPageTemplate, {m_Lists[kPageTemplate], m_pApply, m_pApplyLeft, m_pApplyRight, m_Labels[kPageTemplate],
                        m_Combos[kPageTemplate]});
    }
    // The visible page shows what it holds now.
    if (active >= 0 && GetPageCount() > 1) {
        // Goes to the neighbouring page and back so that the active page is really shown anew.
        // With six pages and page 5 active, (5 + 1) % 6 gives page 0, then page 5 again. With a
        // single page there is no neighbour to pass through.
        ShowPage((active + 1) % GetPageCount());
        ShowPage(active);
    }
}

void CToolView::SetTabSkins()
{
    for (int p = 0; p < kPages; ++p) {
        const bool selected = p == m_nActiveTab;
        const char* skin = p == 0 ? (selected ? "BUTTON_BLUEARROWDOWN_ROUNDED" : "BUTTON_LIGHTGRAY_ROUNDED")
                                  : (selected ? "BUTTON_BLUEARROWDOWN_RECT" : "BUTTON_LIGHTGRAY_RECT");
        // A skin that cannot be found leaves the tab with the one it has.
        if (CButtonSkin* s = AppButtonSkin(skin))
            m_Tabs[p]->SetSkin(s);
        m_Tabs[p]->update();
    }
}

// Fills the pane's list completely, not as a probe, then shows the page. The order of the last
// steps matters: ShowPage shows the page's controls, ShowApplyButtons then hides those the spread
// rules out, and LayoutControls measures what is left.
void CToolView::SelectTab(int page)
{
    if (page < 0 || page >= kPages)
        return;
    switch (page) {
    case kPageBackgrounds: m_Backgrounds.Refresh(-1, false, true); break;
    case kPagePredef: m_PredefPages.Refresh(-1, false, true); break;
    case kPageEffects: m_Effects.RefreshFromCombo(false); break;
    case kPageSymbols: m_Symbols.RefreshFromCombo(false); break;
    case kPageTemplate: m_Templates.Refresh(-1, false, true); break;
    default: break;
    }
    m_nActiveTab = page;
    SetTabSkins();
    // Guards against showing a page the base view does not have.
    if (m_PageIndex[page] < GetPageCount())
        ShowPage(m_PageIndex[page]);
    if (CListPane* pane = PaneOf(page))
        pane->ShowApplyButtons();
    LayoutControls();
}

// Kind 6 selects the arrangement for the photo editor, any other kind that for a product. Both
// start on the Photos tab with the other tabs hidden; in product mode UpdateControls brings back
// those that apply to the spread.
void CToolView::OnViewKind(int viewKind)
{
    m_bProductMode = viewKind != 6;
    if (!m_bProductMode) {
        m_Tabs[0]->show();
        m_pBrowse->show();
        m_pRecent->show();
        for (int p = 1; p < kPages; ++p)
            m_Tabs[p]->hide();
        FillPages(false);
        // Hidden by hand after FillPages: these controls are no longer on a page in this mode, so
        // switching pages would not hide them.
        for (int p = 1; p < kPages; ++p)
            for (QWidget* w : std::initializer_list<QWidget*>{m_Lists[p], m_Combos[p], m_Labels[p]})
                if (w)
                    w->hide();
        for (QWidget* w : {m_pApply, m_pApplyLeft, m_pApplyRight, m_pApplyTop, m_pApplyBottom})
            w->hide();
        m_pSelectAll->hide();
        m_pSelectNone->hide();
        m_pAddPhotos->hide();
    } else {
        FillPages(true);
        m_pBrowse->hide();
        m_pRecent->show();
        m_Tabs[0]->show();
        for (int p = 1; p < kPages; ++p)
            m_Tabs[p]->hide();
        m_pSelectAll->show();
        m_pSelectNone->show();
        m_pAddPhotos->show();
    }
    SelectTab(kPagePhotos);
    // Each view that starts sees the folder as it is now: pictures copied
    // there while the program runs appear. A list the user gathered in the
    // photo selection is no folder's and stays as it is.
    if (m_pThumbList)
        m_pThumbList->RefreshFolder();
}

// The panes take the new catalogue before the timers start, so the fill steps work on its entries.
// The first step waits a second; timerEvent then repeats the steps after 50 ms for symbols and 100
// ms for effects until FillStep returns 0.
void CToolView::OnProductLoaded()
{
    m_Templates.Reload();
    m_Backgrounds.Reload();
    m_PredefPages.Reload();
    m_Effects.Reload();
    m_Symbols.Reload();
    m_Timers.SetTimer(toolmsg::kTimerSymbols, 1000);
    m_Timers.SetTimer(toolmsg::kTimerEffects, 1000);
}

// Nonzero when the pane has entries. The refresh is not forced, which leaves a pane free to keep a
// list that still fits the spread, unlike in SelectTab. The library panes have one combo-driven
// refresh that takes just the probe flag.
int CToolView::RefreshPane(int page, bool probe)
{
    CListPane* pane = PaneOf(page);
    if (!pane)
        return 0;
    if (page == kPageEffects || page == kPageSymbols)
        return static_cast<CLibraryPane*>(pane)->RefreshFromCombo(probe);
    return pane->Refresh(-1, probe, false);
}

// Decides which tabs the spread offers from the background mode: 0 backgrounds, 1 predefined
// pages, 2 backgrounds, templates, effects and symbols, anything else just the photos.
// Backgrounds, predefined pages and templates also need entries; effects and symbols are shown in
// mode 2 regardless.
void CToolView::UpdateControls()
{
    ++m_nUpdates;
    CProductBaseView* view = PaneProductView();
    if (!view)
        return;
    const int mode = view->GetBackgroundMode();
    bool show[kPages] = {true, false, false, false, false, false};
    // Only the active tab is filled in full. In mode 2 with the Template tab active, the templates
    // are listed while the backgrounds are merely probed.
    auto has = [this](int page) { return RefreshPane(page, m_nActiveTab != page) != 0; };
    switch (mode) {
    case 0: show[kPageBackgrounds] = has(kPageBackgrounds); break;
    case 1: show[kPagePredef] = has(kPagePredef); break;
    case 2:
        show[kPageBackgrounds] = has(kPageBackgrounds);
        show[kPageTemplate] = has(kPageTemplate);
        show[kPageEffects] = show[kPageSymbols] = true;
        break;
    default: break;
    }
    bool changed = false;
    // The Photos page has no pane and is passed over. A button that appears or goes changes the
    // height left for the list, so it counts as a reason for a new layout.
    if (CListPane* pane = PaneOf(m_nActiveTab); pane && show[m_nActiveTab]) {
        if (m_nActiveTab != kPageSymbols || mode == 2)
            changed |= pane->ShowApplyButtons() != 0;
    }
    for (int p = 1; p < kPages; ++p) {
        if (IsShownOn(m_Tabs[p]) != show[p]) {
            m_Tabs[p]->setVisible(show[p]);
            changed = true;
        }
    }
    // A tab that has just been hidden cannot stay active. SelectTab does the layout itself, so the
    // other branch is needed only when the tab stays.
    if (!show[m_nActiveTab])
        SelectTab(kPagePhotos);
    else if (changed || mode < 0 || mode > 2)
        LayoutControls();
}

// ---- Layout ----

QSize CToolView::ClientSize() const
{
    // Before the panel is first shown its viewport has not been laid out
    // yet and still has a default size; the panel's own size is right then.
    QSize size = isVisible() ? viewport()->size() : maximumViewportSize();
    // A width of zero would give the buttons and the slider strip negative sizes, so a usual panel
    // width stands in. The callers set their own lower limit for the height.
    if (size.width() <= 0)
        size.setWidth(296);
    return size;
}

void CToolView::FitSliderArea(int clientWidth)
{
    // The strip spans the client width, the two size pictures at its ends
    // and the slider between them.
    const int top = m_rcSlider.top();
    // The second corner belongs to the rectangle, hence the extra - 1. With margins of 0 and a
    // client 296 wide, the strip runs from x 10 to 285 and is 276 wide. Its height is still 1
    // here; the next line sets it to the tallest of the three parts.
    m_rcSlider = QRect(QPoint(m_nMarginLeft + 10, top), QPoint(clientWidth - m_nMarginRight - 10 - 1, top));
    m_rcSlider.setHeight(std::max({m_pSlider->sizeHint().height(), m_SmallThumb.height(), m_LargeThumb.height()}));
    // The slider gets what the pictures leave, less 20 pixels of spacing: a strip of 276 with
    // pictures 20 and 30 wide leaves 206. A narrow panel still gets 40.
    m_pSlider->resize(std::max(40, m_rcSlider.width() - m_SmallThumb.width() - m_LargeThumb.width() - 20),
                      m_pSlider->sizeHint().height());
}

// Works downwards with y as the lower edge of what has been placed: tabs, Browse, recent folders,
// combo box, selection buttons, slider. The list takes the space that the button rows below it
// leave. Hidden controls use no space, so call this after a change of visibility.
void CToolView::LayoutControls()
{
    QWidget* form = GetForm();
    const QSize client = ClientSize();
    const int clientWidth = client.width();
    const int clientHeight = std::max(400, client.height());
    form->resize(std::max(clientWidth, m_szMinimum.width()), std::max(clientHeight, m_szMinimum.height()));
    // bottom() is the last row inside the rectangle: a tab at y 5 that is 30 high has bottom 34,
    // and the next one starts at 35.
    int y = m_Tabs[0]->geometry().bottom() + 1;
    // This is the order on screen, which differs from the page numbers: templates come before
    // effects and symbols.
    for (int p : {kPageBackgrounds, kPagePredef, kPageTemplate, kPageEffects, kPageSymbols}) {
        if (!IsShownOn(m_Tabs[p]))
            continue;
        m_Tabs[p]->setGeometry(m_Tabs[0]->x(), y, m_Tabs[0]->width(), m_Tabs[0]->height());
        y += m_Tabs[0]->height();
    }
    if (IsShownOn(m_pBrowse)) {
        m_pBrowse->SetSize(clientWidth - 40, -1);
        m_pBrowse->move((clientWidth - m_pBrowse->width()) / 2, y + 15);
        y += m_pBrowse->height() + 15;
    }
    // The recent folders under Browse, as wide as the list below.
    if (IsShownOn(m_pRecent)) {
        m_pRecent->setGeometry(m_pThumbList ? m_pThumbList->x() : m_nMarginLeft + 10, y + 10, m_nContentWidth,
                               m_pRecent->sizeHint().height());
        y += m_pRecent->height() + 10;
    }
    for (int p : {kPageTemplate, kPageBackgrounds, kPagePredef, kPageEffects, kPageSymbols}) {
        QComboBox* combo = m_Combos[p];
        CSkinnedLabel* label = m_Labels[p];
        if (!IsShownOn(combo))
            continue;
        // The label is sized first because its width sets where the combo box starts. The box
        // always ends at the left margin plus the content width plus 5: with a content width of
        // 270 and a label of 80 it starts at 107, is 168 wide and ends at 275, counted from the
        // margin. Only the lower limit of 40 breaks this.
        SizeControlToText(label, true);
        label->move(m_nMarginLeft + 15, y + 13);
        combo->setGeometry(m_nMarginLeft + label->width() + 27, y + 10,
                           std::max(40, m_nContentWidth - label->width() - 22), combo->sizeHint().height());
        y += combo->height() + 10;
    }
    // The two are placed as one centred pair, even when only one of them is shown.
    if (IsShownOn(m_pSelectAll) || IsShownOn(m_pSelectNone)) {
        const int w = m_pSelectAll->width() + 10 + m_pSelectNone->width();
        const int x = (clientWidth - w) / 2;
        m_pSelectAll->move(x, y + 10);
        m_pSelectNone->move(x + m_pSelectAll->width() + 10, y + 10);
        y += m_pSelectAll->height() + 10;
    }
    if (IsShownOn(m_pSlider)) {
        // Refits the strip to the current width first, since the slider is centred in it; its top
        // is set only afterwards. OnDraw and mousePressEvent use the same rectangle.
        FitSliderArea(clientWidth);
        m_rcSlider.moveTop(y + 15);
        m_pSlider->move((m_rcSlider.width() - m_pSlider->width()) / 2 + m_rcSlider.left(), y + 18);
        y = m_rcSlider.bottom() + 1 + 15;
    }
    // Adds up the rows that go below the list, with the same conditions and the same height plus
    // 10 as the placement further down. A row added in one place but not the other would overlap
    // the list or fall off the panel.
    m_nBottomRows = 0;
    if (IsShownOn(m_pAddPhotos))
        m_nBottomRows += m_pAddPhotos->height() + 10;
    if (IsShownOn(m_pApply))
        m_nBottomRows += m_pApply->height() + 10;
    if (IsShownOn(m_pApplyLeft))
        m_nBottomRows += m_pApplyLeft->height() + 10;
    if (IsShownOn(m_pApplyTop) || IsShownOn(m_pApplyBottom))
        m_nBottomRows += m_pApplyTop->height() + 10;
    const int left = m_pThumbList ? m_pThumbList->x() : m_nMarginLeft + 10;
    // With a client height of 600, no bottom margin, y at 200 and two button rows of 24 + 10, this
    // gives 600 - 200 - 68 - 20 = 312. The list then spans 210 to 522 and the rows end at 590. A
    // low panel still gets a list 40 high.
    const int height = std::max(40, clientHeight - m_nMarginBottom - y - m_nBottomRows - 20);
    const QRect lists(left, y + 10, m_nContentWidth, height);
    if (m_pThumbList)
        m_pThumbList->setGeometry(lists);
    // Hidden lists get the rectangle too, so a list is already in place when its tab is chosen.
    for (DunmereListCtrl* l : m_Lists)
        if (l)
            l->setGeometry(lists);
    y = lists.bottom() + 1;
    auto centre = [clientWidth](QWidget* w) { return (clientWidth - w->width()) / 2; };
    if (IsShownOn(m_pAddPhotos)) {
        m_pAddPhotos->move(centre(m_pAddPhotos), y + 10);
        y += m_pAddPhotos->height() + 10;
    }
    if (IsShownOn(m_pApply)) {
        m_pApply->move(centre(m_pApply), y + 10);
        y += m_pApply->height() + 10;
    }
    // Centres two buttons as one row with a gap of 10 and moves y on by the height of the first,
    // so both should be equally high.
    auto pair = [&](QWidget* a, QWidget* b) {
        const int x = (clientWidth - a->width() - 10 - b->width()) / 2;
        a->move(x, y + 10);
        b->move(x + a->width() + 10, y + 10);
        y += a->height() + 10;
    };
    if (IsShownOn(m_pApplyLeft))
        pair(m_pApplyLeft, m_pApplyRight);
    if (IsShownOn(m_pApplyTop) || IsShownOn(m_pApplyBottom))
        pair(m_pApplyTop, m_pApplyBottom);
    // The form has to be painted again because OnDraw puts the size pictures at the strip's new
    // position.
    form->update();
}

void CToolView::resizeEvent(QResizeEvent* e)
{
    CBaseView::resizeEvent(e);
    // Resize events can come before OnInitialUpdate has run; the photo list serves as the sign
    // that it has.
    if (m_pThumbList)
        LayoutControls();
}

// Acts only when the request differs from the remembered state. Hiding runs no layout, so the
// remaining controls keep their places until the next one.
void CToolView::ShowThumbnails(bool show)
{
    if (!m_pThumbList)
        return;
    if (show && !m_bThumbnailsShown) {
        m_pThumbList->show();
        // Beside the photo editor the Photos page has no selection buttons.
        m_pSelectAll->setVisible(m_bProductMode);
        m_pSelectNone->setVisible(m_bProductMode);
        m_bThumbnailsShown = true;
        LayoutControls();
    } else if (!show && m_bThumbnailsShown) {
        m_pThumbList->hide();
        m_pSelectAll->hide();
        m_pSelectNone->hide();
        m_bThumbnailsShown = false;
    }
}

void CToolView::OnDraw(QPainter& painter)
{
    painter.fillRect(GetForm()->rect(), ToQColor(m_crBackground));
    // The size pictures are painted, not controls, so they must be left out by hand whenever the
    // slider is not on show.
    if (m_nActiveTab != kPagePhotos || m_SmallThumb.isNull() || m_LargeThumb.isNull() || m_rcSlider.isEmpty() ||
        !IsShownOn(m_pSlider))
        return;
    painter.drawImage(m_rcSlider.topLeft(), m_SmallThumb);
    // Lines the large picture up with the strip's right end and centres it on the small one: with
    // heights of 24 and 16 it starts 4 pixels higher. mousePressEvent repeats this sum for its
    // click area, so change both together.
    painter.drawImage(QPoint(m_rcSlider.right() + 1 - m_LargeThumb.width(),
                             m_rcSlider.top() - (m_LargeThumb.height() - m_SmallThumb.height()) / 2),
                      m_LargeThumb);
}

void CToolView::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton && m_nActiveTab == kPagePhotos && !m_rcSlider.isEmpty()) {
        // The rectangles are in the form's coordinates, and the form moves when the panel scrolls.
        // With the form at y -50, a click at y 100 is at 150 on the form.
        const QPoint p = e->position().toPoint() - GetForm()->pos();
        const QRect small(m_rcSlider.topLeft(), m_SmallThumb.size());
        const QRect large(QPoint(m_rcSlider.right() + 1 - m_LargeThumb.width(),
                                 m_rcSlider.top() - (m_LargeThumb.height() - m_SmallThumb.height()) / 2),
                          m_LargeThumb.size());
        for (const auto& [box, value] : {std::pair{small, 45}, std::pair{large, 220}}) {
            if (!box.contains(p))
                continue;
            m_pSlider->SetValue(value);
            // Set directly as well, because the slider sends no valueChanged when it already
            // stands at that value.
            if (m_pThumbList)
                m_pThumbList->SetThumbSize(value, value);
        }
    }
    CBaseView::mousePressEvent(e);
}

// ---- Commands ----

void CToolView::OnCommand(int id)
{
    // Tab ids are checked first, then the panel's own commands; what is left goes to the menus of
    // the panes.
    for (int p = 0; p < kPages; ++p) {
        if (kTabIds[p] == id) {
            SelectTab(p);
            return;
        }
    }
    switch (id) {
    case kIdSelectAll:
        if (m_pThumbList)
            m_pThumbList->SelectAll();
        return;
    case kIdSelectNone:
        if (m_pThumbList)
            m_pThumbList->DeselectAll();
        return;
    case kIdRotateLeft:
        if (m_pThumbList)
            m_pThumbList->RotateSelectedLeft();
        return;
    case kIdRotateRight:
        if (m_pThumbList)
            m_pThumbList->RotateSelectedRight();
        return;
    case kIdAddPhotos:
        // Leaving the product for more photos asks nothing: the view is
        // cached and comes back as it was.
        if (CProductBaseView* view = PaneProductView())
            view->SetSkipLeaveQuestion(true);
        if (auto* frame = qobject_cast<CMainFrame*>(window()))
            frame->ShowHtmlPage("selectphotos.htm");
        return;
    case kIdBrowse:
        if (m_pImport)
            m_pImport->GetPictures();
        return;
    case kIdApply:
    case kIdApplyLeft:
    case kIdApplyRight: {
        // The left and right buttons post modes 1 and 2 for each of the three panes. The plain
        // Apply button gives 0 here and is turned into the pane's own mode: 16 for backgrounds, 8
        // for predefined pages and templates.
        const int mode = id == kIdApplyLeft ? 1 : id == kIdApplyRight ? 2 : 0;
        if (m_nActiveTab == kPageBackgrounds)
            m_Backgrounds.OnApplyButton(mode ? mode : 16);
        else if (m_nActiveTab == kPagePredef)
            m_PredefPages.OnApplyButton(mode ? mode : 8);
        else if (m_nActiveTab == kPageTemplate)
            m_Templates.OnApplyButton(mode ? mode : 8);
        return;
    }
    case kIdApplyTop:
    case kIdApplyBottom:
        if (m_nActiveTab == kPageSymbols)
            m_Symbols.OnApplyButton(id == kIdApplyTop ? 1 : 2);
        return;
    default: break;
    }
    // The first pane that knows the command takes it, so an id used in two pane menus would reach
    // only the lower page. The loop starts at 1 because the Photos page has no pane.
    for (int p = 1; p < kPages; ++p)
        if (PaneOf(p)->OnMenuCommand(id))
            return;
}

// The library panes and the templates are refreshed without an index; the backgrounds and
// predefined pages are given the chosen row.
void CToolView::OnComboChange(int page)
{
    CListPane* pane = PaneOf(page);
    if (!pane)
        return;
    if (page == kPageEffects || page == kPageSymbols)
        static_cast<CLibraryPane*>(pane)->RefreshFromCombo(false);
    else if (page == kPageTemplate)
        pane->Refresh(-1, false, true);
    else
        pane->Refresh(m_Combos[page]->currentIndex(), false, true);
    // A box can change while its tab is in the background. The apply buttons are shared, so only
    // the active pane may set their visibility.
    if (page == m_nActiveTab)
        pane->ShowApplyButtons();
}

void CToolView::OnPaneNotify(DunmereListCtrl* list, int code, int index, QPoint screen)
{
    for (int p = 1; p < kPages; ++p) {
        // The null test is needed: a sender that is not a pane list arrives as null and would
        // otherwise match the slot of a list that was not created.
        if (m_Lists[p] != list || !list)
            continue;
        CListPane* pane = PaneOf(p);
        if (code == kNmDblClk)
            pane->OnDoubleClick(index);
        else if (code == kNmRClick)
            pane->OnRightClick(index, screen);
        else if (code == kLvnBeginDrag)
            pane->OnBeginDrag(index);
        return;
    }
}

void CToolView::GetBackgroundSelection(BackgroundSelection& out) const
{
    m_Backgrounds.GetSelection(out);
}

void CToolView::ApplyPictureAsBackground(const std::string& path, int mode)
{
    m_Backgrounds.ApplyPictureAsBackground(path, mode);
}

// Returns 0 with the outputs untouched for a bad index or without a list. Otherwise it returns 1
// even if the image's header gives nothing, as the result of reading it is not checked; the sizes
// are preset to 0 for that case.
int CToolView::GetThumbnailInfo(int index, std::string& file, int& selected, int& width, int& height,
                                int& colors) const
{
    if (!m_pThumbList || index < 0 || index >= m_pThumbList->GetItemCount())
        return 0;
    selected = m_pThumbList->IsItemSelected(index);
    file = m_pThumbList->GetItemFileName(index);
    width = height = colors = 0;
    GetImageFileInfo(file, width, height, colors);
    return 1;
}

// ---- Keys ----

void CToolView::PostToEditor(int command)
{
    if (auto* editor = qobject_cast<CMainView*>(PhotoEditor()))
        editor->OnCommand(command);
}

// Handles full screen, zoom and rotation for the photo editor first, then moves the mark through
// the photo list. It returns 0 in each case, so the result does not tell whether the key was used.
int CToolView::OnKey(int key, int modifiers)
{
    auto* editor = qobject_cast<CMainView*>(PhotoEditor());
    const bool ctrl = (modifiers & Qt::ControlModifier) != 0;
    const bool keypad = (modifiers & Qt::KeypadModifier) != 0;
    if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space) {
        if (editor)
            editor->OnCommand(CMainView::kCmdFullScreen);
        return 0;
    }
    // Only the keypad's plus and minus zoom. The same signs on the main keys run on to the default
    // case below and do nothing.
    if ((key == Qt::Key_Plus || key == Qt::Key_Minus) && keypad) {
        if (editor && editor->ZoomSlider()) {
            QSlider* s = editor->ZoomSlider();
            s->setValue(s->value() + (key == Qt::Key_Plus ? s->singleStep() : -s->singleStep()));
        }
        return 0;
    }
    if (ctrl && (key == Qt::Key_Left || key == Qt::Key_Right)) {
        if (editor)
            editor->OnCommand(key == Qt::Key_Left ? CMainView::kIdRotateLeft : CMainView::kIdRotateRight);
        return 0;
    }
    // Ctrl with any other key ends here, so that it does not move the mark.
    if (ctrl || !m_pThumbList)
        return 0;
    int step = 0;
    switch (key) {
    case Qt::Key_Left:
    case Qt::Key_PageUp: step = -1; break;
    case Qt::Key_Right:
    case Qt::Key_PageDown: step = 1; break;
    // Up and Down move by a whole row; a column count below 1 is raised so that the step is not
    // zero.
    case Qt::Key_Up: step = -std::max(1, m_pThumbList->GetColumns()); break;
    case Qt::Key_Down: step = std::max(1, m_pThumbList->GetColumns()); break;
    default: return 0;
    }
    const int count = m_pThumbList->GetItemCount();
    if (count <= 1)
        return 0;
    const int current = m_pThumbList->GetLastMarkedIndex();
    // The position wraps at both ends. With 10 photos in 4 columns, Up from 1 gives -3 and then 7,
    // and Down from 8 gives 12 and then 2. Without a mark, a current index of -1 makes Right start
    // at 0.
    int next = current + step;
    while (next < 0)
        next += count;
    next %= count;
    // A step that is a multiple of the count leads back to the same photo, such as Down with 4
    // photos in 4 columns; the picture is then not loaded again.
    if (next == current)
        return 0;
    // The mark moves: the highest mark names the current photo.
    if (current >= 0)
        m_pThumbList->UnmarkItem(current);
    m_pThumbList->MarkItem(next);
    // The mark moves without an editor too; only loading the picture needs one.
    if (editor)
        editor->LoadPicture(m_pThumbList->GetItemFileName(next));
    return 0;
}

// ---- Recent folders ----

QComboBox* CToolView::RecentFolderBox() const
{
    return m_pRecent;
}

void CToolView::FillRecentFolders()
{
    if (!m_pRecent)
        return;
    std::vector<std::string> folders;
    if (CFramewrightDoc* doc = GetFramewrightDoc())
        folders.assign(doc->GetRecentFolders().begin(), doc->GetRecentFolders().end());
    // Keeps clearing, adding and setting the row from being announced as changes of the box.
    const QSignalBlocker quiet(m_pRecent);
    m_pRecent->clear();
    for (const std::string& folder : folders) {
        const QString text = QString::fromStdString(folder);
        m_pRecent->addItem(text);
        m_pRecent->setItemData(m_pRecent->count() - 1, text, Qt::ToolTipRole);
    }
    // This row comes after the folders, so its index equals their number: with 3 folders it is row
    // 3. OnRecentFolderSelected hands that index on to the import unchanged.
    m_pRecent->addItem(AppText("TOOLVIEW_RECENT_OTHER_FOLDER"));
    // The box names the folder the list shows, else the newest one.
    int current = folders.empty() ? -1 : 0;
    if (m_pThumbList && !m_pThumbList->ShownFolder().empty()) {
        const auto shown = std::find(folders.begin(), folders.end(), m_pThumbList->ShownFolder());
        if (shown != folders.end())
            current = static_cast<int>(shown - folders.begin());
    }
    // Without folders the index is -1 and the box shows no choice, rather than naming the
    // other-folder row as if it were the current folder.
    m_pRecent->setCurrentIndex(current);
}

// Passes the row on by its number, so the box must not be refilled before the import has used it.
// The refill afterwards makes the box name the folder shown, also when the row for another folder
// was chosen.
void CToolView::OnRecentFolderSelected(int index)
{
    if (index < 0)
        return;
    // The rows are those of the recent folders now, as the import reads them.
    if (m_pImport)
        m_pImport->OnRecentFolderSelected(index);
    FillRecentFolders();
}

// ---- Pictures handed over ----

void CToolView::SetTransferTarget(const std::string& folder, int counter)
{
    m_strTransferFolder = folder;
    // This is the last number used, not the next one: the transfer counts up before naming, so a
    // counter of 0 makes the first picture 0001.jpg.
    m_nTransferCounter = counter;
    m_bTransferEnded = false;
}

// Saves one picture under the next free number, then updates the photo list and the recent
// folders. A failure ends the transfer: later pictures are ignored until SetTransferTarget starts
// a new one, so the user sees one message and not one for each picture.
CToolView::SinkResult CToolView::OnImageTransferred(const QImage& image, std::string* savedAs)
{
    if (image.isNull() || m_bTransferEnded)
        return SinkResult::Ignored;
    ++m_nTransferCounter;
    const fs::path folder(m_strTransferFolder);
    char name[64];
    std::snprintf(name, sizeof name, "%04d.jpg", m_nTransferCounter);
    fs::path target = folder / name;
    std::error_code ec;
    // With an error code exists() does not throw and returns false on failure. A folder that
    // cannot be read thus counts as having the name free, and the save below decides.
    bool found = !fs::exists(target, ec);
    // Number 7 tries 0007.jpg, then 0007_1.jpg and so on up to 0007_9999.jpg, so an existing file
    // is passed over and not replaced.
    for (int n = 1; !found && n <= 9999; ++n) {
        std::snprintf(name, sizeof name, "%04d_%d.jpg", m_nTransferCounter, n);
        target = folder / name;
        found = !fs::exists(target, ec);
    }
    if (!found) {
        // Every name is taken: the transfer ends rather than write over one.
        m_bTransferEnded = true;
        ShowMessage("TOOLVIEW_TRANSFER_NO_NAME", "TOOLVIEW_TRANSFER_HEAD");
        return SinkResult::NoFreeName;
    }
    if (SaveImageAsJpeg(image, target.string(), 95) != 0) {
        m_bTransferEnded = true;
        ShowMessage("TOOLVIEW_TRANSFER_SAVE_FAILED", "TOOLVIEW_TRANSFER_HEAD");
        return SinkResult::SaveFailed;
    }
    if (savedAs)
        *savedAs = target.string();
    // Each transferred picture joins the list in its place: the others keep
    // their thumbnails and selection.
    if (m_pThumbList)
        m_pThumbList->ShowFolder(m_strTransferFolder);
    // The folder must be in the document's list before the box is refilled, because the box reads
    // its rows from there.
    if (CFramewrightDoc* doc = GetFramewrightDoc())
        doc->AddRecentFolder(m_strTransferFolder);
    FillRecentFolders();
    return SinkResult::Saved;
}

// ---- IPhotoListAccess ----

int CToolView::GetItemCount() const
{
    // Until OnInitialUpdate has made the photo list, this method and those after it act as an
    // empty list would: no items, no names, nothing selected, and changes ignored.
    return m_pThumbList ? m_pThumbList->GetItemCount() : 0;
}

std::string CToolView::GetItemFileName(int index) const
{
    return m_pThumbList ? m_pThumbList->GetItemFileName(index) : std::string();
}

bool CToolView::IsItemSelected(int index) const
{
    return m_pThumbList && m_pThumbList->IsItemSelected(index) != 0;
}

void CToolView::SelectItem(int index)
{
    if (m_pThumbList)
        m_pThumbList->SelectItem(index);
}

void CToolView::DeselectAll()
{
    if (m_pThumbList)
        m_pThumbList->DeselectAll();
}

void CToolView::MarkItem(int index)
{
    if (m_pThumbList)
        m_pThumbList->MarkItem(index);
}

void CToolView::UnmarkItem(int index)
{
    if (m_pThumbList)
        m_pThumbList->UnmarkItem(index);
}

std::set<int> CToolView::GetMarkedItems() const
{
    std::set<int> marked;
    if (m_pThumbList)
        m_pThumbList->GetMarkedItems(marked);
    return marked;
}

void CToolView::FindItemsByFileName(const std::string& path, std::vector<int>& indices) const
{
    if (!m_pThumbList)
        return;
    std::set<int> found;
    m_pThumbList->FindItemsByFileName(path, found);
    // Appends to what the caller's vector already holds. The set in between puts the new indices
    // in ascending order without repeats.
    indices.insert(indices.end(), found.begin(), found.end());
}

void CToolView::CollectFileNames(std::map<int, std::string>& out, int group, int selected) const
{
    if (m_pThumbList)
        m_pThumbList->CollectFileNames(out, group, selected);
}

// ---- Messages and timers ----

bool CToolView::OnMessage(CMessageEvent& message)
{
    switch (message.Message()) {
    case toolmsg::kViewKind: OnViewKind(static_cast<int>(message.WParam())); break;
    case toolmsg::kProductLoaded: OnProductLoaded(); break;
    // The update runs from a tick 100 ms later, not inside the message. timerEvent stops the timer
    // when it fires, so one start gives one update.
    case toolmsg::kSelectionChanged: m_Timers.SetTimer(toolmsg::kTimerUpdate, 100); break;
    case toolmsg::kKey: OnKey(static_cast<int>(message.WParam()), static_cast<int>(message.LParam())); break;
    case toolmsg::kShowThumbnails: ShowThumbnails(message.WParam() != 0); break;
    case toolmsg::kReloadTransferFolder:
        if (m_pThumbList)
            m_pThumbList->ShowFolder(m_strTransferFolder);
        if (CFramewrightDoc* doc = GetFramewrightDoc())
            doc->AddRecentFolder(m_strTransferFolder);
        FillRecentFolders();
        break;
    case toolmsg::kDeselectItem:
        if (m_pThumbList)
            m_pThumbList->DeselectItem(static_cast<int>(message.WParam()));
        break;
    case toolmsg::kSelectItem:
        if (m_pThumbList)
            m_pThumbList->SelectItem(static_cast<int>(message.WParam()));
        break;
    case toolmsg::kGetPictures:
        if (m_pImport)
            m_pImport->GetPictures();
        break;
    case kMsgHandOverWaiting:
        // A second start says its file is there: read it now, not on the
        // next tick.
        if (m_pImport)
            m_pImport->OnHandOverTimer();
        break;
    case toolmsg::kCopyStep:
    case toolmsg::kCopyDone:
    case toolmsg::kCopyCancel:
        // The copy thread and its dialog post these to the import itself.
        break;
    case kMsgNotify: {
        // The parameter carries the address of the sender's record, so that record must still
        // exist when the message is handled.
        const auto* notify = reinterpret_cast<const ListNotify*>(message.LParam());
        if (notify) {
            // A sender of another class becomes null here, and OnPaneNotify drops it.
            auto* list = dynamic_cast<DunmereListCtrl*>(notify->hwndFrom);
            const int index = notify->iItem;
            OnPaneNotify(list, notify->code, index, notify->ptAction);
        }
        break;
    }
    default: return false;
    }
    // Reached only by the messages handled above; an unknown one returns false earlier, keeps its
    // result and goes on to the base class.
    message.SetResult(0);
    return true;
}

bool CToolView::event(QEvent* e)
{
    // Messages sent to the view itself arrive here, those sent to the form in eventFilter; both
    // end in OnMessage.
    if (CMessageEvent* message = AsMessageEvent(e))
        if (OnMessage(*message))
            return true;
    return CBaseView::event(e);
}

bool CToolView::eventFilter(QObject* watched, QEvent* e)
{
    // The pane lists notify their parent, the form.
    if (watched == GetForm())
        if (CMessageEvent* message = AsMessageEvent(e))
            if (OnMessage(*message))
                return true;
    return CBaseView::eventFilter(watched, e);
}

void CToolView::timerEvent(QTimerEvent* e)
{
    const int id = m_Timers.IdOf(e);
    // A negative id means the timer is not one of m_Timers and belongs to the base class.
    if (id < 0) {
        CBaseView::timerEvent(e);
        return;
    }
    // Stopping the timer before the work makes each start good for one tick. A handler that takes
    // long, or opens a dialog with its own event loop, is then not entered again by the same
    // timer; the cases below start it anew where more is to do.
    m_Timers.KillTimer(id);
    switch (id) {
    case toolmsg::kTimerUpdate: UpdateControls(); break;
    case toolmsg::kTimerSymbols:
        // Goes on while the pane reports work done. When FillStep returns 0 the timer stays off
        // until the next product load starts it.
        if (m_Symbols.FillStep())
            m_Timers.SetTimer(toolmsg::kTimerSymbols, 50);
        break;
    case toolmsg::kTimerEffects:
        if (m_Effects.FillStep())
            m_Timers.SetTimer(toolmsg::kTimerEffects, 100);
        break;
    case toolmsg::kTimerAgentPoll:
        if (m_pImport)
            m_pImport->OnHandOverTimer();
        // Started again only after the poll has returned, so the second counts from the end of one
        // poll to the next. Without this line the polling would stop after one tick.
        m_Timers.SetTimer(toolmsg::kTimerAgentPoll, 1000);
        break;
    default: break;
    }
}

} // namespace fw

namespace fw {

// Null for a page number outside the table, instead of reading past the array.
QWidget* CToolView::Tab(int page) const
{
    return page >= 0 && page < kPages ? m_Tabs[static_cast<size_t>(page)] : nullptr;
}

} // namespace fw
