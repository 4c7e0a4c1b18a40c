#pragma once
// Named looks of the skinned push buttons: per state a left end, a tiled
// middle and a right end, with the caption's font and colour. The
// application builds them at start from the "bitmaps" folder and hands them
// out by name; the buttons only read them.

#include "core/imagefile.h"

#include <QBrush>
#include <QFont>
#include <QImage>

#include <map>
#include <memory>
#include <string>

namespace fw {

// One state of a skin.
class CButtonSkinPart {
public:
    CButtonSkinPart(QImage left, QImage middle, QImage right, ColorRef textColor);

    // Makes the caption font (face, size in pixels, bold or regular) and the
    // solid text brush. True only when all three images are there.
    bool CreateResources();
    // CreateResources has run: font and brush are usable.
    bool HasResources() const { return m_hasResources; }

    const QImage& Left() const { return m_left; }
    const QImage& Middle() const { return m_middle; }
    const QImage& Right() const { return m_right; }
    const QFont& Font() const { return m_font; }
    const QBrush& TextBrush() const { return m_textBrush; }

    ColorRef TextColor() const { return m_textColor; }
    bool IsBold() const { return m_bold; }
    // Drawn as a tab: only the top corners rounded, on the background colour.
    bool IsRounded() const { return m_rounded; }
    const std::string& FontName() const { return m_fontName; }
    int FontSize() const { return m_fontSize; }

    void SetTextColor(ColorRef color) { m_textColor = color; }
    void SetBold(bool bold) { m_bold = bold; }
    void SetRounded(bool rounded) { m_rounded = rounded; }
    void SetFontName(const std::string& name) { m_fontName = name; }
    void SetFontSize(int pixels) { m_fontSize = pixels; }

private:
    QFont m_font;
    QBrush m_textBrush;
    bool m_hasResources = false;
    QImage m_left;
    QImage m_right;
    QImage m_middle;
    ColorRef m_textColor = 0;
    bool m_bold = false;
    bool m_rounded = false;
    std::string m_fontName = "Verdana";
    int m_fontSize = 11;
};

// The parts of a skin by state; owns them.
class CButtonSkin {
public:
    enum State { kNormal = 0, kHover = 1, kPressed = 2, kDisabled = 3 };

    // Replaces (and frees) a part already stored for the state.
    void SetPart(int state, std::unique_ptr<CButtonSkinPart> part);
    // The part or nullptr.
    CButtonSkinPart* GetPart(int state) const;
    void DeleteAll() { m_parts.clear(); }
    size_t PartCount() const { return m_parts.size(); }

private:
    std::map<int, std::unique_ptr<CButtonSkinPart>> m_parts;
};

} // namespace fw
