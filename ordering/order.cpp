/*
 * Turns the basket into one order document plus the list of image files that go with it. BuildXml
 * first gathers every designed product with its catalogue type and, for page products, its saved
 * file. CollectImages fills the shared image map on the way, and only then is the tree written
 * from what was gathered. A failure there goes through Fail, which logs the reason and drops tree
 * and images together. The remaining methods read the finished tree and images or amend the tree,
 * and without a tree they change and return nothing.
 */
#include "ordering/order.h"

#include <cstdio>
#include <filesystem>
#include <new>
#include <set>

#include "catalogue/cataloguerecord.h"
#include "core/filehelpers.h"
#include "core/framewrightapp.h"
#include "core/shared/filehelpers.h"
#include "core/shared/textutil.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"
#include "spread/savedcopies.h"
#include "spread/spreadqueries.h"
#include "spread/spreadrender.h"

namespace fw {

namespace fs = std::filesystem;

// One use of an image by one product. The pointer leads into m_Images, so it is valid only until
// Clear. The background ids stay 0 for a picture, as only rendered pages have them.
struct COrder::ItemImage {
    const COrderImage* image = nullptr;   // in the image map (its nodes stay put)
    int32_t background = 0;           // a rendered page's background id
    int32_t backgroundIsMask = 0;
};

// What is gathered about one basket product before any XML is written. The type pointer leads into
// the catalogue that BuildXml holds for its whole run, so this must not outlive the build.
struct COrder::OrderedProduct {
    CBasketProduct product;
    const CProdDefType* type = nullptr;
    std::string code;                 // the order product code
    int32_t predefProdId = 0;         // of the product file
    bool pictures = false;            // the type delivers pictures, not pages
    std::vector<ItemImage> images;    // in document order, each once
};

// The three parameters of one constellation. Classification, product code and constellation
// together are the key by which AddItem finds the entry again and refers to its id.
struct COrder::Attribute {
    int32_t classification = 0;
    int32_t constellation = 0;
    std::string id;
    std::string productCode;
    std::string description;
    std::string param1, param2, param3;
};

// One chosen option of a constellation, found again by the same three values as an Attribute. A
// constellation can have up to two of these.
struct COrder::Option {
    int32_t classification = 0;
    int32_t constellation = 0;
    std::string id;
    std::string productCode;
    std::string text;
    std::string code;
};

namespace {

// The number is padded to at least three digits: 7 with "Opt%03d" gives "Opt007", while 1000
// simply grows wider. Text beyond 31 characters would be cut off.
std::string Numbered(const char* format, size_t n)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(n));
    return buf;
}

// The constellation's web code when it has one, else the type's.
std::string OrderProductCode(const CBasketProduct& product, const CProdDefType& type)
{
    const CProdDefConstellation* constellation = nullptr;
    if (product.m_nConstellation > 0 && type.FindConstellation(product.m_nConstellation, constellation) == 0 &&
        constellation && !constellation->m_webProdCode.m_value.empty())
        return constellation->m_webProdCode.m_value;
    return type.m_webProdCode.m_value;
}

// Only these classifications have a product file that is read for images. Any other product
// becomes an item without ImageFile entries.
bool IsPageProduct(int classification)
{
    return classification == 2 || classification == 5 || classification == 6;
}

} // namespace

// For example "a.jpg" with the crop 0, 0, 800, 600 gives "a.jpg|0,0,800,600". Four of the longest
// int values with their separators take 48 characters, so the buffer never cuts a key short and
// two crops cannot fall together.
std::string MakePictureImageKey(const std::string& path, const COrderCrop& crop)
{
    char rect[64];
    std::snprintf(rect, sizeof rect, "|%d,%d,%d,%d", crop.left, crop.top, crop.right, crop.bottom);
    return path + rect;
}

// Basket, catalogue store and host are kept as references, so all three must outlive the order.
COrder::COrder(const CBasket& basket, const CProdDefStore& catalogue, const IOrderHost& host)
    : m_Basket(basket), m_Catalogue(catalogue), m_Host(host)
{
}

