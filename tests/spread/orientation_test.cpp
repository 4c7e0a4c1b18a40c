// Camera photos on their side render upright in a spread; the copies of a
// product saved before that keep the reading they were saved with.

#include "spread/prodspreadthumb.h"

#include "catalogue/effectlib.h"
#include "catalogue/proddef.h"
#include "common/exifjpeg.h"
#include "common/labcatalogue.h"
#include "common/qtapp.h"
#include "common/tempdir.h"
#include "core/imagefile.h"
#include "core/shared/xmlfile.h"
#include "spread/savedcopies.h"

#include <gtest/gtest.h>

namespace {

using namespace fw;
namespace fs = std::filesystem;

// The sample album's cover: a photo frame at (480, 80, 360, 360) when drawn
// at 2 pixels per millimetre, the picture fitted into it.
class SpreadOrientationTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fwtest::LabApp();
        ASSERT_EQ(fwtest::LabCatalogue().GetProductTypeByCode("ALB-A4", album), 0);
        XmlPlatformScope xml;
        std::unique_ptr<CXmlNode> product;
        ASSERT_EQ(LoadXmlFile(fwtest::LabFolder() / "Products" / "Album" / "000001" / "product.dat", product), 0);
        for (const auto& child : product->Children())
            if (child->Name() == "spread" && !cover)
                cover = child->Clone();
        ASSERT_TRUE(cover);
        photo = cover->FindElement("page/photo");
        ASSERT_NE(photo, nullptr);
    }

    void Frame(const std::string& fileName, QSize size, QRect view)
    {
        photo->SetChildText("filename", fileName);
        photo->SetChildInt("width", size.width());
        photo->SetChildInt("height", size.height());
        photo->SetChildInt("viewleft", view.left());
        photo->SetChildInt("viewtop", view.top());
        photo->SetChildInt("viewright", view.right() + 1);
        photo->SetChildInt("viewbottom", view.bottom() + 1);
    }

    QImage Render(const std::string& folder, bool highQuality)
    {
        CProdSpreadThumb thumb;
        EXPECT_EQ(thumb.SetProductType(album), 0);
        thumb.SetContentFolders(CContentFolders::InDataFolder(fwtest::LabFolder()));
        thumb.PrepareBitmap(880, 606);
        thumb.m_highQuality = highQuality ? 1 : 0;
        EXPECT_EQ(thumb.RenderSpread(folder, cover.get(), 0), 0);
        return thumb.m_renderBitmap;
    }

    CProdDefType album;
    std::unique_ptr<CXmlNode> cover;
    CXmlNode* photo = nullptr;
    fwtest::TempDir dir;
};

TEST_F(SpreadOrientationTest, TaggedPhotosRenderUpright)
{
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const fs::path file = dir / ("phone" + std::to_string(orientation) + ".jpg");
        ASSERT_TRUE(fwtest::WriteFileBytes(file, fwtest::TaggedQuartersJpeg(orientation, 192, 144)));
        // The whole picture, and its middle (decoded on its own at high quality):
        // 360 x 270 in the square frame either way.
        for (const QRect view : {QRect(0, 0, 192, 144), QRect(48, 36, 96, 72)}) {
            for (bool highQuality : {false, true}) {
                SCOPED_TRACE("orientation " + std::to_string(orientation) + " view " + std::to_string(view.width())
                             + (highQuality ? " high quality" : ""));
                Frame(file.string(), QSize(192, 144), view);
                const QImage page = Render(dir.path().string(), highQuality);
                EXPECT_EQ(fwtest::QuartersMismatch(page, QRect(480, 125, 360, 270)), "");
            }
        }
    }
}

// A product saved before took a tagged photo's bytes as its copy and cut it
// in the stored pixels. Its copies lose the tag (pixels untouched) and keep
// showing what they showed; a picture the product names elsewhere is not its
// own and keeps its tag.
TEST_F(SpreadOrientationTest, ProductSavedBeforeKeepsItsReading)
{
    const fs::path folder = dir / "000007";
    fs::create_directories(folder);
    ASSERT_TRUE(fwtest::WriteFileBytes(folder / "000001.jpg", fwtest::TaggedQuartersJpeg(6, 192, 144)));
    const fs::path outside = dir / "outside.jpg";
    ASSERT_TRUE(fwtest::WriteFileBytes(outside, fwtest::TaggedQuartersJpeg(6, 192, 144)));
    // As stored, 144 x 192: the upper half, green over yellow.
    Frame("000001.jpg", QSize(144, 192), QRect(0, 0, 144, 96));

    CXmlNode product("product");
    product.AppendChild(cover->Clone());
    product.AddChild("spread")->AddChild("page")->AddChild("photo")->SetChildText("filename", outside.string());
    EXPECT_EQ(KeepSavedCopyReading(folder.string(), product), 1);
    EXPECT_EQ(ReadPictureOrientation((folder / "000001.jpg").string()), 1);
    EXPECT_EQ(ReadPictureOrientation(outside.string()), 6);
    EXPECT_EQ(KeepSavedCopyReading(folder.string(), product), 0);

    // 144 x 96 fitted: 360 x 240 from y = 140; the stored top-left quarter is
    // the upright top right (green), the stored top right the bottom right.
    const QImage page = Render(folder.string(), true);
    const fwtest::Quarters storedTop = {fwtest::kQuarters[1], fwtest::kQuarters[3], fwtest::kQuarters[1],
                                        fwtest::kQuarters[3]};
    EXPECT_EQ(fwtest::QuartersMismatch(page, QRect(480, 140, 360, 240), storedTop), "");
}

} // namespace
