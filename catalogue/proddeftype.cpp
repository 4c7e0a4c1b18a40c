/*
 * Loads a product element into registered fields and five lists of nested records, then answers
 * questions about them. ReadFromNode resets everything before it fills the lists in document
 * order, and the lookups search those lists by id. Find methods hand out pointers into the lists,
 * while Get methods copy the record. Page sizes and margins come from a template when it states
 * usable values and from the product otherwise, with the sides exchanged for turned pages if the
 * product can be rotated. FindMatchingTemplate builds on the same size rules, so a template is
 * matched by the size it is reported to have.
 */
#include "catalogue/proddeftype.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

namespace {

// Turns an id into a list index; the two are unrelated numbers, so id 40 may sit at index 0. A
// negative result means that no record has the id.
template <class List>
int IndexById(const List& list, int id)
{
    return IndexOfId(list, id, [](const auto& r) { return r.m_id.m_value; });
}

// Clears the pointer before the search, so a miss cannot leave one from an earlier call. Returns 0
// on a hit and -1 on a miss.
template <class List, class T>
int FindById(const List& list, int id, const T*& out)
{
    out = nullptr;
    const int i = IndexById(list, id);
    if (i < 0)
        return -1;
    out = &list[static_cast<size_t>(i)];
    return 0;
}

// Assigns to the caller's record on a hit alone, so values set beforehand serve as a fallback
// after a miss.
template <class List, class T>
int GetById(const List& list, int id, T& out)
{
    const int i = IndexById(list, id);
    if (i < 0)
        return -1;
    out = list[static_cast<size_t>(i)];
    return 0;
}

// Leaves the list itself in place and yields indices into it: positions 3, 1, 2 give 1, 2, 0.
template <class List>
void ByPosition(const List& list, std::vector<int>& out)
{
    IndicesByPosition(list, out, [](const auto& r) { return r.m_position.m_value; });
}

} // namespace

CProdDefType::CProdDefType()
{
    InitFields();
    Reset();
}

CProdDefType::CProdDefType(const CProdDefType& other)
    : CXmlRecord(other),
      m_templates(other.m_templates),
      m_spreads(other.m_spreads),
      m_backgrounds(other.m_backgrounds),
      m_constellations(other.m_constellations),
      m_predefProds(other.m_predefProds)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefType& CProdDefType::operator=(const CProdDefType& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_templates = other.m_templates;
        m_spreads = other.m_spreads;
        m_backgrounds = other.m_backgrounds;
        m_constellations = other.m_constellations;
        m_predefProds = other.m_predefProds;
    }
    return *this;
}

// The fields are copied, since they are members registered by address and stay with their object;
// the lists change owner without copying their records. There is no move constructor, so building
// a new object from a temporary runs the copy constructor and duplicates the lists.
CProdDefType& CProdDefType::operator=(CProdDefType&& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_templates = std::move(other.m_templates);
        m_spreads = std::move(other.m_spreads);
        m_backgrounds = std::move(other.m_backgrounds);
        m_constellations = std::move(other.m_constellations);
        m_predefProds = std::move(other.m_predefProds);
    }
    return *this;
}

