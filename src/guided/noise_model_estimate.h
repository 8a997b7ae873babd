// SPDX-License-Identifier: BSD-3-Clause
// The chroma noise of a frame by brightness (a NoiseModel) from its chroma
// and luma: the frame's blocks, those of the one-number estimate, binned by
// their mean luma, and in each band of luma the flattest blocks' high-pass
// taken along the direction in which the block varies least, so that
// texture and false colour that run one way (hair, fur, stripes, edges)
// read less as noise. The same blocks' 2 x 2 means, measured alike, give
// how much of the noise survives averaging.
#ifndef UVDENOISE_SRC_GUIDED_NOISE_MODEL_ESTIMATE_H_
#define UVDENOISE_SRC_GUIDED_NOISE_MODEL_ESTIMATE_H_

#include <cstddef>
#include <cstdint>

#include "guided/noise_estimate.h"
#include "guided/noise_model.h"

namespace uvd {

// The frame's luma plane, 2^shift_x samples across and 2^shift_y down for
// each chroma sample (1 and 1 for 4:2:0, a chroma sample's luma being the
// mean of its 2 x 2 block; 1 and 0 for 4:2:2; 0 and 0 for 4:4:4). A null
// plane puts every block in one band, and every band of the model reads
// the same.
struct NoiseLuma {
  const uint8_t* plane = nullptr;
  ptrdiff_t stride = 0;
  uint8_t shift_x = 1, shift_y = 1;
};

// Blocks are told apart by how much their luma varies: texture and the
// false colour of a demosaic lie on luma edges, where the noise does not
// care. Class k holds the blocks whose luma high-pass reads between 2^(k-1)
// and 2^k levels of noise (the first below 1, the last above).
inline constexpr int kLumaFlatnessClasses = 5;
// The bands' histograms stop at the bin of sums of 2^16 (72 levels of
// noise; higher sums are counted in the last bin) and count up to 65535 per
// bin (then stay there: saturating sums, added in any order, are the same),
// so that the model's histograms fit a small stack.
inline constexpr size_t kNoiseBandBins = 208;
inline constexpr uint32_t kMostBandBinCount = 0xFFFF;

// Integer counts per bin, as NoiseHistograms: bands summed apart and added
// in any order are the whole frame's.
struct NoiseModelHistograms {
  NoiseHistograms frame;  // the one-number estimate's
  // Per block and channel, the block's high-pass along its flatter
  // direction, counted in the band of the block's mean luma and in the
  // class of its luma's own high-pass (kLumaFlatnessClasses, flattest
  // first).
  uint16_t band[kNoiseBands][kLumaFlatnessClasses][kNoiseBandBins];
  uint64_t band_blocks[kNoiseBands][kLumaFlatnessClasses];
  // Of the blocks 4 samples from every edge: the high-pass of the block's
  // 2 x 2 sums (4 sums apart) and the block's own high-pass.
  uint32_t coarse[kNoiseBins], coarse_fine[kNoiseBins];
  uint64_t coarse_blocks;
};

struct NoiseModelEstimate {
  NoiseModel model;
  // The level the guided filters' single strength takes: the bands'
  // median, each band weighted by its blocks.
  uint32_t overall_q4;
  // Blocks of each channel counted in each band (a block counts twice,
  // once per channel); a band with few takes its level from its neighbours.
  uint64_t band_blocks[kNoiseBands];
};

// Adds the blocks of block rows [first, last) of the grid to *histograms.
void accumulate_noise_model_blocks(const uint8_t* chroma, ptrdiff_t stride, const NoiseLuma& luma,
                                   const NoiseBlockGrid& grid, size_t first, size_t last,
                                   NoiseModelHistograms* histograms);

void add_noise_model_histograms(const NoiseModelHistograms& part, NoiseModelHistograms* total);

// The model from the histograms of every block of the frame.
NoiseModelEstimate finish_noise_model(const NoiseModelHistograms& histograms);

// The noise's shape without its level: what an explicit strength needs,
// the model's own correlated and coarse_ratio_q8, from the blocks' sums
// alone (neither reads the luma or the bands).
struct NoiseShape {
  bool correlated;
  uint32_t coarse_ratio_q8;
};
// Adds the sums the shape reads of block rows [first, last) to *histograms
// (its frame and coarse histograms; the bands stay empty).
void accumulate_noise_shape_blocks(const uint8_t* chroma, ptrdiff_t stride,
                                   const NoiseBlockGrid& grid, size_t first, size_t last,
                                   NoiseModelHistograms* histograms);
NoiseShape finish_noise_shape(const NoiseModelHistograms& histograms);
NoiseShape estimate_noise_shape(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                size_t rows);

// The whole estimate on the calling thread, its histograms (about 23 KiB)
// on the stack. Allocates nothing.
NoiseModelEstimate estimate_noise_model(const uint8_t* chroma, ptrdiff_t stride, size_t row_bytes,
                                        size_t rows, const NoiseLuma& luma);

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_NOISE_MODEL_ESTIMATE_H_
