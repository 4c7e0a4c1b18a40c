#pragma once
// One orderable product of the catalogue: codes, texts, page geometry,
// designer options, and its templates, spread definitions, backgrounds,
// constellations and predefined products.

#include <deque>
#include <vector>

#include "catalogue/contentfiles.h"
#include "catalogue/proddefconstellation.h"
#include "catalogue/proddefpredefprod.h"
#include "catalogue/proddefrecords.h"
#include "catalogue/proddeftemplate.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

class CProdDefType : public CXmlRecord {
public:
    CProdDefType();
    CProdDefType(const CProdDefType& other);
    CProdDefType& operator=(const CProdDefType& other);
    // Takes other's lists; other keeps its fields and is left without them.
    CProdDefType& operator=(CProdDefType&& other);

    // Resets the fields and empties the five lists.
    void Reset();
    // Reads one "producttype" element with its nested records.
    void ReadFromNode(const CXmlNode* node);

    // Large and small pictures, then backgrounds (by theme filter: below 1
    // takes all), constellations and predefined products.
    void QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders,
                           int themeFilter) const;

    // ---- Geometry (template and spread definition may be null) ----
    int GetPagesPerSpread(const CProdDefSpread* spread) const;
    int GetPageWidth(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const;
    int GetPageHeight(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const;
    int GetPageWidthPx(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const;
    int GetPageHeightPx(const CProdDefTemplate* tmpl, const CProdDefSpread* spread) const;
    void GetMarginsPx(const CProdDefTemplate* tmpl, int& left, int& top, int& right,
                      int& bottom) const;
    // The first template with that many free picture slots and that page
    // size, allowed by the spread definition when one is given.
    int FindMatchingTemplate(int slots, int width, int height, const CProdDefSpread* spread,
                             const CProdDefTemplate*& result) const;

    // ---- Lookups by id: the first record with the id ----
    int IndexOfTemplate(int id) const;
    int IndexOfSpread(int id) const;
    int IndexOfBackground(int id) const;
    int IndexOfConstellation(int id) const;
    int IndexOfPredefProd(int id) const;

    // Pointers into the lists, valid until this product type is reset,
    // reread or destroyed; set to null first.
    int FindTemplate(int id, const CProdDefTemplate*& out) const;
    int FindSpread(int id, const CProdDefSpread*& out) const;
    int FindBackground(int id, const CProdDefBackground*& out) const;
    int FindConstellation(int id, const CProdDefConstellation*& out) const;
    int FindPredefProd(int id, const CProdDefPredefProd*& out) const;

    // Copies; the out record is unchanged on a miss.
    int GetTemplate(int id, CProdDefTemplate& out) const;
    int GetSpread(int id, CProdDefSpread& out) const;
    int GetBackground(int id, CProdDefBackground& out) const;
    int GetConstellation(int id, CProdDefConstellation& out) const;
    int GetPredefProd(int id, CProdDefPredefProd& out) const;
    int GetConstellationByIndex(int index, CProdDefConstellation& out) const;
    int GetConstellationCount() const { return static_cast<int>(m_constellations.size()); }

    // List indices by position value (stable).
    void GetTemplateIndicesByPosition(std::vector<int>& out) const;
    void GetBackgroundIndicesByPosition(std::vector<int>& out) const;
    void GetPredefProdIndicesByPosition(std::vector<int>& out) const;

    bool IsSpreadOnOtherPage(int spreadId) const;
    // Id of the first background with that theme and exactly that name; 0 when none.
    int FindBackgroundId(int themeId, const std::string& name) const;

    CXmlIntField m_id;
    CXmlIntField m_classification;
    CXmlStringField m_productDescription;
    CXmlStringField m_productCode;
    CXmlStringField m_webProdCode;
    CXmlIntField m_pagesPerSpread;
    CXmlIntField m_numSpreadsToAdd;
    CXmlIntField m_autoRotateImages;
    CXmlIntField m_render;
    CXmlIntField m_minPages;
    CXmlIntField m_maxPages;
    CXmlIntField m_widthPx;
    CXmlIntField m_heightPx;
    CXmlIntField m_width;            // millimetres
    CXmlIntField m_height;
    CXmlIntField m_dpi;
    CXmlIntField m_lowDpi;
    CXmlIntField m_highDpi;
    CXmlDoubleField m_lowRatio;
    CXmlDoubleField m_highRatio;
    CXmlIntField m_workHeight;
    CXmlIntField m_hasEffects;
    CXmlIntField m_hasDecorations;
    CXmlIntField m_allowAutoResize;
    CXmlIntField m_allowManualResize;
    CXmlStringField m_breakQuantity;
    CXmlStringField m_proportion;
    CXmlIntField m_workLeftOffset;
    CXmlIntField m_workTopOffset;
    CXmlIntField m_workRightOffset;
    CXmlIntField m_workBottomOffset;
    CXmlIntField m_previewLeftOffset;
    CXmlIntField m_previewTopOffset;
    CXmlIntField m_previewRightOffset;
    CXmlIntField m_previewBottomOffset;
    CXmlIntField m_workLeftOffsetCover;
    CXmlIntField m_workTopOffsetCover;
    CXmlIntField m_workRightOffsetCover;
    CXmlIntField m_workBottomOffsetCover;
    CXmlIntField m_previewLeftOffsetCover;
    CXmlIntField m_previewTopOffsetCover;
    CXmlIntField m_previewRightOffsetCover;
    CXmlIntField m_previewBottomOffsetCover;
    CXmlIntField m_marginLeftPx;
    CXmlIntField m_marginTopPx;
    CXmlIntField m_marginRightPx;
    CXmlIntField m_marginBottomPx;
    CXmlStringField m_sizeDescription;
    CXmlIntField m_transparentSpread;
    CXmlIntField m_allowVariableStartingMonth;
    CXmlIntField m_fixedStartingMonth;
    CXmlIntField m_annual;
    CXmlStringField m_spreadOrder;
    CXmlStringField m_warningDate;
    CXmlStringField m_expirationDate;
    CXmlStringField m_linkedProductCode;
    CXmlIntField m_linkedPredefProdId;
    CXmlIntField m_linkedObliged;
    CXmlIntField m_minQuantity;
    CXmlIntField m_groupByCode;
    CXmlIntField m_msgPopup;
    CXmlStringListField m_platforms;
    CXmlStringListField m_countries;
    CXmlIntField m_rotateable;
    CXmlCodeTextField m_productTitle;
    CXmlCodeTextField m_category;
    CXmlCodeTextField m_categoryAmount;
    CXmlCodeTextField m_categoryPrice;
    CXmlCodeTextField m_buttonAddPageText;
    CXmlCodeTextField m_buttonAddPageTooltip;
    CXmlCodeTextField m_buttonDelPageText;
    CXmlCodeTextField m_buttonDelPageTooltip;
    CXmlCodeTextField m_option1;     // code and value
    CXmlCodeTextField m_option2;
    CXmlIntField m_largeImageType;
    CXmlIntField m_smallImageType;
    CXmlCodeFileField m_largeImage;
    CXmlCodeFileField m_smallImage;
    CXmlStringField m_largeImageSize;
    CXmlStringField m_largeImageTime;
    CXmlStringField m_smallImageSize;
    CXmlStringField m_smallImageTime;

    // Each in file order; a deque keeps pointers handed out valid while it grows.
    std::deque<CProdDefTemplate> m_templates;
    std::deque<CProdDefSpread> m_spreads;
    std::deque<CProdDefBackground> m_backgrounds;
    std::deque<CProdDefConstellation> m_constellations;
    std::deque<CProdDefPredefProd> m_predefProds;

private:
    void InitFields();
};

} // namespace fw
