/*
 * Converts the spread element to and from plain structs, together with the small conversions of
 * alignment, colour and resolution values that go with it. Reading descends from the spread to its
 * pages and from a page to its text and photo frames; each step resets its record before filling
 * it from the child elements. Writing descends the same way and hands the form on to pages and
 * frames, where it decides which children appear and in what order. No state is kept between
 * calls. The counters are not worked out while writing, so a caller that changed frames has to run
 * CountSpreadRecord and store its results first.
 */
#include "spread/spreadxml.h"

#include "core/imagefile.h"
#include "platform/asciitext.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>

namespace fw {

using namespace spreadxml;

namespace {

// Narrows the view from both ends and lowers what is left, so " Center " becomes "center". Text of
// nothing but white space gives an empty string, as begin then meets end.
std::string LowerTrimmed(std::string_view text)
{
    size_t begin = 0;
    size_t end = text.size();
    // The cast matters: std::isspace is undefined for a negative char, which a byte above 127 is
    // where char is signed.
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return ToLowerAscii(text.substr(begin, end - begin));
}

// The integer form when the text starts like a number; -1 otherwise.
int NumericAlign(const std::string& text)
{
    // Must come before text[0] is looked at. An empty alignment is no number, so the callers go on
    // to their default.
    if (text.empty())
        return -1;
    const char c = text[0];
    // A sign counts as the start of a number too, so "-1" is handled as an integer below and is
    // not compared with the names.
    if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '-' || c == '+'))
        return -1;
    const int value = XmlTextToInt(text);
    // A number outside 0 to 2 becomes 0 and not -1, because -1 tells the callers to try the names.
    // So "7" reads as left or top.
    return (value >= 0 && value <= 2) ? value : 0;
}

// Cuts the fraction off toward zero and does not round: 52.8 gives "52".
std::string FormatPlainInt(double value)
{
    // The editor keeps frame sizes as whole millimetres. A size read from a
    // damaged file may lie beyond int: it is written at that end of the range.
    if (std::isnan(value))
        return "0";
    // Clamping has to come before the cast, since converting a double beyond int is undefined. It
    // would let a NaN through, which is why that is dealt with above.
    value = std::clamp(value, static_cast<double>(INT_MIN), static_cast<double>(INT_MAX));
    return std::to_string(static_cast<int>(value));
}

} // namespace

// ---- Value readers ------------------------------------------------------------

int ParseHAlign(std::string_view text)
{
    const std::string t = LowerTrimmed(text);
    // The integer form is tried first; a negative n means the text has to be matched as a name.
    if (const int n = NumericAlign(t); n >= 0)
        return n;
    if (t == "center" || t == "centre")
        return kHAlignCenter;
    if (t == "right")
        return kHAlignRight;
    return kHAlignLeft;
}

int ParseVAlign(std::string_view text)
{
    const std::string t = LowerTrimmed(text);
    if (const int n = NumericAlign(t); n >= 0)
        return n;
    // The horizontal word for the centre is accepted here as well, so "center" and "middle" both
    // give 1.
    if (t == "middle" || t == "center" || t == "centre")
        return kVAlignMiddle;
    if (t == "bottom")
        return kVAlignBottom;
    return kVAlignTop;
}

// Gives a name for every integer: values outside the enum fall to the default, the same one
// ParseHAlign uses for unknown text.
const char* HAlignName(int align)
{
    switch (align) {
    case kHAlignCenter: return "center";
    case kHAlignRight: return "right";
    default: return "left";
    }
}

const char* VAlignName(int align)
{
    switch (align) {
    case kVAlignMiddle: return "middle";
    case kVAlignBottom: return "bottom";
    default: return "top";
    }
}

