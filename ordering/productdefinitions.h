#pragma once
// The product pages' read-only view of the catalogue: its product types with
// their pictures and predefined products, rebuilt from each catalogue that
// is loaded; and the product the customer is designing now. Objects handed
// to the pages are shared handles, so one kept across a rebuild stays whole.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "catalogue/proddef.h"
#include "ordering/scriptobject.h"

namespace fw {

class CPredefinedProductObject : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CPredefinedProductObject"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    int32_t id() const { return m_nId; }
    int32_t theme() const { return m_nTheme; }
    std::string title() const { return m_strTitle; }
    std::string previewImagePath() const { return m_strPreviewImagePath; }
    int32_t previewImageWidth() const { return m_nPreviewWidth; }
    int32_t previewImageHeight() const { return m_nPreviewHeight; }

    int32_t m_nId = 0;
    int32_t m_nTheme = 0;
    int32_t m_nPreviewWidth = 0;
    int32_t m_nPreviewHeight = 0;
    std::string m_strTitle;
    std::string m_strPreviewImagePath;
};

class CProductTypeObject : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CProductTypeObject"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    int32_t id() const { return m_nId; }
    int32_t classification() const { return m_nClassification; }
    std::string productcode() const { return m_strProductCode; }
    std::string title() const { return m_strTitle; }
    std::string largeImagePath() const { return m_strLargeImagePath; }
    int32_t largeImageWidth() const { return m_nLargeWidth; }
    int32_t largeImageHeight() const { return m_nLargeHeight; }
    std::string smallImagePath() const { return m_strSmallImagePath; }
    int32_t smallImageWidth() const { return m_nSmallWidth; }
    int32_t smallImageHeight() const { return m_nSmallHeight; }
    int32_t numPredefinedProducts() const { return static_cast<int32_t>(m_PredefinedProducts.size()); }
    // Null outside 0 .. count - 1.
    std::shared_ptr<CPredefinedProductObject> getPredefinedProduct(int32_t pos) const;

    int32_t m_nId = 0;
    int32_t m_nClassification = 0;
    int32_t m_nLargeWidth = 0;
    int32_t m_nLargeHeight = 0;
    int32_t m_nSmallWidth = 0;
    int32_t m_nSmallHeight = 0;
    std::string m_strProductCode;
    std::string m_strTitle;
    std::string m_strLargeImagePath;
    std::string m_strSmallImagePath;
    std::vector<std::shared_ptr<CPredefinedProductObject>> m_PredefinedProducts;
};

// A picture of the catalogue: its path and pixel size when the name is
// plain and the file is there and readable; "" and 0 x 0 otherwise (not
// downloaded yet).
void ResolveCatalogueImage(const std::filesystem::path& folder, const std::string& name, std::string& path,
                           int32_t& width, int32_t& height);

class CProductDefinitions : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CProductDefinitions"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    // Replaces the list with one object per product type, in catalogue order.
    void Build(const CProdDef& catalogue);

    int32_t numProductTypes() const { return static_cast<int32_t>(m_ProductTypes.size()); }
    std::shared_ptr<CProductTypeObject> getProductType(int32_t pos) const;
    // The first with exactly that code; null when none.
    std::shared_ptr<CProductTypeObject> getProductTypeByProductCode(const std::string& code) const;

private:
    std::vector<std::shared_ptr<CProductTypeObject>> m_ProductTypes;
};

// What the current-product object reads of a product designer view; the
// product base view implements it.
class IProductViewInfo {
public:
    virtual ~IProductViewInfo() = default;
    // "producttitle" of the view's product type.
    virtual std::string GetProductTypeTitle() const = 0;
    virtual std::string GetProductName() const = 0;
    virtual int32_t GetProductSaveStatus() const = 0;
    // "classification" of the view's product type.
    virtual int32_t GetProductTypeClassification() const = 0;
};

// Where the current-product object looks.
class ICurrentProductSource {
public:
    virtual ~ICurrentProductSource() = default;
    // The product view current in the main area, else the frame's cached
    // one; null when neither exists.
    virtual const IProductViewInfo* GetCurrentProductView() const = 0;
    virtual std::string GetProductSetting(const std::string& name) const = 0;
    virtual std::shared_ptr<const CProdDef> GetProductCatalogue() const = 0;
};

class CCurrentProduct : public IScriptObject {
public:
    static ScriptMembers Members();
    std::string_view GetScriptClassName() const override { return "CCurrentProduct"; }
    ScriptMembers GetScriptMembers() const override { return Members(); }
    CScriptValue Invoke(size_t slot, std::span<const CScriptValue> args) override;

    explicit CCurrentProduct(const ICurrentProductSource& source) : m_Source(source) {}

    std::string title() const;
    std::string name() const;
    int32_t saveStatus() const;
    int32_t classification() const;

private:
    int32_t SettingClassification() const;

    const ICurrentProductSource& m_Source;
};

} // namespace fw
