#include "platform/qt/volumes.h"

#include <QStorageInfo>

#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>

namespace fw {

namespace fs = std::filesystem;

namespace {

bool ReadFlag(const fs::path& file, bool& value)
{
    FILE* f = std::fopen(file.c_str(), "r");
    if (!f)
        return false;
    const int c = std::fgetc(f);
    std::fclose(f);
    value = c == '1';
    return true;
}

} // namespace

bool ReadVolumeSpace(const fs::path& path, VolumeInfo& info)
{
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0)
        return false;
    const uint64_t unit = st.f_frsize ? st.f_frsize : st.f_bsize;
    info.totalBytes = static_cast<uint64_t>(st.f_blocks) * unit;
    info.freeBytes = static_cast<uint64_t>(st.f_bfree) * unit;
    info.availableBytes = static_cast<uint64_t>(st.f_bavail) * unit;
    info.clusterBytes = unit;
    info.spaceKnown = true;
    return true;
}

CVolumeProvider::CVolumeProvider()
{
    if (const char* sticks = std::getenv(kUsbStickFoldersVariable); sticks && *sticks) {
        std::string all = sticks;
        size_t start = 0;
        while (start <= all.size()) {
            const size_t end = all.find(':', start);
            const std::string one = all.substr(start, end == std::string::npos ? std::string::npos : end - start);
            if (!one.empty())
                AddStickFolder(one, fs::path(one).filename().string());
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
}

void CVolumeProvider::SetMounts(std::vector<VolumeMount> mounts)
{
    m_mounts = std::move(mounts);
    m_fixture = true;
}

void CVolumeProvider::AddStickFolder(const fs::path& folder, const std::string& label)
{
    VolumeMount m;
    m.root = folder.string();
    m.label = label;
    m_sticks.push_back(m);
}

void CVolumeProvider::ReadDeviceFlags(const std::string& device, bool& removable, bool& usb) const
{
    removable = false;
    usb = false;
    if (device.empty())
        return;
    fs::path dev = device;
    std::error_code ec;
    if (!m_fixture && device.rfind("/dev/", 0) == 0) {
        // Mounts may name a link (/dev/disk/by-uuid/…, /dev/mapper/…).
        const fs::path real = fs::canonical(dev, ec);
        if (!ec)
            dev = real;
    }
    const fs::path node = fs::canonical(m_sysfs / "class" / "block" / dev.filename(), ec);
    if (ec)
        return;
    // A partition has no flag of its own; its disk holds it.
    if (!ReadFlag(node / "removable", removable))
        ReadFlag(node.parent_path() / "removable", removable);
    for (const fs::path& part : node) {
        const std::string s = part.string();
        if (s.rfind("usb", 0) == 0) {
            usb = true;
            break;
        }
    }
}

std::vector<VolumeInfo> CVolumeProvider::List() const
{
    std::vector<VolumeMount> mounts = m_mounts;
    if (!m_fixture) {
        for (const QStorageInfo& s : QStorageInfo::mountedVolumes()) {
            VolumeMount m;
            m.root = s.rootPath().toStdString();
            m.device = QString::fromUtf8(s.device()).toStdString();
            m.label = s.name().toStdString();
            m.readOnly = s.isReadOnly();
            m.ready = s.isValid() && s.isReady();
            mounts.push_back(m);
        }
    }
    std::vector<VolumeInfo> out;
    for (const VolumeMount& m : mounts) {
        VolumeInfo info;
        static_cast<VolumeMount&>(info) = m;
        ReadDeviceFlags(m.device, info.removable, info.usb);
        if (m.ready)
            ReadVolumeSpace(m.root, info);
        out.push_back(info);
    }
    for (const VolumeMount& m : m_sticks) {
        VolumeInfo info;
        static_cast<VolumeMount&>(info) = m;
        info.removable = true;
        info.usb = true;
        std::error_code ec;
        info.ready = fs::is_directory(m.root, ec);
        if (info.ready)
            ReadVolumeSpace(m.root, info);
        out.push_back(info);
    }
    return out;
}

} // namespace fw
