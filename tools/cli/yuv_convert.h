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

// An RGB image: R, G, B per pixel, rows packed; a byte each at 8 bits, a
// 16-bit little-endian word each at 16 (a 16-bit PNG).
struct RgbImage {
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<uint8_t> rgb;
  uint32_t bits = kByteBits;  // 8 or 16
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
// planes (ChromaWidth x ChromaHeight samples of sample_bytes each) to
// interleaved pairs (first, second), and back. Nothing for a monochrome
// frame.
void InterleaveChroma(const uint8_t* first, const uint8_t* second, uint8_t* pairs, uint32_t width,
                      uint32_t height, ChromaSampling sampling = ChromaSampling::k420,
                      size_t sample_bytes = 1);
void DeinterleaveChroma(const uint8_t* pairs, uint8_t* first, uint8_t* second, uint32_t width,
                        uint32_t height, ChromaSampling sampling = ChromaSampling::k420,
                        size_t sample_bytes = 1);

// Swaps the two samples of every chroma pair (NV12 <-> NV21).
void SwapChroma(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                ChromaSampling sampling = ChromaSampling::k420, size_t sample_bytes = 1);

// Brings the frame to another depth (8 to 16 bits): deeper by shifting
// each sample up, shallower by rounding it to the nearest level of the new
// depth (clamped to its largest).
void SetBitDepth(Frame* frame, uint32_t bits);

// Shifts every 16-bit word of a plane by `shift` bits: up (towards the
// word's high end) for a positive shift, down for a negative one.
void ShiftWords(std::vector<uint8_t>* plane, int shift);

// A 16-bit RGB image to a frame of 16 bits at the given sampling (BT.601,
// by the formulas, in full or limited range scaled from 8 bits), and any
// frame to a 16-bit RGB image (the frame brought to 16 bits first).
Frame Rgb16ToFrame(const RgbImage& image, bool full_range, ChromaSampling sampling);
RgbImage FrameToRgb16(const Frame& frame, bool full_range);

// The frame's luma as grey of full range at its own depth: as it is in
// full range, stretched from limited range (16 to 235 at 8 bits, shifted
// up for deeper frames) otherwise.
uint32_t GreyOfLuma(const Frame& frame, size_t index, bool full_range);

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
