// SPDX-License-Identifier: BSD-3-Clause
// The colour-guided strip: every vector variant gives guided_color_strip_C's
// bytes over widths around every vector width, heights from one row, every
// radius, regularisers over their range, with and without a luma guide and
// contents from noise to saturated extremes; the reads stay in the padded
// strip; and the shared solve's pieces do what the fixed-point argument in
// guided_color.h relies on.
#include "guided/guided_color.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "guided_strip_fixture.h"
#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::GuidedParams;
using uvd::GuidedStrip;
using uvd::kGuidedReach;

// Rows wider than the padded strip, so that a kernel reading by width
// instead of by stride is caught.
constexpr size_t kChromaExtra = 6, kGuideExtra = 3;

enum class Luma { kNone, kOwn, kFollowsChroma };
constexpr Luma kAllLumas[] = {Luma::kNone, Luma::kOwn, Luma::kFollowsChroma};

// The luma has contents of its own, or follows U with noise (a guide whose
// channels are strongly correlated: a nearly singular covariance).
PaddedStrip make_padded(Content content, size_t rows, size_t pairs, Luma luma, uint64_t seed) {
  PaddedStrip s{rows, pairs, {}, {}, kChromaExtra, kGuideExtra};
  s.chroma = make_strip(content, s.chroma_stride(), s.padded_rows(), seed);
  if (luma == Luma::kOwn) {
    s.guide = make_strip(content, s.guide_stride(), s.padded_rows(), seed + 7919);
  } else if (luma == Luma::kFollowsChroma) {
    Rng rng(seed + 104729);
    s.guide.resize(s.guide_stride() * s.padded_rows());
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const int u = s.chroma[y * s.chroma_stride() + 2 * std::min(x, s.chroma_stride() / 2 - 1)];
        s.guide[y * s.guide_stride() + x] =
            static_cast<uint8_t>(std::clamp(255 - u + rng.uniform(-2, 2), 0, 255));
      }
    }
  }
  return s;
}

std::vector<uint8_t> run(uvd::GuidedStripFn fn, const PaddedStrip& s, const GuidedParams& params) {
  return run_guided_strip(fn, uvd::guided_color_scratch_bytes, s, params);
}

const uint32_t kEps[] = {uvd::kColorMinEps, 9, 60, 700, 9000, 120000, uvd::kColorMaxEps};

class GuidedColorSimd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  uvd::GuidedStripFn variant_fn() const {
    return selected_under_mask(GetParam().feature, uvd::select_guided_color_strip);
  }

  void expect_same_bytes(const PaddedStrip& s, const GuidedParams& params, const char* what) {
    expect_same_strip_bytes(uvd::guided_color_strip_C, variant_fn(),
                            uvd::guided_color_scratch_bytes, s, params, what);
  }
};

TEST_P(GuidedColorSimd, MatchesReferenceOnEveryGeometry) {
  const size_t heights[] = {1, 2, 3, 5, 8, 13, 17, 31};
  uint64_t seed = 9000;
  size_t k = 0;
  for (size_t pairs = 1; pairs <= 41; ++pairs) {
    for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
      for (Luma luma : kAllLumas) {
        const Content content = kAllContents[k % std::size(kAllContents)];
        const size_t rows = heights[(k / 2) % std::size(heights)];
        const GuidedParams params{radius, kEps[(k / 3) % std::size(kEps)]};
        ++k;
        expect_same_bytes(make_padded(content, rows, pairs, luma, ++seed), params,
                          content_name(content));
      }
    }
  }
}

TEST_P(GuidedColorSimd, MatchesReferenceOnEveryContent) {
  uint64_t seed = 9500;
  for (Content content : kAllContents) {
    for (Luma luma : kAllLumas) {
      for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
        for (uint32_t eps : kEps) {
          expect_same_bytes(make_padded(content, 11, 29, luma, ++seed), {radius, eps},
                            content_name(content));
        }
      }
    }
  }
}

