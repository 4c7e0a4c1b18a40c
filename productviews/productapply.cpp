// Putting the tool panel's content on the product: the apply messages of the
// panes, the photo list and the editor, and the walks over every spread.
#include "productviews/productbaseview.h"

#include "app/mainframe.h"
#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "controls/appaccess.h"
#include "controls/dlgmessagebox.h"
#include "controls/dunmerelistctrl.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "platform/qt/postmessage.h"
#include "productviews/photolistaccess.h"
#include "productviews/productviewmessages.h"
#include "productviews/toolview.h"
#include "spread/prodspreadstate.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"

#include <QApplication>
#include <QCursor>

#include <filesystem>

namespace fw {

namespace fs = std::filesystem;

namespace {

// Turns the editor's change notices off for a handler's single-spread steps.
class NoticesOff {
public:
    // Accepts a null spread, which turns the guard into a no-op. The pointer is borrowed, so the
    // spread has to outlive the guard or the On() call.
    explicit NoticesOff(CProdSpread* spread) : m_spread(spread)
    {
        if (m_spread)
            m_spread->SetNotificationSwitch(0);
    }
    // Covers every way out of a handler, early returns included. After an explicit On() the
    // pointer is already null and this does nothing.
    ~NoticesOff() { On(); }
    void On()
    {
        if (m_spread)
            m_spread->SetNotificationSwitch(1);
        // Forgetting the spread makes a second On() harmless: the destructor can't switch notices
        // on again after a handler has already done so.
        m_spread = nullptr;
    }

private:
    CProdSpread* m_spread;
};

// True for regular files alone, so a folder or an empty path gives false. The error_code overload
// turns a failing lookup into false instead of an exception.
bool FileExists(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec);
}

} // namespace

// A panel set in m_pToolPanel wins; otherwise the main frame's tool view is used. The result is
// null when the window is no CMainFrame or its tool view is of another type, so callers test it.
CToolView* CProductBaseView::GetToolPanel() const
{
    if (m_pToolPanel)
        return m_pToolPanel;
    auto* frame = qobject_cast<CMainFrame*>(window());
    return frame ? dynamic_cast<CToolView*>(frame->GetToolView()) : nullptr;
}

// Counts on the spread nodes, so no spread has to be selected for it.
int CProductBaseView::CountSymbolFrames()
{
    int count = 0;
    for (int i = 0; i < GetSpreadCount(); ++i)
        count += CountSpreadSymbols(GetSpreadNode(i));
    return count;
}

// Page 2 needs a spread definition with two pages. Id 0 stands for a background given by file name
// and needs a page of free layout; any other id passes. So id 12 is accepted on page 1 of any
// layout, id 0 there just with kLayoutFree.
bool CProductBaseView::CanApplyBackground(int backgroundId, int page)
{
    CProdSpread* spread = GetSpread();
    if (!spread)
        return false;
    const CProdDefSpread* def = spread->GetSpreadDef();
    if (page == 2 && (!def || m_ProductType.GetPagesPerSpread(def) != 2))
        return false;
    return backgroundId != 0 || spread->GetLayoutStyle(page) == kLayoutFree;
}

// Starts from the current page but leaves it when it has no template. With page 1 current and
// template ids 0 and 7 the result is 2; on a spread of one page the last line brings it back to 1.
int CProductBaseView::CurrentApplyPage()
{
    CProdSpread* spread = GetSpread();
    if (!spread)
        return 1;
    int page = spread->GetCurrentPage();
    if (page == 1 && spread->GetPageTemplateId(1) < 1)
        page = 2;
    else if (page == 2 && spread->GetPageTemplateId(2) <= 0)
        page = 1;
    const CProdDefSpread* def = spread->GetSpreadDef();
    return def && m_ProductType.GetPagesPerSpread(def) == 2 ? page : 1;
}

