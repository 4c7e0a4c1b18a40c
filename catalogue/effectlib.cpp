/*
 * Loads effect pictures, applies them to a photo, draws previews and lists the files for the
 * update queue. Apply does the pixel work: it writes the mask's alpha into the photo and then
 * draws the effect image on top. CreatePreview sizes a small picture by GetSize and runs the same
 * Apply on it. File names become paths through MakeContentPath below the effect's folder, and a
 * name it refuses loads nothing.
 */
#include "catalogue/effectlib.h"

#include <algorithm>

#include <QImageReader>
#include <QPainter>

#include "catalogue/cataloguerecord.h"

namespace fw {

namespace {

QString ToQt(const std::filesystem::path& path)
{
    return QString::fromStdString(path.string());
}

void SetSmooth(QPainter& painter)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
}

} // namespace

// ---- CEffectLibEffect ----

CEffectLibEffect::CEffectLibEffect()
{
    InitFields();
    ResetFields();
}

// AddField takes the addresses of this object's own members, so a copy has to bind its fields
// itself before the values are copied. Assignment works on a record that is already bound.
CEffectLibEffect::CEffectLibEffect(const CEffectLibEffect& other)
    : CXmlRecord(other), m_folder(other.m_folder)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CEffectLibEffect& CEffectLibEffect::operator=(const CEffectLibEffect& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        // The folder is not a bound field, so it is copied separately.
        m_folder = other.m_folder;
    }
    return *this;
}

void CEffectLibEffect::InitFields()
{
    AddField(&m_id, "id", "", 0);
    AddField(&m_image, "image", "", 0);
    AddField(&m_mask, "mask", "", 0);
    AddField(&m_imageSize, "image_filesize", "", 0);
    AddField(&m_imageTime, "image_filetime", "", 0);
    AddField(&m_maskSize, "mask_filesize", "", 0);
    AddField(&m_maskTime, "mask_filetime", "", 0);
}

QImage CEffectLibEffect::LoadPicture(const std::string& name) const
{
    if (name.empty())
        return {};
    const std::filesystem::path path = MakeContentPath(m_folder, name);
    if (path.empty()) {
        LogCatalogue("CEffectLibEffect: effect file name refused");
        return {};
    }
    QImageReader reader(ToQt(path));
    // Ignores an orientation tag in the file, so that the picture has the size GetSize reports.
    reader.setAutoTransform(false);
    return reader.read();
}

QSize CEffectLibEffect::GetSize() const
{
    for (const std::string* name : {&m_image.m_value, &m_mask.m_value}) {
        if (name->empty())
            continue;
        const std::filesystem::path path = MakeContentPath(m_folder, *name);
        if (path.empty())
            continue;
        // Asks for the size without loading the pixels; an unreadable file gives an invalid size,
        // and the loop moves on.
        const QSize size = QImageReader(ToQt(path)).size();
        if (size.width() > 0 && size.height() > 0)
            return size;
    }
    return QSize(0, 0);
}

bool CEffectLibEffect::Apply(QImage& bitmap) const
{
    if (bitmap.isNull())
        return false;
    const QImage image = LoadPicture(m_image.m_value);
    const QImage mask = LoadPicture(m_mask.m_value);
    if (image.isNull() && mask.isNull())
        return false;
    // In place where the picture is its own: a copy of a print-size photo
    // costs more than the effect. A 32-bit RGB picture holds an opaque
    // alpha already, so it only changes its name; the toolkit would convert
    // a decoder's buffer, which is not its own, into a new picture.
    if (bitmap.format() == QImage::Format_RGB32)
        bitmap.reinterpretAsFormat(QImage::Format_ARGB32);
    else if (bitmap.format() != QImage::Format_ARGB32)
        bitmap.convertTo(QImage::Format_ARGB32);
    if (bitmap.isNull())
        return false;
    const int w = bitmap.width();
    const int h = bitmap.height();
    if (!mask.isNull()) {
        // The mask is scaled to the picture a band of rows at a time, into
        // one small bitmap, not into a second picture-sized one. The band
        // is plain ARGB: its alpha comes out as the whole picture's would.
        constexpr int kBandRows = 128;
        QImage band(w, std::min(kBandRows, h), QImage::Format_ARGB32);
        // bits() detaches a shared bitmap once, here; the pointer stays good because nothing else
        // touches the bitmap until the rows are written.
        uchar* bits = bitmap.bits();
        const qsizetype pitch = bitmap.bytesPerLine();
        // With 300 rows the bands start at 0, 128 and 256; the last covers only 44 rows, which is
        // why the copy loop also stops at h.
        for (int top = 0; !band.isNull() && top < h; top += band.height()) {
            // The mask is blended onto what the band holds, so the previous band's alpha would
            // show through without this.
            band.fill(Qt::transparent);
            {
                // The painter ends with this block, before the band's rows are read.
                QPainter painter(&band);
                SetSmooth(painter);
                // The mask is laid out at full picture size and moved up, so that picture row top
                // lands on row 0 of the band.
                painter.translate(0, -top);
                painter.drawImage(QRect(0, 0, w, h), mask);
            }
            // Only the alpha channel comes from the mask; the colours stay.
            for (int y = 0; y < band.height() && top + y < h; ++y) {
                // Replaces the old alpha rather than multiplying it: 0xFF336699 under a mask alpha
                // of 0x80 becomes 0x80336699. This needs plain ARGB, since premultiplied colours
                // would have to change with the alpha.
                auto* target = reinterpret_cast<QRgb*>(bits + (top + y) * pitch);
                const auto* alpha = reinterpret_cast<const QRgb*>(band.constScanLine(y));
                for (int x = 0; x < w; ++x)
                    target[x] = (target[x] & 0x00FFFFFFu) | (alpha[x] & 0xFF000000u);
            }
        }
    }
    if (!image.isNull()) {
        // Drawn after the mask, so the mask does not cut the effect image, which can cover parts
        // made transparent.
        QPainter painter(&bitmap);
        SetSmooth(painter);
        painter.drawImage(QRect(0, 0, w, h), image);
    }
    return true;
}

