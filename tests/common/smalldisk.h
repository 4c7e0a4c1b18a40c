#pragma once
// A full disk for real: a small file system of its own (tmpfs) mounted over
// a folder for the test, what the folder held copied in. Fill takes its room
// but for a few bytes, Free gives room back; a write past it fails with
// ENOSPC as on any full disk. Mounting needs the right to (root): without
// it Ok() is false and the test skips. Unmounted when the object goes.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <string>
#include <system_error>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>

namespace fwtest {

class SmallDisk {
public:
    SmallDisk(const std::filesystem::path& folder, uint64_t bytes) : m_folder(folder)
    {
        namespace fs = std::filesystem;
        std::error_code ec;
        fs::create_directories(folder, ec);
        // What the folder holds goes aside and comes back onto the small disk.
        const fs::path aside = folder.string() + ".held";
        fs::rename(folder, aside, ec);
        if (ec)
            return;
        fs::create_directories(folder, ec);
        const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
        m_mounted = ::mount("fwtest-small", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0;
        if (m_mounted) {
            fs::copy(aside, folder, fs::copy_options::recursive, ec);
            fs::remove_all(aside, ec);
        } else {
            fs::remove(folder, ec);
            fs::rename(aside, folder, ec);
        }
        m_filler = folder / ".filler";
    }
    ~SmallDisk()
    {
        if (m_mounted)
            ::umount2(m_folder.c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool Ok() const { return m_mounted; }
    const std::filesystem::path& Folder() const { return m_folder; }

    uint64_t FreeBytes() const
    {
        struct statvfs st {};
        return ::statvfs(m_folder.c_str(), &st) == 0 ? static_cast<uint64_t>(st.f_bavail) * st.f_frsize : 0;
    }
    // Takes the free room but for leave bytes (about: in whole pages).
    bool Fill(uint64_t leave)
    {
        const uint64_t free = FreeBytes();
        if (free <= leave)
            return true;
        return Grow(free - leave);
    }
    // Gives bytes of the filled room back (all of it when more).
    bool Free(uint64_t bytes)
    {
        std::error_code ec;
        const uint64_t held = std::filesystem::file_size(m_filler, ec);
        if (ec)
            return bytes == 0;
        return ::truncate(m_filler.c_str(), static_cast<off_t>(held > bytes ? held - bytes : 0)) == 0;
    }
    void FreeAll() { Free(UINT64_MAX); }

private:
    bool Grow(uint64_t bytes)
    {
        const int fd = ::open(m_filler.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        const off_t at = ::lseek(fd, 0, SEEK_END);
        const bool ok = ::posix_fallocate(fd, at, static_cast<off_t>(bytes)) == 0;
        ::close(fd);
        return ok;
    }

    std::filesystem::path m_folder;
    std::filesystem::path m_filler;
    bool m_mounted = false;
};

} // namespace fwtest
