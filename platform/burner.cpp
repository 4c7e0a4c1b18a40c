/*
 * Finds disc drives, lays a folder's files out as an ISO 9660 image with Joliet names and burns
 * it, calling libburn and libisofs through function tables filled at run time. A CBurner counts as
 * one user of both libraries from construction to destruction. BuildImage keeps the image in the
 * object and measures it; Write then streams it to the drive that Open has grabbed, so both must
 * have succeeded first. Drive, image and their sizes belong to the object, while the function
 * table and user count are shared by the process under a lock.
 */
#include "platform/burner.h"

// libisofs first: it names libburn's struct burn_source outside libburn's
// C++ namespace; the two are the same C struct.
#include <libisofs/libisofs.h>
#include <libburn/libburn.h>

#include "platform/lazylibrary.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

namespace fw {

namespace {

using namespace burn;

// Every library function called here must stand in one of these two lists: each list is expanded
// once into the pointers of DiscApi and once into the entries OpenLibrary looks up, so the two
// cannot drift apart.
#define FW_BURN_FUNCTIONS(X)                                                                                           \
    X(burn_disc_add_session) X(burn_disc_available_space) X(burn_disc_create) X(burn_disc_free)                      \
    X(burn_disc_get_profile) X(burn_disc_get_status) X(burn_disc_write) X(burn_drive_cancel)                         \
    X(burn_drive_get_adr) X(burn_drive_get_drive_role) X(burn_drive_get_status) X(burn_drive_get_write_speed)        \
    X(burn_drive_info_forget) X(burn_drive_info_free) X(burn_drive_release) X(burn_drive_scan)                       \
    X(burn_drive_scan_and_grab) X(burn_drive_set_speed) X(burn_drive_wrote_well) X(burn_finish)                      \
    X(burn_initialize) X(burn_msgs_set_severities) X(burn_session_add_track) X(burn_session_create)                  \
    X(burn_session_free) X(burn_source_free) X(burn_track_create) X(burn_track_define_data) X(burn_track_free)       \
    X(burn_track_set_source) X(burn_write_opts_auto_write_type) X(burn_write_opts_free) X(burn_write_opts_new)       \
    X(burn_write_opts_set_multi) X(burn_write_opts_set_perform_opc) X(burn_write_opts_set_underrun_proof)
#define FW_ISO_FUNCTIONS(X)                                                                                            \
    X(iso_finish) X(iso_image_create_burn_source) X(iso_image_get_root) X(iso_image_new)                             \
    X(iso_image_set_volume_id) X(iso_image_unref) X(iso_init) X(iso_set_msgs_severities) X(iso_tree_add_new_dir)     \
    X(iso_tree_add_new_node) X(iso_tree_set_follow_symlinks) X(iso_write_opts_free) X(iso_write_opts_new)            \
    X(iso_write_opts_set_iso_level) X(iso_write_opts_set_joliet) X(iso_write_opts_set_relaxed_vol_atts)

// libburn declares its functions in its namespace when compiled as C++.
#define FW_BURN_SLOT(name) decltype(&burn::name) name = nullptr;

// One pointer per listed function, named like the function and typed by decltype from the
// library's own header, so a call with wrong arguments still fails to compile.
struct DiscApi {
    FW_BURN_FUNCTIONS(FW_BURN_SLOT)
    FW_ISO_FUNCTIONS(FW_LIBRARY_SLOT)
};
// The pointers are null until OpenDiscLibraries has succeeded. CBurner therefore checks m_started,
// or a drive or image that can only exist after a successful start, before it calls through them.
DiscApi g_disc;

// Both libraries, opened at the first disc command of the process; a missing
// one is said once on standard error and leaves every drive command empty.
bool OpenDiscLibraries()
{
    // The initialiser of a function's static runs once even when several threads arrive together,
    // so the files are opened, and a failure is printed, a single time; later calls get the stored
    // answer. libisofs is not tried when libburn is missing.
    static const bool ok = [] {
        DiscApi& api = g_disc;
        std::string why;
        if (OpenLibrary("libburn.so.4", {FW_BURN_FUNCTIONS(FW_LIBRARY_ENTRY)}, &why) &&
            OpenLibrary("libisofs.so.6", {FW_ISO_FUNCTIONS(FW_LIBRARY_ENTRY)}, &why))
            return true;
        std::fprintf(stderr, "framewright: discs cannot be written: %s\n", why.c_str());
        return false;
    }();
    return ok;
}

constexpr int64_t kSectorBytes = 2048;
// A drive scan opens each device once; a minute is far more than it takes.
constexpr int kScanPatienceMs = 60000;
// libisofs wants an image writer thread per image; keep the number of
// users so the libraries start once and end with the last one.
std::mutex g_libLock;
// Raised by each StartLibraries and KeepLibrariesRunning, lowered by EndLibraries. Guarded by
// g_libLock, as is g_libOk.
int g_libUsers = 0;
bool g_libOk = false;

// Only the call that takes the count from 0 to 1 starts anything; later ones return the stored
// result. The && chain matters: the pointers must be filled before burn_initialize, which in turn
// runs before iso_init.
bool StartLibraries()
{
    std::lock_guard guard(g_libLock);
    if (g_libUsers++ == 0) {
        g_libOk = OpenDiscLibraries() && g_disc.burn_initialize() && g_disc.iso_init() >= 0;
        if (g_libOk) {
            // Both setters take plain char pointers, hence writable arrays and not literals. The
            // first severity keeps messages out of the library's queue, which nobody reads here;
            // the second prints those from SORRY upward on standard error behind the prefix.
            char never[] = "NEVER", sorry[] = "SORRY", prefix[] = "framewright : ";
            g_disc.burn_msgs_set_severities(never, sorry, prefix);
            char isoNever[] = "NEVER", isoSorry[] = "SORRY", isoPrefix[] = "framewright : ";
            g_disc.iso_set_msgs_severities(isoNever, isoSorry, isoPrefix);
        }
    }
    return g_libOk;
}

// A drive scan that did not end in time, and a write's thread (it says the
// drive is idle before it has ended), may still use the libraries: they stay
// up for the rest of the process.
void KeepLibrariesRunning()
{
    std::lock_guard guard(g_libLock);
    // This extra user has no matching EndLibraries, so the count cannot return to 0. With one
    // burner that has written once it goes 1, 2, and back to 1 when the burner is destroyed, and
    // the finish calls are not reached.
    ++g_libUsers;
}

// Must be called once for each successful StartLibraries, after the caller has given back its
// drive and image. The libraries end in the reverse order of their start.
void EndLibraries()
{
    std::lock_guard guard(g_libLock);
    if (--g_libUsers == 0) {
        if (g_libOk) {
            g_disc.iso_finish();
            g_disc.burn_finish();
        }
        g_libOk = false;
    }
}

// Drive texts are fixed-size fields padded with blanks. strnlen stops at max when there is no
// terminator, and a field of nothing but blanks becomes an empty string.
std::string Trimmed(const char* text, size_t max)
{
    std::string s(text, strnlen(text, max));
    while (!s.empty() && s.back() == ' ')
        s.pop_back();
    return s;
}

// The address stays empty when libburn cannot name one. A single write ability among the four
// flags is enough to count as a writer.
BurnerDriveInfo InfoOf(burn_drive_info& d)
{
    BurnerDriveInfo info;
    char adr[BURN_DRIVE_ADR_LEN] = {};
    if (g_disc.burn_drive_get_adr(&d, adr) > 0)
        info.address = adr;
    info.vendor = Trimmed(d.vendor, sizeof d.vendor);
    info.product = Trimmed(d.product, sizeof d.product);
    info.revision = Trimmed(d.revision, sizeof d.revision);
    info.writer = d.write_cdr || d.write_cdrw || d.write_dvdr || d.write_dvdram;
    return info;
}

std::string EnvironmentDrive()
{
    const char* v = std::getenv(kBurnerDriveVariable);
    return v ? std::string(v) : std::string();
}

} // namespace

// Polls scan until it gives something other than 0: 0 means still running, a positive or negative
// value ends the wait and is left in result for the caller to judge. The scan is asked before the
// clock is checked, so it runs at least once even with a patience of 0. False means the time ran
// out with the scan unfinished.
bool WaitForDriveScan(const std::function<int()>& scan, int patienceMs, int stepMs, int& result)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(patienceMs);
    while ((result = scan()) == 0) {
        if (std::chrono::steady_clock::now() >= until)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    }
    return true;
}

