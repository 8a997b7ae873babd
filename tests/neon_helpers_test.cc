// SPDX-License-Identifier: BSD-3-Clause
// The NEON division helpers, and the rounded means built on them, are exact
// over the whole range the kernels use.
#include "cpu/neon_helpers.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "strip_rows/strip_row_neon.h"
#include "tables/weight_tables.h"
#include "test_support.h"

namespace uvd_test {
namespace {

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
