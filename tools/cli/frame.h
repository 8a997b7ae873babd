// SPDX-License-Identifier: BSD-3-Clause
// One frame as the tool carries it between reading, filtering and writing:
// a luma plane and an interleaved chroma plane (4:2:0, 4:2:2 or 4:4:4, or
// none for a monochrome frame), both packed (stride = row bytes).
#ifndef UVD_CLI_FRAME_H_
#define UVD_CLI_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvd {

// Byte order of the chroma pairs: NV12 is U,V and NV21 is V,U.
enum class ChromaOrder { kUV, kVU };

// How far the chroma is subsampled from the luma: 4:2:0 (half across and
// down), 4:2:2 (half across), 4:4:4 (not at all), or no chroma at all
// (monochrome, the luma alone).
enum class ChromaSampling { k420, k422, k444, kMono };

// log2 of luma samples per chroma sample across and down.
inline uint32_t ShiftAcross(ChromaSampling s) {
  return s == ChromaSampling::k420 || s == ChromaSampling::k422 ? 1 : 0;
}
inline uint32_t ShiftDown(ChromaSampling s) { return s == ChromaSampling::k420 ? 1 : 0; }

// Chroma samples of one channel a row, and chroma rows, for a luma size.
inline size_t ChromaWidth(uint32_t width, ChromaSampling s) {
  if (s == ChromaSampling::kMono) return 0;
  return (static_cast<size_t>(width) + ShiftAcross(s)) >> ShiftAcross(s);
}
inline size_t ChromaHeight(uint32_t height, ChromaSampling s) {
  if (s == ChromaSampling::kMono) return 0;
  return (static_cast<size_t>(height) + ShiftDown(s)) >> ShiftDown(s);
}

// Chroma geometry of 4:2:0 for a luma size: (height + 1) / 2 rows of
// 2 * ((width + 1) / 2) bytes.
inline size_t ChromaRowBytes(uint32_t width) { return 2 * ((static_cast<size_t>(width) + 1) / 2); }
inline size_t ChromaRows(uint32_t height) { return (static_cast<size_t>(height) + 1) / 2; }

// Bytes of one frame (luma plane and both chroma channels).
inline uint64_t FrameBytes(uint32_t width, uint32_t height,
                           ChromaSampling s = ChromaSampling::k420) {
  return static_cast<uint64_t>(width) * height +
         2 * static_cast<uint64_t>(ChromaWidth(width, s)) * ChromaHeight(height, s);
}

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  ChromaOrder order = ChromaOrder::kUV;
  ChromaSampling sampling = ChromaSampling::k420;
  std::vector<uint8_t> y;   // height rows of width bytes
  std::vector<uint8_t> uv;  // chroma_rows() rows of chroma_row_bytes() bytes, pairs interleaved

  size_t chroma_row_bytes() const { return 2 * ChromaWidth(width, sampling); }
  size_t chroma_rows() const { return ChromaHeight(height, sampling); }

  // Sets the size, order and sampling and sizes both planes (contents
  // unspecified).
  void Resize(uint32_t w, uint32_t h, ChromaOrder o, ChromaSampling s = ChromaSampling::k420) {
    width = w;
    height = h;
    order = o;
    sampling = s;
    y.resize(static_cast<size_t>(w) * h);
    uv.resize(chroma_row_bytes() * chroma_rows());
  }
};

}  // namespace uvd

#endif  // UVD_CLI_FRAME_H_
