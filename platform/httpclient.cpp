#include "platform/httpclient.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>

namespace fw {

namespace {

constexpr char kCrlf[] = "\r\n";

void InitCurlOnce()
{
    // curl_global_init is not thread-safe; every client passes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string RandomHex(size_t count)
{
    static const char digits[] = "0123456789abcdef";
    std::random_device rd;
    std::string out;
    out.reserve(count);
    for (size_t i = 0; i < count; ++i)
        out.push_back(digits[rd() & 15u]);
    return out;
}

bool IsConnectFailure(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
        return true;
    default:
        return false;
    }
}

// Loopback never goes through a proxy, whatever the environment says about others.
std::string NoProxyList()
{
    std::string list;
    for (const char* name : {"no_proxy", "NO_PROXY"}) {
        if (const char* v = std::getenv(name); v && *v) {
            list = v;
            break;
        }
    }
    if (!list.empty())
        list += ',';
    list += "127.0.0.1,localhost,::1";
    return list;
}

} // namespace

// The request body: memory pieces and open files, handed to libcurl in order.
struct CHttpClient::Source {
    struct Segment {
        std::string bytes;
        int fd = -1;
        uint64_t size = 0;
    };
    std::vector<Segment> segments;
    size_t index = 0;
    uint64_t offset = 0;   // inside the current segment
    uint64_t sent = 0;
    bool aborted = false;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    ~Source()
    {
        for (auto& s : segments)
            if (s.fd >= 0)
                ::close(s.fd);
    }

    void AddBytes(std::string bytes)
    {
        if (!segments.empty() && segments.back().fd < 0)
            segments.back().bytes += bytes;
        else {
            Segment s;
            s.size = 0;
            s.bytes = std::move(bytes);
            segments.push_back(std::move(s));
        }
        segments.back().size = segments.back().bytes.size();
    }
    void AddFile(int fd, uint64_t size)
    {
        Segment s;
        s.fd = fd;
        s.size = size;
        segments.push_back(std::move(s));
    }
    uint64_t Length() const
    {
        uint64_t n = 0;
        for (const auto& s : segments)
            n += s.size;
        return n;
    }

    static size_t Read(char* buffer, size_t size, size_t nitems, void* userdata)
    {
        auto* self = static_cast<Source*>(userdata);
        const size_t room = size * nitems;
        size_t filled = 0;
        while (filled < room && self->index < self->segments.size()) {
            Segment& seg = self->segments[self->index];
            const uint64_t left = seg.size - self->offset;
            if (left == 0) {
                ++self->index;
                self->offset = 0;
                continue;
            }
            const size_t want = static_cast<size_t>(std::min<uint64_t>(left, room - filled));
            if (seg.fd < 0) {
                std::memcpy(buffer + filled, seg.bytes.data() + self->offset, want);
                filled += want;
                self->offset += want;
            } else {
                ssize_t got = ::read(seg.fd, buffer + filled, want);
                if (got < 0 && errno == EINTR)
                    continue;
                if (got <= 0) {
                    // The file shrank under us: the announced length can no longer be kept.
                    self->aborted = true;
                    return CURL_READFUNC_ABORT;
                }
                filled += static_cast<size_t>(got);
                self->offset += static_cast<uint64_t>(got);
            }
        }
        self->sent += filled;
        return filled;
    }
};

namespace {

struct Sink {
    std::string* body;
    uint64_t limit;
    bool overflow = false;

    static size_t Write(char* data, size_t size, size_t nmemb, void* userdata)
    {
        auto* self = static_cast<Sink*>(userdata);
        const size_t n = size * nmemb;
        if (self->body->size() + n > self->limit) {
            self->overflow = true;
            return 0;
        }
        self->body->append(data, n);
        return n;
    }
};

} // namespace

HttpFormPart HttpFormPart::Field(std::string name, std::string value)
{
    HttpFormPart p;
    p.name = std::move(name);
    p.value = std::move(value);
    return p;
}

HttpFormPart HttpFormPart::File(std::string name, std::filesystem::path path, std::string fileName,
                                std::string contentType)
{
    HttpFormPart p;
    p.name = std::move(name);
    p.isFile = true;
    p.path = std::move(path);
    p.fileName = std::move(fileName);
    p.contentType = std::move(contentType);
    return p;
}

CHttpClient::CHttpClient()
{
    InitCurlOnce();
    m_curl = curl_easy_init();
}

CHttpClient::~CHttpClient()
{
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

bool CHttpClient::AddHeader(std::string_view line)
{
    if (line.find_first_of("\r\n") != std::string_view::npos)
        return false;
    const size_t colon = line.find(':');
    if (colon == 0 || colon == std::string_view::npos)
        return false;
    m_headers.emplace_back(line);
    return true;
}

void CHttpClient::SetLowSpeedLimit(long lowSpeedBytes, long lowSpeedSeconds)
{
    m_lowSpeedBytes = lowSpeedBytes;
    m_lowSpeedSeconds = lowSpeedSeconds;
}

HttpResult CHttpClient::Get(const std::string& url)
{
    return Perform(url, false, nullptr, 0, {});
}

HttpResult CHttpClient::PostBody(const std::string& url, std::string_view body, const std::string& contentType)
{
    Source source;
    source.AddBytes(std::string(body));
    std::vector<std::string> extra;
    if (!contentType.empty())
        extra.push_back("Content-Type: " + contentType);
    return Perform(url, true, &source, source.Length(), extra);
}

HttpResult CHttpClient::PostForm(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        if (!body.empty())
            body += '&';
        body += UrlEncode(name);
        body += '=';
        body += UrlEncode(value);
    }
    return PostBody(url, body, "application/x-www-form-urlencoded");
}

HttpResult CHttpClient::PostMultipart(const std::string& url, const std::vector<HttpFormPart>& parts,
                                      std::string boundary)
{
    HttpResult result;
    if (!IsHttpUrl(url)) {
        result.stage = HttpStage::Url;
        return result;
    }
    if (boundary.empty())
        boundary = "------------------------" + RandomHex(16);
    // A boundary inside a field would end the part early; lengthen it until it is not.
    auto clashes = [&] {
        return std::any_of(parts.begin(), parts.end(), [&](const HttpFormPart& p) {
            return !p.isFile && p.value.find(boundary) != std::string::npos;
        });
    };
    while (clashes())
        boundary += RandomHex(8);

    Source source;
    for (const HttpFormPart& part : parts) {
        source.AddBytes(MultipartPartHeader(part, boundary));
        if (part.isFile) {
            int fd = ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC | (part.followLinks ? 0 : O_NOFOLLOW));
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                if (fd >= 0)
                    ::close(fd);
                result.stage = HttpStage::File;
                result.error = "cannot open " + part.path.string();
                return result;
            }
            source.AddFile(fd, static_cast<uint64_t>(st.st_size));
        } else {
            source.AddBytes(part.value);
        }
        source.AddBytes(kCrlf);
    }
    source.AddBytes(MultipartClosing(boundary));
    return Perform(url, true, &source, source.Length(),
                   {"Content-Type: multipart/form-data; boundary=" + boundary});
}

