/*
 * Turns file names from downloaded catalogue records into paths below a content folder, and passes
 * the named files to a sink. IsPlainContentName holds the rule for an acceptable name;
 * MakeContentPath and HandContentFile both ask it first, and MakeDataFilePath goes through
 * MakeContentPath. A refused name yields an empty path or a log line.
 */
#include "catalogue/contentfiles.h"

#include "catalogue/cataloguerecord.h"

namespace fw {

CContentFolders CContentFolders::InDataFolder(const std::filesystem::path& dataFolder)
{
    CContentFolders f;
    f.data = dataFolder;
    f.productTypes = dataFolder / kProductTypesFolderName;
    f.backgrounds = dataFolder / kBackgroundsFolderName;
    f.constellations = dataFolder / kConstellationsFolderName;
    f.predefProds = dataFolder / kPredefProdsFolderName;
    f.effects = dataFolder / kEffectsFolderName;
    f.symbols = dataFolder / kSymbolsFolderName;
    return f;
}

namespace {

bool IsSeparator(char c)
{
    return c == '/' || c == '\\';
}

} // namespace

bool IsPlainContentName(std::string_view name)
{
    if (name.empty() || IsSeparator(name.front()))
        return false;
    size_t start = 0;
    // Running up to and including size() catches a trailing separator: "a/" gives the part "a" and
    // then an empty part at 2, which is refused. "sub/a.png" gives "sub" and "a.png" and leaves at
    // the break.
    while (start <= name.size()) {
        size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string_view part = name.substr(start, end - start);
        if (part.empty() || part == "." || part == "..")
            return false;
        // The cast keeps UTF-8 bytes from 0x80 up, which are negative where char is signed, from
        // counting as control characters.
        for (const char c : part) {
            // ':' would name a drive or a stream on the lab's own systems.
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || c == ':')
                return false;
        }
        if (end == name.size())
            break;
        start = end + 1;
    }
    return true;
}

std::filesystem::path MakeContentPath(const std::filesystem::path& folder, std::string_view name)
{
    if (!IsPlainContentName(name))
        return {};
    std::filesystem::path path = folder;
    size_t start = 0;
    // The end of the name counts as a separator, so the last part is appended too.
    for (size_t i = 0; i <= name.size(); ++i) {
        if (i == name.size() || IsSeparator(name[i])) {
            path /= std::string(name.substr(start, i - start));
            start = i + 1;
        }
    }
    return path;
}

std::filesystem::path MakeDataFilePath(const CContentFolders& folders, std::string_view fileName)
{
    // Without a data folder the name alone would become a path relative to the current directory.
    if (fileName.empty() || folders.data.empty())
        return {};
    return MakeContentPath(folders.data, fileName);
}

void HandContentFile(CContentFileSink& sink, std::string_view owner, const std::string& fileName,
                     const std::string& fileSize, const std::string& fileTime,
                     const std::filesystem::path& localFolder, std::string_view folderName,
                     bool thumbnail)
{
    if (!fileName.empty() && !IsPlainContentName(fileName)) {
        std::string shown = fileName;
        for (char& c : shown)
            if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
                c = '?';   // keep the log one line per entry
        LogCatalogue(std::string(owner) + ": content file name refused: \"" + shown + "\"");
        return;
    }
    CContentFile file;
    file.fileName = fileName;
    file.fileSize = fileSize;
    file.fileTime = fileTime;
    file.localFolder = localFolder;
    file.folderName = std::string(folderName);
    file.thumbnail = thumbnail;
    sink.CheckFile(file);
}

} // namespace fw
