/*
 * Implements a text block on a spread: a string, its font settings and an area in whole
 * millimetres, painted into a control measured in pixels. Content comes in through spread XML or
 * through a dialog installed as a hook that all blocks share, and goes out as XML or as an image.
 * Both routes set the format first and the text last, because SetText is the step that redraws and
 * schedules the change notice. Mouse handlers decide by two states, symbol block and read-only
 * owner, whether a click edits, opens the menu or passes to the owner window.
 */
#include "spread/windows/prodtext.h"

#include "controls/appaccess.h"
#include "core/shared/xmlnode.h"
#include "spread/spreadxml.h"
#include "spread/textlayout.h"
#include "spread/windows/prodbasewnd.h"
#include "spread/windows/prodctrlhost.h"
#include "spread/windows/prodmenus.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QMimeData>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace fw {

namespace {

// A function's own static: the program may set it before this file's
// globals are made.
CProdText::TextDialog& TextDialogHook()
{
    static CProdText::TextDialog hook;
    return hook;
}

// The format a block had when the dialog opened and the one it was accepted with. There is one
// such pair for all blocks, so Edit can offer the last change again on another block.
struct FormatMemory {
    bool remembered = false;
    CProdTextFormat before;
    CProdTextFormat after;
};

FormatMemory& Memory()
{
    static FormatMemory memory;
    return memory;
}

// Alpha is dropped here, so a half-transparent colour read from XML is drawn and saved as opaque.
ColorRef ColorRefFromRgb(QRgb rgb)
{
    return MakeColorRef(qRed(rgb), qGreen(rgb), qBlue(rgb));
}

// Converting NaN or an out-of-range double to int is undefined in C++, so NaN becomes 0 and the
// rest is clamped first. The fraction is cut, not rounded: 50.7 gives 50.
int WholeMm(double value)
{
    if (std::isnan(value))
        return 0;
    return static_cast<int>(std::clamp(value, -1.0e6, 1.0e6));
}

} // namespace

// An empty hook turns editing off, since Edit returns at once without one.
void CProdText::SetTextDialogHook(TextDialog dialog)
{
    TextDialogHook() = std::move(dialog);
}

bool CProdText::HasTextDialogHook()
{
    return static_cast<bool>(TextDialogHook());
}

// Both outputs are written even when the result is false; they then hold default formats.
bool CProdText::GetRememberedFormats(CProdTextFormat& before, CProdTextFormat& after)
{
    before = Memory().before;
    after = Memory().after;
    return Memory().remembered;
}

void CProdText::ForgetRememberedFormats()
{
    Memory() = FormatMemory{};
}

CProdText::CProdText()
{
    // The prompt's text colour is read from the configuration once, here, while Render looks up
    // its background colour at each call.
    m_nTransparent = 1;
    m_strOrgType = spreadxml::kOrgTypeText;
    m_nKind = kProdKindText;
    m_crEmptyText = AppConfigColor("PRODTEXT_EMPTY_TEXTCOLOR");
}

CProdText::~CProdText() = default;

int CProdText::Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id)
{
    CProdCtrl::Create(x, y, width, height, angle, zKey, owner, id);
    return 1;
}

// ---- Format ------------------------------------------------------------------------

void CProdText::SetFontSize(double points)
{
    // Sets the field without dropping the look or redrawing. LoadFromXml relies on its closing
    // SetText for that.
    m_dFontSize = points;
}

void CProdText::SetFontColor(const std::string& text)
{
    // At most 20 characters reach the parser; substr accepts a shorter or empty string as it is.
    m_crFont = ColorRefFromRgb(ParseFontColor(std::string_view(text).substr(0, 20)));
}

void CProdText::SetHAlign(const std::string& text)
{
    m_nHAlign = ParseHAlign(text);
}

void CProdText::SetVAlign(const std::string& text)
{
    m_nVAlign = ParseVAlign(text);
}

std::string CProdText::GetFontColorText() const
{
    return FormatFontColor(ArgbFromColorRef(m_crFont, 255));
}

