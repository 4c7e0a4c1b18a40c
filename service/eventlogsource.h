#pragma once
// Event log entries of the service as syslog(3) messages. Each message
// carries the event id and its text, for example
//   "[event 0x40000003] The service Pelloquin upload service stopped."
// With FW_EVENT_LOG_FILE set to an absolute path the entries are appended to
// that file (one line each, "<type> <message>") instead, for tests.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace fw {

// Entry types.
inline constexpr uint16_t EVENTLOG_ERROR_TYPE = 0x0001;
inline constexpr uint16_t EVENTLOG_WARNING_TYPE = 0x0002;
inline constexpr uint16_t EVENTLOG_INFORMATION_TYPE = 0x0004;

// Event ids.
inline constexpr uint32_t MSG_SERVICE_STARTED = 0x40000001;
inline constexpr uint32_t MSG_SERVICE_INSTALLED = 0x40000002;
inline constexpr uint32_t MSG_SERVICE_STOPPED = 0x40000003;
inline constexpr uint32_t MSG_SERVICE_PAUSED = 0x40000004;
inline constexpr uint32_t MSG_SERVICE_CONTINUED = 0x40000005;
inline constexpr uint32_t MSG_SERVICE_SHUTDOWN = 0x40000009;
inline constexpr uint32_t MSG_OPEN_SCM_FAILED = 0xC0000006;
inline constexpr uint32_t MSG_OPEN_SERVICE_FAILED = 0xC0000007;
inline constexpr uint32_t MSG_DELETE_SERVICE_FAILED = 0xC0000008;
inline constexpr uint32_t MSG_START_SERVICE_FAILED = 0xC000000A;
inline constexpr uint32_t MSG_STOP_SERVICE_FAILED = 0xC000000B;
inline constexpr uint32_t MSG_CONTINUE_SERVICE_FAILED = 0xC000000C;
inline constexpr uint32_t MSG_PAUSE_SERVICE_FAILED = 0xC000000D;
inline constexpr uint32_t MSG_WAIT_FOR_STATUS_FAILED = 0xC000000E;
inline constexpr uint32_t MSG_QUERY_STATUS_FAILED = 0xC000000F;
inline constexpr uint32_t MSG_CONTROL_SOCKET_FAILED = 0x80000010; // warning

// The message of an event id with its insert strings put in for %1, %2;
// an unknown id gives the inserts joined by ", ".
std::string FormatEventMessage(uint32_t eventId, const std::vector<std::string>& inserts);

// Where syslog(3) messages are kept on this machine: "journal" where
// systemd's journal takes them, else the file a syslog daemon listening on
// /dev/log writes (the first of /var/log/syslog, /var/log/daemon.log and
// /var/log/messages there is), "syslog" where it writes none of those, and ""
// where nothing listens (they are lost). FW_SYSTEMD_RUNTIME_DIR and
// FW_SYSLOG_SOCKET stand for /run/systemd and /dev/log in tests.
std::string SyslogPlace();
// Where this process's events go: the file FW_EVENT_LOG_FILE names, else the
// file its standard error is appended to (a run started in the background,
// or a terminal run's output kept in a file), else SyslogPlace().
std::string EventLogPlace();

class CEventLogSource {
public:
    explicit CEventLogSource(std::string sourceName, std::string logName = "Application",
                             std::string serverName = {});
    ~CEventLogSource();
    CEventLogSource(const CEventLogSource&) = delete;
    CEventLogSource& operator=(const CEventLogSource&) = delete;

    // Opens and closes the syslog connection under the source's name. Report
    // registers for the time of one entry when the source is not registered.
    bool Register();
    void Deregister();

    bool Report(uint16_t type, uint16_t category, uint32_t eventId, const std::vector<std::string>& strings,
                std::string_view data = {});
    bool ReportText(uint16_t type, uint32_t eventId, std::string_view text);
    bool ReportTwoTexts(uint16_t type, uint32_t eventId, std::string_view text1, std::string_view text2);
    bool ReportNumber(uint16_t type, uint32_t eventId, uint32_t number, bool asHex = false);
    bool ReportTextAndNumber(uint16_t type, uint32_t eventId, std::string_view text, uint32_t number,
                             bool asHex = false);

    void SetSourceName(std::string sourceName);
    std::string GetSourceName() const;
    std::string GetLogName() const;

    // Copies each entry to standard error as well (the console run).
    void SetEchoToStderr(bool on);

private:
    bool m_registered = false;
    std::string m_serverName;
    std::string m_sourceName;
    std::string m_logName;
    bool m_echo = false;
    mutable std::mutex m_lock;
};

} // namespace fw
