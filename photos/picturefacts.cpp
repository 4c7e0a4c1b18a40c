/*
 * Gathers named facts about one picture file into a string map and turns them into text for
 * display. Load clears the map, opens the file once and gives every reader the same descriptor
 * path; type, size, depth and EXIF values are added in that order. A fact that could not be found
 * has no entry, so Get answers "" and GetInt 0 for it. BuildCameraFields works from the filled map
 * alone, so Load has to run before it. ShutterSpeedText and ColourCountText are plain formatters
 * that keep no state.
 */
#include "photos/picturefacts.h"

#include "core/filehelpers.h"
#include "core/imagefile.h"
#include "photos/picturemodel.h"
#include "platform/fdio.h"

#include <exiv2/exiv2.hpp>

#include <QImageReader>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <vector>

namespace fw {

namespace {

// Locale-free shortest text of a number.
std::string NumberText(double value)
{
    char buffer[64];
    // Ten significant digits without trailing zeros: 1/3 gives "0.3333333333", 1/125 gives
    // "0.008". The general format turns to an exponent below 0.0001 and from ten integer digits
    // up, which the step below undoes.
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 10);
    if (ec != std::errc())
        return {};
    std::string text(buffer, end);
    // "1e+01" forms read badly in a dialog: plain decimals where they fit.
    if (text.find('e') != std::string::npos) {
        // No precision here means the shortest digits that read back to the same double: 1e10
        // becomes "10000000000". When the plain form does not fit in 64 characters, the exponent
        // text stays.
        auto [end2, ec2] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
        if (ec2 == std::errc())
            text.assign(buffer, end2);
    }
    return text;
}

// Returns at most limit bytes from the start of the file: fewer for a shorter file, none when it
// cannot be opened.
std::vector<unsigned char> ReadHead(const std::string& path, size_t limit)
{
    std::ifstream in(path, std::ios::binary);
    std::vector<unsigned char> bytes(limit);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(limit));
    // A short file makes read() fail yet still delivers its bytes. Without the cut to gcount() the
    // zero padding would pass for file content in the size checks of HeaderDepth.
    bytes.resize(static_cast<size_t>(std::max<std::streamsize>(0, in.gcount())));
    return bytes;
}

// Bits per sample and samples per pixel from the file's own header.
void HeaderDepth(const std::string& path, int type, int& bits, int& samples)
{
    // Zero stands for unknown; Load stores neither value while it is 0.
    bits = 0;
    samples = 0;
    // A JPEG can carry long metadata before its frame header, hence the generous head. If the
    // header lies beyond it, both results stay 0.
    const std::vector<unsigned char> b = ReadHead(path, 256 * 1024);
    if (type == CPictureModel::kFilePng && b.size() >= 26) {
        // The PNG signature takes 8 bytes, the IHDR length and type 8, width and height 8, so the
        // bit depth is at 24 and the colour type at 25.
        bits = b[24];
        // Grey is 0, RGB 2, a palette index 3, grey with alpha 4 and RGB with alpha 6.
        switch (b[25]) {
        case 0: samples = 1; break;
        case 2: samples = 3; break;
        case 3: samples = 1; break;
        case 4: samples = 2; break;
        case 6: samples = 4; break;
        default: samples = 0; break;
        }
    } else if (type == CPictureModel::kFileJpeg) {
        // Starts behind the two-byte start marker. The bound on i + 9 covers the furthest byte
        // read in the body, the sample count.
        for (size_t i = 2; i + 9 < b.size();) {
            if (b[i] != 0xFF) {
                ++i;
                continue;
            }
            const unsigned char marker = b[i + 1];
            // A marker may be preceded by extra 0xFF fill bytes; moving by one lines up with the
            // last of them.
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            // Big-endian, and the length counts its own two bytes but not the marker. Bytes 00 10
            // give 16, so i moves on by 18 to the next marker.
            const size_t length = (static_cast<size_t>(b[i + 2]) << 8) | b[i + 3];
            // C0 to CF are frame headers, apart from C4 (Huffman tables), C8 (reserved) and CC
            // (arithmetic coding conditions).
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
                // After marker and length come one byte of precision, two of height, two of width
                // and then the component count at i + 9.
                bits = b[i + 4];
                samples = b[i + 9];
                return;
            }
            i += 2 + length;
        }
    } else if (type == CPictureModel::kFileGif && b.size() >= 11) {
        // An indexed picture: one 8-bit sample into its colour table.
        bits = 8;
        samples = 1;
    } else if (type == CPictureModel::kFileBmp && b.size() >= 30) {
        // The bit count is little-endian and covers the whole pixel. From 24 up it is split into
        // 8-bit samples: 24 gives 8 x 3 and 32 gives 8 x 4, while 8 stays one sample of 8 bits.
        const int count = b[28] | (b[29] << 8);
        bits = count >= 24 ? 8 : count;
        samples = count >= 32 ? 4 : count >= 24 ? 3 : 1;
    } else {
        // TIFF ends up here, and so does a PNG, GIF or BMP too short for its branch above. Qt
        // reports the format without decoding the pixels; one that is not listed leaves both
        // values 0.
        QImageReader reader(QString::fromStdString(path));
        switch (reader.imageFormat()) {
        case QImage::Format_Mono: bits = 1; samples = 1; break;
        case QImage::Format_Indexed8: case QImage::Format_Grayscale8: bits = 8; samples = 1; break;
        case QImage::Format_Grayscale16: bits = 16; samples = 1; break;
        // The fourth byte of RGB32 is unused filler, so it counts as three samples.
        case QImage::Format_RGB32: case QImage::Format_RGB888: bits = 8; samples = 3; break;
        case QImage::Format_ARGB32: case QImage::Format_ARGB32_Premultiplied: bits = 8; samples = 4; break;
        case QImage::Format_RGBX64: bits = 16; samples = 3; break;
        case QImage::Format_RGBA64: case QImage::Format_RGBA64_Premultiplied: bits = 16; samples = 4; break;
        default: break;
        }
    }
}

