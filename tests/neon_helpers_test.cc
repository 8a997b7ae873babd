// SPDX-License-Identifier: BSD-3-Clause
// The NEON division helpers, and the rounded means built on them, are exact
// over the whole range the kernels use.
#include "cpu/neon_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "strip_rows/strip_row_neon.h"
#include "tables/weight_tables.h"
#include "test_support.h"

namespace uvd_test {
namespace {

// The divisions' range: dividends below 2^24, divisors from 1 to 2^24, and
// for the small-quotient forms quotients below 2^11.
constexpr uint32_t kDividendEnd = uint32_t{1} << 24;
constexpr uint32_t kLargestDivisor = uint32_t{1} << 24;
constexpr uint32_t kSmallQuotientEnd = uint32_t{1} << 11;

using Division = uint32x4_t (*)(uint32x4_t, uint32x4_t);
struct DivisionForm {
  const char* name;
  Division divide;
  uint32_t quotient_end;
};
const DivisionForm kDivisionForms[] = {
    {"divide_u32", uvd::divide_u32, kDividendEnd},
    {"divide_u32_below_2048", uvd::divide_u32_below_2048<false>, kSmallQuotientEnd},
    {"divide_u32_below_2048 fused scale", uvd::divide_u32_below_2048<true>, kSmallQuotientEnd}};

// The dividends a form takes for divisor w: below 2^24 and quotient_end w.
uint32_t dividend_end(const DivisionForm& form, uint32_t w) {
  return static_cast<uint32_t>(std::min<uint64_t>(kDividendEnd, uint64_t{form.quotient_end} * w));
}

struct DividePair {
  uint32_t v, w;
};

// Runs a division over (v, w) pairs four lanes at a time against integer
// division; returns the number of wrong quotients, reporting the first few.
int count_wrong_quotients(const DivisionForm& form, const std::vector<DividePair>& pairs) {
  constexpr int kReported = 5;
  int wrong = 0;
  for (size_t i = 0; i < pairs.size(); i += 4) {
    uint32_t v[4], w[4];
    for (size_t k = 0; k < 4; ++k) {
      const DividePair& p = pairs[std::min(i + k, pairs.size() - 1)];
      v[k] = p.v;
      w[k] = p.w;
    }
    uint32_t got[4];
    vst1q_u32(got, form.divide(vld1q_u32(v), vld1q_u32(w)));
    for (int k = 0; k < 4; ++k) {
      if (got[k] == v[k] / w[k]) continue;
      if (++wrong <= kReported) {
        ADD_FAILURE() << form.name << ": " << v[k] << " / " << w[k] << " = " << v[k] / w[k]
                      << ", got " << got[k];
      }
    }
  }
  return wrong;
}

// Every divisor from 1 to 2^24, four lanes at a time, through a reciprocal;
// check(w, r) says whether r is good enough for w.
template <typename Check>
void for_every_divisor(float32x4_t (*reciprocal)(float32x4_t), Check check) {
  int failures = 0;
  for (uint32_t first = 1; first <= kLargestDivisor && failures < 5; first += 4) {
    const uint32_t w[4] = {first, first + 1, first + 2, first + 3};
    float r[4];
    vst1q_f32(r, reciprocal(vcvtq_f32_u32(vld1q_u32(w))));
    for (int k = 0; k < 4; ++k) {
      if (!check(w[k], static_cast<double>(r[k]))) ++failures;
    }
  }
}

// Rounding a float product adds at most this much relative.
const double kHalfUlp = std::ldexp(1.0, -24);

// divide_u32's refined reciprocal r keeps the float estimate v r within 1
// of v / w for every dividend, the reach of its integer correction:
// |v r - v / w| = (v / w) |r w - 1|, and rounding the product adds at most
// (v / w) (1 + |r w - 1|) 2^-24; both grow with v, so the largest dividend
// bounds them (r w - 1 is exact in a double).
TEST(NeonDivide, RefinedReciprocalKeepsEveryEstimateWithinOne) {
  for_every_divisor(uvd::refined_reciprocal, [&](uint32_t w, double r) {
    const double error = std::fabs(r * w - 1.0);
    const double largest_quotient = static_cast<double>(kDividendEnd - 1) / w;
    const double reach = largest_quotient * (error + (1.0 + error) * kHalfUlp);
    EXPECT_LT(reach, 1.0) << "w = " << w;
    return reach < 1.0;
  });
}

// divide_u32_below_2048's scaled reciprocal keeps v r below v / w even when
// rounded up, and within 1 of it for quotients below 2^11, the reach of its
// one correction upwards.
TEST(NeonDivide, ScaledReciprocalKeepsSmallQuotientsJustBelow) {
  for_every_divisor(uvd::reciprocal_below, [&](uint32_t w, double r) {
    const double above = r * w * (1.0 + kHalfUlp);
    const double below = kSmallQuotientEnd * (1.0 - r * w * (1.0 - kHalfUlp));
    EXPECT_LT(above, 1.0) << "w = " << w;
    EXPECT_LT(below, 1.0) << "w = " << w;
    return above < 1.0 && below < 1.0;
  });
}

// Every dividend for the divisors whose quotients reach 2^24, where the
// general bound on divide_u32's estimate (3.7 / w) does not reach below 1.
TEST(NeonDivide, ExactForEveryDividendOfTheSmallestDivisors) {
  constexpr uint32_t kBlock = 1u << 20;
  for (uint32_t w = 1; w <= 3; ++w) {
    int wrong = 0;
    std::vector<DividePair> pairs(kBlock);
    for (uint32_t first = 0; first < kDividendEnd && wrong == 0; first += kBlock) {
      for (uint32_t k = 0; k < kBlock; ++k) pairs[k] = {first + k, w};
      wrong = count_wrong_quotients(kDivisionForms[0], pairs);
    }
    EXPECT_EQ(wrong, 0) << "w = " << w;
  }
}

// Divisors at the edges (powers of two and their neighbours up to 2^24, and
// the guided kernels' largest: the slope's Vs + Es up to 2^14 + 2^20, and
// N^4 of the 7x7 window), each with the dividends around multiples of it
// where a quotient one off would show first: at the largest quotients and
// at powers of two between, and the largest dividends.
TEST(NeonDivide, ExactAtBoundaryDividendsAndDivisors) {
  std::vector<uint32_t> divisors = {3, 5, 7, 81, 625, 2401, (1u << 20) + (1u << 14)};
  for (int k = 0; k <= 24; ++k) {
    for (const int64_t near : {-1, 0, 1}) {
      const int64_t w = (int64_t{1} << k) + near;
      if (w >= 1 && w <= kLargestDivisor) divisors.push_back(static_cast<uint32_t>(w));
    }
  }
  for (const DivisionForm& form : kDivisionForms) {
    std::vector<DividePair> pairs;
    for (const uint32_t w : divisors) {
      const int64_t end = dividend_end(form, w);
      auto add = [&](int64_t v) {
        if (v >= 0 && v < end) pairs.push_back({static_cast<uint32_t>(v), w});
      };
      const int64_t largest_quotient = (end - 1) / w;
      std::vector<int64_t> quotients = {largest_quotient, largest_quotient - 1, 1, 0};
      for (int64_t q = 2; q < largest_quotient; q *= 2) quotients.push_back(q);
      for (const int64_t q : quotients) {
        for (const int64_t offset : {int64_t{-1}, int64_t{0}, int64_t{1}, int64_t{w} - 1}) {
          add(q * w + offset);
        }
      }
      for (int64_t below = 1; below <= 4; ++below) add(end - below);
    }
    EXPECT_EQ(count_wrong_quotients(form, pairs), 0) << form.name;
  }
}

// Random dividends over divisors spread evenly in magnitude.
TEST(NeonDivide, ExactForRandomSamples) {
  constexpr int kSamples = 1 << 20;
  for (const DivisionForm& form : kDivisionForms) {
    Rng rng(0x5eed);
    std::vector<DividePair> pairs;
    pairs.reserve(kSamples);
    for (int i = 0; i < kSamples; ++i) {
      const uint64_t bits = rng.next();
      const int magnitude = static_cast<int>((bits >> 24) % 25);  // w up to 2^24
      const auto w = static_cast<uint32_t>(1 + ((bits >> 32) & ((uint64_t{1} << magnitude) - 1)));
      pairs.push_back(
          {static_cast<uint32_t>((bits & (kDividendEnd - 1)) % dividend_end(form, w)), w});
    }
    EXPECT_EQ(count_wrong_quotients(form, pairs), 0) << form.name;
  }
}

// Weighted means of bytes: quotients below 256, every divisor up to the
// largest weight sum, for the general division and the one that relies on
// the quotient being below 256.
TEST(NeonDivide, ExactForEveryMeanOfBytes) {
  const struct {
    const char* name;
    uint32x4_t (*divide)(uint32x4_t, uint32x4_t);
  } kDivisions[] = {{"divide_u32", uvd::divide_u32},
                    {"divide_u32_below_256", uvd::divide_u32_below_256<false>},
                    {"divide_u32_below_256 fused scale", uvd::divide_u32_below_256<true>}};
  for (const auto& division : kDivisions) {
    for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
      // Every dividend below 256 * w, stepping finely near multiples of w.
      for (uint32_t q = 0; q < 256; ++q) {
        uint32_t v[4] = {q * w, q * w + (w - 1), q * w + w / 2, q * w + (w > 1 ? 1 : 0)};
        const uint32x4_t quotient = division.divide(vld1q_u32(v), vdupq_n_u32(w));
        uint32_t got[4];
        vst1q_u32(got, quotient);
        for (int k = 0; k < 4; ++k) {
          ASSERT_EQ(got[k], v[k] / w) << division.name << ": " << v[k] << " / " << w;
        }
      }
    }
  }
}

// Rounded means of bytes, (V + W / 2) / W: every weight sum up to the
// largest, and for every quotient the first and the last weighted sum that
// round to it, the two where an estimate one off would show first (the
// estimate's bound holds for every dividend below 2^24). Four quotients per
// call, the sums of the first two in the low half.
TEST(NeonDivide, RoundedMeansExactForEveryWeightedSum) {
  const struct {
    const char* name;
    uint8x8_t (*means)(uint32x4_t, uint32x4_t, uint32x4_t, uint32x4_t);
  } kForms[] = {{"rounded_means_u8", uvd::rounded_means_u8<false>},
                {"rounded_means_u8 fused scale", uvd::rounded_means_u8<true>}};
  for (const auto& form : kForms) {
    for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
      const uint32x4_t weight_sum = vdupq_n_u32(w);
      for (uint32_t q = 0; q < 256; q += 4) {
        uint32_t sums[8];
        for (int k = 0; k < 4; ++k) {
          const SumRange r = sums_rounding_to(w, q + k);
          sums[2 * k] = r.first;
          sums[2 * k + 1] = r.last;
        }
        uint8_t got[8];
        vst1_u8(got, form.means(vld1q_u32(sums), vld1q_u32(sums + 4), weight_sum, weight_sum));
        for (int i = 0; i < 8; ++i) {
          ASSERT_EQ(got[i], (sums[i] + w / 2) / w)
              << form.name << ": (" << sums[i] << " + " << w / 2 << ") / " << w;
        }
      }
    }
  }
}

