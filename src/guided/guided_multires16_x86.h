// SPDX-License-Identifier: BSD-3-Clause
// The x86 16-bit multi-resolution guided filter strip, written once for
// SSE4.1 and AVX2: the 8-bit filter's vector fits and coefficients stages
// (guided_multires_x86.h) around the 16-bit stages, which the including
// file compiles for its own instruction set. Include only from a file built
// for G's instruction set; everything here has internal linkage.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_X86_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_X86_H_

#include "guided/guided_multires16.h"
#include "guided/guided_multires16_stages.h"
#include "guided/guided_multires_x86.h"

namespace uvd {
namespace {

template <typename G, int kRadius>
void multires16_strip_x86(const MultiresStrip16& in, const MultiresParams& params, uint16_t* dst,
                          ptrdiff_t dst_stride, uint8_t* scratch) {
  multires16_strip(
      in, params, dst, dst_stride, scratch,
      [](const MultiresGeometry& g, const MultiresParams& p, bool has_luma,
         const MultiresPlanes& planes) {
        // The 16-bit filter takes no regulariser scale (p.eps_scale is
        // empty), so the strip's block row is never read.
        constexpr size_t kUnscaledBlockRow = 0;
        if (has_luma) {
          fits_x86<G, kRadius, true>(g, p, planes, kUnscaledBlockRow);
        } else {
          fits_x86<G, kRadius, false>(g, p, planes, kUnscaledBlockRow);
        }
      },
      [](const MultiresGeometry& g, const MultiresPlanes& planes) {
        coefficients_x86<G, kRadius>(g, planes);
      });
}

template <typename G>
void guided_multires16_strip_x86(const MultiresStrip16& in, const MultiresParams& params,
                                 uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  if (in.pairs < multires_x86_min_pairs<G>()) {
    guided_multires16_strip_C(in, params, dst, dst_stride, scratch);
  } else if (params.radius == 1) {
    multires16_strip_x86<G, 1>(in, params, dst, dst_stride, scratch);
  } else {
    multires16_strip_x86<G, 2>(in, params, dst, dst_stride, scratch);
  }
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES16_X86_H_
