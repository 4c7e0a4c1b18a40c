#pragma once
// A benchmark's floor in a process of its own: the benchmark's program
// started again with "--floor" and the floor's arguments. Nothing the
// measured code did to its own process (allocator settings, thread pools,
// warm caches, mapped memory) then slows or speeds the floor, which runs
// with the machine's defaults.
//
// The two talk in lines: the benchmark sends a request on the floor's
// standard input and reads one line of answer from its standard output
// (usually a time in ms), so the rounds of the measured code and of its
// floor can still take turns. The floor's own messages go to standard error.

#include <sched.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <vector>

extern char** environ;

namespace fwbench {

// Whether this run of the program is a floor: its first argument is "--floor".
inline bool IsFloorRun(int argc, char** argv)
{
    return argc > 1 && std::strcmp(argv[1], "--floor") == 0;
}

// Keeps this process, and the floor's process started after it, on the
// processor it runs on now: a virtual machine's processors can differ by
// half in speed, and a ratio across two of them would measure the
// processors. For benchmarks whose measured code and floor use one thread.
inline void PinToThisProcessor()
{
    if (const int cpu = sched_getcpu(); cpu >= 0) {
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(cpu, &one);
        sched_setaffinity(0, sizeof one, &one);
    }
}

// The floor's side, once it is set up: answers each line of standard input
// with answer(line) on one line of standard output, until the input ends.
// "ready" is answered by itself. 0.
inline int ServeFloor(const std::function<std::string(const std::string&)>& answer)
{
    std::string line;
    while (std::getline(std::cin, line)) {
        std::string reply = line == "ready" ? line : answer(line);
        for (char& c : reply)
            if (c == '\n')
                c = ' ';
        std::fprintf(stdout, "%s\n", reply.c_str());
        std::fflush(stdout);
    }
    return 0;
}

// The benchmark's side.
class FloorProcess {
public:
    FloorProcess() = default;
    FloorProcess(const FloorProcess&) = delete;
    FloorProcess& operator=(const FloorProcess&) = delete;
    ~FloorProcess() { Stop(); }

    // Starts this program again as "<program> --floor args..." and waits
    // until it is set up, so that its set-up runs beside nothing measured.
    bool Start(const std::vector<std::string>& args)
    {
        std::signal(SIGPIPE, SIG_IGN);   // a floor that died is an empty answer
        int in[2], out[2];
        if (pipe(in) != 0)
            return false;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string program = "/proc/self/exe";
        std::vector<std::string> all {program, "--floor"};
        all.insert(all.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& a : all)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const int rc = posix_spawn(&m_pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        if (rc != 0) {
            close(in[1]);
            close(out[0]);
            m_pid = -1;
            return false;
        }
        m_to = fdopen(in[1], "w");
        m_from = fdopen(out[0], "r");
        return m_to && m_from && Ask("ready") == "ready";
    }

    // The floor's answer to one request; empty when it has gone.
    std::string Ask(const std::string& request)
    {
        if (!m_to || !m_from)
            return std::string();
        std::fprintf(m_to, "%s\n", request.c_str());
        std::fflush(m_to);
        std::string reply;
        for (int c; (c = std::fgetc(m_from)) != EOF && c != '\n';)
            reply.push_back(static_cast<char>(c));
        return reply;
    }

    // The answer as a number of ms; negative when there was none.
    double Time(const std::string& request = "run")
    {
        const std::string reply = Ask(request);
        char* end = nullptr;
        const double ms = std::strtod(reply.c_str(), &end);
        return end != reply.c_str() ? ms : -1.0;
    }

    // Ends its input and waits for it to finish. Its exit status.
    int Stop()
    {
        if (m_to) {
            std::fclose(m_to);
            m_to = nullptr;
        }
        if (m_from) {
            std::fclose(m_from);
            m_from = nullptr;
        }
        int status = 0;
        if (m_pid > 0) {
            while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
            }
            m_pid = -1;
        }
        return status;
    }

private:
    pid_t m_pid = -1;
    FILE* m_to = nullptr;
    FILE* m_from = nullptr;
};

} // namespace fwbench
