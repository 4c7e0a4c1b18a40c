#pragma once
// Writing a photo frame's pictures into the product folder when the
// editor saves a spread: the picture goes into a numbered file of the
// folder unless it already lies there unchanged, the pre-colour backup
// likewise. A write that fails is reported and never leaves the frame
// naming an empty or missing file.

#include "spread/spreadxml.h"

#include <functional>
#include <mutex>
#include <string>

namespace fw {

// Whether two folders are the same once made absolute and normalised
// ("a/./b/" and "a/b"); symbolic links are not followed.
bool IsSameFolder(const std::string& a, const std::string& b);

// What the editor's picture control offers the save.
struct PhotoSaveSource {
    std::string fileName;          // the picture's file; may lie outside the folder or be empty
    std::string backupFileName;    // the current backup file, if any
    bool symbol = false;
    bool imageModified = false;    // the picture in memory differs from its file
    bool hasBackupImage = false;   // an unsaved pre-colour copy is held
    // Write the picture / the backup copy as JPEG to a path; 0 on success.
    // On success the control names that file itself.
    std::function<int(const std::string& path)> saveImage;
    std::function<int(const std::string& path)> saveBackup;
    // The backup now lies at path (copied into the product folder): the
    // control names that file from now on.
    std::function<void(const std::string& path)> backupMoved;
    // The picture just written was in the folder already: the control names
    // that file (a path) from now on.
    std::function<void(const std::string& path)> useFile;
};

// Fills "filename" and "backupfilename" of frame for a non-empty picture.
// A file inside the product folder is written by its file name, any other
// (a kept outside reference, or a symbol) by its path. A backup in another
// folder (the product's, before it was saved as a new one) is copied into
// a numbered file of this one. 0 when everything
// was written; -1 when a write failed or no numbered name was free: then
// error says what, a numbered file made for it and left empty is deleted,
// and the frame names the last file that still holds the picture (empty
// when there is none). A changed picture is written to a new file; a new
// file equal to a numbered picture of the folder gives way to it.
int SavePhotoFiles(const std::string& productFolder, const PhotoSaveSource& source, std::mutex* lock,
                   SpreadPhotoFrame& frame, std::string& error);

} // namespace fw
