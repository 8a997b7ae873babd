// SPDX-License-Identifier: BSD-3-Clause
#include "clips.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "cli_error.h"
#include "frame.h"

namespace uvv {
namespace {

// Pan: the crop window moves this many luma pixels per frame (even, so
// that the chroma grid moves by whole samples).
constexpr int kPanStepX = 4, kPanStepY = 2;
// Zoom: the magnification grows geometrically from 1 to this at the last
// frame, about the picture's centre.
constexpr double kZoomEnd = 1.5;
// Moving object: its size, the margin its path keeps from the sides, and
// the height of its path's vertical swing.
constexpr int kObjectWidth = 480, kObjectHeight = 320;
// With these sizes the path stays inside the frame: x runs from 40 to 1920 - 480 - 40 = 1400.
constexpr int kObjectMargin = 40;
// Pixels each way from the middle height. The object rests at y = (1080 - 320) / 2 = 380, so y
// spans 160 to 600; a swing above 380 would push its rectangle out of the frame, and OpenCV
// rejects such a window.
constexpr double kObjectSwing = 220;
// Jitter mosaic: a grid of tiles, each shown through a window that jumps
// by up to kJitter pixels each way; a tile jumps in a frame with
// probability one half and otherwise stays where it was.
constexpr int kTileColumns = 4, kTileRows = 3;
// 1920 / 4 = 480 and 1080 / 3 = 360 divide without remainder, so the tiles cover the whole frame,
// and both are even, so no chroma position straddles two tiles.
constexpr int kTileWidth = static_cast<int>(kClipWidth) / kTileColumns;
constexpr int kTileHeight = static_cast<int>(kClipHeight) / kTileRows;
constexpr int kJitter = 4;
constexpr uint64_t kJitterSeed = 0x6a09e667f3bcc908ull;

// Wraps the image's bytes without copying them: the image must outlive the result, and since the
// const is cast away, callers may only read through it.
cv::Mat MatOf(const uvd::RgbImage& image) {
  return cv::Mat(static_cast<int>(image.height), static_cast<int>(image.width), CV_8UC3,
                 const_cast<uint8_t*>(image.rgb.data()));
}

uvd::RgbImage ImageOf(const cv::Mat& mat) {
  // A window into a wider picture, such as the pan's, has gaps between its rows. The clone packs
  // them, because the assign below copies one unbroken run of bytes.
  const cv::Mat packed = mat.isContinuous() ? mat : mat.clone();
  uvd::RgbImage image;
  image.width = static_cast<uint32_t>(packed.cols);
  image.height = static_cast<uint32_t>(packed.rows);
  image.rgb.assign(packed.data, packed.data + packed.total() * packed.elemSize());
  return image;
}

// The photo scaled (area resampling down, bicubic up) until it covers
// width x height, and cropped to it about its centre.
cv::Mat Cover(const uvd::RgbImage& photo, int width, int height) {
  // The larger ratio makes both sides reach the target. A 320x240 photo for 1920x1080 has ratios 6
  // and 4.5, so it becomes 1920x1440 and loses 180 rows at the top and at the bottom.
  const double scale = std::max(static_cast<double>(width) / photo.width,
                                static_cast<double>(height) / photo.height);
  // Rounding up, with the target as a floor, keeps the crop below inside the scaled picture.
  const int scaled_width = std::max(width, static_cast<int>(std::ceil(photo.width * scale)));
  const int scaled_height = std::max(height, static_cast<int>(std::ceil(photo.height * scale)));
  cv::Mat scaled;
  cv::resize(MatOf(photo), scaled, cv::Size(scaled_width, scaled_height), 0, 0,
             scale < 1 ? cv::INTER_AREA : cv::INTER_CUBIC);
  const cv::Rect centre((scaled_width - width) / 2, (scaled_height - height) / 2, width, height);
  // The clone lets the larger scaled picture be freed instead of being held by a view into it.
  return scaled(centre).clone();
}

// Chroma positions in a row: a U and a V byte make one pair.
size_t Pairs() { return uvd::ChromaRowBytes(kClipWidth) / 2; }
size_t ChromaRows() { return uvd::ChromaRows(kClipHeight); }

// A mask of the whole frame with one value, row by row in the order that MarkRect indexes.
std::vector<uint8_t> MaskOf(uint8_t value) {
  return std::vector<uint8_t>(Pairs() * ChromaRows(), value);
}

// Marks the chroma positions that any luma pixel of the rectangle
// [x0, x1) x [y0, y1) (clipped to the frame) falls in.
void MarkRect(std::vector<uint8_t>* mask, int x0, int y0, int x1, int y1) {
  x0 = std::clamp(x0, 0, static_cast<int>(kClipWidth));
  x1 = std::clamp(x1, 0, static_cast<int>(kClipWidth));
  y0 = std::clamp(y0, 0, static_cast<int>(kClipHeight));
  y1 = std::clamp(y1, 0, static_cast<int>(kClipHeight));
  // An empty rectangle must leave here: rounded outwards below, the empty range 5 to 5 would still
  // mark pair 2.
  if (x0 >= x1 || y0 >= y1) return;
  // The start rounds down and the end rounds up, so a chroma position that is only partly covered
  // is marked too. Columns 41 to 521 (exclusive) mark pairs 20 to 260.
  for (int r = y0 / 2; r < (y1 + 1) / 2; ++r) {
    std::fill_n(mask->begin() + static_cast<ptrdiff_t>(r * Pairs() + x0 / 2), (x1 + 1) / 2 - x0 / 2,
                uint8_t{1});
  }
}

// The reference points into the map, so it is valid only while the map keeps that photo.
const uvd::RgbImage& PhotoNamed(const Photos& photos, const std::string& name) {
  const auto it = photos.find(name);
  if (it == photos.end()) throw uvd::CliError("the clips need the photo " + name);
  return it->second;
}

// Time from 0 at the first frame to 1 at the last. It divides by frames - 1, hence the minimum of
// two frames in MakeClips.
double Progress(int index, int frames) { return static_cast<double>(index) / (frames - 1); }

Clip Pan(const uvd::RgbImage& photo, const std::string& photo_name, int frames) {
  // The canvas is the frame plus the whole path. For 8 frames it is 1948x1094, and the last
  // window, at (28, 14), ends exactly at its edges. It is scaled once and shared by the copies of
  // the clip, whose renders only read it.
  auto canvas = std::make_shared<cv::Mat>(
      Cover(photo, static_cast<int>(kClipWidth) + kPanStepX * (frames - 1),
            static_cast<int>(kClipHeight) + kPanStepY * (frames - 1)));
  Clip clip;
  clip.name = "pan";
  clip.description = "a 1920x1080 window moving " + std::to_string(kPanStepX) + " px right and " +
                     std::to_string(kPanStepY) + " px down per frame across " + photo_name +
                     " (scaled up bicubically to cover its path)";
  clip.frames = frames;
  clip.render = [canvas](int index) {
    const cv::Rect window(kPanStepX * index, kPanStepY * index, static_cast<int>(kClipWidth),
                          static_cast<int>(kClipHeight));
    // The camera moves throughout, so every position is marked, in frame 0 as well.
    return RenderedFrame{ImageOf((*canvas)(window)), MaskOf(1)};
  };
  return clip;
}

Clip Zoom(const uvd::RgbImage& photo, const std::string& photo_name, int frames) {
  auto base = std::make_shared<cv::Mat>(
      Cover(photo, static_cast<int>(kClipWidth), static_cast<int>(kClipHeight)));
  Clip clip;
  clip.name = "zoom";
  char end[16];
  // %g prints 1.5, where std::to_string would print 1.500000.
  std::snprintf(end, sizeof(end), "%g", kZoomEnd);
  clip.description = std::string("a zoom into the centre of ") + photo_name + " from 1x to " + end +
                     "x (bilinear resampling)";
  clip.frames = frames;
  // The frame count is captured by value, so changing the clip's frames field later does not alter
  // the speed of the zoom.
  clip.render = [base, frames](int index) {
    // Equal steps in the exponent magnify by the same ratio from each frame to the next: halfway
    // the zoom is the square root of 1.5, about 1.22, not 1.25.
    const double zoom = std::pow(kZoomEnd, Progress(index, frames));
    const double cx = kClipWidth / 2.0, cy = kClipHeight / 2.0;
    // Scales about (cx, cy): the shift cancels the centre's displacement. At zoom 1.5, x = 960
    // maps to 1440 - 480 = 960, while x = 0 maps to -480, outside the picture.
    const cv::Matx23d to_frame(zoom, 0, cx * (1 - zoom), 0, zoom, cy * (1 - zoom));
    cv::Mat out;
    // The matrix maps source to frame; without WARP_INVERSE_MAP, warpAffine inverts it itself to
    // find each output pixel's source.
    cv::warpAffine(*base, out, to_frame, base->size(), cv::INTER_LINEAR, cv::BORDER_REFLECT_101);
    return RenderedFrame{ImageOf(out), MaskOf(1)};
  };
  return clip;
}

Clip MovingObject(const uvd::RgbImage& background, const std::string& background_name,
                  const uvd::RgbImage& object, const std::string& object_name, int frames) {
  auto still = std::make_shared<cv::Mat>(
      Cover(background, static_cast<int>(kClipWidth), static_cast<int>(kClipHeight)));
  auto patch = std::make_shared<cv::Mat>(Cover(object, kObjectWidth, kObjectHeight));
  Clip clip;
  clip.name = "object";
  clip.description = "a " + std::to_string(kObjectWidth) + "x" + std::to_string(kObjectHeight) +
                     " patch of " + object_name + " crossing a still " + background_name +
                     " on a wave";
  clip.frames = frames;
  // Depends on the index alone, so a render can also ask where the object was one frame earlier
  // without keeping state.
  const auto position = [frames](int index) {
    const double t = Progress(index, frames);
    const int travel = static_cast<int>(kClipWidth) - kObjectWidth - 2 * kObjectMargin;
    const int x = kObjectMargin + static_cast<int>(std::lround(travel * t));
    // One full sine period over the clip: the object starts and ends at y = 380 and reaches 600 a
    // quarter of the way through.
    const int y = (static_cast<int>(kClipHeight) - kObjectHeight) / 2 +
                  static_cast<int>(std::lround(kObjectSwing * std::sin(2 * M_PI * t)));
    return cv::Point(x, y);
  };
  clip.render = [still, patch, position](int index) {
    // Each render draws on its own copy; pasting into the shared background would leave the object
    // in later frames and race between threads.
    cv::Mat out = still->clone();
    const cv::Point at = position(index);
    patch->copyTo(out(cv::Rect(at.x, at.y, kObjectWidth, kObjectHeight)));
    RenderedFrame frame{ImageOf(out), MaskOf(0)};
    // The object where it is and where it was: the background it uncovers
    // moves too.
    for (const cv::Point& p : {at, position(std::max(0, index - 1))}) {
      // The two rectangles may overlap, since marking only sets ones. In 8 frames, frame 1 marks
      // columns from 40 (old place) and from 234 (new place). At frame 0 both places are the same.
      MarkRect(&frame.moving, p.x, p.y, p.x + kObjectWidth, p.y + kObjectHeight);
    }
    return frame;
  };
  return clip;
}

// splitmix64: the jitter's random numbers from (tile, frame) alone.
uint64_t Mix(uint64_t x) {
  // Unsigned arithmetic wraps modulo 2^64, as the mixing needs. Each step can be undone, so
  // different inputs give different outputs.
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// A tile window's shift in pixels from the middle of its enlarged picture.
struct Offset {
  int x = 0, y = 0;
  bool operator==(const Offset& o) const { return x == o.x && y == o.y; }
};

// The offsets of every tile at frame `index`, and which of them jumped
// there: each frame, each tile jumps (with probability one half) to a new
// offset in -kJitter..kJitter each way.
std::vector<Offset> TileOffsets(int index, std::vector<uint8_t>* jumped) {
  // All tiles start centred and the jumps are replayed from frame 1, so the result depends on the
  // index alone and frames can be rendered in any order. The cost grows with the index.
  std::vector<Offset> offsets(kTileColumns * kTileRows);
  jumped->assign(offsets.size(), 0);
  // Nine values: a remainder of 0 to 8 less 4 gives -4 to 4.
  constexpr int kSpan = 2 * kJitter + 1;
  for (int f = 1; f <= index; ++f) {
    for (size_t t = 0; t < offsets.size(); ++t) {
      // The tile number stays below 256, so it fits under the shifted frame number and each
      // (frame, tile) pair gets its own key.
      uint64_t r = Mix(kJitterSeed ^ (static_cast<uint64_t>(f) << 8) ^ t);
      const bool jumps = (r & 1) != 0;
      if (!jumps) continue;
      Offset next = offsets[t];
      // Draws until the offset differs from the current one, so a tile reported as jumped has
      // really changed its window. The first test always holds, as next starts equal.
      while (next == offsets[t]) {
        r = Mix(r);
        next = {static_cast<int>(r % kSpan) - kJitter,
                static_cast<int>((r >> 32) % kSpan) - kJitter};
      }
      offsets[t] = next;
      // Earlier jumps only move the tile; the mask wants those of the requested frame. At frame 0
      // the loop does not run and nothing has jumped.
      if (f == index) (*jumped)[t] = 1;
    }
  }
  return offsets;
}

Clip JitterMosaic(const Photos& photos, int frames) {
  auto tiles = std::make_shared<std::vector<cv::Mat>>();
  std::string names;
  auto photo = photos.begin();
  // Hands out the photos in the map's name order, starting again when they run out: 6 photos fill
  // the 12 tiles twice. The map must not be empty, which MakeClips ensures by fetching the named
  // photos of other clips first.
  for (int t = 0; t < kTileColumns * kTileRows; ++t, ++photo) {
    if (photo == photos.end()) photo = photos.begin();
    // A margin of kJitter on each side, 488x368 in all, leaves room for every offset.
    tiles->push_back(Cover(photo->second, kTileWidth + 2 * kJitter, kTileHeight + 2 * kJitter));
    // Names each photo once, on the first round only.
    if (t < static_cast<int>(photos.size())) names += (t ? ", " : "") + photo->first;
  }
  Clip clip;
  clip.name = "jitter";
  clip.description = "a " + std::to_string(kTileColumns) + "x" + std::to_string(kTileRows) +
                     " mosaic of tiles (" + names + ", in turn), each jumping by up to " +
                     std::to_string(kJitter) + " px each way in half the frames";
  clip.frames = frames;
  clip.render = [tiles](int index) {
    std::vector<uint8_t> jumped;
    const std::vector<Offset> offsets = TileOffsets(index, &jumped);
    // The pixels start uninitialised; the tiles overwrite them all.
    cv::Mat out(static_cast<int>(kClipHeight), static_cast<int>(kClipWidth), CV_8UC3);
    RenderedFrame frame{{}, MaskOf(0)};
    for (int t = 0; t < kTileColumns * kTileRows; ++t) {
      const int x = (t % kTileColumns) * kTileWidth, y = (t / kTileColumns) * kTileHeight;
      // Offset -4 puts the window's start at 0 and offset 4 at 8, where it ends at 488, the
      // picture's edge.
      const cv::Rect window(kJitter + offsets[t].x, kJitter + offsets[t].y, kTileWidth,
                            kTileHeight);
      (*tiles)[t](window).copyTo(out(cv::Rect(x, y, kTileWidth, kTileHeight)));
      if (jumped[t]) MarkRect(&frame.moving, x, y, x + kTileWidth, y + kTileHeight);
    }
    frame.rgb = ImageOf(out);
    return frame;
  };
  return clip;
}

Clip SceneCut(const uvd::RgbImage& first, const std::string& first_name,
              const uvd::RgbImage& second, const std::string& second_name, int frames) {
  auto shots = std::make_shared<std::array<cv::Mat, 2>>(std::array<cv::Mat, 2>{
      Cover(first, static_cast<int>(kClipWidth), static_cast<int>(kClipHeight)),
      Cover(second, static_cast<int>(kClipWidth), static_cast<int>(kClipHeight))});
  Clip clip;
  clip.name = "cut";
  clip.description = "a still shot of " + first_name + " that cuts to " + second_name +
                     " halfway (frame " + std::to_string(frames / 2) + ")";
  clip.frames = frames;
  // At least 1 for two or more frames, so both shots have a frame.
  clip.cut_frame = frames / 2;
  const int cut = clip.cut_frame;
  clip.render = [shots, cut](int index) {
    // Both shots are still, so only the first frame of the second one counts as moving, and there
    // everywhere.
    return RenderedFrame{ImageOf((*shots)[index < cut ? 0 : 1]), MaskOf(index == cut ? 1 : 0)};
  };
  return clip;
}

}  // namespace

// The clips hold their own scaled pictures, so the photos need not outlive this call.
// clips_test.cc checks the order of the list.
std::vector<Clip> MakeClips(const Photos& photos, int frames) {
  if (frames < 2) throw uvd::CliError("a clip needs at least 2 frames");
  // The explicit reference return type avoids copying a whole photo at each call.
  const auto photo = [&](const char* name) -> const uvd::RgbImage& {
    return PhotoNamed(photos, name);
  };
  std::vector<Clip> clips;
  clips.push_back(Pan(photo("motorcycle_left"), "motorcycle_left", frames));
  clips.push_back(Zoom(photo("aloeL"), "aloeL", frames));
  clips.push_back(MovingObject(photo("leuvenA"), "leuvenA", photo("chelsea"), "chelsea", frames));
  clips.push_back(JitterMosaic(photos, frames));
  clips.push_back(SceneCut(photo("fruits"), "fruits", photo("baboon"), "baboon", frames));
  return clips;
}

}  // namespace uvv
