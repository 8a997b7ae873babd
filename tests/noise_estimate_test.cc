// SPDX-License-Identifier: BSD-3-Clause
// The chroma noise estimate behind the guided filters' automatic strength:
// known noise added to synthetic pictures, white and blotchy (blotches of
// 3 x 3 up to 7 x 7 samples), comes back within a quarter of its standard
// deviation and of the right kind; flat and clean pictures, and smooth waves
// of shading, read as almost no noise.
#include "guided/noise_estimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "frame/frame_noise.h"
#include "frame/strip_pool.h"
#include "test_support.h"

namespace uvd_test {
namespace {

constexpr size_t kPairs = 320, kRows = 240, kRowBytes = 2 * kPairs;

// A clean picture: smooth shading per channel, a few flat regions with
// sharp edges between them.
std::vector<double> clean_picture() {
  std::vector<double> v(kRowBytes * kRows);
  for (size_t y = 0; y < kRows; ++y) {
    for (size_t x = 0; x < kPairs; ++x) {
      const double region = (x / 80 + y / 60) % 3 * 25.0;
      v[y * kRowBytes + 2 * x] = 90 + 0.1 * x + region;
      v[y * kRowBytes + 2 * x + 1] = 150 - 0.08 * y - region;
    }
  }
  return v;
}

enum class Blotch { kWhite, kBinomial3, kBox5, kBox7 };

// Gaussian noise of unit variance per sample (Box-Muller on the seeded Rng),
// blurred when blotchy by [1 2 1] x [1 2 1] / 16 (as the tool's blotchy
// noise) or by a 5 x 5 or 7 x 7 box, and rescaled to unit variance.
std::vector<double> unit_noise(Blotch blotch, uint64_t seed) {
  Rng rng(seed);
  auto gaussian = [&] {
    const double u1 = (static_cast<double>(rng.next() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(rng.next() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  };
  const int r = blotch == Blotch::kWhite       ? 0
                : blotch == Blotch::kBinomial3 ? 1
                : blotch == Blotch::kBox5      ? 2
                                               : 3;
  std::vector<double> taps(2 * r + 1, 1.0);
  if (blotch == Blotch::kBinomial3) taps = {1, 2, 1};
  double squares = 0;  // the kernel's squared taps
  for (double a : taps) {
    for (double b : taps) squares += a * a * b * b;
  }
  const size_t w = kPairs + 2 * r, h = kRows + 2 * r;
  std::vector<double> white(2 * w * h), out(kRowBytes * kRows);
  for (double& g : white) g = gaussian();
  for (int c = 0; c < 2; ++c) {
    for (size_t y = 0; y < kRows; ++y) {
      for (size_t x = 0; x < kPairs; ++x) {
        double v = 0;
        for (int dy = 0; dy <= 2 * r; ++dy) {
          for (int dx = 0; dx <= 2 * r; ++dx) {
            v += taps[dy] * taps[dx] * white[c * w * h + (y + dy) * w + x + dx];
          }
        }
        out[y * kRowBytes + 2 * x + c] = v / std::sqrt(squares);
      }
    }
  }
  return out;
}

std::vector<uint8_t> to_bytes(const std::vector<double>& v) {
  std::vector<uint8_t> b(v.size());
  for (size_t i = 0; i < v.size(); ++i) {
    b[i] = static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, v[i]))));
  }
  return b;
}

TEST(NoiseEstimate, FindsTheNoiseLevelAndKindOfNoisyPictures) {
  // Blotches wider than 3 x 3 are still alike 3 samples apart, where the
  // estimate measured alone reads 35% (5 x 5) to 50% (7 x 7) low.
  const struct {
    Blotch blotch;
    const char* name;
  } kinds[] = {{Blotch::kWhite, "white"},
               {Blotch::kBinomial3, "blotchy 3x3"},
               {Blotch::kBox5, "box 5x5"},
               {Blotch::kBox7, "box 7x7"}};
  const std::vector<double> clean = clean_picture();
  for (const auto& kind : kinds) {
    for (double sigma : {3.0, 6.0, 10.0}) {
      const std::vector<double> noise = unit_noise(kind.blotch, 17 + static_cast<uint64_t>(sigma));
      std::vector<double> noisy(clean.size());
      for (size_t i = 0; i < clean.size(); ++i) noisy[i] = clean[i] + sigma * noise[i];
      const std::vector<uint8_t> bytes = to_bytes(noisy);
      const uvd::NoiseEstimate e =
          uvd::estimate_chroma_noise(bytes.data(), kRowBytes, kRowBytes, kRows);
      const double found = e.sigma_q4 / 16.0;
      EXPECT_NEAR(found, sigma, 0.25 * sigma) << kind.name << " " << sigma;
      EXPECT_EQ(e.correlated, kind.blotch != Blotch::kWhite) << kind.name << " " << sigma;
    }
  }
}

TEST(NoiseEstimate, FlatAndCleanPicturesReadAsAlmostNoNoise) {
  const std::vector<uint8_t> flat(kRowBytes * kRows, 128);
  EXPECT_EQ(uvd::estimate_chroma_noise(flat.data(), kRowBytes, kRowBytes, kRows).sigma_q4 / 16, 0u);
  const std::vector<uint8_t> clean = to_bytes(clean_picture());
  EXPECT_LT(uvd::estimate_chroma_noise(clean.data(), kRowBytes, kRowBytes, kRows).sigma_q4,
            16u / 2);  // below half a level
  // Smooth waves of shading (period 64 samples), which the high-pass 7
  // samples apart reads as four times the one 3 apart, and as blotchy noise.
  std::vector<double> curved(kRowBytes * kRows);
  for (size_t y = 0; y < kRows; ++y) {
    for (size_t x = 0; x < 2 * kPairs; ++x) {
      const double t = 6.283185307179586 / 64;
      curved[y * kRowBytes + x] =
          128 +
          50 * (std::sin(t * static_cast<double>(x / 2)) + std::cos(t * static_cast<double>(y))) *
              (x % 2 ? 0.8 : 1.0);
    }
  }
  const std::vector<uint8_t> curved_bytes = to_bytes(curved);
  EXPECT_LT(uvd::estimate_chroma_noise(curved_bytes.data(), kRowBytes, kRowBytes, kRows).sigma_q4,
            16u);  // below a level
  // Too small to hold a block: the fixed guess.
  EXPECT_EQ(uvd::estimate_chroma_noise(flat.data(), 40, 40, 10).sigma_q4,
            uvd::kNoiseOfTinyFramesQ4);
}

// The estimate with its block rows shared among a pool's threads counts the
// very blocks the serial one does: the same histograms, bin for bin, on
// frames of each block spacing, with block rows fewer than, more than and
// not a multiple of the threads, and on frames of one block row or none.
TEST(NoiseEstimate, SharedAmongThreadsCountsTheSerialHistograms) {
  const struct {
    size_t row_bytes, rows, stride;
  } frames[] = {
      {4000, 1500, 4000},  // blocks 64 apart: 24 block rows
      {1200, 700, 1216},   // 32 apart
      {640, 240, 640},     // 8 apart: 28 block rows
      {100, 40, 104},      // 3 block rows
      {44, 22, 44},        // one block row
      {40, 10, 40},        // too small for a block
  };
  // One pool's histograms, too large for the test's stack beside its own.
  auto total = std::make_unique<uvd::NoiseHistograms>();
  auto serial = std::make_unique<uvd::NoiseHistograms>();
  for (const auto& f : frames) {
    // Shading, and noise whose level changes from band to band of rows, so
    // that the blocks spread over many bins.
    std::vector<uint8_t> chroma(f.stride * f.rows);
    Rng rng(f.row_bytes * 7 + f.rows);
    for (size_t y = 0; y < f.rows; ++y) {
      const uint64_t level = 1 + (y / 23) % 9;
      for (size_t x = 0; x < f.row_bytes; ++x) {
        chroma[y * f.stride + x] =
            static_cast<uint8_t>(60 + x / 16 % 100 + rng.next() % (4 * level));
      }
    }
    const auto stride = static_cast<ptrdiff_t>(f.stride);
    const uvd::NoiseBlockGrid grid = uvd::noise_block_grid(f.row_bytes, f.rows);
    std::memset(serial.get(), 0, sizeof(*serial));
    uvd::accumulate_noise_blocks(chroma.data(), stride, grid, 0, grid.block_rows, serial.get());
    const uvd::NoiseEstimate expected =
        uvd::estimate_chroma_noise(chroma.data(), stride, f.row_bytes, f.rows);
    for (int threads : {2, 3, 4, 7, 16}) {
      uvd::StripPool pool(threads);
      const uvd::NoiseEstimate shared = uvd::estimate_chroma_noise_on_pool(
          pool, chroma.data(), stride, f.row_bytes, f.rows, total.get());
      const std::string what = std::to_string(f.row_bytes) + "x" + std::to_string(f.rows) + " on " +
                               std::to_string(threads) + " threads";
      EXPECT_EQ(total->blocks, serial->blocks) << what;
      EXPECT_EQ(std::memcmp(total->far, serial->far, sizeof(serial->far)), 0) << what;
      EXPECT_EQ(std::memcmp(total->near, serial->near, sizeof(serial->near)), 0) << what;
      EXPECT_EQ(total->wide_blocks, serial->wide_blocks) << what;
      EXPECT_EQ(std::memcmp(total->wide, serial->wide, sizeof(serial->wide)), 0) << what;
      EXPECT_EQ(shared.sigma_q4, expected.sigma_q4) << what;
      EXPECT_EQ(shared.correlated, expected.correlated) << what;
    }
  }
}

}  // namespace
}  // namespace uvd_test
