/*
 * Draws one photo cell and turns mouse input on it into posted messages, a menu or a drag. A
 * picture arrives either at once through LoadImage or in two steps, where SetImageFile notes the
 * path and box and later OnLoadImage or SetThumbnail supplies the pixels. m_Image holds the
 * reduced picture and m_Scaled the copy at drawn size, so code that replaces the first must empty
 * the second. Create has to run before drawing or dragging, since it sets the layout box, the
 * posted id and the drag flag.
 */
#include "controls/thumbnailitem.h"

#include "catalogue/proddeftype.h"
#include "controls/appaccess.h"
#include "controls/baseview.h"
#include "controls/dunmerelistctrl.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "platform/qt/postmessage.h"

#include <QAction>
#include <QFontMetricsF>
#include <QMenu>
#include <QPainter>
#include <QWidget>

#include <algorithm>
#include <optional>
#include <utility>

namespace fw {

namespace {

QImage& MarkedImage()
{
    static QImage image;
    return image;
}

QImage& DropShadowImage()
{
    static QImage image;
    return image;
}

// A QFont needs the application object, so the optional stays empty until a font is handed over.
std::optional<QFont>& CaptionFont()
{
    static std::optional<QFont> font;
    return font;
}

int g_contextMenuId = 0;
CThumbnailItem::MainViewGetter g_mainViewGetter = nullptr;

// The id travels in the action's data, where OnRButtonDown reads it to post the chosen command.
QAction* AddCommand(QMenu* menu, int id, const char* key, bool enabled = true)
{
    QAction* action = menu->addAction(AppText(key));
    action->setData(id);
    action->setEnabled(enabled);
    return action;
}

} // namespace

CThumbnailItem::CThumbnailItem(int source) : m_nSource(source) {}

CThumbnailItem::~CThumbnailItem()
{
    m_strCaption.clear();
    m_strPath.clear();
    m_Image = QImage();
    m_Scaled = QImage();
    CWindowlessItem::Destroy();
}

bool CThumbnailItem::Destroy()
{
    m_Image = QImage();
    m_Scaled = QImage();
    return CWindowlessItem::Destroy();
}

void CThumbnailItem::SetSize(int cx, int cy)
{
    CWindowlessItem::SetSize(cx, cy);
}

bool CThumbnailItem::Create(int x, int y, int cx, int cy, CWindowlessItem* parent, int commandId)
{
    m_nPostedId = commandId;
    m_nCellWidth = cx;
    m_nCellHeight = cy;
    const bool created = CWindowlessItem::Create(x, y, cx, cy, parent, commandId);
    if (created)
        m_bDragFormat = true;
    return created;
}

void CThumbnailItem::Mark()
{
    if (m_bMarked)
        return;
    m_bMarked = true;
    Invalidate();
}

void CThumbnailItem::Unmark()
{
    if (!m_bMarked)
        return;
    m_bMarked = false;
    Invalidate();
}

void CThumbnailItem::Select()
{
    if (m_bSelected)
        return;
    m_bSelected = true;
    RepaintSelection();
}

void CThumbnailItem::Deselect()
{
    if (!m_bSelected)
        return;
    m_bSelected = false;
    RepaintSelection();
}

void CThumbnailItem::RepaintSelection()
{
    RepaintCellSelection(*this, m_nCellHeight, m_bShowCaption);
}

QImage CThumbnailItem::ReadThumbnail(const std::string& path, int maxWidth, int maxHeight)
{
    return LoadImageScaledTurned(path, maxWidth, maxHeight, true);
}

bool CThumbnailItem::LoadImage(const std::string& path, int maxWidth, int maxHeight)
{
    QImage image = ReadThumbnail(path, maxWidth, maxHeight);
    if (image.isNull()) {
        m_Image = QImage();
        m_Scaled = QImage();
        return false;
    }
    // The path must be copied before SetThumbnail: OnLoadImage passes m_strPendingFile by
    // reference, and SetThumbnail clears that string.
    m_strPath = path;
    SetThumbnail(std::move(image));
    return true;
}

void CThumbnailItem::SetThumbnail(QImage image)
{
    m_strPendingFile.clear();
    m_Scaled = QImage();
    m_Image = std::move(image);
    m_nImageWidth = m_Image.width();
    m_nImageHeight = m_Image.height();
    Invalidate();
}

void CThumbnailItem::ForgetThumbnail()
{
    m_Image = QImage();
    m_Scaled = QImage();
}

int CThumbnailItem::SetImageFile(const std::string& path, int maxWidth, int maxHeight)
{
    // The path is there for GetPath and StartDrag at once, before any pixels are read.
    m_strPath = path;
    m_strPendingFile = path;
    m_nPendingWidth = maxWidth;
    m_nPendingHeight = maxHeight;
    return 0;
}

int CThumbnailItem::OnLoadImage()
{
    if (m_strPendingFile.empty())
        return 0;
    LoadImage(m_strPendingFile, m_nPendingWidth, m_nPendingHeight);
    // SetThumbnail has already cleared this after a successful load; clearing it here as well
    // keeps an unreadable file from being tried again at the next call.
    m_strPendingFile.clear();
    return 0;
}

void CThumbnailItem::Clear()
{
    m_strCaption.clear();
    m_strPath.clear();
    m_bMarked = false;
    m_Image = QImage();
    m_Scaled = QImage();
    Show(kSwHide);
}

std::unique_ptr<CThumbnailItem> CThumbnailItem::Clone() const
{
    // The posted id, cell box and drag flag start at their defaults and are set when the copy goes
    // through Create.
    auto copy = std::make_unique<CThumbnailItem>(m_nSource);
    copy->m_bSelected = m_bSelected;
    copy->m_bMarked = m_bMarked;
    copy->m_nLButtonDownMsg = m_nLButtonDownMsg;
    copy->m_nLButtonUpMsg = m_nLButtonUpMsg;
    copy->m_nExtraMsg1 = m_nExtraMsg1;
    copy->m_nExtraMsg2 = m_nExtraMsg2;
    copy->m_nDblClkMsg = m_nDblClkMsg;
    copy->m_strCaption = m_strCaption;
    copy->m_strPath = m_strPath;
    copy->m_nMarginX = m_nMarginX;
    copy->m_nMarginY = m_nMarginY;
    copy->m_Image = m_Image.copy();
    // The size is copied apart from the picture because ForgetThumbnail can leave a null image
    // with its size kept.
    copy->m_nImageWidth = m_nImageWidth;
    copy->m_nImageHeight = m_nImageHeight;
    copy->m_crSelection = m_crSelection;
    copy->m_bShowCaption = m_bShowCaption;
    // The cover group travels with the photo: the designer's filling reads it.
    copy->SetData(m_nData1, m_nData2);
    return copy;
}

void CThumbnailItem::PostToHost(uint32_t msg)
{
    if (msg == 0)
        return;
    // The posted id tells the host which cell it was; without a host nothing is posted.
    if (QWidget* host = FindHostWnd())
        PostWindowMessage(host, msg, static_cast<MsgWParam>(m_nPostedId), 0);
}

void CThumbnailItem::OnLButtonDown(int x, int y)
{
    PostToHost(m_nLButtonDownMsg);
    // Kept for OnMouseMove, which passes the press point on to decide whether the move becomes a
    // drag.
    m_nPressX = x;
    m_nPressY = y;
    SetCapture(nullptr);
}

void CThumbnailItem::OnLButtonUp(int, int)
{
    if (GetCapture() == this)
        ReleaseCapture(this);
    PostToHost(m_nLButtonUpMsg);
}

void CThumbnailItem::OnLButtonDblClk(int, int)
{
    PostToHost(m_nDblClkMsg);
}

void CThumbnailItem::OnMouseMove(uint32_t flags, int x, int y)
{
    CWindowlessItem::OnMouseMove(flags, x, y);
    if (CaptureTurnsToDrag(*this, flags, x, y, m_nPressX, m_nPressY, 25))
        StartDrag();
}

DropEffect CThumbnailItem::StartDrag()
{
    if (m_strPath.empty() || !m_bDragFormat)
        return kDropEffectNone;
    CDragItemRecord record;
    record.m_nSourceWindow = 0;
    record.m_nKind = m_nSource;
    record.m_nId = m_nPostedId;
    record.m_strText = m_strPath;
    // The drag image is optional: a file whose pixels are not loaded is dragged by path alone,
    // with a null picture pointer.
    QImage picture;
    if (!m_Image.isNull())
        picture = m_Image.convertToFormat(QImage::Format_ARGB32);
    return StartItemDrag(FindHostWnd(), record, kDragFormatImage, picture.isNull() ? nullptr : &picture);
}

void CThumbnailItem::OnRButtonDown(int x, int y)
{
    if (!HasImage() || !g_mainViewGetter)
        return;
    CBaseView* view = g_mainViewGetter();
    QWidget* host = FindHostWnd();
    if (!view || !host)
        return;
    std::unique_ptr<QMenu> menu = CreateContextMenu(view, host);
    if (!menu)
        return;
    // x and y count from the top of the scrolled content, while the menu needs screen coordinates.
    // At y 500 in a host scrolled by 300, the client y is 200, which ClientToScreen then converts.
    QPoint point = QPoint(x, y) - HostScrollPosition(host);
    ClientToScreen(&point);
    // Set before exec, so the id names this item while the menu is open, and it stays set when the
    // menu is dismissed without a choice.
    g_contextMenuId = m_nPostedId;
    if (QAction* chosen = menu->exec(point); chosen && chosen->data().isValid())
        PostWindowMessage(host, kMsgCommand, static_cast<MsgWParam>(chosen->data().toInt()), 0);
}

std::unique_ptr<QMenu> CThumbnailItem::CreateContextMenu(CBaseView* view, QWidget* parent)
{
    if (!view)
        return nullptr;
    const int kind = view->GetViewKind();
    auto menu = std::make_unique<QMenu>(parent);
    if (kind == 6) {
        AddCommand(menu.get(), 32934, "MENU_THUMBNAIL_EDIT");
        AddCommand(menu.get(), 32926, "MENU_THUMBNAIL_FILEINFO");
        AddCommand(menu.get(), 32928, "MENU_THUMBNAIL_RENAME");
        AddCommand(menu.get(), 32929, "MENU_THUMBNAIL_DELETE");
        return menu;
    }
    if (kind == 42) {
        AddCommand(menu.get(), 33011, "MENU_THUMBNAIL_SP_DUPLICATE");
        AddCommand(menu.get(), 33012, "MENU_THUMBNAIL_SP_REMOVE");
        AddCommand(menu.get(), 33013, "MENU_THUMBNAIL_SP_ROTATE_LEFT");
        AddCommand(menu.get(), 33014, "MENU_THUMBNAIL_SP_ROTATE_RIGHT");
        AddCommand(menu.get(), 33015, "MENU_THUMBNAIL_SP_EDIT");
        return menu;
    }
    if (kind != 20 && kind != 31 && kind != 32)
        return nullptr;

    // CProductMenuFacts is not a base of CBaseView but sits beside it in the designer views, so a
    // run-time cast has to find it. Without it the background submenu is disabled.
    auto* facts = dynamic_cast<CProductMenuFacts*>(view);
    const CProdDefType* type = facts ? facts->GetMenuProductType() : nullptr;
    const CProdDefSpread* spread = nullptr;
    if (type)
        type->FindSpread(facts->GetMenuSpreadDefinitionId(), spread);
    // twoPages asks about the spread being edited, typeTwoPages about the type without a given
    // spread. With 10 spreads, a two-page type and a one-page edited spread, the right, both and
    // stretch entries are disabled while the two entries for all spreads are enabled.
    const bool twoPages = type && type->GetPagesPerSpread(spread) == 2;
    const int spreads = facts ? facts->GetSpreadCount() : 0;
    const bool typeTwoPages = type && type->GetPagesPerSpread(nullptr) == 2;

    AddCommand(menu.get(), 32986, "MENU_PHOTO_SELECT_ALL");
    AddCommand(menu.get(), 32988, "MENU_PHOTO_AUTOFILL");
    menu->addSeparator();
    QMenu* background = menu->addMenu(AppText("MENU_PHOTO_BACKGROUND"));
    background->setEnabled(facts && facts->IsBackgroundFree());
    AddCommand(background, 32993, "MENU_PHOTO_BACKGROUND_APPLY_LEFT");
    AddCommand(background, 32994, "MENU_PHOTO_BACKGROUND_APPLY_RIGHT", twoPages);
    AddCommand(background, 32995, "MENU_PHOTO_BACKGROUND_APPLY_BOTH", twoPages);
    AddCommand(background, 32996, "MENU_PHOTO_BACKGROUND_APPLY_STRETCH", twoPages);
    AddCommand(background, 32997, "MENU_PHOTO_BACKGROUND_APPLY_ALL", spreads > 1);
    AddCommand(background, 33016, "MENU_PHOTO_BACKGROUND_APPLY_ALL_STRETCH", spreads > 1 && typeTwoPages);
    menu->addSeparator();
    AddCommand(menu.get(), 32990, "MENU_PHOTO_ROTATE_LEFT");
    AddCommand(menu.get(), 32991, "MENU_PHOTO_ROTATE_RIGHT");
    menu->addSeparator();
    AddCommand(menu.get(), 32992, "MENU_PHOTO_EDIT");
    return menu;
}

QString CThumbnailItem::FitCaption(const QString& text, const QFont& font, const QRectF& rect)
{
    const QFontMetricsF metrics(font);
    auto fits = [&](const QString& s) {
        const QRectF bounds = metrics.boundingRect(rect, Qt::AlignHCenter | Qt::AlignTop, s);
        return bounds.width() < rect.width() && bounds.height() < rect.height();
    };
    QString working = text;
    QString shown = text;
    // Each pass cuts one more character from the bare text and adds the dots anew: "holiday.jpg"
    // is tried as "holiday.jp...", then as "holiday.j...". An empty remainder ends the loop, so a
    // rectangle too narrow for anything still gets "...", and an empty text comes back empty.
    while (!fits(shown) && !working.isEmpty()) {
        working.chop(1);
        shown = working + QStringLiteral("...");
    }
    return shown;
}

void CThumbnailItem::Draw(QPainter* painter)
{
    if (!painter)
        return;
    const QRect r = GetRectInHost();
    // One past the last column: QRect::right() would give one less, 109 for left 10 and width 100.
    const int right = r.left() + r.width();
    const int W = m_nCellWidth;
    const int H = m_nCellHeight;
    const int mx = m_nMarginX;
    const int my = m_nMarginY;
    painter->fillRect(r, ToQColor(m_crBackground));
    const int aw = W - 2 * mx;
    int ah = H - 2 * my;
    // The caption takes 12 off the picture's height. With H 160 and my 10, ah falls from 140 to
    // 128, the white card covers rows 1 to 143 of the cell and the name rows 145 to 156.
    if (m_bShowCaption) {
        ah -= 12;
        painter->fillRect(QRect(r.left() + 1, r.top() + 1, r.width() - 3, H - 17), Qt::white);
    }
    if (!m_Image.isNull() && aw > 0 && ah > 0) {
        const QRect pic = FitPictureRect(QSize(m_nImageWidth, m_nImageHeight), r, mx, my, aw, ah);
        const int x0 = pic.left();
        const int y0 = pic.top();
        const int x1 = x0 + pic.width();
        const int y1 = y0 + pic.height();
        if (!m_bShowCaption)
            DrawPictureShadow(*painter, x0, y0, x1, y1);
        DrawPictureScaled(*painter, m_Image, m_Scaled, pic);
        const QImage& marked = MarkedImage();
        if (m_bMarked && !marked.isNull()) {
            // The mark starts mx inside the picture's right edge but must not run past the cell.
            // With right 200, a mark 24 wide and mx 10, a picture ending at 180 puts it at
            // min(176, 170) = 170, and one ending at 195 puts it at 176.
            const int mxPos = std::max(0, std::min(right - marked.width(), x1 - mx));
            const int myPos = y0 - my > 0 ? y0 - my : 0;
            painter->drawImage(mxPos, myPos, marked);
        }
    }
    if (m_bShowCaption) {
        const QFont& font = GetCaptionFont();
        const QRectF layout(r.left() + mx, r.top() + H - 15, aw, 12.0);
        const QString name = QString::fromStdString(GetDisplayFileName(m_strPath, true));
        // Font, pen and hint are put back so that the frame below and later users of this painter
        // are unaffected.
        painter->save();
        painter->setRenderHint(QPainter::TextAntialiasing, true);
        painter->setFont(font);
        painter->setPen(ToQColor(m_crText));
        painter->drawText(layout, Qt::AlignHCenter | Qt::AlignTop, FitCaption(name, font, layout));
        painter->restore();
    }
    DrawCellFrame(*painter, r, H, m_bShowCaption, m_bSelected, m_crSelection);
}

void CThumbnailItem::SetMarkedImage(const QImage& image)
{
    MarkedImage() = image;
}

void CThumbnailItem::SetDropShadowImage(const QImage& image)
{
    DropShadowImage() = image;
}

void CThumbnailItem::ReleaseSkin()
{
    MarkedImage() = QImage();
    DropShadowImage() = QImage();
}

void CThumbnailItem::SetCaptionFont(const QFont& font)
{
    CaptionFont() = font;
}

void CThumbnailItem::FreeSharedFont()
{
    CaptionFont().reset();
}

const QFont& CThumbnailItem::GetCaptionFont()
{
    // Until the application hands one over: 9 pixels, bold.
    static const QFont fallback = [] {
        QFont font;
        font.setPixelSize(9);
        font.setBold(true);
        return font;
    }();
    // The reference can point into the shared optional, so callers must not keep it past
    // FreeSharedFont.
    return CaptionFont() ? *CaptionFont() : fallback;
}

int CThumbnailItem::GetContextMenuId()
{
    return g_contextMenuId;
}

void CThumbnailItem::SetMainViewGetter(MainViewGetter getter)
{
    g_mainViewGetter = getter;
}

} // namespace fw
