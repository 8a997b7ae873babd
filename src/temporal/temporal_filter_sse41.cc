// SPDX-License-Identifier: BSD-3-Clause
// The temporal row kernel on SSE4.1: 8 pairs a step.
#include "cpu/sse41_helpers.h"
#include "temporal/temporal_filter_x86.h"

namespace uvd {
namespace {

// The shared Sse41 operations, and those only this kernel needs.
struct Sse41Lanes : Sse41 {
  using R = __m128i;
  static constexpr size_t kPairs = 8;
  static R load_uv(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const R*>(p)); }
  static R load_y(const uint8_t* p) { return _mm_loadl_epi64(reinterpret_cast<const R*>(p)); }
  static R pair_sums(R bytes) { return _mm_maddubs_epi16(bytes, _mm_set1_epi8(1)); }
  static R widen(R bytes) { return _mm_cvtepu8_epi16(bytes); }
  static R min16(R a, R b) { return _mm_min_epi16(a, b); }
  static R mulhrs16(R a, R b) { return _mm_mulhrs_epi16(a, b); }
  // Lanes 1..7 of left, then lane 6 of right.
  static R centre(R left, R right) {
    return _mm_insert_epi16(_mm_alignr_epi8(right, left, 2), _mm_extract_epi16(right, 6), 7);
  }
  // Table entry i of each lane's i (0 .. 31): pshufb reads an index's low
  // 4 bits, and 0 for the high byte, whose index has bit 7 set.
  static R lookup(R index) {
    const R bytes = _mm_or_si128(index, _mm_set1_epi16(-0x8000));
    return _mm_blendv_epi8(_mm_shuffle_epi8(weight_table(0), bytes),
                           _mm_shuffle_epi8(weight_table(1), bytes),
                           _mm_cmpgt_epi16(index, _mm_set1_epi16(15)));
  }
  // Lanes of pairs [4 half, 4 half + 4), each twice (U and V).
  static R duplicate(R v, int half) {
    return half == 0 ? _mm_unpacklo_epi16(v, v) : _mm_unpackhi_epi16(v, v);
  }
  static R load_state(const uint16_t* p, int half) {
    return _mm_loadu_si128(reinterpret_cast<const R*>(p + 8 * half));
  }
  static void store_state(uint16_t* p, int half, R v) {
    _mm_storeu_si128(reinterpret_cast<R*>(p + 8 * half), v);
  }
  static R widen_cur(const uint8_t* p, int half) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const R*>(p + 8 * half)));
  }
  static void store_bytes(uint8_t* p, R lo, R hi) {
    _mm_storeu_si128(reinterpret_cast<R*>(p), _mm_packus_epi16(lo, hi));
  }
  static void store_count(uint8_t* p, R frames) {
    _mm_storel_epi64(reinterpret_cast<R*>(p), _mm_packus_epi16(frames, frames));
  }
};

}  // namespace

void temporal_row_SSE41(const TemporalPlanes& p, size_t y, size_t pairs,
                        const TemporalBlock* blocks) {
  temporal_row_x86<Sse41Lanes>(p, y, pairs, blocks);
}

}  // namespace uvd