void CProdText::GetFormat(CProdTextFormat& format) const
{
    format.underline = m_nUnderline;
    format.strikeout = m_nStrikeout;
    format.italic = m_nItalic;
    format.bold = m_nBold;
    format.fontFamily = m_strFontFamily;
    format.color = m_crFont;
    format.size = m_dFontSize;
    format.hAlign = m_nHAlign;
    format.vAlign = m_nVAlign;
}

// Replaces the whole format but does not redraw, so a caller follows it with SetText, as Edit
// does.
void CProdText::SetFormat(const CProdTextFormat& format)
{
    m_nUnderline = format.underline;
    m_nStrikeout = format.strikeout;
    m_nItalic = format.italic;
    m_nBold = format.bold;
    m_strFontFamily = format.fontFamily;
    m_crFont = format.color;
    m_dFontSize = format.size;
    m_nHAlign = format.hAlign;
    m_nVAlign = format.vAlign;
    FreeLook();
}

TextBlockFormat CProdText::BlockFormat() const
{
    TextBlockFormat format;
    // The fallback applies to drawing only. The member stays empty, and SaveToXml writes it empty.
    // TextFits uses the same fallback so that measuring and drawing agree.
    format.fontFamily = m_strFontFamily.empty() ? std::string("Verdana") : m_strFontFamily;
    format.fontSize = m_dFontSize;
    format.bold = m_nBold;
    format.italic = m_nItalic;
    format.underline = m_nUnderline;
    format.strikeout = m_nStrikeout;
    format.color = ArgbFromColorRef(m_crFont, 255);
    format.hAlign = m_nHAlign;
    format.vAlign = m_nVAlign;
    return format;
}

// ---- Content ----------------------------------------------------------------------------

void CProdText::SetText(const std::string& text)
{
    m_strText = text;
    FreeLook();
    Redraw();
    ScheduleChangeNotice();
}

void CProdText::Empty()
{
    SetText(std::string());
    FreeLook();
    Redraw();
    ScheduleChangeNotice();
}

void CProdText::SetTextAndImage(int flag)
{
    m_nTextAndImage = flag;
    m_nTextAndImageCopy = flag;
}

// Tests a candidate text and format against the millimetre area without changing the block. Empty
// text fits whatever the area, and colour is left out because it has no effect on size.
bool CProdText::TextFits(const std::string& text, const CProdTextFormat& format) const
{
    if (text.empty())
        return true;
    TextBlockFormat block;
    block.fontFamily = format.fontFamily.empty() ? std::string("Verdana") : format.fontFamily;
    block.fontSize = format.size;
    block.bold = format.bold;
    block.italic = format.italic;
    block.underline = format.underline;
    block.strikeout = format.strikeout;
    block.hAlign = format.hAlign;
    block.vAlign = format.vAlign;
    return TextBlockFits(QString::fromStdString(text), block, m_nPlaceholderWidth, m_nPlaceholderHeight);
}

QImage CProdText::RenderToBitmap(bool highResolution, bool forSpread) const
{
    const double pixelsPerMm = highResolution ? kTextPixelsPerMmHigh : kTextPixelsPerMmScreen;
    const bool empty = m_strText.empty();
    QString text = QString::fromStdString(m_strText);
    if (empty) {
        text.clear();
        // The prompt belongs to the screen image of an editable block on the spread. Thumbnails,
        // high-resolution output and symbols get no text when empty.
        if (!IsSymbol() && !highResolution && forSpread) {
            text = AppText("PRODTEXT_EMPTYMSG");
            if (text.isEmpty())
                text = QStringLiteral("Your text");
        }
    }
    // The alpha byte is 0, so the default background is transparent. Only an empty block at screen
    // resolution gets an opaque fill.
    QRgb fill = 0x00FFFFFFu;
    if (empty && !highResolution)
        fill = ArgbFromColorRef(
            AppConfigColor(forSpread ? "PRODTEXT_EMPTY_COLOR_SPREAD" : "PRODTEXT_EMPTY_COLOR_THUMB"), 255);
    return RenderTextBlock(text, BlockFormat(), m_nPlaceholderWidth, m_nPlaceholderHeight, pixelsPerMm, fill);
}

