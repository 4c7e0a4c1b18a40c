#pragma once
// The mounted volumes of the computer, for the windows that ask for a stick
// or a card: where each is mounted, its label, whether it is read-only,
// removable or on the USB bus, and its room. Mounts come from QStorageInfo,
// the removable flag and the bus from sysfs; tests give both as fixtures.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace fw {

// Folders that stand for USB sticks (':' between several), e.g. for a demo.
inline constexpr const char* kUsbStickFoldersVariable = "FW_USB_STICKS";

struct VolumeMount {
    std::string root;      // mount point ("/media/user/STICK")
    std::string device;    // "/dev/sdb1"; "" when none
    std::string label;     // the volume label, "" when none
    bool readOnly = false;
    bool ready = true;     // false: the volume information cannot be read
};

struct VolumeInfo : VolumeMount {
    bool removable = false;   // sysfs removable flag of the disk
    bool usb = false;         // the disk hangs on the USB bus
    bool spaceKnown = false;
    uint64_t totalBytes = 0;
    uint64_t freeBytes = 0;       // free for anyone
    uint64_t availableBytes = 0;  // free for this user
    uint64_t clusterBytes = 0;    // allocation unit, 0 when unknown
};

// The room of the file system holding path; false when it cannot be read.
bool ReadVolumeSpace(const std::filesystem::path& path, VolumeInfo& info);

class CVolumeProvider {
public:
    // The computer's own mounts and /sys, plus the folders of the variable.
    CVolumeProvider();

    // Fixtures: these mounts in place of QStorageInfo's, this tree as /sys.
    void SetMounts(std::vector<VolumeMount> mounts);
    void SetSysfsRoot(std::filesystem::path root) { m_sysfs = std::move(root); }
    // A folder listed as a removable USB volume (a stick in tests and demos).
    void AddStickFolder(const std::filesystem::path& folder, const std::string& label);

    // Every mount with its flags and room (room left unknown when unreadable).
    std::vector<VolumeInfo> List() const;
    // Flags of one device from the sysfs tree.
    void ReadDeviceFlags(const std::string& device, bool& removable, bool& usb) const;

private:
    std::vector<VolumeMount> m_mounts;
    bool m_fixture = false;
    std::filesystem::path m_sysfs = "/sys";
    std::vector<VolumeMount> m_sticks;
};

} // namespace fw
