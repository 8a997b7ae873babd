#include "yuv_convert.h"

#include <algorithm>

#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/planar_functions.h"

namespace uvd {
namespace {

int HalfWidth(uint32_t width) { return static_cast<int>((width + 1) / 2); }
int HalfHeight(uint32_t height) { return static_cast<int>((height + 1) / 2); }

}  // namespace

Frame RgbToFrame(const RgbImage& image, bool full_range) {
  Frame frame;
  frame.Resize(image.width, image.height, ChromaOrder::kUV);
  const int w = static_cast<int>(image.width);
  const int h = static_cast<int>(image.height);
  const int cw = HalfWidth(image.width);
  const size_t plane = static_cast<size_t>(cw) * HalfHeight(image.height);
  std::vector<uint8_t> u(plane), v(plane);
  const auto convert = full_range ? libyuv::RAWToJ420 : libyuv::RAWToI420;
  convert(image.rgb.data(), w * 3, frame.y.data(), w, u.data(), cw, v.data(), cw, w, h);
  InterleaveChroma(u.data(), v.data(), frame.uv.data(), image.width, image.height);
  return frame;
}

RgbImage FrameToRgb(const Frame& frame, bool full_range) {
  RgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  const int w = static_cast<int>(frame.width);
  const int h = static_cast<int>(frame.height);
  const int uv_stride = static_cast<int>(frame.chroma_row_bytes());
  // RAW is R, G, B in memory. NV12 to RAW is NV21 to RGB24 with the
  // mirrored matrix (libyuv's NV12ToRAWMatrix macro), and likewise for NV21.
  const libyuv::YuvConstants* matrix =
      full_range ? &libyuv::kYvuJPEGConstants : &libyuv::kYvuI601Constants;
  const auto convert =
      frame.order == ChromaOrder::kUV ? libyuv::NV21ToRGB24Matrix : libyuv::NV12ToRGB24Matrix;
  convert(frame.y.data(), w, frame.uv.data(), uv_stride, image.rgb.data(), w * 3, matrix, w, h);
  return image;
}

void InterleaveChroma(const uint8_t* first, const uint8_t* second, uint8_t* pairs, uint32_t width,
                      uint32_t height) {
  const int cw = HalfWidth(width);
  libyuv::MergeUVPlane(first, cw, second, cw, pairs, 2 * cw, cw, HalfHeight(height));
}

void DeinterleaveChroma(const uint8_t* pairs, uint8_t* first, uint8_t* second, uint32_t width,
                        uint32_t height) {
  const int cw = HalfWidth(width);
  libyuv::SplitUVPlane(pairs, 2 * cw, first, cw, second, cw, cw, HalfHeight(height));
}

void SwapChroma(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height) {
  const int cw = HalfWidth(width);
  libyuv::SwapUVPlane(src, 2 * cw, dst, 2 * cw, cw, HalfHeight(height));
}

void SetChromaOrder(Frame* frame, ChromaOrder order) {
  if (frame->order == order) return;
  std::vector<uint8_t> swapped(frame->uv.size());
  SwapChroma(frame->uv.data(), swapped.data(), frame->width, frame->height);
  frame->uv.swap(swapped);
  frame->order = order;
}

namespace {

// Limited range: luma 16..235, chroma 128 -112..+112; full range 0..255 and
// 128 -128..+127 (clamped). Integer arithmetic with rounding to nearest,
// halves away from the middle: (2 * a * num + sign * den) / (2 * den), which
// truncates towards zero.
constexpr int kLimitedBlack = 16, kLimitedWhite = 235, kLumaSpan = kLimitedWhite - kLimitedBlack;
constexpr int kChromaMiddle = 128, kChromaHalfSpan = 112, kFullHalfSpan = 255;

int RoundedRatio(int value, int num, int den) {
  const int sign = value < 0 ? -1 : 1;
  return (2 * value * num + sign * den) / (2 * den);
}

uint8_t LumaToLimited(uint8_t y) {
  return static_cast<uint8_t>(kLimitedBlack + RoundedRatio(y, kLumaSpan, 255));
}

// A chroma half span of 112 stretched to 127.5 (255 / 2): num / den = 255 / 224.
uint8_t ChromaToFull(uint8_t c) {
  const int offset = std::clamp<int>(c - kChromaMiddle, -kChromaHalfSpan, kChromaHalfSpan);
  return static_cast<uint8_t>(
      std::clamp(kChromaMiddle + RoundedRatio(offset, kFullHalfSpan, 2 * kChromaHalfSpan), 0, 255));
}

uint8_t ChromaToLimited(uint8_t c) {
  return static_cast<uint8_t>(kChromaMiddle +
                              RoundedRatio(c - kChromaMiddle, 2 * kChromaHalfSpan, kFullHalfSpan));
}

}  // namespace

uint8_t LumaToFullRange(uint8_t y) {
  const int level = std::clamp<int>(y, kLimitedBlack, kLimitedWhite) - kLimitedBlack;
  return static_cast<uint8_t>(RoundedRatio(level, 255, kLumaSpan));
}

void ConvertRange(Frame* frame, bool to_full_range) {
  for (uint8_t& y : frame->y) y = to_full_range ? LumaToFullRange(y) : LumaToLimited(y);
  for (uint8_t& c : frame->uv) c = to_full_range ? ChromaToFull(c) : ChromaToLimited(c);
}

}  // namespace uvd