// The bits of mode add up: 1 is page 1, 2 is page 2, 16 the current page, 4 all spreads and 8
// stretch. Mode 20 thus sets the current page and then walks the whole product. The background
// itself comes from the tool panel, not from the message.
void CProductBaseView::OnApplyBackground(uintptr_t wParam, intptr_t)
{
    const int mode = static_cast<int>(wParam);
    CToolView* tools = GetToolPanel();
    CProdSpread* spread = GetSpread();
    if (!tools || !spread)
        return;
    BackgroundSelection selection;
    tools->GetBackgroundSelection(selection);
    const int stretch = (mode & 8) ? 1 : 0;
    NoticesOff off(spread);
    if (mode & 1)
        spread->ApplyBackground(1, selection.backgroundId, selection.name, stretch);
    if (mode & 2)
        spread->ApplyBackground(2, selection.backgroundId, selection.name, stretch);
    if (mode & 16)
        spread->ApplyBackground(CurrentApplyPage(), selection.backgroundId, selection.name, stretch);
    // The guard ends before the walk below, because WalkSpreads turns notices off and on by
    // itself.
    off.On();
    RefreshCurrentSpread();
    if (mode & 4)
        ApplyBackgroundToAll(selection.backgroundId, selection.name, false, stretch);
    SetModifiedState(2);
    update();
}

// Bits 1, 2 and 4 mean the same as in OnApplyBackground, but here 8 is the current page and not
// stretch. The template id travels in lParam.
void CProductBaseView::OnApplyTemplate(uintptr_t wParam, intptr_t lParam)
{
    const int mode = static_cast<int>(wParam);
    const int templateId = static_cast<int>(lParam);
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    NoticesOff off(spread);
    if (mode & 1)
        spread->ApplyTemplate(1, templateId);
    if (mode & 2)
        spread->ApplyTemplate(2, templateId);
    if (mode & 8)
        spread->ApplyTemplate(CurrentApplyPage(), templateId);
    off.On();
    RefreshCurrentSpread();
    // The flag true selects the template branch, which uses neither the name nor the stretch
    // value; hence the empty string and the 0.
    if (mode & 4)
        ApplyBackgroundToAll(templateId, std::string(), true, 0);
    SetModifiedState(2);
    update();
}

// The mode bits are those of OnApplyTemplate: 1 and 2 for a page, 8 for the current page, 4 for
// all spreads.
void CProductBaseView::OnApplyPredefPage(uintptr_t wParam, intptr_t lParam)
{
    const int mode = static_cast<int>(wParam);
    const int predefPageId = static_cast<int>(lParam);
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    NoticesOff off(spread);
    if (mode & 1)
        spread->ApplyPredefinedPage(1, predefPageId);
    if (mode & 2)
        spread->ApplyPredefinedPage(2, predefPageId);
    if (mode & 8)
        spread->ApplyPredefinedPage(CurrentApplyPage(), predefPageId);
    off.On();
    // The walk refreshes each spread it selects, so a refresh of its own is needed just when there
    // is no walk.
    if (mode & 4)
        ApplyPredefinedPageToAll(predefPageId);
    else
        RefreshCurrentSpread();
    SetModifiedState(2);
    OnSpreadChanged();
    update();
}

