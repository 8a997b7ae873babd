// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 16-bit multi-resolution guided filter strip; strips narrower than the
// 8-bit variant takes go to the reference.
#include "cpu/sse41_helpers.h"
#include "guided/guided_multires16_x86.h"

namespace uvd {

void guided_multires16_strip_SSE41(const MultiresStrip16& in, const MultiresParams& params,
                                   uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_multires16_strip_x86<Sse41>(in, params, dst, dst_stride, scratch);
}

}  // namespace uvd
