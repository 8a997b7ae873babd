// SPDX-License-Identifier: BSD-3-Clause
#include "yuv_convert.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "libyuv/convert.h"
#include "libyuv/convert_argb.h"
#include "libyuv/planar_functions.h"

namespace uvd {
namespace {

int HalfWidth(uint32_t width) { return static_cast<int>((width + 1) / 2); }
int HalfHeight(uint32_t height) { return static_cast<int>((height + 1) / 2); }

// A matrix's luma weights of R and B (G's is the rest).
struct LumaWeights {
  double kr, kb;
};
constexpr LumaWeights kBt601Weights{0.299, 0.114}, kBt709Weights{0.2126, 0.0722};

Frame RgbToFrameByFormula(const RgbImage& image, LumaWeights weights, bool full_range,
                          ChromaSampling sampling);
RgbImage FrameToRgbByFormula(const Frame& frame, LumaWeights weights, bool full_range);

}  // namespace

Frame RgbToFrame(const RgbImage& image, bool full_range, ChromaSampling sampling) {
  if (sampling != ChromaSampling::k420) {
    return RgbToFrameByFormula(image, kBt601Weights, full_range, sampling);
  }
  return RgbToFrame(image, full_range);
}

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
  if (frame.sampling != ChromaSampling::k420) {
    return FrameToRgbByFormula(frame, kBt601Weights, full_range);
  }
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

namespace {

// libyuv's 16-bit functions take planes of words, strides in words; the
// frames' words are little-endian, as the machine's.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "frames hold little-endian words");
const uint16_t* Words(const uint8_t* bytes) { return reinterpret_cast<const uint16_t*>(bytes); }
uint16_t* Words(uint8_t* bytes) { return reinterpret_cast<uint16_t*>(bytes); }

// The shift of libyuv's 16-bit merge and split: 16 - depth, none here.
constexpr int kWholeWords = 16;

}  // namespace

void InterleaveChroma(const uint8_t* first, const uint8_t* second, uint8_t* pairs, uint32_t width,
                      uint32_t height, ChromaSampling sampling, size_t sample_bytes) {
  const int cw = static_cast<int>(ChromaWidth(width, sampling));
  const int ch = static_cast<int>(ChromaHeight(height, sampling));
  if (cw == 0) return;
  if (sample_bytes == 1) {
    libyuv::MergeUVPlane(first, cw, second, cw, pairs, 2 * cw, cw, ch);
    return;
  }
  libyuv::MergeUVPlane_16(Words(first), cw, Words(second), cw, Words(pairs), 2 * cw, cw, ch,
                          kWholeWords);
}

void DeinterleaveChroma(const uint8_t* pairs, uint8_t* first, uint8_t* second, uint32_t width,
                        uint32_t height, ChromaSampling sampling, size_t sample_bytes) {
  const int cw = static_cast<int>(ChromaWidth(width, sampling));
  const int ch = static_cast<int>(ChromaHeight(height, sampling));
  if (cw == 0) return;
  if (sample_bytes == 1) {
    libyuv::SplitUVPlane(pairs, 2 * cw, first, cw, second, cw, cw, ch);
    return;
  }
  libyuv::SplitUVPlane_16(Words(pairs), 2 * cw, Words(first), cw, Words(second), cw, cw, ch,
                          kWholeWords);
}

void SwapChroma(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                ChromaSampling sampling, size_t sample_bytes) {
  const int cw = static_cast<int>(ChromaWidth(width, sampling));
  const int ch = static_cast<int>(ChromaHeight(height, sampling));
  if (cw == 0) return;
  if (sample_bytes == 1) {
    libyuv::SwapUVPlane(src, 2 * cw, dst, 2 * cw, cw, ch);
    return;
  }
  const size_t pairs = static_cast<size_t>(cw) * ch;
  const uint16_t* from = Words(src);
  uint16_t* to = Words(dst);
  for (size_t i = 0; i < pairs; ++i) {
    to[2 * i] = from[2 * i + 1];
    to[2 * i + 1] = from[2 * i];
  }
}

void SetChromaOrder(Frame* frame, ChromaOrder order) {
  if (frame->order == order) return;
  std::vector<uint8_t> swapped(frame->uv.size());
  SwapChroma(frame->uv.data(), swapped.data(), frame->width, frame->height, frame->sampling,
             frame->sample_bytes());
  frame->uv.swap(swapped);
  frame->order = order;
}

void SetChromaSampling(Frame* frame, ChromaSampling sampling) {
  const ChromaSampling from = frame->sampling;
  if (from == sampling) return;
  Frame out;
  out.Resize(frame->width, frame->height, frame->order, sampling, frame->bits);
  out.y = std::move(frame->y);
  const bool wide = frame->sample_bytes() == 2;
  const auto sample = [&](size_t i) -> unsigned {
    return wide ? Word(frame->uv.data(), i) : frame->uv[i];
  };
  const auto set = [&](size_t i, unsigned value) {
    if (wide) {
      SetWord(out.uv.data(), i, value);
    } else {
      out.uv[i] = static_cast<uint8_t>(value);
    }
  };
  const size_t out_samples = out.uv.size() / out.sample_bytes();
  if (from == ChromaSampling::kMono) {
    const unsigned neutral = 1u << (frame->bits - 1);
    for (size_t i = 0; i < out_samples; ++i) set(i, neutral);
  } else if (sampling != ChromaSampling::kMono) {
    const size_t tx = ShiftAcross(sampling), ty = ShiftDown(sampling);
    const size_t fx = ShiftAcross(from), fy = ShiftDown(from);
    const size_t w = frame->width, h = frame->height;
    // Samples (both channels) a chroma row holds.
    const size_t in_row = 2 * ChromaWidth(frame->width, from);
    const size_t out_row = 2 * ChromaWidth(frame->width, sampling);
    for (size_t cy = 0; cy < out.chroma_rows(); ++cy) {
      // The old chroma rows and columns under the pixels this sample covers.
      const size_t y0 = (cy << ty) >> fy, y1 = (std::min(h, (cy + 1) << ty) - 1) >> fy;
      for (size_t cx = 0; cx < out_row / 2; ++cx) {
        const size_t x0 = (cx << tx) >> fx, x1 = (std::min(w, (cx + 1) << tx) - 1) >> fx;
        for (size_t c = 0; c < 2; ++c) {
          unsigned sum = 0, count = 0;
          for (size_t y = y0; y <= y1; ++y) {
            for (size_t x = x0; x <= x1; ++x, ++count) sum += sample(y * in_row + 2 * x + c);
          }
          set(cy * out_row + 2 * cx + c, (sum + count / 2) / count);
        }
      }
    }
  }
  *frame = std::move(out);
}

namespace {

// Every sample of a plane at `from_bits` brought to `to_bits`.
void SetPlaneDepth(const std::vector<uint8_t>& in, uint32_t from_bits, uint32_t to_bits,
                   std::vector<uint8_t>* out) {
  const size_t samples = in.size() / SampleBytes(from_bits);
  out->resize(samples * SampleBytes(to_bits));
  const uint32_t to_max = (1u << to_bits) - 1;
  for (size_t i = 0; i < samples; ++i) {
    const uint32_t v = from_bits > kByteBits ? Word(in.data(), i) : in[i];
    uint32_t level;
    if (to_bits >= from_bits) {
      level = std::min(v << (to_bits - from_bits), to_max);
    } else {
      const uint32_t shift = from_bits - to_bits;
      level = std::min((v + (1u << (shift - 1))) >> shift, to_max);
    }
    if (to_bits > kByteBits) {
      SetWord(out->data(), i, level);
    } else {
      (*out)[i] = static_cast<uint8_t>(level);
    }
  }
}

}  // namespace

void SetBitDepth(Frame* frame, uint32_t bits) {
  if (frame->bits == bits) return;
  std::vector<uint8_t> y, uv;
  SetPlaneDepth(frame->y, frame->bits, bits, &y);
  SetPlaneDepth(frame->uv, frame->bits, bits, &uv);
  frame->y.swap(y);
  frame->uv.swap(uv);
  frame->bits = bits;
}

void ShiftWords(std::vector<uint8_t>* plane, int shift) {
  // libyuv's conversions between the low and the high end of words, on
  // rows of at most this many words (its widths are ints).
  constexpr size_t kRowWords = size_t{1} << 20;
  const size_t words = plane->size() / 2;
  uint16_t* data = Words(plane->data());
  for (size_t at = 0; at < words; at += kRowWords) {
    const int n = static_cast<int>(std::min(kRowWords, words - at));
    if (shift >= 0) {
      libyuv::ConvertToMSBPlane_16(data + at, n, data + at, n, n, 1, kWholeWords - shift);
    } else {
      libyuv::ConvertToLSBPlane_16(data + at, n, data + at, n, n, 1, kWholeWords + shift);
    }
  }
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

// The spans of limited range: luma 219 levels above 16, chroma 224 levels
// around 128.
constexpr double kLimitedLumaScale = 219.0 / 255.0, kLimitedChromaScale = 224.0 / 255.0;

// The conversions run in 16-bit fixed point: a coefficient c is
// round(c * 2^16), and a sum of products plus kHalf, shifted down by
// kFractionBits, is the rounded level.
constexpr int kFractionBits = 16;
constexpr int64_t kOne = int64_t{1} << kFractionBits, kHalf = kOne / 2;

int64_t Fixed(double c) { return std::llround(c * static_cast<double>(kOne)); }

// A fixed-point sum (kHalf added) as a level 0 to 255.
uint8_t LevelOf(int64_t sum) {
  return static_cast<uint8_t>(std::clamp<int64_t>(sum, 0, 256 * kOne - 1) >> kFractionBits);
}

// A sum of `count` pixels' fixed-point values (no kHalf) divided by the
// count, rounded, plus `offset` levels, as a level 0 to 255.
uint8_t MeanLevelOf(int64_t sum, int count, int offset) {
  const int64_t divisor = count * kOne;
  const int64_t rounded = (sum >= 0 ? sum + divisor / 2 : sum - divisor / 2) / divisor;
  return static_cast<uint8_t>(std::clamp<int64_t>(offset + rounded, 0, 255));
}

// Y, U and V as weighted sums of R, G and B (and an offset), in fixed point.
struct RgbToYuvCoefficients {
  int64_t y[3], u[3], v[3];
  int64_t y_offset;  // includes kHalf
};

RgbToYuvCoefficients ForwardCoefficients(LumaWeights k, bool full_range) {
  const double ys = full_range ? 1.0 : kLimitedLumaScale;
  const double cs = full_range ? 1.0 : kLimitedChromaScale;
  // U = (B - Y) / (2 (1 - Kb)) and V = (R - Y) / (2 (1 - Kr)), Y unscaled.
  const double ub = 2.0 * (1.0 - k.kb), vr = 2.0 * (1.0 - k.kr);
  RgbToYuvCoefficients c{};
  const double weights[3] = {k.kr, 1.0 - k.kr - k.kb, k.kb};
  for (int i = 0; i < 3; ++i) {
    c.y[i] = Fixed(ys * weights[i]);
    c.u[i] = Fixed(cs * ((i == 2 ? 1.0 : 0.0) - weights[i]) / ub);
    c.v[i] = Fixed(cs * ((i == 0 ? 1.0 : 0.0) - weights[i]) / vr);
  }
  c.y_offset = (full_range ? 0 : kLimitedBlack) * kOne + kHalf;
  return c;
}

// By the formulas (libyuv has no RGB to BT.709 conversion, nor an exact
// one to 4:4:4), with each chroma pair taken from the mean RGB of the
// block of pixels it covers (2 x 2 for 4:2:0, fewer at odd edges), as
// libyuv's BT.601 conversions take it.
Frame RgbToFrameByFormula(const RgbImage& image, LumaWeights weights, bool full_range,
                          ChromaSampling sampling) {
  Frame frame;
  frame.Resize(image.width, image.height, ChromaOrder::kUV, sampling);
  const RgbToYuvCoefficients c = ForwardCoefficients(weights, full_range);
  const size_t sx = ShiftAcross(sampling), sy = ShiftDown(sampling);
  const size_t w = image.width, h = image.height;
  for (size_t y = 0; y < h; ++y) {
    const uint8_t* rgb = &image.rgb[y * w * 3];
    uint8_t* luma = &frame.y[y * w];
    for (size_t x = 0; x < w; ++x, rgb += 3) {
      luma[x] = LevelOf(c.y[0] * rgb[0] + c.y[1] * rgb[1] + c.y[2] * rgb[2] + c.y_offset);
    }
  }
  const size_t row_bytes = frame.chroma_row_bytes();
  for (size_t cy = 0; cy < frame.chroma_rows(); ++cy) {
    for (size_t cx = 0; cx < row_bytes / 2; ++cx) {
      int64_t sum[3] = {0, 0, 0};
      int count = 0;
      for (size_t y = cy << sy; y < std::min(h, (cy + 1) << sy); ++y) {
        for (size_t x = cx << sx; x < std::min(w, (cx + 1) << sx); ++x, ++count) {
          for (int i = 0; i < 3; ++i) sum[i] += image.rgb[(y * w + x) * 3 + i];
        }
      }
      uint8_t* pair = &frame.uv[cy * row_bytes + 2 * cx];
      pair[0] =
          MeanLevelOf(c.u[0] * sum[0] + c.u[1] * sum[1] + c.u[2] * sum[2], count, kChromaMiddle);
      pair[1] =
          MeanLevelOf(c.v[0] * sum[0] + c.v[1] * sum[1] + c.v[2] * sum[2], count, kChromaMiddle);
    }
  }
  return frame;
}

// Back to RGB by the formulas (libyuv's BT.709 matrix holds the blue gain
// of 2 x (1 - Kb) = 1.86 in too few bits for saturated blues), each chroma
// pair spread over the pixels it covers; a monochrome frame's chroma is
// neutral.
RgbImage FrameToRgbByFormula(const Frame& frame, LumaWeights k, bool full_range) {
  RgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.rgb.resize(static_cast<size_t>(frame.width) * frame.height * 3);
  const double yg = full_range ? 1.0 : 1.0 / kLimitedLumaScale;
  const double cg = full_range ? 1.0 : 1.0 / kLimitedChromaScale;
  const int luma_black = full_range ? 0 : kLimitedBlack;
  // R = Y + 2 (1 - Kr) V, B = Y + 2 (1 - Kb) U, G = (Y - Kr R - Kb B) / Kg.
  const double vr = 2.0 * (1.0 - k.kr), ub = 2.0 * (1.0 - k.kb), kg = 1.0 - k.kr - k.kb;
  const int64_t ky = Fixed(yg), kvr = Fixed(cg * vr), kub = Fixed(cg * ub);
  const int64_t kvg = Fixed(cg * k.kr * vr / kg), kug = Fixed(cg * k.kb * ub / kg);
  const size_t first = frame.order == ChromaOrder::kUV ? 0 : 1;
  const size_t w = frame.width, row_bytes = frame.chroma_row_bytes();
  const size_t sx = ShiftAcross(frame.sampling), sy = ShiftDown(frame.sampling);
  const bool mono = frame.sampling == ChromaSampling::kMono;
  for (size_t y = 0; y < frame.height; ++y) {
    const uint8_t* luma = &frame.y[y * w];
    const uint8_t* pairs = mono ? nullptr : &frame.uv[(y >> sy) * row_bytes];
    uint8_t* out = &image.rgb[y * w * 3];
    for (size_t x = 0; x < w; ++x, out += 3) {
      const int64_t level = ky * (luma[x] - luma_black) + kHalf;
      const int u = mono ? 0 : pairs[2 * (x >> sx) + first] - kChromaMiddle;
      const int v = mono ? 0 : pairs[2 * (x >> sx) + 1 - first] - kChromaMiddle;
      out[0] = LevelOf(level + kvr * v);
      out[1] = LevelOf(level - kvg * v - kug * u);
      out[2] = LevelOf(level + kub * u);
    }
  }
  return image;
}

}  // namespace

Frame RgbToFrame(const RgbImage& image, YuvMatrix matrix, bool full_range) {
  return matrix == YuvMatrix::kBt709
             ? RgbToFrameByFormula(image, kBt709Weights, full_range, ChromaSampling::k420)
             : RgbToFrame(image, full_range);
}

RgbImage FrameToRgb(const Frame& frame, YuvMatrix matrix, bool full_range) {
  return matrix == YuvMatrix::kBt709 ? FrameToRgbByFormula(frame, kBt709Weights, full_range)
                                     : FrameToRgb(frame, full_range);
}

namespace {

// 16-bit levels: 8-bit ones shifted up by this many bits.
constexpr int kWideShift = 8;
constexpr uint32_t kWideMax = 65535;

// A fixed-point sum (kHalf added) as a 16-bit level.
uint32_t WideLevelOf(int64_t sum) {
  return static_cast<uint32_t>(std::clamp<int64_t>(sum, 0, (int64_t{kWideMax} + 1) * kOne - 1) >>
                               kFractionBits);
}

// The scales of limited range at 16 bits: 219 and 224 levels of 8 bits,
// shifted up, over the 65535 of full range.
double WideLumaScale(bool full_range) {
  return full_range ? 1.0 : static_cast<double>(kLumaSpan << kWideShift) / kWideMax;
}
double WideChromaScale(bool full_range) {
  return full_range ? 1.0 : static_cast<double>((2 * kChromaHalfSpan) << kWideShift) / kWideMax;
}

}  // namespace

Frame Rgb16ToFrame(const RgbImage& image, bool full_range, ChromaSampling sampling) {
  Frame frame;
  frame.Resize(image.width, image.height, ChromaOrder::kUV, ChromaSampling::k444, kMaxSampleBits);
  const LumaWeights k = kBt601Weights;
  const double ys = WideLumaScale(full_range), cs = WideChromaScale(full_range);
  const double ub = 2.0 * (1.0 - k.kb), vr = 2.0 * (1.0 - k.kr);
  const double weights[3] = {k.kr, 1.0 - k.kr - k.kb, k.kb};
  int64_t cy[3], cu[3], cv[3];
  for (int i = 0; i < 3; ++i) {
    cy[i] = Fixed(ys * weights[i]);
    cu[i] = Fixed(cs * ((i == 2 ? 1.0 : 0.0) - weights[i]) / ub);
    cv[i] = Fixed(cs * ((i == 0 ? 1.0 : 0.0) - weights[i]) / vr);
  }
  const int64_t y_offset = (full_range ? 0 : int64_t{kLimitedBlack} << kWideShift) * kOne + kHalf;
  const int64_t c_offset = (int64_t{kChromaMiddle} << kWideShift) * kOne + kHalf;
  const size_t pixels = static_cast<size_t>(image.width) * image.height;
  for (size_t i = 0; i < pixels; ++i) {
    const int64_t r = Word(image.rgb.data(), 3 * i), g = Word(image.rgb.data(), 3 * i + 1),
                  b = Word(image.rgb.data(), 3 * i + 2);
    SetWord(frame.y.data(), i, WideLevelOf(cy[0] * r + cy[1] * g + cy[2] * b + y_offset));
    SetWord(frame.uv.data(), 2 * i, WideLevelOf(cu[0] * r + cu[1] * g + cu[2] * b + c_offset));
    SetWord(frame.uv.data(), 2 * i + 1, WideLevelOf(cv[0] * r + cv[1] * g + cv[2] * b + c_offset));
  }
  SetChromaSampling(&frame, sampling);
  return frame;
}

RgbImage FrameToRgb16(const Frame& given, bool full_range) {
  Frame frame = given;
  SetBitDepth(&frame, kMaxSampleBits);
  SetChromaSampling(&frame, ChromaSampling::k444);
  SetChromaOrder(&frame, ChromaOrder::kUV);
  RgbImage image;
  image.width = frame.width;
  image.height = frame.height;
  image.bits = kMaxSampleBits;
  const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
  image.rgb.resize(pixels * 3 * 2);
  const LumaWeights k = kBt601Weights;
  const double yg = 1.0 / WideLumaScale(full_range), cg = 1.0 / WideChromaScale(full_range);
  const int64_t luma_black = full_range ? 0 : int64_t{kLimitedBlack} << kWideShift;
  const int64_t middle = int64_t{kChromaMiddle} << kWideShift;
  // R = Y + 2 (1 - Kr) V, B = Y + 2 (1 - Kb) U, G = (Y - Kr R - Kb B) / Kg.
  const double vr = 2.0 * (1.0 - k.kr), ub = 2.0 * (1.0 - k.kb), kg = 1.0 - k.kr - k.kb;
  const int64_t ky = Fixed(yg), kvr = Fixed(cg * vr), kub = Fixed(cg * ub);
  const int64_t kvg = Fixed(cg * k.kr * vr / kg), kug = Fixed(cg * k.kb * ub / kg);
  for (size_t i = 0; i < pixels; ++i) {
    const int64_t level = ky * (Word(frame.y.data(), i) - luma_black) + kHalf;
    const int64_t u = Word(frame.uv.data(), 2 * i) - middle;
    const int64_t v = Word(frame.uv.data(), 2 * i + 1) - middle;
    SetWord(image.rgb.data(), 3 * i, WideLevelOf(level + kvr * v));
    SetWord(image.rgb.data(), 3 * i + 1, WideLevelOf(level - kvg * v - kug * u));
    SetWord(image.rgb.data(), 3 * i + 2, WideLevelOf(level + kub * u));
  }
  return image;
}

uint32_t GreyOfLuma(const Frame& frame, size_t index, bool full_range) {
  if (frame.bits == kByteBits) {
    return full_range ? frame.y[index] : LumaToFullRange(frame.y[index]);
  }
  const uint32_t y = Word(frame.y.data(), index);
  if (full_range) return y;
  const int shift = static_cast<int>(frame.bits) - static_cast<int>(kByteBits);
  const int64_t black = int64_t{kLimitedBlack} << shift, white = int64_t{kLimitedWhite} << shift;
  const int64_t span = white - black, max = frame.max_level();
  const int64_t level = std::clamp<int64_t>(y, black, white) - black;
  return static_cast<uint32_t>((2 * level * max + span) / (2 * span));
}

}  // namespace uvd
