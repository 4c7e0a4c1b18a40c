/*
 * Builds a throwaway catalogue, basket and saved products that order code can work on. OrderWorld
 * writes the catalogue text into its temporary folder, loads it into the store and then ties the
 * basket to both. A test describes pages with the Fixture structs, has WriteProductFile save them
 * as product.dat in a folder from OrderWorld::Folder, and puts a MakeProduct entry with that same
 * path in the basket. FakeOrderHost answers configuration and customer questions from maps and
 * collects log texts.
 */
#pragma once
// A small catalogue and saved products for the ordering tests: an album
// type with two constellations, a card, a kind-9 type, a picture product
// ("render" 3) and a print; product files written plain.

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "catalogue/proddef.h"
#include "common/tempdir.h"
#include "core/shared/atomicfile.h"
#include "core/shared/xmlfile.h"
#include "ordering/basket.h"
#include "ordering/order.h"

namespace fwtest {

// Types 2, 4 and 5 share classification 6, so the product code is needed to tell them apart. In
// type 1 the first constellation has no web code of its own, while the second has WEB-ALB-SOFT.
// Types 3 and 6 have no spreads. As this is a raw string, hr\bg holds one plain backslash.
inline const char kOrderCatalogue[] = R"(<?xml version="1.0" encoding="UTF-8"?>
<productdefinitions>
  <version>3</version>
  <highresbackgroundfolder>hr\bg</highresbackgroundfolder>
  <exporttime>20240601120000</exporttime>
  <producttype>
    <id>1</id><classification>2</classification><productcode>ALB</productcode><webprodcode>WEB-ALB</webprodcode>
    <pagesperspread>2</pagesperspread><render>1</render>
    <option1><code>COVER</code><value>Hard cover</value></option1>
    <option2><code>GLOSS</code><value>Glossy pages</value></option2>
    <spread><id>1</id><name>Cover</name><iscover>1</iscover></spread>
    <spread><id>2</id><name>Inner</name></spread>
    <background><id>1</id><name>White</name><filename>bg_white.png</filename></background>
    <constellation><id>1</id><description>Hard cover</description><param1>binding=glued</param1><param3>x</param3><option1>1</option1><option2>1</option2></constellation>
    <constellation><id>2</id><description>Soft cover</description><webprodcode>WEB-ALB-SOFT</webprodcode></constellation>
    <predefprod><id>1</id><classification>2</classification><producttype>1</producttype><name>Summer album</name></predefprod>
  </producttype>
  <producttype>
    <id>2</id><classification>6</classification><productcode>CARD</productcode><webprodcode>WEB-CARD</webprodcode>
    <pagesperspread>2</pagesperspread><render>1</render>
    <spread><id>1</id><name>Front</name><iscover>1</iscover></spread>
    <spread><id>2</id><name>Inside</name></spread>
  </producttype>
  <producttype>
    <id>3</id><classification>9</classification><productcode>BOX</productcode><webprodcode>WEB-BOX</webprodcode>
  </producttype>
  <producttype>
    <id>4</id><classification>6</classification><productcode>CANVAS</productcode><webprodcode>WEB-CANVAS</webprodcode>
    <render>3</render>
    <spread><id>1</id><name>Canvas</name></spread>
  </producttype>
  <producttype>
    <id>5</id><classification>6</classification><productcode>POSTER</productcode><webprodcode>WEB-POSTER</webprodcode>
    <render>0</render>
    <spread><id>1</id><name>Poster</name></spread>
  </producttype>
  <producttype>
    <id>6</id><classification>1</classification><productcode>PRINT</productcode><webprodcode>WEB-PRINT</webprodcode>
    <render>0</render>
  </producttype>
</productdefinitions>
)";

// One page of a saved product: a template (0 for none), a background and
// its photos (file name and crop).
struct FixturePhoto {
    std::string file;
    int left = 0, top = 0, right = 100, bottom = 100;
};
struct FixturePage {
    // Zero is written as 0, whereas a negative number leaves the templateid element out.
    int templateId = 1;
    int background = 0;
    std::string backgroundFile;
    int backgroundIsMask = 0;
    std::vector<FixturePhoto> photos;
};
struct FixtureSpread {
    // The default 2 is the inner spread of types 1 and 2; types 4 and 5 have just spread 1, so
    // give 1 for those.
    int spreadId = 2;
    std::vector<FixturePage> pages;
};