// A file standing in for a disc has no useful profile and counts as a DVD, whatever the number
// says. For real drives both ranges include their ends: 0x0a gives Cd, 0x10 gives Dvd, and 0x0b to
// 0x0f or 0x40 give None.
BurnerMedia MediaOfProfile(int profile, bool pseudoDrive)
{
    if (pseudoDrive)
        return BurnerMedia::Dvd;
    if (profile >= 0x08 && profile <= 0x0a)
        return BurnerMedia::Cd;
    if (profile >= 0x10 && profile <= 0x2b)
        return BurnerMedia::Dvd;
    return BurnerMedia::None;
}

// Cuts a UTF-8 label to 16 UCS-2 places without splitting a character. "Hochzeit Müller 2024"
// keeps its first 16 characters, up to the blank after the name, which is 17 bytes because the ü
// takes two.
std::string CutVolumeLabel(const std::string& label)
{
    constexpr int kMaxChars = 16;
    size_t i = 0;
    int chars = 0;
    while (i < label.size() && chars < kMaxChars) {
        const auto c = static_cast<unsigned char>(label[i]);
        // The leading bits of the first byte give the length of the sequence; a byte that cannot
        // start one is taken as a single character, so the loop always moves on.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
        // Joliet holds UCS-2: a character beyond it would take two places.
        if (len == 4 && chars + 2 > kMaxChars)
            break;
        // A sequence that the end of the string cuts short is dropped whole.
        if (i + len > label.size())
            break;
        chars += len == 4 ? 2 : 1;
        i += len;
    }
    return label.substr(0, i);
}

