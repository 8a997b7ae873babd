// SPDX-License-Identifier: BSD-3-Clause
#include "guided/guided_multires16.h"

#include "cpu/best_enabled.h"
#include "guided/guided_multires16_stages.h"

namespace uvd {

// Needs bits above 8: with d = 0 the half below would shift by -1, which is undefined.
MultiresParams guided_multires16_params(const NoiseModel& noise, int bits) {
  const int d = bits - 8;
  const uint32_t half = 1u << (d - 1);
  NoiseModel at_8_bits = noise;
  // Rounded to nearest on a copy, so the caller's model keeps its own levels: at 12 bits (d = 4) a
  // sigma_q4 of 200 gives (200 + 8) >> 4 = 13, and one below 8 gives 0.
  for (uint32_t& s : at_8_bits.sigma_q4) s = (s + half) >> d;
  return guided_multires_params(at_8_bits);
}

size_t guided_multires16_scratch_bytes(size_t rows, size_t pairs) {
  // Callers size scratch by this for whichever variant runs, so a variant that needs more must
  // raise it here.
  return multires16_shared_bytes(rows, pairs) +
         2 * multires16_remainder_entries(rows, pairs) * sizeof(int32_t);
}

void guided_multires16_strip_C(const MultiresStrip16& in, const MultiresParams& params,
                               uint16_t* dst, ptrdiff_t dst_stride, uint8_t* scratch) {
  // The stages come in as callables, so a variant replaces just those it speeds up: NEON passes
  // its own fits and keeps the C coefficients.
  multires16_strip(
      in, params, dst, dst_stride, scratch,
      [](const MultiresGeometry& g, const MultiresParams& p, bool has_luma,
         const MultiresPlanes& planes) { multires_fits_C(g, p, has_luma, planes); },
      [](const MultiresGeometry& g, const MultiresPlanes& planes) {
        multires_coefficients_C(g, planes);
      });
}

Multires16StripFn select_guided_multires16_strip() {
  return best_enabled<Multires16StripFn>(UVD_KERNEL_FAMILY(guided_multires16_strip));
}

}  // namespace uvd
