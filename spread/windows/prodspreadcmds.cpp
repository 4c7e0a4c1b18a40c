// The spread window's commands (context menus, clipboard, stacking order,
// delete and empty, new frames and text blocks) and the operations that put
// content into the spread (templates, backgrounds, predefined pages,
// effects, photos and drops).

#include "spread/windows/prodspread.h"

#include "controls/dlgmessagebox.h"
#include "core/imagefile.h"
#include "platform/qt/postmessage.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodmenus.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodtext.h"
#include "spread/windows/productviewlink.h"
#include "spread/windows/spreadmessages.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <cmath>
#include <map>
#include <tuple>

namespace fw {

namespace {

// Pixels come from dpi times millimetres times this factor: 100 mm at 300 dpi is 1181.1, which
// Trunc cuts to 1181.
constexpr double kInchPerMm = 0.03937007933143675;

// Cuts toward zero, so 59.9 gives 59 and -0.7 gives 0. Values beyond the int range stop at its
// ends.
int Trunc(double v)
{
    // std::clamp lets a NaN through, and casting one to int is undefined. Infinities also give 0
    // here, not the nearest limit.
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

// The highest zindex plus one, kept at the front edge instead of overflowing.
int NextZIndex(int highest)
{
    // Adding one to INT_MAX would overflow a signed int, so a new item then shares the highest
    // index instead.
    return highest == INT_MAX ? INT_MAX : highest + 1;
}

// Null and every other kind give null, so callers can pass GetSelected() straight in and need to
// test only the result. The kind is checked before the static_cast, which checks nothing itself.
CProdPict* AsPict(CProdCtrl* c)
{
    return c && c->GetKind() == kProdKindPicture ? static_cast<CProdPict*>(c) : nullptr;
}

CProdText* AsText(CProdCtrl* c)
{
    return c && c->GetKind() == kProdKindText ? static_cast<CProdText*>(c) : nullptr;
}

// Returns a reference to the one static hook, so assigning through it in SetNoticeHook replaces it
// for every spread window. The default takes the heading first but hands the body to
// ShowMessageBox first.
CProdSpread::NoticeHook& Notice()
{
    static CProdSpread::NoticeHook hook = [](const std::string& head, const std::string& body) {
        ShowMessageBox(body, head, 0);
    };
    return hook;
}

// Derives the pixel fields from the millimetre fields, so it must run after those have their final
// values and before the item is copied into a template. A height of 20 mm at 300 dpi becomes 236
// pixels.
void SetPixelFields(CProdDefCtrl& item, int dpi)
{
    item.m_leftPx.m_value = Trunc(dpi * item.m_left.m_value * kInchPerMm);
    item.m_topPx.m_value = Trunc(dpi * item.m_top.m_value * kInchPerMm);
    item.m_widthPx.m_value = Trunc(dpi * item.m_width.m_value * kInchPerMm);
    item.m_heightPx.m_value = Trunc(dpi * item.m_height.m_value * kInchPerMm);
}

} // namespace

void CProdSpread::SetNoticeHook(NoticeHook hook)
{
    Notice() = std::move(hook);
}

// Marks the templates of both pages, whichever of them was edited. The methods here that add,
// remove or restack items call it after changing the template.
void CProdSpread::MarkCustomized()
{
    m_pageTemplates[0].m_customized.m_value = 1;
    m_pageTemplates[1].m_customized.m_value = 1;
}

// Records where and with what the next frame is made. OnCommand, AddTextBlock and AddPictureFrame
// read these fields later, so they must be set before those run. All three are overwritten
// together, which is how AddPictureFrame clears them when done.
void CProdSpread::SetMenuPoint(QPoint point, const std::string& file, int symbol)
{
    m_ptMenu = point;
    m_strMenuFile = file;
    m_nMenuSymbol = symbol;
}

// ---- Commands ------------------------------------------------------------------------------

void CProdSpread::keyPressEvent(QKeyEvent* event)
{
    CProdCtrl* selected = GetSelected();
    CProdPict* pict = AsPict(selected);
    CProdText* text = AsText(selected);
    const bool editable = m_nReadOnly == 0;
    // As far as the move buttons of the view move it.
    constexpr int kStep = 10;
    // Control combinations are settled first, so Control with an arrow key goes to the base class
    // and does not pan. A combination listed here is accepted even when its condition fails, such
    // as pasting into a read-only spread.
    if (event->modifiers() & Qt::ControlModifier) {
        switch (event->key()) {
        case Qt::Key_C: OnCommand(kCmdProdCopy); break;
        // Cut empties the selected control, so symbols are left out here as well as read-only
        // spreads.
        case Qt::Key_X:
            if (editable && selected && !selected->IsSymbol())
                OnCommand(kCmdProdCut);
            break;
        case Qt::Key_V:
            if (editable)
                OnCommand(kCmdProdPaste);
            break;
        default: CProdBaseWnd::keyPressEvent(event); return;
        }
        event->accept();
        return;
    }
    switch (event->key()) {
    case Qt::Key_Left:
    case Qt::Key_Right:
    case Qt::Key_Up:
    case Qt::Key_Down:
        if (editable && pict && !pict->IsEmpty()) {
            const int k = event->key();
            // Left gives (-10, 0) and Down gives (0, 10). Only one of the two offsets is ever
            // non-zero, since one key arrives at a time.
            PanSelectedPict(k == Qt::Key_Left ? -kStep : k == Qt::Key_Right ? kStep : 0,
                            k == Qt::Key_Up ? -kStep : k == Qt::Key_Down ? kStep : 0);
        }
        break;
    case Qt::Key_PageUp:
        if (m_pView)
            m_pView->SelectPrevSpread();
        break;
    case Qt::Key_PageDown:
        if (m_pView)
            m_pView->SelectNextSpread();
        break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
        if (!editable)
            break;
        // For a photo this clears the content and keeps the frame. A symbol may lose its frame
        // too, as EmptySelected decides. A frame that is already empty is left alone, so repeated
        // presses do not remove it.
        if (pict && !pict->IsEmpty()) {
            EmptySelected();
        } else if (text && !text->IsSymbol() && !text->GetText().empty()) {
            text->Empty();
            AfterEdit();
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (text)
            OnCommand(kCmdProdTextEdit);
        break;
    case Qt::Key_Escape:
        // Without a selection nothing is notified, yet the key still counts as handled.
        if (selected) {
            Deselect();
            NotifySelectionChanged();
        }
        break;
    default: CProdBaseWnd::keyPressEvent(event); return;
    }
    event->accept();
}

// Keys and menus both end here. Of the cases below only the photo editor tests the read-only
// state; keyPressEvent tests it before cut and paste, and OnContextMenu opens no menu when it is
// set. A new caller has to make the same test.
void CProdSpread::OnCommand(int id)
{
    CProdCtrl* selected = GetSelected();
    CProdPict* pict = AsPict(selected);
    CProdText* text = AsText(selected);
    // The page commands act on the page under the point where the menu was opened, not on the
    // current page. It is worked out before the switch, because AddPictureFrame resets the point.
    const int menuPage = PageAtPoint(m_ptMenu.x(), m_ptMenu.y());
    switch (id) {
    case kCmdProdCut:
        if (!selected)
            break;
        // The copy has to come first, because it reads the content that Empty then removes.
        CopyToClipboard();
        selected->Empty();
        AfterEdit();
        break;
    case kCmdProdCopy:
        CopyToClipboard();
        break;
    case kCmdProdPaste:
        PasteFromClipboard();
        break;
    case kCmdProdBringToFront:
    case kCmdProdBringToBack:
    case kCmdProdBringForward:
    case kCmdProdBringBackward:
        ChangeZOrder(id);
        break;
    case kCmdProdPictEdit:
        // The request is posted, not called, so the editor starts only after this handler has
        // returned to the event loop.
        if (pict && !pict->IsEmpty() && !pict->IsSymbol() && !m_nReadOnly)
            PostWindowMessage(this, kMsgProdEditPhoto, 0, 0);
        break;
    case kCmdProdPictFileInfo:
        if (pict)
            pict->ShowFileInfo();
        break;
    case kCmdProdPictEmpty:
        EmptySelected();
        break;
    case kCmdProdPictRemoveEffect:
        if (pict)
            pict->SetEffect(0, 0);
        break;
    case kCmdProdPictRemoveColorManipulation:
        if (pict) {
            // Both names are copied before the calls below change the picture. The manipulation is
            // then cleared and the image loaded again from its backup file, with the original name
            // passed along.
            const std::string backup = pict->GetBackupFileName();
            const std::string original = pict->GetOriginalFileName();
            pict->SetColorManipulation(std::string());
            pict->SetImageFile(backup, original, std::string(), 1, 0, 1, nullptr);
            AfterEdit();
        }
        break;
    case kCmdProdTextEdit:
        if (text && !text->IsSymbol())
            text->Edit();
        break;
    case kCmdProdDelete:
        DeleteSelected();
        break;
    case kCmdProdSymbolApplyTop:
    case kCmdProdSymbolApplyBottom:
    case kCmdProdSymbolApplyBoth:
    case kCmdProdSymbolApplyAll:
        if (pict && pict->IsSymbol()) {
            // Top is 1 and bottom is 2, so both is 3; all is 7. The value 8 is added to each, so
            // "both" is posted as 11 and "all" as 15. The map must hold every case label above, or
            // at() throws.
            static const std::map<int, int> modes = {{kCmdProdSymbolApplyTop, 1},
                                                     {kCmdProdSymbolApplyBottom, 2},
                                                     {kCmdProdSymbolApplyBoth, 3},
                                                     {kCmdProdSymbolApplyAll, 7}};
            PostWindowMessage(ViewTarget(), spreadmsg::kViewSymbol, static_cast<MsgWParam>(modes.at(id) | 8), 0);
        }
        break;
    case kCmdProdSpreadAddPage:
        PostWindowMessage(ViewTarget(), spreadmsg::kViewAddPage, 0, 0);
        break;
    case kCmdProdSpreadDeletePage:
        PostWindowMessage(ViewTarget(), spreadmsg::kViewDeletePage, 0, 0);
        break;
    case kCmdProdSpreadAddImage:
        // AddPictureFrame would otherwise fill the new frame with a file or symbol left from an
        // earlier request. The point is kept, since it says where the frame goes.
        m_strMenuFile.clear();
        m_nMenuSymbol = 0;
        AddPictureFrame(false);
        break;
    case kCmdProdSpreadAddText:
        AddTextBlock();
        break;
    case kCmdProdSpreadRemoveEffects:
        // Effect 0 with category 0 stands for no effect, the same pair that the single picture
        // command passes to SetEffect.
        ApplyEffect(0, 0, menuPage);
        break;
    case kCmdProdSpreadRemovePhotos:
        RemovePhotos(menuPage);
        break;
    case kCmdProdSpreadRemoveBackground:
        // An id below 1 makes ApplyBackground take its file branch, and the empty file name there
        // clears the background.
        ApplyBackground(menuPage, 0, std::string(), 0);
        break;
    default:
        break;
    }
}

// The caller owns the menu, and gets null when none could be created. Each entry is enabled from
// the state of the given page, so the menu must be built anew each time it is opened.
std::unique_ptr<QMenu> CProdSpread::BuildSpreadMenu(int page)
{
    std::unique_ptr<QMenu> menu = CreateProdMenu(kMenuProdSpread, this);
    if (!menu)
        return menu;
    // AddPictureFrame repeats both of these tests. AddTextBlock looks only at the template, so for
    // text the free layout is decided here.
    const bool free = IsFreeLayout(-1) && GetPageTemplateId(page) > 0;
    // A page has its background either by id or by file name, so both have to be looked at.
    const bool hasBackground = GetPageBackgroundId(page) > 0 || !GetPageBackgroundFileName(page).empty();
    EnableProdMenuItem(*menu, kCmdProdSpreadAddPage, m_pView && m_pView->CanAddPage());
    EnableProdMenuItem(*menu, kCmdProdSpreadDeletePage, m_pView && m_pView->CanDeletePage());
    EnableProdMenuItem(*menu, kCmdProdSpreadAddImage, free);
    EnableProdMenuItem(*menu, kCmdProdSpreadAddText, free);
    EnableProdMenuItem(*menu, kCmdProdSpreadRemoveEffects, HasEffects(page));
    EnableProdMenuItem(*menu, kCmdProdSpreadRemovePhotos, CountFilledPictures(page) > 0);
    // Id 0 is what the remove command later passes to ApplyBackground, so the view is asked the
    // same question in advance. Without a view the entry stays disabled.
    EnableProdMenuItem(*menu, kCmdProdSpreadRemoveBackground,
                       hasBackground && m_pView && m_pView->CanApplyBackground(0, page));
    return menu;
}

void CProdSpread::OnContextMenu(int x, int y)
{
    if (m_nReadOnly)
        return;
    const int page = PageAtPoint(x, y);
    std::unique_ptr<QMenu> menu = BuildSpreadMenu(page);
    if (!menu)
        return;
    // Must be set before the menu is tracked, because the chosen command finds its page and
    // position from this point.
    SetMenuPoint(QPoint(x, y));
    TrackProdMenu(*menu, mapToGlobal(QPoint(x, y)), this);
}

// ---- Clipboard ---------------------------------------------------------------------------

void CProdSpread::CopyToClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard)
        return;
    CProdCtrl* selected = GetSelected();
    if (CProdPict* pict = AsPict(selected)) {
        // Only the part seen through the frame is copied, not the whole image file.
        const QImage visible = pict->CopyVisibleToBitmap();
        // Clearing first means that copying an empty picture leaves an empty clipboard, not the
        // previous content. With no picture or text selected the clipboard is not touched.
        clipboard->clear();
        if (!visible.isNull())
            clipboard->setImage(visible);
    } else if (CProdText* text = AsText(selected)) {
        clipboard->clear();
        if (!text->GetText().empty())
            clipboard->setText(QString::fromStdString(text->GetText()));
    }
}

void CProdSpread::PasteFromClipboard()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QMimeData* data = clipboard ? clipboard->mimeData() : nullptr;
    if (!data)
        return;
    // The selected control decides which format is used: a picture takes only an image, a text
    // block only text. With neither selected, nothing is pasted.
    CProdCtrl* selected = GetSelected();
    bool pasted = false;
    if (CProdPict* pict = AsPict(selected)) {
        if (data->hasImage()) {
            const QImage image = qvariant_cast<QImage>(data->imageData());
            if (!image.isNull()) {
                // Over opaque white, as the picture would print.
                QImage opaque(image.size(), QImage::Format_ARGB32);
                opaque.fill(Qt::white);
                // The painter is a temporary and ends with this statement, so it no longer holds
                // the image when that is passed on.
                QPainter(&opaque).drawImage(0, 0, image);
                // A result of 0 means success; any other leaves pasted false, and no edit is
                // reported.
                pasted = pict->SetImageFromBitmap(opaque, std::string()) == 0;
            }
        }
    } else if (CProdText* text = AsText(selected)) {
        if (data->hasText()) {
            // Replaces the whole text of the block; nothing is inserted at a cursor.
            text->SetText(data->text().toStdString());
            pasted = true;
        }
    }
    if (pasted)
        AfterEdit();
}

