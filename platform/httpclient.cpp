/*
 * Runs HTTP exchanges on one libcurl easy handle: GETs into memory or into a file that may be
 * resumed, and POSTs whose body is a row of memory pieces and open files. An exchange passes
 * through Begin, which sets up the handle, then the transfer, then Conclude, which turns curl's
 * code into a stage and an error text. GETs block inside Perform; POSTs go through Start, Continue
 * and Finish on a multi handle, so a caller can move them in slices of time. While a transfer
 * runs, libcurl's callbacks work on the Exchange and the body sink through raw pointers, so both
 * must outlive it. A cancel flag owned by the caller is looked at by the callbacks and between
 * slices.
 */
#include "platform/httpclient.h"

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <random>
#include <system_error>
#include <thread>

namespace fw {

namespace {

constexpr char kCrlf[] = "\r\n";

void InitCurlOnce()
{
    // curl_global_init is not thread-safe; every client passes through here.
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Takes four bits from each draw, so 16 digits carry 64 bits.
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

// Codes that by themselves place the failure in setting up the connection: URL, name lookup,
// connect or TLS. A timeout is not among them because it can strike in any phase; Conclude tells
// an early one by its pretransfer time of zero.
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
    // A negative fd marks a memory piece held in bytes; otherwise the content is read from fd.
    // size is what the segment adds to the announced length, and for a file it stays at the value
    // given to AddFile even if the file changes later.
    struct Segment {
        std::string bytes;
        int fd = -1;
        uint64_t size = 0;
    };
    std::vector<Segment> segments;
    size_t index = 0;
    uint64_t offset = 0;   // inside the current segment
    // Bytes handed to libcurl, which is not proof that the server got them. Conclude compares this
    // with the announced length to tell a failure while sending from one while receiving.
    uint64_t sent = 0;
    bool aborted = false;
    // Both pointers are borrowed from the client, set by Begin, and may be null.
    const std::function<void(uint64_t)>* fileSent = nullptr;
    const std::atomic<bool>* cancel = nullptr;

    Source() = default;
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    // The descriptors passed to AddFile belong to this object, so a half-built body that is
    // dropped on an error closes its files too.
    ~Source()
    {
        for (auto& s : segments)
            if (s.fd >= 0)
                ::close(s.fd);
    }

    // Neighbouring memory pieces are merged into one segment. A multipart body of one field and
    // one file thus becomes three: the field and the file's part header, the file itself, and the
    // line end with the closing boundary.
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
    // Takes over fd, which must stand at the start of the content, since Read reads on from its
    // current position.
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

    // libcurl's read callback. It fills the buffer across segment borders: with segments of 10 and
    // 5 bytes and room for 8, the first call gives 8 bytes, the second 2 + 5 = 7, and a further
    // one 0, which means the end of the body.
    static size_t Read(char* buffer, size_t size, size_t nitems, void* userdata)
    {
        auto* self = static_cast<Source*>(userdata);
        const size_t room = size * nitems;
        size_t filled = 0;
        uint64_t fileBytes = 0;
        if (self->cancel && self->cancel->load(std::memory_order_relaxed))
            return CURL_READFUNC_ABORT;
        while (filled < room && self->index < self->segments.size()) {
            Segment& seg = self->segments[self->index];
            const uint64_t left = seg.size - self->offset;
            // Moves on from a used-up segment and also passes over one that was empty from the
            // start, such as an empty file. Returning 0 for it instead would tell libcurl that the
            // whole body had ended.
            if (left == 0) {
                ++self->index;
                self->offset = 0;
                continue;
            }
            // The minimum is taken in 64 bits before narrowing, because what is left of a file may
            // not fit in size_t on a 32-bit system.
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
                fileBytes += static_cast<uint64_t>(got);
            }
        }
        // Counted once per call, after the loop, so a call that aborts adds nothing. The callback
        // gets the file bytes of this call, not a running total, and multipart headers and field
        // values are left out of it.
        self->sent += filled;
        if (fileBytes > 0 && self->fileSent && *self->fileSent)
            (*self->fileSent)(fileBytes);
        return filled;
    }
};

namespace {

// Collects an answer in memory up to limit bytes. overflow records why the write was refused,
// since curl's own code says no more than that writing failed.
struct Sink {
    std::string* body;
    uint64_t limit;
    bool overflow = false;

    static size_t Write(char* data, size_t size, size_t nmemb, void* userdata)
    {
        auto* self = static_cast<Sink*>(userdata);
        const size_t n = size * nmemb;
        // A piece that would pass the limit is refused whole, so the body keeps what fitted before
        // it. With a limit of 100, a body of exactly 100 bytes is accepted.
        if (self->body->size() + n > self->limit) {
            self->overflow = true;
            return 0;
        }
        self->body->append(data, n);
        return n;
    }
};

// Starts writeback of a file that grows and is flushed at its end, on a
// thread of its own: the disk works while the network does, the final flush
// finds little left, and the receiving thread never waits for the disk.
class WritebackThread {
public:
    // 8 MiB, the least growth worth a new notice. Starting at 0, calls at 3 and 6 MiB do nothing,
    // the one at 9 MiB starts writeback, and the next has to reach 17 MiB.
    static constexpr uint64_t kStep = 8ull << 20;

