// SPDX-License-Identifier: BSD-3-Clause
// AVX2 guided filter strip: eight columns per step; strips of fewer than
// eight pairs go to the SSE4.1 strip, which every AVX2 CPU runs.
#include "cpu/avx2_helpers.h"
#include "guided/guided_filter_x86.h"

namespace uvd {

void guided_strip_AVX2(const GuidedStrip& in, const GuidedParams& params, uint8_t* dst,
                       ptrdiff_t dst_stride, uint8_t* scratch) {
  guided_strip_x86<Avx2>(in, params, dst, dst_stride, scratch, guided_strip_SSE41);
}

}  // namespace uvd