// ---- Stacking order -------------------------------------------------------------------------

void CProdSpread::ChangeZOrder(int command)
{
    CProdCtrl* selected = GetSelected();
    if (!selected || selected->GetKind() == kProdKindTracker)
        return;
    const bool text = selected->GetKind() == kProdKindText;
    // A control id carries both page and item: the page comes from GetPageOfCtrlId, the item from
    // the last three digits, so 2005 means item 5. Item ids must therefore stay below 1000.
    const int page = GetPageOfCtrlId(selected->GetId());
    const int itemId = selected->GetId() % 1000;
    switch (command) {
    case kCmdProdBringToFront:
        // The extremes of int ask for a place beyond every other item. Texts and pictures go
        // through separate functions, here and in the steps below.
        text ? SetTextItemZIndex(itemId, page, INT_MAX) : SetPictItemZIndex(itemId, page, INT_MAX);
        break;
    case kCmdProdBringToBack:
        text ? SetTextItemZIndex(itemId, page, INT_MIN) : SetPictItemZIndex(itemId, page, INT_MIN);
        break;
    case kCmdProdBringForward:
        text ? StepTextItemZIndex(itemId, page, true) : StepPictItemZIndex(itemId, page, true);
        break;
    case kCmdProdBringBackward:
        text ? StepTextItemZIndex(itemId, page, false) : StepPictItemZIndex(itemId, page, false);
        break;
    default:
        return;
    }
    // The item indexes have changed by now, and SyncCtrlOrder brings the order of the controls
    // into line with them. An unknown command has already returned, so it marks nothing.
    MarkCustomized();
    SyncCtrlOrder();
    update();
    AfterEdit();
}

