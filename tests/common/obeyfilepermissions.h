#pragma once
// Root writes into read-only folders and files, and CI runs the tests as
// root. For as long as an ObeyFilePermissions lives, the calling thread gives
// up the capabilities that let it override file permissions, so a read-only
// case fails the way it does for a user. Only the effective set is lowered:
// the thread gets them back at the end of the scope. Other threads keep theirs.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fwtest {

class ObeyFilePermissions {
public:
    ObeyFilePermissions()
    {
        if (::syscall(SYS_capget, &m_header, m_saved) != 0)
            return;
        __user_cap_data_struct lowered[2] = {m_saved[0], m_saved[1]};
        for (const int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER})
            lowered[cap / 32].effective &= ~(1u << (cap % 32));
        m_lowered = ::syscall(SYS_capset, &m_header, lowered) == 0;
    }
    ~ObeyFilePermissions()
    {
        if (m_lowered)
            ::syscall(SYS_capset, &m_header, m_saved);
    }
    ObeyFilePermissions(const ObeyFilePermissions&) = delete;
    ObeyFilePermissions& operator=(const ObeyFilePermissions&) = delete;

    // False when the capabilities could not be lowered (a test then skips its
    // read-only case and says so).
    bool ok() const { return m_lowered; }

private:
    __user_cap_header_struct m_header {_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct m_saved[2] {};
    bool m_lowered = false;
};

} // namespace fwtest
