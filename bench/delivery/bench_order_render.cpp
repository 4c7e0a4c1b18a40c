// The order render of the sample order (the summer album, the greeting card
// and a set of cut pictures) with every picture at 12 megapixels: the time
// from starting the render job (what RenderOrder starts) to its last message
// 0x560, against the floor measured in the same run on all cores in a
// process of its own: each spread's sources decoded at the scale they are
// drawn at, turned, given their frames' effects, scaled and composited on
// its print bitmap with its texts drawn over them, each page
// encoded by libjpeg-turbo, each mask saved as PNG at zlib's fastest level,
// each cut picture decoded and its cut encoded, each uncut JPEG copied.
//
//   bench_order_render [rounds]
//
// The first render plans the floor; then paired rounds, the one going first
// switched each round, min/median/max of each side and of the ratio. Goal:
// the render at most 1.25 times the floor's time (the median).

#include "bench/delivery/orderfloor.h"

#include "bench/common/goals.h"

namespace {

using namespace fw;
using namespace fwbench::render;
namespace fs = std::filesystem;

const char kPictureSetType[] = R"(
  <producttype>
    <id>90</id><classification>6</classification><productdescription>Picture set</productdescription>
    <productcode>SET-PIC</productcode><webprodcode>WEB-SET-PIC</webprodcode>
    <pagesperspread>1</pagesperspread><render>3</render>
    <widthpx>1240</widthpx><heightpx>1748</heightpx><width>105</width><height>148</height><highdpi>300</highdpi>
    <spread><id>1</id><name>Sheet</name><theme>1</theme><position>1</position></spread>
  </producttype>
)";

} // namespace

