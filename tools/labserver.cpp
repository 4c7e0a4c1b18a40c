#include "tools/labserver.h"

#include "core/shared/atomicfile.h"
#include "platform/asciitext.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>

namespace fw {

namespace fs = std::filesystem;

namespace {

int PortOf(const sockaddr_storage& a)
{
    if (a.ss_family == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return -1;
}

// The server library gives a handler no socket; find the accepted one by its
// two ports and shut it down, so the client sees the connection drop.
bool CutConnection(int localPort, int remotePort)
{
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool done = false;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        long fd = std::strtol(e->d_name, &end, 10);
        if (end == e->d_name || *end != '\0' || fd == dirfd(dir))
            continue;
        struct stat st {};
        if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode))
            continue;
        sockaddr_storage local {}, peer {};
        socklen_t ll = sizeof local, pl = sizeof peer;
        if (getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0 ||
            getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0)
            continue;
        if (PortOf(local) == localPort && PortOf(peer) == remotePort) {
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            done = true;
            break;
        }
    }
    closedir(dir);
    return done;
}

bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos && name.size() < 256;
}

std::string FormDecode(std::string_view s)
{
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '+') {
            out += ' ';
        } else if (s[i] == '%' && i + 2 < s.size() && HexDigitValue(s[i + 1]) >= 0 &&
                   HexDigitValue(s[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(s[i + 1]) * 16 + HexDigitValue(s[i + 2]));
            i += 2;
        } else {
            out += s[i];
        }
    }
    return out;
}

} // namespace

std::map<std::string, std::string> ParseFormBody(std::string_view body)
{
    std::map<std::string, std::string> form;
    size_t pos = 0;
    while (pos <= body.size()) {
        size_t amp = body.find('&', pos);
        if (amp == std::string_view::npos)
            amp = body.size();
        std::string_view pair = body.substr(pos, amp - pos);
        if (!pair.empty()) {
            size_t eq = pair.find('=');
            std::string name = FormDecode(pair.substr(0, eq));
            std::string value = eq == std::string_view::npos ? std::string() : FormDecode(pair.substr(eq + 1));
            form.emplace(std::move(name), std::move(value));
        }
        pos = amp + 1;
    }
    return form;
}

