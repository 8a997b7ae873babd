// SPDX-License-Identifier: BSD-3-Clause
#include "side_by_side.h"

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "frame.h"

namespace uvd {
namespace {

// Builds the comparison picture by copying pixels into one RGB buffer and drawing its labels from
// a small bitmap font. Ready RGB images are cropped as they stand; frames small enough to need no
// shrinking are converted whole and take that same path. Larger frames are averaged down for the
// top row, while their crops are converted straight from the full-resolution planes. Both paths
// meet in Compose, which lays out the panels. Nothing is kept between calls, and the pixel helpers
// check no bounds, so sizes and regions must be right before they are called.
constexpr uint32_t kGap = kSideBySideGap;
constexpr uint8_t kBackground = 40;
constexpr uint8_t kOutline[3] = {255, 230, 0};
constexpr uint8_t kText[3] = {235, 235, 235};

// A 5x7 font for the labels: per character, seven rows of five bits, the
// leftmost pixel in bit 4.
struct Glyph {
  char c;
  uint8_t rows[7];
};
// Holds only digits, some capitals, the comma and the slash. Label text that uses another
// character needs an entry here, or it leaves a gap in the label.
constexpr Glyph kFont[] = {
    {'0', {0x0e, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0e}},
    {'1', {0x04, 0x0c, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'2', {0x0e, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1f}},
    {'3', {0x1f, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0e}},
    {'4', {0x02, 0x06, 0x0a, 0x12, 0x1f, 0x02, 0x02}},
    {'5', {0x1f, 0x10, 0x1e, 0x01, 0x01, 0x11, 0x0e}},
    {'6', {0x06, 0x08, 0x10, 0x1e, 0x11, 0x11, 0x0e}},
    {'7', {0x1f, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0e, 0x11, 0x11, 0x0e, 0x11, 0x11, 0x0e}},
    {'9', {0x0e, 0x11, 0x11, 0x0f, 0x01, 0x02, 0x0c}},
    {'A', {0x0e, 0x11, 0x11, 0x1f, 0x11, 0x11, 0x11}},
    {'C', {0x0e, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0e}},
    {'I', {0x0e, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0e}},
    {'N', {0x11, 0x19, 0x15, 0x13, 0x11, 0x11, 0x11}},
    {'O', {0x0e, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'P', {0x1e, 0x11, 0x11, 0x1e, 0x10, 0x10, 0x10}},
    {'R', {0x1e, 0x11, 0x11, 0x1e, 0x14, 0x12, 0x11}},
    {'T', {0x1f, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0e}},
    {'X', {0x11, 0x11, 0x0a, 0x04, 0x0a, 0x11, 0x11}},
    {',', {0x00, 0x00, 0x00, 0x00, 0x0c, 0x04, 0x08}},
    {'/', {0x01, 0x01, 0x02, 0x04, 0x08, 0x10, 0x10}},
};
constexpr uint32_t kGlyphAdvance = 6;  // five pixels and a space
// With seven glyph rows, a margin of 2 above and 2 below makes up the 11 rows of kLabelHeight, so
// a change to one of these affects the others.
constexpr uint32_t kLabelMargin = 2;

void Fill(RgbImage* image, uint8_t value) {
  std::fill(image->rgb.begin(), image->rgb.end(), value);
}

void PutPixel(RgbImage* image, uint32_t x, uint32_t y, const uint8_t* rgb) {
  // The cast makes the offset size_t arithmetic, as y * width * 3 could overflow 32 bits in a
  // large image. The caller must keep x and y inside the image.
  uint8_t* p = &image->rgb[(static_cast<size_t>(y) * image->width + x) * 3];
  p[0] = rgb[0];
  p[1] = rgb[1];
  p[2] = rgb[2];
}

const uint8_t* GetPixel(const RgbImage& image, uint32_t x, uint32_t y) {
  return &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
}

// Copies src to (left, top) of dst, outlining `region` (in src pixels)
// with a line just outside it where there is room.
void Paste(const RgbImage& src, const Region& region, uint32_t left, uint32_t top, RgbImage* dst) {
  for (uint32_t y = 0; y < src.height; ++y) {
    for (uint32_t x = 0; x < src.width; ++x) PutPixel(dst, left + x, top + y, GetPixel(src, x, y));
  }
  // Signed 64-bit, so that a region at column or row 0 gives -1, which the outline check drops,
  // instead of wrapping to a huge unsigned value.
  const int64_t x0 = static_cast<int64_t>(region.x) - 1, y0 = static_cast<int64_t>(region.y) - 1;
  // The first column and row past the region: x = 4 with width 3 covers columns 4 to 6, and the
  // lines fall on columns 3 and 7.
  const int64_t x1 = region.x + region.width, y1 = region.y + region.height;
  auto outline = [&](int64_t x, int64_t y) {
    // Tested against src rather than dst, so a region touching the panel's edge loses that side of
    // its outline instead of marking the gap or the label band.
    if (x >= 0 && y >= 0 && x < src.width && y < src.height) {
      PutPixel(dst, left + static_cast<uint32_t>(x), top + static_cast<uint32_t>(y), kOutline);
    }
  };
  for (int64_t x = x0; x <= x1; ++x) {
    outline(x, y0);
    outline(x, y1);
  }
  for (int64_t y = y0; y <= y1; ++y) {
    outline(x0, y);
    outline(x1, y);
  }
}

// Each source pixel becomes a kZoom x kZoom square, because the integer division maps output
// columns 0 to 3 to source column 0, 4 to 7 to column 1, and so on. The region must lie within
// src, and dst must have room for the enlarged size.
void PasteZoomed(const RgbImage& src, const Region& region, uint32_t left, uint32_t top,
                 RgbImage* dst) {
  for (uint32_t y = 0; y < region.height * kZoom; ++y) {
    for (uint32_t x = 0; x < region.width * kZoom; ++x) {
      PutPixel(dst, left + x, top + y, GetPixel(src, region.x + x / kZoom, region.y + y / kZoom));
    }
  }
}

// Draws `text` at (left, top), clipped to `max_width` pixels; characters
// without a glyph are blanks.
void DrawLabel(const std::string& text, uint32_t left, uint32_t top, uint32_t max_width,
               RgbImage* dst) {
  for (size_t i = 0; i < text.size(); ++i) {
    const uint32_t x0 = left + static_cast<uint32_t>(i) * kGlyphAdvance;
    // Cuts the label at a whole glyph. With left 2 and max_width 20, glyphs start at 2, 8 and 14;
    // the next would end at 25, past 22, so drawing stops. Height is not checked: the caller
    // leaves seven rows below top.
    if (x0 + 5 > left + max_width || x0 + 5 > dst->width) return;
    for (const Glyph& g : kFont) {
      if (g.c != text[i]) continue;
      for (uint32_t row = 0; row < 7; ++row) {
        for (uint32_t col = 0; col < 5; ++col) {
          if (g.rows[row] & (0x10 >> col)) PutPixel(dst, x0 + col, top + row, kText);
        }
      }
    }
  }
}

// The frame's RGB rows [y0, y0 + rows) and columns [x0, x0 + width), from
// a conversion of just that part: started on the first pixel of a chroma
// sample it matches the whole frame's conversion, whose chroma it shares.
RgbImage ConvertPart(const Frame& frame, uint32_t x0, uint32_t y0, uint32_t width, uint32_t rows,
                     bool full_range) {
  const uint32_t sx = ShiftAcross(frame.sampling), sy = ShiftDown(frame.sampling);
  // Rounds the start down to a chroma sample's first pixel: with a shift of 1, x0 = 5 gives ex =
  // 4. The part is then one column wider than asked for, and that column is dropped after the
  // conversion.
  const uint32_t ex = x0 >> sx << sx, ey = y0 >> sy << sy;
  Frame part;
  part.Resize(x0 - ex + width, y0 - ey + rows, frame.order, frame.sampling);
  for (uint32_t y = 0; y < part.height; ++y) {
    std::copy_n(&frame.y[static_cast<size_t>(ey + y) * frame.width + ex], part.width,
                &part.y[static_cast<size_t>(y) * part.width]);
  }
  for (size_t r = 0; r < part.chroma_rows(); ++r) {
    // Chroma is stored as interleaved pairs, so a sample position takes two bytes and the starting
    // column is doubled.
    std::copy_n(&frame.uv[((ey >> sy) + r) * frame.chroma_row_bytes() + 2 * (ex >> sx)],
                part.chroma_row_bytes(), &part.uv[r * part.chroma_row_bytes()]);
  }
  const RgbImage converted = FrameToRgb(part, full_range);
  RgbImage out;
  out.width = width;
  out.height = rows;
  out.rgb.resize(static_cast<size_t>(width) * rows * 3);
  for (uint32_t y = 0; y < rows; ++y) {
    // Skips the extra leading columns and rows that were converted only to line up with the chroma
    // samples.
    std::copy_n(GetPixel(converted, x0 - ex, y0 - ey + y), static_cast<size_t>(width) * 3,
                &out.rgb[static_cast<size_t>(y) * width * 3]);
  }
  return out;
}

// The frame shrunk `scale` times: each pixel the rounded mean of its
// scale x scale block (fewer at the right and bottom edges), converted a
// band of block rows at a time so no whole-frame RGB copy is made.
RgbImage Shrink(const Frame& frame, uint32_t scale, bool full_range) {
  RgbImage out;
  // Rounded up so that leftover pixels get a block of their own: width 10 at scale 4 gives 3
  // columns, the last averaging 2 pixels across.
  out.width = (frame.width + scale - 1) / scale;
  out.height = (frame.height + scale - 1) / scale;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  // One total per output column and channel, reused for each band. A block adds up to at most 255
  // * scale * scale, which fits 32 bits for scales up to about 4000.
  std::vector<uint32_t> sums(static_cast<size_t>(out.width) * 3);
  for (uint32_t oy = 0; oy < out.height; ++oy) {
    const uint32_t y0 = oy * scale;
    const uint32_t rows = std::min(scale, frame.height - y0);
    // With an odd scale a band can start in the middle of a chroma sample, such as row 3 at scale
    // 3; ConvertPart takes care of this by starting a row earlier.
    const RgbImage band = ConvertPart(frame, 0, y0, frame.width, rows, full_range);
    std::fill(sums.begin(), sums.end(), 0);
    for (uint32_t y = 0; y < rows; ++y) {
      for (uint32_t x = 0; x < frame.width; ++x) {
        const uint8_t* p = GetPixel(band, x, y);
        uint32_t* s = &sums[static_cast<size_t>(x / scale) * 3];
        s[0] += p[0];
        s[1] += p[1];
        s[2] += p[2];
      }
    }
    for (uint32_t ox = 0; ox < out.width; ++ox) {
      // The real number of pixels in the block, so that smaller edge blocks are not darkened by
      // dividing by the full scale * scale.
      const uint32_t count = std::min(scale, frame.width - ox * scale) * rows;
      uint8_t mean[3];
      for (int c = 0; c < 3; ++c) {
        // Adding half the count rounds to nearest: a sum of 10 over 4 pixels gives (10 + 2) / 4 =
        // 3.
        mean[c] = static_cast<uint8_t>((sums[static_cast<size_t>(ox) * 3 + c] + count / 2) / count);
      }
      PutPixel(&out, ox, oy, mean);
    }
  }
  return out;
}

// The picture: the two images on top with `outline` (in their pixels)
// marked, the two crops enlarged below, every part under its label.
RgbImage Compose(const RgbImage& before, const RgbImage& after, const Region& outline,
                 const RgbImage& before_crop, const RgbImage& after_crop,
                 const std::string labels[4]) {
  const uint32_t zoomed_w = before_crop.width * kZoom, zoomed_h = before_crop.height * kZoom;
  // The enlarged crop can be the wider one: an image 3 pixels wide still has a 1-pixel crop, which
  // takes 4. The layout is sized from the `before` images alone, so the `after` ones must match
  // them.
  const uint32_t column = std::max(before.width, zoomed_w);
  RgbImage out;
  out.width = 2 * column + kGap;
  out.height = kLabelHeight + before.height + kGap + kLabelHeight + zoomed_h;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  Fill(&out, kBackground);
  const uint32_t crops_top = kLabelHeight + before.height + kGap + kLabelHeight;
  const Region whole{0, 0, before_crop.width, before_crop.height};
  for (int side = 0; side < 2; ++side) {
    const uint32_t left = side == 0 ? 0 : column + kGap;
    Paste(side == 0 ? before : after, outline, left, kLabelHeight, &out);
    PasteZoomed(side == 0 ? before_crop : after_crop, whole, left, crops_top, &out);
    // Labels 0 and 1 belong to the top row, 2 and 3 to the crops, each pair with the input first.
    DrawLabel(labels[side], left + kLabelMargin, kLabelMargin, column - kLabelMargin, &out);
    DrawLabel(labels[2 + side], left + kLabelMargin, crops_top - kLabelHeight + kLabelMargin,
              column - kLabelMargin, &out);
  }
  return out;
}

// Copies row by row; the region must lie wholly within the image.
RgbImage Crop(const RgbImage& image, const Region& region) {
  RgbImage out;
  out.width = region.width;
  out.height = region.height;
  for (uint32_t y = 0; y < region.height; ++y) {
    const uint8_t* row = GetPixel(image, region.x, region.y + y);
    out.rgb.insert(out.rgb.end(), row, row + static_cast<size_t>(region.width) * 3);
  }
  return out;
}

std::string CropLabel(const char* side, const Region& region) {
  return std::string(side) + " " + std::to_string(kZoom) + "X AT " + std::to_string(region.x) +
         "," + std::to_string(region.y);
}

}  // namespace

Region PickRegion(const Frame& frame) {
  return PickRegion(frame, std::max<uint32_t>(1, frame.width / kZoom),
                    std::max<uint32_t>(1, frame.height / kZoom));
}

Region PickRegion(const Frame& frame, uint32_t width, uint32_t height) {
  Region region;
  region.width = std::min(width, frame.width);
  region.height = std::min(height, frame.height);
  const uint32_t sx = ShiftAcross(frame.sampling), sy = ShiftDown(frame.sampling);
  // Detail per chroma sample position: differences to the right and below,
  // both channels.
  const size_t cols = frame.chroma_row_bytes() / 2, rows = frame.chroma_rows();
  // Entry (r, c) holds the total detail of all samples above and to the left of it. The extra row
  // and column of zeros let windows at the frame's edge use the same formula.
  std::vector<uint64_t> sums((cols + 1) * (rows + 1), 0);  // integral image
  for (size_t r = 0; r < rows; ++r) {
    uint64_t line = 0;
    for (size_t c = 0; c < cols; ++c) {
      const uint8_t* p = &frame.uv[r * 2 * cols + 2 * c];
      uint32_t detail = 0;
      for (int ch = 0; ch < 2; ++ch) {
        // The last column has no right neighbour and the last row none below, so those differences
        // are left out.
        if (c + 1 < cols) detail += std::abs(p[ch] - p[ch + 2]);
        if (r + 1 < rows) detail += std::abs(p[ch] - p[ch + 2 * cols]);
      }
      line += detail;
      sums[(r + 1) * (cols + 1) + c + 1] = sums[r * (cols + 1) + c + 1] + line;
    }
  }
  auto window_sum = [&](size_t c0, size_t r0, size_t c1, size_t r1) {
    // Takes the strips above and to the left off the total, then adds back the corner removed
    // twice. An intermediate result may wrap below zero, but unsigned arithmetic makes the final
    // sum come out right.
    return sums[r1 * (cols + 1) + c1] - sums[r0 * (cols + 1) + c1] - sums[r1 * (cols + 1) + c0] +
           sums[r0 * (cols + 1) + c0];
  };
  // A quarter of the crop, made even and at least 2, so neighbouring candidates overlap and the
  // loops advance: width 30 gives 7, then 6. The last candidate may stop short of the right or
  // bottom edge.
  const uint32_t step_x = std::max<uint32_t>(2, region.width / 4) & ~1u;
  const uint32_t step_y = std::max<uint32_t>(2, region.height / 4) & ~1u;
  uint64_t best = 0;
  bool first = true;
  for (uint32_t y = 0; y + region.height <= frame.height; y += step_y) {
    for (uint32_t x = 0; x + region.width <= frame.width; x += step_x) {
      const size_t c0 = x >> sx, r0 = y >> sy;
      // Rounds the end up so a partly covered sample counts: x = 4, width 5 and shift 1 give (4 +
      // 5 + 1) >> 1 = 5, hence samples 2 to 4.
      const size_t c1 = std::min(cols, (static_cast<size_t>(x) + region.width + sx) >> sx);
      const size_t r1 = std::min(rows, (static_cast<size_t>(y) + region.height + sy) >> sy);
      const uint64_t sum = window_sum(c0, r0, c1, r1);
      // Only a strictly larger sum replaces the best, so ties keep the earliest position and flat
      // chroma gives the top left corner.
      if (first || sum > best) {
        best = sum;
        region.x = x;
        region.y = y;
        first = false;
      }
    }
  }
  return region;
}

RgbImage SideBySide(const RgbImage& before, const RgbImage& after, const Region& region) {
  const std::string labels[4] = {"INPUT", "OUTPUT", CropLabel("INPUT", region),
                                 CropLabel("OUTPUT", region)};
  return Compose(before, after, region, Crop(before, region), Crop(after, region), labels);
}

uint32_t SideBySideScale(uint32_t width, uint32_t height) {
  const uint32_t side = std::max(width, height);
  // Division rounded up, with a panel side of 1020: 1020 gives 1, 1021 gives 2 and 3840 gives 4.
  // The minimum of 1 keeps a zero size from producing a zero divisor.
  return std::max<uint32_t>(1, (side + kMaxPanelSide - 1) / kMaxPanelSide);
}

// All three frames must have the same size, as the scale comes from `before` and the region picked
// on `detail` is read from the other two. For 3840x2160 the scale is 4, the panels are 960x540 and
// the crop is 240x135.
RgbImage SideBySideOfFrames(const Frame& before, const Frame& after, const Frame& detail,
                            bool full_range) {
  const uint32_t scale = SideBySideScale(before.width, before.height);
  if (scale == 1) {
    return SideBySide(FrameToRgb(before, full_range), FrameToRgb(after, full_range),
                      PickRegion(detail));
  }
  const RgbImage small_before = Shrink(before, scale, full_range);
  const RgbImage small_after = Shrink(after, scale, full_range);
  // The crop, enlarged, is as large as the shrunk image.
  const Region region = PickRegion(detail, std::max<uint32_t>(1, small_before.width / kZoom),
                                   std::max<uint32_t>(1, small_before.height / kZoom));
  // The region in shrunk pixels, rounded down: a 240x135 crop at scale 4 is outlined as 60x33. The
  // minimum of 1 keeps a tiny crop visible. The crop labels still give full-resolution positions.
  const Region outline{region.x / scale, region.y / scale,
                       std::max<uint32_t>(1, region.width / scale),
                       std::max<uint32_t>(1, region.height / scale)};
  const std::string shrunk = " 1/" + std::to_string(scale);
  const std::string labels[4] = {"INPUT" + shrunk, "OUTPUT" + shrunk, CropLabel("INPUT", region),
                                 CropLabel("OUTPUT", region)};
  return Compose(small_before, small_after, outline,
                 ConvertPart(before, region.x, region.y, region.width, region.height, full_range),
                 ConvertPart(after, region.x, region.y, region.width, region.height, full_range),
                 labels);
}

}  // namespace uvd
