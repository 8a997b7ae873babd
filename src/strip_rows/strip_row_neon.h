// SPDX-License-Identifier: BSD-3-Clause
// Pieces shared by the NEON strip row kernels: the walk over a row, two
// groups of 8 lanes per step where the registers allow, and the rounded
// quotient.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "cpu/neon_helpers.h"
#include "strip_rows/strip_row_kernel.h"

namespace uvd {

// Rounded weighted means of 8 lanes as bytes, (v + w / 2) / w, from 32-bit
// weighted sums v and weight sums w held as two 4-lane halves. Exact for
// every mean of bytes with w below 2^16: v is at most 255 * w, so v + w / 2
// is below 256 * w (quotient below 256) and below 2^24, where
// divide_u32x2_to_u8 is exact (kFusedScale as there).
template <bool kFusedScale = false>
static inline uint8x8_t rounded_means_u8(uint32x4_t v_lo, uint32x4_t v_hi, uint32x4_t w_lo,
                                         uint32x4_t w_hi) {
  return divide_u32x2_to_u8<kFusedScale>(vsraq_n_u32(v_lo, w_lo, 1), vsraq_n_u32(v_hi, w_hi, 1),
                                         w_lo, w_hi);
}

// One or two groups of byte lanes, for kernels written once for both: a
// group in a d register (kHalves 1) or two in a q register (kHalves 2).
// Widening operations take the half h of the lanes, 8 lanes each.
struct NeonGroup {
  using Bytes = uint8x8_t;
  static constexpr int kHalves = 1;
  static Bytes dup(uint8_t v) { return vdup_n_u8(v); }
  static Bytes load(const uint8_t* p) { return vld1_u8(p); }
  static void store(uint8_t* p, Bytes v) { vst1_u8(p, v); }
  static Bytes abd(Bytes a, Bytes b) { return vabd_u8(a, b); }
  static Bytes add(Bytes a, Bytes b) { return vadd_u8(a, b); }
  static Bytes add_below_256(Bytes a, Bytes b) { return add_below_256_u8(a, b); }
  static uint16x8_t movl(Bytes a, int) { return vmovl_u8(a); }
  static uint16x8_t addw(uint16x8_t acc, Bytes a, int) { return vaddw_u8(acc, a); }
  static uint16x8_t mull(Bytes a, Bytes b, int) { return vmull_u8(a, b); }
  static uint16x8_t mlal(uint16x8_t acc, Bytes a, Bytes b, int) { return vmlal_u8(acc, a, b); }
  static Bytes combine(const uint8x8_t half[kHalves]) { return half[0]; }
};

struct NeonTwoGroups {
  using Bytes = uint8x16_t;
  static constexpr int kHalves = 2;
  static Bytes dup(uint8_t v) { return vdupq_n_u8(v); }
  static Bytes load(const uint8_t* p) { return vld1q_u8(p); }
  static void store(uint8_t* p, Bytes v) { vst1q_u8(p, v); }
  static Bytes abd(Bytes a, Bytes b) { return vabdq_u8(a, b); }
  static Bytes add(Bytes a, Bytes b) { return vaddq_u8(a, b); }
  static Bytes add_below_256(Bytes a, Bytes b) { return add_below_256_u8(a, b); }
  static uint16x8_t movl(Bytes a, int h) {
    return h == 0 ? vmovl_u8(vget_low_u8(a)) : movl_high_u8(a);
  }
  static uint16x8_t addw(uint16x8_t acc, Bytes a, int h) {
    return h == 0 ? vaddw_u8(acc, vget_low_u8(a)) : addw_high_u8(acc, a);
  }
  static uint16x8_t mull(Bytes a, Bytes b, int h) {
    return h == 0 ? vmull_u8(vget_low_u8(a), vget_low_u8(b)) : mull_high_u8(a, b);
  }
  static uint16x8_t mlal(uint16x8_t acc, Bytes a, Bytes b, int h) {
    return h == 0 ? vmlal_u8(acc, vget_low_u8(a), vget_low_u8(b)) : mlal_high_u8(acc, a, b);
  }
  static Bytes combine(const uint8x8_t half[kHalves]) { return vcombine_u8(half[0], half[1]); }
};

// The range weights of a run of window places summed in 16 bits, in bytes
// first for kPlacesPerByteSum places at a time (two or three weights of
// range_weight32, at most 64 each, make at most 192). `add` each place's
// weights, then `finish` once.
template <typename B, int kPlacesPerByteSum>
struct GroupedRangeSum {
  static_assert(kPlacesPerByteSum == 2 || kPlacesPerByteSum == 3);
  uint16x8_t sum[B::kHalves];
  typename B::Bytes pending;
  int pending_places = 0;
  bool started = false;