// A text is looked up among the text items and any other kind among the picture items. Without a
// selection the answer is false, as it is in IsSelectedBottom, so both can be false at once.
bool CProdSpread::IsSelectedTop()
{
    CProdCtrl* selected = GetSelected();
    if (!selected)
        return false;
    const int page = GetPageOfCtrlId(selected->GetId());
    const int itemId = selected->GetId() % 1000;
    return selected->GetKind() == kProdKindText ? IsTopTextItem(itemId, page) : IsTopPictItem(itemId, page);
}

bool CProdSpread::IsSelectedBottom()
{
    CProdCtrl* selected = GetSelected();
    if (!selected)
        return false;
    const int page = GetPageOfCtrlId(selected->GetId());
    const int itemId = selected->GetId() % 1000;
    return selected->GetKind() == kProdKindText ? IsBottomTextItem(itemId, page) : IsBottomPictItem(itemId, page);
}

// ---- Delete and empty -------------------------------------------------------------------------

void CProdSpread::DeleteSelected()
{
    CProdCtrl* selected = GetSelected();
    if (!selected || selected->GetKind() == kProdKindTracker)
        return;
    // The entry links the control to its page and kind. A control without one is left alone, and
    // the selection stays as it was.
    ProdSpreadEntry* entry = FindEntry(selected);
    if (!entry)
        return;
    // The selection is dropped while the control still exists, so that it does not point to one
    // whose entry is about to go. Page, kind and item id are likewise read before RemoveEntry;
    // neither entry nor selected is used after it.
    Deselect();
    CProdDefTemplate& tmpl = GetPageTemplate(entry->page);
    const int itemId = selected->GetId() % 1000;
    if (entry->kind == kProdKindText) {
        tmpl.RemoveTextItem(itemId);
        RemoveEntry(m_texts, entry);
    } else {
        tmpl.RemoveImageItem(itemId);
        RemoveEntry(m_picts, entry);
    }
    // The remaining items are sorted before SyncCtrlOrder, which has to see the final list.
    SortAllItems();
    MarkCustomized();
    SyncCtrlOrder();
    update();
    AfterEdit();
}

