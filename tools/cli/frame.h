// SPDX-License-Identifier: BSD-3-Clause
// One semi-planar 4:2:0 frame as the tool carries it between reading,
// filtering and writing: a luma plane and an interleaved chroma plane, both
// packed (stride = row bytes).
#ifndef UVD_CLI_FRAME_H_
#define UVD_CLI_FRAME_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace uvd {

// Byte order of the chroma pairs: NV12 is U,V and NV21 is V,U.
enum class ChromaOrder { kUV, kVU };

// Chroma geometry for a luma size: (height + 1) / 2 rows of
// 2 * ((width + 1) / 2) bytes.
inline size_t ChromaRowBytes(uint32_t width) { return 2 * ((static_cast<size_t>(width) + 1) / 2); }
inline size_t ChromaRows(uint32_t height) { return (static_cast<size_t>(height) + 1) / 2; }

// Bytes of one NV12/NV21 frame (luma plane and chroma plane).
inline uint64_t FrameBytes(uint32_t width, uint32_t height) {
  return static_cast<uint64_t>(width) * height +
         static_cast<uint64_t>(ChromaRowBytes(width)) * ChromaRows(height);
}

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  ChromaOrder order = ChromaOrder::kUV;
  std::vector<uint8_t> y;   // height rows of width bytes
  std::vector<uint8_t> uv;  // ChromaRows(height) rows of ChromaRowBytes(width) bytes

  size_t chroma_row_bytes() const { return ChromaRowBytes(width); }
  size_t chroma_rows() const { return ChromaRows(height); }

  // Sets the size and order and sizes both planes (contents unspecified).
  void Resize(uint32_t w, uint32_t h, ChromaOrder o) {
    width = w;
    height = h;
    order = o;
    y.resize(static_cast<size_t>(w) * h);
    uv.resize(ChromaRowBytes(w) * ChromaRows(h));
  }
};

}  // namespace uvd

#endif  // UVD_CLI_FRAME_H_
