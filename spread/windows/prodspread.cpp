/*
 * The editor window of one spread, which ties picture and text controls to the page templates, the
 * mouse, drag and drop and the painting. Controls report back by messages that carry their id,
 * which event() hands to the matching method. Slow work is put off to timers: previews and quickly
 * loaded backgrounds show first and OnTimer replaces them by the full ones. Changes to templates
 * and backgrounds run in the model first, then repaint the window and schedule a change notice.
 * Paint draws everything in a fixed order from two cached images, which must be freed whenever a
 * background changes. The drop target at the end notes the drop point and keys, then passes each
 * kind of drop to the spread.
 */
#include "spread/windows/prodspread.h"

#include "controls/appaccess.h"
#include "controls/thumbnailitem.h"
#include "controls/windowlessitem.h"
#include "platform/qt/postmessage.h"
#include "spread/sidebyside.h"
#include "spread/spreadqueries.h"
#include "spread/windows/prodmessages.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodtext.h"
#include "spread/windows/spreadmessages.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPen>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

constexpr double kMmPerInch = 25.399999618530273;   // the single-precision 25.4 of the design
// The inverse of the value above, a trace more than 1/25.4. Thus 254 mm at 300 dpi gives just over
// 3000 and truncates to 3000, not 2999.
constexpr double kInchPerMm = 0.03937007933143675;

// Cuts towards zero, so 2.9 gives 2 and -2.9 gives -2. Infinity and NaN give 0 and large values
// are clamped, because converting them to int directly is undefined.
int Trunc(double v)
{
    if (!std::isfinite(v))
        return 0;
    return static_cast<int>(std::clamp(v, -2147483648.0, 2147483647.0));
}

constexpr int kFullPicturesDeferMs = 100;
// With 100 ms a turn this makes 5 seconds at most, counted in OnTimer.
constexpr int kMaxFullPicturesDeferred = 50;

// Null for a null control and for any kind but a picture; the kind check is what makes the
// static_cast valid.
CProdPict* AsPict(CProdCtrl* c)
{
    return c && c->GetKind() == kProdKindPicture ? static_cast<CProdPict*>(c) : nullptr;
}

} // namespace

// ---- Construction ------------------------------------------------------------------

CProdSpread::CProdSpread() : CProdBaseWnd(nullptr)
{
    // Without tracking, moves would arrive only while a button is held, and hover and tooltips
    // depend on them.
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    // Tab and a click give it the keys (keyPressEvent).
    setFocusPolicy(Qt::StrongFocus);
    Reset();
    m_activePageColor = ToQColor(AppConfigColor("ACTIVE_PAGE_COLOR"));
    SetFrameColor(AppConfigColor("MAINFRM_BKCOLOR"));
    m_nCurrentPage = 1;
    m_nDrawFrame = 1;
    SetBackgroundColor(0xFFFFFF);
}

CProdSpread::~CProdSpread()
{
    // No reader posts to the window once it goes.
    GetImageCache().LeavePrefetch();
    // The controls leave the host before it goes.
    Reset();
}

// Registers as a drop target for every drag format once the window exists. When the window cannot
// be created it returns false before that, with the layout size already set. The new window starts
// hidden.
bool CProdSpread::CreateSpread(int x, int y, int width, int height, QWidget* parent, int id)
{
    SetLayoutSize(width, height);
    if (!CProdBaseWnd::Create(x, y, width, height, 0, parent, id))
        return false;
    hide();
    m_DropTarget.Register(this);
    for (int format = 0; format < kDragFormatCount; ++format)
        m_DropTarget.SetAccept(format, true);
    CreateTracker();
    return true;
}

// ---- Notifications -------------------------------------------------------------------

QObject* CProdSpread::NoticeTarget() const
{
    // A target set explicitly goes before the parent widget.
    if (m_pNoticeTarget)
        return m_pNoticeTarget;
    return parentWidget();
}

// One level above the notice target: changes that concern the product go to its parent, while
// those of the spread alone go to the notice target. Null when there is no notice target.
QObject* CProdSpread::ViewTarget() const
{
    QObject* target = NoticeTarget();
    return target ? target->parent() : nullptr;
}

// Like the other notices here, it is posted only while the notification switch is on.
void CProdSpread::NotifySelectionChanged()
{
    if (GetNotificationSwitch())
        PostWindowMessage(NoticeTarget(), kMsgSpreadSelectionChanged, 0, 0);
}

void CProdSpread::NotifySpreadChanged(intptr_t value)
{
    if (GetNotificationSwitch())
        PostWindowMessage(ViewTarget(), kMsgProductSpreadChanged, static_cast<MsgWParam>(GetSpreadDefId()), value);
}

void CProdSpread::NotifyTheme(int themeId)
{
    if (GetNotificationSwitch())
        PostWindowMessage(ViewTarget(), kMsgProductApplyTheme, static_cast<MsgWParam>(GetSpreadDefId()), themeId);
}

void CProdSpread::AfterEdit()
{
    m_nModified = 2;
    ScheduleChangeNotice();
}

// ---- Messages and timers -------------------------------------------------------------

