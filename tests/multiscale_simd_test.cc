// SPDX-License-Identifier: BSD-3-Clause
// Every vector variant of the multi-scale filter gives the reference's bytes
// through the public entry, over many geometries, contents and thresholds.
#include <gtest/gtest.h>

#include "multiscale/multiscale_row.h"
#include "multiscale_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

class MultiscaleSimd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  // Runs the entry on the reference, then on the variant, and compares the
  // whole output buffer (slack included) and the output fields.
  void expect_same_bytes(const std::vector<uint8_t>& src, MultiscaleGeometry g, Thresholds t,
                         uint32_t strip_pos, const char* what) {
    MultiscaleRun reference, variant;
    {
      ScopedCpuMask only_reference(0);
      reference = run_multiscale(src, g, t, strip_pos);
    }
    {
      ScopedCpuMask only_variant(GetParam().feature);
      variant = run_multiscale(src, g, t, strip_pos);
    }
    ASSERT_EQ(reference.rc, variant.rc);
    ASSERT_EQ(reference.param.out_height, variant.param.out_height);
    const long diff = first_difference(reference.dst, variant.dst);
    ASSERT_EQ(diff, -1) << what << " " << g.width << "x" << g.height << " thr " << t.thr12 << "/"
                        << t.thr8 << "/" << t.thr4 << ": first difference at byte " << diff;
  }
};

TEST_P(MultiscaleSimd, MatchesReferenceAcrossWidths) {
  // Widths around the 16-byte run, odd ones, and ones that leave a partial
  // run at the end of every row.
  const uint32_t widths[] = {48, 49,  50,  52,  62,  63,  64,  65,  66,  78,  80,  81,  94,
                             96, 100, 112, 127, 128, 130, 146, 160, 200, 255, 303, 320, 336};
  const uint32_t heights[] = {48, 50, 51, 56, 64, 77, 90, 120};
  const Thresholds thresholds[] = {{0, 0, 0}, {1, 1, 1}, {3, 5, 7}, {12, 8, 4}, {20, 20, 20}};
  uint64_t seed = 100;
  size_t k = 0;
  for (uint32_t width : widths) {
    for (Content content : kAllContents) {
      const MultiscaleGeometry g{width, heights[k % std::size(heights)]};
      const Thresholds t = thresholds[k % std::size(thresholds)];
      ++k;
      const auto src = make_strip(content, g.rowbytes(), g.rows(), ++seed);
      expect_same_bytes(src, g, t, UV_STRIP_INNER, content_name(content));
    }
  }
}

TEST_P(MultiscaleSimd, MatchesReferenceAcrossThresholdsAndStripPositions) {
  // Thresholds from 0 to 20 and beyond 16 bits; the strip position only
  // changes out_height.
  const MultiscaleGeometry g{162, 66};
  uint64_t seed = 500;
  uint32_t strip_pos = 0;
  for (uint32_t thr = 0; thr <= 20; ++thr) {
    for (Content content :
         {Content::kFlatNoise, Content::kEdges, Content::kNoise, Content::kRamp}) {
      const auto src = make_strip(content, g.rowbytes(), g.rows(), ++seed);
      expect_same_bytes(src, g, {thr, (thr * 7) % 21, 20 - thr}, strip_pos++ % 6,
                        content_name(content));
    }
  }
  const Thresholds wide[] = {{65536, 65537, 65535},
                             {0xFFFFFFFFu, 0x12345u, 0x10007u},
                             {16384, 16383, 8192},
                             {40000, 300, 65535}};
  for (const Thresholds& t : wide) {
    for (Content content : kAllContents) {
      expect_same_bytes(make_strip(content, g.rowbytes(), g.rows(), ++seed), g, t, UV_STRIP_TOP,
                        content_name(content));
    }
  }
}

// Strongly varying activity: steps of every size in every run, both
// channels choosing differently.
TEST_P(MultiscaleSimd, MatchesReferenceWithMixedStepsInEveryRun) {
  const MultiscaleGeometry g{208, 72};
  Rng rng(77);
  for (int trial = 0; trial < 12; ++trial) {
    std::vector<uint8_t> src(g.rowbytes() * g.rows());
    const int amplitude = 1 + trial * 3;
    for (size_t i = 0; i < src.size(); ++i) {
      const int base = (i % 2) ? 60 : 180;
      const int v = base + ((i / 2) % 7 == 0 ? rng.uniform(-amplitude * 4, amplitude * 4)
                                             : rng.uniform(-amplitude, amplitude));
      src[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
    expect_same_bytes(src, g, {static_cast<uint32_t>(trial), 6, 9}, UV_STRIP_INNER, "mixed");
  }
}

// Masked to nothing the reference runs; masked to one variant, a kernel that
// no other mask selects.
TEST_P(MultiscaleSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_multiscale_row), &uvd::multiscale_row_C);
  const auto mine = selected_under_mask(GetParam().feature, uvd::select_multiscale_row);
  EXPECT_NE(mine, &uvd::multiscale_row_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_multiscale_row)) << other.name;
  }
}

std::string variant_name(const ::testing::TestParamInfo<SimdVariant>& info) {
  return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Variants, MultiscaleSimd, ::testing::ValuesIn(available_simd_variants()),
                         variant_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MultiscaleSimd);

}  // namespace
}  // namespace uvd_test
