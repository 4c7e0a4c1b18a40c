// The picture control in a recording host: its view table on real files,
// tagged camera photos upright, drop refusals, auto-rotation, the preview
// and its completion, saving the original copy, messages carrying ids,
// forwarded clicks, dragging out and the context menu.

#include "spread/windows/prodpict.h"

#include "common/exifjpeg.h"
#include "common/labappenv.h"
#include "common/tempdir.h"
#include "spread/windows/pictfakes.h"

#include "controls/dragdrop.h"
#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "controls/thumbnailitem.h"
#include "controls/windowlessitem.h"
#include "spread/spreadxml.h"
#include "spread/prodspreadstate.h"
#include "spread/windows/prodmenus.h"
#include "spread/windows/prodmessages.h"

#include <QAction>
#include <QBuffer>
#include <QImageReader>
#include <QMenu>
#include <QPainter>
#include <QTransform>

#include <fstream>
#include <iterator>
#include <map>

#include <gtest/gtest.h>

namespace {

using namespace fw;
using fwtest::Near;

const auto* const kLabApp = ::testing::AddGlobalTestEnvironment(new fwtest::LabAppEnvironment);

const QRgb kRed = qRgb(220, 30, 30), kGreen = qRgb(30, 180, 60), kBlue = qRgb(30, 60, 220);

class CProdPictTest : public ::testing::Test {
protected:
    void SetUp() override { fwtest::LabApp(); }

    // A photo frame of the host at (100, 50).
    std::unique_ptr<CProdPict> MakePict(int width, int height, int fill = 1, int id = 21001)
    {
        auto pict = std::make_unique<CProdPict>();
        pict->SetFill(fill);
        pict->Create(100, 50, width, height, 0, 1, &host, id);
        return pict;
    }

    fwtest::RecordingHost host;
    fwtest::TempDir dir;
};

TEST_F(CProdPictTest, ViewTableOnAFile)
{
    const std::string file = fwtest::WriteBands(dir / "wide.png", 3000, 2000, {kRed, kGreen, kBlue});
    struct Case {
        int fill;
        PictViewRect view;
        QPoint offset;
        QSize display;
        QPoint cropAt;   // where the look draws the crop
    };
    const Case cases[] = {
        {1, {500, 0, 2500, 2000}, {75, 0}, {450, 300}, {1, 1}},
        {0, {0, 0, 3000, 2000}, {0, 0}, {300, 200}, {1, 51}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fill);
        auto pict = MakePict(300, 300, c.fill);
        ASSERT_EQ(pict->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
        EXPECT_EQ(pict->GetVisibleImageRect(), c.view);
        EXPECT_EQ(QPoint(pict->GetView().OffsetX(), pict->GetView().OffsetY()), c.offset);
        EXPECT_EQ(pict->GetDisplayImage().size(), c.display);
        EXPECT_EQ(pict->GetImageWidth(), 3000);
        EXPECT_EQ(pict->GetColorCount(), kTrueColorCount);

        const QImage* look = pict->Render();
        ASSERT_NE(look, nullptr);
        EXPECT_EQ(look->size(), QSize(302, 302));
        EXPECT_EQ(qAlpha(look->pixel(c.cropAt.x() + 5, c.cropAt.y() - 1)), 0);
        EXPECT_EQ(qAlpha(look->pixel(c.cropAt.x() + 5, c.cropAt.y())), 255);
        EXPECT_TRUE(Near(look->pixel(c.cropAt.x() + 20, c.cropAt.y() + 100), kRed));
        EXPECT_TRUE(Near(look->pixel(150, 150), kGreen));

        // The full picture's crop is the view rectangle itself.
        const QImage crop = pict->GetVisibleCrop(true);
        EXPECT_EQ(crop.size(), QSize(c.view.Width(), c.view.Height()));
    }
}

// A camera photo stored on its side says so in its EXIF block. The frame
// shows it upright, its view rectangle in the upright picture as the
// renderer reads it; the copy the product takes is the file itself, or
// written upright with the tag reset without decoding it.
TEST_F(CProdPictTest, TaggedPhotosStandUprightAndAreCopiedSo)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        SCOPED_TRACE("orientation " + std::to_string(orientation));
        const std::filesystem::path file = dir / ("tagged" + std::to_string(orientation) + ".jpg");
        std::ofstream(file, std::ios::binary) << fwtest::TaggedQuartersJpeg(orientation, 192, 144);

        auto pict = MakePict(200, 150, 0);
        // Placed by hand, as a drop places it.
        ASSERT_EQ(pict->DropContent(file.string(), nullptr, 1, 0), 1);
        EXPECT_EQ(pict->GetImageWidth(), 192);
        EXPECT_EQ(pict->GetImageHeight(), 144);
        EXPECT_EQ(fwtest::QuartersMismatch(pict->GetVisibleCrop(true)), "");
        const PictViewRect topRight{96, 0, 192, 72};
        pict->ResetView(&topRight);
        const QImage crop = pict->GetVisibleCrop(true);
        ASSERT_EQ(crop.size(), QSize(96, 72));
        EXPECT_TRUE(fwtest::NearColor(crop.pixel(48, 36), fwtest::kQuarters[1]));

        const std::string copy = (dir / ("copy" + std::to_string(orientation) + ".jpg")).string();
        ASSERT_EQ(pict->SaveImage(copy), 0);
        EXPECT_EQ(pict->GetFileName(), copy);
        EXPECT_EQ(ReadPictureOrientation(copy), 1);
        QImageReader stored(QString::fromStdString(copy));
        stored.setAutoTransform(false);
        EXPECT_EQ(fwtest::QuartersMismatch(stored.read()), "");
        // Turned without decoding, the camera's EXIF block comes along; an
        // upright photo is the camera's file byte for byte.
        EXPECT_NE(fwtest::ReadFileBytes(copy).find("TestPhone"), std::string::npos);
        if (orientation == 1) {
            EXPECT_EQ(fwtest::ReadFileBytes(copy), fwtest::ReadFileBytes(file.string()));
        }
    }
}

