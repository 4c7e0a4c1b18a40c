/*
 * Turns the arguments of a service program, handed over one at a time, into the fields that select
 * and shape its one action. ParseParam tries whole words first, then prefixed switches through
 * ValueAfter; a switch that matches nothing changes no field. The password is wiped before it is
 * replaced and again on destruction.
 */
#include "service/ntservicecommandlineinfo.h"

#include "platform/asciitext.h"

#include <climits>
#include <cstring>
#include <string_view>

namespace fw {

namespace {

// The text after prefix when param starts with it (any case) and has more.
bool ValueAfter(std::string_view param, std::string_view prefix, std::string& value)
{
    // A prefix with nothing behind it is no match, so a bare "T:" leaves the timeout at its
    // earlier value.
    if (param.size() <= prefix.size() || !EqualsNoCaseAscii(param.substr(0, prefix.size()), prefix))
        return false;
    value.assign(param.substr(prefix.size()));
    return true;
}

// Decimal conversion as atoi does it: sign, digits up to the first other
// character; no digits give 0. Saturates instead of overflowing.
int32_t DecimalValue(std::string_view text)
{
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        // Stopping one above INT32_MAX leaves room for INT32_MIN: "-3000000000" ends as
        // -2147483648, while "3000000000" is cut to 2147483647 below. Clamping after each digit
        // keeps the long long from overflowing on long input.
        if (value > static_cast<long long>(INT32_MAX) + 1)
            value = static_cast<long long>(INT32_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(value);
}

} // namespace

CNTServiceCommandLineInfo::~CNTServiceCommandLineInfo()
{
    WipePassword();
}

// Each prefix includes its colon, so "SDN:x" cannot match "SD:" and the order of these tests is
// free.
void CNTServiceCommandLineInfo::ParseParam(const char* param, bool isFlag, bool /*isLast*/)
{
    if (!isFlag || !param)
        return;
    const std::string_view p(param);
    std::string value;
    if (EqualsNoCaseAscii(p, "install"))
        m_action = InstallService;
    else if (EqualsNoCaseAscii(p, "silent"))
        m_silent = true;
    else if (EqualsNoCaseAscii(p, "start"))
        m_action = StartTheService;
    else if (EqualsNoCaseAscii(p, "pause"))
        m_action = PauseService;
    else if (EqualsNoCaseAscii(p, "continue"))
        m_action = ContinueService;
    else if (EqualsNoCaseAscii(p, "stop"))
        m_action = StopService;
    else if (EqualsNoCaseAscii(p, "auto"))
        m_autoStart = true;
    else if (EqualsNoCaseAscii(p, "remove") || EqualsNoCaseAscii(p, "uninstall"))
        m_action = UninstallService;
    else if (EqualsNoCaseAscii(p, "debug") || EqualsNoCaseAscii(p, "app") ||
             EqualsNoCaseAscii(p, "application") || EqualsNoCaseAscii(p, "console"))
        m_action = DebugService;
    else if (EqualsNoCaseAscii(p, "help") || p == "?")
        m_action = ShowServiceHelp;
    else if (ValueAfter(p, "T:", value))
        m_timeout = DecimalValue(value);
    else if (ValueAfter(p, "SCL:", value))
        m_commandLine = value;
    else if (ValueAfter(p, "SD:", value))
        m_description = value;
    else if (ValueAfter(p, "SN:", value))
        m_serviceName = value;
    else if (ValueAfter(p, "SDN:", value))
        m_displayName = value;
    else if (ValueAfter(p, "P:", value)) {
        // The old bytes go first, as the assignment may move to a larger buffer.
        WipePassword();
        m_password = value;
        std::memset(value.data(), 0, value.size());
    } else if (ValueAfter(p, "U:", value))
        m_account = value;
}

void CNTServiceCommandLineInfo::WipePassword()
{
    // Without volatile the compiler could drop these writes as dead. They must come before
    // clear(), which sets the size to 0.
    volatile char* p = m_password.data();
    for (size_t i = 0; i < m_password.size(); ++i)
        p[i] = 0;
    m_password.clear();
}

} // namespace fw
