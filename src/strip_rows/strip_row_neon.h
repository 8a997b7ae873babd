// Pieces shared by the NEON strip row kernels: the walk over a row, two
// groups of 8 lanes per step where the registers allow, and the rounded
// quotient.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "cpu/neon_helpers.h"
#include "strip_rows/strip_row_driver.h"

namespace uvd {

// Rounded weighted means of 8 lanes as bytes, (v + w / 2) / w, from 32-bit
// weighted sums v and weight sums w held as two 4-lane halves. Exact for
// every mean of bytes with w below 2^16: v is at most 255 * w, so v + w / 2
// is below 256 * w (quotient below 256) and below 2^24, where divide_u32 is
// exact.
static inline uint8x8_t rounded_means_u8(uint32x4_t v_lo, uint32x4_t v_hi, uint32x4_t w_lo,
                                         uint32x4_t w_hi) {
  return divide_u32x2_to_u8(vsraq_n_u32(v_lo, w_lo, 1), vsraq_n_u32(v_hi, w_hi, 1), w_lo, w_hi);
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