// Defined here because Attribute and Option are complete only in this file, and the vectors
// holding them cannot be destroyed without their full definitions.
COrder::~COrder() = default;

// Drops everything a build produces. m_PageKeys points into m_Images, so the two must be emptied
// together. The last error is left alone, which lets Fail set it first and then clear.
void COrder::Clear()
{
    m_pRoot.reset();
    m_Attributes.clear();
    m_Options.clear();
    m_Images.clear();
    m_Crops.clear();
    m_PageKeys.clear();
}

// Classification 2, code "A4", product id 17 and counter 0 give "2_A4_17_0.jpg". For pages this is
// only the lookup key in m_PageKeys; the delivered file is named after its GUID.
std::string COrder::MakeImageFileName(const CBasketProduct& product, int counter)
{
    return std::to_string(product.m_nClassification) + "_" + product.m_strProductCode + "_" +
           std::to_string(product.m_nProductId) + "_" + std::to_string(counter) + ".jpg";
}

std::string COrder::NewGuid()
{
    return m_GuidSource ? m_GuidSource() : m_Guids.Next();
}

// Always returns false, so callers can return its result directly. It clears the images too, which
// leaves every ItemImage collected so far dangling: after this call the build may only unwind.
bool COrder::Fail(const CBasketProduct* product, const std::string& reason)
{
    m_strLastError = reason;
    if (product)
        m_strLastError = "product " + product->m_strProductCode + " (classification " +
                         std::to_string(product->m_nClassification) + ", \"" + product->m_strPath + "\", guid \"" +
                         product->m_strProductGuid + "\"): " + reason;
    m_Host.LogOrder("The order was not built: " + m_strLastError);
    Clear();
    return false;
}

bool COrder::BuildXml()
{
    try {
        Clear();
        m_strLastError.clear();
        // One catalogue for the whole build: the types found stay valid.
        const std::shared_ptr<const CProdDef> catalogue = m_Catalogue.Get();
        // From here to the end of the gathering loop no tree exists, so a product that cannot be
        // ordered stops the build before any XML is written.
        if (!catalogue)
            return Fail(nullptr, "no catalogue");
        const bool scrambled = IsProdXmlScrambled(m_Host.GetOrderConfigValue("ENCRYPT_PROD_XML"));

        // The cart's lines, each the product it is: a linked product goes as
        // its own item, with its own pages, quantity and price.
        BasketProductSet ordered;
        m_Basket.GetOrderProducts(ordered);
        std::vector<OrderedProduct> products;
        for (const CBasketProduct& p : ordered) {
            if (!p.IsDesignedProduct())
                continue;
            OrderedProduct op;
            op.product = p;
            // The lookup reports success as 0, as do the other catalogue searches here.
            if (FindBasketProductType(*catalogue, p, op.type) != 0)
                return Fail(&p, "its product type is not in the catalogue");
            op.code = OrderProductCode(p, *op.type);
            if (IsPageProduct(p.m_nClassification)) {
                // Read once; what the items need is taken while collecting.
                std::unique_ptr<CXmlNode> file;
                if (p.m_strPath.empty() ||
                    LoadXmlFileWithScanner(fs::path(p.m_strPath) / "product.dat", file, scrambled) != 0)
                    return Fail(&p, "its product file cannot be read");
                // The basket line and the saved file must agree on the classification, since the
                // line chose the type against which the file's spreads are looked up.
                const int32_t fileClass = file->GetChildInt("classification");
                if (fileClass != p.m_nClassification)
                    return Fail(&p, "its product file is of classification " + std::to_string(fileClass));
                op.predefProdId = file->GetChildInt("predefprodid");
                // "render" 3 delivers the pictures; 0 was meant the same way.
                const int32_t render = op.type->m_render.m_value;
                op.pictures = render == 3 || render == 0;
                // Pictures sent as they are must read as the customer saw them;
                // a rendered product's copies are seen to by its render.
                if (op.pictures)
                    KeepSavedCopyReading(p.m_strPath, *file);
                // CollectImages has already reported through Fail, so a second call would only
                // overwrite its reason and log twice.
                if (!CollectImages(op, *file))
                    return false;
            }
            // Moving the product keeps its image pointers good, because they point to map nodes
            // and not into this object.
            products.push_back(std::move(op));
        }
        // Not passed through Fail, so an empty order leaves its reason in the last error but
        // writes nothing to the log.
        if (products.empty()) {
            m_strLastError = "nothing to order";
            Clear();
            return false;
        }

        m_pRoot = std::make_unique<CXmlNode>("XmlZivOrder");
        m_pRoot->AddAttribute("xmlns:xsi", "http://www.w3.org/2001/XMLSchema-instance");
        m_pRoot->AddAttribute("xmlns:xsd", "http://www.w3.org/2001/XMLSchema");
        // Must come before AddOrderlines: the items refer to the ids that are handed out here.
        AddProductAttributes(products, *catalogue);
        AddCustomer();
        AddSoftware();
        return AddOrderlines(products, *catalogue);
    } catch (const std::bad_alloc&) {
        return Fail(nullptr, "out of memory");
    }
}

