// SPDX-License-Identifier: BSD-3-Clause
// SSE4.1 guided filter strip: four columns per step; strips of fewer than
// four pairs go to the reference, which is built for the baseline.
#include "cpu/sse41_helpers.h"
#include "guided/guided_filter_x86.h"

namespace uvd {

void guided_strip_SSE41(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                        ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_strip_x86<Sse41>(in, params, dst, dst_stride, scratch, guided_strip_C);
}

}  // namespace uvd
