// SPDX-License-Identifier: BSD-3-Clause
// The chroma layouts the frame helper takes: how far each is subsampled
// from the luma, and whether its channels share a plane.
#ifndef UVDENOISE_SRC_FRAME_PIXEL_FORMAT_H_
#define UVDENOISE_SRC_FRAME_PIXEL_FORMAT_H_

#include <cstddef>
#include <cstdint>

#include "uv_denoise_frame.h"

namespace uvd {

struct PixelFormat {
  const char* name;
  // log2 of luma samples per chroma sample, across and down.
  uint8_t shift_x, shift_y;
  // U and V in planes of their own (else pairs interleaved in one plane).
  bool planar;
  // Bits of a sample, and how far above the low end of its 16-bit word a
  // sample of more than 8 bits lies (P01x keep theirs in the high bits).
  uint8_t bits = 8, word_shift = 0;

  size_t sample_bytes() const { return bits > 8 ? 2 : 1; }

  size_t chroma_width(uint32_t luma_width) const {
    return (static_cast<size_t>(luma_width) + ((1u << shift_x) - 1)) >> shift_x;
  }
  size_t chroma_height(uint32_t luma_height) const {
    return (static_cast<size_t>(luma_height) + ((1u << shift_y) - 1)) >> shift_y;
  }
};

// In the order of uv_frame_format.
inline constexpr PixelFormat kPixelFormats[] = {
    {"nv12", 1, 1, false},        {"nv21", 1, 1, false},        {"i420", 1, 1, true},
    {"yv12", 1, 1, true},         {"nv16", 1, 0, false},        {"nv61", 1, 0, false},
    {"i422", 1, 0, true},         {"nv24", 0, 0, false},        {"nv42", 0, 0, false},
    {"i444", 0, 0, true},         {"p010", 1, 1, false, 10, 6}, {"p012", 1, 1, false, 12, 4},
    {"p016", 1, 1, false, 16, 0}, {"i010", 1, 1, true, 10, 0},  {"i210", 1, 0, true, 10, 0},
    {"i410", 0, 0, true, 10, 0},  {"i416", 0, 0, true, 16, 0},
};
static_assert(sizeof kPixelFormats / sizeof kPixelFormats[0] == UV_FRAME_FORMAT_COUNT,
              "kPixelFormats lists every uv_frame_format");

inline const PixelFormat* find_pixel_format(uint32_t format) {
  return format < UV_FRAME_FORMAT_COUNT ? &kPixelFormats[format] : nullptr;
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_FRAME_PIXEL_FORMAT_H_
