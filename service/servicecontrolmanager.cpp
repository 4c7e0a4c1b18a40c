/*
 * Manages services as systemd unit files in one folder and steers the running ones.
 * CServiceControlManager must be opened first; it then finds or creates a unit and attaches its
 * name and path to a CServiceHandle. The handle starts the service through systemctl, but sends
 * controls and state queries over the service's own control channel. Results are 0 or an errno
 * value throughout.
 */
#include "service/servicecontrolmanager.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/shared/atomicfile.h"
#include "platform/launch.h"

namespace fw {

namespace fs = std::filesystem;

namespace {

const char kWantsFolder[] = "multi-user.target.wants";

fs::path UnitFileName(std::string_view serviceName)
{
    return fs::path(std::string(serviceName) + ".service");
}

} // namespace

fs::path SystemdUnitFolder()
{
    const char* env = std::getenv("FW_SYSTEMD_UNIT_DIR");
    if (env && env[0] == '/')
        return env;
    return "/etc/systemd/system";
}

// Must apply the same test as SystemdUnitFolder: a relative path counts as not set in both.
bool IsSystemdUnitFolderRedirected()
{
    const char* env = std::getenv("FW_SYSTEMD_UNIT_DIR");
    return env && env[0] == '/';
}

bool IsSystemdRunning()
{
    const char* env = std::getenv("FW_SYSTEMD_RUNTIME_DIR");
    const fs::path folder = env && env[0] == '/' ? fs::path(env) : fs::path("/run/systemd");
    std::error_code ec;
    return fs::is_directory(folder / "system", ec);
}

fs::path SystemctlProgram()
{
    const char* env = std::getenv("FW_SYSTEMCTL");
    if (env && env[0] == '/')
        return env;
    return "/usr/bin/systemctl";
}

// ---- CServiceHandle ----

void CServiceHandle::Attach(std::string serviceName, fs::path unitFile)
{
    Close();
    m_serviceName = std::move(serviceName);
    m_unitFile = std::move(unitFile);
}

void CServiceHandle::Close()
{
    m_serviceName.clear();
    m_unitFile.clear();
}

// Waits for systemctl to end. ENOENT means that it could not be launched, EIO that it ran and
// returned a nonzero exit code. The "--" keeps a name with a leading dash from being read as an
// option.
int CServiceHandle::Start()
{
    if (!IsValidServiceName(m_serviceName))
        return EINVAL;
    const LaunchResult result =
        LaunchProgram(SystemctlProgram(), {"start", "--", UnitFileName(m_serviceName).string()}, LaunchWait::Yes);
    if (!result.started)
        return ENOENT;
    return result.exitCode == 0 ? 0 : EIO;
}

int CServiceHandle::Control(uint32_t control, ServiceStatus* status)
{
    return SendServiceControl(m_serviceName, control, status);
}

int CServiceHandle::Stop()
{
    return Control(SERVICE_CONTROL_STOP);
}

int CServiceHandle::Pause()
{
    return Control(SERVICE_CONTROL_PAUSE);
}

int CServiceHandle::Continue()
{
    return Control(SERVICE_CONTROL_CONTINUE);
}

int CServiceHandle::QueryStatus(ServiceStatus& status)
{
    const int error = QueryServiceStatus(m_serviceName, status);
    // No socket, or one that nobody listens on, means no service process, so this is an answer
    // (stopped) and not an error. WaitForStatus relies on it when it waits for a stop.
    if (error == ENOENT || error == ECONNREFUSED) {
        status = ServiceStatus{};
        status.currentState = SERVICE_STOPPED;
        return 0;
    }
    return error;
}

int CServiceHandle::QueryConfig(std::string& unitText)
{
    unitText.clear();
    if (m_unitFile.empty())
        return ENOENT;
    return ReadFileBytes(m_unitFile, unitText) ? 0 : ENOENT;
}

int CServiceHandle::Delete()
{
    if (m_unitFile.empty())
        return ENOENT;
    std::error_code ec;
    const fs::path link = m_unitFile.parent_path() / kWantsFolder / m_unitFile.filename();
    // symlink_status looks at the link itself, so a dangling one is found too, and a real file of
    // that name is left alone. The link goes before the unit; if unlink then fails, the unit
    // remains but is no longer enabled at boot.
    if (fs::is_symlink(fs::symlink_status(link, ec)))
        fs::remove(link, ec);
    if (::unlink(m_unitFile.c_str()) != 0)
        return errno;
    return 0;
}

// Polls until the wanted state is seen; a state already reached returns 0 without sleeping. Time
// is checked after each sleep and before the next query: with a timeout of 5000 and an interval of
// 1000, the sleep that passes 5000 ms ends in ETIMEDOUT without another query. A timeout of -1
// waits without limit.
int CServiceHandle::WaitForStatus(int32_t timeoutMs, uint32_t wantedState, int32_t pollIntervalMs)
{
    const auto start = std::chrono::steady_clock::now();
    ServiceStatus status;
    // A query reset by a service closing its channel (on its way down) tells
    // nothing yet: it is asked again at the next poll, until time runs out.
    const auto query = [&] {
        const int error = QueryStatus(status);
        return error == ECONNRESET ? 0 : error;
    };
    if (int error = query())
        return error;
    while (status.currentState != wantedState) {
        std::this_thread::sleep_for(std::chrono::milliseconds(pollIntervalMs > 0 ? pollIntervalMs : 0));
        if (timeoutMs != -1 && std::chrono::steady_clock::now() - start > std::chrono::milliseconds(timeoutMs))
            return ETIMEDOUT;
        if (int error = query())
            return error;
    }
    return 0;
}

// ---- CServiceControlManager ----

int CServiceControlManager::Open()
{
    Close();
    m_folder = SystemdUnitFolder();
    std::error_code ec;
    // A path that exists but is no folder leaves ec clear, hence the ENOENT.
    if (!fs::is_directory(m_folder, ec))
        return ec ? ec.value() : ENOENT;
    m_open = true;
    return 0;
}

int CServiceControlManager::Lock()
{
    if (!m_open)
        return EBADF;
    if (m_lockFd >= 0)
        return 0;
    // The lock is an flock on the unit folder itself, so no lock file is needed. It is advisory
    // and binds only programs that take it too. O_CLOEXEC keeps launched programs from inheriting
    // the descriptor and, with it, the lock.
    const int fd = ::open(m_folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // LOCK_NB makes a lock held elsewhere fail at once with EWOULDBLOCK instead of blocking.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        return error;
    }
    m_lockFd = fd;
    return 0;
}

void CServiceControlManager::Unlock()
{
    if (m_lockFd >= 0) {
        ::flock(m_lockFd, LOCK_UN);
        ::close(m_lockFd);
        m_lockFd = -1;
    }
}

// Leaves a held lock in place; CloseAll releases both.
void CServiceControlManager::Close()
{
    m_open = false;
}

void CServiceControlManager::CloseAll()
{
    Unlock();
    Close();
}

int CServiceControlManager::UnitFileFor(std::string_view serviceName, CServiceHandle& handle, fs::path& unit) const
{
    // Emptied before the checks, so after a failure the handle no longer names an earlier service.
    handle.Close();
    if (!m_open)
        return EBADF;
    if (!IsValidServiceName(serviceName))
        return EINVAL;
    unit = m_folder / UnitFileName(serviceName);
    return 0;
}

int CServiceControlManager::OpenServiceHandle(std::string_view serviceName, CServiceHandle& handle)
{
    fs::path unit;
    if (const int error = UnitFileFor(serviceName, handle, unit))
        return error;
    std::error_code ec;
    if (!fs::is_regular_file(unit, ec))
        return ENOENT;
    handle.Attach(std::string(serviceName), unit);
    return 0;
}

int CServiceControlManager::CreateServiceHandle(std::string_view serviceName, std::string_view unitText,
                                                bool enabled, CServiceHandle& handle)
{
    fs::path unit;
    if (const int error = UnitFileFor(serviceName, handle, unit))
        return error;
    std::error_code ec;
    // An existing unit is never overwritten, and a dangling link of that name counts as existing.
    if (fs::exists(fs::symlink_status(unit, ec)))
        return EEXIST;
    if (WriteFileAtomically(unit, unitText) != 0)
        return errno ? errno : EIO;
    ::chmod(unit.c_str(), 0644);
    if (enabled) {
        const fs::path wants = m_folder / kWantsFolder;
        fs::create_directories(wants, ec);
        const fs::path link = wants / unit.filename();
        // create_symlink fails on an existing name, so a leftover link is removed first. Only the
        // error of create_symlink decides: if the folder could not be made, that call fails as
        // well.
        fs::remove(link, ec);
        fs::create_symlink(unit, link, ec);
        if (ec) {
            // Takes the new unit back, so a failed enable does not leave a half-installed service.
            const int error = ec.value();
            ::unlink(unit.c_str());
            return error;
        }
    }
    handle.Attach(std::string(serviceName), unit);
    return 0;
}

int CServiceControlManager::EnumServices(
    const std::function<bool(const std::string& serviceName, const std::string& unitText)>& callback)
{
    if (!m_open)
        return EBADF;
    std::error_code ec;
    // Paths are gathered before the first callback, so a callback may delete or add units without
    // disturbing the directory walk.
    std::vector<fs::path> units;
    for (fs::directory_iterator it(m_folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().extension() == ".service" && it->is_regular_file(ec))
            units.push_back(it->path());
    if (ec)
        return ec.value();
    for (const fs::path& unit : units) {
        std::string text;
        // A unit that cannot be read is passed over; it does not end the enumeration.
        if (!ReadFileBytes(unit, text))
            continue;
        // The callback gets the name without ".service" and ends the walk by returning false,
        // which still gives 0.
        if (!callback(unit.stem().string(), text))
            break;
    }
    return 0;
}

} // namespace fw