// Bit 1 fills the frame "symbol_up", bit 2 "symbol_down", and 4 goes on to all spreads. Bit 8
// changes the source: the file comes from the selected symbol frame, and the library ids in lParam
// are ignored.
void CProductBaseView::OnApplySymbol(uintptr_t wParam, intptr_t ids)
{
    const int mode = static_cast<int>(wParam);
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    std::string file;
    if (mode & 8) {
        CProdCtrl* selected = spread->PeekSelected();
        if (selected && selected->IsSymbol() && !selected->IsEmpty()) {
            file = selected->GetOriginalFileName();
            // The original file is preferred; when it is gone, the frame's current file name
            // serves instead.
            if (!FileExists(file))
                file = selected->GetFileName();
        }
    } else {
        int categoryId = 0, symbolId = 0;
        UnpackApplyIds(ids, categoryId, symbolId);
        std::shared_ptr<const CSymbolLib> lib = CProdSpreadState::GetSymbolLibrary();
        CSymbolLibSymbol symbol;
        if (!lib || lib->GetSymbol(symbolId, categoryId, symbol) < 0)
            return;
        file = symbol.GetFilePath().string();
    }
    // Also ends the case where bit 8 was set but no filled symbol frame is selected: file is then
    // still empty, and nothing has been changed yet.
    if (!FileExists(file))
        return;
    const bool two = spread->GetSpreadDef() && m_ProductType.GetPagesPerSpread(spread->GetSpreadDef()) == 2;
    bool missed = false;
    NoticesOff off(spread);
    // Tries the current page first and, on spreads of two pages, the other one. With page 2
    // current and the named frame just on page 1, the symbol lands on page 1. If neither page has
    // the frame, missed is set.
    auto place = [&](const char* name) {
        int page = spread->GetCurrentPage();
        if (!spread->HasPictureNamed(name, page) && two)
            page = page == 1 ? 2 : 1;
        if (spread->HasPictureNamed(name, page))
            spread->SetPictureByName(name, file, page);
        else
            missed = true;
    };
    if (mode & 1)
        place("symbol_up");
    if (mode & 2)
        place("symbol_down");
    off.On();
    // A frame missing on the shown spread is reported just for a single-spread apply; across all
    // spreads it is passed over silently.
    if (mode & 4) {
        ApplySymbolsToAll(file);
    } else {
        if (missed)
            AskUser("PRODUCTVIEW_CANNOT_APPLY_SYMBOL_BODY", "PRODUCTVIEW_CANNOT_APPLY_SYMBOL_HEAD", 0);
        RefreshCurrentSpread();
    }
    SetModifiedState(2);
    update();
}

// Bit 1 is for one picture frame, bit 2 for the current page. Ids of 0 skip the library lookup and
// hand effect 0 of category 0 to the frames; other ids must be found in the library or nothing
// happens.
void CProductBaseView::OnApplyEffect(uintptr_t wParam, intptr_t ids)
{
    const int mode = static_cast<int>(wParam);
    CProdSpread* spread = GetSpread();
    if (!spread)
        return;
    int categoryId = 0, effectId = 0;
    if (ids != 0) {
        UnpackApplyIds(ids, categoryId, effectId);
        const CEffectLibStore* store = CProdSpreadThumb::GetEffectLibrary();
        std::shared_ptr<const CEffectLib> lib = store ? store->Get() : nullptr;
        CEffectLibEffect effect;
        if (!lib || lib->GetEffect(effectId, categoryId, effect) < 0)
            return;
    }
    NoticesOff off(spread);
    // Without a selected picture, or with a symbol selected, the spread's picture is taken if it
    // has exactly one. Selecting it also moves the current page, which the page-wide apply below
    // then uses.
    if (mode & 1) {
        CProdPict* pict = spread->GetSelectedPict();
        if ((!pict || pict->IsSymbol()) && spread->CountPictures(false) == 1) {
            pict = spread->GetFirstPicture(false);
            if (pict) {
                spread->Select(pict);
                spread->SetCurrentPage(spread->GetPageOfCtrlId(pict->GetId()));
            }
        }
        if (pict && !pict->IsSymbol())
            pict->SetEffect(effectId, categoryId);
    }
    if (mode & 2)
        spread->ApplyEffect(effectId, categoryId, spread->GetCurrentPage());
    off.On();
    RefreshCurrentSpread();
    SetModifiedState(2);
    update();
}

// ---- Walking all spreads ----

