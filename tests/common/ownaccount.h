#pragma once
// The switch that keeps an upload service a test starts on the test's own
// user. Started by root, the service otherwise becomes the installed
// package's account (or the unit's User=), which cannot reach the test's
// folders; a machine's accounts must not change what a test tests.

#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace fwtest {

inline std::string OwnAccountSwitch()
{
    const uid_t uid = ::geteuid();
    if (uid == 0)
        return "-U:root";
    passwd pw{};
    passwd* found = nullptr;
    std::vector<char> buf(16384);
    if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &found) == 0 && found)
        return std::string("-U:") + found->pw_name;
    // A user without a name cannot change user either: nothing to keep.
    return "-U:root";
}

} // namespace fwtest
