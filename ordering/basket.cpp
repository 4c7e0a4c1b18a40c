/*
 * Keeps the cart as a set of product records ordered by CBasketProduct::IsLess and moves it
 * between memory and an XML tree whose root is "basket". Load and Restore both read through
 * ReadFrom, which leaves out records whose product file or catalogue type is gone and then repairs
 * the links between products; Save writes what ToXml builds. A linked product knows its parent by
 * guid text alone, so taking out a parent does not take its children along by itself. The folder,
 * the scrambling setting and the catalogue store have to be set before Load: without a catalogue
 * no product is kept.
 */
#include "ordering/basket.h"

#include <filesystem>
#include <system_error>
#include <vector>

#include "core/shared/filehelpers.h"
#include "core/shared/textutil.h"
#include "core/shared/textencoding.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

constexpr const char* kBasketFile = "basket.dat";

// An empty folder is refused first, because the path would otherwise be the bare "product.dat" and
// be looked up in the current directory. With the error code given, a path that cannot be examined
// counts as no file instead of throwing.
bool ProductFileExists(const std::string& folder)
{
    std::error_code ec;
    return !folder.empty() && fs::is_regular_file(fs::path(folder) / "product.dat", ec);
}

CBasketProduct ReadProduct(const CXmlNode& node)
{
    CBasketProduct p;
    p.m_strProductCode = node.GetChildText("productcode");
    p.m_nClassification = node.GetChildInt("classification");
    p.m_nProductId = node.GetChildInt("productid");
    // Kind 9 gets no path even when its record holds one. ReadFrom matches this: it asks for no
    // product file for that kind.
    if (p.m_nClassification != 9)
        p.m_strPath = node.GetChildText("path");
    p.m_strDescName = node.GetChildText("descname");
    p.m_strTitle = node.GetChildText("title");
    p.m_nConstellation = node.GetChildInt("constellation");
    p.m_dPrice = node.GetChildDouble("price");
    p.m_strDescription = node.GetChildText("description");
    p.m_nQuantity = node.GetChildInt("quantity");
    p.m_strPackageGuid = node.GetChildText("packageguid");
    p.m_strProductGuid = node.GetChildText("productguid");
    p.m_strParentGuid = node.GetChildText("parentguid");
    p.m_nProductObliged = node.GetChildInt("productobliged");
    p.m_nPartial = node.GetChildInt("partial");
    p.m_nPages = node.GetChildInt("pages");
    p.m_strCheckedStamp = node.GetChildText("checked");
    return p;
}

void WriteProduct(CXmlNode& parent, const CBasketProduct& p)
{
    CXmlNode* node = parent.AddChild("product");
    node->AddTextChild("productcode", p.m_strProductCode);
    node->AddChildInt("classification", p.m_nClassification);
    node->AddChildInt("productid", p.m_nProductId);
    node->AddTextChild("path", p.m_strPath);
    node->AddTextChild("descname", p.m_strDescName);
    node->AddTextChild("title", p.m_strTitle);
    node->AddChildInt("constellation", p.m_nConstellation);
    node->AddTextChild("price", FormatDoubleC(p.m_dPrice, 2));
    node->AddTextChild("description", p.m_strDescription);
    node->AddChildInt("quantity", p.m_nQuantity);
    node->AddTextChild("packageguid", p.m_strPackageGuid);
    node->AddTextChild("productguid", p.m_strProductGuid);
    node->AddTextChild("parentguid", p.m_strParentGuid);
    node->AddChildInt("productobliged", p.m_nProductObliged);
    node->AddChildInt("partial", p.m_nPartial);
    // Pages and the check stamp are written only when set, so a record without them has no such
    // elements at all.
    if (p.m_nPages > 0)
        node->AddChildInt("pages", p.m_nPages);
    if (!p.m_strCheckedStamp.empty())
        node->AddTextChild("checked", p.m_strCheckedStamp);
}

} // namespace

// ---- CBasketProduct ---------------------------------------------------------

