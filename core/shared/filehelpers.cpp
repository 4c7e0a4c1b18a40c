/*
 * Answers simple questions about paths and makes temporary files, one of them filled with a
 * scrambled file's plain bytes. Both makers go through one opener that hands back a name and an
 * open descriptor, so the content is written without opening the name again.
 */
#include "core/shared/filehelpers.h"

#include "core/shared/scramble.h"
#include "platform/fdio.h"
#include "platform/specialfolders.h"

#include <cstdint>
#include <vector>

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fw {
namespace {

namespace fs = std::filesystem;

// Creates the temporary file and keeps it open; -1 on failure.
int OpenNewTempFile(std::string& name)
{
    name.clear();
    fs::path folder = GetSpecialFolder(SpecialFolder::Temp);
    if (folder.empty())
        return -1;
    std::error_code ec;
    // An error here is not checked: if the folder is still missing, mkostemps fails and name stays
    // empty.
    fs::create_directories(folder, ec);
    std::string tmpl = (folder / "pqXXXXXX.TMP").string();
    // The 4 is the length of ".TMP"; the six X before it are replaced inside tmpl.
    int fd = mkostemps(tmpl.data(), 4, O_CLOEXEC);   // mode 0600
    if (fd >= 0)
        name = tmpl;
    return fd;
}

} // namespace

bool FileExists(const fs::path& path)
{
    struct stat st;
    return !path.empty() && stat(path.c_str(), &st) == 0;
}

std::string GetFileExtension(const fs::path& path)
{
    const std::string& s = path.native();
    size_t sep = s.find_last_of("\\/");
    size_t start = sep == std::string::npos ? 0 : sep + 1;
    size_t dot = s.rfind('.');
    // A dot before the last name belongs to a folder: in "C:\a.b\file" dot is 4 and start is 7.
    if (dot == std::string::npos || dot < start)
        return {};
    return s.substr(dot + 1);
}

std::string CreateTempFileName()
{
    std::string name;
    int fd = OpenNewTempFile(name);
    if (fd < 0)
        return {};
    close(fd);
    return name;
}

int DescrambleFileToTemp(const fs::path& scrambledFile, std::string& tempName)
{
    int in = open(scrambledFile.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    std::string scrambled;
    struct stat st;
    bool read = fstat(in, &st) == 0 && S_ISREG(st.st_mode) && ReadAllFd(in, scrambled);
    close(in);
    if (!read || scrambled.size() >= static_cast<size_t>(INT32_MAX))
        return -1;

    // One byte more than the text, for the scrambler's terminator; it is not written out.
    std::vector<char> plain(scrambled.size() + 1);
    ScrambleBuffer(scrambled.data(), plain.data(), FirstKeyText(), SecondKeyText(),
                   static_cast<int32_t>(scrambled.size()));

    std::string name;
    int out = OpenNewTempFile(name);
    if (out < 0)
        return -1;
    bool ok = WriteAllFd(out, plain.data(), scrambled.size());
    // close comes first in the test so that it runs even after a failed write.
    ok = close(out) == 0 && ok;
    if (!ok) {
        unlink(name.c_str());
        return -1;
    }
    tempName = name;
    return 0;
}

} // namespace fw
