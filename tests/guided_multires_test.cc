// SPDX-License-Identifier: BSD-3-Clause
// The multi-resolution guided filter: its noise-model-to-parameter mapping
// at the boundaries of its rules, what it does to pictures (clean ones left
// nearly alone, colour edges the luma does not show kept, the noise by
// brightness followed), and every vector variant giving the reference's
// bytes on padded strips of every geometry, content, strength and model.
#include "guided/guided_multires.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "test_support.h"

namespace uvd_test {
namespace {

using uvd::kMultiresReach;
using uvd::MultiresParams;
using uvd::MultiresStrip;
using uvd::NoiseModel;

// A strip with its border of kMultiresReach rows and pairs on every side,
// rows a few bytes wider than that, so that a kernel reading by width
// instead of by stride is caught.
struct MultiresPadded {
  size_t rows, pairs;
  bool odd_first_row;
  std::vector<uint8_t> chroma, guide;  // guide empty: no guide plane
  size_t first_block_row = 0;          // the frame's block row of row 0
  static constexpr size_t kExtra = 5;

  size_t chroma_stride() const { return 2 * (pairs + 2 * kMultiresReach) + kExtra; }
  size_t guide_stride() const { return pairs + 2 * kMultiresReach + kExtra; }
  size_t padded_rows() const { return rows + 2 * kMultiresReach; }
  uint8_t& u(size_t y, size_t x) { return chroma[y * chroma_stride() + 2 * x]; }
  uint8_t& v(size_t y, size_t x) { return chroma[y * chroma_stride() + 2 * x + 1]; }
  MultiresStrip view() const {
    MultiresStrip s{};
    s.chroma = chroma.data() + kMultiresReach * chroma_stride() + 2 * kMultiresReach;
    s.chroma_stride = static_cast<ptrdiff_t>(chroma_stride());
    s.guide =
        guide.empty() ? nullptr : guide.data() + kMultiresReach * guide_stride() + kMultiresReach;
    s.guide_stride = static_cast<ptrdiff_t>(guide_stride());
    s.rows = rows;
    s.pairs = pairs;
    s.odd_first_row = odd_first_row;
    s.first_block_row = first_block_row;
    return s;
  }
};

MultiresPadded blank(size_t rows, size_t pairs, bool with_guide) {
  MultiresPadded s{rows, pairs, false, {}, {}};
  s.chroma.assign(s.chroma_stride() * s.padded_rows(), 128);
  if (with_guide) s.guide.assign(s.guide_stride() * s.padded_rows(), 110);
  return s;
}

constexpr size_t kDstSlack = 16;

// The kernel's output rows (2 * pairs + kDstSlack apart, sentinel-filled).
std::vector<uint8_t> run(uvd::MultiresStripFn fn, const MultiresPadded& s,
                         const MultiresParams& params) {
  const size_t dst_stride = 2 * s.pairs + kDstSlack;
  std::vector<uint8_t> dst(dst_stride * s.rows, kSentinel);
  std::vector<uint8_t> scratch(uvd::guided_multires_scratch_bytes(s.rows, s.pairs), kSentinel);
  fn(s.view(), params, dst.data(), static_cast<ptrdiff_t>(dst_stride), scratch.data());
  return dst;
}

uint8_t out_u(const std::vector<uint8_t>& dst, const MultiresPadded& s, size_t y, size_t x) {
  return dst[y * (2 * s.pairs + kDstSlack) + 2 * x];
}

// --- Parameters ------------------------------------------------------------

// Es for noise sigma_q4 / 16 at full resolution, in exact arithmetic:
// (k 4 sigma ratio / 256)^2 N^2 / 2^t for the coarse sums.
double exact_eps(uint32_t k_q4, double sigma_q4, uint32_t ratio_q8, int radius) {
  const double n = (2.0 * radius + 1) * (2.0 * radius + 1);
  const double k_sigma = k_q4 / 16.0 * 4 * sigma_q4 / 16 * ratio_q8 / 256;
  return std::max(1.0, k_sigma * k_sigma * n * n /
                           std::ldexp(1.0, uvd::multires_variance_shift(static_cast<int>(n))));
}

// Within rounding of the exact value (the fixed point keeps k sigma to
// 2^-12 of a coarse level before squaring).
void expect_eps(uint32_t actual, double exact, const char* what) {
  EXPECT_LE(std::fabs(actual - exact), 0.5 + exact / 1024) << what << ": exact " << exact;
}

struct RadiusCase {
  NoiseModel noise;
  int radius;
  uint32_t ratio_used;  // the coarse ratio the regulariser assumes
};

// Radius 2 from kMultiresWideRadiusSigmaQ4 in the strongest band or for
// correlated noise; the ratio held within its bounds and trusted near its
// top only; the regulariser from the formula at every luma of a uniform
// model.
TEST(MultiresParams, RadiusRatioAndRegulariserAtEveryBoundary) {
  constexpr uint32_t w = uvd::kMultiresWideRadiusSigmaQ4;
  constexpr uint32_t white = uvd::kWhiteNoiseCoarseRatioQ8, most = uvd::kMaxCoarseRatioQ8;
  NoiseModel one_band_strong = uvd::uniform_noise_model(w - 40, false);
  one_band_strong.sigma_q4[5] = w;
  NoiseModel one_band_below = one_band_strong;
  one_band_below.sigma_q4[5] = w - 1;
  // 128 + 128 ((r - 128) / 128)^4, rounded half up: 192 -> 136,
  // 224 -> 168.5, 240 -> 203.03, 255 -> 252.05.
  const RadiusCase cases[] = {
      {uvd::uniform_noise_model(0, false), 1, white},
      {uvd::uniform_noise_model(w - 1, false), 1, white},
      {uvd::uniform_noise_model(w, false), 2, white},
      {uvd::uniform_noise_model(w + 1, false), 2, white},
      {uvd::uniform_noise_model(16, true), 2, white},
      {uvd::uniform_noise_model(16, true, 192), 2, 136},
      {uvd::uniform_noise_model(16, true, 224), 2, 169},
      {uvd::uniform_noise_model(16, true, 240), 2, 203},
      {uvd::uniform_noise_model(16, true, most - 1), 2, most - 4},
      {uvd::uniform_noise_model(40, false, 100), 1, white},
      {uvd::uniform_noise_model(40, false, 300), 1, most},
      {uvd::uniform_noise_model(1024, false, most), 2, most},
      {one_band_strong, 2, white},
      {one_band_below, 1, white},
  };
  for (const RadiusCase& c : cases) {
    const MultiresParams p = uvd::guided_multires_params(c.noise);
    const std::string what = "sigma_q4 " + std::to_string(c.noise.sigma_q4[0]) + "/" +
                             std::to_string(c.noise.sigma_q4[5]) + " ratio " +
                             std::to_string(c.noise.coarse_ratio_q8) +
                             (c.noise.correlated ? " correlated" : "");
    EXPECT_EQ(p.radius, c.radius) << what;
    if (c.noise.sigma_q4[0] != c.noise.sigma_q4[5]) continue;
    const double sigma = c.noise.sigma_q4[0];
    for (int luma : {0, 100, 255}) {
      expect_eps(p.eps_by_luma[luma],
                 exact_eps(uvd::kMultiresEpsPerSigmaQ4, sigma, c.ratio_used, c.radius),
                 what.c_str());
    }
    expect_eps(p.eps_without_luma,
               exact_eps(uvd::kMultiresEpsPerSigmaQ4, sigma, c.ratio_used, c.radius), what.c_str());
  }
}

// A model by brightness: each band's noise at its centre and flat beyond
// the outer centres, the mean of two bands' noise halfway between their
// centres (sigma is linear in the luma there), and without a luma the
// mean of every band.
TEST(MultiresParams, RegulariserFollowsTheNoiseByBrightness) {
  NoiseModel m = uvd::uniform_noise_model(0, false);
  // Every band within the cap of 5/4 of the median band (54).
  const uint32_t sigmas[uvd::kNoiseBands] = {68, 64, 60, 56, 52, 48, 45, 40};
  std::copy(std::begin(sigmas), std::end(sigmas), m.sigma_q4);
  const MultiresParams p = uvd::guided_multires_params(m);
  ASSERT_EQ(p.radius, 1);
  constexpr uint32_t k = uvd::kMultiresEpsPerSigmaQ4, white = uvd::kWhiteNoiseCoarseRatioQ8;
  for (int band = 0; band < uvd::kNoiseBands; ++band) {
    const int centre = band * uvd::kLumaPerNoiseBand + uvd::kLumaPerNoiseBand / 2;
    expect_eps(p.eps_by_luma[centre], exact_eps(k, sigmas[band], white, 1), "at a band centre");
    if (band + 1 < uvd::kNoiseBands) {
      const double mean = (sigmas[band] + sigmas[band + 1]) / 2.0;
      expect_eps(p.eps_by_luma[centre + uvd::kLumaPerNoiseBand / 2], exact_eps(k, mean, white, 1),
                 "between band centres");
    }
  }
  EXPECT_EQ(p.eps_by_luma[0], p.eps_by_luma[uvd::kLumaPerNoiseBand / 2]);
  EXPECT_EQ(p.eps_by_luma[255], p.eps_by_luma[255 - uvd::kLumaPerNoiseBand / 2 + 1]);
  double mean = 0;
  for (uint32_t s : sigmas) mean += s / double(uvd::kNoiseBands);
  expect_eps(p.eps_without_luma, exact_eps(k, mean, white, 1), "without a luma");
}

struct CapCase {
  uint32_t sigmas[uvd::kNoiseBands];
  uint32_t cap;  // 5/4 of the median band, rounded
};

// A band far above the others (false colour or fur in one brightness) is
// taken at 5/4 of the median band, in the table, without a luma and in the
// radius rule; bands at the cap or below keep their level.
TEST(MultiresParams, BandsAreCappedAgainstTheMedianBand) {
  const CapCase cases[] = {
      {{400, 40, 40, 40, 40, 40, 40, 40}, 50},
      {{40, 40, 40, 40, 41, 41, 41, 300}, 51},
      {{48, 48, 48, 48, 50, 300, 300, 300}, 61},
      {{50, 50, 50, 50, 50, 50, 50, 50}, 63},
  };
  for (const CapCase& c : cases) {
    NoiseModel m = uvd::uniform_noise_model(0, false);
    std::copy(std::begin(c.sigmas), std::end(c.sigmas), m.sigma_q4);
    const MultiresParams p = uvd::guided_multires_params(m);
    EXPECT_EQ(p.radius, 1) << "cap " << c.cap;
    constexpr uint32_t k = uvd::kMultiresEpsPerSigmaQ4, white = uvd::kWhiteNoiseCoarseRatioQ8;
    double mean = 0;
    for (int band = 0; band < uvd::kNoiseBands; ++band) {
      const double used = std::min(c.sigmas[band], c.cap);
      mean += used / uvd::kNoiseBands;
      const int centre = band * uvd::kLumaPerNoiseBand + uvd::kLumaPerNoiseBand / 2;
      expect_eps(p.eps_by_luma[centre], exact_eps(k, used, white, 1), "at a band centre");
    }
    expect_eps(p.eps_without_luma, exact_eps(k, mean, white, 1), "without a luma");
  }
}

// --- Pictures ----------------------------------------------------------------

double psnr(double squared_error, double count) {
  return 10 * std::log10(255.0 * 255.0 * count / std::max(squared_error, 1e-9));
}

// A clean, photo-like strip: smooth shading in the luma and chroma, edges
// both share, and chroma texture of its own; at a small strength the
// filter takes its fits for signal and leaves it nearly as it is.
TEST(MultiresFilter, CleanPictureIsNearlyUntouched) {
  MultiresPadded s = blank(64, 96, true);
  Rng rng(5);
  for (size_t y = 0; y < s.padded_rows(); ++y) {
    for (size_t x = 0; x < s.guide_stride(); ++x) {
      const bool edge = x * 2 + y > 150;
      const double shade = 40 * std::sin(0.07 * x + 0.05 * y);
      s.guide[y * s.guide_stride() + x] = static_cast<uint8_t>(100 + shade + (edge ? 60 : 0));
      if (2 * x + 1 >= s.chroma_stride()) continue;
      const double texture = 6 * std::sin(0.9 * x) * std::cos(0.7 * y);
      s.u(y, x) = static_cast<uint8_t>(120 + shade / 2 + (edge ? -30 : 0) + texture);
      s.v(y, x) = static_cast<uint8_t>(136 - shade / 3 + (edge ? 25 : 0) + rng.uniform(-1, 1));
    }
  }
  for (uint32_t strength_q4 : {16u, 32u}) {
    const std::vector<uint8_t> out =
        run(uvd::guided_multires_strip_C, s,
            uvd::guided_multires_params(uvd::uniform_noise_model(strength_q4, false)));
    double error = 0;
    for (size_t y = 0; y < s.rows; ++y) {
      for (size_t x = 0; x < 2 * s.pairs; ++x) {
        const double d =
            out[y * (2 * s.pairs + kDstSlack) + x] -
            s.chroma[(y + kMultiresReach) * s.chroma_stride() + 2 * kMultiresReach + x];
        error += d * d;
      }
    }
    EXPECT_GE(psnr(error, double(s.rows * 2 * s.pairs)), 45.0) << "strength " << strength_q4;
  }
}

// Strokes 3 samples wide in U and V on a grey of the same luma (colour text
// the luma does not show) under white noise: at least 0.9 of their
// contrast survives, while the noise of the flat grey between them falls
// to a quarter of its variance or less.
TEST(MultiresFilter, KeepsColourStrokesTheLumaDoesNotShow) {
  constexpr int kContrast = 32;
  MultiresPadded s = blank(72, 120, true);
  auto stroke = [](size_t y, size_t x) { return (x / 3) % 5 == 0 && y % 24 < 18; };
  Rng rng(9);
  for (size_t y = 0; y < s.padded_rows(); ++y) {
    for (size_t x = 0; 2 * x + 1 < s.chroma_stride(); ++x) {
      const int on = stroke(y, x) ? kContrast : 0;
      s.u(y, x) = static_cast<uint8_t>(128 + on + rng.uniform(-10, 10));
      s.v(y, x) = static_cast<uint8_t>(128 - on + rng.uniform(-10, 10));
    }
  }
  // Uniform noise of half-width 10: sigma 5.8 levels.
  const auto params = uvd::guided_multires_params(uvd::uniform_noise_model(93, false));
  const std::vector<uint8_t> out = run(uvd::guided_multires_strip_C, s, params);
  double on_sum = 0, off_sum = 0, off_sq = 0, in_off_sq = 0, on_n = 0, off_n = 0;
  for (size_t y = 0; y < s.rows; ++y) {
    for (size_t x = 0; x < s.pairs; ++x) {
      const size_t py = y + kMultiresReach, px = x + kMultiresReach;
      const double o = out_u(out, s, y, x);
      if (stroke(py, px)) {
        on_sum += o, ++on_n;
      } else if (!stroke(py, px + 3) && !stroke(py, px - 3)) {  // two samples from a stroke
        off_sum += o, off_sq += (o - 128) * (o - 128), ++off_n;
        in_off_sq += (s.u(py, px) - 128.0) * (s.u(py, px) - 128.0);
      }
    }
  }
  EXPECT_GE((on_sum / on_n - off_sum / off_n) / kContrast, 0.9);
  EXPECT_LE(off_sq, in_off_sq / 4);
}

// The same noise over a dark and a bright half: a model that says the
// shadows are noisy and the highlights clean smooths the dark half and
// leaves the bright half nearly as it is.
TEST(MultiresFilter, FollowsTheNoiseByBrightness) {
  MultiresPadded s = blank(48, 96, true);
  Rng rng(13);
  for (size_t y = 0; y < s.padded_rows(); ++y) {
    for (size_t x = 0; x < s.guide_stride(); ++x) {
      s.guide[y * s.guide_stride() + x] = x < s.guide_stride() / 2 ? 40 : 220;
      if (2 * x + 1 < s.chroma_stride()) s.u(y, x) = static_cast<uint8_t>(128 + rng.uniform(-8, 8));
    }
  }
  NoiseModel m = uvd::uniform_noise_model(0, false);
  for (int band = 0; band < uvd::kNoiseBands; ++band) m.sigma_q4[band] = band < 4 ? 80 : 2;
  const std::vector<uint8_t> out =
      run(uvd::guided_multires_strip_C, s, uvd::guided_multires_params(m));
  double change[2] = {0, 0};
  for (size_t y = 0; y < s.rows; ++y) {
    for (size_t x = 0; x < s.pairs; ++x) {
      const size_t px = x + kMultiresReach;
      if (px + 12 > s.guide_stride() / 2 && px < s.guide_stride() / 2 + 12) continue;
      const double d = out_u(out, s, y, x) - s.u(y + kMultiresReach, px);
      change[px >= s.guide_stride() / 2] += d * d;
    }
  }
  EXPECT_GT(change[0], 10 * change[1]);
}

// --- Vector variants ---------------------------------------------------------

// Noise models from none to the largest, white and correlated, uniform and
// by brightness.
std::vector<NoiseModel> test_models() {
  std::vector<NoiseModel> models;
  for (uint32_t sigma_q4 : {0u, 8u, 40u, 150u, 400u, 1024u}) {
    models.push_back(uvd::uniform_noise_model(sigma_q4, false));
    models.push_back(uvd::uniform_noise_model(sigma_q4, true, uvd::kMaxCoarseRatioQ8));
  }
  NoiseModel shadows = uvd::uniform_noise_model(0, false);
  for (int band = 0; band < uvd::kNoiseBands; ++band) shadows.sigma_q4[band] = 200 - 24 * band;
  models.push_back(shadows);
  shadows.correlated = true;
  models.push_back(shadows);
  return models;
}

enum class Guide { kNone, kOwn, kFollowsChroma };
constexpr Guide kAllGuides[] = {Guide::kNone, Guide::kOwn, Guide::kFollowsChroma};

// The guide has contents of its own, or follows U (with noise), so that
// windows take the luma fit as well as the self fit.
MultiresPadded make_padded(Content content, size_t rows, size_t pairs, Guide guide, bool odd,
                           uint64_t seed) {
  MultiresPadded s{rows, pairs, odd, {}, {}};
  s.chroma = make_strip(content, s.chroma_stride(), s.padded_rows(), seed);
  if (guide == Guide::kOwn) {
    s.guide = make_strip(content, s.guide_stride(), s.padded_rows(), seed + 7919);
  } else if (guide == Guide::kFollowsChroma) {
    Rng rng(seed + 104729);
    s.guide.resize(s.guide_stride() * s.padded_rows());
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const int u = s.u(y, std::min(x, s.chroma_stride() / 2 - 1));
        s.guide[y * s.guide_stride() + x] =
            static_cast<uint8_t>(std::clamp(3 * u / 2 - 60 + rng.uniform(-3, 3), 0, 255));
      }
    }
  }
  return s;
}

