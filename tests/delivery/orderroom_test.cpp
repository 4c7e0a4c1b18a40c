// The room an order takes, told before its render and after a full disk:
// close to what the render writes for orders from one card to a 100-page
// album of camera photos, and enough, once made, for the render to end.

#include "common/messagereceiver.h"
#include "common/smalldisk.h"
#include "controls/diskfull.h"
#include "controls/dlgmessagebox.h"
#include "delivery/renderfixture.h"
#include "delivery/usbdialogs.h"
#include "fakedeliverydoc.h"
#include "viewtestutil.h"

#include "controls/tooltipcontrols.h"
#include "controls/skinnedlabel.h"

#include <QPainter>
#include <QTreeWidget>
#include <QRandomGenerator>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace {

using namespace fw;
using fwtest::FakeDeliveryDoc;
namespace fs = std::filesystem;

// A photo as cameras make them. Grainy: soft light under a sensor's grain,
// which goes once the photo is shrunk. Sharp: edges at every size, which
// stay. Saved as a camera saves it.
bool WriteCameraPhoto(const fs::path& file, int width, int height, bool grainy, uint32_t seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    if (grainy) {
        for (int y = 0; y < height; ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < width; ++x) {
                const int grain = static_cast<int>(random.bounded(33u)) - 16;
                const int r = 60 + 140 * x / width + grain, g = 90 + 100 * y / height + grain;
                row[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(150 + grain, 0, 255));
            }
        }
    } else {
        image.fill(Qt::white);
        QPainter painter(&image);
        for (int i = 0; i < 6000; ++i) {
            const int side = std::max(2, static_cast<int>(width / std::pow(2.0, 1 + random.bounded(9u))));
            painter.fillRect(static_cast<int>(random.bounded(static_cast<quint32>(width))),
                             static_cast<int>(random.bounded(static_cast<quint32>(height))), side, side / 2 + 1,
                             QColor::fromRgb(random.generate() | 0xFF000000u));
        }
    }
    return image.save(QString::fromStdString(file.string()), "jpg", 92);
}

struct PhotoOnPage {
    std::string file;
    int width = 0, height = 0;
};

// An album of the sample lab (A4, its cover and inner spreads), each frame
// with one of the photos, whole or as much of it as the frame shows.
void WriteAlbum(const fs::path& folder, int innerSpreads, const std::vector<PhotoOnPage>& photos)
{
    size_t next = 0;
    const auto photo = [&](int id) {
        const PhotoOnPage& p = photos[next++ % photos.size()];
        return "<photo><id>" + std::to_string(id) + "</id><orgid>" + std::to_string(id) + "</orgid><filename>" +
               p.file + "</filename><width>" + std::to_string(p.width) + "</width><height>" +
               std::to_string(p.height) + "</height><viewleft>0</viewleft><viewtop>0</viewtop><viewright>" +
               std::to_string(p.width) + "</viewright><viewbottom>" + std::to_string(p.height) +
               "</viewbottom><fill>1</fill></photo>";
    };
    const auto page = [&](int tmpl, int background, int frames) {
        std::string text = "<page><templateid>" + std::to_string(tmpl) + "</templateid><background>" +
                           std::to_string(background) + "</background><backgroundfilename></backgroundfilename>";
        for (int id = 1; id <= frames; ++id)
            text += photo(id);
        return text + "</page>";
    };
    std::string xml = "<product><classification>2</classification><productcode>ALB-A4</productcode>"
                      "<predefprodid>0</predefprodid>";
    xml += "<spread><spreadid>1</spreadid>" + page(3, 3, 1) + "</spread>";
    for (int i = 0; i < innerSpreads; ++i)
        xml += "<spread><spreadid>2</spreadid>" + page(1, 1, 1) + page(2, 3, 2) + "</spread>";
    xml += "<spread><spreadid>3</spreadid>" + page(2, 1, 2) + page(1, 2, 1) + "</spread></product>";
    fs::create_directories(folder);
    ASSERT_EQ(fw::WriteFileAtomically(folder / "product.dat", xml), 0);
}

