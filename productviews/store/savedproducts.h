#pragma once
// The customer's saved albums, agendas and cards, found by scanning the kind
// folders and kept current by the product views, and the two objects the
// lab's pages reach: savedProducts and one object per saved product.

#include "ordering/scriptobject.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace fw {

class CBasket;
class CProdDef;
class CSavedProducts;

// What the list needs of the program around it.
class ISavedProductsHost {
public:
    virtual ~ISavedProductsHost() = default;
    // The folder that holds the products of a kind; "" when unknown.
    virtual std::string GetKindFolder(int classification) const = 0;
    // The catalogue as it is now; may be null.
    virtual std::shared_ptr<const CProdDef> GetCatalogue() const = 0;
    // May be null (no basket to change).
    virtual CBasket* GetBasket() const = 0;
    virtual bool IsProductFileScrambled() const = 0;
    // The folders of the products an undelivered order is made of while it
    // is paid or may be paid.
    virtual std::vector<std::string> GetPaidProductFolders() const = 0;
};

class CSavedProduct : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CSavedProduct"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    int32_t m_nClassification = 0;
    int32_t m_nProductId = 0;
    std::string m_strFolder;
    std::string m_strProductCode;
    std::string m_strThumbPath;
    std::string m_strModTime;
    std::string m_strName;
    std::string m_strTitle;
    std::string m_strWarningDate;
    std::string m_strExpirationDate;
    std::string m_strPackageGuid;
    std::string m_strProductGuid;
    std::string m_strParentGuid;
    int32_t m_nObliged = 0;

    bool IsTopLevel() const { return m_strParentGuid.empty(); }
    bool IsChildOf(const CSavedProduct& parent) const
    {
        return !m_strParentGuid.empty() && m_strParentGuid == parent.m_strProductGuid &&
               m_strPackageGuid == parent.m_strPackageGuid;
    }

    int32_t numChildren() const;
    ScriptObjectPtr getChild(int32_t pos) const;
    // Whether the cart shows it or a product that goes with it: deleting it
    // takes those lines out of the cart.
    bool inCart() const;
    // Whether it or a product that goes with it belongs to an order that is
    // or may be paid and is not delivered yet: it cannot be deleted.
    bool held() const;

private:
    friend class CSavedProducts;
    std::weak_ptr<const CSavedProducts> m_pOwner;
};

using SavedProductPtr = std::shared_ptr<CSavedProduct>;

class CSavedProducts : public IScriptObject, public std::enable_shared_from_this<CSavedProducts> {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CSavedProducts"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    // Today's local date as "%04d%02d%02d"; replaceable for tests.
    using TodayClock = std::function<std::string()>;

    // Make it with std::make_shared: its entries reach it for their children.
    explicit CSavedProducts(const ISavedProductsHost& host);
    void SetTodayClock(TodayClock clock) { m_Today = std::move(clock); }
    std::string Today() const;

    // ---- The pages' members ----
    int32_t numAlbums() const { return CountTopLevel(2); }
    int32_t numAgendas() const { return CountTopLevel(5); }
    int32_t numCards() const { return CountTopLevel(6); }
    ScriptObjectPtr getAlbum(int32_t pos) const { return GetTopLevel(2, pos); }
    ScriptObjectPtr getAgenda(int32_t pos) const { return GetTopLevel(5, pos); }
    ScriptObjectPtr getCard(int32_t pos) const { return GetTopLevel(6, pos); }
    // 0 deleted, 1 not, 2 not: it (or a product that goes with it) belongs
    // to a paid order not delivered yet. Only the folder of a listed product
    // is taken.
    int32_t deleteProduct(const std::string& folder);
    bool hasWarningProducts() const;
    bool hasExpiredProducts() const;

    // ---- The program's operations ----
    // Empties the list and scans the kinds 2, 5 and 6.
    void Rescan();
    // Reads the folder's "product.dat" and adds it unless the folder is
    // listed; with replace a listed entry is read anew (after a save).
    void AddProduct(int classification, const std::string& folder, bool replace = false);
    void SetProductName(const std::string& folder, const std::string& name);
    // 1 deleted, 0 not. Only a six-digit folder right in its kind folder.
    int DeleteProduct(const std::string& folder, bool forced);
    void DeleteSameName(const std::string& name, const std::string& folder, int classification);
    // The folders DeleteSameName would delete.
    std::vector<std::string> SameNameFolders(const std::string& name, const std::string& folder,
                                             int classification) const;
    SavedProductPtr FindSameName(const std::string& name, const std::string& folder, int classification) const;
    // Whether the folder's product belongs to a paid order not delivered
    // yet: its folder stays as the lab charged it until then.
    bool IsPaidProduct(const std::string& folder) const;
    int FindByFolder(const std::string& folder, CSavedProduct& out) const;
    int FindByGuids(const std::string& productGuid, const std::string& packageGuid, CSavedProduct& out) const;
    std::string FindChildFolder(const std::string& productGuid, const std::string& packageGuid,
                                int classification, const std::string& productCode) const;
    void RemoveEntry(const std::string& folder);

    // Entries in set order (classification, then product id).
    const std::vector<SavedProductPtr>& Entries() const { return m_Entries; }
    std::vector<SavedProductPtr> ChildrenOf(const CSavedProduct& parent) const;
    // The cart shows the product or one of its children.
    bool IsInCart(const CSavedProduct& product) const;

private:
    int32_t CountTopLevel(int classification) const;
    ScriptObjectPtr GetTopLevel(int classification, int32_t pos) const;
    bool AnyDateDue(bool expiration) const;
    void ScanKind(int classification);
    SavedProductPtr FindEntry(const std::string& folder) const;
    // Reads a product folder into an entry; false when the file is not a
    // product of that kind.
    bool ReadEntry(int classification, const std::string& folder, CSavedProduct& out) const;
    void Insert(SavedProductPtr entry);
    bool IsInKindFolder(const std::string& folder, int classification) const;
    int DeleteProduct(const std::string& folder, bool forced, std::set<std::string>& visited);

    const ISavedProductsHost& m_Host;
    TodayClock m_Today;
    std::vector<SavedProductPtr> m_Entries;
};

} // namespace fw
