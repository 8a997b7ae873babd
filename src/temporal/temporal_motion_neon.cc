// SPDX-License-Identifier: BSD-3-Clause
// Block sums of absolute differences on NEON: rows of 16 or 8 bytes,
// other widths by the reference.
#include <arm_neon.h>

#include "temporal/temporal_motion.h"

namespace uvd {

uint32_t block_sad_NEON(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                        ptrdiff_t b_stride, size_t w, size_t h) {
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

}  // namespace uvd
