// SPDX-License-Identifier: BSD-3-Clause
// The temporal row kernel on AVX2: 16 pairs (one block) a step.
#include "cpu/avx2_helpers.h"
#include "temporal/temporal_filter_x86.h"

namespace uvd {
namespace {

// The shared Avx2 operations, and those only this kernel needs.
struct Avx2Lanes : Avx2 {
  using R = __m256i;
  static constexpr size_t kPairs = 16;
  static R load_uv(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const R*>(p)); }
  // 16 bytes, widened by widen().
  static R load_y(const uint8_t* p) {
    return _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
  }
  static R pair_sums(R bytes) { return _mm256_maddubs_epi16(bytes, _mm256_set1_epi8(1)); }
  static R widen(R bytes) { return _mm256_cvtepu8_epi16(_mm256_castsi256_si128(bytes)); }
  static R min16(R a, R b) { return _mm256_min_epi16(a, b); }
  static R mulhrs16(R a, R b) { return _mm256_mulhrs_epi16(a, b); }
  // Lanes 1..15 of left, then lane 14 of right.
  static R centre(R left, R right) {
    const R shifted = _mm256_alignr_epi8(_mm256_permute2x128_si256(left, left, 0x81), left, 2);
    const R last = _mm256_setr_epi16(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, -1);
    return _mm256_blendv_epi8(shifted, _mm256_bslli_epi128(right, 2), last);
  }
  // As Sse41Lanes::lookup, the tables in both halves.
  static R lookup(R index) {
    const R bytes = _mm256_or_si256(index, _mm256_set1_epi16(-0x8000));
    const R low = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(weight_table(0)), bytes);
    const R high = _mm256_shuffle_epi8(_mm256_broadcastsi128_si256(weight_table(1)), bytes);
    return _mm256_blendv_epi8(low, high, _mm256_cmpgt_epi16(index, _mm256_set1_epi16(15)));
  }
  // Lanes of pairs [8 half, 8 half + 8), each twice (U and V): the in-lane
  // unpacks give pairs 0-3 and 8-11, and 4-7 and 12-15.
  static R duplicate(R v, int half) {
    const R lo = _mm256_unpacklo_epi16(v, v), hi = _mm256_unpackhi_epi16(v, v);
    return half == 0 ? _mm256_permute2x128_si256(lo, hi, 0x20)
                     : _mm256_permute2x128_si256(lo, hi, 0x31);
  }
  static R load_state(const uint16_t* p, int half) {
    return _mm256_loadu_si256(reinterpret_cast<const R*>(p + 16 * half));
  }
  static void store_state(uint16_t* p, int half, R v) {
    _mm256_storeu_si256(reinterpret_cast<R*>(p + 16 * half), v);
  }
  static R widen_cur(const uint8_t* p, int half) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * half)));
  }
  static void store_bytes(uint8_t* p, R lo, R hi) {
    const R packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(lo, hi), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<R*>(p), packed);
  }
  static void store_count(uint8_t* p, R frames) {
    const __m128i bytes =
        _mm_packus_epi16(_mm256_castsi256_si128(frames), _mm256_extracti128_si256(frames, 1));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), bytes);
  }
};

}  // namespace

void temporal_row_AVX2(const TemporalPlanes& p, size_t y, size_t pairs,
                       const TemporalBlock* blocks) {
  temporal_row_x86<Avx2Lanes>(p, y, pairs, blocks);
}

}  // namespace uvd