QRgb ParseFontColor(std::string_view text)
{
    std::string t = LowerTrimmed(text);
    // A leading '#' is optional and is dropped before the length is checked, so "#ff8000" and
    // "ff8000" give the same colour.
    if (!t.empty() && t[0] == '#')
        t.erase(0, 1);
    // Guarantees that the loop below can index characters 0 to 5. Longer text is accepted, and
    // what follows the sixth digit is ignored.
    if (t.size() < 6)
        return qRgb(0, 0, 0);
    int channels[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = HexDigitValue(t[static_cast<size_t>(2 * i)]);
        const int lo = HexDigitValue(t[static_cast<size_t>(2 * i + 1)]);
        // One bad digit makes the whole colour black; channels already read are not kept.
        if (hi < 0 || lo < 0)
            return qRgb(0, 0, 0);
        // For "ff8000" the three passes give 15 * 16 + 15 = 255, 8 * 16 + 0 = 128 and 0.
        channels[i] = hi * 16 + lo;
    }
    return qRgb(channels[0], channels[1], channels[2]);
}

std::string FormatFontColor(QRgb color)
{
    // Room for six digits and the terminator. Each channel is 0 to 255 and so takes exactly two
    // digits; alpha is not written.
    char buffer[8];
    std::snprintf(buffer, sizeof buffer, "%02x%02x%02x", qRed(color), qGreen(color), qBlue(color));
    return buffer;
}

int ColorCountOfFormat(QImage::Format format)
{
    return IsTrueColor(format) ? kTrueColorCount : 256;
}

int PlacedPictureDpi(double shownWidth, double shownHeight, double frameWidthMm, double frameHeightMm, bool fill)
{
    // Written as negated comparisons so that a NaN, for which every comparison is false, is turned
    // away along with zero and negative sizes.
    if (!(shownWidth > 0.0) || !(shownHeight > 0.0) || !(frameWidthMm > 0.0) || !(frameHeightMm > 0.0))
        return 0;
    // 25.4 millimetres make an inch. 3000 x 2000 pixels in a frame of 254 x 254 mm give 300 across
    // and 200 down: filled, the result is 200; fitted whole, it is 300.
    const double horizontal = shownWidth * 25.4 / frameWidthMm;
    const double vertical = shownHeight * 25.4 / frameHeightMm;
    const double dpi = fill ? std::min(horizontal, vertical) : std::max(horizontal, vertical);
    // A tiny frame size can push the quotient to infinity or past int, where the cast below would
    // be undefined.
    if (!std::isfinite(dpi) || dpi >= static_cast<double>(INT_MAX))
        return 0;
    // The fraction is cut off, so anything under 1 dpi also becomes 0, which LowerDpi passes over
    // as unknown.
    return static_cast<int>(dpi);
}

// ---- Reading ------------------------------------------------------------------

void ReadSpreadTextState(const CXmlNode* state, SpreadTextState& out)
{
    // Resetting first lets a caller reuse a record: nothing from an earlier read survives, even
    // when the node is null.
    out = SpreadTextState{};
    if (!state)
        return;
    out.name = state->GetChildText(kName);
    out.text = state->GetChildText(kStateText);
    out.readOnly = state->GetChildInt(kReadOnly);
    out.ignoreEmpty = state->GetChildInt(kIgnoreEmpty);
    out.fontFamily = state->GetChildText(kFontFamily);
    out.fontSize = state->GetChildDouble(kFontSize);
    out.fontColor = state->GetChildText(kFontColor);
    out.bold = state->GetChildInt(kBold);
    out.italic = state->GetChildInt(kItalic);
    out.underline = state->GetChildInt(kUnderline);
    out.strikeout = state->GetChildInt(kStrikeout);
    out.hAlign = state->GetChildText(kHAlign);
    out.vAlign = state->GetChildText(kVAlign);
    out.phWidth = state->GetChildDouble(kPhWidth);
    out.phHeight = state->GetChildDouble(kPhHeight);
}