class MultiresSimd : public ::testing::TestWithParam<SimdVariant> {
 protected:
  uvd::MultiresStripFn variant_fn() const {
    return selected_under_mask(GetParam().feature, uvd::select_guided_multires_strip);
  }

  // The variant writes the reference's bytes and nothing past each row.
  void expect_same_bytes(const MultiresPadded& s, const NoiseModel& noise, const char* what) {
    const MultiresParams params = uvd::guided_multires_params(noise);
    const std::vector<uint8_t> expected = run(uvd::guided_multires_strip_C, s, params);
    const std::vector<uint8_t> actual = run(variant_fn(), s, params);
    ASSERT_EQ(first_difference(expected, actual), -1)
        << what << " " << s.pairs << " pairs x " << s.rows << " rows"
        << (s.odd_first_row ? " from an odd row" : "") << ", radius " << params.radius
        << ", sigma_q4 " << noise.sigma_q4[0] << (s.guide.empty() ? ", no guide" : "");
    const size_t dst_stride = 2 * s.pairs + kDstSlack;
    for (size_t y = 0; y < s.rows; ++y) {
      for (size_t k = 2 * s.pairs; k < dst_stride; ++k) {
        ASSERT_EQ(actual[y * dst_stride + k], kSentinel) << what << " wrote past row " << y;
      }
    }
  }
};

