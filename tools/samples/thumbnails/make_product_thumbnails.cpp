// Writes the picture every saved sample product shows on the saved-products
// page: "thumbnail.jpg" of its folder, drawn by the program's own renderer as
// a save draws it. Run it after make_saved_products.py, which names the
// picture in each product:
//   make_product_thumbnails [samples/lab]

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "core/framewrightapp.h"
#include "core/shared/xmlfile.h"
#include "core/shared/xmlnode.h"
#include "spread/prodspreadthumb.h"
#include "spread/productthumbnail.h"

#include <QByteArray>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>

namespace fs = std::filesystem;

// Loads the lab's catalogue and effects, gathers the product folders below "Products", then takes
// each through the same steps: parse product.dat, look up the product type by code and
// classification, and render its spread to the file the product names. Setup failures end the run
// at once, while a failing product is reported on stderr and counted, so the rest still get their
// pictures.
int main(int argc, char** argv)
{
    // Must come before the application object, because Qt chooses its platform plugin when that is
    // constructed. A platform already set in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const fs::path lab = argc > 1 ? fs::path(argv[1]) : fs::path("samples") / "lab";
    fw::CFramewrightApp app(argc, argv);
    if (app.LoadProgramFolder(lab) != 0) {
        std::fprintf(stderr, "%s is no lab folder\n", lab.c_str());
        return 1;
    }
    fw::XmlPlatformScope xml;
    const fw::CContentFolders content = fw::CContentFolders::InDataFolder(lab);
    fw::CProdDef catalogue;
    catalogue.SetLocation(content, false);
    fw::CEffectLibStore effects;
    effects.SetLocation(content, false);
    if (catalogue.LoadFile(lab / "products.ini", false) != 0 || effects.LoadFile(lab / "effects.ini", false) != 0) {
        std::fprintf(stderr, "the catalogue of %s cannot be read\n", lab.c_str());
        return 1;
    }
    // Hands over the address of a local, so effects must outlive all drawing; the pointer is reset
    // before main returns.
    fw::CProdSpreadThumb::SetEffectLibrary(&effects);
    fw::CProdSpreadThumb renderer;
    renderer.SetContentFolders(content);

    // In name order, so that a run writes the same files.
    std::set<fs::path> folders;
    // Looks exactly two levels down, as in Products/kind/product, and the set does the sorting,
    // since directory_iterator gives no fixed order.
    for (const auto& kind : fs::directory_iterator(lab / "Products"))
        if (kind.is_directory())
            for (const auto& product : fs::directory_iterator(kind.path()))
                if (fs::exists(product.path() / "product.dat"))
                    folders.insert(product.path());
    int failed = 0;
    for (const fs::path& folder : folders) {
        std::unique_ptr<fw::CXmlNode> root;
        if (fw::LoadXmlFile(folder / "product.dat", root) != 0 || !root) {
            std::fprintf(stderr, "%s: product.dat cannot be read\n", folder.c_str());
            ++failed;
            continue;
        }
        const std::string name = root->GetChildText("thumbnail");
        // A product that names no picture is skipped without counting as failed.
        if (name.empty())
            continue;
        const fw::CProdDefType* type = nullptr;
        const fw::CXmlNode* spread = root->FindChild("spread");
        // The order matters: type is dereferenced only once the lookup has returned 0 and set it.
        if (catalogue.FindProductType(root->GetChildText("productcode"), root->GetChildInt("classification"), type) !=
                0 ||
            !type || !fw::WriteProductThumbnail(renderer, *type, folder.string(), spread, (folder / name).string()) ||
            !fs::exists(folder / name)) {
            std::fprintf(stderr, "%s: no picture\n", folder.c_str());
            ++failed;
            continue;
        }
        std::printf("%s\n", (folder / name).c_str());
    }
    fw::CProdSpreadThumb::SetEffectLibrary(nullptr);
    // One failed product is enough for exit code 1, even when others were written.
    return failed == 0 ? 0 : 1;
}
