// SPDX-License-Identifier: BSD-3-Clause
// Measures the multi-scale filter's chroma PSNR over a grid of thresholds on
// photographs with added chroma noise, and prints the best settings, so the
// frame helper's defaults rest on measurements.
//
//   uvdenoise_tune_thresholds PHOTO.png [PHOTO.png ...]
//
// Noise: zero-mean Gaussian of several strengths, independent per sample or
// spatially correlated (white noise box-blurred over 3x3 or 5x5 chroma
// samples and rescaled to the same strength), the blotches a sensor's
// chroma noise shows after demosaicing and subsampling.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "cli_error.h"
#include "frame.h"
#include "image_io.h"
#include "library_log.h"
#include "quality.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace {

// Searches for good filter thresholds by brute force. Each photo becomes a frame once; for each
// noise strength and model, noisy_copy disturbs its chroma and filtered_psnr scores every
// threshold triple of the grid against the undisturbed frame. The gains collect in a table indexed
// by case and grid position, which must be complete before the report at the end averages rows of
// it and picks the best column. One thread pool serves all the filter calls and is destroyed after
// the last report.
struct NoiseModel {
  const char* name;
  int blur_radius;  // 0: independent
};
constexpr NoiseModel kNoiseModels[] = {
    {"independent", 0}, {"blotches 3x3", 1}, {"blotches 5x5", 2}};
constexpr double kSigmas[] = {3, 6, 10};
// Cost grows with the cube of this list: 13 values make 2197 triples, each filtered once per photo
// in each of the 9 noise cases.
constexpr uint32_t kGrid[] = {0, 1, 2, 4, 8, 12, 16, 24, 32, 48, 64, 96, 128};

// Unit-variance noise per chroma sample of one channel (cols x rows).
std::vector<double> noise_field(size_t cols, size_t rows, int radius, std::mt19937_64& rng) {
  std::normal_distribution<double> normal(0.0, 1.0);
  const size_t pad = static_cast<size_t>(radius);
  // The white noise extends past the field by the radius on each side, so the box is full even at
  // the edges and the variance is the same everywhere.
  const size_t wide = cols + 2 * pad, tall = rows + 2 * pad;
  std::vector<double> white(wide * tall);
  for (double& v : white) v = normal(rng);
  std::vector<double> field(cols * rows);
  const double taps = static_cast<double>((2 * radius + 1) * (2 * radius + 1));
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      double sum = 0;
      for (size_t dy = 0; dy <= 2 * pad; ++dy) {
        for (size_t dx = 0; dx <= 2 * pad; ++dx) sum += white[(r + dy) * wide + c + dx];
      }
      // Dividing by the root of the tap count, not by the count, keeps the variance at 1: for
      // radius 1, nine taps sum to variance 9 and are divided by 3. Radius 0 has one tap and
      // returns the white noise as it is.
      field[r * cols + c] = sum / std::sqrt(taps);  // a box of n taps: variance n
    }
  }
  return field;
}

uvd::Frame noisy_copy(const uvd::Frame& clean, double sigma, int radius, uint64_t seed) {
  uvd::Frame noisy = clean;
  // One generator runs on through both channels, so the second gets different noise from the
  // first, while the same seed repeats the whole frame.
  std::mt19937_64 rng(seed);
  const size_t pairs = clean.chroma_row_bytes() / 2, rows = clean.chroma_rows();
  for (size_t ch = 0; ch < 2; ++ch) {
    const std::vector<double> field = noise_field(pairs, rows, radius, rng);
    for (size_t r = 0; r < rows; ++r) {
      for (size_t p = 0; p < pairs; ++p) {
        uint8_t& v = noisy.uv[r * 2 * pairs + 2 * p + ch];
        // std::lround returns a long, so the bounds must be longs too for std::clamp to deduce one
        // type.
        v = static_cast<uint8_t>(
            std::clamp(std::lround(v + sigma * field[r * pairs + p]), 0L, 255L));
      }
    }
  }
  return noisy;
}

double filtered_psnr(uv_frame_pool* pool, const uvd::Frame& clean, const uvd::Frame& noisy,
                     uint32_t thr12, uint32_t thr8, uint32_t thr4) {
  // Copying the noisy frame gives the output its size and layout; the filter then writes over the
  // chroma.
  uvd::Frame out = noisy;
  uv_frame_job job;
  // Must come before the assignments below, which replace only some of the values it sets.
  uv_frame_job_init(&job);
  job.src = noisy.uv.data();
  job.src_stride = static_cast<ptrdiff_t>(noisy.chroma_row_bytes());
  job.dst = out.uv.data();
  job.dst_stride = job.src_stride;
  job.width = noisy.width;
  job.height = noisy.height;
  job.thr12 = thr12;
  job.thr8 = thr8;
  job.thr4 = thr4;
  if (uv_frame_denoise(pool, &job) != UV_FRAME_OK) throw uvd::CliError("frame refused");
  uvd::ChromaQuality q;
  q.Add(clean, out);
  return q.Psnr();
}

