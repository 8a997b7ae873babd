// SPDX-License-Identifier: BSD-3-Clause
// The filter a host would otherwise reach for: OpenCV's bilateral filter on
// the two chroma channels of an interleaved plane, registered as
// opencv/bilateral_d3/PLANE and opencv/bilateral_d5/PLANE. Built only when
// CMake finds OpenCV (UVD_BENCH_HAVE_OPENCV); otherwise registering does
// nothing.
#ifndef UVDENOISE_BENCH_OPENCV_PEER_H_
#define UVDENOISE_BENCH_OPENCV_PEER_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvd_bench {

// An interleaved U,V plane: rows of row_bytes bytes.
struct PeerPlane {
  const char* name;
  uint32_t row_bytes;
  uint32_t rows;
};

// Fills a plane of `bytes` bytes with the samples the entries run on.
using PlaneFill = std::vector<uint8_t> (*)(size_t bytes);

#if defined(UVD_BENCH_HAVE_OPENCV)
void register_opencv_peer(const std::vector<PeerPlane>& planes, PlaneFill fill);
#else
inline void register_opencv_peer(const std::vector<PeerPlane>&, PlaneFill) {}
#endif

}  // namespace uvd_bench

#endif  // UVDENOISE_BENCH_OPENCV_PEER_H_