    WritebackThread(int fd, uint64_t from) : m_fd(fd), m_told(from), m_written(from), m_flushed(from) {}
    WritebackThread(const WritebackThread&) = delete;
    WritebackThread& operator=(const WritebackThread&) = delete;
    // Stopping wins over a range still waiting, which is simply dropped: the caller's final flush
    // covers it. The flag is set under the mutex so the thread cannot miss it between testing its
    // condition and going to sleep.
    ~WritebackThread()
    {
        {
            std::lock_guard lock(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        if (m_thread.joinable())
            m_thread.join();
    }

    // The file now holds everything before offset.
    void Written(uint64_t offset)
    {
        if (offset - m_told < kStep)
            return;
        m_told = offset;
        // The thread is made at the first full step, so a small file costs none. The flag is set
        // before the attempt, so a failure to create the thread is not tried again at each step.
        if (!m_started) {
            m_started = true;
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
            }
        }
        // Without a thread nothing else touches m_flushed, so it is used here without the lock.
        if (!m_thread.joinable()) {
            Start(m_flushed, offset);   // no thread: start it here
            m_flushed = offset;
            return;
        }
        {
            std::lock_guard lock(m_mutex);
            m_written = offset;
        }
        m_wake.notify_one();
    }

private:
    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_wake.wait(lock, [&] { return m_stop || m_written > m_flushed; });
            if (m_stop)
                return;
            // The range is copied and the lock released for the system call, so that Written does
            // not wait for the disk. Notices that arrive meanwhile merge: if 16 and 24 MiB are
            // reported while 0 to 8 is being started, the next round takes 8 to 24.
            const uint64_t from = m_flushed, to = m_written;
            lock.unlock();
            Start(from, to);
            lock.lock();
            m_flushed = to;
        }
    }

    // Asks the kernel to begin writing the dirty pages of the range without waiting for them to
    // reach the disk. The result is ignored because this is just a head start; durability comes
    // from the fdatasync in GetToFile. Outside Linux it does nothing.
    void Start(uint64_t from, uint64_t to)
    {
#ifdef __linux__
        ::sync_file_range(m_fd, static_cast<off_t>(from), static_cast<off_t>(to - from), SYNC_FILE_RANGE_WRITE);
#else
        (void)from;
        (void)to;
#endif
    }

    // Borrowed: the owner closes it, and must do so after this object is gone.
    const int m_fd;
    uint64_t m_told;          // writer's side only
    bool m_started = false;   // writer's side only
    std::mutex m_mutex;
    std::condition_variable m_wake;
    uint64_t m_written;
    // Where writeback was last started up to, which does not mean that those bytes are on the
    // disk.
    uint64_t m_flushed;
    bool m_stop = false;
    std::thread m_thread;
};

} // namespace

// The answer of a GET into a file: headers of the last response decide where
// its body goes, and whether it may go anywhere at all.
struct CHttpClient::FileSink {
    // Descriptor and pointers are borrowed from GetToFile, which closes the file after the
    // transfer. errorBody is the result's body and takes the text of an answer that does not
    // belong in the file, up to limit bytes.
    int fd = -1;
    const HttpFileRequest* request = nullptr;
    HttpFileAnswer* answer = nullptr;
    std::string* errorBody = nullptr;
    uint64_t limit = 0;

    // Headers of the response now being read. Header clears them at each status line, so Decide
    // sees those of the last response and not those of a redirect before it.
    long status = 0;
    int64_t contentLength = -1;
    std::string contentRange;
    std::string etag;
    std::string lastModified;

    bool decided = false;
    bool toFile = false;
    // UINT64_MAX means that no length was announced, and the check for a short body is then
    // skipped.
    uint64_t expected = UINT64_MAX;   // body bytes the answer announced
    uint64_t received = 0;
    bool protocolError = false;
    bool fileError = false;
    bool overflow = false;
    std::string problem;
    uint64_t writtenTo = 0;   // file offset after the last write
    std::unique_ptr<WritebackThread> writeback;   // with request->sync, once the body goes to the file
    const std::atomic<bool>* cancel = nullptr;
    std::chrono::steady_clock::time_point start;   // when the body's headers were in

    // Blanks are removed at both ends, line breaks at the end alone, because libcurl hands over a
    // header line together with its line ending.
    static std::string Trim(std::string_view v)
    {
        size_t b = 0, e = v.size();
        while (b < e && (v[b] == ' ' || v[b] == '\t'))
            ++b;
        while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t' || v[e - 1] == '\r' || v[e - 1] == '\n'))
            --e;
        return std::string(v.substr(b, e - b));
    }

    // Digits only, with no sign or blank. The limit of 19 digits rules out overflow:
    // 9999999999999999999 still fits in 64 bits, while some 20-digit numbers do not. On failure
    // value may have been changed already.
    static bool ParseUnsigned(std::string_view text, uint64_t& value)
    {
        if (text.empty() || text.size() > 19)
            return false;
        value = 0;
        for (char c : text) {
            if (c < '0' || c > '9')
                return false;
            value = value * 10 + static_cast<uint64_t>(c - '0');
        }
        return true;
    }

