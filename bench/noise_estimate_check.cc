// SPDX-License-Identifier: BSD-3-Clause
// The guided filters' automatic strength (the noise model's overall level,
// the luma binning the blocks) against the noise actually added, on
// photographs: the tool's white and blotchy noise, and white noise blurred
// by a box of 1 x 1 to 7 x 7 chroma samples (rescaled to the same standard
// deviation), at sigma 3, 6, 10 and 15; and each photo clean. Prints, per
// noise, the lowest and highest estimate over the photos relative to the
// noise's measured standard deviation, and how many read as blotchy.
//
// Then the noise model by brightness on camera-like noise (shot and read
// noise in raw values, with and without a Bayer mosaic, as the quality
// benchmark's): per photo and case, the model's level in each band of luma
// against the true one (the standard deviation of noisy minus clean chroma
// where the clean luma lies in that band), and the frame's one number.
// --camera runs that part alone.
//
//   uvdenoise_noise_estimate_check [--camera] ~/.cache/uvdenoise/photos/skimage/*.png ...
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "camera_noise.h"
#include "frame.h"
#include "guided/noise_estimate.h"
#include "guided/noise_model_estimate.h"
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

uvd::NoiseModelEstimate EstimateModel(const uvd::Frame& f) {
  return uvd::estimate_noise_model(f.uv.data(), static_cast<ptrdiff_t>(f.chroma_row_bytes()),
                                   f.chroma_row_bytes(), f.chroma_rows(),
                                   {f.y.data(), static_cast<ptrdiff_t>(f.width)});
}

// The luma of chroma sample (x, y): the rounded mean of its 2 x 2 block.
int ChromaLuma(const uvd::Frame& f, size_t x, size_t y) {
  const size_t w = f.width, h = f.height;
  const size_t x1 = std::min(2 * x + 1, w - 1), y1 = std::min(2 * y + 1, h - 1);
  const int sum =
      f.y[2 * y * w + 2 * x] + f.y[2 * y * w + x1] + f.y[y1 * w + 2 * x] + f.y[y1 * w + x1];
  return (sum + 2) / 4;
}

// The true chroma noise per band of clean luma, and how many samples each
// band holds; and over the whole frame.
struct TrueLevels {
  double sigma[uvd::kNoiseBands] = {};
  size_t samples[uvd::kNoiseBands] = {};
  double overall = 0;
};

TrueLevels MeasureTrueLevels(const uvd::Frame& clean, const uvd::Frame& noisy) {
  double squares[uvd::kNoiseBands] = {}, all = 0;
  TrueLevels t;
  const size_t row_bytes = clean.chroma_row_bytes();
  for (size_t y = 0; y < clean.chroma_rows(); ++y) {
    for (size_t x = 0; x < row_bytes / 2; ++x) {
      const int band = ChromaLuma(clean, x, y) / uvd::kLumaPerNoiseBand;
      for (size_t c = 0; c < 2; ++c) {
        const size_t i = y * row_bytes + 2 * x + c;
        const double d = static_cast<double>(noisy.uv[i]) - clean.uv[i];
        squares[band] += d * d;
        all += d * d;
        ++t.samples[band];
      }
    }
  }
  size_t total = 0;
  for (int b = 0; b < uvd::kNoiseBands; ++b) {
    total += t.samples[b];
    if (t.samples[b]) t.sigma[b] = std::sqrt(squares[b] / static_cast<double>(t.samples[b]));
  }
  t.overall = std::sqrt(all / static_cast<double>(total));
  return t;
}

struct CameraLevel {
  const char* name;
  uvq::SensorNoise noise;
};
// The quality benchmark's camera levels.
constexpr CameraLevel kCameraLevels[] = {
    {"mild", {0.0004, 0.000004}},
    {"indoor", {0.0018, 0.000018}},
    {"low light", {0.0064, 0.000064}},
};

// Model over true level, per band that holds at least this share of the
// samples (in thousandths) and that the model measured.
constexpr size_t kLeastBandPerMille = 20;
constexpr uint64_t kLeastModelBlocks = 24;

struct RatioRange {
  double lowest = 1e9, highest = -1e9;
  void Add(double r) {
    lowest = std::min(lowest, r);
    highest = std::max(highest, r);
  }
};

void PrintModelLine(const char* what, const uvd::NoiseModelEstimate& m, const TrueLevels* truth,
                    double old_estimate) {
  std::printf("  %-18s one number %.2f (before %.2f", what, m.overall_q4 / 16.0, old_estimate);
  if (truth) std::printf(", true %.2f", truth->overall);
  std::printf("), coarse %.2f |", m.model.coarse_ratio_q8 / 256.0);
  for (int b = 0; b < uvd::kNoiseBands; ++b) {
    std::printf(" %.1f", m.model.sigma_q4[b] / 16.0);
    if (truth && truth->samples[b]) std::printf("/%.1f", truth->sigma[b]);
    std::printf("%s", m.band_blocks[b] >= kLeastModelBlocks ? "" : "*");
  }
  std::printf("\n");
}

