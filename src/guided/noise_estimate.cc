// SPDX-License-Identifier: BSD-3-Clause
#include "guided/noise_estimate.h"

#include <algorithm>
#include <cstdlib>

namespace uvd {
namespace {

// The high-pass: 4 p minus its four same-channel neighbours 3 samples away.
// Sensor noise blurred over up to 3 x 3 samples is uncorrelated at that
// distance, so for white and for such blotchy noise of standard deviation
// sigma the residual has standard deviation sqrt(20) sigma, and its mean
// magnitude sqrt(20) sqrt(2 / pi) sigma = 3.568 sigma.
constexpr int kLag = static_cast<int>(kNoiseLag);
// Noise blurred over 5 x 5 or 7 x 7 samples is still alike at distance 3 and
// reads low there (by half for 7 x 7); at distance 7 it is not. The picture
// grows with the distance, so that measure is trusted only where it is
// clearly above the one at kLag and the noise is blotchy.
constexpr int kWideLag = 7;
constexpr size_t kBlockPairs = kNoiseBlockPairs;  // a block: 16 x 16 samples of one channel
constexpr size_t kBlockSamples = kBlockPairs * kBlockPairs;
// Blocks are taken one in kBlockStep each way, which keeps the estimate
// cheap beside the filter and still leaves thousands on a photo.
constexpr size_t kBlockStep = 2;
constexpr size_t kFewBlocks = 256;
constexpr size_t kManyBlocks = 512;
// Below this many blocks (both channels counted) the estimate is capped.
constexpr uint64_t kTrustedBlocks = 32;
constexpr uint32_t kMostNoiseOfSmallFramesQ4 = 4 * 16;
// The flattest blocks hold the least picture: the estimate is the block at
// this fraction (in thousandths) of the sorted block sums, scaled up by the
// bias that taking a low quantile of noisy block estimates brings.
constexpr uint64_t kQuantilePerMille = 100;
// sigma_q4 = 16 * sum / (256 * 3.568) / 0.925 (the quantile's bias)
//          = sum * 1000 / 52800.
constexpr uint64_t kSumToSigmaQ4Num = 1000;
constexpr uint64_t kSumToSigmaQ4Den = 52800;
// The wide sums' quantile has a larger bias (0.90), since the block sums of
// noise alike over many samples spread further: 52800 * 0.90 / 0.925.
constexpr uint64_t kWideSumToSigmaQ4Den = 51370;
// Near sums below this fraction (thousandths) of the far ones: correlated.
constexpr uint64_t kCorrelatedNearPerMille = 700;
// Wide sums above this fraction (thousandths) of the far ones: the noise is
// alike at distance kLag (3 x 3 blotches stay below 1.1 on photographs,
// 5 x 5 ones reach 1.45).
constexpr uint64_t kWideOverFarPerMille = 1250;
// Below this far estimate (1.25 levels) the sums hold mostly the picture and
// rounding, and a clean photo's smooth shading reads as wide blotches; 7 x 7
// blotches of 3 levels read 1.5 at kLag.
constexpr uint32_t kLeastWideFarQ4 = 20;

static_assert(kBlockSamples * 4 * 255 < (1u << 20), "block sums fit the bins");

int high_pass(const uint8_t* p, ptrdiff_t stride, int lag) {
  return std::abs(4 * p[0] - p[-2 * lag] - p[2 * lag] - p[-lag * stride] - p[lag * stride]);
}

uint32_t sum_to_sigma_q4(uint64_t sum, uint64_t den) {
  return static_cast<uint32_t>((sum * kSumToSigmaQ4Num + den / 2) / den);
}

// Bits of v above its highest set one's place: 0 for 0.
int bit_width(uint32_t v) {
  int bits = 0;
  for (; v != 0; v >>= 1) ++bits;
  return bits;
}

// Sums below this take a bin each; above, kSubBins bins per doubling.
constexpr uint32_t kExactSums = 32;
constexpr uint32_t kSubBins = 16;

}  // namespace

size_t noise_bin(uint32_t sum) {
  if (sum < kExactSums) return sum;
  const int shift = bit_width(sum) - 5;  // sum >> shift in [16, 32)
  const size_t bin = kSubBins * static_cast<size_t>(shift) + (sum >> shift);
  return std::min(bin, kNoiseBins - 1);
}

uint64_t noise_bin_middle(size_t bin) {
  if (bin < kExactSums) return bin;
  const size_t shift = bin / kSubBins - 1;
  const uint64_t low = uint64_t{bin - kSubBins * shift} << shift;
  return low + (uint64_t{1} << shift) / 2;
}

uint64_t noise_quantile_sum(const uint32_t* bins, uint64_t blocks, uint64_t per_mille) {
  const uint64_t rank = blocks * per_mille / 1000;
  uint64_t seen = 0;
  size_t bin = 0;
  while (bin + 1 < kNoiseBins && seen + bins[bin] <= rank) seen += bins[bin++];
  return noise_bin_middle(bin);
}

// The sums are taken first down each of the block's 2 kBlockPairs byte
// columns (both channels interleaved; at most 16 * 1020, so 16 bits hold
// them), a loop over contiguous bytes of fixed length that compilers
// vectorise, then the even columns (U) and odd ones (V).
BlockSums noise_block_sums(const uint8_t* chroma, ptrdiff_t stride, size_t row0, size_t pair0,
                           bool wide_too) {
  constexpr size_t kBytes = 2 * kBlockPairs;
  uint16_t far[kBytes] = {}, near[kBytes] = {}, wide[kBytes] = {};
  for (size_t y = row0; y < row0 + kBlockPairs; ++y) {
    const uint8_t* p = chroma + static_cast<ptrdiff_t>(y) * stride + 2 * pair0;
    for (size_t i = 0; i < kBytes; ++i) {
      far[i] = static_cast<uint16_t>(far[i] + high_pass(p + i, stride, kLag));
      near[i] = static_cast<uint16_t>(near[i] + high_pass(p + i, stride, 1));
    }
    if (!wide_too) continue;
    for (size_t i = 0; i < kBytes; ++i) {
      wide[i] = static_cast<uint16_t>(wide[i] + high_pass(p + i, stride, kWideLag));
    }
  }
  BlockSums sums{};
  for (size_t i = 0; i < kBytes; ++i) {
    sums.far[i % 2] += far[i];
    sums.near[i % 2] += near[i];
    sums.wide[i % 2] += wide[i];
  }
  return sums;
}

bool block_has_wide_sums(const NoiseBlockGrid& grid, size_t row0, size_t pair0) {
  return row0 >= kWideLag && pair0 >= kWideLag && row0 + kBlockPairs + kWideLag <= grid.rows &&
         pair0 + kBlockPairs + kWideLag <= grid.pairs;
}

void count_noise_block(const BlockSums& sums, bool wide_too, NoiseHistograms* histograms) {
  for (int channel = 0; channel < 2; ++channel) {
    ++histograms->far[noise_bin(sums.far[channel])];
    ++histograms->near[noise_bin(sums.near[channel])];
    ++histograms->blocks;
    if (wide_too) ++histograms->wide[noise_bin(sums.wide[channel])];
  }
  if (wide_too) histograms->wide_blocks += 2;
}

NoiseBlockGrid noise_block_grid(size_t row_bytes, size_t rows) {
  const size_t pairs = row_bytes / 2;
  if (pairs < kBlockPairs + 2 * kLag || rows < kBlockPairs + 2 * kLag) return {pairs, rows, 1, 0};
  // Blocks one in kBlockStep each way; large frames, which hold plenty,
  // one in twice that; small frames, which hold few, overlapping by half,
  // so that the flattest of them still are flat.
  auto block_rows_at = [&](size_t step) { return (rows - kBlockPairs - 2 * kLag) / step + 1; };
  auto blocks_at = [&](size_t step) {
    return block_rows_at(step) * ((pairs - kBlockPairs - 2 * kLag) / step + 1);
  };
  const size_t sparse = kBlockStep * kBlockPairs;
  size_t step = sparse;
  if (blocks_at(2 * sparse) >= kManyBlocks) {
    step = 2 * sparse;
  } else if (blocks_at(sparse) < kFewBlocks) {
    step = kBlockPairs / 2;
  }
  return {pairs, rows, step, block_rows_at(step)};
}

void accumulate_noise_blocks(const uint8_t* chroma, ptrdiff_t stride, const NoiseBlockGrid& grid,
                             size_t first, size_t last, NoiseHistograms* histograms) {
  for (size_t by = kLag + first * grid.step; first < last; ++first, by += grid.step) {
    for (size_t bx = kLag; bx + kBlockPairs + kLag <= grid.pairs; bx += grid.step) {
      const bool wide_too = block_has_wide_sums(grid, by, bx);
      count_noise_block(noise_block_sums(chroma, stride, by, bx, wide_too), wide_too, histograms);
    }
  }
}

void add_noise_histograms(const NoiseHistograms& band, NoiseHistograms* total) {
  for (size_t bin = 0; bin < kNoiseBins; ++bin) {
    total->far[bin] += band.far[bin];
    total->near[bin] += band.near[bin];
    total->wide[bin] += band.wide[bin];
  }
  total->blocks += band.blocks;
  total->wide_blocks += band.wide_blocks;
}

NoiseEstimate finish_noise_estimate(const NoiseHistograms& histograms) {
  const uint64_t blocks = histograms.blocks;
  if (blocks == 0) return {kNoiseOfTinyFramesQ4, false};
  const uint64_t far = noise_quantile_sum(histograms.far, blocks, kQuantilePerMille);
  const uint64_t near = noise_quantile_sum(histograms.near, blocks, kQuantilePerMille);
  // White noise gives the same sums at either distance; noise blurred over
  // 3 x 3 samples or more gives well under half at distance 1.
  const bool correlated = near * 1000 < far * kCorrelatedNearPerMille;
  uint32_t sigma_q4 = sum_to_sigma_q4(far, kSumToSigmaQ4Den);
  const uint32_t lag3_sigma_q4 = sigma_q4;
  // The wide sums only from enough blocks (a frame under 30 rows holds none).
  if (correlated && histograms.wide_blocks >= kTrustedBlocks && sigma_q4 >= kLeastWideFarQ4) {
    const uint64_t wide =
        noise_quantile_sum(histograms.wide, histograms.wide_blocks, kQuantilePerMille);
    if (wide * 1000 > far * kWideOverFarPerMille) {
      sigma_q4 = sum_to_sigma_q4(wide, kWideSumToSigmaQ4Den);
    }
  }
  // So few blocks may hold no flat one, and the picture would read as
  // noise: trust the estimate only up to a moderate level there.
  const uint32_t uncapped_sigma_q4 = sigma_q4;
  if (blocks < kTrustedBlocks) sigma_q4 = std::min(sigma_q4, kMostNoiseOfSmallFramesQ4);
  return {sigma_q4, correlated, lag3_sigma_q4, uncapped_sigma_q4};
}

NoiseEstimate estimate_chroma_noise(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                    size_t rows) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  NoiseHistograms histograms{};
  accumulate_noise_blocks(chroma, stride, grid, 0, grid.block_rows, &histograms);
  return finish_noise_estimate(histograms);
}

}  // namespace uvd
