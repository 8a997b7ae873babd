// SPDX-License-Identifier: BSD-3-Clause
// The noise cases of the quality benchmark: added chroma noise (white, and
// blotchy: white noise blurred by a 3x3, 5x5 or 7x7 binomial kernel), camera
// noise at three levels with and without a Bayer mosaic, clean pictures
// (no noise at all), and the equal-luma colour text picture under camera
// and white noise. Each case turns a clean picture into the clean
// reference and the noisy frame every method filters.
#ifndef UVDENOISE_BENCH_QUALITY_NOISE_CASES_H_
#define UVDENOISE_BENCH_QUALITY_NOISE_CASES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "camera_noise.h"
#include "frame.h"
#include "yuv_convert.h"

namespace uvq {

// A camera's noise level: the variance of a raw sample of value x (white
// level 1) is shot * x + read.
struct CameraLevel {
  const char* name;
  SensorNoise noise;
};

enum class CaseKind {
  kAdded,   // seeded Gaussian noise on the chroma alone
  kCamera,  // the photo developed through the simulated camera
  kClean,   // no noise: how much a method changes a clean picture
};

struct NoiseCase {
  std::string kind;  // the CSV's noise column: "white", "blotchy", "blotchy 5x5", "camera ..."
  CaseKind type = CaseKind::kAdded;
  int blotch = 1;                       // added noise: 1 white, else the blur kernel's size
  double sigma = 0;                     // added noise; camera noise measures its own
  const CameraLevel* camera = nullptr;  // camera noise
  bool mosaic = false;
  bool text = false;  // on the colour text picture instead of the photos

  // The table's label: "white 6", "blotchy 5x5 10", "indoor, mosaic", "clean".
  std::string Label() const;
};

// Every case of a full run: the added noise (white, blotchy 3x3, 5x5 and
// 7x7 at sigma 3, 6, 10 and 15), the camera levels without and with the
// mosaic, the clean photos, and the text picture at low-light camera noise
// and at white noise of sigma 6.
std::vector<NoiseCase> AllCases();

// The cases of a quick run: the camera cases, white and blotchy noise of
// sigma 6, blotchy 7x7 of sigma 10, the clean photos and both text cases.
std::vector<NoiseCase> QuickCases();

// One input of one case: the clean reference, its edges, the noisy frame
// and the standard deviation of its chroma noise.
struct CaseInput {
  uvd::Frame clean;
  std::vector<size_t> edges;
  uvd::Frame noisy;
  double sigma = 0;
};

// Makes the case's input from a clean picture (`frame` is `rgb` in NV12,
// `edges` its EdgePositions). The seed picks the noise.
CaseInput MakeInput(const NoiseCase& noise_case, const uvd::RgbImage& rgb, const uvd::Frame& frame,
                    const std::vector<size_t>& edges, uint64_t seed);

// Adds Gaussian noise of standard deviation sigma to both chroma channels,
// blurred by the size x size binomial kernel (size odd, at least 3) and
// rescaled to sigma again; rounded and clamped to 0..255. Size 3 gives the
// tool's correlated noise kind in distribution (not in its numbers).
void AddBlotchyChromaNoise(uvd::Frame* frame, double sigma, int size, uint64_t seed);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_NOISE_CASES_H_
