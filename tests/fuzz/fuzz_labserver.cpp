// The sample lab server's side of HTTP: any bytes sent to it as a request get
// an answer or a closed connection, and what it stores lands in its store
// folder only, as <session>/<file name>. Its form decoder gets the bytes too.

#include <cerrno>
#include <chrono>
#include <cstring>
#include <set>

#include <arpa/inet.h>
#include <poll.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include "fuzz/fuzzcommon.h"
#include "tools/labserver.h"

namespace fs = std::filesystem;

namespace {

fw::CLabServer* g_server = nullptr;
fs::path g_root;

void CheckStoreFolder()
{
    std::error_code ec;
    const fs::path store = g_root / "store";
    for (auto it = fs::recursive_directory_iterator(g_root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec)) {
        FUZZ_CHECK(!it->is_symlink());
        const fs::path rel = it->path().lexically_relative(g_root);
        const std::string first = rel.begin()->string();
        FUZZ_CHECK(first == "store" || first == "publish");
        if (first == "store") {
            const auto depth = std::distance(rel.begin(), rel.end());
            FUZZ_CHECK(depth <= 3);
            FUZZ_CHECK(depth != 3 || it->is_regular_file());
        }
    }
}

int Connect()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    FUZZ_CHECK(fd >= 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(g_server->Port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
    return fd;
}

// What arrives until the server closes or sends nothing for quietMs.
std::string ReadAnswer(int fd, int quietMs)
{
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, quietMs);
        if (ready < 0 && errno == EINTR)
            continue;   // libFuzzer's timer signal
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    return answer;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_root = fwfuzz::CleanFolder("lab");
    fs::create_directories(g_root / "publish" / "content");
    fwfuzz::WriteFile(g_root / "publish" / "version.xml", "<version><productsurl>{server}/p.zip</productsurl></version>");
    fwfuzz::WriteFile(g_root / "publish" / "content" / "a.png", "0123456789abcdef");
    fs::create_directories(g_root / "store");
    g_server = new fw::CLabServer;
    g_server->SetPublishFolder(g_root / "publish");
    g_server->SetStoreFolder(g_root / "store");
    g_server->AddFile("/files/one.bin", std::string(100, 'x'));
    g_server->RequireBasicAuth("/private.bin", "user", "secret");
    g_server->AddFile("/private.bin", "private");
    if (!g_server->Start(0))
        std::abort();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fw::ParseFormBody(std::string_view(reinterpret_cast<const char*>(data), size));

    // The request, then its answer until the server closes or stays silent for
    // 10 ms (a kept-alive connection, a request still incomplete). Shutting
    // down our side instead would make the library drop every answer.
    const int fd = Connect();
    size_t sent = 0;
    while (sent < size) {
        const ssize_t n = ::send(fd, data + sent, size - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;   // the server may close early
        sent += static_cast<size_t>(n);
    }
    ReadAnswer(fd, 10);
    ::close(fd);

    // A request must leave the server able to answer the next one: a worker
    // stuck on the last request shows here.
    const int probe = Connect();
    const std::string request = "GET /files/one.bin HTTP/1.1\r\nConnection: close\r\n\r\n";
    FUZZ_CHECK(::send(probe, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size()));
    const std::string answer = ReadAnswer(probe, 20000);
    ::close(probe);
    FUZZ_CHECK(answer.rfind("HTTP/1.1 200", 0) == 0 && answer.ends_with("\r\n\r\n" + std::string(100, 'x')));

    CheckStoreFolder();
    g_server->ClearRecords();
    // Stored pictures are not kept from one input to the next.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(g_root / "store", ec))
        fs::remove_all(entry.path(), ec);
    return 0;
}
