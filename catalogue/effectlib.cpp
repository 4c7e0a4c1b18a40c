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
    if (bitmap.format() != QImage::Format_ARGB32)
        bitmap = bitmap.convertToFormat(QImage::Format_ARGB32);
    const int w = bitmap.width();
    const int h = bitmap.height();
    if (!mask.isNull()) {
        QImage scaled(w, h, QImage::Format_ARGB32);
        if (!scaled.isNull()) {
            scaled.fill(Qt::transparent);
            {
                QPainter painter(&scaled);
                SetSmooth(painter);
                painter.drawImage(QRect(0, 0, w, h), mask);
            }
            // Only the alpha channel comes from the mask; the colours stay.
            for (int y = 0; y < h; ++y) {
                auto* target = reinterpret_cast<QRgb*>(bitmap.scanLine(y));
                const auto* alpha = reinterpret_cast<const QRgb*>(scaled.constScanLine(y));
                for (int x = 0; x < w; ++x)
                    target[x] = (target[x] & 0x00FFFFFFu) | (alpha[x] & 0xFF000000u);
            }
        }
    }
    if (!image.isNull()) {
        QPainter painter(&bitmap);
        SetSmooth(painter);
        painter.drawImage(QRect(0, 0, w, h), image);
    }
    return true;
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
        const double f = 1.0 / std::max(rw, rh);
        w *= f;
        h *= f;
    }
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
    ResetFields();
    m_effects.clear();
    if (!node)
        return;
    LoadFields(node);
    for (const auto& child : node->Children()) {
        if (child->Name() != "effect")
            continue;
        CEffectLibEffect& effect = m_effects.emplace_back();
        effect.LoadFields(child.get());
        effect.SetFolder(effectsFolder);
    }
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

// ---- CEffectLib ----

void CEffectLib::SetLocation(const CContentFolders& folders, bool scrambled)
{
    m_folders = folders;
    m_scrambled = scrambled;
    for (CEffectLibCategory& c : m_categories)
        for (CEffectLibEffect& e : c.m_effects)
            e.SetFolder(folders.effects);
}

int CEffectLib::Load(const std::string& fileName)
{
    if (fileName.empty() || m_folders.data.empty())
        return -1;
    const std::filesystem::path path = MakeContentPath(m_folders.data, fileName);
    if (path.empty())
        return -1;
    return LoadFile(path, m_scrambled);
}

int CEffectLib::LoadFile(const std::filesystem::path& path, bool scrambled)
{
    std::unique_ptr<CXmlNode> root;
    if (LoadVersionedCatalogueFile(path, scrambled, "Format version of effectlib must be 3", root) != 0)
        return -1;
    std::vector<CEffectLibCategory> categories;
    for (const auto& child : root->Children())
        if (child->Name() == "category")
            categories.emplace_back().ReadFromNode(child.get(), m_folders.effects);
    m_categories.swap(categories);
    return 0;
}

int CEffectLib::GetCategoryByIndex(int index, CEffectLibCategory& out) const
{
    const CEffectLibCategory* c = GetCategoryAt(index);
    if (!c)
        return -1;
    out = *c;
    return 0;
}

int CEffectLib::GetCategoryById(int categoryId, CEffectLibCategory& out) const
{
    for (const CEffectLibCategory& c : m_categories) {
        if (c.m_id.m_value == categoryId) {
            out = c;
            return 0;
        }
    }
    return -1;
}

int CEffectLib::GetEffect(int effectId, int categoryId, CEffectLibEffect& out) const
{
    for (const CEffectLibCategory& c : m_categories) {
        if (c.m_id.m_value != categoryId)
            continue;
        const int i = c.IndexOfEffect(effectId);
        if (i < 0)
            return -1;
        out = c.m_effects[static_cast<size_t>(i)];
        return i;
    }
    return -1;
}

void CEffectLib::QueueContentFiles(CContentFileSink& sink) const
{
    for (const CEffectLibCategory& c : m_categories)
        c.QueueContentFiles(sink);
}

const CEffectLibCategory* CEffectLib::GetCategoryAt(int index) const
{
    if (index < 0 || index >= GetCategoryCount())
        return nullptr;
    return &m_categories[static_cast<size_t>(index)];
}

// ---- CEffectLibStore ----

namespace {

void SeedEffects(CEffectLib& next, const CEffectLib& current)
{
    next.SetLocation(current.Folders(), current.IsScrambled());
}

} // namespace

void CEffectLibStore::SetLocation(const CContentFolders& folders, bool scrambled)
{
    m_store.Replace([](CEffectLib& next, const CEffectLib& current) { next = current; },
                    [&](CEffectLib& next) {
                        next.SetLocation(folders, scrambled);
                        return 0;
                    });
}

int CEffectLibStore::Load(const std::string& fileName)
{
    return m_store.Replace(SeedEffects, [&](CEffectLib& next) { return next.Load(fileName); });
}

int CEffectLibStore::LoadFile(const std::filesystem::path& path, bool scrambled)
{
    return m_store.Replace(SeedEffects,
                           [&](CEffectLib& next) { return next.LoadFile(path, scrambled); });
}

} // namespace fw
