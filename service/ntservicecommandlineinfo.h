#pragma once
// The parsed command line of a service program.
//
// Switches follow "-" or "/", words compare without regard to case:
//   install | uninstall | remove | start | pause | continue | stop
//   debug | app | application | console      run in the terminal
//   help | ?                                 usage
//   silent                                   no error output
//   auto                                     enabled at boot when installed
//   T:<ms>  SCL:<text>  SN:<name>  SDN:<name>  SD:<text>  U:<user>  P:<password>
// The last action switch wins; arguments without "-" or "/" are ignored.

#include <cstdint>
#include <string>

namespace fw {

class CNTServiceCommandLineInfo {
public:
    enum Action : int32_t {
        RunAsService = 0,
        StartTheService = 1,
        PauseService = 2,
        ContinueService = 3,
        StopService = 4,
        InstallService = 5,
        UninstallService = 6,
        DebugService = 7,
        ShowServiceHelp = 8,
    };

    CNTServiceCommandLineInfo() = default;
    virtual ~CNTServiceCommandLineInfo();

    // One argument: param is the text after the "-" or "/" when isFlag.
    virtual void ParseParam(const char* param, bool isFlag, bool isLast);

    // Overwrites the password with zero bytes and empties it.
    void WipePassword();

    int32_t m_action = RunAsService;
    int32_t m_timeout = 5000;        // ms for a change of state; -1 = no limit
    bool m_silent = false;
    std::string m_commandLine;       // SCL:
    std::string m_serviceName;       // SN:
    std::string m_displayName;       // SDN:
    std::string m_description;       // SD:
    std::string m_account;           // U:
    std::string m_password;          // P: (never stored or written anywhere)
    bool m_autoStart = false;
};

} // namespace fw
