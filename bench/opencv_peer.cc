// SPDX-License-Identifier: BSD-3-Clause
#include "opencv_peer.h"

#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/core/utility.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace uvd_bench {
namespace {

// Colour and space sigmas of the peer runs.
constexpr double kSigmaColor = 15;
constexpr double kSigmaSpace = 100;

// The plane wrapped as a two-channel image, split into U and V (the bilateral
// filter takes one or three channels, not two), each channel filtered with a
// d x d window, and merged back into the output plane; all of it timed. The
// channel images are kept across iterations, as a host reusing its buffers
// would.
void BM_Bilateral(benchmark::State& state, PeerPlane plane, PlaneFill fill, int diameter) {
  cv::setNumThreads(1);
  const size_t bytes = static_cast<size_t>(plane.row_bytes) * plane.rows;
  std::vector<uint8_t> src = fill(bytes);
  std::vector<uint8_t> dst(bytes);
  const int rows = static_cast<int>(plane.rows), pairs = static_cast<int>(plane.row_bytes / 2);
  const cv::Mat in(rows, pairs, CV_8UC2, src.data(), plane.row_bytes);
  cv::Mat out(rows, pairs, CV_8UC2, dst.data(), plane.row_bytes);
  std::vector<cv::Mat> channels(2), filtered(2);
  for (auto _ : state) {
    cv::split(in, channels);
    for (int c = 0; c < 2; ++c) {
      cv::bilateralFilter(channels[c], filtered[c], diameter, kSigmaColor, kSigmaSpace);
    }
    cv::merge(filtered, out);
    benchmark::ClobberMemory();
  }
  if (out.data != dst.data()) state.SkipWithError("merge reallocated the output");
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

}  // namespace

void register_opencv_peer(const std::vector<PeerPlane>& planes, PlaneFill fill) {
  benchmark::AddCustomContext("opencv", CV_VERSION);
  for (const PeerPlane& plane : planes) {
    for (int diameter : {3, 5}) {
      const std::string name = "opencv/bilateral_d" + std::to_string(diameter) + "/" + plane.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Bilateral, plane, fill, diameter)
          ->UseRealTime();
    }
  }
}

}  // namespace uvd_bench
