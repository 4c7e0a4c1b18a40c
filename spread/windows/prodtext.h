#pragma once
// The text control of the spread editor: one text block of a page. Its text
// is laid out at a fixed resolution per millimetre of its physical
// placeholder (spread/textlayout.h), so line breaks are the same on screen,
// in thumbnails and in print; the screen scales that one layout. Double
// click opens the text dialog (a hook the dialog's owner sets).

#include "core/imagefile.h"
#include "spread/windows/prodctrl.h"

#include <QImage>
#include <QString>

#include <functional>
#include <memory>
#include <string>

namespace fw {

class CXmlNode;
struct TextBlockFormat;

// A text format as the text dialog and the spread window exchange it.
struct CProdTextFormat {
    int underline = 0;
    int strikeout = 0;
    int italic = 0;
    int bold = 0;
    std::string fontFamily = "Verdana";
    ColorRef color = 0;        // 0x00BBGGRR
    // Points, exact: a block of 10.5 points stays 10.5 through a dialog
    // that was cancelled or left at that size.
    double size = 12.0;
    int hAlign = 0;            // 0 left, 1 centre, 2 right
    int vAlign = 0;            // 0 top, 1 middle, 2 bottom

    bool operator==(const CProdTextFormat&) const = default;
};

class CProdText : public CProdCtrl {
public:
    // The text dialog: starts from format and text, previews on control,
    // and on OK leaves its result in both. 1 for OK, 0 for cancel.
    using TextDialog = std::function<int(CProdText& control, CProdTextFormat& format, std::string& text)>;
    // Unset: double click and the edit command do nothing.
    static void SetTextDialogHook(TextDialog dialog);
    static bool HasTextDialogHook();
    // The format change of the last accepted edit, proposed to texts that
    // still have the format it started from. Shared by every text.
    static bool GetRememberedFormats(CProdTextFormat& before, CProdTextFormat& after);
    static void ForgetRememberedFormats();

    CProdText();
    ~CProdText() override;

    int Create(int x, int y, int width, int height, double angle, int zKey, CProdCtrlHost* owner, int id);

    // ---- Format ----
    void SetFontSize(double points);
    void SetBold(int flag) { m_nBold = flag; }
    void SetItalic(int flag) { m_nItalic = flag; }
    void SetUnderline(int flag) { m_nUnderline = flag; }
    void SetStrikeout(int flag) { m_nStrikeout = flag; }
    void SetFontFamily(const std::string& family) { m_strFontFamily = family; }
    // Six hexadecimal digits, red, green, blue.
    void SetFontColor(const std::string& text);
    // Names ("center", "right" ...) or the editor's integers.
    void SetHAlign(const std::string& text);
    void SetVAlign(const std::string& text);
    const std::string& GetText() const { return m_strText; }
    const std::string& GetFontFamily() const { return m_strFontFamily; }
    std::string GetFontColorText() const;
    double GetFontSize() const { return m_dFontSize; }
    int GetHAlign() const { return m_nHAlign; }
    int GetVAlign() const { return m_nVAlign; }
    ColorRef GetFontColor() const { return m_crFont; }
    bool IsEditing() const { return m_nEditing != 0; }
    void GetFormat(CProdTextFormat& format) const;
    void SetFormat(const CProdTextFormat& format);

    // ---- Content ----
    void SetText(const std::string& text);
    bool IsEmpty() override { return m_strText.empty(); }
    void Empty() override;
    void SetTextAndImage(int flag) override;
    // Whether the whole text fits the placeholder in that format.
    bool TextFits(const std::string& text, const CProdTextFormat& format) const;
    // The text laid out in the placeholder: 10 pixels per millimetre in
    // high resolution, else 4. forSpread: an empty block shows its message
    // on the spread's colour (else the thumbnails'). Null without a size.
    QImage RenderToBitmap(bool highResolution, bool forSpread) const;
    void Edit();

    // ---- Spread XML ("state" of a "text") ----
    void LoadFromXml(const CXmlNode* state);
    std::unique_ptr<CXmlNode> SaveToXml() const;

    // ---- Overrides ----
    QImage* Render() override;
    int OnLButtonDown(uint32_t flags, int x, int y) override;
    int OnLButtonDblClk(uint32_t flags, int x, int y) override;
    int OnRButtonDown(uint32_t flags, int x, int y) override;
    int OnMouseMove(uint32_t flags, int x, int y) override;
    void NotifyChanged() override;
    int OnContextMenu(uint32_t flags, int x, int y);

private:
    TextBlockFormat BlockFormat() const;

    std::string m_strText;
    std::string m_strFontFamily = "Verdana";
    int m_nBold = 0;
    int m_nItalic = 0;
    int m_nUnderline = 0;
    int m_nStrikeout = 0;
    int m_nEditing = 0;
    int m_nHAlign = 0;
    int m_nVAlign = 0;
    double m_dFontSize = 12.0;
    ColorRef m_crFont = 0;
    int m_nTextAndImageCopy = 0;
};

} // namespace fw
