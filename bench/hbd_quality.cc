// SPDX-License-Identifier: BSD-3-Clause
// The default filter's gain at 10, 12 and 16 bits beside its gain at 8 bits
// on the same photographs: each photo is converted to NV12 (as the uvdenoise
// tool does) and its 8-bit planes shifted up to each depth as P010, P012 and
// P016; the chroma gets the same Gaussian noise at every depth, its sigma
// scaled by 2^(bits - 8) and rounded at the depth. White noise, and noise
// blurred by the 3x3 binomial kernel and rescaled (blotchy), of sigma 3, 6
// and 10 8-bit levels. The filter runs at its automatic strength and at the
// true sigma. Gain: the chroma PSNR (both channels, peak 2^bits - 1) of the
// output minus that of the noisy frame, averaged over the photos.
//
//   uvdenoise_hbd_quality PHOTO.png|PHOTO.jpg ...
//
// Prints a markdown table, one row per noise case and strength, with the
// 8-bit gain, each depth's gain and the largest difference; exits 1 when a
// difference exceeds 0.2 dB (the depths should filter alike).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli_error.h"
#include "frame.h"
#include "image_io.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace {

constexpr double kMostGainDifferenceDb = 0.2;

struct Depth {
  uint32_t format;
  int bits;
};
constexpr Depth kDepths[] = {
    {UV_FRAME_FORMAT_NV12, 8},
    {UV_FRAME_FORMAT_P010, 10},
    {UV_FRAME_FORMAT_P012, 12},
    {UV_FRAME_FORMAT_P016, 16},
};

struct NoiseCase {
  const char* name;
  double sigma;
  bool blotchy;
};
constexpr NoiseCase kNoiseCases[] = {
    {"white 3", 3, false},  {"white 6", 6, false},  {"white 10", 10, false},
    {"blotchy 3", 3, true}, {"blotchy 6", 6, true}, {"blotchy 10", 10, true},
};

// Zero-mean noise of standard deviation sigma for every chroma sample of an
// interleaved plane (row_bytes a row), blurred per channel by the 3x3
// binomial kernel (mirrored at the edges) and rescaled where blotchy.
std::vector<double> chroma_noise(size_t row_bytes, size_t rows, const NoiseCase& c, uint32_t seed) {
  std::mt19937 rng(seed);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::vector<double> white(row_bytes * rows);
  for (double& v : white) v = gauss(rng);
  if (!c.blotchy) {
    for (double& v : white) v *= c.sigma;
    return white;
  }
  const size_t pairs = row_bytes / 2;
  auto at = [&](long y, long x, size_t ch) {
    const long ry =
        y < 0 ? -y : (y >= static_cast<long>(rows) ? 2 * static_cast<long>(rows) - 2 - y : y);
    const long rx =
        x < 0 ? -x : (x >= static_cast<long>(pairs) ? 2 * static_cast<long>(pairs) - 2 - x : x);
    return white[static_cast<size_t>(std::max(0L, ry)) * row_bytes +
                 2 * static_cast<size_t>(std::max(0L, rx)) + ch];
  };
  constexpr double kWeights[3] = {1, 2, 1};
  // The blur's gain on white noise: sqrt(sum of squared weights) / 16.
  const double gain = std::sqrt(36.0) / 16.0;
  std::vector<double> out(white.size());
  for (size_t y = 0; y < rows; ++y) {
    for (size_t x = 0; x < pairs; ++x) {
      for (size_t ch = 0; ch < 2; ++ch) {
        double sum = 0;
        for (int dy = -1; dy <= 1; ++dy) {
          for (int dx = -1; dx <= 1; ++dx) {
            sum += kWeights[dy + 1] * kWeights[dx + 1] *
                   at(static_cast<long>(y) + dy, static_cast<long>(x) + dx, ch);
          }
        }
        out[y * row_bytes + 2 * x + ch] = sum / 16.0 / gain * c.sigma;
      }
    }
  }
  return out;
}

// A frame at one depth: luma and interleaved chroma as samples.
struct DepthFrame {
  std::vector<uint16_t> luma, clean, noisy;
};

DepthFrame at_depth(const uvd::Frame& f, const std::vector<double>& noise, int bits) {
  const double unit = static_cast<double>(1 << (bits - 8));
  const double top = static_cast<double>((1 << bits) - 1);
  DepthFrame d;
  for (uint8_t y : f.y) d.luma.push_back(static_cast<uint16_t>(y * unit));
  for (size_t i = 0; i < f.uv.size(); ++i) {
    d.clean.push_back(static_cast<uint16_t>(f.uv[i] * unit));
    const double v = std::round((f.uv[i] + noise[i]) * unit);
    d.noisy.push_back(static_cast<uint16_t>(std::clamp(v, 0.0, top)));
  }
  return d;
}

