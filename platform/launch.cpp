/*
 * Starts another process and hands back its pid, its exit code or the reason it failed.
 * LaunchProgram builds argv, lets posix_spawn change the folder and reset the signals in the
 * child, then has WaitFor reap it, either directly or on a detached thread.
 */
#include "platform/launch.h"

#include <cstring>
#include <thread>

#include <errno.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace fw {
namespace {

// An interrupted waitpid is simply called again. A child killed by signal 9 gives 128 + 9 = 137;
// -1 means that no exit status was obtained.
int WaitFor(pid_t pid)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return -1;
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

} // namespace

LaunchResult LaunchProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           LaunchWait wait)
{
    LaunchResult result;
    if (program.empty()) {
        result.error = "no program given";
        return result;
    }

    std::vector<std::string> argStore;
    argStore.reserve(arguments.size() + 1);
    argStore.push_back(program.string());
    argStore.insert(argStore.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers lead into argStore, so it must not change from here until posix_spawn has
    // returned.
    for (auto& a : argStore)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);

    std::filesystem::path folder = program.parent_path();
    // A bare file name has no folder part; the child then stays in the caller's working folder.
    if (!folder.empty())
        posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());

    // The child starts with default signal handling and no blocked signals,
    // whatever the launching thread has set up.
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    // The working folder changes in the child, so a relative program path
    // must be made absolute first.
    std::error_code ec;
    // Left relative, "tools/run" would be looked up as "tools/tools/run" once the child is in
    // "tools". argv[0] keeps the path as it was given.
    std::filesystem::path exe = program.is_absolute() ? program : std::filesystem::absolute(program, ec);
    pid_t pid = 0;
    int rc = ec ? ENOENT : posix_spawn(&pid, exe.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);

    if (rc != 0) {
        result.error = std::strerror(rc);
        return result;
    }
    result.started = true;
    result.pid = pid;
    if (wait == LaunchWait::Yes)
        result.exitCode = WaitFor(pid);
    else
        std::thread([pid] { WaitFor(pid); }).detach();
    return result;
}

} // namespace fw
