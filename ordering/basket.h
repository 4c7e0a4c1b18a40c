#pragma once
// The customer's cart as it survives restarts: "basket.dat" in the Products
// folder, a sorted set of product records and the action (promotion) code.
// Read with the program's own scanner, written with the 8-bit writer,
// scrambled unless "ENCRYPT_PROD_XML" is "no".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "catalogue/proddef.h"

namespace fw {

class CXmlNode;

// One product in the basket; a value type.
class CBasketProduct {
public:
    int32_t GetClassification() const { return m_nClassification; }
    void SetClassification(int32_t v) { m_nClassification = v; }
    int32_t GetProductId() const { return m_nProductId; }
    void SetProductId(int32_t v) { m_nProductId = v; }
    int32_t GetQuantity() const { return m_nQuantity; }
    void SetQuantity(int32_t v) { m_nQuantity = v; }
    int32_t GetPages() const { return m_nPages; }
    void SetPages(int32_t v) { m_nPages = v; }
    int32_t GetConstellation() const { return m_nConstellation; }
    void SetConstellation(int32_t v) { m_nConstellation = v; }
    int32_t GetPartial() const { return m_nPartial; }
    void SetPartial(int32_t v) { m_nPartial = v; }
    int32_t GetProductObliged() const { return m_nProductObliged; }
    void SetProductObliged(int32_t v) { m_nProductObliged = v; }
    double GetPrice() const { return m_dPrice; }
    void SetPrice(double v) { m_dPrice = v; }
    std::string GetPath() const { return m_strPath; }
    void SetPath(std::string v) { m_strPath = std::move(v); }
    std::string GetProductCode() const { return m_strProductCode; }
    void SetProductCode(std::string v) { m_strProductCode = std::move(v); }
    std::string GetDescription() const { return m_strDescription; }
    void SetDescription(std::string v) { m_strDescription = std::move(v); }
    std::string GetTitle() const { return m_strTitle; }
    void SetTitle(std::string v) { m_strTitle = std::move(v); }
    std::string GetDescName() const { return m_strDescName; }
    void SetDescName(std::string v) { m_strDescName = std::move(v); }
    std::string GetPackageGuid() const { return m_strPackageGuid; }
    void SetPackageGuid(std::string v) { m_strPackageGuid = std::move(v); }
    std::string GetProductGuid() const { return m_strProductGuid; }
    void SetProductGuid(std::string v) { m_strProductGuid = std::move(v); }
    std::string GetParentGuid() const { return m_strParentGuid; }
    void SetParentGuid(std::string v) { m_strParentGuid = std::move(v); }
    // The stamp of the product file on which Into the cart made its checks
    // (ProductFileStamp); a product saved since is checked again at
    // check-out.
    std::string GetCheckedStamp() const { return m_strCheckedStamp; }
    void SetCheckedStamp(std::string v) { m_strCheckedStamp = std::move(v); }

    // The basket's order: classification, product code, product id, product
    // guid, package guid (texts byte-wise). Equal records are one entry.
    bool IsLess(const CBasketProduct& other) const;
    // Albums, agendas, cards and kind 9: the products the order carries.
    bool IsDesignedProduct() const;
    // <folder>/<the product file's "thumbnail">; "" when the product file
    // cannot be read.
    std::string GetThumbnailPath(bool scrambled) const;
    // The code the lab knows the product by: the constellation's web code
    // when it has one, else the type's; "" when the type is not found.
    std::string GetWebProductCode(const CProdDef& catalogue) const;
    // The id its order item carries (and the lab's price answer with it):
    // its own GUID, or for a product without one (a linked product the cart
    // added) a GUID made from what makes it one entry, so that the cart
    // finds the item's price again.
    std::string GetOrderItemGuid() const;

