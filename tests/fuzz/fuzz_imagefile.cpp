// Picture files as the customer's folders and the lab's content hold them:
// the header readers, the scaled loader with EXIF thumbnails (exiv2), the
// thumbnail maker and the lossless JPEG turn, on any bytes.

#include <QImage>
#include <QtGlobal>

#include "core/imagefile.h"
#include "fuzz/fuzzcommon.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    // The image readers' warnings about broken files would bury the fuzzer's output.
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const fs::path folder = fwfuzz::CleanFolder("image");
    const fs::path picture = folder / "picture.jpg";
    fwfuzz::WriteFile(picture, data, size);

    int width = 0, height = 0, colors = 0;
    if (fw::GetImageFileInfo(picture.string(), width, height, colors) == 0)
        FUZZ_CHECK(width > 0 && height > 0 && (colors == 256 || colors == 16777216));

    for (const bool thumbnail : {false, true}) {
        const QImage scaled = fw::LoadImageScaled(picture.string(), 96, 64, thumbnail);
        if (!scaled.isNull())
            FUZZ_CHECK(scaled.width() <= 96 && scaled.height() <= 64);
    }
    // Drawn from its headers alone, a thumbnail is the one read from the file.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const QImage fromHead = fw::LoadThumbnailScaledFromHead(bytes.substr(0, fw::JpegHeadLength(bytes)), size, 96, 64);
    if (!fromHead.isNull())
        FUZZ_CHECK(fromHead == fw::LoadImageScaled(picture.string(), 96, 64, true));
    const QImage thumb = fw::MakeThumbnailHBitmap(picture.string(), 48, 40);
    if (!thumb.isNull())
        FUZZ_CHECK(thumb.width() == 48 && thumb.height() == 40);

    // A failed turn leaves the file as it was.
    const auto before = fs::file_size(picture);
    if (fw::RotateJpegLossless(picture.string(), 90) != 0)
        FUZZ_CHECK(fs::file_size(picture) == before);
    FUZZ_CHECK(!fs::exists(folder / "picture.jpg.tmp.tmp"));
    return 0;
}
