#include "spread/adler32.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace fw {

namespace {

constexpr uint32_t kBase = 65521;
// zlib's bound: the most bytes whose sums stay within 32 bits before they
// are reduced.
constexpr size_t kMaxRun = 5552;

void AddBytes(uint32_t& s1, uint32_t& s2, const unsigned char* p, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        s1 += p[i];
        s2 += s1;
    }
}

} // namespace

uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t size)
{
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    while (size > 0) {
        size_t run = size < kMaxRun ? size : kMaxRun;
        size -= run;
#if defined(__SSE2__)
        // Whole steps of 16 bytes: each byte adds to s2 the sum before its
        // step (16 times) and itself weighted by the bytes left in its step.
        const size_t steps = run / 16;
        if (steps > 0) {
            const __m128i zero = _mm_setzero_si128();
            const __m128i firstWeights = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
            const __m128i lastWeights = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
            __m128i sums = zero;       // the bytes' sum so far
            __m128i before = zero;     // the sums before each step, added up
            __m128i weighted = zero;   // each step's weighted bytes
            for (size_t k = 0; k < steps; ++k, data += 16) {
                const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
                before = _mm_add_epi32(before, sums);
                sums = _mm_add_epi32(sums, _mm_sad_epu8(bytes, zero));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(bytes, zero), firstWeights));
                weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpackhi_epi8(bytes, zero), lastWeights));
            }
            const auto total = [](__m128i v) {
                alignas(16) uint32_t lanes[4];
                _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
                return static_cast<uint64_t>(lanes[0]) + lanes[1] + lanes[2] + lanes[3];
            };
            const uint64_t bytes = static_cast<uint64_t>(steps) * 16;
            const uint64_t t2 = s2 + static_cast<uint64_t>(s1) * bytes + 16 * total(before) + total(weighted);
            const uint64_t t1 = s1 + total(sums);
            s1 = static_cast<uint32_t>(t1 % kBase);
            s2 = static_cast<uint32_t>(t2 % kBase);
            run -= steps * 16;
        }
#endif
        AddBytes(s1, s2, data, run);
        data += run;
        s1 %= kBase;
        s2 %= kBase;
    }
    return (s2 << 16) | s1;
}

} // namespace fw
