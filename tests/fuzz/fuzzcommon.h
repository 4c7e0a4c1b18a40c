#pragma once
// Shared pieces of the fuzz targets: one private temporary folder per
// process (the platform's locations point into it), file helpers for parsers
// that only read from a path, and a check that stops the run with a message.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

namespace fwfuzz {

// Stops the run: libFuzzer keeps the input as a crash.
#define FUZZ_CHECK(cond)                                                                    \
    do {                                                                                    \
        if (!(cond)) {                                                                      \
            std::fprintf(stderr, "%s:%d: fuzz check failed: %s\n", __FILE__, __LINE__, #cond); \
            std::abort();                                                                   \
        }                                                                                   \
    } while (0)

inline void RemoveTempFolder();

// The process's own folder, made once and removed at exit. Every location the
// platform layer hands out (configuration, data, runtime) points inside it.
inline const std::filesystem::path& TempFolder()
{
    static const std::filesystem::path folder = [] {
        // A memory file system when there is one: targets write (and sync) files for every input.
        std::error_code ec;
        const std::filesystem::path base =
            ::access("/dev/shm", W_OK) == 0 ? std::filesystem::path("/dev/shm") : std::filesystem::temp_directory_path(ec);
        std::string tmpl = (base / "fwfuzz-XXXXXX").string();
        if (!::mkdtemp(tmpl.data()))
            std::abort();
        const std::filesystem::path p = tmpl;
        for (const char* sub : {"config", "data", "cache", "runtime", "common"})
            std::filesystem::create_directories(p / "env" / sub);
        ::setenv("HOME", (p / "env").c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (p / "env/config").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (p / "env/data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (p / "env/cache").c_str(), 1);
        ::setenv("XDG_RUNTIME_DIR", (p / "env/runtime").c_str(), 1);
        ::setenv("FW_SERVICE_RUNTIME_DIR", (p / "env/runtime").c_str(), 1);
        ::setenv("FW_COMMON_CONFIG_DIR", (p / "env/common").c_str(), 1);
        ::setenv("FW_EVENT_LOG_FILE", (p / "env/events.log").c_str(), 1);
        std::atexit(RemoveTempFolder);
        return p;
    }();
    return folder;
}

inline void RemoveTempFolder()
{
    std::error_code ec;
    std::filesystem::remove_all(TempFolder(), ec);
}

// A fresh empty folder inside the temporary folder.
inline std::filesystem::path CleanFolder(std::string_view name)
{
    const std::filesystem::path p = TempFolder() / name;
    std::error_code ec;
    std::filesystem::remove_all(p, ec);
    std::filesystem::create_directories(p);
    return p;
}

inline void WriteFile(const std::filesystem::path& path, const uint8_t* data, size_t size)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    FUZZ_CHECK(fd >= 0);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, size - done);
        FUZZ_CHECK(n > 0);
        done += static_cast<size_t>(n);
    }
    ::close(fd);
}

inline void WriteFile(const std::filesystem::path& path, std::string_view text)
{
    WriteFile(path, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

inline std::string ReadFile(const std::filesystem::path& path)
{
    std::string bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    FUZZ_CHECK(fd >= 0);
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;)
        bytes.append(buffer, static_cast<size_t>(n));
    ::close(fd);
    return bytes;
}

// Diagnostic lines of the code under test are not wanted in the fuzzer's output.
inline void SilenceStdout()
{
    const int fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        ::dup2(fd, STDOUT_FILENO);
        ::close(fd);
    }
}

} // namespace fwfuzz
