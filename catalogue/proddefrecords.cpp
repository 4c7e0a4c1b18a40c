/*
 * Implements the catalogue's small records, which are sets of typed fields bound to XML element
 * names. Each default constructor registers its fields and then resets them; each copy constructor
 * registers them and then copies the values, while assignment copies values only. Beyond that,
 * only backgrounds have behaviour: they decide which templates they go with and hand their picture
 * to a content sink, subject to a theme filter.
 */
#include "catalogue/proddefrecords.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

// ---- CProdDefClassification ----

CProdDefClassification::CProdDefClassification()
{
    InitFields();
    ResetFields();
}

CProdDefClassification::CProdDefClassification(const CProdDefClassification& other)
    : CXmlRecord(other)
{
    // Must run for the copy too: AddField takes member addresses, and those of other belong to a
    // different object.
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefClassification& CProdDefClassification::operator=(const CProdDefClassification& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

// The id registered here is what CProdDef::SetClassification matches on, so an element without a
// usable id fills no slot.
void CProdDefClassification::InitFields()
{
    m_sectionName = "PROD_DEF_CLASSIFICATION";
    AddField(&m_id, "id", "", 0);
    AddField(&m_category, "category", "general", 0);
    AddField(&m_categoryAmount, "categoryamount", "general", 0);
    AddField(&m_categoryPrice, "categoryprice", "general", 0);
}

// ---- CProdDefTheme ----

CProdDefTheme::CProdDefTheme()
{
    InitFields();
    ResetFields();
}

CProdDefTheme::CProdDefTheme(const CProdDefTheme& other) : CXmlRecord(other)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefTheme& CProdDefTheme::operator=(const CProdDefTheme& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

// CProdDef finds a theme by id but lists themes by position, so the two are separate fields and
// need not agree.
void CProdDefTheme::InitFields()
{
    m_sectionName = "PROD_DEF_THEME";
    AddField(&m_id, "id", "", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_code, "code", "general", 0);
    AddField(&m_description, "description", "general", 0);
    AddField(&m_title, "title", "general", 0);
}

// ---- CProdDefSpread ----

CProdDefSpread::CProdDefSpread()
{
    InitFields();
    ResetFields();
}

CProdDefSpread::CProdDefSpread(const CProdDefSpread& other) : CXmlRecord(other)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefSpread& CProdDefSpread::operator=(const CProdDefSpread& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

// The member, its line here and the element name belong together. Without the line, the member is
// not read from the file and is lost when the record is copied or assigned.
void CProdDefSpread::InitFields()
{
    m_sectionName = "PROD_DEF_SPREAD";
    AddField(&m_id, "id", "", 0);
    AddField(&m_name, "name", "morvane", 0);
    AddField(&m_theme, "theme", "morvane", 0);
    AddField(&m_onFirstPage, "onfirstpage", "general", 0);
    AddField(&m_onOtherPage, "onotherpage", "general", 0);
    AddField(&m_onLastPage, "onlastpage", "general", 0);
    AddField(&m_templateLeft, "templateleft", "general", 0);
    AddField(&m_templateRight, "templateright", "general", 0);
    AddField(&m_allowedTemplates, "allowedtemplates", "general", 0);
    AddField(&m_allowedBackgrounds, "allowedbackgrounds", "morvane", 0);
    AddField(&m_fixedTemplates, "fixedtemplates", "morvane", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_rotate, "rotate", "general", 0);
    AddField(&m_title, "title", "general", 0);
    AddField(&m_isCover, "iscover", "general", 0);
}

// ---- CProdDefBackground ----

CProdDefBackground::CProdDefBackground()
{
    InitFields();
    ResetFields();
}

CProdDefBackground::CProdDefBackground(const CProdDefBackground& other) : CXmlRecord(other)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefBackground& CProdDefBackground::operator=(const CProdDefBackground& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

void CProdDefBackground::InitFields()
{
    m_sectionName = "PROD_DEF_BACKGROUND";
    AddField(&m_id, "id", "", 0);
    AddField(&m_name, "name", "general", 0);
    AddField(&m_theme, "theme", "morvane", 0);
    AddField(&m_type, "type", "", 0);
    AddField(&m_isMask, "ismask", "general", 0);
    AddField(&m_allowedTemplates, "allowedtemplates", "morvane", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_fileName, "filename", "", 0);
    // The size and time belong to the file named by filename, and QueueContentFiles passes the
    // three together.
    AddField(&m_fileSize, "filename_filesize", "", 0);
    AddField(&m_fileTime, "filename_filetime", "", 0);
}

bool CProdDefBackground::AllowsTemplate(int templateId) const
{
    // Ids of 0 or less are refused before the list is consulted, so 0 fails even if the list
    // contains it. With an empty list, 12 > 0 gives true; with 4 and 9 in the list, 9 is allowed
    // and 12 is not.
    if (m_allowedTemplates.m_values.empty() || templateId <= 0)
        return templateId > 0;
    return m_allowedTemplates.Contains(templateId);
}

void CProdDefBackground::QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders,
                                           int themeFilter) const
{
    // A filter of 0 or less lets every background through. With filter 3, a background of theme 3
    // is handed over and one of theme 5 is skipped; so is one with theme 0, which therefore does
    // not count as belonging to all themes.
    if (themeFilter >= 1 && themeFilter != m_theme.m_value)
        return;
    HandContentFile(sink, "CProdDefBackground", m_fileName.m_value, m_fileSize.m_value,
                    m_fileTime.m_value, folders.backgrounds, kBackgroundsFolderName, true);
}

} // namespace fw
