#pragma once
// Picture files and small drawing tools shared by the controls, the views,
// the document and the render job. No state; every call works on its own
// objects, so the file functions may run on worker threads.

#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QRect>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class QFont;
class QIcon;
class QPainter;

namespace fw {

// A colour as the configuration and the controls keep it: 0x00BBGGRR.
using ColorRef = uint32_t;

constexpr ColorRef MakeColorRef(int r, int g, int b)
{
    return static_cast<ColorRef>((r & 0xFF) | ((g & 0xFF) << 8) | ((b & 0xFF) << 16));
}

// The ARGB value of a ColorRef with the given alpha (0..255).
constexpr QRgb ArgbFromColorRef(ColorRef color, int alpha)
{
    return (static_cast<QRgb>(alpha & 0xFF) << 24) | ((color & 0xFF) << 16) | (color & 0xFF00)
         | ((color >> 16) & 0xFF);
}

// --- Files and encoders ------------------------------------------------------

// A picture file opened for reading the one safe way: only a regular file,
// opened without waiting (a pipe or a device named like a picture fails at
// once). Path() names the opened file itself, so a reader that takes a name
// reads this file even when the name is swapped for another meanwhile.
class COpenedPicture {
public:
    explicit COpenedPicture(const std::string& path, bool followLink = true);
    ~COpenedPicture();
    COpenedPicture(const COpenedPicture&) = delete;
    COpenedPicture& operator=(const COpenedPicture&) = delete;

