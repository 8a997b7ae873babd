// SPDX-License-Identifier: BSD-3-Clause
// Colour conversions between RGB images and frames, and between planar and
// interleaved chroma, through libyuv where it converts exactly enough. BT.601 in limited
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
// RGB to a frame of the given chroma sampling (4:2:0, 4:2:2 or 4:4:4); 4:2:0
// as above, the others by the BT.601 formulas in 16-bit fixed point, each
// chroma sample from the mean RGB of the pixels it covers.
Frame RgbToFrame(const RgbImage& image, bool full_range, ChromaSampling sampling);

// A frame of any sampling and order to RGB (4:2:0 through libyuv, the
// others by the formulas; a monochrome frame is grey).
RgbImage FrameToRgb(const Frame& frame, bool full_range);

// Chroma of a frame of the given luma size and sampling: separate U and V
// planes (ChromaWidth x ChromaHeight) to interleaved pairs (first, second),
// and back. Nothing for a monochrome frame.
void InterleaveChroma(const uint8_t* first, const uint8_t* second, uint8_t* pairs, uint32_t width,
                      uint32_t height, ChromaSampling sampling = ChromaSampling::k420);
void DeinterleaveChroma(const uint8_t* pairs, uint8_t* first, uint8_t* second, uint32_t width,
                        uint32_t height, ChromaSampling sampling = ChromaSampling::k420);

// Swaps the two bytes of every chroma pair (NV12 <-> NV21).
void SwapChroma(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                ChromaSampling sampling = ChromaSampling::k420);

// Converts a frame's samples from limited (video) range to full (JPEG)
// range when `to_full_range`, else the other way: BT.601's luma 16..235 and
// chroma 16..240 against 0..255 for both, rounded to nearest (samples
// outside the limited range are clamped to it first).
void ConvertRange(Frame* frame, bool to_full_range);
// One limited-range luma sample in full range, as ConvertRange converts it.
uint8_t LumaToFullRange(uint8_t y);

// Puts the frame's chroma in the given order.
void SetChromaOrder(Frame* frame, ChromaOrder order);

// Brings the frame's chroma to the given sampling: each new chroma sample
// is the rounded mean of the old ones over the pixels it covers (one of
// them, repeated, where the new sampling is finer); a monochrome frame's
// chroma becomes neutral (128), and a frame made monochrome drops its
// chroma.
void SetChromaSampling(Frame* frame, ChromaSampling sampling);

// The colour matrix of a conversion. RgbToFrame and FrameToRgb above are
// BT.601; these take either, in limited or full range.
enum class YuvMatrix { kBt601, kBt709 };
Frame RgbToFrame(const RgbImage& image, YuvMatrix matrix, bool full_range);
RgbImage FrameToRgb(const Frame& frame, YuvMatrix matrix, bool full_range);

}  // namespace uvd

#endif  // UVD_CLI_YUV_CONVERT_H_