namespace {
std::mutex g_factoryLock;
std::function<std::unique_ptr<IBurner>()> g_factory;
} // namespace

// The factory is copied under the lock but called outside it, so a factory that itself calls
// SetBurnerFactory does not wait for a lock its own thread holds. Without a factory the real
// CBurner is made.
std::unique_ptr<IBurner> MakeBurner()
{
    std::function<std::unique_ptr<IBurner>()> factory;
    {
        std::lock_guard guard(g_factoryLock);
        factory = g_factory;
    }
    if (factory)
        return factory();
    return std::make_unique<CBurner>();
}

void SetBurnerFactory(std::function<std::unique_ptr<IBurner>()> factory)
{
    std::lock_guard guard(g_factoryLock);
    g_factory = std::move(factory);
}

// Renames an image that is already built; before BuildImage there is nothing to rename and the
// call has no effect.
void CBurner::SetVolumeLabel(const std::string& label)
{
    if (m_image)
        g_disc.iso_image_set_volume_id(static_cast<IsoImage*>(m_image), CutVolumeLabel(label).c_str());
}

CBurner::CBurner()
{
    m_started = StartLibraries();
}

// Drive and image go back through library calls, so both must be released before EndLibraries may
// shut the libraries down.
CBurner::~CBurner()
{
    Close(false);
    FreeImage();
    if (m_started)
        EndLibraries();
}

