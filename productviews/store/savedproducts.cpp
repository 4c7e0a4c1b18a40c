/*
 * Keeps a sorted list of the saved products found on disk and answers script calls, date checks
 * and basket questions from it. Rescan walks the kind folders, ReadEntry turns each product file
 * into an entry, and Insert puts it in its place and ties it to the list. Entries hold the list
 * only weakly and ask it for their children, which are worked out from the guids on each call and
 * not stored. Deletion goes the other way: it checks the folder and the file, removes the children
 * first, then the basket lines, the files and finally the entry.
 */
#include "productviews/store/savedproducts.h"

#include "catalogue/proddef.h"
#include "core/filehelpers.h"
#include "ordering/basket.h"
#include "productviews/store/productfile.h"

#include <algorithm>
#include <chrono>
#include <ctime>
#include <system_error>

namespace fs = std::filesystem;

namespace fw {

namespace {

constexpr ScriptType Long = ScriptType::Long;
constexpr ScriptType Text = ScriptType::Text;
constexpr ScriptType Bool = ScriptType::Bool;
constexpr ScriptType Object = ScriptType::Object;
constexpr ScriptKind M = ScriptKind::Method;
constexpr ScriptKind P = ScriptKind::PropertyGet;

// The position of a member in this table is the slot number that Invoke switches on: deleteProduct
// is the seventh, so it is case 6. Inserting or moving a line means renumbering the cases.
constexpr ScriptMember kSavedProductsMembers[] = {
    {"numAlbums", P, {}, Long},
    {"numAgendas", P, {}, Long},
    {"numCards", P, {}, Long},
    ReadingMethod("getAlbum", {Long}, Object),
    ReadingMethod("getAgenda", {Long}, Object),
    ReadingMethod("getCard", {Long}, Object),
    {"deleteProduct", M, {Text}, Long},
    ReadingMethod("hasWarningProducts", {}, Bool),
    ReadingMethod("hasExpiredProducts", {}, Bool),
};

// The same pairing of position and case holds for CSavedProduct::Invoke, so getChild in tenth
// place is case 9.
constexpr ScriptMember kSavedProductMembers[] = {
    {"classification", P, {}, Long},
    {"folder", P, {}, Text},
    {"thumbpath", P, {}, Text},
    {"mtime", P, {}, Text},
    {"name", P, {}, Text},
    {"title", P, {}, Text},
    {"warningdate", P, {}, Text},
    {"expirationdate", P, {}, Text},
    {"numChildren", P, {}, Long},
    ReadingMethod("getChild", {Long}, Object),
    {"inCart", P, {}, Bool},
    {"held", P, {}, Bool},
};

// A missing argument reads as 0, so a position method called without one answers for the first
// item.
int32_t LongArg(std::span<const CScriptValue> args)
{
    return args.empty() ? 0 : args[0].ToLong();
}

std::string UpperName(std::string text)
{
    MakeUpperLatin1(text);
    return text;
}

// One folder however its path is spelled ("a/b/000001/" and "a//b/000001").
bool SameFolder(const std::string& a, const std::string& b)
{
    if (a == b)
        return true;
    // This works on the text alone and does not touch the disk, so links are not resolved as they
    // are in CanonicalKey. "a//b/000001/" normalizes to "a/b/000001/", whose empty filename is
    // then dropped, leaving "a/b/000001".
    fs::path pa = fs::path(a).lexically_normal(), pb = fs::path(b).lexically_normal();
    if (pa.filename().empty())
        pa = pa.parent_path();
    if (pb.filename().empty())
        pb = pb.parent_path();
    return pa == pb;
}

// A product of that kind in another folder whose name is the given one,
// letter case aside. No name names nothing: products that never got one
// are not each other's namesakes.
bool IsOtherOfName(const CSavedProduct& e, const std::string& name, const std::string& folder, int classification)
{
    if (name.empty() || e.m_strName.empty() || e.m_nClassification != classification || SameFolder(e.m_strFolder, folder))
        return false;
    return UpperName(e.m_strName) == UpperName(name);
}

std::string FileTimeText(const fs::path& file)
{
    std::error_code ec;
    const auto when = fs::last_write_time(file, ec);
    if (!ec) {
        // The file clock and the system clock differ only by their epochs.
        const auto sys = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
            when - fs::file_time_type::clock::now() + std::chrono::system_clock::now());
        const std::time_t t = std::chrono::system_clock::to_time_t(sys);
        std::tm local{};
        if (localtime_r(&t, &local)) {
            char buf[32];
            if (std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S", &local) > 0)
                return buf;
        }
    }
    // A fixed early date stands in when the time cannot be read, so the text has the same format
    // in either case.
    return "1980-01-01 00:00:00";
}

std::string LocalToday()
{
    const std::time_t t = std::time(nullptr);
    std::tm local{};
    localtime_r(&t, &local);
    char buf[16];
    // Year, month and day are padded to fixed widths, so comparing two such texts also compares
    // the dates. AnyDateDue relies on that.
    if (std::strftime(buf, sizeof buf, "%Y%m%d", &local) == 0)
        return {};
    return buf;
}

std::string CanonicalKey(const std::string& folder)
{
    std::error_code ec;
    // weakly_canonical accepts a path whose last parts do not exist, so a folder that is already
    // gone still gets a key. On an error the spelling as given serves as the key.
    fs::path p = fs::weakly_canonical(folder, ec);
    return ec ? folder : p.string();
}

} // namespace

// ---- CSavedProduct ----

ScriptMembers CSavedProduct::Members() { return kSavedProductMembers; }

CScriptValue CSavedProduct::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: return m_nClassification;
    case 1: return m_strFolder;
    case 2: return m_strThumbPath;
    case 3: return m_strModTime;
    case 4: return m_strName;
    case 5: return m_strTitle;
    case 6: return m_strWarningDate;
    case 7: return m_strExpirationDate;
    case 8: return numChildren();
    case 9: return getChild(LongArg(args));
    case 10: return inCart();
    case 11: return held();
    default: return {};
    }
}

