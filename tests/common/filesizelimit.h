#pragma once
// A full disk for the test process: files may grow to at most `bytes` while
// the object lives (RLIMIT_FSIZE, which holds for root too). SIGXFSZ is
// ignored meanwhile, so a write past the limit fails with EFBIG instead of
// ending the program. Both are put back when the object goes.

#include <csignal>

#include <sys/resource.h>

namespace fwtest {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        m_ok = ::getrlimit(RLIMIT_FSIZE, &m_old) == 0;
        m_previous = std::signal(SIGXFSZ, SIG_IGN);
        struct rlimit small = m_old;
        small.rlim_cur = bytes;
        m_ok = m_ok && ::setrlimit(RLIMIT_FSIZE, &small) == 0;
    }
    ~FileSizeLimit()
    {
        if (m_ok)
            ::setrlimit(RLIMIT_FSIZE, &m_old);
        std::signal(SIGXFSZ, m_previous);
    }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Ok() const { return m_ok; }

private:
    struct rlimit m_old {};
    void (*m_previous)(int) = SIG_DFL;
    bool m_ok = false;
};

} // namespace fwtest
