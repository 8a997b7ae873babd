// SPDX-License-Identifier: BSD-3-Clause
#include "text_picture.h"

#include <array>
#include <cmath>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>

namespace uvq {
namespace {

// Builds a synthetic picture of coloured text and strokes on grey and scores how much of that
// colour a filter's chroma output keeps. Drawing fills an RGB canvas and a same-sized pixel mask
// with identical shapes, and the mask is then reduced to one label per 2x2 block. Scoring walks
// those labels in row order beside the interleaved chroma of the clean frame and of the output, so
// all three must share the same chroma geometry.
constexpr int kWidth = 1024, kHeight = 768;
constexpr int kBands = 6, kBandHeight = kHeight / kBands;
constexpr double kGrey = 128;
// Chroma amplitudes in full-range BT.601 levels: every colour stays inside
// 0..255 at the grey's luma.
constexpr double kStrongAmplitude = 48, kFaintAmplitude = 20;
constexpr double kHueStepDegrees = 360.0 / kBands;
// Stroke widths in chroma samples, two pixels each.
constexpr int kStrokeWidths[] = {1, 2, 3};
// Text positions whose clean colour is this close to the background carry
// no contrast to keep (none should; clipping could make one).
constexpr double kMinContrast = 1;

// The colour of full-range BT.601 luma kGrey and chroma (cb, cr).
cv::Scalar EqualLumaColour(double cb, double cr) {
  // For example cb 48, cr 0 gives (128, 111, 213), whose luma is about 127.7: the rounding is what
  // moves it off 128.
  const double r = kGrey + 1.402 * cr;
  const double g = kGrey - 0.344136 * cb - 0.714136 * cr;
  const double b = kGrey + 1.772 * cb;
  return cv::Scalar(std::round(r), std::round(g), std::round(b));
}

// Draws one band's text and strokes in `colour` on `canvas` (RGB) and in
// 255 on `mask`: text of stroke widths 1, 2 and 3 chroma samples, then
// vertical, horizontal and slanted strokes of each width. Rectangles start
// on even pixels, so that they cover whole 2x2 blocks.
void DrawBand(int band, const cv::Scalar& colour, cv::Mat* canvas, cv::Mat* mask) {
  const int top = band * kBandHeight;
  // Each shape goes through this helper, so the mask marks exactly the pixels that were coloured.
  const auto both = [&](const auto& draw) {
    draw(*canvas, colour);
    draw(*mask, cv::Scalar(255));
  };
  const std::string words = "Hue " + std::to_string(band) + " text";
  for (int i = 0; i < 3; ++i) {
    const int width = kStrokeWidths[i];
    both([&](cv::Mat& m, const cv::Scalar& c) {
      // LINE_8 draws without antialiasing; blended edge pixels would have colours between the text
      // and the grey, yet count as fully set in the mask.
      cv::putText(m, words, cv::Point(16 + 340 * i, top + 44), cv::FONT_HERSHEY_SIMPLEX,
                  0.8 + 0.3 * i, c, 2 * width, cv::LINE_8);
    });
  }
  for (int i = 0; i < 3; ++i) {
    const int width = 2 * kStrokeWidths[i];
    for (int bar = 0; bar < 3; ++bar) {
      // Even start, even width and a gap of 12 keep each bar on block boundaries: i = 1, bar = 2
      // gives 136 + 2 * 16 = 168.
      const int x = 16 + 120 * i + bar * (width + 12);
      both([&](cv::Mat& m, const cv::Scalar& c) {
        cv::rectangle(m, cv::Rect(x, top + 64, width, 56), c, cv::FILLED);
      });
    }
    const int y = top + 66 + 18 * i;
    both([&](cv::Mat& m, const cv::Scalar& c) {
      cv::rectangle(m, cv::Rect(400, y, 300, width), c, cv::FILLED);
    });
    const int x = 740 + 90 * i;
    both([&](cv::Mat& m, const cv::Scalar& c) {
      cv::line(m, cv::Point(x, top + 120), cv::Point(x + 60, top + 64), c, width, cv::LINE_8);
    });
  }
}

// Labels each 2x2 block by how many of its pixels are set: 0 of 4 is background, 4 of 4 text, 3 of
// 4 mixed. Odd sizes round up, and a block cut by the edge is judged on the pixels it has.
std::vector<TextMask> ChromaMask(const cv::Mat& mask) {
  const int rows = (mask.rows + 1) / 2, cols = (mask.cols + 1) / 2;
  std::vector<TextMask> out(static_cast<size_t>(rows) * cols);
  for (int r = 0; r < rows; ++r) {
    for (int c = 0; c < cols; ++c) {
      int set = 0, count = 0;
      for (int dy = 0; dy < 2 && 2 * r + dy < mask.rows; ++dy) {
        for (int dx = 0; dx < 2 && 2 * c + dx < mask.cols; ++dx) {
          set += mask.at<uint8_t>(2 * r + dy, 2 * c + dx) != 0;
          ++count;
        }
      }
      out[static_cast<size_t>(r) * cols + c] = set == 0       ? TextMask::kBackground
                                               : set == count ? TextMask::kText
                                                              : TextMask::kMixed;
    }
  }
  return out;
}

using Chroma = std::array<double, 2>;

// Mean of both chroma channels over the background labels. The mask needs at least one of these,
// as their count is the divisor.
Chroma MeanBackground(const TextPicture& picture, const uint8_t* uv) {
  Chroma sum{};
  size_t count = 0;
  for (size_t i = 0; i < picture.mask.size(); ++i) {
    if (picture.mask[i] != TextMask::kBackground) continue;
    sum[0] += uv[2 * i];
    sum[1] += uv[2 * i + 1];
    ++count;
  }
  return {sum[0] / static_cast<double>(count), sum[1] / static_cast<double>(count)};
}

}  // namespace

TextPicture MakeTextPicture() {
  cv::Mat canvas(kHeight, kWidth, CV_8UC3, cv::Scalar(kGrey, kGrey, kGrey));
  cv::Mat mask(kHeight, kWidth, CV_8UC1, cv::Scalar(0));
  for (int band = 0; band < kBands; ++band) {
    // The angle turns in the (cb, cr) plane: band 1 is faint at 60 degrees, so cb is 10 and cr
    // about 17.3.
    const double angle = band * kHueStepDegrees * M_PI / 180;
    const double amplitude = band % 2 == 0 ? kStrongAmplitude : kFaintAmplitude;
    DrawBand(band, EqualLumaColour(amplitude * std::cos(angle), amplitude * std::sin(angle)),
             &canvas, &mask);
  }
  TextPicture picture;
  picture.rgb.width = kWidth;
  picture.rgb.height = kHeight;
  // A freshly allocated Mat has no row padding, so its pixels can be copied as one run.
  picture.rgb.rgb.assign(canvas.data, canvas.data + canvas.total() * canvas.elemSize());
  picture.mask = ChromaMask(mask);
  return picture;
}

TextScores ScoreText(const TextPicture& picture, const uvd::Frame& clean, const uint8_t* uv) {
  // Each picture is measured from its own background mean, so a uniform chroma shift in the output
  // does not change the contrast.
  const Chroma clean_background = MeanBackground(picture, clean.uv.data());
  const Chroma out_background = MeanBackground(picture, uv);
  double clean_contrast = 0, kept_contrast = 0, squared_error = 0;
  size_t background = 0;
  for (size_t i = 0; i < picture.mask.size(); ++i) {
    const Chroma c = {static_cast<double>(clean.uv[2 * i]),
                      static_cast<double>(clean.uv[2 * i + 1])};
    const Chroma o = {static_cast<double>(uv[2 * i]), static_cast<double>(uv[2 * i + 1])};
    if (picture.mask[i] == TextMask::kBackground) {
      squared_error += (o[0] - c[0]) * (o[0] - c[0]) + (o[1] - c[1]) * (o[1] - c[1]);
      ++background;
      continue;
    }
    if (picture.mask[i] != TextMask::kText) continue;
    const Chroma d = {c[0] - clean_background[0], c[1] - clean_background[1]};
    const double length = std::hypot(d[0], d[1]);
    // Skipping before both sums keeps the ratio consistent and avoids dividing by a zero length.
    if (length < kMinContrast) continue;
    clean_contrast += length;
    // Projects the output's offset onto the clean direction: clean (48, 0) and output (24, 10) add
    // 48 and 24, half the contrast kept.
    kept_contrast +=
        ((o[0] - out_background[0]) * d[0] + (o[1] - out_background[1]) * d[1]) / length;
  }
  TextScores scores;
  scores.contrast_kept = clean_contrast > 0 ? kept_contrast / clean_contrast : 0;
  // Two channels were summed per position, hence twice the count.
  const double mse = squared_error / static_cast<double>(2 * background);
  scores.background_psnr = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 128;
  return scores;
}

}  // namespace uvq
