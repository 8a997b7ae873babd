// SPDX-License-Identifier: BSD-3-Clause
// Worked cases of the range-weighted mean per lane, 3x3 and 5x5.
#include <gtest/gtest.h>

#include "neighbourhood.h"
#include "strip_rows/range_mean.h"
#include "tables/weight_tables.h"
#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::range_mean3_sample;
using uvd::range_mean5_sample;

// Checks two things about the range-weighted means: the two weight tables agree with each other,
// and the 3x3 and 5x5 kernels return the right byte for windows built by hand or at random. Each
// kernel test fills a Neighbourhood, sets its centre and passes the centre pointer and row stride
// to the kernel. The fixed cases compare against weighted sums worked out by hand, the random ones
// only against bounds.
TEST(RangeWeightTables, UpperHalfOfTheWideTableIsTheNarrowOne) {
  for (int d = 0; d < 16; ++d) EXPECT_EQ(uvd::range_weight32[16 + d], uvd::range_weight16[d]);
  // The centre differs from itself by 0, so entry 0 is its own weight: 17 in the 3x3 mean, 64 in
  // the 5x5 one.
  EXPECT_EQ(uvd::range_weight16[0], 17);
  EXPECT_EQ(uvd::range_weight32[0], 64);
}

TEST(RangeMean3, WeightsFourNearSamplesLessThanFourEqualOnes) {
  Neighbourhood n(2, 0);  // samples outside the 3x3 window must not count
  n.set(0, 0, 100);
  for (auto [dr, dp] : {std::pair{-1, -1}, {-1, 1}, {1, -1}, {1, 1}}) n.set(dr, dp, 100);
  for (auto [dr, dp] : {std::pair{-1, 0}, {0, -1}, {0, 1}, {1, 0}}) n.set(dr, dp, 104);
  // W = 5 * 17 + 4 * 8 = 117, V = 5 * 17 * 100 + 4 * 8 * 104 = 11828.
  EXPECT_EQ(range_mean3_sample(n.centre(), n.rowbytes()), 11828 / 117);
  EXPECT_EQ(range_mean3_sample(n.centre(), n.rowbytes()), 101);
}

TEST(RangeMean5, AllNeighboursTenAbove) {
  Neighbourhood n(2, 110);
  n.set(0, 0, 100);
  // W = 64 + 24 * 38 = 976, V = 6400 + 24 * 38 * 110 = 106720.
  EXPECT_EQ(range_mean5_sample(n.centre(), n.rowbytes()), 109);
}

TEST(RangeMean, NeighboursPastTheLastWeightLeaveTheCentre) {
  const struct {
    uint8_t (*sample)(const uint8_t*, ptrdiff_t);
    int first_weightless;  // smallest difference with weight 0
  } kernels[] = {{range_mean3_sample, 13}, {range_mean5_sample, 29}};
  for (const auto& k : kernels) {
    for (int diff : {k.first_weightless, k.first_weightless + 1, 31, 32, 100, 200}) {
      for (int sign : {-1, 1}) {
        // Leaves room for the largest difference in a byte: 20 + 200 = 220 and 235 - 200 = 35.
        const int centre = sign > 0 ? 20 : 235;
        if (centre + sign * diff < 0 || centre + sign * diff > 255) continue;
        Neighbourhood n(2, static_cast<uint8_t>(centre + sign * diff));
        n.set(0, 0, static_cast<uint8_t>(centre));
        EXPECT_EQ(k.sample(n.centre(), n.rowbytes()), centre) << "difference " << sign * diff;
      }
    }
    // One less still pulls the centre: weight 1 for every neighbour.
    const int diff = k.first_weightless - 1;
    // The pull must survive truncation: the 3x3 case gives (17 * 100 + 8 * 112) / 25 = 103, the
    // 5x5 case (64 * 100 + 24 * 128) / 88 = 107.
    Neighbourhood n(2, static_cast<uint8_t>(100 + diff));
    n.set(0, 0, 100);
    EXPECT_GT(k.sample(n.centre(), n.rowbytes()), 100);
  }
}

// Over random windows the result lies within the weighted samples' range.
TEST(RangeMean, ResultLiesWithinTheWeightedSamples) {
  Rng rng(9);
  const struct {
    uint8_t (*sample)(const uint8_t*, ptrdiff_t);
    int radius, limit;
  } kernels[] = {{range_mean3_sample, 1, 13}, {range_mean5_sample, 2, 29}};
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
          if (in_window && std::abs(x - c) < k.limit) lo = std::min(lo, x), hi = std::max(hi, x);
        }
      }
      const int result = k.sample(n.centre(), n.rowbytes());
      // Truncating the quotient cannot break this bound: lo is a whole number, so a mean of at
      // least lo still truncates to at least lo.
      ASSERT_GE(result, lo);
      ASSERT_LE(result, hi);
    }
  }
}

}  // namespace
}  // namespace uvd_test
