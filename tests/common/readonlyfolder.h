#pragma once
// Makes a folder read-only for the test process, also as root (as CI runs),
// which ignores mode bits: the folder and everything in it get the immutable
// attribute there, taken off again when the object goes. Where neither works
// (no such attribute on the file system, no right to set it) Ok() is false and
// Why() says why, for a GTEST_SKIP.

#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace fwtest {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(std::filesystem::path folder) : m_folder(std::move(folder))
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (::geteuid() != 0) {
            // Mode bits suffice for anyone but root.
            const fs::perms write = fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write;
            for (const fs::path& p : Folders())
                fs::permissions(p, write, fs::perm_options::remove, ec);
            m_chmodded = true;
        } else {
            // Children first: once a folder is immutable its entries can still
            // take attributes, but doing it in this order keeps undoing simple.
            std::vector<fs::path> all;
            const fs::recursive_directory_iterator end;
            for (auto it = fs::recursive_directory_iterator(m_folder, ec); !ec && it != end; it.increment(ec))
                if (!it->is_symlink())
                    all.push_back(it->path());
            all.push_back(m_folder);
            for (const fs::path& p : all) {
                if (!SetImmutable(p, true)) {
                    m_why = "cannot make " + p.string() + " immutable as root: " + std::strerror(errno);
                    break;
                }
                m_immutable.push_back(p);
            }
        }
        if (m_why.empty() && Writable())
            m_why = "the folder " + m_folder.string() + " stays writable";
    }
    ~ReadOnlyFolder()
    {
        namespace fs = std::filesystem;
        for (auto it = m_immutable.rbegin(); it != m_immutable.rend(); ++it)
            SetImmutable(*it, false);
        if (m_chmodded) {
            std::error_code ec;
            fs::permissions(m_folder, fs::perms::owner_write, fs::perm_options::add, ec);
            for (const fs::path& p : Folders())
                fs::permissions(p, fs::perms::owner_write, fs::perm_options::add, ec);
        }
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool Ok() const { return m_why.empty(); }
    const std::string& Why() const { return m_why; }

private:
    // The folder and the folders in it, outermost first.
    std::vector<std::filesystem::path> Folders() const
    {
        namespace fs = std::filesystem;
        std::vector<fs::path> folders {m_folder};
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(m_folder, ec); !ec && it != fs::recursive_directory_iterator();
             it.increment(ec))
            if (it->is_directory() && !it->is_symlink())
                folders.push_back(it->path());
        return folders;
    }

    static bool SetImmutable(const std::filesystem::path& p, bool on)
    {
        const int fd = ::open(p.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
            return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return ok;
    }

    // Probes by making a file in the folder.
    bool Writable() const
    {
        const std::filesystem::path probe = m_folder / ".write-probe";
        const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
        ::unlink(probe.c_str());
        return true;
    }

    std::filesystem::path m_folder;
    std::vector<std::filesystem::path> m_immutable;
    bool m_chmodded = false;
    std::string m_why;
};

} // namespace fwtest
