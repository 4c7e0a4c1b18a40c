#include "tools/labserver.h"

#include "core/shared/atomicfile.h"
#include "platform/asciitext.h"

#include <httplib.h>

#include <dirent.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <set>
#include <sstream>

namespace fw {

namespace fs = std::filesystem;

namespace {

// The inode of the TCP socket with these two ports, from the kernel's tables;
// 0 when there is none.
unsigned long ConnectionInode(int localPort, int remotePort)
{
    // The kernel writes an address as hex with the port last: "0100007F:1F90" gives 0x1F90, which
    // is 8080. The part before the colon is not compared.
    const auto portOf = [](const std::string& address) {
        const size_t colon = address.rfind(':');
        return colon == std::string::npos ? -1L : std::strtol(address.c_str() + colon + 1, nullptr, 16);
    };
    // Both tables have the same columns, so one parser reads IPv4 and IPv6 sockets.
    for (const char* table : {"/proc/self/net/tcp", "/proc/self/net/tcp6"}) {
        std::ifstream in(table);
        std::string line;
        std::getline(in, line);   // the heading
        while (std::getline(in, line)) {
            // sl local_address rem_address st queues timer retransmits uid timeout inode
            std::istringstream fields(line);
            std::string sl, local, remote, st, queues, timer, retransmits, uid, timeout;
            unsigned long inode = 0;
            if (!(fields >> sl >> local >> remote >> st >> queues >> timer >> retransmits >> uid >> timeout >> inode))
                continue;
            // On loopback the client's end of the connection is listed too, with the two ports
            // swapped; the order of this comparison picks the server's end. Inode 0 marks an entry
            // that no open descriptor stands for.
            if (inode != 0 && portOf(local) == localPort && portOf(remote) == remotePort)
                return inode;
        }
    }
    return 0;
}

// The server library gives a handler no socket; find the accepted one and shut
// it down, so the client sees the connection drop. The descriptors are matched
// by their links' names only: another thread may be closing any of them, so
// none but the match is touched.
bool CutConnection(int localPort, int remotePort)
{
    const unsigned long inode = ConnectionInode(localPort, remotePort);
    if (inode == 0)
        return false;
    // The link of a socket descriptor reads like "socket:[12345]", so the inode alone identifies
    // it.
    const std::string wanted = "socket:[" + std::to_string(inode) + "]";
    DIR* dir = opendir("/proc/self/fd");
    if (!dir)
        return false;
    bool done = false;
    while (dirent* e = readdir(dir)) {
        char* end = nullptr;
        const long fd = std::strtol(e->d_name, &end, 10);
        // Skips "." and "..", which are no descriptor numbers.
        if (end == e->d_name || *end != '\0')
            continue;
        char target[64];
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        // One byte is left for the terminator, as readlink writes none. A longer link is cut to 63
        // characters, more than the wanted text ever has, so it cannot match by accident.
        const ssize_t n = readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0)
            continue;
        target[n] = '\0';
        if (wanted == target) {
            // The socket is shut down but not closed: the library still owns the descriptor and
            // closes it itself. Closing it here would free the number for another thread's file,
            // which the library would then close.
            shutdown(static_cast<int>(fd), SHUT_RDWR);
            done = true;
            break;
        }
    }
    closedir(dir);
    return done;
}

// Tells whether a client's name can be one single path component: no separators, no "." or "..",
// no NUL byte, and at most 255 bytes. A name such as "a..b" passes, since its dots lead nowhere.
bool IsPlainName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
           name.find('\\') == std::string::npos && name.find('\0') == std::string::npos && name.size() < 256;
}

// Decodes one name or value of a URL-encoded form: "a%20b+c" becomes "a b c". A "%" without two
// hex digits after it, as in "50%" or "%zz", stays as it is. Pairs must be split at "&" and "="
// before this, or a decoded "%26" would count as a separator.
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

// What a served file's bytes come from: memory, or an open file read in pieces.
struct ServedBody {
    // When set, the content is here and fd stays -1. The bytes are shared with the server's file
    // table, so replacing a file there leaves an answer under way with its old content.
    std::shared_ptr<const std::string> bytes;
    int fd = -1;
    uint64_t size = 0;
    std::string etag;
    std::string lastModified;

    ServedBody() = default;
    ServedBody(const ServedBody&) = delete;
    ServedBody& operator=(const ServedBody&) = delete;
    // The last owner closes the file. ServeFile's content provider holds one reference, so the
    // descriptor outlives the handler and lasts until the body has been sent.
    ~ServedBody()
    {
        if (fd >= 0)
            ::close(fd);
    }

    // Copies up to n bytes from offset; false when the file cannot be read.
    bool Read(uint64_t offset, char* out, size_t n) const
    {
        // Nothing checks the bounds here: the caller must keep offset + n within size, as
        // ServeFile does by limiting the range first.
        if (bytes) {
            std::memcpy(out, bytes->data() + offset, n);
            return true;
        }
        size_t done = 0;
        while (done < n) {
            // pread may return less than asked, hence the loop. It returns 0 when the file has
            // become shorter since its size was taken; that counts as a failure, because the
            // promised length can no longer be sent.
            const ssize_t got = ::pread(fd, out + done, n - done, static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got <= 0)
                return false;
            done += static_cast<size_t>(got);
        }
        return true;
    }
};

