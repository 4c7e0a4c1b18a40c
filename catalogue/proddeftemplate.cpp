/*
 * Keeps the picture frames and text blocks of a page template in two separate lists and moves them
 * between XML nodes and memory. Constructors register the members as named fields before they
 * reset or copy them, since those calls name no members themselves. ReadFromNode empties the
 * template, loads its own fields and then fills both lists from the child elements. Searches,
 * removals and maxima go through shared helpers, so both lists follow the same rules.
 */
#include "catalogue/proddeftemplate.h"

#include <algorithm>

#include "catalogue/cataloguerecord.h"

namespace fw {

namespace {

// Appends to what the list already holds and sorts the new run alone: a list at 1, 4 that receives
// elements with 3, 2 ends as 1, 4, 2, 3. Equal values keep their document order. The run holds raw
// pointers into the node, which must stay alive until the loop ends.
void ReadItemRun(const CXmlNode* node, const char* name, std::deque<CProdDefCtrl>& list)
{
    // Sort the elements first so that the items are built in place, once.
    std::vector<std::pair<int32_t, const CXmlNode*>> run;
    for (const auto& child : node->Children())
        if (child->Name() == name)
            run.emplace_back(child->GetChildInt("zindex"), child.get());
    std::stable_sort(run.begin(), run.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [zindex, child] : run) {
        CProdDefCtrl& item = list.emplace_back();
        item.LoadFields(child);   // a missing element reads as 0 or empty, defaults included
    }
}

// Takes out the first match; a later item with the same id stays, and an unknown id changes
// nothing. Erasing from the middle of a deque invalidates pointers to the other items too, so
// pointers from FindImageItem or FindTextItem must be fetched again.
void RemoveFirst(std::deque<CProdDefCtrl>& list, int id)
{
    auto it = std::find_if(list.begin(), list.end(),
                           [id](const CProdDefCtrl& c) { return c.m_id.m_value == id; });
    if (it != list.end())
        list.erase(it);
}

int FindFirst(std::deque<CProdDefCtrl>& list, int id, CProdDefCtrl*& item)
{
    for (CProdDefCtrl& c : list) {
        if (c.m_id.m_value == id) {
            item = &c;
            return 0;
        }
    }
    item = nullptr;
    return -1;
}

// Starts from 0, so an empty list or one with just negative ids gives 0, while ids 3, 7, 5 give 7.
int MaxId(const std::deque<CProdDefCtrl>& list)
{
    int m = 0;
    for (const CProdDefCtrl& c : list)
        m = std::max(m, c.m_id.m_value);
    return m;
}

// Starts from INT_MIN rather than 0 so that negative values count: -5 and -2 give -2, where a
// start of 0 would give 0.
int MaxZIndex(const std::deque<CProdDefCtrl>& list)
{
    int m = INT_MIN;
    for (const CProdDefCtrl& c : list)
        m = std::max(m, c.m_zIndex.m_value);
    return m;
}

} // namespace

// ---- CProdDefCtrl ----

CProdDefCtrl::CProdDefCtrl()
{
    InitFields();
    SetDefaults();
}

// Members left out of the initialiser list start default-constructed, so their values arrive
// through CopyRecordFields. The fields are registered anew because AddField takes member
// addresses, which differ from object to object.
CProdDefCtrl::CProdDefCtrl(const CProdDefCtrl& other)
    : CXmlRecord(other), m_scaleX(other.m_scaleX), m_scaleY(other.m_scaleY)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefCtrl& CProdDefCtrl::operator=(const CProdDefCtrl& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_scaleX = other.m_scaleX;
        m_scaleY = other.m_scaleY;
    }
    return *this;
}

void CProdDefCtrl::InitFields()
{
    m_sectionName = "PROD_DEF_CTRL";
    AddField(&m_id, "id", "", 0);
    AddField(&m_left, "left", "", 0);
    AddField(&m_top, "top", "", 0);
    AddField(&m_width, "width", "", 0);
    AddField(&m_height, "height", "", 0);
    AddField(&m_leftPx, "leftpx", "", 0);
    AddField(&m_topPx, "toppx", "", 0);
    AddField(&m_widthPx, "widthpx", "", 0);
    AddField(&m_heightPx, "heightpx", "", 0);
    AddField(&m_rotate, "rotate", "", 0);
    // ReadItemRun reads this same name straight from the element to sort before a record exists,
    // so a new name has to be changed in both places.
    AddField(&m_zIndex, "zindex", "", 0);
    AddField(&m_readOnly, "readonly", "general", 0);
    AddField(&m_ignoreEmpty, "ignoreempty", "general", 0);
    AddField(&m_textAndImage, "textandimage", "general", 0);
    AddField(&m_name, "name", "general", 0);
    AddField(&m_fontFamily, "fontfamily", "textblock", 0);
    AddField(&m_fontSize, "fontsize", "textblock", 0);
    AddField(&m_fontColor, "fontcolor", "textblock", 0);
    AddField(&m_hAlign, "halign", "general", 0);
    AddField(&m_vAlign, "valign", "general", 0);
    AddField(&m_bold, "bold", "textblock", 0);
    AddField(&m_italic, "italic", "textblock", 0);
    AddField(&m_underline, "underline", "textblock", 0);
    AddField(&m_strikeout, "strikeout", "textblock", 0);
    AddField(&m_colorManipulation, "colormanipulation", "image", 0);
    AddField(&m_autoFix, "autofix", "image", 0);
    AddField(&m_fill, "fill", "image", 0);
    AddField(&m_symbolId, "symbolid", "image", 0);
    AddField(&m_symbolCategory, "symbolcategory", "image", 0);
    AddField(&m_effectId, "effectid", "image", 0);
    AddField(&m_effectCategory, "effectcategory", "image", 0);
}

