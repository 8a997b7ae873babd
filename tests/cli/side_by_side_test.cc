// SPDX-License-Identifier: BSD-3-Clause
// The comparison picture's crop goes where the chroma has detail, and its
// layout holds both images and their enlarged crops.
#include "side_by_side.h"

#include <gtest/gtest.h>

#include "frame.h"
#include "yuv_convert.h"

namespace {

TEST(PickRegion, FindsTheOnlyColourEdge) {
  // A flat 200x120 frame with one coloured block; the crop (50x30) must
  // hold part of the block's edge.
  uvd::Frame frame;
  frame.Resize(200, 120, uvd::ChromaOrder::kUV);
  std::fill(frame.uv.begin(), frame.uv.end(), 128);
  for (size_t r = 40; r < 50; ++r) {
    for (size_t c = 70; c < 80; ++c) frame.uv[r * 200 + 2 * c] = 200;  // luma 140..159, 80..99
  }
  const uvd::Region region = uvd::PickRegion(frame);
  EXPECT_EQ(region.width, 50u);
  EXPECT_EQ(region.height, 30u);
  EXPECT_LT(region.x, 160u);
  EXPECT_GT(region.x + region.width, 140u);
  EXPECT_LT(region.y, 100u);
  EXPECT_GT(region.y + region.height, 80u);
}

TEST(SideBySide, PlacesBothImagesAndTheirEnlargedCrops) {
  uvd::RgbImage before, after;
  for (uvd::RgbImage* image : {&before, &after}) {
    image->width = 40;
    image->height = 20;
    image->rgb.resize(40 * 20 * 3);
  }
  for (size_t i = 0; i < before.rgb.size(); ++i) {
    before.rgb[i] = static_cast<uint8_t>(i * 3);
    after.rgb[i] = static_cast<uint8_t>(i * 5 + 1);
  }
  const uvd::Region region{12, 6, 10, 5};
  const uvd::RgbImage out = uvd::SideBySide(before, after, region);
  const uint32_t gap = out.width - 2 * 40;   // between the columns and between the rows
  const uint32_t label = uvd::kLabelHeight;  // a band above each row
  ASSERT_EQ(out.height, label + 20 + gap + label + 5 * uvd::kZoom);
  auto pixel = [](const uvd::RgbImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    return std::vector<uint8_t>(p, p + 3);
  };
  // Away from the outline the top row is a copy.
  EXPECT_EQ(pixel(out, 3, label + 2), pixel(before, 3, 2));
  EXPECT_EQ(pixel(out, 40 + gap + 30, label + 15), pixel(after, 30, 15));
  // Each crop pixel becomes a kZoom x kZoom block.
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      const uint32_t top = label + 20 + gap + label + y * uvd::kZoom + uvd::kZoom - 1;
      EXPECT_EQ(pixel(out, x * uvd::kZoom, top), pixel(before, 12 + x, 6 + y));
      EXPECT_EQ(pixel(out, 40 + gap + x * uvd::kZoom + 1, top), pixel(after, 12 + x, 6 + y));
    }
  }
}

TEST(SideBySideOfFrames, ShrinksLargeFramesByABoxFilterAndCropsAtFullResolution) {
  const struct {
    uint32_t width, height, scale;
  } cases[] = {{1020, 40, 1}, {1021, 40, 2}, {5000, 301, 5}, {301, 3001, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ASSERT_EQ(uvd::SideBySideScale(c.width, c.height), c.scale);
    if (c.scale == 1) continue;
    uvd::Frame before, after;
    for (uvd::Frame* f : {&before, &after}) f->Resize(c.width, c.height, uvd::ChromaOrder::kUV);
    for (size_t i = 0; i < before.y.size(); ++i) {
      before.y[i] = static_cast<uint8_t>(i * 7 + i / c.width);
      after.y[i] = static_cast<uint8_t>(255 - before.y[i]);
    }
    for (size_t i = 0; i < before.uv.size(); ++i) {
      before.uv[i] = static_cast<uint8_t>(64 + i % 97);
      after.uv[i] = static_cast<uint8_t>(200 - i % 89);
    }
    const uvd::RgbImage out = uvd::SideBySideOfFrames(before, after, after, true);
    const uint32_t shown_w = (c.width + c.scale - 1) / c.scale;
    const uint32_t shown_h = (c.height + c.scale - 1) / c.scale;
    const uint32_t gap = uvd::kSideBySideGap, label = uvd::kLabelHeight;
    EXPECT_LE(out.width, uvd::kMaxSideBySideWidth);
    ASSERT_EQ(out.width, 2 * shown_w + gap);
    const uvd::RgbImage full = uvd::FrameToRgb(before, true);
    auto at = [](const uvd::RgbImage& image, uint32_t x, uint32_t y, int channel) {
      return image.rgb[(static_cast<size_t>(y) * image.width + x) * 3 + channel];
    };
    // Shown pixels (the last ones take part blocks) are the rounded means
    // of their blocks; the outline covers few, so most must match.
    size_t checked = 0, matched = 0;
    for (uint32_t oy : {0u, shown_h / 2, shown_h - 1}) {
      for (uint32_t ox : {1u, shown_w / 3, shown_w - 1}) {
        for (int ch = 0; ch < 3; ++ch) {
          uint32_t sum = 0, count = 0;
          for (uint32_t y = oy * c.scale; y < std::min(c.height, (oy + 1) * c.scale); ++y) {
            for (uint32_t x = ox * c.scale; x < std::min(c.width, (ox + 1) * c.scale); ++x) {
              sum += at(full, x, y, ch);
              ++count;
            }
          }
          ++checked;
          matched += at(out, ox, label + oy, ch) == (sum + count / 2) / count;
        }
      }
    }
    EXPECT_GE(matched, checked - 9) << "of " << checked;
    // The crop below: full-resolution pixels, each enlarged kZoom times,
    // of a region whose enlargement is as large as the shown frame.
    const uvd::Region region = uvd::PickRegion(after, shown_w / uvd::kZoom, shown_h / uvd::kZoom);
    const uint32_t crops_top = label + shown_h + gap + label;
    ASSERT_EQ(out.height, crops_top + region.height * uvd::kZoom);
    for (uint32_t y = 0; y < region.height; y += 7) {
      for (uint32_t x = 0; x < region.width; x += 5) {
        for (int ch = 0; ch < 3; ++ch) {
          ASSERT_EQ(at(out, x * uvd::kZoom + 3, crops_top + y * uvd::kZoom + 2, ch),
                    at(full, region.x + x, region.y + y, ch));
        }
      }
    }
  }
}

}  // namespace