bool CBasketProduct::IsLess(const CBasketProduct& o) const
{
    // The first field that differs decides. Quantity, price, path, partial flag and parent guid
    // take no part, so two records that differ only in those are one entry of the set, and a
    // changed value gets in only when the old entry is erased first, as Put does.
    if (m_nClassification != o.m_nClassification)
        return m_nClassification < o.m_nClassification;
    if (int c = m_strProductCode.compare(o.m_strProductCode); c != 0)
        return c < 0;
    if (m_nProductId != o.m_nProductId)
        return m_nProductId < o.m_nProductId;
    if (int c = m_strProductGuid.compare(o.m_strProductGuid); c != 0)
        return c < 0;
    return m_strPackageGuid.compare(o.m_strPackageGuid) < 0;
}

bool CBasketProduct::IsDesignedProduct() const
{
    return m_nClassification == 2 || m_nClassification == 5 || m_nClassification == 6 || m_nClassification == 9;
}

std::string CBasketProduct::GetThumbnailPath(bool scrambled) const
{
    std::unique_ptr<CXmlNode> root;
    if (m_strPath.empty() || LoadXmlFileWithScanner(fs::path(m_strPath) / "product.dat", root, scrambled) != 0)
        return {};
    return (fs::path(m_strPath) / root->GetChildText("thumbnail")).string();
}

std::string CBasketProduct::GetWebProductCode(const CProdDef& catalogue) const
{
    CProdDefType type;
    if (GetBasketProductType(catalogue, *this, type) != 0)
        return {};
    CProdDefConstellation constellation;
    // The constellation's code wins only when the product names a constellation, the type has it
    // and its web code is not empty. A miss in any of the three falls through to the type's own
    // code.
    if (m_nConstellation > 0 && type.GetConstellation(m_nConstellation, constellation) == 0 &&
        !constellation.m_webProdCode.m_value.empty())
        return constellation.m_webProdCode.m_value;
    return type.m_webProdCode.m_value;
}

int FindBasketProductType(const CProdDef& catalogue, const CBasketProduct& product, const CProdDefType*& out)
{
    // A new record starts with constellation 1, so this lookup by code and classification alone is
    // reached only when the number was set or read as 0 or less.
    if (product.m_nConstellation <= 0)
        return catalogue.FindProductType(product.m_strProductCode, product.m_nClassification, out) == 0 ? 0 : -1;
    const CProdDefConstellation* constellation = nullptr;
    const CProdDefType* type = nullptr;
    // The constellation is only the way to the type here. A success that brings no type counts as
    // not found, so callers may use the pointer after a 0.
    if (catalogue.FindConstellation(product.m_nConstellation, product.m_strProductCode, product.m_nClassification,
                                    constellation, type) != 0 || !type)
        return -1;
    out = type;
    return 0;
}

// Finds the type as FindBasketProductType does, then gives the caller a copy of its own in place
// of a pointer into the catalogue.
int GetBasketProductType(const CProdDef& catalogue, const CBasketProduct& product, CProdDefType& out)
{
    const CProdDefType* type = nullptr;
    if (FindBasketProductType(catalogue, product, type) != 0)
        return -1;
    if (product.m_nConstellation <= 0) {
        out = *type;
        return 0;
    }
    // The copy comes from the type found by that type's own code and kind.
    return catalogue.GetProductType(type->m_productCode.m_value, type->m_classification.m_value, out) == 0 ? 0 : -1;
}

// ---- CBasket ------------------------------------------------------------------

std::string CBasket::GetFilePath() const
{
    return (fs::path(m_strFolder) / kBasketFile).string();
}

void CBasket::Log(const std::string& text) const
{
    if (m_Logger)
        m_Logger(text);
}

// Renaming replaces an earlier basket.dat.bad, so only the latest unreadable file is kept. When
// the rename fails, the file stays under its own name, where the next Save writes.
void CBasket::KeepAside(const std::string& why)
{
    const std::string file = GetFilePath();
    const std::string bad = file + ".bad";
    std::error_code ec;
    fs::rename(file, bad, ec);
    if (ec)
        Log("basket.dat " + why + "; it could not be kept aside as basket.dat.bad: " + ec.message());
    else
        Log("basket.dat " + why + "; kept aside as basket.dat.bad, the basket starts empty.");
}

