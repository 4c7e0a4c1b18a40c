#include "catalogue/symbollib.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

// ---- CSymbolLibSymbol ----

CSymbolLibSymbol::CSymbolLibSymbol()
{
    InitFields();
    ResetFields();
}

CSymbolLibSymbol::CSymbolLibSymbol(const CSymbolLibSymbol& other)
    : CXmlRecord(other), m_folder(other.m_folder)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CSymbolLibSymbol& CSymbolLibSymbol::operator=(const CSymbolLibSymbol& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_folder = other.m_folder;
    }
    return *this;
}

void CSymbolLibSymbol::InitFields()
{
    m_sectionName = "SYMBOLLIB_DEF_SYMBOL";
    AddField(&m_id, "id", "", 0);
    AddField(&m_name, "name", "general", 0);
    AddField(&m_fileName, "filename", "", 0);
    AddField(&m_fileSize, "filename_filesize", "", 0);
    AddField(&m_fileTime, "filename_filetime", "", 0);
}

std::filesystem::path CSymbolLibSymbol::GetFilePath() const
{
    if (m_fileName.m_value.empty())
        return {};
    return MakeContentPath(m_folder, m_fileName.m_value);
}

void CSymbolLibSymbol::QueueContentFiles(CContentFileSink& sink) const
{
    HandContentFile(sink, "CSymbolLibSymbol", m_fileName.m_value, m_fileSize.m_value,
                    m_fileTime.m_value, m_folder, kSymbolsFolderName, false);
}

// ---- CSymbolLibCategory ----

CSymbolLibCategory::CSymbolLibCategory()
{
    InitFields();
    ResetFields();
}

CSymbolLibCategory::CSymbolLibCategory(const CSymbolLibCategory& other)
    : CXmlRecord(other), m_symbols(other.m_symbols)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CSymbolLibCategory& CSymbolLibCategory::operator=(const CSymbolLibCategory& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_symbols = other.m_symbols;
    }
    return *this;
}

void CSymbolLibCategory::InitFields()
{
    m_sectionName = "SYMBOLLIB_DEF_CATEGORY";
    AddField(&m_id, "id", "", 0);
    AddField(&m_description, "description", "general", 0);
    AddField(&m_title, "title", "general", 0);
}

void CSymbolLibCategory::ReadFromNode(const CXmlNode* node,
                                      const std::filesystem::path& symbolsFolder)
{
    ResetFields();
    m_symbols.clear();
    if (!node)
        return;
    LoadFields(node);
    for (const auto& child : node->Children()) {
        if (child->Name() != "symbol")
            continue;
        CSymbolLibSymbol& symbol = m_symbols.emplace_back();
        symbol.LoadFields(child.get());
        symbol.SetFolder(symbolsFolder);
    }
}

int CSymbolLibCategory::IndexOfSymbol(int symbolId) const
{
    return IndexOfId(m_symbols, symbolId, [](const CSymbolLibSymbol& s) { return s.m_id.m_value; });
}

void CSymbolLibCategory::QueueContentFiles(CContentFileSink& sink) const
{
    for (const CSymbolLibSymbol& s : m_symbols)
        s.QueueContentFiles(sink);
}

// ---- CSymbolLib ----

void CSymbolLib::SetLocation(const CContentFolders& folders, bool scrambled)
{
    m_folders = folders;
    m_scrambled = scrambled;
    for (CSymbolLibCategory& c : m_categories)
        for (CSymbolLibSymbol& s : c.m_symbols)
            s.SetFolder(folders.symbols);
}

int CSymbolLib::Load(const std::string& fileName)
{
    if (fileName.empty() || m_folders.data.empty())
        return -1;
    const std::filesystem::path path = MakeContentPath(m_folders.data, fileName);
    if (path.empty())
        return -1;
    return LoadFile(path, m_scrambled);
}

int CSymbolLib::LoadFile(const std::filesystem::path& path, bool scrambled)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadVersionedCatalogueFile(path, scrambled, "Format version of symbollib must be 3", root) != 0)
        return -1;
    std::vector<CSymbolLibCategory> categories;
    for (const auto& child : root->Children())
        if (child->Name() == "category")
            categories.emplace_back().ReadFromNode(child.get(), m_folders.symbols);
    m_categories.swap(categories);
    return 0;
}

int CSymbolLib::GetCategoryByIndex(int index, CSymbolLibCategory& out) const
{
    const CSymbolLibCategory* c = GetCategoryAt(index);
    if (!c)
        return -1;
    out = *c;
    return 0;
}

int CSymbolLib::GetCategoryById(int categoryId, CSymbolLibCategory& out) const
{
    for (const CSymbolLibCategory& c : m_categories) {
        if (c.m_id.m_value == categoryId) {
            out = c;
            return 0;
        }
    }
    return -1;
}

int CSymbolLib::GetSymbol(int symbolId, int categoryId, CSymbolLibSymbol& out) const
{
    for (const CSymbolLibCategory& c : m_categories) {
        if (c.m_id.m_value != categoryId)
            continue;
        const int i = c.IndexOfSymbol(symbolId);
        if (i < 0)
            return -1;
        out = c.m_symbols[static_cast<size_t>(i)];
        return i;
    }
    return -1;
}

void CSymbolLib::QueueContentFiles(CContentFileSink& sink) const
{
    for (const CSymbolLibCategory& c : m_categories)
        c.QueueContentFiles(sink);
}

const CSymbolLibCategory* CSymbolLib::GetCategoryAt(int index) const
{
    if (index < 0 || index >= GetCategoryCount())
        return nullptr;
    return &m_categories[static_cast<size_t>(index)];
}

// ---- CSymbolLibStore ----

namespace {

void SeedSymbols(CSymbolLib& next, const CSymbolLib& current)
{
    next.SetLocation(current.Folders(), current.IsScrambled());
}

} // namespace

void CSymbolLibStore::SetLocation(const CContentFolders& folders, bool scrambled)
{
    m_store.Replace([](CSymbolLib& next, const CSymbolLib& current) { next = current; },
                    [&](CSymbolLib& next) {
                        next.SetLocation(folders, scrambled);
                        return 0;
                    });
}

int CSymbolLibStore::Load(const std::string& fileName)
{
    return m_store.Replace(SeedSymbols, [&](CSymbolLib& next) { return next.Load(fileName); });
}

int CSymbolLibStore::LoadFile(const std::filesystem::path& path, bool scrambled)
{
    return m_store.Replace(SeedSymbols,
                           [&](CSymbolLib& next) { return next.LoadFile(path, scrambled); });
}

} // namespace fw