// An address in the environment variable replaces the scan: the list then holds that one drive, or
// nothing when it does not answer. Otherwise the buses are scanned. An empty list can therefore
// mean no drives, libraries that did not start, a drive already held or a scan out of time.
std::vector<BurnerDriveInfo> CBurner::ScanDrives()
{
    std::vector<BurnerDriveInfo> drives;
    if (!m_started)
        return drives;
    const std::string env = EnvironmentDrive();
    if (!env.empty()) {
        BurnerDriveInfo info;
        info.address = env;
        info.vendor = "File";
        info.product = "Disc image";
        info.revision = "1.0";
        // The prefix "stdio:" marks a file used as a disc. It is described by fixed texts without
        // being opened; another address is grabbed briefly to read its names.
        info.writer = env.rfind("stdio:", 0) == 0;
        if (!info.writer) {
            // A device address: ask the drive itself.
            burn_drive_info* list = nullptr;
            std::string adr = env;
            // The last argument 0 leaves an open tray alone, unlike the 1 in Open. The names are
            // copied by InfoOf before the drive is forgotten and the list freed.
            if (g_disc.burn_drive_scan_and_grab(&list, adr.data(), 0) > 0 && list) {
                info = InfoOf(list[0]);
                g_disc.burn_drive_info_forget(&list[0], 0);
                g_disc.burn_drive_info_free(list);
            } else {
                return drives;
            }
        }
        drives.push_back(info);
        return drives;
    }
    if (m_drive)
        return drives;   // libburn allows no scan while a drive is held
    burn_drive_info* list = nullptr;
    unsigned int count = 0;
    int scanned = 0;
    if (!WaitForDriveScan([&] { return g_disc.burn_drive_scan(&list, &count); }, kScanPatienceMs, 10, scanned)) {
        KeepLibrariesRunning();
        return drives;
    }
    if (scanned > 0 && list) {
        for (unsigned int i = 0; i < count; ++i)
            drives.push_back(InfoOf(list[i]));
        g_disc.burn_drive_info_free(list);
    }
    return drives;
}

// Gives up the drive held so far, even when the new one then cannot be grabbed. On success the
// object owns the drive and the info array it came from until Close or Eject.
bool CBurner::Open(const std::string& address)
{
    Close(false);
    if (!m_started || address.empty())
        return false;
    burn_drive_info* list = nullptr;
    std::string adr = address;
    if (g_disc.burn_drive_scan_and_grab(&list, adr.data(), 1) <= 0 || !list)
        return false;
    m_driveInfos = list;
    m_drive = list[0].drive;
    // Role 1 is a real optical drive; other roles are files or devices that libburn treats like
    // one.
    m_pseudo = g_disc.burn_drive_get_drive_role(list[0].drive) != 1;
    m_info = InfoOf(list[0]);
    if (m_pseudo) {
        m_info.vendor = "File";
        m_info.product = "Disc image";
        m_info.revision = "1.0";
        m_info.writer = true;
    }
    // 0 means no speed chosen, and Write then sets none. A speed must be set after Open, since a
    // new drive forgets the old one.
    m_speed = 0;
    return true;
}

// Does nothing without a drive, so it may be called repeatedly. The drive is released before its
// info array is freed; a file standing in for a disc is not ejected.
void CBurner::Close(bool eject)
{
    if (!m_drive)
        return;
    auto* list = static_cast<burn_drive_info*>(m_driveInfos);
    g_disc.burn_drive_release(static_cast<burn_drive*>(m_drive), eject && !m_pseudo ? 1 : 0);
    g_disc.burn_drive_info_free(list);
    m_drive = nullptr;
    m_driveInfos = nullptr;
}

void CBurner::LoadTray()
{
    // The tray closes when the drive is grabbed (load = 1); a real drive that
    // was ejected is woken again by a fresh grab.
    if (!m_drive || m_pseudo)
        return;
    const std::string adr = m_info.address;
    Open(adr);
}

// Ejecting also gives the drive up: afterwards GetMedia answers None and GetFreeSectors 0 until
// Open grabs a drive again.
void CBurner::Eject()
{
    if (!m_drive || m_pseudo)
        return;
    g_disc.burn_drive_release(static_cast<burn_drive*>(m_drive), 1);
    g_disc.burn_drive_info_free(static_cast<burn_drive_info*>(m_driveInfos));
    m_drive = nullptr;
    m_driveInfos = nullptr;
}