template <class Step>
void CProductBaseView::WalkSpreads(Step&& step)
{
    // The step receives the index and node of a spread but no open spread: it must call
    // SelectSpread(i) and then fetch GetSpread() afresh. A step that returns early spares the cost
    // of opening that spread.
    CProdSpread* spread = GetSpread();
    if (!spread || !m_pSpreadList)
        return;
    QApplication::setOverrideCursor(Qt::WaitCursor);
    spread->SetNotificationSwitch(0);
    const int remembered = m_nCurrentSpread;
    // From here to the end there must be no early exit, since the flag, the notices and the wait
    // cursor are restored at the bottom. A return inside a step ends just that step.
    m_bApplyingToAll = true;
    for (int i = 0; i < GetSpreadCount(); ++i) {
        CXmlNode* node = GetSpreadNode(i);
        if (!node)
            continue;
        step(i, node);
    }
    // Goes back to the spread shown before, if a step moved away from it. A negative index means
    // there was none to return to.
    if (remembered >= 0 && remembered != m_nCurrentSpread)
        SelectSpread(remembered);
    m_nCurrentSpread = remembered;
    m_bApplyingToAll = false;
    spread->SetNotificationSwitch(1);
    QApplication::restoreOverrideCursor();
}

namespace {

// Matches the path against both the original file and the file the frame uses now. The comparison
// is exact, case included; symbols and empty frames don't match.
bool ShowsPicture(CProdPict& pict, const std::string& path)
{
    return !pict.IsSymbol() && !pict.IsEmpty() && (pict.GetOriginalFileName() == path || pict.GetFileName() == path);
}

// The counterpart of ShowsPicture for spreads that aren't open, read from their nodes. Both tests
// must agree, or a walk would skip spreads that hold the picture.
bool NodeShowsPicture(const CXmlNode& spread, const std::string& path)
{
    for (const auto& page : spread.Children()) {
        if (page->Name() != "page")
            continue;
        for (const auto& photo : page->Children())
            if (photo->Name() == "photo" && photo->GetChildInt("symbol") == 0 &&
                (photo->GetChildText("originalfilename") == path || photo->GetChildText("filename") == path))
                return true;
    }
    return false;
}

} // namespace

// The index counts in the photo list; a missing list or an empty file name means nothing is
// turned. A nonzero second value turns left.
intptr_t CProductBaseView::OnThumbnailTurned(uintptr_t index, intptr_t left)
{
    IPhotoListAccess* photos = GetPhotoList();
    const std::string path = photos ? photos->GetItemFileName(static_cast<int>(index)) : std::string();
    if (!path.empty())
        TurnPictureInProduct(path, left != 0);
    return 0;
}

template <class Change>
void CProductBaseView::ChangeFramesShowing(const std::string& path, Change&& change)
{
    CProdSpread* shown = GetSpread();
    if (!shown)
        return;
    // The change function returns true when it altered the frame. It has to stand before "||
    // changed": the other way round, the first success would short-circuit the rest and leave
    // further frames with the same picture untouched.
    const auto changeFrames = [&](CProdSpread& spread) {
        bool changed = false;
        for (CProdCtrl* control : spread.GetControls())
            if (auto* pict = dynamic_cast<CProdPict*>(control); pict && ShowsPicture(*pict, path))
                changed = change(*pict) || changed;
        if (changed) {
            SetModifiedState(2);
            RefreshCurrentSpread();
        }
    };
    // The shown spread first: its frames may still read the changed file
    // itself, and leaving the spread copies what they read.
    const int current = m_nCurrentSpread;
    changeFrames(*shown);
    shown->update();
    // Then only the other spreads that show the picture are opened.
    bool others = false;
    for (int i = 0; i < GetSpreadCount() && !others; ++i)
        others = i != current && GetSpreadNode(i) && NodeShowsPicture(*GetSpreadNode(i), path);
    // Spares the wait cursor and the switching of spreads when the picture appears nowhere else.
    if (!others)
        return;
    // The spread handled above is skipped, otherwise a turn would be applied to its frames twice.
    WalkSpreads([&](int i, CXmlNode* node) {
        if (i == current || !NodeShowsPicture(*node, path))
            return;
        SelectSpread(i);
        changeFrames(*GetSpread());
    });
}

