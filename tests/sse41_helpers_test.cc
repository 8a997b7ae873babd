// SPDX-License-Identifier: BSD-3-Clause
// The SSE4.1 division helpers, and the rounded means built on them, are
// exact over the whole range the kernels use. Built with -msse4.1; skipped on a CPU without it.
#include "cpu/sse41_helpers.h"

#include <gtest/gtest.h>

#include "cpu/cpu_features.h"
#include "cpu/x86_ops.h"
#include "strip_rows/strip_row_x86.h"
#include "test_support.h"

namespace uvd_test {
namespace {

class Sse41Divide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!(uvd::available_cpu_features() & uvd::kCpuSse41)) GTEST_SKIP() << "no SSE4.1";
  }
};

// Weighted means of bytes: quotients below 256, every divisor up to the
// largest weight sum.
TEST_F(Sse41Divide, ExactForEveryMeanOfBytes) {
  for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
    for (uint32_t q = 0; q < 256; ++q) {
      alignas(16) uint32_t v[4] = {q * w, q * w + (w - 1), q * w + w / 2, q * w + (w > 1 ? 1 : 0)};
      alignas(16) uint32_t got[4];
      const __m128i quotient = uvd::Sse41::divide_u32(_mm_load_si128(reinterpret_cast<__m128i*>(v)),
                                                      _mm_set1_epi32(static_cast<int>(w)));
      _mm_store_si128(reinterpret_cast<__m128i*>(got), quotient);
      for (int k = 0; k < 4; ++k) ASSERT_EQ(got[k], v[k] / w) << v[k] << " / " << w;
    }
  }
}

// Rounded means of bytes, (V + W / 2) / W: every weight sum up to the
// largest, and for every quotient the first and the last weighted sum that
// round to it. Between them the float quotient only grows (the dividend
// converts exactly, the division is correctly rounded), so these two hold
// for every weighted sum a kernel can produce. Each quarter of the 32-bit
// sums holds one of four sums; byte i of the result comes from quarter i / 4.
TEST_F(Sse41Divide, RoundedMeansExactForEveryWeightedSum) {
  for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
    const __m128i weight_sum[2] = {_mm_set1_epi16(static_cast<int16_t>(w)),
                                   _mm_set1_epi16(static_cast<int16_t>(w))};
    for (uint32_t q = 0; q < 256; q += 2) {
      const SumRange a = sums_rounding_to(w, q), b = sums_rounding_to(w, q + 1);
      const uint32_t sums[4] = {a.first, a.last, b.first, b.last};
      __m128i weighted_sum[4];
      for (int k = 0; k < 4; ++k) weighted_sum[k] = _mm_set1_epi32(static_cast<int>(sums[k]));
      alignas(16) uint8_t got[16];
      _mm_store_si128(reinterpret_cast<__m128i*>(got),
                      uvd::rounded_weighted_means_u8<uvd::Sse41>(weighted_sum, weight_sum));
      for (int i = 0; i < 16; ++i) {
        const uint32_t v = sums[i / 4];
        ASSERT_EQ(got[i], (v + w / 2) / w) << "(" << v << " + " << w / 2 << ") / " << w;
      }
    }
  }
}

// Every dividend of the 16-bit form (quotient below 256, v + w below 2^16)
// for every divisor up to 255, a byte of weight sum.
TEST_F(Sse41Divide, SixteenBitLanesForEveryDividend) {
  alignas(16) uint16_t v[8], w[8], got[8];
  for (uint32_t wd = 1; wd <= 255; ++wd) {
    const uint32_t last = std::min<uint32_t>(256 * wd - 1, 0xFFFF - wd);
    for (uint32_t vd = 0; vd <= last; vd += 8) {
      for (int k = 0; k < 8; ++k) {
        v[k] = static_cast<uint16_t>(std::min<uint32_t>(vd + k, last));
        w[k] = static_cast<uint16_t>(wd);
      }
      _mm_store_si128(reinterpret_cast<__m128i*>(got),
                      uvd::divide_u16<uvd::Sse41>(_mm_load_si128(reinterpret_cast<__m128i*>(v)),
                                                  _mm_load_si128(reinterpret_cast<__m128i*>(w))));
      for (int k = 0; k < 8; ++k) ASSERT_EQ(got[k], v[k] / wd) << v[k] << " / " << wd;
    }
  }
}

}  // namespace
}  // namespace uvd_test
