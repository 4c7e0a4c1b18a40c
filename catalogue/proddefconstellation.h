#pragma once
// A selectable variant of a product type (a cover variant, for example) with
// its texts, order code and the ten pictures that show it.

#include <array>

#include "catalogue/contentfiles.h"
#include "core/shared/xmlfield.h"

namespace fw {

// One picture of a constellation: type number, file name in the
// constellations folder (empty: none), and the file's size and time texts.
struct CProdDefPictureFields {
    CXmlIntField m_type;
    CXmlCodeFileField m_file;
    CXmlStringField m_fileSize;
    CXmlStringField m_fileTime;
};

class CProdDefConstellation : public CXmlRecord {
public:
    // The ten pictures, in binding order.
    enum Picture {
        kIntro, kThumb, kSpread, kPreview, kSpreadFg, kPreviewFg,
        kSpreadCover, kPreviewCover, kSpreadFgCover, kPreviewFgCover, kPictureCount
    };

    CProdDefConstellation();
    CProdDefConstellation(const CProdDefConstellation& other);
    CProdDefConstellation& operator=(const CProdDefConstellation& other);

    void QueueContentFiles(CContentFileSink& sink, const CContentFolders& folders) const;

    const std::string& PictureFile(Picture p) const { return m_pictures[p].m_file.m_value; }

    CXmlIntField m_id;
    CXmlIntField m_position;
    CXmlStringField m_description;
    CXmlStringField m_webProdCode;      // empty: the product type's
    CXmlCodeTextField m_title;
    CXmlCodeTextField m_shortTitle;
    CXmlCodeTextField m_headline;
    CXmlIntListField m_allowedThemes;
    CXmlStringField m_param1;
    CXmlStringField m_param2;
    CXmlStringField m_param3;
    CXmlStringField m_option1;
    CXmlStringField m_option2;
    CXmlStringField m_onLoad;
    CXmlStringField m_autoSize;
    CXmlStringListField m_platforms;
    CXmlStringListField m_countries;
    std::array<CProdDefPictureFields, kPictureCount> m_pictures;

private:
    void InitFields();
};

} // namespace fw