const char* TypeText(int type)
{
    switch (type) {
    case CPictureModel::kFileBmp: return "Windows Bitmap (BMP)";
    case CPictureModel::kFileGif: return "CompuServe Bitmap (GIF)";
    case CPictureModel::kFileJpeg: return "JPEG Bitmap (JPG)";
    case CPictureModel::kFilePng: return "Portable Network Graphics (PNG)";
    case CPictureModel::kFileTiff: return "TIFF Bitmap (TIFF)";
    default: return "";
    }
}

// Picks the conversion by the stored type of the value. Of a rational just the first component is
// used. Exceptions from exiv2 are left to ReadExif, which catches them.
std::string ExifValueText(const Exiv2::Exifdatum& datum)
{
    const Exiv2::TypeId type = datum.typeId();
    if (type == Exiv2::unsignedRational || type == Exiv2::signedRational) {
        const Exiv2::Rational r = datum.toRational(0);
        // A zero denominator has no decimal value; the empty text makes BuildCameraFields leave
        // the line out.
        if (r.second == 0)
            return {};
        return NumberText(static_cast<double>(r.first) / r.second);
    }
    if (type == Exiv2::undefined) {
        if (datum.key() == "Exif.Photo.UserComment") {
            // comment() gives the text without the character set prefix that the plain string form
            // may carry.
            const auto* comment = dynamic_cast<const Exiv2::CommentValue*>(&datum.value());
            return comment ? comment->comment() : std::string();
        }
        // Versions and such are bytes of text.
        std::string text;
        // Bytes 48, 50, 51, 48 become "0230"; anything outside printable ASCII is dropped.
        for (long i = 0; i < datum.count(); ++i) {
            const long byte = datum.toLong(i);
            if (byte >= 32 && byte < 127)
                text += static_cast<char>(byte);
        }
        return text;
    }
    std::string text = datum.toString();
    // Trim removes spaces alone, so a leftover NUL would make an empty field count as filled.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

struct ExifName {
    const char* name;
    const char* key;
};

// Both the reading loop and the clean-up in ReadExif run over this table. A new row is stored at
// once, but is displayed only when BuildCameraFields gets a line for it.
constexpr ExifName kExifNames[] = {
    {"EXIF_Make", "Exif.Image.Make"},
    {"EXIF_Model", "Exif.Image.Model"},
    {"EXIF_Software", "Exif.Image.Software"},
    {"EXIF_Xresolution", "Exif.Image.XResolution"},
    {"EXIF_Yresolution", "Exif.Image.YResolution"},
    {"EXIF_ResolutionUnit", "Exif.Image.ResolutionUnit"},
    {"EXIF_DateTime", "Exif.Image.DateTime"},
    {"EXIF_DateTimeOriginal", "Exif.Photo.DateTimeOriginal"},
    {"EXIF_DateTimeDigitized", "Exif.Photo.DateTimeDigitized"},
    {"EXIF_Copyright", "Exif.Image.Copyright"},
    {"EXIF_ExposureTime", "Exif.Photo.ExposureTime"},
    {"EXIF_Fnumber", "Exif.Photo.FNumber"},
    {"EXIF_MaxApertureValue", "Exif.Photo.MaxApertureValue"},
    {"EXIF_ExifVersion", "Exif.Photo.ExifVersion"},
    {"EXIF_SubjectDistance", "Exif.Photo.SubjectDistance"},
    {"EXIF_FocalLength", "Exif.Photo.FocalLength"},
    {"EXIF_ColorSpace", "Exif.Photo.ColorSpace"},
    {"EXIF_UserComment", "Exif.Photo.UserComment"},
};

void ReadExif(const std::string& path, std::map<std::string, std::string>& values)
{
    // Set first, so the early returns below leave a definite "0" behind.
    values["EXIF_HASEXIF"] = "0";
    try {
        // Keeps exiv2 from printing its warnings; the level holds for the whole process.
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        auto image = Exiv2::ImageFactory::open(path);
        if (!image.get())
            return;
        // The EXIF container is empty until the metadata has been read.
        image->readMetadata();
        const Exiv2::ExifData& exif = image->exifData();
        if (exif.empty())
            return;
        values["EXIF_HASEXIF"] = "1";
        for (const ExifName& n : kExifNames) {
            auto it = exif.findKey(Exiv2::ExifKey(n.key));
            if (it != exif.end())
                values[n.name] = ExifValueText(*it);
        }
    } catch (const std::exception&) {
        // A damaged block: the picture has no camera facts.
        for (const ExifName& n : kExifNames)
            values.erase(n.name);
        // The exception may come halfway through the loop, after the flag became "1" and some
        // names were stored. Erasing them and resetting the flag keeps half a set from showing.
        values["EXIF_HASEXIF"] = "0";
    }
}

// Cuts spaces at both ends, not tabs or line ends; a text of spaces alone gives "".
std::string Trim(std::string text)
{
    const auto first = text.find_first_not_of(' ');
    if (first == std::string::npos)
        return {};
    const auto last = text.find_last_not_of(' ');
    return text.substr(first, last - first + 1);
}

} // namespace