void CProductBaseView::TurnPictureInProduct(const std::string& path, bool left)
{
    // TurnPicture is given a way to create a numbered JPEG in the product folder, under the
    // product's lock, rather than a ready file name. Its result 0 counts as a changed frame.
    const auto newFile = [this] { return CreateNumberedJpeg(m_strProductFolder, &m_Lock); };
    ChangeFramesShowing(path, [&](CProdPict& pict) { return pict.TurnPicture(left, path, newFile) == 0; });
}

// Here the result 1 marks a changed frame, whereas turning and emptying a frame report it with 0.
void CProductBaseView::ReplacePictureInProduct(const std::string& path, const std::string& newPath)
{
    // Read like a picture dropped into the frame: the frame keeps its fill
    // and colour treatment, its view starts afresh, and the next save copies
    // the new picture into the product.
    ChangeFramesShowing(path, [&](CProdPict& pict) { return pict.DropContent(newPath, nullptr, 1, 0) == 1; });
}

void CProductBaseView::TakeOutPhotosNoLongerChosen(const std::vector<std::pair<std::string, int>>& before,
                                                   const std::vector<std::pair<std::string, int>>& now)
{
    // Groups are ignored, so a photo that merely moved to another group stays. With a and b before
    // and just a now, the frames showing b are emptied, provided b still exists on disk.
    std::set<std::string> kept;
    for (const auto& [path, group] : now)
        kept.insert(path);
    // A photo renamed or deleted meanwhile left the list too, but was not
    // taken out of the choice: its frames keep the product's own copy.
    for (const auto& [path, group] : before) {
        // With an error code a failing check reads as "does not exist", and the frames keep their
        // picture.
        std::error_code ec;
        if (!kept.count(path) && fs::exists(path, ec))
            ChangeFramesShowing(path, [](CProdPict& pict) { return pict.EmptyAndNotify() == 0; });
    }
}

void CProductBaseView::ApplyPredefinedPageToAll(int predefPageId)
{
    WalkSpreads([&](int i, CXmlNode*) {
        SelectSpread(i);
        CProdSpread* spread = GetSpread();
        spread->ApplyPredefinedPage(1, predefPageId);
        spread->ApplyPredefinedPage(2, predefPageId);
        SetModifiedState(2);
        RefreshCurrentSpread();
    });
}

void CProductBaseView::ApplySymbolsToAll(const std::string& file)
{
    // Offers the file to both names on both pages without asking first whether such a frame
    // exists.
    WalkSpreads([&](int i, CXmlNode*) {
        SelectSpread(i);
        CProdSpread* spread = GetSpread();
        for (const char* name : {"symbol_up", "symbol_down"})
            for (int page : {1, 2})
                spread->SetPictureByName(name, file, page);
        SetModifiedState(2);
        RefreshCurrentSpread();
    });
}

