// SPDX-License-Identifier: BSD-3-Clause
#include "noise_cases.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "gaussian_source.h"
#include "measures.h"
#include "noise.h"

namespace uvq {
namespace {

// Chosen so that the noisy chroma PSNR without the mosaic is near 41, 35
// and 30 dB on the photos.
constexpr CameraLevel kCameraLevels[] = {
    {"mild", {0.0004, 0.000004}},
    {"indoor", {0.0018, 0.000018}},
    {"low light", {0.0064, 0.000064}},
};
// Refers to the level by index, so reordering or inserting levels changes the text case too.
constexpr const CameraLevel& kLowLight = kCameraLevels[2];

constexpr double kSigmas[] = {3, 6, 10, 15};
constexpr int kBlotchSizes[] = {3, 5, 7};
constexpr double kTextWhiteSigma = 6;

// The kind names the size only when it is neither 1 nor 3: "white", "blotchy", "blotchy 5x5". The
// main program hashes this string into the noise seed, so rewording it changes the noise of the
// case.
NoiseCase Added(int blotch, double sigma, bool text = false) {
  NoiseCase c;
  c.kind = blotch == 1   ? "white"
           : blotch == 3 ? "blotchy"
                         : "blotchy " + std::to_string(blotch) + "x" + std::to_string(blotch);
  if (text) c.kind = "text " + c.kind;
  c.blotch = blotch;
  c.sigma = sigma;
  c.text = text;
  return c;
}

NoiseCase Camera(const CameraLevel& level, bool mosaic, bool text = false) {
  NoiseCase c;
  c.kind = std::string(text ? "text camera " : "camera ") + level.name + (mosaic ? " mosaic" : "");
  c.type = CaseKind::kCamera;
  // Points into the static level table, so the pointer stays valid however often the case is
  // copied or moved.
  c.camera = &level;
  c.mosaic = mosaic;
  c.text = text;
  return c;
}

std::vector<NoiseCase> CameraCases() {
  std::vector<NoiseCase> cases;
  for (bool mosaic : {false, true}) {
    for (const CameraLevel& level : kCameraLevels) cases.push_back(Camera(level, mosaic));
  }
  return cases;
}

NoiseCase Clean() {
  NoiseCase c;
  c.kind = "clean";
  c.type = CaseKind::kClean;
  return c;
}

void AppendTextAndClean(std::vector<NoiseCase>* cases) {
  cases->push_back(Clean());
  cases->push_back(Camera(kLowLight, false, true));
  cases->push_back(Added(1, kTextWhiteSigma, true));
}

// The rows-by-columns field of unit-variance noise blurred by the size x
// size binomial kernel: white noise on a field (size - 1) / 2 samples
// larger on every side, blurred by the separable kernel's taps
// C(size - 1, k) unnormalised, then divided by the sum of the squared taps:
// the 2-D kernel's squared weights sum to its square, so the variance is 1.
std::vector<double> BlotchyField(size_t cols, size_t rows, int size, uvd::GaussianSource* rng) {
  std::vector<double> taps(static_cast<size_t>(size), 1.0);
  // Each binomial coefficient comes from the one before. For size 5 the taps are 1, 4, 6, 4, 1;
  // multiplying before dividing keeps every step a whole number.
  for (int k = 1; k < size; ++k) taps[k] = taps[k - 1] * (size - k) / k;
  double squares = 0;
  for (double t : taps) squares += t * t;
  // For size 3 the taps 1, 2, 1 have squares summing to 6. The unnormalised 2-D blur has variance
  // 6 * 6 = 36, so dividing by 6 brings the deviation to 1.
  const double scale = 1 / squares;
  // The margin lets the blur read real noise at the borders, so the variance is the same there as
  // inside. The last read in a row is at cols - 1 + 2 * reach, which is wide - 1.
  const size_t reach = static_cast<size_t>(size / 2), wide = cols + 2 * reach;
  std::vector<double> white(wide * (rows + 2 * reach));
  for (double& v : white) v = rng->Next();
  // The top and bottom margins are kept in this pass, because the pass down the columns still
  // needs them.
  std::vector<double> across(cols * (rows + 2 * reach));  // blurred along the rows
  for (size_t r = 0; r < rows + 2 * reach; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      double s = 0;
      for (size_t k = 0; k < taps.size(); ++k) s += taps[k] * white[r * wide + c + k];
      across[r * cols + c] = s;
    }
  }
  std::vector<double> field(cols * rows);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t c = 0; c < cols; ++c) {
      double s = 0;
      for (size_t k = 0; k < taps.size(); ++k) s += taps[k] * across[(r + k) * cols + c];
      field[r * cols + c] = s * scale;
    }
  }
  return field;
}

