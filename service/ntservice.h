#pragma once
// The service framework: one program that runs under systemd, in a terminal
// ("-debug"), and installs, removes and controls itself with command switches.
//
// A service derives from CNTService and overrides RunService, its work, which
// runs on the main thread. Controls (stop, pause, continue, interrogate, the
// service's own codes 128-255) arrive on the framework's control thread: from
// the control socket (platform/servicecontrol.h), and from SIGTERM/SIGINT as a
// stop. The socket answers the state query (and what AcceptsControlFromAnyUser
// allows) for any local user, the rest only for the service's own user and
// root. The OnControl... handlers run on that thread and must only set flags
// that RunService polls (std::atomic), as the defaults do:
//
//   class CMyService : public CNTService {
//       void RunService(const std::vector<std::string>& args) override {
//           ReportState(SERVICE_START_PENDING, 1, 1100);
//           ReportState(SERVICE_RUNNING);
//           while (!m_stop) { ... }                       // poll m_pause, m_scan too
//           ReportState(SERVICE_STOP_PENDING, 1, 1100);
//       }                                                 // stopped is reported for you
//       void OnControlStop() override { m_stop = 1; }
//       void OnControlPause() override { m_pause = 1; }
//       void OnControlContinue() override { m_pause = 0; }
//       void OnUserControl(uint32_t code) override { if (code == SERVICE_CONTROL_SCAN_JOBS) m_scan = 1; }
//   };
//
//   int main(int argc, char** argv) { CMyService service; return fw::RunServiceProgram(service, argc, argv); }
//
// Environment: FW_SYSTEMD_UNIT_DIR redirects the unit folder (default
// /etc/systemd/system); FW_SERVICE_RUNTIME_DIR the runtime folder of the
// control socket; FW_COMMON_CONFIG_DIR the folder of the parameters;
// FW_SYSTEMCTL the systemctl program; FW_EVENT_LOG_FILE the event log.

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/types.h>
#include <sysexits.h>

#include "platform/servicecontrol.h"
#include "service/eventlogsource.h"
#include "service/ntservicecommandlineinfo.h"

namespace fw {

// Thrown by RunService to end the service with these exit codes.
class CNTServiceTerminateException {
public:
    CNTServiceTerminateException(uint32_t win32ExitCode, uint32_t serviceExitCode)
        : m_win32ExitCode(win32ExitCode), m_serviceExitCode(serviceExitCode)
    {
    }
    uint32_t m_win32ExitCode;
    uint32_t m_serviceExitCode;
};

// Start types.
inline constexpr uint32_t SERVICE_AUTO_START = 2;   // enabled at boot
inline constexpr uint32_t SERVICE_DEMAND_START = 3; // started by hand

// Error text modes (for the user and for the event log).
inline constexpr int32_t kErrorTextCode = 0;        // "%d"
inline constexpr int32_t kErrorTextCodeAndSystem = 1;
inline constexpr int32_t kErrorTextSystem = 2;
inline constexpr int32_t kErrorTextMessageCode = 3;
inline constexpr int32_t kErrorTextMessageCodeAndSystem = 4;
inline constexpr int32_t kErrorTextMessageSystem = 5;

// Exit codes of commands refused before anything was done: pause or
// continue with no service process to take them, and a start by root whose
// user does not exist (a run would stay root).
inline constexpr int kErrorServiceNotRunning = ESRCH;
inline constexpr int kErrorNoServiceAccount = EX_NOUSER;

// "Keep the last value" for check point, wait hint and controls accepted.
inline constexpr uint32_t kKeepStatusValue = 0xFFFFFFFF;

// Targets of SetServiceToStatus.
enum ServiceStatusTarget : int32_t { kTargetStart = 0, kTargetPause = 1, kTargetContinue = 2, kTargetStop = 3 };

// Console events given to OnConsoleControl.
inline constexpr uint32_t CTRL_C_EVENT = 0;        // SIGINT
inline constexpr uint32_t CTRL_BREAK_EVENT = 1;    // SIGQUIT
inline constexpr uint32_t CTRL_CLOSE_EVENT = 2;    // SIGHUP, SIGTERM
inline constexpr uint32_t CTRL_LOGOFF_EVENT = 5;
inline constexpr uint32_t CTRL_SHUTDOWN_EVENT = 6;

class CNTService {
public:
    CNTService(std::string serviceName, std::string displayName, uint32_t controlsAccepted,
               std::string description = {});
    virtual ~CNTService();
    CNTService(const CNTService&) = delete;
    CNTService& operator=(const CNTService&) = delete;

