#pragma once
// The lab's picture effects ("effects.ini"): categories of effects, each a
// mask whose alpha becomes the photo's transparency and an image drawn over it.

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <QImage>
#include <QSize>

#include "catalogue/cataloguestore.h"
#include "catalogue/categorylib.h"
#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"
#include "core/shared/xmlnode.h"

namespace fw {

class CEffectLibEffect : public CXmlRecord {
public:
    CEffectLibEffect();
    CEffectLibEffect(const CEffectLibEffect& other);
    CEffectLibEffect& operator=(const CEffectLibEffect& other);

    // The effects folder the two file names are relative to; the library
    // sets it on every effect it reads, copies carry it along.
    void SetFolder(const std::filesystem::path& effectsFolder) { m_folder = effectsFolder; }
    const std::filesystem::path& Folder() const { return m_folder; }

    // Pixel size of the effect image, else of the mask, else 0 x 0.
    QSize GetSize() const;
    QSize GetImageSize() const { return GetSize(); }
    // Makes bitmap 32-bit ARGB (converting it when needed), puts the mask,
    // scaled to it, into its alpha channel and draws the effect image,
    // scaled, over it. False, bitmap unchanged, when neither file loads.
    bool Apply(QImage& bitmap) const;
    // The effect on the background colour (and the shared preview
    // backdrop, when given), fitted into the box without enlarging. A null
    // image when the effect cannot be applied.
    QImage CreatePreview(int maxWidth, int maxHeight, QRgb background,
                         const QImage& backdrop = QImage()) const;

    void QueueContentFiles(CContentFileSink& sink) const;

    // The backdrop the tool panel's previews are drawn on, given once at
    // start-up (the skin's "effectbackground.jpg").
    static void SetSharedPreviewBackdrop(const QImage& backdrop);
    static QImage SharedPreviewBackdrop();

    CXmlIntField m_id;
    CXmlStringField m_image;
    CXmlStringField m_mask;
    CXmlStringField m_imageSize;
    CXmlStringField m_imageTime;
    CXmlStringField m_maskSize;
    CXmlStringField m_maskTime;

private:
    void InitFields();
    QImage LoadPicture(const std::string& name) const;

    std::filesystem::path m_folder;
};

class CEffectLibCategory : public CXmlRecord {
public:
    CEffectLibCategory();
    CEffectLibCategory(const CEffectLibCategory& other);
    CEffectLibCategory& operator=(const CEffectLibCategory& other);

    // Reads a "category" element and its "effect" children.
    void ReadFromNode(const CXmlNode* node, const std::filesystem::path& effectsFolder = {});
    int IndexOfEffect(int effectId) const;
    void QueueContentFiles(CContentFileSink& sink) const;

    CXmlIntField m_id;
    CXmlStringField m_description;
    CXmlCodeTextField m_title;

    std::vector<CEffectLibEffect> m_effects;

private:
    void InitFields();
};

// What the library template needs to know of effects.
struct CEffectLibTraits {
    using Category = CEffectLibCategory;
    using Item = CEffectLibEffect;
    static constexpr const char* kVersionMessage = "Format version of effectlib must be 3";
    static const std::filesystem::path& Folder(const CContentFolders& folders) { return folders.effects; }
    static std::vector<Item>& Items(Category& c) { return c.m_effects; }
    static const std::vector<Item>& Items(const Category& c) { return c.m_effects; }
};

class CEffectLib : public CCategoryLib<CEffectLibTraits> {
public:
    // The effect's index within its category, with a copy; -1 when the
    // category or the effect is missing.
    int GetEffect(int effectId, int categoryId, CEffectLibEffect& out) const
    {
        return GetItem(effectId, categoryId, out);
    }
};

// The document's current effect library, replaceable while others read it.
class CEffectLibStore : public CCatalogueStore<CEffectLib> {};

} // namespace fw
