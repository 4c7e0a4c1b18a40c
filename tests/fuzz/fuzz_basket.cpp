// The basket file "basket.dat" as a copied or damaged file hands it over
// (plain, or scrambled when the first byte is odd): any file loads without
// harm; a saved basket loads and saves to the same bytes; nothing is
// written beside the basket folder. "{products}" in the input stands for a
// folder of real saved products, so that products are kept.

#include "catalogue/contentfiles.h"
#include "catalogue/proddef.h"
#include "core/shared/xmlfile.h"
#include "fuzz/fuzzcommon.h"
#include "ordering/basket.h"

#include <set>

namespace fs = std::filesystem;

namespace {

std::set<std::string> Entries(const fs::path& folder)
{
    std::set<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(folder, ec))
        names.insert(e.path().lexically_relative(folder).string());
    return names;
}

bool SameProducts(const fw::BasketProductSet& a, const fw::BasketProductSet& b)
{
    if (a.size() != b.size())
        return false;
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
        if (i->IsLess(*j) || j->IsLess(*i) || i->m_nQuantity != j->m_nQuantity || i->m_nPages != j->m_nPages ||
            i->m_strPath != j->m_strPath || i->m_strTitle != j->m_strTitle || i->m_dPrice != j->m_dPrice ||
            i->m_nPartial != j->m_nPartial || i->m_strParentGuid != j->m_strParentGuid)
            return false;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static fw::XmlPlatformScope xml;
    static const fs::path root = fwfuzz::TempFolder() / "basketrun";
    static const fs::path products = [] {
        fwfuzz::SilenceStdout();
        const fs::path p = fwfuzz::CleanFolder("basketrun/products");
        for (const char* name : {"Album/000001", "Card/000001"}) {
            fs::create_directories(p / name);
            fwfuzz::WriteFile(p / name / "product.dat", "<product><thumbnail>thumb.jpg</thumbnail></product>");
        }
        return p;
    }();
    static fw::CProdDefStore store;
    static const bool loaded = [] {
        const fs::path lab = FW_SAMPLE_LAB;
        store.SetLocation(fw::CContentFolders::InDataFolder(lab), false);
        FUZZ_CHECK(store.LoadFile(lab / "products.ini", false) == 0);
        return true;
    }();
    (void)loaded;
    if (size == 0)
        return 0;
    const bool scrambled = (data[0] & 1) != 0;
    std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
    for (size_t at; (at = text.find("{products}")) != std::string::npos;)
        text.replace(at, 10, products.string());

    const fs::path folder = fwfuzz::CleanFolder("basketrun/basket");
    const std::set<std::string> before = Entries(root);
    fwfuzz::WriteFile(folder / "basket.dat", scrambled ? fw::ScrambleText(text) : text);

    fw::CBasket basket;
    basket.SetFolder(folder.string());
    basket.SetScrambled(scrambled);
    basket.SetProdDef(&store);
    basket.SetLogger([](const std::string&) {});
    basket.Load();
    for (const fw::CBasketProduct& p : basket.Products())
        p.GetThumbnailPath(false);

    std::error_code ec;
    if (fs::exists(folder / "basket.dat", ec)) {
        // The first save writes what the file's code page holds (texts
        // outside it lose those characters, so keys may meet); from there a
        // basket reads back the same and writes the same bytes.
        auto reload = [&](fw::CBasket& next) {
            next.SetFolder(folder.string());
            next.SetScrambled(scrambled);
            next.SetProdDef(&store);
            next.SetLogger([](const std::string&) {});
            next.Load();
            FUZZ_CHECK(fs::exists(folder / "basket.dat", ec));
        };
        auto saved = [&](const fw::CBasket& from) {
            FUZZ_CHECK(from.Save() == 0);
            std::string bytes;
            FUZZ_CHECK(fw::ReadXmlFileBytes(folder / "basket.dat", scrambled, bytes));
            return bytes;
        };
        saved(basket);
        fw::CBasket second;
        reload(second);
        FUZZ_CHECK(second.Products().size() <= basket.Products().size());
        const std::string bytes = saved(second);
        fw::CBasket third;
        reload(third);
        FUZZ_CHECK(SameProducts(second.Products(), third.Products()));
        FUZZ_CHECK(third.GetActionCode() == second.GetActionCode());
        FUZZ_CHECK(saved(third) == bytes);
    }

    // Only the basket folder changed: the basket, or the file kept aside.
    std::set<std::string> after = Entries(root);
    for (const char* allowed : {"basket/basket.dat", "basket/basket.dat.bad"})
        after.erase(allowed);
    std::set<std::string> expected = before;
    expected.erase("basket/basket.dat");
    FUZZ_CHECK(after == expected);
    return 0;
}
