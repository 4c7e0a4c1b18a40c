#include "core/shared/scramble.h"

#include <cstring>

namespace fw {

int ScrambleBuffer(const void* source, void* destination, std::string keyA, std::string keyB, int32_t length)
{
    const auto* src = static_cast<const unsigned char*>(source);
    auto* dst = static_cast<unsigned char*>(destination);
    if (keyA.empty() || keyB.empty()) {
        if (length > 0)
            std::memcpy(dst, src, static_cast<size_t>(length));
        return 0;
    }
    dst[0] = 0;
    size_t ia = 0, ib = 0;
    for (int32_t i = 0; i < length; ++i) {
        dst[i] = src[i] ^ static_cast<unsigned char>(keyA[ia]) ^ static_cast<unsigned char>(keyB[ib]);
        if (++ia == keyA.size())
            ia = 0;
        if (++ib == keyB.size())
            ib = 0;
    }
    dst[length > 0 ? length : 0] = 0;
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