    int32_t m_nClassification = 0;
    int32_t m_nProductId = 0;
    int32_t m_nQuantity = 0;
    int32_t m_nPages = 0;
    int32_t m_nConstellation = 1;
    int32_t m_nPartial = 0;
    std::string m_strPath;
    std::string m_strProductCode;
    std::string m_strDescription;
    std::string m_strTitle;
    std::string m_strDescName;
    std::string m_strPackageGuid;
    std::string m_strProductGuid;
    std::string m_strParentGuid;
    int32_t m_nProductObliged = 0;
    double m_dPrice = 0.0;
    std::string m_strCheckedStamp;
};

struct BasketProductLess {
    bool operator()(const CBasketProduct& a, const CBasketProduct& b) const { return a.IsLess(b); }
};
using BasketProductSet = std::set<CBasketProduct, BasketProductLess>;

// The catalogue type of a basket product: by product code and
// classification, or through its constellation when it names one (> 0).
// 0 when found, -1 otherwise (out unchanged). The pointer lives as long as
// the catalogue it points into.
int FindBasketProductType(const CProdDef& catalogue, const CBasketProduct& product,
                          const CProdDefType*& out);
int GetBasketProductType(const CProdDef& catalogue, const CBasketProduct& product, CProdDefType& out);

class CBasket {
public:
    // Log lines of the basket (files kept aside, failed saves).
    using Logger = std::function<void(const std::string&)>;

    void SetFolder(std::string folder) { m_strFolder = std::move(folder); }
    const std::string& GetFolder() const { return m_strFolder; }
    void SetScrambled(bool scrambled) { m_bScrambled = scrambled; }
    // The catalogue the stored products are checked against on Load.
    void SetProdDef(const CProdDefStore* store) { m_pProdDef = store; }
    void SetLogger(Logger logger) { m_Logger = std::move(logger); }

    // Replaces the contents with "basket.dat" (see basket.cpp). A file that
    // is there but cannot be read is renamed "basket.dat.bad" so that the
    // next save does not destroy it. Never saves.
    void Load();
    // Writes "basket.dat": 0, or -1 when it could not be written (the old
    // file then stays whole).
    int Save() const;
    // The contents as "basket.dat" holds them (the element "basket").
    std::unique_ptr<CXmlNode> ToXml() const;
    // Replaces the contents with a tree ToXml made, checked as Load checks
    // the file; false, and nothing changes, when a product of it is gone.
    bool Restore(const CXmlNode& root);
    // Empties products and action code, then saves; Save's result.
    int Clear();

    void Put(const CBasketProduct& product);
    void Remove(const CBasketProduct& product);
    // The stored entry equal to product, or product itself.
    CBasketProduct Find(const CBasketProduct& product) const;
    // The first product whose parent guid is guid; false for an empty guid
    // or none.
    bool FindChild(const std::string& guid, CBasketProduct& out) const;
    // Direct children only; grandchildren stay.
    void RemoveChildren(const std::string& guid);
    bool HasChildren(const std::string& guid) const;
    void SetPartial(const std::string& guid, int32_t value);
    int32_t GetQuantity(const std::string& guid) const;
    // The products the cart shows and the order carries: those not partial,
    // a linked product only beside its parent (a product of its own that is
    // ordered).
    void GetOrderProducts(BasketProductSet& out) const;
    // What the order carries, line by line: each order product's order item
    // guid with its quantity. ReadOrderLines gives the same of a tree ToXml
    // made, whether or not its products are still there.
    using OrderLines = std::map<std::string, int32_t>;
    OrderLines GetOrderLines() const;
    static OrderLines ReadOrderLines(const CXmlNode& root);
    // Takes out every linked product whose parent is not in the basket, and
    // theirs in turn; how many went. Does not save.
    size_t RemoveOrphans();
    // Takes out the products of a tree ToXml made (a delivered order's
    // cart), with the linked products left without their parent, and its
    // action code when the basket still has it; how many products went.
    // Does not save.
    size_t TakeOut(const CXmlNode& root);
    void SetActionCode(std::string code) { m_strActionCode = std::move(code); }
    const std::string& GetActionCode() const { return m_strActionCode; }
    const BasketProductSet& Products() const { return m_Products; }

    // Set by Load when stored products were left out because the catalogue
    // no longer has their type; the main frame tells the user once.
    bool HasLeftOutProducts() const { return m_bLeftOutProducts; }
    void ClearLeftOutProducts() { m_bLeftOutProducts = false; }

    std::string GetFilePath() const;

private:
    void Log(const std::string& text) const;
    // Load's reading of the tree: the number of products left out.
    int ReadFrom(const CXmlNode& root);
    void KeepAside(const std::string& why);

    std::string m_strFolder;
    std::string m_strActionCode;
    BasketProductSet m_Products;
    bool m_bScrambled = true;
    bool m_bLeftOutProducts = false;
    const CProdDefStore* m_pProdDef = nullptr;
    Logger m_Logger;
};

} // namespace fw
