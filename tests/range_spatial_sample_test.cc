// SPDX-License-Identifier: BSD-3-Clause
// Worked cases of the range-and-spatial filters per lane, 3x3 and 5x5: the
// weights are range_weight32 of the difference from the centre itself times
// the place's spatial weight, the products keep their full width, and the
// quotient V / W is rounded to nearest as (V + W / 2) / W.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "neighbourhood.h"
#include "strip_rows/range_spatial.h"
#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::range_spatial3_sample;
using uvd::range_spatial5_sample;

constexpr std::pair<int, int> kCorners1[] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
constexpr std::pair<int, int> kSides1[] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};

TEST(RangeSpatial3, CornersWeighLessThanSides) {
  Neighbourhood n(2, 200);  // 200 is 100 away from the centre: no weight
  n.set(0, 0, 100);
  for (auto [dr, dp] : kSides1) n.set(dr, dp, 100);
  for (auto [dr, dp] : kCorners1) n.set(dr, dp, 110);
  // Centre 64 * 32 = 2048, sides 64 * 31 = 1984, corners 38 * 28 = 1064.
  // W = 2048 + 4 * 1984 + 4 * 1064 = 14240; V = 100 * 9984 + 110 * 4256
  // = 1466560 (a corner's product, 117040, needs more than 16 bits):
  // 102.99, which rounds up to 103 where truncation would give 102.
  EXPECT_EQ(range_spatial3_sample(n.centre(), n.rowbytes()), (1466560 + 14240 / 2) / 14240);
  EXPECT_EQ(range_spatial3_sample(n.centre(), n.rowbytes()), 103);
}

TEST(RangeSpatial3, AnExactHalfRoundsUp) {
  Neighbourhood n(2, 200);
  n.set(0, 0, 100);
  n.set(0, 1, 100);
  n.set(-1, -1, 114);
  n.set(1, 1, 114);
  // Centre 2048, one side 64 * 31 = 1984, two corners 24 * 28 = 672:
  // W = 5376, V = 100 * 4032 + 114 * 1344 = 556416, exactly 103.5.
  EXPECT_EQ(range_spatial3_sample(n.centre(), n.rowbytes()), 104);
}

TEST(RangeSpatial5, AllNeighboursTenAbove) {
  Neighbourhood n(2, 110);
  n.set(0, 0, 100);
  // The 24 others weigh 38 times their spatial weights, which sum to 740:
  // W = 2048 + 28120 = 30168, V = 204800 + 110 * 28120 = 3298000, 109.32.
  EXPECT_EQ(range_spatial5_sample(n.centre(), n.rowbytes()), 109);
}

TEST(RangeSpatial5, OuterCornersWeighThirty) {
  Neighbourhood n(2, 200);
  n.set(0, 0, 100);
  for (auto [dr, dp] : {std::pair{-2, -2}, {-2, 2}, {2, -2}, {2, 2}}) n.set(dr, dp, 118);
  // Corners 12 * 30 = 360: W = 2048 + 1440 = 3488, V = 204800 + 1440 * 118
  // = 374720, 107.43, rounded to 107. With a spatial weight of 31 it would
  // be 108: W = 3536, V = 380384, 107.57.
  EXPECT_EQ(range_spatial5_sample(n.centre(), n.rowbytes()), (374720 + 3488 / 2) / 3488);
  EXPECT_EQ(range_spatial5_sample(n.centre(), n.rowbytes()), 107);
}

TEST(RangeSpatial, SamplesOutsideTheWindowDoNotCount) {
  Neighbourhood n(3, 120);
  n.set(0, 0, 100);
  for (int dr = -1; dr <= 1; ++dr) {
    for (int dp = -1; dp <= 1; ++dp) n.set(dr, dp, 100);
  }
  EXPECT_EQ(range_spatial3_sample(n.centre(), n.rowbytes()), 100);
  EXPECT_GT(range_spatial5_sample(n.centre(), n.rowbytes()), 100);
  for (int dr = -2; dr <= 2; ++dr) {
    for (int dp = -2; dp <= 2; ++dp) n.set(dr, dp, 100);
  }
  EXPECT_EQ(range_spatial5_sample(n.centre(), n.rowbytes()), 100);
}

TEST(RangeSpatial, NeighboursTwentyNineOrMoreAwayLeaveTheCentre) {
  for (auto sample : {range_spatial3_sample, range_spatial5_sample}) {
    for (int diff : {29, 30, 31, 32, 33, 100, 128, 156, 255}) {
      for (int sign : {-1, 1}) {
        const int centre = sign > 0 ? 0 : 255;
        Neighbourhood n(2, static_cast<uint8_t>(centre + sign * diff));
        n.set(0, 0, static_cast<uint8_t>(centre));
        EXPECT_EQ(sample(n.centre(), n.rowbytes()), centre) << "difference " << sign * diff;
      }
    }
    // A difference of 28 still has weight 1 and pulls the centre.
    Neighbourhood n(2, 128);
    n.set(0, 0, 100);
    EXPECT_GT(sample(n.centre(), n.rowbytes()), 100);
  }
}

// Over random windows the result lies within the weighted samples' range.
TEST(RangeSpatial, ResultLiesWithinTheWeightedSamples) {
  Rng rng(11);
  const struct {
    uint8_t (*sample)(const uint8_t*, ptrdiff_t);
    int radius;
  } kernels[] = {{range_spatial3_sample, 1}, {range_spatial5_sample, 2}};
  for (const auto& k : kernels) {
    for (int trial = 0; trial < 2000; ++trial) {
      const int c = rng.uniform(0, 255);
      const int spread = rng.uniform(1, 60);
      Neighbourhood n(2, 0);
      int lo = c, hi = c;
      for (int dr = -2; dr <= 2; ++dr) {
        for (int dp = -2; dp <= 2; ++dp) {
          const int x = std::clamp(c + rng.uniform(-spread, spread), 0, 255);
          n.set(dr, dp, static_cast<uint8_t>(dr == 0 && dp == 0 ? c : x));
          const bool in_window = std::abs(dr) <= k.radius && std::abs(dp) <= k.radius;
          if (in_window && std::abs(x - c) < 29) lo = std::min(lo, x), hi = std::max(hi, x);
        }
      }
      const int result = k.sample(n.centre(), n.rowbytes());
      ASSERT_GE(result, lo);
      ASSERT_LE(result, hi);
    }
  }
}

}  // namespace
}  // namespace uvd_test
