#pragma once
// The content folders of the lab's published pictures and the hand-off of
// the files that catalogue records name to the products update queue.
//
// Names come from downloaded files: a name becomes a path only through
// MakeContentPath, which accepts a plain relative name that stays inside its
// folder and nothing else.

#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Where the catalogue and the libraries live on this machine. Start-up fills
// it; the catalogue keeps its own copy.
struct CContentFolders {
    std::filesystem::path data;            // "products.ini", "effects.ini", "symbols.ini"
    std::filesystem::path productTypes;    // "producttypes"
    std::filesystem::path backgrounds;     // "backgrounds"
    std::filesystem::path constellations;  // "constellations"
    std::filesystem::path predefProds;     // "predefprods"
    std::filesystem::path effects;         // "effects"
    std::filesystem::path symbols;         // "symbols"

    // The standard layout: each content folder under the data folder.
    static CContentFolders InDataFolder(const std::filesystem::path& dataFolder);
};

// Server folder names of the content kinds (also the names under the data folder).
inline constexpr std::string_view kProductTypesFolderName = "producttypes";
inline constexpr std::string_view kBackgroundsFolderName = "backgrounds";
inline constexpr std::string_view kConstellationsFolderName = "constellations";
inline constexpr std::string_view kPredefProdsFolderName = "predefprods";
inline constexpr std::string_view kEffectsFolderName = "effects";
inline constexpr std::string_view kSymbolsFolderName = "symbols";

// One content file as a catalogue record names it.
struct CContentFile {
    std::string fileName;                // as the catalogue gives it
    std::string fileSize;                // decimal text, may be empty
    std::string fileTime;                // fourteen digits, may be empty
    std::filesystem::path localFolder;   // the content kind's local folder
    std::string folderName;              // the content kind's server folder name
    bool thumbnail = false;              // the file has a "_thbm.png" thumbnail
};

// Receiver of the content files: the products update queue implements it
// with its entry list, its map of installed files and its force flag, and
// decides there whether a file must be fetched. The catalogue hands over
// every file it names, in record order, without reading the queue's data.
class CContentFileSink {
public:
    virtual ~CContentFileSink() = default;
    virtual void CheckFile(const CContentFile& file) = 0;
};

// True for a relative name made of ordinary parts ("a.png", "sub/a.png";
// "\" also separates): no root, drive, "." or ".." part, empty part or
// control character.
bool IsPlainContentName(std::string_view name);

// folder / name when the name is plain; an empty path otherwise.
std::filesystem::path MakeContentPath(const std::filesystem::path& folder, std::string_view name);

// The catalogue file of that name in the data folder; an empty path when
// there is no data folder or the name is not plain.
std::filesystem::path MakeDataFilePath(const CContentFolders& folders, std::string_view fileName);

// Hands one file to the sink. An empty name is handed on as it is (the queue
// ignores it); a name that is not plain is skipped and logged under owner.
void HandContentFile(CContentFileSink& sink, std::string_view owner, const std::string& fileName,
                     const std::string& fileSize, const std::string& fileTime,
                     const std::filesystem::path& localFolder, std::string_view folderName,
                     bool thumbnail);

} // namespace fw
