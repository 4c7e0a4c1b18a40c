#include "spread/windows/spreadsave.h"

#include "core/filehelpers.h"

#include <filesystem>
#include <system_error>

namespace fw {

namespace fs = std::filesystem;

namespace {

fs::path NormalFolder(const std::string& folder)
{
    std::error_code ec;
    fs::path p = fs::absolute(fs::path(folder), ec);
    if (ec)
        p = fs::path(folder);
    p = p.lexically_normal();
    if (!p.has_filename() && p.has_parent_path() && p != p.root_path())
        p = p.parent_path();   // "a/b/" -> "a/b"
    return p;
}

bool HoldsData(const std::string& path)
{
    std::error_code ec;
    return !path.empty() && fs::is_regular_file(path, ec) && fs::file_size(path, ec) > 0 && !ec;
}

bool InFolder(const std::string& path, const std::string& folder)
{
    return !path.empty() && IsSameFolder(fs::path(path).parent_path().string(), folder);
}

// The name a frame stores for a file: its file name inside the folder, its
// path elsewhere.
std::string StoredName(const std::string& path, const std::string& folder)
{
    if (path.empty())
        return {};
    return InFolder(path, folder) ? fs::path(path).filename().string() : path;
}

void RemoveFileQuietly(const std::string& path)
{
    std::error_code ec;
    fs::remove(path, ec);
}

void RemoveIfEmpty(const std::string& path)
{
    std::error_code ec;
    if (!path.empty() && fs::is_regular_file(path, ec) && fs::file_size(path, ec) == 0)
        fs::remove(path, ec);
}

} // namespace

bool IsSameFolder(const std::string& a, const std::string& b)
{
    if (a.empty() || b.empty())
        return false;
    return NormalFolder(a) == NormalFolder(b);
}

int SavePhotoFiles(const std::string& productFolder, const PhotoSaveSource& source, std::mutex* lock,
                   SpreadPhotoFrame& frame, std::string& error)
{
    error.clear();
    if (source.symbol) {
        frame.fileName = source.fileName;   // symbols stay in the symbol library
        return 0;
    }
    int result = 0;

    std::string target = source.fileName;
    bool numbered = false;
    // A changed picture goes to a file of its own: the one it was read from
    // may be another frame's too.
    if (target.empty() || !InFolder(target, productFolder) || source.imageModified) {
        target = CreateNumberedJpeg(productFolder, lock);
        numbered = true;
        if (target.empty()) {
            error = "no free picture number in " + productFolder;
            result = -1;
        }
    }
    std::string named = target;
    if (!target.empty() && (source.imageModified || !HoldsData(target))) {
        if (!source.saveImage || source.saveImage(target) != 0 || !HoldsData(target)) {
            error = "the picture could not be written to " + target;
            result = -1;
            if (numbered)
                RemoveIfEmpty(target);
            // The frame keeps naming what still holds the picture.
            if (HoldsData(target) && !numbered)
                named = target;
            else
                named = HoldsData(source.fileName) ? source.fileName : std::string();
        } else if (numbered) {
            // The product holds this picture already: that file serves.
            if (std::string same = FindNumberedJpegLike(productFolder, target); !same.empty()) {
                RemoveFileQuietly(target);
                named = std::move(same);
                if (source.useFile)
                    source.useFile(named);
            }
        }
    } else if (target.empty()) {
        named = HoldsData(source.fileName) ? source.fileName : std::string();
    }
    frame.fileName = StoredName(named, productFolder);

    std::string backup = source.backupFileName;
    if (source.hasBackupImage) {
        const std::string file = CreateNumberedJpeg(productFolder, lock);
        if (file.empty()) {
            error += std::string(error.empty() ? "" : "; ") + "no free picture number for the backup in " + productFolder;
            result = -1;
        } else if (!source.saveBackup || source.saveBackup(file) != 0 || !HoldsData(file)) {
            error += std::string(error.empty() ? "" : "; ") + "the backup could not be written to " + file;
            result = -1;
            RemoveIfEmpty(file);
        } else {
            backup = file;
        }
    }
    if (!source.hasBackupImage && HoldsData(backup) && !InFolder(backup, productFolder)) {
        // Another product's file (this one was saved as a copy of it): that
        // product may delete it, or give its number to another picture.
        const std::string file = CreateNumberedJpeg(productFolder, lock);
        if (file.empty()) {
            error += std::string(error.empty() ? "" : "; ") + "no free picture number for the backup in " + productFolder;
            result = -1;
        } else if (!ReplaceFileWithCopy(backup, file) || !HoldsData(file)) {
            error += std::string(error.empty() ? "" : "; ") + "the backup could not be copied to " + file;
            result = -1;
            RemoveIfEmpty(file);
        } else {
            backup = file;
            if (source.backupMoved)
                source.backupMoved(file);
        }
    }
    if (!HoldsData(backup))
        backup.clear();   // a backup that is gone is no backup
    frame.backupFileName = backup.empty() ? std::string() : StoredName(backup, productFolder);
    return result;
}

} // namespace fw