// The root mean square difference of the two frames' chroma samples.
double ChromaNoiseSigma(const uvd::Frame& clean, const uvd::Frame& noisy) {
  // The mean difference is not subtracted, so a shift in level, such as one from clamping, counts
  // as noise too. Both frames must have chroma of the same size.
  double sum = 0;
  for (size_t i = 0; i < clean.uv.size(); ++i) {
    const double d = static_cast<double>(noisy.uv[i]) - clean.uv[i];
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(clean.uv.size()));
}

}  // namespace

std::string NoiseCase::Label() const {
  std::string label;
  if (text) label = "text, ";
  // Camera and clean cases return from the switch; only added noise goes on to print its sigma, as
  // in "text, white 6".
  switch (type) {
    case CaseKind::kClean:
      return label + "clean";
    case CaseKind::kCamera:
      return label + camera->name + (mosaic ? ", mosaic" : "");
    case CaseKind::kAdded:
      break;
  }
  char value[32];
  std::snprintf(value, sizeof(value), "%g", sigma);
  if (blotch == 1) return label + "white " + value;
  return label + std::to_string(blotch) + "x" + std::to_string(blotch) + " " + value;
}

std::vector<NoiseCase> AllCases() {
  std::vector<NoiseCase> cases;
  // Room for the added noise alone, 4 * (1 + 3) = 16 cases; the vector grows for the rest.
  cases.reserve(std::size(kSigmas) * (1 + std::size(kBlotchSizes)));
  for (double sigma : kSigmas) cases.push_back(Added(1, sigma));
  for (int size : kBlotchSizes) {
    for (double sigma : kSigmas) cases.push_back(Added(size, sigma));
  }
  // The loop keeps the temporary vector alive until it ends, so its cases can be moved out.
  for (NoiseCase& c : CameraCases()) cases.push_back(std::move(c));
  AppendTextAndClean(&cases);
  return cases;
}

std::vector<NoiseCase> QuickCases() {
  std::vector<NoiseCase> cases = {Added(1, 6), Added(3, 6), Added(7, 10)};
  for (NoiseCase& c : CameraCases()) cases.push_back(std::move(c));
  AppendTextAndClean(&cases);
  return cases;
}

void AddBlotchyChromaNoise(uvd::Frame* frame, double sigma, int size, uint64_t seed) {
  // One generator serves both channels in turn, so V gets different noise from U while the seed
  // still fixes both.
  uvd::GaussianSource rng(seed);
  const size_t pairs = frame->chroma_row_bytes() / 2;
  const size_t rows = frame->chroma_rows();
  for (size_t channel = 0; channel < 2; ++channel) {
    const std::vector<double> noise = BlotchyField(pairs, rows, size, &rng);
    for (size_t r = 0; r < rows; ++r) {
      uint8_t* row = frame->uv.data() + r * 2 * pairs + channel;
      for (size_t p = 0; p < pairs; ++p) {
        // Clamping comes before the cast, since converting an out-of-range double to uint8_t is
        // undefined. A sample of 250 with noise 1.5 at sigma 6 reaches 259 and is stored as 255.
        const double value = std::round(row[2 * p] + sigma * noise[r * pairs + p]);
        row[2 * p] = static_cast<uint8_t>(std::clamp(value, 0.0, 255.0));
      }
    }
  }
}

CaseInput MakeInput(const NoiseCase& noise_case, const uvd::RgbImage& rgb, const uvd::Frame& frame,
                    const std::vector<size_t>& edges, uint64_t seed) {
  CaseInput input;
  if (noise_case.type == CaseKind::kCamera) {
    // The capture brings its own clean reference, so `frame` and `edges` go unused here: the edges
    // are found again on that reference, and sigma is measured between the two captured frames.
    CameraCapture capture =
        CaptureWithCamera(rgb, noise_case.camera->noise, noise_case.mosaic, seed);
    input.clean = std::move(capture.clean);
    input.edges = EdgePositions(input.clean);
    input.noisy = std::move(capture.noisy);
    input.sigma = ChromaNoiseSigma(input.clean, input.noisy);
    return input;
  }
  // Both frames are copies, because the caller's picture is shared by other cases and threads and
  // must stay unchanged.
  input.clean = frame;
  input.edges = edges;
  input.noisy = frame;
  input.sigma = noise_case.sigma;
  // The noisy frame equals the clean one here, and sigma keeps the case's default of 0.
  if (noise_case.type == CaseKind::kClean) return input;
  // White and 3x3 noise are the uvdenoise tool's --add-noise, so that its
  // runs give these inputs again; the larger blotches are the bench's own.
  if (noise_case.blotch == 1 || noise_case.blotch == 3) {
    uvd::AddChromaNoise(
        &input.noisy, noise_case.sigma,
        noise_case.blotch == 1 ? uvd::NoiseKind::kIndependent : uvd::NoiseKind::kCorrelated, seed);
  } else {
    AddBlotchyChromaNoise(&input.noisy, noise_case.sigma, noise_case.blotch, seed);
  }
  return input;
}

}  // namespace uvq