// Nests the parts as product, spread, page and photo, in the order given, and saves the tree as
// product.dat, creating missing parent folders. The file name is fixed, so a folder holds one
// product.
inline void WriteProductFile(const std::filesystem::path& folder, int classification, int predefProdId,
                             const std::vector<FixtureSpread>& spreads)
{
    std::filesystem::create_directories(folder);
    fw::CXmlNode root("product");
    root.AddChildInt("classification", classification);
    root.AddChildInt("predefprodid", predefProdId);
    root.AddTextChild("thumbnail", "thumb.jpg");
    for (const FixtureSpread& s : spreads) {
        fw::CXmlNode* spread = root.AddChild("spread");
        spread->AddChildInt("spreadid", s.spreadId);
        for (const FixturePage& p : s.pages) {
            fw::CXmlNode* page = spread->AddChild("page");
            if (p.templateId >= 0)
                page->AddChildInt("templateid", p.templateId);
            page->AddChildInt("background", p.background);
            page->AddChildInt("backgroundismask", p.backgroundIsMask);
            page->AddTextChild("backgroundfilename", p.backgroundFile);
            for (const FixturePhoto& ph : p.photos) {
                fw::CXmlNode* photo = page->AddChild("photo");
                photo->AddTextChild("filename", ph.file);
                photo->AddChildInt("viewleft", ph.left);
                photo->AddChildInt("viewtop", ph.top);
                photo->AddChildInt("viewright", ph.right);
                photo->AddChildInt("viewbottom", ph.bottom);
            }
        }
    }
    fw::SaveXmlFileLatin1(folder / "product.dat", &root, false);
}

// Fills in a basket entry without touching the disk; path has to name the folder where the product
// file is written. The id need not be the catalogue's: the calculation test gives CARD the id 1,
// though that type has id 2. Constellation 0 matches neither of the album's two, numbered 1 and 2.
inline fw::CBasketProduct MakeProduct(int classification, const std::string& code, int id, const std::string& path,
                                      const std::string& guid, int constellation = 0)
{
    fw::CBasketProduct p;
    p.m_nClassification = classification;
    p.m_strProductCode = code;
    p.m_nProductId = id;
    p.m_strPath = path;
    p.m_strProductGuid = guid;
    p.m_nConstellation = constellation;
    p.m_nQuantity = 1;
    return p;
}

class FakeOrderHost : public fw::IOrderHost {
public:
    std::string GetOrderConfigValue(std::string_view key) const override
    {
        // The map compares std::string keys, so the view is copied into one for the lookup; an
        // unknown key gives an empty text.
        auto it = config.find(std::string(key));
        return it == config.end() ? std::string() : it->second;
    }
    std::string GetCustomerValue(std::string_view name) const override
    {
        auto it = customer.find(std::string(name));
        return it == customer.end() ? std::string() : it->second;
    }
    void LogOrder(const std::string& text) const override { log.push_back(text); }

    std::map<std::string, std::string> config {{"ENCRYPT_PROD_XML", "no"}, {"PROGVERSION", "7.1"}};
    std::map<std::string, std::string> customer;
    // Mutable, since LogOrder is const and still has to append.
    mutable std::vector<std::string> log;
};

// The fixture catalogue in a store, and a folder for saved products.
struct OrderWorld {
    // The catalogue has to be on disk before LoadFile, and the basket is attached last, with the
    // temporary folder itself as its folder.
    OrderWorld()
    {
        fw::WriteFileAtomically(dir / "products.ini", kOrderCatalogue);
        store.LoadFile(dir / "products.ini", false);
        Attach(basket, dir.path().string());
    }
    // A basket of this world's catalogue in folder, written in the clear.
    void Attach(fw::CBasket& b, const std::string& folder) const
    {
        b.SetFolder(folder);
        b.SetScrambled(false);
        // The basket is given the address of this world's store, so the world has to stay alive
        // while b is used.
        b.SetProdDef(&store);
    }
    std::string Folder(const std::string& name) const { return (dir / name).string(); }
    // A picture file in the product folder.
    void Picture(const std::string& folder, const std::string& name) const
    {
        // The content is the four letters jpeg, not a decodable image, so this serves where the
        // file's existence or bytes matter and not its size in pixels.
        std::filesystem::create_directories(dir / folder);
        fw::WriteFileAtomically(dir / folder / name, "jpeg");
    }

    // First member, hence destroyed last: the folder is still there while the basket and store go.
    TempDir dir;
    fw::CProdDefStore store;
    fw::CBasket basket;
    FakeOrderHost host;
};

} // namespace fwtest