TEST_F(CProdPictTest, DropRefusals)
{
    const std::string file = fwtest::WriteBands(dir / "p.png", 60, 40, {kRed});
    auto photo = MakePict(100, 100);
    auto symbol = MakePict(100, 100, 0, 21002);
    symbol->SetSymbol(1);
    const int pictureKind = DragFormatHeldKind(kDragFormatImage);
    const int symbolKind = DragFormatHeldKind(kDragFormatSymbol);

    EXPECT_EQ(photo->CanAcceptDrop(pictureKind), 1);
    EXPECT_EQ(photo->CanAcceptDrop(symbolKind), 0);
    EXPECT_EQ(symbol->CanAcceptDrop(symbolKind), 1);
    EXPECT_EQ(symbol->CanAcceptDrop(pictureKind), 0);
    // A photo on a symbol frame and a symbol on a photo frame are refused.
    EXPECT_EQ(symbol->DropContent(file, nullptr, 1, 0), 0);
    EXPECT_TRUE(symbol->IsEmpty());
    EXPECT_EQ(photo->DropContent(file, nullptr, 1, 1), 0);
    EXPECT_TRUE(photo->IsEmpty());
    EXPECT_EQ(host.modified, 0);

    EXPECT_EQ(photo->DropContent(file, nullptr, 0, 0), 1);
    EXPECT_FALSE(photo->IsEmpty());
    EXPECT_EQ(photo->GetFileName(), "");       // not tied to the file
    EXPECT_EQ(photo->GetOriginalFileName(), file);
    EXPECT_EQ(host.modified, 2);

    host.readOnly = true;
    EXPECT_EQ(photo->CanAcceptDrop(pictureKind), 0);
    EXPECT_EQ(symbol->CanAcceptDrop(symbolKind), 0);
}