// Checkerboards of 0 and 255 in the three channels, in and out of phase:
// every covariance at its largest, of either sign, and singular ones.
TEST_P(GuidedColorSimd, MatchesReferenceOnExtremes) {
  for (int phase = 0; phase < 8; ++phase) {
    PaddedStrip s = make_padded(Content::kConstant, 9, 23, Luma::kOwn, 1);
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const bool on = ((x + y) & 1) != 0;
        if (2 * x + 1 < s.chroma_stride()) {
          s.chroma[y * s.chroma_stride() + 2 * x] = (phase & 1) == on ? 255 : 0;
          s.chroma[y * s.chroma_stride() + 2 * x + 1] = (phase & 2) == (on ? 2 : 0) ? 255 : 0;
        }
        s.guide[y * s.guide_stride() + x] = (phase & 4) == (on ? 4 : 0) ? 255 : 0;
      }
    }
    for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
      for (uint32_t eps : {uvd::kColorMinEps, 300u, uvd::kColorMaxEps}) {
        expect_same_bytes(s, {radius, eps}, "checkerboard");
      }
    }
  }
}

// The strip, its guide and dst flush against protected pages, first at
// their ends and then at their starts: the border is all a variant reads.
TEST_P(GuidedColorSimd, StaysInsideThePaddedStrip) {
  const uvd::GuidedStripFn fn = variant_fn();
  for (GuardedBuffer::Flush flush :
       {GuardedBuffer::Flush::kAtEnd, GuardedBuffer::Flush::kAtStart}) {
    for (size_t pairs : {size_t{4}, size_t{8}, size_t{13}, size_t{37}}) {
      for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
        const PaddedStrip s = make_padded(Content::kNoise, 5, pairs, Luma::kOwn, pairs + radius);
        GuardedBuffer chroma(s.chroma.size(), flush), guide(s.guide.size(), flush);
        GuardedBuffer dst(2 * pairs * s.rows, flush);
        std::memcpy(chroma.data(), s.chroma.data(), s.chroma.size());
        std::memcpy(guide.data(), s.guide.data(), s.guide.size());
        GuidedStrip in = s.view();
        in.chroma = chroma.data() + (in.chroma - s.chroma.data());
        in.guide = guide.data() + (in.guide - s.guide.data());
        GuardedBuffer scratch(uvd::guided_color_scratch_bytes(s.rows, pairs), flush);
        const GuidedParams params{radius, 50};
        fn(in, params, dst.data(), static_cast<ptrdiff_t>(2 * pairs), scratch.data());
        std::vector<uint8_t> reference(2 * pairs * s.rows);
        std::vector<uint8_t> reference_scratch(uvd::guided_color_scratch_bytes(s.rows, pairs));
        uvd::guided_color_strip_C(s.view(), params, reference.data(),
                                  static_cast<ptrdiff_t>(2 * pairs), reference_scratch.data());
        EXPECT_EQ(std::memcmp(dst.data(), reference.data(), reference.size()), 0)
            << pairs << " pairs, radius " << radius;
      }
    }
  }
}