// Serves templates and backgrounds alike: isTemplate tells what id means, and a background with id
// below 1 is named by its file. Whether a spread takes part is decided from its node and
// definition before it is selected.
void CProductBaseView::ApplyBackgroundToAll(int id, const std::string& name, bool isTemplate, int stretch)
{
    const bool card = m_ProductType.m_classification.m_value == 6;
    WalkSpreads([&](int i, CXmlNode* node) {
        const CProdDefSpread* def = nullptr;
        if (m_ProductType.FindSpread(GetSpreadId(node), def) != 0 || !def)
            return;
        const int t1 = GetPageTemplateId(node, 1), t2 = GetPageTemplateId(node, 2);
        const int b1 = GetPageBackgroundId(node, 1), b2 = GetPageBackgroundId(node, 2);
        const int pages = m_ProductType.GetPagesPerSpread(def);
        const int c = isTemplate ? t1 : b1;
        const int d = isTemplate ? t2 : b2;
        // Skips spreads that already have this id on all their pages. With id 5 and pages holding
        // 5 and 0, a two-page spread goes on and a one-page spread is skipped. A file name
        // prevents the skip, since equal ids don't tell which file is meant.
        if (c == id && !((d != id && pages != 1) || !name.empty()))
            return;
        if (isTemplate || id > 0) {
            // An empty list of allowed ids means no restriction.
            const CXmlIntListField& allowed = isTemplate ? def->m_allowedTemplates : def->m_allowedBackgrounds;
            if (allowed.GetCount() > 0 && !allowed.Contains(id))
                return;
        } else if (name.empty()) {
            return;
        }
        // Pages without a template take no part. Template ids 3 and 0 on a two-page spread leave
        // just page 1 to be changed.
        bool left = t1 > 0;
        bool right = pages == 2 && t2 >= 1;
        const CProdDefBackground* bg = nullptr;
        if (isTemplate) {
            // A new template must suit the background already on the page. Where there is no
            // background, or its definition isn't found, the page stays in.
            if (b1 > 0 && left && m_ProductType.FindBackground(b1, bg) == 0 && bg)
                left = bg->AllowsTemplate(id);
            if (b2 > 0 && right && m_ProductType.FindBackground(b2, bg) == 0 && bg)
                right = bg->AllowsTemplate(id);
        } else if (id > 0) {
            if (m_ProductType.FindBackground(id, bg) != 0 || !bg)
                return;
            // A page without a template takes no background, whatever the
            // background allows.
            if (!card) {
                // Cards skip this test because their template is fitted to the new background
                // afterwards.
                left = left && bg->AllowsTemplate(t1);
                right = right && bg->AllowsTemplate(t2);
            }
        }
        if (!left && !right)
            return;
        SelectSpread(i);
        CProdSpread* spread = GetSpread();
        for (int page : {1, 2}) {
            if (!(page == 1 ? left : right))
                continue;
            if (isTemplate) {
                spread->SetPageTemplate(page, id);
                SetModifiedState(2);
                continue;
            }
            // Asked after SelectSpread because it looks at the open spread. It can still refuse a
            // page, for instance a background file on a page whose layout isn't free.
            if (!CanApplyBackground(id, page))
                continue;
            // The stretch setting matters just for a background file; a catalogue background is
            // set without it.
            if (id < 1)
                spread->SetPageBackgroundFile(name, page, stretch, 0);
            else
                spread->SetPageBackground(id, page, 0, 0);
            if (card)
                spread->FitTemplateToBackground(page);
            SetModifiedState(2);
        }
        RefreshCurrentSpread();
    });
}

// ---- The photo list ----

intptr_t CProductBaseView::OnThumbnailEdit(uintptr_t index, intptr_t)
{
    CToolView* tools = GetToolPanel();
    CProdSpread* spread = GetSpread();
    std::string file;
    int selected = 0, width = 0, height = 0, colors = 0;
    // Stops when the list has no information for this index or the file name is empty. Just the
    // file name is used further on.
    if (!tools || !spread || !tools->GetThumbnailInfo(static_cast<int>(index), file, selected, width, height, colors) ||
        file.empty())
        return 0;
    // A picture the customer placed is replaced only when they say so.
    CProdPict* chosen = spread->GetSelectedPict();
    // Asks when the selected frame holds a photo; empty frames, symbols and no selection go
    // straight on. Any answer but yes leaves the spread as it was.
    if (chosen && !chosen->IsEmpty() && !chosen->IsSymbol() &&
        AskUser("PRODUCTVIEW_ASK_REPLACE_PHOTO_BODY", "PRODUCTVIEW_ASK_REPLACE_PHOTO_HEAD", MB_YESNO_KEEPDEFAULT) != IDYES)
        return 0;
    spread->PlacePhoto(file);
    return 0;
}

} // namespace fw