bool CProdSpread::event(QEvent* event)
{
    if (CMessageEvent* msg = AsMessageEvent(event)) {
        // Most of these messages carry a control's id here, and kMsgCommand the command.
        const int id = static_cast<int>(msg->WParam());
        switch (msg->Message()) {
        case kMsgProdSelectCtrl:
            OnSelectCtrl(id);
            return true;
        case kMsgProdEditPhoto:
            PostWindowMessage(NoticeTarget(), kMsgContainerEditPhoto, 0, 0);
            return true;
        case kMsgProdPictToText:
            OnRevertPictToText(id);
            return true;
        case kMsgProdCtrlMoved:
            OnCtrlMoved(id);
            return true;
        case kMsgProdIgnored:
            // Taken as handled, so it does not reach the base class.
            return true;
        case kMsgProdPreviewRead:
            ShowArrivedPreviews();
            return true;
        case kMsgCommand:
            OnCommand(id);
            return true;
        default:
            break;
        }
    }
    return CProdBaseWnd::event(event);
}

void CProdSpread::OnSelectCtrl(int id)
{
    // The id travels, not the control: a control gone since is ignored.
    if (id == 0)
        return;
    CProdCtrl* control = FindById(id);
    if (!control)
        return;
    Select(control);
    NotifySelectionChanged();
}

// The message does not say which file was read, so every waiting frame asks the cache. A frame
// whose file is still being read goes on waiting for a later message. A null image is passed on
// too, as the frame then decodes its full picture instead.
void CProdSpread::ShowArrivedPreviews()
{
    CProdImageCache& cache = GetImageCache();
    for (auto& entry : m_picts)
        if (CProdPict* pict = AsPict(entry->control.get()))
            if (pict->IsAwaitingPreview() && !cache.IsReading(pict->GetFileName()))
                pict->ShowArrivedPreview(cache.GetImage(pict->GetFileName()));
}

bool CProdSpread::HasPreviewsToCome() const
{
    for (const auto& entry : m_picts)
        if (const CProdPict* pict = AsPict(entry->control.get()); pict && pict->IsAwaitingPreview())
            return true;
    return false;
}

void CProdSpread::OnTimer(int id)
{
    CProdBaseWnd::OnTimer(id);
    switch (id) {
    case kTimerProdChangeNotice:
        if (GetNotificationSwitch())
            PostWindowMessage(NoticeTarget(), kMsgSpreadChangeNotice, 0, 0);
        break;
    case kTimerProdFullBackgrounds:
        // Stopped before the work, so the timer runs once for each time it is set.
        Timers().KillTimer(id);
        ReloadFullBackgrounds();
        break;
    case kTimerProdFullPictures: {
        Timers().KillTimer(id);
        // The customer sees the previews first: decoding the full pictures
        // beside them would only delay them. A preview that never comes
        // (its reader lost) holds the full pictures back a few seconds at most.
        if (HasPreviewsToCome() && m_nFullPicturesDeferred < kMaxFullPicturesDeferred) {
            ++m_nFullPicturesDeferred;
            Timers().SetTimer(id, kFullPicturesDeferMs);
            break;
        }
        // The wait is over, so the next round of previews gets the full number of turns again.
        m_nFullPicturesDeferred = 0;
        // The frames' full pictures are decoded side by side on the window's
        // picture threads, this one among them, at most one a core, and
        // taken here.
        std::vector<CProdPict*> picts;
        // wanted[i] belongs to picts[i]; both lists grow together, and the results below use the
        // same index.
        std::vector<std::pair<QByteArray, QSize>> wanted;
        for (auto& entry : m_picts)
            if (CProdPict* pict = AsPict(entry->control.get())) {
                QByteArray bytes;
                QSize displaySize;
                if (pict->WantsFullPicture(bytes, displaySize)) {
                    picts.push_back(pict);
                    wanted.emplace_back(std::move(bytes), displaySize);
                }
            }
        // Sized beforehand, so each decoding call writes only its own element and the threads need
        // no lock.
        std::vector<CProdPict::FullPicture> made(picts.size());
        RunWindowPicturesSideBySide(picts.size(), SideBySideThreads(), [&](size_t i) {
            made[i] = CProdPict::MakeFullPicture(wanted[i].first, wanted[i].second);
        });
        bool any = false;
        // Goes through all picture frames, not only those decoded above: the others complete
        // without a ready picture, where they have anything to complete.
        for (auto& entry : m_picts)
            if (CProdPict* pict = AsPict(entry->control.get())) {
                const auto it = std::find(picts.begin(), picts.end(), pict);
                const size_t i = static_cast<size_t>(it - picts.begin());
                // The call stands left of the ||, so it runs for every frame even when an earlier
                // one has already changed.
                any = (it != picts.end() ? pict->CompletePreview(std::move(made[i])) : pict->CompletePreview())
                          != 0
                      || any;
            }
        if (any)
            ScheduleChangeNotice();
        break;
    }
    default:
        break;
    }
}

// Loads both backgrounds again with quick set to 0. It calls the model's methods directly, because
// this class's own versions would also schedule a change notice for a page the customer did not
// change. A background id goes before a file name, and a page with neither is left alone.
void CProdSpread::ReloadFullBackgrounds()
{
    for (int page = 1; page <= 2; ++page) {
        // A copy, not a reference: the calls below set this same page's background while they take
        // their arguments from here.
        const PageBackground old = m_backgrounds[PageIndex(page)];
        if (old.id > 0)
            CProdSpreadModel::SetPageBackground(old.id, page, old.stretched, 0);
        else if (!old.fileName.empty())
            CProdSpreadModel::SetPageBackgroundFile(old.fileName, page, old.stretched, 0);
    }
    FreePaintCache();
    update();
}

