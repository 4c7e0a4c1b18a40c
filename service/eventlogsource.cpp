#include "service/eventlogsource.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include <string>

namespace fw {

namespace {

struct EventText {
    uint32_t id;
    const char* text;
};

constexpr EventText kEventTexts[] = {
    {MSG_SERVICE_STARTED, "The service %1 started."},
    {MSG_SERVICE_INSTALLED, "The service %1 was installed."},
    {MSG_SERVICE_STOPPED, "The service %1 stopped."},
    {MSG_SERVICE_PAUSED, "The service %1 paused."},
    {MSG_SERVICE_CONTINUED, "The service %1 continued."},
    {MSG_SERVICE_SHUTDOWN, "The service %1 received a system shutdown."},
    {MSG_OPEN_SCM_FAILED, "Opening the service manager failed: %1"},
    {MSG_OPEN_SERVICE_FAILED, "Opening the service failed: %1"},
    {MSG_DELETE_SERVICE_FAILED, "Deleting the service failed: %1"},
    {MSG_START_SERVICE_FAILED, "Starting the service failed: %1"},
    {MSG_STOP_SERVICE_FAILED, "Stopping the service failed, error %1"},
    {MSG_CONTINUE_SERVICE_FAILED, "Continuing the service failed: %1"},
    {MSG_PAUSE_SERVICE_FAILED, "Pausing the service failed: %1"},
    {MSG_WAIT_FOR_STATUS_FAILED, "Waiting for the service to reach state %2 failed: %1"},
    {MSG_QUERY_STATUS_FAILED, "Querying the service status failed: %1"},
    {MSG_CONTROL_SOCKET_FAILED, "The control socket %1 is not available: %2"},
};

// One entry is one line: control characters from inserts would forge lines.
std::string OneLine(std::string text)
{
    for (char& c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = ' ';
    return text;
}

int Priority(uint16_t type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return LOG_ERR;
    case EVENTLOG_WARNING_TYPE:
        return LOG_WARNING;
    default:
        return LOG_INFO;
    }
}

const char* TypeWord(uint16_t type)
{
    switch (type) {
    case EVENTLOG_ERROR_TYPE:
        return "error";
    case EVENTLOG_WARNING_TYPE:
        return "warning";
    default:
        return "information";
    }
}

} // namespace

namespace {

bool IsSocket(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string SystemdRuntimeFolder()
{
    const char* env = std::getenv("FW_SYSTEMD_RUNTIME_DIR");
    return env && env[0] == '/' ? env : "/run/systemd";
}

} // namespace

std::string SyslogPlace()
{
    const std::string systemd = SystemdRuntimeFolder();
    if (IsSocket(systemd + "/journal/socket") || IsSocket(systemd + "/journal/dev-log"))
        return "journal";
    const char* env = std::getenv("FW_SYSLOG_SOCKET");
    const std::string socket = env && env[0] == '/' ? env : "/dev/log";
    if (!IsSocket(socket))
        return {};
    // Debian's rsyslog writes daemons' messages to the first; others to the rest.
    for (const char* file : {"/var/log/syslog", "/var/log/daemon.log", "/var/log/messages"}) {
        struct stat st {};
        if (::stat(file, &st) == 0 && S_ISREG(st.st_mode))
            return file;
    }
    return "syslog";
}

std::string EventLogPlace()
{
    if (const char* file = std::getenv("FW_EVENT_LOG_FILE"); file && file[0] == '/')
        return file;
    struct stat st {};
    if (::fstat(2, &st) == 0 && S_ISREG(st.st_mode)) {
        char path[4096];
        const ssize_t n = ::readlink("/proc/self/fd/2", path, sizeof path - 1);
        if (n > 0 && path[0] == '/') {
            path[n] = '\0';
            return path;
        }
    }
    return SyslogPlace();
}

std::string FormatEventMessage(uint32_t eventId, const std::vector<std::string>& inserts)
{
    char head[32];
    std::snprintf(head, sizeof head, "[event 0x%08X] ", static_cast<unsigned>(eventId));
    std::string out = head;
    const char* text = nullptr;
    for (const EventText& e : kEventTexts)
        if (e.id == eventId)
            text = e.text;
    if (!text) {
        for (size_t i = 0; i < inserts.size(); ++i)
            out += (i ? ", " : "") + inserts[i];
        return OneLine(out);
    }
    for (const char* p = text; *p; ++p) {
        if (p[0] == '%' && p[1] >= '1' && p[1] <= '9') {
            const size_t index = static_cast<size_t>(p[1] - '1');
            if (index < inserts.size())
                out += inserts[index];
            ++p;
        } else {
            out += *p;
        }
    }
    return OneLine(out);
}

CEventLogSource::CEventLogSource(std::string sourceName, std::string logName, std::string serverName)
    : m_serverName(std::move(serverName)), m_sourceName(std::move(sourceName)), m_logName(std::move(logName))
{
}

CEventLogSource::~CEventLogSource()
{
    Deregister();
}

bool CEventLogSource::Register()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (!m_registered) {
        // syslog keeps the pointer: m_sourceName stays unchanged while registered.
        ::openlog(m_sourceName.c_str(), LOG_PID | (m_echo ? LOG_PERROR : 0), LOG_DAEMON);
        m_registered = true;
    }
    return true;
}

void CEventLogSource::Deregister()
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_registered) {
        ::closelog();
        m_registered = false;
    }
}