// Called once per constructor, before the first reset or copy of fields. Assignment does not call
// it, because its target has already registered its members.
void CProdDefType::InitFields()
{
    m_sectionName = "PROD_DEF_TYPE";
    const char* const kButPrints = "AnythingButPrintsOrNonPhoto";
    const char* const kButNonPhoto = "AnythingButNonPhoto";
    AddField(&m_id, "id", "", 0);
    AddField(&m_classification, "classification", "", 0);
    AddField(&m_productDescription, "productdescription", "general", 0);
    AddField(&m_productCode, "productcode", "general", 0);
    AddField(&m_webProdCode, "webprodcode", "general", 0);
    AddField(&m_pagesPerSpread, "pagesperspread", kButPrints, 0);
    AddField(&m_numSpreadsToAdd, "numspreadstoadd", "album", 0);
    AddField(&m_autoRotateImages, "autorotateimages", "album", 0);
    AddField(&m_render, "render", kButNonPhoto, 0);
    AddField(&m_minPages, "minpages", "album", 0);
    AddField(&m_maxPages, "maxpages", "AlbumCalendarAgenda", 0);
    AddField(&m_widthPx, "widthpx", kButNonPhoto, 0);
    AddField(&m_heightPx, "heightpx", kButNonPhoto, 0);
    AddField(&m_width, "width", kButNonPhoto, 0);
    AddField(&m_height, "height", kButNonPhoto, 0);
    AddField(&m_dpi, "dpi", kButNonPhoto, 0);
    AddField(&m_lowDpi, "lowdpi", kButNonPhoto, 0);
    AddField(&m_highDpi, "highdpi", kButNonPhoto, 0);
    AddField(&m_lowRatio, "lowratio", "prints", 0);
    AddField(&m_highRatio, "highratio", "prints", 0);
    AddField(&m_workHeight, "workheight", kButPrints, 0);
    AddField(&m_hasEffects, "haseffects", kButPrints, 0);
    AddField(&m_hasDecorations, "hasdecorations", kButPrints, 0);
    AddField(&m_allowAutoResize, "allowautoresize", "prints", 0);
    AddField(&m_allowManualResize, "allowmanualresize", "prints", 0);
    AddField(&m_breakQuantity, "breakquantity", "album", 0);
    AddField(&m_proportion, "proportion", "prints", 0);
    AddField(&m_workLeftOffset, "workleftoffset", kButPrints, 0);
    AddField(&m_workTopOffset, "worktopoffset", kButPrints, 0);
    AddField(&m_workRightOffset, "workrightoffset", kButPrints, 0);
    AddField(&m_workBottomOffset, "workbottomoffset", kButPrints, 0);
    AddField(&m_previewLeftOffset, "previewleftoffset", kButPrints, 0);
    AddField(&m_previewTopOffset, "previewtopoffset", kButPrints, 0);
    AddField(&m_previewRightOffset, "previewrightoffset", kButPrints, 0);
    AddField(&m_previewBottomOffset, "previewbottomoffset", kButPrints, 0);
    AddField(&m_workLeftOffsetCover, "workleftoffsetcover", kButPrints, 0);
    AddField(&m_workTopOffsetCover, "worktopoffsetcover", kButPrints, 0);
    AddField(&m_workRightOffsetCover, "workrightoffsetcover", kButPrints, 0);
    AddField(&m_workBottomOffsetCover, "workbottomoffsetcover", kButPrints, 0);
    AddField(&m_previewLeftOffsetCover, "previewleftoffsetcover", kButPrints, 0);
    AddField(&m_previewTopOffsetCover, "previewtopoffsetcover", kButPrints, 0);
    AddField(&m_previewRightOffsetCover, "previewrightoffsetcover", kButPrints, 0);
    AddField(&m_previewBottomOffsetCover, "previewbottomoffsetcover", kButPrints, 0);
    AddField(&m_marginLeftPx, "marginleftpx", kButPrints, 0);
    AddField(&m_marginTopPx, "margintoppx", kButPrints, 0);
    AddField(&m_marginRightPx, "marginrightpx", kButPrints, 0);
    AddField(&m_marginBottomPx, "marginbottompx", kButPrints, 0);
    AddField(&m_sizeDescription, "sizedescription", "pelloquin", 0);
    AddField(&m_transparentSpread, "transparentspread", kButPrints, 0);
    AddField(&m_allowVariableStartingMonth, "allowvariablestartingmonth", "morvane_calendar_agenda", 0);
    AddField(&m_fixedStartingMonth, "fixedstartingmonth", "morvane_calendar_agenda", 0);
    AddField(&m_annual, "annual", "morvane_calendar", 0);
    AddField(&m_spreadOrder, "spreadorder", "morvane_agenda_card_collage", 2);
    AddField(&m_warningDate, "warningdate", "general", 0);
    AddField(&m_expirationDate, "expirationdate", "general", 0);
    AddField(&m_linkedProductCode, "linkedproductcode", kButPrints, 0);
    AddField(&m_linkedPredefProdId, "linkedpredefprodid", kButPrints, 0);
    AddField(&m_linkedObliged, "linkedobliged", kButPrints, 0);
    AddField(&m_minQuantity, "minquantity", "morvane", 0);
    AddField(&m_groupByCode, "groupbycode", kButNonPhoto, 0);
    AddField(&m_msgPopup, "msgpopup", kButPrints, 0);
    AddField(&m_platforms, "platforms", "general", 0);
    AddField(&m_countries, "countries", "general", 0);
    AddField(&m_rotateable, "rotateable", kButPrints, 0);
    AddField(&m_productTitle, "producttitle", "general", 0);
    AddField(&m_category, "category", "general", 0);
    AddField(&m_categoryAmount, "categoryamount", "general", 0);
    AddField(&m_categoryPrice, "categoryprice", "general", 0);
    AddField(&m_buttonAddPageText, "buttonaddpagetext", "album", 0);
    AddField(&m_buttonAddPageTooltip, "buttonaddpagetooltip", "album", 0);
    AddField(&m_buttonDelPageText, "buttondelpagetext", "album", 0);
    AddField(&m_buttonDelPageTooltip, "buttondelpagetooltip", "album", 0);
    AddField(&m_option1, "option1", kButNonPhoto, 1);
    AddField(&m_option2, "option2", kButNonPhoto, 1);
    AddField(&m_largeImageType, "largeimagetype", "", 0);
    AddField(&m_smallImageType, "smallimagetype", "", 0);
    AddField(&m_largeImage, "largeimage", "", 0);
    AddField(&m_smallImage, "smallimage", "", 0);
    // The element names of the size and time fields do not follow from the member names, so take
    // them from here when looking for one in a file.
    AddField(&m_largeImageSize, "largeimage_filesize", "", 0);
    AddField(&m_largeImageTime, "largeimage_filetime", "", 0);
    AddField(&m_smallImageSize, "smallimage_filesize", "", 0);
    AddField(&m_smallImageTime, "smallimage_filetime", "", 0);
}