// Works in three ways: a named symbol is emptied and deselected, an unnamed one is deleted with
// its frame, and a photo is emptied through EmptyAndNotify with its frame and selection kept.
void CProdSpread::EmptySelected()
{
    CProdPict* pict = AsPict(GetSelected());
    if (!pict)
        return;
    if (pict->IsSymbol()) {
        ProdSpreadEntry* entry = FindEntry(pict);
        // A name on the item marks a place that came with the template. Frames made by
        // AddPictureFrame get no name there, so their symbols take the other branch.
        if (entry && !entry->item.m_name.m_value.empty()) {
            // A symbol place of the template stays, empty.
            pict->Empty();
            Deselect();
        } else {
            DeleteSelected();   // a symbol the user placed goes with its frame
        }
    } else {
        pict->EmptyAndNotify();
    }
    AfterEdit();
}

// A page of -1 means all pages. Symbols and empty frames are skipped, and however many photos go,
// one edit is reported, or none if nothing was removed.
void CProdSpread::RemovePhotos(int page)
{
    bool any = false;
    for (auto& e : m_picts) {
        if ((page != -1 && e->page != page) || e->control->IsSymbol() || e->control->IsEmpty())
            continue;
        e->control->Empty();
        any = true;
    }
    if (any)
        AfterEdit();
}

// ---- New frames --------------------------------------------------------------------------------