void CProdDefCtrl::SetDefaults()
{
    // Has to come first, as it would otherwise wipe the three defaults set below.
    ResetFields();
    m_fontColor.m_value = "000000";
    m_hAlign.m_value = "left";
    m_vAlign.m_value = "top";
}

void CProdDefCtrl::Swap(CProdDefCtrl& other)
{
    if (this == &other)
        return;
    // The scales are not registered as fields and are swapped by hand below. Items keep their
    // places in a list, so a pointer to one shows the other's values afterwards.
    SwapRecordFields(*this, other);
    std::swap(m_scaleX, other.m_scaleX);
    std::swap(m_scaleY, other.m_scaleY);
}

// ---- CProdDefTemplate ----

CProdDefTemplate::CProdDefTemplate()
{
    InitFields();
    ResetFields();
}

CProdDefTemplate::CProdDefTemplate(const CProdDefTemplate& other)
    : CXmlRecord(other), m_imageItems(other.m_imageItems), m_textItems(other.m_textItems)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefTemplate& CProdDefTemplate::operator=(const CProdDefTemplate& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_imageItems = other.m_imageItems;
        m_textItems = other.m_textItems;
    }
    return *this;
}

void CProdDefTemplate::InitFields()
{
    m_sectionName = "PROD_DEF_TEMPLATE";
    AddField(&m_id, "id", "", 0);
    AddField(&m_name, "name", "general", 0);
    AddField(&m_theme, "theme", "general", 0);
    AddField(&m_widthPx, "widthpx", "general", 0);
    AddField(&m_heightPx, "heightpx", "general", 0);
    AddField(&m_width, "width", "general", 0);
    AddField(&m_height, "height", "general", 0);
    AddField(&m_marginLeftPx, "marginleftpx", "general", 0);
    AddField(&m_marginTopPx, "margintoppx", "general", 0);
    AddField(&m_marginRightPx, "marginrightpx", "general", 0);
    AddField(&m_marginBottomPx, "marginbottompx", "general", 0);
    AddField(&m_defaultBackground, "defaultbackground", "general", 0);
    AddField(&m_defaultSpreadBackground, "defaultspreadbackground", "pelloquin", 0);
    AddField(&m_rotate, "rotate", "general", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_customized, "customized", "", 0);
    AddField(&m_isCover, "iscover", "general", 0);
}

// ReadItems appends, so without the clearing a second read would double the items. A null node
// leaves a reset template with no items.
void CProdDefTemplate::ReadFromNode(const CXmlNode* node)
{
    ResetFields();
    m_imageItems.clear();
    m_textItems.clear();
    if (!node)
        return;
    LoadFields(node);
    ReadItems(node);
}

void CProdDefTemplate::ReadItems(const CXmlNode* node)
{
    if (!node)
        return;
    ReadItemRun(node, "textblock", m_textItems);
    ReadItemRun(node, "image", m_imageItems);
}

// Appends the items alone, in list order. A source order such as textblock, image is not kept, but
// reading sorts each list by zindex again.
void CProdDefTemplate::SaveItems(CXmlNode* node) const
{
    if (!node)
        return;
    for (const CProdDefCtrl& item : m_imageItems)
        node->AppendChild(item.SaveToNewChild("image"));
    for (const CProdDefCtrl& item : m_textItems)
        node->AppendChild(item.SaveToNewChild("textblock"));
}

void CProdDefTemplate::RemoveImageItem(int id)
{
    RemoveFirst(m_imageItems, id);
}

void CProdDefTemplate::RemoveTextItem(int id)
{
    RemoveFirst(m_textItems, id);
}

// Compares with the exact value, not zero against non-zero. FindMatchingTemplate passes 0 to count
// the free frames.
int CProdDefTemplate::CountImageItems(int readOnly) const
{
    return static_cast<int>(std::count_if(m_imageItems.begin(), m_imageItems.end(),
        [readOnly](const CProdDefCtrl& c) { return c.m_readOnly.m_value == readOnly; }));
}

int CProdDefTemplate::GetMaxImageItemId() const
{
    return MaxId(m_imageItems);
}

int CProdDefTemplate::GetMaxTextItemId() const
{
    return MaxId(m_textItems);
}

int CProdDefTemplate::GetMaxImageZIndex() const
{
    return MaxZIndex(m_imageItems);
}

int CProdDefTemplate::GetMaxTextZIndex() const
{
    return MaxZIndex(m_textItems);
}

int CProdDefTemplate::FindImageItem(int id, CProdDefCtrl*& item)
{
    return FindFirst(m_imageItems, id, item);
}

int CProdDefTemplate::FindTextItem(int id, CProdDefCtrl*& item)
{
    return FindFirst(m_textItems, id, item);
}

} // namespace fw
