// SPDX-License-Identifier: BSD-3-Clause
// What the quality benchmark found, per method and noise case, and the
// markdown tables and CSV rows it prints of it.
#ifndef UVDENOISE_BENCH_QUALITY_REPORT_H_
#define UVDENOISE_BENCH_QUALITY_REPORT_H_

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

#include "methods.h"
#include "noise_cases.h"

namespace uvq {

// One method on one noise case: means over the case's inputs (the photos,
// or the text picture) of output minus noisy, and the extremes.
struct CaseScores {
  double psnr = 0, ssim = 0, edge_psnr = 0;
  double worst_psnr = std::numeric_limits<double>::infinity();  // the least PSNR gain
  size_t worst_input = 0;                                       // whose it is
  // The least PSNR of the output against the clean picture (the clean
  // case's measure: how little a method changes a clean photo).
  double worst_output_psnr = std::numeric_limits<double>::infinity();
  size_t worst_output_input = 0;
  // The automatic strength's largest estimate, for the methods that make
  // one (negative: none).
  double largest_estimate = -1;
  size_t largest_estimate_input = 0;
  // Text cases: the contrast kept and the background's PSNR gain.
  double contrast_kept = 0, background_gain = 0;
};

// The noisy input of one case, means over its inputs; sigma is the
// standard deviation of its chroma noise, estimate the default filter's
// automatic strength on it (negative when there is no such estimate).
struct NoisyScores {
  double psnr = 0, ssim = 0, edge_psnr = 0, sigma = 0, estimate = -1;
  double background_psnr = 0, contrast_kept = 0;  // text cases
};

struct Row {
  Method method;
  std::string failure;            // why it was dropped, or ""
  std::vector<CaseScores> cases;  // per noise case
  double mb_per_s = 0;            // 0: not timed
  int speed_runs = 0;
  // Held against the peers and the targets in the summary: the default
  // filter at its automatic strength, and the automatic-strength rows that
  // --methods names.
  bool summarised = false;
};

struct Report {
  std::vector<NoiseCase> cases;
  std::vector<std::vector<std::string>> inputs;  // per case, its inputs' names
  std::vector<NoisyScores> noisy;                // per case
  std::vector<Row> rows;
};

// The tables, markdown, on standard output: the added noise, the camera
// noise, the clean photos, the text picture, and each summarised row
// against the best peer per case with the targets it meets.
void PrintTables(const Report& report);

void WriteCsv(const std::string& path, const Report& report);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_REPORT_H_
