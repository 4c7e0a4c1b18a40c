// The two-key scrambler with any key texts and lengths: it stays inside its
// buffers, matches the byte-by-byte definition and undoes itself.

#include <fuzzer/FuzzedDataProvider.h>

#include <cstring>
#include <memory>

#include "core/shared/scramble.h"
#include "fuzz/fuzzcommon.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    FuzzedDataProvider in(data, size);
    const std::string keyA = in.ConsumeRandomLengthString(5000);
    const std::string keyB = in.ConsumeRandomLengthString(5000);
    const std::string text = in.ConsumeRemainingBytesAsString();
    const auto length = static_cast<int32_t>(text.size());
    const bool plain = keyA.empty() || keyB.empty();

    // Exactly the bytes the contract asks for, so any overrun is caught.
    const size_t outSize = plain ? text.size() : text.size() + 1;
    auto out = std::make_unique<unsigned char[]>(outSize == 0 ? 1 : outSize);
    FUZZ_CHECK(fw::ScrambleBuffer(text.data(), out.get(), keyA, keyB, length) == 0);
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned char want = static_cast<unsigned char>(text[i]);
        if (!plain)
            want ^= static_cast<unsigned char>(keyA[i % keyA.size()]) ^
                    static_cast<unsigned char>(keyB[i % keyB.size()]);
        FUZZ_CHECK(out[i] == want);
    }
    if (!plain)
        FUZZ_CHECK(out[text.size()] == 0);

    auto back = std::make_unique<unsigned char[]>(outSize == 0 ? 1 : outSize);
    FUZZ_CHECK(fw::ScrambleBuffer(out.get(), back.get(), keyA, keyB, length) == 0);
    FUZZ_CHECK(text.empty() || std::memcmp(back.get(), text.data(), text.size()) == 0);
    return 0;
}