void CProdSpread::AddTextBlock()
{
    const int page = PageAtPoint(m_ptMenu.x(), m_ptMenu.y());
    const int dpi = m_productType.m_dpi.m_value;
    double sx = 0, sy = 0;
    int xOffset = 0;
    m_strMenuFile.clear();
    // The scales are divisors further down, so a page without a usable scale must leave here. The
    // dpi is needed for the pixel fields.
    if (GetPageTemplateId(page) <= 0 || dpi <= 0 || !GetPageScale(page, sx, sy, xOffset))
        return;
    CProdDefTemplate& tmpl = GetPageTemplate(page);
    CProdDefCtrl item;
    item.SetDefaults();
    // One above the highest id in use, so it cannot clash with an existing text item of this page.
    item.m_id.m_value = tmpl.GetMaxTextItemId() + 1;
    item.m_zIndex.m_value = tmpl.m_textItems.empty() ? 1 : NextZIndex(tmpl.GetMaxTextZIndex());
    // Turns window pixels into page millimetres. With x at 500, a page starting at 400 and 2
    // pixels per millimetre, left is 50 mm. Only x has an offset, as the pages lie side by side.
    item.m_left.m_value = (m_ptMenu.x() - xOffset) / sx;
    item.m_top.m_value = m_ptMenu.y() / sy;
    item.m_width.m_value = m_productType.GetPageWidth(&tmpl, nullptr) / 2;
    item.m_height.m_value = 20;
    SetPixelFields(item, dpi);
    item.m_fontFamily.m_value = "Verdana";
    item.m_fontSize.m_value = 12;
    item.m_fontColor.m_value = "000000";
    item.m_hAlign.m_value = "left";
    item.m_vAlign.m_value = "top";
    item.m_rotate.m_value = 0;
    const int id = item.m_id.m_value;
    // The template receives a copy. The local item is used from here on, because sorting may move
    // the stored one to another position.
    tmpl.m_textItems.push_back(item);
    SortAllItems();
    MarkCustomized();
    const QRect rect = ItemWindowRect(item, page, item.m_width.m_value, item.m_height.m_value);
    CreateTextItem(rect, 0, page, id, id, item);
    update();
    AfterEdit();
}

// Makes a frame from the stored point, file and symbol, and returns 1, or 0 if the page cannot
// take one. With fitTemplate the existing photo frames are first rearranged after a template with
// one more place, and the new frame takes the next free place. Without a match it goes to the
// stored point.
int CProdSpread::AddPictureFrame(bool fitTemplate)
{
    const int page = PageAtPoint(m_ptMenu.x(), m_ptMenu.y());
    const int dpi = m_productType.m_dpi.m_value;
    double sx = 0, sy = 0;
    int xOffset = 0;
    const bool free = IsFreeLayout(-1);
    if (!free || GetPageTemplateId(page) <= 0 || dpi <= 0 || !GetPageScale(page, sx, sy, xOffset)) {
        if (free)
            SetMenuPoint(QPoint());
        return 0;
    }
    CProdDefTemplate& tmpl = GetPageTemplate(page);
    const int pageWidth = m_productType.GetPageWidth(&tmpl, nullptr);
    const int pageHeight = m_productType.GetPageHeight(&tmpl, nullptr);
    CProdDefCtrl item;
    item.SetDefaults();
    item.m_id.m_value = tmpl.GetMaxImageItemId() + 1;
    // The field doubles as the symbol number: 0 is a photo frame, anything else a symbol. The
    // template matching below counts and pairs only items with 0.
    item.m_readOnly.m_value = m_nMenuSymbol;

    bool fitted = false;
    if (fitTemplate) {
        const CProdDefTemplate* match = nullptr;
        // Asks for a template with one photo place more than the page has now, so a page with
        // three photos looks for four. A result of 0 means one was found.
        if (m_productType.FindMatchingTemplate(tmpl.CountImageItems(0) + 1, pageWidth, pageHeight, GetSpreadDef(),
                                               match) == 0 && match) {
            std::vector<const CProdDefCtrl*> places;
            for (const CProdDefCtrl& other : match->m_imageItems)
                if (other.m_readOnly.m_value == 0)
                    places.push_back(&other);
            size_t rank = 0;
            // The moves are reported only after the loop, because OnCtrlMoved changes the template
            // items that the loop is walking through.
            std::vector<int> moved;
            for (const CProdDefCtrl& own : tmpl.m_imageItems) {
                if (own.m_readOnly.m_value != 0 || rank >= places.size())
                    continue;
                // The n-th photo frame takes the n-th place. The place counts as used even if no
                // control is found for the item, so later frames keep their pairing.
                const CProdDefCtrl& slot = *places[rank++];
                if (CProdPict* pict = FindPict(page, own.m_id.m_value)) {
                    const QRect r = ItemWindowRect(slot, page, slot.m_width.m_value, slot.m_height.m_value);
                    pict->SetGeometry(r.x(), r.y(), r.width(), r.height(), slot.m_rotate.m_value);
                    // The old view was chosen for the old frame shape, so a filled picture has it
                    // reset.
                    if (!pict->IsEmpty())
                        pict->ResetView(nullptr);
                    moved.push_back(pict->GetId());
                }
            }
            // The template items follow the moved frames.
            for (int id : moved)
                OnCtrlMoved(id);
            // With three frames placed and four places, rank is 3 and the new frame gets the last
            // place. If no place is left, the code below positions it at the stored point.
            if (rank < places.size()) {
                const CProdDefCtrl& next = *places[rank];
                item.m_left.m_value = next.m_left.m_value;
                item.m_top.m_value = next.m_top.m_value;
                item.m_width.m_value = next.m_width.m_value;
                item.m_height.m_value = next.m_height.m_value;
                item.m_zIndex.m_value = next.m_zIndex.m_value;
                item.m_rotate.m_value = next.m_rotate.m_value;
                item.m_fill.m_value = next.m_fill.m_value;
                item.m_hAlign.m_value = next.m_hAlign.m_value;
                item.m_vAlign.m_value = next.m_vAlign.m_value;
                fitted = true;
            }
        }
    }
    if (!fitted) {
        const double left = (m_ptMenu.x() - xOffset) / sx;
        const double top = m_ptMenu.y() / sy;
        // At most half the page, and no further than its edge. On a page 210 mm wide with left at
        // 150.6, half is 105 but only 60 remain, so the limit is 60.
        double widthLimit = pageWidth / 2.0;
        if (pageWidth - Trunc(left) < widthLimit)
            widthLimit = pageWidth - Trunc(left);
        double heightLimit = pageHeight / 2.0;
        if (pageHeight - Trunc(top) < heightLimit)
            heightLimit = pageHeight - Trunc(top);
        // Symbols start small: a limit above 39 becomes 40 mm, and a smaller one stays as it is.
        if (m_nMenuSymbol) {
            widthLimit = widthLimit > 39 ? 40 : widthLimit;
            heightLimit = heightLimit > 39 ? 40 : heightLimit;
        }
        // Height divided by width. Without a file, or if its size cannot be read, the frame is
        // made 3 to 2 in landscape.
        double aspect = 0.6666666666666666;
        int w = 0, h = 0, colors = 0;
        if (!m_strMenuFile.empty() && GetImageFileInfo(m_strMenuFile, w, h, colors) == 0 && w > 0 && h > 0)
            aspect = static_cast<double>(h) / w;
        double width = widthLimit;
        double height = Trunc(width * aspect);
        // Too tall at full width, so the height now sets the size. With limits of 105 by 148.5 and
        // an aspect of 1.5, the first try is 157 high; the result is 99 by 148.
        if (height > heightLimit) {
            height = Trunc(heightLimit);
            width = Trunc(heightLimit / aspect);
            if (width > widthLimit) {
                width = Trunc(widthLimit);
                height = Trunc(widthLimit * aspect);
            }
        }
        item.m_left.m_value = left;
        item.m_top.m_value = top;
        // Near a page edge, or with a very long image, the truncated sizes can reach 0. One
        // millimetre keeps the frame from vanishing.
        item.m_width.m_value = std::max(1.0, width);
        item.m_height.m_value = std::max(1.0, height);
        item.m_zIndex.m_value = tmpl.m_imageItems.empty() ? 1 : NextZIndex(tmpl.GetMaxImageZIndex());
        item.m_rotate.m_value = 0;
        item.m_fill.m_value = 1;
        item.m_hAlign.m_value = "center";
        item.m_vAlign.m_value = "middle";
    }
    SetPixelFields(item, dpi);
    const int id = item.m_id.m_value;
    tmpl.m_imageItems.push_back(item);
    SortAllItems();
    MarkCustomized();
    const QRect rect = ItemWindowRect(item, page, item.m_width.m_value, item.m_height.m_value);
    CreatePictItem(rect, item.m_rotate.m_value, page, id, id, item);
    // The content is dropped in only once the control exists and is selected. An empty file name
    // leaves a selected, empty frame.
    if (CProdPict* pict = FindPict(page, id)) {
        Select(pict);
        if (!m_strMenuFile.empty())
            pict->DropContent(m_strMenuFile, nullptr, 1, m_nMenuSymbol);
    }
    update();
    AfterEdit();
    // Reset last, because file and symbol are read up to this point. The next frame then does not
    // inherit them.
    SetMenuPoint(QPoint());
    return 1;
}

