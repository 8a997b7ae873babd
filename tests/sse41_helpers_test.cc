// The SSE4.1 division helpers are exact over the whole range the kernels
// use. Built with -msse4.1; skipped on a CPU without it.
#include "cpu/sse41_helpers.h"

#include <gtest/gtest.h>

#include "cpu/cpu_features.h"
#include "cpu/x86_ops.h"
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
