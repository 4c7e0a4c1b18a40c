#pragma once
// The cart as the cart page sees it: the basket grouped into items (a
// product with its linked children, or products of one kind the catalogue
// groups), with quantities, removal, the action code, the minimum
// quantities and the online price calculation. Items are rebuilt only when
// the page asks (initShoppingCart); the page's changes go to the basket and
// the items alike.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/proddef.h"

#include "ordering/basket.h"
#include "ordering/scriptobject.h"

namespace fw {

class COrderCalculation;

// What the cart needs of the document.
class ICartDocument {
public:
    virtual ~ICartDocument() = default;
    virtual CBasket& GetCartBasket() = 0;
    // The current catalogue; never null.
    virtual std::shared_ptr<const CProdDef> GetCartCatalogue() const = 0;
    // Whether product files are scrambled ("ENCRYPT_PROD_XML").
    virtual bool AreProductFilesScrambled() const = 0;
    // The online price calculation: 1 when a result was read, else 0.
    virtual int CalculateCartOnline() = 0;
    // The same without holding up the caller: done gets the result later, on
    // the caller's thread. By default at once.
    virtual void CalculateCartOnlineLater(std::function<void(int)> done) { done(CalculateCartOnline()); }
    virtual std::shared_ptr<COrderCalculation> GetCartCalculation() = 0;
    // The application's named values.
    virtual void SetCartSetting(const std::string& name, const std::string& value) = 0;
    // A language text; "" when the document has none.
    virtual std::string GetCartText(const std::string& key) const
    {
        (void)key;
        return {};
    }
};

class CShoppingCart : public IScriptObject {
public:
    // The catalogue values an entry needs, read when it is made.
    struct Entry {
        CBasketProduct product;
        int32_t classification = 0;
        int32_t minQuantity = 0;
        int32_t minPages = 0;
        int32_t groupByCode = 0;
        std::string webProductCode;
    };
    using Item = std::vector<Entry>;

    explicit CShoppingCart(ICartDocument& document) : m_Document(document) {}

    void ClearItems() { m_Items.clear(); }
    // Items from the basket: leads first, then children, basket order. The
    // basket is first brought up to the saved products (UpdateBasket).
    void Rebuild();
    // Check-out's test: false for an empty cart or any item under its minimum.
    bool AreMinimumQuantitiesMet() const;

    // Brings the basket up to what is saved now: each designed product's
    // name and page count from its product file, and the obliged lines
    // (a linked product without pictures) of a product that lacks them,
    // however it came into the basket. Saves the basket when it changed.
    void UpdateBasket();
    // The ordered products saved since Into the cart checked them; they are
    // checked again before check-out.
    std::vector<CBasketProduct> GetUncheckedProducts() const;
    // Check-out's second test: no ordered product changed since its checks.
    bool AreChangedProductsChecked() const { return GetUncheckedProducts().empty(); }
    // Makes Into the cart's checks again for every product changed since,
    // asking the customer as Into the cart does; done(true) when all may be
    // ordered (their checks are then recorded), false at the first refusal
    // or No.
    void CheckChangedProducts(std::function<void(bool)> done);

    // ---- The page's members -------------------------------------------------
    int32_t getNumItems() const { return static_cast<int32_t>(m_Items.size()); }
    int32_t getNumProducts(int32_t item) const;
    int32_t getClassification(int32_t item, int32_t prod) const;
    std::string getFolder(int32_t item, int32_t prod) const;
    std::string getThumbpath(int32_t item, int32_t prod) const;
    std::string getMTime(int32_t item, int32_t prod) const;
    std::string getName(int32_t item, int32_t prod) const;
    std::string getTitle(int32_t item, int32_t prod) const;
    std::string getProductGuid(int32_t item, int32_t prod) const;
    int32_t getQuantity(int32_t item, int32_t prod) const;
    int32_t getMinimumQuantity(int32_t item, int32_t prod) const;
    // The least number of pages the lab makes (and charges) of the product's
    // type; 0 when it sets none.
    int32_t getMinimumPages(int32_t item, int32_t prod) const;
    int32_t getPages(int32_t item, int32_t prod) const;
    // 0 when set; 1 when nothing is addressed, the quantity is below 1 or
    // the entry is a linked one (it follows its lead).
    int32_t setQuantity(int32_t item, int32_t prod, int32_t quantity);
    bool hasObligedChildren(int32_t item) const;
    // 0 when removed; 1 when nothing is addressed or an obliged child would
    // be removed alone.
    int32_t removeProduct(int32_t item, int32_t prod);
    std::string getActionCode() const;
    int32_t setActionCode(const std::string& code);
    bool checkMinimumQuantity(int32_t item, int32_t prod) const;
    // Whether the entry is a line the lab adds with the item's lead (an
    // obliged product without pictures, such as a gift bag): it follows
    // the lead's quantity and is not set alone.
    bool isLinkedProduct(int32_t item, int32_t prod) const;
    bool calculatePrices();
    std::shared_ptr<COrderCalculation> calculatedPriceResponse() { return m_Document.GetCartCalculation(); }

    // The page's table: 20 members.
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CShoppingCart"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;
    // calculatePrices answers when the lab has, checkChangedProducts when
    // the customer has.
    void InvokeLater(size_t slot, std::span<const CScriptValue> args, ScriptReply reply) override;

    const std::vector<Item>& Items() const { return m_Items; }

private:
    void AddEntry(const CBasketProduct& product, const CProdDef& catalogue);
    const Entry* At(int32_t item, int32_t prod) const;
    const Item* ItemAt(int32_t item) const;
    // 0 when the item's lead has children, else the entry's "groupbycode".
    int32_t GroupKind(const Item& item, const Entry& entry) const;

    ICartDocument& m_Document;
    std::vector<Item> m_Items;
};

} // namespace fw
