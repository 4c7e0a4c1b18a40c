#pragma once
// A spread window on the sample album: the free-layout predefined album
// (kind "free", one "style" page), spreads written as the product file
// holds them, and photos made on the fly in a temporary folder.

#include "common/labcatalogue.h"
#include "common/messagereceiver.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/shared/xmlnode.h"
#include "spread/prodspreadstate.h"
#include "catalogue/effectlib.h"
#include "catalogue/symbollib.h"
#include "spread/prodspreadthumb.h"
#include "spread/windows/fakeview.h"
#include "spread/windows/prodpict.h"
#include "spread/windows/prodspread.h"
#include "spread/windows/prodspreadcontainer.h"
#include "spread/spreadxml.h"
#include "spread/windows/prodtext.h"

#include <QCoreApplication>
#include <QImage>

#include <filesystem>
#include <memory>
#include <string>

namespace fwtest {

// Exposes the window's timer handler so tests fire timers without waiting.
class TestSpread : public fw::CProdSpread {
public:
    using fw::CProdSpread::OnTimer;
};

// A "spread" element: spread definition, predefined spread, and per page
// its predefined page, template and background.
struct PageSpec {
    int predefPage = 2;
    int templateId = 5;
    int background = 1;
};

inline std::unique_ptr<fw::CXmlNode> MakeSpreadNode(int spreadId, int predefSpread, std::initializer_list<PageSpec> pages)
{
    auto spread = std::make_unique<fw::CXmlNode>("spread");
    spread->AddChildInt("spreadid", spreadId);
    spread->AddChildInt("predefspreadid", predefSpread);
    for (const PageSpec& p : pages) {
        fw::CXmlNode* page = spread->AddChild("page");
        page->AddChildInt("predefpageid", p.predefPage);
        page->AddChildInt("templateid", p.templateId);
        page->AddChildInt("background", p.background);
    }
    return spread;
}

// A photo element on a page node: the file, its view (whole picture when
// the right edge is 0).
inline fw::CXmlNode* AddPhoto(fw::CXmlNode* page, int id, const std::string& file, int w = 0, int h = 0)
{
    fw::CXmlNode* photo = page->AddChild("photo");
    photo->AddChildInt("id", id);
    photo->AddChildInt("orgid", id);
    photo->AddTextChild("filename", file);
    photo->AddTextChild("originalfilename", file);
    photo->AddChildInt("viewleft", 0);
    photo->AddChildInt("viewtop", 0);
    photo->AddChildInt("viewright", w);
    photo->AddChildInt("viewbottom", h);
    return photo;
}

inline fw::CXmlNode* AddText(fw::CXmlNode* page, int id, const std::string& text)
{
    fw::CXmlNode* node = page->AddChild("text");
    node->AddChildInt("id", id);
    node->AddChildInt("orgid", id);
    fw::CXmlNode* state = node->AddChild("state");
    state->AddTextChild("text", text);
    state->AddTextChild("fontfamily", "Verdana");
    state->AddTextChild("fontsize", "10.50");
    state->AddTextChild("fontcolor", "204a87");
    state->AddChildInt("bold", 1);
    state->AddTextChild("halign", "2");
    state->AddTextChild("valign", "bottom");
    state->AddChildInt("phwidth", 170);
    state->AddChildInt("phheight", 25);
    return node;
}

// A JPEG of one colour (with a darker left half so views can be probed).
inline std::string MakePhoto(const std::filesystem::path& path, int w, int h, QColor colour)
{
    std::filesystem::create_directories(path.parent_path());
    QImage image(w, h, QImage::Format_RGB32);
    image.fill(colour);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w / 2; ++x)
            image.setPixelColor(x, y, colour.darker(150));
    image.save(QString::fromStdString(path.string()), "JPEG", 95);
    return path.string();
}

// The sample's symbol and effect libraries, as the document hands them over.
inline fw::CEffectLibStore& LabEffects()
{
    static fw::CEffectLibStore store;
    static const bool loaded = [] {
        store.SetLocation(fw::CContentFolders::InDataFolder(LabFolder()), false);
        return store.LoadFile(LabFolder() / "effects.ini", false) == 0;
    }();
    EXPECT_TRUE(loaded);
    return store;
}

inline void InstallLabLibraries()
{
    auto symbols = std::make_shared<fw::CSymbolLib>();
    symbols->SetLocation(fw::CContentFolders::InDataFolder(LabFolder()), false);
    EXPECT_EQ(symbols->LoadFile(LabFolder() / "symbols.ini", false), 0);
    fw::CProdSpreadState::SetSymbolLibrary(symbols);
    fw::CProdSpreadThumb::SetEffectLibrary(&LabEffects());
}

// The photo frame of that id on a page of a saved spread; null when there
// is none.
inline const fw::SpreadPhotoFrame* SavedPhoto(const fw::SpreadRecord& record, size_t page, int id)
{
    if (page >= record.pages.size())
        return nullptr;
    for (const fw::SpreadPhotoFrame& p : record.pages[page].photos)
        if (p.id == id)
            return &p;
    return nullptr;
}

struct SpreadFixture {
    explicit SpreadFixture(int predefProd = 3, int width = 840, int height = 594)
    {
        LabApp();
        InstallLabLibraries();
        fw::CProdDefType type;
        EXPECT_EQ(LabCatalogue().GetProductTypeByCode("ALB-A4", type), 0);
        type.GetPredefProd(predefProd, predef);
        parent.resize(width + 40, height + 40);
        spread.SetProductType(type);
        spread.m_predefProd = predef;
        spread.SetProductView(&view);
        spread.SetContentFolders(fw::CContentFolders::InDataFolder(LabFolder()));
        EXPECT_TRUE(spread.CreateSpread(10, 10, width, height, &parent, 21002));
        notices.setParent(&viewMessages);
        spread.SetNoticeTarget(&notices);
        spread.show();
        parent.show();
        std::filesystem::create_directories(productFolder);
    }

    ~SpreadFixture()
    {
        fw::CProdSpreadState::SetSymbolLibrary(nullptr);
        fw::CProdSpreadThumb::SetEffectLibrary(nullptr);
    }

    int Load(const fw::CXmlNode* node) { return spread.LoadFromXml(productFolder.string(), node); }

    // A container whose own spread takes this fixture's product, its window
    // made; that spread.
    fw::CProdSpread& PrepareContainer(fw::CProdSpreadContainer& container) const
    {
        container.resize(900, 700);
        fw::CProdSpread& inner = *container.GetSpread();
        inner.SetProductType(spread.GetProductType());
        inner.m_predefProd = predef;
        container.CreateSpreadWindow();
        return inner;
    }

    TempDir dir;
    std::filesystem::path productFolder = dir / "Products" / "000001";
    FakeProductView view;
    fw::CProdDefPredefProd predef;
    QWidget parent;
    MessageReceiver viewMessages;   // the product view: the container's parent
    MessageReceiver notices;        // the container
    TestSpread spread;
};

} // namespace fwtest
