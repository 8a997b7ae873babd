// SPDX-License-Identifier: BSD-3-Clause
#include "guided/noise_model_estimate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace uvd {
namespace {

constexpr size_t kBlockPairs = kNoiseBlockPairs;
constexpr size_t kBytes = 2 * kBlockPairs;
// The 2 x 2 sums' high-pass takes sums 2 apart (4 samples): past 3 x 3
// blotches, as the blocks' own at distance 3. Its blocks must lie this far
// from every edge.
constexpr size_t kCoarseLag = 2;
constexpr size_t kCoarseReach = 2 * kCoarseLag;
constexpr size_t kCoarseSide = kBlockPairs / 2;  // 2 x 2 sums of a block, each way

// A block's high-pass along one direction, |2 p - its two neighbours 3
// apart|, has a mean magnitude of sqrt(6) sqrt(2 / pi) = 1.954 times the
// noise's standard deviation; the four-neighbour one of the one-number
// estimate 3.568 times. Directional sums are brought to the latter's scale.
constexpr uint64_t kDirectionalScaleNum = 3568;
constexpr uint64_t kDirectionalScaleDen = 1954;

// The flattest blocks of each band: the block at this fraction (in
// thousandths) of its band's sorted sums.
constexpr uint64_t kBandQuantilePerMille = 50;
// sigma_q4 = sum * 1000 / kBandSumToSigmaQ4Den: 16 / (256 * 3.568) and the
// bias of the quantile of the flatter direction's sums.
constexpr uint64_t kSumToSigmaQ4Num = 1000;
constexpr uint64_t kBandSumToSigmaQ4Den = 49800;
// A band needs this many block channels to be measured; fewer, and its level
// comes from the bands beside it.
constexpr uint64_t kLeastBandBlocks = 24;
// The coarse and fine quantiles' biases differ (a coarse block has a
// quarter of the samples, so its sums spread further): the ratio of the two
// quantiles reads 0.924 of the true ratio on white noise (0.462 for 0.5),
// and is divided by that.
constexpr uint64_t kCoarseQuantilePerMille = 100;
constexpr uint64_t kCoarseBiasPerMille = 924;
constexpr uint64_t kLeastCoarseBlocks = 32;

// |2 p - its same-channel neighbours kNoiseLag samples left and right|.
int high_pass_across(const uint8_t* p) {
  constexpr ptrdiff_t kLagBytes = 2 * static_cast<ptrdiff_t>(kNoiseLag);
  return std::abs(2 * p[0] - p[-kLagBytes] - p[kLagBytes]);
}

// The same with the neighbours kNoiseLag rows up and down.
int high_pass_down(const uint8_t* p, ptrdiff_t stride) {
  const ptrdiff_t lag = static_cast<ptrdiff_t>(kNoiseLag) * stride;
  return std::abs(2 * p[0] - p[-lag] - p[lag]);
}

// The block's high-pass along rows only and along columns only, per
// channel, the smaller of the two, on the scale of BlockSums::far.
struct DirectionalSums {
  uint32_t flatter[2];
};

DirectionalSums directional_sums(const uint8_t* chroma, ptrdiff_t stride, size_t row0,
                                 size_t pair0) {
  uint16_t across[kBytes] = {}, down[kBytes] = {};
  for (size_t y = row0; y < row0 + kBlockPairs; ++y) {
    const uint8_t* p = chroma + static_cast<ptrdiff_t>(y) * stride + 2 * pair0;
    for (size_t i = 0; i < kBytes; ++i) {
      across[i] = static_cast<uint16_t>(across[i] + high_pass_across(p + i));
      down[i] = static_cast<uint16_t>(down[i] + high_pass_down(p + i, stride));
    }
  }
  uint32_t a[2] = {}, d[2] = {};
  for (size_t i = 0; i < kBytes; ++i) {
    a[i % 2] += across[i];
    d[i % 2] += down[i];
  }
  DirectionalSums sums{};
  for (int c = 0; c < 2; ++c) {
    const uint64_t least = std::min(a[c], d[c]);
    sums.flatter[c] = static_cast<uint32_t>(
        (least * kDirectionalScaleNum + kDirectionalScaleDen / 2) / kDirectionalScaleDen);
  }
  return sums;
}

// Where a block's luma puts it: the band of its mean (over the 2
// kBlockPairs square of luma samples under it) and the class of its
// high-pass, |4 p - its four neighbours kLumaLag samples away| summed.
struct LumaPlace {
  int band;
  int flatness;
};

// Past the neighbour a demosaic blends each luma sample with, and within
// the block's border of kNoiseLag chroma samples (2 kNoiseLag luma).
constexpr ptrdiff_t kLumaLag = 2;
// The luma sum over 4 * 3.568 * 16 * 16 is the high-pass's noise level in
// levels: the first class boundary (1 level) in those units.
constexpr uint64_t kLumaSumPerLevel = 4 * 3568 * kBlockPairs * kBlockPairs;

int luma_flatness_class(uint64_t high_pass_sum) {
  int k = 0;
  for (uint64_t bound = kLumaSumPerLevel; k + 1 < kLumaFlatnessClasses; bound *= 2, ++k) {
    if (high_pass_sum * 1000 < bound) break;
  }
  return k;
}

// The sums are taken down each of the block's luma columns first (at most
// 32 * 1020, so 16 bits hold them), a loop over contiguous bytes that
// compilers vectorise, as noise_block_sums does. The luma under a block is
// 16 << shift_x columns by 16 << shift_y rows; the lag stays inside the
// plane since blocks keep kNoiseLag chroma samples from every edge.
LumaPlace luma_place(const NoiseLuma& luma, size_t row0, size_t pair0) {
  if (luma.plane == nullptr) return {0, 0};
  constexpr size_t kMostSide = 2 * kBlockPairs;
  const size_t rows = kBlockPairs << luma.shift_y, columns = kBlockPairs << luma.shift_x;
  const size_t y0 = row0 << luma.shift_y, x0 = pair0 << luma.shift_x;
  const ptrdiff_t up = kLumaLag * luma.stride;
  uint16_t level[kMostSide] = {}, high_pass[kMostSide] = {};
  for (size_t y = y0; y < y0 + rows; ++y) {
    const uint8_t* p = luma.plane + static_cast<ptrdiff_t>(y) * luma.stride + x0;
    // Signed positions: the neighbours left of and above the first
    // column lie before p.
    for (ptrdiff_t x = 0; x < static_cast<ptrdiff_t>(columns); ++x) {
      level[x] = static_cast<uint16_t>(level[x] + p[x]);
      high_pass[x] =
          static_cast<uint16_t>(high_pass[x] + std::abs(4 * p[x] - p[x - kLumaLag] -
                                                        p[x + kLumaLag] - p[x - up] - p[x + up]));
    }
  }
  uint32_t sum = 0, high_pass_sum = 0;
  for (size_t x = 0; x < columns; ++x) {
    sum += level[x];
    high_pass_sum += high_pass[x];
  }
  const auto count = static_cast<uint32_t>(rows * columns);
  const uint32_t mean = (sum + count / 2) / count;
  // The classes are bounds on a sum over the 2 x 2 luma samples of every
  // chroma sample (4:2:0); fewer luma samples a block count for as many.
  const uint32_t as_420 = high_pass_sum << (2 - luma.shift_x - luma.shift_y);
  return {static_cast<int>(mean / kLumaPerNoiseBand), luma_flatness_class(as_420)};
}

uint16_t saturated_count(uint32_t count) {
  return static_cast<uint16_t>(std::min(count, kMostBandBinCount));
}

void count_in_band(uint32_t sum, uint16_t* bins) {
  uint16_t& bin = bins[std::min(noise_bin(sum), kNoiseBandBins - 1)];
  bin = saturated_count(bin + 1u);
}

bool block_has_coarse_sums(const NoiseBlockGrid& grid, size_t row0, size_t pair0) {
  return row0 >= kCoarseReach && pair0 >= kCoarseReach &&
         row0 + kBlockPairs + kCoarseReach <= grid.rows &&
         pair0 + kBlockPairs + kCoarseReach <= grid.pairs;
}

// Per channel, the high-pass magnitudes of the block's 2 x 2 sums, each sum
// of four samples against the sums kCoarseLag sums away every way. The
// noise in a sum of four has 4 times the standard deviation of that in
// their mean, and the block has a quarter of the samples, so the result is
// on the scale of BlockSums::far for the noise of the 2 x 2 means.
struct CoarseSums {
  uint32_t sum[2];
};

CoarseSums coarse_sums(const uint8_t* chroma, ptrdiff_t stride, size_t row0, size_t pair0) {
  constexpr size_t kSide = kCoarseSide + 2 * kCoarseLag;
  // quad[c][j][i]: the 2 x 2 sum of channel c starting kCoarseReach before
  // the block, at 2 j rows and 2 i pairs further.
  uint16_t quad[2][kSide][kSide];
  const size_t top = row0 - kCoarseReach, left = pair0 - kCoarseReach;
  for (size_t j = 0; j < kSide; ++j) {
    const uint8_t* r0 = chroma + static_cast<ptrdiff_t>(top + 2 * j) * stride + 2 * left;
    const uint8_t* r1 = r0 + stride;
    for (size_t i = 0; i < kSide; ++i) {
      for (size_t c = 0; c < 2; ++c) {
        const size_t x = 4 * i + c;
        quad[c][j][i] = static_cast<uint16_t>(r0[x] + r0[x + 2] + r1[x] + r1[x + 2]);
      }
    }
  }
  CoarseSums sums{};
  for (size_t c = 0; c < 2; ++c) {
    for (size_t j = kCoarseLag; j < kCoarseLag + kCoarseSide; ++j) {
      for (size_t i = kCoarseLag; i < kCoarseLag + kCoarseSide; ++i) {
        const int v = 4 * quad[c][j][i] - quad[c][j - kCoarseLag][i] - quad[c][j + kCoarseLag][i] -
                      quad[c][j][i - kCoarseLag] - quad[c][j][i + kCoarseLag];
        sums.sum[c] += static_cast<uint32_t>(std::abs(v));
      }
    }
  }
  return sums;
}

uint32_t band_sum_to_sigma_q4(uint64_t sum) {
  return static_cast<uint32_t>((sum * kSumToSigmaQ4Num + kBandSumToSigmaQ4Den / 2) /
                               kBandSumToSigmaQ4Den);
}

uint64_t band_total(const NoiseModelHistograms& h, int band) {
  uint64_t blocks = 0;
  for (int k = 0; k < kLumaFlatnessClasses; ++k) blocks += h.band_blocks[band][k];
  return blocks;
}

// Adds class k's blocks of `band` to `bins`, returning how many.
uint64_t add_class(const NoiseModelHistograms& h, int band, int k, uint32_t* bins) {
  for (size_t bin = 0; bin < kNoiseBandBins; ++bin) bins[bin] += h.band[band][k][bin];
  return h.band_blocks[band][k];
}

uint64_t isqrt(uint64_t v) {
  uint64_t r = 0;
  for (uint64_t bit = uint64_t{1} << 62; bit != 0; bit >>= 2) {
    if (v >= r + bit) {
      v -= r + bit;
      r = (r >> 1) + bit;
    } else {
      r >>= 1;
    }
  }
  return r;
}

// The noise under chroma texture that grows with the luma's: a block's
// reading is the noise and the texture in quadrature, r^2 = s^2 + t^2, and
// the texture of the next rougher classes, whose luma varies twice as
// much, twice the flattest classes' (t_rough = 2 t_flat). Noise alone
// reads alike in both and keeps its level; fur and false colour, whose
// chroma varies with the luma's texture, read higher in the rougher
// classes and are taken out: s^2 = (4 r_flat^2 - r_rough^2) / 3, at least
// a quarter of r_flat^2 (half the level). Rougher classes that read twice
// the flattest or more hold texture that does not grow so (colour of its
// own on textured luma, beside flat blocks of noise alone): the flattest
// classes' reading stands.
constexpr uint64_t kTextureGrowthSquared = 4;
uint32_t level_under_texture(uint32_t flat_q4, uint32_t rough_q4) {
  const uint64_t f2 = uint64_t{flat_q4} * flat_q4, r2 = uint64_t{rough_q4} * rough_q4;
  const uint64_t least = f2 / 4;
  const uint64_t top = kTextureGrowthSquared * f2;
  if (r2 <= f2 || r2 >= top) return flat_q4;
  const uint64_t s2 = (top - r2 + 1) / (kTextureGrowthSquared - 1);
  const uint64_t v = std::max(s2, least);
  // The root rounded to the nearest sixteenth: up where v passes root^2 + root.
  const uint64_t root = isqrt(v);
  return static_cast<uint32_t>(v - root * root > root ? root + 1 : root);
}

// Block channels the rougher classes need before the texture is read from
// them: more than the flattest, since the texture is their difference.
constexpr uint64_t kLeastRougherBlocks = 4 * kLeastBandBlocks;

// A band's level from its blocks of flattest luma (the flattest classes,
// taken in turn until they hold kLeastBandBlocks), less the texture that
// the next rougher classes (as many more as hold kLeastRougherBlocks) show
// growing with the luma's.
uint32_t band_level(const NoiseModelHistograms& h, int band) {
  uint32_t bins[kNoiseBins] = {};
  uint64_t blocks = 0;
  int k = 0;
  for (; k < kLumaFlatnessClasses && blocks < kLeastBandBlocks; ++k) {
    blocks += add_class(h, band, k, bins);
  }
  const uint32_t flat =
      band_sum_to_sigma_q4(noise_quantile_sum(bins, blocks, kBandQuantilePerMille));
  uint32_t rough_bins[kNoiseBins] = {};
  uint64_t rough_blocks = 0;
  for (; k < kLumaFlatnessClasses && rough_blocks < kLeastRougherBlocks; ++k) {
    rough_blocks += add_class(h, band, k, rough_bins);
  }
  if (rough_blocks < kLeastRougherBlocks) return flat;
  const uint32_t rough =
      band_sum_to_sigma_q4(noise_quantile_sum(rough_bins, rough_blocks, kBandQuantilePerMille));
  return level_under_texture(flat, rough);
}

// The levels of the bands measured from enough blocks, the others taken
// from the nearest measured bands (between two, along the line joining
// them). No band measured: every band from all blocks together.
void measure_bands(const NoiseModelHistograms& h, uint32_t* sigma_q4) {
  bool measured[kNoiseBands] = {};
  bool any = false;
  for (int b = 0; b < kNoiseBands; ++b) {
    if (band_total(h, b) < kLeastBandBlocks) continue;
    sigma_q4[b] = band_level(h, b);
    measured[b] = any = true;
  }
  if (!any) {
    uint32_t all[kNoiseBins] = {};
    uint64_t blocks = 0;
    for (int b = 0; b < kNoiseBands; ++b) {
      for (int k = 0; k < kLumaFlatnessClasses; ++k) blocks += add_class(h, b, k, all);
    }
    const uint32_t level =
        band_sum_to_sigma_q4(noise_quantile_sum(all, blocks, kBandQuantilePerMille));
    std::fill(sigma_q4, sigma_q4 + kNoiseBands, level);
    return;
  }
  for (int b = 0; b < kNoiseBands; ++b) {
    if (measured[b]) continue;
    int below = b - 1, above = b + 1;
    while (below >= 0 && !measured[below]) --below;
    while (above < kNoiseBands && !measured[above]) ++above;
    if (below < 0) {
      sigma_q4[b] = sigma_q4[above];
    } else if (above >= kNoiseBands) {
      sigma_q4[b] = sigma_q4[below];
    } else {
      const int64_t lo = sigma_q4[below], hi = sigma_q4[above];
      const int64_t span = above - below, at = b - below;
      sigma_q4[b] = static_cast<uint32_t>(lo + ((hi - lo) * at * 2 + span) / (2 * span));
    }
  }
}

// The median of the bands' levels, each counted as often as its blocks.
uint32_t weighted_median(const uint32_t* sigma_q4, const uint64_t* blocks) {
  uint64_t total = 0;
  for (int b = 0; b < kNoiseBands; ++b) total += blocks[b];
  int order[kNoiseBands];
  for (int b = 0; b < kNoiseBands; ++b) order[b] = b;
  std::sort(order, order + kNoiseBands, [&](int x, int y) {
    return sigma_q4[x] != sigma_q4[y] ? sigma_q4[x] < sigma_q4[y] : x < y;
  });
  uint64_t seen = 0;
  for (int b : order) {
    seen += blocks[b];
    if (2 * seen >= total) return sigma_q4[b];
  }
  return sigma_q4[order[kNoiseBands - 1]];
}

uint32_t scaled(uint32_t v, uint32_t num, uint32_t den) {
  return static_cast<uint32_t>((uint64_t{v} * num + den / 2) / den);
}

// The coarse ratio: the 2 x 2 means' noise over the samples', in 1/256.
uint32_t coarse_ratio_q8(const NoiseModelHistograms& h) {
  if (h.coarse_blocks < kLeastCoarseBlocks) return kWhiteNoiseCoarseRatioQ8;
  const uint64_t coarse = noise_quantile_sum(h.coarse, h.coarse_blocks, kCoarseQuantilePerMille);
  const uint64_t fine = noise_quantile_sum(h.coarse_fine, h.coarse_blocks, kCoarseQuantilePerMille);
  if (fine == 0) return kWhiteNoiseCoarseRatioQ8;
  const uint64_t ratio =
      (coarse * 256 * 1000 + fine * kCoarseBiasPerMille / 2) / (fine * kCoarseBiasPerMille);
  return static_cast<uint32_t>(
      std::clamp<uint64_t>(ratio, kWhiteNoiseCoarseRatioQ8, kMaxCoarseRatioQ8));
}

}  // namespace

