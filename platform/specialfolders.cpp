/*
 * Maps each SpecialFolder value to a path. GetSpecialFolder tries the override variable first and
 * falls back to DefaultLocation, which draws on XDG variables, user-dirs.dirs, HOME or fixed
 * paths. The helpers report "not known" as an empty path, and that emptiness is what moves a
 * caller on to its next choice. Nothing is cached, so a change to the environment shows at the
 * next call. MakePrivateFolders stands apart: it creates folders under a root its caller supplies.
 */
#include "platform/specialfolders.h"

#include <cerrno>
#include <fstream>
#include <string_view>

#include <limits.h>
#include <sys/stat.h>
#include <stdlib.h>
#include <unistd.h>

namespace fw {
namespace {

namespace fs = std::filesystem;

// An environment value that names an absolute path, else empty.
fs::path AbsoluteEnv(const char* name)
{
    const char* v = getenv(name);
    if (!v || !*v)
        return {};
    fs::path p(v);
    // Normalising is textual and does not look at the disk: "/a/../b" becomes "/b". A relative
    // value counts as unset, so the result does not depend on the working directory.
    return p.is_absolute() ? p.lexically_normal() : fs::path();
}

fs::path Home()
{
    return AbsoluteEnv("HOME");
}

fs::path UnderHome(const char* rel)
{
    fs::path home = Home();
    // Joining onto an empty home would give the relative path ".config" and pass for a valid
    // answer, so emptiness is handed on instead.
    return home.empty() ? fs::path() : home / rel;
}

// A folder from user-dirs.dirs: a line XDG_PICTURES_DIR="$HOME/x" or
// XDG_PICTURES_DIR="/abs/x" (the key given with its "=").
fs::path FromUserDirs(std::string_view key)
{
    fs::path config = AbsoluteEnv("XDG_CONFIG_HOME");
    if (config.empty())
        config = UnderHome(".config");
    if (config.empty())
        return {};
    std::ifstream in(config / "user-dirs.dirs");
    std::string line;
    fs::path found;
    // The loop runs on after a match, so the last usable line for the key wins. If the file cannot
    // be opened, the loop does not run and the result is empty.
    while (std::getline(in, line)) {
        std::string_view l(line);
        while (!l.empty() && (l.front() == ' ' || l.front() == '\t'))
            l.remove_prefix(1);
        if (!l.starts_with(key))
            continue;
        l.remove_prefix(key.size());
        if (l.size() < 2 || l.front() != '"')
            continue;
        size_t end = l.find('"', 1);
        if (end == std::string_view::npos)
            continue;
        std::string_view value = l.substr(1, end - 1);
        // Only $HOME itself or $HOME followed by a slash is expanded; "$HOMEX/a" is skipped.
        if (value.starts_with("$HOME")) {
            std::string_view rest = value.substr(5);
            if (!rest.empty() && rest.front() != '/')
                continue;
            fs::path home = Home();
            if (home.empty())
                continue;
            // Joining a path that starts with "/" would replace home altogether. With
            // HOME=/home/me, "$HOME/x" leaves "/x", then "x", and gives /home/me/x.
            while (!rest.empty() && rest.front() == '/')
                rest.remove_prefix(1);
            found = rest.empty() ? home : home / rest;
        } else if (value.starts_with('/')) {
            found = fs::path(value);
        }
    }
    return found.empty() ? found : found.lexically_normal();
}

fs::path ProgramFolder()
{
    char buf[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    return fs::path(std::string(buf, static_cast<size_t>(n))).parent_path();
}

fs::path DefaultLocation(SpecialFolder folder)
{
    switch (folder) {
    case SpecialFolder::UserAppData:
    case SpecialFolder::CommonAppData: {
        // The desktop program's shared data is the user's own unless it is
        // redirected: no other user can change the catalogue it shows.
        fs::path p = AbsoluteEnv("XDG_DATA_HOME");
        return p.empty() ? UnderHome(".local/share") : p;
    }
    case SpecialFolder::UserPictures: {
        fs::path p = AbsoluteEnv("XDG_PICTURES_DIR");
        if (p.empty())
            p = FromUserDirs("XDG_PICTURES_DIR=");
        return p.empty() ? UnderHome("Pictures") : p;
    }
    case SpecialFolder::UserDocuments: {
        fs::path p = FromUserDirs("XDG_DOCUMENTS_DIR=");
        return p.empty() ? UnderHome("Documents") : p;
    }
    case SpecialFolder::UserDesktop: {
        fs::path p = FromUserDirs("XDG_DESKTOP_DIR=");
        return p.empty() ? UnderHome("Desktop") : p;
    }
    case SpecialFolder::Temp: {
        fs::path p = AbsoluteEnv("TMPDIR");
        return p.empty() ? fs::path("/tmp") : p;
    }
    case SpecialFolder::UserConfig: {
        fs::path p = AbsoluteEnv("XDG_CONFIG_HOME");
        return p.empty() ? UnderHome(".config") : p;
    }
    case SpecialFolder::CommonConfig:
        return "/etc";
    case SpecialFolder::Program:
        return ProgramFolder();
    }
    return {};
}

} // namespace

const char* SpecialFolderVariable(SpecialFolder folder)
{
    switch (folder) {
    case SpecialFolder::UserAppData: return "FW_APPDATA_DIR";
    case SpecialFolder::CommonAppData: return "FW_COMMON_APPDATA_DIR";
    case SpecialFolder::UserPictures: return "FW_PICTURES_DIR";
    case SpecialFolder::UserDocuments: return "FW_DOCUMENTS_DIR";
    case SpecialFolder::UserDesktop: return "FW_DESKTOP_DIR";
    case SpecialFolder::Temp: return "FW_TEMP_DIR";
    case SpecialFolder::UserConfig: return "FW_CONFIG_DIR";
    case SpecialFolder::CommonConfig: return "FW_COMMON_CONFIG_DIR";
    case SpecialFolder::Program: return "FW_PROGRAM_DIR";
    }
    return "";
}

fs::path GetSpecialFolder(SpecialFolder folder)
{
    fs::path p = AbsoluteEnv(SpecialFolderVariable(folder));
    if (p.empty())
        p = DefaultLocation(folder);
    // No trailing separator, so that callers can join names the same way.
    std::string s = p.string();
    // The size test keeps the root folder "/" from being stripped to nothing.
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

bool MakePrivateFolders(const fs::path& root, const fs::path& below, std::error_code& ec)
{
    ec.clear();
    fs::create_directories(root, ec);
    if (ec)
        return false;
    fs::path folder = root;
    // relative_path drops a leading "/" from below; appending it would throw root away and start
    // again at "/".
    for (const fs::path& name : below.relative_path()) {
        folder /= name;
        // EEXIST is also reported for a plain file, so the stat below decides whether the name is
        // a folder.
        if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            ec.assign(errno, std::generic_category());
            return false;
        }
        // Earlier versions made these 0755; another user's folder (a shared
        // redirection) is left as it is.
        struct stat st {};
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            ec = std::make_error_code(std::errc::not_a_directory);
            return false;
        }
        // The mask clears the group and other bits and adds none for the owner: 0755 becomes 0700,
        // 0555 becomes 0500.
        if (st.st_uid == ::geteuid() && (st.st_mode & 077) != 0)
            ::chmod(folder.c_str(), st.st_mode & 0700);
    }
    return true;
}

} // namespace fw