void ReadSpreadTextFrame(const CXmlNode* text, SpreadTextFrame& out)
{
    out = SpreadTextFrame{};
    if (!text)
        return;
    out.id = text->GetChildInt(kId);
    out.orgId = text->GetChildInt(kOrgId);
    out.textAndImage = text->GetChildInt(kTextAndImage);
    // This replaces the default "text" set by the reset, so an element without the child ends up
    // with an empty type. The State form writes its own constant instead.
    out.orgType = text->GetChildText(kOrgType);
    out.colorManipulation = text->GetChildText(kColorManipulation);
    out.fill = text->GetChildInt(kFill);
    out.autoFix = text->GetChildInt(kAutoFix);
    out.effectId = text->GetChildInt(kEffectId);
    out.effectCategoryId = text->GetChildInt(kEffectCategoryId);
    const CXmlNode* state = text->FindChild(kState);
    // Has to be set either way, because a fresh record starts with hasState true. The state reader
    // accepts the null pointer and just leaves the defaults.
    out.hasState = state != nullptr;
    ReadSpreadTextState(state, out.state);
}

void ReadSpreadPhotoFrame(const CXmlNode* photo, SpreadPhotoFrame& out)
{
    out = SpreadPhotoFrame{};
    if (!photo)
        return;
    out.id = photo->GetChildInt(kId);
    out.orgId = photo->GetChildInt(kOrgId);
    out.textAndImage = photo->GetChildInt(kTextAndImage);
    out.orgType = photo->GetChildText(kOrgType);
    out.colorManipulation = photo->GetChildText(kColorManipulation);
    out.fill = photo->GetChildInt(kFill);
    out.autoFix = photo->GetChildInt(kAutoFix);
    out.effectId = photo->GetChildInt(kEffectId);
    out.effectCategoryId = photo->GetChildInt(kEffectCategoryId);
    out.name = photo->GetChildText(kName);
    out.symbol = photo->GetChildInt(kSymbol);
    out.ignoreEmpty = photo->GetChildInt(kIgnoreEmpty);
    // Read before the view values, since it decides whether they are read at all.
    out.creating = photo->GetChildInt(kCreating);
    out.fileName = photo->GetChildText(kFileName);
    out.backupFileName = photo->GetChildText(kBackupFileName);
    out.originalFileName = photo->GetChildText(kOriginalFileName);
    // A photo still being made has no visible part yet.
    if (!out.creating) {
        // When creating is set these four stay at the 0 of the reset, even if the element carries
        // view children.
        out.viewLeft = photo->GetChildInt(kViewLeft);
        out.viewTop = photo->GetChildInt(kViewTop);
        out.viewRight = photo->GetChildInt(kViewRight);
        out.viewBottom = photo->GetChildInt(kViewBottom);
    }
    out.width = photo->GetChildInt(kWidth);
    out.height = photo->GetChildInt(kHeight);
    out.colors = photo->GetChildInt(kColors);
}

void ReadSpreadPage(const CXmlNode* page, SpreadPage& out)
{
    out = SpreadPage{};
    if (!page)
        return;
    out.predefPageId = page->GetChildInt(kPredefPageId);
    out.templateId = page->GetChildInt(kTemplateId);
    out.templateName = page->GetChildText(kTemplateName);
    // The page's own layout is optional; without the child, hasOwnTemplate stays false and
    // WriteSpreadPage leaves the layout out.
    if (const CXmlNode* tmpl = page->FindChild(kTemplate)) {
        out.hasOwnTemplate = true;
        out.ownTemplate.ReadFromNode(tmpl);
        // Set after ReadFromNode, so it wins over whatever the read left there. WriteSpreadPage
        // requires a value above 0 here, and a layout that was read would otherwise be able to
        // drop out at the next save.
        out.ownTemplate.m_customized.m_value = 1;
    }
    out.background = page->GetChildInt(kBackground);
    out.backgroundName = page->GetChildText(kBackgroundName);
    out.backgroundFileName = page->GetChildText(kBackgroundFileName);
    out.backgroundStretched = page->GetChildInt(kBackgroundStretched);
    out.backgroundIsMask = page->GetChildInt(kBackgroundIsMask);
    // Document order is kept within the texts and within the photos, but not between the two
    // lists: text, photo, text is written back as both texts and then the photo.
    for (const auto& child : page->Children()) {
        if (child->Name() == kText) {
            // The frame is created in the vector first and then filled in place through back(),
            // which saves copying its strings.
            out.texts.emplace_back();
            ReadSpreadTextFrame(child.get(), out.texts.back());
        } else if (child->Name() == kPhoto) {
            out.photos.emplace_back();
            ReadSpreadPhotoFrame(child.get(), out.photos.back());
        }
    }
}