// ---- Applying content ----------------------------------------------------------------------

int CProdSpread::ApplyTemplate(int page, int templateId)
{
    // For any other page number nothing is applied. The result is 0, or the id of page 1's
    // template when that is not positive.
    if (page != 1 && page != 2)
        return GetPageTemplateId(1) > 0 ? 0 : GetPageTemplateId(1);
    const int current = GetPageTemplateId(page);
    if (current <= 0)
        return current;
    const CProdDefBackground* background = nullptr;
    // The background already on the page can rule out a template, and then it wins: the template
    // stays as it was and 0 is returned. A background id that cannot be found does not block.
    if (GetPageBackgroundId(page) > 0 && m_productType.FindBackground(GetPageBackgroundId(page), background) == 0 &&
        background && !background->AllowsTemplate(templateId))
        return 0;
    SetPageTemplate(page, templateId);
    NotifySelectionChanged();
    SetCurrentPage(page);
    m_nModified = 2;
    return templateId;
}

// Returns the page id when applied, 0 when the page is not allowed or does not fit, and -1 when
// the current predefined spread cannot be found. A template id that is not positive is passed
// through. All tests come before the first change, so a refusal leaves the page untouched.
int CProdSpread::ApplyPredefinedPage(int page, int predefPageId)
{
    if (page != 1 && page != 2)
        return 0;
    const int current = GetPageTemplateId(page);
    if (current <= 0)
        return current;
    const int index = m_predefProd.IndexOfSpread(m_predefSpreadId);
    if (index < 0)
        return -1;
    const CProdDefPredefSpread* spread = nullptr;
    if (m_predefProd.FindSpread(m_predefSpreadId, spread) != 0 || !spread)
        return -1;
    if (!spread->AllowsPage(predefPageId, page))
        return 0;
    // A page that does not fit the spread (a cover's page on an inner
    // spread) would change the page's size.
    const CProdDefPredefPage* predefPage = nullptr;
    const CProdDefSpread* def = GetSpreadDef();
    // Without a spread definition the fit cannot be tested, and the page is accepted.
    if (m_predefProd.FindPage(predefPageId, predefPage) != 0 || !predefPage ||
        (def && !SpreadTakesPredefPage(m_productType, *def, *predefPage)))
        return 0;
    SetPagePredefPage(m_predefProd, predefPageId, page);
    NotifySelectionChanged();
    SetCurrentPage(page);
    m_nModified = 2;
    NotifySpreadChanged(predefPageId);
    return predefPageId;
}