HttpResult CHttpClient::Perform(const std::string& url, bool post, Source* source, uint64_t length,
                                const std::vector<std::string>& extraHeaders)
{
    HttpResult result;
    if (!IsHttpUrl(url)) {
        result.stage = HttpStage::Url;
        return result;
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        result.stage = HttpStage::Connect;
        result.error = "no curl handle";
        return result;
    }
    curl_easy_reset(curl);

    curl_slist* headers = nullptr;
    for (const auto& h : m_headers)
        headers = curl_slist_append(headers, h.c_str());
    for (const auto& h : extraHeaders)
        headers = curl_slist_append(headers, h.c_str());

    const std::string noProxy = NoProxyList();
    char errorText[CURL_ERROR_SIZE] = {};
    Sink sink{&result.body, m_maxAnswerBytes};

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    if (!m_agent.empty())
        curl_easy_setopt(curl, CURLOPT_USERAGENT, m_agent.c_str());
    if (headers)
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, m_connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, m_totalTimeoutMs);
    if (m_lowSpeedBytes > 0 && m_lowSpeedSeconds > 0) {
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, m_lowSpeedBytes);
        curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, m_lowSpeedSeconds);
    }
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sink::Write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    if (post) {
        curl_easy_setopt(curl, CURLOPT_POST, 1L);
        curl_easy_setopt(curl, CURLOPT_READFUNCTION, &Source::Read);
        curl_easy_setopt(curl, CURLOPT_READDATA, source);
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(length));
        curl_easy_setopt(curl, CURLOPT_UPLOAD_BUFFERSIZE, 512L * 1024L);
    } else {
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 5L);
        curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    }

    const CURLcode code = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    curl_slist_free_all(headers);

    result.curlCode = code;
    result.bodyBytesSent = source ? source->sent : 0;
    if (code == CURLE_OK) {
        result.status = status;
        return result;
    }
    result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    if ((source && source->aborted) || sink.overflow)
        result.stage = HttpStage::Abort;
    else if (IsConnectFailure(code) || pretransfer == 0)
        result.stage = HttpStage::Connect;
    else if (source && source->sent < length)
        result.stage = HttpStage::Send;
    else
        result.stage = HttpStage::Receive;
    return result;
}

bool IsHttpUrl(const std::string& url)
{
    InitCurlOnce();
    CURLU* u = curl_url();
    if (!u)
        return false;
    bool ok = false;
    if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        if (curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK) {
            const std::string s = scheme;
            ok = (s == "http" || s == "https") && host && *host;
        }
        curl_free(scheme);
        curl_free(host);
    }
    curl_url_cleanup(u);
    return ok;
}

std::string UrlEncode(std::string_view text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~') {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

std::string EncodeMultipartHeaderValue(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        switch (c) {
        case '"': out += "%22"; break;
        case '\r': out += "%0D"; break;
        case '\n': out += "%0A"; break;
        default: out.push_back(c);
        }
    }
    return out;
}

std::string MultipartPartHeader(const HttpFormPart& part, std::string_view boundary)
{
    std::string out;
    out += "--";
    out += boundary;
    out += kCrlf;
    out += "Content-Disposition: form-data; name=\"";
    out += EncodeMultipartHeaderValue(part.name);
    out += '"';
    if (part.isFile) {
        out += "; filename=\"";
        out += EncodeMultipartHeaderValue(part.fileName);
        out += '"';
        out += kCrlf;
        if (!part.contentType.empty()) {
            out += "Content-Type: ";
            out += EncodeMultipartHeaderValue(part.contentType);
            out += kCrlf;
        }
    } else {
        out += kCrlf;
    }
    out += kCrlf;
    return out;
}

std::string MultipartClosing(std::string_view boundary)
{
    std::string out = "--";
    out += boundary;
    out += "--";
    out += kCrlf;
    return out;
}

} // namespace fw