// An HTTP date, without the locale's names.
std::string HttpDate(std::time_t t)
{
    static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    std::tm tm {};
    gmtime_r(&t, &tm);
    char buf[64];
    // 946684800 gives "Sat, 01 Jan 2000 00:00:00 GMT".
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[tm.tm_wday % 7], tm.tm_mday,
                  months[tm.tm_mon % 12], tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec);
    return buf;
}

// "bytes=N-" or "bytes=N-M"; anything else asks for the whole file.
bool ParseSingleRange(const std::string& header, uint64_t& first, uint64_t& last, bool& open)
{
    if (!header.starts_with("bytes="))
        return false;
    const std::string spec = header.substr(6);
    const size_t dash = spec.find('-');
    // A dash at the start is the "last N bytes" form ("bytes=-500") and a comma means several
    // ranges; both are answered with the whole file.
    if (dash == 0 || dash == std::string::npos || spec.find(',') != std::string::npos)
        return false;
    auto number = [](const std::string& t, uint64_t& v) {
        // Eighteen digits at most, so the value stays below 10^18 and cannot overflow 64 bits.
        if (t.empty() || t.size() > 18)
            return false;
        v = 0;
        for (char c : t) {
            if (c < '0' || c > '9')
                return false;
            v = v * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    };
    if (!number(spec.substr(0, dash), first))
        return false;
    const std::string rest = spec.substr(dash + 1);
    // "bytes=500-" sets open and leaves last untouched, so the caller must fill in last from the
    // file's size. "bytes=500-999" gives first 500 and last 999.
    open = rest.empty();
    if (open)
        return true;
    // A reversed range such as "bytes=9-3" is no range, and the whole file is sent.
    return number(rest, last) && last >= first;
}

// A relative URL path as a path inside folder; empty when it would leave it.
fs::path PublishedFile(const fs::path& folder, const std::string& urlPath)
{
    if (folder.empty() || urlPath.size() < 2 || urlPath[0] != '/')
        return {};
    fs::path p = folder;
    size_t start = 1;
    // The "<=" gives a path with a trailing slash one more, empty part, which IsPlainName refuses:
    // "/a/" yields "a" and then "", while "/a" ends after "a".
    while (start <= urlPath.size()) {
        size_t end = urlPath.find('/', start);
        if (end == std::string::npos)
            end = urlPath.size();
        const std::string part = urlPath.substr(start, end - start);
        if (!IsPlainName(part))
            return {};
        p /= part;
        start = end + 1;
    }
    std::error_code ec;
    // canonical resolves every link and fails for a file that does not exist, so a missing file
    // ends up as an empty path as well.
    const fs::path real = fs::canonical(p, ec);
    const fs::path root = fs::canonical(folder, ec);
    // The second canonical call clears ec when it succeeds; a failure of the first one then shows
    // only in real being empty, so both are tested.
    if (ec || real.empty())
        return {};
    // A link that points out of the folder is not served.
    auto r = real.begin();
    // Compares whole components, not characters: with the root "/srv/pub", the file "/srv/pub2/x"
    // differs at the last root component and is refused.
    for (auto it = root.begin(); it != root.end(); ++it, ++r)
        if (r == real.end() || *r != *it)
            return {};
    return real;
}

} // namespace

// Splits the body at "&" first and decodes afterwards. With a repeated name the first value stays,
// since emplace does not overwrite: "a=1&a=2" gives "1". A name without "=" gets an empty value,
// and empty pairs are skipped.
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
    // Works for a name in any case because Serve stores the header names in lower case. A missing
    // header and an empty one both give "".
    auto it = headers.find(ToLowerAscii(name));
    return it == headers.end() ? std::string() : it->second;
}

std::string LabRequest::Field(std::string_view name) const
{
    // Field names are case-sensitive. A missing field looks like an empty one here; code that must
    // tell them apart looks into form directly, as the finalize route does.
    auto it = form.find(std::string(name));
    return it == form.end() ? std::string() : it->second;
}

std::string LabRequest::Query(std::string_view name) const
{
    auto it = query.find(std::string(name));
    return it == query.end() ? std::string() : it->second;
}

// Returns the first file part, or null. The pointer refers into parts, so it is good only while
// the request lives and its parts are unchanged.
const LabPart* LabRequest::FilePart() const
{
    for (const LabPart& p : parts)
        if (p.isFile)
            return &p;
    return nullptr;
}

struct CLabServer::Impl {
    std::unique_ptr<httplib::Server> server;
    // Runs the library's accept loop. Its being joinable is the sign that the server is started,
    // which Start, StartTls and Stop go by.
    std::thread thread;

