/*
 * Runs small shell scripts through LaunchProgram and checks both the result it returns and the
 * files the scripts leave behind. With LaunchWait::Yes the result carries the script's exit code;
 * with LaunchWait::No it carries a process id and exit code 0 while the script goes on alone.
 * Scripts and their output live in a temporary folder made per test.
 */
#include "platform/launch.h"

#include "common/tempdir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using fw::LaunchProgram;
using fw::LaunchWait;

namespace {

// The #! line and the execute bits are both needed for the file to be started directly as a
// program.
fs::path WriteScript(const fs::path& path, const std::string& body)
{
    fwtest::WriteFileBytes(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0755);
    return path;
}

TEST(Launch, WaitsAndGivesExitCode)
{
    fwtest::TempDir dir;
    fs::path prog = WriteScript(dir / "exit.sh", "exit \"$1\"\n");
    // 200 lies above 127, so a code squeezed into a signed byte would come back wrong.
    for (int code : {0, 3, 200}) {
        auto r = LaunchProgram(prog, {std::to_string(code)}, LaunchWait::Yes);
        ASSERT_TRUE(r.started);
        EXPECT_EQ(r.exitCode, code);
    }
    fs::path killer = WriteScript(dir / "kill.sh", "kill -9 $$\n");
    // Death by a signal is reported the way shells do it, as 128 plus the signal number: 137 here.
    EXPECT_EQ(LaunchProgram(killer, {}, LaunchWait::Yes).exitCode, 128 + 9);
}

// Arguments reach the program as they are: no shell sees them.
TEST(Launch, ArgumentsAreNotInterpreted)
{
    fwtest::TempDir dir;
    fs::path prog = WriteScript(dir / "args.sh", "for a in \"$@\"; do printf '%s|' \"$a\"; done > \"$OUT\"\n");
    // The script inherits OUT from this process, which keeps the output path out of the arguments
    // under test.
    setenv("OUT", (dir / "out.txt").c_str(), 1);
    const std::vector<std::string> args = {"a b", "$(touch pwned)", "; rm -rf x", "*", "", "\"q\""};
    auto r = LaunchProgram(prog, args, LaunchWait::Yes);
    unsetenv("OUT");
    ASSERT_TRUE(r.started);
    // The script prints a '|' after each argument, so the empty one shows as the second '|' after
    // the star.
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "out.txt"), "a b|$(touch pwned)|; rm -rf x|*||\"q\"|");
    EXPECT_FALSE(fs::exists(dir / "pwned"));
}

TEST(Launch, RunsInTheProgramsFolderAndLeavesOursAlone)
{
    fwtest::TempDir dir;
    fs::create_directory(dir / "bin");
    fs::path prog = WriteScript(dir / "bin" / "pwd.sh", "pwd > here.txt\n");
    const fs::path before = fs::current_path();
    ASSERT_TRUE(LaunchProgram(prog, {}, LaunchWait::Yes).started);
    EXPECT_EQ(fwtest::ReadFileBytes(dir / "bin" / "here.txt"), (dir / "bin").string() + "\n");
    EXPECT_EQ(fs::current_path(), before);
}

TEST(Launch, WithoutWaitingReturnsAtOnce)
{
    fwtest::TempDir dir;
    // Long enough that a busy machine returns before the program is done.
    fs::path prog = WriteScript(dir / "slow.sh", "sleep 2; echo done > done.txt\n");
    auto r = LaunchProgram(prog, {}, LaunchWait::No);
    ASSERT_TRUE(r.started);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_GT(r.pid, 0);
    EXPECT_FALSE(fs::exists(dir / "done.txt"));
    // The program goes on by itself and is reaped in the background.
    for (int i = 0; i < 600 && !fs::exists(dir / "done.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(dir / "done.txt"));
    // Signal 0 only probes for the process. It still succeeds for a zombie, so a failure means the
    // child has really been reaped.
    for (int i = 0; i < 500 && kill(r.pid, 0) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_NE(kill(r.pid, 0), 0) << "child left as a zombie";
}

TEST(Launch, MissingOrNotExecutableProgramIsNotStarted)
{
    fwtest::TempDir dir;
    auto missing = LaunchProgram(dir / "nothing", {}, LaunchWait::Yes);
    EXPECT_FALSE(missing.started);
    EXPECT_FALSE(missing.error.empty());

    fwtest::WriteFileBytes(dir / "plain.txt", "x");
    chmod((dir / "plain.txt").c_str(), 0644);
    EXPECT_FALSE(LaunchProgram(dir / "plain.txt", {}, LaunchWait::No).started);
    EXPECT_FALSE(LaunchProgram("", {}, LaunchWait::No).started);
}

} // namespace