    // libcurl calls this once per complete header line, which is not null-terminated. It returns n
    // even for lines it does not understand, since any other count would end the transfer.
    static size_t Header(char* data, size_t size, size_t nitems, void* userdata)
    {
        auto* self = static_cast<FileSink*>(userdata);
        const size_t n = size * nitems;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            // A new response (after a redirect or a 100): forget the one before.
            self->status = 0;
            self->contentLength = -1;
            self->contentRange.clear();
            self->etag.clear();
            self->lastModified.clear();
            // In "HTTP/1.1 206 Partial Content" the blank is at 8, so the code is the three
            // characters from 9, "206"; "HTTP/2 200" works alike. If they are not three digits,
            // the status stays 0 and the body is kept out of the file.
            const size_t sp = line.find(' ');
            if (sp != std::string_view::npos) {
                uint64_t code = 0;
                if (ParseUnsigned(line.substr(sp + 1, 3), code))
                    self->status = static_cast<long>(code);
            }
            return n;
        }
        const size_t colon = line.find(':');
        if (colon == std::string_view::npos)
            return n;
        std::string name(line.substr(0, colon));
        for (char& c : name)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        const std::string value = Trim(line.substr(colon + 1));
        if (name == "content-length") {
            // A length that cannot be read leaves contentLength as it was, -1 for unknown unless
            // an earlier line set it.
            uint64_t v = 0;
            if (ParseUnsigned(value, v) && v <= static_cast<uint64_t>(INT64_MAX))
                self->contentLength = static_cast<int64_t>(v);
        } else if (name == "content-range") {
            self->contentRange = value;
        } else if (name == "etag") {
            self->etag = value;
        } else if (name == "last-modified") {
            self->lastModified = value;
        }
        return n;
    }

    // Returns false so that Decide can fail in one statement; Write then returns 0, which makes
    // libcurl stop.
    bool Fail(std::string text)
    {
        protocolError = true;
        problem = std::move(text);
        return false;
    }

    // "bytes first-last/total" (total may be "*").
    bool ParseContentRange(uint64_t& first, uint64_t& last, int64_t& total) const
    {
        std::string_view v = contentRange;
        if (!v.starts_with("bytes "))
            return false;
        v.remove_prefix(6);
        const size_t dash = v.find('-');
        const size_t slash = v.find('/');
        if (dash == std::string_view::npos || slash == std::string_view::npos || slash < dash)
            return false;
        if (!ParseUnsigned(Trim(v.substr(0, dash)), first) ||
            !ParseUnsigned(Trim(v.substr(dash + 1, slash - dash - 1)), last) || last < first)
            return false;
        const std::string t = Trim(v.substr(slash + 1));
        total = -1;
        if (t != "*") {
            uint64_t tv = 0;
            if (!ParseUnsigned(t, tv) || tv <= last || tv > static_cast<uint64_t>(INT64_MAX))
                return false;
            total = static_cast<int64_t>(tv);
        }
        return true;
    }

    // Runs once per exchange, at the first body byte, or from GetToFile when no body came. Nothing
    // of the answer is written to the file before this has checked the status and range and set
    // the position.
    bool Decide()
    {
        decided = true;
        answer->status = status;
        answer->etag = etag;
        answer->lastModified = lastModified;
        if (status == 206) {
            if (request->resumeFrom == 0)
                return Fail("206 answer to a request without a range");
            uint64_t first = 0, last = 0;
            int64_t total = -1;
            if (!ParseContentRange(first, last, total))
                return Fail("206 answer without a usable Content-Range");
            // The kept part ends at resumeFrom, so bytes from any other position would leave a gap
            // or overwrite good data.
            if (first != request->resumeFrom)
                return Fail("206 answer for another range than the one asked for");
            // Both ends of the range are included: 100-199 is 100 bytes.
            expected = last - first + 1;
            if (contentLength >= 0 && static_cast<uint64_t>(contentLength) != expected)
                return Fail("206 answer whose length disagrees with its range");
            answer->resumed = true;
            answer->totalSize = total;
            Announce(total);
            toFile = true;
            return SeekTo(request->resumeFrom);
        }
        // On a resume this means that the server did not honour the range, or that the If-Range
        // validator no longer matched.
        if (status == 200) {
            // The whole body again: whatever was kept goes. An empty file is
            // not truncated, which would make some file systems flush it on close.
            if (request->resumeFrom > 0 && ::ftruncate(fd, 0) != 0) {
                fileError = true;
                problem = "cannot truncate the file";
                return false;
            }
            expected = contentLength >= 0 ? static_cast<uint64_t>(contentLength) : UINT64_MAX;
            answer->totalSize = contentLength;
            Announce(contentLength);
            toFile = true;
            return SeekTo(0);
        }
        // Any other status, such as 404 or 416, is still an answer and not a failure here. Its
        // body goes to errorBody, the file keeps its content, and the caller learns the outcome
        // from the status.
        toFile = false;
        return true;
    }

    // total is -1 when the answer does not tell it. The clock for the rate limit starts here, so
    // time spent connecting or on redirects earns no allowance.
    void Announce(int64_t total)
    {
        start = std::chrono::steady_clock::now();
        if (request->announcedTotal)
            request->announcedTotal->store(total);
    }

    // Sleeps until the bytes received before this piece fit the limit; a
    // raised cancel flag ends the sleep.
    void Throttle(uint64_t before)
    {
        // The limit is an average since the start of this body, not counting bytes kept from an
        // earlier run. At 100 bytes per ms, with 5000 bytes received after 20 ms, 2000 were
        // allowed, so it sleeps until ms 50. Because this blocks the write callback, libcurl reads
        // nothing from the socket meanwhile.
        const double limit = request->maxBytesPerMs;
        if (limit <= 0 || before == 0)
            return;
        using namespace std::chrono;
        // Compared without dividing: pieces that all land within the first
        // millisecond are limited as well.
        const auto elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
        if (static_cast<double>(before) <= limit * static_cast<double>(elapsed))
            return;
        const auto until = start + milliseconds(static_cast<int64_t>(static_cast<double>(before) / limit));
        while (steady_clock::now() < until) {
            if (cancel && cancel->load(std::memory_order_relaxed))
                return;
            std::this_thread::sleep_for(std::min<steady_clock::duration>(until - steady_clock::now(),
                                                                         milliseconds(50)));
        }
    }

    // The file is not open for appending, so the position has to be set explicitly. writtenTo and
    // the writeback start from the same offset, so both count in file positions and not in bytes
    // of this answer.
    bool SeekTo(uint64_t offset)
    {
        if (::lseek(fd, static_cast<off_t>(offset), SEEK_SET) < 0) {
            fileError = true;
            problem = "cannot seek in the file";
            return false;
        }
        writtenTo = offset;
        if (request->sync)
            writeback = std::make_unique<WritebackThread>(fd, offset);
        return true;
    }

    // libcurl's write callback. Returning 0 for a piece ends the transfer with a plain write
    // error; the flag and text set beforehand let GetToFile and Conclude report the real reason.
    static size_t Write(char* data, size_t size, size_t nmemb, void* userdata)
    {
        auto* self = static_cast<FileSink*>(userdata);
        const size_t n = size * nmemb;
        if (!self->decided && !self->Decide())
            return 0;
        if (!self->toFile) {
            if (self->errorBody->size() + n > self->limit) {
                self->overflow = true;
                return 0;
            }
            self->errorBody->append(data, n);
            return n;
        }
        // Checked before writing, so no surplus byte reaches the file. A chunked 206 has no
        // Content-Length for libcurl to enforce, and its range is then the only bound.
        if (self->received + n > self->expected)
        {
            self->Fail("more body than announced");
            return 0;
        }
        size_t done = 0;
        // write may take less than it was given, so the rest is offered again.
        while (done < n) {
            const ssize_t w = ::write(self->fd, data + done, n - done);
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                self->fileError = true;
                self->problem = std::string("cannot write the file: ") + std::strerror(errno);
                return 0;
            }
            done += static_cast<size_t>(w);
        }
        // The rate limit looks at the bytes before this piece, so the first piece never waits.
        // Progress is stored before the sleep, and it is a position in the file: resuming at 1000
        // and receiving 200 stores 1200.
        const uint64_t before = self->received;
        self->received += n;
        self->writtenTo += n;
        if (self->writeback)
            self->writeback->Written(self->writtenTo);
        if (self->request->fileBytes)
            self->request->fileBytes->store(static_cast<int64_t>(self->writtenTo));
        self->Throttle(before);
        return n;
    }
};

