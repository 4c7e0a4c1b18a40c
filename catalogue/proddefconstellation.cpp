/*
 * Binds a constellation's texts and its ten pictures to XML element names and hands the picture
 * files to a content sink. A table of element names drives the picture bindings, so the table, the
 * Picture enum and m_pictures share one order. Both constructors register the fields through
 * InitFields before any values are reset or copied.
 */
#include "catalogue/proddefconstellation.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

namespace {

// One row per Picture value, in enum order: InitFields uses the row number as index into
// m_pictures, and PictureFile uses the enum value. Both names are spelled out because the type
// name cannot be formed by appending to the file name: spreadimagecover goes with
// spreadimagetypecover.
struct PictureNames {
    const char* type;
    const char* file;
};

// Element names of the ten pictures; size and time append "_filesize" and
// "_filetime" to the file element.
constexpr PictureNames kPictureNames[CProdDefConstellation::kPictureCount] = {
    {"introimagetype", "introimage"},
    {"thumbimagetype", "thumbimage"},
    {"spreadimagetype", "spreadimage"},
    {"previewimagetype", "previewimage"},
    {"spreadfgimagetype", "spreadfgimage"},
    {"previewfgimagetype", "previewfgimage"},
    {"spreadimagetypecover", "spreadimagecover"},
    {"previewimagetypecover", "previewimagecover"},
    {"spreadfgimagetypecover", "spreadfgimagecover"},
    {"previewfgimagetypecover", "previewfgimagecover"},
};

} // namespace

CProdDefConstellation::CProdDefConstellation()
{
    InitFields();
    ResetFields();
}

CProdDefConstellation::CProdDefConstellation(const CProdDefConstellation& other)
    : CXmlRecord(other)
{
    // The copy registers its own members, since AddField works with addresses; the values follow
    // from other.
    InitFields();
    CopyRecordFields(*this, other);
}

CProdDefConstellation& CProdDefConstellation::operator=(const CProdDefConstellation& other)
{
    if (this != &other)
        CopyRecordFields(*this, other);
    return *this;
}

// Assignment relies on CopyRecordFields alone, so a new member needs a line here to be loaded and
// copied.
void CProdDefConstellation::InitFields()
{
    m_sectionName = "PROD_DEF_CONSTELLATION";
    AddField(&m_id, "id", "", 0);
    AddField(&m_position, "position", "", 0);
    AddField(&m_description, "description", "general", 0);
    AddField(&m_webProdCode, "webprodcode", "general", 0);
    AddField(&m_title, "title", "general", 0);
    AddField(&m_shortTitle, "shorttitle", "general", 0);
    AddField(&m_headline, "headline", "general", 0);
    AddField(&m_allowedThemes, "allowedthemes", "general", 0);
    AddField(&m_param1, "param1", "general", 0);
    AddField(&m_param2, "param2", "general", 0);
    AddField(&m_param3, "param3", "general", 0);
    AddField(&m_option1, "option1", "general", 0);
    AddField(&m_option2, "option2", "general", 0);
    AddField(&m_onLoad, "onload", "general", 0);
    AddField(&m_autoSize, "autosize", "general", 0);
    AddField(&m_platforms, "platforms", "general", 0);
    AddField(&m_countries, "countries", "general", 0);
    for (int i = 0; i < kPictureCount; ++i) {
        CProdDefPictureFields& p = m_pictures[static_cast<size_t>(i)];
        // A std::string, so that the suffixes can be appended with +. Row 0 binds introimagetype,
        // introimage, introimage_filesize and introimage_filetime to m_pictures[0].
        const std::string file = kPictureNames[i].file;
        AddField(&p.m_type, kPictureNames[i].type, "", 0);
        AddField(&p.m_file, file, "", 0);
        AddField(&p.m_fileSize, file + "_filesize", "", 0);
        AddField(&p.m_fileTime, file + "_filetime", "", 0);
    }
}

// Every picture slot is passed on, also one whose file name is empty, and the picture's type
// number plays no part. There is no theme filter here, unlike for backgrounds.
void CProdDefConstellation::QueueContentFiles(CContentFileSink& sink,
                                              const CContentFolders& folders) const
{
    for (const CProdDefPictureFields& f : m_pictures) {
        HandContentFile(sink, "CProdDefConstellation", f.m_file.m_value, f.m_fileSize.m_value,
                        f.m_fileTime.m_value, folders.constellations, kConstellationsFolderName,
                        false);
    }
}

} // namespace fw