TEST_P(MultiresSimd, MatchesReferenceOnEveryGeometry) {
  const size_t heights[] = {1, 2, 3, 5, 8, 13, 17, 24, 31, 40};
  const std::vector<NoiseModel> models = test_models();
  uint64_t seed = 7000;
  size_t k = 0;
  for (size_t pairs = 1; pairs <= 70; ++pairs) {
    for (Guide guide : kAllGuides) {
      for (bool odd : {false, true}) {
        const Content content = kAllContents[k % std::size(kAllContents)];
        const size_t rows = heights[(k / 2) % std::size(heights)];
        const NoiseModel& noise = models[(k / 3) % models.size()];
        ++k;
        expect_same_bytes(make_padded(content, rows, pairs, guide, odd, ++seed), noise,
                          content_name(content));
      }
    }
  }
}

TEST_P(MultiresSimd, MatchesReferenceOnEveryContentAndModel) {
  uint64_t seed = 8000;
  for (Content content : kAllContents) {
    for (Guide guide : kAllGuides) {
      for (const NoiseModel& noise : test_models()) {
        ++seed;
        expect_same_bytes(make_padded(content, 21, 43, guide, seed % 2 != 0, seed), noise,
                          content_name(content));
      }
    }
  }
}

// Checkerboards of 0 and 255 in chroma and guide, in and out of phase,
// and blocks of them: every sum, variance and covariance at its largest,
// of either sign.
TEST_P(MultiresSimd, MatchesReferenceOnExtremes) {
  for (int phase = 0; phase < 8; ++phase) {
    MultiresPadded s = make_padded(Content::kConstant, 19, 37, Guide::kOwn, phase % 2 != 0, 1);
    const size_t cell = phase < 4 ? 1 : 2;
    for (size_t y = 0; y < s.padded_rows(); ++y) {
      for (size_t x = 0; x < s.guide_stride(); ++x) {
        const bool on = ((x / cell + y / cell) & 1) != 0;
        if (2 * x + 1 < s.chroma_stride()) {
          s.u(y, x) = on ? 255 : 0;
          s.v(y, x) = (phase & 1) == on ? 255 : 0;
        }
        s.guide[y * s.guide_stride() + x] = (phase & 2) == (on ? 2 : 0) ? 255 : 0;
      }
    }
    for (const NoiseModel& noise : test_models()) {
      expect_same_bytes(s, noise, "checkerboard");
      MultiresPadded self = s;
      self.guide.clear();
      expect_same_bytes(self, noise, "checkerboard");
    }
  }
}