// The frame's samples as the format's plane bytes: bytes at 8 bits, else
// little-endian words with the samples in their high bits.
std::vector<uint8_t> plane_bytes(const std::vector<uint16_t>& samples, int bits) {
  std::vector<uint8_t> out;
  for (uint16_t s : samples) {
    if (bits == 8) {
      out.push_back(static_cast<uint8_t>(s));
    } else {
      const auto word = static_cast<uint16_t>(s << (16 - bits));
      out.push_back(static_cast<uint8_t>(word));
      out.push_back(static_cast<uint8_t>(word >> 8));
    }
  }
  return out;
}

uint16_t sample_at(const std::vector<uint8_t>& bytes, size_t i, int bits) {
  if (bits == 8) return bytes[i];
  return static_cast<uint16_t>((bytes[2 * i] | (bytes[2 * i + 1] << 8)) >> (16 - bits));
}

double psnr(const std::vector<uint16_t>& clean, const std::vector<uint8_t>& out, int bits) {
  double squared = 0;
  for (size_t i = 0; i < clean.size(); ++i) {
    const double e = static_cast<double>(sample_at(out, i, bits)) - clean[i];
    squared += e * e;
  }
  const double top = static_cast<double>((1 << bits) - 1);
  return 10.0 *
         std::log10(top * top / std::max(squared / static_cast<double>(clean.size()), 1e-12));
}

// The gain of the default filter on one frame at one depth.
double gain_db(const uvd::Frame& f, const DepthFrame& d, int bits, uint32_t format,
               float strength) {
  const std::vector<uint8_t> src = plane_bytes(d.noisy, bits), luma = plane_bytes(d.luma, bits);
  std::vector<uint8_t> dst(src.size());
  const size_t bytes = bits == 8 ? 1 : 2;
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = format;
  job.width = f.width;
  job.height = f.height;
  job.src = src.data();
  job.dst = dst.data();
  job.src_stride = job.dst_stride = static_cast<ptrdiff_t>(f.chroma_row_bytes() * bytes);
  job.luma = luma.data();
  job.luma_stride = static_cast<ptrdiff_t>(f.width * bytes);
  job.strength = strength;
  const int status = uv_frame_denoise(nullptr, &job);
  if (status != UV_FRAME_OK) {
    std::fprintf(stderr, "uv_frame_denoise: %s\n", uv_frame_strerror(status));
    std::exit(2);
  }
  return psnr(d.clean, dst, bits) - psnr(d.clean, src, bits);
}

uvd::RgbImage read_photo(const std::string& path) {
  const bool png = path.size() > 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  return png ? uvd::ReadPngFile(path) : uvd::ReadJpegFile(path);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: uvdenoise_hbd_quality PHOTO.png|PHOTO.jpg ...\n");
    return 2;
  }
  std::vector<uvd::Frame> frames;
  try {
    for (int i = 1; i < argc; ++i) frames.push_back(uvd::RgbToFrame(read_photo(argv[i]), false));
  } catch (const uvd::CliError& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
  std::printf("| noise | strength | 8-bit gain dB |");
  for (size_t k = 1; k < std::size(kDepths); ++k) std::printf(" %d-bit gain dB |", kDepths[k].bits);
  std::printf(" largest difference dB |\n|---|---|---|");
  for (size_t k = 1; k < std::size(kDepths); ++k) std::printf("---|");
  std::printf("---|\n");
  double worst = 0;
  for (const NoiseCase& c : kNoiseCases) {
    for (const bool automatic : {true, false}) {
      double gain[std::size(kDepths)] = {};
      uint32_t seed = 1;
      for (const uvd::Frame& f : frames) {
        const std::vector<double> noise =
            chroma_noise(f.chroma_row_bytes(), f.chroma_rows(), c, ++seed);
        for (size_t k = 0; k < std::size(kDepths); ++k) {
          const Depth& depth = kDepths[k];
          const float unit = static_cast<float>(1 << (depth.bits - 8));
          const float strength =
              automatic ? UV_FRAME_STRENGTH_AUTO : static_cast<float>(c.sigma) * unit;
          gain[k] +=
              gain_db(f, at_depth(f, noise, depth.bits), depth.bits, depth.format, strength) /
              static_cast<double>(frames.size());
        }
      }
      double largest = 0;
      std::printf("| %s | %s | %.2f |", c.name, automatic ? "auto" : "true sigma", gain[0]);
      for (size_t k = 1; k < std::size(kDepths); ++k) {
        std::printf(" %.2f |", gain[k]);
        largest = std::max(largest, std::fabs(gain[k] - gain[0]));
      }
      std::printf(" %.2f |\n", largest);
      worst = std::max(worst, largest);
    }
  }
  std::printf("\nlargest difference from the 8-bit gain: %.2f dB (at most %.1f: %s)\n", worst,
              kMostGainDifferenceDb, worst <= kMostGainDifferenceDb ? "met" : "NOT met");
  return worst <= kMostGainDifferenceDb ? 0 : 1;
}