BurnerMedia CBurner::GetMedia()
{
    if (!m_drive)
        return BurnerMedia::None;
    auto* d = static_cast<burn_drive*>(m_drive);
    const burn_disc_status status = g_disc.burn_disc_get_status(d);
    if (status == BURN_DISC_EMPTY || status == BURN_DISC_UNREADY || status == BURN_DISC_UNSUITABLE)
        return BurnerMedia::None;
    // Stays 0 when libburn reports no profile, which MediaOfProfile turns into None for a real
    // drive.
    int profile = 0;
    char name[80] = {};
    g_disc.burn_disc_get_profile(d, &profile, name);
    return MediaOfProfile(profile, m_pseudo);
}

bool CBurner::IsBlank()
{
    if (!m_drive)
        return false;
    // The library takes a file standing in for a disc as overwritable, so a
    // file that holds an earlier order would be written over: only an empty
    // file counts as a blank disc.
    if (m_pseudo) {
        struct stat st {};
        const std::string& address = m_info.address;
        // Strips the six characters of "stdio:", so "stdio:/tmp/a.iso" is looked up as
        // "/tmp/a.iso". A file that does not exist yet fails stat and is left to the library's own
        // status.
        const std::string file = address.rfind("stdio:", 0) == 0 ? address.substr(6) : address;
        if (::stat(file.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
            return false;
    }
    return g_disc.burn_disc_get_status(static_cast<burn_drive*>(m_drive)) == BURN_DISC_BLANK;
}

int CBurner::GetMaxWriteSpeed()
{
    if (!m_drive)
        return 0;
    const int speed = g_disc.burn_drive_get_write_speed(static_cast<burn_drive*>(m_drive));
    return speed > 0 ? speed : 0;
}

void CBurner::SetWriteSpeed(int kbPerSecond)
{
    m_speed = kbPerSecond;
    if (m_drive)
        g_disc.burn_drive_set_speed(static_cast<burn_drive*>(m_drive), 0, kbPerSecond);
}

// Rounds down to whole sectors: 5000 free bytes are 2 sectors. 0 stands for no drive as well as
// for no room.
int64_t CBurner::GetFreeSectors()
{
    if (!m_drive)
        return 0;
    auto* d = static_cast<burn_drive*>(m_drive);
    burn_write_opts* opts = g_disc.burn_write_opts_new(d);
    const off_t bytes = g_disc.burn_disc_available_space(d, opts);
    g_disc.burn_write_opts_free(opts);
    return bytes > 0 ? static_cast<int64_t>(bytes) / kSectorBytes : 0;
}

void CBurner::FreeImage()
{
    if (m_image)
        g_disc.iso_image_unref(static_cast<IsoImage*>(m_image));
    m_image = nullptr;
    m_imageSectors = 0;
}

// Takes the regular files directly inside folder, not those in subfolders, and puts them in the
// disc's root or in one new folder there. An earlier image is dropped first, even when the new one
// then fails. fileAdded runs on the calling thread after each file with the count so far and the
// total.
BurnerResult CBurner::BuildImage(const std::string& folder, const std::string& discFolder, const std::string& label,
                                 const std::function<void(int, int)>& fileAdded)
{
    FreeImage();
    if (!m_started)
        return BurnerResult::Failed;
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(dir)) {
            struct stat st {};
            const std::string path = folder + "/" + e->d_name;
            // lstat does not follow links, so symbolic links are left out along with folders, "."
            // and "..".
            if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        }
        ::closedir(dir);
    } else {
        return BurnerResult::Failed;
    }
    // readdir gives no fixed order; sorting makes the order of adding repeatable. It compares
    // bytes, so "IMG10" comes before "IMG2".
    std::sort(names.begin(), names.end());

    IsoImage* image = nullptr;
    const std::string cut = CutVolumeLabel(label);
    if (g_disc.iso_image_new(cut.c_str(), &image) < 0)
        return BurnerResult::Failed;
    // Stored before the tree is filled, so that after a failed return below the next FreeImage
    // still releases it.
    m_image = image;
    g_disc.iso_tree_set_follow_symlinks(image, 0);
    IsoDir* target = g_disc.iso_image_get_root(image);
    if (!discFolder.empty()) {
        IsoDir* made = nullptr;
        // Only a single folder level can be made, so a name containing a slash is refused.
        if (discFolder.find('/') != std::string::npos ||
            g_disc.iso_tree_add_new_dir(target, discFolder.c_str(), &made) < 0)
            return BurnerResult::Failed;
        target = made;
    }
    const int total = static_cast<int>(names.size());
    int added = 0;
    for (const std::string& name : names) {
        IsoNode* node = nullptr;
        const std::string path = folder + "/" + name;
        if (g_disc.iso_tree_add_new_node(image, target, name.c_str(), path.c_str(), &node) < 0)
            return BurnerResult::Failed;
        ++added;
        if (fileAdded)
            fileAdded(added, total);
    }

    // Size: one pass of the writer's layout, without writing.
    IsoWriteOpts* opts = nullptr;
    if (g_disc.iso_write_opts_new(&opts, 0) < 0)
        return BurnerResult::Failed;
    // These options must match those in Write: they decide the layout, and the size measured here
    // would otherwise not be the size burned.
    g_disc.iso_write_opts_set_iso_level(opts, 2);
    g_disc.iso_write_opts_set_joliet(opts, 1);
    // The label as given (case, spaces), not cut down to d-characters.
    g_disc.iso_write_opts_set_relaxed_vol_atts(opts, 1);
    burn::burn_source* src = nullptr;
    const int made = g_disc.iso_image_create_burn_source(image, opts, reinterpret_cast<::burn_source**>(&src));
    g_disc.iso_write_opts_free(opts);
    if (made < 0 || !src)
        return BurnerResult::Failed;
    const off_t bytes = src->get_size(src);
    g_disc.burn_source_free(src);
    // Rounds up, since a partly filled sector takes a whole one: 5000 bytes give (5000 + 2047) /
    // 2048 = 3 sectors.
    m_imageSectors = static_cast<int64_t>((bytes + kSectorBytes - 1) / kSectorBytes);
    const int64_t room = GetFreeSectors();
    // Compared only when a drive is held and reports room; without one the image is built for
    // later. TooBig leaves the finished image and its size in place.
    if (m_drive && room > 0 && m_imageSectors > room)
        return BurnerResult::TooBig;
    return BurnerResult::Ok;
}