bool CSavedProduct::inCart() const
{
    // A page may hold this object longer than the list lives. The lock then gives null and the
    // answer is false.
    const auto owner = m_pOwner.lock();
    return owner && owner->IsInCart(*this);
}

bool CSavedProduct::held() const
{
    const auto owner = m_pOwner.lock();
    if (!owner)
        return false;
    // The product's own folder is asked first, which spares the search for children when it
    // already decides the answer.
    if (owner->IsPaidProduct(m_strFolder))
        return true;
    const auto children = owner->ChildrenOf(*this);
    return std::any_of(children.begin(), children.end(),
                       [&](const SavedProductPtr& child) { return owner->IsPaidProduct(child->m_strFolder); });
}

int32_t CSavedProduct::numChildren() const
{
    const auto owner = m_pOwner.lock();
    return owner ? static_cast<int32_t>(owner->ChildrenOf(*this).size()) : 0;
}

ScriptObjectPtr CSavedProduct::getChild(int32_t pos) const
{
    const auto owner = m_pOwner.lock();
    if (!owner || pos < 0)
        return {};
    // The children are gathered anew on each call, so a position is good only until the list
    // changes. After a deletion the same number can mean another child.
    const auto children = owner->ChildrenOf(*this);
    if (static_cast<size_t>(pos) >= children.size())
        return {};
    return children[static_cast<size_t>(pos)];
}

// ---- CSavedProducts ----

ScriptMembers CSavedProducts::Members() { return kSavedProductsMembers; }

CScriptValue CSavedProducts::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: return numAlbums();
    case 1: return numAgendas();
    case 2: return numCards();
    case 3: return getAlbum(LongArg(args));
    case 4: return getAgenda(LongArg(args));
    case 5: return getCard(LongArg(args));
    case 6: return deleteProduct(args.empty() ? std::string() : args[0].ToText());
    case 7: return hasWarningProducts();
    case 8: return hasExpiredProducts();
    default: return {};
    }
}

CSavedProducts::CSavedProducts(const ISavedProductsHost& host) : m_Host(host) {}

std::string CSavedProducts::Today() const
{
    // A clock that was set replaces the system date altogether. It has to give eight digits, as
    // AnyDateDue compares its text with the stored dates.
    return m_Today ? m_Today() : LocalToday();
}

