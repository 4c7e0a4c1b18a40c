// Camera photos stored on their side stand upright in the photo list, and
// the list's turns turn what it shows.

#include "photos/thumbnaillistview.h"

#include "browsingfixture.h"
#include "common/exifjpeg.h"
#include "core/imagefile.h"

#include <gtest/gtest.h>

using namespace fw;
using fwtest::BrowsingFixture;

namespace {

TEST(PhotoListOrientation, ThumbnailsStandUprightAndTurnsTurnWhatShows)
{
    BrowsingFixture f;
    auto list = std::make_unique<CThumnailListView>();
    list->SetMode(kListToolPanel);
    list->resize(300, 400);
    // A portrait phone photo: the list sizes its thumbnail by the upright shape.
    for (int orientation = 1; orientation <= 8; ++orientation) {
        const std::filesystem::path path = f.dir / ("phone" + std::to_string(orientation) + ".jpg");
        ASSERT_TRUE(fwtest::WriteFileBytes(path, fwtest::TaggedQuartersJpeg(orientation, 432, 576, true)));
        list->AddFile(path.string());
    }
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->GetLoadQueueLength() == 0; }, 30000));
    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("orientation " + std::to_string(i + 1));
        const QImage* thumb = list->GetItemImage(i);
        ASSERT_NE(thumb, nullptr);
        EXPECT_GT(thumb->height(), thumb->width());
        // Taken from the embedded thumbnail, turned as the picture is.
        EXPECT_EQ(fwtest::QuartersMismatch(*thumb, QRect(), fwtest::kThumbQuarters), "");
    }

    // Turned right: the upright quarters a quarter clockwise, the tag reset;
    // 142 x 190 is no whole number of blocks and turns in memory.
    const fwtest::Quarters right = {fwtest::kQuarters[2], fwtest::kQuarters[0], fwtest::kQuarters[3],
                                    fwtest::kQuarters[1]};
    for (int orientation = 1; orientation <= 8; ++orientation) {
        for (const QSize size : {QSize(144, 192), QSize(142, 190)}) {
            SCOPED_TRACE("orientation " + std::to_string(orientation) + " width " + std::to_string(size.width()));
            const std::string path = (f.dir / "turn.jpg").string();
            ASSERT_TRUE(fwtest::WriteFileBytes(path, fwtest::TaggedQuartersJpeg(orientation, size.width(),
                                                                               size.height())));
            ASSERT_EQ(TurnPictureFile(path, false), 0);
            EXPECT_EQ(ReadPictureOrientation(path), 1);
            EXPECT_EQ(BrowsingFixture::SizeOf(path), size.transposed());
            EXPECT_EQ(fwtest::QuartersMismatch(ReadPictureUpright(path), QRect(), right), "");
        }
    }
}

} // namespace