// When a raised cancel flag ends the exchange: at once while the request's
// body is still going out, and once it went out whole only after the grace
// for its answer (the server may be acting on it).
struct CHttpClient::CancelState {
    const std::atomic<bool>* flag = nullptr;
    bool post = false;
    uint64_t length = 0;   // the request body's
    long graceMs = 0;
    bool graceStarted = false;
    std::chrono::steady_clock::time_point deadline;

    // With a body of 1000 bytes and a grace of 5000 ms, a cancel seen at 400 uploaded bytes is due
    // at once. Seen at 1000, it sets the deadline 5000 ms ahead and is due from then on. The grace
    // runs from the first call that finds the flag raised and the body out, not from the moment
    // the flag was raised.
    bool Due(uint64_t uploaded)
    {
        if (!flag || !flag->load(std::memory_order_relaxed))
            return false;
        if (!post || graceMs <= 0 || uploaded < length)
            return true;
        const auto now = std::chrono::steady_clock::now();
        if (!graceStarted) {
            graceStarted = true;
            deadline = now + std::chrono::milliseconds(graceMs);
        }
        return now >= deadline;
    }

    // libcurl's progress callback; a result other than 0 ends the transfer as
    // CURLE_ABORTED_BY_CALLBACK. A negative count is raised to 0, because as an unsigned number it
    // would look like a finished upload.
    static int Check(void* clientp, curl_off_t, curl_off_t, curl_off_t, curl_off_t ulnow)
    {
        return static_cast<CancelState*>(clientp)->Due(static_cast<uint64_t>(std::max<curl_off_t>(ulnow, 0))) ? 1 : 0;
    }
};

// One exchange from its set-up to its result: what libcurl points at while
// it runs lives here.
struct CHttpClient::Exchange {
    HttpResult result;
    // Holds the body of a POST made by Start, which outlasts the call that built it. Begin and
    // Conclude use the plain pointer source, which is null for a GET.
    std::unique_ptr<Source> ownedSource;
    Source* source = nullptr;
    uint64_t length = 0;
    FileSink* fileSink = nullptr;
    curl_slist* headers = nullptr;
    std::string noProxy;
    // libcurl keeps the address of this buffer and of the header list rather than copies, so both
    // must stay until Conclude detaches them.
    char errorText[CURL_ERROR_SIZE] = {};
    // Points at result.body of this same object, one reason why an Exchange must not be copied or
    // moved.
    Sink sink {nullptr, 0};
    CancelState cancel;
    CURLcode code = CURLE_OK;
    bool ended = false;       // libcurl is done with it (or it never began)
    bool concluded = false;   // result is final: it failed before any traffic
    // The easy handle is attached to the multi handle and has to be removed before it can serve
    // another exchange.
    bool inMulti = false;

