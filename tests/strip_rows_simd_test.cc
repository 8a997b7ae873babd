// SPDX-License-Identifier: BSD-3-Clause
// Every vector variant of the strip row kernels gives the reference's bytes
// through the public entries, over the widths that pass the width test,
// heights, strip positions and contents.
#include <gtest/gtest.h>

#include <tuple>

#include "strip_rows_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

class StripRowsSimd : public ::testing::TestWithParam<std::tuple<SimdVariant, StripEntry>> {
 protected:
  const SimdVariant& variant() const { return std::get<0>(GetParam()); }
  const StripEntry& entry() const { return std::get<1>(GetParam()); }

  void expect_same_bytes(const std::vector<uint8_t>& src, StripGeometry g, uint32_t strip_pos,
                         const char* what) {
    StripRun reference, vector;
    {
      ScopedCpuMask only_reference(0);
      reference = run_strip(entry(), src, g, strip_pos);
    }
    {
      ScopedCpuMask only_variant(variant().feature);
      vector = run_strip(entry(), src, g, strip_pos);
    }
    ASSERT_EQ(reference.rc, vector.rc);
    const long diff = first_difference(reference.dst, vector.dst);
    ASSERT_EQ(diff, -1) << what << " " << g.width << "x" << g.height << " strip_pos " << strip_pos
                        << ": first difference at byte " << diff;
  }
};

TEST_P(StripRowsSimd, MatchesReferenceOnEveryAcceptedWidth) {
  const uint32_t heights[] = {8, 9, 10, 11, 12, 13, 16, 23, 30};
  const uint32_t positions[] = {0, 1, 2, 3, 4, 5};
  uint64_t seed = 1000;
  size_t k = 0;
  for (uint32_t width = 48; width <= 1048; width += 8) {
    for (uint32_t w : {width, width + 1}) {
      const StripGeometry g{w, heights[k % std::size(heights)]};
      const Content content = kAllContents[k % std::size(kAllContents)];
      const uint32_t strip_pos = positions[(k / 3) % std::size(positions)];
      ++k;
      expect_same_bytes(make_strip(content, g.rowbytes(), g.rows(), ++seed), g, strip_pos,
                        content_name(content));
    }
  }
}

TEST_P(StripRowsSimd, MatchesReferenceOnEveryContent) {
  const StripGeometry g{136, 24};
  uint64_t seed = 2000;
  for (Content content : kAllContents) {
    for (int trial = 0; trial < 4; ++trial) {
      expect_same_bytes(make_strip(content, g.rowbytes(), g.rows(), ++seed), g, UV_STRIP_INNER,
                        content_name(content));
    }
  }
  // All 255: every sum at its largest.
  expect_same_bytes(std::vector<uint8_t>(g.bytes(), 255), g, UV_STRIP_INNER, "all 255");
  // Windows straddling the weight cut-off: differences near 13, 16, 29, 32,
  // from dark to bright, where the weighted sums are largest.
  Rng rng(3);
  for (int trial = 0; trial < 8; ++trial) {
    const int base = 34 + 26 * trial;
    std::vector<uint8_t> src(g.bytes());
    for (size_t i = 0; i < src.size(); ++i) {
      src[i] = static_cast<uint8_t>(base + (rng.next() & 1 ? 1 : -1) * rng.uniform(10, 34));
    }
    expect_same_bytes(src, g, UV_STRIP_BOTTOM, "cut-off");
  }
}

// Masked to nothing the reference runs; masked to one variant, a kernel that
// no other mask selects.
TEST_P(StripRowsSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, entry().select), entry().reference);
  const auto mine = selected_under_mask(variant().feature, entry().select);
  EXPECT_NE(mine, entry().reference);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == variant().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, entry().select)) << other.name;
  }
}

std::string case_name(const ::testing::TestParamInfo<std::tuple<SimdVariant, StripEntry>>& info) {
  return std::string(std::get<0>(info.param).name) + "_" + std::get<1>(info.param).name;
}

INSTANTIATE_TEST_SUITE_P(Variants, StripRowsSimd,
                         ::testing::Combine(::testing::ValuesIn(available_simd_variants()),
                                            ::testing::ValuesIn(kStripRowEntries)),
                         case_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(StripRowsSimd);

}  // namespace
}  // namespace uvd_test