// The one walk over a product's pages for both the images and the items.
bool COrder::CollectImages(OrderedProduct& op, const CXmlNode& file)
{
    const CBasketProduct& p = op.product;
    const bool pictures = op.pictures;
    int counter = 0;
    for (const auto& spread : file.Children()) {
        if (spread->Name() != "spread")
            continue;
        const int spreadId = GetSpreadId(spread.get());
        const CProdDefSpread* def = nullptr;
        // The definition is needed even for a spread without usable pages, so an unknown spread
        // fails the order regardless of what it holds.
        if (op.type->FindSpread(spreadId, def) != 0 || !def)
            return Fail(&p, "spread " + std::to_string(spreadId) + " is not one of its product type");
        const int32_t cover = def->m_isCover.m_value;
        for (const auto& page : spread->Children()) {
            if (page->Name() != "page")
                continue;
            if (!pictures) {
                // A page without a template is not delivered and takes no number. Pages with
                // template ids 4, 0 and 7 get the counters 0 and 1.
                if (page->GetChildInt("templateid") < 1)
                    continue;
                const std::string pageKey = MakeImageFileName(p, counter++);
                // Products that yield the same page key share one image and its GUID. Within one
                // product the counter makes each key different.
                auto known = m_PageKeys.find(pageKey);
                if (known == m_PageKeys.end()) {
                    COrderImage image;
                    image.m_nClassification = p.m_nClassification;
                    image.m_strPageKey = pageKey;
                    image.m_strExternalId = NewGuid();
                    if (image.m_strExternalId.empty())
                        return Fail(&p, "no GUID could be made for a page");
                    image.m_strTargetFile = image.m_strExternalId + ".jpg";
                    image.m_bMask = page->GetChildText("backgroundfilename").empty();
                    image.m_bRelativeKey = true;
                    image.m_nCover = cover;
                    // Copied out because the image is moved away in the very call that needs its
                    // name as the key.
                    const std::string target = image.m_strTargetFile;
                    auto [stored, added] = m_Images.emplace(target, std::move(image));
                    // Page images are keyed by GUID file name, so a repeated GUID shows up as a
                    // refused insert. Without this check the second page would silently point to
                    // the first one's file.
                    if (!added)
                        return Fail(&p, "two pages were given one GUID");
                    known = m_PageKeys.emplace(pageKey, &stored->second).first;
                }
                op.images.push_back({known->second, page->GetChildInt("background"),
                                     page->GetChildInt("backgroundismask")});
                continue;
            }
            for (const auto& photo : page->Children()) {
                if (photo->Name() != "photo")
                    continue;
                const std::string name = photo->GetChildText("filename");
                if (name.empty())
                    continue;   // an empty frame
                const std::string path = ResolvePhotoPath(p.m_strPath, name);
                if (path.empty())
                    return Fail(&p, "picture \"" + name + "\" lies outside its folder");
                // Checked while building, so a missing file stops the order now and not when the
                // images are delivered.
                if (!FileExists(path))
                    return Fail(&p, "picture \"" + path + "\" is missing");
                const COrderCrop crop {photo->GetChildInt("viewleft"), photo->GetChildInt("viewtop"),
                                       photo->GetChildInt("viewright"), photo->GetChildInt("viewbottom")};
                const std::string key = MakePictureImageKey(path, crop);
                // The same picture with the same crop is stored once for the whole order and keeps
                // the GUID, classification and cover value of its first use. Another crop of it
                // makes another key and so a second file.
                auto stored = m_Images.find(key);
                if (stored == m_Images.end()) {
                    COrderImage image;
                    image.m_nClassification = p.m_nClassification;
                    image.m_strExternalId = NewGuid();
                    if (image.m_strExternalId.empty())
                        return Fail(&p, "no GUID could be made for a picture");
                    image.m_strTargetFile = image.m_strExternalId + ".jpg";
                    image.m_strSourcePath = path;
                    image.m_nCover = cover;
                    stored = m_Images.emplace(key, std::move(image)).first;
                    // Uses the same key as the image map, so that a picture's crop can be found
                    // from its image entry.
                    m_Crops.emplace(key, crop);
                }
                // A picture placed twice with the same crop in one product is listed once in its
                // item. Another product using it still lists it, because this looks only at the
                // product's own images.
                bool listed = false;
                for (const ItemImage& i : op.images)
                    listed = listed || i.image == &stored->second;
                if (!listed)
                    op.images.push_back({&stored->second, 0, 0});
            }
        }
    }
    // Only picture products need at least one image. A page product whose pages all lack a
    // template passes with an empty list.
    if (pictures && op.images.empty())
        return Fail(&p, "it holds no picture to deliver");
    return true;
}

