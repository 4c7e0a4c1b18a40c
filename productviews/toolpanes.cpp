/*
 * Fills the picture lists from which backgrounds, predefined pages, templates, effects and symbols
 * are applied to the open product by button, double click, menu or drag. A common base keeps the
 * list cells, the entry records behind them and a combo box in step, and turns a chosen entry into
 * a message posted to the main view. Rendering panes remember ids of the current spread and refill
 * when the ones they compare change; their Reload must run before Refresh, as it supplies the
 * product definition and the renderer. Library panes show one category at a time and cache its
 * pictures, which FillStep can prepare ahead, one per call. Filling happens under a Refill object,
 * which reuses existing cells.
 */
#include "productviews/toolpanes.h"

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "catalogue/symbollib.h"
#include "controls/appaccess.h"
#include "controls/dragdrop.h"
#include "controls/dunmerelistctrl.h"
#include "core/imagefile.h"
#include "app/framewrightdoc.h"
#include "productviews/productbaseview.h"
#include "productviews/productviewmessages.h"
#include "spread/prodspreadstate.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodspread.h"

#include <QComboBox>
#include <QMenu>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <array>
#include <filesystem>
#include <set>

namespace fw {

namespace {

// The colour is looked up at every call. Rendering panes take it over in Reload and effect
// previews when they are made, so a changed setting does not reach previews that are already
// cached.
ColorRef ToolBackground()
{
    return AppConfigColor("TOOLVIEW_BGCOLOR");
}

// Null when there is no store. The caller has to hold the returned pointer for as long as it uses
// categories or effects reached through it, since it is what keeps the library alive.
std::shared_ptr<const CEffectLib> EffectLibrary()
{
    const CEffectLibStore* store = CProdSpreadThumb::GetEffectLibrary();
    return store ? store->Get() : nullptr;
}

// Null without an open document; ListThemes then finds no theme records and adds nothing to the
// combo.
std::shared_ptr<const CProdDef> Catalogue()
{
    CFramewrightDoc* doc = GetFramewrightDoc();
    return doc ? doc->GetProdDef().Get() : nullptr;
}

std::string TitleOf(const CXmlCodeTextField& field)
{
    return field.m_value;
}

// Title and id of each category of the library that holds entries, in the
// library's order; none without a library.
template <class Traits>
std::vector<std::pair<std::string, int>> FilledCategories(const CCategoryLib<Traits>* lib)
{
    std::vector<std::pair<std::string, int>> out;
    // The null test sits in the loop condition, so a missing library simply gives an empty result.
    for (int i = 0; lib && i < lib->GetCategoryCount(); ++i) {
        const typename Traits::Category* c = lib->GetCategoryAt(i);
        if (c && !Traits::Items(*c).empty())
            out.emplace_back(TitleOf(c->m_title), c->m_id.m_value);
    }
    return out;
}

// A one-pixel frame in ARGB 0x32000000 around the picture, blended into its
// edge pixels directly: a painter per cell costs more than the rendering.
// The pixels are reached through one bits() (scanLine() checks for sharing
// at every call), and opaque ones, nearly all, take the table.
void DrawThinFrame(QImage& image)
{
    // The frame colour is black, so blending it comes down to scaling the picture's channels by
    // keep / 255, here 205 / 255. A channel of 100 becomes 100 * 205 / 255 = 80.
    constexpr int alpha = 0x32;
    constexpr int keep = 255 - alpha;
    static const std::array<uchar, 256> kKept = [] {
        std::array<uchar, 256> t{};
        for (int c = 0; c < 256; ++c)
            t[static_cast<size_t>(c)] = static_cast<uchar>(c * keep / 255);
        return t;
    }();
    const int w = image.width(), h = image.height();
    if (w < 1 || h < 1)
        return;
    // Premultiplied colours already carry their alpha and are scaled by keep alone. Straight ones
    // must also be divided by the new alpha, so the two formats need different factors below.
    const bool premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied;
    const bool withAlpha = premultiplied || image.format() == QImage::Format_ARGB32;
    auto blend = [&](QRgb& p) {
        const int a = qAlpha(p);
        if (a == 255) {
            p = qRgba(kKept[qRed(p)], kKept[qGreen(p)], kKept[qBlue(p)], 255);
            return;
        }
        // Alpha of black at 50 laid over the pixel. For a = 128 this gives 128 + 50 * 127 / 255 =
        // 152; in straight ARGB the scale is then 205 * 128 / 152 = 172, and a channel of 200
        // becomes 134. A fully transparent pixel ends as black with alpha 50. The max() keeps the
        // divisor above zero.
        const int na = withAlpha ? a + alpha * (255 - a) / 255 : 255;
        const int scale = premultiplied ? keep : keep * a / std::max(1, na);
        p = qRgba(qRed(p) * scale / 255, qGreen(p) * scale / 255, qBlue(p) * scale / 255, na);
    };
    // bits() detaches a shared image, so the frame goes into this image's own pixels and other
    // copies stay unframed. Rows are found by bytesPerLine(), because a row may be padded.
    uchar* const bits = image.bits();
    const qsizetype pitch = image.bytesPerLine();
    auto line = [&](int y) { return reinterpret_cast<QRgb*>(bits + y * pitch); };
    for (QRgb* p = line(0); p != line(0) + w; ++p)
        blend(*p);
    // With a single row, top and bottom are the same pixels and a second pass would darken them
    // twice.
    if (h > 1)
        for (QRgb* p = line(h - 1); p != line(h - 1) + w; ++p)
            blend(*p);
    // Runs over the inner rows only, as the corners were blended with the top and bottom rows. The
    // width test below likewise spares a one-pixel-wide image a second blend.
    for (int y = 1; y + 1 < h; ++y) {
        QRgb* row = line(y);
        blend(row[0]);
        if (w > 1)
            blend(row[w - 1]);
    }
}

} // namespace

// Puts the item id in the upper 16 bits and the category id in the lower 16: category 3 and item 5
// give 0x00050003. Ids outside 0 to 0xFFFF are refused and packed is left untouched. Item ids from
// 0x8000 up make the signed result negative, though the bits are intact.
bool PackCategoryItem(int categoryId, int itemId, int32_t& packed)
{
    if (categoryId < 0 || categoryId > 0xFFFF || itemId < 0 || itemId > 0xFFFF)
        return false;
    packed = static_cast<int32_t>((static_cast<uint32_t>(itemId) << 16) | static_cast<uint32_t>(categoryId));
    return true;
}

// Takes the value unsigned so that the shift brings in zeros. A negative int32_t from
// PackCategoryItem converts to the same bits and gives back its item id, 0x8000 for example,
// unharmed.
void UnpackCategoryItem(uint32_t packed, int& categoryId, int& itemId)
{
    categoryId = static_cast<int>(packed & 0xFFFF);
    itemId = static_cast<int>(packed >> 16);
}

// Unlike PackCategoryItem this keeps 32 bits per id, so it relies on a 64-bit intptr_t. Category 3
// and item 5 give 0x0000000500000003. The casts through uint32_t stop a negative category id from
// being sign-extended over the item half.
intptr_t PackApplyIds(int categoryId, int itemId)
{
    return static_cast<intptr_t>((static_cast<uint64_t>(static_cast<uint32_t>(itemId)) << 32) |
                                 static_cast<uint32_t>(categoryId));
}

// Reverses PackApplyIds. Going back through uint32_t to int restores negative ids as well.
void UnpackApplyIds(intptr_t lParam, int& categoryId, int& itemId)
{
    const auto v = static_cast<uint64_t>(lParam);
    categoryId = static_cast<int>(static_cast<uint32_t>(v & 0xFFFFFFFFu));
    itemId = static_cast<int>(static_cast<uint32_t>(v >> 32));
}

// ---- Common skeleton ----

CListPane::CListPane(Kind kind) : m_Kind(std::move(kind)) {}

CListPane::~CListPane() = default;

// Has to be called before the pane is filled, since the cell size and margins are set here. The
// widgets are kept as plain pointers that the pane does not delete; the methods below cope with a
// null host, combo or list.
void CListPane::Init(IToolPaneHost* host, QComboBox* combo, DunmereListCtrl* list, std::vector<QWidget*> buttons,
                     QWidget* label)
{
    m_pHost = host;
    m_pCombo = combo;
    m_pList = list;
    m_Buttons = std::move(buttons);
    m_pLabel = label;
    if (m_pList) {
        m_pList->SetCellSize(m_Kind.cellWidth, m_Kind.cellHeight);
        m_pList->SetSpacing(1);
        m_pList->SetMargins(5, 5, 5, 5);
        m_pList->SetImageShadow(false, false);
    }
}

// Cells and records are dropped together, because the data of a cell is an index into m_Entries.
void CListPane::ClearList()
{
    if (m_pList)
        m_pList->DeleteAllItems();
    m_Entries.clear();
}

void CListPane::Empty()
{
    ClearList();
    if (m_pCombo) {
        // Blocked so that clearing the combo does not look like a new selection and start a
        // refresh in the middle of a reload.
        const QSignalBlocker block(m_pCombo);
        m_pCombo->clear();
    }
}

// Starts a refill without removing the old cells: the records go at once, while AddEntry
// overwrites the cells from index 0 and the destructor removes what is left over. Reusing cells
// saves deleting and laying them out again. Pass clearCombo as false where the combo is the
// selector and must survive.
CListPane::Refill::Refill(CListPane& pane, bool clearCombo) : m_Pane(pane)
{
    pane.m_Entries.clear();
    if (clearCombo && pane.m_pCombo) {
        const QSignalBlocker block(pane.m_pCombo);
        pane.m_pCombo->clear();
    }
    if (!pane.m_pList)
        return;
    // From here until the destructor, m_nRefilled is the number of cells written so far and also
    // the index of the next one.
    pane.m_nRefilled = 0;
    // Where emptying the list would have left it.
    pane.m_pList->horizontalScrollBar()->setValue(0);
    pane.m_pList->verticalScrollBar()->setValue(0);
}

// Runs on every way out of the filling method. An early return before the first AddEntry, as for a
// probe or a missing library, therefore leaves the list empty rather than showing stale cells.
CListPane::Refill::~Refill()
{
    DunmereListCtrl* list = m_Pane.m_pList;
    const int kept = m_Pane.m_nRefilled;
    // Back to -1, which makes AddEntry append at the end again outside a refill.
    m_Pane.m_nRefilled = -1;
    if (!list || kept < 0)
        return;
    if (kept == 0) {
        list->DeleteAllItems();
        return;
    }
    // The list is laid out once, with the last cell removed.
    for (int i = list->GetItemCount() - 1; i >= kept; --i)
        list->DeleteItem(i, i > kept);
}

// Writes the next cell of a refill, or appends one outside a refill, and stores the entry behind
// it. An entry is recorded only once its cell exists, so the two never drift apart.
void CListPane::AddEntry(const Entry& entry, QImage picture)
{
    if (!m_pList)
        return;
    QImage cell = std::move(picture);
    // DrawThinFrame addresses pixels as 32-bit values, so an image of another depth has to be left
    // without a frame.
    if (m_Kind.framed && !cell.isNull() && cell.depth() == 32)
        DrawThinFrame(cell);
    // During a refill GetItemCount() still includes old cells, so the position has to come from
    // the counter.
    const int index = m_nRefilled >= 0 ? m_nRefilled : m_pList->GetItemCount();
    if (CStripItem* reused = index < m_pList->GetItemCount() ? m_pList->GetItem(index) : nullptr) {
        // As a new cell: not chosen, and no press of the old entry turning
        // into a drag of the new one.
        reused->Deselect();
        if (reused->GetCapture() == reused)
            reused->ReleaseCapture(reused);
        // An index inside the list is reused. Otherwise a cell is inserted, and a result not above
        // the index counts as failure: nothing is recorded and the refill counter stays where it
        // is.
        reused->SetImage(cell);
    } else if (m_pList->InsertItem(index, std::string(), cell) <= index) {
        return;
    }
    if (m_nRefilled >= 0)
        ++m_nRefilled;
    // The cell holds the position of its record, so this must be set before push_back, while
    // size() is still that position.
    m_pList->SetItemData(index, static_cast<intptr_t>(m_Entries.size()));
    m_Entries.push_back(entry);
}

int CListPane::ComboIndex() const
{
    return m_pCombo ? m_pCombo->currentIndex() : -1;
}

// Gives 0 for a missing combo or an index out of range. Callers use 0 as "no choice": no theme for
// backgrounds and predefined pages, every image count for templates.
int CListPane::ComboData(int index) const
{
    if (!m_pCombo || index < 0 || index >= m_pCombo->count())
        return 0;
    return m_pCombo->itemData(index).toInt();
}

void CListPane::AddComboEntry(const std::string& text, int data)
{
    if (!m_pCombo)
        return;
    // Adding the first item to an empty QComboBox makes it current and would emit a change signal,
    // so signals are held back while the pane fills its own combo.
    const QSignalBlocker block(m_pCombo);
    m_pCombo->addItem(QString::fromStdString(text), data);
}

void CListPane::ShowFirstComboEntry()
{
    if (!HasComboEntries())
        return;
    const QSignalBlocker block(m_pCombo);
    m_pCombo->setCurrentIndex(0);
}

bool CListPane::HasComboEntries() const
{
    return m_pCombo && m_pCombo->count() > 0;
}

// False without a host. The result of the host is passed on unchanged.
bool CListPane::Post(uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return m_pHost && m_pHost->PostToMainView(message, wParam, lParam);
}

// A width or height that is not positive is replaced by that of the cell, so a page of unknown
// size still gets a usable picture size. Fractions are cut off.
QSize CListPane::FitToCell(int width, int height) const
{
    double w = width > 0 ? width : m_Kind.cellWidth;
    double h = height > 0 ? height : m_Kind.cellHeight;
    ScaleSizeToFit(w, h, m_Kind.cellWidth, m_Kind.cellHeight, true);
    return QSize(static_cast<int>(w), static_cast<int>(h));
}

bool CListPane::SetVisible(QWidget* widget, bool visible)
{
    // isVisibleTo() compares the widget's own state relative to its parent. With isVisible(), a
    // button in a pane that is itself hidden would always seem hidden and be reported as changed.
    if (!widget || widget->isVisibleTo(widget->parentWidget()) == visible)
        return false;
    widget->setVisible(visible);
    return true;
}

// Builds the menu from the table in m_Kind, pairing entry i with element i of MenuStates(); an
// entry for which there is no state is disabled. Null without a product view. The menu has no
// parent, so the caller owns it.
std::unique_ptr<QMenu> CListPane::BuildMenu()
{
    if (!ProductView())
        return nullptr;
    const std::vector<bool> enabled = MenuStates();
    auto menu = std::make_unique<QMenu>();
    for (size_t i = 0; i < m_Kind.menu.size(); ++i) {
        QAction* a = menu->addAction(AppText(m_Kind.menu[i].textKey));
        a->setData(m_Kind.menu[i].command);
        a->setEnabled(i < enabled.size() && enabled[i]);
    }
    return menu;
}

// Copies the record, so the choice remains valid when the list is refilled later. An index without
// an entry withdraws the choice, after which PostApply does nothing, even though the old record is
// still in m_Chosen.
bool CListPane::Choose(int index)
{
    const Entry* entry = EntryAt(index);
    m_bChosen = entry != nullptr;
    if (entry)
        m_Chosen = *entry;
    return m_bChosen;
}

void CListPane::Choose(const Entry& entry)
{
    m_Chosen = entry;
    m_bChosen = true;
}

// Sends the apply message of the pane with the mode as wParam and the packed choice as lParam.
// Without a valid choice nothing is sent.
void CListPane::PostApply(int mode)
{
    if (m_bChosen)
        Post(m_Kind.applyMessage, static_cast<uintptr_t>(mode), ApplyParam(m_Chosen));
}

void CListPane::OnDoubleClick(int index)
{
    if (index < 0)
        return;
    Choose(index);
    PostApply(m_Kind.doubleClickMode);
}

void CListPane::OnRightClick(int index, QPoint screen)
{
    if (index < 0 || !ProductView() || !m_pHost)
        return;
    // The choice is made before the menu runs, because OnMenuCommand applies m_Chosen and knows
    // nothing of the clicked index.
    Choose(index);
    std::unique_ptr<QMenu> menu = BuildMenu();
    if (!menu)
        return;
    // A result of 0 means that no command was picked.
    if (const int command = m_pHost->RunPaneMenu(*menu, screen))
        OnMenuCommand(command);
}

// Translates a command id into the mode of its table row: in the background pane 32982 posts mode
// 2. False tells the caller that the command belongs to another pane.
bool CListPane::OnMenuCommand(int command)
{
    for (const MenuItem& item : m_Kind.menu) {
        if (item.command == command) {
            PostApply(item.mode);
            return true;
        }
    }
    return false;
}

// Applies the first selected cell, whichever cell was clicked or chosen before. Nothing is sent
// without a selection.
void CListPane::OnApplyButton(int mode)
{
    if (!m_pList)
        return;
    const int index = m_pList->GetFirstSelected();
    if (index < 0)
        return;
    Choose(index);
    PostApply(mode);
}

// Looks up the record through the data of the cell rather than by the cell's index, and checks
// both ranges. The pointer refers into m_Entries and is void as soon as entries are added or
// cleared.
const CListPane::Entry* CListPane::EntryAt(int index) const
{
    if (!m_pList || index < 0 || index >= m_pList->GetItemCount())
        return nullptr;
    const intptr_t data = m_pList->GetItemData(index);
    if (data < 0 || data >= static_cast<intptr_t>(m_Entries.size()))
        return nullptr;
    return &m_Entries[static_cast<size_t>(data)];
}

// Starts a drag for the entry at index and returns the result of StartItemDrag, or 0 if there is
// no such entry, the pane's DragId refuses it, or the clipboard format is not registered by name.
uint32_t CListPane::OnBeginDrag(int index)
{
    const Entry* entry = EntryAt(index);
    if (!entry)
        return 0;
    CDragItemRecord record;
    if (!DragId(*entry, record.m_nId, record.m_strText))
        return 0;
    int format = -1;
    // The numeric format is found by comparing names, so the format string in the constructor of a
    // pane must match one of the DragFormatName() texts exactly.
    for (int f = 0; f < kDragFormatCount; ++f)
        if (DragFormatName(f) && std::string(DragFormatName(f)) == m_Kind.format)
            format = f;
    if (format < 0)
        return 0;
    record.m_nSourceWindow = DragWindowHandle(m_pList);
    record.m_nKind = m_Kind.dragKind;
    record.m_nExtra = 0;
    const int selected = m_pList->GetFirstSelected();
    const CStripItem* cell = selected >= 0 ? m_pList->GetItem(selected) : nullptr;
    // The drag picture comes from the first selected cell. Without a selection or an image a null
    // picture is passed on.
    const QImage* picture = cell && cell->HasImage() ? &cell->GetImage() : nullptr;
    return StartItemDrag(m_pList, record, format, picture);
}

// ---- Rendering panes ----

void CRenderingPane::Reload()
{
    Empty();
    // Resets the remembered ids, so that the next Refresh sees a change and fills the list from
    // the new product definition.
    Forget();
    CProductBaseView* view = ProductView();
    if (!view)
        return;
    m_Type = view->GetProductType();
    // The renderer draws from the content folder, as the product view's does.
    CProdDefType renderType = m_Type;
    // Set on a copy, because m_Type must keep the product's own value for the selection rules.
    renderType.m_render.SetValue(1);
    if (const CFramewrightApp* app = GetFramewrightApp())
        m_Renderer.SetContentFolders(CContentFolders::InDataFolder(app->m_strDataFolder));
    m_Renderer.SetProductType(renderType);
    m_Renderer.SetBackgroundColor(ToolBackground());
}

// False as well when the remembered spread id is not in the product definition, as after Forget().
bool CRenderingPane::TwoPages() const
{
    const CProdDefSpread* def = nullptr;
    if (m_Type.FindSpread(m_nSpreadId, def) != 0 || !def)
        return false;
    return m_Type.GetPagesPerSpread(def) == 2;
}

int CRenderingPane::SpreadCount() const
{
    CProductBaseView* view = ProductView();
    return view ? view->GetSpreadCount() : 0;
}

// Shows either the single button or the left and right pair, the pair when both pages have a
// template. Returns nonzero if a button changed, so that the caller can tell whether a new layout
// is needed.
int CRenderingPane::ShowApplyButtons()
{
    if (m_Buttons.size() < 3)
        return 0;
    const bool pair = m_nLeftTemplate > 0 && m_nRightTemplate > 0;
    int changed = 0;
    changed |= SetVisible(m_Buttons[0], !pair);
    changed |= SetVisible(m_Buttons[1], pair);
    changed |= SetVisible(m_Buttons[2], pair);
    return changed;
}

// Orders the themes and returns the first as the one to show: the preferred theme, then the
// catalogue's order, then the rest by id. Themes {2, 5, 9} with 5 preferred and catalogue order 9,
// 2, 5 give 5, 9, 2. The set must not be empty, since front() is read at the end; both callers
// return earlier in that case.
int CRenderingPane::ListThemes(const std::set<int>& themes, int preferred)
{
    std::vector<int> themeOrder;
    // A preferred theme that is not in the set is ignored, so a theme with nothing to show on this
    // spread cannot be selected.
    if (themes.count(preferred))
        themeOrder.push_back(preferred);
    std::shared_ptr<const CProdDef> catalogue = Catalogue();
    std::vector<int> byPosition;
    if (catalogue)
        catalogue->GetThemeIdsByPosition(byPosition);
    for (int t : byPosition)
        if (themes.count(t) && std::find(themeOrder.begin(), themeOrder.end(), t) == themeOrder.end())
            themeOrder.push_back(t);
    // Picks up themes that the catalogue does not list by position, or all of them if there is no
    // catalogue.
    for (int t : themes)
        if (std::find(themeOrder.begin(), themeOrder.end(), t) == themeOrder.end())
            themeOrder.push_back(t);
    for (int t : themeOrder) {
        CProdDefTheme record;
        if (catalogue && catalogue->GetTheme(t, record) == 0)
            AddComboEntry(TitleOf(record.m_title), t);
    }
    ShowFirstComboEntry();
    return themeOrder.front();
}

// ---- Backgrounds ----

CBackgroundListPane::CBackgroundListPane()
    : CRenderingPane({.cellWidth = 230,
                      .cellHeight = 230,
                      .format = "PqHomeClipboardFormat_Background",
                      .framed = true,
                      .dragKind = kDragKindBackground,
                      .applyMessage = viewmsg::kBackground,
                      .doubleClickMode = 3,
                      .menu = {{32981, "MENU_BACKGROUNDLIST_APPLY_LEFT", 1},
                               {32982, "MENU_BACKGROUNDLIST_APPLY_RIGHT", 2},
                               {32983, "MENU_BACKGROUNDLIST_APPLY_BOTH", 3},
                               {32984, "MENU_BACKGROUNDLIST_APPLY_ALL", 7}}})
{
}

// -1 differs from the 0 that Refresh uses when there is no spread, so even a view without a spread
// counts as a change afterwards.
void CBackgroundListPane::Forget()
{
    m_nSpreadId = m_nLeftTemplate = m_nRightTemplate = m_nLeftBackground = m_nRightBackground = -1;
}

// Returns 1 if there are backgrounds to offer, otherwise 0. A probe only asks this question, but
// it empties the list and the combo on the way; Fill then forgets the ids so that the next
// ordinary call fills them again.
int CBackgroundListPane::Refresh(int comboIndex, bool probe, bool force)
{
    int spreadId = 0, t1 = 0, t2 = 0, b1 = 0, b2 = 0;
    CProductBaseView* view = ProductView();
    if (CProdSpread* spread = view ? view->GetSpread() : nullptr) {
        spreadId = spread->GetSpreadDefId();
        t1 = spread->GetPageTemplateId(1);
        t2 = spread->GetPageTemplateId(2);
        b1 = spread->GetPageBackgroundId(1);
        b2 = spread->GetPageBackgroundId(2);
    }
    const bool changed = spreadId != m_nSpreadId || t1 != m_nLeftTemplate || t2 != m_nRightTemplate ||
                         b1 != m_nLeftBackground || b2 != m_nRightBackground;
    // Nothing relevant has moved, so the filled combo already answers whether there is something
    // to show.
    if (!changed && !probe && !force)
        return HasComboEntries() ? 1 : 0;
    m_nSpreadId = spreadId;
    m_nLeftTemplate = t1;
    m_nRightTemplate = t2;
    m_nLeftBackground = b1;
    m_nRightBackground = b2;
    // The theme must be read before Fill, whose Refill clears the combo. If no theme is chosen,
    // the one of the left page's background is taken, then that of the right page's.
    int theme = comboIndex >= 0 ? ComboData(comboIndex) : 0;
    if (theme == 0) {
        const CProdDefBackground* bg = nullptr;
        if (m_Type.FindBackground(b1, bg) == 0 && bg)
            theme = bg->m_theme.m_value;
        else if (m_Type.FindBackground(b2, bg) == 0 && bg)
            theme = bg->m_theme.m_value;
    }
    return Fill(theme, probe);
}

// Works in two passes: the first collects the usable backgrounds and their themes, the second
// draws those of the theme to show. A probe stops between them and so avoids the rendering.
int CBackgroundListPane::Fill(int theme, bool probe)
{
    const Refill refill(*this, true);
    m_ThemeOf.clear();
    // The ids are not forgotten here. Later calls with the same spread return 0 early, because the
    // combo stays empty.
    if (m_Type.m_classification.m_value == 5)
        return 0;
    CProductBaseView* view = ProductView();
    const CProdDefSpread* def = nullptr;
    if (m_nSpreadId <= 0 || m_Type.FindSpread(m_nSpreadId, def) != 0 || !def || !view) {
        Forget();
        return 0;
    }
    std::vector<int> order;
    m_Type.GetBackgroundIndicesByPosition(order);
    std::set<int> themes;
    for (int i : order) {
        const CProdDefBackground& bg = m_Type.m_backgrounds[static_cast<size_t>(i)];
        const int id = bg.m_id.m_value;
        if (bg.m_theme.m_value < 1)
            continue;
        // An empty list of allowed backgrounds means no restriction.
        if (def->m_allowedBackgrounds.GetCount() > 0 && !def->m_allowedBackgrounds.Contains(id))
            continue;
        // The two pages are tested separately, and a background is offered as soon as one of them
        // accepts it. A page without a template accepts none.
        const bool left =
            m_nLeftTemplate > 0 && view->CanApplyBackground(id, 1) && bg.AllowsTemplate(m_nLeftTemplate);
        const bool right =
            m_nRightTemplate > 0 && view->CanApplyBackground(id, 2) && bg.AllowsTemplate(m_nRightTemplate);
        if (!left && !right)
            continue;
        themes.insert(bg.m_theme.m_value);
        m_ThemeOf[id] = bg.m_theme.m_value;
    }
    if (themes.empty()) {
        Forget();
        return 0;
    }
    if (probe) {
        Forget();
        return 1;
    }
    // The shown theme can differ from the one asked for, so the second pass has to compare with
    // this result.
    const int shown = ListThemes(themes, theme);
    // The cells take the proportions of the left page, or of the right page if the left has no
    // template.
    const CProdDefTemplate* tmpl = nullptr;
    if (m_nLeftTemplate >= 1)
        m_Type.FindTemplate(m_nLeftTemplate, tmpl);
    else if (m_nRightTemplate > 0)
        m_Type.FindTemplate(m_nRightTemplate, tmpl);
    const QSize size = FitToCell(m_Type.GetPageWidth(tmpl, def), m_Type.GetPageHeight(tmpl, def));
    for (int i : order) {
        const CProdDefBackground& bg = m_Type.m_backgrounds[static_cast<size_t>(i)];
        auto it = m_ThemeOf.find(bg.m_id.m_value);
        if (it == m_ThemeOf.end() || it->second != shown)
            continue;
        m_Renderer.PrepareBitmap(size.width(), size.height());
        AddEntry({std::string(), 0, bg.m_id.m_value},
                 m_Renderer.RenderBackground(bg.m_id.m_value, size.width(), size.height()));
    }
    // Adds a last cell with background id 0 and no path, drawn by the renderer without a
    // background from the product. It appears under any theme, but not on spreads with fixed
    // templates.
    if (def->m_fixedTemplates.m_value == 0) {
        m_Renderer.PrepareBitmap(size.width(), size.height());
        AddEntry({std::string(), 0, 0}, m_Renderer.RenderBackground(0, size.width(), size.height()));
    }
    return 1;
}

bool CBackgroundListPane::DragId(const Entry& entry, int32_t& id, std::string&) const
{
    id = entry.b;
    return true;
}

// Applies a picture file that is not in the list. The entry carries the path with id 0, which
// tells it apart from the last list cell, whose path is empty.
void CBackgroundListPane::ApplyPictureAsBackground(const std::string& path, int mode)
{
    Choose({path, 0, 0});
    PostApply(mode);
}

// The order must follow the menu table in the constructor: left, right, both, all. Applying to all
// needs at least two spreads.
std::vector<bool> CBackgroundListPane::MenuStates() const
{
    const bool left = m_nLeftTemplate > 0;
    const bool right = m_nRightTemplate > 0 && TwoPages();
    return {left, right, left && right, SpreadCount() >= 2};
}

// ---- Predefined pages ----

CPredefPageListPane::CPredefPageListPane()
    : CRenderingPane({.cellWidth = 230,
                      .cellHeight = 230,
                      .format = "PqHomeClipboardFormat_PredefPage",
                      .framed = true,
                      .dragKind = kDragKindPredefPage,
                      .applyMessage = viewmsg::kPredefPage,
                      .doubleClickMode = 8,
                      .menu = {{33001, "MENU_PREDEF_PAGELIST_APPLY_LEFT", 1},
                               {33002, "MENU_PREDEF_PAGELIST_APPLY_RIGHT", 2},
                               {33003, "MENU_PREDEF_PAGELIST_APPLY_BOTH", 3},
                               {33004, "MENU_PREDEF_PAGELIST_APPLY_ALL", 7}}})
{
}

void CPredefPageListPane::Forget()
{
    m_nSpreadId = m_nPredefSpread = m_nLeftPage = m_nRightPage = m_nLeftTemplate = m_nRightTemplate = -1;
}

// The predefined content is replaced only if there is a view. Without one the old content stays in
// place, but Fill returns before reading it.
void CPredefPageListPane::Reload()
{
    CRenderingPane::Reload();
    if (CProductBaseView* view = ProductView())
        m_Predef = view->GetPredefProd();
}

int CPredefPageListPane::Refresh(int comboIndex, bool probe, bool force)
{
    int predefSpread = 0, p1 = 0, p2 = 0, t1 = 0, t2 = 0, spreadId = 0;
    int b1 = 0, b2 = 0;
    CProductBaseView* view = ProductView();
    if (CProdSpread* spread = view ? view->GetSpread() : nullptr) {
        predefSpread = spread->m_predefSpreadId;
        spreadId = spread->GetSpreadDefId();
        p1 = spread->GetPagePredefPageId(1);
        p2 = spread->GetPagePredefPageId(2);
        t1 = spread->GetPageTemplateId(1);
        t2 = spread->GetPageTemplateId(2);
        b1 = spread->GetPageBackgroundId(1);
        b2 = spread->GetPageBackgroundId(2);
    }
    // The spread definition and the backgrounds are not compared. The backgrounds are read merely
    // to find a theme when neither the combo nor the templates supply one.
    const bool changed = predefSpread != m_nPredefSpread || p1 != m_nLeftPage || p2 != m_nRightPage ||
                         t1 != m_nLeftTemplate || t2 != m_nRightTemplate;
    if (!changed && !probe && !force)
        return HasComboEntries() ? 1 : 0;
    m_nPredefSpread = predefSpread;
    m_nSpreadId = spreadId;
    m_nLeftPage = p1;
    m_nRightPage = p2;
    m_nLeftTemplate = t1;
    m_nRightTemplate = t2;
    int theme = comboIndex >= 0 ? ComboData(comboIndex) : 0;
    const CProdDefTemplate* tmpl = nullptr;
    const CProdDefBackground* bg = nullptr;
    // The steps run from the most to the least telling source, and each applies only while no
    // theme is known: left template, right template, left background, right background.
    if (theme == 0 && m_Type.FindTemplate(t1, tmpl) == 0 && tmpl)
        theme = tmpl->m_theme.m_value;
    if (theme == 0 && m_Type.FindTemplate(t2, tmpl) == 0 && tmpl)
        theme = tmpl->m_theme.m_value;
    if (theme == 0 && m_Type.FindBackground(b1, bg) == 0 && bg)
        theme = bg->m_theme.m_value;
    if (theme == 0 && m_Type.FindBackground(b2, bg) == 0 && bg)
        theme = bg->m_theme.m_value;
    return Fill(theme, probe);
}

// Collects the pages that fit the spread together with their themes, then draws those of the shown
// theme. A page can belong to two themes, that of its template and that of its background.
int CPredefPageListPane::Fill(int theme, bool probe)
{
    const Refill refill(*this, true);
    if (m_Type.m_classification.m_value == 5 || !ProductView()) {
        Forget();
        return 0;
    }
    const CProdDefPredefSpread* predefSpread = nullptr;
    // Stays null if the spread has no predefined spread or it is not found; the test of allowed
    // pages below is then skipped.
    if (m_nPredefSpread > 0)
        m_Predef.FindSpread(m_nPredefSpread, predefSpread);
    const CProdDefSpread* def = nullptr;
    // May also stay null, in which case pages are not checked against the spread definition.
    m_Type.FindSpread(m_nSpreadId, def);
    std::set<int> themes;
    // 0 stands for no theme. Pages with neither theme are left out, as no combo entry would lead
    // to them.
    struct PageThemes {
        int templateTheme = 0, backgroundTheme = 0;
    };
    std::map<int, PageThemes> pageThemes;
    for (const CProdDefPredefPage& page : m_Predef.m_pages) {
        const CProdDefTemplate* tmpl = nullptr;
        if (page.m_templateId.m_value < 1 || m_Type.FindTemplate(page.m_templateId.m_value, tmpl) != 0 || !tmpl)
            continue;
        PageThemes t;
        t.templateTheme = tmpl->m_theme.m_value;
        const CProdDefBackground* bg = nullptr;
        if (m_Type.FindBackground(page.m_background.m_value, bg) == 0 && bg)
            t.backgroundTheme = bg->m_theme.m_value;
        if (t.templateTheme < 1 && t.backgroundTheme < 1)
            continue;
        // A page is dropped only if the predefined spread takes it at neither position.
        if (predefSpread && !predefSpread->AllowsPage(page.m_id.m_value, 1) &&
            !predefSpread->AllowsPage(page.m_id.m_value, 2))
            continue;
        if (def && !SpreadTakesPredefPage(m_Type, *def, page))
            continue;
        if (t.templateTheme > 0)
            themes.insert(t.templateTheme);
        if (t.backgroundTheme >= 1)
            themes.insert(t.backgroundTheme);
        // With template theme 4 and background theme 9, both themes enter the combo and the page
        // is listed under either one.
        pageThemes[page.m_id.m_value] = t;
    }
    if (themes.empty()) {
        Forget();
        return 0;
    }
    if (probe) {
        Forget();
        return 1;
    }
    const int shown = ListThemes(themes, theme);
    for (const CProdDefPredefPage& page : m_Predef.m_pages) {
        auto it = pageThemes.find(page.m_id.m_value);
        if (it == pageThemes.end() || (it->second.templateTheme != shown && it->second.backgroundTheme != shown))
            continue;
        const CProdDefTemplate* tmpl = nullptr;
        m_Type.FindTemplate(page.m_templateId.m_value, tmpl);
        // Measured per page, since the templates of a theme can differ in size.
        const QSize size = FitToCell(m_Type.GetPageWidth(tmpl, def), m_Type.GetPageHeight(tmpl, def));
        m_Renderer.PrepareBitmap(size.width(), size.height());
        AddEntry({std::string(), shown, page.m_id.m_value},
                 m_Renderer.RenderTemplate(page.m_templateId.m_value, page.m_background.m_value, size.width(),
                                           size.height()));
    }
    return 1;
}

int CPredefPageListPane::ShowApplyButtons()
{
    int changed = CRenderingPane::ShowApplyButtons();
    // With one theme there is nothing to choose, so the combo and its label are hidden.
    const bool themes = m_pCombo && m_pCombo->count() > 1;
    changed |= SetVisible(m_pCombo, themes);
    changed |= SetVisible(m_pLabel, themes);
    return changed;
}

bool CPredefPageListPane::DragId(const Entry& entry, int32_t& id, std::string&) const
{
    id = entry.b;
    return true;
}

std::vector<bool> CPredefPageListPane::MenuStates() const
{
    // The spread definition is the current predefined spread's.
    bool two = TwoPages();
    const CProdDefPredefSpread* ps = nullptr;
    if (m_Predef.FindSpread(m_nPredefSpread, ps) == 0 && ps) {
        const CProdDefSpread* def = nullptr;
        two = m_Type.FindSpread(ps->m_spreadId.m_value, def) == 0 && def && m_Type.GetPagesPerSpread(def) == 2;
    }
    const bool left = m_nLeftTemplate > 0;
    const bool right = m_nRightTemplate > 0 && two;
    return {left, right, left && right, SpreadCount() >= 2};
}

// ---- Templates ----

CTemplateListPane::CTemplateListPane()
    : CRenderingPane({.cellWidth = 110,
                      .cellHeight = 110,
                      .format = "PqHomeClipboardFormat_Template",
                      .framed = true,
                      .dragKind = kDragKindTemplate,
                      .applyMessage = viewmsg::kTemplate,
                      .doubleClickMode = 3,
                      .menu = {{32998, "MENU_TEMPLATELIST_APPLY_SELECTED", 8},
                               {32999, "MENU_TEMPLATELIST_APPLY_BOTH", 3},
                               {33000, "MENU_TEMPLATELIST_APPLY_ALL", 7}}})
{
}

void CTemplateListPane::Forget()
{
    m_nSpreadId = m_nLeftTemplate = m_nRightTemplate = -1;
}

int CTemplateListPane::Refresh(int, bool probe, bool force)
{
    int spreadId = 0, t1 = 0, t2 = 0;
    CProductBaseView* view = ProductView();
    if (CProdSpread* spread = view ? view->GetSpread() : nullptr) {
        spreadId = spread->GetSpreadDefId();
        t1 = spread->GetPageTemplateId(1);
        t2 = spread->GetPageTemplateId(2);
    }
    // Comparing the spread definition is enough for the list, because Fill does not select by the
    // templates now on the pages.
    if (spreadId == m_nSpreadId && !probe && !force)
        return HasComboEntries() ? 1 : 0;
    m_nSpreadId = spreadId;
    m_nLeftTemplate = t1;
    m_nRightTemplate = t2;
    // Takes the image count straight from the combo, not from the index parameter. The argument is
    // evaluated before Fill clears the combo.
    return Fill(ComboData(ComboIndex()), probe);
}

// Lists the templates the spread allows, filtered by their number of images; 0 shows all. The
// combo offers the counts that occur, so for {1, 2, 4} it holds 0, 1, 2, 4, and a filter of 2
// selects the third entry.
int CTemplateListPane::Fill(int countFilter, bool probe)
{
    const Refill refill(*this, true);
    const CProdDefSpread* def = nullptr;
    if (m_Type.m_classification.m_value == 5 || !ProductView() || m_nSpreadId <= 0 ||
        m_Type.FindSpread(m_nSpreadId, def) != 0 || !def) {
        Forget();
        return 0;
    }
    std::set<int> counts;
    std::map<int, int> countOf;
    for (const CProdDefTemplate& t : m_Type.m_templates) {
        if (def->m_allowedTemplates.GetCount() > 0 && !def->m_allowedTemplates.Contains(t.m_id.m_value))
            continue;
        // Cover templates go with cover spreads only, and inner ones with inner spreads.
        if (t.m_isCover.m_value != def->m_isCover.m_value)
            continue;
        const int n = t.CountImageItems(0);
        counts.insert(n);
        countOf[t.m_id.m_value] = n;
    }
    // Must be tested before the 0 for "all" is inserted, after which the set is never empty.
    if (counts.empty()) {
        Forget();
        return 0;
    }
    if (probe) {
        Forget();
        return 1;
    }
    // A count chosen on another spread may not occur here; the filter then falls back to all
    // templates instead of showing an empty list.
    if (!counts.count(countFilter))
        countFilter = 0;
    counts.insert(0);
    for (int n : counts) {
        if (n == 0) {
            AddComboEntry(AppText("TOOLVIEW_TEMPLATES_LABEL_ALL_IMAGES").toStdString(), 0);
        } else {
            AddComboEntry(std::to_string(n) + " " + AppText("TOOLVIEW_TEMPLATES_LABEL_IMAGES").toStdString(), n);
        }
        // The entry just added is the last one, hence count() - 1. Signals are blocked because
        // this selection restores the filter and is not a new choice.
        if (n == countFilter && m_pCombo) {
            const QSignalBlocker block(m_pCombo);
            m_pCombo->setCurrentIndex(m_pCombo->count() - 1);
        }
    }
    std::vector<int> order;
    m_Type.GetTemplateIndicesByPosition(order);
    for (int i : order) {
        const CProdDefTemplate& t = m_Type.m_templates[static_cast<size_t>(i)];
        auto it = countOf.find(t.m_id.m_value);
        // Templates without images have count 0 and so appear only when everything is shown.
        if (it == countOf.end() || (countFilter > 0 && it->second != countFilter))
            continue;
        const QSize size = FitToCell(m_Type.GetPageWidth(&t, def), m_Type.GetPageHeight(&t, def));
        m_Renderer.PrepareBitmap(size.width(), size.height());
        // The template id is in the first number and the image count in the second, unlike the
        // other rendering panes, which keep the id to apply in the second. DragId depends on this.
        AddEntry({std::string(), t.m_id.m_value, it->second},
                 m_Renderer.RenderTemplate(t.m_id.m_value, 0, size.width(), size.height()));
    }
    return 1;
}

bool CTemplateListPane::DragId(const Entry& entry, int32_t& id, std::string&) const
{
    id = entry.a;
    return true;
}

// Three states for the three menu rows: selected, both, all. The first is always available.
std::vector<bool> CTemplateListPane::MenuStates() const
{
    const bool both = m_nLeftTemplate > 0 && m_nRightTemplate > 0 && TwoPages();
    return {true, both, SpreadCount() >= 2};
}

// ---- Library panes ----

int CLibraryPane::RefreshFromCombo(bool probe)
{
    // The combo data is the category id, which ShowCategory looks up in the library.
    const int index = ComboIndex();
    if (!HasComboEntries() || index < 0)
        return 0;
    return ShowCategory(ComboData(index), probe);
}

// Fills the combo and leaves the list empty. As signals are blocked while the first entry is
// selected, the caller has to follow with RefreshFromCombo to see any cells.
void CLibraryPane::ListCategories(const std::vector<std::pair<std::string, int>>& categories)
{
    Empty();
    for (const auto& [title, id] : categories)
        AddComboEntry(title, id);
    ShowFirstComboEntry();
}

// ---- Effects ----

CEffectListPane::CEffectListPane()
    : CLibraryPane({.cellWidth = 230,
                    .cellHeight = 230,
                    .format = "PqHomeClipboardFormat_Effect",
                    .framed = false,
                    .dragKind = kDragKindEffect,
                    .applyMessage = viewmsg::kEffect,
                    .doubleClickMode = 1,
                    .menu = {{33005, "MENU_EFFECTLIST_APPLY_SELECTED", 1}, {33006, "MENU_EFFECTLIST_APPLY_PAGE", 2}}})
{
}

void CEffectListPane::Reload()
{
    // The temporary library pointer lives until the end of this statement, long enough for the
    // titles and ids to be copied out.
    ListCategories(FilledCategories(EffectLibrary().get()));
}

// Effect ids are looked up within a category, so the key needs both. The colon keeps category 1,
// effect 23 apart from category 12, effect 3.
static std::string EffectKey(int categoryId, int effectId)
{
    return std::to_string(categoryId) + ":" + std::to_string(effectId);
}

// Returns the cached preview or makes and caches a new one. The failed pointer must not be null,
// as it is written at once. Failures are not cached here; FillStep keeps its own record of them.
QImage CEffectListPane::MakePreview(int categoryId, int effectId, bool* failed)
{
    *failed = false;
    const std::string key = EffectKey(categoryId, effectId);
    auto it = m_Cache.find(key);
    if (it != m_Cache.end())
        return it->second;
    std::shared_ptr<const CEffectLib> lib = EffectLibrary();
    CEffectLibEffect effect;
    if (!lib || lib->GetEffect(effectId, categoryId, effect) < 0) {
        *failed = true;
        return {};
    }
    const QRgb background = ArgbFromColorRef(ToolBackground(), 255);
    QImage preview = effect.CreatePreview(m_Kind.cellWidth, m_Kind.cellHeight, background,
                                          CEffectLibEffect::SharedPreviewBackdrop());
    if (preview.isNull()) {
        *failed = true;
        return {};
    }
    m_Cache[key] = preview;
    return preview;
}

// Shows one category and leaves the combo alone, since it is the selector. Previews not yet cached
// are made on the spot. A probe returns 1 for a category with effects but leaves the list empty.
int CEffectListPane::ShowCategory(int categoryId, bool probe)
{
    const Refill refill(*this, false);
    std::shared_ptr<const CEffectLib> lib = EffectLibrary();
    CEffectLibCategory category;
    if (!lib || lib->GetCategoryById(categoryId, category) < 0 || category.m_effects.empty())
        return 0;
    if (probe)
        return 1;
    for (const CEffectLibEffect& e : category.m_effects) {
        bool failed = false;
        const QImage preview = MakePreview(categoryId, e.m_id.m_value, &failed);
        // An effect that cannot be drawn gets no cell. The result is still 1, because it depends
        // on the category having effects.
        if (failed)
            continue;
        AddEntry({std::string(), categoryId, e.m_id.m_value}, preview.convertToFormat(QImage::Format_ARGB32));
    }
    return 1;
}

// Makes at most one missing preview per call, so that the work can be spread over many short
// steps. Returns 1 after an attempt and 0 when none is left: with three effects, one cached and
// one failing, two calls give 1 and the third gives 0.
int CEffectListPane::FillStep()
{
    std::shared_ptr<const CEffectLib> lib = EffectLibrary();
    if (!lib)
        return 0;
    for (int i = 0; i < lib->GetCategoryCount(); ++i) {
        const CEffectLibCategory* c = lib->GetCategoryAt(i);
        if (!c)
            continue;
        for (const CEffectLibEffect& e : c->m_effects) {
            const std::string key = EffectKey(c->m_id.m_value, e.m_id.m_value);
            if (m_Cache.count(key) || m_Failed.count(key))
                continue;
            bool failed = false;
            MakePreview(c->m_id.m_value, e.m_id.m_value, &failed);
            if (failed)
                m_Failed.insert(key);
            return 1;
        }
    }
    return 0;
}

bool CEffectListPane::DragId(const Entry& entry, int32_t& id, std::string&) const
{
    // The record keeps its 16-bit halves: ids beyond them are not dragged.
    return PackCategoryItem(entry.a, entry.b, id);
}

// ---- Symbols ----

CSymbolListPane::CSymbolListPane()
    : CLibraryPane({.cellWidth = 70,
                    .cellHeight = 70,
                    .format = "PqHomeClipboardFormat_Symbol",
                    .framed = false,
                    .dragKind = kDragKindSymbol,
                    .applyMessage = viewmsg::kSymbol,
                    .doubleClickMode = 3,
                    .menu = {{32971, "MENU_SYMBOLLIST_APPLY_TOP", 1},
                             {32972, "MENU_SYMBOLLIST_APPLY_BOTTOM", 2},
                             {32973, "MENU_SYMBOLLIST_APPLY_BOTH", 3},
                             {32974, "MENU_SYMBOLLIST_APPLY_ALL", 7}}})
{
}

void CSymbolListPane::Reload()
{
    ListCategories(FilledCategories(CProdSpreadState::GetSymbolLibrary().get()));
}

// Works like the effect pane's method, but the cache is keyed by file path, so symbols that share
// a file load it once.
int CSymbolListPane::ShowCategory(int categoryId, bool probe)
{
    const Refill refill(*this, false);
    std::shared_ptr<const CSymbolLib> lib = CProdSpreadState::GetSymbolLibrary();
    CSymbolLibCategory category;
    if (!lib || lib->GetCategoryById(categoryId, category) < 0 || category.m_symbols.empty())
        return 0;
    if (probe)
        return 1;
    for (const CSymbolLibSymbol& s : category.m_symbols) {
        const std::string path = s.GetFilePath().string();
        if (path.empty())
            continue;
        auto it = m_Cache.find(path);
        if (it == m_Cache.end()) {
            // The picture is loaded at cell size and cached that way, so a changed cell size would
            // need an empty cache.
            QImage picture = LoadImageScaled(path, m_Kind.cellWidth, m_Kind.cellHeight, true);
            if (picture.isNull())
                continue;
            it = m_Cache.emplace(path, picture).first;
        }
        AddEntry({path, categoryId, s.m_id.m_value}, it->second);
    }
    return 1;
}

// Loads at most one symbol picture per call and returns 0 when none is left. Files that failed are
// remembered, so that they do not hold up the following ones.
int CSymbolListPane::FillStep()
{
    std::shared_ptr<const CSymbolLib> lib = CProdSpreadState::GetSymbolLibrary();
    if (!lib)
        return 0;
    for (int i = 0; i < lib->GetCategoryCount(); ++i) {
        const CSymbolLibCategory* c = lib->GetCategoryAt(i);
        if (!c)
            continue;
        for (const CSymbolLibSymbol& s : c->m_symbols) {
            const std::string path = s.GetFilePath().string();
            if (path.empty() || m_Cache.count(path) || m_Failed.count(path))
                continue;
            QImage picture = LoadImageScaled(path, m_Kind.cellWidth, m_Kind.cellHeight, true);
            if (picture.isNull())
                m_Failed.insert(path);
            else
                m_Cache[path] = picture;
            return 1;
        }
    }
    return 0;
}

int CSymbolListPane::ShowApplyButtons()
{
    CProductBaseView* view = ProductView();
    CProdSpread* spread = view ? view->GetSpread() : nullptr;
    // Without a spread or both buttons, visibility is left as it is and 1 is returned.
    if (!spread || m_Buttons.size() < 2)
        return 1;
    int changed = 0;
    // The first button follows the upper symbol picture of the spread and the second the lower
    // one, by the same names that MenuStates checks.
    changed |= SetVisible(m_Buttons[0], spread->HasPictureNamed("symbol_up", -1));
    changed |= SetVisible(m_Buttons[1], spread->HasPictureNamed("symbol_down", -1));
    return changed;
}

bool CSymbolListPane::DragId(const Entry& entry, int32_t& id, std::string& text) const
{
    // A symbol is dropped by its file.
    id = 0;
    text = entry.path;
    return true;
}

std::vector<bool> CSymbolListPane::MenuStates() const
{
    CProductBaseView* view = ProductView();
    CProdSpread* spread = view ? view->GetSpread() : nullptr;
    const bool up = spread && spread->HasPictureNamed("symbol_up", -1);
    const bool down = spread && spread->HasPictureNamed("symbol_down", -1);
    // Applying to all does not depend on the current spread having a symbol picture: it needs two
    // spreads and at least one symbol frame counted by the view.
    const bool all = view && view->GetSpreadCount() >= 2 && view->CountSymbolFrames() >= 1;
    return {up, down, up && down, all};
}

} // namespace fw
