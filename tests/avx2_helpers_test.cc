// SPDX-License-Identifier: BSD-3-Clause
// The AVX2 division helpers, and the rounded means built on them, are exact
// and keep every lane in place. Built
// with -mavx2; skipped on a CPU without it.
#include "cpu/avx2_helpers.h"

#include <gtest/gtest.h>

#include "cpu/cpu_features.h"
#include "cpu/x86_ops.h"
#include "strip_rows/strip_row_x86.h"
#include "test_support.h"

namespace uvd_test {
namespace {

class Avx2Divide : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!(uvd::available_cpu_features() & uvd::kCpuAvx2)) GTEST_SKIP() << "no AVX2";
  }
};

// Dividends of the 16-bit form at every quotient for every divisor up to
// 255, with a different divisor in each lane so that a lane moved by the
// unpacks and packs would show.
TEST_F(Avx2Divide, SixteenBitLanesStayInPlaceAndAreExact) {
  alignas(32) uint16_t v[16], w[16], got[16];
  for (uint32_t base = 1; base <= 255; ++base) {
    for (uint32_t q = 0; q < 256; ++q) {
      for (int k = 0; k < 16; ++k) {
        w[k] = static_cast<uint16_t>(1 + (base + 9 * k) % 255);
        v[k] = static_cast<uint16_t>(q * w[k] + (q + k) % w[k]);
      }
      _mm256_store_si256(
          reinterpret_cast<__m256i*>(got),
          uvd::divide_u16<uvd::Avx2>(_mm256_load_si256(reinterpret_cast<__m256i*>(v)),
                                     _mm256_load_si256(reinterpret_cast<__m256i*>(w))));
      for (int k = 0; k < 16; ++k) ASSERT_EQ(got[k], v[k] / w[k]) << v[k] << " / " << w[k];
    }
  }
}

TEST_F(Avx2Divide, ThirtyTwoBitLanesForEveryMeanOfBytes) {
  alignas(32) uint32_t v[8], got[8];
  for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
    for (uint32_t q = 0; q < 256; q += 2) {
      for (int k = 0; k < 8; ++k) v[k] = (q + k / 4) * w + (k % 4) * (w - 1) / 3;
      _mm256_store_si256(reinterpret_cast<__m256i*>(got),
                         uvd::Avx2::divide_u32(_mm256_load_si256(reinterpret_cast<__m256i*>(v)),
                                               _mm256_set1_epi32(static_cast<int>(w))));
      for (int k = 0; k < 8; ++k) ASSERT_EQ(got[k], v[k] / w) << v[k] << " / " << w;
    }
  }
}

// Rounded means of bytes, (V + W / 2) / W, at the first and the last
// weighted sum of every quotient for every weight sum up to the largest
// (see the SSE4.1 test: between them the float quotient only grows). Each
// quarter of the 32-bit sums holds one sum; the packs work within 128-bit
// halves, so byte i comes from quarter (i % 16) / 4.
TEST_F(Avx2Divide, RoundedMeansExactForEveryWeightedSum) {
  for (uint32_t w = 1; w <= kLargestWeightSum; ++w) {
    const __m256i weight_sum[2] = {_mm256_set1_epi16(static_cast<int16_t>(w)),
                                   _mm256_set1_epi16(static_cast<int16_t>(w))};
    for (uint32_t q = 0; q < 256; q += 2) {
      const SumRange a = sums_rounding_to(w, q), b = sums_rounding_to(w, q + 1);
      const uint32_t sums[4] = {a.first, a.last, b.first, b.last};
      __m256i weighted_sum[4];
      for (int k = 0; k < 4; ++k) weighted_sum[k] = _mm256_set1_epi32(static_cast<int>(sums[k]));
      alignas(32) uint8_t got[32];
      _mm256_store_si256(reinterpret_cast<__m256i*>(got),
                         uvd::rounded_weighted_means_u8<uvd::Avx2>(weighted_sum, weight_sum));
      for (int i = 0; i < 32; ++i) {
        const uint32_t v = sums[(i % 16) / 4];
        ASSERT_EQ(got[i], (v + w / 2) / w) << "(" << v << " + " << w / 2 << ") / " << w;
      }
    }
  }
}

}  // namespace
}  // namespace uvd_test