// ---- Pages ------------------------------------------------------------------------------

void CProdSpread::SetCurrentPage(int page)
{
    // Any number but 2 means page 1.
    page = page == 2 ? 2 : 1;
    if (page == m_nCurrentPage)
        return;
    m_nCurrentPage = page;
    // Both pages are repainted, as one loses the marker and the other gets it.
    InvalidatePageMarker(1);
    if (GetPageCount() == 2)
        InvalidatePageMarker(2);
}

// Repaints only a band 5 pixels wide along the page's edge. That covers the marker, whose 4-pixel
// pen runs 2 pixels inside the edge and so fills pixels 0 to 4.
void CProdSpread::InvalidatePageMarker(int page)
{
    const int w = width();
    const int h = height();
    QRect half(0, 0, w, h);
    if (GetPageCount() == 2)
        half = page == 2 ? QRect(w / 2, 0, w - w / 2, h) : QRect(0, 0, w / 2, h);
    QRegion band(half);
    band -= QRegion(half.adjusted(5, 5, -5, -5));
    update(band);
}

// The middle itself counts as page 1: in a layout 800 wide, x 400 is page 1 and x 401 is page 2.
// The height plays no part.
int CProdSpread::PageAtPoint(int x, int)
{
    if (GetPageCount() != 2)
        return 1;
    return x > GetLayoutWidth() / 2 ? 2 : 1;
}

// ---- Selected picture -------------------------------------------------------------------

CProdPict* CProdSpread::GetSelectedPict()
{
    return AsPict(GetSelected());
}

void CProdSpread::SetSelectedPictZoom(int position)
{
    // The spread counts as modified only when SetZoom reports a change, so setting the same zoom
    // need not mark it.
    if (CProdPict* pict = GetSelectedPict())
        if (pict->SetZoom(position))
            m_nModified = 2;
}

// The fraction is cut off; 0 stands for no selected picture.
int CProdSpread::GetSelectedPictZoom()
{
    CProdPict* pict = GetSelectedPict();
    return pict ? Trunc(pict->GetZoom()) : 0;
}

void CProdSpread::PanSelectedPict(int dx, int dy)
{
    if (CProdPict* pict = GetSelectedPict())
        pict->Pan(dx, dy);
}

// ---- Queries -------------------------------------------------------------------------------

int CProdSpread::CountPictures(bool includeSymbols)
{
    int n = 0;
    for (auto& e : m_picts)
        if (includeSymbols || !e->control->IsSymbol())
            ++n;
    return n;
}

// The first in the order of the list, on whichever page it lies; null when none qualifies.
CProdPict* CProdSpread::GetFirstPicture(bool includeSymbols)
{
    for (auto& e : m_picts)
        if (includeSymbols || !e->control->IsSymbol())
            return AsPict(e->control.get());
    return nullptr;
}

// Page -1 counts both pages. Symbol frames are left out, filled or not.
int CProdSpread::CountFilledPictures(int page)
{
    int n = 0;
    for (auto& e : m_picts)
        if ((page == -1 || e->page == page) && !e->control->IsSymbol() && !e->control->IsEmpty())
            ++n;
    return n;
}

// Counts the photo frames still to be filled; those marked to ignore being empty do not count.
int CProdSpread::CountEmptyPictures()
{
    int n = 0;
    for (auto& e : m_picts)
        if (e->control->IsEmpty() && !e->control->IsSymbol() && !e->control->GetIgnoreEmpty())
            ++n;
    return n;
}

int CProdSpread::CountEmptyTexts()
{
    int n = 0;
    for (auto& e : m_texts)
        if (e->control->IsEmpty() && !e->control->IsSymbol() && !e->control->GetIgnoreEmpty())
            ++n;
    return n;
}

// Frames without a picture are passed over as well. When no photo is left to judge, the result is
// kNoPhotoDpi.
int CProdSpread::GetLowestDpi()
{
    int lowest = kNoPhotoDpi;
    for (auto& e : m_picts) {
        CProdPict* pict = AsPict(e->control.get());
        // The lab's symbols are drawn as they come; only the customer's
        // photos are judged.
        if (!pict || pict->IsEmpty() || pict->IsSymbol())
            continue;
        const int dpi = pict->GetDpi();
        // A value of 0 or less is no resolution to compare with, so the next photo's value
        // replaces it.
        if (lowest <= 0)
            lowest = dpi;
        else
            lowest = LowerDpi(lowest, dpi);
    }
    return lowest;
}

bool CProdSpread::HasEffects(int page)
{
    for (auto& e : m_picts)
        if ((page == -1 || e->page == page) && e->control->GetEffectId() > 0)
            return true;
    return false;
}

bool CProdSpread::HasPictureNamed(const std::string& name, int page)
{
    for (auto& e : m_picts)
        if ((page == -1 || e->page == page) && e->control->GetName() == name)
            return true;
    return false;
}

