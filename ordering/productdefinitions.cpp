/*
 * Gives scripts a read-only picture of the product catalogue and of the product being designed.
 * Build copies what the pages need out of the catalogue into shared objects, including picture
 * paths and sizes looked up on disk, and the getters then answer from those copies. The
 * current-product object works the other way: it stores no values and asks its source on each
 * call, first the open view, then for some values the settings. Scripts come in through Invoke,
 * whose slot numbers follow the order of the member tables.
 */
#include "ordering/productdefinitions.h"

#include "catalogue/contentfiles.h"
#include "core/imagefile.h"
#include "core/shared/xmlnode.h"

#include <system_error>

namespace fw {

namespace fs = std::filesystem;

void ResolveCatalogueImage(const fs::path& folder, const std::string& name, std::string& path, int32_t& width,
                           int32_t& height)
{
    // The results are emptied first and filled only after the last check, so each early return
    // leaves "" and 0 x 0, never a path without its size.
    path.clear();
    width = height = 0;
    if (folder.empty() || name.empty())
        return;
    // The name comes from the lab's catalogue: it stays inside its folder.
    const fs::path file = MakeContentPath(folder, name);
    // With an error code is_regular_file does not throw; a file that cannot be examined counts as
    // missing.
    std::error_code ec;
    if (file.empty() || !fs::is_regular_file(file, ec))
        return;
    // The colour count is there because the call asks for it; it is not passed on.
    int w = 0, h = 0, colors = 0;
    if (GetImageFileInfo(file.string(), w, h, colors) != 0)
        return;
    path = file.string();
    width = w;
    height = h;
}

// The position counts in the order Build filled the list, which is the catalogue's display order
// and not the index in its own array.
std::shared_ptr<CPredefinedProductObject> CProductTypeObject::getPredefinedProduct(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_PredefinedProducts.size())
        return nullptr;
    return m_PredefinedProducts[static_cast<size_t>(pos)];
}

void CProductDefinitions::Build(const CProdDef& catalogue)
{
    // The new list is built aside and moved in at the end, so the old one stays in place if
    // anything throws on the way.
    std::vector<std::shared_ptr<CProductTypeObject>> types;
    const CContentFolders& folders = catalogue.Folders();
    for (int i = 0; i < catalogue.GetProductTypeCount(); ++i) {
        const CProdDefType* type = catalogue.GetProductTypeAt(i);
        // A missing type takes no place in the list, so positions here can be lower than the
        // catalogue's index.
        if (!type)
            continue;
        auto object = std::make_shared<CProductTypeObject>();
        // The values are copied, so the object no longer depends on the catalogue once it is
        // built.
        object->m_nId = type->m_id.m_value;
        object->m_nClassification = type->m_classification.m_value;
        object->m_strProductCode = type->m_productCode.m_value;
        object->m_strTitle = type->m_productTitle.m_value;
        // The picture is looked up now and not when a page asks, so one that arrives later shows
        // up after the next Build.
        ResolveCatalogueImage(folders.productTypes, type->m_largeImage.m_value, object->m_strLargeImagePath,
                              object->m_nLargeWidth, object->m_nLargeHeight);
        ResolveCatalogueImage(folders.productTypes, type->m_smallImage.m_value, object->m_strSmallImagePath,
                              object->m_nSmallWidth, object->m_nSmallHeight);
        std::vector<int> order;
        type->GetPredefProdIndicesByPosition(order);
        for (int index : order) {
            // The indices come from a separate position list, so each is checked against the array
            // before it is used.
            if (index < 0 || static_cast<size_t>(index) >= type->m_predefProds.size())
                continue;
            const CProdDefPredefProd& pp = type->m_predefProds[static_cast<size_t>(index)];
            auto predefined = std::make_shared<CPredefinedProductObject>();
            predefined->m_nId = pp.m_id.m_value;
            predefined->m_nTheme = pp.m_theme.m_value;
            predefined->m_strTitle = pp.m_title.m_value;
            // Previews lie in a folder of their own, apart from the product type pictures above.
            ResolveCatalogueImage(folders.predefProds, pp.m_previewImage.m_value,
                                  predefined->m_strPreviewImagePath, predefined->m_nPreviewWidth,
                                  predefined->m_nPreviewHeight);
            object->m_PredefinedProducts.push_back(std::move(predefined));
        }
        types.push_back(std::move(object));
    }
    // This lets go of the old objects; one that a page still holds lives on through its own
    // handle.
    m_ProductTypes = std::move(types);
}

// A position is good until the next Build, while the handle returned stays usable after it.
std::shared_ptr<CProductTypeObject> CProductDefinitions::getProductType(int32_t pos) const
{
    if (pos < 0 || static_cast<size_t>(pos) >= m_ProductTypes.size())
        return nullptr;
    return m_ProductTypes[static_cast<size_t>(pos)];
}

std::shared_ptr<CProductTypeObject> CProductDefinitions::getProductTypeByProductCode(const std::string& code) const
{
    // The comparison is exact, upper and lower case included. When types share a code, the later
    // ones can be reached by position only.
    for (const auto& type : m_ProductTypes)
        if (type->m_strProductCode == code)
            return type;
    return nullptr;
}

int32_t CCurrentProduct::SettingClassification() const
{
    // The setting is text; it serves as the fallback of classification() and as part of the key in
    // title().
    return XmlTextToInt(m_Source.GetProductSetting("product_classification"));
}

