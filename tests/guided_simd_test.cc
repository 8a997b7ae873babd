// SPDX-License-Identifier: BSD-3-Clause
// Every vector variant of the guided filter strip gives guided_strip_C's
// bytes, called directly on padded strips: widths around every vector
// width, heights from one row, every radius, regularisers from 1 to the
// largest, with and without a luma guide, over contents from noise to
// saturated extremes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "guided/guided_filter.h"
#include "guided_strip_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::GuidedParams;
using uvd::GuidedStrip;
using uvd::kGuidedReach;

constexpr uint32_t kLargestEps = 1u << 20;

enum class Guide { kNone, kOwn, kFollowsChroma, kFlatterThanChroma };
constexpr Guide kAllGuides[] = {Guide::kNone, Guide::kOwn, Guide::kFollowsChroma,
                                Guide::kFlatterThanChroma};

// The guide has contents of its own or follows channel 0 with noise, so
// that windows take the luma fit as well as the self fit, or follows it at
// a third of its contrast, so that the luma fit needs slopes above 2.
PaddedStrip make_padded(Content content, size_t rows, size_t pairs, Guide guide, uint64_t seed) {
  PaddedStrip s{rows, pairs, {}, {}};
  s.chroma = make_strip(content, s.chroma_stride(), s.padded_rows(), seed);
  if (guide == Guide::kOwn) {
    s.guide = make_strip(content, s.guide_stride(), s.padded_rows(), seed + 7919);
  } else if (guide != Guide::kNone) {
    const bool follows = guide == Guide::kFollowsChroma;
    Rng rng(seed + 104729);
    s.guide.resize(s.guide_stride() * s.padded_rows());
    for (size_t i = 0; i < s.guide.size(); ++i) {
      const int u = s.chroma[2 * i];
      const int v = follows ? 3 * u / 2 - 60 + rng.uniform(-3, 3) : 85 + u / 3 + rng.uniform(-1, 1);
      s.guide[i] = static_cast<uint8_t>(std::clamp(v, 0, 255));
    }
  }
  return s;
}

class GuidedSimd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  uvd::GuidedStripFn variant_fn() const {
    return selected_under_mask(GetParam().feature, uvd::select_guided_strip);
  }

  void expect_same_bytes(const PaddedStrip& s, const GuidedParams& params, const char* what) {
    expect_same_strip_bytes(uvd::guided_strip_C, variant_fn(), uvd::guided_scratch_bytes, s, params,
                            what);
  }
};

TEST_P(GuidedSimd, MatchesReferenceOnEveryGeometry) {
  const size_t heights[] = {1, 2, 3, 5, 8, 13, 17, 24, 31, 40};
  const uint32_t eps[] = {1, 3, 40, 700, 9000, 120000, kLargestEps};
  uint64_t seed = 5000;
  size_t k = 0;
  for (size_t pairs = 1; pairs <= 70; ++pairs) {
    for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
      for (Guide guide : kAllGuides) {
        const Content content = kAllContents[k % std::size(kAllContents)];
        const size_t rows = heights[(k / 2) % std::size(heights)];
        const GuidedParams params{radius, eps[(k / 3) % std::size(eps)]};
        ++k;
        expect_same_bytes(make_padded(content, rows, pairs, guide, ++seed), params,
                          content_name(content));
      }
    }
  }
}

TEST_P(GuidedSimd, MatchesReferenceOnEveryContent) {
  uint64_t seed = 6000;
  for (Content content : kAllContents) {
    for (Guide guide : kAllGuides) {
      for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
        for (uint32_t eps : {1u, 64u, 5000u, kLargestEps}) {
          expect_same_bytes(make_padded(content, 21, 43, guide, ++seed), {radius, eps},
                            content_name(content));
        }
      }
    }
  }
}

// Checkerboards of 0 and 255 in chroma and guide, in and out of phase:
// every variance, covariance and sum at its largest, of either sign.
TEST_P(GuidedSimd, MatchesReferenceOnExtremes) {
  for (int phase = 0; phase < 4; ++phase) {
    PaddedStrip s = make_padded(Content::kConstant, 19, 37, Guide::kOwn, 1);
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const bool on = ((x + y) & 1) != 0;
        s.chroma[y * s.chroma_stride() + 2 * x] = on ? 255 : 0;
        s.chroma[y * s.chroma_stride() + 2 * x + 1] = (phase & 1) == on ? 255 : 0;
        s.guide[y * s.guide_stride() + x] = (phase & 2) == (on ? 2 : 0) ? 255 : 0;
      }
    }
    for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
      for (uint32_t eps : {1u, 2u, 300u, kLargestEps}) {
        expect_same_bytes(s, {radius, eps}, "checkerboard");
        PaddedStrip self = s;
        self.guide.clear();
        expect_same_bytes(self, {radius, eps}, "checkerboard");
      }
    }
  }
  for (uint8_t level : {uint8_t{0}, uint8_t{255}}) {
    PaddedStrip s = make_padded(Content::kConstant, 9, 29, Guide::kOwn, 2);
    std::fill(s.chroma.begin(), s.chroma.end(), level);
    std::fill(s.guide.begin(), s.guide.end(), static_cast<uint8_t>(255 - level));
    for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
      expect_same_bytes(s, {radius, 1}, "constant");
    }
  }
}

// The strip, its guide and dst flush against protected pages, first at
// their ends and then at their starts: the border is all a variant reads.
TEST_P(GuidedSimd, StaysInsideThePaddedStrip) {
  const uvd::GuidedStripFn fn = variant_fn();
  for (GuardedBuffer::Flush flush :
       {GuardedBuffer::Flush::kAtEnd, GuardedBuffer::Flush::kAtStart}) {
    for (size_t pairs : {size_t{4}, size_t{8}, size_t{13}, size_t{37}}) {
      for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
        const PaddedStrip s = make_padded(Content::kNoise, 7, pairs, Guide::kOwn, pairs + radius);
        GuardedBuffer chroma(s.chroma.size(), flush), guide(s.guide.size(), flush);
        GuardedBuffer dst(2 * pairs * s.rows, flush);
        std::memcpy(chroma.data(), s.chroma.data(), s.chroma.size());
        std::memcpy(guide.data(), s.guide.data(), s.guide.size());
        GuidedStrip in = s.view();
        in.chroma = chroma.data() + (in.chroma - s.chroma.data());
        in.guide = guide.data() + (in.guide - s.guide.data());
        std::vector<uint8_t> scratch(uvd::guided_scratch_bytes(s.rows, pairs));
        const GuidedParams params{radius, 50};
        fn(in, params, dst.data(), static_cast<ptrdiff_t>(2 * pairs), scratch.data());
        std::vector<uint8_t> reference(2 * pairs * s.rows);
        uvd::guided_strip_C(s.view(), params, reference.data(), static_cast<ptrdiff_t>(2 * pairs),
                            scratch.data());
        EXPECT_EQ(std::memcmp(dst.data(), reference.data(), reference.size()), 0)
            << pairs << " pairs, radius " << radius;
      }
    }
  }
}

// Masked to nothing the reference runs; masked to one variant, a kernel that
// no other mask selects.
TEST_P(GuidedSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_guided_strip), uvd::guided_strip_C);
  const uvd::GuidedStripFn mine = variant_fn();
  EXPECT_NE(mine, uvd::guided_strip_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_guided_strip)) << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, GuidedSimd, ::testing::ValuesIn(available_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GuidedSimd);

}  // namespace
}  // namespace uvd_test
