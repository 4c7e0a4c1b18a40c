#pragma once
// The two-key XOR scrambler of every file kept unreadable at rest.

#include <cstdint>
#include <string>

namespace fw {

// destination[i] = source[i] ^ a[i % |a|] ^ b[i % |b|]; destination[length] = 0.
// With an empty key text it is a plain copy of length bytes (no terminator).
// A scrambling call therefore needs length + 1 bytes of destination. The
// buffers must not overlap. Always returns 0.
int ScrambleBuffer(const void* source, void* destination, std::string keyA, std::string keyB, int32_t length);

// The program's two key texts (build settings).
const std::string& FirstKeyText();
const std::string& SecondKeyText();

} // namespace fw