TEST_F(CProdPictTest, AutoRotateTable)
{
    // Upright picture: red on top, blue below.
    const std::string upright = fwtest::WriteBands(dir / "up.png", 200, 400, {kRed, kBlue}, false);
    const std::string square = fwtest::WriteBands(dir / "sq.png", 300, 300, {kRed, kBlue}, false);
    struct Case {
        const std::string* file;
        int frameW, frameH, flag, value;
        QSize size;
        QRgb leftColor;   // colour at the middle of the left edge after loading
        int phW = 0, phH = 0;   // the frame on the page, millimetres
    };
    const Case cases[] = {
        {&upright, 300, 200, 1, 1, {400, 200}, kBlue},   // clockwise: the bottom comes to the left
        {&upright, 300, 200, 1, 2, {400, 200}, kRed},    // counter-clockwise: the top to the left
        {&upright, 300, 200, 1, 0, {200, 400}, kRed},    // the type does not turn
        {&upright, 300, 200, 0, 1, {200, 400}, kRed},    // the caller does not ask
        {&upright, 200, 300, 1, 1, {200, 400}, kRed},    // both upright
        {&square, 300, 200, 1, 1, {300, 300}, kRed},     // square pictures never turn
        // Not laid out yet: the frame's shape on the page decides, as it
        // does for the copy the filling turns.
        {&upright, 0, 0, 1, 1, {400, 200}, kBlue, 120, 90},
        {&upright, 300, 200, 1, 1, {200, 400}, kRed, 90, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.frameW << "x" << c.frameH << " flag " << c.flag << " value " << c.value);
        host.autoRotate = c.value;
        auto pict = MakePict(c.frameW, c.frameH, 0);
        pict->SetPlaceholderSize(c.phW, c.phH);
        ASSERT_EQ(pict->SetImageFile(*c.file, *c.file, "", 1, c.flag, 1, nullptr), 0);
        const QImage& working = pict->GetWorkingImage();
        ASSERT_EQ(working.size(), c.size);
        EXPECT_TRUE(Near(working.pixel(2, working.height() / 4), c.leftColor));
    }
}

