// SPDX-License-Identifier: BSD-3-Clause
// The stages of the multi-resolution guided filter on one channel, and the
// planes they pass on in scratch, shared by the portable reference and the
// vector variants (which replace the stages they speed up and call the
// reference's for the rest: every stage gives the same integers either
// way). Planes hold 32-bit integers, one row per coarse row.
#ifndef UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_STAGES_H_
#define UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_STAGES_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "guided/guided_multires.h"

namespace uvd {

// Columns every plane row holds beyond its own width, so that a vector
// variant may run a whole vector past the last column.
inline constexpr size_t kMultiresPlaneSlack = 8;

// Where the planes of a strip lie, in coarse blocks. Coefficient rows and
// columns start one block before the strip's first block; fits R blocks
// before those, coarse samples R more.
struct MultiresGeometry {
  int radius, side, samples, shift;
  int row_phase;     // 1 when row 0 is the second row of its block
  size_t coef_rows;  // blocks -1 .. last + 1
  size_t coef_cols;
  size_t fit_rows, fit_cols;        // coef + 2R
  size_t coarse_rows, coarse_cols;  // coef + 4R
  size_t coef_stride, fit_stride, coarse_stride;
};
MultiresGeometry multires_geometry(size_t rows, size_t pairs, int radius, bool odd_first_row);

// The planes in scratch (carved for the largest radius, so any radius
// fits): the coarse sums of the guide and of p, the fits (a_luma, a_self,
// B) and the coarse coefficients (ca_luma, ca_self, cb), and a second set
// of coefficient planes, so that a variant may keep both channels'
// coefficients and write the output pairs whole.
struct MultiresPlanes {
  int32_t* coarse_guide;
  int32_t* coarse_p;
  int32_t* fit[3];
  int32_t* coef[3];
  int32_t* second_coef[3];
  int32_t* rows[8];  // row temporaries of coarse_stride entries
};
MultiresPlanes carve_multires_planes(uint8_t* scratch, size_t rows, size_t pairs);

// One channel's view of the padded strip at output coordinates.
struct MultiresChannel {
  const uint8_t* chroma;
  ptrdiff_t chroma_stride;
  const uint8_t* guide;  // null: the channel guides itself
  ptrdiff_t guide_stride;
  int channel;
};

// Stage 1: the 2 x 2 block sums of p, and of the guide (when there is one).
void multires_coarse_sums_C(const MultiresChannel& v, const MultiresGeometry& g,
                            const MultiresPlanes& planes);
// Stage 2: every window's fit; first_block_row is the strip's
// (MultiresStrip::first_block_row).
void multires_fits_C(const MultiresGeometry& g, const MultiresParams& params, bool has_luma,
                     const MultiresPlanes& planes, size_t first_block_row = 0);
// The multires_eps_factor of every window of fit row kf (fit_cols entries
// and kMultiresPlaneSlack more), 256 everywhere without a scale.
void multires_eps_factor_row(const MultiresGeometry& g, const MultiresEpsScale& scale,
                             size_t first_block_row, size_t kf, int32_t* out);
// Stage 3: the mean of the fits around each coarse sample, normalised.
void multires_coefficients_C(const MultiresGeometry& g, const MultiresPlanes& planes);
// Stage 4: the output samples of the channel.
void multires_output_C(const MultiresChannel& v, const MultiresGeometry& g, size_t rows,
                       size_t pairs, const MultiresPlanes& planes, uint8_t* dst,
                       ptrdiff_t dst_stride);

// Output pair x of row y: the coefficients interpolated from the sample's
// block and the nearer neighbouring blocks (coefficient row and column 0
// are block -1), a_luma I + a_self p + b, rounded and clamped.
inline void multires_output_sample(const MultiresChannel& v, const MultiresGeometry& g,
                                   const MultiresPlanes& planes, size_t y, size_t x, uint8_t* dst,
                                   ptrdiff_t dst_stride) {
  constexpr int32_t kNear = 3, kRounding = 1 << (kMultiresOutBits - 1);
  const size_t in_block = y + static_cast<size_t>(g.row_phase);
  const size_t near_row = in_block / 2 + 1;
  const size_t far_row = in_block % 2 ? near_row + 1 : near_row - 1;
  const size_t near_col = x / 2 + 1, far_col = x % 2 ? near_col + 1 : near_col - 1;
  int32_t value[3];
  for (int q = 0; q < 3; ++q) {
    const int32_t* near = planes.coef[q] + near_row * g.coef_stride;
    const int32_t* far = planes.coef[q] + far_row * g.coef_stride;
    const int32_t near_v = kNear * near[near_col] + near[far_col];
    const int32_t far_v = kNear * far[near_col] + far[far_col];
    value[q] = kNear * near_v + far_v;
  }
  const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
  const int32_t luma = v.guide ? v.guide[yy * v.guide_stride + xx] : 0;
  const int32_t p = v.chroma[yy * v.chroma_stride + 2 * xx + v.channel];
  const int32_t t = value[0] * luma + value[1] * p + value[2];
  const int32_t q = std::clamp((t + kRounding) >> kMultiresOutBits, 0, 255);
  dst[yy * dst_stride + 2 * xx + v.channel] = static_cast<uint8_t>(q);
}

// The coarse sample's normalised coefficients from summed fits.
inline int32_t multires_normalise_a(int32_t sum_a, int32_t multiplier) {
  return (sum_a * multiplier + (1 << 15)) >> 16;
}
inline int32_t multires_normalise_b(int32_t sum_b, int64_t multiplier) {
  return static_cast<int32_t>((int64_t{sum_b} * multiplier + (int64_t{1} << 31)) >> 32);
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_GUIDED_MULTIRES_STAGES_H_