void CBasket::Load()
{
    // Emptied before the file is looked at, so that each early return below leaves an empty basket
    // and not the contents read from an earlier folder.
    m_strActionCode.clear();
    m_Products.clear();
    m_bLeftOutProducts = false;

    const std::string file = GetFilePath();
    std::error_code ec;
    // A missing folder setting or file is an ordinary empty basket: nothing is logged and nothing
    // renamed.
    if (m_strFolder.empty() || !fs::exists(file, ec))
        return;
    std::unique_ptr<CXmlNode> root;
    if (LoadXmlFileWithScanner(file, root, m_bScrambled) != 0 || !root) {
        KeepAside("could not be read");
        return;
    }
    // A file of the other scrambling setting reads as noise, not as a basket.
    if (root->Name() != "basket") {
        KeepAside("holds no basket");
        return;
    }

    ReadFrom(*root);
}

// Works in three steps: keep or leave out each record, pass the consequences on to its relatives,
// then drop orphans. The result counts only the records left out in the first step; Load ignores
// it, and Restore takes anything but 0 as a failure.
int CBasket::ReadFrom(const CXmlNode& root)
{
    int leftOut = 0;
    m_strActionCode.clear();
    m_Products.clear();
    m_bLeftOutProducts = false;
    // One catalogue for the whole load.
    const std::shared_ptr<const CProdDef> catalogue = m_pProdDef ? m_pProdDef->Get() : nullptr;

    m_strActionCode = root.GetChildText("actioncode");
    std::set<std::string> childrenOf;
    std::set<std::string> partialParents;
    for (const auto& child : root.Children()) {
        if (child->Name() != "product")
            continue;
        CBasketProduct p = ReadProduct(*child);
        bool keep = true;
        // A missing product file leaves the record out without setting m_bLeftOutProducts; that
        // flag stands for a type that could not be found.
        if (p.m_nClassification != 9 && !ProductFileExists(p.m_strPath)) {
            keep = false;
        } else {
            const CProdDefType* type = nullptr;
            if (!catalogue || FindBasketProductType(*catalogue, p, type) != 0) {
                keep = false;
                m_bLeftOutProducts = true;
            }
        }
        if (keep) {
            m_Products.insert(p);   // an equal entry already there stays
            continue;
        }
        // Relatives are only noted here and dealt with after the loop, since the set's order, in
        // which the file is written, says nothing about whether a child comes before or after its
        // parent.
        ++leftOut;
        if (p.m_strParentGuid.empty() && !p.m_strProductGuid.empty())
            childrenOf.insert(p.m_strProductGuid);
        // A missing obliged child makes its parent incomplete. Say A has the obliged child B and
        // B's product.dat is gone: B is left out, A stays with partial 1, and GetOrderProducts
        // then passes over A and its other children.
        if (!p.m_strParentGuid.empty() && p.m_nProductObliged != 0)
            partialParents.insert(p.m_strParentGuid);
    }
    for (const std::string& guid : childrenOf)
        RemoveChildren(guid);
    for (const std::string& guid : partialParents)
        SetPartial(guid, 1);
    // A linked line whose parent is no longer in the basket (a file written
    // before deleting a product took its linked lines along) is shown by
    // nothing and wanted by no one.
    if (const size_t orphans = RemoveOrphans(); orphans > 0)
        Log("The basket held " + std::to_string(orphans) + " linked product(s) without their product; left out.");
    return leftOut;
}

