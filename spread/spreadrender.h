#pragma once
// Drawing steps of the off-screen spread renderer that take plain values:
// the fit-and-rotate primitive, frame placeholders, stretched backgrounds
// with the work-height fade, and loading a photo frame's picture at the
// scale it is drawn at. QImage/QPainter only, so they run on any thread.

#include "catalogue/proddeftemplate.h"
#include "core/filehelpers.h"

#include <QImage>
#include <QRect>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QPainter;

namespace fw {

// Colours of empty frames and of template placeholders, read once from the
// configuration (PRODTEXT_EMPTY_COLOR_THUMB, PRODPICT_EMPTY_COLOR_THUMB,
// MAINFRM_BKCOLOR), all opaque. Defaults when there is no application object.
struct ThumbColors {
    QRgb emptyText = 0xFFE6E6E6u;
    QRgb emptyPicture = 0xFFD0D0D0u;
    QRgb outline = 0xFF808080u;

    static ThumbColors FromConfiguration();
};

// Rectangle of a template item in print pixels: x = trunc(sx * left), on
// page 2 plus half the layout width (rounded down), y = trunc(sy * top),
// width and height likewise (text blocks pass their stored size instead).
QRect ThumbItemRect(const CProdDefCtrl& item, int page, int layoutWidth, double sx, double sy,
                    double width, double height);
QRect ThumbItemRect(const CProdDefCtrl& item, int page, int layoutWidth);

// Called by the drawing functions just before they paint: bounds holds
// every pixel they may touch; cover the pixels they set from the picture
// alone, whatever lies beneath, when that picture (source, as painted) is
// opaque. A caller can so clear the target lazily.
using BeforePaint = std::function<void(const QRect& bounds, const QRect& cover, const QImage& source)>;

// Runs paint with a painter on target. With more than one band, the rows of
// area are split into that many bands painted side by side, each painter
// clipped to its band (the outer bands reach the target's edges); paint
// must then draw the same whatever its clip. False when target cannot be
// painted.
bool PaintInBands(QImage& target, const QRect& area, unsigned bands, const std::function<void(QPainter&)>& paint);

// Draws picture into rect of target, fitted with its aspect kept (enlarged
// or shrunk) and centred, turned by angle degrees counter-clockwise about
// the rectangle's top-left corner. highQuality selects area-averaged
// shrinking and smooth rotated edges. 0, or -1 for a null target, a picture
// smaller than 1 x 1 or a rectangle that is not positive.
int DrawImageInRect(QImage& target, const QImage& picture, const QRect& rect, double angle,
                    bool highQuality, const BeforePaint& beforePaint = {});
// The pixels DrawImageInRect may touch for rect and angle, with a margin
// for the smoothed edges; empty for a rectangle without area, everything
// for an angle that is not a number.
QRect ImageInRectBounds(const QRect& rect, double angle);

// An empty frame: width x height filled with fill and, with outline, a
// one-pixel border of outlineColor along its edge. Null for sizes below 1.
QImage MakeFramePlaceholder(int width, int height, QRgb fill, bool outline, QRgb outlineColor);

// Draws picture stretched over area (no aspect kept). In work-height mode
// (workHeight above 0) only the picture's top workHeight / pageHeight part
// is used when that is less than the whole.
void DrawStretchedBackground(QImage& target, const QImage& picture, const QRect& area,
                             int workHeight, int pageHeight, bool highQuality,
                             const BeforePaint& beforePaint = {});
// True when every pixel of image is opaque.
bool IsOpaqueImage(const QImage& image);
// The fade band of the work-height mode: the area's lowest 50 rows, row
// H-1-i in the shade colour with alpha 255 - 5i.
void DrawWorkHeightFade(QImage& target, const QRect& area, QRgb shade);

// The file a photo frame names: the name itself when the folder is empty,
// the name is absolute or holds a backslash; otherwise the name inside the
// folder. Empty for a relative name that climbs out of the folder ("..").
std::string ResolvePhotoPath(const std::string& folder, const std::string& fileName);

// The picture of a photo frame at full resolution, cut to its visible part
// and scaled for a frame of frame.size() pixels: the decoder's own
// downscaling is used when the frame needs fewer pixels than the file has.
// The view rectangle (view* in picture pixels) is the whole picture when it
// equals it, else it is cut out after being clipped to the picture.
enum class PhotoLoadResult { Ok, NotFound, Unreadable, BadCrop };
PhotoLoadResult LoadFramePicture(const std::string& path, int viewLeft, int viewTop,
                                 int viewRight, int viewBottom, const QSize& frame,
                                 bool wholePicture, QImage& out);

// The same, left at the decoder's nearest scale at or above the one needed
// (and sharing the decoded pixels when cut): for a drawing that scales it
// into the frame anyway, which then is its only resampling. beforeDecode is
// told, before the decoding starts, the bytes it will hold at most (file,
// pixels, a turned copy) and those the picture keeps.
using DecodeBytesHook = std::function<void(size_t decoding, size_t kept)>;
PhotoLoadResult LoadFramePictureAtLeast(const std::string& path, int viewLeft, int viewTop, int viewRight,
                                        int viewBottom, const QSize& frame, bool wholePicture, QImage& out,
                                        const DecodeBytesHook& beforeDecode = {});

// A photo just copied into a product folder, with its headers as written
// (JpegHeadLength's): a thumbnail drawn right after is drawn from them
// instead of reading the copy back, while the file is the one stamped
// after the copy. A rewrite of the same size within the clock tick of the
// copy would go unseen; only a thumbnail is drawn from it.
struct FreshCopy {
    FileStamp stamp;
    uintmax_t size = 0;
    std::string head;
};

// A photo frame's picture from its embedded thumbnail (at most 120 x 80,
// 80 x 120 upright); with fill, the centre part of the frame's aspect
// (frameWidth / frameHeight in template units) is cut out. Drawn from the
// first of fresh that is the file at path, when it has the thumbnail. With
// drawn (the frame's size in pixels where it is drawn smaller than that),
// only as large as the frame needs.
PhotoLoadResult LoadFramePictureLowRes(const std::string& path, bool fill, double frameWidth,
                                       double frameHeight, QImage& out,
                                       const std::vector<FreshCopy>& fresh = {}, QSize drawn = {});
// The same fill cut on a picture already in memory (a list thumbnail).
QImage CutFillAspect(const QImage& picture, double frameWidth, double frameHeight);

// Writes region of a premultiplied 32-bit image (or an RGB32 one) as a JPEG (quality 1..100,
// 0 for the encoder's default of 75) straight from its pixels: transparent
// pixels are written white, partly transparent ones with their own colour.
// With opaque the caller vouches that every pixel of the region is opaque,
// and no converted copy is made at all. The file replaces the target as
// ReplaceRegularFile does (synced to disk first unless sync is false).
// dpi above 0 is written into the file's header as its resolution.
// 0, or -1 (old file unchanged).
int SaveJpegRegion(const QImage& image, const QRect& region, bool opaque, const std::string& path,
                   int quality, bool sync = true, int dpi = 0);

// Writes region as SaveJpegRegion does (not vouched opaque) and its alpha
// channel as SaveAlphaPngRegion does, to maskPath, from one reading of
// the region's rows. 0, or -1 when either failed.
int SaveJpegAndAlphaPngRegion(const QImage& image, const QRect& region, const std::string& path,
                              const std::string& maskPath, int quality, bool sync = true, int dpi = 0);

// Writes the alpha channel of region of a 32-bit image as an 8-bit grey PNG
// at zlib's fastest level, rows unfiltered (a mask is mostly long runs, which
// filters do not make smaller, only slower), straight from its pixels. The
// file is written beside the target and renamed, as SaveJpegRegion writes.
// 0, or -1 (old file unchanged).
int SaveAlphaPngRegion(const QImage& image, const QRect& region, const std::string& path, bool sync = true);

} // namespace fw