// True only when there are no controls at all; a spread with unfilled frames is not empty. Paint
// picks the fill colour by it.
bool CProdSpread::IsEmpty()
{
    return m_picts.empty() && m_texts.empty();
}

int CProdSpread::GetAutoRotateImages()
{
    return m_productType.m_autoRotateImages.m_value;
}

namespace {
// Takes the flag as a member pointer, so the four queries below share one lookup. An unknown
// spread id gives false, and so does any flag value other than 1.
template <typename Field>
bool SpreadFlag(const CProdDefType& type, int spreadId, Field field)
{
    const CProdDefSpread* def = nullptr;
    return type.FindSpread(spreadId, def) == 0 && def && (def->*field).m_value == 1;
}
} // namespace

bool CProdSpread::IsCoverSpread(int id) const { return SpreadFlag(m_productType, id, &CProdDefSpread::m_isCover); }
bool CProdSpread::IsFirstPageSpread(int id) const { return SpreadFlag(m_productType, id, &CProdDefSpread::m_onFirstPage); }
bool CProdSpread::IsOtherPageSpread(int id) const { return SpreadFlag(m_productType, id, &CProdDefSpread::m_onOtherPage); }
bool CProdSpread::IsLastPageSpread(int id) const { return SpreadFlag(m_productType, id, &CProdDefSpread::m_onLastPage); }

int CProdSpread::GetPageOfCtrlId(int id) const
{
    // Text controls have ids from 23000 up, so the id alone tells which list to search.
    const auto& queue = id >= 23000 ? m_texts : m_picts;
    for (const auto& e : queue)
        if (e->control->GetId() == id)
            return e->page;
    return -1;
}

// Gives the window pixels for one unit of the page's size, and where the page starts. A layout of
// 800 by 400 with two pages of 200 by 200 gives sx 800 / 200 / 2 = 2, sy 2 and an offset of 400
// for page 2. On failure both scales are 0, so callers that divide by them must check the result.
bool CProdSpread::GetPageScale(int page, double& sx, double& sy, int& xOffset) const
{
    sx = sy = 0;
    xOffset = 0;
    const CProdDefTemplate& tmpl = GetPageTemplate(page);
    const int pageWidth = m_productType.GetPageWidth(&tmpl, nullptr);
    const int pageHeight = m_productType.GetPageHeight(&tmpl, nullptr);
    if (pageWidth <= 0 || pageHeight <= 0 || GetLayoutWidth() <= 0 || GetLayoutHeight() <= 0)
        return false;
    sx = static_cast<double>(GetLayoutWidth()) / pageWidth;
    sy = static_cast<double>(GetLayoutHeight()) / pageHeight;
    // Two pages share the layout's width but each has its full height, so only sx is halved.
    if (GetPageCount() == 2)
        sx /= 2.0;
    xOffset = page == 2 ? GetLayoutWidth() / 2 : 0;
    return true;
}

// With sx 2 and an offset of 400, an item at left 10 on page 2 starts at x 420. The size comes
// from the caller, not from the item. Without a valid scale the rectangle has no size.
QRect CProdSpread::ItemWindowRect(const CProdDefCtrl& item, int page, double width, double height) const
{
    double sx = 0, sy = 0;
    int xOffset = 0;
    GetPageScale(page, sx, sy, xOffset);
    return QRect(ProdRound(sx * item.m_left.m_value) + xOffset, ProdRound(sy * item.m_top.m_value),
                 ProdRound(sx * width), ProdRound(sy * height));
}

// Turns print pixels into millimetres and those into window pixels. At 300 dpi and a scale of 2,
// 300 pixels are one inch, 50.8 window pixels, cut to 50. A null control or an unset resolution
// gives 0 by 0.
QSize CProdSpread::PrintPxToWindow(const CProdCtrl* control, int x, int y)
{
    const int highDpi = m_productType.m_highDpi.m_value;
    if (!control || highDpi <= 0)
        return QSize(0, 0);
    double sx = 0, sy = 0;
    int xOffset = 0;
    GetPageScale(GetPageOfCtrlId(control->GetId()), sx, sy, xOffset);
    return QSize(Trunc(x * sx * kMmPerInch / highDpi), Trunc(y * sy * kMmPerInch / highDpi));
}

// ---- Layout style ----------------------------------------------------------------------

int CProdSpread::GetLayoutStyle(int page) const
{
    return GetSpreadLayoutStyle(m_productType, m_predefProd, GetSpreadDefId(), GetPageTemplateId(1),
                                GetPageTemplateId(2), GetPagePredefPageId(1), GetPagePredefPageId(2), page);
}

bool CProdSpread::IsFreeLayout(int page)
{
    return GetLayoutStyle(page) == kLayoutFree;
}

void CProdSpread::SwitchSpreadDefVariant(int themeId)
{
    const int variant = FindSpreadDefVariant(m_productType, GetSpreadDefId(), themeId);
    // 0 means there is no variant for this theme, and the spread keeps its definition.
    if (variant == 0)
        return;
    if (SetSpreadDef(variant) == 0)
        update();
}

// ---- Moved controls ---------------------------------------------------------------------

