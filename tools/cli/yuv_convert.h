// SPDX-License-Identifier: BSD-3-Clause
// Colour conversions between RGB images and NV12/NV21 frames, and between
// planar and interleaved chroma, all through libyuv. BT.601 in limited
// (video) range by default, or full (JPEG) range.
#ifndef UVD_CLI_YUV_CONVERT_H_
#define UVD_CLI_YUV_CONVERT_H_

#include <cstdint>
#include <vector>

#include "frame.h"

namespace uvd {

// An 8-bit RGB image: R, G, B bytes per pixel, rows packed.
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
};

// RGB to an NV12 frame (any size of at least one pixel).
Frame RgbToFrame(const RgbImage& image, bool full_range);

// An NV12 or NV21 frame to RGB.
RgbImage FrameToRgb(const Frame& frame, bool full_range);

// Chroma of a frame of the given luma size: separate U and V planes of
// (width + 1) / 2 x (height + 1) / 2 to interleaved pairs (first, second),
// and back.
void InterleaveChroma(const uint8_t* first, const uint8_t* second, uint8_t* pairs, uint32_t width,
                      uint32_t height);
void DeinterleaveChroma(const uint8_t* pairs, uint8_t* first, uint8_t* second, uint32_t width,
                        uint32_t height);

// Swaps the two bytes of every chroma pair (NV12 <-> NV21).
void SwapChroma(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height);

// Converts a frame's samples from limited (video) range to full (JPEG)
// range when `to_full_range`, else the other way: BT.601's luma 16..235 and
// chroma 16..240 against 0..255 for both, rounded to nearest (samples
// outside the limited range are clamped to it first).
void ConvertRange(Frame* frame, bool to_full_range);
// One limited-range luma sample in full range, as ConvertRange converts it.
uint8_t LumaToFullRange(uint8_t y);

// Puts the frame's chroma in the given order.
void SetChromaOrder(Frame* frame, ChromaOrder order);

// The colour matrix of a conversion. RgbToFrame and FrameToRgb above are
// BT.601; these take either, in limited or full range.
enum class YuvMatrix { kBt601, kBt709 };
Frame RgbToFrame(const RgbImage& image, YuvMatrix matrix, bool full_range);
RgbImage FrameToRgb(const Frame& frame, YuvMatrix matrix, bool full_range);

}  // namespace uvd

#endif  // UVD_CLI_YUV_CONVERT_H_