    Exchange() = default;
    Exchange(const Exchange&) = delete;
    Exchange& operator=(const Exchange&) = delete;
    // Covers an exchange that ends without Conclude, which otherwise frees the list and clears the
    // pointer.
    ~Exchange() { curl_slist_free_all(headers); }
};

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

// The handle may be null; a constructor has no result to say so, and Begin reports it at the first
// exchange.
CHttpClient::CHttpClient()
{
    InitCurlOnce();
    m_curl = curl_easy_init();
}

CHttpClient::~CHttpClient()
{
    m_exchange.reset();
    if (m_multi) {
        if (m_curl)
            curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_curl));
        curl_multi_cleanup(static_cast<CURLM*>(m_multi));
    }
    if (m_curl)
        curl_easy_cleanup(static_cast<CURL*>(m_curl));
}

// A line break would let one line add further headers, and a line without a name is no header;
// both are refused and leave the list unchanged. Accepted lines are used by Begin for every
// exchange while they are in the list.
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

// Takes effect when both values are above 0: a transfer slower than lowSpeedBytes per second for
// lowSpeedSeconds then ends as a timeout.
void CHttpClient::SetLowSpeedLimit(long lowSpeedBytes, long lowSpeedSeconds)
{
    m_lowSpeedBytes = lowSpeedBytes;
    m_lowSpeedSeconds = lowSpeedSeconds;
}

HttpResult CHttpClient::Get(const std::string& url)
{
    return Perform(url, false, nullptr, 0, {});
}

// Continues file from request.resumeFrom, or fetches it whole when that is 0. The URL is checked
// before the file is opened, so a bad one creates no file.
HttpResult CHttpClient::GetToFile(const std::string& url, const std::filesystem::path& file,
                                  const HttpFileRequest& request, HttpFileAnswer& answer)
{
    answer = HttpFileAnswer();
    HttpResult result;
    if (!IsHttpUrl(url)) {
        result.stage = HttpStage::Url;
        return result;
    }
    // There is no O_TRUNC, since a resume needs the bytes already there. O_NOFOLLOW refuses a
    // symbolic link as the last part of the path.
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    struct stat st {};
    // The file has to end exactly at the resume point. For resumeFrom 100, a file of 80 bytes is
    // refused because of the gap, one of 150 is cut to 100, and one of 100 is taken as it is.
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<uint64_t>(st.st_size) < request.resumeFrom ||
        (static_cast<uint64_t>(st.st_size) > request.resumeFrom &&
         ::ftruncate(fd, static_cast<off_t>(request.resumeFrom)) != 0)) {
        if (fd >= 0) {
            answer.fileSize = static_cast<uint64_t>(st.st_size);
            ::close(fd);
        }
        result.stage = HttpStage::File;
        result.error = "cannot open " + file.string() + " at the resume point";
        return result;
    }
    answer.fileSize = request.resumeFrom;

    FileSink sink;
    sink.fd = fd;
    sink.request = &request;
    sink.answer = &answer;
    sink.errorBody = &result.body;
    sink.limit = m_maxAnswerBytes;
    sink.cancel = m_cancel;
    std::vector<std::string> extra;
    // With If-Range the server sends the rest only if its file still matches the validator, and
    // otherwise the whole body with 200, which Decide writes from the start. This keeps halves of
    // two different files from being joined.
    if (request.resumeFrom > 0 && !request.ifRange.empty() &&
        request.ifRange.find_first_of("\r\n") == std::string::npos)
        extra.push_back("If-Range: " + request.ifRange);
    result = Perform(url, false, nullptr, 0, extra, &sink);
    sink.writeback.reset();   // its thread is done with fd before the flush and the close

    // An answer without a body never reaches Write, so it is judged here. An empty 200 to a
    // resume, for example, still has to clear the old content.
    if (result.stage == HttpStage::None && !sink.decided && !sink.Decide() && !sink.fileError)
        result.stage = HttpStage::Protocol;
    // The sink's reason replaces curl's, which would name just the refused write that the sink
    // itself caused. A short body is checked last, and only if nothing else failed; it matters
    // where the length is known from Content-Range alone.
    if (sink.protocolError) {
        result.stage = HttpStage::Protocol;
        result.error = sink.problem;
    } else if (sink.fileError) {
        result.stage = HttpStage::File;
        result.error = sink.problem;
    } else if (result.stage == HttpStage::None && sink.toFile && sink.expected != UINT64_MAX &&
               sink.received != sink.expected) {
        result.stage = HttpStage::Receive;
        result.error = "the answer ended before its announced length";
    }
    if (result.stage == HttpStage::None && sink.toFile && request.sync && ::fdatasync(fd) != 0) {
        result.stage = HttpStage::File;
        result.error = "cannot flush the file";
    }
    // Read after a failure as well, so the caller learns how much the file really holds.
    if (::fstat(fd, &st) == 0)
        answer.fileSize = static_cast<uint64_t>(st.st_size);
    // Some file systems report a failed write as late as close, so its result counts too, unless
    // an earlier failure is already recorded.
    if (::close(fd) != 0 && result.stage == HttpStage::None) {
        result.stage = HttpStage::File;
        result.error = "cannot close the file";
    }
    return result;
}

// The blocking form: with a deadline that never comes, Continue returns once the exchange has
// ended.
HttpResult CHttpClient::PostBody(const std::string& url, std::string_view body, const std::string& contentType)
{
    StartPostBody(url, body, contentType);
    Continue(std::chrono::steady_clock::time_point::max());
    return Finish();
}