// An untreated file shows the model's small preview first and starts the
// window's preview timer; its full decode comes from the bytes read at
// once, so the file may be deleted meanwhile (as the photo editor's copy is).
TEST_F(CProdPictTest, PreviewThenFullPictureAfterTheFileIsGone)
{
    const std::string file = fwtest::WriteBands(dir / "big.jpg", 1600, 1200, {kRed, kGreen, kBlue}, true, "JPEG");
    auto pict = MakePict(400, 300, 1);
    ASSERT_EQ(pict->SetImageFile(file, file, "", 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(pict->IsShowingPreview());
    EXPECT_TRUE(host.wnd.Timers().IsActive(kTimerProdFullPictures));
    EXPECT_EQ(pict->GetImageWidth(), 1600);
    EXPECT_EQ(pict->GetDisplayImage().size(), QSize(400, 300));
    EXPECT_FALSE(pict->IsEmpty());

    std::filesystem::remove(file);
    EXPECT_EQ(pict->CompletePreview(), 1);
    EXPECT_FALSE(pict->IsShowingPreview());
    EXPECT_EQ(pict->GetWorkingImage().size(), QSize(1600, 1200));
    EXPECT_TRUE(Near(pict->GetDisplayImage().pixel(66, 150), kRed));
    EXPECT_TRUE(Near(pict->GetDisplayImage().pixel(333, 150), kBlue));
    EXPECT_EQ(pict->CompletePreview(), 0);

    // Copied, turned or treated pictures are decoded at once: no preview.
    auto copied = MakePict(400, 300, 1, 21002);
    const std::string again = fwtest::WriteBands(dir / "again.jpg", 1600, 1200, {kRed}, true, "JPEG");
    ASSERT_EQ(copied->SetImageFile(again, again, "", 1, 0, 0, nullptr), 0);
    EXPECT_FALSE(copied->IsShowingPreview());
}

// The original copy kept for the backup file is dropped only once it was
// written: a failed write keeps it for the next save.
TEST_F(CProdPictTest, SaveOriginalKeepsTheCopyWhenTheWriteFails)
{
    CProdSpreadState::SetImageFilters({}, [](QImage& image) { image.fill(qRgb(112, 66, 20)); }, {});
    const std::string file = fwtest::WriteBands(dir / "photo.png", 300, 200, {kBlue});
    auto pict = MakePict(150, 100);
    pict->SetColorManipulation("sepia");
    ASSERT_EQ(pict->SetImageFile(file, file, "old-backup.jpg", 1, 0, 1, nullptr), 0);
    EXPECT_TRUE(pict->IsImageModified());
    ASSERT_TRUE(pict->HasOriginalCopy());
    EXPECT_EQ(pict->GetBackupFileName(), "");
    EXPECT_TRUE(Near(pict->GetWorkingImage().pixel(10, 10), qRgb(112, 66, 20), 2));

    const std::filesystem::path missing = dir / "no-such-folder" / "000001.jpg";
    EXPECT_NE(pict->SaveOriginal(missing.string()), 0);
    EXPECT_TRUE(pict->HasOriginalCopy());
    EXPECT_EQ(pict->GetBackupFileName(), "");

    const std::filesystem::path good = dir / "000002.jpg";
    EXPECT_EQ(pict->SaveOriginal(good.string()), 0);
    EXPECT_FALSE(pict->HasOriginalCopy());
    EXPECT_EQ(pict->GetBackupFileName(), good.string());
    QImage saved(QString::fromStdString(good.string()));
    EXPECT_TRUE(Near(saved.pixel(10, 10), kBlue));
    EXPECT_EQ(pict->SaveOriginal(good.string()), -1);

    EXPECT_EQ(pict->SaveImage((dir / "000003.jpg").string()), 0);
    EXPECT_FALSE(pict->IsImageModified());
    EXPECT_EQ(pict->GetFileName(), (dir / "000003.jpg").string());
    CProdSpreadState::SetImageFilters({}, {}, {});
}

// The customer turned the photo's file to the left: each frame showing it
// turns what it shows, from wherever its picture comes. A camera copy is
// turned without decoding into a new file, the old one untouched; what
// cannot be turned so is turned in memory and saved under a new name; a
// treated picture is not treated twice and its pre-colour copy turns too.
TEST_F(CProdPictTest, TurningThePhotoFileTurnsWhatTheFrameShows)
{
    // Darkens by half: applied twice it shows.
    CProdSpreadState::SetImageFilters({}, [](QImage& image) {
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb c = image.pixel(x, y);
                image.setPixel(x, y, qRgb(qRed(c) / 2, qGreen(c) / 2, qBlue(c) / 2));
            }
    }, {});
    const auto bytes = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    struct Case {
        const char* name;
        int width;          // of the camera photo (1601: no whole blocks)
        bool fromCopy;      // the frame reads a product copy, not the photo
        bool treated;       // the copy is darkened and a backup kept
        bool lossless;      // expected: a new file, the lossless turn of the copy
    };
    const Case cases[] = {
        {"still the photo itself", 1600, false, false, false},
        {"a camera copy", 1600, true, false, true},
        {"a copy without whole blocks", 1601, true, false, false},
        {"a treated copy with its backup", 1600, true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::filesystem::path folder = dir / c.name;
        std::filesystem::create_directories(folder);
        // Red on top, blue below.
        const std::string photo = fwtest::WriteBands(folder / "photo.jpg", c.width, 1200, {kRed, kBlue}, false, "JPEG");
        const std::filesystem::path copy = folder / "000001.jpg", backup = folder / "000002.jpg";
        std::filesystem::copy_file(photo, c.treated ? backup : copy);
        if (c.treated)
            fwtest::WriteBands(copy, c.width, 1200, {qRgb(110, 15, 15), qRgb(15, 30, 110)}, false, "JPEG");
        const std::string copyBefore = bytes(copy);

        auto pict = MakePict(300, 300, 1);
        pict->SetColorManipulation(c.treated ? "sepia" : "");
        const PictViewRect view{100, 100, 700, 700};
        if (c.fromCopy)
            ASSERT_EQ(pict->SetImageFile(copy.string(), photo, c.treated ? backup.string() : "", 0, 0,
                                         c.treated ? 0 : 1, &view), 0);
        else
            ASSERT_EQ(pict->DropContent(photo, nullptr, 1, 0), 1);
        // The photo list's turn of the camera file.
        if (c.width % 16 == 0) {
            ASSERT_EQ(RotateJpegLossless(photo, 270), 0);
        } else {
            const QImage upright(QString::fromStdString(photo));
            ASSERT_TRUE(upright.transformed(QTransform().rotate(-90)).save(QString::fromStdString(photo), "JPEG", 95));
        }

        int made = 0;
        const auto newFile = [&] {
            ++made;
            return CreateNumberedJpeg(folder);
        };
        ASSERT_EQ(pict->TurnPicture(true, photo, newFile), 0);
        const QImage& working = pict->GetWorkingImage();
        ASSERT_EQ(working.size(), QSize(1200, c.width));
        const QRgb red = c.treated ? qRgb(110, 15, 15) : kRed, blue = c.treated ? qRgb(15, 30, 110) : kBlue;
        EXPECT_TRUE(Near(working.pixel(300, 800), red)) << std::hex << working.pixel(300, 800);
        EXPECT_TRUE(Near(working.pixel(900, 800), blue)) << std::hex << working.pixel(900, 800);
        // The view starts afresh on the turned picture.
        EXPECT_EQ(pict->GetVisibleImageRect(), (PictViewRect{0, (c.width - 1200) / 2, 1200, (c.width - 1200) / 2 + 1200}));
        EXPECT_EQ(bytes(copy), copyBefore) << "the product's old copy was changed";
        if (!c.fromCopy) {
            EXPECT_EQ(pict->GetFileName(), photo);
            EXPECT_EQ(made, 0);
        } else if (c.lossless) {
            EXPECT_EQ(made, 1);
            EXPECT_NE(pict->GetFileName(), copy.string());
            std::filesystem::path expected = folder / "expected.jpg";
            std::filesystem::copy_file(copy, expected);
            ASSERT_EQ(RotateJpegLossless(expected.string(), 270), 0);
            EXPECT_EQ(bytes(pict->GetFileName()), bytes(expected));
            EXPECT_FALSE(pict->IsImageModified());
        } else {
            // Turned in memory, written at the next save under a new name;
            // the file made for the failed lossless turn is gone again.
            EXPECT_EQ(made, 1);
            EXPECT_EQ(pict->GetFileName(), "");
            EXPECT_TRUE(pict->IsImageModified());
            EXPECT_FALSE(std::filesystem::exists(folder / "000002.jpg"));
        }
        EXPECT_EQ(pict->HasOriginalCopy(), c.treated);
        if (c.treated) {
            const std::filesystem::path written = folder / "backup-turned.jpg";
            ASSERT_EQ(pict->SaveOriginal(written.string()), 0);
            const QImage original(QString::fromStdString(written.string()));
            ASSERT_EQ(original.size(), QSize(1200, c.width));
            EXPECT_TRUE(Near(original.pixel(300, 800), kRed));
            EXPECT_TRUE(Near(original.pixel(900, 800), kBlue));
        }
    }
    // Nothing to turn in an empty frame.
    auto empty = MakePict(300, 300, 1, 21002);
    EXPECT_EQ(empty->TurnPicture(true, "x.jpg", {}), -1);
    CProdSpreadState::SetImageFilters({}, {}, {});
}

// 0x458 and 0x596 carry the control's id, never the control: the control
// may be deleted before the window reads the message.
TEST_F(CProdPictTest, SelectAndRevertMessagesCarryTheId)
{
    const std::string file = fwtest::WriteBands(dir / "p.png", 300, 200, {kRed});
    auto pict = MakePict(150, 100, 1, 22007);
    ASSERT_EQ(pict->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
    EXPECT_EQ(pict->OnLButtonDown(kMkLButton, 10, 10), 1);
    pict->OnLButtonUp(0, 10, 10);
    pict->SetOrgType("text");
    EXPECT_EQ(pict->EmptyAndNotify(), 0);
    EXPECT_TRUE(pict->IsEmpty());
    pict.reset();   // gone before the messages are read
    host.wnd.Deliver();
    ASSERT_EQ(host.wnd.Count(kMsgProdSelectCtrl), 1);
    ASSERT_EQ(host.wnd.Count(kMsgProdPictToText), 1);
    for (const auto& m : host.wnd.got) {
        if (m.message == kMsgProdSelectCtrl || m.message == kMsgProdPictToText) {
            EXPECT_EQ(m.w, 22007u);
        }
    }
    EXPECT_EQ(host.modified, 2);
}

// Clicks a control does not take reach the window's own handler with the
// point in the window's client coordinates.
TEST_F(CProdPictTest, ForwardedClicksCarryClientCoordinates)
{
    auto symbol = MakePict(120, 80, 0, 21003);
    symbol->SetSymbol(1);
    EXPECT_EQ(symbol->OnLButtonDown(kMkLButton, 5, 6), 1);
    EXPECT_EQ(symbol->OnLButtonUp(0, 7, 8), 1);
    ASSERT_EQ(host.clicks.size(), 2u);
    EXPECT_TRUE(host.clicks[0].down);
    EXPECT_EQ(host.clicks[0].flags, kMkLButton);
    // The control's own corner is at (100, 50).
    auto owner = [&](int x, int y) {
        QPoint p(x, y);
        symbol->ToOwner(p);
        return p;
    };
    EXPECT_EQ(QPoint(host.clicks[0].x, host.clicks[0].y), owner(5, 6));
    EXPECT_EQ(host.clicks[0].x, 105);
    EXPECT_NEAR(host.clicks[0].y, 56, 1);
    EXPECT_EQ(QPoint(host.clicks[1].x, host.clicks[1].y), owner(7, 8));
    EXPECT_EQ(host.wnd.Count(kMsgProdSelectCtrl), 0);
}

TEST_F(CProdPictTest, DraggingOutStartsAPictureDragAndRestoresTheView)
{
    std::vector<CDragItemRecord> drags;
    SetDragRunner([&](QObject*, QMimeData* data, const QPixmap&, DropEffect) {
        CDragItemRecord record;
        for (const QString& format : data->formats())
            if (record.FromBytes(data->data(format)) == 0)
                drags.push_back(record);
        return kDropEffectNone;
    });
    const std::string file = fwtest::WriteBands(dir / "p.png", 3000, 2000, {kRed, kGreen, kBlue});
    auto pict = MakePict(300, 300, 1, 21004);
    ASSERT_EQ(pict->SetImageFile(file, "orig.jpg", "", 1, 0, 1, nullptr), 0);
    ASSERT_EQ(pict->GetView().OffsetX(), 75);
    pict->OnLButtonDown(kMkLButton, 150, 150);
    pict->OnMouseMove(kMkLButton, 170, 150);   // pans 20 to the right
    EXPECT_EQ(pict->GetView().OffsetX(), 55);
    EXPECT_EQ(host.modified, 2);
    pict->OnMouseMove(kMkLButton, -11, 150);
    SetDragRunner({});
    ASSERT_EQ(drags.size(), 1u);
    EXPECT_EQ(drags[0].m_nKind, kDragKindPagePicture);
    EXPECT_EQ(drags[0].m_nId, 21004);
    EXPECT_EQ(drags[0].m_strText, "orig.jpg");
    EXPECT_EQ(pict->GetView().OffsetX(), 75);
    EXPECT_FALSE(pict->IsDragging());
    // Nobody took the picture: its bitmap was freed.
    EXPECT_TRUE(TakeDragBitmap(drags[0].m_nExtra).isNull());
}

TEST_F(CProdPictTest, ContextMenusGreyWhatCannotBeDone)
{
    std::map<int, bool> enabled;
    std::vector<int> shown;
    SetProdMenuRunner([&](QMenu& menu, const QPoint&) -> QAction* {
        enabled.clear();
        for (QAction* action : menu.actions())
            if (!action->isSeparator())
                enabled[action->data().toInt()] = action->isEnabled();
        shown.push_back(static_cast<int>(menu.actions().size()));
        return FindProdMenuItem(menu, kCmdProdPictEmpty);
    });
    auto photo = MakePict(150, 100);
    EXPECT_EQ(photo->OnRButtonDown(0, 10, 10), 1);
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_FALSE(enabled[kCmdProdCut]);
    EXPECT_FALSE(enabled[kCmdProdPictEdit]);
    EXPECT_FALSE(enabled[kCmdProdDelete]);       // not a free layout
    EXPECT_FALSE(enabled[kCmdProdBringToFront]);
    EXPECT_EQ(host.GetSelected(), photo.get());

    const std::string file = fwtest::WriteBands(dir / "p.png", 300, 200, {kRed});
    ASSERT_EQ(photo->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
    host.freeLayout = true;
    host.top = true;
    photo->OnRButtonDown(0, 10, 10);
    EXPECT_TRUE(enabled[kCmdProdCut]);
    EXPECT_TRUE(enabled[kCmdProdPictEmpty]);
    EXPECT_TRUE(enabled[kCmdProdDelete]);
    EXPECT_FALSE(enabled[kCmdProdBringToFront]);
    EXPECT_TRUE(enabled[kCmdProdBringToBack]);
    EXPECT_FALSE(enabled[kCmdProdPictRemoveEffect]);
    host.wnd.Deliver();
    // The first choice was greyed: only the second reached the window.
    ASSERT_EQ(host.wnd.Count(kMsgCommand), 1);
    EXPECT_EQ(host.wnd.got.back().w, static_cast<MsgWParam>(kCmdProdPictEmpty));

    // Symbols: the places the spread has, and no menu for an empty one.
    auto symbol = MakePict(80, 80, 0, 21005);
    symbol->SetSymbol(1);
    symbol->OnRButtonDown(0, 5, 5);
    EXPECT_EQ(shown.size(), 2u);
    ASSERT_EQ(symbol->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
    host.pictureNames = {"symbol_up"};
    symbol->OnRButtonDown(0, 5, 5);
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(enabled[kCmdProdSymbolApplyTop]);
    EXPECT_FALSE(enabled[kCmdProdSymbolApplyBottom]);
    EXPECT_FALSE(enabled[kCmdProdSymbolApplyBoth]);
    EXPECT_FALSE(enabled[kCmdProdSymbolApplyAll]);   // no product view
    SetProdMenuRunner({});
}

// The look holds the display's visible part pixel for pixel, the quality
// marker over its corner (blended within a level of the marker drawn on a
// copy of the part), the rest clear.
TEST_F(CProdPictTest, LookIsTheDisplaysVisiblePartWithItsMarker)
{
    QImage marker(16, 16, QImage::Format_ARGB32);
    for (int y = 0; y < 16; ++y)
        for (int x = 0; x < 16; ++x)
            marker.setPixel(x, y, qRgba(x * 16, 255 - y * 16, 90, 40 + x * 12));
    CProdPict::SetSharedImages(marker, marker, marker, QImage());
    QImage photo(900, 600, QImage::Format_RGB32);
    for (int y = 0; y < photo.height(); ++y)
        for (int x = 0; x < photo.width(); ++x)
            photo.setPixel(x, y, qRgb(x * 255 / 900, y * 255 / 600, (x + y) % 256));
    const std::string file = (dir / "gradient.png").string();
    ASSERT_TRUE(photo.save(QString::fromStdString(file)));
    for (const int fill : {1, 0}) {
        SCOPED_TRACE(fill);
        auto pict = MakePict(300, 300, fill);
        ASSERT_EQ(pict->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
        const QImage* look = pict->Render();
        ASSERT_NE(look, nullptr);
        ASSERT_EQ(look->size(), QSize(302, 302));

        QImage part = pict->GetVisibleCrop(false);
        ASSERT_FALSE(part.isNull());
        {
            QPainter painter(&part);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.drawImage(QRect(0, 0, 16, 16), marker);
        }
        const QPoint at(1, fill ? 1 : 51);
        QImage expected(302, 302, QImage::Format_ARGB32_Premultiplied);
        expected.fill(Qt::transparent);
        {
            QPainter painter(&expected);
            painter.drawImage(at, part);
        }
        const QRect markerRect(at, QSize(16, 16));
        for (int y = 0; y < 302; ++y)
            for (int x = 0; x < 302; ++x) {
                const QRgb got = look->pixel(x, y);
                const QRgb want = expected.pixel(x, y);
                if (markerRect.contains(x, y))
                    ASSERT_TRUE(Near(got, want, 1)) << x << "," << y;
                else
                    ASSERT_EQ(got, want) << x << "," << y;
            }
    }
    CProdPict::FreeSharedImages();
}

TEST_F(CProdPictTest, QualityMarkerAndDpi)
{
    CProdDefType type;
    type.m_lowDpi.m_value = 150;
    type.m_highDpi.m_value = 250;
    host.model.GetProductType() = type;
    CProdPict::SetSharedImages(QImage(16, 16, QImage::Format_ARGB32), QImage(16, 16, QImage::Format_ARGB32),
                               QImage(16, 16, QImage::Format_ARGB32), QImage());
    const std::string file = fwtest::WriteBands(dir / "p.png", 800, 600, {kRed});
    auto pict = MakePict(100, 75, 0);
    ASSERT_EQ(pict->SetImageFile(file, file, "", 1, 0, 1, nullptr), 0);
    // No placeholder size: dpi 0, the bad marker.
    EXPECT_EQ(pict->GetDpi(), 0);
    EXPECT_EQ(pict->GetQualityLevel(), kQualityBad);
    pict->SetPlaceholderSize(100, 75);
    EXPECT_EQ(pict->GetDpi(), 203);
    EXPECT_EQ(pict->GetQualityLevel(), kQualityMedium);
    // Placed whole in a frame twice as tall it is printed as large: its
    // height leaves a band and lowers nothing.
    pict->SetPlaceholderSize(100, 150);
    EXPECT_EQ(pict->GetDpi(), 203);
    pict->SetPlaceholderSize(100, 75);
    QRect marker;
    int level = 0;
    ASSERT_TRUE(pict->GetQualityMarkerRect(marker, level));
    EXPECT_EQ(marker, QRect(0, 0, 16, 16));
    EXPECT_EQ(level, kQualityMedium);
    host.readOnly = true;
    EXPECT_FALSE(pict->GetQualityMarkerRect(marker, level));
    CProdPict::FreeSharedImages();
    EXPECT_FALSE(CProdPict::HasSharedImages());
}

} // namespace
