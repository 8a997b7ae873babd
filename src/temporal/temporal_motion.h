// SPDX-License-Identifier: BSD-3-Clause
// Block motion for the temporal chroma filter, measured on the luma: each
// block of kTemporalBlock x kTemporalBlock chroma samples searches the
// previous frame by the sum of absolute differences, first on a coarse
// plane (2 x 2 means of the luma at chroma resolution, so 4 x down from a
// 4:2:0 luma) within kMotionCoarseSearch samples each way, then at chroma
// resolution one sample around the coarse vector. Integers throughout.
#ifndef UVDENOISE_SRC_TEMPORAL_TEMPORAL_MOTION_H_
#define UVDENOISE_SRC_TEMPORAL_TEMPORAL_MOTION_H_

#include <cstddef>
#include <cstdint>

#include "temporal/temporal_filter.h"

namespace uvd {

// The coarse search's reach in coarse samples (twice that in chroma
// samples), and the border its planes keep.
inline constexpr int kMotionCoarseSearch = 3;
inline constexpr int kMotionCoarsePad = kMotionCoarseSearch + 1;
inline constexpr int kMotionCoarseBlock = kTemporalBlock / 2;
static_assert(2 * kMotionCoarseSearch + 1 <= kTemporalMaxVector,
              "the refined vector stays within the planes' border");

// A plane of bytes: `origin` at sample (0, 0), `border` samples around it
// that may be read.
struct LumaPlane {
  const uint8_t* origin;
  ptrdiff_t stride;
  size_t cols, rows;
};

// Rows [first, end) of the coarse plane (ceil(cols / 2) x ceil(rows / 2)
// rounded 2 x 2 means of `fine`, its last column and row held where the
// fine plane has an odd size).
void coarse_luma_rows(const LumaPlane& fine, uint8_t* coarse, ptrdiff_t coarse_stride, size_t first,
                      size_t end);

// The best vector of block (bx, by) from the previous frame's planes to the
// current one's, its sum of absolute luma differences at chroma resolution
// over the block's samples within the frame, their count and mean luma.
struct BlockMotion {
  int8_t dx, dy;
  uint32_t sad, samples;
  uint8_t mean_luma;
};
BlockMotion block_motion(const LumaPlane& cur_coarse, const LumaPlane& prev_coarse,
                         const LumaPlane& cur, const LumaPlane& prev, size_t bx, size_t by);

// Copies the edge elements of a plane (`elem` bytes each, `cols` x `rows`
// at `origin`) into `border` elements on the left and right of rows
// [first, end).
void pad_row_ends(uint8_t* origin, ptrdiff_t stride, size_t cols, size_t elem, size_t border,
                  size_t first, size_t end);
// Copies the first and last rows, border included, into `border` rows
// above and below.
void pad_top_bottom(uint8_t* origin, ptrdiff_t stride, size_t cols, size_t rows, size_t elem,
                    size_t border);

}  // namespace uvd

#endif  // UVDENOISE_SRC_TEMPORAL_TEMPORAL_MOTION_H_