void CProdText::Edit()
{
    if (IsSymbol() || !TextDialogHook())
        return;
    CProdTextFormat current;
    GetFormat(current);
    const FormatMemory& memory = Memory();
    // If the last accepted edit turned size 10 into bold 14, a block whose format equals that old
    // one opens with bold 14 already proposed. A block that differs in any compared setting opens
    // with its own format.
    CProdTextFormat format = (memory.remembered && current == memory.before) ? memory.after : current;
    const std::string original = m_strText;
    std::string text = original;

    OnHoverEnd();
    m_nEditing = 1;
    InvalidateBorder();
    // The dialog works on local copies of format and text, but also receives the control and may
    // change it for a preview. That is why the originals were saved above and both outcomes below
    // set format and text again.
    const int ok = TextDialogHook()(*this, format, text);
    m_nEditing = 0;
    FreeLook();
    InvalidateBorder();

    if (ok) {
        SetFormat(format);
        SetText(text);
        if (m_pOwner)
            m_pOwner->SetModified(2);
        // Stores the block's format from before the dialog, not the proposed one, so the next
        // block with that same starting format matches.
        Memory() = FormatMemory{true, current, format};
    } else {
        // The dialog previewed on this control: everything goes back exactly.
        SetFormat(current);
        SetText(original);
    }
}

// ---- Spread XML ---------------------------------------------------------------------------------

void CProdText::LoadFromXml(const CXmlNode* state)
{
    // A null node leaves the block as it was.
    if (!state)
        return;
    SpreadTextState s;
    ReadSpreadTextState(state, s);
    SetName(s.name);
    SetSymbol(s.readOnly);
    SetIgnoreEmpty(s.ignoreEmpty);
    SetFontFamily(s.fontFamily);
    SetFontSize(s.fontSize);
    SetFontColor(s.fontColor);
    SetBold(s.bold);
    SetItalic(s.italic);
    SetUnderline(s.underline);
    SetStrikeout(s.strikeout);
    m_nHAlign = s.HAlign();
    m_nVAlign = s.VAlign();
    SetPlaceholderSize(WholeMm(s.phWidth), WholeMm(s.phHeight));
    // Comes after format and size so that the redraw it triggers sees the complete state.
    SetText(s.text);
    Invalidate();
}

// The caller owns the node. Alignments are written as numbers in text form, and the symbol flag
// travels as readOnly, which LoadFromXml passes back to SetSymbol.
std::unique_ptr<CXmlNode> CProdText::SaveToXml() const
{
    SpreadTextState s;
    s.name = m_strName;
    s.text = m_strText;
    s.readOnly = m_nSymbol;
    s.ignoreEmpty = m_nIgnoreEmpty;
    s.fontFamily = m_strFontFamily;
    s.fontSize = m_dFontSize;
    s.fontColor = GetFontColorText();
    s.bold = m_nBold;
    s.italic = m_nItalic;
    s.underline = m_nUnderline;
    s.strikeout = m_nStrikeout;
    s.hAlign = std::to_string(m_nHAlign);
    s.vAlign = std::to_string(m_nVAlign);
    s.phWidth = m_nPlaceholderWidth;
    s.phHeight = m_nPlaceholderHeight;
    auto node = std::make_unique<CXmlNode>(spreadxml::kState);
    FillSpreadTextState(node.get(), s, SpreadXmlForm::Editor);
    return node;
}

// ---- Look and mouse -------------------------------------------------------------------------------

QImage* CProdText::Render()
{
    FreeLook();
    // One spare pixel on each side: a 100 by 40 block gets a 102 by 42 image, with its content
    // starting at (1, 1).
    m_look = QImage(m_width + 2, m_height + 2, QImage::Format_ARGB32_Premultiplied);
    if (m_look.isNull())
        return nullptr;
    // A new QImage has undefined pixels, so the margin and unpainted parts must be cleared.
    m_look.fill(Qt::transparent);
    const bool empty = IsEmpty();
    // An empty symbol stays fully transparent, as its text cannot be edited and a prompt would
    // mislead.
    if (IsSymbol() && empty)
        return &m_look;
    QPainter painter(&m_look);
    if (empty) {
        painter.fillRect(QRect(1, 1, m_width, m_height), ToQColor(AppConfigColor("PRODTEXT_EMPTY_COLOR_SPREAD")));
        QFont font(QStringLiteral("Verdana"));
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(ToQColor(m_crEmptyText));
        painter.drawText(QRect(0, 0, m_width, m_height), Qt::AlignCenter, AppText("PRODTEXT_EMPTYMSG"));
        return &m_look;
    }
    const QImage block = RenderToBitmap(false, true);
    if (!block.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        // The bitmap's size follows the millimetre area, so it is scaled here to the control's
        // pixel size.
        painter.drawImage(QRect(1, 1, m_width, m_height), block);
    }
    return &m_look;
}