// The camera part: per photo, the clean frame and six camera cases.
void CheckCameraNoise(const std::vector<std::string>& paths) {
  std::printf(
      "\nNoise model on camera-like noise: per band of luma 0-31 .. 224-255, model/true "
      "levels (* few blocks: taken from neighbours)\n");
  RatioRange bands[2][3], overall[2][3], before[2][3];
  for (const std::string& path : paths) {
    const uvd::RgbImage rgb =
        EndsWith(path, ".jpg") ? uvd::ReadJpegFile(path) : uvd::ReadPngFile(path);
    std::printf("%s\n", path.substr(path.rfind('/') + 1).c_str());
    const uvq::CameraCapture plain = uvq::CaptureWithCamera(rgb, {}, false, 1);
    PrintModelLine("clean", EstimateModel(plain.clean), nullptr,
                   Estimate(plain.clean).sigma_q4 / 16.0);
    for (int mosaic = 0; mosaic < 2; ++mosaic) {
      for (int level = 0; level < 3; ++level) {
        const uvq::CameraCapture cap =
            uvq::CaptureWithCamera(rgb, kCameraLevels[level].noise, mosaic != 0, 5);
        const TrueLevels truth = MeasureTrueLevels(cap.clean, cap.noisy);
        const uvd::NoiseModelEstimate m = EstimateModel(cap.noisy);
        const double old_estimate = Estimate(cap.noisy).sigma_q4 / 16.0;
        const std::string what =
            std::string(kCameraLevels[level].name) + (mosaic ? ", mosaic" : "");
        PrintModelLine(what.c_str(), m, &truth, old_estimate);
        size_t total = 0;
        for (size_t n : truth.samples) total += n;
        for (int b = 0; b < uvd::kNoiseBands; ++b) {
          if (truth.samples[b] * 1000 < kLeastBandPerMille * total) continue;
          if (m.band_blocks[b] < kLeastModelBlocks || truth.sigma[b] <= 0) continue;
          bands[mosaic][level].Add(m.model.sigma_q4[b] / 16.0 / truth.sigma[b]);
        }
        overall[mosaic][level].Add(m.overall_q4 / 16.0 / truth.overall);
        before[mosaic][level].Add(old_estimate / truth.overall);
      }
    }
  }
  std::printf(
      "\nModel over true level, lowest / highest of the photos\n\n"
      "| case | per band | one number | one number before |\n|---|---|---|---|\n");
  for (int mosaic = 0; mosaic < 2; ++mosaic) {
    for (int level = 0; level < 3; ++level) {
      std::printf("| %s%s | %.2f / %.2f | %.2f / %.2f | %.2f / %.2f |\n", kCameraLevels[level].name,
                  mosaic ? ", mosaic" : "", bands[mosaic][level].lowest,
                  bands[mosaic][level].highest, overall[mosaic][level].lowest,
                  overall[mosaic][level].highest, before[mosaic][level].lowest,
                  before[mosaic][level].highest);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> paths;
  bool camera_only = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--camera") {
      camera_only = true;
    } else {
      paths.push_back(argv[i]);
    }
  }
  if (paths.empty()) {
    std::fprintf(stderr, "usage: %s [--camera] PHOTO.png|PHOTO.jpg ...\n", argv[0]);
    return 2;
  }
  if (camera_only) {
    CheckCameraNoise(paths);
    return 0;
  }
  const char* kNames[] = {"white (tool)", "blotchy (tool)", "box 1x1",
                          "box 3x3",      "box 5x5",        "box 7x7"};
  constexpr int kKinds = 6;
  const double kSigmas[] = {3, 6, 10, 15};
  Reading readings[kKinds][4];
  for (const std::string& path : paths) {
    const uvd::RgbImage rgb =
        EndsWith(path, ".jpg") ? uvd::ReadJpegFile(path) : uvd::ReadPngFile(path);
    const uvd::Frame clean = uvd::RgbToFrame(rgb, false);
    const uvd::NoiseModelEstimate e0 = EstimateModel(clean);
    std::printf("%s clean: %.2f levels%s\n", path.substr(path.rfind('/') + 1).c_str(),
                e0.overall_q4 / 16.0, e0.model.correlated ? ", blotchy" : "");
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
        const uvd::NoiseModelEstimate e = EstimateModel(f);
        const double error = 100.0 * (e.overall_q4 / 16.0 / actual - 1.0);
        Reading& r = readings[k][s];
        r.lowest = std::min(r.lowest, error);
        r.highest = std::max(r.highest, error);
        r.blotchy += e.model.correlated;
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
  CheckCameraNoise(paths);
  return 0;
}