int ReadSpreadXml(const CXmlNode* spread, SpreadRecord& out)
{
    out = SpreadRecord{};
    if (!spread)
        return -1;
    out.spreadId = spread->GetChildInt(kSpreadId);
    out.predefSpreadId = spread->GetChildInt(kPredefSpreadId);
    // The counters are taken as stored and are not checked against the frames read below.
    out.numEmptyPics = spread->GetChildInt(kNumEmptyPics);
    out.numEmptyTexts = spread->GetChildInt(kNumEmptyTexts);
    out.lowestDpi = spread->GetChildInt(kLowestDpi);
    out.status = spread->GetChildInt(kStatus);
    // Pages beyond the second are dropped from the record, so writing it again does not bring them
    // back.
    for (const auto& child : spread->Children()) {
        // A spread has two pages at most; further ones are not ours to draw.
        if (child->Name() != kPage || out.pages.size() >= 2)
            continue;
        out.pages.emplace_back();
        ReadSpreadPage(child.get(), out.pages.back());
    }
    return 0;
}

// ---- Writing ------------------------------------------------------------------

void WriteSpreadTemplate(CXmlNode* parent, const CProdDefTemplate& tmpl)
{
    if (!parent)
        return;
    CXmlNode* node = parent->AddChild(kTemplate);
    node->AddChildInt("id", tmpl.m_id.m_value);
    node->AddTextChild("name", tmpl.m_name.m_value);
    node->AddChildInt("theme", tmpl.m_theme.m_value);
    node->AddChildInt("widthpx", tmpl.m_widthPx.m_value);
    node->AddChildInt("heightpx", tmpl.m_heightPx.m_value);
    node->AddChildInt("width", tmpl.m_width.m_value);
    node->AddChildInt("height", tmpl.m_height.m_value);
    node->AddChildInt("defaultbackground", tmpl.m_defaultBackground.m_value);
    node->AddChildInt("defaultspreadbackground", tmpl.m_defaultSpreadBackground.m_value);
    node->AddChildInt("position", tmpl.m_position.m_value);
    node->AddChildInt("rotate", tmpl.m_rotate.m_value);
    node->AddChildInt("customized", tmpl.m_customized.m_value);
    // Comes last so that the items follow the header fields inside the same element.
    tmpl.SaveItems(node);
}

void WriteSpreadTextFrame(CXmlNode* parent, const SpreadTextFrame& text, SpreadXmlForm form)
{
    if (!parent)
        return;
    const bool editor = form == SpreadXmlForm::Editor;
    CXmlNode* node = parent->AddChild(kText);
    node->AddChildInt(kId, text.id);
    node->AddChildInt(kOrgId, text.orgId);
    node->AddChildInt(kTextAndImage, text.textAndImage);
    // The State form puts a fixed type here and ignores the one in the record.
    node->AddTextChild(kOrgType, editor ? text.orgType : std::string(kOrgTypeText));
    if (editor) {
        node->AddTextChild(kColorManipulation, text.colorManipulation);
        node->AddChildInt(kFill, text.fill);
        node->AddChildInt(kAutoFix, text.autoFix);
        node->AddChildInt(kEffectId, text.effectId);
        node->AddChildInt(kEffectCategoryId, text.effectCategoryId);
    }
    // A frame without state is written without the element, so it reads back with hasState false
    // and CountSpreadRecord still counts it as empty.
    if (!text.hasState)
        return;
    FillSpreadTextState(node->AddChild(kState), text.state, form);
}