    bool IsOpen() const { return m_fd >= 0; }
    int Fd() const { return m_fd; }
    // "/proc/self/fd/N" of the open file; empty when it is not open.
    const std::string& Path() const { return m_strPath; }

private:
    int m_fd = -1;
    std::string m_strPath;
};

// Index of the first image writer whose MIME type equals mimeType exactly,
// with its format name copied to *format (when given); -1 when none matches.
int FindImageEncoder(const QString& mimeType, QByteArray* format);

// The picture as it shows on paper: its clear parts laid on white, the
// dots per metre kept. JPEG keeps no alpha, and its encoder would write
// clear pixels black. An opaque format comes back as it is.
QImage FlattenedOnWhite(const QImage& image);

// Saves as JPEG with quality 1..100 (0: the encoder's default); clear parts
// go onto white (FlattenedOnWhite). The file is
// written beside the target and renamed into place: a picture is replaced by
// its own name, never through a link. 0, or -1 for a null image, a name that
// is there as anything but a writable regular file, or a failed save (the
// old file is then unchanged).
int SaveImageAsJpeg(const QImage& image, const std::string& path, int quality);
int SaveImageAsPng(const QImage& image, const std::string& path);

// Turns a JPEG file by 90 or 270 degrees clockwise without decoding it. The
// turn is of the picture as it shows: the pixels are turned by the
// orientation tag and the turn together, and the tag is reset. The
// EXIF block is kept; its pixel dimensions and embedded thumbnail are turned
// along (a thumbnail may lose its partial edge blocks). A picture whose
// width or height is not a whole number of blocks fails: the turn would
// have to drop its edge, and the caller turns it in memory instead. The
// result is written to a fresh temporary file beside the picture and renamed
// over it; a path that is no longer a regular file (a link) is refused. On
// any failure the original is untouched,
// the temporary file removed and -1 returned. Other angles give -1.
int RotateJpegLossless(const std::string& path, int degrees);

// Puts the EXIF block of the JPEG file source into the JPEG bytes (their own
// is replaced): its pixel dimensions follow the bytes' picture, its
// orientation tag is reset (the bytes hold upright pixels), and its embedded
// thumbnail is left out, since it would show the old picture. False, bytes
// unchanged, when source has no EXIF block or anything fails.
bool CopyJpegExif(const std::string& source, std::vector<unsigned char>& jpeg);

// --- EXIF orientation --------------------------------------------------------
// A picture is shown, drawn and measured upright: its EXIF orientation tag
// (1 upright, 2..8 the mirrors and turns the tag names) is applied wherever
// it is read, so sizes, crops and pans are in the upright picture. The file
// functions below all follow that rule.

// The orientation the file's tag asks for, 1 when it has none (or an
// invalid one) or cannot be read. JPEG's EXIF block, else what Qt's reader
// finds (TIFF).
int ReadPictureOrientation(const std::string& path);
// The same for a picture file's bytes in memory.
int PictureOrientationOfBytes(const QByteArray& bytes);

// The image turned and mirrored upright for orientation (as stored for 1 or
// an invalid value).
QImage OrientImage(const QImage& image, int orientation);
// The upright size of a picture stored at size: width and height swap for
// the orientations 5..8.
QSize OrientedSize(const QSize& size, int orientation);

// The whole picture file read upright; null when it cannot be read. With
// contentOnly the format is found from the content, never from the name.
QImage ReadPictureUpright(const std::string& path, bool contentOnly = false);

// Writes the JPEG file source to target turned upright without decoding it:
// the pixels turned by its orientation tag, the tag reset, the rest of the
// EXIF block kept (pixel dimensions and thumbnail turned along). Written
// beside target and renamed into place. 0 when written; -1, target
// untouched, when source is no JPEG, carries no turning tag, cannot be
// turned without dropping partial edge blocks, or the write failed.
int WriteJpegUpright(const std::string& source, const std::string& target);

// The quality (1..100) a JPEG file was written at, judged from its
// luminance quantisation table against the common scaled table; 0 when the
// file is no readable JPEG.
int EstimateJpegQuality(const std::string& path);

// Clears a turning orientation tag of a JPEG file in place (pixels and the
// rest of the file untouched): 1 when cleared, 0 when there was none to
// clear, -1 when it could not be written.
int ClearJpegOrientationTag(const std::string& path);

// Formats of 24 bits of colour or more.
bool IsTrueColor(QImage::Format format);

// Upright size and colour count (16777216 for true colour, else 256) read
// from the file's header where possible. 0, or -1 when the file is not a readable picture.
int GetImageFileInfo(const std::string& path, int& width, int& height, int& colors);

// A colour JPEG's bytes decoded whole at full size by the decoder alone, as
// 32-bit RGB, turned upright by orientation (its EXIF tag). Null for a grey,
// CMYK or unreadable one, which the toolkit's reader reads as it does.
QImage DecodeColorJpegUpright(std::string_view bytes, int orientation);

// The picture fitted into the box (never enlarged) as a new 32-bit ARGB
// image. The JPEG decoder scales
// while decoding; with useEmbeddedThumbnail an embedded EXIF thumbnail is
// used instead when it is at least the result's size and of the picture's
// shape. Null on failure. Upright. With cover, no larger than the least of
// the picture's shape that covers a rect of that size, for a picture that
// is only drawn into such a rect.
QImage LoadImageScaled(const std::string& path, int boxWidth, int boxHeight,
                       bool useEmbeddedThumbnail, QSize cover = {});

// As LoadImageScaled, a landscape box first turned upright for a portrait
// picture; the file is read once for both.
QImage LoadImageScaledTurned(const std::string& path, int boxWidth, int boxHeight, bool useEmbeddedThumbnail);

// The length of a JPEG's headers through its first scan's, when they end
// within the start LoadImageScaled reads first (all the headers, its EXIF
// thumbnail among them, that it draws a thumbnail from); 0 otherwise.
size_t JpegHeadLength(std::string_view jpeg);
// LoadImageScaled with useEmbeddedThumbnail, for a JPEG of fileSize bytes
// from its first JpegHeadLength bytes, without opening the file: the same
// picture when it is drawn from the embedded thumbnail, null when it would
// not be.
QImage LoadThumbnailScaledFromHead(std::string_view head, uintmax_t fileSize, int boxWidth, int boxHeight,
                                   QSize cover = {});

// The picture decoded at the smallest of the JPEG decoder's own scales that
// still holds minWidth x minHeight (never above its own size), for a drawing
// that scales it the rest of the way: no second resampling, no copy. Other
// formats come whole. 32-bit (RGB32 when opaque); null on failure. Upright,
// the sizes those of the upright picture.
QImage LoadImageAtLeast(const std::string& path, int minWidth, int minHeight);

// The rectangle rect of a JPEG file, decoding only the part of the picture
// it needs; RGB32, upright, rect and scaled in the upright picture. At full
// scale, or with scaled at the decoder's own scale that gives the whole
// picture that size (rect then in its pixels). Null when
// the file is no JPEG the decoder reads to 32 bits (CMYK), is damaged, no
// scale gives that size, or rect leaves the picture.
QImage DecodeJpegRect(const std::string& path, const QRect& rect, const QSize& scaled = QSize());

// The (upright) size LoadImageAtLeast decodes a JPEG file at; invalid for
// other files.
QSize JpegSizeAtLeast(const std::string& path, int minWidth, int minHeight);

// The size a JPEG held in memory is stored at, from its header alone, and
// whether its one channel is grey; false when the decoder cannot read it.
bool JpegSizeOfBytes(std::string_view bytes, QSize& size, bool& gray);

// An opaque width x height image, white, with the picture's thumbnail
// (embedded one when good enough) centred on it. Null on failure.
QImage MakeThumbnailHBitmap(const std::string& path, int width, int height);

// Saves the alpha channel as an 8-bit grey PNG. -1 for a null or empty image.
int SaveAlphaChannelAsPng(const QImage& bitmap, const std::string& path);

// --- Drawing -----------------------------------------------------------------

// A rounded rectangle; corner is the side of each corner's quarter-ellipse
// square, cut to the rectangle's smaller side.
void FillRoundedRect(QPainter& painter, QRgb argb, int x, int y, int width, int height,
                     int corner);
// The same, opaque, corner 16.
void FillRoundedRectColor(QPainter& painter, ColorRef color, const QRect& rect);
// Every channel halved at full size, then the colour one pixel smaller: a
// darker edge at the right and bottom.
void FillRoundedRectWithShadow(QPainter& painter, QRgb argb, int x, int y, int width, int height,
                               int corner);
void FillRoundedRectShadowed(QPainter& painter, ColorRef color, const QRect& rect);
void FillRectColor(QPainter& painter, ColorRef color, const QRect& rect);
// A one-pixel dotted line; the painter's pen and brush are left as they were.
void DrawDottedLine(QPainter& painter, ColorRef color, int x1, int y1, int x2, int y2);
// Width of the text's bounding box, rounded up; 0 for a null font.
int MeasureTextWidth(const QString& text, const QFont* font);

// --- Bitmaps -----------------------------------------------------------------

// A white width x height image with the icon centred; null for a null icon.
QImage IconToBitmap(const QIcon& icon, int width, int height);
// A one-bit mask, white where bitmap has the colour and black elsewhere;
// those pixels of bitmap become black.
QImage CreateTransparencyMask(QImage& bitmap, ColorRef color);
// A deep copy.
QImage CopyBitmap(const QImage& bitmap);
// Scales width and height into the box keeping their ratio; without always
// only when they exceed it. Each result is at least 1.
void ScaleSizeToFit(double& width, double& height, double maxWidth, double maxHeight,
                    bool always);

} // namespace fw