struct Setting {
  uint32_t thr12, thr8, thr4;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PHOTO.png [PHOTO.png ...]\n", argv[0]);
    return 2;
  }
  uvd::SilenceLibraryLog();
  try {
    std::vector<uvd::Frame> photos;
    for (int i = 1; i < argc; ++i) {
      photos.push_back(uvd::RgbToFrame(uvd::ReadPngFile(argv[i]), false));
    }
    uv_frame_pool* pool = nullptr;
    if (uv_frame_pool_create(0, &pool) != UV_FRAME_OK) throw uvd::CliError("no thread pool");
    std::vector<Setting> grid;
    for (uint32_t a : kGrid) {
      for (uint32_t b : kGrid) {
        for (uint32_t c : kGrid) grid.push_back({a, b, c});
      }
    }
    // Mean PSNR gain over the photos, per noise strength and model.
    const size_t cases = std::size(kSigmas) * std::size(kNoiseModels);
    // Rows are cases, numbered strength first: sigma 6 with 5x5 blotches is 1 * 3 + 2 = 5. The
    // zeros matter, as gains are added up photo by photo.
    std::vector<std::vector<double>> gain(cases, std::vector<double>(grid.size()));
    for (size_t si = 0; si < std::size(kSigmas); ++si) {
      for (size_t mi = 0; mi < std::size(kNoiseModels); ++mi) {
        const NoiseModel& model = kNoiseModels[mi];
        std::vector<double>& case_gain = gain[si * std::size(kNoiseModels) + mi];
        double noisy_psnr = 0, at_default = 0;
        for (size_t pi = 0; pi < photos.size(); ++pi) {
          const uvd::Frame noisy =
              noisy_copy(photos[pi], kSigmas[si], model.blur_radius, 1000 * si + pi);
          uvd::ChromaQuality q;
          q.Add(photos[pi], noisy);
          noisy_psnr += q.Psnr() / photos.size();
          for (size_t g = 0; g < grid.size(); ++g) {
            const double psnr =
                filtered_psnr(pool, photos[pi], noisy, grid[g].thr12, grid[g].thr8, grid[g].thr4);
            // Gain is measured against the same noisy frame, so a negative value means the filter
            // did harm. Dividing each term by the photo count leaves the mean after the last
            // photo.
            case_gain[g] += (psnr - q.Psnr()) / photos.size();
          }
          // The defaults get a run of their own, so they need not be on the grid.
          at_default += (filtered_psnr(pool, photos[pi], noisy, UV_FRAME_DEFAULT_THR12,
                                       UV_FRAME_DEFAULT_THR8, UV_FRAME_DEFAULT_THR4) -
                         q.Psnr()) /
                        photos.size();
        }
        std::printf("sigma %4.1f %-13s noisy %.2f dB, gain at the defaults %+.2f dB\n", kSigmas[si],
                    model.name, noisy_psnr, at_default);
      }
    }
    // The best setting for each case, then for the means over the spatially
    // correlated cases and over every case.
    auto report = [&](const char* what, const std::vector<size_t>& over) {
      std::vector<double> mean(grid.size());
      for (size_t c : over) {
        for (size_t g = 0; g < grid.size(); ++g) mean[g] += gain[c][g] / over.size();
      }
      // std::max_element returns the first of equal maxima, and the grid ascends with thr12
      // slowest, so a tie goes to the lower thr12, then thr8, then thr4.
      const size_t best =
          static_cast<size_t>(std::max_element(mean.begin(), mean.end()) - mean.begin());
      std::printf("  %-28s %2u,%2u,%2u  %+.2f dB\n", what, grid[best].thr12, grid[best].thr8,
                  grid[best].thr4, mean[best]);
    };
    std::printf("\nbest thresholds (thr12,thr8,thr4) by mean chroma PSNR gain:\n");
    std::vector<size_t> correlated, every;
    for (size_t si = 0; si < std::size(kSigmas); ++si) {
      for (size_t mi = 0; mi < std::size(kNoiseModels); ++mi) {
        const size_t c = si * std::size(kNoiseModels) + mi;
        // The cast drops any fraction, so a strength of 2.5 would be labelled 2.
        const std::string what =
            "sigma " + std::to_string(static_cast<int>(kSigmas[si])) + " " + kNoiseModels[mi].name;
        // The braces make a list holding the one index c, so the mean is that case's own gain.
        report(what.c_str(), {c});
        every.push_back(c);
        // Radius 0 is left out, which gives 6 correlated cases out of 9, each with equal weight in
        // the mean.
        if (kNoiseModels[mi].blur_radius > 0) correlated.push_back(c);
      }
    }
    report("all correlated noise", correlated);
    report("all noise", every);
    uv_frame_pool_destroy(pool);
  } catch (const uvd::CliError& e) {
    std::fprintf(stderr, "uvdenoise_tune_thresholds: %s\n", e.what());
    return 1;
  }
  return 0;
}
