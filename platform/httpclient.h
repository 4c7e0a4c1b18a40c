#pragma once
// The one small HTTP client of both programs, on libcurl. Calls are
// synchronous and meant for worker threads; one client object per thread.
// Posts can also be driven in slices, so that a caller does the work on its
// own thread while it is short and hands a long one to another thread.
// Certificates and host names are always verified; only http and https are
// spoken.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fw {

// Where an exchange stopped.
enum class HttpStage {
    None,      // completed: status and body hold the answer
    Url,       // the address does not parse or is neither http nor https
    File,      // a file part could not be opened; nothing was sent
    Connect,   // no connection (resolve, connect, TLS handshake, certificate)
    Send,      // the connection broke while the request body was sent
    Receive,   // the body went out but no complete answer came back
    Abort,     // a file part changed size while it was sent, the answer was too large,
               // or the cancel flag was raised
    Protocol,  // the answer broke the rules of a ranged GET (206 not asked for, another range)
};

struct HttpResult {
    HttpStage stage = HttpStage::None;
    int curlCode = 0;         // libcurl's code, 0 when completed
    long status = 0;          // HTTP status of the answer, 0 when none came
    std::string body;         // the answer's body
    std::string error;        // libcurl's text on failure
    uint64_t bodyBytesSent = 0; // request body bytes handed to the connection

    bool Completed() const { return stage == HttpStage::None; }
    bool Ok() const { return Completed() && status == 200; }
};

// How a GET into a file reaches its server.
enum class HttpProxyMode {
    Environment,   // the proxy variables of the environment; loopback always direct
    Direct,        // no proxy at all, whatever the environment says
    Named,         // every request through HttpFileRequest::proxy
};

// A GET into a file that may continue a part already on disk.
struct HttpFileRequest {
    uint64_t resumeFrom = 0;   // bytes of the file to keep; > 0 sends "Range: bytes=N-"
    std::string ifRange;       // with a range: the validator sent as "If-Range" (ETag or date)
    bool sync = false;         // flush the file to disk before reporting it complete

    HttpProxyMode proxyMode = HttpProxyMode::Environment;
    std::string proxy;         // "host:port" or a proxy URL, for Named
    // Credentials, answered when the server (or the proxy) asks for them and
    // only to the host of the address. Never logged.
    std::string user, password;
    std::string proxyUser, proxyPassword;
    // Receive limit in bytes per millisecond, 0 = none: after each piece the
    // transfer sleeps until the bytes before it fit the limit.
    double maxBytesPerMs = 0;
    // When set, told the whole resource's length as soon as the headers
    // announce it (-1 when they do not), and the body bytes of the file
    // (kept part included) after each piece.
    std::atomic<int64_t>* announcedTotal = nullptr;
    std::atomic<int64_t>* fileBytes = nullptr;
};

// What a GET into a file left behind. The file holds fileSize bytes: on 206
// the kept part and the new bytes, on 200 the new body alone, on any other
// status or failure the kept part (a body that began is kept as far as it came).
struct HttpFileAnswer {
    long status = 0;           // status of the answer whose body began, 0 when none did
    bool resumed = false;      // the server continued at resumeFrom (206)
    uint64_t fileSize = 0;     // bytes in the file afterwards
    int64_t totalSize = -1;    // the whole resource's length when the answer announced it
    std::string etag;          // validators of the answer, "" when none
    std::string lastModified;
};

// One part of a multipart/form-data body: a field, or a file streamed from disk.
struct HttpFormPart {
    std::string name;
    std::string value;            // a field's value
    bool isFile = false;
    std::filesystem::path path;   // a file part's content
    std::string fileName;         // a file part's name in its header
    std::string contentType;      // a file part's type, e.g. "image/jpeg"
    bool followLinks = true;      // false: a file part that is a symbolic link is refused
    // >= 0: path is one name in this open folder, opened without following a
    // link, and only a regular file with a single link is sent.
    int folderFd = -1;

    static HttpFormPart Field(std::string name, std::string value);
    static HttpFormPart File(std::string name, std::filesystem::path path, std::string fileName,
                             std::string contentType);
};

class CHttpClient {
public:
    CHttpClient();
    ~CHttpClient();
    CHttpClient(const CHttpClient&) = delete;
    CHttpClient& operator=(const CHttpClient&) = delete;

    void SetUserAgent(std::string agent) { m_agent = std::move(agent); }
    // "Name: value"; false (and nothing added) for a line with CR or LF in it
    // or without a name.
    bool AddHeader(std::string_view line);
    void ClearHeaders() { m_headers.clear(); }

