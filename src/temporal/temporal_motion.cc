// SPDX-License-Identifier: BSD-3-Clause
#include "temporal/temporal_motion.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace uvd {
namespace {

// Sum of absolute differences of a w x h block of two planes.
uint32_t block_sad(const uint8_t* a, ptrdiff_t a_stride, const uint8_t* b, ptrdiff_t b_stride,
                   size_t w, size_t h) {
  uint32_t sad = 0;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* ra = a + static_cast<ptrdiff_t>(y) * a_stride;
    const uint8_t* rb = b + static_cast<ptrdiff_t>(y) * b_stride;
    for (size_t x = 0; x < w; ++x) sad += static_cast<uint32_t>(std::abs(ra[x] - rb[x]));
  }
  return sad;
}

// The search prefers the still vector: any other costs this many levels
// per 64 samples of the block, so that flat or noisy blocks stay still.
constexpr uint32_t kMovingCostPer64 = 16;

uint32_t vector_cost(int dx, int dy, size_t samples) {
  return dx == 0 && dy == 0 ? 0 : static_cast<uint32_t>(kMovingCostPer64 * samples / 64);
}

struct Candidate {
  int dx, dy;
  uint32_t cost, sad;
};

// The best of the vectors (cx + i, cy + j), |i|, |j| <= reach, on w x h
// samples at `at` of both planes; ties keep the first, searched from the
// centre outwards.
Candidate search(const LumaPlane& cur, const LumaPlane& prev, ptrdiff_t x0, ptrdiff_t y0, size_t w,
                 size_t h, int cx, int cy, int reach) {
  const uint8_t* c = cur.origin + y0 * cur.stride + x0;
  Candidate best{0, 0, UINT32_MAX, UINT32_MAX};
  for (int ring = 0; ring <= reach; ++ring) {
    for (int j = -ring; j <= ring; ++j) {
      for (int i = -ring; i <= ring; ++i) {
        if (std::max(std::abs(i), std::abs(j)) != ring) continue;
        const int dx = cx + i, dy = cy + j;
        const uint8_t* p = prev.origin + (y0 + dy) * prev.stride + x0 + dx;
        const uint32_t sad = block_sad(c, cur.stride, p, prev.stride, w, h);
        const uint32_t cost = sad + vector_cost(dx, dy, w * h);
        if (cost < best.cost) best = {dx, dy, cost, sad};
      }
    }
  }
  return best;
}

}  // namespace

void coarse_luma_rows(const LumaPlane& fine, uint8_t* coarse, ptrdiff_t coarse_stride, size_t first,
                      size_t end) {
  const size_t cols = (fine.cols + 1) / 2;
  for (size_t r = first; r < end; ++r) {
    const uint8_t* a = fine.origin + static_cast<ptrdiff_t>(2 * r) * fine.stride;
    const uint8_t* b = 2 * r + 1 < fine.rows ? a + fine.stride : a;
    uint8_t* out = coarse + static_cast<ptrdiff_t>(r) * coarse_stride;
    for (size_t c = 0; c < cols; ++c) {
      const size_t x0 = 2 * c, x1 = std::min(2 * c + 1, fine.cols - 1);
      out[c] = static_cast<uint8_t>((a[x0] + a[x1] + b[x0] + b[x1] + 2) >> 2);
    }
  }
}

BlockMotion block_motion(const LumaPlane& cur_coarse, const LumaPlane& prev_coarse,
                         const LumaPlane& cur, const LumaPlane& prev, size_t bx, size_t by) {
  // The coarse block: the part of it within the coarse plane.
  const size_t cx0 = bx * kMotionCoarseBlock, cy0 = by * kMotionCoarseBlock;
  const size_t cw = std::min<size_t>(kMotionCoarseBlock, cur_coarse.cols - cx0);
  const size_t ch = std::min<size_t>(kMotionCoarseBlock, cur_coarse.rows - cy0);
  const Candidate coarse = search(cur_coarse, prev_coarse, static_cast<ptrdiff_t>(cx0),
                                  static_cast<ptrdiff_t>(cy0), cw, ch, 0, 0, kMotionCoarseSearch);
  // Refined at chroma resolution around twice the coarse vector.
  const size_t x0 = bx * kTemporalBlock, y0 = by * kTemporalBlock;
  const size_t w = std::min<size_t>(kTemporalBlock, cur.cols - x0);
  const size_t h = std::min<size_t>(kTemporalBlock, cur.rows - y0);
  const Candidate fine = search(cur, prev, static_cast<ptrdiff_t>(x0), static_cast<ptrdiff_t>(y0),
                                w, h, 2 * coarse.dx, 2 * coarse.dy, 1);
  uint32_t sum = 0;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* row = cur.origin + static_cast<ptrdiff_t>(y0 + y) * cur.stride + x0;
    for (size_t x = 0; x < w; ++x) sum += row[x];
  }
  const auto samples = static_cast<uint32_t>(w * h);
  return {static_cast<int8_t>(fine.dx), static_cast<int8_t>(fine.dy), fine.sad, samples,
          static_cast<uint8_t>((sum + samples / 2) / samples)};
}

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
