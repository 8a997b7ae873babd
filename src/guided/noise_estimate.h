// SPDX-License-Identifier: BSD-3-Clause
// An estimate of a frame's chroma noise, for the guided filters' automatic
// strength: the standard deviation, in sixteenths of a level, of what a
// high-pass leaves in the flattest blocks of the chroma.
#ifndef UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_
#define UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_

#include <cstddef>
#include <cstdint>

namespace uvd {

// Noise assumed of a frame too small to hold a block.
inline constexpr uint32_t kNoiseOfTinyFramesQ4 = 2 * 16;

struct NoiseEstimate {
  uint32_t sigma_q4;  // the noise's standard deviation, in sixteenths of a level
  // Whether neighbouring samples' noise is alike (blotches, as a sensor's
  // noise after demosaicing): the same measure taken between neighbours
  // comes out well below sigma.
  bool correlated;
  // The reading 3 samples apart alone, and the estimate before the cap of
  // small frames (the reading 7 apart where it replaced that one for wide
  // blotches): the noise model applies the same corrections.
  uint32_t lag3_sigma_q4 = 0, uncapped_sigma_q4 = 0;
};

// rows of row_bytes bytes (interleaved pairs) at `stride`. Integer
// arithmetic only: the same estimate on every target. Allocates nothing.
NoiseEstimate estimate_chroma_noise(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                    size_t rows);

// The same estimate in parts, so that bands of blocks can be summed apart
// (on several threads) and then finished once:
//   grid = noise_block_grid(...), histograms zeroed,
//   accumulate_noise_blocks over block rows [0, grid.block_rows), in bands,
//   finish_noise_estimate.

// Where the estimate reads a frame's blocks: block_rows rows of them, none
// in a frame too small to hold one.
struct NoiseBlockGrid {
  size_t pairs, rows;  // the frame's
  size_t step;         // pairs and rows from one block to the next
  size_t block_rows;
};
NoiseBlockGrid noise_block_grid(size_t row_bytes, size_t rows);

// Block sums are counted in bins of a sixteenth to a thirty-second of their
// value (sums below 32 one bin each), so that a quantile is read within 3%
// at every noise level from few bins: sums up to 2^20 fit kNoiseBins.
inline constexpr size_t kNoiseBins = 272;
size_t noise_bin(uint32_t sum);
// The middle of a bin's sums.
uint64_t noise_bin_middle(size_t bin);
// The block sum at `per_mille` thousandths of the `blocks` counted in
// `bins`, at the middle of its bin.
uint64_t noise_quantile_sum(const uint32_t* bins, uint64_t blocks, uint64_t per_mille);

// Block sums of both channels counted per bin. They are integer counts, so
// the histograms of separate bands added up, in any order, are those of the
// whole frame.
struct NoiseHistograms {
  static constexpr size_t kBins = kNoiseBins;
  uint32_t far[kBins], near[kBins];  // high-pass at distance 3 and 1
  uint32_t wide[kBins];              // at distance 7, of the blocks 7 from every edge
  uint64_t blocks, wide_blocks;
};

// The high-pass magnitudes of one block summed per channel (0: the even
// bytes, 1: the odd ones), 16 x 16 samples of each.
struct BlockSums {
  uint32_t far[2], near[2], wide[2];
};
// Whether a block at (pair0, row0) also reaches the samples the wide sums
// read, 7 beyond it every way.
bool block_has_wide_sums(const NoiseBlockGrid& grid, size_t row0, size_t pair0);
// The sums of the block whose first sample is row row0, pair pair0.
BlockSums noise_block_sums(const uint8_t* chroma, ptrdiff_t stride, size_t row0, size_t pair0,
                           bool wide_too);
// Counts one block's sums in *histograms.
void count_noise_block(const BlockSums& sums, bool wide_too, NoiseHistograms* histograms);
// Blocks are kNoiseBlockPairs samples of each channel a side; block row i
// (and column i) starts at pair (row) kFirstNoiseBlock + i * grid.step, so
// that the high-pass kNoiseLag samples away stays inside the frame.
inline constexpr size_t kNoiseBlockPairs = 16;
inline constexpr size_t kNoiseLag = 3;
inline constexpr size_t kFirstNoiseBlock = kNoiseLag;

// Adds the blocks of block rows [first, last) of the grid to *histograms.
void accumulate_noise_blocks(const uint8_t* chroma, ptrdiff_t stride, const NoiseBlockGrid& grid,
                             size_t first, size_t last, NoiseHistograms* histograms);

void add_noise_histograms(const NoiseHistograms& band, NoiseHistograms* total);

// The estimate from the histograms of every block of the frame (none: a
// frame too small to hold a block).
NoiseEstimate finish_noise_estimate(const NoiseHistograms& histograms);

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_NOISE_ESTIMATE_H_