int main(int argc, char** argv)
{
    if (fwbench::IsFloorRun(argc, argv))
        return ServeFloorPlan(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    fwtest::LabApp();
    const fs::path lab = fwtest::LabFolder();
    XmlPlatformScope xml;
    fwtest::TempDir work;

    std::string catalogueText = ReadFile(lab / "products.ini");
    catalogueText.insert(catalogueText.rfind("</productdefinitions>"), kPictureSetType);
    WriteFileAtomically(work / "products.ini", catalogueText);
    CProdDefStore store;
    store.SetLocation(CContentFolders::InDataFolder(lab), false);
    if (store.LoadFile(work / "products.ini", false) != 0) {
        std::fprintf(stderr, "bench_order_render: the sample catalogue could not be read\n");
        return 1;
    }
    CEffectLibStore effects;
    effects.SetLocation(CContentFolders::InDataFolder(lab), false);
    effects.LoadFile(lab / "effects.ini", false);
    CProdSpreadThumb::SetEffectLibrary(&effects);

    // The sample album and card, every picture at 12 megapixels (the album's
    // missing picture made too), and a set of cut pictures.
    const fs::path album = work / "Products" / "Album" / "000001";
    const fs::path card = work / "Products" / "Card" / "000001";
    const fs::path set = work / "Products" / "Card" / "000002";
    fs::create_directories(album.parent_path());
    fs::create_directories(card.parent_path());
    fs::copy(lab / "Products" / "Album" / "000001", album, fs::copy_options::recursive);
    fs::copy(lab / "Products" / "Card" / "000001", card, fs::copy_options::recursive);
    ScaleProductFile(album, UpscaleFolder(album, {"000099.jpg"}));
    ScaleProductFile(card, UpscaleFolder(card, {}));
    fs::create_directories(set);
    fs::copy_file(album / "000001.jpg", set / "000001.jpg");
    fs::copy_file(album / "000003.jpg", set / "000002.jpg");
    {
        CXmlNode root("product");
        root.AddChildInt("classification", 6);
        CXmlNode* page = root.AddChild("spread")->AddChild("page");
        const int crops[][5] = {{1, 500, 300, 3500, 2500}, {1, 3000, 2000, 6000, 5000}, {2, 0, 0, 0, 0},
                                {1, 500, 300, 3500, 2500}, {2, 1000, 1000, 3000, 2000}};
        for (const auto& c : crops) {
            CXmlNode* photo = page->AddChild("photo");
            photo->AddTextChild("filename", c[0] == 1 ? "000001.jpg" : "000002.jpg");
            photo->AddChildInt("viewleft", c[1]);
            photo->AddChildInt("viewtop", c[2]);
            photo->AddChildInt("viewright", c[3]);
            photo->AddChildInt("viewbottom", c[4]);
        }
        root.FindChild("spread")->AddChildInt("spreadid", 1);
        SaveXmlFileLatin1(set / "product.dat", &root, false);
    }

    CBasket basket;
    basket.SetScrambled(false);
    auto product = [](int classification, const std::string& code, int id, const fs::path& path, const char* guid) {
        CBasketProduct p;
        p.m_nClassification = classification;
        p.m_strProductCode = code;
        p.m_nProductId = id;
        p.m_strPath = path.string();
        p.m_strProductGuid = guid;
        p.m_nQuantity = 1;
        p.m_nConstellation = 0;
        return p;
    };
    basket.Put(product(2, "ALB-A4", 1, album, "album-1"));
    basket.Put(product(6, "CARD-A6", 2, card, "card-1"));
    basket.Put(product(6, "SET-PIC", 3, set, "set-1"));
    Host host;
    COrder order(basket, store, host);
    if (!order.BuildXml()) {
        std::fprintf(stderr, "bench_order_render: the order could not be built: %s\n", order.GetLastError().c_str());
        return 1;
    }

    OrderParts parts {basket, store, order};
    RenderRun run = RunRender(SettingsFor(parts, work / "order-plan"));
    if (run.end != kMsgRenderDone) {
        std::fprintf(stderr, "bench_order_render: the render ended with 0x%X\n", run.end);
        return 1;
    }
    const size_t files = run.records.size();
    const FloorPlan plan = MakeFloorPlan(parts, run, work.path());
    fwbench::FloorProcess floorProcess;
    if (!StartFloor(floorProcess, plan, work.path())) {
        std::fprintf(stderr, "bench_order_render: the floor's process could not be started\n");
        return 1;
    }
    std::vector<double> renderTimes, renderCpus, floorTimes, floorCpus;
    bool ok = true;
    const auto renderRound = [&](int round) {
        run = RunRender(SettingsFor(parts, work / ("order" + std::to_string(round))));
        ok = ok && run.end == kMsgRenderDone;
        renderTimes.push_back(run.ms);
        renderCpus.push_back(run.cpuMs);
    };
    const auto floorRound = [&] {
        double ms = 0, cpu = 0;
        ok = AskFloor(floorProcess, ms, cpu) && ok;
        floorTimes.push_back(ms);
        floorCpus.push_back(cpu);
    };
    for (int round = 0; round < rounds && ok; ++round) {
        if (round % 2) {
            floorRound();
            renderRound(round);
        } else {
            renderRound(round);
            floorRound();
        }
    }
    if (!ok) {
        std::fprintf(stderr, "bench_order_render: a render failed or the floor gave no answer\n");
        return 1;
    }

    const fwbench::Spread ratio = fwbench::RatiosOf(renderTimes, floorTimes);
    const fwbench::Spread cpuRatio = fwbench::RatiosOf(renderCpus, floorCpus);
    std::printf("Order render of the sample order, pictures at 12 megapixels, %u cores, %d paired rounds "
                "(min/median/max), load average %s\n",
                std::max(1u, std::thread::hardware_concurrency()), rounds, fwbench::LoadText().c_str());
    std::printf("%-28s %26s\n", "", "ms");
    std::printf("%-28s %26s   (%zu files)\n", "render job to 0x560",
                fwbench::Text(fwbench::SpreadOf(renderTimes), "%.1f").c_str(), files);
    std::printf("%-28s %26s   (%zu spreads, %zu pictures)\n", "floor on all cores",
                fwbench::Text(fwbench::SpreadOf(floorTimes), "%.1f").c_str(), plan.spreads.size(),
                plan.pictures.size());
    std::printf("CPU time ratio render / floor %s\n", fwbench::Text(cpuRatio).c_str());
    std::printf("ratio %s (render / floor, goal: at most 1.25, %s)\n", fwbench::Text(ratio).c_str(),
                fwbench::MetText(ratio.median <= 1.25));
    fwbench::Goals goals;
    goals.Check(ratio.median <= 1.25, "render over 1.25 times the floor");
    return goals.Print();
}
