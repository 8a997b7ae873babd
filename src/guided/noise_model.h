// SPDX-License-Identifier: BSD-3-Clause
// The chroma noise of a frame as a function of its brightness: a camera's
// noise grows with the light a sample caught (shot noise) and is shaped by
// the camera's gamma, so one number over-filters the shadows or
// under-filters the highlights. The model gives the noise's standard
// deviation per band of luma, and how much of it survives 2 x 2 means of
// the chroma (noise alike over neighbouring samples, as after demosaicing,
// survives; white noise halves).
#ifndef UVDENOISE_SRC_GUIDED_NOISE_MODEL_H_
#define UVDENOISE_SRC_GUIDED_NOISE_MODEL_H_

#include <cstdint>

namespace uvd {

// Bands of luma (at chroma resolution), each kLumaPerNoiseBand levels wide:
// band k holds luma [k * 32, k * 32 + 32).
inline constexpr int kNoiseBands = 8;
inline constexpr int kLumaPerNoiseBand = 256 / kNoiseBands;

// coarse_ratio_q8 of white noise: the mean of four independent samples has
// half their standard deviation.
inline constexpr uint32_t kWhiteNoiseCoarseRatioQ8 = 128;
// Its largest value: noise alike over the whole 2 x 2 block.
inline constexpr uint32_t kMaxCoarseRatioQ8 = 256;

struct NoiseModel {
  // Standard deviation of the chroma noise where the luma lies in band k,
  // in sixteenths of a level.
  uint32_t sigma_q4[kNoiseBands];
  // Standard deviation of the noise in the 2 x 2 means of the chroma over
  // that of the samples, in 1/256: kWhiteNoiseCoarseRatioQ8 to
  // kMaxCoarseRatioQ8.
  uint32_t coarse_ratio_q8;
  // Whether neighbouring samples' noise is alike (as NoiseEstimate's).
  bool correlated;
};

// One level everywhere: an explicit strength.
constexpr NoiseModel uniform_noise_model(uint32_t sigma_q4, bool correlated,
                                         uint32_t coarse_ratio_q8 = kWhiteNoiseCoarseRatioQ8) {
  NoiseModel m{};
  for (uint32_t& s : m.sigma_q4) s = sigma_q4;
  m.coarse_ratio_q8 = coarse_ratio_q8;
  m.correlated = correlated;
  return m;
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_GUIDED_NOISE_MODEL_H_