    // Service parameters: section of the service's "Parameters" store
    // (ServiceParametersPath). Writes return success; no value (nullopt)
    // deletes the value, no value name (nullopt) deletes the section.
    virtual bool WriteParamString(std::string_view section, std::optional<std::string_view> valueName,
                                  std::optional<std::string_view> value);
    virtual bool WriteParamInt(std::string_view section, std::string_view valueName, int32_t value);
    virtual bool WriteParamStringArray(std::string_view section, std::string_view valueName,
                                       const std::vector<std::string>& values);
    virtual bool WriteParamBinary(std::string_view section, std::string_view valueName, const void* bytes,
                                  size_t length);
    // Reads give the default when the value is missing; error (optional) gets
    // 0 or an errno value (ENOENT missing, EINVAL of another type).
    virtual std::string ReadParamString(std::string_view section, std::string_view valueName,
                                        std::string_view defaultValue = {}, int* error = nullptr);
    virtual int32_t ReadParamInt(std::string_view section, std::string_view valueName, int32_t defaultValue,
                                 int* error = nullptr);
    virtual bool ReadParamStringArray(std::string_view section, std::string_view valueName,
                                      std::vector<std::string>& values, int* error = nullptr);
    virtual bool ReadParamBinary(std::string_view section, std::string_view valueName, std::string& bytes,
                                 int* error = nullptr);

    // The process arguments given to RunServiceProgram (or SetProcessArguments).
    virtual void ParseServiceCommandLine(CNTServiceCommandLineInfo& info);
    // Runs the one action of the command line; the result is the exit code.
    virtual int ExecuteServiceCommand(CNTServiceCommandLineInfo& info);

    // Status reports. Under systemd they go to the notify socket; the state
    // is answered to the control socket's state query in every run.
    virtual bool ReportState(uint32_t state, uint32_t checkPoint = 0, uint32_t waitHint = 0,
                             uint32_t controlsAccepted = kKeepStatusValue);
    virtual bool ReportCurrentState();
    virtual bool RegisterControlHandler();
    // Routes a control to its OnControl... handler, then reports the current
    // state again. The result is the handler's for 11, 12, 13, else 0.
    virtual uint32_t DispatchControlCode(uint32_t control, uint32_t eventType, void* eventData);

    // The service's work.
    virtual void RunService(const std::vector<std::string>& args);

    // Control handlers, on the control thread.
    virtual void OnControlStop();       // event 0x40000003
    virtual void OnControlPause();      // event 0x40000004
    virtual void OnControlContinue();   // event 0x40000005
    virtual void OnControlInterrogate();
    virtual void OnControlShutdown();   // event 0x40000009
    virtual void OnControlParamChange();
    virtual uint32_t OnControlHardwareProfileChange(uint32_t eventType, void* eventData);
    virtual uint32_t OnControlPowerEvent(uint32_t eventType, void* eventData);
    virtual void OnControlNetBindAdd();
    virtual void OnControlNetBindRemove();
    virtual void OnControlNetBindEnable();
    virtual void OnControlNetBindDisable();
    virtual uint32_t OnControlDeviceEvent(uint32_t eventType, void* eventData);
    virtual void OnUserControl(uint32_t control); // 128-255

