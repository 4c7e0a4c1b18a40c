/*
 * Reads a spread's nodes together with the catalogue type's records to answer what is on its pages
 * and which layout applies. Page lookup by number feeds the id getters and the resolution listing;
 * the listing matches each photo to an item of its page's template, and the lowest photo is picked
 * from that list. The layout style, variant and page fit decisions work on catalogue records
 * alone. No state is kept between calls, and pointers handed back point into the caller's spread,
 * type or ownLayout, so they last no longer than those.
 */
#include "spread/spreadqueries.h"

#include "spread/spreadxml.h"

#include <algorithm>
#include <cmath>

namespace fw {

using namespace spreadxml;

namespace {

// Calls visit for the photo frames of every page, also of a third page or later, which a lookup by
// page number cannot reach. A null spread visits nothing, so the counts built on this come out as
// 0.
template <class Visit>
void ForEachPhoto(const CXmlNode* spread, Visit visit)
{
    if (!spread)
        return;
    for (const auto& page : spread->Children()) {
        if (page->Name() != kPage)
            continue;
        for (const auto& frame : page->Children())
            if (frame->Name() == kPhoto)
                visit(*frame);
    }
}

} // namespace

int GetSpreadId(const CXmlNode* spread)
{
    return spread ? spread->GetChildInt(kSpreadId) : -1;
}

int CountSpreadPhotoFrames(const CXmlNode* spread)
{
    int count = 0;
    ForEachPhoto(spread, [&](const CXmlNode& photo) {
        // Both children must be 0 or missing; whether the frame holds a file is not asked.
        if (photo.GetChildInt(kIgnoreEmpty) == 0 && photo.GetChildInt(kSymbol) == 0)
            ++count;
    });
    return count;
}

int CountSpreadSymbols(const CXmlNode* spread)
{
    int count = 0;
    ForEachPhoto(spread, [&](const CXmlNode& photo) {
        if (photo.GetChildInt(kSymbol) == 0)
            return;
        // A non-zero symbol mark alone is not enough: other decorations carry it too, so the name
        // decides.
        const std::string name = photo.GetChildText(kName);
        if (name == kSymbolUp || name == kSymbolDown)
            ++count;
    });
    return count;
}

const CXmlNode* GetSpreadPageNode(const CXmlNode* spread, int page)
{
    if (!spread)
        return nullptr;
    // Any number but 2 asks for the first page, so 0 or -1 gets page 1 rather than null.
    const int wanted = page == 2 ? 2 : 1;
    int seen = 0;
    for (const auto& child : spread->Children()) {
        // The counter moves only on page elements, because the name is tested first; other
        // children in between do not shift the numbering.
        if (child->Name() == kPage && ++seen == wanted)
            return child.get();
    }
    return nullptr;
}

CXmlNode* GetSpreadPageNode(CXmlNode* spread, int page)
{
    // The cast to const picks the other overload; without it this one would call itself without
    // end. Casting the result back is sound because the spread came in as non-const.
    return const_cast<CXmlNode*>(GetSpreadPageNode(static_cast<const CXmlNode*>(spread), page));
}

int GetPageBackgroundId(const CXmlNode* spread, int page)
{
    const CXmlNode* node = GetSpreadPageNode(spread, page);
    // Here -1 means there is no such page, while a page without the child gives 0.
    return node ? node->GetChildInt(kBackground) : -1;
}

int GetPageTemplateId(const CXmlNode* spread, int page)
{
    const CXmlNode* node = GetSpreadPageNode(spread, page);
    return node ? node->GetChildInt(kTemplateId) : -1;
}

const CProdDefTemplate* GetSpreadPageTemplate(const CXmlNode* spread, const CProdDefType& type)
{
    if (!spread)
        return nullptr;
    for (const auto& child : spread->Children()) {
        if (child->Name() != kPage)
            continue;
        const int id = child->GetChildInt(kTemplateId);
        const CProdDefTemplate* tmpl = nullptr;
        // An id the type does not know does not end the search; the next page is tried.
        if (id > 0 && type.FindTemplate(id, tmpl) == 0 && tmpl)
            return tmpl;
    }
    return nullptr;
}

int GetPageTemplateCopy(const CXmlNode* page, const CProdDefType& type, CProdDefTemplate& out)
{
    if (!page)
        return -1;
    const int id = page->GetChildInt(kTemplateId);
    if (id < 1)
        return -1;
    const CXmlNode* own = page->FindChild(kTemplate);
    const CProdDefTemplate* tmpl = nullptr;
    if (type.FindTemplate(id, tmpl) != 0 || !tmpl) {
        // A customised page keeps its own layout: the catalogue may have
        // dropped the template since, and the page still shows its frames.
        if (!own)
            return -1;
        CProdDefTemplate copy;
        copy.ReadFromNode(own);
        // Set after the read, so the page's own id stands whatever the stored layout held.
        copy.m_id.m_value = id;
        copy.m_customized.m_value = 1;
        out = std::move(copy);
        return 0;
    }
    // Copied once, straight into out: a template with its items is not small.
    out = *tmpl;
    // Only the items are taken from the page; the other fields stay as the type's template has
    // them. The old items are cleared first, so none survives that the page's layout lacks.
    if (own) {
        out.m_imageItems.clear();
        out.m_textItems.clear();
        out.ReadItems(own);
        out.m_customized.m_value = 1;
    }
    return 0;
}

// The result may point into ownLayout, which must then outlive its use. Go by the returned
// pointer, not by whether ownLayout holds a value: it is filled before the copy is tried and stays
// so when that fails.
const CProdDefTemplate* FindPageTemplate(const CXmlNode* page, const CProdDefType& type,
                                         std::optional<CProdDefTemplate>& ownLayout)
{
    if (!page || page->GetChildInt(kTemplateId) < 1)
        return nullptr;
    const CProdDefTemplate* tmpl = nullptr;
    if (!page->FindChild(kTemplate) && type.FindTemplate(page->GetChildInt(kTemplateId), tmpl) == 0 && tmpl)
        return tmpl;
    ownLayout.emplace();
    return GetPageTemplateCopy(page, type, *ownLayout) == 0 ? &*ownLayout : nullptr;
}

SpreadLowestPhoto FindLowestResolutionPhoto(const CXmlNode* spread, const CProdDefType& type)
{
    // A dpi of 0 marks that nothing is chosen yet. Listed photos have at least 1, so the first one
    // always replaces it; of 150, 90 and 90 the second is kept.
    SpreadLowestPhoto lowest;
    // The first of equally low photos.
    for (SpreadLowestPhoto& photo : ListPhotoResolutions(spread, type))
        if (lowest.dpi <= 0 || photo.dpi < lowest.dpi)
            lowest = std::move(photo);
    return lowest;
}

std::vector<SpreadLowestPhoto> ListPhotoResolutions(const CXmlNode* spread, const CProdDefType& type)
{
    std::vector<SpreadLowestPhoto> photos;
    for (int page = 1; page <= 2; ++page) {
        const CXmlNode* pageNode = GetSpreadPageNode(spread, page);
        // Made anew for each page, since the items found below belong to this page's layout. A
        // page without a usable template is passed over and the other is still judged.
        CProdDefTemplate tmpl;
        if (!pageNode || GetPageTemplateCopy(pageNode, type, tmpl) != 0)
            continue;
        for (const auto& photo : pageNode->Children()) {
            if (photo->Name() != kPhoto || photo->GetChildInt(kSymbol) != 0)
                continue;
            const std::string file = photo->GetChildText(kFileName);
            if (file.empty())
                continue;
            CProdDefCtrl* item = nullptr;
            // The original id is tried first and the frame's own id only when that finds no item.
            if (tmpl.FindImageItem(photo->GetChildInt(kOrgId), item) != 0 || !item)
                tmpl.FindImageItem(photo->GetChildInt(kId), item);
            if (!item || item->m_readOnly.m_value)
                continue;
            const double frameW = item->m_width.m_value, frameH = item->m_height.m_value;
            // Written as a negated test so that a NaN size is refused as well as zero; the aspect
            // below divides by the height.
            if (!(frameW > 0.0) || !(frameH > 0.0))
                continue;
            // The part of the picture the frame shows: its view, or for a
            // picture just placed the whole of it, cut to the frame when it
            // fills it.
            double shownW = photo->GetChildInt(kViewRight) - photo->GetChildInt(kViewLeft);
            double shownH = photo->GetChildInt(kViewBottom) - photo->GetChildInt(kViewTop);
            if (shownW <= 0 || shownH <= 0) {
                shownW = photo->GetChildInt(kWidth);
                shownH = photo->GetChildInt(kHeight);
                if (shownW <= 0 || shownH <= 0)
                    continue;
                // A 3000 x 2000 picture filling a 100 x 100 frame has 1.5 against an aspect of 1,
                // so its width is cut to 2000. In a 200 x 100 frame the aspect is 2 and its height
                // is cut to 1500.
                if (photo->GetChildInt(kFill)) {
                    const double aspect = frameW / frameH;
                    if (shownW / shownH > aspect)
                        shownW = std::trunc(shownH * aspect);
                    else
                        shownH = std::trunc(shownW / aspect);
                }
            }
            // Below 1 dpi still counts as the lowest.
            const int whole = std::max(PlacedPictureDpi(shownW, shownH, frameW, frameH, photo->GetChildInt(kFill) != 0), 1);
            const std::string original = photo->GetChildText(kOriginalFileName);
            photos.push_back({page, original.empty() ? file : original, whole});
        }
    }
    return photos;
}

int GetSpreadLayoutStyle(const CProdDefType& type, const CProdDefPredefProd& predefProd, int spreadDefId,
                         int page1TemplateId, int page2TemplateId, int page1PredefPageId,
                         int page2PredefPageId, int page)
{
    const CProdDefSpread* spread = nullptr;
    if (type.FindSpread(spreadDefId, spread) != 0 || !spread || spread->m_fixedTemplates.m_value != 0)
        return kLayoutNone;
    // Only a question about one page is refused here; with -1 a page lacking its template does not
    // stop the decision.
    if ((page == 1 && page1TemplateId < 1) || (page == 2 && page2TemplateId < 1))
        return kLayoutNoTemplate;
    auto kindValue = [](const std::string& kind, int otherwise) {
        if (kind == "style")
            return static_cast<int>(kLayoutStyle);
        if (kind == "free")
            return static_cast<int>(kLayoutFree);
        return otherwise;
    };
    const int base = kindValue(predefProd.m_kind.m_value, kLayoutNoTemplate);
    // Slot 0 is the product's own kind, slots 1 and 2 the pages'. A page not asked about keeps the
    // product's value and so cannot sway the result.
    int values[3] = {base, base, base};
    auto pageValue = [&](int predefPageId) {
        const CProdDefPredefPage* predefPage = nullptr;
        if (predefProd.FindPage(predefPageId, predefPage) == 0 && predefPage) {
            // A page of neither kind gives 0 here, which falls back to the product's kind.
            const int v = kindValue(predefPage->m_kind.m_value, 0);
            if (v != 0)
                return v;
        }
        return base;
    };
    if (page == 1 || page == -1)
        values[1] = pageValue(page1PredefPageId);
    if (page == 2 || page == -1)
        values[2] = pageValue(page2PredefPageId);
    // One "style" outweighs any "free": a "free" product with a "style" first page gives style.
    // With neither found the result is style too, so the no-template value used as a base never
    // leaves through here.
    for (int v : values)
        if (v == kLayoutStyle)
            return kLayoutStyle;
    for (int v : values)
        if (v == kLayoutFree)
            return kLayoutFree;
    return kLayoutStyle;
}

int FindSpreadDefVariant(const CProdDefType& type, int spreadDefId, int themeId)
{
    if (type.m_spreads.empty())
        return 0;
    const CProdDefSpread* current = nullptr;
    if (type.FindSpread(spreadDefId, current) != 0 || !current)
        return 0;
    // A definition for the first page is never exchanged, nor one that already has the theme.
    if (current->m_onFirstPage.m_value == 1 || current->m_theme.m_value == themeId)
        return 0;
    auto samePlace = [&](const CProdDefSpread& s) {
        return s.m_onFirstPage.m_value == current->m_onFirstPage.m_value
            && s.m_onOtherPage.m_value == current->m_onOtherPage.m_value
            && s.m_onLastPage.m_value == current->m_onLastPage.m_value;
    };
    const std::string name = current->m_name.m_value;
    // Each pass goes through the whole list before the next, looser one starts, so a match by name
    // with theme 0 beats a nameless match with the wanted theme. Within a pass the first in the
    // type's order wins. The current definition is not left out, so its own id can come back when
    // its theme is 0.
    for (int pass = 0; pass < 4; ++pass) {
        const bool byName = pass < 2;
        const int theme = (pass == 0 || pass == 2) ? themeId : 0;
        for (const CProdDefSpread& s : type.m_spreads) {
            if (!samePlace(s) || s.m_theme.m_value != theme)
                continue;
            if (byName && s.m_name.m_value != name)
                continue;
            return s.m_id.m_value;
        }
    }
    return 0;
}

bool SpreadTakesPredefPage(const CProdDefType& type, const CProdDefSpread& spreadDef, const CProdDefPredefPage& page)
{
    if (page.m_templateId.m_value <= 0)
        return true;
    const CProdDefTemplate* tmpl = nullptr;
    // Looked up before the allowed list is read: an id that is listed but unknown to the type
    // still does not fit.
    if (type.FindTemplate(page.m_templateId.m_value, tmpl) != 0 || !tmpl)
        return false;
    if (spreadDef.m_allowedTemplates.GetCount() > 0 && !spreadDef.m_allowedTemplates.Contains(tmpl->m_id.m_value))
        return false;
    return tmpl->m_isCover.m_value != 1 || spreadDef.m_isCover.m_value == 1;
}

} // namespace fw