    // Limits, 0 = none. The transfer limit ends an exchange that moves less
    // than lowSpeedBytes per second for lowSpeedSeconds.
    void SetConnectTimeoutMs(long ms) { m_connectTimeoutMs = ms; }
    void SetTotalTimeoutMs(long ms) { m_totalTimeoutMs = ms; }
    void SetLowSpeedLimit(long lowSpeedBytes, long lowSpeedSeconds);
    void SetMaxAnswerBytes(uint64_t bytes) { m_maxAnswerBytes = bytes; }
    // Extra trusted certificates (PEM) beside the system's; verification stays on.
    void SetCaFile(std::filesystem::path caFile) { m_caFile = std::move(caFile); }
    // Raised from any thread, ends the running exchange soon (stage Abort).
    void SetCancelFlag(const std::atomic<bool>* flag) { m_cancel = flag; }
    // A post whose body went out whole when the cancel flag rose is given
    // this long for its answer before it ends (0: none): the server may
    // have acted on it, and its answer tells so.
    void SetCancelGraceMs(long ms) { m_cancelGraceMs = ms; }
    // Told the bytes of file parts each time a piece of them went out.
    void SetFileSentCallback(std::function<void(uint64_t)> callback) { m_fileSent = std::move(callback); }

    HttpResult Get(const std::string& url);
    // GET whose 2xx body goes into file (created when missing, never through
    // a symbolic link). A 200 answer replaces the file's content; a 206 must
    // continue exactly at resumeFrom and is refused (Protocol) when no range
    // was asked for. Completed only when the whole announced body arrived;
    // the status then says 200 or 206. The body of any other status is kept
    // in result.body (up to the answer limit), not in the file.
    HttpResult GetToFile(const std::string& url, const std::filesystem::path& file,
                         const HttpFileRequest& request, HttpFileAnswer& answer);
    // A body as it stands, with the given Content-Type (none when empty).
    HttpResult PostBody(const std::string& url, std::string_view body, const std::string& contentType);
    // application/x-www-form-urlencoded, names and values encoded.
    HttpResult PostForm(const std::string& url, const std::vector<std::pair<std::string, std::string>>& fields);
    // multipart/form-data with the parts in the given order. An empty
    // boundary gets a fresh random one; a field value that holds the boundary
    // makes the boundary longer.
    HttpResult PostMultipart(const std::string& url, const std::vector<HttpFormPart>& parts,
                             std::string boundary = {});

    // The two posts above in slices: Start..., then Continue until it
    // returns true (the exchange ended), then Finish for its result. One
    // exchange at a time; once the caller hands the client over, Continue
    // and Finish may run on another thread than Start. Finish before the
    // end gives the exchange up (stage Abort).
    void StartPostBody(const std::string& url, std::string_view body, const std::string& contentType);
    void StartPostMultipart(const std::string& url, const std::vector<HttpFormPart>& parts,
                            std::string boundary = {});
    bool Continue(std::chrono::steady_clock::time_point until);
    HttpResult Finish();

private:
    struct Source;
    struct FileSink;
    struct CancelState;
    struct Exchange;
    HttpResult Perform(const std::string& url, bool post, Source* source, uint64_t length,
                       const std::vector<std::string>& extraHeaders, FileSink* fileSink = nullptr);
    void Start(const std::string& url, std::unique_ptr<Source> source, const std::vector<std::string>& extraHeaders);
    // The handle set up for the exchange; false (x.result says why) when it cannot begin.
    bool Begin(Exchange& x, const std::string& url, bool post, const std::vector<std::string>& extraHeaders);
    HttpResult Conclude(Exchange& x);

    void* m_curl = nullptr;
    void* m_multi = nullptr;                // made at the first post in slices
    std::unique_ptr<Exchange> m_exchange;   // the post in slices under way
    std::string m_agent;
    std::vector<std::string> m_headers;
    std::filesystem::path m_caFile;
    long m_connectTimeoutMs = 30000;
    long m_totalTimeoutMs = 0;
    long m_lowSpeedBytes = 1;
    long m_lowSpeedSeconds = 120;
    uint64_t m_maxAnswerBytes = 64ull << 20;
    const std::atomic<bool>* m_cancel = nullptr;
    long m_cancelGraceMs = 0;
    std::function<void(uint64_t)> m_fileSent;
};

// http or https with a host; what every request checks before any traffic.
bool IsHttpUrl(const std::string& url);

// Percent-encoding of a form name or value (RFC 3986 unreserved kept, and
// the characters of keep).
std::string UrlEncode(std::string_view text, std::string_view keep = {});
// A name or file name inside a multipart header line: '"', CR and LF
// percent-encoded, so the value can neither end the quotes nor the line.
std::string EncodeMultipartHeaderValue(std::string_view text);

// A multipart body is, for each part, its header, its content and CRLF, then
// the closing line. The header: "--" boundary CRLF, the Content-Disposition
// line (with filename for a file part), the Content-Type line of a file part,
// and CRLF.
std::string MultipartPartHeader(const HttpFormPart& part, std::string_view boundary);
// "--" boundary "--" CRLF.
std::string MultipartClosing(std::string_view boundary);

} // namespace fw