    // The body for a GET path, or null when no file is served there.
    static std::shared_ptr<ServedBody> FindBody(CLabServer& lab, const std::string& path)
    {
        fs::path folder;
        auto body = std::make_shared<ServedBody>();
        {
            // The lock covers only copying the pointer and the folder; reading from disk happens
            // after it, so a slow file holds up no other request.
            std::lock_guard lock(lab.m_mutex);
            auto it = lab.m_files.find(path);
            if (it != lab.m_files.end())
                body->bytes = it->second;
            folder = lab.m_publishFolder;
        }
        // A file added in memory wins over one of the same path in the publish folder.
        if (body->bytes) {
            body->size = body->bytes->size();
            body->etag = "\"m" + std::to_string(std::hash<std::string>()(*body->bytes)) + "-" +
                         std::to_string(body->size) + "\"";
            // Bytes in memory have no file time, so the date is fixed. A change of content shows
            // in the ETag, which is made from their hash and size.
            body->lastModified = HttpDate(946684800);
            return body;
        }
        const fs::path file = PublishedFile(folder, path);
        if (file.empty())
            return nullptr;
        if (path == "/version.xml") {
            // The record names this server's addresses, whatever port it got.
            std::string text;
            if (!ReadFileBytes(file, text))
                return nullptr;
            const std::string server = lab.Url("");
            for (size_t at = 0; (at = text.find("{server}", at)) != std::string::npos; at += server.size())
                text.replace(at, 8, server);
            body->bytes = std::make_shared<const std::string>(std::move(text));
            body->size = body->bytes->size();
            // Hashed after the replacement, so the tag follows the text the client gets: the same
            // record served from another port has another address in it.
            body->etag = "\"v" + std::to_string(std::hash<std::string>()(*body->bytes)) + "\"";
            body->lastModified = HttpDate(std::time(nullptr));
            return body;
        }
        body->fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        // The checks are made on the opened descriptor, so size and times belong to the very file
        // that is sent, even if the path is replaced meanwhile. On the early return ServedBody
        // closes the descriptor.
        if (body->fd < 0 || ::fstat(body->fd, &st) != 0 || !S_ISREG(st.st_mode))
            return nullptr;
        body->size = static_cast<uint64_t>(st.st_size);
        // Size, seconds and nanoseconds of the last change: a file rewritten within the same
        // second at the same size still gets another tag, as far as the file system keeps fine
        // times.
        body->etag = "\"" + std::to_string(body->size) + "-" + std::to_string(st.st_mtim.tv_sec) + "." +
                     std::to_string(st.st_mtim.tv_nsec) + "\"";
        body->lastModified = HttpDate(st.st_mtim.tv_sec);
        return body;
    }

    // A served file with ranges and the download faults; false when there is
    // no file at the path.
    static bool ServeFile(CLabServer& lab, const httplib::Request& req, httplib::Response& res, LabRequest& r,
                          const LabFault* fault)
    {
        // When there is no body, neither the answer nor the record has been touched and no delay
        // has been spent, so Serve can go on to the routes with the same fault.
        std::shared_ptr<ServedBody> body = FindBody(lab, req.path);
        if (!body)
            return false;
        if (fault && fault->delayMs > 0)
            lab.WaitDelay(fault->delayMs);
        // The library would cut the body to the asked range itself; we answer ranges here.
        const_cast<httplib::Request&>(req).ranges.clear();

        uint64_t first = 0, last = 0;
        bool open = false;
        bool ranged = ParseSingleRange(r.Header("range"), first, last, open);
        const std::string ifRange = r.Header("if-range");
        // A client resuming a download sends the tag or date it saw first. If neither matches, the
        // file has changed and the whole of it is sent, so that old and new bytes are not joined.
        if (ranged && !ifRange.empty() && ifRange != body->etag && ifRange != body->lastModified)
            ranged = false;
        if (fault && fault->ignoreRange)
            ranged = false;

        res.set_header("Accept-Ranges", "bytes");
        res.set_header("ETag", body->etag);
        res.set_header("Last-Modified", body->lastModified);
        uint64_t offset = 0, length = body->size;
        if (ranged) {
            if (first >= body->size) {
                res.status = 416;
                res.set_header("Content-Range", "bytes */" + std::to_string(body->size));
                res.set_content("", "text/plain");
                r.status = 416;
                return true;
            }
            // Limits the end to the file: "bytes=900-1999" of 1000 bytes makes last 999 and length
            // 100, announced as "bytes 900-999/1000".
            if (open || last >= body->size)
                last = body->size - 1;
            offset = first;
            length = last - first + 1;
            res.status = 206;
        } else if (fault && fault->rangeWithoutRequest && body->size > 0) {
            // The fault sends the whole file as a 206 although no range is in force, for example
            // "bytes 0-999/1000". An empty file is left out, as offset + length - 1 would wrap
            // below zero.
            last = body->size - 1;
            res.status = 206;
        } else {
            res.status = 200;
        }
        if (res.status == 206)
            res.set_header("Content-Range", "bytes " + std::to_string(offset) + "-" +
                                                std::to_string(offset + length - 1) + "/" +
                                                std::to_string(body->size));
        r.status = res.status;
        const char* type = req.path.ends_with(".xml") ? "application/xml" : "application/octet-stream";
        if (length == 0) {
            res.set_content("", type);
            return true;
        }
        // A negative value means no cut. The count runs from the start of the sent range, not of
        // the file.
        const uint64_t cutAt = fault && fault->answerCutAfterBytes >= 0
                                   ? static_cast<uint64_t>(fault->answerCutAfterBytes)
                                   : UINT64_MAX;
        // Noted before a byte is sent, because Serve records the request when this method returns
        // and the library asks for the body only later. A cut at or past the length sends
        // everything and is not marked.
        if (cutAt < length)
            r.cut = true;
        // The lambda holds the body by value, which keeps the bytes or the open file alive while
        // the library sends. It captures nothing of the handler's stack frame, which is gone by
        // then.
        res.set_content_provider(
            static_cast<size_t>(length), type,
            [body, offset, length, cutAt](size_t at, size_t, httplib::DataSink& sink) {
                static constexpr size_t kPiece = 256 * 1024;
                std::vector<char> buffer(kPiece);
                uint64_t pos = at;
                while (pos < length) {
                    if (pos >= cutAt)
                        return false;   // the library closes the connection mid-body
                    // Pieces are at most 256 KiB, and the last one before a cut is shortened to
                    // end exactly there: with a cut after 300000 bytes the writes are 262144 and
                    // 37856 bytes, then the provider stops.
                    size_t n = static_cast<size_t>(std::min<uint64_t>(kPiece, length - pos));
                    if (cutAt != UINT64_MAX)
                        n = static_cast<size_t>(std::min<uint64_t>(n, cutAt - pos));
                    if (!body->Read(offset + pos, buffer.data(), n) || !sink.write(buffer.data(), n))
                        return false;
                    pos += n;
                }
                return true;
            });
        return true;
    }