bool CPictureFacts::Load(const std::string& path)
{
    m_Values.clear();
    m_Values["FILENAME"] = path;
    // Only a regular file is read, opened without waiting and without
    // following a link; every reader below goes through this descriptor, so
    // the name cannot be swapped for a pipe in between.
    UniqueFd fd(OpenRegularFile(path.c_str(), false));
    if (fd.get() < 0) {
        m_Values["FILETYPE"] = std::to_string(CPictureModel::kFileNone);
        return false;
    }
    // The path names the file only while fd is open, so fd has to live until the last reader is
    // done.
    const std::string opened = "/proc/self/fd/" + std::to_string(fd.get());
    const int type = CPictureModel::DetectFileType(opened);
    m_Values["FILETYPE"] = std::to_string(type);
    if (type == CPictureModel::kFileNone)
        return false;
    m_Values["FILETYPESTR"] = TypeText(type);
    QImageReader reader(QString::fromStdString(opened));
    // The descriptor path has no file extension, so the format has to come from the bytes.
    reader.setDecideFormatFromContent(true);
    // The size the picture is shown at: a camera's turn tag swaps the sides.
    const QSize size = OrientedSize(reader.size(), ReadPictureOrientation(opened));
    if (size.isValid()) {
        m_Values["WIDTH"] = std::to_string(size.width());
        m_Values["HEIGHT"] = std::to_string(size.height());
    }
    int bits = 0, samples = 0;
    HeaderDepth(opened, type, bits, samples);
    if (bits > 0)
        m_Values["BITSPERSAMPLE"] = std::to_string(bits);
    if (samples > 0)
        m_Values["SAMPLESPERPIXEL"] = std::to_string(samples);
    ReadExif(opened, m_Values);
    return true;
}

std::string CPictureFacts::Get(const std::string& name) const
{
    auto it = m_Values.find(name);
    return it == m_Values.end() ? std::string() : it->second;
}

