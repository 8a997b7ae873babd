// SPDX-License-Identifier: BSD-3-Clause
// What the quality benchmark measures of a filtered chroma plane against the
// clean one: chroma PSNR and SSIM (the tool's, through libyuv), and the PSNR
// on the chroma samples at the clean image's strongest edges.
#ifndef UVDENOISE_BENCH_QUALITY_MEASURES_H_
#define UVDENOISE_BENCH_QUALITY_MEASURES_H_

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame.h"

namespace uvq {

// Share of the chroma positions counted as edges.
constexpr double kEdgeShare = 0.10;

// The chroma positions (row * pairs + pair) of the kEdgeShare of positions
// with the largest clean chroma gradient magnitude: the 3x3 Sobel gradients
// of U and V, sqrt(gx_U^2 + gy_U^2 + gx_V^2 + gy_V^2), the frame's edges
// mirrored.
std::vector<size_t> EdgePositions(const uvd::Frame& clean);

struct Scores {
  double psnr = 0;       // dB over every U and V sample
  double ssim = 0;       // mean of the U and V planes' SSIM
  double edge_psnr = 0;  // dB over U and V at the edge positions
};

// Scores of the chroma plane `uv` (the frame's geometry, packed) against
// the clean frame's.
Scores Score(const uvd::Frame& clean, const uint8_t* uv, const std::vector<size_t>& edges);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_MEASURES_H_
