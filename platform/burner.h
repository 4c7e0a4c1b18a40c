#pragma once
// The one disc writer of the program: a drive, its medium, an ISO 9660 +
// Joliet image of a folder and its writing. Plain calls meant for one thread
// at a time (a view's timer steps or a burn thread); Cancel may come from any
// thread. libisofs makes no UDF, so DVDs get ISO 9660 + Joliet as CDs do.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace fw {

// The drive to use instead of a scan, e.g. "stdio:/tmp/disc.iso" (a file
// that takes the disc image, treated as a blank DVD while it is empty).
inline constexpr const char* kBurnerDriveVariable = "FW_DISC_DRIVE";

struct BurnerDriveInfo {
    std::string address;    // libburn's persistent address ("/dev/sr0", "stdio:/x.iso")
    std::string vendor, product, revision;
    bool writer = false;    // writes some CD or DVD medium
};

enum class BurnerMedia { None, Cd, Dvd };

// The library scans for drives in a thread of its own and answers 0 until
// that scan has ended; the library must not end before it has. Asks scan
// again every step until it answers non-zero (then in result) or patience
// has run out (false).
bool WaitForDriveScan(const std::function<int()>& scan, int patienceMs, int stepMs, int& result);

// CD profiles are CD media; DVD profiles and a file standing in for a drive
// are DVD media; anything else (no medium, BD, unknown) is none.
BurnerMedia MediaOfProfile(int profile, bool pseudoDrive);

// What a write is doing, in the order a write goes through them.
enum class BurnerPhase { Validating, Formatting, Initializing, Calibrating, Writing, Finalizing, Completed };

struct BurnerProgress {
    BurnerPhase phase = BurnerPhase::Validating;
    int64_t startSector = 0;
    int64_t lastSector = 0;     // last written address
    int64_t sectorCount = 0;
};

enum class BurnerResult { Ok, Failed, TooBig, Cancelled };

// The label as a disc can hold it: the first 16 characters (Joliet's limit,
// narrower than ISO 9660's 32 bytes), never a cut character.
std::string CutVolumeLabel(const std::string& label);

// The writer's operations; CBurner is the one on the system's drives, tests
// give others through SetBurnerFactory.
class IBurner {
public:
    virtual ~IBurner() = default;
    // The drives: the environment's address alone when it is set, else the
    // system's scan. Empty when there is none or the library cannot start.
    virtual std::vector<BurnerDriveInfo> ScanDrives() = 0;
    // Opens one drive (an address of ScanDrives); false when it cannot.
    virtual bool Open(const std::string& address) = 0;
    virtual void Close(bool eject) = 0;
    virtual bool IsOpen() const = 0;
    virtual const BurnerDriveInfo& Drive() const = 0;

    virtual void LoadTray() = 0;
    virtual void Eject() = 0;
    virtual BurnerMedia GetMedia() = 0;
    virtual bool IsBlank() = 0;
    // The drive's write speed in kB/s (1000 bytes), 0 when unknown.
    virtual int GetMaxWriteSpeed() = 0;
    virtual void SetWriteSpeed(int kbPerSecond) = 0;
    // Room on the medium in 2048-byte sectors, 0 when unknown.
    virtual int64_t GetFreeSectors() = 0;

    // Lays out the plain files of folder (not its subfolders) below
    // discFolder ("" for the root) under the label; fileAdded(n, total) after
    // each file. Ok, TooBig (larger than the medium) or Failed.
    virtual BurnerResult BuildImage(const std::string& folder, const std::string& discFolder,
                                    const std::string& label, const std::function<void(int, int)>& fileAdded) = 0;
    virtual void SetVolumeLabel(const std::string& label) = 0;
    // The image's size in sectors, 0 before BuildImage.
    virtual int64_t GetImageSectors() const = 0;
    // Writes the image and closes the disc. progress is called on this thread
    // while the drive works (every 100 ms and at each change of phase).
    virtual BurnerResult Write(const std::function<void(const BurnerProgress&)>& progress) = 0;
    // Ends a running Write soon with Cancelled; any thread.
    virtual void Cancel() = 0;
};

class CBurner : public IBurner {
public:
    CBurner();
    ~CBurner() override;
    CBurner(const CBurner&) = delete;
    CBurner& operator=(const CBurner&) = delete;

    std::vector<BurnerDriveInfo> ScanDrives() override;
    bool Open(const std::string& address) override;
    void Close(bool eject) override;
    bool IsOpen() const override { return m_drive != nullptr; }
    const BurnerDriveInfo& Drive() const override { return m_info; }
    void LoadTray() override;
    void Eject() override;
    BurnerMedia GetMedia() override;
    bool IsBlank() override;
    int GetMaxWriteSpeed() override;
    void SetWriteSpeed(int kbPerSecond) override;
    int GetWriteSpeed() const { return m_speed; }
    int64_t GetFreeSectors() override;
    BurnerResult BuildImage(const std::string& folder, const std::string& discFolder, const std::string& label,
                            const std::function<void(int, int)>& fileAdded) override;
    void SetVolumeLabel(const std::string& label) override;
    int64_t GetImageSectors() const override { return m_imageSectors; }
    BurnerResult Write(const std::function<void(const BurnerProgress&)>& progress) override;
    void Cancel() override { m_cancel = true; }

private:
    void FreeImage();

    void* m_driveInfos = nullptr;   // burn_drive_info array of the open drive
    void* m_drive = nullptr;        // burn_drive
    void* m_image = nullptr;        // IsoImage
    BurnerDriveInfo m_info;
    bool m_pseudo = false;
    int m_speed = 0;
    int64_t m_imageSectors = 0;
    std::atomic<bool> m_cancel{false};
    bool m_started = false;
};

// A writer: CBurner unless a factory was set (tests).
std::unique_ptr<IBurner> MakeBurner();
void SetBurnerFactory(std::function<std::unique_ptr<IBurner>()> factory);

} // namespace fw
