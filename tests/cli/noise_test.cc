// SPDX-License-Identifier: BSD-3-Clause
// The added chroma noise has the requested strength, the requested
// correlation between neighbours, is reproducible from its seed and leaves
// luma alone.
#include "noise.h"

#include <gtest/gtest.h>

#include <cmath>

#include "frame.h"

namespace {

struct Stats {
  double mean, sigma, neighbour_correlation;  // correlation with the next pair to the right
};

// Statistics of the U samples' difference from the flat value 128.
Stats UStats(const uvd::Frame& frame) {
  const size_t cols = frame.chroma_row_bytes() / 2, rows = frame.chroma_rows();
  auto at = [&](size_t r, size_t c) { return frame.uv[r * 2 * cols + 2 * c] - 128.0; };
  double sum = 0, sum2 = 0, cross = 0;
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      sum += at(r, c);
      sum2 += at(r, c) * at(r, c);
      if (c + 1 < cols) cross += at(r, c) * at(r, c + 1);
    }
  }
  const double n = static_cast<double>(rows * cols);
  const double mean = sum / n, variance = sum2 / n - mean * mean;
  return {mean, std::sqrt(variance), (cross / (rows * (cols - 1)) - mean * mean) / variance};
}

uvd::Frame Flat() {
  uvd::Frame frame;
  frame.Resize(512, 512, uvd::ChromaOrder::kUV);
  std::fill(frame.y.begin(), frame.y.end(), 77);
  std::fill(frame.uv.begin(), frame.uv.end(), 128);
  return frame;
}

TEST(AddChromaNoise, HasTheRequestedSigmaAndCorrelation) {
  // Blurring white noise with [1 2 1] makes neighbours correlate by 4/6.
  const struct {
    uvd::NoiseKind kind;
    double sigma;
    double correlation;
  } cases[] = {{uvd::NoiseKind::kCorrelated, 4.0, 4.0 / 6.0},
               {uvd::NoiseKind::kIndependent, 4.0, 0.0},
               {uvd::NoiseKind::kCorrelated, 10.0, 4.0 / 6.0},
               {uvd::NoiseKind::kIndependent, 1.5, 0.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    uvd::Frame frame = Flat();
    uvd::AddChromaNoise(&frame, c.sigma, c.kind, 42);
    const Stats stats = UStats(frame);
    EXPECT_NEAR(stats.mean, 0.0, 0.05 * c.sigma);
    // Rounding to whole levels adds a variance of 1/12.
    EXPECT_NEAR(stats.sigma, std::sqrt(c.sigma * c.sigma + 1.0 / 12), 0.03 * c.sigma);
    EXPECT_NEAR(stats.neighbour_correlation, c.correlation, 0.05);
    EXPECT_TRUE(std::all_of(frame.y.begin(), frame.y.end(), [](uint8_t v) { return v == 77; }));
  }
}

TEST(AddChromaNoise, TheSeedDecidesTheNoise) {
  uvd::Frame a = Flat(), b = Flat(), c = Flat();
  uvd::AddChromaNoise(&a, 3.0, uvd::NoiseKind::kCorrelated, 7);
  uvd::AddChromaNoise(&b, 3.0, uvd::NoiseKind::kCorrelated, 7);
  uvd::AddChromaNoise(&c, 3.0, uvd::NoiseKind::kCorrelated, uvd::FrameSeed(7, 1));
  EXPECT_EQ(a.uv, b.uv);
  EXPECT_NE(a.uv, c.uv);
}

}  // namespace
