// Small SSE4.1 helpers shared by the x86 vector kernels. Every helper is
// static inline so that no SSE4.1 code can be shared with files built for
// the baseline instruction set.
#ifndef UVDENOISE_SRC_CPU_SSE41_HELPERS_H_
#define UVDENOISE_SRC_CPU_SSE41_HELPERS_H_

#include <smmintrin.h>

#include <cstdint>

namespace uvd {

static inline __m128i abs_diff_u8(__m128i a, __m128i b) {
  return _mm_sub_epi8(_mm_max_epu8(a, b), _mm_min_epu8(a, b));
}

// Byte tables of 16 and 32 entries; an index past the end gives 0.
struct Sse41Table16 {
  __m128i lo;
};
struct Sse41Table32 {
  __m128i lo, hi;
};
static inline Sse41Table16 load_sse41_table16(const uint8_t* table) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(table))};
}
static inline Sse41Table32 load_sse41_table32(const uint8_t* table) {
  return {_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)),
          _mm_loadu_si128(reinterpret_cast<const __m128i*>(table + 16))};
}

// pshufb gives 0 for an index with its top bit set. Adding 0x70 with
// saturation keeps indices 0..15 at their low four bits and pushes every
// larger one to 0x80 or above.
static inline __m128i lookup_below16(__m128i table, __m128i index) {
  return _mm_shuffle_epi8(table, _mm_adds_epu8(index, _mm_set1_epi8(0x70)));
}
static inline __m128i lookup(Sse41Table16 table, __m128i index) {
  return lookup_below16(table.lo, index);
}
static inline __m128i lookup(Sse41Table32 table, __m128i index) {
  // index - 16 wraps to 240..255 below 16, which the lookup also zeroes.
  const __m128i upper = _mm_sub_epi8(index, _mm_set1_epi8(16));
  return _mm_or_si128(lookup_below16(table.lo, index), lookup_below16(table.hi, upper));
}

// The even-channel and odd-channel bytes of 8 interleaved pairs, as 16-bit
// lanes.
static inline __m128i even_bytes(__m128i v) { return _mm_and_si128(v, _mm_set1_epi16(0x00FF)); }
static inline __m128i odd_bytes(__m128i v) { return _mm_srli_epi16(v, 8); }

// Truncating quotient per 32-bit lane, exact for v below 2^24 and w >= 1:
// both convert exactly, the division is correctly rounded, and a quotient
// of a mean of bytes is never within rounding of the next integer.
static inline __m128i divide_u32(__m128i v, __m128i w) {
  return _mm_cvttps_epi32(_mm_div_ps(_mm_cvtepi32_ps(v), _mm_cvtepi32_ps(w)));
}

// The same for 16-bit lanes; the quotients fit 16 bits.
static inline __m128i divide_u16(__m128i v, __m128i w) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = divide_u32(_mm_cvtepu16_epi32(v), _mm_cvtepu16_epi32(w));
  const __m128i hi = divide_u32(_mm_unpackhi_epi16(v, zero), _mm_unpackhi_epi16(w, zero));
  return _mm_packus_epi32(lo, hi);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_SSE41_HELPERS_H_
