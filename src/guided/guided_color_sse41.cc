// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 colour-guided strip: four columns per step, the shared scalar
// solve; strips of fewer than four pairs go to the reference.
#include "cpu/sse41_helpers.h"
#include "guided/guided_color_x86.h"

namespace uvd {

void guided_color_strip_SSE41(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                              ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_color_strip_x86<Sse41>(in, params, dst, dst_stride, scratch, guided_color_strip_C,
                                color_fit_windows);
}

}  // namespace uvd