void CHttpClient::StartPostBody(const std::string& url, std::string_view body, const std::string& contentType)
{
    auto source = std::make_unique<Source>();
    // The body is copied, so the caller's text may go away while the exchange runs. Without a
    // content type, libcurl sends its default for a POST, application/x-www-form-urlencoded.
    source->AddBytes(std::string(body));
    std::vector<std::string> extra;
    if (!contentType.empty())
        extra.push_back("Content-Type: " + contentType);
    Start(url, std::move(source), extra);
}

HttpResult CHttpClient::PostForm(const std::string& url,
                                 const std::vector<std::pair<std::string, std::string>>& fields)
{
    std::string body;
    for (const auto& [name, value] : fields) {
        // Testing for an empty body is enough to place the separators, because even a pair with
        // empty name and value adds "=". The pair "a b" and "x&y" becomes a%20b=x%26y.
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
    StartPostMultipart(url, parts, std::move(boundary));
    Continue(std::chrono::steady_clock::time_point::max());
    return Finish();
}

// Opens all files and fixes their sizes before any traffic, so a missing file fails the call
// without a byte sent.
void CHttpClient::StartPostMultipart(const std::string& url, const std::vector<HttpFormPart>& parts,
                                     std::string boundary)
{
    // Puts the failure into an exchange that is already concluded: Continue then returns true, and
    // Finish hands the result out like any other.
    auto failed = [&](HttpStage stage, std::string error) {
        m_exchange.reset();
        m_exchange = std::make_unique<Exchange>();
        m_exchange->result.stage = stage;
        m_exchange->result.error = std::move(error);
        m_exchange->ended = m_exchange->concluded = true;
    };
    if (!IsHttpUrl(url)) {
        failed(HttpStage::Url, {});
        return;
    }
    if (boundary.empty())
        boundary = "------------------------" + RandomHex(16);
    // A boundary inside a field would end the part early; lengthen it until it is not.
    auto clashes = [&] {
        return std::any_of(parts.begin(), parts.end(), [&](const HttpFormPart& p) {
            return !p.isFile && p.value.find(boundary) != std::string::npos;
        });
    };
    // A longer boundary contains the shorter one, so a value that was free of the old one is free
    // of the new one too, and each round can only remove clashes.
    while (clashes())
        boundary += RandomHex(8);

    auto source = std::make_unique<Source>();
    for (const HttpFormPart& part : parts) {
        source->AddBytes(MultipartPartHeader(part, boundary));
        if (part.isFile) {
            // Inside a folder the path must be a bare name, opened relative to the folder's
            // descriptor and not through a link. O_NONBLOCK keeps the open from hanging on a pipe,
            // which the check for a regular file then refuses. A link count other than 1 is
            // refused as well, since such a file has another name that may lie elsewhere.
            const bool inFolder = part.folderFd >= 0;
            int fd = inFolder
                         ? (part.path.has_parent_path()
                                ? -1
                                : ::openat(part.folderFd, part.path.c_str(),
                                           O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK))
                         : ::open(part.path.c_str(), O_RDONLY | O_CLOEXEC | (part.followLinks ? 0 : O_NOFOLLOW));
            struct stat st {};
            if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || (inFolder && st.st_nlink != 1)) {
                if (fd >= 0)
                    ::close(fd);
                failed(HttpStage::File, "cannot open " + part.path.string());
                return;
            }
            source->AddFile(fd, static_cast<uint64_t>(st.st_size));
        } else {
            source->AddBytes(part.value);
        }
        // This line end belongs to the boundary that follows, not to the part's content, so a file
        // that ends without one is still received unchanged.
        source->AddBytes(kCrlf);
    }
    source->AddBytes(MultipartClosing(boundary));
    Start(url, std::move(source), {"Content-Type: multipart/form-data; boundary=" + boundary});
}

// Sets the POST up and normally sends nothing yet: Continue moves the traffic. If there is no
// usable multi handle, the whole exchange runs inside this call, and Continue then finds it ended.
void CHttpClient::Start(const std::string& url, std::unique_ptr<Source> source,
                        const std::vector<std::string>& extraHeaders)
{
    if (m_exchange && m_exchange->inMulti)
        Finish();   // one exchange at a time: one left running is given up
    m_exchange.reset();
    m_exchange = std::make_unique<Exchange>();
    Exchange& x = *m_exchange;
    x.length = source->Length();
    x.ownedSource = std::move(source);
    x.source = x.ownedSource.get();
    x.sink = Sink {&x.result.body, m_maxAnswerBytes};
    // A failure here happened before any traffic, so the result is final and Finish returns it
    // without asking curl.
    if (!Begin(x, url, true, extraHeaders)) {
        x.ended = x.concluded = true;
        return;
    }
    if (!m_multi)
        m_multi = curl_multi_init();
    if (!m_multi || curl_multi_add_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_curl)) != CURLM_OK) {
        // No multi handle to be had: the exchange runs whole at its first slice.
        x.code = curl_easy_perform(static_cast<CURL*>(m_curl));
        x.ended = true;
        return;
    }
    x.inMulti = true;
}