namespace {

// The blocks of block rows [first, last), with the bands' sums where
// `by_band` (the model) or without them (the noise's kind alone).
void accumulate_blocks(const uint8_t* chroma, ptrdiff_t stride, const NoiseLuma& luma,
                       const NoiseBlockGrid& grid, size_t first, size_t last, bool by_band,
                       NoiseModelHistograms* h) {
  for (size_t by = kFirstNoiseBlock + first * grid.step; first < last; ++first, by += grid.step) {
    for (size_t bx = kFirstNoiseBlock; bx + kBlockPairs + kFirstNoiseBlock <= grid.pairs;
         bx += grid.step) {
      const bool wide_too = block_has_wide_sums(grid, by, bx);
      const BlockSums sums = noise_block_sums(chroma, stride, by, bx, wide_too);
      count_noise_block(sums, wide_too, &h->frame);
      if (by_band) {
        const DirectionalSums flat = directional_sums(chroma, stride, by, bx);
        const LumaPlace place = luma_place(luma, by, bx);
        uint16_t* bins = h->band[place.band][place.flatness];
        for (int c = 0; c < 2; ++c) count_in_band(flat.flatter[c], bins);
        h->band_blocks[place.band][place.flatness] += 2;
      }
      if (!block_has_coarse_sums(grid, by, bx)) continue;
      const CoarseSums coarse = coarse_sums(chroma, stride, by, bx);
      for (int c = 0; c < 2; ++c) {
        ++h->coarse[noise_bin(coarse.sum[c])];
        ++h->coarse_fine[noise_bin(sums.far[c])];
      }
      h->coarse_blocks += 2;
    }
  }
}

}  // namespace

