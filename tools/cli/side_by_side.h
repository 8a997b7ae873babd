// SPDX-License-Identifier: BSD-3-Clause
// A comparison picture: the input and the output next to each other, and
// below them the same crop of each, enlarged with nearest-neighbour
// sampling so single chroma samples can be seen. Each part is labelled.
// Large frames are shown shrunk by a whole factor (a box filter) so the
// picture stays at most kMaxSideBySideWidth wide; the crops are always
// taken at full resolution.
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
// Space between the columns and between the rows.
constexpr uint32_t kSideBySideGap = 8;
// Height of the label band above each image.
constexpr uint32_t kLabelHeight = 11;
// Widest picture written; each column takes half of it less the gap.
constexpr uint32_t kMaxSideBySideWidth = 2048;
constexpr uint32_t kMaxPanelSide = (kMaxSideBySideWidth - kSideBySideGap) / 2;

// The crop of the given size whose chroma has the most detail (the largest
// sum of differences between neighbouring samples of each channel), on a
// grid of even positions. The one-argument form takes 1/kZoom of the
// frame's width and height (at least one pixel).
Region PickRegion(const Frame& frame, uint32_t width, uint32_t height);
Region PickRegion(const Frame& frame);

// Top row: before | after, labelled INPUT and OUTPUT, each with the region
// outlined. Bottom row: the region of each enlarged kZoom times, labelled
// with its place. Both images have the same size and are shown as they are.
RgbImage SideBySide(const RgbImage& before, const RgbImage& after, const Region& region);

// The same from two frames of any size, converted with the given range:
// shrunk by the smallest whole factor that makes each side at most
// kMaxPanelSide (each shown pixel the rounded mean of its block, the
// labels saying the factor), the crop picked on `detail` (the frame whose
// chroma detail decides where it goes) at full resolution, sized so its
// enlargement matches the shrunk image.
RgbImage SideBySideOfFrames(const Frame& before, const Frame& after, const Frame& detail,
                            bool full_range);

// The factor SideBySideOfFrames shrinks a frame of this size by.
uint32_t SideBySideScale(uint32_t width, uint32_t height);

}  // namespace uvd

#endif  // UVD_CLI_SIDE_BY_SIDE_H_
