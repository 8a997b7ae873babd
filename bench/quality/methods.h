// SPDX-License-Identifier: BSD-3-Clause
// The denoisers the quality benchmark compares: every filter of the frame
// helper, taken from its filter list, and OpenCV peers, each as one function
// from a noisy NV12 frame to a filtered chroma plane.
#ifndef UVDENOISE_BENCH_QUALITY_METHODS_H_
#define UVDENOISE_BENCH_QUALITY_METHODS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"

namespace uvq {

struct Method {
  std::string name;      // the table's row label
  std::string family;    // "frame helper" or "OpenCV"
  std::string settings;  // its parameters, in words
  // Filters the chroma plane of `noisy` (whose chroma noise has standard
  // deviation `sigma`, for the methods told it) into `out`, a packed plane
  // of the frame's chroma geometry. Returns "" or why it failed.
  std::function<std::string(const uvd::Frame& noisy, double sigma, uint8_t* out)> run;
};

// One method per filter of uv_frame_filter_count(), at its defaults, on the
// calling thread (null pool); the guided filters, which take a strength,
// once with UV_FRAME_STRENGTH_AUTO and once with the true sigma.
std::vector<Method> FrameHelperMethods();

// OpenCV's guided filter (luma guide, and Y+U+V guide), bilateral filter,
// non-local means and Gaussian blur on each chroma channel.
std::vector<Method> OpenCvMethods();

// FFmpeg's hqdn3d (chroma only), chromanr and nlmeans (on U and V), a few
// strengths each, as multiples of the true sigma; each run an ffmpeg
// process fed and read through pipes, its start-up part of its time.
std::vector<Method> FfmpegMethods();

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_METHODS_H_
