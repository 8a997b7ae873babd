// SPDX-License-Identifier: BSD-3-Clause
#include "temporal/temporal_filter.h"

#include <cstdlib>

#include "cpu/best_enabled.h"

namespace uvd {
namespace {

// d at row y, pair x: the current frame against the previous average and
// luma displaced by (dx, dy).
int32_t pair_mismatch(const TemporalPlanes& p, ptrdiff_t y, ptrdiff_t x, ptrdiff_t dx,
                      ptrdiff_t dy) {
  const uint8_t* cur = p.cur_uv + y * p.uv_stride + 2 * x;
  const uint8_t* prev = p.prev_uv + (y + dy) * p.uv_stride + 2 * (x + dx);
  const int32_t luma =
      std::abs(p.cur_y[y * p.y_stride + x] - p.prev_y[(y + dy) * p.y_stride + x + dx]);
  return std::abs(cur[0] - prev[0]) + std::abs(cur[1] - prev[1]) + kTemporalLumaWeight * luma;
}

}  // namespace

// The count is settled before the averages because it sets the new frame's weight. The window and
// the vector reach up to kTemporalPad samples past the row, so the borders of the planes must be
// filled first.
void temporal_pair(const TemporalPlanes& p, size_t y, size_t x, const TemporalBlock& block) {
  const auto yy = static_cast<ptrdiff_t>(y), xx = static_cast<ptrdiff_t>(x);
  const ptrdiff_t dx = block.dx, dy = block.dy;
  uint32_t window = 0;
  for (ptrdiff_t wy = -1; wy <= 1; ++wy) {
    for (ptrdiff_t wx = -1; wx <= 1; ++wx) {
      window += static_cast<uint32_t>(pair_mismatch(p, yy + wy, xx + wx, dx, dy));
    }
  }
  const int32_t trust = temporal_trust(window, block.mismatch_scale);
  // The count follows the motion, being read at the displaced pair. Trust 0 gives 1 + (128 >> 8) =
  // 1, a restart from the current sample; trust 256 with a count of 4 gives 1 + (1152 >> 8) = 5.
  const int32_t frames = temporal_frames(trust, p.prev_count[(yy + dy) * p.count_stride + xx + dx]);
  p.count[yy * p.count_stride + xx] = static_cast<uint8_t>(frames);
  const uint16_t* prev_state = p.prev_state + (yy + dy) * p.state_stride + 2 * (xx + dx);
  const uint8_t* cur = p.cur_uv + yy * p.uv_stride + 2 * xx;
  for (int c = 0; c < 2; ++c) {
    const int32_t s = temporal_state(cur[c], prev_state[c], frames);
    p.state[yy * p.state_stride + 2 * xx + c] = static_cast<uint16_t>(s);
    // The byte is rounded from the state just stored: a restarted sample of 100 has state 6400 and
    // comes out as (6400 + 32) >> 6 = 100.
    p.out_uv[yy * p.uv_stride + 2 * xx + c] = temporal_byte(s);
  }
}

void temporal_row_C(const TemporalPlanes& p, size_t y, size_t pairs, const TemporalBlock* blocks) {
  for (size_t x = 0; x < pairs; ++x) temporal_pair(p, y, x, blocks[x / kTemporalBlock]);
}

TemporalRowFn select_temporal_row() {
  return best_enabled<TemporalRowFn>(UVD_KERNEL_FAMILY(temporal_row));
}

}  // namespace uvd