// Collects the attributes and options of all products first, then writes both lists. Each distinct
// classification, product code and constellation is handled once, so ten products of one
// constellation share the same ids.
void COrder::AddProductAttributes(const std::vector<OrderedProduct>& products, const CProdDef& catalogue)
{
    std::set<std::string> seen;
    for (const OrderedProduct& op : products) {
        const CBasketProduct& p = op.product;
        if (p.m_nConstellation <= 0)
            continue;
        const std::string key = std::to_string(p.m_nClassification) + "|" + p.m_strProductCode + "|" +
                                std::to_string(p.m_nConstellation);
        if (!seen.insert(key).second)
            continue;
        const CProdDefConstellation* c = nullptr;
        const CProdDefType* type = nullptr;
        // A constellation the catalogue lacks does not fail the order; its items just carry no
        // attribute or option reference.
        if (catalogue.FindConstellation(p.m_nConstellation, p.m_strProductCode, p.m_nClassification, c, type) != 0 ||
            !c || !type)
            continue;
        // One filled parameter is enough for an entry, and all three are then written, empty ones
        // included. Ids count entries, not constellations: if the first constellation has no
        // parameters, the second gets "Attrib001".
        if (!c->m_param1.m_value.empty() || !c->m_param2.m_value.empty() || !c->m_param3.m_value.empty()) {
            Attribute a;
            a.classification = p.m_nClassification;
            a.constellation = p.m_nConstellation;
            a.id = Numbered("Attrib%03d", m_Attributes.size() + 1);
            a.productCode = p.m_strProductCode;
            a.description = c->m_description.m_value;
            a.param1 = c->m_param1.m_value;
            a.param2 = c->m_param2.m_value;
            a.param3 = c->m_param3.m_value;
            m_Attributes.push_back(std::move(a));
        }
        // The type holds an option's text and code, the constellation whether it is chosen, and
        // the index pairs them. With "0" and "1" as the two flags, only the type's second option
        // is added.
        const CXmlCodeTextField* fields[2] = {&type->m_option1, &type->m_option2};
        const std::string* chosen[2] = {&c->m_option1.m_value, &c->m_option2.m_value};
        for (int i = 0; i < 2; ++i) {
            if (*chosen[i] != "1")
                continue;
            Option o;
            o.classification = p.m_nClassification;
            o.constellation = p.m_nConstellation;
            o.id = Numbered("Opt%03d", m_Options.size() + 1);
            o.productCode = p.m_strProductCode;
            o.text = fields[i]->m_value;
            o.code = fields[i]->m_code;
            m_Options.push_back(std::move(o));
        }
    }

    // This node and "OrderItemOptions" are written even when their lists are empty.
    CXmlNode* attributes = m_pRoot->AddChild("ProductAttributes");
    for (const Attribute& a : m_Attributes) {
        CXmlNode* node = attributes->AddChild("OrderAttribute");
        node->AddAttribute("ID", a.id);
        node->AddAttribute("Description", a.description);
        const std::pair<const char*, const std::string*> params[3] = {
            {"param1", &a.param1}, {"param2", &a.param2}, {"param3", &a.param3}};
        for (const auto& [name, value] : params) {
            CXmlNode* attribute = node->AddChild("Attribute");
            attribute->AddAttribute("Name", name);
            attribute->AddAttribute("Value", *value);
        }
    }
    CXmlNode* options = m_pRoot->AddChild("OrderItemOptions");
    for (const Option& o : m_Options) {
        CXmlNode* node = options->AddChild("OrderItemOption");
        node->AddAttribute("ID", o.id);
        node->AddAttribute("Description", o.text);
        node->AddTextChild("Code", o.code);
    }
}

