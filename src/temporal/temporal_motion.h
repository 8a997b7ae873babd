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
inline constexpr int kMotionCoarseBlock = kTemporalBlock / 2;
// (A vector variant reads 16 bytes from kMotionCoarseSearch before a block
// of kMotionCoarseBlock.)
inline constexpr int kMotionCoarsePad = 8;
static_assert(kMotionCoarsePad >= 16 - kMotionCoarseBlock - kMotionCoarseSearch,
              "the coarse border holds a vector's reads");
static_assert(2 * kMotionCoarseSearch + 1 <= kTemporalMaxVector,
              "the refined vector stays within the planes' border");

// Sum of absolute differences of a w x h block of two planes, w and h at
// most kTemporalBlock; every variant gives the same sums.
uint32_t block_sad_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                     size_t w, size_t h);
#if defined(UVD_HAVE_SSE41)
uint32_t block_sad_SSE41(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                         size_t w, size_t h);
#endif
#if defined(UVD_HAVE_NEON)
uint32_t block_sad_NEON(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                        size_t w, size_t h);
#endif
using BlockSadFn = uint32_t (*)(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b,
                                ptrdiff_t b_stride, size_t w, size_t h);
BlockSadFn select_block_sad();

// The coarse search's sums: sads[(dy + S) * (2 S + 1) + dx + S] = the sum
// of absolute differences of the w x h block at `cur` and the one at
// `prev` displaced by (dx, dy), |dx|, |dy| <= S = kMotionCoarseSearch.
inline constexpr int kCoarseSearchSide = 2 * kMotionCoarseSearch + 1;
inline constexpr int kCoarseSearchVectors = kCoarseSearchSide * kCoarseSearchSide;
void coarse_sads_C(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w, size_t h,
                   uint32_t* sads);
#if defined(UVD_HAVE_SSE41)
void coarse_sads_SSE41(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w,
                       size_t h, uint32_t* sads);
#endif
#if defined(UVD_HAVE_NEON)
void coarse_sads_NEON(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w, size_t h,
                      uint32_t* sads);
#endif
using CoarseSadsFn = void (*)(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w,
                              size_t h, uint32_t* sads);
CoarseSadsFn select_coarse_sads();

// The kernels block_motion runs, picked once a frame.
struct MotionKernels {
  BlockSadFn block_sad;
  CoarseSadsFn coarse_sads;
};
MotionKernels select_motion_kernels();

// A plane of bytes: `origin` at sample (0, 0), with a border around it
// that may be read. Coarse planes share one stride.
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
                         const LumaPlane& cur, const LumaPlane& prev, size_t bx, size_t by,
                         const MotionKernels& kernels);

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