namespace {
// Holds a null image until one is set, which CreatePreview takes as no backdrop. No lock guards
// it, so it must be set before other threads read it.
QImage& PreviewBackdrop()
{
    static QImage backdrop;
    return backdrop;
}
} // namespace

void CEffectLibEffect::SetSharedPreviewBackdrop(const QImage& backdrop)
{
    PreviewBackdrop() = backdrop;
}

QImage CEffectLibEffect::SharedPreviewBackdrop()
{
    return PreviewBackdrop();
}

QImage CEffectLibEffect::CreatePreview(int maxWidth, int maxHeight, QRgb background,
                                       const QImage& backdrop) const
{
    if (maxWidth <= 0 || maxHeight <= 0)
        return {};
    const QSize size = GetSize();
    double w = size.width();
    double h = size.height();
    const double rw = w / maxWidth;
    const double rh = h / maxHeight;
    if (rw > 1.0 || rh > 1.0) {   // never enlarged
        // For example, 800 x 600 in a box of 200 x 200 gives the ratios 4 and 3, so f is 0.25 and
        // the preview 200 x 150.
        const double f = 1.0 / std::max(rw, rh);
        w *= f;
        h *= f;
    }
    // A flat picture could shrink to nothing: 1000 x 2 in a box of 100 x 100 gives a height of
    // 0.2, raised to 1.
    if (w <= 1.0)
        w = 1.0;
    if (h <= 1.0)
        h = 1.0;
    QImage preview(static_cast<int>(w), static_cast<int>(h), QImage::Format_ARGB32);
    if (preview.isNull())
        return {};
    preview.fill(background);
    if (!backdrop.isNull()) {
        QPainter painter(&preview);
        SetSmooth(painter);
        painter.drawImage(preview.rect(), backdrop);
    }
    if (!Apply(preview))
        return {};
    return preview;
}

void CEffectLibEffect::QueueContentFiles(CContentFileSink& sink) const
{
    HandContentFile(sink, "CEffectLibEffect", m_image.m_value, m_imageSize.m_value,
                    m_imageTime.m_value, m_folder, kEffectsFolderName, false);
    HandContentFile(sink, "CEffectLibEffect", m_mask.m_value, m_maskSize.m_value,
                    m_maskTime.m_value, m_folder, kEffectsFolderName, false);
}

// ---- CEffectLibCategory ----

CEffectLibCategory::CEffectLibCategory()
{
    InitFields();
    ResetFields();
}

CEffectLibCategory::CEffectLibCategory(const CEffectLibCategory& other)
    : CXmlRecord(other), m_effects(other.m_effects)
{
    InitFields();
    CopyRecordFields(*this, other);
}

CEffectLibCategory& CEffectLibCategory::operator=(const CEffectLibCategory& other)
{
    if (this != &other) {
        CopyRecordFields(*this, other);
        m_effects = other.m_effects;
    }
    return *this;
}

void CEffectLibCategory::InitFields()
{
    AddField(&m_id, "id", "", 0);
    AddField(&m_description, "description", "general", 0);
    AddField(&m_title, "title", "general", 0);
}

void CEffectLibCategory::ReadFromNode(const CXmlNode* node,
                                      const std::filesystem::path& effectsFolder)
{
    // Replaces what the category held; a null node leaves it reset and without effects.
    ReadCategoryNode(*this, m_effects, node, "effect", effectsFolder);
}

int CEffectLibCategory::IndexOfEffect(int effectId) const
{
    return IndexOfId(m_effects, effectId, [](const CEffectLibEffect& e) { return e.m_id.m_value; });
}

void CEffectLibCategory::QueueContentFiles(CContentFileSink& sink) const
{
    for (const CEffectLibEffect& e : m_effects)
        e.QueueContentFiles(sink);
}

} // namespace fw