    // Runs the service when systemd started the program (NOTIFY_SOCKET set);
    // fails with ENOTCONN otherwise. Returns when the service has stopped.
    virtual bool StartDispatcher();
    virtual bool SetServiceToStatus(int32_t target, int& errorCode, int32_t timeoutMs, int32_t pollIntervalMs,
                                    std::string& errorText);
    virtual bool Install(std::string& errorText, int& errorCode);
    virtual bool Uninstall(std::string& errorText, int& errorCode, int32_t timeoutMs);
    virtual void RunAsConsole(CNTServiceCommandLineInfo& info);
    virtual void ShowUsage();
    // The services whose unit starts this program file.
    virtual bool FindInstalledInstances(std::vector<std::string>& serviceNames, int& errorCode);
    virtual void ServiceMain(const std::vector<std::string>& args);
    virtual std::string FormatErrorMessage(std::string& text, uint32_t messageId, int errorCode,
                                           bool forEventLog);
    virtual uint32_t MapMessageId(uint32_t messageId);
    virtual uint32_t MapEventId(uint32_t eventId);
    virtual std::string GetSystemErrorText(int errorCode);
    virtual bool ReportServiceStatus(uint32_t state, uint32_t checkPoint, uint32_t waitHint,
                                     uint32_t controlsAccepted, uint32_t win32ExitCode, uint32_t serviceExitCode);
    // Unit names this service's unit requires and starts after.
    virtual std::vector<std::string> BuildDependencyList();
    // Console events (CTRL_C_EVENT ...): true when handled.
    virtual bool OnConsoleControl(uint32_t consoleEvent);
    // Controls from the socket that any local user may send; the rest only
    // the service's own user and root. The state query by default.
    virtual bool AcceptsControlFromAnyUser(uint32_t control) const;
    // Answers a query of the control socket (QueryServiceText), on the
    // channel's query thread (not the one that answers stop and signals):
    // it may only read. privileged: the asker is root or the
    // service's own user. 0 with the answer, or an errno value (EINVAL for an
    // unknown query).
    virtual int AnswerQuery(uint32_t query, uint32_t askerUid, bool privileged, std::string& answer);
    // A query that carries a question (its text after the request); by
    // default only a query without one, answered by AnswerQuery.
    virtual int AnswerQuestion(uint32_t query, uint32_t askerUid, bool privileged, const std::string& question,
                               std::string& answer);

    // The user a run started by root works as: the -U: value, else the
    // installed unit's User=, else DefaultServiceAccount(); "" or "root"
    // keep root. A user that does not exist is never replaced by root: the
    // run and the start refuse.
    virtual std::string DefaultServiceAccount() const;
    std::string ServiceAccountForRoot() const;
    // That user when it is to be taken and does not exist, else "".
    std::string MissingServiceAccount() const;

    // Access for callers.
    const std::string& GetServiceName() const { return m_serviceName; }
    const std::string& GetDisplayName() const { return m_displayName; }
    const std::string& GetDescription() const { return m_description; }
    ServiceStatus GetStatus() const;
    void SetProcessArguments(int argc, char** argv);
    // Where the unit of this service is written.
    std::filesystem::path GetUnitFilePath() const;

    // The one instance of the process, for the static callbacks.
    static CNTService* s_pInstance;

    // Static callbacks; each forwards to s_pInstance.
    static void ServiceMainProc(const std::vector<std::string>& args);
    static uint32_t ControlHandlerExProc(uint32_t control, uint32_t eventType, void* eventData, void* context);
    static void ControlHandlerProc(uint32_t control);
    static bool ConsoleCtrlHandlerProc(uint32_t consoleEvent);

protected:
    // Writes an information event with the display name as insert (when
    // event logging is on).
    void WriteInformationEvent(uint32_t eventId);
    // Writes an error event (when event logging is on).
    void WriteErrorEvent(uint32_t eventId, const std::vector<std::string>& inserts);

