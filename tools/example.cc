// SPDX-License-Identifier: BSD-3-Clause
// Filters a generated noisy chroma strip with the border-padded multi-scale
// filter and prints how much noise is left.
//
//   uvdenoise_example [width height thr12 thr8 thr4 noise]
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

#include "uv_denoise.h"

namespace {

// Builds a clean chroma strip in memory, adds clamped Gaussian noise to a copy, runs
// uv_proc_func_neon0 on that copy and prints the RMS error before and after. The filter's output
// lacks a border of the input on each side, so main cuts the same interior out of the clean and
// noisy strips before it measures. The steps hand each other plain byte vectors of interleaved
// pairs, with rows packed.
constexpr int kBorderPairs = 12;
constexpr int kBorderRows = 12;

struct Options {
  uint32_t width = 1920;
  uint32_t height = 200;
  uint32_t thr12 = 2, thr8 = 2, thr4 = 2;
  double noise = 4.0;
};

// Clean chroma: smooth colour gradients with a few sharp-edged blocks.
uint8_t clean_sample(size_t row, size_t pair, int channel) {
  // The sums fit a byte without a clamp: channel 0 spans 80 to 140, or up to 185 in a block, and
  // channel 1 spans 115 to 165, or down to 75.
  const double base =
      channel == 0 ? 110 + 30 * std::sin(pair / 90.0) : 140 + 25 * std::cos(row / 40.0);
  // Integer division makes tiles of 160 pairs by 60 rows, of which every third along a row or a
  // column is a block.
  const bool block = (pair / 160 + row / 60) % 3 == 0;
  return static_cast<uint8_t>(base + (block ? (channel == 0 ? 45 : -40) : 0));
}

double rms_error(const uint8_t* a, const uint8_t* b, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sum += d * d;
  }
  return n ? std::sqrt(sum / n) : 0.0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  if (argc == 7) {
    o.width = static_cast<uint32_t>(std::strtoul(argv[1], nullptr, 10));
    o.height = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
    o.thr12 = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
    o.thr8 = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
    o.thr4 = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
    o.noise = std::strtod(argv[6], nullptr);
  } else if (argc != 1) {
    std::fprintf(stderr, "usage: %s [width height thr12 thr8 thr4 noise]\n", argv[0]);
    return 2;
  }
  // Keeps the unsigned subtractions for the output size from wrapping; at 48 they reach exactly 0.
  if (o.width < 2 * 2 * kBorderPairs || o.height < 2 * 2 * kBorderRows) {
    std::fprintf(stderr, "width and height must be at least 48\n");
    return 2;
  }

  // A two-byte pair covers two pixels across, so a row has as many bytes as the width rounded down
  // to even: 1921 gives 1920.
  const size_t rowbytes = o.width & ~1u;
  const size_t rows = o.height / 2;
  std::vector<uint8_t> clean(rowbytes * rows), noisy(rowbytes * rows);
  // The fixed seed makes runs with the same options comparable.
  std::mt19937 rng(2026);
  std::normal_distribution<double> noise(0.0, o.noise);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < rowbytes; ++i) {
      const uint8_t c = clean_sample(r, i / 2, static_cast<int>(i % 2));
      clean[r * rowbytes + i] = c;
      noisy[r * rowbytes + i] =
          static_cast<uint8_t>(std::lround(std::fmin(255.0, std::fmax(0.0, c + noise(rng)))));
    }
  }

  // Twelve pairs of two bytes go from both ends, 48 bytes in all: the default 1920 x 100 strip
  // leaves 1872 x 76.
  const size_t out_rowbytes = rowbytes - 4 * kBorderPairs;
  const size_t out_rows = rows - 2 * kBorderRows;
  std::vector<uint8_t> filtered(out_rowbytes * out_rows);
  uv_proc_param p{};
  p.dst = filtered.data();
  p.src = noisy.data();
  p.width = o.width;
  p.height = o.height;
  p.thr12 = o.thr12;
  p.thr8 = o.thr8;
  p.thr4 = o.thr4;
  p.strip_pos = UV_STRIP_INNER;
  const int rc = uv_proc_func_neon0(&p);
  if (rc != 0) {
    std::fprintf(stderr, "uv_proc_func_neon0 returned %d\n", rc);
    return 1;
  }

  // Compare the interior only: that is what the filter returns.
  std::vector<uint8_t> clean_interior, noisy_interior;
  for (size_t r = 0; r < out_rows; ++r) {
    const size_t start = (r + kBorderRows) * rowbytes + 2 * kBorderPairs;
    clean_interior.insert(clean_interior.end(), clean.begin() + start,
                          clean.begin() + start + out_rowbytes);
    noisy_interior.insert(noisy_interior.end(), noisy.begin() + start,
                          noisy.begin() + start + out_rowbytes);
  }
  const size_t n = filtered.size();
  std::printf("strip %ux%u, thresholds %u/%u/%u, noise sigma %.1f\n", o.width, o.height, o.thr12,
              o.thr8, o.thr4, o.noise);
  std::printf("output %zu x %zu bytes (out_width %u, out_height %u)\n", out_rowbytes, out_rows,
              p.out_width, p.out_height);
  std::printf("RMS error against the clean chroma: before %.3f, after %.3f\n",
              rms_error(noisy_interior.data(), clean_interior.data(), n),
              rms_error(filtered.data(), clean_interior.data(), n));
  return 0;
}
