#pragma once
// An order to render: the sample lab's catalogue with a "render" 3 type
// added, a greeting card whose inner spread has a background file on its
// left page only, and a picture product whose frames are cut inside, partly
// outside and not at all, one picture twice.

#include "catalogue/contentfiles.h"
#include "catalogue/proddef.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "delivery/orderrender.h"
#include "edgepicture.h"
#include "ordering/basket.h"
#include "ordering/order.h"
#include "ordering/orderfixture.h"

#include <QColor>
#include <QImage>

#include <fstream>
#include <iterator>
#include <string>

namespace fwtest {

inline const char kPictureSetType[] = R"(
  <producttype>
    <id>90</id><classification>6</classification><productdescription>Picture set</productdescription>
    <productcode>SET-PIC</productcode><webprodcode>WEB-SET-PIC</webprodcode>
    <pagesperspread>1</pagesperspread><render>3</render>
    <widthpx>1240</widthpx><heightpx>1748</heightpx><width>105</width><height>148</height><highdpi>300</highdpi>
    <template><id>1</id><name>Three</name><theme>1</theme><position>1</position>
      <image><id>1</id><left>10</left><top>10</top><width>40</width><height>40</height><zindex>1</zindex></image>
      <image><id>2</id><left>55</left><top>10</top><width>40</width><height>40</height><zindex>1</zindex></image>
      <image><id>3</id><left>10</left><top>60</top><width>40</width><height>40</height><zindex>1</zindex></image>
      <image><id>4</id><left>55</left><top>60</top><width>40</width><height>40</height><zindex>1</zindex></image>
    </template>
    <spread><id>1</id><name>Sheet</name><theme>1</theme><templateleft>1</templateleft><position>1</position></spread>
  </producttype>
)";

inline std::string ReadBytes(const std::filesystem::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct RenderWorld {
    RenderWorld()
    {
        LabApp();
        const std::filesystem::path lab = LabFolder();
        std::string catalogue = ReadBytes(lab / "products.ini");
        catalogue.insert(catalogue.rfind("</productdefinitions>"), kPictureSetType);
        fw::WriteFileAtomically(dir / "products.ini", catalogue);
        store.SetLocation(fw::CContentFolders::InDataFolder(lab), false);
        store.LoadFile(dir / "products.ini", false);

        // The card: a cover page, then the inner spread whose left page has
        // a background file and whose right page has none.
        const std::filesystem::path card = dir / "Products" / "Card" / "000001";
        std::filesystem::create_directories(card);
        WriteEdgePicture(card / "000001.jpg", 600, 400, 0, 0);
        WriteProductFile(card, 6, 1,
                         {{1, {{1, 0, "", 0, {{"000001.jpg", 0, 0, 600, 400}}}}},
                          {2, {{2, 2, "bg_sand.jpg", 0, {}}, {2, 0, "", 0, {}}}}});
        basket.Put(MakeProduct(6, "CARD-A6", 1, card.string(), "card-guid"));

        // The picture set: one picture cut inside and partly outside, the
        // same cut twice, a PNG not cut at all.
        const std::filesystem::path set = dir / "Products" / "Card" / "000002";
        std::filesystem::create_directories(set);
        WriteEdgePicture(set / "000001.jpg", 400, 300, 100, 50);
        WriteEdgePicture(set / "000002.png", 200, 100, 0, 0);
        WriteProductFile(set, 6, 0,
                         {{1, {{1, 0, "", 0,
                                {{"000001.jpg", 100, 50, 300, 250},
                                 {"000001.jpg", 300, 200, 600, 500},
                                 {"000001.jpg", 100, 50, 300, 250},
                                 {"000002.png", 0, 0, 0, 0}}}}}});
        basket.Put(MakeProduct(6, "SET-PIC", 2, set.string(), "set-guid"));
        basket.SetScrambled(false);
        order.SetGuidSource([this] { return "guid-" + std::to_string(++guidCounter); });
    }

    // The job's settings for the order folder (made here).
    fw::CRenderJobSettings Settings()
    {
        std::filesystem::create_directories(folder);
        fw::CRenderJobSettings s;
        s.orderFolder = folder.string();
        s.pictureQuality = 90;
        s.pageQuality = 80;
        order.GetImagesInFolder(s.orderFolder, s.pictures);
        order.CopyImagesTo(s.crops);
        s.catalogue = store.Get();
        s.scrambledProducts = false;
        fw::BasketProductSet products;
        basket.GetOrderProducts(products);
        for (const fw::CBasketProduct& p : products) {
            const fw::CProdDefType* type = nullptr;
            if (fw::FindBasketProductType(*s.catalogue, p, type) != 0)
                type = nullptr;
            s.products.emplace_back(p, type);
        }
        return s;
    }

    int guidCounter = 0;
    TempDir dir;
    std::filesystem::path folder = dir / "order";
    fw::CProdDefStore store;
    fw::CBasket basket;
    FakeOrderHost host;
    fw::COrder order {basket, store, host};
};

} // namespace fwtest