int32_t CSavedProducts::CountTopLevel(int classification) const
{
    return static_cast<int32_t>(std::count_if(m_Entries.begin(), m_Entries.end(), [&](const SavedProductPtr& e) {
        return e->m_nClassification == classification && e->IsTopLevel();
    }));
}

ScriptObjectPtr CSavedProducts::GetTopLevel(int classification, int32_t pos) const
{
    if (pos < 0)
        return {};
    // The position is counted down only on entries that pass the first two tests. With pos 1 the
    // first match compares 1 with 0 and leaves 0, and the second match compares 0 with 0 and is
    // returned.
    for (const SavedProductPtr& e : m_Entries)
        if (e->m_nClassification == classification && e->IsTopLevel() && pos-- == 0)
            return e;
    return {};
}

std::vector<SavedProductPtr> CSavedProducts::ChildrenOf(const CSavedProduct& parent) const
{
    // The result holds shared pointers of its own, so callers may remove entries from the list
    // while they walk it. Its order is that of m_Entries.
    std::vector<SavedProductPtr> out;
    for (const SavedProductPtr& e : m_Entries)
        if (e->IsChildOf(parent))
            out.push_back(e);
    return out;
}

bool CSavedProducts::IsInCart(const CSavedProduct& product) const
{
    const CBasket* basket = m_Host.GetBasket();
    if (!basket)
        return false;
    BasketProductSet shown;
    basket->GetOrderProducts(shown);
    std::vector<SavedProductPtr> family = ChildrenOf(product);
    // A basket line stands for a product only when kind, code, id and both guids agree and its
    // quantity is above 0. A line with quantity 0 does not put the product in the cart.
    const auto line = [&](const CSavedProduct& e) {
        return std::any_of(shown.begin(), shown.end(), [&](const CBasketProduct& p) {
            return p.m_nClassification == e.m_nClassification && p.m_strProductCode == e.m_strProductCode &&
                   p.m_nProductId == e.m_nProductId && p.m_strProductGuid == e.m_strProductGuid &&
                   p.m_strPackageGuid == e.m_strPackageGuid && p.m_nQuantity > 0;
        });
    };
    return line(product) || std::any_of(family.begin(), family.end(), [&](const SavedProductPtr& e) { return line(*e); });
}

bool CSavedProducts::AnyDateDue(bool expiration) const
{
    const std::string today = Today();
    for (const SavedProductPtr& e : m_Entries) {
        const std::string& date = expiration ? e->m_strExpirationDate : e->m_strWarningDate;
        // The length test skips products without a date, since an empty text would sort before
        // today and count as due. The day itself counts: "20240131" is due on "20240131" and on
        // "20240201", but not on "20240130".
        if (date.size() == 8 && date <= today)
            return true;
    }
    return false;
}

bool CSavedProducts::hasWarningProducts() const { return AnyDateDue(false); }
bool CSavedProducts::hasExpiredProducts() const { return AnyDateDue(true); }

int32_t CSavedProducts::deleteProduct(const std::string& folder)
{
    // A page names a product only by a folder it was given from this list.
    const SavedProductPtr entry = FindEntry(folder);
    // FindEntry compares the text exactly, so another spelling of a listed folder also ends here
    // with 1.
    if (!entry)
        return 1;
    // The pages of a paid order stay until it is delivered: the products
    // that go with this one go with it.
    if (IsPaidProduct(folder))
        return 2;
    for (const SavedProductPtr& child : ChildrenOf(*entry))
        if (IsPaidProduct(child->m_strFolder))
            return 2;
    // DeleteProduct answers 1 for success while pages expect 0, hence the swap. The check for paid
    // orders is made above because DeleteProduct itself makes none.
    return DeleteProduct(folder, false) == 1 ? 0 : 1;
}

bool CSavedProducts::IsPaidProduct(const std::string& folder) const
{
    if (folder.empty())
        return false;
    // Both sides are brought to canonical form, so a paid folder is recognised even when the host
    // spells its path differently from the list.
    const std::string key = CanonicalKey(folder);
    for (const std::string& p : m_Host.GetPaidProductFolders())
        if (CanonicalKey(p) == key)
            return true;
    return false;
}

void CSavedProducts::Rescan()
{
    // Objects already handed to a page live on through their shared pointers with their old
    // values, but they are no longer in the list.
    m_Entries.clear();
    for (int classification : {kClassAlbum, kClassAgenda, kClassCard})
        ScanKind(classification);
}

