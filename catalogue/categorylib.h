#pragma once
// What the effect and the symbol libraries share: categories of items, each
// item a file in one content folder, read from one versioned catalogue file
// and looked up by index or id.
//
// Traits name the category and item classes, the content folder, the
// category's item list and the message for a wrong format version.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/cataloguerecord.h"
#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

// Reads a category element into category and its itemElement children into
// items, each item given folder.
template <class Item>
void ReadCategoryNode(CXmlRecord& category, std::vector<Item>& items, const CXmlNode* node,
                      std::string_view itemElement, const std::filesystem::path& folder)
{
    category.ResetFields();
    items.clear();
    if (!node)
        return;
    category.LoadFields(node);
    for (const auto& child : node->Children()) {
        if (child->Name() != itemElement)
            continue;
        Item& item = items.emplace_back();
        item.LoadFields(child.get());
        item.SetFolder(folder);
    }
}

template <class Traits>
class CCategoryLib {
public:
    using Category = typename Traits::Category;
    using Item = typename Traits::Item;

    void SetLocation(const CContentFolders& folders, bool scrambled)
    {
        m_folders = folders;
        m_scrambled = scrambled;
        for (Category& c : m_categories)
            for (Item& item : Traits::Items(c))
                item.SetFolder(Traits::Folder(folders));
    }
    const CContentFolders& Folders() const { return m_folders; }
    bool IsScrambled() const { return m_scrambled; }

    // The file of that name in the data folder.
    int Load(const std::string& fileName)
    {
        const std::filesystem::path path = MakeDataFilePath(m_folders, fileName);
        return path.empty() ? -1 : LoadFile(path, m_scrambled);
    }

    // 0 when read. On any failure -1 and the library keeps what it held:
    // a bad download never empties a good library. With failure given, the
    // reason is put there instead of being shown.
    int LoadFile(const std::filesystem::path& path, bool scrambled, std::string* failure = nullptr)
    {
        std::unique_ptr<CXmlNode> root;
        if (LoadVersionedCatalogueFile(path, scrambled, Traits::kVersionMessage, root, failure) != 0)
            return -1;
        std::vector<Category> categories;
        for (const auto& child : root->Children())
            if (child->Name() == "category")
                categories.emplace_back().ReadFromNode(child.get(), Traits::Folder(m_folders));
        m_categories.swap(categories);
        return 0;
    }

    int GetCategoryByIndex(int index, Category& out) const
    {
        const Category* c = GetCategoryAt(index);
        if (!c)
            return -1;
        out = *c;
        return 0;
    }

    int GetCategoryById(int categoryId, Category& out) const
    {
        for (const Category& c : m_categories) {
            if (c.m_id.m_value == categoryId) {
                out = c;
                return 0;
            }
        }
        return -1;
    }

    void QueueContentFiles(CContentFileSink& sink) const
    {
        for (const Category& c : m_categories)
            c.QueueContentFiles(sink);
    }

    int GetCategoryCount() const { return static_cast<int>(m_categories.size()); }

    const Category* GetCategoryAt(int index) const
    {
        if (index < 0 || index >= GetCategoryCount())
            return nullptr;
        return &m_categories[static_cast<size_t>(index)];
    }

    std::vector<Category> m_categories;

protected:
    // The item's index within its category, with a copy; -1 when the
    // category or the item is missing.
    int GetItem(int itemId, int categoryId, Item& out) const
    {
        for (const Category& c : m_categories) {
            if (c.m_id.m_value != categoryId)
                continue;
            const std::vector<Item>& items = Traits::Items(c);
            const int i = IndexOfId(items, itemId, [](const Item& item) { return item.m_id.m_value; });
            if (i < 0)
                return -1;
            out = items[static_cast<size_t>(i)];
            return i;
        }
        return -1;
    }

private:
    CContentFolders m_folders;
    bool m_scrambled = true;
};

} // namespace fw