// Masked to nothing the reference runs; masked to one variant, a kernel that
// no other mask selects.
// A regulariser scaled per block (as the stream of frames sets it): every
// variant gives the reference's bytes for strips anywhere in the frame
// (their windows' blocks held into the scale plane at its edges), and the
// scale changes them.
TEST_P(MultiresSimd, MatchesReferenceWithARegulariserScale) {
  constexpr size_t kScaleRows = 9, kScaleCols = 30;
  Rng rng(77);
  std::vector<uint8_t> scale(kScaleRows * kScaleCols);
  for (uint8_t& b : scale) b = static_cast<uint8_t>(rng.uniform(0, 255));
  uint64_t seed = 9100;
  for (Guide guide : kAllGuides) {
    for (size_t pairs : {size_t{9}, size_t{43}, size_t{70}}) {
      for (size_t first_block_row : {size_t{0}, size_t{4}, size_t{40}}) {
        for (const NoiseModel& noise :
             {uvd::uniform_noise_model(96, false), uvd::uniform_noise_model(220, true)}) {
          ++seed;
          MultiresPadded s =
              make_padded(Content::kFlatNoise, 13, pairs, guide, seed % 2 != 0, seed);
          s.first_block_row = first_block_row;
          MultiresParams params = uvd::guided_multires_params(noise);
          const std::vector<uint8_t> unscaled = run(uvd::guided_multires_strip_C, s, params);
          params.eps_scale = {scale.data(), static_cast<ptrdiff_t>(kScaleCols), kScaleRows,
                              kScaleCols};
          const std::vector<uint8_t> expected = run(uvd::guided_multires_strip_C, s, params);
          EXPECT_EQ(first_difference(expected, run(variant_fn(), s, params)), -1)
              << pairs << " pairs from block row " << first_block_row;
          // At the weaker noise the regulariser matters on this content.
          if (noise.sigma_q4[0] == 96) {
            EXPECT_NE(first_difference(expected, unscaled), -1) << "the scale changed nothing";
          }
        }
      }
    }
  }
}

TEST_P(MultiresSimd, MaskSelectsTheVariantOrTheReference) {
  EXPECT_EQ(selected_under_mask(0, uvd::select_guided_multires_strip),
            uvd::guided_multires_strip_C);
  const uvd::MultiresStripFn mine = variant_fn();
  EXPECT_NE(mine, uvd::guided_multires_strip_C);
  for (const SimdVariant& other : available_simd_variants()) {
    if (other.feature == GetParam().feature) continue;
    EXPECT_NE(mine, selected_under_mask(other.feature, uvd::select_guided_multires_strip))
        << other.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, MultiresSimd, ::testing::ValuesIn(available_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(MultiresSimd);

}  // namespace
}  // namespace uvd_test
