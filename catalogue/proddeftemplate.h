#pragma once
// Page templates and their items (picture frames and text blocks).

#include <climits>
#include <deque>

#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

// One item of a template: a picture frame ("image") or a text block
// ("textblock"). Every item carries all fields, whichever list it is in.
class CProdDefCtrl : public CXmlRecord {
public:
    CProdDefCtrl();
    CProdDefCtrl(const CProdDefCtrl& other);
    CProdDefCtrl& operator=(const CProdDefCtrl& other);

    // Every field 0 or empty, then fontcolor "000000", halign "left", valign "top".
    void SetDefaults();
    // Exchanges all values with other (cheaper than two copies).
    void Swap(CProdDefCtrl& other);

    CXmlIntField m_id;
    CXmlDoubleField m_left;        // millimetres
    CXmlDoubleField m_top;
    CXmlDoubleField m_width;
    CXmlDoubleField m_height;
    CXmlIntField m_leftPx;
    CXmlIntField m_topPx;
    CXmlIntField m_widthPx;
    CXmlIntField m_heightPx;
    CXmlDoubleField m_rotate;      // degrees
    CXmlIntField m_zIndex;
    CXmlIntField m_readOnly;
    CXmlIntField m_ignoreEmpty;
    CXmlIntField m_textAndImage;
    CXmlStringField m_name;
    CXmlStringField m_fontFamily;
    CXmlDoubleField m_fontSize;
    CXmlStringField m_fontColor;   // RRGGBB
    CXmlStringField m_hAlign;      // "left", "center", "right"
    CXmlStringField m_vAlign;      // "top", "middle", "bottom"
    CXmlIntField m_bold;
    CXmlIntField m_italic;
    CXmlIntField m_underline;
    CXmlIntField m_strikeout;
    CXmlStringField m_colorManipulation;   // "", "sepia", "grayscale"
    CXmlIntField m_autoFix;
    CXmlIntField m_fill;
    CXmlIntField m_symbolId;
    CXmlIntField m_symbolCategory;
    CXmlIntField m_effectId;
    CXmlIntField m_effectCategory;

    // Layout scales (pixels per template unit) the spread renderer keeps in
    // its own copies; not part of the file.
    double m_scaleX = 0.0;
    double m_scaleY = 0.0;

private:
    void InitFields();
};

class CProdDefTemplate : public CXmlRecord {
public:
    CProdDefTemplate();
    CProdDefTemplate(const CProdDefTemplate& other);
    CProdDefTemplate& operator=(const CProdDefTemplate& other);

    // Resets the fields, empties both lists, loads the fields and the items.
    void ReadFromNode(const CXmlNode* node);
    // Appends the "textblock" children to the text blocks and the "image"
    // children to the picture items, each run ordered by zindex (stable).
    void ReadItems(const CXmlNode* node);
    // One "image" child per picture item, then one "textblock" per text block.
    void SaveItems(CXmlNode* node) const;

    void RemoveImageItem(int id);
    void RemoveTextItem(int id);
    int CountImageItems(int readOnly) const;
    int GetMaxImageItemId() const;      // never below 0
    int GetMaxTextItemId() const;
    int GetMaxImageZIndex() const;      // INT_MIN for an empty list
    int GetMaxTextZIndex() const;
    // 0 and a pointer to the first item with the id (it stays in the list);
    // -1 and null when there is none.
    int FindImageItem(int id, CProdDefCtrl*& item);
    int FindTextItem(int id, CProdDefCtrl*& item);

    CXmlIntField m_id;
    CXmlStringField m_name;
    CXmlIntField m_theme;
    CXmlIntField m_widthPx;
    CXmlIntField m_heightPx;
    CXmlIntField m_width;          // millimetres
    CXmlIntField m_height;
    CXmlIntField m_marginLeftPx;
    CXmlIntField m_marginTopPx;
    CXmlIntField m_marginRightPx;
    CXmlIntField m_marginBottomPx;
    CXmlIntField m_defaultBackground;
    CXmlIntField m_defaultSpreadBackground;
    CXmlIntField m_rotate;
    CXmlIntField m_position;
    CXmlIntField m_customized;
    CXmlIntField m_isCover;

    // By zindex. A deque grows without moving the items already in it.
    std::deque<CProdDefCtrl> m_imageItems;    // "image"
    std::deque<CProdDefCtrl> m_textItems;     // "textblock"

private:
    void InitFields();
};

} // namespace fw
