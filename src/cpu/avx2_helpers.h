// Small AVX2 helpers shared by the x86 vector kernels. Every helper is
// static inline so that no AVX2 code can be shared with files built for
// other instruction sets. Byte shuffles and packs work within each 128-bit
// half, so tables are repeated in both halves and every widening uses the
// unpack that the final pack undoes.
#ifndef UVDENOISE_SRC_CPU_AVX2_HELPERS_H_
#define UVDENOISE_SRC_CPU_AVX2_HELPERS_H_

#include <immintrin.h>

#include <cstdint>

namespace uvd {

static inline __m256i abs_diff_u8(__m256i a, __m256i b) {
  return _mm256_sub_epi8(_mm256_max_epu8(a, b), _mm256_min_epu8(a, b));
}

// Byte tables of up to 8, 16 and 32 entries, repeated in both halves; an
// index past the end gives 0.
struct Avx2Table16 {
  __m256i lo;
};
struct Avx2Table32 {
  __m256i lo, hi;
};
static inline __m256i broadcast_table8(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(table)));
}
static inline __m256i broadcast_table16(const uint8_t* table) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(table)));
}
static inline Avx2Table16 load_avx2_table16(const uint8_t* table) {
  return {broadcast_table16(table)};
}
static inline Avx2Table32 load_avx2_table32(const uint8_t* table) {
  return {broadcast_table16(table), broadcast_table16(table + 16)};
}

// The shuffle gives 0 for an index with its top bit set. Adding 0x70 with
// saturation keeps indices 0..15 at their low four bits and pushes every
// larger one to 0x80 or above.
static inline __m256i lookup_below16(__m256i table, __m256i index) {
  return _mm256_shuffle_epi8(table, _mm256_adds_epu8(index, _mm256_set1_epi8(0x70)));
}
static inline __m256i lookup(Avx2Table16 table, __m256i index) {
  return lookup_below16(table.lo, index);
}
static inline __m256i lookup(Avx2Table32 table, __m256i index) {
  // index - 16 wraps to 240..255 below 16, which the lookup also zeroes.
  const __m256i upper = _mm256_sub_epi8(index, _mm256_set1_epi8(16));
  return _mm256_or_si256(lookup_below16(table.lo, index), lookup_below16(table.hi, upper));
}

// The even-channel and odd-channel bytes of 16 interleaved pairs, as
// 16-bit lanes.
static inline __m256i even_bytes(__m256i v) {
  return _mm256_and_si256(v, _mm256_set1_epi16(0x00FF));
}
static inline __m256i odd_bytes(__m256i v) { return _mm256_srli_epi16(v, 8); }

// Truncating quotient per 32-bit lane, exact for v below 2^24 and w >= 1:
// both convert exactly, the division is correctly rounded, and a quotient
// of a mean of bytes is never within rounding of the next integer.
static inline __m256i divide_u32(__m256i v, __m256i w) {
  return _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(v), _mm256_cvtepi32_ps(w)));
}

// The same for 16-bit lanes; the quotients fit 16 bits.
static inline __m256i divide_u16(__m256i v, __m256i w) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = divide_u32(_mm256_unpacklo_epi16(v, zero), _mm256_unpacklo_epi16(w, zero));
  const __m256i hi = divide_u32(_mm256_unpackhi_epi16(v, zero), _mm256_unpackhi_epi16(w, zero));
  return _mm256_packus_epi32(lo, hi);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_AVX2_HELPERS_H_
