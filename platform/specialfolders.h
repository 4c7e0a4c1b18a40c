#pragma once
// The program's places in the file system. Every location comes from
// GetSpecialFolder, and each can be redirected by an environment variable so
// that tests and the demo never touch the real home:
//
//   UserAppData     FW_APPDATA_DIR         $XDG_DATA_HOME, else ~/.local/share
//   CommonAppData   FW_COMMON_APPDATA_DIR  as UserAppData (the desktop program's
//                                          "shared" data stays the user's own)
//   UserPictures    FW_PICTURES_DIR        XDG_PICTURES_DIR (environment, then
//                                          user-dirs.dirs), else ~/Pictures
//   Temp            FW_TEMP_DIR            $TMPDIR, else /tmp
//   UserConfig      FW_CONFIG_DIR          $XDG_CONFIG_HOME, else ~/.config
//   CommonConfig    FW_COMMON_CONFIG_DIR   /etc
//   Program         FW_PROGRAM_DIR         the folder of the running program file
//   UserDocuments   FW_DOCUMENTS_DIR       user-dirs.dirs, else ~/Documents
//   UserDesktop     FW_DESKTOP_DIR         user-dirs.dirs, else ~/Desktop
//
// A redirection or XDG variable counts only when it holds an absolute path.

#include <filesystem>
#include <string>
#include <system_error>

namespace fw {

enum class SpecialFolder {
    UserAppData,
    CommonAppData,
    UserPictures,
    Temp,
    UserConfig,
    CommonConfig,
    Program,
    UserDocuments,
    UserDesktop,
};

// The absolute path of the location (not created here); empty when it cannot
// be determined (for example no HOME for a per-user folder).
std::filesystem::path GetSpecialFolder(SpecialFolder folder);

// The name of the environment variable that redirects the location.
const char* SpecialFolderVariable(SpecialFolder folder);

// Makes root/below, root's parents as usual and every folder from below's
// first name on readable by the user only (0700); such a folder that exists
// already is made so too when it is the user's own. False (with ec) when
// root/below is no folder afterwards.
bool MakePrivateFolders(const std::filesystem::path& root, const std::filesystem::path& below, std::error_code& ec);

} // namespace fw
