// Pieces shared by the NEON strip row kernels: the walk over a row, one
// group of 8 lanes per step, and the rounded quotient.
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

// Stores `group(p)` for the group at every p of the row.
template <typename GroupFn>
inline void strip_row_neon(const uint8_t* src, int groups, uint8_t* dst, GroupFn group) {
  for (int g = 0; g < groups; ++g) {
    const ptrdiff_t offset = ptrdiff_t{g} * kGroupBytes;
    vst1_u8(dst + offset, group(src + offset));
  }
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_