size_t CBasket::RemoveOrphans()
{
    // Example: B names the missing A as parent, and C names B. The first round erases B, the
    // second erases C because B's guid is gone, the third finds nothing and 2 is returned.
    size_t removed = 0;
    // Until none is left: a grandchild is an orphan once its parent went.
    for (;;) {
        std::set<std::string> guids;
        for (const CBasketProduct& p : m_Products)
            if (!p.m_strProductGuid.empty())
                guids.insert(p.m_strProductGuid);
        const size_t before = m_Products.size();
        std::erase_if(m_Products, [&guids](const CBasketProduct& p) {
            return !p.m_strParentGuid.empty() && !guids.count(p.m_strParentGuid);
        });
        if (m_Products.size() == before)
            return removed;
        removed += before - m_Products.size();
    }
}

std::unique_ptr<CXmlNode> CBasket::ToXml() const
{
    auto root = std::make_unique<CXmlNode>("basket");
    root->AddTextChild("actioncode", m_strActionCode);
    for (const CBasketProduct& p : m_Products)
        WriteProduct(*root, p);
    return root;
}

bool CBasket::Restore(const CXmlNode& root)
{
    if (root.Name() != "basket")
        return false;
    // The reading is done on a copy, which has the same catalogue store and logger, so a failure
    // leaves this basket as it was.
    CBasket restored(*this);
    if (restored.ReadFrom(root) != 0)
        return false;
    m_Products = std::move(restored.m_Products);
    m_strActionCode = std::move(restored.m_strActionCode);
    return true;
}

int CBasket::Save() const
{
    const std::unique_ptr<CXmlNode> root = ToXml();
    // The empty folder is tested first, because the file would otherwise be written to the current
    // directory.
    if (m_strFolder.empty() || SaveXmlFileLatin1(GetFilePath(), root.get(), m_bScrambled) != 0) {
        Log("basket.dat could not be written in \"" + m_strFolder + "\".");
        return -1;
    }
    return 0;
}

// The basket in memory is empty even when the save fails and -1 comes back.
int CBasket::Clear()
{
    m_Products.clear();
    m_strActionCode.clear();
    return Save();
}

void CBasket::Put(const CBasketProduct& product)
{
    // Erased first, because a set's insert keeps an equal entry already there and the new quantity
    // or price would be lost. The argument must not be a reference into Products(): the erase
    // would destroy it before the insert reads it.
    m_Products.erase(product);
    m_Products.insert(product);
}

// Linked products of the entry stay; a caller that takes out a parent also needs RemoveChildren or
// RemoveOrphans.
void CBasket::Remove(const CBasketProduct& product)
{
    m_Products.erase(product);
}

CBasketProduct CBasket::Find(const CBasketProduct& product) const
{
    // A product that is not stored comes back as it was given, so the result alone does not tell
    // whether it is in the basket.
    auto it = m_Products.find(product);
    return it != m_Products.end() ? *it : product;
}

bool CBasket::FindChild(const std::string& guid, CBasketProduct& out) const
{
    // An empty guid would match each product that has no parent.
    if (guid.empty())
        return false;
    for (const CBasketProduct& p : m_Products) {
        if (p.m_strParentGuid == guid) {
            out = p;
            return true;
        }
    }
    return false;
}

void CBasket::RemoveChildren(const std::string& guid)
{
    CBasketProduct child;
    // The child is copied out before it is erased and the search starts anew each time, so no
    // iterator is held across an erase.
    while (FindChild(guid, child))
        Remove(child);
}

bool CBasket::HasChildren(const std::string& guid) const
{
    CBasketProduct child;
    return FindChild(guid, child);
}

void CBasket::SetPartial(const std::string& guid, int32_t value)
{
    // An empty guid would match each product without a guid of its own.
    if (guid.empty())
        return;
    // The flag is not part of the order key: the set's order stays.
    std::vector<CBasketProduct> changed;
    // Elements of a set cannot be changed in place: the matching ones are taken out, changed in a
    // copy and put back after the loop.
    for (auto it = m_Products.begin(); it != m_Products.end();) {
        if (it->m_strProductGuid == guid) {
            CBasketProduct p = *it;
            p.m_nPartial = value;
            changed.push_back(std::move(p));
            it = m_Products.erase(it);
        } else {
            ++it;
        }
    }
    for (CBasketProduct& p : changed)
        m_Products.insert(std::move(p));
}

