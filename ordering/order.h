#pragma once
// The order: the one document that tells the lab what is ordered
// ("XmlZivOrder": customer, program, one line per product code with one
// item per product, the page or picture files of each item, attributes and
// options), built afresh from the basket, the saved product files and the
// catalogue, with the list of image files the order consists of.
//
// An order is whole or not at all: a product the order cannot carry
// completely (no product file, another classification, a spread its type
// lacks, a picture to deliver that is missing) fails the build, and the
// product and reason are logged, so that nothing incomplete is ever sent.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "catalogue/proddef.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlnode.h"
#include "ordering/basket.h"

namespace fw {

// One file of an order: a rendered page, or a picture delivered as a file
// (cut to its crop by the render).
struct COrderImage {
    int32_t m_nPrintSide1 = 0;
    int32_t m_nPrintSide2 = 0;
    int32_t m_nClassification = 0;
    int32_t m_nWidth = 0;
    int32_t m_nHeight = 0;
    bool m_bMask = false;            // a page without background file: a PNG mask goes too
    std::string m_strTargetFile;     // <external id>.jpg, relative to the order folder
    std::string m_strExternalId;     // the GUID the lab knows the file by
    std::string m_strSourcePath;     // pictures: the source file; "" for pages
    std::string m_strPageKey;        // pages: MakeImageFileName; "" for pictures
    bool m_bRelativeKey = false;     // keyed by a name relative to the order folder
    int32_t m_nCover = 0;            // "iscover" of the spread definition
};

// The part of a picture to deliver, in pixels of the source.
struct COrderCrop {
    int32_t left = 0;
    int32_t top = 0;
    int32_t right = 0;
    int32_t bottom = 0;
    bool operator==(const COrderCrop&) const = default;
};

// Pages are keyed by their target file name, pictures by MakePictureImageKey.
using OrderImageMap = std::map<std::string, COrderImage>;
// Keyed as the image map's pictures.
using OrderCropMap = std::map<std::string, COrderCrop>;

// A picture's key: its path and its crop, so that one picture cut two ways
// gives two images.
std::string MakePictureImageKey(const std::string& path, const COrderCrop& crop);

// What the order needs from the program around it.
class IOrderHost {
public:
    virtual ~IOrderHost() = default;
    // Configuration values ("PROGVERSION", "ENCRYPT_PROD_XML").
    virtual std::string GetOrderConfigValue(std::string_view key) const = 0;
    // Profile section "Customer" ("customerid", "email"); "" when missing.
    virtual std::string GetCustomerValue(std::string_view name) const = 0;
    virtual void LogOrder(const std::string& text) const = 0;
};

class COrder {
public:
    COrder(const CBasket& basket, const CProdDefStore& catalogue, const IOrderHost& host);
    ~COrder();
    COrder(const COrder&) = delete;
    COrder& operator=(const COrder&) = delete;

    // Rebuilds images and tree from the basket. False, with no tree, when
    // nothing is to be ordered or the order cannot be built whole.
    bool BuildXml();
    // The document as UTF-8 text with its declaration; "" without a tree.
    std::string GetXmlText() const;
    // Replaces the "OrderNumber" children; false without a tree.
    bool SetOrderNumbers(const std::vector<std::string>& numbers);
    void GetOrderNumbers(std::vector<std::string>& numbers) const;
    // Replaces the "Hascdwriter" child; none for an empty text.
    void SetHasCdWriter(const std::string& text);
    // "AccountID" and "AccountEmail" again from the customer's values: an
    // order built before the customer signed in names the account it goes
    // to the lab with. Nothing without a tree.
    void UpdateAccount();
    void Clear();

    // "<classification>_<product code>_<product id>_<counter>.jpg".
    static std::string MakeImageFileName(const CBasketProduct& product, int counter);
    // The images with every relative key made a path in folder.
    void GetImagesInFolder(const std::string& folder, OrderImageMap& out) const;
    void CopyImagesTo(OrderCropMap& out) const { out = m_Crops; }

    const CXmlNode* GetRoot() const { return m_pRoot.get(); }
    const OrderImageMap& Images() const { return m_Images; }
    // Why the last build failed; "" after a good one.
    const std::string& GetLastError() const { return m_strLastError; }

    // Where GUID texts come from (CreateGuidText unless set; tests fix them).
    void SetGuidSource(std::function<std::string()> source) { m_GuidSource = std::move(source); }

private:
    struct ItemImage;
    struct OrderedProduct;
    struct Attribute;
    struct Option;

    bool Fail(const CBasketProduct* product, const std::string& reason);
    std::string NewGuid();
    bool CollectImages(OrderedProduct& op, const CXmlNode& file);
    void AddProductAttributes(const std::vector<OrderedProduct>& products, const CProdDef& catalogue);
    void AddCustomer();
    void AddSoftware();
    bool AddOrderlines(const std::vector<OrderedProduct>& products, const CProdDef& catalogue);
    bool AddItem(const OrderedProduct& op, CXmlNode& line, const CProdDef& catalogue);

    const CBasket& m_Basket;
    const CProdDefStore& m_Catalogue;
    const IOrderHost& m_Host;
    std::unique_ptr<CXmlNode> m_pRoot;
    std::vector<Attribute> m_Attributes;
    std::vector<Option> m_Options;
    OrderImageMap m_Images;
    OrderCropMap m_Crops;
    std::map<std::string, const COrderImage*> m_PageKeys;   // page key -> its image
    std::function<std::string()> m_GuidSource;
    CGuidBatch m_Guids;
    std::string m_strLastError;
};

} // namespace fw
