#pragma once
// The sample lab server: the lab's side of the programs' HTTP exchanges, on
// 127.0.0.1 only, recording everything it receives. Tests run it in-process on
// an ephemeral port; tools/main/labserver_main.cpp runs it as a program.
//
// Exchanges (more are added with AddRoute):
//   POST /upload     multipart picture upload: needs a file part; answers "OK"
//                    once the picture is kept (with a store folder: written,
//                    synced and renamed into place), else 500
//   POST /finalize   form POST reporting an order's outcome; answers "OK"
//                    unless a finalize check refuses it
//   GET  /version.xml  the publish folder's version record, "{server}" in it
//                    replaced by this server's address (a query is ignored)
//   GET  /<path>     a file added with AddFile, else the file of that relative
//                    path in the publish folder (packages, content files);
//                    single byte ranges ("Range: bytes=N-" or "N-M") with
//                    If-Range against the ETag or Last-Modified, 416 beyond
//                    the end
//
// A path may require basic authentication: 401 with a WWW-Authenticate
// challenge until a request carries the right Authorization header. The
// server is also a forward proxy for its own files: a request in the form a
// proxy gets ("GET http://host:port/path") is answered as one for its path,
// and may need basic proxy authentication (407 with Proxy-Authenticate).
//
// Faults on request: an answer status, a delay, or a cut connection, for
// every request to a path or for the next N requests; for served files also
// an answer cut short, a range ignored and a 206 to a request without one.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace fw {

// The port the sample lab server program takes unless told otherwise: the
// sample lab's configuration names its addresses there.
inline constexpr int kSampleLabPort = 8765;

// One part of a multipart body.
struct LabPart {
    std::string name;
    std::string fileName;      // empty for a plain field
    std::string contentType;
    std::string content;       // emptied when the server keeps no content
    uint64_t size = 0;         // bytes received
    bool isFile = false;
};

struct LabRequest {
    std::string method;
    std::string path;
    std::multimap<std::string, std::string> headers;   // names in lower case
    std::string body;                  // as received, when not multipart
    std::vector<LabPart> parts;        // multipart parts in order
    std::map<std::string, std::string> form;   // multipart fields, or a decoded form body
    std::map<std::string, std::string> query;  // the address's query, decoded
    int status = 0;                    // status answered; 0 when the connection was cut
    bool cut = false;
    bool viaProxy = false;             // sent as to a proxy (absolute address)

    std::string Header(std::string_view name) const;   // first value, "" when missing
    std::string Field(std::string_view name) const;    // form value, "" when missing
    std::string Query(std::string_view name) const;    // query value, "" when missing
    const LabPart* FilePart() const;                    // the first file part, or null
};

// What a route answers.
struct LabAnswer {
    int status = 200;
    std::string body;
    std::string contentType = "text/plain";
    // Further headers of the answer ("Location" of a redirect, say).
    std::vector<std::pair<std::string, std::string>> headers;
};

struct LabFault {
    int status = 0;              // answer with this status instead (0: normal answer)
    int delayMs = 0;             // wait before answering
    bool cut = false;            // close the connection without an answer...
    uint64_t cutAfterBytes = 0;  // ...after reading this much of the body
    std::string body;            // the body of a fault status
    // Served files only:
    int64_t answerCutAfterBytes = -1;  // announce the whole length, send this much, close
    bool ignoreRange = false;          // answer 200 with the whole file to a range request
    bool rangeWithoutRequest = false;  // answer 206 (bytes 0-…) to a request without a range
};

class CLabServer {
public:
    using Route = std::function<void(const LabRequest&, LabAnswer&)>;

    CLabServer();
    ~CLabServer();
    CLabServer(const CLabServer&) = delete;
    CLabServer& operator=(const CLabServer&) = delete;