void CProdSpread::OnCtrlMoved(int id)
{
    // Only in a free layout does a moved control change the template; elsewhere its position is
    // not written back.
    if (!IsFreeLayout(-1))
        return;
    CProdCtrl* control = FindById(id);
    if (!control)
        return;
    const int page = GetPageOfCtrlId(id);
    if (page < 1)
        return;
    CProdDefCtrl* item = nullptr;
    CProdDefTemplate& tmpl = GetPageTemplate(page);
    // The last three digits of a control's id are its item's id in the template: 23005 is text
    // item 5.
    const int itemId = id % 1000;
    // The find methods return 0 when they found the item.
    if ((control->GetKind() == kProdKindText ? tmpl.FindTextItem(itemId, item) : tmpl.FindImageItem(itemId, item)) != 0 ||
        !item)
        return;
    double sx = 0, sy = 0;
    int xOffset = 0;
    // A window without size gives no millimetres: nothing is written.
    if (!GetPageScale(page, sx, sy, xOffset))
        return;
    // The reverse of ItemWindowRect: x 420 on page 2 with an offset of 400 and a scale of 2
    // becomes 10 mm. The offset must go before the division, as it is in window pixels.
    item->m_left.m_value = (control->GetX() - xOffset) / sx;
    item->m_top.m_value = control->GetY() / sy;
    item->m_width.m_value = control->GetWidth() / sx;
    item->m_height.m_value = control->GetHeight() / sy;
    const int dpi = m_productType.m_dpi.m_value;
    // The pixel fields follow from the millimetres just written, so both describe the same place:
    // 10 mm at 300 dpi are 118.1, stored as 118. Without a resolution they keep their old values.
    if (dpi > 0) {
        item->m_leftPx.m_value = Trunc(dpi * item->m_left.m_value * kInchPerMm);
        item->m_topPx.m_value = Trunc(dpi * item->m_top.m_value * kInchPerMm);
        item->m_widthPx.m_value = Trunc(dpi * item->m_width.m_value * kInchPerMm);
        item->m_heightPx.m_value = Trunc(dpi * item->m_height.m_value * kInchPerMm);
    }
    item->m_rotate.m_value = control->GetAngle();
    // The entry holds its own copy of the item, which would otherwise keep the old place.
    if (ProdSpreadEntry* entry = FindEntry(control))
        entry->item = *item;
    tmpl.m_customized.m_value = 1;
    AfterEdit();
}

// ---- Tooltip -----------------------------------------------------------------------------

void CProdSpread::SetToolTip(const std::string& text, int id)
{
    // Mouse moves call this again and again; the same text for the same id leaves the widget's
    // tooltip alone.
    if (id == m_nToolTipId && text == m_strToolTip)
        return;
    m_nToolTipId = id;
    m_strToolTip = text;
    ++m_nToolTipChanges;
    setToolTip(QString::fromStdString(text));
}

// ---- Mouse -----------------------------------------------------------------------------------

void CProdSpread::RouteButton(uint32_t message, QMouseEvent* event)
{
    ProdMouseMsg msg;
    msg.message = message;
    msg.keyFlags = ProdMouseKeyFlags(*event);
    const QPoint p = event->position().toPoint();
    RouteMouse(msg, p.x(), p.y());
}

void CProdSpread::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) {
        const QPoint p = event->position().toPoint();
        // The page under the pointer becomes current before any control handles the click. A right
        // click leaves the current page as it is.
        SetCurrentPage(PageAtPoint(p.x(), p.y()));
        RouteButton(kWmLButtonDown, event);
    } else if (event->button() == Qt::RightButton) {
        RouteButton(kWmRButtonDown, event);
    }
    // Accepted even when no control took it, so Qt does not pass the click on to the parent
    // widget.
    event->accept();
}

void CProdSpread::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        RouteButton(kWmLButtonUp, event);
    else if (event->button() == Qt::RightButton)
        RouteButton(kWmRButtonUp, event);
    event->accept();
}

void CProdSpread::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        RouteButton(kWmLButtonDblClk, event);
    event->accept();
}

void CProdSpread::mouseMoveEvent(QMouseEvent* event)
{
    ProdMouseMsg msg;
    msg.message = kWmMouseMove;
    msg.keyFlags = ProdMouseKeyFlags(*event);
    const QPoint p = event->position().toPoint();
    RouteMouse(msg, p.x(), p.y());
    // Routing notes the control it reached in the message; with none under the pointer, the hover
    // ends.
    if (!msg.control)
        SetHover(nullptr);
    CProdBaseWnd::mouseMoveEvent(event);
}

void CProdSpread::leaveEvent(QEvent* event)
{
    // No more moves arrive once the pointer has left, so the hover must end here.
    SetHover(nullptr);
    CProdBaseWnd::leaveEvent(event);
}

void CProdSpread::OnLButtonDown(uint32_t, int x, int y)
{
    // A click beside every control (or forwarded by one that takes none)
    // pans the container.
    if (m_nClickForward && m_panStarter)
        m_panStarter(mapToParent(QPoint(x, y)));
}

void CProdSpread::OnRButtonDown(uint32_t, int x, int y)
{
    OnContextMenu(x, y);
}

void CProdSpread::OnMouseMove(uint32_t, int, int)
{
    // The pointer is beside the controls: the text goes, the id stays.
    SetToolTip(std::string(), m_nToolTipId);
}