// Returns true once the exchange has ended, or when there is none, and false when the time is up
// and it is still running. Each call on a running exchange works at least once, even if until has
// already passed.
bool CHttpClient::Continue(std::chrono::steady_clock::time_point until)
{
    if (!m_exchange || m_exchange->ended)
        return true;
    Exchange& x = *m_exchange;
    auto* multi = static_cast<CURLM*>(m_multi);
    // Detaches the easy handle so that Conclude and later exchanges can use it. The code comes in
    // by value because curl's message does not survive the removal.
    const auto end = [&](CURLcode code) {
        curl_multi_remove_handle(multi, static_cast<CURL*>(m_curl));
        x.inMulti = false;
        x.code = code;
        x.ended = true;
        return true;
    };
    for (;;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK)
            return end(CURLE_RECV_ERROR);
        int queued = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
            if (msg->msg == CURLMSG_DONE)
                return end(msg->data.result);
        // The cancel ends it between two looks as well as inside libcurl's callbacks.
        curl_off_t uploaded = 0;
        // If the uploaded count cannot be had, a raised flag ends the exchange without any grace.
        if (x.cancel.flag && x.cancel.flag->load() &&
            (curl_easy_getinfo(static_cast<CURL*>(m_curl), CURLINFO_SIZE_UPLOAD_T, &uploaded) != CURLE_OK ||
             x.cancel.Due(static_cast<uint64_t>(std::max<curl_off_t>(uploaded, 0)))))
            return end(CURLE_ABORTED_BY_CALLBACK);
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            return false;
        // libcurl shortens the wait to its own timers; the cap keeps a raised
        // cancel flag from waiting for a silent peer.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now).count();
        // With 40 ms left it waits at most 40, with 5 s left at most 100. Less than a millisecond
        // counts as 1, so the loop does not spin.
        curl_multi_poll(multi, nullptr, 0, static_cast<int>(std::clamp<int64_t>(left, 1, 100)), nullptr);
    }
}

// Hands the result out once and drops the exchange; a second call returns an empty result.
HttpResult CHttpClient::Finish()
{
    if (!m_exchange)
        return HttpResult();
    Exchange& x = *m_exchange;
    if (!x.ended) {
        // Given up before it ended: as a cancel would end it.
        curl_multi_remove_handle(static_cast<CURLM*>(m_multi), static_cast<CURL*>(m_curl));
        x.inMulti = false;
        x.code = CURLE_ABORTED_BY_CALLBACK;
        x.ended = true;
    }
    HttpResult result = x.concluded ? std::move(x.result) : Conclude(x);
    m_exchange.reset();
    return result;
}

HttpResult CHttpClient::Perform(const std::string& url, bool post, Source* source, uint64_t length,
                                const std::vector<std::string>& extraHeaders, FileSink* fileSink)
{
    Exchange x;
    x.source = source;
    x.length = length;
    x.fileSink = fileSink;
    x.sink = Sink {&x.result.body, m_maxAnswerBytes};
    if (!Begin(x, url, post, extraHeaders))
        return std::move(x.result);
    x.code = curl_easy_perform(static_cast<CURL*>(m_curl));
    return Conclude(x);
}

// Sets every option anew and returns false, with the stage filled in, if the exchange cannot
// begin. libcurl copies string options, so locals such as the range text may go out of scope.
bool CHttpClient::Begin(Exchange& x, const std::string& url, bool post, const std::vector<std::string>& extraHeaders)
{
    HttpResult& result = x.result;
    if (!IsHttpUrl(url)) {
        result.stage = HttpStage::Url;
        return false;
    }
    CURL* curl = static_cast<CURL*>(m_curl);
    if (!curl) {
        result.stage = HttpStage::Connect;
        result.error = "no curl handle";
        return false;
    }
    // Drops the options of the exchange before, such as its method, range or credentials, but
    // keeps open connections for reuse.
    curl_easy_reset(curl);

    for (const auto& h : m_headers)
        x.headers = curl_slist_append(x.headers, h.c_str());
    for (const auto& h : extraHeaders)
        x.headers = curl_slist_append(x.headers, h.c_str());
    curl_slist* headers = x.headers;

    x.noProxy = NoProxyList();
    const std::string& noProxy = x.noProxy;
    char* errorText = x.errorText;
    Sink& sink = x.sink;
    FileSink* fileSink = x.fileSink;
    Source* source = x.source;
    const uint64_t length = x.length;

    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Keeps libcurl from using signals for its timeouts, which would be unsound in a program with
    // several threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!m_caFile.empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, m_caFile.c_str());
    const HttpFileRequest* fileRequest = fileSink ? fileSink->request : nullptr;
    const HttpProxyMode proxyMode = fileRequest ? fileRequest->proxyMode : HttpProxyMode::Environment;
    if (proxyMode == HttpProxyMode::Direct) {
        // An empty proxy name switches proxies off, including one named by the environment;
        // leaving the option unset would not.
        curl_easy_setopt(curl, CURLOPT_PROXY, "");
    } else if (proxyMode == HttpProxyMode::Named) {
        // The caller chose this proxy: loopback goes through it as well.
        curl_easy_setopt(curl, CURLOPT_PROXY, fileRequest->proxy.c_str());
        // Set to empty and not left alone, or libcurl would take the list from the environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    } else {
        curl_easy_setopt(curl, CURLOPT_NOPROXY, noProxy.c_str());
    }
    if (fileRequest && !fileRequest->user.empty()) {
        // Sent only when the server asks, and never to another host after a redirect.
        curl_easy_setopt(curl, CURLOPT_USERNAME, fileRequest->user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, fileRequest->password.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_ANY));
    }
    if (fileRequest && !fileRequest->proxyUser.empty()) {
        curl_easy_setopt(curl, CURLOPT_PROXYUSERNAME, fileRequest->proxyUser.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, fileRequest->proxyPassword.c_str());
        curl_easy_setopt(curl, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    }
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
    if (fileSink) {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &FileSink::Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, fileSink);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &FileSink::Header);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, fileSink);
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 256L * 1024L);
        if (fileSink->request->resumeFrom > 0) {
            // An open range: resuming at 500 asks for "500-", everything from byte 500 to the end.
            const std::string range = std::to_string(fileSink->request->resumeFrom) + "-";
            curl_easy_setopt(curl, CURLOPT_RANGE, range.c_str());
        }
    } else {
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Sink::Write);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
    }
    if (m_cancel) {
        x.cancel = CancelState();
        x.cancel.flag = m_cancel;
        // The grace for an answer applies only to a request with a body; a cancelled GET ends at
        // once.
        x.cancel.post = post && source;
        x.cancel.length = length;
        x.cancel.graceMs = m_cancelGraceMs;
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &CancelState::Check);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &x.cancel);
        // libcurl calls the progress callback only while this option is 0.
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    }
    // A POST does not follow redirects, so a 3xx answer reaches the caller as its status; a GET
    // follows up to five, within http and https. The announced length makes libcurl send a
    // Content-Length, which the bytes from Source::Read then have to match.
    if (post) {
        if (source) {
            source->fileSent = &m_fileSent;
            source->cancel = m_cancel;
        }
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

    return true;
}

