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
    ReadCategoryNode(*this, m_symbols, node, "symbol", symbolsFolder);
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

} // namespace fw