std::string CCurrentProduct::title() const
{
    // An open view wins over the settings, which are consulted only when there is none.
    if (const IProductViewInfo* view = m_Source.GetCurrentProductView())
        return view->GetProductTypeTitle();
    // Holding the handle keeps the catalogue, and with it the type pointer found below, alive
    // until the title has been copied out.
    const std::shared_ptr<const CProdDef> catalogue = m_Source.GetProductCatalogue();
    const CProdDefType* type = nullptr;
    // Code and classification are looked up together. No catalogue, a failed search and a null
    // type all end in an empty title.
    if (!catalogue ||
        catalogue->FindProductType(m_Source.GetProductSetting("productcode"), SettingClassification(), type) != 0 ||
        !type)
        return {};
    return type->m_productTitle.m_value;
}

std::string CCurrentProduct::name() const
{
    const IProductViewInfo* view = m_Source.GetCurrentProductView();
    // Unlike title(), the name has no fallback in the settings and is empty without a view.
    return view ? view->GetProductName() : std::string();
}

int32_t CCurrentProduct::saveStatus() const
{
    const IProductViewInfo* view = m_Source.GetCurrentProductView();
    // Without a view the answer is a fixed 1, not 0.
    return view ? view->GetProductSaveStatus() : 1;
}

int32_t CCurrentProduct::classification() const
{
    const IProductViewInfo* view = m_Source.GetCurrentProductView();
    return view ? view->GetProductTypeClassification() : SettingClassification();
}

namespace {

using enum ScriptType;
constexpr ScriptKind M = ScriptKind::Method;
constexpr ScriptKind P = ScriptKind::PropertyGet;

// The order here is a contract with Invoke: entry n answers to case n, so a new member needs its
// case at the same number. The same holds for the tables below.
constexpr ScriptMember kPredefinedProductMembers[] = {
    {"id", P, {}, Long},
    {"theme", P, {}, Long},
    {"title", P, {}, Text},
    {"previewImagePath", P, {}, Text},
    {"previewImageWidth", P, {}, Long},
    {"previewImageHeight", P, {}, Long},
};

// Slots 0 to 10 are properties; the one method follows at 11.
constexpr ScriptMember kProductTypeMembers[] = {
    {"id", P, {}, Long},
    {"classification", P, {}, Long},
    {"productcode", P, {}, Text},
    {"title", P, {}, Text},
    {"largeImagePath", P, {}, Text},
    {"largeImageWidth", P, {}, Long},
    {"largeImageHeight", P, {}, Long},
    {"smallImagePath", P, {}, Text},
    {"smallImageWidth", P, {}, Long},
    {"smallImageHeight", P, {}, Long},
    {"numPredefinedProducts", P, {}, Long},
    ReadingMethod("getPredefinedProduct", {Long}, Object),
};

constexpr ScriptMember kProductDefinitionsMembers[] = {
    {"numProductTypes", P, {}, Long},
    ReadingMethod("getProductType", {Long}, Object),
    ReadingMethod("getProductTypeByProductCode", {Text}, Object),
};

constexpr ScriptMember kCurrentProductMembers[] = {
    {"title", P, {}, Text},
    {"name", P, {}, Text},
    {"saveStatus", P, {}, Long},
    {"classification", P, {}, Long},
};

int32_t LongArg(std::span<const CScriptValue> args)
{
    // A missing argument counts as 0, so getProductType called without one returns the first
    // product type.
    return args.empty() ? 0 : args[0].ToLong();
}

} // namespace

// The tables last as long as the program, so what Members returns stays valid without any object.
ScriptMembers CPredefinedProductObject::Members() { return kPredefinedProductMembers; }
ScriptMembers CProductTypeObject::Members() { return kProductTypeMembers; }
ScriptMembers CProductDefinitions::Members() { return kProductDefinitionsMembers; }
ScriptMembers CCurrentProduct::Members() { return kCurrentProductMembers; }

CScriptValue CPredefinedProductObject::Invoke(size_t slot, std::span<const CScriptValue>)
{
    switch (slot) {
    case 0: return id();
    case 1: return theme();
    case 2: return title();
    case 3: return previewImagePath();
    case 4: return previewImageWidth();
    case 5: return previewImageHeight();
    // A slot outside the table gives an empty value instead of an error.
    default: return {};
    }
}

CScriptValue CProductTypeObject::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: return id();
    case 1: return classification();
    case 2: return productcode();
    case 3: return title();
    case 4: return largeImagePath();
    case 5: return largeImageWidth();
    case 6: return largeImageHeight();
    case 7: return smallImagePath();
    case 8: return smallImageWidth();
    case 9: return smallImageHeight();
    case 10: return numPredefinedProducts();
    // A position out of range comes back as a null object, which the page has to test for.
    case 11: return getPredefinedProduct(LongArg(args));
    default: return {};
    }
}

CScriptValue CProductDefinitions::Invoke(size_t slot, std::span<const CScriptValue> args)
{
    switch (slot) {
    case 0: return numProductTypes();
    case 1: return getProductType(LongArg(args));
    // Without an argument the search runs with an empty code.
    case 2: return getProductTypeByProductCode(args.empty() ? std::string() : args[0].ToText());
    default: return {};
    }
}

CScriptValue CCurrentProduct::Invoke(size_t slot, std::span<const CScriptValue>)
{
    // The values are fetched anew at each call, so two reads in a row can differ when the view
    // changes between them.
    switch (slot) {
    case 0: return title();
    case 1: return name();
    case 2: return saveStatus();
    case 3: return classification();
    default: return {};
    }
}

} // namespace fw
