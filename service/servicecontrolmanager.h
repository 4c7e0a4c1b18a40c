#pragma once
// The service manager as the framework sees it on Linux: systemd units in the
// unit folder (written and removed by us), "systemctl start" to start a unit,
// and the control socket of the running service for everything else.
// Errors are errno values (0 = success).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "platform/servicecontrol.h"

namespace fw {

// $FW_SYSTEMD_UNIT_DIR when it holds an absolute path, else /etc/systemd/system.
std::filesystem::path SystemdUnitFolder();
bool IsSystemdUnitFolderRedirected();
// Whether systemd runs this machine: its folder "system" in
// $FW_SYSTEMD_RUNTIME_DIR (an absolute path), else in /run/systemd.
bool IsSystemdRunning();
// $FW_SYSTEMCTL when it holds an absolute path, else /usr/bin/systemctl.
std::filesystem::path SystemctlProgram();

class CServiceHandle {
public:
    CServiceHandle() = default;
    ~CServiceHandle() { Close(); }
    CServiceHandle(const CServiceHandle&) = delete;
    CServiceHandle& operator=(const CServiceHandle&) = delete;

    // Takes the service of that name (and its unit file, maybe absent).
    void Attach(std::string serviceName, std::filesystem::path unitFile);
    void Close();
    bool IsOpen() const { return !m_serviceName.empty(); }
    const std::string& ServiceName() const { return m_serviceName; }
    const std::filesystem::path& UnitFile() const { return m_unitFile; }

    int Start();      // systemctl start <name>.service
    int Stop();
    int Pause();
    int Continue();
    int Control(uint32_t control, ServiceStatus* status = nullptr);
    // Not listening counts as stopped.
    int QueryStatus(ServiceStatus& status);
    int QueryConfig(std::string& unitText);
    int Delete();     // the unit file and its links in *.wants folders
    int WaitForStatus(int32_t timeoutMs, uint32_t wantedState, int32_t pollIntervalMs);
    int WaitForStop(int32_t timeoutMs) { return WaitForStatus(timeoutMs, SERVICE_STOPPED, 250); }

private:
    std::string m_serviceName;
    std::filesystem::path m_unitFile;
};

class CServiceControlManager {
public:
    CServiceControlManager() = default;
    ~CServiceControlManager() { CloseAll(); }
    CServiceControlManager(const CServiceControlManager&) = delete;
    CServiceControlManager& operator=(const CServiceControlManager&) = delete;

    // The unit folder must exist.
    int Open();
    // Serialises our own installs (flock on the unit folder).
    int Lock();
    void Unlock();
    void Close();
    void CloseAll();
    const std::filesystem::path& Folder() const { return m_folder; }

    // ENOENT when the service has no unit file.
    int OpenServiceHandle(std::string_view serviceName, CServiceHandle& handle);
    // Writes "<name>.service" (EEXIST when present); enabled adds the
    // multi-user.target.wants link that "systemctl enable" would make.
    int CreateServiceHandle(std::string_view serviceName, std::string_view unitText, bool enabled,
                            CServiceHandle& handle);
    // Calls back with each unit's name and text until the callback returns false.
    int EnumServices(const std::function<bool(const std::string& serviceName, const std::string& unitText)>& callback);

private:
    // Closes handle; 0 with the unit file of a valid name in an open
    // manager, else EBADF or EINVAL.
    int UnitFileFor(std::string_view serviceName, CServiceHandle& handle, std::filesystem::path& unit) const;

    std::filesystem::path m_folder;
    bool m_open = false;
    int m_lockFd = -1;
};

} // namespace fw
