// SPDX-License-Identifier: BSD-3-Clause
#include "measures.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "quality.h"

namespace uvq {
namespace {

// libyuv's PSNR: 10 log10(255^2 n / SSE), 128 dB for equal data.
double PsnrOf(uint64_t squared_error, uint64_t samples) {
  // Equal data returns here, before a zero squared error could become the divisor. Otherwise a
  // squared error of 400 over 100 samples is a mean of 4, and 10 log10(65025 / 4) gives about 42.1
  // dB.
  if (squared_error == 0) return 128;
  return 10 * std::log10(255.0 * 255.0 * static_cast<double>(samples) /
                         static_cast<double>(squared_error));
}

}  // namespace

std::vector<size_t> EdgePositions(const uvd::Frame& clean) {
  const int rows = static_cast<int>(clean.chroma_rows());
  const int cols = static_cast<int>(clean.chroma_row_bytes() / 2);
  // The header wraps the frame's packed chroma without copying it. The cast is there because
  // cv::Mat takes a mutable pointer; the Sobel calls only read through it.
  const cv::Mat pairs(rows, cols, CV_8UC2, const_cast<uint8_t*>(clean.uv.data()));
  cv::Mat gx, gy;  // two channels each: U and V
  cv::Sobel(pairs, gx, CV_32F, 1, 0, 3, 1, 0, cv::BORDER_REFLECT_101);
  cv::Sobel(pairs, gy, CV_32F, 0, 1, 3, 1, 0, cv::BORDER_REFLECT_101);
  std::vector<float> magnitude(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    const float* x = gx.ptr<float>(r);
    const float* y = gy.ptr<float>(r);
    for (int c = 0; c < cols; ++c) {
      // The squared magnitude ranks the samples as the magnitude does.
      magnitude[static_cast<size_t>(r) * cols + c] = x[2 * c] * x[2 * c] + y[2 * c] * y[2 * c] +
                                                     x[2 * c + 1] * x[2 * c + 1] +
                                                     y[2 * c + 1] * y[2 * c + 1];
    }
  }
  std::vector<size_t> order(magnitude.size());
  std::iota(order.begin(), order.end(), size_t{0});
  // At least one position is kept, so count - 1 below cannot wrap around on a tiny plane. With
  // 1234 positions, 123.4 rounds to 123.
  const size_t count =
      std::max<size_t>(1, static_cast<size_t>(std::lround(kEdgeShare * order.size())));
  // Ties go to the earlier position, so the set is the same on every run.
  std::nth_element(order.begin(), order.begin() + static_cast<ptrdiff_t>(count - 1), order.end(),
                   [&](size_t a, size_t b) {
                     return magnitude[a] != magnitude[b] ? magnitude[a] > magnitude[b] : a < b;
                   });
  // nth_element only moves the winners to the front, in no particular order. Sorting them by
  // position lets Score walk the plane from start to end.
  order.resize(count);
  std::sort(order.begin(), order.end());
  return order;
}

Scores Score(const uvd::Frame& clean, const uint8_t* uv, const std::vector<size_t>& edges) {
  // The copy takes clean.uv.size() bytes, so `uv` must hold at least that many.
  uvd::Frame test;
  test.width = clean.width;
  test.height = clean.height;
  test.order = clean.order;
  test.uv.assign(uv, uv + clean.uv.size());
  uvd::ChromaQuality quality;
  quality.Add(clean, test);

  uint64_t edge_error = 0;
  for (size_t position : edges) {
    for (size_t channel = 0; channel < 2; ++channel) {
      // The subtraction is done in int, as the difference runs from -255 to 255; its square, at
      // most 65025, still fits.
      const int d = static_cast<int>(uv[2 * position + channel]) -
                    static_cast<int>(clean.uv[2 * position + channel]);
      edge_error += static_cast<uint64_t>(d * d);
    }
  }
  Scores scores;
  scores.psnr = quality.Psnr();
  scores.ssim = quality.Ssim();
  // Each edge position contributes a U and a V error, hence twice the count.
  scores.edge_psnr = PsnrOf(edge_error, 2 * edges.size());
  return scores;
}

}  // namespace uvq