    // One request from the library's objects, through faults and routes.
    static void Serve(CLabServer& lab, const httplib::Request& incoming, httplib::Response& res,
                      const httplib::ContentReader* reader)
    {
        // Sent as to a proxy: answered as a request for the path.
        httplib::Request proxied;
        // A client that uses a proxy sends the full address as the path. The incoming request is
        // const, so the path is shortened in a copy.
        const bool viaProxy = incoming.path.starts_with("http://") || incoming.path.starts_with("https://");
        if (viaProxy) {
            proxied = incoming;
            const size_t slash = proxied.path.find('/', proxied.path.find("//") + 2);
            proxied.path = slash == std::string::npos ? "/" : proxied.path.substr(slash);
        }
        const httplib::Request& req = viaProxy ? proxied : incoming;
        {
            std::lock_guard lock(lab.m_mutex);
            // Counted before the body is read, so a waiting caller can see a request that is still
            // in progress. The finished ones are counted by Record.
            ++lab.m_started;
            ++lab.m_startedByPath[req.path];
        }
        lab.m_recorded.notify_all();
        LabRequest r;
        r.method = req.method;
        r.path = req.path;
        r.viaProxy = viaProxy;
        // emplace keeps the first value of a repeated name, here and for the headers below.
        for (const auto& [name, value] : req.params)
            r.query.emplace(name, value);
        for (const auto& [name, value] : req.headers)
            r.headers.emplace(ToLowerAscii(name), value);

        LabFault fault;
        // Taken before the body, because a cut has to act while the body arrives. A planned fault
        // is therefore used up even when the request is refused for its authorization later.
        const bool faulty = lab.TakeFault(req.path, fault);
        const bool cut = faulty && fault.cut;
        uint64_t received = 0;
        bool readOk = true;
        // Returning false stops the reader. The limit is tested after each chunk, so more than
        // cutAfterBytes may have come in: with a limit of 1000, a first chunk of 4096 bytes is
        // taken whole and ends the reading.
        auto count = [&](size_t n) {
            received += n;
            return !(cut && received >= fault.cutAfterBytes);
        };
        bool keep;
        {
            // Read once for the whole request, so changing the setting midway cannot keep one
            // piece of a picture and drop the next.
            std::lock_guard lock(lab.m_mutex);
            keep = lab.m_keepContent;
        }

        // A GET has no reader. A cut after 0 bytes skips the body altogether.
        if (reader && !(cut && fault.cutAfterBytes == 0)) {
            if (req.is_multipart_form_data()) {
                readOk = (*reader)(
                    [&](const httplib::MultipartFormData& header) {
                        LabPart p;
                        p.name = header.name;
                        p.fileName = header.filename;
                        p.contentType = header.content_type;
                        // A part counts as a file when it has a file name or a content type of its
                        // own; the others become form fields further down.
                        p.isFile = !header.filename.empty() || !header.content_type.empty();
                        r.parts.push_back(std::move(p));
                        return true;
                    },
                    [&](const char* data, size_t n) {
                        if (r.parts.empty())
                            return false;
                        LabPart& p = r.parts.back();
                        // The size counts even when the content is dropped. StorePicture compares
                        // the two to see whether it has the complete picture.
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

        // Comes before authorization and routes, so a request that was cut is recorded but never
        // stored as an upload or a finalize. Status 0 stands for no answer.
        if (cut) {
            r.cut = true;
            r.status = 0;
            CutConnection(lab.m_port, req.remote_port);
            lab.Record(r);
            return;
        }

        // The proxy is asked first, as a real one would refuse the request before passing it on;
        // the server's own 401 comes after it.
        if (viaProxy && !lab.ProxyAuthorized(r.Header("proxy-authorization"))) {
            r.status = 407;
            res.status = 407;
            res.set_header("Proxy-Authenticate", "Basic realm=\"lab proxy\"");
            res.set_content("Proxy authorization required", "text/plain");
            lab.Record(r);
            return;
        }
        if (!lab.Authorized(req.path, r.Header("authorization"))) {
            r.status = 401;
            res.status = 401;
            res.set_header("WWW-Authenticate", "Basic realm=\"lab\"");
            res.set_content("Authorization required", "text/plain");
            lab.Record(r);
            return;
        }

        // Files go before routes, so a file at the same path hides a GET route. A fault with a
        // status skips the file and leaves the answer to Handle.
        if (!reader && !(faulty && fault.status != 0) &&
            ServeFile(lab, req, res, r, faulty ? &fault : nullptr)) {
            // The file answers its range itself: the library must not cut it again
            // from the request it parsed (not req for a proxy request).
            const_cast<httplib::Request&>(incoming).ranges.clear();
            lab.Record(r);
            return;
        }

        // With a repeated field the last part wins, unlike in ParseFormBody, where the first one
        // does.
        for (const LabPart& p : r.parts)
            if (!p.isFile)
                r.form[p.name] = p.content;
        // Only the beginning is compared, since the type may carry a parameter such as ";
        // charset=UTF-8".
        if (r.parts.empty() &&
            ToLowerAscii(r.Header("content-type")).starts_with("application/x-www-form-urlencoded"))
            r.form = ParseFormBody(r.body);

        LabAnswer answer;
        // A body that broke off reaches no route, so half a picture is not kept and not answered
        // with "OK".
        if (!readOk) {
            answer.status = 400;
            answer.body = "Bad request body";
        } else {
            lab.Handle(r, answer, faulty ? &fault : nullptr);
        }
        r.status = answer.status;
        res.status = answer.status;
        res.set_content(answer.body, answer.contentType.c_str());
        for (const auto& [name, value] : answer.headers)
            res.set_header(name, value);
        // The library writes the answer after this returns, so a recorded request does not mean
        // that the client has its answer yet.
        lab.Record(r);
    }
};

CLabServer::CLabServer() : m_impl(std::make_unique<Impl>())
{
    // The built-in routes are ordinary entries of the table: a later AddRoute with the same method
    // and path replaces them.
    AddRoute("POST", "/upload", [this](const LabRequest& r, LabAnswer& a) {
        const LabPart* file = r.FilePart();
        if (!file) {
            a.status = 400;
            a.body = "No picture";
            return;
        }
        // "OK" only for a picture the lab has: the service sends it again otherwise.
        if (!StorePicture(r)) {
            a.status = 500;
            a.body = "The lab could not keep the picture";
            return;
        }
        {
            // Only stored pictures get into the list, which KeptPictureCount relies on when there
            // is no store folder.
            std::lock_guard lock(m_mutex);
            m_uploads.push_back(r);
        }
        a.body = "OK";
    });
    AddRoute("POST", "/finalize", [this](const LabRequest& r, LabAnswer& a) {
        // Looks for the names themselves, so an empty value is accepted and only a missing field
        // is refused.
        if (r.form.find("uploadsessionid") == r.form.end() || r.form.find("status") == r.form.end()) {
            a.status = 400;
            a.body = "Missing uploadsessionid or status";
            return;
        }
        // The check is copied and called without the lock, so it may use the lab's own locking
        // methods, such as KeptPictureCount, without blocking itself.
        FinalizeCheck check;
        {
            std::lock_guard lock(m_mutex);
            check = m_finalizeCheck;
        }
        // A check that refuses has to fill in the answer itself. The report is then not added to
        // the finalizes.
        if (check && !check(r, a))
            return;
        {
            std::lock_guard lock(m_mutex);
            m_finalizes.push_back(r);
        }
        a.body = "OK";
    });

}

CLabServer::~CLabServer()
{
    // Needed before the members go: destroying a thread that is still joinable ends the program.
    Stop();
}

bool CLabServer::Start(int port)
{
    if (m_impl->thread.joinable())
        return false;
    // Each start gets a fresh library server. The routes, files, faults and records belong to
    // CLabServer and carry over from the earlier run.
    m_impl->server = std::make_unique<httplib::Server>();
    m_scheme = "http";
    return Listen(port);
}

bool CLabServer::StartTls(const std::filesystem::path& certFile, const std::filesystem::path& keyFile, int port)
{
    if (m_impl->thread.joinable())
        return false;
    auto server = std::make_unique<httplib::SSLServer>(certFile.c_str(), keyFile.c_str());
    // An unusable certificate or key is reported here, before the new server is taken over.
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
    // One pattern catches every path, so the lab's own table decides on routes. The form with a
    // content reader leaves the body unread, which lets Serve count the bytes and cut in the
    // middle.
    server.Post(".*", [this](const httplib::Request& req, httplib::Response& res,
                             const httplib::ContentReader& reader) { Impl::Serve(*this, req, res, &reader); });
    server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
        Impl::Serve(*this, req, res, nullptr);
    });
    {
        std::lock_guard lock(m_mutex);
        // Reset for a start after Stop; otherwise WaitDelay would return at once.
        m_stopping = false;
    }
    // Port 0 lets the system choose a free port. Binding is done before the thread starts, so
    // after a successful start Url already has the right port.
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
    // The thread refers to the server object, which must stay until the thread is joined. Start
    // and StartTls refuse to replace it while the thread is joinable.
    m_impl->thread = std::thread([&server] { server.listen_after_bind(); });
    // stop() does nothing to a server whose loop has not begun; wait for it.
    for (int i = 0; i < 5000 && !server.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return true;
}

void CLabServer::Stop()
{
    {
        // Set and announced before the join: a handler sitting in WaitDelay wakes at once, where
        // the join would otherwise last as long as its delay.
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_stopCv.notify_all();
    if (m_impl->thread.joinable()) {
        m_impl->server->stop();
        m_impl->thread.join();
    }
}

// The path is appended as given and should begin with "/"; an empty one gives the bare server
// address, which FindBody puts into the version record.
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
    // Stays for every request to this path until it is replaced or ClearFaults is called, unlike
    // the counted faults of FailNext.
    m_pathFaults[path] = fault;
}

void CLabServer::FailNext(int count, const LabFault& fault, const std::string& path)
{
    std::lock_guard lock(m_mutex);
    // An entry with an empty path fits any request. Entries are kept in the order they were added,
    // and a count below 1 adds none.
    if (count > 0)
        m_nextFaults.push_back({count, fault, path});
}

void CLabServer::ClearFaults()
{
    std::lock_guard lock(m_mutex);
    m_pathFaults.clear();
    m_nextFaults.clear();
}

// Counted faults go before the lasting one of the path. After FailNext(2, f, "") the next two
// requests get f whatever their path, and the third falls back to the fault set for its path, if
// there is one.
bool CLabServer::TakeFault(const std::string& path, LabFault& fault)
{
    std::lock_guard lock(m_mutex);
    for (auto it = m_nextFaults.begin(); it != m_nextFaults.end(); ++it) {
        if (!it->path.empty() && it->path != path)
            continue;
        fault = it->fault;
        // Erasing ends the iterator's use; the method returns right after it, with the fault
        // already copied.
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
    // True when the full time passed, false when Stop ended it early. The lock is released while
    // waiting, so other requests go on.
    return !m_stopCv.wait_for(lock, std::chrono::milliseconds(ms), [this] { return m_stopping; });
}

void CLabServer::Handle(LabRequest& request, LabAnswer& answer, const LabFault* fault)
{
    // The delay comes first and combines with the rest: with a status the fault's answer follows
    // it, without one the route answers normally, only later.
    if (fault && fault->delayMs > 0)
        WaitDelay(fault->delayMs);
    if (fault && fault->status != 0) {
        answer.status = fault->status;
        answer.body = fault->body;
        return;
    }
    // The route is copied and called after the lock is released, because the routes take the same
    // lock themselves and another thread may replace the entry meanwhile.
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

// Called once at each end of Serve. The log line looks like: POST /upload -> 200 (5120 bytes, file
// "a.jpg").
void CLabServer::Record(const LabRequest& request)
{
    std::string line;
    uint64_t bytes = request.body.size();
    // Uses the counted sizes, so the number is right even when picture content is not kept. These
    // are bytes received; a plain download shows 0.
    for (const LabPart& p : request.parts)
        bytes += p.size;
    line = request.method + " " + request.path + " -> " +
           (request.cut ? std::string("cut") : std::to_string(request.status)) + " (" + std::to_string(bytes) +
           " bytes";
    if (const LabPart* f = request.FilePart())
        line += ", file \"" + f->fileName + "\"";
    // No session: the log may be read by others, and a session is what an
    // order is sent under.
    if (auto s = request.form.find("status"); s != request.form.end())
        line += ", status \"" + s->second + "\"";
    line += ")";

    // The logger is copied and called without the lock, so it may call back into the lab. Several
    // requests can finish together, so it has to bear calls from more than one thread.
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

bool CLabServer::StorePicture(const LabRequest& request)
{
    fs::path folder;
    uint64_t n;
    bool keepContent;
    {
        std::lock_guard lock(m_mutex);
        folder = m_storeFolder;
        keepContent = m_keepContent;
        // Goes up with every call and is not reset by ClearRecords, so the substitute names
        // "picture-N" do not repeat within one server object.
        n = ++m_storedCount;
    }
    const LabPart* file = request.FilePart();
    // Without a store folder there is nothing to keep on disk, and that counts as success.
    if (folder.empty() || !file)
        return true;
    // Refuses a picture whose content was dropped or is incomplete, so the upload route answers
    // 500 instead of "OK".
    if (!keepContent || file->content.size() != file->size)
        return false;
    // Names come from the client: only plain names become paths.
    std::string session = request.Field("uploadsessionid");
    if (!IsPlainName(session))
        session = "no-session";
    // A leading dot is refused too, because KeptPictureCount takes hidden names for temporary
    // files. The third picture, sent as ".a.jpg", is kept as "picture-3". IsPlainName has ruled
    // out an empty name before its first character is read.
    std::string name = IsPlainName(file->fileName) && file->fileName[0] != '.' ? file->fileName
                                                                              : "picture-" + std::to_string(n);
    const fs::path target = folder / session;
    if (!MakePrivateFolder(folder) || !MakePrivateFolder(target))
        return false;
    return KeepPrivateFile(target / name, file->content);
}

size_t CLabServer::KeptPictureCount(const std::string& session) const
{
    // Pictures are counted by name without the last extension: "a.jpg" and "a.png" are one, and so
    // is a picture sent twice.
    const auto stem = [](const std::string& name) { return name.substr(0, name.rfind('.')); };
    std::set<std::string> kept;
    fs::path folder;
    {
        std::lock_guard lock(m_mutex);
        folder = m_storeFolder;
        // Without a store the received uploads are counted under the lock; with one the folder is
        // read after the lock is released, so pictures of an earlier run count as well.
        if (folder.empty()) {
            for (const LabRequest& r : m_uploads)
                if (const LabPart* file = r.FilePart(); file && r.Field("uploadsessionid") == session)
                    kept.insert(stem(file->fileName));
            return kept.size();
        }
    }
    if (!IsPlainName(session))
        return 0;
    std::error_code ec;
    // A session without a folder sets ec and gives an empty iteration, so the answer is 0.
    for (const auto& entry : fs::directory_iterator(folder / session, ec)) {
        const std::string name = entry.path().filename().string();
        std::error_code fileEc;
        // Hidden names are temporary files not yet renamed into place.
        if (!name.starts_with(".") && entry.is_regular_file(fileEc) && !entry.is_symlink(fileEc))
            kept.insert(stem(name));
    }
    return kept.size();
}

void CLabServer::SetFinalizeCheck(FinalizeCheck check)
{
    std::lock_guard lock(m_mutex);
    // An empty function removes the check, and each complete report is taken again.
    m_finalizeCheck = std::move(check);
}

bool MakePrivateFolder(const fs::path& folder)
{
    std::error_code ec;
    // Missing parents get the usual permissions; only the last folder is made private.
    if (folder.has_parent_path() && !fs::is_directory(folder.parent_path(), ec))
        fs::create_directories(folder.parent_path(), ec);
    // mkdir itself tells a new folder from an existing one in a single step, with no gap between
    // looking and creating.
    const bool made = ::mkdir(folder.c_str(), 0700) == 0;
    if (!made && errno != EEXIST)
        return false;
    // "Already exists" may also mean a file or a link: O_DIRECTORY refuses the one and O_NOFOLLOW
    // the other. Mode and owner bits are then handled on the open folder, not on a path that could
    // change.
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    // A new folder despite the umask (which may take the owner's bits too);
    // an older one loses what others had, and keeps what its owner chose.
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    // An existing folder of mode 0755 becomes 0700, and one of 0555 becomes 0500. The comparison
    // below covers the set-id and sticky bits as well, so 02750 also becomes 0700.
    const mode_t mode = made ? 0700 : st.st_mode & 0700;
    if (ok && (st.st_mode & 07777) != mode)
        ok = ::fchmod(fd, mode) == 0;
    // close may overwrite errno, and the caller should still find the reason of a failed fstat or
    // fchmod.
    const int error = errno;
    ::close(fd);
    errno = error;
    // A new folder's name is on disk before anything kept in it is told kept.
    if (ok && made && folder.has_parent_path())
        ok = SyncFolderEntries(folder.parent_path());
    return ok;
}

void MakeTreePrivate(const fs::path& folder)
{
    // If the top folder cannot be made private, or is a link, nothing below it is changed.
    if (!MakePrivateFolder(folder))
        return;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        std::error_code statEc;
        // Looks at the entry itself and not at a link's target, so links are passed over and files
        // outside the tree keep their permissions.
        const fs::file_status st = it->symlink_status(statEc);
        if (statEc)
            continue;
        // Only group and other bits go: 0644 becomes 0600. An entry that fails is skipped, and the
        // walk goes on.
        if (fs::is_directory(st) || fs::is_regular_file(st))
            fs::permissions(it->path(), fs::perms::group_all | fs::perms::others_all, fs::perm_options::remove,
                            statEc);
    }
}

bool KeepPrivateFile(const fs::path& file, std::string_view bytes)
{
    CReplacementFile out(file);
    out.SetFileMode(0600);
    if (!out.IsOpen())
        return false;
    // True only after Commit has succeeded; the upload route's "OK" depends on this result.
    if (!out.Write(bytes) || !out.Commit())
        return false;
    return true;
}

std::vector<LabRequest> CLabServer::Requests() const
{
    // Returns a copy made under the lock, so the caller can go through it while further requests
    // arrive. The other lists are handed out in the same way.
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
    // The count is the total since the last ClearRecords, not the number of new requests, so the
    // wait ends at once if enough are recorded already. False means the time ran out first.
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                               [&] { return m_requests.size() >= count; });
}

size_t CLabServer::StartedCount() const
{
    // Includes requests still being read or delayed, so it can be ahead of RequestCount.
    std::lock_guard lock(m_mutex);
    return m_started;
}

size_t CLabServer::StartedCount(const std::string& path) const
{
    std::lock_guard lock(m_mutex);
    const auto it = m_startedByPath.find(path);
    return it == m_startedByPath.end() ? 0 : it->second;
}

bool CLabServer::WaitForStarted(size_t count, int timeoutMs) const
{
    std::unique_lock lock(m_mutex);
    // Uses the same condition variable as WaitForRequests; Serve signals it when a request starts,
    // and Record when it is finished.
    return m_recorded.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return m_started >= count; });
}

void CLabServer::ClearRecords()
{
    std::lock_guard lock(m_mutex);
    // A request still in progress is recorded after this and appears in the fresh list, though its
    // start was counted before. Stored files, faults and routes stay.
    m_requests.clear();
    m_started = 0;
    m_startedByPath.clear();
    m_uploads.clear();
    m_finalizes.clear();
}

void CLabServer::SetKeepContent(bool keep)
{
    std::lock_guard lock(m_mutex);
    // When off, the bytes of file parts are only counted, which saves memory with large uploads;
    // form fields are kept anyway. With a store folder set, uploads are then refused, as there is
    // nothing to store.
    m_keepContent = keep;
}

void CLabServer::SetStoreFolder(std::filesystem::path folder)
{
    std::lock_guard lock(m_mutex);
    m_storeFolder = std::move(folder);
}

namespace {

std::string Base64(std::string_view bytes)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < bytes.size(); i += 3) {
        // Three bytes make 24 bits, read out as four 6-bit indexes: "Man" becomes "TWFu". The
        // casts to uint8_t keep bytes above 127 from being sign-extended into their neighbours'
        // bits.
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8) |
                           static_cast<uint8_t>(bytes[i + 2]);
        for (int shift : {18, 12, 6, 0})
            out.push_back(table[(v >> shift) & 63]);
    }
    // One or two bytes left over are filled with zero bits and padded to four characters: "M"
    // gives "TQ==" and "Ma" gives "TWE=".
    if (i + 1 == bytes.size()) {
        const uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == bytes.size()) {
        const uint32_t v = (static_cast<uint8_t>(bytes[i]) << 16) | (static_cast<uint8_t>(bytes[i + 1]) << 8);
        out += {table[(v >> 18) & 63], table[(v >> 12) & 63], table[(v >> 6) & 63], '='};
    }
    return out;
}

} // namespace