    // Listens on 127.0.0.1; port 0 takes a free one. False when it cannot bind.
    // A stopped server may start again (on its port, say), with its routes
    // and records.
    bool Start(int port = 0);
    // The same over TLS with a PEM certificate and key.
    bool StartTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, int port = 0);
    void Stop();
    int Port() const { return m_port; }
    // "http://127.0.0.1:<port>" (https with TLS) followed by path.
    std::string Url(std::string_view path) const;

    // Adds or replaces the exchange of a method ("GET", "POST") and path.
    void AddRoute(const std::string& method, const std::string& path, Route route);

    // Faults. A "next" fault with an empty path counts every request.
    void SetFault(const std::string& path, const LabFault& fault);
    void FailNext(int count, const LabFault& fault, const std::string& path = {});
    void ClearFaults();

    // Records: every request, and the accepted uploads and finalize requests.
    std::vector<LabRequest> Requests() const;
    std::vector<LabRequest> Uploads() const;
    std::vector<LabRequest> Finalizes() const;
    size_t RequestCount() const;
    // Waits until at least count requests were recorded; false on timeout.
    bool WaitForRequests(size_t count, int timeoutMs) const;
    // Waits until at least count requests have arrived (recorded or not yet).
    bool WaitForStarted(size_t count, int timeoutMs) const;
    // Requests arrived so far (recorded or not yet); of one path only.
    size_t StartedCount() const;
    size_t StartedCount(const std::string& path) const;
    void ClearRecords();

    // Files to serve: bytes at a path ("/a/b.bin"), or a folder whose files
    // are served under their relative paths. Only plain relative names inside
    // the folder are served; links that lead out of it are not followed.
    void AddFile(const std::string& path, std::string bytes);
    void SetPublishFolder(std::filesystem::path folder);

    // Requests for path need "Authorization: Basic" with this user and password.
    void RequireBasicAuth(const std::string& path, const std::string& user, const std::string& password);
    // Requests sent as to a proxy need "Proxy-Authorization: Basic" with these.
    void RequireProxyAuth(const std::string& user, const std::string& password);

    // With false, file parts are recorded by size only (long benchmark runs).
    void SetKeepContent(bool keep);
    // Accepted pictures are also written to <folder>/<session>/<file name>,
    // the account's alone (folders 0700, files 0600): a picture that cannot
    // be written there is refused.
    void SetStoreFolder(std::filesystem::path folder);
    // The pictures the lab keeps of a session: distinct file names without
    // their extension (a picture and its mask are one), from the store
    // folder, or from the accepted uploads without one.
    size_t KeptPictureCount(const std::string& session) const;
    // Asked before a POST /finalize is taken: false refuses it with the
    // answer the check set.
    using FinalizeCheck = std::function<bool(const LabRequest&, LabAnswer&)>;
    void SetFinalizeCheck(FinalizeCheck check);
    // Called with one line per request (the program prints it).
    void SetLogger(std::function<void(const std::string&)> logger);

private:
    struct Impl;
    friend struct Impl;

    bool Listen(int port);
    void Handle(LabRequest& request, LabAnswer& answer, const LabFault* fault);
    bool TakeFault(const std::string& path, LabFault& fault);
    bool Authorized(const std::string& path, const std::string& authorization) const;
    bool ProxyAuthorized(const std::string& authorization) const;
    void Record(const LabRequest& request);
    bool StorePicture(const LabRequest& request);
    bool WaitDelay(int ms);

    std::unique_ptr<Impl> m_impl;
    int m_port = 0;
    std::string m_scheme = "http";

    mutable std::mutex m_mutex;
    mutable std::condition_variable m_recorded;
    std::map<std::pair<std::string, std::string>, Route> m_routes;
    std::map<std::string, LabFault> m_pathFaults;
    struct NextFault {
        int count;
        LabFault fault;
        std::string path;
    };
    std::vector<NextFault> m_nextFaults;
    std::vector<LabRequest> m_requests;
    std::vector<LabRequest> m_uploads;
    std::vector<LabRequest> m_finalizes;
    bool m_keepContent = true;
    std::filesystem::path m_storeFolder;
    FinalizeCheck m_finalizeCheck;
    std::function<void(const std::string&)> m_logger;
    bool m_stopping = false;
    std::condition_variable m_stopCv;
    uint64_t m_storedCount = 0;
    size_t m_started = 0;
    std::map<std::string, size_t> m_startedByPath;
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
    std::filesystem::path m_publishFolder;
    std::map<std::string, std::string> m_basicAuth;   // path -> expected Authorization value
    std::string m_proxyAuth;                          // expected Proxy-Authorization, "" when none
};

// Makes folder (and its parents) with mode 0700, whatever the umask, or
// takes every permission of others from the folder that is there; never
// through a link in its own place. False with errno set.
bool MakePrivateFolder(const std::filesystem::path& folder);

// Takes every permission of others from folder and what it holds (links are
// left alone, never followed): a store written under a looser umask.
void MakeTreePrivate(const std::filesystem::path& folder);

// Writes bytes to file as the account's alone (0600): a temporary
// file written, synced and renamed into place. False with errno set and
// nothing left behind.
bool KeepPrivateFile(const std::filesystem::path& file, std::string_view bytes);

// Form body "a=b&c=d" decoded ('+' is a blank, %XX a byte).
std::map<std::string, std::string> ParseFormBody(std::string_view body);

} // namespace fw
