#pragma once
// The "spread" element: one spread of a product (two facing pages, one page
// or a cover) as the product file and the order carry it. Every value is the
// text of a child element; a missing child reads as 0 or the empty text, and
// children of other names are ignored.
//
// Two writers exist: the editor's (a spread open in the editing window) and
// the edit state's (a new spread made straight from the catalogue). They
// differ in child order and in which children they write; both forms read
// back through ReadSpreadXml.

#include <QImage>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/proddeftemplate.h"
#include "core/shared/xmlnode.h"

namespace fw {

// ---- Element and child names ------------------------------------------------

namespace spreadxml {
inline constexpr char kSpread[] = "spread";
inline constexpr char kSpreadId[] = "spreadid";
inline constexpr char kPredefSpreadId[] = "predefspreadid";
inline constexpr char kNumEmptyPics[] = "numemptypics";
inline constexpr char kNumEmptyTexts[] = "numemptytexts";
inline constexpr char kLowestDpi[] = "lowestdpi";
inline constexpr char kStatus[] = "status";
inline constexpr char kPage[] = "page";

inline constexpr char kPredefPageId[] = "predefpageid";
inline constexpr char kTemplateId[] = "templateid";
inline constexpr char kTemplateName[] = "templatename";
inline constexpr char kTemplate[] = "template";
inline constexpr char kBackground[] = "background";
inline constexpr char kBackgroundName[] = "backgroundname";
inline constexpr char kBackgroundFileName[] = "backgroundfilename";
inline constexpr char kBackgroundStretched[] = "backgroundstretched";
inline constexpr char kBackgroundIsMask[] = "backgroundismask";
inline constexpr char kText[] = "text";
inline constexpr char kPhoto[] = "photo";

// Children shared by "text" and "photo".
inline constexpr char kId[] = "id";
inline constexpr char kOrgId[] = "orgid";
inline constexpr char kTextAndImage[] = "textandimage";
inline constexpr char kOrgType[] = "orgtype";
inline constexpr char kColorManipulation[] = "colormanipulation";
inline constexpr char kFill[] = "fill";
inline constexpr char kAutoFix[] = "autofix";
inline constexpr char kEffectId[] = "effectid";
inline constexpr char kEffectCategoryId[] = "effectcategoryid";
inline constexpr char kState[] = "state";

// "state" of a "text".
inline constexpr char kName[] = "name";
inline constexpr char kStateText[] = "text";
inline constexpr char kReadOnly[] = "readonly";
inline constexpr char kIgnoreEmpty[] = "ignoreempty";
inline constexpr char kFontFamily[] = "fontfamily";
inline constexpr char kFontSize[] = "fontsize";
inline constexpr char kFontColor[] = "fontcolor";
inline constexpr char kBold[] = "bold";
inline constexpr char kItalic[] = "italic";
inline constexpr char kUnderline[] = "underline";
inline constexpr char kStrikeout[] = "strikeout";
inline constexpr char kHAlign[] = "halign";
inline constexpr char kVAlign[] = "valign";
inline constexpr char kPhWidth[] = "phwidth";
inline constexpr char kPhHeight[] = "phheight";

// "photo" only.
inline constexpr char kSymbol[] = "symbol";
inline constexpr char kCreating[] = "creating";
inline constexpr char kFileName[] = "filename";
inline constexpr char kBackupFileName[] = "backupfilename";
inline constexpr char kOriginalFileName[] = "originalfilename";
inline constexpr char kViewLeft[] = "viewleft";
inline constexpr char kViewTop[] = "viewtop";
inline constexpr char kViewRight[] = "viewright";
inline constexpr char kViewBottom[] = "viewbottom";
inline constexpr char kWidth[] = "width";
inline constexpr char kHeight[] = "height";
inline constexpr char kColors[] = "colors";

// "orgtype" values and the names of the symbol frames.
inline constexpr char kOrgTypeText[] = "text";
inline constexpr char kOrgTypeImage[] = "image";
inline constexpr char kSymbolUp[] = "symbol_up";
inline constexpr char kSymbolDown[] = "symbol_down";
} // namespace spreadxml

// "lowestdpi" of a spread without any placed photo.
inline constexpr int kNoPhotoDpi = 1000;
// "colors" of a true-colour picture; every other picture gives 256.
inline constexpr int kTrueColorCount = 16777216;

// ---- Value readers shared by every reader -----------------------------------

// Alignment in either stored form: the editor's integers ("0", "1", "2") or
// the catalogue's names ("left"/"center"/"right", "top"/"middle"/"bottom",
// any case; "centre" too). Anything else reads as 0 (left, top).
enum SpreadHAlign { kHAlignLeft = 0, kHAlignCenter = 1, kHAlignRight = 2 };
enum SpreadVAlign { kVAlignTop = 0, kVAlignMiddle = 1, kVAlignBottom = 2 };
int ParseHAlign(std::string_view text);
int ParseVAlign(std::string_view text);
// The catalogue's names for the integer forms.
const char* HAlignName(int align);
const char* VAlignName(int align);

// "fontcolor": six hexadecimal digits red, green, blue (either case). An
// opaque QRgb; black for a short or malformed text.
QRgb ParseFontColor(std::string_view text);
// Six lower-case digits, as the editor writes them.
std::string FormatFontColor(QRgb color);

// "colors" for a picture of that pixel format.
int ColorCountOfFormat(QImage::Format format);

// The lowest-resolution rule of every counter: photos whose resolution is
// known (above 0) lower the running value; others leave it. Start with
// kNoPhotoDpi, so a spread without such photos reports 1000.
inline int LowerDpi(int running, int dpi)
{
    return (dpi > 0 && dpi < running) ? dpi : running;
}

// The resolution the lab prints a frame's picture at: the pixels of the part
// shown (shownWidth x shownHeight) over the size that part is placed at in a
// frame of frameWidthMm x frameHeightMm. A filled frame is covered by the
// part, so its scarcer side decides; otherwise the part is fitted whole and
// the side that reaches the frame's edge decides (the other leaves a band).
// 0 when a size is not positive or the result is not a number of int range.
int PlacedPictureDpi(double shownWidth, double shownHeight, double frameWidthMm, double frameHeightMm, bool fill);

// ---- The element as plain data ----------------------------------------------

// "state" of a text frame. Alignment, colour and size are kept as the
// texts they were read as, so each writer writes back its own form.
struct SpreadTextState {
    std::string name;
    std::string text;
    int readOnly = 0;
    int ignoreEmpty = 0;
    std::string fontFamily;
    double fontSize = 0.0;
    std::string fontColor;     // RRGGBB
    int bold = 0;
    int italic = 0;
    int underline = 0;
    int strikeout = 0;
    std::string hAlign;        // "0".."2" or a name; see ParseHAlign
    std::string vAlign;
    double phWidth = 0.0;      // millimetres
    double phHeight = 0.0;