// Blocks until the drive is idle and calls progress on the calling thread. A cancel request made
// before the call is cleared at the start; one made during it is noticed at the next poll.
BurnerResult CBurner::Write(const std::function<void(const BurnerProgress&)>& progress)
{
    m_cancel = false;
    if (!m_drive || !m_image)
        return BurnerResult::Failed;
    auto* d = static_cast<burn_drive*>(m_drive);
    IsoWriteOpts* isoOpts = nullptr;
    if (g_disc.iso_write_opts_new(&isoOpts, 0) < 0)
        return BurnerResult::Failed;
    g_disc.iso_write_opts_set_iso_level(isoOpts, 2);
    g_disc.iso_write_opts_set_joliet(isoOpts, 1);
    g_disc.iso_write_opts_set_relaxed_vol_atts(isoOpts, 1);
    burn::burn_source* src = nullptr;
    const int made = g_disc.iso_image_create_burn_source(static_cast<IsoImage*>(m_image), isoOpts,
                                                  reinterpret_cast<::burn_source**>(&src));
    g_disc.iso_write_opts_free(isoOpts);
    if (made < 0 || !src)
        return BurnerResult::Failed;

    // libburn wants a disc holding a session holding a track, with the image as the track's
    // source. Each of them counts its references, so the frees at the end drop only those taken
    // here.
    burn_disc* disc = g_disc.burn_disc_create();
    burn_session* session = g_disc.burn_session_create();
    burn_track* track = g_disc.burn_track_create();
    g_disc.burn_disc_add_session(disc, session, BURN_POS_END);
    g_disc.burn_track_define_data(track, 0, 0, 0, BURN_MODE1);
    g_disc.burn_track_set_source(track, src);
    g_disc.burn_session_add_track(session, track, BURN_POS_END);

    burn_write_opts* opts = g_disc.burn_write_opts_new(d);
    g_disc.burn_write_opts_set_perform_opc(opts, 0);
    g_disc.burn_write_opts_set_multi(opts, 0);   // closed: no further session
    g_disc.burn_write_opts_set_underrun_proof(opts, 1);
    char reasons[BURN_REASONS_LEN] = {};
    BurnerResult result = BurnerResult::Failed;
    // Lets libburn pick a write type that suits this disc and medium. When none does, nothing is
    // written and the result stays Failed.
    if (g_disc.burn_write_opts_auto_write_type(opts, disc, reasons, 0) != BURN_WRITE_NONE) {
        if (m_speed > 0)
            g_disc.burn_drive_set_speed(d, 0, m_speed);
        BurnerProgress p;
        if (progress)
            progress(p);
        // Returns at once while a thread of libburn does the writing; the drive's status is the
        // only sign of its progress.
        g_disc.burn_disc_write(opts, disc);
        KeepLibrariesRunning();
        while (g_disc.burn_drive_get_status(d, nullptr) == BURN_DRIVE_SPAWNING)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        bool cancelled = false;
        burn_progress bp {};
        for (;;) {
            const burn_drive_status status = g_disc.burn_drive_get_status(d, &bp);
            if (status == BURN_DRIVE_IDLE)
                break;
            // The cancel is sent once, but polling goes on until the drive is idle, because the
            // writing thread uses the source and disc until then.
            if (m_cancel && !cancelled) {
                g_disc.burn_drive_cancel(d);
                cancelled = true;
            }
            switch (status) {
            case BURN_DRIVE_FORMATTING: p.phase = BurnerPhase::Formatting; break;
            case BURN_DRIVE_WRITING_LEADIN:
            case BURN_DRIVE_WRITING_PREGAP: p.phase = BurnerPhase::Initializing; break;
            case BURN_DRIVE_WRITING:
                p.phase = BurnerPhase::Writing;
                p.startSector = bp.start_sector;
                // sector counts from the start of the track: with a start of 100 and 50 sectors
                // done this is 150.
                p.lastSector = bp.start_sector + bp.sector;
                p.sectorCount = bp.sectors;
                break;
            case BURN_DRIVE_CLOSING_TRACK:
            case BURN_DRIVE_CLOSING_SESSION:
            case BURN_DRIVE_WRITING_LEADOUT: p.phase = BurnerPhase::Finalizing; break;
            // Other states keep the phase and numbers of the last report.
            default: break;
            }
            if (progress)
                progress(p);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The second test catches a request that came after the last poll; it counts as cancelled
        // even though the drive was not told.
        if (cancelled || m_cancel)
            result = BurnerResult::Cancelled;
        else if (g_disc.burn_drive_wrote_well(d)) {
            result = BurnerResult::Ok;
            // Both phases are reported here because closing can pass between two polls 100 ms
            // apart; Completed is sent only after a good write.
            p.phase = BurnerPhase::Finalizing;
            if (progress)
                progress(p);
            p.phase = BurnerPhase::Completed;
            if (progress)
                progress(p);
        }
    }
    g_disc.burn_write_opts_free(opts);
    g_disc.burn_source_free(src);
    g_disc.burn_track_free(track);
    g_disc.burn_session_free(session);
    g_disc.burn_disc_free(disc);
    return result;
}

} // namespace fw
