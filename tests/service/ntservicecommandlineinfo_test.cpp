/*
 * Checks how a service command line becomes settings: each argument list goes through a real
 * CNTService, and the filled CNTServiceCommandLineInfo is compared with what the switches ask for.
 * SetProcessArguments comes before ParseServiceCommandLine, which takes its switches from there.
 * The service works on the caller's own argument memory, since the last test expects the password
 * to vanish from it.
 */
#include "service/ntservicecommandlineinfo.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "service/ntservice.h"

namespace {

using fw::CNTServiceCommandLineInfo;

struct ParseCase {
    std::vector<std::string> args;
    int32_t action;
    int32_t timeout;
};

// Builds the arguments the way main receives them: writable, with the program path first. All
// strings must be in store before the first pointer is taken, because a later insert could move
// them and leave argv dangling.
CNTServiceCommandLineInfo Parse(const std::vector<std::string>& args)
{
    std::vector<std::string> store = {"/usr/bin/dockferry"};
    store.insert(store.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& s : store)
        argv.push_back(s.data());
    // The closing null ends the list but is not counted: the count comes from store.size().
    argv.push_back(nullptr);
    fw::CNTService service("ParseTest", "Parse test", 0);
    service.SetProcessArguments(static_cast<int>(store.size()), argv.data());
    CNTServiceCommandLineInfo info;
    service.ParseServiceCommandLine(info);
    return info;
}

// Switch names match as whole words in any letter case, so -installx does nothing. A timeout is
// read from its leading number: 1500ms gives 1500, abc gives 0, and 99999999999 stops at the
// largest 32-bit value.
TEST(NTServiceCommandLineInfo, SwitchesSetActionAndTimeout)
{
    using A = CNTServiceCommandLineInfo;
    const ParseCase cases[] = {
        {{}, A::RunAsService, 5000},
        {{"-install"}, A::InstallService, 5000},
        {{"/INSTALL"}, A::InstallService, 5000},
        {{"install"}, A::RunAsService, 5000}, // no "-" or "/": ignored
        {{"-uninstall"}, A::UninstallService, 5000},
        {{"/Remove"}, A::UninstallService, 5000},
        {{"-start"}, A::StartTheService, 5000},
        {{"-pause"}, A::PauseService, 5000},
        {{"-continue"}, A::ContinueService, 5000},
        {{"/stop"}, A::StopService, 5000},
        {{"-DEBUG"}, A::DebugService, 5000},
        {{"-app"}, A::DebugService, 5000},
        {{"-application"}, A::DebugService, 5000},
        {{"/Console"}, A::DebugService, 5000},
        {{"-help"}, A::ShowServiceHelp, 5000},
        {{"/?"}, A::ShowServiceHelp, 5000},
        {{"-install", "-stop"}, A::StopService, 5000}, // the last action wins
        {{"-T:"}, A::RunAsService, 5000},              // prefix alone is ignored
        {{"-t:0"}, A::RunAsService, 0},
        {{"-T:abc"}, A::RunAsService, 0},
        {{"-T:1500ms"}, A::RunAsService, 1500},
        {{"-T:-1"}, A::RunAsService, -1},
        {{"-T:99999999999"}, A::RunAsService, 2147483647},
        {{"-T:100", "-T:200"}, A::RunAsService, 200},
        {{"-installx"}, A::RunAsService, 5000},
        {{"-"}, A::RunAsService, 5000},
    };
    for (const ParseCase& c : cases) {
        const CNTServiceCommandLineInfo info = Parse(c.args);
        std::string joined;
        for (const std::string& a : c.args)
            joined += a + " ";
        EXPECT_EQ(info.m_action, c.action) << joined;
        EXPECT_EQ(info.m_timeout, c.timeout) << joined;
    }
}

TEST(NTServiceCommandLineInfo, ValueSwitchesKeepTheirCase)
{
    // The bare -SN: and -U: at the end carry no value and must not blank the names set before
    // them.
    const CNTServiceCommandLineInfo info =
        Parse({"-sn:MyName", "/SDN:My Display", "-Sd:About It", "-SCL:-x \"a b\"", "-u:Bob", "-silent", "-AUTO",
               "-SN:", "-U:"});
    EXPECT_EQ(info.m_serviceName, "MyName");
    EXPECT_EQ(info.m_displayName, "My Display");
    EXPECT_EQ(info.m_description, "About It");
    EXPECT_EQ(info.m_commandLine, "-x \"a b\"");
    EXPECT_EQ(info.m_account, "Bob");
    EXPECT_TRUE(info.m_silent);
    EXPECT_TRUE(info.m_autoStart);
    EXPECT_EQ(info.m_action, CNTServiceCommandLineInfo::RunAsService);
}

TEST(NTServiceCommandLineInfo, PasswordIsTakenOutOfTheProcessArguments)
{
    std::vector<std::string> store = {"/usr/bin/dockferry", "-install", "-P:secret99", "-U:someone"};
    std::vector<char*> argv;
    for (std::string& s : store)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    fw::CNTService service("ParseTest", "Parse test", 0);
    service.SetProcessArguments(4, argv.data());
    CNTServiceCommandLineInfo info;
    service.ParseServiceCommandLine(info);
    EXPECT_EQ(info.m_password, "secret99");
    // What ps shows no longer holds it.
    EXPECT_STREQ(argv[2], "-P:");
    // The string still has its 11 bytes, as the cut was made through argv, so the search covers
    // the bytes behind the new end too.
    EXPECT_EQ(std::memchr(store[2].data(), 's', store[2].size()), nullptr);

    info.WipePassword();
    EXPECT_TRUE(info.m_password.empty());
}

} // namespace