void CSavedProducts::ScanKind(int classification)
{
    const std::string kind = m_Host.GetKindFolder(classification);
    // An unknown kind folder contributes no entries, and the other kinds are still scanned.
    if (kind.empty())
        return;
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(kind, ec), end;
    // A folder that cannot be opened or read further ends the loop, and the names found so far are
    // still added. The directory gives names in no particular order, and Insert does the sorting.
    for (; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        std::error_code sec;
        // The status is that of the item itself, so a link with a six-digit name is not listed.
        if (IsProductFolderName(name) && fs::is_directory(fs::symlink_status(it->path(), sec)))
            names.push_back(name);
    }
    for (const std::string& name : names)
        AddProduct(classification, (fs::path(kind) / name).string());
}

SavedProductPtr CSavedProducts::FindEntry(const std::string& folder) const
{
    for (const SavedProductPtr& e : m_Entries)
        if (e->m_strFolder == folder)
            return e;
    return {};
}

bool CSavedProducts::ReadEntry(int classification, const std::string& folder, CSavedProduct& out) const
{
    std::unique_ptr<CXmlNode> root;
    // The loader leaves the root's name unchecked, so that is done here. Up to the test of the
    // classification nothing is written to out, so a false answer leaves it as it was.
    if (LoadProductFile(folder, m_Host.IsProductFileScrambled(), root) != 0 || root->Name() != "product")
        return false;
    CProductHeader h;
    ReadProductHeader(*root, h);
    if (h.classification != classification)
        return false;
    out.m_nClassification = classification;
    // The id comes from the folder's name and not from the file, so ".../000012" gives 12.
    out.m_nProductId = ProductIdOfFolder(folder);
    out.m_strFolder = folder;
    out.m_strProductCode = h.productCode;
    out.m_strPackageGuid = h.packageGuid;
    out.m_strProductGuid = h.productGuid;
    out.m_strParentGuid = h.parentGuid;
    out.m_nObliged = h.obliged;
    out.m_strWarningDate.clear();
    out.m_strExpirationDate.clear();
    // The dates belong to the product type in the catalogue. Without a catalogue or a matching
    // type they stay empty, and the product is then neither due for a warning nor expired.
    if (const auto catalogue = m_Host.GetCatalogue()) {
        const CProdDefType* type = nullptr;
        if (catalogue->FindProductType(h.productCode, classification, type) == 0 && type) {
            out.m_strWarningDate = type->m_warningDate.GetValue();
            out.m_strExpirationDate = type->m_expirationDate.GetValue();
        }
    }
    out.m_strThumbPath.clear();
    const std::string thumb = root->GetChildText("thumbnail");
    if (!thumb.empty()) {
        const fs::path p = fs::path(folder) / thumb;
        std::error_code ec;
        // The path is kept only if the picture exists at this moment, so an empty path covers both
        // no thumbnail named and a missing one.
        if (fs::exists(p, ec))
            out.m_strThumbPath = p.string();
    }
    out.m_strModTime = FileTimeText(ProductFilePath(folder));
    out.m_strName = h.name;
    out.m_strTitle = h.descName;
    return true;
}

void CSavedProducts::Insert(SavedProductPtr entry)
{
    // Classification decides first and the id only within it: (2, 9) comes before (5, 1). Neither
    // field may change while an entry is listed, or the binary search below would miss its place.
    auto less = [](const SavedProductPtr& a, const SavedProductPtr& b) {
        return a->m_nClassification != b->m_nClassification ? a->m_nClassification < b->m_nClassification
                                                            : a->m_nProductId < b->m_nProductId;
    };
    auto pos = std::lower_bound(m_Entries.begin(), m_Entries.end(), entry, less);
    // lower_bound stops at the first entry that is not less than the new one. If the new one is
    // not less either, the two are equal and the listed one stays.
    if (pos != m_Entries.end() && !less(entry, *pos))
        return;   // one entry per (classification, id)
    // Set only now, so an entry that was turned away has no owner. weak_from_this gives a usable
    // pointer only when the list itself is owned by a shared_ptr.
    entry->m_pOwner = weak_from_this();
    m_Entries.insert(pos, std::move(entry));
}

