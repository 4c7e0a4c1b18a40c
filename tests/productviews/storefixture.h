/*
 * Gives each test its own product store on disk, with the list under test built on a host that
 * answers from plain fields. Write creates product folders but does not tell the list, so a test
 * calls Rescan or AddProduct before it expects to see them. Tests change the host's fields
 * directly to simulate a setting or a paid order.
 */
#pragma once
// A user folder with the kind folders, a basket and the sample catalogue,
// and product folders written the way the product views write them.

#include "catalogue/proddef.h"
#include "common/labcatalogue.h"
#include "common/tempdir.h"
#include "ordering/basket.h"
#include "productviews/store/productfile.h"
#include "productviews/store/savedproducts.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace fwtest {

class StoreHost : public fw::ISavedProductsHost {
public:
    explicit StoreHost(const std::filesystem::path& products) : m_Products(products)
    {
        m_Catalogue = std::make_shared<fw::CProdDef>(LabCatalogue());
        m_Basket.SetFolder(products.string());
        m_Basket.SetScrambled(false);
    }
    // Any classification other than 2, 5 and 6 gives an empty string.
    std::string GetKindFolder(int classification) const override
    {
        const char* kind = classification == 2 ? "Album" : classification == 5 ? "Agenda"
                         : classification == 6 ? "Card" : nullptr;
        return kind ? (m_Products / kind).string() : std::string();
    }
    std::shared_ptr<const fw::CProdDef> GetCatalogue() const override { return m_Catalogue; }
    fw::CBasket* GetBasket() const override { return &m_Basket; }
    bool IsProductFileScrambled() const override { return scrambled; }
    std::vector<std::string> GetPaidProductFolders() const override { return paidFolders; }

    bool scrambled = false;
    std::vector<std::string> paidFolders;
    std::filesystem::path m_Products;
    std::shared_ptr<fw::CProdDef> m_Catalogue;
    // Mutable because GetBasket is const in the interface but hands out a basket that callers
    // change.
    mutable fw::CBasket m_Basket;
};

// Tests fill this with designated initializers, which must follow the order of declaration, so
// moving a field breaks them. Products left with the default GUIDs share them; a test that must
// tell products apart sets its own.
struct ProductSpec {
    int classification = 2;
    std::string code = "ALB-A4";
    std::string name;
    std::string package = "PKG";
    std::string guid = "G";
    std::string parent;
    int obliged = 0;
    std::string rootName = "product";
};

class StoreFixture {
public:
    StoreFixture() : host(dir / "Products")
    {
        for (const char* kind : {"Album", "Agenda", "Card"})
            std::filesystem::create_directories(dir / "Products" / kind);
        list = std::make_shared<fw::CSavedProducts>(host);
    }

    std::filesystem::path KindFolder(int classification) const { return host.GetKindFolder(classification); }

    // Writes a product folder "%06d" of the kind; answers its path.
    std::string Write(int id, const ProductSpec& spec)
    {
        char leaf[16];
        // Id 10 becomes 000010, the six-digit form a product folder needs.
        std::snprintf(leaf, sizeof leaf, "%06d", id);
        const auto folder = KindFolder(spec.classification) / leaf;
        std::filesystem::create_directories(folder);
        fw::CXmlNode root(spec.rootName);
        fw::CProductHeader h;
        h.classification = spec.classification;
        h.productCode = spec.code;
        h.name = spec.name;
        h.descName = "Title " + spec.code;
        h.packageGuid = spec.package;
        h.productGuid = spec.guid;
        h.parentGuid = spec.parent;
        h.obliged = spec.obliged;
        fw::AppendProductHeader(root, h);
        root.AddTextChild("thumbnail", fw::kProductThumbnailName);
        // One byte is enough to make the file exist; it is not a real picture.
        std::ofstream(folder / fw::kProductThumbnailName) << "x";
        EXPECT_EQ(fw::WriteProductFile(folder, root, host.scrambled), 0);
        return folder.string();
    }

    // The order matters: host is built from dir and list from host, and they are destroyed in
    // reverse, with the folder last.
    TempDir dir;
    StoreHost host;
    std::shared_ptr<fw::CSavedProducts> list;
};

} // namespace fwtest