int CProdText::OnLButtonDown(uint32_t flags, int x, int y)
{
    if (!IsSymbol() && !IsOwnerReadOnly())
        return CProdCtrl::OnLButtonDown(flags, x, y);
    // The window's own handler for clicks beside every control, in its
    // client coordinates.
    if (m_pOwner) {
        QPoint client(x, y);
        ToOwner(client);
        m_pOwner->OnLButtonDown(flags, client.x(), client.y());
    }
    return 0;
}

int CProdText::OnLButtonDblClk(uint32_t, int, int)
{
    // Edit itself turns symbols away, so only the owner's state is checked here.
    if (!IsOwnerReadOnly())
        Edit();
    return 1;
}

int CProdText::OnRButtonDown(uint32_t flags, int x, int y)
{
    return OnContextMenu(flags, x, y);
}

int CProdText::OnMouseMove(uint32_t flags, int x, int y)
{
    if (IsOwnerReadOnly())
        return 1;
    return CProdCtrl::OnMouseMove(flags, x, y);
}

void CProdText::NotifyChanged()
{
    CProdCtrl::NotifyChanged();
    // Without a positive reference size there is nothing to scale from, and the divisions below
    // could divide by zero.
    if (m_nReferenceWidth <= 0 || m_nReferenceHeight <= 0)
        return;
    // The physical text area follows the block's new size; the font does not.
    if (m_width != m_nReferenceWidth)
        m_nPlaceholderWidth = static_cast<int>(static_cast<double>(m_width) / m_nReferenceWidth
                                                   * m_nPlaceholderWidth + 0.5);
    if (m_height != m_nReferenceHeight)
        m_nPlaceholderHeight = static_cast<int>(static_cast<double>(m_height) / m_nReferenceHeight
                                                    * m_nPlaceholderHeight + 0.5);
}

int CProdText::OnContextMenu(uint32_t, int x, int y)
{
    if (!m_pOwner)
        return 0;
    if (IsSymbol() || IsOwnerReadOnly())
        return 1;
    // Must come before the top and bottom queries, which ask about the selected control.
    m_pOwner->Select(this);
    const bool top = m_pOwner->IsSelectedTop();
    const bool bottom = m_pOwner->IsSelectedBottom();
    const bool free = m_pOwner->IsFreeLayout(-1);
    const bool empty = IsEmpty();
    std::unique_ptr<QMenu> menu = CreateProdMenu(kMenuProdText, GetOwnerWnd());
    // The clipboard may hand back no data object, hence the null test before hasText.
    const QMimeData* clip = QGuiApplication::clipboard()->mimeData();
    EnableProdMenuItem(*menu, kCmdProdCut, !empty);
    EnableProdMenuItem(*menu, kCmdProdCopy, !empty);
    EnableProdMenuItem(*menu, kCmdProdPaste, clip && clip->hasText());
    // Reordering needs a free layout and room to move. A block already on top can only go back or
    // backward; Delete depends on the layout alone.
    EnableProdMenuItem(*menu, kCmdProdBringToFront, free && !top);
    EnableProdMenuItem(*menu, kCmdProdBringToBack, free && !bottom);
    EnableProdMenuItem(*menu, kCmdProdBringForward, free && !top);
    EnableProdMenuItem(*menu, kCmdProdBringBackward, free && !bottom);
    EnableProdMenuItem(*menu, kCmdProdDelete, free);
    // The menu needs screen coordinates, reached in two steps: block to owner, then owner to
    // screen.
    QPoint point(x, y);
    ToOwner(point);
    TrackProdMenu(*menu, ClientToScreen(point), GetOwnerWnd());
    return 1;
}

} // namespace fw
