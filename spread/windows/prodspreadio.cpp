// The spread window's frames: made or reused while the model lays out a
// template, filled from a "spread" element and written back to one,
// switched between picture and text, reset and resized.

#include "spread/windows/prodspread.h"

#include "controls/appaccess.h"
#include "platform/qt/postmessage.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodtext.h"
#include "spread/windows/spreadsave.h"

#include <QResizeEvent>

#include <algorithm>
#include <optional>
#include <cmath>
#include <map>

namespace fw {

namespace {

// The clamp comes before the cast because converting an out-of-range double to int is undefined.
// 89.9 gives 89, -2.7 gives -2, 3e9 gives 2147483647, and NaN or an infinity gives 0.
int Trunc(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// Takes the entry out of its queue, keeping its object alive for the caller.
std::unique_ptr<ProdSpreadEntry> TakeEntry(std::deque<std::unique_ptr<ProdSpreadEntry>>& queue,
                                           const ProdSpreadEntry* entry)
{
    for (auto it = queue.begin(); it != queue.end(); ++it) {
        if (it->get() == entry) {
            // Moved out before the erase, which would otherwise destroy the entry. The object
            // itself stays where it is, so raw pointers to it remain valid as long as the caller
            // holds the result.
            std::unique_ptr<ProdSpreadEntry> taken = std::move(*it);
            queue.erase(it);
            return taken;
        }
    }
    return nullptr;
}

// The control is detached before it is destroyed, and the pointer is null afterwards, so a second
// call does nothing.
void DeleteControl(std::unique_ptr<CProdCtrl>& control)
{
    if (!control)
        return;
    control->Detach();
    control.reset();
}

} // namespace

// ---- Entries --------------------------------------------------------------------------

ProdSpreadEntry* CProdSpread::FindEntry(const CProdCtrl* control)
{
    // The control's kind picks the queue to search. A control that is in neither layout queue
    // gives null.
    if (!control)
        return nullptr;
    for (auto& e : control->GetKind() == kProdKindText ? m_texts : m_picts)
        if (e->control.get() == control)
            return e.get();
    return nullptr;
}

// Matches on the current itemId, not on orgId, and also finds entries marked for removal between
// BeginPictItems and EndLayout.
ProdSpreadEntry* CProdSpread::FindPictEntry(int page, int itemId)
{
    for (auto& e : m_picts)
        if (e->page == page && e->itemId == itemId)
            return e.get();
    return nullptr;
}

ProdSpreadEntry* CProdSpread::FindTextEntry(int page, int itemId)
{
    for (auto& e : m_texts)
        if (e->page == page && e->itemId == itemId)
            return e.get();
    return nullptr;
}

CProdPict* CProdSpread::FindPict(int page, int itemId)
{
    ProdSpreadEntry* e = FindPictEntry(page, itemId);
    // The cast relies on m_picts holding only CProdPict controls; the code that adds to it must
    // keep to that, and likewise m_texts to CProdText.
    return e ? static_cast<CProdPict*>(e->control.get()) : nullptr;
}

CProdText* CProdSpread::FindText(int page, int itemId)
{
    ProdSpreadEntry* e = FindTextEntry(page, itemId);
    return e ? static_cast<CProdText*>(e->control.get()) : nullptr;
}

void CProdSpread::RemoveEntry(std::deque<std::unique_ptr<ProdSpreadEntry>>& queue, ProdSpreadEntry* entry)
{
    // The entry leaves the queue first but lives on in this variable, so the selection can be
    // compared and dropped before the control is destroyed. An entry that is not in the queue is
    // ignored.
    std::unique_ptr<ProdSpreadEntry> taken = TakeEntry(queue, entry);
    if (!taken)
        return;
    if (PeekSelected() == taken->control.get())
        Deselect();
    DeleteControl(taken->control);
}

// ---- Factories of the model's layout ----------------------------------------------------

void CProdSpread::ApplyTextFormat(CProdText* text, const CProdDefCtrl& item)
{
    // Only formatting is taken from the template item; the text itself is left alone, so a reused
    // frame keeps its words.
    text->SetFontFamily(item.m_fontFamily.m_value);
    text->SetFontSize(item.m_fontSize.m_value);
    text->SetFontColor(item.m_fontColor.m_value);
    text->SetBold(item.m_bold.m_value);
    text->SetItalic(item.m_italic.m_value);
    text->SetUnderline(item.m_underline.m_value);
    text->SetStrikeout(item.m_strikeout.m_value);
    text->SetVAlign(item.m_vAlign.m_value);
    text->SetHAlign(item.m_hAlign.m_value);
}

// Fills one text frame of the layout, reusing an old control where it can. Only entries of this
// page that BeginTextItems marked are candidates, by name first and then by item id, so text
// follows a named frame whose id differs in the new template: "title" with id 3 is taken over by
// "title" with id 7. Without a match a new, empty control is created.
void CProdSpread::CreateTextItem(const QRect& rect, double angle, int page, int id, int orgId, CProdDefCtrl& item)
{
    ProdSpreadEntry* entry = nullptr;
    // Unnamed frames would all match each other by their empty name, so they are matched by id
    // only.
    if (!item.m_name.m_value.empty()) {
        for (auto& e : m_texts)
            if (e->page == page && e->remove && e->control->GetName() == item.m_name.m_value) {
                entry = e.get();
                break;
            }
    }
    if (!entry) {
        for (auto& e : m_texts)
            if (e->page == page && e->remove && e->itemId == id) {
                entry = e.get();
                break;
            }
    }
    CProdText* text = nullptr;
    if (entry) {
        // Reused: the queue follows the layout order.
        std::unique_ptr<ProdSpreadEntry> taken = TakeEntry(m_texts, entry);
        taken->itemId = id;
        taken->orgId = orgId;
        // Clearing the mark keeps the entry through EndLayout and stops a later item of the same
        // layout from taking it again.
        taken->remove = false;
        // The entry holds its own copy of the item, so later changes of its size do not reach the
        // template.
        taken->item = item;
        text = static_cast<CProdText*>(taken->control.get());
        text->SetPlaceholderSize(Trunc(item.m_width.m_value), Trunc(item.m_height.m_value));
        text->SetGeometry(rect.x(), rect.y(), rect.width(), rect.height(), angle);
        text->SetId(ProdTextCtrlId(page, id));
        m_texts.push_back(std::move(taken));
    } else {
        auto created = std::make_unique<ProdSpreadEntry>();
        auto control = std::make_unique<CProdText>();
        text = control.get();
        text->Create(rect.x(), rect.y(), rect.width(), rect.height(), angle, item.m_zIndex.m_value, this,
                     ProdTextCtrlId(page, id));
        if (!m_nReadOnly && !item.m_readOnly.m_value)
            text->SetTooltip(AppText(item.m_textAndImage.m_value ? "PRODTEXT_TOOLTIP_TEXTORIMAGE"
                                                                 : "PRODTEXT_TOOLTIP_TEXT").toStdString());
        created->kind = kProdKindText;
        created->page = page;
        created->itemId = id;
        created->orgId = orgId;
        created->control = std::move(control);
        created->item = item;
        text->SetName(item.m_name.m_value);
        text->SetText(std::string());
        m_texts.push_back(std::move(created));
    }
    // During a relayout for a new window size, the user's own font and settings are kept; the
    // template's values are applied only when a template is laid out.
    if (!m_bRelayout) {
        ApplyTextFormat(text, item);
        text->SetPlaceholderSize(Trunc(item.m_width.m_value), Trunc(item.m_height.m_value));
        text->SetTextAndImage(item.m_textAndImage.m_value);
        text->SetColorManipulation(item.m_colorManipulation.m_value);
        text->SetFill(item.m_fill.m_value);
        text->SetAutoFix(item.m_autoFix.m_value);
        text->SetEffectIds(item.m_effectId.m_value, item.m_effectCategory.m_value);
    }
    // In a read-only window each text frame gets the symbol flag; otherwise the item's read-only
    // flag decides.
    text->SetSymbol(m_nReadOnly ? 1 : item.m_readOnly.m_value);
    text->SetIgnoreEmpty(item.m_ignoreEmpty.m_value);
}

// Works like CreateTextItem, with the marks set by BeginPictItems, but a template symbol and a
// user's picture are not exchanged through equal ids. A reused control keeps its picture, which is
// fitted to the new frame at the end.
void CProdSpread::CreatePictItem(const QRect& rect, double angle, int page, int id, int orgId, CProdDefCtrl& item)
{
    ProdSpreadEntry* entry = nullptr;
    if (!item.m_name.m_value.empty()) {
        for (auto& e : m_picts)
            if (e->page == page && e->remove && e->control->GetName() == item.m_name.m_value) {
                entry = e.get();
                break;
            }
    }
    // Symbols are reused by name only.
    if (!entry && !item.m_readOnly.m_value) {
        for (auto& e : m_picts)
            if (e->page == page && e->remove && e->itemId == id && !e->item.m_readOnly.m_value) {
                entry = e.get();
                break;
            }
    }
    CProdPict* pict = nullptr;
    if (entry) {
        // The raw entry pointer stays valid, because the object only moves from the queue to this
        // variable and back. It being non-null later is what tells a reused frame from a new one.
        std::unique_ptr<ProdSpreadEntry> taken = TakeEntry(m_picts, entry);
        taken->itemId = id;
        taken->orgId = orgId;
        taken->remove = false;
        taken->item = item;
        pict = static_cast<CProdPict*>(taken->control.get());
        pict->SetPlaceholderSize(Trunc(item.m_width.m_value), Trunc(item.m_height.m_value));
        pict->SetGeometry(rect.x(), rect.y(), rect.width(), rect.height(), angle);
        pict->SetId(ProdPictCtrlId(page, id));
        m_picts.push_back(std::move(taken));
    } else {
        auto created = std::make_unique<ProdSpreadEntry>();
        auto control = std::make_unique<CProdPict>();
        pict = control.get();
        pict->Create(rect.x(), rect.y(), rect.width(), rect.height(), angle, item.m_zIndex.m_value, this,
                     ProdPictCtrlId(page, id));
        if (!m_nReadOnly && !item.m_readOnly.m_value)
            pict->SetTooltip(AppText("PRODPICT_TOOLTIP").toStdString());
        created->kind = kProdKindPicture;
        created->page = page;
        created->itemId = id;
        created->orgId = orgId;
        created->control = std::move(control);
        created->item = item;
        pict->SetName(item.m_name.m_value);
        m_picts.push_back(std::move(created));
        entry = nullptr;
    }
    if (!m_bRelayout) {
        pict->SetColorManipulation(item.m_colorManipulation.m_value);
        pict->SetFill(item.m_fill.m_value);
        pict->SetAutoFix(item.m_autoFix.m_value);
        pict->SetEffectIds(item.m_effectId.m_value, item.m_effectCategory.m_value);
        // A reused frame that still holds its picture does not load the symbol again; both the id
        // and the category must be positive.
        if (pict->IsEmpty() && item.m_symbolId.m_value > 0 && item.m_symbolCategory.m_value > 0)
            pict->LoadSymbol(item.m_symbolId.m_value, item.m_symbolCategory.m_value);
    }
    // A picture's flag marks symbol frames; a read-only window is asked by
    // the picture itself, so effects still reach it there.
    pict->SetSymbol(item.m_readOnly.m_value);
    pict->SetIgnoreEmpty(item.m_ignoreEmpty.m_value);
    pict->SetPlaceholderSize(Trunc(item.m_width.m_value), Trunc(item.m_height.m_value));
    pict->SetFrameFill(item.m_fill.m_value);
    if (entry && !pict->IsEmpty())
        pict->ResetView(nullptr);   // the reused picture fills its new frame
    // The first picture frame that is not a symbol becomes the selection when nothing else is
    // selected.
    if (!GetSelected() && !pict->IsSymbol())
        Select(pict);
}

// Marks the page's text frames as leftovers. CreateTextItem clears the mark on those it reuses and
// EndLayout deletes the rest, so the three must run in that order.
void CProdSpread::BeginTextItems(int page)
{
    for (auto& e : m_texts)
        if (e->page == page)
            e->remove = true;
}

void CProdSpread::BeginPictItems(int page)
{
    for (auto& e : m_picts)
        if (e->page == page)
            e->remove = true;
    // A selected picture is deselected whichever page it is on, which lets CreatePictItem select
    // the first usable frame of the new layout. A selected text stays selected.
    if (GetSelected() && GetSelected()->GetKind() == kProdKindPicture)
        Deselect();
}

void CProdSpread::EndLayout()
{
    // Sweeps both queues over all pages and deletes what is still marked. The selection is dropped
    // before its control is destroyed, and erase() supplies the next iterator.
    for (auto* queue : {&m_texts, &m_picts}) {
        for (auto it = queue->begin(); it != queue->end();) {
            if ((*it)->remove) {
                if (PeekSelected() == (*it)->control.get())
                    Deselect();
                DeleteControl((*it)->control);
                it = queue->erase(it);
            } else {
                ++it;
            }
        }
    }
}

// ---- Reset, size and order -----------------------------------------------------------------

void CProdSpread::Reset()
{
    // Both timers are stopped so that they do not fire later for frames deleted here.
    Timers().KillTimer(kTimerProdFullBackgrounds);
    Timers().KillTimer(kTimerProdFullPictures);
    Deselect();
    // The window's control set is emptied while the controls still exist; the queues own them and
    // destroy them in the loop below.
    RemoveAll();
    for (auto* queue : {&m_texts, &m_picts}) {
        for (auto& e : *queue)
            DeleteControl(e->control);
        queue->clear();
    }
    FreePaintCache();
    m_pageTemplates[0] = CProdDefTemplate();
    m_pageTemplates[1] = CProdDefTemplate();
    CProdSpreadModel::Reset();
}

void CProdSpread::ApplyLayoutSize(int width, int height)
{
    // Both the layout size and the window size must already match; if only one does, the work
    // below is still needed. A plain move therefore ends here.
    if (width == GetLayoutWidth() && height == GetLayoutHeight() && width == GetSizeWidth() &&
        height == GetSizeHeight())
        return;
    const bool wasRelayout = m_bRelayout;
    // With the flag set, a resizeEvent caused by SetSize does not come back into this method. The
    // former value is restored at the end, because a caller may have set it already.
    m_bRelayout = true;
    // Each picture's view as it was set up (what the frame of the moment
    // showed of it may be cut by a passing frame shape), or as the customer
    // changed it.
    std::vector<std::pair<CProdPict*, std::optional<PictViewRect>>> views;
    for (auto& e : m_picts) {
        auto* pict = static_cast<CProdPict*>(e->control.get());
        // A view still waiting for its frame's size is taken by the relayout.
        if (pict->IsEmpty() || pict->IsViewPending())
            continue;
        PictViewRect view;
        // A picture that has no layout view is stored with nullopt and later gets
        // ResetView(nullptr). All views must be read before the sizes change, since they are put
        // back after the frames have moved.
        views.emplace_back(pict, pict->GetLayoutView(view) ? std::optional<PictViewRect>(view) : std::nullopt);
    }
    SetLayoutSize(width, height);
    SetSize(width, height);
    RelayoutControls();
    for (auto& [pict, view] : views)
        pict->ResetView(view ? &*view : nullptr);
    m_bRelayout = wasRelayout;
    FreePaintCache();
    update();
}

void CProdSpread::SetGeometry(int x, int y, int width, int height, double angle)
{
    // The flag keeps resizeEvent from laying out during the base call; the layout then follows
    // once, from the size given here.
    m_bRelayout = true;
    CProdBaseWnd::SetGeometry(x, y, width, height, angle);
    m_bRelayout = false;
    ApplyLayoutSize(width, height);
}

void CProdSpread::resizeEvent(QResizeEvent* event)
{
    CProdBaseWnd::resizeEvent(event);
    // The container sizes the window directly; the layout follows.
    if (!m_bRelayout && !IsRotated())
        ApplyLayoutSize(event->size().width(), event->size().height());
}

void CProdSpread::RelayoutControls()
{
    for (auto* queue : {&m_picts, &m_texts}) {
        for (auto& e : *queue) {
            // Each frame is placed from its entry's own item, so a size set by SetTextItemSize is
            // respected. The angle comes from the control, so its current turn is kept.
            const QRect r = ItemWindowRect(e->item, e->page, e->item.m_width.m_value, e->item.m_height.m_value);
            e->control->SetGeometry(r.x(), r.y(), r.width(), r.height(), e->control->GetAngle());
        }
    }
    // The control is selected afresh after its frame has moved, so the selection is set up on the
    // new geometry.
    if (CProdCtrl* selected = GetSelected()) {
        Deselect();
        Select(selected);
    }
}

void CProdSpread::SetTextItemSize(CProdText* text, double widthMm, double heightMm)
{
    ProdSpreadEntry* entry = FindEntry(text);
    if (!entry)
        return;
    // The size is written to the entry's item as well as to the control; otherwise the next
    // RelayoutControls would go back to the template's size. The template itself is not changed.
    entry->item.m_width.m_value = widthMm;
    entry->item.m_height.m_value = heightMm;
    text->SetPlaceholderSize(Trunc(widthMm), Trunc(heightMm));
    const QRect r = ItemWindowRect(entry->item, entry->page, widthMm, heightMm);
    text->SetGeometry(r.x(), r.y(), r.width(), r.height(), entry->item.m_rotate.m_value);
}

void CProdSpread::SyncCtrlOrder()
{
    // Works on a copy of the set, because the set is emptied and filled again below. Each control
    // is out of it while its z key changes, and Add then puts it back under the new key.
    const ControlSet controls = GetControls();
    CProdCtrl* selected = PeekSelected();
    RemoveAll();
    for (CProdCtrl* control : controls) {
        const int page = GetPageOfCtrlId(control->GetId());
        if (page > 0) {
            CProdDefCtrl* item = nullptr;
            CProdDefTemplate& tmpl = GetPageTemplate(page);
            // Undoes the id scheme base + 1000 * page + item: the picture id 21005 stands for page
            // 1, item 5, and 21005 % 1000 = 5. This holds for item ids below 1000.
            const int itemId = control->GetId() % 1000;
            if ((control->GetKind() == kProdKindText ? tmpl.FindTextItem(itemId, item)
                                                       : tmpl.FindImageItem(itemId, item)) == 0 && item) {
                control->SetZKey(item->m_zIndex.m_value);
                if (ProdSpreadEntry* entry = FindEntry(control))
                    entry->item.m_zIndex.m_value = item->m_zIndex.m_value;
            }
        }
        // Runs for controls without a page or without a template item too; they keep their old
        // key, and skipping them would drop them from the window.
        Add(control);
    }
    if (selected && Contains(selected))
        Select(selected);
}

// ---- Save --------------------------------------------------------------------------------

void CProdSpread::FillTextRecord(ProdSpreadEntry& entry, SpreadTextFrame& text)
{
    auto* control = static_cast<CProdText*>(entry.control.get());
    text.id = entry.itemId;
    text.orgId = entry.orgId;
    text.textAndImage = control->GetTextAndImage();
    // A frame that never recorded an original type is written as having been a text from the
    // start; LoadFromXml compares this value to tell converted frames from ordinary ones.
    text.orgType = control->GetOrgType().empty() ? std::string(spreadxml::kOrgTypeText) : control->GetOrgType();
    text.colorManipulation = control->GetColorManipulation();
    text.fill = control->GetFill();
    text.autoFix = control->GetAutoFix();
    text.effectId = control->GetEffectId();
    text.effectCategoryId = control->GetEffectCategoryId();
    // The control serialises itself and the shared reader turns that into the record, so no text
    // field is copied by hand here. A null result leaves the frame marked as having no state.
    std::unique_ptr<CXmlNode> state = control->SaveToXml();
    text.hasState = state != nullptr;
    if (state)
        ReadSpreadTextState(state.get(), text.state);
}

void CProdSpread::FillPhotoRecord(ProdSpreadEntry& entry, SpreadPhotoFrame& photo, const std::string& productFolder)
{
    auto* pict = static_cast<CProdPict*>(entry.control.get());
    // Ids and settings are filled in before the test for an empty picture, so an empty frame is
    // still written with its place, effects and name.
    photo.id = entry.itemId;
    photo.orgId = entry.orgId;
    photo.textAndImage = pict->GetTextAndImage();
    photo.orgType = pict->GetOrgType().empty() ? std::string(spreadxml::kOrgTypeImage) : pict->GetOrgType();
    photo.colorManipulation = pict->GetColorManipulation();
    photo.fill = pict->GetFill();
    photo.autoFix = pict->GetAutoFix();
    photo.effectId = pict->GetEffectId();
    photo.effectCategoryId = pict->GetEffectCategoryId();
    photo.name = pict->GetName();
    photo.symbol = pict->IsSymbol() ? 1 : 0;
    photo.ignoreEmpty = pict->GetIgnoreEmpty();
    if (pict->IsEmpty())
        return;

    PhotoSaveSource source;
    source.fileName = pict->GetFileName();
    source.backupFileName = pict->GetBackupFileName();
    // A symbol frame of the template keeps its library file; a symbol the
    // user placed is read-only too.
    source.symbol = pict->IsSymbol();
    source.imageModified = pict->IsImageModified();
    source.hasBackupImage = pict->HasOriginalCopy();
    // The callbacks let SavePhotoFiles write the picture and report new file names without knowing
    // CProdPict. They hold the bare control pointer, so they must not be kept beyond this frame's
    // save.
    source.saveImage = [pict](const std::string& path) { return pict->SaveImage(path); };
    source.saveBackup = [pict](const std::string& path) { return pict->SaveOriginal(path); };
    source.backupMoved = [pict](const std::string& path) { pict->SetBackupFileName(path); };
    source.useFile = [pict](const std::string& path) { pict->SetFileName(path); };
    std::string error;
    // A failure is collected and logged but does not stop the save; the remaining frames are still
    // written. SaveToXml clears the list at its start.
    if (SavePhotoFiles(productFolder, source, m_pFileLock, photo, error) != 0) {
        m_saveErrors.push_back(error);
        LogSpread("CProdSpread: " + error);
    }
    if (photo.fileName.empty())
        return;   // nothing holds the picture: the frame is written empty
    const PictViewRect view = pict->GetVisibleImageRect();
    photo.viewLeft = view.left;
    photo.viewTop = view.top;
    photo.viewRight = view.right;
    photo.viewBottom = view.bottom;
    photo.width = pict->GetImageWidth();
    photo.height = pict->GetImageHeight();
    photo.colors = pict->GetColorCount();
    photo.originalFileName = pict->GetOriginalFileName();
}

// Collects the pages and frames into a SpreadRecord and turns that into XML. It is more than a
// read of the window: picture files are written to the product folder on the way, and controls can
// be given new file names.
std::unique_ptr<CXmlNode> CProdSpread::SaveToXml(const std::string& productFolder)
{
    m_saveErrors.clear();
    SpreadRecord record;
    record.spreadId = GetSpreadDefId();
    record.predefSpreadId = m_predefSpreadId;
    record.status = m_nStatus;
    for (int page = 1; page <= GetPageCount(); ++page) {
        SpreadPage out;
        out.predefPageId = GetPagePredefPageId(page);
        const CProdDefTemplate& tmpl = GetPageTemplate(page);
        out.templateId = GetPageTemplateId(page);
        out.templateName = tmpl.m_name.m_value;
        // The page carries a template copy of its own only if it was customised; otherwise its id
        // is enough to find the template in the catalogue when loading.
        if (tmpl.m_id.m_value > 0 && tmpl.m_customized.m_value > 0) {
            out.hasOwnTemplate = true;
            out.ownTemplate = tmpl;
        }
        out.background = GetPageBackgroundId(page);
        out.backgroundName = GetPageBackgroundName(page);
        out.backgroundFileName = GetPageBackgroundFileName(page);
        out.backgroundStretched = GetPageBackgroundStretched(page);
        out.backgroundIsMask = GetPageBackgroundIsMask(page);
        // Frames are written in queue order, which follows the layout order because reused entries
        // were moved to the end as they were laid out.
        for (auto& e : m_texts)
            if (e->page == page)
                FillTextRecord(*e, out.texts.emplace_back());
        for (auto& e : m_picts)
            if (e->page == page)
                FillPhotoRecord(*e, out.photos.emplace_back(), productFolder);
        record.pages.push_back(std::move(out));
    }
    // Counted after the pictures were written: a picture nothing holds any
    // more is written as an empty frame and counts as one.
    int emptyPics = 0;
    int emptyTexts = 0;
    CountSpreadRecord(record, emptyPics, emptyTexts);
    // The larger count wins: if the record shows 2 empty frames because one picture could not be
    // stored, and the window itself counts 1, then 2 is written.
    record.numEmptyPics = std::max(emptyPics, CountEmptyPictures());
    record.numEmptyTexts = CountEmptyTexts();
    record.lowestDpi = GetLowestDpi();
    return WriteSpreadXml(record, SpreadXmlForm::Editor);
}

// ---- Load -------------------------------------------------------------------------------

int CProdSpread::LoadFromXml(const std::string& productFolder, const CXmlNode* spread)
{
    // The window is cleared before anything is checked, so a result of -1 leaves it empty. The
    // answer is -1 for a missing element, an unknown spread definition, or a predefined spread the
    // design lacks; single frames that cannot be matched are logged and still give 0.
    Reset();
    if (!spread)
        return -1;
    SpreadRecord record;
    ReadSpreadXml(spread, record);
    const CProdDefSpread* def = nullptr;
    if (m_productType.FindSpread(record.spreadId, def) != 0 || !def)
        return -1;
    // With this classification, a predefined spread or page missing from the design is tolerated,
    // and the load goes on.
    const bool agenda = m_productType.m_classification.m_value == 5;
    // A spread of no predefined spread (id 0: an added spread, a set's
    // sheet) is laid out from its own pages, as saved.
    const CProdDefPredefSpread* predefSpread = nullptr;
    if (record.predefSpreadId != 0 && m_predefProd.FindSpread(record.predefSpreadId, predefSpread) != 0 && !agenda)
        return -1;
    SetSpreadDefId(record.spreadId);
    m_predefSpreadId = record.predefSpreadId;
    m_nFullPicturesDeferred = 0;
    m_nStatus = record.status;

    // The previews the pictures open with, read together while the pages
    // are laid out and painted; each is drawn as it comes.
    std::vector<std::string> previews;
    // Picks pictures that are neither symbols nor still being created and have no backup file; for
    // these, the loop below calls SetImageFile with the saved view.
    for (const SpreadPage& page : record.pages)
        for (const SpreadPhotoFrame& p : page.photos)
            if (!p.fileName.empty() && p.creating == 0 && p.backupFileName.empty() && p.symbol == 0)
                previews.push_back(ResolvePhotoPath(productFolder, p.fileName));
    // The cache leaves the prefetch before the window goes: no notice after.
    GetImageCache().Prefetch(previews, [this] { PostWindowMessage(this, kMsgProdPreviewRead); });

    // Pages are counted from 1 in the model and from 0 in the record. A spread has at most two, so
    // further pages in the element are ignored.
    for (size_t index = 0; index < record.pages.size() && index < 2; ++index) {
        const int page = static_cast<int>(index) + 1;
        const SpreadPage& in = record.pages[index];
        SetPagePredefPageId(page, in.predefPageId);
        // A page without a predefined page (a first page whose layout comes
        // from its spread definition) is laid out from its template; only a
        // predefined page that the design no longer holds leaves it empty.
        const CProdDefPredefPage* predefPage = nullptr;
        if (in.predefPageId > 0 && m_predefProd.FindPage(in.predefPageId, predefPage) != 0 && !agenda)
            continue;
        const CXmlNode* pageNode = GetSpreadPageNode(spread, page);
        const CXmlNode* own = pageNode ? pageNode->FindChild(spreadxml::kTemplate) : nullptr;
        // With a template copy of its own, the page is laid out from that copy; without one,
        // SetPageTemplate looks the template up by its id.
        if (own) {
            CProdDefTemplate tmpl;
            bool haveTemplate = m_productType.GetTemplate(in.templateId, tmpl) == 0;
            if (haveTemplate) {
                // The catalogue supplies the template's general values, while its frames give way
                // to the page's own. Without the clearing, both sets could end up in the layout.
                tmpl.m_imageItems.clear();
                tmpl.m_textItems.clear();
                tmpl.ReadItems(own);
            } else if (in.templateId > 0) {
                // The catalogue dropped the template: the page's own copy
                // still holds every frame.
                tmpl.ReadFromNode(own);
                tmpl.m_id.m_value = in.templateId;
                haveTemplate = true;
                LogSpread("CProdSpread: template " + std::to_string(in.templateId) +
                          " is not in the catalogue; page " + std::to_string(page) + " is laid out from its own copy");
            }
            if (haveTemplate) {
                // Marks the template as customised again, so that the next SaveToXml writes the
                // page's copy back.
                tmpl.m_customized.m_value = 1;
                m_pageTemplates[PageIndex(page)] = std::move(tmpl);
                // Laid out from the stored template, because tmpl has been moved from. The page's
                // frames must exist before the loops below look them up.
                LayoutTemplate(m_pageTemplates[PageIndex(page)], page);
            }
        } else {
            SetPageTemplate(page, in.templateId);
        }
        // A positive id selects the background; otherwise the page falls back to the saved file
        // name.
        if (in.background > 0)
            SetPageBackground(in.background, page, in.backgroundStretched, 1);
        else
            SetPageBackgroundFile(in.backgroundFileName, page, in.backgroundStretched, 1);

        // Returns the page's children of one name in document order. They are paired by index with
        // the frames in the record, so both must list the same elements in the same order; the
        // loops stop at the shorter list.
        auto frameChildren = [pageNode](const char* name) {
            std::vector<const CXmlNode*> out;
            if (pageNode)
                for (const auto& child : pageNode->Children())
                    if (child->Name() == name)
                        out.push_back(child.get());
            return out;
        };
        const std::vector<const CXmlNode*> textNodes = frameChildren(spreadxml::kText);
        const std::vector<const CXmlNode*> photoNodes = frameChildren(spreadxml::kPhoto);


        for (size_t i = 0; i < in.texts.size() && i < textNodes.size(); ++i) {
            const SpreadTextFrame& t = in.texts[i];
            // This text replaced a frame that the template lays out as a picture. LoadTextFromXml
            // swaps that picture for a text and loads its content as well, so nothing is left to
            // do for it here.
            if (t.textAndImage != 0 && t.orgType == spreadxml::kOrgTypeImage) {
                if (FindPictEntry(page, t.id))
                    LoadTextFromXml(page, t.id, t.orgId, t.id, textNodes[i]);
                continue;
            }
            // The saved orgId is looked up among the itemIds that the layout has just given out.
            ProdSpreadEntry* entry = FindTextEntry(page, t.orgId);
            if (!entry) {
                LogSpread("CProdSpread: text " + std::to_string(t.orgId) + " of page " + std::to_string(page) +
                          " matches no frame of its layout; left out");
                continue;
            }
            auto* text = static_cast<CProdText*>(entry->control.get());
            text->SetColorManipulation(t.colorManipulation);
            text->SetFill(t.fill);
            text->SetAutoFix(t.autoFix);
            text->SetEffectIds(t.effectId, t.effectCategoryId);
            if (const CXmlNode* state = textNodes[i]->FindChild(spreadxml::kState))
                text->LoadFromXml(state);
            text->SetTextAndImage(t.textAndImage);
            // Loading the state can bring a placeholder size that differs from the template's; the
            // frame and its entry take it over, so that later relayouts keep it.
            SetTextItemSize(text, text->GetPlaceholderWidth(), text->GetPlaceholderHeight());
            if (m_nReadOnly)
                text->SetSymbol(1);
        }

        for (size_t i = 0; i < in.photos.size() && i < photoNodes.size(); ++i) {
            const SpreadPhotoFrame& p = in.photos[i];
            // This picture stands where the template has a text frame. LoadPictFromXml makes the
            // picture frame but loads no image, so the loop goes on: the new entry carries p.orgId
            // as its itemId and is found by the lookup below.
            if (p.textAndImage != 0 && p.orgType == spreadxml::kOrgTypeText && FindTextEntry(page, p.id))
                LoadPictFromXml(page, p.id, p.orgId, p.id, photoNodes[i]);
            ProdSpreadEntry* entry = FindPictEntry(page, p.orgId);
            if (!entry) {
                LogSpread("CProdSpread: photo " + std::to_string(p.orgId) + " of page " + std::to_string(page) +
                          " matches no frame of its layout; left out");
                continue;
            }
            auto* pict = static_cast<CProdPict*>(entry->control.get());
            pict->SetColorManipulation(p.colorManipulation);
            pict->SetFill(p.fill);
            // The frame's fill comes from the template item, while the picture's own fill above
            // comes from the saved frame.
            pict->SetFrameFill(entry->item.m_fill.m_value);
            pict->SetAutoFix(p.autoFix);
            pict->SetEffectIds(p.effectId, p.effectCategoryId);
            pict->SetName(p.name);
            // Must be set before the path is worked out: a symbol's file name is used as it
            // stands, any other name is resolved against the product folder.
            pict->SetSymbol(p.symbol);
            pict->SetIgnoreEmpty(p.ignoreEmpty);
            // An empty frame is complete at this point, with its settings applied and no image to
            // load.
            if (p.fileName.empty())
                continue;
            // Names of the product folder are joined to it; a name that
            // climbs out of it ("..") names nothing.
            const std::string path = pict->IsSymbol() ? p.fileName : ResolvePhotoPath(productFolder, p.fileName);
            const std::string backup =
                p.backupFileName.empty() ? std::string() : ResolvePhotoPath(productFolder, p.backupFileName);
            if (path.empty()) {
                LogSpread("CProdSpread: photo file " + p.fileName + " is outside the product folder; left out");
                continue;
            }
            // A picture still being created is opened without a view; otherwise the saved
            // rectangle is handed over, so the frame shows the same part of the image as when it
            // was saved.
            if (p.creating != 0) {
                pict->SetImageFile(path, p.originalFileName, backup, 1, 1, 1, nullptr);
            } else {
                const PictViewRect view{p.viewLeft, p.viewTop, p.viewRight, p.viewBottom};
                pict->SetImageFile(path, p.originalFileName, backup, 0, 0, backup.empty() ? 1 : 0, &view);
            }
        }
    }
    // Sent once the frames are filled, so that listeners see the finished spread.
    NotifySelectionChanged();
    return 0;
}

// Replaces a text frame by a picture frame of the same geometry, setting no image. Nothing happens
// if the element is missing, the page already has a picture with orgId as its itemId, or no text
// has the given id.
void CProdSpread::LoadPictFromXml(int page, int id, int orgId, int itemId, const CXmlNode* photo)
{
    if (!photo || FindPictEntry(page, orgId))
        return;
    ProdSpreadEntry* textEntry = FindTextEntry(page, id);
    if (!textEntry)
        return;
    // The old entry is out of the queue but stays alive here, because the new picture copies its
    // position, name and item before the text is deleted at the end.
    std::unique_ptr<ProdSpreadEntry> old = TakeEntry(m_texts, textEntry);
    CProdCtrl* text = old->control.get();
    auto control = std::make_unique<CProdPict>();
    CProdPict* pict = control.get();
    // For orgId 5 the control id is 21005 on page 1 and 22005 on page 2. Texts start from 22000
    // and so get 23005 and 24005, which keeps the two kinds apart for item ids below 1000.
    pict->Create(text->GetX(), text->GetY(), text->GetWidth(), text->GetHeight(), text->GetAngle(),
                 old->item.m_zIndex.m_value, this, 20000 + 1000 * page + orgId);
    // Taken over first, so that the name and the values from the element set below have the last
    // word.
    pict->CopyFrom(*text);
    if (!m_nReadOnly && !old->item.m_readOnly.m_value)
        pict->SetTooltip(AppText("PRODPICT_TOOLTIP").toStdString());
    pict->SetName(text->GetName());
    pict->SetColorManipulation(photo->GetChildText(spreadxml::kColorManipulation));
    pict->SetFill(photo->GetChildInt(spreadxml::kFill));
    pict->SetAutoFix(photo->GetChildInt(spreadxml::kAutoFix));
    pict->SetEffectIds(photo->GetChildInt(spreadxml::kEffectId), photo->GetChildInt(spreadxml::kEffectCategoryId));
    pict->SetPlaceholderSize(text->GetPlaceholderWidth(), text->GetPlaceholderHeight());
    auto entry = std::make_unique<ProdSpreadEntry>();
    entry->kind = kProdKindPicture;
    entry->page = page;
    entry->itemId = orgId;
    entry->orgId = itemId;
    entry->control = std::move(control);
    entry->item = old->item;
    m_picts.push_back(std::move(entry));
    if (!GetSelected() && !pict->IsSymbol())
        Select(pict);
    // The selection must let go of the text before it is destroyed.
    if (PeekSelected() == text)
        Deselect();
    DeleteControl(old->control);
}

// The reverse of LoadPictFromXml: a picture frame becomes a text with the content and format of
// the element's state. Without a state, with a text already under orgId, or without the picture,
// the page stays as it is; these tests come before anything is taken apart.
void CProdSpread::LoadTextFromXml(int page, int id, int orgId, int itemId, const CXmlNode* textNode)
{
    if (!textNode)
        return;
    const CXmlNode* state = textNode->FindChild(spreadxml::kState);
    if (!state || FindTextEntry(page, orgId))
        return;
    ProdSpreadEntry* pictEntry = FindPictEntry(page, id);
    if (!pictEntry)
        return;
    std::unique_ptr<ProdSpreadEntry> old = TakeEntry(m_picts, pictEntry);
    CProdCtrl* pict = old->control.get();
    auto control = std::make_unique<CProdText>();
    CProdText* text = control.get();
    // The text takes the picture frame's position, size and angle; no size is read from the state
    // here.
    text->Create(pict->GetX(), pict->GetY(), pict->GetWidth(), pict->GetHeight(), pict->GetAngle(),
                 old->item.m_zIndex.m_value, this, 22000 + 1000 * page + orgId);
    text->CopyFrom(*pict);
    if (!m_nReadOnly && !old->item.m_readOnly.m_value)
        text->SetTooltip(AppText("PRODTEXT_TOOLTIP_TEXTORIMAGE").toStdString());
    text->SetName(pict->GetName());
    text->SetColorManipulation(textNode->GetChildText(spreadxml::kColorManipulation));
    text->SetFill(textNode->GetChildInt(spreadxml::kFill));
    text->SetAutoFix(textNode->GetChildInt(spreadxml::kAutoFix));
    text->SetEffectIds(textNode->GetChildInt(spreadxml::kEffectId),
                       textNode->GetChildInt(spreadxml::kEffectCategoryId));
    // The state is read into a plain structure and applied field by field.
    SpreadTextState s;
    ReadSpreadTextState(state, s);
    text->SetText(s.text);
    text->SetFontFamily(s.fontFamily);
    text->SetFontSize(s.fontSize);
    text->SetFontColor(s.fontColor);
    text->SetBold(s.bold);
    text->SetItalic(s.italic);
    text->SetUnderline(s.underline);
    text->SetStrikeout(s.strikeout);
    // Either stored form of the alignment (shared readers).
    text->SetVAlign(VAlignName(s.VAlign()));
    text->SetHAlign(HAlignName(s.HAlign()));
    auto entry = std::make_unique<ProdSpreadEntry>();
    entry->kind = kProdKindText;
    entry->page = page;
    entry->itemId = orgId;
    entry->orgId = itemId;
    entry->control = std::move(control);
    // The frame's item moves on with it, so later relayouts place the text where the picture was.
    entry->item = old->item;
    m_texts.push_back(std::move(entry));
    if (PeekSelected() == pict)
        Deselect();
    DeleteControl(old->control);
}

// Turns a picture back into the text that its frame was meant for, and returns 0 whether or not
// anything changed. Ids that belong to no picture entry are ignored.
int CProdSpread::OnRevertPictToText(int controlId)
{
    CProdCtrl* control = FindById(controlId);
    ProdSpreadEntry* entry = control && control->GetKind() == kProdKindPicture ? FindEntry(control) : nullptr;
    if (!entry)
        return 0;
    // Happens before the test of the id, so a picture that cannot be turned back is deselected
    // too.
    if (PeekSelected() == control)
        Deselect();
    // Only an itemId with this bit set is turned back. With itemId 0x40000005 and orgId 5 on page
    // 1, the new text gets itemId 5 and the control id 23005.
    if (entry->itemId & 0x40000000) {
        auto text = std::make_unique<CXmlNode>(spreadxml::kText);
        // The frame's item is written out as the state, so LoadTextFromXml reads the formatting
        // kept with the frame just as it would read a saved text.
        text->AppendChild(entry->item.SaveToNewChild(spreadxml::kState));
        const int page = entry->page;
        const int itemId = entry->itemId;
        const int orgId = entry->orgId;
        // This deletes the picture and its entry, so neither control nor entry may be used
        // afterwards.
        LoadTextFromXml(page, itemId, orgId, orgId, text.get());
    }
    return 0;
}

} // namespace fw
