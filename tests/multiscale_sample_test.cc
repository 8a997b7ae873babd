// SPDX-License-Identifier: BSD-3-Clause
// Worked cases of the per-sample multi-scale arithmetic: classification into
// a step, and the dilated range-weighted mean at that step.
#include <gtest/gtest.h>

#include "multiscale/multiscale_row.h"
#include "neighbourhood.h"

namespace uvd_test {
namespace {

using uvd::classify_step;
using uvd::dilated_range_mean;
using uvd::FlatnessMultipliers;

constexpr int kReach = 12;

FlatnessMultipliers multipliers(uint32_t thr12, uint32_t thr8, uint32_t thr4) {
  return {static_cast<uint16_t>(thr4), static_cast<uint16_t>(thr8), static_cast<uint16_t>(thr12)};
}

struct UniformCase {
  uint32_t thr12, thr8, thr4;
  int step;
};

TEST(ClassifyStep, UniformNeighbourhoodIsFlatWhereMultiplierIsNonZero) {
  const UniformCase cases[] = {
      {1, 1, 1, 6},
      {1, 0, 0, 6},
      {0, 1, 1, 4},
      {0, 1, 0, 4},
      {0, 0, 1, 2},
      {0, 0, 0, 1},
      {65536, 65536, 65536, 1},  // only the low 16 bits count
      {65536, 65537, 0, 4},
      {0x10000, 0, 0x30005, 2},
  };
  const Neighbourhood n(kReach, 77);
  for (const UniformCase& c : cases) {
    EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(c.thr12, c.thr8, c.thr4)), c.step)
        << "thr12=" << c.thr12 << " thr8=" << c.thr8 << " thr4=" << c.thr4;
  }
}

// c = 100, four adjacent samples at 104 (activity 4) and the six distance-4
// samples at 104 (SAD 24): flat at 4 exactly when 4 * thr4 > 24.
Neighbourhood activity_four_neighbourhood() {
  Neighbourhood n(kReach, 100);
  for (auto [dr, dp] : {std::pair{-1, 0}, {0, -1}, {0, 1}, {1, 0}}) {
    n.set(dr, dp, 104);
  }
  for (auto [dr, dp] : {std::pair{-4, -4}, {-4, 4}, {0, -4}, {0, 4}, {4, -4}, {4, 4}}) {
    n.set(dr, dp, 104);
  }
  return n;
}

TEST(ClassifyStep, FlatnessTestIsStrictlyGreater) {
  const Neighbourhood n = activity_four_neighbourhood();
  EXPECT_EQ(uvd::local_activity(n.centre(), n.rowbytes()), 4);
  EXPECT_EQ(uvd::distance_sad(n.centre(), n.rowbytes(), 4), 24);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 7)), 2);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 6)), 1);
}

TEST(ClassifyStep, ScaledActivityWrapsAtSixteenBits) {
  const Neighbourhood n = activity_four_neighbourhood();
  // 4 * 16383 = 65532 > 24; 4 * 16384 = 65536 wraps to 0.
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 16383)), 2);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 16384)), 1);
  // 4 * 16390 wraps to 24, which is not greater than 24.
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 16390)), 1);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 16391)), 2);
}

TEST(ClassifyStep, ActivityRoundsHalfUp) {
  struct Case {
    uint8_t adjacent[4];
    int activity;
  };
  const Case cases[] = {
      {{100, 100, 100, 101}, 0},                         // (1 + 2) / 4
      {{100, 100, 101, 101}, 1},                         // (2 + 2) / 4
      {{105, 95, 105, 95}, 5},                           // (20 + 2) / 4
      {{255, 255, 255, 255}, 155}, {{0, 0, 0, 1}, 100},  // (100 + 100 + 100 + 99 + 2) / 4
  };
  const std::pair<int, int> adjacent[4] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
  for (const Case& c : cases) {
    Neighbourhood n(kReach, 100);
    for (int k = 0; k < 4; ++k) {
      n.set(adjacent[k].first, adjacent[k].second, c.adjacent[k]);
    }
    EXPECT_EQ(uvd::local_activity(n.centre(), n.rowbytes()), c.activity);
  }
}

TEST(ClassifyStep, SamplesStraightAboveAndBelowDoNotCount) {
  Neighbourhood n(kReach, 50);
  for (int d : {4, 8, 12}) {
    n.set(-d, 0, 255);
    n.set(+d, 0, 0);
  }
  for (int d : {4, 8, 12}) {
    EXPECT_EQ(uvd::distance_sad(n.centre(), n.rowbytes(), d), 0) << "d=" << d;
  }
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(1, 1, 1)), 6);
}

TEST(ClassifyStep, EachDistanceReadsItsOwnSixSamples) {
  // A difference at one of the six samples of distance d raises S_d only.
  const std::pair<int, int> ring[6] = {{-1, -1}, {-1, 1}, {0, -1}, {0, 1}, {1, -1}, {1, 1}};
  for (int d : {4, 8, 12}) {
    for (const auto& [a, b] : ring) {
      Neighbourhood n(kReach, 60);
      n.set(a * d, b * d, 60 + 10 * d);
      for (int e : {4, 8, 12}) {
        EXPECT_EQ(uvd::distance_sad(n.centre(), n.rowbytes(), e), e == d ? 10 * d : 0)
            << "d=" << d << " at (" << a * d << "," << b * d << ") e=" << e;
      }
    }
  }
}

