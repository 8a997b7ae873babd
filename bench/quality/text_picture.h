// SPDX-License-Identifier: BSD-3-Clause
// A synthetic picture where the luma shows nothing: coloured text and
// strokes on a grey background, every colour of the grey's BT.601 luma.
// A filter led by the luma alone sees a flat picture there and may smooth
// the colour away; the measures below say how much of it survives.
#ifndef UVDENOISE_BENCH_QUALITY_TEXT_PICTURE_H_
#define UVDENOISE_BENCH_QUALITY_TEXT_PICTURE_H_

#include <cstdint>
#include <vector>

#include "frame.h"
#include "yuv_convert.h"

namespace uvq {

// What one chroma position of the picture is: its 2x2 block of pixels all
// background, all text or strokes, or some of each (left out of the
// measures).
enum class TextMask : uint8_t { kBackground, kText, kMixed };

struct TextPicture {
  uvd::RgbImage rgb;
  std::vector<TextMask> mask;  // per chroma position, rows of (width + 1) / 2
};

// The picture: a grey of 128 with six bands of one hue each (hues 60
// degrees apart, chroma amplitudes alternating between strong and faint),
// each with text of several stroke widths and horizontal, vertical and
// slanted strokes 1, 2 and 3 chroma samples wide. Every colour has the
// grey's BT.601 luma (to within rounding to 8 bits).
TextPicture MakeTextPicture();

struct TextScores {
  double contrast_kept = 0;    // the chroma contrast of the text kept, 1 all of it
  double background_psnr = 0;  // chroma PSNR in dB over the background positions
};

// Scores the chroma plane `uv` (the frame's geometry, packed) against the
// clean frame of the picture (the picture in NV12, or its camera
// development). Contrast: at each text position, the chroma's distance
// from the mean background chroma, measured along the clean picture's own
// direction there (so that noise, which adds as much as it takes, does not
// count as contrast), its mean over the text positions divided by the
// clean picture's mean distance.
TextScores ScoreText(const TextPicture& picture, const uvd::Frame& clean, const uint8_t* uv);

}  // namespace uvq

#endif  // UVDENOISE_BENCH_QUALITY_TEXT_PICTURE_H_