void accumulate_noise_model_blocks(const uint8_t* chroma, ptrdiff_t stride, const NoiseLuma& luma,
                                   const NoiseBlockGrid& grid, size_t first, size_t last,
                                   NoiseModelHistograms* h) {
  accumulate_blocks(chroma, stride, luma, grid, first, last, true, h);
}

void accumulate_noise_shape_blocks(const uint8_t* chroma, ptrdiff_t stride,
                                   const NoiseBlockGrid& grid, size_t first, size_t last,
                                   NoiseModelHistograms* h) {
  accumulate_blocks(chroma, stride, NoiseLuma{}, grid, first, last, false, h);
}

NoiseShape finish_noise_shape(const NoiseModelHistograms& h) {
  return {finish_noise_estimate(h.frame).correlated, coarse_ratio_q8(h)};
}

void add_noise_model_histograms(const NoiseModelHistograms& part, NoiseModelHistograms* total) {
  add_noise_histograms(part.frame, &total->frame);
  for (int b = 0; b < kNoiseBands; ++b) {
    for (int k = 0; k < kLumaFlatnessClasses; ++k) {
      for (size_t bin = 0; bin < kNoiseBandBins; ++bin) {
        total->band[b][k][bin] = saturated_count(total->band[b][k][bin] + part.band[b][k][bin]);
      }
      total->band_blocks[b][k] += part.band_blocks[b][k];
    }
  }
  for (size_t bin = 0; bin < kNoiseBins; ++bin) {
    total->coarse[bin] += part.coarse[bin];
    total->coarse_fine[bin] += part.coarse_fine[bin];
  }
  total->coarse_blocks += part.coarse_blocks;
}

