// A comparison picture: the input and the output next to each other, and
// below them the same crop of each, enlarged with nearest-neighbour
// sampling so single chroma samples can be seen.
#ifndef UVD_CLI_SIDE_BY_SIDE_H_
#define UVD_CLI_SIDE_BY_SIDE_H_

#include <cstdint>

#include "yuv_convert.h"

namespace uvd {

struct Frame;

struct Region {
  uint32_t x = 0, y = 0, width = 0, height = 0;
};

// Enlargement of the crop.
constexpr uint32_t kZoom = 4;

// The crop of 1/kZoom of the frame's width and height (at least one pixel)
// whose chroma has the most detail (the largest sum of differences between
// neighbouring samples of each channel), on a grid of positions.
Region PickRegion(const Frame& frame);

// Top row: before | after, each with the region outlined. Bottom row: the
// region of each enlarged kZoom times. Both images have the same size.
RgbImage SideBySide(const RgbImage& before, const RgbImage& after, const Region& region);

}  // namespace uvd

#endif  // UVD_CLI_SIDE_BY_SIDE_H_
