/*
 * Loads the product catalogue from its file, keeps it in memory and answers lookups by product
 * code, classification, theme id and list index. SetLocation comes first, then Load or LoadFile,
 * which reads into a temporary catalogue and takes over its contents only on success. ReadFromNode
 * fills the lists from a parsed tree, and the lookups scan those lists from the front. The
 * classification list has a fixed set of slots that a file can overwrite but not extend.
 */
#include "catalogue/proddef.h"

#include "catalogue/cataloguerecord.h"
#include "catalogue/cataloguestream.h"
#include "core/shared/filehelpers.h"

namespace fw {

namespace {

// Only ids listed here get a slot, so this array decides which classification entries of a file
// are kept. 4 (kClassificationBasic) is left out: an entry with id 4 finds no slot in
// SetClassification and is dropped.
constexpr int kClassificationIds[] = {1, 2, 3, 5, 6, 7, 8, 9};

} // namespace

CProdDef::CProdDef()
{
    InitFields();
    ResetFields();
}

// InitFields is not called here because it ends in ResetClassifications, which would wipe the
// classification texts just copied. The two AddField lines therefore repeat those of InitFields
// and must be kept in step with them. A copy needs its own registration, since AddField takes the
// addresses of this object's members.
CProdDef::CProdDef(const CProdDef& other)
    : CXmlRecord(other),
      m_classifications(other.m_classifications),
      m_productTypes(other.m_productTypes),
      m_themes(other.m_themes),
      m_folders(other.m_folders),
      m_scrambled(other.m_scrambled)
{
    m_sectionName = "PROD_DEF";
    AddField(&m_highResBackgroundFolder, "highresbackgroundfolder", "general", 0);
    AddField(&m_exportTime, "exporttime", "", 0);
    CopyRecordFields(*this, other);
}

// Copies values only; the fields were registered by the constructor and keep pointing at this
// object's members. Pointers obtained earlier from the Find methods must not be used afterwards.
CProdDef& CProdDef::operator=(const CProdDef& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_classifications = other.m_classifications;
        m_productTypes = other.m_productTypes;
        m_themes = other.m_themes;
        m_folders = other.m_folders;
        m_scrambled = other.m_scrambled;
    }
    return *this;
}

void CProdDef::InitFields()
{
    m_sectionName = "PROD_DEF";
    AddField(&m_highResBackgroundFolder, "highresbackgroundfolder", "general", 0);
    AddField(&m_exportTime, "exporttime", "", 0);
    ResetClassifications();
}

void CProdDef::ResetClassifications()
{
    m_classifications.clear();
    m_classifications.reserve(std::size(kClassificationIds));
    for (const int id : kClassificationIds)
        m_classifications.emplace_back().m_id.m_value = id;
}

void CProdDef::SetLocation(const CContentFolders& folders, bool scrambled)
{
    m_folders = folders;
    m_scrambled = scrambled;
}

// Needs SetLocation first, as both the folder and the scrambled flag come from there.
int CProdDef::Load(const std::string& fileName)
{
    // The name is the program's own ("products.ini"); it still may not leave the folder.
    const std::filesystem::path path = MakeDataFilePath(m_folders, fileName);
    return path.empty() ? -1 : LoadFile(path, m_scrambled);
}

int CProdDef::LoadFile(const std::filesystem::path& path, bool scrambled, std::string* failure)
{
    if (path.empty() || !FileExists(path)) {
        if (failure)
            *failure = "missing file";
        return -1;
    }
    // Read into a fresh catalogue; this one changes only when all went well.
    CProdDef next;
    // Seeds the texts, so a classification the file does not mention keeps its current ones:
    // without an entry for 6 in the file, slot 6 still holds the old text after the swap below.
    next.m_classifications = m_classifications;
    std::string version;
    std::string errors;
    if (StreamCatalogueFile(path, scrambled, next, version, errors) != 0) {
        ReportCatalogueFailure(errors, failure);
        return -1;
    }
    // The version comes out of the same pass that fills next, so a wrong one is found only now,
    // while next can still be thrown away.
    if (XmlTextToInt(version) != 3) {
        ReportCatalogueFailure("Format version of products definition must be 3", failure);
        return -1;
    }
    // Nothing fails from here on. m_folders and m_scrambled are not taken over, because next was
    // built with defaults for them. The old lists move into next and are destroyed on return, so
    // pointers into the previous product types and themes dangle after a successful load.
    CopyRecordFields(*this, next);
    m_classifications.swap(next.m_classifications);
    m_productTypes.swap(next.m_productTypes);
    m_themes.swap(next.m_themes);
    return 0;
}

