#pragma once
// Ready-made products of a product type with their predefined pages and spreads.

#include <deque>

#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

class CProdDefPredefPage : public CXmlRecord {
public:
    CProdDefPredefPage();
    CProdDefPredefPage(const CProdDefPredefPage& other);
    CProdDefPredefPage& operator=(const CProdDefPredefPage& other);

    CXmlIntField m_id;
    CXmlIntField m_templateId;
    CXmlIntField m_background;
    CXmlIntField m_backgroundStretched;
    CXmlStringField m_kind;

private:
    void InitFields();
};

class CProdDefPredefSpread : public CXmlRecord {
public:
    enum Side { kLeft = 1, kRight = 2 };

    CProdDefPredefSpread();
    CProdDefPredefSpread(const CProdDefPredefSpread& other);
    CProdDefPredefSpread& operator=(const CProdDefPredefSpread& other);

    // Side 1 left, 2 right: true when that side's list is empty or holds the
    // page id; false for any other side.
    bool AllowsPage(int pageId, int side) const;

    CXmlIntField m_id;
    CXmlIntField m_spreadId;
    CXmlIntField m_pageLeft;
    CXmlIntField m_pageRight;
    CXmlIntListField m_allowedPagesLeft;
    CXmlIntListField m_allowedPagesRight;

private:
    void InitFields();
};

class CProdDefPredefProd : public CXmlRecord {
public:
    CProdDefPredefProd();
    CProdDefPredefProd(const CProdDefPredefProd& other);
    CProdDefPredefProd& operator=(const CProdDefPredefProd& other);

    // Reads one "predefprod" element: its fields, its "predefpage" children,
    // then its "predefspread" children, each in document order.
    void ReadFromNode(const CXmlNode* node);

    int IndexOfPage(int id) const;
    int IndexOfSpread(int id) const;
    // 0 and a pointer into the list; -1 and null when there is none.
    int FindPage(int id, const CProdDefPredefPage*& page) const;
    int FindSpread(int id, const CProdDefPredefSpread*& spread) const;

    void QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders) const;

    CXmlIntField m_id;
    CXmlIntField m_classification;
    CXmlIntField m_productType;
    CXmlIntField m_position;
    CXmlIntField m_theme;
    CXmlIntField m_previewImageType;
    CXmlIntField m_defaultConstellation;
    CXmlStringField m_name;
    CXmlStringField m_kind;
    CXmlCodeTextField m_title;
    CXmlCodeFileField m_previewImage;
    CXmlStringListField m_platforms;
    CXmlStringListField m_countries;
    CXmlStringField m_linkedProductCode;
    CXmlIntField m_linkedPredefProdId;
    CXmlIntField m_linkedObliged;
    CXmlStringField m_previewImageSize;
    CXmlStringField m_previewImageTime;

    std::deque<CProdDefPredefPage> m_pages;
    std::deque<CProdDefPredefSpread> m_spreads;

private:
    void InitFields();
};

} // namespace fw
