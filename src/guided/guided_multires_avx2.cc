// SPDX-License-Identifier: BSD-3-Clause
// AVX2 multi-resolution guided filter strip: eight columns per step; strips of
// fewer than sixteen pairs go to the reference.
#include "cpu/avx2_helpers.h"
#include "guided/guided_multires_x86.h"

namespace uvd {

void guided_multires_strip_AVX2(const MultiresStrip& in, const MultiresParams& params, uint8_t* dst,
                                ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_multires_strip_x86<Avx2>(in, params, dst, dst_stride, scratch);
}

}  // namespace uvd
