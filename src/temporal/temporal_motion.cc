// SPDX-License-Identifier: BSD-3-Clause
#include "temporal/temporal_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "cpu/best_enabled.h"

namespace uvd {
namespace {

// The search prefers the still vector: any other costs this many levels
// per 64 samples of the block, so that flat or noisy blocks stay still.
constexpr uint32_t kMovingCostPer64 = 16;

// The cost grows with the block so that clipped edge blocks are judged alike: 256 samples pay 64
// levels, 128 pay 32. The division rounds down, so a block under 4 samples pays nothing.
uint32_t vector_cost(int dx, int dy, size_t samples) {
  return dx == 0 && dy == 0 ? 0 : static_cast<uint32_t>(kMovingCostPer64 * samples / 64);
}

// cost, the sum plus the moving penalty, ranks the vectors; sad keeps the bare sum for the caller.
struct Candidate {
  int dx, dy;
  uint32_t cost, sad;
};

// The best of the vectors (cx + i, cy + j), |i|, |j| <= reach, whose sums
// `sad_of(i, j)` gives for a block of `samples`; ties keep the first,
// searched from the centre outwards.
template <typename SadOf>
Candidate best_vector(int cx, int cy, int reach, size_t samples, SadOf sad_of) {
  // The penalty is the same for every moving vector, so (1, 0) stands for them all.
  const uint32_t moving_cost = vector_cost(1, 0, samples);
  Candidate best{0, 0, UINT32_MAX, UINT32_MAX};
  for (int ring = 0; ring <= reach; ++ring) {
    for (int j = -ring; j <= ring; ++j) {
      // The ring's columns: all of them on its first and last rows, else
      // its two ends.
      const int step = j == -ring || j == ring || ring == 0 ? 1 : 2 * ring;
      // On the middle rows the step jumps from one end of the ring to the other: ring 2 at j = 0
      // visits -2 and 2. Ring 0 needs the step of 1 above, as 2 * ring would be 0 and the loop
      // would not end.
      for (int i = -ring; i <= ring; i += step) {
        const int dx = cx + i, dy = cy + j;
        const uint32_t sad = sad_of(i, j);
        // The penalty looks at the whole vector, not at the offset from the centre (cx, cy).
        const uint32_t cost = sad + (dx == 0 && dy == 0 ? 0 : moving_cost);
        // The strict comparison is what keeps the earlier, more central vector on a tie.
        if (cost < best.cost) best = {dx, dy, cost, sad};
      }
    }
  }
  return best;
}

}  // namespace

uint32_t block_sad_C(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                     size_t w, size_t h) {
  uint32_t sad = 0;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * a_stride;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * b_stride;
    for (size_t x = 0; x < w; ++x) sad += static_cast<uint32_t>(std::abs(ra[x] - rb[x]));
  }
  return sad;
}

// AVX2 has no wider rows to sum here: it takes the SSE4.1 variant.
void coarse_sads_C(const uint8_t* cur, const uint8_t* prev, ptrdiff_t stride, size_t w, size_t h,
                   uint32_t* sads) {
  for (int dy = -kMotionCoarseSearch; dy <= kMotionCoarseSearch; ++dy) {
    for (int dx = -kMotionCoarseSearch; dx <= kMotionCoarseSearch; ++dx) {
      // Sums are stored row by row, dy outermost, and block_motion reads them back with the same
      // index. prev must be readable kMotionCoarseSearch samples beyond the block on every side.
      sads[(dy + kMotionCoarseSearch) * kCoarseSearchSide + dx + kMotionCoarseSearch] =
          block_sad_C(cur, stride, prev + dy * stride + dx, stride, w, h);
    }
  }
}

BlockSadFn select_block_sad() {
#if defined(UVD_HAVE_AVX2)
  constexpr BlockSadFn kAvx2 = block_sad_SSE41;
#else
  constexpr BlockSadFn kAvx2 = nullptr;
#endif
  return best_enabled<BlockSadFn>({block_sad_C, UVD_SSE41(block_sad), kAvx2, UVD_NEON(block_sad)});
}

CoarseSadsFn select_coarse_sads() {
#if defined(UVD_HAVE_AVX2)
  constexpr CoarseSadsFn kAvx2 = coarse_sads_SSE41;
#else
  constexpr CoarseSadsFn kAvx2 = nullptr;
#endif
  return best_enabled<CoarseSadsFn>(
      {coarse_sads_C, UVD_SSE41(coarse_sads), kAvx2, UVD_NEON(coarse_sads)});
}

MotionKernels select_motion_kernels() { return {select_block_sad(), select_coarse_sads()}; }

void coarse_luma_rows(const LumaPlane& fine, uint8_t* coarse, ptrdiff_t coarse_stride, size_t first,
                      size_t end) {
  // An odd width rounds up, so 5 fine columns give 3 coarse ones. The width must not be 0, since
  // cols - 1 is used below.
  const size_t cols = (fine.cols + 1) / 2;
  for (size_t r = first; r < end; ++r) {
    const uint8_t* a = fine.origin + static_cast<ptrdiff_t>(2 * r) * fine.stride;
    // With an odd number of rows the last one has no partner and is averaged with itself.
    const uint8_t* b = 2 * r + 1 < fine.rows ? a + fine.stride : a;
    uint8_t* out = coarse + static_cast<ptrdiff_t>(r) * coarse_stride;
    // Every column but the last has both fine columns.
    for (size_t c = 0; c + 1 < cols; ++c) {
      out[c] = static_cast<uint8_t>((a[2 * c] + a[2 * c + 1] + b[2 * c] + b[2 * c + 1] + 2) >> 2);
    }
    // For 5 fine columns x0 = 4 and x1 = min(5, 4) = 4, so the last column is repeated; for 6, x1
    // = 5 and both are real.
    const size_t x0 = 2 * (cols - 1), x1 = std::min(x0 + 1, fine.cols - 1);
    out[cols - 1] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
  }
}

