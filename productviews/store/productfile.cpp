/*
 * Turns a product's header fields into children of an XML node and back, loads and writes the
 * product file, and decides which folders and pictures belong to a product. The two header
 * functions share nothing but the child names, so a field renamed in one has to be renamed in the
 * other. IsProductFolderName is the base of the name rules: the test of a real folder and the test
 * of a numbered picture both build on it. The directory queries take an error_code, so a failing
 * disk gives a plain answer instead of an exception.
 */
#include "productviews/store/productfile.h"

#include "core/shared/xmlfile.h"
#include "core/shared/xmlscanner.h"

#include <cctype>
#include <system_error>

namespace fs = std::filesystem;

namespace fw {

void AppendProductHeader(CXmlNode& root, const CProductHeader& h)
{
    root.AddChildInt("classification", h.classification);
    root.AddTextChild("productcode", h.productCode);
    root.AddTextChild("description", h.description);
    root.AddTextChild("descname", h.descName);
    root.AddTextChild("name", h.name);
    root.AddChildInt("constellation", h.constellation);
    root.AddChildInt("theme", h.theme);
    root.AddTextChild("packageguid", h.packageGuid);
    root.AddTextChild("productguid", h.productGuid);
    root.AddTextChild("parentguid", h.parentGuid);
    root.AddChildInt("productobliged", h.obliged);
    root.AddChildInt("predefprodid", h.predefProdId);
    root.AddChildInt("autofillspreadpos", h.autoFillSpreadPos);
}

// Children are looked up by name, so their order in the file does not matter here as it does for
// writing.
void ReadProductHeader(const CXmlNode& root, CProductHeader& h)
{
    h.classification = root.GetChildInt("classification");
    h.productCode = root.GetChildText("productcode");
    h.description = root.GetChildText("description");
    h.descName = root.GetChildText("descname");
    h.name = root.GetChildText("name");
    h.constellation = root.GetChildInt("constellation");
    h.theme = root.GetChildInt("theme");
    h.packageGuid = root.GetChildText("packageguid");
    h.productGuid = root.GetChildText("productguid");
    h.parentGuid = root.GetChildText("parentguid");
    h.obliged = root.GetChildInt("productobliged");
    h.predefProdId = root.GetChildInt("predefprodid");
    h.autoFillSpreadPos = root.GetChildInt("autofillspreadpos");
}

fs::path ProductFilePath(const fs::path& folder)
{
    return folder / kProductFileName;
}

int LoadProductFile(const fs::path& folder, bool scrambled, std::unique_ptr<CXmlNode>& root)
{
    // Cleared first, so that the return for an empty folder does not leave the caller holding an
    // earlier tree either.
    root.reset();
    if (folder.empty())
        return -1;
    // A load that answers 0 but gives no root counts as failed, so callers may use the root
    // unchecked after a 0.
    if (LoadXmlFileWithScanner(ProductFilePath(folder), root, scrambled) != 0 || !root) {
        root.reset();
        return -1;
    }
    return 0;
}

int WriteProductFile(const fs::path& folder, const CXmlNode& root, bool scrambled)
{
    if (folder.empty())
        return -1;
    return SaveXmlFileLatin1(ProductFilePath(folder), &root, scrambled) == 0 ? 0 : -1;
}

bool IsProductFolderName(std::string_view name)
{
    // The length is part of the rule: "000012" passes, "12" and "0000012" do not.
    if (name.size() != 6)
        return false;
    for (char c : name)
        if (c < '0' || c > '9')
            return false;
    return true;
}

int32_t ProductIdOfFolder(const std::string& folder)
{
    fs::path p(folder);
    std::string leaf = p.filename().string();
    // A path that ends in a slash has an empty filename, so ".../000012/" falls back to its parent
    // path, whose last component is "000012".
    if (leaf.empty())
        leaf = p.parent_path().filename().string();
    return XmlTextToInt(leaf);
}

bool IsProductFolderOf(const fs::path& folder, const fs::path& kindFolder)
{
    if (folder.empty() || kindFolder.empty())
        return false;
    fs::path f = folder;
    // The trailing slash has to go before the status call below, because with it a link at the end
    // would be followed.
    if (f.filename().empty())
        f = f.parent_path();
    if (!IsProductFolderName(f.filename().string()))
        return false;
    std::error_code ec;
    // The status is that of the last component itself, so a link to a directory is not taken for a
    // directory.
    const auto st = fs::symlink_status(f, ec);
    if (ec || !fs::is_directory(st))
        return false;
    // Whatever the path says on the way, where it really is decides.
    const fs::path canon = fs::canonical(f, ec);
    if (ec)
        return false;
    const fs::path kindCanon = fs::canonical(kindFolder, ec);
    if (ec)
        return false;
    // Only a direct child passes: for the kind folder "k", "k/000012" does and "k/x/000012" does
    // not.
    return canon.parent_path() == kindCanon;
}

bool IsNumberedPictureName(std::string_view name)
{
    // Six digits and four characters of extension make ten. Checking the size first keeps both
    // substr calls in range.
    if (name.size() != 10 || !IsProductFolderName(name.substr(0, 6)))
        return false;
    std::string ext(name.substr(6));
    // tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext == ".jpg";
}

int DeleteUnusedPictures(const fs::path& folder, const std::set<std::string>& used)
{
    int deleted = 0;
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec)
        return 0;
    // A failed increment turns the iterator into the end, so the walk stops and the count so far
    // is still returned.
    for (; it != end; it.increment(ec)) {
        if (ec)
            break;
        const std::string name = it->path().filename().string();
        if (!IsNumberedPictureName(name) || used.count(name))
            continue;
        // An error code of its own keeps trouble with one picture from ending the walk, which
        // watches ec.
        std::error_code sec;
        if (!fs::is_regular_file(fs::symlink_status(it->path(), sec)))
            continue;
        if (fs::remove(it->path(), sec))
            ++deleted;
    }
    return deleted;
}

} // namespace fw
