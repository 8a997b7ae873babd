#include "side_by_side.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "frame.h"

namespace uvd {
namespace {

constexpr uint32_t kGap = 8;
constexpr uint8_t kBackground = 40;
constexpr uint8_t kOutline[3] = {255, 230, 0};

void Fill(RgbImage* image, uint8_t value) {
  std::fill(image->rgb.begin(), image->rgb.end(), value);
}

void PutPixel(RgbImage* image, uint32_t x, uint32_t y, const uint8_t* rgb) {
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
  const int64_t x0 = static_cast<int64_t>(region.x) - 1, y0 = static_cast<int64_t>(region.y) - 1;
  const int64_t x1 = region.x + region.width, y1 = region.y + region.height;
  auto outline = [&](int64_t x, int64_t y) {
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

void PasteZoomed(const RgbImage& src, const Region& region, uint32_t left, uint32_t top,
                 RgbImage* dst) {
  for (uint32_t y = 0; y < region.height * kZoom; ++y) {
    for (uint32_t x = 0; x < region.width * kZoom; ++x) {
      PutPixel(dst, left + x, top + y, GetPixel(src, region.x + x / kZoom, region.y + y / kZoom));
    }
  }
}

}  // namespace

Region PickRegion(const Frame& frame) {
  Region region;
  region.width = std::max<uint32_t>(1, frame.width / kZoom);
  region.height = std::max<uint32_t>(1, frame.height / kZoom);
  // Detail per chroma sample position: differences to the right and below,
  // both channels.
  const size_t cols = frame.chroma_row_bytes() / 2, rows = frame.chroma_rows();
  std::vector<uint64_t> sums((cols + 1) * (rows + 1), 0);  // integral image
  for (size_t r = 0; r < rows; ++r) {
    uint64_t line = 0;
    for (size_t c = 0; c < cols; ++c) {
      const uint8_t* p = &frame.uv[r * 2 * cols + 2 * c];
      uint32_t detail = 0;
      for (int ch = 0; ch < 2; ++ch) {
        if (c + 1 < cols) detail += std::abs(p[ch] - p[ch + 2]);
        if (r + 1 < rows) detail += std::abs(p[ch] - p[ch + 2 * cols]);
      }
      line += detail;
      sums[(r + 1) * (cols + 1) + c + 1] = sums[r * (cols + 1) + c + 1] + line;
    }
  }
  auto window_sum = [&](size_t c0, size_t r0, size_t c1, size_t r1) {
    return sums[r1 * (cols + 1) + c1] - sums[r0 * (cols + 1) + c1] - sums[r1 * (cols + 1) + c0] +
           sums[r0 * (cols + 1) + c0];
  };
  const uint32_t step_x = std::max<uint32_t>(2, region.width / 4) & ~1u;
  const uint32_t step_y = std::max<uint32_t>(2, region.height / 4) & ~1u;
  uint64_t best = 0;
  bool first = true;
  for (uint32_t y = 0; y + region.height <= frame.height; y += step_y) {
    for (uint32_t x = 0; x + region.width <= frame.width; x += step_x) {
      const size_t c0 = x / 2, r0 = y / 2;
      const size_t c1 = std::min(cols, (static_cast<size_t>(x) + region.width + 1) / 2);
      const size_t r1 = std::min(rows, (static_cast<size_t>(y) + region.height + 1) / 2);
      const uint64_t sum = window_sum(c0, r0, c1, r1);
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
  const uint32_t zoomed_w = region.width * kZoom, zoomed_h = region.height * kZoom;
  const uint32_t column = std::max(before.width, zoomed_w);
  RgbImage out;
  out.width = 2 * column + kGap;
  out.height = before.height + kGap + zoomed_h;
  out.rgb.resize(static_cast<size_t>(out.width) * out.height * 3);
  Fill(&out, kBackground);
  Paste(before, region, 0, 0, &out);
  Paste(after, region, column + kGap, 0, &out);
  PasteZoomed(before, region, 0, before.height + kGap, &out);
  PasteZoomed(after, region, column + kGap, before.height + kGap, &out);
  return out;
}

}  // namespace uvd