    int HAlign() const { return ParseHAlign(hAlign); }
    int VAlign() const { return ParseVAlign(vAlign); }
};

struct SpreadTextFrame {
    int id = 0;
    int orgId = 0;
    int textAndImage = 0;
    std::string orgType = spreadxml::kOrgTypeText;
    std::string colorManipulation;
    int fill = 0;
    int autoFix = 0;
    int effectId = 0;
    int effectCategoryId = 0;
    bool hasState = true;      // false: the element had no "state"
    SpreadTextState state;
};

struct SpreadPhotoFrame {
    int id = 0;
    int orgId = 0;
    int textAndImage = 0;
    std::string orgType = spreadxml::kOrgTypeImage;
    std::string colorManipulation;   // "", "sepia", "grayscale"
    int fill = 0;
    int autoFix = 0;
    int effectId = 0;
    int effectCategoryId = 0;
    std::string name;
    int symbol = 0;
    int ignoreEmpty = 0;
    int creating = 0;
    std::string fileName;            // empty: an empty frame
    std::string backupFileName;
    std::string originalFileName;
    int viewLeft = 0;
    int viewTop = 0;
    int viewRight = 0;
    int viewBottom = 0;
    int width = 0;                   // picture pixels
    int height = 0;
    int colors = 0;

    bool IsEmpty() const { return fileName.empty(); }
};

struct SpreadPage {
    int predefPageId = 0;
    int templateId = 0;
    std::string templateName;
    // The page's own layout ("template" child); only its items are read back.
    bool hasOwnTemplate = false;
    CProdDefTemplate ownTemplate;
    int background = 0;
    std::string backgroundName;
    std::string backgroundFileName;
    int backgroundStretched = 0;
    int backgroundIsMask = 0;
    std::vector<SpreadTextFrame> texts;
    std::vector<SpreadPhotoFrame> photos;
};

struct SpreadRecord {
    int spreadId = 0;
    int predefSpreadId = 0;
    int numEmptyPics = 0;
    int numEmptyTexts = 0;
    int lowestDpi = 0;
    int status = 0;
    std::vector<SpreadPage> pages;   // at most two
};

// Which writer's form to produce.
enum class SpreadXmlForm {
    Editor,   // children in the editor's order, view values, no "creating"
    State,    // the edit state's order and children, "creating" 1 on photos
};

// ---- Reading and writing ------------------------------------------------------

// Reads every child by name with the reader defaults. Only the first two
// "page" children count. -1 (record reset) for a null element.
int ReadSpreadXml(const CXmlNode* spread, SpreadRecord& out);
void ReadSpreadPage(const CXmlNode* page, SpreadPage& out);
void ReadSpreadTextFrame(const CXmlNode* text, SpreadTextFrame& out);
void ReadSpreadTextState(const CXmlNode* state, SpreadTextState& out);
void ReadSpreadPhotoFrame(const CXmlNode* photo, SpreadPhotoFrame& out);

// A new "spread" element in the writer's form, owned by the caller. The
// counters are written as the record holds them (see CountSpreadRecord).
std::unique_ptr<CXmlNode> WriteSpreadXml(const SpreadRecord& spread, SpreadXmlForm form);
void WriteSpreadPage(CXmlNode* parent, const SpreadPage& page, SpreadXmlForm form);
void WriteSpreadTextFrame(CXmlNode* parent, const SpreadTextFrame& text, SpreadXmlForm form);
void WriteSpreadPhotoFrame(CXmlNode* parent, const SpreadPhotoFrame& photo, SpreadXmlForm form);
// The children of a text's "state" element, into state.
void FillSpreadTextState(CXmlNode* state, const SpreadTextState& text, SpreadXmlForm form);
// The "template" child: header fields, then the items (image, textblock).
void WriteSpreadTemplate(CXmlNode* parent, const CProdDefTemplate& tmpl);

// Empty-frame counters of a record: photos without file that are neither
// symbols nor "ignoreempty"; texts without "state", or with an empty text
// that is neither read-only nor "ignoreempty". The lowest dpi is not known
// here (it needs the frame sizes); callers fold it with LowerDpi.
void CountSpreadRecord(const SpreadRecord& spread, int& numEmptyPics, int& numEmptyTexts);

} // namespace fw
