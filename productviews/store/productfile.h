#pragma once
// The rules of a product's folder: "product.dat" (the product node with its
// header children and its spreads, ISO-8859-1, scrambled unless the
// configuration says "no"), the six-digit folder names, and the numbered
// pictures a save leaves behind.

#include "core/shared/xmlnode.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <string_view>

namespace fw {

inline constexpr const char* kProductFileName = "product.dat";
inline constexpr const char* kProductThumbnailName = "thumbnail.jpg";

// Kinds of designed products.
constexpr int kClassAlbum = 2;
constexpr int kClassAgenda = 5;
constexpr int kClassCard = 6;

// Children 1 to 13 of the "product" root, in the order they are written.
struct CProductHeader {
    int32_t classification = 0;
    std::string productCode;
    std::string description;
    std::string descName;
    std::string name;
    int32_t constellation = 0;
    int32_t theme = 0;
    std::string packageGuid;
    std::string productGuid;
    std::string parentGuid;
    int32_t obliged = 0;
    int32_t predefProdId = 0;
    int32_t autoFillSpreadPos = 0;
};

void AppendProductHeader(CXmlNode& root, const CProductHeader& header);
// Missing children read as 0 and "".
void ReadProductHeader(const CXmlNode& root, CProductHeader& header);

std::filesystem::path ProductFilePath(const std::filesystem::path& folder);
// 0 and the root, or -1 and none (missing, unreadable, no element). The
// root's name is not checked here.
int LoadProductFile(const std::filesystem::path& folder, bool scrambled, std::unique_ptr<CXmlNode>& root);
// Replaces "product.dat" atomically: 0, or -1 when it could not be written
// (the old file is then whole).
int WriteProductFile(const std::filesystem::path& folder, const CXmlNode& root, bool scrambled);

// Six decimal digits.
bool IsProductFolderName(std::string_view name);
// The number of the folder's last component (atoi rules): 12 for ".../000012".
int32_t ProductIdOfFolder(const std::string& folder);
// True only for an existing folder with a six-digit name right inside the
// existing kindFolder: no link on the way, compared canonically.
bool IsProductFolderOf(const std::filesystem::path& folder, const std::filesystem::path& kindFolder);

// "%06d.jpg" style pictures: six digits then ".jpg" (any case).
bool IsNumberedPictureName(std::string_view name);
// Deletes the numbered pictures of folder that used does not name; links and
// other names are left alone. Answers how many were deleted.
int DeleteUnusedPictures(const std::filesystem::path& folder, const std::set<std::string>& used);

} // namespace fw
