// The walk over a row shared by the NEON strip row kernels: one group of 8
// lanes per step.
#ifndef UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_
#define UVDENOISE_SRC_STRIP_ROWS_STRIP_ROW_NEON_H_

#include <arm_neon.h>

#include <cstddef>
#include <cstdint>

#include "strip_rows/strip_row_driver.h"

namespace uvd {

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