void CProdDef::ReadFromNode(const CXmlNode* root)
{
    // Runs before the null check, so a null root leaves no product types or themes. The
    // classifications are deliberately not cleared: they may hold seeded texts.
    ResetFields();
    m_productTypes.clear();
    m_themes.clear();
    if (!root)
        return;
    LoadFields(root);
    CProdDefClassification scratch;
    for (const auto& child : root->Children()) {
        const std::string& name = child->Name();
        if (name == "classification") {
            // scratch is reused, so values of the previous element must be cleared first.
            // SetClassification then replaces the whole entry; of two elements with the same id,
            // the later one wins.
            scratch.ResetFields();
            scratch.LoadFields(child.get());
            SetClassification(scratch);   // unknown ids are dropped
        } else if (name == "producttype") {
            m_productTypes.emplace_back().ReadFromNode(child.get());
            // The catalogue never keeps the basic classification.
            if (m_productTypes.back().m_classification.m_value == kClassificationBasic)
                m_productTypes.pop_back();
        } else if (name == "theme") {
            m_themes.emplace_back().LoadFields(child.get());
        }
    }
}

// Ignores the classification: when two types share a code, the first in list order is copied. On a
// miss out is untouched.
int CProdDef::GetProductTypeByCode(const std::string& productCode, CProdDefType& out) const
{
    for (const CProdDefType& t : m_productTypes) {
        if (t.m_productCode.m_value == productCode) {
            out = t;
            return 0;
        }
    }
    return -1;
}

int CProdDef::GetProductType(const std::string& productCode, int classification,
                             CProdDefType& out) const
{
    const CProdDefType* t = nullptr;
    if (FindProductType(productCode, classification, t) != 0)
        return -1;
    out = *t;
    return 0;
}

int CProdDef::FindProductType(const std::string& productCode, int classification,
                              const CProdDefType*& out) const
{
    for (const CProdDefType& t : m_productTypes) {
        if (t.m_classification.m_value == classification && t.m_productCode.m_value == productCode) {
            out = &t;
            return 0;
        }
    }
    return -1;
}

// Goes on past a matching product type that lacks the constellation. If code and classification
// occur twice, this may return the second type, whereas FindProductType stops at the first.
int CProdDef::FindConstellation(int constellationId, const std::string& productCode,
                                int classification, const CProdDefConstellation*& constellation,
                                const CProdDefType*& productType) const
{
    for (const CProdDefType& t : m_productTypes) {
        if (t.m_classification.m_value != classification || t.m_productCode.m_value != productCode)
            continue;
        const CProdDefConstellation* c = nullptr;
        if (t.FindConstellation(constellationId, c) == 0) {
            constellation = c;
            productType = &t;
            return 0;
        }
    }
    return -1;
}

int CProdDef::IndexOfTheme(int themeId) const
{
    return IndexOfId(m_themes, themeId, [](const CProdDefTheme& t) { return t.m_id.m_value; });
}

int CProdDef::GetThemeByIndex(int index, CProdDefTheme& out) const
{
    const CProdDefTheme* t = GetThemeAt(index);
    if (!t)
        return -1;
    out = *t;
    return 0;
}

int CProdDef::GetTheme(int themeId, CProdDefTheme& out) const
{
    // An unknown theme needs no check here: its negative index fails the range check in
    // GetThemeAt.
    return GetThemeByIndex(IndexOfTheme(themeId), out);
}

void CProdDef::GetThemeIdsByPosition(std::vector<int>& out) const
{
    std::vector<int> indices;
    // The sorting yields indices, which are then mapped to ids: with theme ids 4 and 7 in the
    // list, indices 1, 0 give 7, 4.
    IndicesByPosition(m_themes, indices, [](const CProdDefTheme& t) { return t.m_position.m_value; });
    out.clear();
    out.reserve(indices.size());
    for (const int i : indices)
        out.push_back(m_themes[static_cast<size_t>(i)].m_id.m_value);
}

int CProdDef::SetClassification(const CProdDefClassification& classification)
{
    for (CProdDefClassification& c : m_classifications) {
        if (c.m_id.m_value == classification.m_id.m_value) {
            c = classification;
            return 0;
        }
    }
    return -1;
}

void CProdDef::QueueContentFiles(CContentFileSink& sink, int themeFilter) const
{
    for (const CProdDefType& t : m_productTypes)
        t.QueueContentFiles(sink, m_folders, themeFilter);
}

const CProdDefType* CProdDef::GetProductTypeAt(int index) const
{
    if (index < 0 || index >= GetProductTypeCount())
        return nullptr;
    return &m_productTypes[static_cast<size_t>(index)];
}

const CProdDefTheme* CProdDef::GetThemeAt(int index) const
{
    if (index < 0 || index >= GetThemeCount())
        return nullptr;
    return &m_themes[static_cast<size_t>(index)];
}

// ---- CProdDefStore ----

void SeedProdDefReload::operator()(CProdDef& next, const CProdDef& current) const
{
    SeedLocation()(next, current);
    // LoadFile on the new catalogue starts from these texts, which is how they survive a reload
    // whose file leaves them out.
    next.m_classifications = current.m_classifications;
}

} // namespace fw
