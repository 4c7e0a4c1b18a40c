#pragma once
// Questions about a "spread" element answered without opening it, and the
// layout decisions the editing window shares with the other users of a
// spread. Elements are walked in document order with exact names; only
// direct children of the spread are pages and only direct children of a
// page are frames.

#include "catalogue/proddefpredefprod.h"
#include "catalogue/proddeftemplate.h"
#include "catalogue/proddeftype.h"
#include "core/shared/xmlnode.h"

#include <optional>
#include <string>
#include <vector>

namespace fw {

// "spreadid"; -1 for a null element, 0 when the child is missing.
int GetSpreadId(const CXmlNode* spread);
// Picture frames of all pages that are neither "ignoreempty" nor symbols,
// filled or empty alike.
int CountSpreadPhotoFrames(const CXmlNode* spread);
// Symbol frames named "symbol_up" or "symbol_down".
int CountSpreadSymbols(const CXmlNode* spread);
// "background" / "templateid" of the first page, or of the second for page
// 2; -1 for a null element or a page that is not there.
int GetPageBackgroundId(const CXmlNode* spread, int page);
int GetPageTemplateId(const CXmlNode* spread, int page);
// The first page, in order, whose "templateid" names a template of the
// type; null when none.
const CProdDefTemplate* GetSpreadPageTemplate(const CXmlNode* spread, const CProdDefType& type);
// The "page" child for page 1 or 2; null when missing.
const CXmlNode* GetSpreadPageNode(const CXmlNode* spread, int page);
CXmlNode* GetSpreadPageNode(CXmlNode* spread, int page);

// The template a page is drawn with, as a copy of its own: the type's
// template of the page's "templateid" with its items replaced by those of
// the page's "template" child (and marked customised) when it has one. The
// type's record is never changed, so one page's layout never reaches
// another page. A customised page whose template the type no longer has is
// drawn from its own copy alone. 0, or -1 (out unchanged) when the page
// names no template and has no layout of its own.
int GetPageTemplateCopy(const CXmlNode* page, const CProdDefType& type, CProdDefTemplate& out);
// The same template without a copy where none is needed: the type's own
// record when the page has no layout of its own, else ownLayout made as
// GetPageTemplateCopy makes it. Null when the page has no usable template.
const CProdDefTemplate* FindPageTemplate(const CXmlNode* page, const CProdDefType& type,
                                         std::optional<CProdDefTemplate>& ownLayout);

// The customer's photo of a spread that prints with the lowest resolution:
// its page (1 or 2), its file ("originalfilename" when known) and its dots
// per inch over the part of it the frame shows. Symbols are the lab's
// decoration and are not judged, nor are backgrounds. dpi is 0 when the
// spread holds no such photo.
struct SpreadLowestPhoto {
    int page = 0;
    std::string fileName;
    int dpi = 0;
};
SpreadLowestPhoto FindLowestResolutionPhoto(const CXmlNode* spread, const CProdDefType& type);
// Every photo of a spread judged as above, in page and frame order.
std::vector<SpreadLowestPhoto> ListPhotoResolutions(const CXmlNode* spread, const CProdDefType& type);

// Layout style of a page (1, 2, or -1 for both): 0 not applicable (no such
// spread definition, or its templates are fixed), 1 "style", 2 "free",
// 3 the page has no template.
enum SpreadLayoutStyle { kLayoutNone = 0, kLayoutStyle = 1, kLayoutFree = 2, kLayoutNoTemplate = 3 };
int GetSpreadLayoutStyle(const CProdDefType& type, const CProdDefPredefProd& predefProd,
                         int spreadDefId, int page1TemplateId, int page2TemplateId,
                         int page1PredefPageId, int page2PredefPageId, int page);

// Whether a predefined page fits a spread of that definition: the
// definition's "allowedtemplates" (empty allows all) holds the page's
// template, and a cover template goes only onto a cover (it carries the
// cover's size, which an inner page would take on). A page naming no
// template fits; one naming a template the type lacks does not.
bool SpreadTakesPredefPage(const CProdDefType& type, const CProdDefSpread& spreadDef,
                           const CProdDefPredefPage& page);

// The spread definition that is the variant of the current one for a
// theme (same first/other/last page flags; by name and theme, then name and
// theme 0, then theme, then theme 0). 0 when nothing should change.
int FindSpreadDefVariant(const CProdDefType& type, int spreadDefId, int themeId);

} // namespace fw
