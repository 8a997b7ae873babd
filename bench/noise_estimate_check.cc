// SPDX-License-Identifier: BSD-3-Clause
// The guided filters' noise estimate against the noise actually added, on
// photographs: the tool's white and blotchy noise, and white noise blurred
// by a box of 1 x 1 to 7 x 7 chroma samples (rescaled to the same standard
// deviation), at sigma 3, 6, 10 and 15; and each photo clean. Prints, per
// noise, the lowest and highest estimate over the photos relative to the
// noise's measured standard deviation, and how many read as blotchy.
//
//   uvdenoise_noise_estimate_check ~/.cache/uvdenoise/skimage-photos/{astronaut,coffee}.png ...
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "frame.h"
#include "guided/noise_estimate.h"
#include "image_io.h"
#include "noise.h"
#include "yuv_convert.h"

namespace {

bool EndsWith(const std::string& s, const char* tail) {
  const std::string t(tail);
  return s.size() >= t.size() && s.compare(s.size() - t.size(), t.size(), t) == 0;
}

// Unit Gaussian samples from splitmix64 and Box-Muller: the same on every
// standard library.
class Gaussian {
 public:
  explicit Gaussian(uint64_t seed) : state_(seed) {}
  double Next() {
    const double u1 = (static_cast<double>(Bits() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = static_cast<double>(Bits() >> 11) / 9007199254740992.0;
    return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
  }

 private:
  uint64_t Bits() {
    uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  uint64_t state_;
};

// White noise of unit variance per chroma sample, blurred by a box of
// (2 r + 1)^2 samples of its channel (cut at the plane's edges) and
// rescaled to unit variance.
std::vector<double> BoxNoise(size_t row_bytes, size_t rows, int r, uint64_t seed) {
  Gaussian g(seed);
  std::vector<double> white(row_bytes * rows);
  for (double& v : white) v = g.Next();
  if (r == 0) return white;
  const long pairs = static_cast<long>(row_bytes / 2), height = static_cast<long>(rows);
  std::vector<double> out(white.size());
  for (long y = 0; y < height; ++y) {
    for (long x = 0; x < pairs; ++x) {
      for (long c = 0; c < 2; ++c) {
        double sum = 0;
        int n = 0;
        for (long yy = std::max(0L, y - r); yy <= std::min(height - 1, y + r); ++yy) {
          for (long xx = std::max(0L, x - r); xx <= std::min(pairs - 1, x + r); ++xx, ++n) {
            sum += white[static_cast<size_t>(yy) * row_bytes + static_cast<size_t>(2 * xx + c)];
          }
        }
        out[static_cast<size_t>(y) * row_bytes + static_cast<size_t>(2 * x + c)] =
            sum / std::sqrt(static_cast<double>(n));
      }
    }
  }
  return out;
}

struct Reading {
  double lowest = 1e9, highest = -1e9;
  int blotchy = 0, photos = 0;
};

uvd::NoiseEstimate Estimate(const uvd::Frame& f) {
  return uvd::estimate_chroma_noise(f.uv.data(), static_cast<ptrdiff_t>(f.chroma_row_bytes()),
                                    f.chroma_row_bytes(), f.chroma_rows());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO.png|PHOTO.jpg ...\n", argv[0]);
    return 2;
  }
  const char* kNames[] = {"white (tool)", "blotchy (tool)", "box 1x1",
                          "box 3x3",      "box 5x5",        "box 7x7"};
  constexpr int kKinds = 6;
  const double kSigmas[] = {3, 6, 10, 15};
  Reading readings[kKinds][4];
  for (int i = 1; i < argc; ++i) {
    const std::string path = argv[i];
    const uvd::RgbImage rgb =
        EndsWith(path, ".jpg") ? uvd::ReadJpegFile(path) : uvd::ReadPngFile(path);
    const uvd::Frame clean = uvd::RgbToFrame(rgb, false);
    const uvd::NoiseEstimate e0 = Estimate(clean);
    std::printf("%s clean: %.2f levels%s\n", path.substr(path.rfind('/') + 1).c_str(),
                e0.sigma_q4 / 16.0, e0.correlated ? ", blotchy" : "");
    const size_t row_bytes = clean.chroma_row_bytes(), rows = clean.chroma_rows();
    for (int k = 0; k < kKinds; ++k) {
      const std::vector<double> unit =
          k >= 2 ? BoxNoise(row_bytes, rows, k - 2, 7) : std::vector<double>();
      for (int s = 0; s < 4; ++s) {
        uvd::Frame f = clean;
        if (k < 2) {
          uvd::AddChromaNoise(&f, kSigmas[s],
                              k == 0 ? uvd::NoiseKind::kIndependent : uvd::NoiseKind::kCorrelated,
                              1);
        } else {
          for (size_t j = 0; j < f.uv.size(); ++j) {
            const double v = std::round(clean.uv[j] + kSigmas[s] * unit[j]);
            f.uv[j] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
          }
        }
        double squares = 0;
        for (size_t j = 0; j < f.uv.size(); ++j) {
          const double d = static_cast<double>(f.uv[j]) - clean.uv[j];
          squares += d * d;
        }
        const double actual = std::sqrt(squares / static_cast<double>(f.uv.size()));
        const uvd::NoiseEstimate e = Estimate(f);
        const double error = 100.0 * (e.sigma_q4 / 16.0 / actual - 1.0);
        Reading& r = readings[k][s];
        r.lowest = std::min(r.lowest, error);
        r.highest = std::max(r.highest, error);
        r.blotchy += e.correlated;
        ++r.photos;
      }
    }
  }
  std::printf(
      "\nEstimate over the measured noise, lowest / highest of the photos; read as blotchy\n\n");
  std::printf("| noise | sigma 3 | sigma 6 | sigma 10 | sigma 15 |\n|---|---|---|---|---|\n");
  for (int k = 0; k < kKinds; ++k) {
    std::printf("| %s |", kNames[k]);
    for (const Reading& r : readings[k]) {
      std::printf(" %+.1f%% / %+.1f%%, %d of %d |", r.lowest, r.highest, r.blotchy, r.photos);
    }
    std::printf("\n");
  }
  return 0;
}