void FillSpreadTextState(CXmlNode* state, const SpreadTextState& s, SpreadXmlForm form)
{
    if (!state)
        return;
    state->AddTextChild(kName, s.name);
    state->AddTextChild(kStateText, s.text);
    state->AddChildInt(kReadOnly, s.readOnly);
    state->AddChildInt(kIgnoreEmpty, s.ignoreEmpty);
    state->AddTextChild(kFontFamily, s.fontFamily);
    state->AddChildDouble(kFontSize, s.fontSize);
    state->AddTextChild(kFontColor, s.fontColor);
    state->AddChildInt(kBold, s.bold);
    state->AddChildInt(kItalic, s.italic);
    state->AddChildInt(kUnderline, s.underline);
    state->AddChildInt(kStrikeout, s.strikeout);
    state->AddTextChild(kHAlign, s.hAlign);
    state->AddTextChild(kVAlign, s.vAlign);
    // The editor form stores whole millimetres: a width of 52.8 is written as 52 and reads back
    // so. The State form keeps the fraction.
    if (form == SpreadXmlForm::Editor) {
        state->AddTextChild(kPhWidth, FormatPlainInt(s.phWidth));
        state->AddTextChild(kPhHeight, FormatPlainInt(s.phHeight));
    } else {
        state->AddChildDouble(kPhWidth, s.phWidth);
        state->AddChildDouble(kPhHeight, s.phHeight);
    }
}

void WriteSpreadPhotoFrame(CXmlNode* parent, const SpreadPhotoFrame& photo, SpreadXmlForm form)
{
    if (!parent)
        return;
    const bool editor = form == SpreadXmlForm::Editor;
    CXmlNode* node = parent->AddChild(kPhoto);
    node->AddChildInt(kId, photo.id);
    node->AddChildInt(kOrgId, photo.orgId);
    node->AddChildInt(kTextAndImage, photo.textAndImage);
    node->AddTextChild(kOrgType, editor ? photo.orgType : std::string(kOrgTypeImage));
    node->AddTextChild(kColorManipulation, photo.colorManipulation);
    node->AddChildInt(kFill, photo.fill);
    node->AddChildInt(kAutoFix, photo.autoFix);
    node->AddChildInt(kEffectId, photo.effectId);
    node->AddChildInt(kEffectCategoryId, photo.effectCategoryId);
    node->AddTextChild(kName, photo.name);
    node->AddChildInt(kSymbol, photo.symbol);
    node->AddChildInt(kIgnoreEmpty, photo.ignoreEmpty);
    // Has to stand before the return for empty frames, so that they carry the mark as well.
    if (!editor)
        node->AddChildInt(kCreating, 1);
    // An empty frame ends here. Its view, picture size, colours and original name are not written,
    // even if the record still holds values for them.
    if (photo.fileName.empty())
        return;
    node->AddTextChild(kFileName, photo.fileName);
    if (editor) {
        // For a symbol the child is left out altogether, not written empty.
        if (!photo.symbol)
            node->AddTextChild(kBackupFileName, photo.backupFileName);
        node->AddChildInt(kViewLeft, photo.viewLeft);
        node->AddChildInt(kViewTop, photo.viewTop);
        node->AddChildInt(kViewRight, photo.viewRight);
        node->AddChildInt(kViewBottom, photo.viewBottom);
        node->AddChildInt(kWidth, photo.width);
        node->AddChildInt(kHeight, photo.height);
        node->AddChildInt(kColors, photo.colors);
        node->AddTextChild(kOriginalFileName, photo.originalFileName);
    } else {
        // The same children as above in another order, without the view values and the backup
        // name. The reader would skip view values here anyway, because this form sets creating to
        // 1.
        node->AddTextChild(kOriginalFileName, photo.originalFileName);
        node->AddChildInt(kWidth, photo.width);
        node->AddChildInt(kHeight, photo.height);
        node->AddChildInt(kColors, photo.colors);
    }
}