TEST_P(GuidedColorSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_guided_color_strip), uvd::guided_color_strip_C);
  const uvd::GuidedStripFn mine = variant_fn();
  EXPECT_NE(mine, uvd::guided_color_strip_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_guided_color_strip))
        << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, GuidedColorSimd, ::testing::ValuesIn(available_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(GuidedColorSimd);

// The reciprocal through a double is the integer floor at both ends of its
// range and at the divisors nearest to whole quotients.
TEST(GuidedColorSolve, ReciprocalIsTheIntegerFloor) {
  std::vector<uint32_t> divisors = {1u << 30, (1u << 30) + 1, (1u << 31) - 1, (1u << 31) - 2};
  Rng rng(77);
  for (int k = 0; k < 20000; ++k) {
    divisors.push_back((1u << 30) + static_cast<uint32_t>(rng.next() % (1u << 30)));
  }
  // Divisors of 2^52 / q for whole q: quotients just above and below a whole number.
  for (uint64_t q = (1u << 21) + 1; q <= (1u << 22); q += 997) {
    const uint64_t d = (uint64_t{1} << 52) / q;
    for (uint64_t e : {d - 1, d, d + 1}) {
      if (e >= (1u << 30) && e < (1u << 31)) divisors.push_back(static_cast<uint32_t>(e));
    }
  }
  for (uint32_t d : divisors) {
    ASSERT_EQ(uvd::exact_reciprocal(d), (uint64_t{1} << 52) / d) << d;
  }
}

// Without a luma plane Y is 0: the same bytes as a luma of zeros, and a
// colour edge of U and V alone survives while flat noise is smoothed.
TEST(GuidedColorSolve, WithoutLumaIsGuidedByUAndV) {
  PaddedStrip s = make_padded(Content::kEdges, 12, 40, Luma::kNone, 3);
  PaddedStrip zeros = s;
  zeros.guide.assign(zeros.guide_stride() * zeros.padded_rows(), 0);
  for (int radius = 1; radius <= uvd::kGuidedMaxRadius; ++radius) {
    for (uint32_t eps : {uvd::kColorMinEps, 500u, uvd::kColorMaxEps}) {
      EXPECT_EQ(first_difference(run(uvd::guided_color_strip_C, s, {radius, eps}),
                                 run(uvd::guided_color_strip_C, zeros, {radius, eps})),
                -1)
          << "radius " << radius << ", eps " << eps;
    }
  }
}

// Flat noise with a step in U alone (the luma flat): the noise's variance
// falls well below its input's on each side while the step stays whole,
// and the mean of each side moves by less than a tenth of a level.
TEST(GuidedColorSolve, SmoothsNoiseAndKeepsAnEdgeOfOneChannel) {
  const size_t rows = 40, pairs = 60;
  PaddedStrip s{rows, pairs, {}, {}, kChromaExtra, kGuideExtra};
  s.chroma.assign(s.chroma_stride() * s.padded_rows(), 0);
  s.guide.assign(s.guide_stride() * s.padded_rows(), 120);
  Rng rng(11);
  for (size_t y = 0; y < s.padded_rows(); ++y) {
    for (size_t x = 0; 2 * x + 1 < s.chroma_stride(); ++x) {
      const bool right = x >= kGuidedReach + pairs / 2;
      s.chroma[y * s.chroma_stride() + 2 * x] =
          static_cast<uint8_t>((right ? 170 : 90) + rng.uniform(-6, 6));
      s.chroma[y * s.chroma_stride() + 2 * x + 1] = static_cast<uint8_t>(128 + rng.uniform(-6, 6));
    }
  }
  const GuidedParams params = uvd::guided_color_params(4 * 16, false);
  const std::vector<uint8_t> out = run(uvd::guided_color_strip_C, s, params);
  const size_t dst_stride = 2 * pairs + kDstSlack;
  // Mean and variance of U over columns [col0, col1) of every row; `border`
  // rows and pairs precede the strip's first sample.
  auto side_stats = [&](const std::vector<uint8_t>& bytes, size_t stride, size_t border,
                        size_t col0, size_t col1, double* mean, double* var) {
    double sum = 0, sum2 = 0, count = 0;
    for (size_t y = 0; y < rows; ++y) {
      for (size_t x = col0; x < col1; ++x) {
        const double v = bytes[(y + border) * stride + 2 * (x + border)];
        sum += v, sum2 += v * v, ++count;
      }
    }
    *mean = sum / count;
    *var = sum2 / count - *mean * *mean;
  };
  // Away from the step by more than twice the radius.
  const size_t margin = 2 * static_cast<size_t>(params.radius) + 1;
  for (auto [c0, c1] :
       {std::pair{size_t{0}, pairs / 2 - margin}, std::pair{pairs / 2 + margin, pairs}}) {
    double in_mean, in_var, out_mean, out_var;
    side_stats(s.chroma, s.chroma_stride(), kGuidedReach, c0, c1, &in_mean, &in_var);
    side_stats(out, dst_stride, 0, c0, c1, &out_mean, &out_var);
    EXPECT_LT(out_var, in_var / 4) << "columns " << c0 << " to " << c1;
    EXPECT_NEAR(out_mean, in_mean, 0.1) << "columns " << c0 << " to " << c1;
  }
  // Across the step: the samples either side of it keep most of the 80 levels.
  for (size_t y = 0; y < rows; ++y) {
    const int left = out[y * dst_stride + 2 * (pairs / 2 - 1)];
    const int right = out[y * dst_stride + 2 * (pairs / 2)];
    EXPECT_GT(right - left, 60) << "row " << y;
  }
}

}  // namespace
}  // namespace uvd_test