// The lists are not registered as fields and need clearing by hand. Another list would have to be
// added here, in the copy constructor and in both assignments. Pointers from the Find methods
// dangle after this call.
void CProdDefType::Reset()
{
    ResetFields();
    m_templates.clear();
    m_spreads.clear();
    m_backgrounds.clear();
    m_constellations.clear();
    m_predefProds.clear();
}

// Lists keep document order and duplicate ids: with two templates of id 7, both are stored and
// lookups return the earlier one. Child elements that match none of the five names add no record.
void CProdDefType::ReadFromNode(const CXmlNode* node)
{
    Reset();
    if (!node)
        return;
    LoadFields(node);
    // Records are built in place: the same as reading a scratch record and
    // appending a copy, without the copy.
    for (const auto& child : node->Children()) {
        const std::string& name = child->Name();
        if (name == "template") {
            // Needs ReadFromNode rather than LoadFields, which would load the template's fields
            // but leave its frames and text blocks out.
            m_templates.emplace_back().ReadFromNode(child.get());
        } else if (name == "spread") {
            m_spreads.emplace_back().LoadFields(child.get());
        } else if (name == "background") {
            m_backgrounds.emplace_back().LoadFields(child.get());
        } else if (name == "constellation") {
            m_constellations.emplace_back().LoadFields(child.get());
        } else if (name == "predefprod") {
            m_predefProds.emplace_back().ReadFromNode(child.get());
        }
    }
}

// The theme filter reaches the backgrounds alone; the product's pictures, the constellations and
// the predefined products are handled whatever its value.
void CProdDefType::QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders,
                                     int themeFilter) const
{
    HandContentFile(sink, "CProdDefType", m_largeImage.m_value, m_largeImageSize.m_value,
                    m_largeImageTime.m_value, folders.productTypes, kProductTypesFolderName, false);
    HandContentFile(sink, "CProdDefType", m_smallImage.m_value, m_smallImageSize.m_value,
                    m_smallImageTime.m_value, folders.productTypes, kProductTypesFolderName, false);
    for (const CProdDefBackground& b : m_backgrounds)
        b.QueueContentFiles(sink, folders, themeFilter);
    for (const CProdDefConstellation& c : m_constellations)
        c.QueueContentFiles(sink, folders);
    for (const CProdDefPredefProd& p : m_predefProds)
        p.QueueContentFiles(sink, folders);
}

// ---- Geometry ----

int CProdDefType::GetPagesPerSpread(const CProdDefSpread* spread) const
{
    // A cover counts as one page even if the product has two pages per spread. Without a spread
    // definition the product's own number is returned as stored.
    if (spread && spread->m_isCover.m_value == 1)
        return 1;
    return m_pagesPerSpread.m_value;
}

