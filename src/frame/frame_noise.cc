// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame_noise.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace uvd {

NoiseEstimate estimate_chroma_noise_on_pool(StripPool& pool, const uint8_t* chroma,
                                            ptrdiff_t stride, size_t row_bytes, size_t rows,
                                            NoiseHistograms* total) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  const size_t threads = std::min(static_cast<size_t>(pool.threads()), grid.block_rows);
  std::memset(total, 0, sizeof(*total));
  if (threads <= 1) {
    accumulate_noise_blocks(chroma, stride, grid, 0, grid.block_rows, total);
    return finish_noise_estimate(*total);
  }
  // Block rows one at a time, so that threads that wake late take fewer;
  // each thread adds its sums once.
  std::atomic<size_t> next_row{0};
  std::mutex adding;
  auto sum_rows = [&](int /*task*/, int /*slot*/) {
    size_t row = next_row.fetch_add(1);
    if (row >= grid.block_rows) return;
    NoiseHistograms sums{};
    for (; row < grid.block_rows; row = next_row.fetch_add(1)) {
      accumulate_noise_blocks(chroma, stride, grid, row, row + 1, &sums);
    }
    std::lock_guard<std::mutex> lock(adding);
    add_noise_histograms(sums, total);
  };
  pool.run(static_cast<int>(threads), strip_task(sum_rows));
  return finish_noise_estimate(*total);
}

}  // namespace uvd