// Needs the handle as the transfer left it, before another Begin resets it. An HTTP error status
// such as 404 is no failure here: the exchange succeeded and status tells the rest.
HttpResult CHttpClient::Conclude(Exchange& x)
{
    CURL* curl = static_cast<CURL*>(m_curl);
    HttpResult& result = x.result;
    const CURLcode code = x.code;
    const char* errorText = x.errorText;
    const Sink& sink = x.sink;
    FileSink* fileSink = x.fileSink;
    Source* source = x.source;
    const uint64_t length = x.length;
    const HttpFileRequest* fileRequest = fileSink ? fileSink->request : nullptr;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_off_t pretransfer = 0;
    curl_easy_getinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransfer);
    // The handle still points at the header list and the error buffer, which end with this
    // exchange, so it is detached before the list is freed.
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, nullptr);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, nullptr);
    if (fileRequest) {
        // The handle keeps no copy of a secret between exchanges.
        curl_easy_setopt(curl, CURLOPT_PASSWORD, nullptr);
        curl_easy_setopt(curl, CURLOPT_PROXYPASSWORD, nullptr);
    }
    curl_slist_free_all(x.headers);
    x.headers = nullptr;

    result.curlCode = code;
    result.bodyBytesSent = source ? source->sent : 0;
    if (code == CURLE_OK) {
        result.status = status;
        return std::move(result);
    }
    // curl may leave the buffer empty, so its general text for the code stands in. The causes
    // known here then replace it, because curl would report them as a bare write error or abort.
    result.error = errorText[0] ? errorText : curl_easy_strerror(code);
    if (sink.overflow || (fileSink && fileSink->overflow))
        result.error = "the answer is longer than " + std::to_string(m_maxAnswerBytes) + " bytes";
    else if (source && source->aborted)
        result.error = "a file changed its size while it was sent";
    else if (m_cancel && m_cancel->load())
        result.error = "cancelled";
    // The order matters. An ending caused on this side is Abort, whatever phase it hit; a
    // pretransfer time of 0 means the connection was never ready, as with a timeout while
    // connecting. After that, 600 of 1000 bytes handed over means Send, and all 1000 means
    // Receive, where the server may already have acted on the request.
    if ((source && source->aborted) || sink.overflow || (fileSink && fileSink->overflow) ||
        code == CURLE_ABORTED_BY_CALLBACK)
        result.stage = HttpStage::Abort;
    else if (IsConnectFailure(code) || pretransfer == 0)
        result.stage = HttpStage::Connect;
    else if (source && source->sent < length)
        result.stage = HttpStage::Send;
    else
        result.stage = HttpStage::Receive;
    return std::move(result);
}

// Uses libcurl's own parser, so the check reads a URL as the transfer will. A text without a
// scheme, such as "example.com/a", is refused because no default scheme is allowed for.
bool IsHttpUrl(const std::string& url)
{
    // Can be called before any client exists, so it sees to the global set-up itself.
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

// Works on bytes, so a UTF-8 "é" becomes %C3%A9, and a blank becomes %20, not "+". Characters in
// keep stay as they are, for example "/" in a path. "%" is encoded unless kept, so text that is
// already encoded would be encoded twice: %20 turns into %2520.
std::string UrlEncode(std::string_view text, std::string_view keep)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    // Unsigned, because a negative char would give a negative index into hex.
    for (unsigned char c : text) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
            c == '.' || c == '_' || c == '~' || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 15]);
        }
    }
    return out;
}

// Encodes what would break out of a quoted header value: the quote that ends it and the line
// breaks that end the header. "%" is left alone, so the result cannot be decoded without doubt:
// a"b and a%22b both give a%22b.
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

// For the field a and boundary B this gives the line --B, the line Content-Disposition: form-data;
// name="a" and an empty line, after which the caller adds the value and a line end. A file gets
// its name and, if known, its type before the empty line.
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

// The two dashes after the boundary mark the end of the body; with boundary B the line is --B--.
std::string MultipartClosing(std::string_view boundary)
{
    std::string out = "--";
    out += boundary;
    out += "--";
    out += kCrlf;
    return out;
}

} // namespace fw