// Returns 1 when applied. An id of 1 or more selects a background of the product; a lower one
// selects the file, where an empty name means none.
int CProdSpread::ApplyBackground(int page, int backgroundId, const std::string& fileName, int stretched)
{
    if (page != 1 && page != 2)
        return 0;
    const int templateId = GetPageTemplateId(page);
    if (templateId <= 0)
        return templateId;
    // Cards reverse the usual priority. Elsewhere a background that does not allow the current
    // template is refused; on a card it is applied and the template is changed to suit it.
    const bool card = m_productType.m_classification.m_value == 6;
    if (!card && backgroundId > 0) {
        const CProdDefBackground* background = nullptr;
        if (m_productType.FindBackground(backgroundId, background) == 0 && background &&
            !background->AllowsTemplate(templateId))
            return 0;
    }
    // The view can refuse any background, including id 0. Without a view there is no such limit.
    if (m_pView && !m_pView->CanApplyBackground(backgroundId, page))
        return 0;
    if (backgroundId < 1) {
        SetPageBackgroundFile(fileName, page, stretched, 1);
    } else {
        SetPageBackground(backgroundId, page, stretched, 1);
        // Has to follow SetPageBackground, because the fitting reads the new background id back
        // from the page. The notice is scheduled only if the template really changed.
        if (card && FitTemplateToBackground(page) > 0)
            ScheduleChangeNotice();
    }
    SetCurrentPage(page);
    m_nModified = 2;
    return 1;
}

// Returns the id of the new template, or 0 if the current one may stay or none fits. In the last
// case the background remains with the old template.
int CProdSpread::FitTemplateToBackground(int page)
{
    const int templateId = GetPageTemplateId(page);
    const int backgroundId = GetPageBackgroundId(page);
    if (templateId <= 0 || backgroundId <= 0)
        return 0;
    const CProdDefBackground* background = nullptr;
    if (m_productType.FindBackground(backgroundId, background) != 0 || !background ||
        background->AllowsTemplate(templateId))
        return 0;
    const CProdDefSpread* def = GetSpreadDef();
    std::vector<int> order;
    m_productType.GetTemplateIndicesByPosition(order);
    // The first template in position order that both sides allow is taken. With the order 3, 5, 7,
    // a spread allowing 5 and 7 and a background allowing 3 and 7, the choice is 7.
    for (int index : order) {
        const int id = m_productType.m_templates[static_cast<size_t>(index)].m_id.m_value;
        // An empty list means that the spread sets no limit, not that it allows nothing.
        const bool spreadAllows =
            !def || def->m_allowedTemplates.m_values.empty() || def->m_allowedTemplates.Contains(id);
        if (spreadAllows && background->AllowsTemplate(id)) {
            SetPageTemplate(page, id);
            return id;
        }
    }
    return 0;
}

// A page of -1 means all pages. Symbols are skipped, but empty photo frames are included in the
// call.
void CProdSpread::ApplyEffect(int effectId, int categoryId, int page)
{
    for (auto& e : m_picts)
        if ((page == -1 || e->page == page) && !e->control->IsSymbol())
            static_cast<CProdPict*>(e->control.get())->SetEffect(effectId, categoryId);
}

// Names need not be unique: each text item with this name receives the text, on one page or, with
// -1, on all.
void CProdSpread::SetTextByName(const std::string& name, const std::string& text, int page)
{
    for (auto& e : m_texts)
        if ((page == -1 || e->page == page) && e->item.m_name.m_value == name)
            static_cast<CProdText*>(e->control.get())->SetText(text);
}

void CProdSpread::SetPictureByName(const std::string& name, const std::string& file, int page)
{
    for (auto& e : m_picts) {
        if ((page != -1 && e->page != page) || e->item.m_name.m_value != name)
            continue;
        auto* pict = static_cast<CProdPict*>(e->control.get());
        pict->TakeFrameFill();
        pict->SetImageFile(file, file, std::string(), 1, 1, 1, nullptr);
        // With matches on several pages, the page of the last one handled ends up as the current
        // page.
        SetCurrentPage(e->page);
    }
}

