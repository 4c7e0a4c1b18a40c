/*
 * Presents the basket to the pages as numbered items, each a list of entries whose first one
 * leads. Rebuild brings the stored basket up to date, then sorts its order products into items;
 * the getters read those copies by item and entry index. Changes go to the stored basket and to
 * the copies together, so the two agree without another Rebuild. Page calls arrive by slot through
 * Invoke, or through InvokeLater for the two members that wait for an answer. Indexes hold only
 * until the next Rebuild or removal.
 */
#include "ordering/shoppingcart.h"

#include "ordering/ordercalculation.h"
#include "ordering/productordercheck.h"
#include "ordering/scriptexternal.h"
#include "core/shared/xmlscanner.h"

#include <algorithm>
#include <ctime>
#include <filesystem>
#include <sys/stat.h>

namespace fw {

namespace fs = std::filesystem;

namespace {

bool IsValidIndex(int32_t index, size_t count)
{
    return index >= 0 && static_cast<size_t>(index) < count;
}

} // namespace

// Returns null for a bad index. The pointer leads into m_Items and ends with the next change to
// that list.
const CShoppingCart::Item* CShoppingCart::ItemAt(int32_t item) const
{
    return IsValidIndex(item, m_Items.size()) ? &m_Items[static_cast<size_t>(item)] : nullptr;
}

// The getters below rest on this check: page indexes may be negative or out of date, and null
// makes them answer 0 or empty text.
const CShoppingCart::Entry* CShoppingCart::At(int32_t item, int32_t prod) const
{
    const Item* it = ItemAt(item);
    if (!it || !IsValidIndex(prod, it->size()))
        return nullptr;
    return &(*it)[static_cast<size_t>(prod)];
}

// An item whose lead has child lines in the basket is not a group, whatever the catalogue says:
// its lines are different products, so their quantities must not be added up. Otherwise the
// entry's own groupByCode decides, and 0 means it stands alone.
int32_t CShoppingCart::GroupKind(const Item& item, const Entry& entry) const
{
    if (!item.empty() && m_Document.GetCartBasket().HasChildren(item.front().product.m_strProductGuid))
        return 0;
    return entry.groupByCode;
}

namespace {

bool HasProductFile(const CBasketProduct& p)
{
    return !p.m_strPath.empty() && (p.m_nClassification == 2 || p.m_nClassification == 5 || p.m_nClassification == 6);
}

// Gives null alike for a product that has no file, a file that fails to load and a file without a
// root, so callers need a single test.
std::unique_ptr<CXmlNode> LoadProductFile(const CBasketProduct& p, bool scrambled)
{
    std::unique_ptr<CXmlNode> root;
    if (!HasProductFile(p) ||
        LoadXmlFileWithScanner(fs::path(p.m_strPath) / "product.dat", root, scrambled) != 0 || !root)
        return nullptr;
    return root;
}

// The obliged linked product of a product that has no pictures of its own
// (kind 9), as Into the cart adds it; null when the product has none.
const CProdDefType* ObligedPlainLink(const CProdDef& catalogue, const CProdDefType& type, const CXmlNode& file)
{
    std::string code = type.m_linkedProductCode.GetValue();
    int obliged = type.m_linkedObliged.m_value;
    const CProdDefPredefProd* predef = nullptr;
    // A predefined product that names its own link replaces both the code and the obliged flag. If
    // its flag is 0 there is no obliged link, even when the type's own flag is set.
    if (type.FindPredefProd(file.GetChildInt("predefprodid"), predef) == 0 && predef &&
        !predef->m_linkedProductCode.GetValue().empty()) {
        code = predef->m_linkedProductCode.GetValue();
        obliged = predef->m_linkedObliged.m_value;
    }
    if (code.empty() || obliged == 0)
        return nullptr;
    // The first type of that code, as Into the cart takes it.
    for (const CProdDefType& linked : catalogue.m_productTypes)
        if (linked.m_productCode.GetValue() == code)
            return linked.m_classification.m_value == 9 ? &linked : nullptr;
    return nullptr;
}

} // namespace

// Refreshes page count, title and check stamp from the product files and adds obliged lines that
// are not there yet. Products whose file or catalogue type cannot be found are left as they are.
void CShoppingCart::UpdateBasket()
{
    const std::shared_ptr<const CProdDef> catalogue = m_Document.GetCartCatalogue();
    if (!catalogue)
        return;
    CBasket& basket = m_Document.GetCartBasket();
    const bool scrambled = m_Document.AreProductFilesScrambled();
    bool changed = false;
    // The loop walks its own copy of the set, because Put changes the basket on the way.
    const BasketProductSet products = basket.Products();
    for (const CBasketProduct& stored : products) {
        std::unique_ptr<CXmlNode> file = LoadProductFile(stored, scrambled);
        const CProdDefType* type = nullptr;
        if (!file || FindBasketProductType(*catalogue, stored, type) != 0 || !type)
            continue;
        CBasketProduct p = stored;
        p.m_nPages = CountOrderPages(*file, *type);
        if (const std::string name = file->GetChildText("name"); !name.empty())
            p.m_strTitle = name;
        // A product that came without Into the cart's checks (a basket of an
        // older run, a restored cart) counts as checked as it is now.
        if (p.m_strCheckedStamp.empty())
            p.m_strCheckedStamp = ProductFileStamp(p.m_strPath);
        // Only a real difference is written, so a basket that is already up to date is not saved
        // again.
        if (p.m_nPages != stored.m_nPages || p.m_strTitle != stored.m_strTitle ||
            p.m_strCheckedStamp != stored.m_strCheckedStamp) {
            basket.Put(p);
            changed = true;
        }
        // Only a top-level product with an id and no child lines can get an obliged line. The
        // child test keeps a later Rebuild from adding a second one.
        if (!p.m_strParentGuid.empty() || p.m_strProductGuid.empty() || basket.HasChildren(p.m_strProductGuid))
            continue;
        const CProdDefType* linked = ObligedPlainLink(*catalogue, *type, *file);
        if (!linked)
            continue;
        CBasketProduct line;
        line.m_nClassification = linked->m_classification.m_value;
        line.m_strProductCode = linked->m_productCode.GetValue();
        line.m_strPackageGuid = p.m_strPackageGuid;
        // The line starts with the largest of 1, the parent's quantity and its own minimum: a
        // parent quantity of 3 with a minimum of 5 gives 5.
        line.m_nQuantity = std::max({1, p.m_nQuantity, linked->m_minQuantity.m_value});
        line.m_strDescription = linked->m_productDescription.GetValue();
        line.m_strDescName = linked->m_productTitle.m_value;
        line.m_nConstellation = 0;
        // The parent id makes AddEntry place the line under its parent. Together with the obliged
        // mark and kind 9 it makes isLinkedProduct true, so the line follows the lead's quantity
        // and cannot be changed alone.
        line.m_strParentGuid = p.m_strProductGuid;
        line.m_nProductObliged = 1;
        basket.Put(line);
        basket.SetPartial(p.m_strProductGuid, 0);
        changed = true;
    }
    if (changed)
        basket.Save();
}

// Finds order products whose file stamp differs from the one recorded at the last check. Products
// without a recorded stamp are passed over here, since UpdateBasket gives them one; so are files
// whose stamp cannot be read now.
std::vector<CBasketProduct> CShoppingCart::GetUncheckedProducts() const
{
    std::vector<CBasketProduct> out;
    BasketProductSet products;
    m_Document.GetCartBasket().GetOrderProducts(products);
    for (const CBasketProduct& p : products) {
        if (!HasProductFile(p) || p.m_strCheckedStamp.empty())
            continue;
        const std::string now = ProductFileStamp(p.m_strPath);
        if (!now.empty() && now != p.m_strCheckedStamp)
            out.push_back(p);
    }
    return out;
}

// Collects the notices of the changed products, then shows them one at a time through the message
// box. done gets true once the whole list is passed, and false at the first refusal, at a notice
// that is not a question, or when a notice has no box to show it.
void CShoppingCart::CheckChangedProducts(std::function<void(bool)> done)
{
    // One step per word to show, then the product is recorded as checked.
    struct Step {
        CBasketProduct product;
        std::string stamp;
        std::vector<OrderCheckNotice> notices;
    };
    auto steps = std::make_shared<std::vector<Step>>();
    const std::shared_ptr<const CProdDef> catalogue = m_Document.GetCartCatalogue();
    for (const CBasketProduct& p : GetUncheckedProducts()) {
        std::unique_ptr<CXmlNode> file = LoadProductFile(p, m_Document.AreProductFilesScrambled());
        const CProdDefType* type = nullptr;
        // The stamp is taken before the notices are shown. If the file changes while a box is
        // open, the recorded stamp is already old and the product comes up again at the next
        // check.
        Step step {p, ProductFileStamp(p.m_strPath), {}};
        if (file && catalogue && FindBasketProductType(*catalogue, p, type) == 0 && type)
            step.notices = GetOrderCheckNotices(*file, *type);
        steps->push_back(std::move(step));
    }
    const ScriptMessageBoxFn box = GetScriptMessageBox();
    auto record = [this](const Step& step) {
        CBasket& basket = m_Document.GetCartBasket();
        // The record is read again from the basket and only its stamp is replaced, so changes made
        // to it since the steps were collected are kept.
        CBasketProduct stored = basket.Find(step.product);
        stored.m_strCheckedStamp = step.stamp;
        basket.Put(stored);
        basket.Save();
    };
    // Walks the steps' words in order; each answer moves it on.
    auto next = std::make_shared<std::function<void(size_t, size_t)>>();
    *next = [this, steps, box, record, done, weakNext = std::weak_ptr(next)](size_t s, size_t n) {
        // The function holds itself only weakly, as a strong pointer would be a cycle that is
        // never freed. The box callback below takes the strong one, which keeps the walk alive
        // while an answer is awaited.
        auto self = weakNext.lock();
        // n is reset only when moving to the next product. With two notices on product 0, the walk
        // starts at (0, 0), goes on at (0, 1) after a yes and at (0, 2) after another; there it
        // records the product and moves to (1, 0).
        for (; s < steps->size(); ++s, n = 0) {
            const Step& step = (*steps)[s];
            if (n < step.notices.size()) {
                const OrderCheckNotice& notice = step.notices[n];
                // A missing box matters only once there is something to show; products without
                // notices are still recorded.
                if (!box) {
                    done(false);
                    return;
                }
                const std::string name = step.product.m_strTitle.empty() ? step.product.m_strDescName
                                                                          : step.product.m_strTitle;
                const std::string text = "\"" + name + "\": " + m_Document.GetCartText(notice.body);
                box(text, m_Document.GetCartText(notice.head), notice.question,
                    [self, s, n, question = notice.question, done](bool yes) {
                        // Only a yes to a question goes on. A plain notice ends the walk whatever
                        // the answer, and its product stays unrecorded.
                        if (question && yes && self)
                            (*self)(s, n + 1);
                        else
                            done(false);
                    });
                return;
            }
            // Reached when the product has no notices left. It is saved at once, so products
            // passed earlier stay checked even if a later one is refused.
            record(step);
        }
        done(true);
    };
    (*next)(0, 0);
}

// Must run before the getters can show a changed basket. Earlier item and entry indexes are void
// afterwards.
void CShoppingCart::Rebuild()
{
    // Comes first so that the items are built with fresh titles and page counts and with the
    // obliged lines just added. The list is then cleared before the catalogue is asked for, so
    // without a catalogue the cart is empty rather than out of date.
    UpdateBasket();
    m_Items.clear();
    const std::shared_ptr<const CProdDef> catalogue = m_Document.GetCartCatalogue();
    if (!catalogue)
        return;
    // What the order carries, no more: a line the cart does not show is
    // never charged.
    BasketProductSet products;
    m_Document.GetCartBasket().GetOrderProducts(products);
    // Parents go in first and child lines in a second pass, because AddEntry drops a child whose
    // parent has no item yet.
    for (const CBasketProduct& p : products)
        if (p.m_strParentGuid.empty())
            AddEntry(p, *catalogue);
    for (const CBasketProduct& p : products)
        if (!p.m_strParentGuid.empty())
            AddEntry(p, *catalogue);
}

// Places one product in the items and keeps two rules: no item is ever empty, and an item is
// either a parent with its child lines or a group of products without children. A product whose
// type is not in the catalogue is not shown.
void CShoppingCart::AddEntry(const CBasketProduct& product, const CProdDef& catalogue)
{
    const CProdDefType* type = nullptr;
    if (FindBasketProductType(catalogue, product, type) != 0 || !type)
        return;
    Entry entry;
    entry.product = product;
    entry.classification = type->m_classification.m_value;
    entry.minQuantity = type->m_minQuantity.m_value;
    entry.minPages = type->m_minPages.m_value;
    entry.groupByCode = type->m_groupByCode.m_value;
    entry.webProductCode = product.GetWebProductCode(catalogue);

    const CBasket& basket = m_Document.GetCartBasket();
    if (!product.m_strParentGuid.empty()) {
        for (Item& item : m_Items) {
            // Comparing with the lead is enough, since a product with children never joins another
            // item and so leads its own.
            if (item.front().product.m_strProductGuid == product.m_strParentGuid) {
                item.push_back(std::move(entry));
                return;
            }
        }
        return;   // its parent is not shown
    }
    // A product with children skips the search and opens its own item, ready for its lines in the
    // second pass.
    if (!basket.HasChildren(product.m_strProductGuid)) {
        for (Item& item : m_Items) {
            const Entry& lead = item.front();
            bool joins = false;
            // Kind 1 groups by product code, kind 2 by web product code, both within one
            // classification. Two products with different product codes but the same web product
            // code share an item under kind 2 and stay apart under kind 1.
            if (entry.groupByCode == 1) {
                joins = !basket.HasChildren(lead.product.m_strProductGuid) && lead.groupByCode == 1 &&
                        lead.classification == product.m_nClassification &&
                        lead.product.m_strProductCode == product.m_strProductCode;
            } else if (entry.groupByCode == 2) {
                joins = GroupKind(item, lead) == 2 && lead.classification == product.m_nClassification &&
                        lead.webProductCode == entry.webProductCode;
            }
            if (joins) {
                item.push_back(std::move(entry));
                return;
            }
        }
    }
    m_Items.push_back(Item {std::move(entry)});
}

int32_t CShoppingCart::getNumProducts(int32_t item) const
{
    const Item* it = ItemAt(item);
    return it ? static_cast<int32_t>(it->size()) : 0;
}

int32_t CShoppingCart::getClassification(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_nClassification : 0;
}

std::string CShoppingCart::getFolder(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_strPath : std::string();
}

std::string CShoppingCart::getThumbpath(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.GetThumbnailPath(m_Document.AreProductFilesScrambled()) : std::string();
}

// Gives the local time at which product.dat was last changed, read from disk at each call. The
// text is empty when the product has no folder or the file cannot be read.
std::string CShoppingCart::getMTime(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    if (!e || e->product.m_strPath.empty())
        return {};
    struct stat st {};
    const fs::path file = fs::path(e->product.m_strPath) / "product.dat";
    if (::stat(file.c_str(), &st) != 0)
        return {};
    std::tm local {};
    const std::time_t t = st.st_mtime;
    if (!localtime_r(&t, &local))
        return {};
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// This is the title that UpdateBasket refreshes from the product file; getTitle gives the
// descriptive name instead.
std::string CShoppingCart::getName(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_strTitle : std::string();
}

std::string CShoppingCart::getTitle(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_strDescName : std::string();
}

std::string CShoppingCart::getProductGuid(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    // The id the lab's price answer names the product's item by.
    return e ? e->product.GetOrderItemGuid() : std::string();
}

int32_t CShoppingCart::getQuantity(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_nQuantity : 0;
}

int32_t CShoppingCart::getMinimumQuantity(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->minQuantity : 0;
}

int32_t CShoppingCart::getMinimumPages(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->minPages : 0;
}

int32_t CShoppingCart::getPages(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e ? e->product.m_nPages : 0;
}

// Returns 0 when the quantity is stored and 1 when it is refused. Linked lines are refused because
// their quantity comes from the lead.
int32_t CShoppingCart::setQuantity(int32_t item, int32_t prod, int32_t quantity)
{
    // No quantity below one reaches the basket; a minimum is checked at
    // check-out, where grouped entries count together.
    if (!At(item, prod) || quantity < 1 || isLinkedProduct(item, prod))
        return 1;
    // At has already checked the index, so the item can be taken directly.
    Item& it = m_Items[static_cast<size_t>(item)];
    CBasket& basket = m_Document.GetCartBasket();
    for (size_t i = 0; i < it.size(); ++i) {
        // The lead takes the lines the lab adds with it along; any other
        // line changes alone.
        const bool follows = prod == 0 && isLinkedProduct(item, static_cast<int32_t>(i));
        if (i != static_cast<size_t>(prod) && !follows)
            continue;
        // A product that comes with the lead follows its quantity, but never
        // below the least the lab makes of it.
        const int32_t taken = follows ? std::max(quantity, it[i].minQuantity) : quantity;
        // The cart's copy and the stored record are both set, so the getters are right without a
        // Rebuild. Setting the lead to 2 gives a linked line with a minimum of 5 the quantity 5;
        // setting it to 8 gives both 8.
        it[i].product.m_nQuantity = taken;
        // The stored record keeps what the cart's copy may not know (price).
        CBasketProduct stored = basket.Find(it[i].product);
        stored.m_nQuantity = taken;
        basket.Put(stored);
    }
    basket.Save();
    return 0;
}

// Looks at the parent id and the obliged mark only, not at the classification, so it covers more
// lines than isLinkedProduct does.
bool CShoppingCart::hasObligedChildren(int32_t item) const
{
    const Item* it = ItemAt(item);
    if (!it)
        return false;
    for (const Entry& e : *it)
        if (!e.product.m_strParentGuid.empty() && e.product.m_nProductObliged != 0)
            return true;
    return false;
}

// Returns 0 when removed and 1 when refused. In an item with obliged children only the lead can be
// removed, and its children go with it.
int32_t CShoppingCart::removeProduct(int32_t item, int32_t prod)
{
    const Entry* e = At(item, prod);
    if (!e || (prod > 0 && hasObligedChildren(item)))
        return 1;
    const CBasketProduct product = e->product;
    m_Document.SetCartSetting("product_folder", "");
    CBasket& basket = m_Document.GetCartBasket();
    // Asked before the children are removed, because the answer also decides below whether the
    // whole item goes.
    const bool hadChildren = basket.HasChildren(product.m_strProductGuid);
    if (hadChildren)
        basket.RemoveChildren(product.m_strProductGuid);
    basket.Remove(product);
    basket.Save();

    Item& it = m_Items[static_cast<size_t>(item)];
    if (hadChildren) {
        m_Items.erase(m_Items.begin() + item);
    } else {
        // Without children only this entry goes, and in a group the next one may become the lead.
        // An emptied item is dropped as well, since other code calls front() without a test. Later
        // items then move down by one index.
        it.erase(it.begin() + prod);
        if (it.empty())
            m_Items.erase(m_Items.begin() + item);
    }
    return 0;
}

std::string CShoppingCart::getActionCode() const
{
    return m_Document.GetCartBasket().GetActionCode();
}

int32_t CShoppingCart::setActionCode(const std::string& code)
{
    CBasket& basket = m_Document.GetCartBasket();
    basket.SetActionCode(code);
    basket.Save();
    return 0;
}

// In a group the quantities count together: with a minimum of 10, entries of 4 and 6 both pass.
// Outside a group the entry counts alone, and a minimum below 1 is met by any quantity. A bad
// index gives false.
bool CShoppingCart::checkMinimumQuantity(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    if (!e)
        return false;
    const Item& it = m_Items[static_cast<size_t>(item)];
    // Summed in 64 bits so that large quantities do not overflow.
    int64_t counted = e->product.m_nQuantity;
    if (GroupKind(it, *e) >= 1) {
        counted = 0;
        for (const Entry& other : it)
            counted += other.product.m_nQuantity;
    }
    return e->minQuantity < 1 || counted >= e->minQuantity;
}

// The lead is never a linked product, hence prod > 0. The other tests match the marks UpdateBasket
// sets on the lines it adds.
bool CShoppingCart::isLinkedProduct(int32_t item, int32_t prod) const
{
    const Entry* e = At(item, prod);
    return e && prod > 0 && !e->product.m_strParentGuid.empty() && e->product.m_nProductObliged != 0 &&
           e->product.m_nClassification == 9;
}

// Tests each item against the minimum of its lead only, counting groups together as
// checkMinimumQuantity does. An empty cart gives false, so it does not pass as ready.
bool CShoppingCart::AreMinimumQuantitiesMet() const
{
    if (m_Items.empty())
        return false;
    for (const Item& it : m_Items) {
        if (it.empty())
            return false;
        const Entry& lead = it.front();
        int64_t counted = lead.product.m_nQuantity;
        if (GroupKind(it, lead) > 0) {
            counted = 0;
            for (const Entry& e : it)
                counted += e.product.m_nQuantity;
        }
        if (lead.minQuantity > 0 && counted < lead.minQuantity)
            return false;
    }
    return true;
}

namespace {

using enum ScriptType;
constexpr ScriptKind M = ScriptKind::Method;
constexpr ScriptKind P = ScriptKind::PropertyGet;

// The row position is the slot: Invoke's switch and the numbers 18 and 22 in InvokeLater depend on
// this order. Inserting or moving a row means renumbering all of them; adding one at the end needs
// only a new case. The trailing true on two rows marks them as waiting.
constexpr ScriptMember kCartMembers[] = {
    ReadingMethod("getNumItems", {}, Long),
    ReadingMethod("getNumProducts", {Long}, Long),
    ReadingMethod("getClassification", {Long, Long}, Long),
    ReadingMethod("getFolder", {Long, Long}, Text),
    ReadingMethod("getThumbpath", {Long, Long}, Text),
    ReadingMethod("getMTime", {Long, Long}, Text),
    ReadingMethod("getName", {Long, Long}, Text),
    ReadingMethod("getTitle", {Long, Long}, Text),
    ReadingMethod("getProductGuid", {Long, Long}, Text),
    ReadingMethod("getQuantity", {Long, Long}, Long),
    ReadingMethod("getMinimumQuantity", {Long, Long}, Long),
    ReadingMethod("getPages", {Long, Long}, Long),
    {"setQuantity", M, {Long, Long, Long}, Long},
    ReadingMethod("hasObligedChildren", {Long}, Bool),
    {"removeProduct", M, {Long, Long}, Long},
    ReadingMethod("getActionCode", {}, Text),
    {"setActionCode", M, {Text}, Long},
    ReadingMethod("checkMinimumQuantity", {Long, Long}, Bool),
    {"calculatePrices", M, {}, Bool, true},
    {"calculatedPriceResponse", P, {}, Object},
    ReadingMethod("getMinimumPages", {Long, Long}, Long),
    ReadingMethod("isLinkedProduct", {Long, Long}, Bool),
    {"checkChangedProducts", M, {}, Bool, true},
};

int32_t Arg(std::span<const CScriptValue> args, size_t i)
{
    return i < args.size() ? args[i].ToLong() : 0;
}

} // namespace

ScriptMembers CShoppingCart::Members()
{
    return kCartMembers;
}

CScriptValue CShoppingCart::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    // Both are read for every slot, also where the row takes fewer arguments; missing ones read as
    // 0 and go unused.
    const int32_t a = Arg(args, 0), b = Arg(args, 1);
    switch (slot) {
    case 0: return getNumItems();
    case 1: return getNumProducts(a);
    case 2: return getClassification(a, b);
    case 3: return getFolder(a, b);
    case 4: return getThumbpath(a, b);
    case 5: return getMTime(a, b);
    case 6: return getName(a, b);
    case 7: return getTitle(a, b);
    case 8: return getProductGuid(a, b);
    case 9: return getQuantity(a, b);
    case 10: return getMinimumQuantity(a, b);
    case 11: return getPages(a, b);
    case 12: return setQuantity(a, b, Arg(args, 2));
    case 13: return hasObligedChildren(a);
    case 14: return removeProduct(a, b);
    case 15: return getActionCode();
    // Taken from the argument itself, as the number in a would lose the text of the code.
    case 16: return setActionCode(args.empty() ? std::string() : args[0].ToText());
    case 17: return checkMinimumQuantity(a, b);
    case 18: return calculatePrices();
    // The conversion to ScriptObjectPtr makes this an Object value even when the pointer is null,
    // so its type matches the row.
    case 19: return CScriptValue(ScriptObjectPtr(calculatedPriceResponse()));
    case 20: return getMinimumPages(a, b);
    case 21: return isLinkedProduct(a, b);
    // The questions come only through InvokeLater: they wait for the
    // customer. Called at once, it tells whether none is needed.
    case 22: return AreChangedProductsChecked();
    default: return {};
    }
}

// Handles the two waiting rows, 18 and 22, whose callbacks take over the reply and may answer
// after this returns. Other slots are answered at once through Invoke.
void CShoppingCart::InvokeLater(size_t slot, std::span<const CScriptValue> args, ScriptReply reply)
{
    if (slot == 22) {
        CheckChangedProducts([reply = std::move(reply)](bool ok) { reply(ok); });
        return;
    }
    if (slot != 18) {
        reply(Invoke(slot, args));
        return;
    }
    // Any result other than 0 counts as success, the same test calculatePrices uses.
    m_Document.CalculateCartOnlineLater([reply = std::move(reply)](int result) { reply(result != 0); });
}

// The direct form for a caller that needs the result on return; a page's call by name goes through
// InvokeLater, because its row is marked as waiting.
bool CShoppingCart::calculatePrices()
{
    return m_Document.CalculateCartOnline() != 0;
}

} // namespace fw
