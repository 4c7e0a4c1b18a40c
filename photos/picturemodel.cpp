#include "photos/picturemodel.h"

#include "core/imagefile.h"
#include "core/shared/atomicfile.h"
#include "photos/imagefilters.h"

#include <QBuffer>
#include <QImageReader>
#include <QImageWriter>
#include <QTransform>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <limits>
#include <mutex>

namespace fw {

namespace {

QString ToQ(const std::string& text)
{
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

int TypeFromFormat(const QByteArray& format)
{
    if (format == "jpeg" || format == "jpg")
        return CPictureModel::kFileJpeg;
    if (format == "gif")
        return CPictureModel::kFileGif;
    if (format == "png")
        return CPictureModel::kFilePng;
    if (format == "bmp")
        return CPictureModel::kFileBmp;
    if (format == "tif" || format == "tiff")
        return CPictureModel::kFileTiff;
    return format.isEmpty() ? CPictureModel::kFileNone : CPictureModel::kFileOther;
}

// The reader guesses from the content only, never from the name.
void ContentOnly(QImageReader& reader)
{
    reader.setDecideFormatFromContent(true);
    reader.setAutoTransform(false);
}

} // namespace

void CPictureModel::AllowLargePictures()
{
    static std::once_flag once;
    std::call_once(once, [] {
        if (QImageReader::allocationLimit() < 512)
            QImageReader::setAllocationLimit(512);
    });
}

int CPictureModel::DetectFileType(const std::string& path)
{
    // A regular file only, opened without waiting: a pipe named like a
    // picture fails at once.
    const COpenedPicture file(path);
    if (!file.IsOpen())
        return kFileNone;
    QImageReader reader(ToQ(file.Path()));
    ContentOnly(reader);
    return reader.canRead() ? TypeFromFormat(reader.format()) : kFileNone;
}

int CPictureModel::Open(const std::string& path)
{
    AllowLargePictures();
    // Whatever hands the editor a name (the command line, a second start),
    // only a regular file is read, and only the one opened here.
    const COpenedPicture file(path);
    if (!file.IsOpen())
        return -1;
    QImageReader reader(ToQ(file.Path()));
    ContentOnly(reader);
    const int type = reader.canRead() ? TypeFromFormat(reader.format()) : kFileNone;
    if (type == kFileNone)
        return -1;
    // A colour JPEG, a camera's photo, is decoded upright at once by the
    // faster decoder, into the buffer the picture before it let go; within
    // the reader's limit.
    QImage image;
    const QSize size = reader.size();
    if (type == kFileJpeg && reader.imageFormat() == QImage::Format_RGB32 && size.isValid()
        && static_cast<qint64>(size.width()) * size.height() * 4
            <= static_cast<qint64>(QImageReader::allocationLimit()) << 20)
        image = LoadImageAtLeast(file.Path(), std::numeric_limits<int>::max(), std::numeric_limits<int>::max());
    if (image.isNull())
        image = OrientImage(reader.read(), ReadPictureOrientation(file.Path()));
    if (image.isNull())
        return -1;
    m_image = std::move(image);
    m_fileType = type;
    m_selection = QRect();
    return 0;
}

void CPictureModel::SetImage(const QImage& image)
{
    m_image = image;
    m_fileType = kFileNone;
    m_selection = QRect();
}

bool CPictureModel::ReplaceImage(const QImage& image)
{
    if (image.isNull())
        return false;
    m_image = image;
    m_selection = QRect();
    return true;
}

void CPictureModel::Clear()
{
    SetImage(QImage());
    m_undo = QImage();
}

int CPictureModel::BitsPerPixel() const
{
    if (m_image.isNull())
        return 0;
    return IsTrueColor(m_image.format()) ? 24 : m_image.depth();
}

int CPictureModel::Save(const std::string& path) const
{
    if (m_image.isNull())
        return -1;
    std::string ext = std::filesystem::path(path).extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".jpg" || ext == ".jpeg" || ext == ".jpe")
        return SaveImageAsJpeg(m_image, path, m_jpegQuality);
    if (ext == ".png")
        return SaveImageAsPng(m_image, path);
    const char* format = nullptr;
    if (ext == ".bmp")
        format = "bmp";
    else if (ext == ".tif" || ext == ".tiff")
        format = "tiff";
    if (!format)
        return -1;
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (!writer.write(m_image))
        return -1;
    return ReplaceRegularFile(path, bytes.constData(), static_cast<size_t>(bytes.size()));
}

void CPictureModel::SetJpegQuality(int quality)
{
    if (quality >= 1 && quality <= 100)
        m_jpegQuality = quality;
}

void CPictureModel::SaveUndo()
{
    m_undo = m_image;
}

int CPictureModel::RestoreUndo()
{
    if (m_undo.isNull())
        return -1;
    m_image = m_undo;
    m_selection = QRect();
    return 0;
}

void CPictureModel::SetSelection(const QRect& rect, SelectionShape shape)
{
    m_selection = rect.normalized().intersected(m_image.rect());
    if (m_selection.isEmpty())
        m_selection = QRect();
    m_shape = shape;
}

int CPictureModel::Crop()
{
    if (!HasSelection())
        return -1;
    m_image = m_image.copy(m_selection);
    m_selection = QRect();
    return 0;
}

int CPictureModel::Turn(int degreesCounterClockwise)
{
    if (m_image.isNull() || (degreesCounterClockwise != 90 && degreesCounterClockwise != 180
                             && degreesCounterClockwise != 270))
        return -1;
    // Qt turns clockwise for a positive angle (y points down).
    m_image = m_image.transformed(QTransform().rotate(-degreesCounterClockwise));
    m_selection = QRect();
    return 0;
}

int CPictureModel::ToGray()
{
    if (m_image.isNull())
        return -1;
    return MakeGrayImage(&m_image) ? 0 : -1;
}

} // namespace fw