// ---- Drag over ---------------------------------------------------------------------------------

fw::DropEffect CProdSpread::DragOverFeedback(int dragKind, QPoint point, fw::DropEffect effect)
{
    // A drag takes the same route as a mouse message, with its kind in place of the key flags, so
    // the control under the pointer gets to see it.
    ProdMouseMsg msg;
    msg.message = kMsgProdDragOver;
    msg.keyFlags = static_cast<uint32_t>(dragKind);
    RouteMouse(msg, point.x(), point.y());
    if (msg.control)
        return effect;
    // Beside the controls, on a page that has a template, the hover timer is started, except for
    // the two kinds named here. The effect is returned unchanged in either case.
    if (dragKind != kDragKindPagePicture && dragKind != kDragKindSpreadPhoto &&
        GetPageTemplateId(PageAtPoint(point.x(), point.y())) > 0)
        Timers().SetTimer(kTimerProdHover, kProdHoverPollMs);
    return effect;
}

// ---- Model overrides that touch the window ---------------------------------------------

void CProdSpread::SetPageTemplate(int page, int templateId)
{
    CProdSpreadModel::SetPageTemplate(page, templateId);
    update();
    ScheduleChangeNotice();
}

void CProdSpread::SetPageBackground(int backgroundId, int page, int stretched, int quick)
{
    CProdSpreadModel::SetPageBackground(backgroundId, page, stretched, quick);
    // Paint builds its cache only when there is none, so the old background would stay on screen
    // without this.
    FreePaintCache();
    update();
    ScheduleChangeNotice();
    // The quick version shows now; when the timer fires, ReloadFullBackgrounds loads the full one.
    if (quick)
        Timers().SetTimer(kTimerProdFullBackgrounds, spreadmsg::kFullSizeDelayMs);
}

void CProdSpread::SetPageBackgroundFile(const std::string& fileName, int page, int stretched, int quick)
{
    CProdSpreadModel::SetPageBackgroundFile(fileName, page, stretched, quick);
    FreePaintCache();
    update();
    ScheduleChangeNotice();
    if (quick)
        Timers().SetTimer(kTimerProdFullBackgrounds, spreadmsg::kFullSizeDelayMs);
}

// Null images are the sign for Paint to build both again from the current backgrounds.
void CProdSpread::FreePaintCache()
{
    m_backgroundCache = QImage();
    m_spreadImageCache = QImage();
}

// ---- Painting ------------------------------------------------------------------------------

void CProdSpread::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    Paint(painter, event->rect());
}

