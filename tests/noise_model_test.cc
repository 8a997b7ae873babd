// SPDX-License-Identifier: BSD-3-Clause
// The noise model by brightness: chroma noise whose level is a known
// function of the luma comes back per band of luma, white and blotchy, with
// the share of it that 2 x 2 means keep, also where chroma texture on luma
// texture covers nearly every block; clean frames of strong chroma
// texture read as little noise; the pool's estimate is the serial one; and
// the public call checks what uv_frame_estimate_noise checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame_noise.h"
#include "frame/strip_pool.h"
#include "guided/noise_model_estimate.h"
#include "test_support.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

constexpr uint32_t kWidth = 1280, kHeight = 720;
constexpr size_t kRowBytes = kWidth, kRows = kHeight / 2, kPairs = kRowBytes / 2;

// Unit Gaussian samples (Box-Muller on the seeded Rng).
class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : rng_(seed) {}
  double next() {
    const double u1 = (static_cast<double>(rng_.next() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(rng_.next() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  Rng rng_;
};

// A frame's planes, the luma at the chroma's twice resolution.
struct Planes {
  std::vector<uint8_t> luma, chroma;
};

uint8_t to_byte(double v) {
  return static_cast<uint8_t>(std::lround(std::fmin(255, std::fmax(0, v))));
}

// Luma rising from 0 on the left to 255 on the right, with a little
// shading down the frame, so that every band holds blocks.
std::vector<uint8_t> luma_ramp() {
  std::vector<uint8_t> luma(size_t{kWidth} * kHeight);
  for (size_t y = 0; y < kHeight; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      luma[y * kWidth + x] = to_byte(255.0 * x / (kWidth - 1) + 3 * std::sin(y / 40.0));
    }
  }
  return luma;
}

// The noise's standard deviation at luma l: growing with the light, as a
// sensor's shot noise does.
double level_at(double l) { return 1.5 + 6.0 * l / 255.0; }

// The luma of chroma sample (pair x, row y): the rounded mean of its 2 x 2.
double chroma_luma(const std::vector<uint8_t>& luma, size_t x, size_t y) {
  const uint8_t* p = &luma[2 * y * kWidth + 2 * x];
  return (p[0] + p[1] + p[kWidth] + p[kWidth + 1] + 2) / 4;
}

// Smooth chroma shading plus noise of sd level_at(luma): white, or the mean
// of a 2 x 2 box of white noise (rescaled to unit variance), which 2 x 2
// means keep three quarters of.
Planes noisy_frame(bool box2, uint64_t seed) {
  Planes f{luma_ramp(), std::vector<uint8_t>(kRowBytes * kRows)};
  Gaussian g(seed);
  std::vector<double> white(2 * (kPairs + 1) * (kRows + 1));
  for (double& w : white) w = g.next();
  auto at = [&](size_t x, size_t y, size_t c) { return white[(y * (kPairs + 1) + x) * 2 + c]; };
  for (size_t y = 0; y < kRows; ++y) {
    for (size_t x = 0; x < kPairs; ++x) {
      const double sigma = level_at(chroma_luma(f.luma, x, y));
      for (size_t c = 0; c < 2; ++c) {
        const double n =
            box2 ? (at(x, y, c) + at(x + 1, y, c) + at(x, y + 1, c) + at(x + 1, y + 1, c)) / 2
                 : at(x, y, c);
        const double shade = c ? 140 - 0.05 * y : 110 + 0.03 * x;
        f.chroma[y * kRowBytes + 2 * x + c] = to_byte(shade + sigma * n);
      }
    }
  }
  return f;
}

uvd::NoiseModelEstimate estimate(const Planes& f, bool with_luma = true) {
  const uvd::NoiseLuma luma{with_luma ? f.luma.data() : nullptr, kWidth};
  return uvd::estimate_noise_model(f.chroma.data(), kRowBytes, kRowBytes, kRows, luma);
}

constexpr uint64_t kEnoughBlocks = 24;

TEST(NoiseModel, FindsTheLevelOfEachBandOfLuma) {
  const struct {
    bool box2;
    double coarse_ratio;  // the noise's in 2 x 2 means over the samples'
  } kinds[] = {{false, 0.5}, {true, 0.75}};
  for (const auto& kind : kinds) {
    const std::string what = kind.box2 ? "2x2 box noise" : "white noise";
    const uvd::NoiseModelEstimate e = estimate(noisy_frame(kind.box2, 5));
    int measured = 0;
    for (int b = 0; b < uvd::kNoiseBands; ++b) {
      if (e.band_blocks[b] < kEnoughBlocks) continue;
      ++measured;
      const double truth = level_at(b * uvd::kLumaPerNoiseBand + uvd::kLumaPerNoiseBand / 2.0);
      EXPECT_NEAR(e.model.sigma_q4[b] / 16.0, truth, 0.25 * truth) << what << ", band " << b;
    }
    EXPECT_EQ(measured, uvd::kNoiseBands) << what;
    EXPECT_NEAR(e.model.coarse_ratio_q8 / 256.0, kind.coarse_ratio, 0.08) << what;
    // The overall level: the median band's.
    EXPECT_NEAR(e.overall_q4 / 16.0, level_at(128), 0.25 * level_at(128)) << what;
    // Without the luma, every band holds one level, near the overall one.
    const uvd::NoiseModelEstimate alone = estimate(noisy_frame(kind.box2, 5), false);
    for (uint32_t s : alone.model.sigma_q4) EXPECT_EQ(s, alone.model.sigma_q4[0]) << what;
    EXPECT_EQ(alone.overall_q4, alone.model.sigma_q4[0]) << what;
    EXPECT_LT(alone.overall_q4, e.overall_q4) << what << ": the flattest blocks are the darkest";
  }
}

// Chroma texture where the luma has texture too (as fur and a demosaic's
// false colour at luma edges), all over the frame but a strip along its
// top edge: under a twentieth of each band's blocks are flat, yet each band
// is read from them, the flattest in luma.
TEST(NoiseModel, ChromaTextureOnLumaTextureIsNotReadAsNoise) {
  Planes f = noisy_frame(false, 7);
  constexpr size_t kFlatRows = 30;  // two rows of blocks
  constexpr double kPi = 3.141592653589793;
  auto texture = [&](double x, double y) {
    return std::sin(kPi * x / 3) * std::sin(kPi * y / 3.5);
  };
  for (size_t y = kFlatRows; y < kRows; ++y) {
    for (size_t x = 0; x < kPairs; ++x) {
      const double t = texture(static_cast<double>(x), static_cast<double>(y));
      for (size_t c = 0; c < 2; ++c) {
        uint8_t& v = f.chroma[y * kRowBytes + 2 * x + c];
        v = to_byte(v + (c ? -20 : 25) * t);
      }
    }
  }
  for (size_t y = 2 * kFlatRows; y < kHeight; ++y) {
    for (size_t x = 0; x < kWidth; ++x) {
      uint8_t& l = f.luma[y * kWidth + x];
      l = to_byte(l + 30 * texture(x / 2.0, y / 2.0));
    }
  }
  const uvd::NoiseModelEstimate e = estimate(f);
  for (int b = 0; b < uvd::kNoiseBands; ++b) {
    ASSERT_GE(e.band_blocks[b], kEnoughBlocks) << b;
    const double truth = level_at(b * uvd::kLumaPerNoiseBand + uvd::kLumaPerNoiseBand / 2.0);
    EXPECT_NEAR(e.model.sigma_q4[b] / 16.0, truth, 0.25 * truth) << "band " << b;
  }
  EXPECT_NEAR(e.overall_q4 / 16.0, level_at(128), 0.25 * level_at(128));
}

// A band whose blocks of flattest luma still hold chroma texture: its next
// rougher classes tell how much. Histograms made by hand, one band, the
// flattest class's 24 block channels at one sum and the next class's at
// another; the band's level against the flat class's own.
TEST(NoiseModel, RougherClassesTakeOutTextureThatGrowsWithTheLumas) {
  constexpr uint32_t kFlatSum = 6000;
  constexpr int kBand = 3, kFlatClass = 1;
  const struct {
    const char* what;
    double rough_over_flat;  // the rougher class's sum over the flat one's
    uint16_t rough_blocks;
    double level;  // the band's over the flat class's reading
  } cases[] = {
      {"noise alone: both read alike", 1.0, 96, 1.0},
      {"rougher reads less", 0.8, 96, 1.0},
      // Noise 4 and texture 3 in quadrature read 5; texture 6, sqrt(52).
      {"texture doubling with the luma's", std::sqrt(52.0) / 5, 96, 0.8},
      {"too few rougher blocks", std::sqrt(52.0) / 5, 95, 1.0},
      {"nearly all texture: at least half", 1.9, 96, 0.5},
      {"texture of its own on rougher luma", 2.5, 96, 1.0},
  };
  auto snapped = [](double sum) {
    return static_cast<uint32_t>(uvd::noise_bin_middle(uvd::noise_bin(static_cast<uint32_t>(sum))));
  };
  auto h = std::make_unique<uvd::NoiseModelHistograms>();
  auto level_of = [&](uint32_t rough_sum, uint16_t rough_blocks) {
    std::memset(h.get(), 0, sizeof(*h));
    h->frame.blocks = 200;
    h->frame.far[uvd::noise_bin(kFlatSum)] = 200;
    h->frame.near[uvd::noise_bin(kFlatSum)] = 200;
    h->band[kBand][kFlatClass][uvd::noise_bin(snapped(kFlatSum))] = 24;
    h->band_blocks[kBand][kFlatClass] = 24;
    if (rough_blocks != 0) {
      h->band[kBand][kFlatClass + 1][uvd::noise_bin(rough_sum)] = rough_blocks;
      h->band_blocks[kBand][kFlatClass + 1] = rough_blocks;
    }
    const uvd::NoiseModelEstimate e = uvd::finish_noise_model(*h);
    for (uint32_t s : e.model.sigma_q4) EXPECT_EQ(s, e.model.sigma_q4[kBand]);
    return e.model.sigma_q4[kBand] / 16.0;
  };
  const double flat = level_of(0, 0);
  ASSERT_GT(flat, 4.0);
  for (const auto& c : cases) {
    const double level = level_of(snapped(kFlatSum * c.rough_over_flat), c.rough_blocks);
    EXPECT_NEAR(level / flat, c.level, 0.04) << c.what;
  }
}

// Clean frames of strong chroma texture: patches of stripes of several
// periods, across, down and diagonal, and smooth waves; no noise.
TEST(NoiseModel, CleanTexturedFramesReadAsLittleNoise) {
  Planes f{luma_ramp(), std::vector<uint8_t>(kRowBytes * kRows)};
  Rng rng(9);
  constexpr size_t kPatch = 40;
  const size_t patch_cols = kPairs / kPatch + 1;
  std::vector<uint64_t> patch_kind((kRows / kPatch + 1) * patch_cols);
  for (uint64_t& k : patch_kind) k = rng.next() % 12;
  for (size_t y = 0; y < kRows; ++y) {
    for (size_t x = 0; x < kPairs; ++x) {
      const uint64_t k = patch_kind[(y / kPatch) * patch_cols + x / kPatch];
      const double period = 5.0 + static_cast<double>(k % 4) * 3.0;
      const double t = 6.283185307179586 / period;
      double wave = 0;
      switch (k / 4) {
        case 0:
          wave = std::sin(t * static_cast<double>(x));
          break;
        case 1:
          wave = std::sin(t * static_cast<double>(y));
          break;
        default:
          wave = std::sin(t * static_cast<double>(x + y) / 1.4142);
          break;
      }
      f.chroma[y * kRowBytes + 2 * x] = to_byte(128 + 60 * wave);
      f.chroma[y * kRowBytes + 2 * x + 1] = to_byte(128 - 40 * wave);
    }
  }
  const uvd::NoiseModelEstimate e = estimate(f);
  EXPECT_LT(e.overall_q4, 3u * 16 / 2);  // under 1.5 levels
  const std::vector<uint8_t> flat(kRowBytes * kRows, 128);
  const uvd::NoiseModelEstimate none = estimate({f.luma, flat});
  for (uint32_t s : none.model.sigma_q4) EXPECT_EQ(s, 0u);
  EXPECT_EQ(none.overall_q4, 0u);
}

// The model's blocks shared among a pool's threads are the serial ones,
// bin for bin, with and without the luma, on frames of each block spacing
// and of one block row or none; the noise's shape alone (what an explicit
// strength reads), serial or shared, is the model's.
TEST(NoiseModel, SharedAmongThreadsCountsTheSerialHistograms) {
  const struct {
    uint32_t width, height;
    size_t stride;
  } frames[] = {{4000, 3000, 4000}, {1200, 1400, 1216}, {640, 480, 640},
                {100, 80, 104},     {44, 44, 44},       {40, 20, 40}};
  auto total = std::make_unique<uvd::NoiseModelHistograms>();
  auto serial = std::make_unique<uvd::NoiseModelHistograms>();
  for (const auto& f : frames) {
    const size_t rows = f.height / 2;
    std::vector<uint8_t> chroma(f.stride * rows), luma(size_t{f.width} * f.height);
    Rng rng(f.width * 7 + f.height);
    for (size_t y = 0; y < rows; ++y) {
      const uint64_t level = 1 + (y / 23) % 9;
      for (size_t x = 0; x < f.width; ++x) {
        chroma[y * f.stride + x] =
            static_cast<uint8_t>(60 + x / 16 % 100 + rng.next() % (4 * level));
      }
    }
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint8_t>(i / 7 + rng.next() % 9);
    const auto stride = static_cast<ptrdiff_t>(f.stride);
    const uvd::NoiseBlockGrid grid = uvd::noise_block_grid(f.width, rows);
    for (bool with_luma : {true, false}) {
      const uvd::NoiseLuma l{with_luma ? luma.data() : nullptr, static_cast<ptrdiff_t>(f.width)};
      std::memset(serial.get(), 0, sizeof(*serial));
      uvd::accumulate_noise_model_blocks(chroma.data(), stride, l, grid, 0, grid.block_rows,
                                         serial.get());
      const uvd::NoiseModelEstimate expected =
          uvd::estimate_noise_model(chroma.data(), stride, f.width, rows, l);
      for (int threads : {2, 3, 7, 16}) {
        uvd::StripPool pool(threads);
        const uvd::NoiseModelEstimate shared = uvd::estimate_noise_model_on_pool(
            pool, chroma.data(), stride, f.width, rows, l, total.get());
        const std::string what = std::to_string(f.width) + "x" + std::to_string(f.height) +
                                 (with_luma ? " with luma" : "") + " on " +
                                 std::to_string(threads) + " threads";
        EXPECT_EQ(std::memcmp(total.get(), serial.get(), sizeof(*serial)), 0) << what;
        EXPECT_EQ(shared.overall_q4, expected.overall_q4) << what;
        EXPECT_EQ(shared.model.coarse_ratio_q8, expected.model.coarse_ratio_q8) << what;
        EXPECT_EQ(shared.model.correlated, expected.model.correlated) << what;
        for (int b = 0; b < uvd::kNoiseBands; ++b) {
          EXPECT_EQ(shared.model.sigma_q4[b], expected.model.sigma_q4[b]) << what;
          EXPECT_EQ(shared.band_blocks[b], expected.band_blocks[b]) << what;
        }
        const uvd::NoiseShape shape = uvd::estimate_noise_shape_on_pool(pool, chroma.data(), stride,
                                                                        f.width, rows, total.get());
        EXPECT_EQ(shape.coarse_ratio_q8, expected.model.coarse_ratio_q8) << what;
        EXPECT_EQ(shape.correlated, expected.model.correlated) << what;
      }
      const uvd::NoiseShape alone = uvd::estimate_noise_shape(chroma.data(), stride, f.width, rows);
      EXPECT_EQ(alone.coarse_ratio_q8, expected.model.coarse_ratio_q8) << f.width;
      EXPECT_EQ(alone.correlated, expected.model.correlated) << f.width;
    }
  }
}

// The public call: the model as the automatic strength takes it, and the
// same refusals as uv_frame_estimate_noise.
TEST(NoiseModel, PublicCallGivesTheModelAndRefusesWhatTheEstimateRefuses) {
  const Planes f = noisy_frame(false, 11);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = f.chroma.data();
  job.src_stride = kRowBytes;
  job.width = kWidth;
  job.height = kHeight;
  job.luma = f.luma.data();
  job.luma_stride = kWidth;
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  for (uv_frame_pool* p : {static_cast<uv_frame_pool*>(nullptr), pool}) {
    uv_frame_noise_model m{};
    ASSERT_EQ(uv_frame_estimate_noise_model(p, &job, &m), UV_FRAME_OK);
    float sigma = -1;
    ASSERT_EQ(uv_frame_estimate_noise(p, &job, &sigma), UV_FRAME_OK);
    EXPECT_EQ(m.struct_size, sizeof(m));
    EXPECT_EQ(m.bands, static_cast<uint32_t>(UV_FRAME_NOISE_BANDS));
    EXPECT_EQ(m.luma_per_band * m.bands, 256u);
    EXPECT_EQ(m.overall, sigma);
    const uvd::NoiseModelEstimate e = estimate(f);
    for (int b = 0; b < UV_FRAME_NOISE_BANDS; ++b) {
      EXPECT_EQ(m.sigma[b], e.model.sigma_q4[b] / 16.0f) << b;
      EXPECT_EQ(m.blocks[b], e.band_blocks[b]) << b;
    }
    EXPECT_EQ(m.coarse_ratio, e.model.coarse_ratio_q8 / 256.0f);
    EXPECT_EQ(m.correlated, 0);
  }

  // Each bad job: the same status from both calls, the model untouched.
  auto with = [&](auto change) {
    uv_frame_job bad = job;
    change(bad);
    return bad;
  };
  const struct {
    const char* what;
    uv_frame_job job;
  } bad_jobs[] = {
      {"no src", with([](uv_frame_job& j) { j.src = nullptr; })},
      {"width 0", with([](uv_frame_job& j) { j.width = 0; })},
      {"stride", with([](uv_frame_job& j) { j.src_stride = 2; })},
      {"luma stride", with([](uv_frame_job& j) { j.luma_stride = 3; })},
      {"filter", with([](uv_frame_job& j) { j.filter = 99; })},
      {"version", with([](uv_frame_job& j) { j.struct_size = 5; })},
      {"strength", with([](uv_frame_job& j) { j.strength = 99.0f; })},
  };
  for (const auto& bad : bad_jobs) {
    float sigma = -1;
    const int expected = uv_frame_estimate_noise(nullptr, &bad.job, &sigma);
    EXPECT_NE(expected, UV_FRAME_OK) << bad.what;
    uv_frame_noise_model m{};
    m.overall = -1;
    EXPECT_EQ(uv_frame_estimate_noise_model(nullptr, &bad.job, &m), expected) << bad.what;
    EXPECT_EQ(m.overall, -1) << bad.what;
  }
  uv_frame_noise_model m{};
  EXPECT_EQ(uv_frame_estimate_noise_model(nullptr, nullptr, &m), UV_FRAME_ERR_NULL);
  EXPECT_EQ(uv_frame_estimate_noise_model(nullptr, &job, nullptr), UV_FRAME_ERR_NULL);
  m.struct_size = sizeof(m) + 4;
  EXPECT_EQ(uv_frame_estimate_noise_model(nullptr, &job, &m), UV_FRAME_ERR_VERSION);
  uv_frame_pool_destroy(pool);
}

}  // namespace
}  // namespace uvd_test
