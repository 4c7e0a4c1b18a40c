#include "platform/threadpriority.h"

#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace fw {

void LowerCurrentThreadPriority(int steps)
{
    // Linux keeps a nice value per thread, named by its thread id.
    const auto tid = static_cast<id_t>(::syscall(SYS_gettid));
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, tid);
    if (errno == 0)
        ::setpriority(PRIO_PROCESS, tid, std::min(19, nice + steps));
}

void MarkCurrentThreadBatch()
{
    const auto tid = static_cast<pid_t>(::syscall(SYS_gettid));
    // Only a thread of the ordinary kind; the nice value stays as it is.
    if (::sched_getscheduler(tid) != SCHED_OTHER)
        return;
    const sched_param param {};
    ::sched_setscheduler(tid, SCHED_BATCH, &param);
}

} // namespace fw
