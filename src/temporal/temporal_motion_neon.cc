// SPDX-License-Identifier: BSD-3-Clause
// Block sums of absolute differences on NEON: rows of 16 or 8 bytes,
// other widths by the reference.
#include <arm_neon.h>

#include "temporal/temporal_motion.h"

namespace uvd {

// Sums absolute differences in 16-bit lanes and widens them to one total only after the last row.
// block_sad_NEON compares two blocks at one position, while coarse_sads_NEON fills the whole table
// of displaced sums in one call. Both pass widths they have no vector path for to the C reference,
// so a caller may give blocks cut off by the frame's edge.
uint32_t block_sad_NEON(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                        size_t w, size_t h) {
  if (w != 16 && w != 8) return block_sad_C(a, a_stride, b, b_stride, w, h);
  // At most 16 rows of 2 x 255 a lane: 16 bits suffice.
  uint16x8_t sum = vdupq_n_u16(0);
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * a_stride;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * b_stride;
    if (w == 16) {
      sum = vpadalq_u8(sum, vabdq_u8(vld1q_u8(ra), vld1q_u8(rb)));
    } else {
      sum = vaddw_u8(sum, vabd_u8(vld1_u8(ra), vld1_u8(rb)));
    }
  }
  const uint32x4_t s4 = vpaddlq_u16(sum);
  const uint64x2_t s2 = vpaddlq_u32(s4);
  return static_cast<uint32_t>(vgetq_lane_u64(s2, 0) + vgetq_lane_u64(s2, 1));
}

void coarse_sads_NEON(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w, size_t h,
                      uint32_t* sads) {
  static_assert(kMotionCoarseSearch == 3, "seven vectors across a row");
  if (w != kMotionCoarseBlock) {
    coarse_sads_C(cur, prev, stride, w, h, sads);
    return;
  }
  for (int dy = -kMotionCoarseSearch; dy <= kMotionCoarseSearch; ++dy) {
    // Per vector across, eight lanes of at most 8 rows of 255: 16 bits.
    uint16x8_t sum[kCoarseSearchSide];
    for (uint16x8_t& s : sum) s = vdupq_n_u16(0);
    for (size_t y = 0; y < h; ++y) {
      // The signed cast lets y + dy go below zero: at y = 0 and dy = -3 the row is three above the
      // block, inside the border. The 16 bytes loaded here span columns -3 to 12, five past an
      // 8-wide block.
      const uint8_t* p = prev + (static_cast<ptrdiff_t>(y) + dy) * stride - kMotionCoarseSearch;
      const uint8x8_t block = vld1_u8(cur + static_cast<ptrdiff_t>(y) * stride);
      const uint8x16_t window = vld1q_u8(p);
      const uint8x8_t lo = vget_low_u8(window), hi = vget_high_u8(window);
      sum[0] = vabal_u8(sum[0], lo, block);
      // Shifting the window by i bytes gives dx = i - 3, so sum[3] is the undisplaced block.
      sum[1] = vabal_u8(sum[1], vext_u8(lo, hi, 1), block);
      sum[2] = vabal_u8(sum[2], vext_u8(lo, hi, 2), block);
      sum[3] = vabal_u8(sum[3], vext_u8(lo, hi, 3), block);
      sum[4] = vabal_u8(sum[4], vext_u8(lo, hi, 4), block);
      sum[5] = vabal_u8(sum[5], vext_u8(lo, hi, 5), block);
      sum[6] = vabal_u8(sum[6], vext_u8(lo, hi, 6), block);
    }
    // Rows of the table run from dy = -3, so dy = 0 starts at index 21 and the zero vector is
    // entry 24.
    uint32_t* row = sads + (dy + kMotionCoarseSearch) * kCoarseSearchSide;
    for (int i = 0; i < kCoarseSearchSide; ++i) {
      const uint64x2_t s2 = vpaddlq_u32(vpaddlq_u16(sum[i]));
      row[i] = static_cast<uint32_t>(vgetq_lane_u64(s2, 0) + vgetq_lane_u64(s2, 1));
    }
  }
}

}  // namespace uvd