int32_t CBasket::GetQuantity(const std::string& guid) const
{
    for (const CBasketProduct& p : m_Products)
        if (p.m_strProductGuid == guid)
            return p.m_nQuantity;
    // 0 stands both for a guid that is not there and for a stored quantity of 0.
    return 0;
}

void CBasket::GetOrderProducts(BasketProductSet& out) const
{
    out.clear();
    // The parents are collected in a pass of their own, as a child may sort before its parent.
    // Only products without a parent count as leads, so a grandchild is not carried.
    std::set<std::string> leads;
    for (const CBasketProduct& p : m_Products)
        if (p.m_nPartial == 0 && p.m_strParentGuid.empty() && !p.m_strProductGuid.empty())
            leads.insert(p.m_strProductGuid);
    for (const CBasketProduct& p : m_Products)
        if (p.m_nPartial == 0 && (p.m_strParentGuid.empty() || leads.count(p.m_strParentGuid)))
            out.insert(p);
}

size_t CBasket::TakeOut(const CXmlNode& root)
{
    const size_t before = m_Products.size();
    for (const auto& child : root.Children())
        if (child->Name() == "product")
            m_Products.erase(ReadProduct(*child));
    RemoveOrphans();
    const std::string code = root.GetChildText("actioncode");
    // A code entered after that order was made differs from the stored one and stays.
    if (!code.empty() && code == m_strActionCode)
        m_strActionCode.clear();
    return before - m_Products.size();
}

CBasket::OrderLines CBasket::GetOrderLines() const
{
    BasketProductSet products;
    GetOrderProducts(products);
    OrderLines lines;
    // Entries that share an order item guid become one line: quantities 2 and 3 give 5.
    for (const CBasketProduct& p : products)
        lines[p.GetOrderItemGuid()] += p.m_nQuantity;
    return lines;
}

CBasket::OrderLines CBasket::ReadOrderLines(const CXmlNode& root)
{
    // A scratch basket is filled without ReadFrom's checks, so neither product files nor a
    // catalogue are needed.
    CBasket basket;
    for (const auto& child : root.Children())
        if (child->Name() == "product")
            basket.m_Products.insert(ReadProduct(*child));
    return basket.GetOrderLines();
}

std::string CBasketProduct::GetOrderItemGuid() const
{
    if (!m_strProductGuid.empty())
        return m_strProductGuid;
    // The line breaks keep the fields apart: without them "1" and "23" would give the same key as
    // "12" and "3".
    const std::string key = std::to_string(m_nClassification) + '\n' + m_strProductCode + '\n' +
                            std::to_string(m_nProductId) + '\n' + m_strPackageGuid + '\n' + m_strParentGuid;
    // Two FNV-1a hashes with different bases fill the 16 bytes.
    auto hash = [&key](uint64_t h) {
        for (unsigned char c : key) {
            h ^= c;
            h *= 1099511628211ull;
        }
        return h;
    };
    const uint64_t a = hash(14695981039346656037ull), b = hash(0x9e3779b97f4a7c15ull);
    Guid guid;
    // The first hash fills the first three fields from its top bits down. Its bits 12 to 15 give
    // way to the version digit: low bits 0x1234 become 0x8234.
    guid.data1 = static_cast<uint32_t>(a >> 32);
    guid.data2 = static_cast<uint16_t>(a >> 16);
    // Version 8 (made by its own rule), variant 1.
    guid.data3 = static_cast<uint16_t>((a & 0x0fff) | 0x8000);
    for (int i = 0; i < 8; ++i)
        guid.data4[static_cast<size_t>(i)] = static_cast<uint8_t>(b >> (56 - 8 * i));
    // Only the top two bits are replaced: 0xff becomes 0xbf.
    guid.data4[0] = static_cast<uint8_t>((guid.data4[0] & 0x3f) | 0x80);
    return GuidToString(guid);
}

} // namespace fw
