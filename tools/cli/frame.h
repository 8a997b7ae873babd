// SPDX-License-Identifier: BSD-3-Clause
// One frame as the tool carries it between reading, filtering and writing:
// a luma plane and an interleaved chroma plane (4:2:0, 4:2:2 or 4:4:4, or
// none for a monochrome frame), both packed (stride = row bytes). Samples
// are bytes at 8 bits; deeper frames (10 to 16 bits) hold 16-bit
// little-endian words with the value in their low bits, whatever end the
// file they came from put it in.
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

// Bits per sample of an 8-bit frame, and the most a frame holds.
constexpr uint32_t kByteBits = 8;
constexpr uint32_t kMaxSampleBits = 16;

// Bytes that hold one sample of the given depth: 1 at 8 bits, else 2.
inline size_t SampleBytes(uint32_t bits) { return bits > kByteBits ? 2 : 1; }

// Bytes of one frame (luma plane and both chroma channels).
inline uint64_t FrameBytes(uint32_t width, uint32_t height, ChromaSampling s = ChromaSampling::k420,
                           uint32_t bits = kByteBits) {
  return (static_cast<uint64_t>(width) * height +
          2 * static_cast<uint64_t>(ChromaWidth(width, s)) * ChromaHeight(height, s)) *
         SampleBytes(bits);
}

struct Frame {
  uint32_t width = 0;
  uint32_t height = 0;
  ChromaOrder order = ChromaOrder::kUV;
  ChromaSampling sampling = ChromaSampling::k420;
  uint32_t bits = kByteBits;  // bits per sample, 8 to 16
  std::vector<uint8_t> y;     // height rows of luma_row_bytes() bytes
  std::vector<uint8_t> uv;    // chroma_rows() rows of chroma_row_bytes() bytes, pairs interleaved

  size_t sample_bytes() const { return SampleBytes(bits); }
  size_t luma_row_bytes() const { return static_cast<size_t>(width) * sample_bytes(); }
  size_t chroma_row_bytes() const { return 2 * ChromaWidth(width, sampling) * sample_bytes(); }
  size_t chroma_rows() const { return ChromaHeight(height, sampling); }
  // Largest sample value: 255 at 8 bits, 1023 at 10.
  uint32_t max_level() const { return (1u << bits) - 1; }

  // Sets the size, order, sampling and depth and sizes both planes
  // (contents unspecified).
  void Resize(uint32_t w, uint32_t h, ChromaOrder o, ChromaSampling s = ChromaSampling::k420,
              uint32_t b = kByteBits) {
    width = w;
    height = h;
    order = o;
    sampling = s;
    bits = b;
    y.resize(static_cast<size_t>(h) * luma_row_bytes());
    uv.resize(chroma_row_bytes() * chroma_rows());
  }
};

// A sample of a frame deeper than 8 bits, the `index`th 16-bit word of a
// plane, and the same word written.
inline uint16_t Word(const uint8_t* plane, size_t index) {
  return static_cast<uint16_t>(plane[2 * index] | (plane[2 * index + 1] << 8));
}
inline void SetWord(uint8_t* plane, size_t index, uint32_t value) {
  plane[2 * index] = static_cast<uint8_t>(value);
  plane[2 * index + 1] = static_cast<uint8_t>(value >> 8);
}

}  // namespace uvd

#endif  // UVD_CLI_FRAME_H_
