#pragma once
// The lab's decorations ("symbols.ini"): categories of clip-art pictures.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/contentfiles.h"
#include "catalogue/snapshotstore.h"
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

class CSymbolLib {
public:
    void SetLocation(const CContentFolders& folders, bool scrambled);
    const CContentFolders& Folders() const { return m_folders; }
    bool IsScrambled() const { return m_scrambled; }

    int Load(const std::string& fileName);
    // 0 when read. On any failure -1 and the library keeps what it held.
    int LoadFile(const std::filesystem::path& path, bool scrambled);

    int GetCategoryByIndex(int index, CSymbolLibCategory& out) const;
    int GetCategoryById(int categoryId, CSymbolLibCategory& out) const;
    // The symbol's index within its category, with a copy; -1 when the
    // category or the symbol is missing.
    int GetSymbol(int symbolId, int categoryId, CSymbolLibSymbol& out) const;
    void QueueContentFiles(CContentFileSink& sink) const;

    int GetCategoryCount() const { return static_cast<int>(m_categories.size()); }
    const CSymbolLibCategory* GetCategoryAt(int index) const;

    std::vector<CSymbolLibCategory> m_categories;

private:
    CContentFolders m_folders;
    bool m_scrambled = true;
};

// The document's current symbol library, replaceable while others read it.
class CSymbolLibStore {
public:
    std::shared_ptr<const CSymbolLib> Get() const { return m_store.Get(); }
    void SetLocation(const CContentFolders& folders, bool scrambled);
    int Load(const std::string& fileName);
    int LoadFile(const std::filesystem::path& path, bool scrambled);

private:
    CSnapshotStore<CSymbolLib> m_store;
};

} // namespace fw