// Draws the whole window by the same code as the screen; what Paint leaves uncovered stays
// transparent.
QImage CProdSpread::PaintToImage()
{
    QImage image(size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    Paint(painter, rect());
    return image;
}

// Draws from back to front: fill and product picture, plain backgrounds, pictures, mask
// backgrounds, texts, hints, frame, spread image, margins, page marker, tracker. The order decides
// what covers what, so a step cannot be moved without changing the result.
void CProdSpread::Paint(QPainter& painter, const QRect& update)
{
    const int w = GetLayoutWidth() > 0 ? GetLayoutWidth() : width();
    const int h = GetLayoutHeight() > 0 ? GetLayoutHeight() : height();
    const bool twoPages = GetPageCount() == 2;
    const QRect all(0, 0, w, h);
    // An empty update rectangle stands for the whole spread.
    const QRect area = update.isEmpty() ? all : update;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);

    // Clear.
    if (GetPaintSwitch()) {
        painter.fillRect(area, ToQColor(GetBackgroundColor()));
        if (m_pProductImage && !m_pProductImage->isNull()) {
            const CProdDefSpread* def = GetSpreadDef();
            const bool cover = def && def->m_isCover.m_value == 1;
            const CProdDefType& t = m_productType;
            const int l = std::max(0, cover ? t.m_workLeftOffsetCover.m_value : t.m_workLeftOffset.m_value);
            const int top = std::max(0, cover ? t.m_workTopOffsetCover.m_value : t.m_workTopOffset.m_value);
            const int r = cover ? t.m_workRightOffsetCover.m_value : t.m_workRightOffset.m_value;
            const int b = cover ? t.m_workBottomOffsetCover.m_value : t.m_workBottomOffset.m_value;
            // The offsets cut the edges off the product picture and the rest is stretched over the
            // spread: 1000 wide with 100 off the left and 50 off the right leaves 850. Negative
            // offsets count as 0, and nothing is drawn when nothing remains.
            int sw = m_pProductImage->width() - l - (r >= 1 ? r : 0);
            int sh = m_pProductImage->height() - top - (b >= 1 ? b : 0);
            if (sw > 0 && sh > 0)
                painter.drawImage(all, *m_pProductImage, QRect(l, top, sw, sh));
        }
    } else {
        const ColorRef fill = IsEmpty() ? GetEmptyColor() : GetBackgroundColor();
        QRect r = area;
        // A part repaint fills slightly more than was asked for: x 10 with width 10 becomes x 9
        // with width 13.
        if (!update.isEmpty()) {
            if (r.left() > 0)
                r.setLeft(r.left() - 1);
            if (r.top() > 0)
                r.setTop(r.top() - 1);
            r.setWidth(r.width() + 2);
            r.setHeight(r.height() + 2);
        }
        painter.fillRect(r, ToQColor(fill));
    }

    // Background cache.
    const QImage& bg1 = GetPageBackgroundBitmap(1);
    const QImage& bg2 = GetPageBackgroundBitmap(2);
    // The backgrounds are scaled to the layout once and then only copied at each paint. The half
    // of a page without a background stays transparent, so the fill shows through.
    if (m_backgroundCache.isNull() && (!bg1.isNull() || (twoPages && !bg2.isNull())) && w > 0 && h > 0) {
        m_backgroundCache = QImage(w, h, QImage::Format_ARGB32_Premultiplied);
        m_backgroundCache.fill(Qt::transparent);
        QPainter cache(&m_backgroundCache);
        cache.setRenderHint(QPainter::SmoothPixmapTransform);
        if (!twoPages) {
            if (!bg1.isNull())
                cache.drawImage(QRect(0, 0, w, h), bg1);
        } else {
            if (!bg1.isNull())
                cache.drawImage(QRect(0, 0, w / 2, h), bg1);
            if (!bg2.isNull())
                cache.drawImage(QRect(w / 2, 0, w / 2, h), bg2);
        }
    }
    // The right half takes the odd pixel: a width of 801 splits into 400 and 401.
    const QRect halves[2] = {twoPages ? QRect(0, 0, w / 2, h) : all, QRect(w / 2, 0, w - w / 2, h)};
    auto takesPart = [&](int page) {
        if (page == 2 && !twoPages)
            return false;
        // A page that the repainted area does not touch is skipped.
        return !twoPages || halves[page - 1].intersects(area);
    };
    auto drawBackground = [&](bool mask) {
        if (m_backgroundCache.isNull())
            return;
        for (int page = 1; page <= 2; ++page)
            if (takesPart(page) && (GetPageBackgroundIsMask(page) != 0) == mask)
                painter.drawImage(halves[page - 1], m_backgroundCache, halves[page - 1]);
    };
    // Plain backgrounds lie under the pictures. Mask backgrounds are drawn after them and cover
    // them wherever the mask is not transparent, while the texts stay on top of both.
    drawBackground(false);
    PaintControls(painter, &area, kProdKindPicture);
    drawBackground(true);
    PaintControls(painter, &area, kProdKindText);

    // Empty-page hint.
    for (int page = 1; page <= (twoPages ? 2 : 1); ++page) {
        // Only a page without a template gets the hint, centred in its own half.
        if (GetPageTemplateId(page) != 0)
            continue;
        QFont font("Verdana");
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ToQColor(AppConfigColor("PRODPICT_EMPTY_TEXTCOLOR")));
        painter.drawText(halves[page - 1], Qt::AlignCenter | Qt::TextWordWrap, AppText("PRODSPREAD_EMPTYMSG"));
    }

    // Frame and fold.
    painter.setRenderHint(QPainter::Antialiasing, false);
    if (m_nDrawFrame) {
        painter.setPen(QPen(ToQColor(GetFrameColor()), 1));
        painter.setBrush(Qt::NoBrush);
        // A one-pixel outline reaches one pixel past the rectangle's size, so the size is reduced
        // by one to keep the right and bottom lines visible.
        painter.drawRect(QRect(0, 0, w - 1, h - 1));
        if (twoPages)
            painter.drawLine(w / 2, 1, w / 2, h - 1);
    }

    // Spread image over everything.
    const QImage& spreadImage = GetSpreadBackgroundBitmap();
    if (!spreadImage.isNull()) {
        // Scaled once and kept until FreePaintCache, since smooth scaling at each paint would be
        // slow.
        if (m_spreadImageCache.isNull() && w > 0 && h > 0)
            m_spreadImageCache = spreadImage.scaled(w, h, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        // The clip is for this image only; restoring the painter keeps it from cutting what
        // follows.
        painter.save();
        painter.setClipRect(area);
        painter.drawImage(0, 0, m_spreadImageCache);
        painter.restore();
    }

    // Print margins.
    const int dpi = m_productType.m_dpi.m_value;
    if (dpi > 0) {
        painter.setPen(QPen(Qt::black, 1, Qt::DotLine));
        for (int page = 1; page <= (twoPages ? 2 : 1); ++page) {
            const CProdDefTemplate& tmpl = GetPageTemplate(page);
            int ml = 0, mt = 0, mr = 0, mb = 0;
            m_productType.GetMarginsPx(&tmpl, ml, mt, mr, mb);
            double sx = 0, sy = 0;
            int xOffset = 0;
            if (!GetPageScale(page, sx, sy, xOffset))
                continue;
            const QRect half = halves[page - 1];
            // Margins come in pixels at the product's resolution: 30 pixels at 300 dpi are 2.54
            // mm, at a scale of 2 about 5 window pixels.
            auto px = [&](int margin, double scale) { return Trunc(margin * scale * kMmPerInch / dpi); };
            const int left = half.left() + px(ml, sx);
            const int right = half.left() + half.width() - 1 - px(mr, sx);
            const int top = px(mt, sy);
            const int bottom = h - 1 - px(mb, sy);
            // With two pages only the outer side margins are drawn, left on page 1 and right on
            // page 2; those at the fold are left out.
            const bool drawLeft = ml > 0 && (!twoPages || page == 1);
            const bool drawRight = mr > 0 && (!twoPages || page == 2);
            if (drawLeft)
                painter.drawLine(left, 0, left, h - 1);
            if (drawRight)
                painter.drawLine(right, 0, right, h - 1);
            if (mt > 0)
                painter.drawLine(half.left(), top, half.left() + half.width() - 1, top);
            if (mb > 0)
                painter.drawLine(half.left(), bottom, half.left() + half.width() - 1, bottom);
        }
    }

    // Active page.
    if (twoPages) {
        painter.setPen(QPen(m_activePageColor, 4));
        painter.setBrush(Qt::NoBrush);
        // The pen is 4 wide and centred on the rectangle, so an inset of 2 keeps the whole stroke
        // inside the page.
        const QRect marker = m_nCurrentPage == 2 ? QRect(w / 2 + 2, 2, w / 2 - 4, h - 4) : QRect(2, 2, w / 2 - 4, h - 4);
        painter.drawRect(marker);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    // Comes last, so nothing covers the tracker.
    PaintTracker(painter);
}

// ---- Window read by the renderer ----------------------------------------------------

QImage CProdSpread::GetAttachedPageBackground(int page) const
{
    return GetPageBackgroundBitmap(page);
}

int CProdSpread::GetAttachedPageIsMask(int page) const
{
    return GetPageBackgroundIsMask(page);
}

bool CProdSpread::GetAttachedPicture(int page, int itemId, AttachedPicture& out) const
{
    for (const auto& e : m_picts) {
        if (e->page != page || e->itemId != itemId)
            continue;
        auto* pict = static_cast<CProdPict*>(e->control.get());
        // Cleared first, so nothing from an earlier use remains. An empty frame still returns
        // true, with no crop; false means that the page has no such frame.
        out = AttachedPicture{};
        out.empty = pict->IsEmpty();
        // Cut from the display image, so the renderer gets the part as the frame shows it, not the
        // full picture.
        if (!out.empty)
            out.crop = pict->GetVisibleCrop(false);
        out.effectId = pict->GetEffectId();
        out.effectCategoryId = pict->GetEffectCategoryId();
        return true;
    }
    return false;
}

// 1 for an empty text, 0 for a filled one, -1 when the page has no such item.
int CProdSpread::GetAttachedTextState(int page, int itemId) const
{
    for (const auto& e : m_texts)
        if (e->page == page && e->itemId == itemId)
            return e->control->IsEmpty() ? 1 : 0;
    return -1;
}

QImage CProdSpread::RenderAttachedText(int page, int itemId) const
{
    for (const auto& e : m_texts)
        if (e->page == page && e->itemId == itemId)
            return static_cast<CProdText*>(e->control.get())->RenderToBitmap(false, true);
    // A null image tells that the page has no such text.
    return {};
}

// ---- Drop target ----------------------------------------------------------------------------

DropEffect CProdSpreadDropTarget::DragOver(uint32_t keyState, QPoint point, DropEffect effect)
{
    // The base class settles the effect first; the spread then tells the control under the pointer
    // about the drag.
    const DropEffect base = CPictureDropTarget::DragOver(keyState, point, effect);
    return m_spread.DragOverFeedback(GetHeldKind(), point, base);
}

bool CProdSpreadDropTarget::Drop(const QMimeData* data, uint32_t keyState, QPoint point, DropEffect effect,
                                 bool fromThisProgram)
{
    // The OnDrop methods below are not given the point or the keys, so both must be stored before
    // the base class handles the drop.
    m_point = point;
    m_keyState = keyState;
    return CPictureDropTarget::Drop(data, keyState, point, effect, fromThisProgram);
}

void CProdSpreadDropTarget::OnDropImage(int32_t sourceWindow, int kind, int id, const std::string& text,
                                        int32_t extra, int symbol)
{
    QImage bitmap;
    if (extra != 0)
        bitmap = TakeDragBitmap(extra);   // the hook's in every case
    // A null bitmap goes on as a null pointer, which leaves the drop to its text and id. The
    // control key is passed on as a flag.
    m_spread.DropHook(sourceWindow, kind, id, text, bitmap.isNull() ? nullptr : &bitmap, symbol, m_point,
                      (m_keyState & kDragKeyControl) != 0);
}

void CProdSpreadDropTarget::OnDropTemplate(int32_t, int, int id)
{
    m_spread.DropTemplate(id, m_point);
}

void CProdSpreadDropTarget::OnDropBackground(int32_t, int, int id)
{
    m_spread.DropBackground(id, m_point);
}

void CProdSpreadDropTarget::OnDropTheme(int32_t, int, int id)
{
    // Unlike the other drops, a theme is passed on without the point, so where it lands makes no
    // difference.
    m_spread.DropTheme(id);
}

void CProdSpreadDropTarget::OnDropPredefPage(int32_t, int, int id)
{
    m_spread.DropPredefPage(id, m_point);
}

void CProdSpreadDropTarget::OnDropEffect(int32_t, int, int id)
{
    // The id carries the packed effect; the cast keeps its bits even when the signed value is
    // negative.
    m_spread.DropEffectAt(static_cast<uint32_t>(id), m_point);
}

} // namespace fw
