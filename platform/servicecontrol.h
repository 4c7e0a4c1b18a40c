#pragma once
// Talking to a running service: control codes and the state query travel over
// a local (AF_UNIX, SOCK_SEQPACKET) socket that the service listens on. The
// state query (and codes the service opens to all, such as the upload
// service's 200) is answered for any local user; the rest only for the
// service's own user and root.
//
// The socket lives in the service's runtime folder:
//   $FW_SERVICE_RUNTIME_DIR/<service name>/control   when the variable holds an absolute path,
//   /run/<service name>/control                      otherwise (systemd's RuntimeDirectory=).
//
// Plain C++: the desktop program links this to wake the upload service.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace fw {

// Service states as reported.
inline constexpr uint32_t SERVICE_STOPPED = 1;
inline constexpr uint32_t SERVICE_START_PENDING = 2;
inline constexpr uint32_t SERVICE_STOP_PENDING = 3;
inline constexpr uint32_t SERVICE_RUNNING = 4;
inline constexpr uint32_t SERVICE_CONTINUE_PENDING = 5;
inline constexpr uint32_t SERVICE_PAUSE_PENDING = 6;
inline constexpr uint32_t SERVICE_PAUSED = 7;

// Control codes. 128 to 255 are the service's own.
inline constexpr uint32_t SERVICE_CONTROL_STOP = 1;
inline constexpr uint32_t SERVICE_CONTROL_PAUSE = 2;
inline constexpr uint32_t SERVICE_CONTROL_CONTINUE = 3;
inline constexpr uint32_t SERVICE_CONTROL_INTERROGATE = 4;
inline constexpr uint32_t SERVICE_CONTROL_SHUTDOWN = 5;
inline constexpr uint32_t SERVICE_CONTROL_PARAMCHANGE = 6;
inline constexpr uint32_t SERVICE_CONTROL_NETBINDADD = 7;
inline constexpr uint32_t SERVICE_CONTROL_NETBINDREMOVE = 8;
inline constexpr uint32_t SERVICE_CONTROL_NETBINDENABLE = 9;
inline constexpr uint32_t SERVICE_CONTROL_NETBINDDISABLE = 10;
inline constexpr uint32_t SERVICE_CONTROL_DEVICEEVENT = 11;
inline constexpr uint32_t SERVICE_CONTROL_HARDWAREPROFILECHANGE = 12;
inline constexpr uint32_t SERVICE_CONTROL_POWEREVENT = 13;
inline constexpr uint32_t SERVICE_USER_CONTROL_FIRST = 128;
inline constexpr uint32_t SERVICE_USER_CONTROL_LAST = 255;

// The upload service's own code: look at the job folders now.
inline constexpr uint32_t SERVICE_CONTROL_SCAN_JOBS = 200;
// The upload service's query: the jobs of the orders the asking user handed
// over (every job for root and the service's own user).
inline constexpr uint32_t SERVICE_QUERY_UPLOAD_JOBS = 1;
// The upload service's question that binds an upload session (the question's
// text) to the asking user, as soon as the lab issued it: from then on no
// other local user's order under that session is sent. 0 when it is the
// asker's (bound now or before), EEXIST when another user's.
inline constexpr uint32_t SERVICE_QUERY_BIND_SESSION = 2;

// Bits of the controls a service accepts.
inline constexpr uint32_t SERVICE_ACCEPT_STOP = 0x01;
inline constexpr uint32_t SERVICE_ACCEPT_PAUSE_CONTINUE = 0x02;
inline constexpr uint32_t SERVICE_ACCEPT_SHUTDOWN = 0x04;
inline constexpr uint32_t SERVICE_ACCEPT_PARAMCHANGE = 0x08;
inline constexpr uint32_t SERVICE_ACCEPT_NETBINDCHANGE = 0x10;
inline constexpr uint32_t SERVICE_ACCEPT_HARDWAREPROFILECHANGE = 0x20;
inline constexpr uint32_t SERVICE_ACCEPT_POWEREVENT = 0x40;

struct ServiceStatus {
    uint32_t currentState = 0;
    uint32_t controlsAccepted = 0;
    uint32_t win32ExitCode = 0;
    uint32_t serviceExitCode = 0;
    uint32_t checkPoint = 0;
    uint32_t waitHint = 0;
};

// A service name that is safe as a file and unit name: 1 to 200 characters of
// letters, digits, '_', '-', '.' and '@', not beginning with '.'.
bool IsValidServiceName(std::string_view serviceName);

// The runtime folder and the control socket of a service; empty for a name
// that IsValidServiceName refuses or a path too long for a socket address.
std::filesystem::path ServiceRuntimeFolder(std::string_view serviceName);
std::filesystem::path ServiceControlSocketPath(std::string_view serviceName);

// Sends a control code to the running service and receives its status after
// the control. timeoutMs bounds the whole call, every step and second asking
// included (0 or less: no limit). While *cancel is set the call ends soon
// with ECANCELED. Returns 0, or an errno value:
//   ENOENT, ECONNREFUSED  no service is listening (not running)
//   EACCES                the service refused the sender
//   EINVAL                the service does not accept this control now
//   EBUSY                 the service is starting or stopping
//   ETIMEDOUT             no answer within timeoutMs
//   ECONNRESET            the service closed without answering
//   EPROTO                the answer was not understood
//   ECANCELED             *cancel was set
int SendServiceControl(std::string_view serviceName, uint32_t control, ServiceStatus* status = nullptr,
                       int timeoutMs = 5000, const std::atomic<bool>* cancel = nullptr);

// The status of the running service (as SERVICE_CONTROL_INTERROGATE, which
// every running service answers). Errors as SendServiceControl; a reset
// connection is asked once more, as a stopping service resets queued queries.
int QueryServiceStatus(std::string_view serviceName, ServiceStatus& status, int timeoutMs = 5000);

// The state number of the service: SERVICE_RUNNING (4) and so on,
// SERVICE_STOPPED when no service is listening, 0 when it could not be asked
// (refused, no answer).
uint32_t QueryServiceState(std::string_view serviceName, int timeoutMs = 5000);

// Asks the running service a question whose answer is text (at most
// servicecontrol_wire::kMaxQueryAnswer bytes). Every local user may ask; the
// service answers by who asks. Errors as SendServiceControl, EINVAL for a
// query the service does not know, EPROTO from a service without queries.
// question, at most servicecontrol_wire::kMaxQuestion bytes, goes with the
// query (EMSGSIZE when longer).
int QueryServiceText(std::string_view serviceName, uint32_t query, std::string& answer, int timeoutMs = 5000,
                     const std::atomic<bool>* cancel = nullptr, std::string_view question = {});

// Wire format (one datagram each way, native byte order, local only).
namespace servicecontrol_wire {
inline constexpr uint32_t kMagic = 0x46575343; // "FWSC"
inline constexpr uint32_t kVersion = 1;
struct Request {
    uint32_t magic;
    uint32_t version;
    uint32_t control;
};
struct Reply {
    uint32_t magic;
    uint32_t version;
    int32_t error; // 0 or an errno value
    ServiceStatus status;
};
// A query is a Request with this magic and the query in place of the
// control; its answer is a QueryReply followed by length bytes of text.
inline constexpr uint32_t kQueryMagic = 0x46575351; // "FWSQ"
inline constexpr size_t kMaxQueryAnswer = 60000;
// A query's Request may be followed by up to this many bytes of question.
inline constexpr size_t kMaxQuestion = 1024;
struct QueryReply {
    uint32_t magic;
    uint32_t version;
    int32_t error;
    uint32_t length;
};
} // namespace servicecontrol_wire

} // namespace fw