TEST(ClassifyStep, NearerFlatnessDoesNotMatterOnceFarIsFlat) {
  // Flat at 12 only: step 6. Flat at 8 only: step 4. Flat at 8 and 4: 4.
  Neighbourhood n(kReach, 10);
  n.set(0, 4, 200);  // S_4 = 190, far above 1 * thr4
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(1, 0, 1)), 6);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 1, 1)), 4);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 1)), 1);
  EXPECT_EQ(classify_step(n.centre(), n.rowbytes(), multipliers(0, 0, 191)), 2);
}

TEST(ClassifyStep, ChannelsAreClassifiedSeparately) {
  Neighbourhood n(kReach, 0);
  n.set_channel(0, 90);
  for (int dp = -12; dp <= 12; dp += 2) n.set(0, dp, 250, /*ch=*/1);
  n.set(0, 0, 30, 1);
  const FlatnessMultipliers m = multipliers(1, 1, 1);
  EXPECT_EQ(classify_step(n.centre(0), n.rowbytes(), m), 6);
  EXPECT_EQ(classify_step(n.centre(1), n.rowbytes(), m), 1);
}

TEST(DilatedRangeMean, WeightsByDifferenceToTheCentreAtTheStep) {
  for (int step : {1, 2, 4, 6}) {
    Neighbourhood n(kReach, 0);
    // Samples off the window at this step carry other values that must not
    // count; the window: centre 100, four at 100, four at 104.
    n.set(0, 0, 100);
    const std::pair<int, int> same[4] = {{-1, -1}, {-1, 1}, {1, -1}, {1, 1}};
    const std::pair<int, int> plus4[4] = {{-1, 0}, {0, -1}, {0, 1}, {1, 0}};
    for (const auto& [a, b] : same) n.set(a * step, b * step, 100);
    for (const auto& [a, b] : plus4) n.set(a * step, b * step, 104);
    // W = 5 * 17 + 4 * 8 = 117, V = 8500 + 3328 = 11828, 11828 / 117 = 101.
    EXPECT_EQ(dilated_range_mean(n.centre(), n.rowbytes(), step), 101) << "step " << step;
  }
}

TEST(DilatedRangeMean, DifferencesOfThirteenOrMoreCarryNoWeight) {
  for (int far : {13, 14, 15, 16, 100}) {
    for (int sign : {-1, 1}) {
      Neighbourhood n(kReach, static_cast<uint8_t>(120 + sign * far));
      n.set(0, 0, 120);
      EXPECT_EQ(dilated_range_mean(n.centre(), n.rowbytes(), 1), 120)
          << "difference " << sign * far;
    }
  }
  // A difference of 12 still weighs 1: W = 17 + 8, V = 17 * 120 + 8 * 132.
  Neighbourhood n(kReach, 132);
  n.set(0, 0, 120);
  EXPECT_EQ(dilated_range_mean(n.centre(), n.rowbytes(), 1), (17 * 120 + 8 * 132) / 25);
}

TEST(DilatedRangeMean, TruncatesAndStaysWithinWeightedSamples) {
  // Centre 0 with all eight at 15 (weight 0) and at 1 (weight 15).
  Neighbourhood high(kReach, 15);
  high.set(0, 0, 0);
  EXPECT_EQ(dilated_range_mean(high.centre(), high.rowbytes(), 2), 0);
  Neighbourhood low(kReach, 1);
  low.set(0, 0, 0);
  // W = 17 + 8 * 15 = 137, V = 120: truncates to 0.
  EXPECT_EQ(dilated_range_mean(low.centre(), low.rowbytes(), 1), 0);
  Neighbourhood top(kReach, 254);
  top.set(0, 0, 255);
  // W = 137, V = 17 * 255 + 120 * 254 = 34815: 254.1 -> 254.
  EXPECT_EQ(dilated_range_mean(top.centre(), top.rowbytes(), 4), 254);
}

TEST(MultiscaleSample, UsesTheClassifiedStep) {
  // Uniform 80 except the samples at distance 6: a step-6 window (all
  // thresholds 1) sees them, a step-1 window (all 0) does not.
  Neighbourhood n(kReach, 80);
  for (int a = -1; a <= 1; ++a) {
    for (int b = -1; b <= 1; ++b) {
      if (a != 0 || b != 0) n.set(6 * a, 6 * b, 84);
    }
  }
  // The distance-12 ring stays uniform, so the sample is flat at 12.
  const FlatnessMultipliers all_one = multipliers(1, 1, 1);
  ASSERT_EQ(classify_step(n.centre(), n.rowbytes(), all_one), 6);
  EXPECT_EQ(uvd::multiscale_sample(n.centre(), n.rowbytes(), all_one),
            (17 * 80 + 8 * 8 * 84) / (17 + 8 * 8));
  EXPECT_EQ(uvd::multiscale_sample(n.centre(), n.rowbytes(), multipliers(0, 0, 0)), 80);
}

}  // namespace
}  // namespace uvd_test