void WriteSpreadPage(CXmlNode* parent, const SpreadPage& page, SpreadXmlForm form)
{
    if (!parent)
        return;
    const bool editor = form == SpreadXmlForm::Editor;
    CXmlNode* node = parent->AddChild(kPage);
    node->AddChildInt(kPredefPageId, page.predefPageId);
    node->AddChildInt(kTemplateId, page.templateId);
    node->AddTextChild(kTemplateName, page.templateName);
    // All four conditions must hold: a layout that is present and marked customized is still left
    // out when templateId is 0, and the State form never writes one.
    if (editor && page.hasOwnTemplate && page.templateId > 0 && page.ownTemplate.m_customized.m_value > 0)
        WriteSpreadTemplate(node, page.ownTemplate);
    node->AddChildInt(kBackground, page.background);
    node->AddTextChild(kBackgroundName, page.backgroundName);
    // The State form still writes the child, but with empty text, so the file name in the record
    // is lost in that form.
    node->AddTextChild(kBackgroundFileName, editor ? page.backgroundFileName : std::string());
    node->AddChildInt(kBackgroundStretched, page.backgroundStretched);
    node->AddChildInt(kBackgroundIsMask, page.backgroundIsMask);
    for (const SpreadTextFrame& text : page.texts)
        WriteSpreadTextFrame(node, text, form);
    for (const SpreadPhotoFrame& photo : page.photos)
        WriteSpreadPhotoFrame(node, photo, form);
}

std::unique_ptr<CXmlNode> WriteSpreadXml(const SpreadRecord& spread, SpreadXmlForm form)
{
    auto node = std::make_unique<CXmlNode>(kSpread);
    node->AddChildInt(kSpreadId, spread.spreadId);
    node->AddChildInt(kPredefSpreadId, spread.predefSpreadId);
    // The same limit of two as in ReadSpreadXml, so a record built in code with three pages loses
    // the third when written.
    const size_t pageCount = spread.pages.size() < 2 ? spread.pages.size() : 2;
    // The page loop stands in both branches because the counters go before the pages in one form
    // and after them in the other. Reading is by name, so it does not depend on this order.
    if (form == SpreadXmlForm::Editor) {
        node->AddChildInt(kNumEmptyPics, spread.numEmptyPics);
        node->AddChildInt(kNumEmptyTexts, spread.numEmptyTexts);
        node->AddChildInt(kLowestDpi, spread.lowestDpi);
        node->AddChildInt(kStatus, spread.status);
        for (size_t i = 0; i < pageCount; ++i)
            WriteSpreadPage(node.get(), spread.pages[i], form);
    } else {
        // A new spread starts at status 0 whatever the record says.
        node->AddChildInt(kStatus, 0);
        for (size_t i = 0; i < pageCount; ++i)
            WriteSpreadPage(node.get(), spread.pages[i], form);
        node->AddChildInt(kNumEmptyTexts, spread.numEmptyTexts);
        node->AddChildInt(kNumEmptyPics, spread.numEmptyPics);
        node->AddChildInt(kLowestDpi, spread.lowestDpi);
    }
    return node;
}

void CountSpreadRecord(const SpreadRecord& spread, int& numEmptyPics, int& numEmptyTexts)
{
    // Both results are overwritten, not added to, so the caller need not clear them.
    numEmptyPics = 0;
    numEmptyTexts = 0;
    // Goes over all pages of the record, without the limit of two that reading and writing apply.
    for (const SpreadPage& page : spread.pages) {
        for (const SpreadPhotoFrame& photo : page.photos)
            if (photo.fileName.empty() && !photo.symbol && !photo.ignoreEmpty)
                ++numEmptyPics;
        // A missing state counts by itself, before the flags are looked at. With a state, an empty
        // text counts only if both flags are 0: readOnly 1 or ignoreEmpty 1 keeps it out.
        for (const SpreadTextFrame& text : page.texts)
            if (!text.hasState
                || (text.state.text.empty() && !text.state.readOnly && !text.state.ignoreEmpty))
                ++numEmptyTexts;
    }
}

} // namespace fw