    uint32_t m_startType = SERVICE_DEMAND_START;
    std::string m_account;                     // the unit's User= (and its group Group=); empty = root
    std::string m_password;                    // never used; wiped at once
    int32_t m_uiErrorTextMode = kErrorTextMessageCodeAndSystem;
    int32_t m_eventErrorTextMode = kErrorTextCodeAndSystem;
    std::vector<std::string> m_dependencies;   // service names
    bool m_eventLogging = true;
    // A run in a terminal (-debug) or in the background without systemd:
    // it also prints a line for each order.
    std::atomic<bool> m_bConsoleRun{false};
    uint32_t m_controlsAccepted;
    uint32_t m_checkPoint = 0;
    uint32_t m_waitHint = 0;
    uint32_t m_currentState = SERVICE_STOPPED;
    std::string m_serviceName;
    std::string m_displayName;
    std::string m_description;
    CEventLogSource m_eventLogSource;
    mutable std::recursive_mutex m_statusLock;
    bool m_allowCommandLine = false;           // SCL:
    bool m_allowNameChange = false;            // SN:
    bool m_allowDescriptionChange = false;     // SD:
    bool m_allowDisplayNameChange = false;     // SDN:
    bool m_consoleOutput = true;               // errors to stdout, else stderr
    std::string m_installedCommandLine;        // ExecStart= of the unit
    std::vector<std::string> m_installedArguments;

    std::vector<std::string> m_processArguments; // argv, program path first
    std::string m_runAccount;                  // the -U: value of a start or console run
    bool m_bWasInState = false;                // the last SetServiceToStatus found the state reached already
    bool m_bStartedItself = false;             // the last start ran the service in the background itself
    std::string m_refusal;                     // why the last SetServiceToStatus did nothing, in plain words
    int m_backgroundLogError = 0;              // why that run's log file could not be opened

private:
    friend int RunServiceProgram(CNTService& service, int argc, char** argv);
    friend struct ServiceControlChannel;

    bool StartControlChannel(bool consoleRun, int& errorCode);
    void StopControlChannel();
    // Answers one control from the socket: 0 or an errno value.
    int HandleSocketControl(uint32_t control, ServiceStatus& status);
    void HandleSignal(int signalNumber, bool consoleRun);
    void BuildInstalledCommandLine(const CNTServiceCommandLineInfo& info);
    std::string BuildUnitText() const;
    bool PrintCommandError(const CNTServiceCommandLineInfo& info, const std::string& text);
    // The program's file name as the user typed it, for the commands a text names.
    std::string ProgramName() const;
    // Why a run cannot become the missing user account, and how it is made.
    std::string NoServiceAccountText(const std::string& account) const;
    // Started by root: makes the runtime folder for the run's user and
    // becomes that user for good. 0, or an errno value.
    int DropToServiceAccount();
    // Without systemd: the service as a console run in its own session,
    // its output appended to BackgroundLogPath().
    int StartInBackground();
public:
    // Where a run started in the background writes what a console run
    // prints (its events among it): FW_SERVICE_LOG_FILE, else
    // /var/log/<service name in lower case>.log.
    std::string BackgroundLogPath() const;
    // What -start says of where the events of a run it started in the
    // background go: the log file (or why it cannot be opened) and the
    // event log file or syslog's place on this machine.
    std::string BackgroundLogText();
private:
    // Before root becomes the service's user: closes every descriptor above
    // 2 and leaves root's session and terminal (through a child when a
    // terminal is in use: this process then relays and ends with it).
    void LeaveRootsSession();

    char** m_argv = nullptr;
    int m_argc = 0;
    ServiceStatus m_lastStatus;
    int m_notifyFd = -1;                       // the status handle
    int m_channelError = 0;
    std::string m_notifyAddress;
    std::string m_lastNotify;
    std::unique_ptr<struct ServiceControlChannel> m_channel;
    pid_t m_relayParent = 0;                   // root's relaying part, when the run has one
};

// The program entry: parses argv, allows the SN:, SDN:, SD: and SCL:
// switches, runs the one action and returns the process exit code.
int RunServiceProgram(CNTService& service, int argc, char** argv);

} // namespace fw