// An order of the sample lab: what it is made of, the job's settings for a
// folder, the room its render took there.
struct RoomWorld {
    RoomWorld()
    {
        fwtest::LabApp();
        store.SetLocation(CContentFolders::InDataFolder(fwtest::LabFolder()), false);
        store.LoadFile(fwtest::LabFolder() / "products.ini", false);
        basket.SetScrambled(false);
        order.SetGuidSource([this] { return "guid-" + std::to_string(++guids); });
    }
    void AddCard()
    {
        const fs::path card = dir / "Products" / "Card" / "000001";
        fs::create_directories(card);
        fwtest::WriteEdgePicture(card / "000001.jpg", 1200, 1400, 0, 0);
        fwtest::WriteProductFile(card, 6, 1, {{1, {{1, 0, "", 0, {{"000001.jpg", 0, 0, 1200, 1400}}}}},
                                              {2, {{2, 2, "bg_sand.jpg", 0, {}}, {2, 0, "", 0, {}}}}});
        basket.Put(fwtest::MakeProduct(6, "CARD-A6", 3, card.string(), "card-guid"));
    }
    void AddAlbum(const std::string& name, int innerSpreads, int width, int height)
    {
        const fs::path album = dir / "Products" / "Album" / name;
        fs::create_directories(album);
        std::vector<PhotoOnPage> photos;
        for (int i = 0; i < 3; ++i) {
            const std::string file = "photo" + std::to_string(i) + ".jpg";
            const bool across = i != 1;
            const int w = across ? width : height, h = across ? height : width;
            ASSERT_TRUE(WriteCameraPhoto(album / file, w, h, i != 2, static_cast<uint32_t>(i + 7)));
            photos.push_back({file, w, h});
        }
        WriteAlbum(album, innerSpreads, photos);
        basket.Put(fwtest::MakeProduct(2, "ALB-A4", 1, album.string(), name + "-guid"));
    }
    bool Build() { return order.BuildXml(); }

    CRenderJobSettings Settings(const fs::path& to)
    {
        CRenderJobSettings s;
        s.orderFolder = to.string();
        s.pictureQuality = 92;
        s.pageQuality = 90;
        order.GetImagesInFolder(s.orderFolder, s.pictures);
        order.CopyImagesTo(s.crops);
        s.catalogue = store.Get();
        s.scrambledProducts = false;
        BasketProductSet products;
        basket.GetOrderProducts(products);
        for (const CBasketProduct& p : products) {
            const CProdDefType* type = nullptr;
            if (FindBasketProductType(*s.catalogue, p, type) != 0)
                type = nullptr;
            s.products.emplace_back(p, type);
        }
        return s;
    }
    // The estimate before any file is written, on a drive of 4 KB clusters.
    uint64_t Estimate() { return CRenderJob(Settings(dir / "not-made"), nullptr, nullptr).EstimateBytes(4096); }

    int guids = 0;
    fwtest::TempDir dir;
    CProdDefStore store;
    CBasket basket;
    fwtest::FakeOrderHost host;
    COrder order {basket, store, host};
};

// Renders into folder; the last message and its error and MB.
fwtest::PostedMessage Render(CRenderJobSettings settings)
{
    fwtest::MessageReceiver receiver;
    CRenderJob job(std::move(settings), &receiver, [](const COrderImage&) {});
    job.Start();
    const auto ended = [&] {
        for (const auto& m : receiver.got)
            if (m.message == kMsgRenderDone || m.message == kMsgRenderStopped || m.message == kMsgRenderFailed)
                return true;
        return false;
    };
    const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!ended() && std::chrono::steady_clock::now() < until)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    job.Join();
    QCoreApplication::processEvents();
    return receiver.got.empty() ? fwtest::PostedMessage {} : receiver.got.back();
}

struct OrderRow {
    const char* name;
    bool card;
    int innerSpreads;   // of an album; -1 none
    int width, height;  // its photos
};

class OrderRoom : public ::testing::TestWithParam<OrderRow> {};

// The stick's chooser, with the order's room as the document tells it:
// whether it takes the stick, and the MB it names when it does not.
bool StickTaken(uint64_t orderOnDrive, const fwtest::SmallDisk& stick, uint64_t& named)
{
    FakeDeliveryDoc doc;
    doc.sizeOnDrive = orderOnDrive;
    DlgSelectUSB dlg(&doc);
    dlg.m_Volumes.SetMounts({});
    dlg.m_Volumes.AddStickFolder(stick.Folder(), "STICK");
    named = 0;
    QMetaObject::invokeMethod(
        &dlg,
        [&] {
            dlg.OkButton()->click();
            // The order's room comes from its own thread.
            EXPECT_TRUE(fwtest::WaitUntil([&] { return !dlg.IsCheckingRoom(); }));
            if (!dlg.isVisible())
                return;
            const QString body = dlg.BodyLabel()->text();
            const QString head = QString::fromStdString("The disk holding " + stick.Folder().string() + " is full: about ");
            EXPECT_TRUE(body.startsWith(head)) << body.toStdString();
            named = body.mid(head.size()).section(QLatin1Char(' '), 0, 0).toULongLong();
            dlg.CancelButton()->click();
        },
        Qt::QueuedConnection);
    return dlg.exec() == IDOK;
}

