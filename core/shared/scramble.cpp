#include "core/shared/scramble.h"

#include <algorithm>
#include <cstring>
#include <numeric>

namespace fw {

namespace {
constexpr size_t kBlock = 4096;
}

int ScrambleBuffer(const void* source, void* destination, std::string keyA, std::string keyB, int32_t length)
{
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    if (keyA.empty() || keyB.empty()) {
        if (length > 0)
            std::memcpy(dst, src, static_cast<size_t>(length));
        return 0;
    }
    if (length <= 0) {
        dst[0] = 0;  // only the terminator
        return 0;
    }
    const size_t la = keyA.size(), lb = keyB.size();
    const auto n = static_cast<size_t>(length);
    // Both running key indices are back at 0 together every lcm(|a|, |b|)
    // bytes: XOR with that combined stream, repeated to fill a block, gives
    // the same bytes as stepping both keys one byte at a time.
    const size_t period = la / std::gcd(la, lb) * lb;
    if (period <= kBlock) {
        const size_t block = kBlock / period * period;
        const size_t used = std::min(block, n);
        unsigned char stream[kBlock];
        for (size_t i = 0; i < used; ++i)
            stream[i] = static_cast<unsigned char>(keyA[i % la]) ^ static_cast<unsigned char>(keyB[i % lb]);
        for (size_t i = 0; i < n; i += block) {
            const size_t run = std::min(block, n - i);
            for (size_t k = 0; k < run; ++k)
                dst[i + k] = src[i + k] ^ stream[k];
        }
    } else {
        size_t ia = 0, ib = 0;
        for (size_t i = 0; i < n; ++i) {
            dst[i] = src[i] ^ static_cast<unsigned char>(keyA[ia]) ^ static_cast<unsigned char>(keyB[ib]);
            if (++ia == la)
                ia = 0;
            if (++ib == lb)
                ib = 0;
        }
    }
    dst[n] = 0;
    return 0;
}

const std::string& FirstKeyText()
{
    static const std::string key = FW_SCRAMBLE_FIRST_KEY;
    return key;
}

const std::string& SecondKeyText()
{
    static const std::string key = FW_SCRAMBLE_SECOND_KEY;
    return key;
}

} // namespace fw
