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
  std::string family;    // "frame helper", "OpenCV" or "FFmpeg"
  std::string settings;  // its parameters, in words
  // A peer's name without its parameter ("ffmpeg chromanr"): the rows of
  // one peer are its settings, of which the summary takes the best per
  // case. Empty for the frame helper's filters.
  std::string peer;
  // The library's default filter (uv_frame_job_init's) at its automatic
  // strength: the row the summary holds against the peers.
  bool is_default = false;
  // A frame-helper filter that takes a strength (measured or told).
  bool takes_strength = false;
  // Filters the chroma plane of `noisy` (whose chroma noise has standard
  // deviation `sigma`, for the methods told it) into `out`, a packed plane
  // of the frame's chroma geometry. Returns "" or why it failed.
  std::function<std::string(const uvd::Frame& noisy, double sigma, uint8_t* out)> run;
  // For a frame-helper filter at its automatic strength: sets *sigma to
  // the strength it would measure on `noisy` (uv_frame_estimate_noise) and
  // returns "" or why it failed. Null for the others.
  std::function<std::string(const uvd::Frame& noisy, float* sigma)> estimate;
};

// One method per filter of uv_frame_filter_count(), at its defaults, on the
// calling thread (null pool); the filters that take a strength (those that
// refuse an out-of-range one), once with UV_FRAME_STRENGTH_AUTO and once
// with the true sigma.
std::vector<Method> FrameHelperMethods();

// OpenCV's guided filter (luma guide, and Y+U+V guide), bilateral filter
// and non-local means, three strengths each as multiples of the true
// sigma, and a Gaussian blur, on each chroma channel.
std::vector<Method> OpenCvMethods();

// FFmpeg's hqdn3d (chroma only), chromanr and nlmeans (on U and V), a few
// strengths each, as multiples of the true sigma; each run an ffmpeg
// process fed and read through pipes, its start-up part of its time.
std::vector<Method> FfmpegMethods();

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_METHODS_H_