// The room told before the render is what the render then writes: a stick
// with the room the order takes is taken, one a fifth short is refused, and
// the room it then names, or the copy names on a full stick, is enough.
TEST_P(OrderRoom, AStickIsTakenOrRefusedAsItsRoomHoldsTheOrder)
{
    RoomWorld world;
    if (GetParam().card)
        world.AddCard();
    if (GetParam().innerSpreads >= 0)
        world.AddAlbum("000001", GetParam().innerSpreads, GetParam().width, GetParam().height);
    ASSERT_TRUE(world.Build()) << world.order.GetLastError();
    const uint64_t estimate = world.Estimate();
    const fs::path folder = world.dir / "order";
    fs::create_directories(folder);
    ASSERT_EQ(Render(world.Settings(folder)).message, kMsgRenderDone);
    // The order on the stick: its files, with its mark while they are copied.
    const uint64_t files = FolderSizeOnDrive(folder.string(), 4096);
    const uint64_t takes = files + 4096;
    EXPECT_GE(estimate, files * 9 / 10) << estimate << " for " << files;
    EXPECT_LE(estimate, files * 23 / 20) << estimate << " for " << files;

    fwtest::SmallDisk stick(world.dir / "stick", files * 2 + (8u << 20));
    if (!stick.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    uint64_t named = 0;
    const auto room = [&](uint64_t bytes) {
        stick.FreeAll();
        ASSERT_TRUE(stick.Fill(0));
        ASSERT_TRUE(stick.Free(bytes));
    };
    room(takes);
    EXPECT_TRUE(StickTaken(estimate, stick, named)) << "exactly the room: " << stick.FreeBytes() << " for " << takes;
    room(takes * 4 / 5);
    EXPECT_FALSE(StickTaken(estimate, stick, named)) << "a fifth short: " << stick.FreeBytes() << " for " << takes;
    EXPECT_GT(named, 0u);
    // The room named, made.
    ASSERT_TRUE(stick.Free(named << 20));
    EXPECT_TRUE(StickTaken(estimate, stick, named)) << named << " MB named for " << takes;
    // The room the copy names on a full stick, with the order rendered.
    const uint64_t copyNamed = MegabytesToAskForMeasured(files, 0, 4096);
    room(copyNamed << 20);
    EXPECT_TRUE(StickTaken(estimate, stick, named)) << copyNamed << " MB named for " << takes;
    // Named, the room is what the order takes with a small margin.
    EXPECT_LE(copyNamed << 20, takes * 21 / 20 + (5u << 20));
}

INSTANTIATE_TEST_SUITE_P(Orders, OrderRoom,
                         ::testing::Values(OrderRow {"Card", true, -1, 0, 0},
                                           OrderRow {"CardAndCameraAlbum", true, 5, 6000, 4000},
                                           OrderRow {"HundredPages", false, 48, 3000, 2000}),
                         [](const auto& info) { return std::string(info.param.name); });

// A render disk full with a card's small pages written first and an
// album's large ones to come: the room named, made once, is enough, however
// far the failed try came.
TEST(OrderRoomFullDisk, TheRoomNamedMadeOnceIsEnough)
{
    RoomWorld world;
    world.AddCard();
    world.AddAlbum("000001", 3, 3000, 2000);
    ASSERT_TRUE(world.Build()) << world.order.GetLastError();
    const fs::path folder = world.dir / "order";
    fwtest::SmallDisk disk(folder, 64 << 20);
    if (!disk.Ok())
        GTEST_SKIP() << "a small disk cannot be mounted here (not root)";
    const uint64_t estimate = world.Estimate();
    for (const uint64_t leave : {uint64_t {0}, estimate / 3, estimate * 2 / 3}) {
        disk.FreeAll();
        ASSERT_TRUE(disk.Fill(leave));
        const fwtest::PostedMessage failed = Render(world.Settings(folder));
        ASSERT_EQ(failed.message, kMsgRenderFailed) << leave;
        EXPECT_EQ(static_cast<int>(failed.w), ENOSPC);
        ASSERT_GT(failed.l, 0);
        // The failed try's files go, as the views have them go, and the room
        // named is made.
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != ".filler")
                fs::remove_all(entry.path());
        ASSERT_TRUE(disk.Free(static_cast<uint64_t>(failed.l) << 20));
        EXPECT_EQ(Render(world.Settings(folder)).message, kMsgRenderDone)
            << failed.l << " MB named with " << leave << " bytes free";
        // Not many times what the order takes.
        EXPECT_LE(static_cast<uint64_t>(failed.l) << 20, estimate * 3 / 2 + (2u << 20));
        for (const auto& entry : fs::directory_iterator(folder))
            if (entry.path().filename() != ".filler")
                fs::remove_all(entry.path());
    }
}

} // namespace
