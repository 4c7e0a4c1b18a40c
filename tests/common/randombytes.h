#pragma once
// Repeatable filler bytes (xorshift) for test and benchmark files.

#include <cstddef>
#include <cstdint>
#include <string>

namespace fwtest {

// n bytes from the generator started at state (which must not be 0).
inline std::string XorShiftBytes(size_t n, uint32_t state)
{
    std::string s(n, '\0');
    for (char& c : s) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        c = static_cast<char>(state);
    }
    return s;
}

} // namespace fwtest
