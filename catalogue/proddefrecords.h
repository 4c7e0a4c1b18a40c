#pragma once
// The small records of the catalogue: the texts of a product classification,
// themes, and a product type's spread definitions and backgrounds.

#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"

namespace fw {

// Product family numbers carried by product types, products and the basket.
enum ProductClassification : int {
    kClassificationPrints = 1,
    kClassificationAlbum = 2,
    kClassificationCalendar = 3,
    kClassificationBasic = 4,   // never kept in the catalogue
    kClassificationAgenda = 5,
    kClassificationCard = 6,
    kClassificationCollage = 7,
    kClassificationGift = 8,
    kClassificationNonPhoto = 9,
};

class CProdDefClassification : public CXmlRecord {
public:
    CProdDefClassification();
    CProdDefClassification(const CProdDefClassification& other);
    CProdDefClassification& operator=(const CProdDefClassification& other);

    CXmlIntField m_id;
    CXmlCodeTextField m_category;
    CXmlCodeTextField m_categoryAmount;
    CXmlCodeTextField m_categoryPrice;

private:
    void InitFields();
};

class CProdDefTheme : public CXmlRecord {
public:
    CProdDefTheme();
    CProdDefTheme(const CProdDefTheme& other);
    CProdDefTheme& operator=(const CProdDefTheme& other);

    CXmlIntField m_id;
    CXmlIntField m_position;
    CXmlStringField m_code;
    CXmlStringField m_description;
    CXmlCodeTextField m_title;

private:
    void InitFields();
};

// A spread definition: which templates make up a spread at a given place of
// the product and what may be put on it.
class CProdDefSpread : public CXmlRecord {
public:
    CProdDefSpread();
    CProdDefSpread(const CProdDefSpread& other);
    CProdDefSpread& operator=(const CProdDefSpread& other);

    CXmlIntField m_id;
    CXmlStringField m_name;
    CXmlIntField m_theme;
    CXmlIntField m_onFirstPage;
    CXmlIntField m_onOtherPage;
    CXmlIntField m_onLastPage;
    CXmlIntField m_templateLeft;
    CXmlIntField m_templateRight;
    CXmlIntListField m_allowedTemplates;    // empty: every template
    CXmlIntListField m_allowedBackgrounds;
    CXmlIntField m_fixedTemplates;
    CXmlIntField m_position;
    CXmlIntField m_rotate;
    CXmlCodeTextField m_title;
    CXmlIntField m_isCover;                 // a cover spread always has one page

private:
    void InitFields();
};

class CProdDefBackground : public CXmlRecord {
public:
    CProdDefBackground();
    CProdDefBackground(const CProdDefBackground& other);
    CProdDefBackground& operator=(const CProdDefBackground& other);

    // With an empty list or a template id of 0 or less: id > 0; otherwise
    // whether the list holds the id.
    bool AllowsTemplate(int templateId) const;
    // The picture, unless themeFilter is 1 or more and not this background's theme.
    void QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders,
                           int themeFilter) const;

    CXmlIntField m_id;
    CXmlStringField m_name;
    CXmlIntField m_theme;
    CXmlIntField m_type;
    CXmlIntField m_isMask;
    CXmlIntListField m_allowedTemplates;
    CXmlIntField m_position;
    CXmlCodeFileField m_fileName;
    CXmlStringField m_fileSize;
    CXmlStringField m_fileTime;

private:
    void InitFields();
};

} // namespace fw
