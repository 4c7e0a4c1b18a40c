#pragma once
// The Adler-32 sum zlib streams end with, sixteen bytes a step where the
// processor has vector instructions: zlib's own takes a byte at a time, and
// a page's mask bands spent about as long in it as in their deflating.

#include <cstddef>
#include <cstdint>

namespace fw {

// The sum of size bytes at data, continuing adler (1 for a new stream):
// the value zlib's adler32 gives.
uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t size);

} // namespace fw
