// SPDX-License-Identifier: BSD-3-Clause
// The denoisers the video benchmark compares on whole clips: the frame
// helper's filters, frame by frame, and FFmpeg's spatial and temporal
// denoisers, each an ffmpeg process fed the clip through a pipe.
#ifndef UVDENOISE_BENCH_VIDEO_VIDEO_METHODS_H_
#define UVDENOISE_BENCH_VIDEO_VIDEO_METHODS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "frame.h"

namespace uvv {

// The noisy frames of one clip and the standard deviation of each one's
// chroma noise; sigma is their mean (what the FFmpeg peers are told).
struct NoisyClip {
  std::vector<uvd::Frame> frames;
  std::vector<double> sigmas;
  double sigma = 0;
};

// Receives the filtered chroma plane of frame `index`, in frame order.
using FrameSink = std::function<void(int index, const uint8_t* uv)>;

struct VideoMethod {
  std::string name;      // the table's row label
  std::string family;    // "frame helper" or "FFmpeg"
  std::string settings;  // its parameters, in words
  // A peer's name without its parameter ("ffmpeg hqdn3d"): the summary
  // takes the best of its rows per noise kind. Empty for the frame helper.
  std::string peer;
  bool is_default = false;  // uv_frame_job_init's filter at its automatic strength
  bool true_strength = false;
  bool quick = false;  // run by --quick (the fast peers)
  // A peer's row whose speed stands for all its rows (its settings do not
  // change its work much), so that each peer is timed once.
  bool timed = true;
  // Filters every frame of the clip on `threads` threads (0: one per
  // core; the frame helper on a uv_frame_pool, FFmpeg by its -threads
  // options); returns "" or why it failed.
  std::function<std::string(const NoisyClip& clip, int threads, const FrameSink& sink)> run;
};

// The frame helper's filters at their defaults; those that take a
// strength once at UV_FRAME_STRENGTH_AUTO and once told each frame's true
// sigma.
std::vector<VideoMethod> LibraryMethods();

// FFmpeg's hqdn3d (spatial and temporal, chroma only), atadenoise,
// fftdnoiz (with the previous and next frames), bm3d, nlmeans and tmix,
// on the chroma planes, a few settings each.
std::vector<VideoMethod> FfmpegVideoMethods();

}  // namespace uvv

#endif  // UVDENOISE_BENCH_VIDEO_VIDEO_METHODS_H_
