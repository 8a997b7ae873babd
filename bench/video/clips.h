// SPDX-License-Identifier: BSD-3-Clause
// The video benchmark's clips: deterministic 1920x1080 scenes made from
// photographs (a pan, a zoom, a moving object, a jittering mosaic and a
// scene cut), each frame rendered on its own from the frame number, with
// the samples the scene moves there.
#ifndef UVDENOISE_BENCH_VIDEO_CLIPS_H_
#define UVDENOISE_BENCH_VIDEO_CLIPS_H_

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "yuv_convert.h"

namespace uvv {

constexpr uint32_t kClipWidth = 1920, kClipHeight = 1080;

// One rendered frame: the clean picture and, per chroma position (row *
// pairs + pair of the NV12 chroma plane), 1 where the scene moves in this
// frame (the camera, the object, a tile) and 0 where it is still.
struct RenderedFrame {
  uvd::RgbImage rgb;
  std::vector<uint8_t> moving;
};

struct Clip {
  std::string name;         // the tables' column: "pan", "zoom", ...
  std::string description;  // in words, with its photos
  int frames = 0;
  int cut_frame = -1;  // the first frame of the second shot, or -1
  // Renders frame `index` (0 .. frames - 1); safe to call from several
  // threads at once.
  std::function<RenderedFrame(int index)> render;
};

// The photos by name ("astronaut", "leuvenA", ...), RGB.
using Photos = std::map<std::string, uvd::RgbImage>;

// Every clip of `frames` frames (at least 2) from the photos; throws
// uvd::CliError when a photo a clip needs is missing.
std::vector<Clip> MakeClips(const Photos& photos, int frames);

}  // namespace uvv

#endif  // UVDENOISE_BENCH_VIDEO_CLIPS_H_
