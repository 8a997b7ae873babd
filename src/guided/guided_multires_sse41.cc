// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 multi-resolution guided filter strip: four columns per step; strips of
// fewer than eight pairs go to the reference.
#include "cpu/sse41_helpers.h"
#include "guided/guided_multires_x86.h"

namespace uvd {

void guided_multires_strip_SSE41(const MultiresStrip& in, const MultiresParams& params,
                                 uint8_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_multires_strip_x86<Sse41>(in, params, dst, dst_stride, scratch);
}

}  // namespace uvd
