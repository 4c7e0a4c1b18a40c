#pragma once
// The product catalogue published by the lab ("products.ini"): classification
// texts, product types and themes, with the lookups the views, the spread
// editor and ordering make.
//
// Threads: a CProdDef is never changed while others read it. Reloading builds
// a new one and publishes it through CProdDefStore; a reader takes the
// current catalogue once (CProdDefStore::Get) and keeps that shared pointer
// for as long as it works with it, pointers into it included.

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "catalogue/cataloguestore.h"
#include "catalogue/contentfiles.h"
#include "catalogue/proddefrecords.h"
#include "catalogue/proddeftype.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

class CProdDef : public CXmlRecord {
public:
    CProdDef();
    CProdDef(const CProdDef& other);
    CProdDef& operator=(const CProdDef& other);

    // Where Load finds its file and the content pictures, and whether the
    // catalogue files are scrambled (see IsProdXmlScrambled).
    void SetLocation(const CContentFolders& folders, bool scrambled);
    const CContentFolders& Folders() const { return m_folders; }
    bool IsScrambled() const { return m_scrambled; }

    // The file of that name in the data folder: 0 when read, -1 otherwise.
    int Load(const std::string& fileName);
    // 0 when read; -1 for an empty path, a missing file, unreadable XML or a
    // version other than 3, and the catalogue is then unchanged. The reason is
    // shown, or put into failure when that is given.
    int LoadFile(const std::filesystem::path& path, bool scrambled, std::string* failure = nullptr);
    // Fills the catalogue from a parsed tree (no version check).
    void ReadFromNode(const CXmlNode* root);

    int GetProductTypeByCode(const std::string& productCode, CProdDefType& out) const;
    int GetProductType(const std::string& productCode, int classification, CProdDefType& out) const;
    // Pointers into the catalogue, valid as long as this catalogue lives
    // unchanged. On a miss the out values are left as they were.
    int FindProductType(const std::string& productCode, int classification,
                        const CProdDefType*& out) const;
    int FindConstellation(int constellationId, const std::string& productCode, int classification,
                          const CProdDefConstellation*& constellation,
                          const CProdDefType*& productType) const;

    int IndexOfTheme(int themeId) const;
    int GetThemeByIndex(int index, CProdDefTheme& out) const;
    int GetTheme(int themeId, CProdDefTheme& out) const;
    void GetThemeIdsByPosition(std::vector<int>& out) const;

    // Overwrites the entry with the same id; -1 when there is none.
    int SetClassification(const CProdDefClassification& classification);

    // Every product type's content files, in list order, with the
    // catalogue's own folders.
    void QueueContentFiles(CContentFileSink& sink, int themeFilter) const;

    int GetProductTypeCount() const { return static_cast<int>(m_productTypes.size()); }
    const CProdDefType* GetProductTypeAt(int index) const;
    int GetThemeCount() const { return static_cast<int>(m_themes.size()); }
    const CProdDefTheme* GetThemeAt(int index) const;

    CXmlStringField m_highResBackgroundFolder;
    CXmlStringField m_exportTime;

    std::vector<CProdDefClassification> m_classifications;   // always ids 1, 2, 3, 5, 6, 7, 8, 9
    std::deque<CProdDefType> m_productTypes;
    std::deque<CProdDefTheme> m_themes;

private:
    void InitFields();
    void ResetClassifications();

    CContentFolders m_folders;
    bool m_scrambled = true;
};

// A reload starts from the current catalogue's place and classification texts.
struct SeedProdDefReload {
    void operator()(CProdDef& next, const CProdDef& current) const;
};

// The document's current catalogue, replaceable while other threads read it.
// A reload builds a new catalogue (keeping the classification texts of the
// current one) and publishes it only when it was read; otherwise the current
// catalogue stays.
class CProdDefStore : public CCatalogueStore<CProdDef, SeedProdDefReload> {};

} // namespace fw