void CSavedProducts::AddProduct(int classification, const std::string& folder, bool replace)
{
    if (SavedProductPtr old = FindEntry(folder)) {
        if (!replace)
            return;
        // The file is read into a new object before the old entry is touched, so a failed read
        // leaves the list unchanged. The old entry must go before Insert, which would otherwise
        // refuse the new one as a duplicate.
        auto fresh = std::make_shared<CSavedProduct>();
        if (!ReadEntry(classification, folder, *fresh))
            return;
        RemoveEntry(folder);
        Insert(std::move(fresh));
        return;
    }
    auto entry = std::make_shared<CSavedProduct>();
    if (ReadEntry(classification, folder, *entry))
        Insert(std::move(entry));
}

void CSavedProducts::SetProductName(const std::string& folder, const std::string& name)
{
    // The name plays no part in the sort order, so it can be changed in place. Only the list is
    // changed here, not the file.
    if (SavedProductPtr e = FindEntry(folder))
        e->m_strName = name;
}

bool CSavedProducts::IsInKindFolder(const std::string& folder, int classification) const
{
    const std::string kind = m_Host.GetKindFolder(classification);
    return !kind.empty() && IsProductFolderOf(folder, kind);
}

int CSavedProducts::DeleteProduct(const std::string& folder, bool forced)
{
    // One set is shared by the whole recursion below, so each folder is handled at most once per
    // call from outside.
    std::set<std::string> visited;
    return DeleteProduct(folder, forced, visited);
}

int CSavedProducts::DeleteProduct(const std::string& folder, bool forced, std::set<std::string>& visited)
{
    const SavedProductPtr entry = FindEntry(folder);
    // Only a product folder right inside its kind folder is ever deleted.
    bool inKind = false;
    // A listed product must lie in the folder of its own kind. An unlisted one may lie in that of
    // any of the three.
    if (entry)
        inKind = IsInKindFolder(folder, entry->m_nClassification);
    else
        for (int c : {kClassAlbum, kClassAgenda, kClassCard})
            inKind = inKind || IsInKindFolder(folder, c);
    if (!inKind)
        return 0;
    // A file naming itself (or an ancestor) as its parent must not loop.
    if (!visited.insert(CanonicalKey(folder)).second)
        return 0;

    std::unique_ptr<CXmlNode> root;
    const bool read = LoadProductFile(folder, m_Host.IsProductFileScrambled(), root) == 0;
    // Without a readable file there are no guids to find children or basket lines by. A forced
    // call skips that part and removes just the files and the entry.
    if (!read && !forced)
        return 0;
    if (read) {
        CProductHeader h;
        ReadProductHeader(*root, h);
        // If the file no longer matches what was listed, the folder now holds another product than
        // the caller meant, and it is left alone.
        if (entry && (entry->m_nClassification != h.classification || entry->m_strProductCode != h.productCode ||
                      entry->m_strProductGuid != h.productGuid || entry->m_strPackageGuid != h.packageGuid))
            return 0;
        // IsChildOf looks only at the two guids of the parent, so this bare object is enough to
        // find the children, even when the product is not listed.
        CSavedProduct self;
        self.m_strProductGuid = h.productGuid;
        self.m_strPackageGuid = h.packageGuid;
        std::vector<std::string> childFolders;
        for (const SavedProductPtr& child : ChildrenOf(self))
            childFolders.push_back(child->m_strFolder);
        // Children go first and are not forced, so a child whose file cannot be read keeps its
        // folder. The calls shrink m_Entries, which is why the folders were copied beforehand.
        for (const std::string& child : childFolders)
            DeleteProduct(child, false, visited);
        CBasket* basket = m_Host.GetBasket();
        if (basket && h.obliged)
            basket->SetPartial(h.parentGuid, 1);
        // Its linked lines (a gift bag has no folder of its own) go with it.
        const bool linked = basket && basket->HasChildren(h.productGuid);
        if (linked)
            basket->RemoveChildren(h.productGuid);
        // The key is filled from the entry with the same five values that IsInCart compares. An
        // unlisted product has no entry to take them from, so its own line is not looked for.
        if (basket && entry) {
            CBasketProduct key;
            key.SetClassification(entry->m_nClassification);
            key.SetProductCode(entry->m_strProductCode);
            key.SetProductGuid(entry->m_strProductGuid);
            key.SetPackageGuid(entry->m_strPackageGuid);
            key.SetProductId(entry->m_nProductId);
            basket->Remove(key);
        }
        if (linked || (basket && entry))
            basket->Save();
    }
    DeleteFilesInFolder(folder);
    std::error_code ec;
    fs::remove(folder, ec);   // fails silently when sub-folders are left
    RemoveEntry(folder);
    return 1;
}