void COrder::AddCustomer()
{
    m_pRoot->AddTextChild("AccountID", m_Host.GetCustomerValue("customerid"));
    m_pRoot->AddTextChild("AccountEmail", m_Host.GetCustomerValue("email"));
    m_pRoot->AddTextChild("Promocode", m_Basket.GetActionCode());
}

// The promo code stays as it was when the order was built.
void COrder::UpdateAccount()
{
    if (!m_pRoot)
        return;
    m_pRoot->SetChildText("AccountID", m_Host.GetCustomerValue("customerid"));
    m_pRoot->SetChildText("AccountEmail", m_Host.GetCustomerValue("email"));
}

void COrder::AddSoftware()
{
    m_pRoot->AddTextChild("SoftwareVersion", "Kestrel_ZIV (" + GetSoftwareVersionText() + "; " +
                                                 m_Host.GetOrderConfigValue("PROGVERSION") + ") OsVersion:" +
                                                 GetOsVersionName());
    m_pRoot->AddTextChild("SoftwareType", "ZIV");
}

// The set gives one line per distinct code, sorted by code and not in basket order. Products with
// the codes B, A, B give a line A with one item and a line B with two, which keep their gathered
// order.
bool COrder::AddOrderlines(const std::vector<OrderedProduct>& products, const CProdDef& catalogue)
{
    std::set<std::string> codes;
    for (const OrderedProduct& op : products)
        codes.insert(op.code);
    for (const std::string& code : codes) {
        CXmlNode* line = m_pRoot->AddChild("Orderline");
        line->AddAttribute("CompositionType", "Simple");
        line->AddAttribute("Modality", "Normal");
        line->AddTextChild("ProductCode", code);
        for (const OrderedProduct& op : products)
            if (op.code == code && !AddItem(op, *line, catalogue))
                return false;
    }
    return true;
}