bool CEventLogSource::Report(uint16_t type, uint16_t /*category*/, uint32_t eventId,
                             const std::vector<std::string>& strings, std::string_view data)
{
    std::string message = FormatEventMessage(eventId, strings);
    if (!data.empty())
        message += " (" + std::to_string(data.size()) + " bytes of data)";

    std::lock_guard<std::mutex> lock(m_lock);
    const char* file = std::getenv("FW_EVENT_LOG_FILE");
    if (file && file[0] == '/') {
        const std::string line = std::string(TypeWord(type)) + " " + message + "\n";
        const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0)
            return false;
        const bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
        ::close(fd);
        if (m_echo)
            std::fprintf(stderr, "%s: %s\n", m_sourceName.c_str(), message.c_str());
        return ok;
    }
    const bool wasRegistered = m_registered;
    if (!wasRegistered)
        ::openlog(m_sourceName.c_str(), LOG_PID | (m_echo ? LOG_PERROR : 0), LOG_DAEMON);
    ::syslog(Priority(type), "%s", message.c_str());
    if (!wasRegistered)
        ::closelog();
    return true;
}

bool CEventLogSource::ReportText(uint16_t type, uint32_t eventId, std::string_view text)
{
    return Report(type, 0, eventId, {std::string(text)});
}

bool CEventLogSource::ReportTwoTexts(uint16_t type, uint32_t eventId, std::string_view text1,
                                     std::string_view text2)
{
    return Report(type, 0, eventId, {std::string(text1), std::string(text2)});
}

namespace {
std::string FormatNumber(uint32_t number, bool asHex)
{
    char buf[16];
    if (asHex)
        std::snprintf(buf, sizeof buf, "%08X", static_cast<unsigned>(number));
    else
        std::snprintf(buf, sizeof buf, "%d", static_cast<int>(number));
    return buf;
}
} // namespace

bool CEventLogSource::ReportNumber(uint16_t type, uint32_t eventId, uint32_t number, bool asHex)
{
    return Report(type, 0, eventId, {FormatNumber(number, asHex)});
}

bool CEventLogSource::ReportTextAndNumber(uint16_t type, uint32_t eventId, std::string_view text,
                                          uint32_t number, bool asHex)
{
    return Report(type, 0, eventId, {std::string(text), FormatNumber(number, asHex)});
}

void CEventLogSource::SetSourceName(std::string sourceName)
{
    std::lock_guard<std::mutex> lock(m_lock);
    if (m_registered)
        ::closelog();
    m_sourceName = std::move(sourceName);
    if (m_registered)
        ::openlog(m_sourceName.c_str(), LOG_PID | (m_echo ? LOG_PERROR : 0), LOG_DAEMON);
}

std::string CEventLogSource::GetSourceName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_sourceName;
}

std::string CEventLogSource::GetLogName() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_logName;
}

void CEventLogSource::SetEchoToStderr(bool on)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_echo = on;
    if (m_registered) {
        ::closelog();
        ::openlog(m_sourceName.c_str(), LOG_PID | (m_echo ? LOG_PERROR : 0), LOG_DAEMON);
    }
}

} // namespace fw
