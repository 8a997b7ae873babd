// SPDX-License-Identifier: BSD-3-Clause
#include "frame/frame_noise.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>

namespace uvd {
namespace {

// Sums every block row of `grid` into *total through
// accumulate(first, last, histograms) and add(part, total), on the pool's
// threads where the frame has more than one block row.
template <typename Histograms, typename Accumulate, typename Add>
void sum_blocks_on_pool(StripPool& pool, const NoiseBlockGrid& grid, Histograms* total,
                        Accumulate accumulate, Add add) {
  // With 8 threads and 5 block rows this gives 5 tasks, so no task is started that could have no
  // row to take; an empty grid gives 0 and takes the serial path below.
  const size_t threads = std::min(static_cast<size_t>(pool.threads()), grid.block_rows);
  // Both paths only add to *total, so whatever the caller left in it would otherwise be counted.
  std::memset(total, 0, sizeof(*total));
  if (threads <= 1) {
    accumulate(0, grid.block_rows, total);
    return;
  }
  // Block rows one at a time, so that threads that wake late take fewer;
  // each thread adds its sums once.
  std::atomic<size_t> next_row{0};
  std::mutex adding;
  auto sum_rows = [&](int /*task*/, int /*slot*/) {
    // Claiming a row before the histograms are zeroed lets a task that comes too late return
    // without that work or the lock.
    size_t row = next_row.fetch_add(1);
    if (row >= grid.block_rows) return;
    Histograms sums{};
    // Each task stops on one claim past the end, so 3 rows shared by 2 tasks leave the counter at
    // 5.
    for (; row < grid.block_rows; row = next_row.fetch_add(1)) accumulate(row, row + 1, &sums);
    // Tasks get here in any order, so add must give the same sums whatever the order.
    std::lock_guard<std::mutex> lock(adding);
    add(sums, total);
  };
  // The task refers to locals of this function, and callers read *total next, so run must not
  // return before every task has ended.
  pool.run(static_cast<int>(threads), strip_task(sum_rows));
}

}  // namespace

NoiseEstimate estimate_chroma_noise_on_pool(StripPool& pool, const uint8_t* chroma,
                                            ptrdiff_t stride, size_t row_bytes, size_t rows,
                                            NoiseHistograms* total) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  sum_blocks_on_pool(
      pool, grid, total,
      [&](size_t first, size_t last, NoiseHistograms* h) {
        accumulate_noise_blocks(chroma, stride, grid, first, last, h);
      },
      add_noise_histograms);
  return finish_noise_estimate(*total);
}

NoiseModelEstimate estimate_noise_model_on_pool(StripPool& pool, const uint8_t* chroma,
                                                ptrdiff_t stride, size_t row_bytes, size_t rows,
                                                const NoiseLuma& luma,
                                                NoiseModelHistograms* total) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  sum_blocks_on_pool(
      pool, grid, total,
      [&](size_t first, size_t last, NoiseModelHistograms* h) {
        // Rows are numbered from the top of the frame, so the planes are passed whole, not offset
        // to the row.
        accumulate_noise_model_blocks(chroma, stride, luma, grid, first, last, h);
      },
      add_noise_model_histograms);
  return finish_noise_model(*total);
}

NoiseShape estimate_noise_shape_on_pool(StripPool& pool, const uint8_t* chroma, ptrdiff_t stride,
                                        size_t row_bytes, size_t rows,
                                        NoiseModelHistograms* total) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  sum_blocks_on_pool(
      pool, grid, total,
      [&](size_t first, size_t last, NoiseModelHistograms* h) {
        // Shape sums use the model's histogram type and its add; a buffer shared with the model
        // estimate loses the earlier sums.
        accumulate_noise_shape_blocks(chroma, stride, grid, first, last, h);
      },
      add_noise_model_histograms);
  return finish_noise_shape(*total);
}

}  // namespace uvd