namespace {

// One side of the page size: "along" is the asked side, "across" the other.
int PageSide(const CProdDefTemplate* tmpl, const CProdDefSpread* spread, bool rotateable,
             int tmplAlong, int tmplAcross, int typeAlong, int typeAcross)
{
    // A template decides alone: once one is given, the spread definition and its rotation are not
    // looked at.
    if (tmpl) {
        const bool turned = tmpl->m_rotate.m_value != 0 && rotateable;
        // Both sides must be set, or both come from the product, so the two sources never mix: a
        // 200 x 0 template in a 210 x 297 product gives 210 x 297. With 200 x 300, turned and
        // rotateable, the width call returns 300 and the height call 200.
        if (tmplAlong > 0 && tmplAcross > 0)
            return turned ? tmplAcross : tmplAlong;
        return turned ? typeAcross : typeAlong;
    }
    // Without a template the spread definition can turn the page, but the size is still the
    // product's.
    if (spread && spread->m_rotate.m_value != 0)
        return rotateable ? typeAcross : typeAlong;
    return typeAlong;
}

} // namespace

// The zeros passed for a null template are placeholders that PageSide does not read, as it tests
// the template pointer first.
int CProdDefType::GetPageWidth(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const
{
    return PageSide(tmpl, spread, m_rotateable.m_value != 0,
                    tmpl ? tmpl->m_width.m_value : 0, tmpl ? tmpl->m_height.m_value : 0,
                    m_width.m_value, m_height.m_value);
}

// Mirrors GetPageWidth with each pair of sides exchanged. The two argument orders must stay
// opposite, or a turned page would get the same side twice.
int CProdDefType::GetPageHeight(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const
{
    return PageSide(tmpl, spread, m_rotateable.m_value != 0,
                    tmpl ? tmpl->m_height.m_value : 0, tmpl ? tmpl->m_width.m_value : 0,
                    m_height.m_value, m_width.m_value);
}

// Judged on the pixel sides alone, apart from the millimetres: a template with millimetres but no
// pixels takes its pixel size from the product.
int CProdDefType::GetPageWidthPx(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const
{
    return PageSide(tmpl, spread, m_rotateable.m_value != 0,
                    tmpl ? tmpl->m_widthPx.m_value : 0, tmpl ? tmpl->m_heightPx.m_value : 0,
                    m_widthPx.m_value, m_heightPx.m_value);
}

int CProdDefType::GetPageHeightPx(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const
{
    return PageSide(tmpl, spread, m_rotateable.m_value != 0,
                    tmpl ? tmpl->m_heightPx.m_value : 0, tmpl ? tmpl->m_widthPx.m_value : 0,
                    m_heightPx.m_value, m_widthPx.m_value);
}

void CProdDefType::GetMarginsPx(const CProdDefTemplate* tmpl, int& left, int& top, int& right,
                                int& bottom) const
{
    // One positive margin makes the template's whole set count, zeros included: 10, 0, 0, 0 is
    // returned as it is, even if the product has 5 on all sides. A template with four zeros falls
    // back to the product. Margins are not exchanged for turned pages.
    if (tmpl && (tmpl->m_marginLeftPx.m_value > 0 || tmpl->m_marginTopPx.m_value > 0
                 || tmpl->m_marginRightPx.m_value > 0 || tmpl->m_marginBottomPx.m_value > 0)) {
        left = tmpl->m_marginLeftPx.m_value;
        top = tmpl->m_marginTopPx.m_value;
        right = tmpl->m_marginRightPx.m_value;
        bottom = tmpl->m_marginBottomPx.m_value;
        return;
    }
    left = m_marginLeftPx.m_value;
    top = m_marginTopPx.m_value;
    right = m_marginRightPx.m_value;
    bottom = m_marginBottomPx.m_value;
}

// Takes the first fit in list order, not by position value, and returns -1 with a null result when
// none fits. The result points into m_templates and shares its lifetime.
int CProdDefType::FindMatchingTemplate(int slots, int width, int height,
                                       const CProdDefSpread* spread,
                                       const CProdDefTemplate*& result) const
{
    result = nullptr;
    for (const CProdDefTemplate& t : m_templates) {
        if (t.CountImageItems(0) != slots)
            continue;
        // Compares the size after rotation, so a turned 200 x 300 template in a rotateable product
        // fits a request for 300 x 200. Passing no spread changes nothing, since a template
        // overrides it.
        if (GetPageWidth(&t, nullptr) != width || GetPageHeight(&t, nullptr) != height)
            continue;
        // An empty list of allowed templates means no restriction, not that none is allowed.
        if (spread && !spread->m_allowedTemplates.m_values.empty()
            && !spread->m_allowedTemplates.Contains(t.m_id.m_value))
            continue;
        result = &t;
        return 0;
    }
    return -1;
}

// ---- Lookups ----

int CProdDefType::IndexOfTemplate(int id) const { return IndexById(m_templates, id); }
// The index methods pass a miss on as a negative number, so test the result before using it on a
// list.
int CProdDefType::IndexOfSpread(int id) const { return IndexById(m_spreads, id); }
int CProdDefType::IndexOfBackground(int id) const { return IndexById(m_backgrounds, id); }
int CProdDefType::IndexOfConstellation(int id) const { return IndexById(m_constellations, id); }
int CProdDefType::IndexOfPredefProd(int id) const { return IndexById(m_predefProds, id); }

int CProdDefType::FindTemplate(int id, const CProdDefTemplate*& out) const
{
    return FindById(m_templates, id, out);
}

int CProdDefType::FindSpread(int id, const CProdDefSpread*& out) const
{
    return FindById(m_spreads, id, out);
}

int CProdDefType::FindBackground(int id, const CProdDefBackground*& out) const
{
    return FindById(m_backgrounds, id, out);
}

int CProdDefType::FindConstellation(int id, const CProdDefConstellation*& out) const
{
    return FindById(m_constellations, id, out);
}

int CProdDefType::FindPredefProd(int id, const CProdDefPredefProd*& out) const
{
    return FindById(m_predefProds, id, out);
}

// The copy includes the template's frames and text blocks. It outlives a reset of the product, and
// changes to it do not reach the stored template.
int CProdDefType::GetTemplate(int id, CProdDefTemplate& out) const
{
    return GetById(m_templates, id, out);
}

int CProdDefType::GetSpread(int id, CProdDefSpread& out) const
{
    return GetById(m_spreads, id, out);
}

int CProdDefType::GetBackground(int id, CProdDefBackground& out) const
{
    return GetById(m_backgrounds, id, out);
}

int CProdDefType::GetConstellation(int id, CProdDefConstellation& out) const
{
    return GetById(m_constellations, id, out);
}

int CProdDefType::GetPredefProd(int id, CProdDefPredefProd& out) const
{
    return GetById(m_predefProds, id, out);
}

// Takes a list index, not an id. The bounds are tested here because operator[] of a deque does not
// test them: with 3 constellations, 0 to 2 are accepted. A negative miss from IndexOfConstellation
// also ends in -1.
int CProdDefType::GetConstellationByIndex(int index, CProdDefConstellation& out) const
{
    if (index < 0 || index >= GetConstellationCount())
        return -1;
    out = m_constellations[static_cast<size_t>(index)];
    return 0;
}

// The results index m_templates directly and go stale once that list is reloaded.
void CProdDefType::GetTemplateIndicesByPosition(std::vector<int>& out) const
{
    ByPosition(m_templates, out);
}

void CProdDefType::GetBackgroundIndicesByPosition(std::vector<int>& out) const
{
    ByPosition(m_backgrounds, out);
}

void CProdDefType::GetPredefProdIndicesByPosition(std::vector<int>& out) const
{
    ByPosition(m_predefProds, out);
}

bool CProdDefType::IsSpreadOnOtherPage(int spreadId) const
{
    const CProdDefSpread* s = nullptr;
    // The lookup has to stand first, as s is null on a miss; an unknown id therefore gives false.
    return FindSpread(spreadId, s) == 0 && s->m_onOtherPage.m_value == 1;
}

// Theme and name must both match, and the name comparison is case-sensitive. With duplicates the
// earliest in the list wins.
int CProdDefType::FindBackgroundId(int themeId, const std::string& name) const
{
    for (const CProdDefBackground& b : m_backgrounds)
        if (b.m_theme.m_value == themeId && b.m_name.m_value == name)
            return b.m_id.m_value;
    return 0;
}

} // namespace fw