std::string LabRequest::Header(std::string_view name) const
{
    auto it = headers.find(ToLowerAscii(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string LabRequest::Field(std::string_view name) const
{
    auto it = form.find(std::string(name));
    return it == form.end() ? std::string() : it->second;
}

const LabPart* LabRequest::FilePart() const
{
    for (const LabPart& p : parts)
        if (p.isFile)
            return &p;
    return nullptr;
}

struct CLabServer::Impl {
    std::unique_ptr<httplib::Server> server;
    std::thread thread;

    // One request from the library's objects, through faults and routes.
    static void Serve(CLabServer& lab, const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader)
    {
        {
            std::lock_guard lock(lab.m_mutex);
            ++lab.m_started;
        }
        lab.m_recorded.notify_all();
        LabRequest r;
        r.method = req.method;
        r.path = req.path;
        for (const auto& [name, value] : req.headers)
            r.headers.emplace(ToLowerAscii(name), value);

        LabFault fault;
        const bool faulty = lab.TakeFault(req.path, fault);
        const bool cut = faulty && fault.cut;
        uint64_t received = 0;
        bool readOk = true;
        auto count = [&](size_t n) {
            received += n;
            return !(cut && received >= fault.cutAfterBytes);
        };
        bool keep;
        {
            std::lock_guard lock(lab.m_mutex);
            keep = lab.m_keepContent;
        }

        if (reader && !(cut && fault.cutAfterBytes == 0)) {
            if (req.is_multipart_form_data()) {
                readOk = (*reader)(
                    [&](const httplib::MultipartFormData& header) {
                        LabPart p;
                        p.name = header.name;
                        p.fileName = header.filename;
                        p.contentType = header.content_type;
                        p.isFile = !header.filename.empty() || !header.content_type.empty();
                        r.parts.push_back(std::move(p));
                        return true;
                    },
                    [&](const char* data, size_t n) {
                        if (r.parts.empty())
                            return false;
                        LabPart& p = r.parts.back();
                        p.size += n;
                        if (keep || !p.isFile)
                            p.content.append(data, n);
                        return count(n);
                    });
            } else {
                readOk = (*reader)([&](const char* data, size_t n) {
                    r.body.append(data, n);
                    return count(n);
                });
            }
        }

        if (cut) {
            r.cut = true;
            r.status = 0;
            CutConnection(lab.m_port, req.remote_port);
            lab.Record(r);
            return;
        }

        for (const LabPart& p : r.parts)
            if (!p.isFile)
                r.form[p.name] = p.content;
        if (r.parts.empty() &&
            ToLowerAscii(r.Header("content-type")).starts_with("application/x-www-form-urlencoded"))
            r.form = ParseFormBody(r.body);

        LabAnswer answer;
        if (!readOk) {
            answer.status = 400;
            answer.body = "Bad request body";
        } else {
            lab.Handle(r, answer, faulty ? &fault : nullptr);
        }
        r.status = answer.status;
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType.c_str());
        lab.Record(r);
    }
};

CLabServer::CLabServer() : m_impl(std::make_unique<Impl>())
{
    AddRoute("POST", "/upload", [this](const LabRequest& r, LabAnswer& a) {
        const LabPart* file = r.FilePart();
        if (!file) {
            a.status = 400;
            a.body = "No picture";
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_uploads.push_back(r);
        }
        StorePicture(r);
        a.body = "OK";
    });
    AddRoute("POST", "/finalize", [this](const LabRequest& r, LabAnswer& a) {
        if (r.form.find("uploadsessionid") == r.form.end() || r.form.find("status") == r.form.end()) {
            a.status = 400;
            a.body = "Missing uploadsessionid or status";
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_finalizes.push_back(r);
        }
        a.body = "OK";
    });

}

CLabServer::~CLabServer()
{
    Stop();
}

bool CLabServer::Start(int port)
{
    if (m_impl->thread.joinable())
        return false;
    m_impl->server = std::make_unique<httplib::Server>();
    m_scheme = "http";
    return Listen(port);
}

bool CLabServer::StartTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, int port)
{
    if (m_impl->thread.joinable())
        return false;
    auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    if (!server->is_valid())
        return false;
    m_impl->server = std::move(server);
    m_scheme = "https";
    return Listen(port);
}

bool CLabServer::Listen(int port)
{
    httplib::Server& server = *m_impl->server;
    // Answers go out in several writes; without this each waits for a delayed ACK.
    server.set_tcp_nodelay(true);
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { Impl::Serve(*this, req, res, &reader); });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Impl::Serve(*this, req, res, nullptr);
    });
    {
        std::lock_guard lock(m_mutex);
        m_stopping = false;
    }
    if (port == 0) {
        m_port = server.bind_to_any_port("127.0.0.1");
        if (m_port <= 0) {
            m_port = 0;
            return false;
        }
    } else {
        if (!server.bind_to_port("127.0.0.1", port))
            return false;
        m_port = port;
    }
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not begun; wait for it.
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void CLabServer::Stop()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    if (m_impl->thread.joinable()) {
        m_impl->server->stop();
        m_impl->thread.join();
    }
}

std::string CLabServer::Url(std::string_view path) const
{
    return m_scheme + "://127.0.0.1:" + std::to_string(m_port) + std::string(path);
}

void CLabServer::AddRoute(const std::string& method, const std::string& path, Route route)
{
    std::lock_guard lock(m_mutex);
    m_routes[{method, path}] = std::move(route);
}

void CLabServer::SetFault(const std::string& path, const LabFault& fault)
{
    std::lock_guard lock(m_mutex);
    m_pathFaults[path] = fault;
}

void CLabServer::FailNext(int count, const LabFault& fault, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    if (count > 0)
        m_nextFaults.push_back({count, fault, path});
}

void CLabServer::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_pathFaults.clear();
    m_nextFaults.clear();
}