// Every dividend of the 16-bit form (quotient below 256, v + w below 2^16)
// for every divisor up to 255, a byte of weight sum.
TEST(NeonDivide, SixteenBitLanesNarrowToBytes) {
  uint16_t v[8], w[8];
  for (uint32_t wd = 1; wd <= 255; ++wd) {
    const uint32_t last = std::min<uint32_t>(256 * wd - 1, 0xFFFF - wd);
    for (uint32_t vd = 0; vd <= last; vd += 8) {
      for (int k = 0; k < 8; ++k) {
        v[k] = static_cast<uint16_t>(std::min<uint32_t>(vd + k, last));
        w[k] = static_cast<uint16_t>(wd);
      }
      uint8_t got[8];
      vst1_u8(got, uvd::divide_u16_to_u8(vld1q_u16(v), vld1q_u16(w)));
      for (int k = 0; k < 8; ++k) ASSERT_EQ(got[k], v[k] / wd) << v[k] << " / " << wd;
    }
  }
}

// The bounds the NEON 5x5 kernels rely on: three weights add in a byte, and
// the weighted sums of a 5x5 window kept modulo 2^16 stay within 2^15 of
// c * R (weighted_offsets).
TEST(NeonWindowSums, RangeWeight32BoundsHold) {
  constexpr int kNeighbours = 24;
  int largest_term = 0;
  for (int d = 0; d < uvd::kRangeWeight32Size; ++d) {
    largest_term = std::max(largest_term, uvd::range_weight32[d] * d);
  }
  EXPECT_LE(kNeighbours * largest_term, 32767);
  EXPECT_LE(3 * uvd::range_weight32[0], 255);
}

}  // namespace
}  // namespace uvd_test
