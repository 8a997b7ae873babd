// SPDX-License-Identifier: BSD-3-Clause
// Camera-like chroma noise: a photo taken back to a sensor's raw values,
// given the shot and read noise of a sensor there, optionally reduced to an
// RGGB Bayer mosaic and demosaiced, and developed again to NV12. The clean
// reference is the same development without the noise, so that what the
// development itself does (clipping, demosaicing) is in both.
#ifndef UVDENOISE_BENCH_QUALITY_CAMERA_NOISE_H_
#define UVDENOISE_BENCH_QUALITY_CAMERA_NOISE_H_

#include <cstdint>

#include "frame.h"
#include "yuv_convert.h"

namespace uvq {

// The noise of one raw sample of value x (0 black, 1 the white level): a
// Gaussian of variance shot * x + read.
struct SensorNoise {
  double shot = 0;
  double read = 0;
};

struct CameraCapture {
  uvd::Frame clean;  // developed without noise
  uvd::Frame noisy;  // developed with the sensor's noise
};

// Runs `photo` (8-bit sRGB) through the simulated camera: sRGB to linear
// light, the inverse of a typical sensor's colour matrix and white balance
// to raw values in 0..1 on a 12-bit scale, the noise, then (when `mosaic`)
// one colour per pixel in RGGB order and a bilinear demosaic, then white
// balance, the colour matrix, sRGB and 8 bits, and BT.601 limited-range
// NV12. The same seed gives the same noise.
CameraCapture CaptureWithCamera(const uvd::RgbImage& photo, const SensorNoise& noise, bool mosaic,
                                uint64_t seed);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_CAMERA_NOISE_H_