bool CLabServer::TakeFault(const std::string& path, LabFault& fault)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_nextFaults.begin(); it != m_nextFaults.end(); ++it) {
        if (!it->path.empty() && it->path != path)
            continue;
        fault = it->fault;
        if (--it->count <= 0)
            m_nextFaults.erase(it);
        return true;
    }
    auto it = m_pathFaults.find(path);
    if (it == m_pathFaults.end())
        return false;
    fault = it->second;
    return true;
}

bool CLabServer::WaitDelay(int ms)
{
    std::unique_lock lock(m_mutex);
    return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void CLabServer::Handle(LabRequest& request, LabAnswer& answer, const LabFault* fault)
{
    if (fault && fault->delayMs > 0)
        WaitDelay(fault->delayMs);
    if (fault && fault->status != 0) {
        answer.status = fault->status;
        answer.body = fault->body;
        return;
    }
    Route route;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_routes.find({request.method, request.path});
        if (it != m_routes.end())
            route = it->second;
    }
    if (!route) {
        answer.status = 404;
        answer.body = "Not found";
        return;
    }
    route(request, answer);
}

void CLabServer::Record(const LabRequest& request)
{
    std::string line;
    uint64_t bytes = request.body.size();
    for (const LabPart& p : request.parts)
        bytes += p.size;
    line = request.method + " " + request.path + " -> " +
           (request.cut ? std::string("cut") : std::to_string(request.status)) + " (" + std::to_string(bytes) +
           " bytes";
    if (const LabPart* f = request.FilePart())
        line += ", file \"" + f->fileName + "\"";
    if (auto s = request.form.find("uploadsessionid"); s != request.form.end())
        line += ", session \"" + s->second + "\"";
    if (auto s = request.form.find("status"); s != request.form.end())
        line += ", status \"" + s->second + "\"";
    line += ")";

    std::function<void(const std::string&)> logger;
    {
        std::lock_guard lock(m_mutex);
        m_requests.push_back(request);
        logger = m_logger;
    }
    m_recorded.notify_all();
    if (logger)
        logger(line);
}

void CLabServer::StorePicture(const LabRequest& request)
{
    fs::path folder;
    uint64_t n;
    {
        std::lock_guard lock(m_mutex);
        folder = m_storeFolder;
        n = ++m_storedCount;
    }
    const LabPart* file = request.FilePart();
    if (folder.empty() || !file || file->content.size() != file->size)
        return;
    // Names come from the client: only plain names become paths.
    std::string session = request.Field("uploadsessionid");
    if (!IsPlainName(session))
        session = "no-session";
    std::string name = IsPlainName(file->fileName) ? file->fileName : "picture-" + std::to_string(n);
    std::error_code ec;
    fs::path target = folder / session;
    fs::create_directories(target, ec);
    if (fs::is_symlink(target, ec))
        return;
    WriteFileAtomically(target / name, file->content);
}

std::vector<LabRequest> CLabServer::Requests() const
{
    std::lock_guard lock(m_mutex);
    return m_requests;
}

std::vector<LabRequest> CLabServer::Uploads() const
{
    std::lock_guard lock(m_mutex);
    return m_uploads;
}

std::vector<LabRequest> CLabServer::Finalizes() const
{
    std::lock_guard lock(m_mutex);
    return m_finalizes;
}

size_t CLabServer::RequestCount() const
{
    std::lock_guard lock(m_mutex);
    return m_requests.size();
}

bool CLabServer::WaitForRequests(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_requests.size() >= count; });
}

bool CLabServer::WaitForStarted(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_started >= count; });
}

void CLabServer::ClearRecords()
{
    std::lock_guard lock(m_mutex);
    m_requests.clear();
    m_started = 0;
    m_uploads.clear();
    m_finalizes.clear();
}

void CLabServer::SetKeepContent(bool keep)
{
    std::lock_guard lock(m_mutex);
    m_keepContent = keep;
}

void CLabServer::SetStoreFolder(std::filesystem::path folder)
{
    std::lock_guard lock(m_mutex);
    m_storeFolder = std::move(folder);
}

void CLabServer::SetLogger(std::function<void(const std::string&)> logger)
{
    std::lock_guard lock(m_mutex);
    m_logger = std::move(logger);
}

} // namespace fw
