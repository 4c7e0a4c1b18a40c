#pragma once
// Starting outside programs: the program file and its arguments go straight
// to the new process (posix_spawn, no shell), so no text can change what is
// run.

#include <filesystem>
#include <string>
#include <vector>

namespace fw {

enum class LaunchWait { No, Yes };

struct LaunchResult {
    bool started = false;     // the program is running (or ran)
    int exitCode = 0;         // when waited: its exit code, 128 + signal when killed
    int pid = 0;
    std::string error;        // why it could not be started
};

// Starts program (a path; it is not looked up in PATH) with arguments as
// argv[1..], in the program's own folder as working folder (the caller's
// working folder stays as it is). Without waiting, the child is reaped in the
// background so that it leaves no zombie.
LaunchResult LaunchProgram(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                           LaunchWait wait);

} // namespace fw