// Tries three places in turn: the selected picture, even if it is filled or a symbol; then the
// first empty photo frame in reading order; then a new frame, for which the page may be
// rearranged.
void CProdSpread::PlacePhoto(const std::string& file)
{
    if (CProdPict* pict = GetSelectedPict()) {
        pict->TakeFrameFill();
        pict->SetImageFile(file, file, std::string(), 1, 1, 1, nullptr);
        m_nModified = 2;
        return;
    }
    struct Candidate {
        int page;
        int top;
        int left;
        CProdPict* pict;
    };
    std::vector<Candidate> frames;
    for (int page = 1; page <= GetPageCount(); ++page) {
        if (GetPageTemplateId(page) <= 0)
            continue;
        for (const CProdDefCtrl& item : GetPageTemplate(page).m_imageItems) {
            CProdPict* pict = FindPict(page, item.m_id.m_value);
            if (!pict || !pict->IsEmpty() || pict->IsSymbol())
                continue;
            // Whole millimetres decide the order, so frames with tops at 10.2 and 10.8 count as
            // one row and go from left to right.
            const Candidate c{page, Trunc(item.m_top.m_value), Trunc(item.m_left.m_value), pict};
            // Of several empty frames at the same spot only the first one found is a candidate.
            const bool same = std::any_of(frames.begin(), frames.end(), [&](const Candidate& o) {
                return o.page == c.page && o.top == c.top && o.left == c.left;
            });
            if (!same)
                frames.push_back(c);
        }
    }
    std::stable_sort(frames.begin(), frames.end(), [](const Candidate& a, const Candidate& b) {
        return std::tie(a.page, a.top, a.left) < std::tie(b.page, b.top, b.left);
    });
    if (!frames.empty()) {
        const Candidate& first = frames.front();
        Select(first.pict);
        if (first.page != m_nCurrentPage)
            SetCurrentPage(first.page);
        first.pict->TakeFrameFill();
        first.pict->SetImageFile(file, file, std::string(), 1, 1, 1, nullptr);
        m_nModified = 2;
        return;
    }
    // Page 2 begins at the middle of the window, so the point has to be moved there for
    // PageAtPoint to find the current page. The 40 pixels keep it off the corner.
    const int xOffset = m_nCurrentPage == 2 ? width() / 2 : 0;
    SetMenuPoint(QPoint(xOffset + 40, 40), file, 0);
    AddPictureFrame(true);
}

// ---- Drops ----------------------------------------------------------------------------------

void CProdSpread::DropHook(int32_t sourceWindow, int kind, int sourceId, const std::string& file,
                           const QImage* bitmap, int symbol, QPoint point, bool ctrl)
{
    if (m_nReadOnly)
        return;
    // A list's tile whose file was renamed, moved or deleted since the list
    // was read: said, not dropped without a word.
    if (kind != kDragKindPagePicture && !bitmap && !symbol && !file.empty()) {
        // With an error code the check does not throw; a path that cannot be examined counts as
        // gone.
        std::error_code ec;
        if (!std::filesystem::is_regular_file(std::filesystem::path(file), ec)) {
            Notice()("PRODUCTVIEW_PICTURE_GONE_HEAD", "PRODUCTVIEW_PICTURE_GONE_BODY");
            return;
        }
    }
    const bool sameWindow = DragWindowFromHandle(sourceWindow) == this && kind == kDragKindPagePicture;
    // Within one window a plain drag moves the picture, and with Control held it copies it. From
    // another window the source is left as it is.
    const bool move = sameWindow && !ctrl;
    ProdMouseMsg msg;
    msg.message = kMsgProdDrop;
    msg.keyFlags = static_cast<uint32_t>(kind);
    // RouteMouse looks up what lies under the point and leaves it in msg.control. The tracker is
    // not a place for content, so it counts as no target.
    RouteMouse(msg, point.x(), point.y());
    CProdCtrl* target = msg.control && msg.control->GetKind() != kProdKindTracker ? msg.control : nullptr;
    if (target) {
        if (sameWindow && target->GetId() == sourceId)
            return;   // back onto the frame it came from
        const int keepFile = (sameWindow && ctrl) ? 0 : 1;
        if (target->DropContent(file, bitmap, keepFile, symbol)) {
            // The source is emptied only after the target has accepted the content; otherwise a
            // refused drop would lose the picture. The source may be gone by then, hence the
            // lookup by id.
            if (move)
                if (CProdCtrl* source = FindById(sourceId))
                    source->Empty();
            Select(target);
            NotifySelectionChanged();
            return;
        }
    }
    // A picture dragged from a page does not create a frame. If no control takes it, it stays
    // where it was.
    if (kind == kDragKindPagePicture)
        return;
    SetMenuPoint(point, file, symbol);
    // Only a symbol that finds no room is reported; for a photo the refusal stays silent.
    if (!AddPictureFrame(false) && symbol)
        Notice()("PRODUCTVIEW_CANNOT_CREATE_SYMBOL_HEAD", "PRODUCTVIEW_CANNOT_CREATE_SYMBOL_BODY");
}

// The page under the drop point receives the template, whichever page is current.
void CProdSpread::DropTemplate(int id, QPoint point)
{
    if (!m_nReadOnly)
        ApplyTemplate(PageAtPoint(point.x(), point.y()), id);
}

void CProdSpread::DropBackground(int id, QPoint point)
{
    if (!m_nReadOnly)
        ApplyBackground(PageAtPoint(point.x(), point.y()), id, std::string(), 0);
}

void CProdSpread::DropTheme(int themeId)
{
    if (!m_nReadOnly)
        NotifyTheme(themeId);
}

void CProdSpread::DropPredefPage(int id, QPoint point)
{
    if (!m_nReadOnly)
        ApplyPredefinedPage(PageAtPoint(point.x(), point.y()), id);
}

// Finds the control in the same way as DropHook, but with the effect kind in the flags. The packed
// value goes unopened to the control, and the selection moves there only if it accepts the effect.
void CProdSpread::DropEffectAt(uint32_t packed, QPoint point)
{
    ProdMouseMsg msg;
    msg.message = kMsgProdDrop;
    msg.keyFlags = kDragKindEffect;
    RouteMouse(msg, point.x(), point.y());
    CProdCtrl* target = msg.control && msg.control->GetKind() != kProdKindTracker ? msg.control : nullptr;
    if (target && target->DropEffect(packed)) {
        Select(target);
        NotifySelectionChanged();
    }
}

} // namespace fw