// Reads leading digits and stops at the first other character: "72.5" gives 72. Missing,
// non-numeric or overflowing text gives 0.
int CPictureFacts::GetInt(const std::string& name) const
{
    const std::string text = Get(name);
    int value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

std::string ShutterSpeedText(const std::string& exposure)
{
    std::string text = exposure;
    // from_chars accepts just the point, so "0,5" would otherwise be read as 0. The change is made
    // in a copy because the fallback returns the text as it came.
    if (auto comma = text.find(','); comma != std::string::npos)
        text[comma] = '.';
    double t = 0.0;
    const char* begin = text.data();
    // from_chars does not skip leading spaces itself.
    while (begin < text.data() + text.size() && *begin == ' ')
        ++begin;
    auto [end, ec] = std::from_chars(begin, text.data() + text.size(), t);
    (void)end;
    // The negated comparison also catches NaN, and isfinite catches "inf", which from_chars
    // accepts as a number.
    if (ec != std::errc() || !(t > 0.0) || !std::isfinite(t))
        return exposure + " s";
    // Rounds to the nearest whole N: 0.008 gives 125 and "1/125 s", 0.3 gives 3 and "1/3 s". For
    // 0.7 N is 1, so the time itself is printed as "0.7 s".
    const double n = std::floor(1.0 / t + 0.5);
    if (n >= 2.0)
        return "1/" + NumberText(n) + " s";
    return NumberText(t) + " s";
}

std::string ColourCountText(int bitsPerSample, int samplesPerPixel)
{
    // 8 bits x 3 samples give n = 24 and "16777216"; 16 x 4 give "2^64", which a 64-bit shift
    // could not produce. Negative input counts as 0, and n = 0 gives "1".
    const int n = std::max(0, bitsPerSample) * std::max(0, samplesPerPixel);
    if (n <= 48)
        return std::to_string(uint64_t {1} << n);
    return "2^" + std::to_string(n);
}

// Lines come out in the order of the add calls. text is a plain function pointer, so a lambda with
// captures cannot be passed.
std::string BuildCameraFields(const CPictureFacts& facts, std::string (*text)(const std::string& key))
{
    std::string lines;
    auto add = [&](const char* key, const std::string& value) {
        const std::string trimmed = Trim(value);
        if (!trimmed.empty())
            lines += text(key) + ": " + trimmed + "\r\n";
    };
    auto unit = [&]() -> std::string {
        const std::string u = Trim(facts.Get("EXIF_ResolutionUnit"));
        return u == "2" ? " dpi" : u == "3" ? " dpcm" : "";
    };
    // Without this check a missing value would leave the bare suffix, which add would print as a
    // line of its own.
    auto withSuffix = [](const std::string& value, const char* suffix) {
        return Trim(value).empty() ? std::string() : value + suffix;
    };
    auto withPrefix = [](const char* prefix, const std::string& value) {
        return Trim(value).empty() ? std::string() : prefix + value;
    };
    // With both missing the joined text is a single space, which add trims to nothing; with one
    // missing the spare space goes the same way.
    add("PICTUREINFO_DIALOG_CAMFIELD_MODEL", facts.Get("EXIF_Make") + " " + facts.Get("EXIF_Model"));
    add("PICTUREINFO_DIALOG_CAMFIELD_SOFTWARE", facts.Get("EXIF_Software"));
    add("PICTUREINFO_DIALOG_CAMFIELD_HORREZ", withSuffix(facts.Get("EXIF_Xresolution"), unit().c_str()));
    add("PICTUREINFO_DIALOG_CAMFIELD_VERREZ", withSuffix(facts.Get("EXIF_Yresolution"), unit().c_str()));
    add("PICTUREINFO_DIALOG_CAMFIELD_DATETIME", facts.Get("EXIF_DateTime"));
    add("PICTUREINFO_DIALOG_CAMFIELD_ORGDATETIME", facts.Get("EXIF_DateTimeOriginal"));
    add("PICTUREINFO_DIALOG_CAMFIELD_DIGDATETIME", facts.Get("EXIF_DateTimeDigitized"));
    add("PICTUREINFO_DIALOG_CAMFIELD_COPYRIGHT", facts.Get("EXIF_Copyright"));
    const std::string exposure = facts.Get("EXIF_ExposureTime");
    // ShutterSpeedText turns empty text into " s", so an absent exposure has to be stopped here.
    add("PICTUREINFO_DIALOG_CAMFIELD_SHUTTERSPEED", Trim(exposure).empty() ? "" : ShutterSpeedText(exposure));
    add("PICTUREINFO_DIALOG_CAMFIELD_APERTURE", withPrefix("F", facts.Get("EXIF_Fnumber")));
    add("PICTUREINFO_DIALOG_CAMFIELD_MAXAPERTURE", withPrefix("F", facts.Get("EXIF_MaxApertureValue")));
    add("PICTUREINFO_DIALOG_CAMFIELD_EXIFVERSION", facts.Get("EXIF_ExifVersion"));
    add("PICTUREINFO_DIALOG_CAMFIELD_DISTANCE", withSuffix(facts.Get("EXIF_SubjectDistance"), " m"));
    add("PICTUREINFO_DIALOG_CAMFIELD_FOCALLENGTH", withSuffix(facts.Get("EXIF_FocalLength"), " mm"));
    // A missing tag gives no line at all, rather than the text for a colour space other than RGB.
    const std::string space = Trim(facts.Get("EXIF_ColorSpace"));
    if (!space.empty())
        add("PICTUREINFO_DIALOG_CAMFIELD_COLORSPACE",
            space == "1" ? std::string("RGB") : text("PICTUREINFO_DIALOG_CAMFIELD_COLORSPACENOTRGB"));
    return lines;
}

} // namespace fw