bool COrder::AddItem(const OrderedProduct& op, CXmlNode& line, const CProdDef& catalogue)
{
    const CBasketProduct& p = op.product;
    const std::string guid = p.GetOrderItemGuid();
    CXmlNode* item = line.AddChild("OrderItem");
    item->AddAttribute("ExternalId", guid);
    item->AddChildInt("Quantity", p.m_nQuantity);
    // Classification 9 ends here, with an empty style and without references to files, attributes
    // or options.
    if (p.m_nClassification == 9) {
        item->AddAttribute("ProductStyle", "");
        return true;
    }

    for (const ItemImage& i : op.images) {
        const COrderImage& image = *i.image;
        CXmlNode* file = item->AddChild("ImageFile");
        file->AddAttribute("ExternalId", image.m_strExternalId);
        file->AddAttributeInt("IsCover", image.m_nCover);
        // A picture item names the source file for display, while the delivered file is found by
        // its external id. The background below concerns rendered pages only.
        if (op.pictures) {
            file->AddTextChild("OriginalFileName", GetDisplayFileName(image.m_strSourcePath, true));
            continue;
        }
        const CProdDefBackground* background = nullptr;
        // A page with background id 0, or one its type does not know, gets no "Background" child
        // and does not fail the order.
        if (i.background > 0 && op.type->FindBackground(i.background, background) == 0 && background) {
            // A text for the lab, in the lab's form: "\" joins folder and name.
            CXmlNode* text = file->AddTextChild(
                "Background", catalogue.m_highResBackgroundFolder.m_value + "\\" + background->m_fileName.m_value);
            text->AddAttribute("Mask", i.backgroundIsMask != 0 ? "true" : "false");
        }
    }

    // One match is enough, since AddProductAttributes makes at most one attribute entry per key.
    // The options below have no such break because both may apply.
    for (const Attribute& a : m_Attributes) {
        if (a.classification == p.m_nClassification && a.productCode == p.m_strProductCode &&
            a.constellation == p.m_nConstellation) {
            item->AddChild("AttributeID")->AddAttribute("Idref", a.id);
            break;
        }
    }
    for (const Option& o : m_Options)
        if (o.classification == p.m_nClassification && o.productCode == p.m_strProductCode &&
            o.constellation == p.m_nConstellation)
            item->AddChild("OrderItemOptionID")->AddAttribute("Idref", o.id);

    // Stays empty when the type has no predefined product of this id; the attribute is written
    // either way.
    std::string style;
    const CProdDefPredefProd* predef = nullptr;
    if (op.type->FindPredefProd(op.predefProdId, predef) == 0 && predef)
        style = predef->m_name.m_value;
    item->AddAttribute("ProductStyle", style);
    return true;
}

std::string COrder::GetXmlText() const
{
    return m_pRoot ? XmlNodeToUtf8(m_pRoot.get(), "UTF-8") : std::string();
}

// The old numbers go first, so repeated calls do not pile up. An empty list removes them all and
// still returns true.
bool COrder::SetOrderNumbers(const std::vector<std::string>& numbers)
{
    if (!m_pRoot)
        return false;
    m_pRoot->RemoveChildren("OrderNumber");
    for (const std::string& n : numbers)
        m_pRoot->AddTextChild("OrderNumber", n);
    return true;
}

// The list is emptied even without a tree, so the caller never keeps numbers from before.
void COrder::GetOrderNumbers(std::vector<std::string>& numbers) const
{
    numbers.clear();
    if (!m_pRoot)
        return;
    for (const auto& c : m_pRoot->Children())
        if (c->Name() == "OrderNumber")
            numbers.push_back(c->Text());
}

void COrder::SetHasCdWriter(const std::string& text)
{
    if (!m_pRoot)
        return;
    m_pRoot->RemoveChildren("Hascdwriter");
    if (!text.empty())
        m_pRoot->AddTextChild("Hascdwriter", text);
}

// Works on copies, so the order's own keys stay relative and another folder can be asked for
// later. With folder "out" the page key "G1.jpg" becomes that name inside "out", while picture
// keys pass unchanged and still match those in the crop map.
void COrder::GetImagesInFolder(const std::string& folder, OrderImageMap& out) const
{
    out.clear();
    for (const auto& [key, image] : m_Images) {
        if (!image.m_bRelativeKey) {
            out.emplace(key, image);
            continue;
        }
        COrderImage moved = image;
        // Cleared because the copy's key now includes the folder; left set, a reader could join
        // the folder a second time.
        moved.m_bRelativeKey = false;
        out.emplace((fs::path(folder) / key).string(), std::move(moved));
    }
}

} // namespace fw