NoiseModelEstimate finish_noise_model(const NoiseModelHistograms& h) {
  NoiseModelEstimate e{};
  for (int b = 0; b < kNoiseBands; ++b) e.band_blocks[b] = band_total(h, b);
  const NoiseEstimate frame = finish_noise_estimate(h.frame);
  if (h.frame.blocks == 0) {
    e.model = uniform_noise_model(frame.sigma_q4, frame.correlated);
    e.overall_q4 = frame.sigma_q4;
    return e;
  }
  e.model.correlated = frame.correlated;
  e.model.coarse_ratio_q8 = coarse_ratio_q8(h);
  measure_bands(h, e.model.sigma_q4);
  // Wide blotches read low 3 samples apart in every band alike: the bands
  // take the correction the one-number estimate made.
  if (frame.lag3_sigma_q4 != 0 && frame.uncapped_sigma_q4 != frame.lag3_sigma_q4) {
    for (uint32_t& s : e.model.sigma_q4) {
      s = scaled(s, frame.uncapped_sigma_q4, frame.lag3_sigma_q4);
    }
  }
  // A frame of few blocks may hold no flat one: capped as that estimate is.
  if (frame.sigma_q4 < frame.uncapped_sigma_q4) {
    for (uint32_t& s : e.model.sigma_q4) s = std::min(s, frame.sigma_q4);
  }
  e.overall_q4 = weighted_median(e.model.sigma_q4, e.band_blocks);
  return e;
}

NoiseShape estimate_noise_shape(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                size_t rows) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  NoiseModelHistograms histograms{};
  accumulate_noise_shape_blocks(chroma, stride, grid, 0, grid.block_rows, &histograms);
  return finish_noise_shape(histograms);
}

NoiseModelEstimate estimate_noise_model(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                        size_t rows, const NoiseLuma& luma) {
  const NoiseBlockGrid grid = noise_block_grid(row_bytes, rows);
  NoiseModelHistograms histograms{};
  accumulate_noise_model_blocks(chroma, stride, luma, grid, 0, grid.block_rows, &histograms);
  return finish_noise_model(histograms);
}

}  // namespace uvd
