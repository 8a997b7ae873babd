#include "yuv_convert.h"

#include <algorithm>
#include <cmath>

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

namespace {

// BT.709's luma weights of R and B (G's is the rest), and the spans of
// limited range: luma 219 levels above 16, chroma 224 levels around 128.
constexpr double kBt709Kr = 0.2126, kBt709Kb = 0.0722;
constexpr double kLimitedLumaScale = 219.0 / 255.0, kLimitedChromaScale = 224.0 / 255.0;

uint8_t RoundedLevel(double level) {
  return static_cast<uint8_t>(std::clamp(std::lround(level), 0L, 255L));
}

// BT.709 luma of one pixel, before the range's offset and scale.
double Bt709Luma(double r, double g, double b) {
  return kBt709Kr * r + (1.0 - kBt709Kr - kBt709Kb) * g + kBt709Kb * b;
}

// libyuv has no RGB to BT.709 conversion: the formulas, with each chroma
// pair taken from the mean RGB of its 2 x 2 block (fewer pixels at odd
// edges), as libyuv's BT.601 conversions take it.
Frame RgbToBt709Frame(const RgbImage& image, bool full_range) {
  Frame frame;
  frame.Resize(image.width, image.height, ChromaOrder::kUV);
  const double luma_scale = full_range ? 1.0 : kLimitedLumaScale;
  const double luma_offset = full_range ? 0.0 : kLimitedBlack;
  const double chroma_scale = full_range ? 1.0 : kLimitedChromaScale;
  const size_t w = image.width, h = image.height;
  const auto pixel = [&](size_t x, size_t y) { return &image.rgb[(y * w + x) * 3]; };
  for (size_t y = 0; y < h; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* p = pixel(x, y);
      frame.y[y * w + x] = RoundedLevel(luma_offset + luma_scale * Bt709Luma(p[0], p[1], p[2]));
    }
  }
  const size_t row_bytes = frame.chroma_row_bytes();
  for (size_t cy = 0; cy < frame.chroma_rows(); ++cy) {
    for (size_t cx = 0; cx < row_bytes / 2; ++cx) {
      double sum[3] = {0, 0, 0};
      int count = 0;
      for (size_t y = 2 * cy; y < std::min(h, 2 * cy + 2); ++y) {
        for (size_t x = 2 * cx; x < std::min(w, 2 * cx + 2); ++x, ++count) {
          for (int c = 0; c < 3; ++c) sum[c] += pixel(x, y)[c];
        }
      }
      const double r = sum[0] / count, g = sum[1] / count, b = sum[2] / count;
      const double luma = Bt709Luma(r, g, b);
      uint8_t* pair = &frame.uv[cy * row_bytes + 2 * cx];
      pair[0] = RoundedLevel(kChromaMiddle + chroma_scale * (b - luma) / (2.0 * (1.0 - kBt709Kb)));
      pair[1] = RoundedLevel(kChromaMiddle + chroma_scale * (r - luma) / (2.0 * (1.0 - kBt709Kr)));
    }
  }
  return frame;
}

// BT.709 back to RGB by the formulas (libyuv's BT.709 matrix holds the
// blue gain of 2 x (1 - Kb) = 1.86 in too few bits for saturated blues),
// each chroma pair spread over its 2 x 2 block.
RgbImage Bt709FrameToRgb(const Frame& frame, bool full_range) {
  RgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  const double luma_gain = full_range ? 1.0 : 1.0 / kLimitedLumaScale;
  const double luma_offset = full_range ? 0.0 : kLimitedBlack;
  const double chroma_gain = full_range ? 1.0 : 1.0 / kLimitedChromaScale;
  const size_t first = frame.order == ChromaOrder::kUV ? 0 : 1;
  const double kg = 1.0 - kBt709Kr - kBt709Kb;
  const size_t w = frame.width, row_bytes = frame.chroma_row_bytes();
  for (size_t y = 0; y < frame.height; ++y) {
    for (size_t x = 0; x < w; ++x) {
      const uint8_t* pair = &frame.uv[(y / 2) * row_bytes + 2 * (x / 2)];
      const double luma = luma_gain * (frame.y[y * w + x] - luma_offset);
      const double cb = chroma_gain * (pair[first] - kChromaMiddle);
      const double cr = chroma_gain * (pair[1 - first] - kChromaMiddle);
      const double r = luma + 2.0 * (1.0 - kBt709Kr) * cr;
      const double b = luma + 2.0 * (1.0 - kBt709Kb) * cb;
      const double g = (luma - kBt709Kr * r - kBt709Kb * b) / kg;
      uint8_t* out = &image.rgb[(y * w + x) * 3];
      out[0] = RoundedLevel(r);
      out[1] = RoundedLevel(g);
      out[2] = RoundedLevel(b);
    }
  }
  return image;
}

}  // namespace

Frame RgbToFrame(const RgbImage& image, YuvMatrix matrix, bool full_range) {
  return matrix == YuvMatrix::kBt709 ? RgbToBt709Frame(image, full_range)
                                     : RgbToFrame(image, full_range);
}

RgbImage FrameToRgb(const Frame& frame, YuvMatrix matrix, bool full_range) {
  return matrix == YuvMatrix::kBt709 ? Bt709FrameToRgb(frame, full_range)
                                     : FrameToRgb(frame, full_range);
}

}  // namespace uvd
