#pragma once
// The lab's decorations ("symbols.ini"): categories of clip-art pictures.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/cataloguestore.h"
#include "catalogue/categorylib.h"
#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

class CSymbolLibSymbol : public CXmlRecord {
public:
    CSymbolLibSymbol();
    CSymbolLibSymbol(const CSymbolLibSymbol& other);
    CSymbolLibSymbol& operator=(const CSymbolLibSymbol& other);

    // The symbols folder the file name is relative to; set by the library.
    void SetFolder(const std::filesystem::path& symbolsFolder) { m_folder = symbolsFolder; }
    // The picture's path; empty when the name is empty or not a plain name.
    std::filesystem::path GetFilePath() const;

    void QueueContentFiles(CContentFileSink& sink) const;

    CXmlIntField m_id;
    CXmlStringField m_name;
    CXmlStringField m_fileName;
    CXmlStringField m_fileSize;
    CXmlStringField m_fileTime;

private:
    void InitFields();

    std::filesystem::path m_folder;
};

class CSymbolLibCategory : public CXmlRecord {
public:
    CSymbolLibCategory();
    CSymbolLibCategory(const CSymbolLibCategory& other);
    CSymbolLibCategory& operator=(const CSymbolLibCategory& other);

    // Reads a "category" element and its "symbol" children.
    void ReadFromNode(const CXmlNode* node, const std::filesystem::path& symbolsFolder = {});
    int IndexOfSymbol(int symbolId) const;
    void QueueContentFiles(CContentFileSink& sink) const;

    CXmlIntField m_id;
    CXmlStringField m_description;
    CXmlCodeTextField m_title;

    std::vector<CSymbolLibSymbol> m_symbols;

private:
    void InitFields();
};

// What the library template needs to know of symbols.
struct CSymbolLibTraits {
    using Category = CSymbolLibCategory;
    using Item = CSymbolLibSymbol;
    static constexpr const char* kVersionMessage = "Format version of symbollib must be 3";
    static const std::filesystem::path& Folder(const CContentFolders& folders) { return folders.symbols; }
    static std::vector<Item>& Items(Category& c) { return c.m_symbols; }
    static const std::vector<Item>& Items(const Category& c) { return c.m_symbols; }
};

class CSymbolLib : public CCategoryLib<CSymbolLibTraits> {
public:
    // The symbol's index within its category, with a copy; -1 when the
    // category or the symbol is missing.
    int GetSymbol(int symbolId, int categoryId, CSymbolLibSymbol& out) const
    {
        return GetItem(symbolId, categoryId, out);
    }
};

// The document's current symbol library, replaceable while others read it.
class CSymbolLibStore : public CCatalogueStore<CSymbolLib> {};

} // namespace fw
