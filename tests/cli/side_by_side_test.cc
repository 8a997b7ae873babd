// The comparison picture's crop goes where the chroma has detail, and its
// layout holds both images and their enlarged crops.
#include "side_by_side.h"

#include <gtest/gtest.h>

#include "frame.h"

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
  const uint32_t gap = out.width - 2 * 40;  // between the columns and between the rows
  ASSERT_EQ(out.height, 20 + gap + 5 * uvd::kZoom);
  auto pixel = [](const uvd::RgbImage& image, uint32_t x, uint32_t y) {
    const uint8_t* p = &image.rgb[(static_cast<size_t>(y) * image.width + x) * 3];
    return std::vector<uint8_t>(p, p + 3);
  };
  // Away from the outline the top row is a copy.
  EXPECT_EQ(pixel(out, 3, 2), pixel(before, 3, 2));
  EXPECT_EQ(pixel(out, 40 + gap + 30, 15), pixel(after, 30, 15));
  // Each crop pixel becomes a kZoom x kZoom block.
  for (uint32_t y = 0; y < 5; ++y) {
    for (uint32_t x = 0; x < 10; ++x) {
      const uint32_t top = 20 + gap + y * uvd::kZoom + uvd::kZoom - 1;
      EXPECT_EQ(pixel(out, x * uvd::kZoom, top), pixel(before, 12 + x, 6 + y));
      EXPECT_EQ(pixel(out, 40 + gap + x * uvd::kZoom + 1, top), pixel(after, 12 + x, 6 + y));
    }
  }
}

}  // namespace
