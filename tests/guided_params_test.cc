// SPDX-License-Identifier: BSD-3-Clause
// The guided filters' strength-to-parameter mapping at every boundary of
// its rules, each on both sides (one sixteenth of a level below, at it,
// one above): the radius against the documented thresholds, and the
// regulariser against its formula, eps = (k sigma)^2 in the scale of Vs,
// rounded and held within its bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "guided/guided_color.h"
#include "guided/guided_filter.h"

namespace uvd_test {
namespace {

struct ParamsCase {
  uint32_t sigma_q4;  // sixteenths of a level
  bool correlated;
  int radius;
};

// Samples of a window of that radius.
double window_samples(int radius) { return (2.0 * radius + 1) * (2.0 * radius + 1); }

// 2^s for the smallest s with 2^s >= samples^2: V (at most samples^2
// times a variance) scaled into Vs.
double variance_scale(int radius) {
  const double square = window_samples(radius) * window_samples(radius);
  double scale = 1;
  while (scale < square) scale *= 2;
  return scale;
}

// eps (levels^2) in the scale of Vs for a window of that radius, rounded
// half up. Every value here is a dyadic fraction well inside a double's
// mantissa, so the arithmetic is exact.
double scaled_eps(double eps, int radius, double scale) {
  const double samples = window_samples(radius);
  return std::floor(eps * samples * samples / scale + 0.5);
}

// Luma- and self-guided: k = 2, within [1, 2^20].
uint32_t expected_guided_eps(uint32_t sigma_q4, int radius) {
  const double k_sigma = 2.0 * sigma_q4 / 16;
  const double eps = scaled_eps(k_sigma * k_sigma, radius, variance_scale(radius));
  return static_cast<uint32_t>(std::clamp(eps, 1.0, double(1u << 20)));
}

// Colour-guided: k = 2 + sigma / 8, at most 3.5, with k sigma kept in
// 1/256 levels (truncated); Vs is 4 times finer; within its bounds.
uint32_t expected_color_eps(uint32_t sigma_q4, int radius) {
  const double s = sigma_q4;
  const double k_sigma_256 = std::min(32 * s + std::floor(s * s / 8), 56 * s);
  const double k_sigma = k_sigma_256 / 256;
  const double eps = scaled_eps(k_sigma * k_sigma, radius, variance_scale(radius) / 4);
  return static_cast<uint32_t>(
      std::clamp(eps, double(uvd::kColorMinEps), double(uvd::kColorMaxEps)));
}

// Radius 1 below 4.5 levels of white noise, 3 from 8 levels or for
// correlated noise, else 2; the regulariser's floor of 1 holds at 0.
TEST(GuidedParams, RadiusAndRegulariserAtEveryBoundary) {
  const ParamsCase cases[] = {
      {0, false, 1},   {1, false, 1},   {71, false, 1},  {72, false, 2},   {73, false, 2},
      {127, false, 2}, {128, false, 3}, {129, false, 3}, {1024, false, 3}, {0, true, 3},
      {71, true, 3},   {72, true, 3},   {127, true, 3},  {128, true, 3},   {1024, true, 3},
  };
  for (const ParamsCase& c : cases) {
    const uvd::GuidedParams p = uvd::guided_params(c.sigma_q4, c.correlated);
    EXPECT_EQ(p.radius, c.radius) << c.sigma_q4 << (c.correlated ? " correlated" : "");
    EXPECT_EQ(p.eps_s, expected_guided_eps(c.sigma_q4, c.radius))
        << c.sigma_q4 << (c.correlated ? " correlated" : "");
  }
}

// Radius 2 below 5 levels of white noise, else 3; the regulariser's floor
// (reached up to 10/16 of a level) and k's cap at 3.5 (from 12 levels).
TEST(GuidedParams, ColorRadiusAndRegulariserAtEveryBoundary) {
  const ParamsCase cases[] = {
      {0, false, 2},   {9, false, 2},   {10, false, 2},   {11, false, 2},
      {79, false, 2},  {80, false, 3},  {81, false, 3},   {191, false, 3},
      {192, false, 3}, {193, false, 3}, {1024, false, 3}, {0, true, 3},
      {10, true, 3},   {79, true, 3},   {80, true, 3},    {1024, true, 3},
  };
  for (const ParamsCase& c : cases) {
    const uvd::GuidedParams p = uvd::guided_color_params(c.sigma_q4, c.correlated);
    EXPECT_EQ(p.radius, c.radius) << c.sigma_q4 << (c.correlated ? " correlated" : "");
    EXPECT_EQ(p.eps_s, expected_color_eps(c.sigma_q4, c.radius))
        << c.sigma_q4 << (c.correlated ? " correlated" : "");
  }
}

}  // namespace
}  // namespace uvd_test