// A full search on the half-size planes finds a rough vector cheaply, and nine block sums at full
// chroma resolution refine it. The block must start inside both current planes, or the clipped
// sizes wrap. The previous planes need filled borders as wide as the search, and prev_coarse must
// share cur_coarse's stride.
BlockMotion block_motion(const LumaPlane& cur_coarse, const LumaPlane& prev_coarse,
                         const LumaPlane& cur, const LumaPlane& prev, size_t bx, size_t by,
                         const MotionKernels& kernels) {
  // The coarse block: the part of it within the coarse plane.
  const size_t cx0 = bx * kMotionCoarseBlock, cy0 = by * kMotionCoarseBlock;
  const size_t cw = std::min<size_t>(kMotionCoarseBlock, cur_coarse.cols - cx0);
  const size_t ch = std::min<size_t>(kMotionCoarseBlock, cur_coarse.rows - cy0);
  const ptrdiff_t coarse_at =
      static_cast<ptrdiff_t>(cy0) * cur_coarse.stride + static_cast<ptrdiff_t>(cx0);
  uint32_t sads[kCoarseSearchVectors];
  kernels.coarse_sads(cur_coarse.origin + coarse_at, prev_coarse.origin + coarse_at,
                      cur_coarse.stride, cw, ch, sads);
  const Candidate coarse = best_vector(0, 0, kMotionCoarseSearch, cw * ch, [&](int i, int j) {
    return sads[(j + kMotionCoarseSearch) * kCoarseSearchSide + i + kMotionCoarseSearch];
  });
  // Refined at chroma resolution around twice the coarse vector.
  const size_t x0 = bx * kTemporalBlock, y0 = by * kTemporalBlock;
  // Blocks at the right and bottom edges are clipped: with 40 columns, block 2 starts at 32 and is
  // 8 wide.
  const size_t w = std::min<size_t>(kTemporalBlock, cur.cols - x0);
  const size_t h = std::min<size_t>(kTemporalBlock, cur.rows - y0);
  const uint8_t* c =
      cur.origin + static_cast<ptrdiff_t>(y0) * cur.stride + static_cast<ptrdiff_t>(x0);
  const uint8_t* p =
      prev.origin + static_cast<ptrdiff_t>(y0) * prev.stride + static_cast<ptrdiff_t>(x0);
  // One coarse sample is two chroma samples: a coarse (2, -1) centres the search on (4, -2), and
  // the reach of 1 supplies the odd vectors between. After a nonzero coarse vector the still
  // vector is out of reach, so all nine candidates pay the same penalty.
  const int cx = 2 * coarse.dx, cy = 2 * coarse.dy;
  const Candidate fine = best_vector(cx, cy, 1, w * h, [&](int i, int j) {
    return kernels.block_sad(c, cur.stride, p + (cy + j) * prev.stride + cx + i, prev.stride, w, h);
  });
  // The mean luma from the coarse block.
  uint32_t sum = 0;
  for (size_t y = 0; y < ch; ++y) {
    const uint8_t* row =
        cur_coarse.origin + coarse_at + static_cast<ptrdiff_t>(y) * cur_coarse.stride;
    for (size_t x = 0; x < cw; ++x) sum += row[x];
  }
  const auto coarse_samples = static_cast<uint32_t>(cw * ch);
  // The sum returned is without the moving penalty and goes with the clipped sample count. Adding
  // half the divisor rounds the mean to nearest.
  return {static_cast<int8_t>(fine.dx), static_cast<int8_t>(fine.dy), fine.sad,
          static_cast<uint32_t>(w * h),
          static_cast<uint8_t>((sum + coarse_samples / 2) / coarse_samples)};
}

// Repeats the end elements of rows [first, end) outwards: a border of 2 turns a b c into a a a b c
// c c. elem is the element's size in bytes, so an interleaved pair is copied whole; stride is in
// bytes too.
void pad_row_ends(uint8_t* origin, ptrdiff_t stride, size_t cols, size_t elem, size_t border,
                  size_t first, size_t end) {
  for (size_t r = first; r < end; ++r) {
    uint8_t* row = origin + static_cast<ptrdiff_t>(r) * stride;
    for (size_t i = 1; i <= border; ++i) {
      std::memcpy(row - i * elem, row, elem);
      std::memcpy(row + (cols - 1 + i) * elem, row + (cols - 1) * elem, elem);
    }
  }
}

// Copies the first and last rows outwards with their side borders, which also fills the corners,
// so pad_row_ends must have finished those two rows before.
void pad_top_bottom(uint8_t* origin, ptrdiff_t stride, size_t cols, size_t rows, size_t elem,
                    size_t border) {
  const size_t bytes = (cols + 2 * border) * elem;
  const auto b = static_cast<ptrdiff_t>(border * elem);
  uint8_t* top = origin - b;
  uint8_t* bottom = origin + static_cast<ptrdiff_t>(rows - 1) * stride - b;
  for (size_t i = 1; i <= border; ++i) {
    std::memcpy(top - static_cast<ptrdiff_t>(i) * stride, top, bytes);
    std::memcpy(bottom + static_cast<ptrdiff_t>(i) * stride, bottom, bytes);
  }
}

}  // namespace uvd
