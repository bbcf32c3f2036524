/*
 * Computes Adler-32 either with SSSE3 code, 32 bytes at a step, or through zlib where the
 * processor or the build lacks it. Both take the running value and return the next one, so a
 * stream may be checked in pieces by passing each result to the following call.
 */
#include "book/Adler32.h"

#include <zlib.h>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define FOLIOQUAY_ADLER_SSSE3 1
#endif

namespace book {
namespace {

constexpr uint32_t kBase = 65521;
// The most bytes whose sums fit 32 bits before they must be reduced.
constexpr size_t kNmax = 5552;

#ifdef FOLIOQUAY_ADLER_SSSE3
// The attribute allows SSSE3 instructions in this function alone, so it may run only after the
// processor check in Adler32.
__attribute__((target("ssse3"))) uint32_t Adler32Ssse3(uint32_t adler, const unsigned char* data,
                                                       size_t len) {
    uint32_t s1 = adler & 0xFFFF;
    uint32_t s2 = adler >> 16;
    const __m128i tap1 = _mm_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i tap2 = _mm_setr_epi8(16, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    const __m128i zero = _mm_setzero_si128();
    const __m128i ones = _mm_set1_epi16(1);
    // Adds the four lanes: the first shuffle swaps the halves, the second the neighbours, and the
    // lowest lane ends with the total.
    auto sum32 = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<uint32_t>(_mm_cvtsi128_si32(v));
    };
    while (len >= 32) {
        size_t blocks = len / 32;
        if (blocks > kNmax / 32)
            blocks = kNmax / 32;
        len -= blocks * 32;
        // Per block of 32 bytes b[0..31]: s2 += 32 * s1 + sum((32 - i) * b[i]),
        // s1 += sum(b[i]). The s1 terms are gathered in ps and added at the end.
        __m128i ps = _mm_set_epi32(0, 0, 0, static_cast<int>(s1 * blocks));
        __m128i vs2 = _mm_set_epi32(0, 0, 0, static_cast<int>(s2));
        __m128i vs1 = zero;
        do {
            const __m128i b1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            const __m128i b2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
            // Taken before this block's bytes are added, since s2 gains 32 times the s1 that stood
            // at the block's start.
            ps = _mm_add_epi32(ps, vs1);
            vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(b1, zero));
            vs1 = _mm_add_epi32(vs1, _mm_sad_epu8(b2, zero));
            // A pair of products is at most 255 * (32 + 31) = 16065, so the signed 16-bit sums do
            // not saturate.
            vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_maddubs_epi16(b1, tap1), ones));
            vs2 = _mm_add_epi32(vs2, _mm_madd_epi16(_mm_maddubs_epi16(b2, tap2), ones));
            data += 32;
        } while (--blocks > 0);
        vs2 = _mm_add_epi32(vs2, _mm_slli_epi32(ps, 5));
        s1 = (s1 + sum32(vs1)) % kBase;
        s2 = sum32(vs2) % kBase;
    }
    // At most 31 bytes are left, too few to overflow, so one reduction at the end is enough.
    for (; len > 0; --len) {
        s1 += *data++;
        s2 += s1;
    }
    return ((s2 % kBase) << 16) | (s1 % kBase);
}
#endif

} // namespace

uint32_t Adler32(uint32_t adler, const unsigned char* data, size_t len) {
#ifdef FOLIOQUAY_ADLER_SSSE3
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    if (ssse3)
        return Adler32Ssse3(adler, data, len);
#endif
    // zlib takes lengths of 32 bits at a time.
    while (len > 0) {
        const uInt n = len > (1u << 30) ? (1u << 30) : static_cast<uInt>(len);
        adler = static_cast<uint32_t>(adler32(adler, data, n));
        data += n;
        len -= n;
    }
    return adler;
}

} // namespace book