void CLabServer::RequireBasicAuth(const std::string& path, const std::string& user, const std::string& password)
{
    std::lock_guard lock(m_mutex);
    // Stores the complete header value, so checking is a plain comparison without decoding: user
    // "a" with password "b" gives "Basic YTpi".
    m_basicAuth[path] = "Basic " + Base64(user + ":" + password);
}

bool CLabServer::Authorized(const std::string& path, const std::string& authorization) const
{
    std::lock_guard lock(m_mutex);
    auto it = m_basicAuth.find(path);
    // The path must match exactly: a path below a protected one is not covered, and one without an
    // entry needs no login.
    return it == m_basicAuth.end() || it->second == authorization;
}

void CLabServer::RequireProxyAuth(const std::string& user, const std::string& password)
{
    std::lock_guard lock(m_mutex);
    m_proxyAuth = "Basic " + Base64(user + ":" + password);
}

bool CLabServer::ProxyAuthorized(const std::string& authorization) const
{
    std::lock_guard lock(m_mutex);
    // While no proxy login has been set, each proxy request is let through.
    return m_proxyAuth.empty() || m_proxyAuth == authorization;
}

void CLabServer::AddFile(const std::string& path, std::string bytes)
{
    std::lock_guard lock(m_mutex);
    // Replaces the pointer and leaves the old bytes alone, so a download already running finishes
    // with the content it began with.
    m_files[path] = std::make_shared<const std::string>(std::move(bytes));
}

void CLabServer::SetPublishFolder(std::filesystem::path folder)
{
    std::lock_guard lock(m_mutex);
    // An empty folder turns publishing off: PublishedFile then finds nothing, and only files added
    // in memory are served.
    m_publishFolder = std::move(folder);
}

void CLabServer::SetLogger(std::function<void(const std::string&)> logger)
{
    std::lock_guard lock(m_mutex);
    // An empty function turns logging off; requests are still recorded.
    m_logger = std::move(logger);
}

} // namespace fw
