/*
 * Reads ready-made products with their predefined pages and spreads, and finds pages and spreads
 * by id. CProdDefPredefProd owns both lists and fills them in ReadFromNode, after loading its own
 * fields from the same element. The page and spread records hold only bound fields, while the
 * product also has to copy its lists itself. The Find methods return pointers into those lists, so
 * reading again or assigning to the product ends their validity.
 */
#include "catalogue/proddefpredefprod.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

// ---- CProdDefPredefPage ----

CProdDefPredefPage::CProdDefPredefPage()
{
    InitFields();
    ResetFields();
}

CProdDefPredefPage::CProdDefPredefPage(const CProdDefPredefPage& other) : CXmlRecord(other)
{
    // Registration has to be repeated for the copy, because AddField is given the addresses of
    // this object's members.
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefPredefPage& CProdDefPredefPage::operator=(const CProdDefPredefPage& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

// The names passed here are the XML elements the values are read from. A member left out is
// neither loaded nor copied by CopyRecordFields.
void CProdDefPredefPage::InitFields()
{
    m_sectionName = "PROD_DEF_PREDEF_PAGE";
    AddField(&m_id, "id", "", 0);
    AddField(&m_templateId, "templateid", "", 0);
    AddField(&m_background, "background", "", 0);
    AddField(&m_backgroundStretched, "backgroundstretched", "", 0);
    AddField(&m_kind, "kind", "", 0);
}

// ---- CProdDefPredefSpread ----

CProdDefPredefSpread::CProdDefPredefSpread()
{
    InitFields();
    ResetFields();
}

CProdDefPredefSpread::CProdDefPredefSpread(const CProdDefPredefSpread& other) : CXmlRecord(other)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefPredefSpread& CProdDefPredefSpread::operator=(const CProdDefPredefSpread& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

void CProdDefPredefSpread::InitFields()
{
    m_sectionName = "PROD_DEF_PREDEF_SPREAD";
    AddField(&m_id, "id", "", 0);
    AddField(&m_spreadId, "spreadid", "", 0);
    AddField(&m_pageLeft, "pageleft", "", 0);
    AddField(&m_pageRight, "pageright", "", 0);
    AddField(&m_allowedPagesLeft, "allowedpagesleft", "", 0);
    AddField(&m_allowedPagesRight, "allowedpagesright", "", 0);
}

bool CProdDefPredefSpread::AllowsPage(int pageId, int side) const
{
    // Any side other than 1 or 2 gives a null list and so false, even when both lists are empty.
    // With 3 and 5 in the left list, page 5 on side 1 is allowed and page 4 is not; with an empty
    // left list both are. Whether such a page exists is not checked.
    const CXmlIntListField* list = side == kLeft ? &m_allowedPagesLeft
                                 : side == kRight ? &m_allowedPagesRight : nullptr;
    if (!list)
        return false;
    return list->m_values.empty() || list->Contains(pageId);
}

// ---- CProdDefPredefProd ----

CProdDefPredefProd::CProdDefPredefProd()
{
    InitFields();
    ResetFields();
}

// The lists are copied in the initializer list, and each page or spread registers its own fields
// in its copy constructor. InitFields can be called here because it does not touch the lists.
CProdDefPredefProd::CProdDefPredefProd(const CProdDefPredefProd& other)
    : CXmlRecord(other), m_pages(other.m_pages), m_spreads(other.m_spreads)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefPredefProd& CProdDefPredefProd::operator=(const CProdDefPredefProd& other)
{
    if (this != &other) {
        // Covers the registered fields only, so the two lists need their own assignments.
        CopyRecordFields(*this, other);
        m_pages = other.m_pages;
        m_spreads = other.m_spreads;
    }
    return *this;
}

void CProdDefPredefProd::InitFields()
{
    m_sectionName = "PROD_DEF_PREDEF_PROD";
    AddField(&m_id, "id", "", 0);
    AddField(&m_classification, "classification", "", 0);
    AddField(&m_productType, "producttype", "", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_theme, "theme", "", 0);
    AddField(&m_previewImageType, "previewimagetype", "", 0);
    AddField(&m_defaultConstellation, "defaultconstellation", "general", 0);
    AddField(&m_name, "name", "general", 0);
    AddField(&m_kind, "kind", "", 0);
    AddField(&m_title, "title", "general", 0);
    AddField(&m_previewImage, "previewimage", "", 0);
    AddField(&m_platforms, "platforms", "general", 0);
    AddField(&m_countries, "countries", "general", 0);
    AddField(&m_linkedProductCode, "linkedproductcode", "general", 0);
    AddField(&m_linkedPredefProdId, "linkedpredefprodid", "general", 0);
    AddField(&m_linkedObliged, "linkedobliged", "general", 0);
    // The size and time elements are named after the picture's element, previewimage, with a
    // suffix, as for the constellation pictures.
    AddField(&m_previewImageSize, "previewimage_filesize", "", 0);
    AddField(&m_previewImageTime, "previewimage_filetime", "", 0);
}

void CProdDefPredefProd::ReadFromNode(const CXmlNode* node)
{
    // Clearing comes before the null check, so a null node leaves an empty product instead of the
    // previous contents.
    ResetFields();
    m_pages.clear();
    m_spreads.clear();
    if (!node)
        return;
    LoadFields(node);
    // Only direct children with a matching name are taken; others are ignored. Entries with equal
    // ids are all kept, and page ids used by a spread are not compared with the pages read, so a
    // later FindPage may miss.
    for (const auto& child : node->Children())
        if (child->Name() == "predefpage")
            m_pages.emplace_back().LoadFields(child.get());
    for (const auto& child : node->Children())
        if (child->Name() == "predefspread")
            m_spreads.emplace_back().LoadFields(child.get());
}

int CProdDefPredefProd::IndexOfPage(int id) const
{
    return IndexOfId(m_pages, id, [](const CProdDefPredefPage& p) { return p.m_id.m_value; });
}

int CProdDefPredefProd::IndexOfSpread(int id) const
{
    return IndexOfId(m_spreads, id, [](const CProdDefPredefSpread& s) { return s.m_id.m_value; });
}

// A miss sets page to null, unlike CProdDef::FindProductType, which leaves its out pointer as it
// was. The index is checked before the cast, as a negative one would become a huge size_t.
int CProdDefPredefProd::FindPage(int id, const CProdDefPredefPage*& page) const
{
    const int i = IndexOfPage(id);
    page = i < 0 ? nullptr : &m_pages[static_cast<size_t>(i)];
    return i < 0 ? -1 : 0;
}

int CProdDefPredefProd::FindSpread(int id, const CProdDefPredefSpread*& spread) const
{
    const int i = IndexOfSpread(id);
    spread = i < 0 ? nullptr : &m_spreads[static_cast<size_t>(i)];
    return i < 0 ? -1 : 0;
}

// Only the product's own preview picture is handed over; pages and spreads have no file of their
// own. The product's theme is not looked at.
void CProdDefPredefProd::QueueContentFiles(CContentFileSink& sink,
                                           const CContentFolders& folders) const
{
    HandContentFile(sink, "CProdDefPredefProd", m_previewImage.m_value, m_previewImageSize.m_value,
                    m_previewImageTime.m_value, folders.predefProds, kPredefProdsFolderName, false);
}

} // namespace fw