  void add(typename B::Bytes w) {
    pending = pending_places == 0 ? w : B::add_below_256(pending, w);
    if (++pending_places == kPlacesPerByteSum) finish();
  }
  void finish() {
    if (pending_places == 0) return;
    for (int h = 0; h < B::kHalves; ++h) {
      sum[h] = started ? B::addw(sum[h], pending, h) : B::movl(pending, h);
    }
    started = true;
    pending_places = 0;
  }
};

// Weighted sums of range_weight32 windows kept modulo 2^16. Every sample x
// with a nonzero weight w lies within 28 of the centre c, so the weighted sum
// V of at most 24 places differs from c * R (R their weight sum) by a sum of
// w * (x - c) terms of at most 380 each (38 * 10, the table's largest), at
// most 9120 in all: V - c * R read from the wrapped sums as a signed 16-bit
// difference is exact, and V is c * R plus it in 32 bits.
static inline int16x8_t weighted_offsets(uint16x8_t wrapped, uint16x8_t c16, uint16x8_t range_sum) {
  return vreinterpretq_s16_u16(vsubq_u16(wrapped, vmulq_u16(c16, range_sum)));
}

// Four lanes of c * w plus the signed offsets d, in 32 bits (high: the high
// four lanes of the 8-lane arguments).
static inline uint32x4_t add_offsets_low(uint16x8_t c16, uint16x8_t w, int16x8_t d) {
  const int32x4_t cw = vreinterpretq_s32_u32(vmull_u16(vget_low_u16(c16), vget_low_u16(w)));
  return vreinterpretq_u32_s32(vaddw_s16(cw, vget_low_s16(d)));
}
static inline uint32x4_t add_offsets_high(uint16x8_t c16, uint16x8_t w, int16x8_t d) {
#if defined(__aarch64__)
  return vreinterpretq_u32_s32(vaddw_high_s16(vreinterpretq_s32_u32(vmull_high_u16(c16, w)), d));
#else
  const int32x4_t cw = vreinterpretq_s32_u32(vmull_u16(vget_high_u16(c16), vget_high_u16(w)));
  return vreinterpretq_u32_s32(vaddw_s16(cw, vget_high_s16(d)));
#endif
}

// Stores `lanes(NeonTwoGroups{}, p)` for every two groups of the row and
// `lanes(NeonGroup{}, p)` for a last odd group; with kTwoGroups false,
// `lanes(NeonGroup{}, p)` for every group.
template <bool kTwoGroups, typename LanesFn>
inline void strip_row_neon_lanes(const uint8_t* src, int groups, uint8_t* dst, LanesFn lanes) {
  const auto one_group = [&](int g) {
    const ptrdiff_t offset = ptrdiff_t{g} * kGroupBytes;
    NeonGroup::store(dst + offset, lanes(NeonGroup{}, src + offset));
  };
  if constexpr (kTwoGroups) {
    int g = 0;
    for (; g + 2 <= groups; g += 2) {
      const ptrdiff_t offset = ptrdiff_t{g} * kGroupBytes;
      NeonTwoGroups::store(dst + offset, lanes(NeonTwoGroups{}, src + offset));
    }
    if (g < groups) one_group(g);
  } else {
    for (int g = 0; g < groups; ++g) one_group(g);
  }
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_