std::vector<std::string> CSavedProducts::SameNameFolders(const std::string& name, const std::string& folder,
                                                        int classification) const
{
    std::vector<std::string> folders;
    // The given folder itself is left out by IsOtherOfName, so a product is not counted as its own
    // namesake.
    for (const SavedProductPtr& e : m_Entries)
        if (IsOtherOfName(*e, name, folder, classification))
            folders.push_back(e->m_strFolder);
    return folders;
}

void CSavedProducts::DeleteSameName(const std::string& name, const std::string& folder, int classification)
{
    // The loop runs over a copied list of folders, so each deletion may change m_Entries. A
    // namesake that already went as the child of an earlier one is simply refused with 0.
    for (const std::string& f : SameNameFolders(name, folder, classification))
        DeleteProduct(f, false);
}

SavedProductPtr CSavedProducts::FindSameName(const std::string& name, const std::string& folder,
                                             int classification) const
{
    // The list is sorted, so of several namesakes the one with the lowest product id is returned.
    for (const SavedProductPtr& e : m_Entries)
        if (IsOtherOfName(*e, name, folder, classification))
            return e;
    return {};
}

namespace {
// The owner is deliberately not among the copied fields: a copy made into a fresh object stands
// outside the list and answers 0 children and false for inCart and held. A field added to
// CSavedProduct needs a line here to reach the callers of FindByFolder and FindByGuids.
void CopyEntry(const CSavedProduct& from, CSavedProduct& to)
{
    to.m_nClassification = from.m_nClassification;
    to.m_nProductId = from.m_nProductId;
    to.m_strFolder = from.m_strFolder;
    to.m_strProductCode = from.m_strProductCode;
    to.m_strThumbPath = from.m_strThumbPath;
    to.m_strModTime = from.m_strModTime;
    to.m_strName = from.m_strName;
    to.m_strTitle = from.m_strTitle;
    to.m_strWarningDate = from.m_strWarningDate;
    to.m_strExpirationDate = from.m_strExpirationDate;
    to.m_strPackageGuid = from.m_strPackageGuid;
    to.m_strProductGuid = from.m_strProductGuid;
    to.m_strParentGuid = from.m_strParentGuid;
    to.m_nObliged = from.m_nObliged;
}
} // namespace

int CSavedProducts::FindByFolder(const std::string& folder, CSavedProduct& out) const
{
    if (SavedProductPtr e = FindEntry(folder)) {
        CopyEntry(*e, out);
        return 1;
    }
    return 0;
}

int CSavedProducts::FindByGuids(const std::string& productGuid, const std::string& packageGuid,
                                CSavedProduct& out) const
{
    // Both guids must match, since the product guid alone may occur in more than one package. The
    // first match in list order wins, and out is untouched when there is none.
    for (const SavedProductPtr& e : m_Entries)
        if (e->m_strProductGuid == productGuid && e->m_strPackageGuid == packageGuid) {
            CopyEntry(*e, out);
            return 1;
        }
    return 0;
}

std::string CSavedProducts::FindChildFolder(const std::string& productGuid, const std::string& packageGuid,
                                            int classification, const std::string& productCode) const
{
    CSavedProduct parent;
    parent.m_strProductGuid = productGuid;
    parent.m_strPackageGuid = packageGuid;
    for (const SavedProductPtr& e : m_Entries)
        if (e->IsChildOf(parent) && e->m_nClassification == classification && e->m_strProductCode == productCode)
            return e->m_strFolder;
    return {};
}

void CSavedProducts::RemoveEntry(const std::string& folder)
{
    // Only the list changes here, and the folder on disk stays. A folder that is not listed
    // removes nothing.
    std::erase_if(m_Entries, [&](const SavedProductPtr& e) { return e->m_strFolder == folder; });
}

} // namespace fw
