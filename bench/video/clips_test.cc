// SPDX-License-Identifier: BSD-3-Clause
// The video bench's clips on synthetic photos of random pixels, where any
// move of the picture changes the pixels it moves.
#include "clips.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "frame.h"

namespace {

// Smaller than the frame, so Cover has to enlarge them: six times for a full frame.
constexpr uint32_t kPhotoWidth = 320, kPhotoHeight = 240;
// Puts the cut at frame 4, with still frames on both sides of it.
constexpr int kFrames = 8;
// The names MakeClips looks up; the mosaic uses all of them, two tiles each.
const char* const kPhotoNames[] = {"motorcycle_left", "aloeL",  "leuvenA",
                                   "chelsea",         "fruits", "baboon"};

uvd::RgbImage RandomPhoto(uint64_t seed) {
  uvd::RgbImage photo;
  photo.width = kPhotoWidth;
  photo.height = kPhotoHeight;
  photo.rgb.resize(static_cast<size_t>(kPhotoWidth) * kPhotoHeight * 3);
  // The xorshift steps below would stay at zero forever from a zero state; the added 1 keeps the
  // small seeds used here away from it.
  uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (uint8_t& v : photo.rgb) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    v = static_cast<uint8_t>(x >> 56);
  }
  return photo;
}

uvv::Photos RandomPhotos() {
  uvv::Photos photos;
  uint64_t seed = 1;
  // A different seed for each photo, so that the two shots of the cut differ.
  for (const char* name : kPhotoNames) photos[name] = RandomPhoto(seed++);
  return photos;
}

// Whether the 2x2 luma block of chroma position p holds the same RGB in
// both frames.
bool BlockUnchanged(const uvd::RgbImage& a, const uvd::RgbImage& b, size_t p) {
  const size_t pairs = uvd::ChromaRowBytes(uvv::kClipWidth) / 2;
  // The reverse of the mask's indexing: with 960 pairs in a row, p = 961 is chroma row 1, pair 1,
  // so the block starts at luma row 2, column 2.
  const size_t row = 2 * (p / pairs), col = 2 * (p % pairs);
  for (size_t r = row; r < row + 2 && r < a.height; ++r) {
    for (size_t c = col; c < col + 2 && c < a.width; ++c) {
      for (size_t k = 0; k < 3; ++k) {
        const size_t i = (r * a.width + c) * 3 + k;
        if (a.rgb[i] != b.rgb[i]) return false;
      }
    }
  }
  return true;
}

size_t MovingCount(const uvv::RenderedFrame& frame) {
  size_t n = 0;
  // The mask holds only 0 and 1, so its sum is the number of marked positions.
  for (uint8_t m : frame.moving) n += m;
  return n;
}

TEST(VideoClips, FramesAreDeterministicAndFullSize) {
  for (const uvv::Clip& clip : uvv::MakeClips(RandomPhotos(), kFrames)) {
    SCOPED_TRACE(clip.name);
    // The last frame replays the most jumps of the mosaic; rendering it twice would expose any
    // state kept between calls.
    const uvv::RenderedFrame first = clip.render(kFrames - 1);
    const uvv::RenderedFrame again = clip.render(kFrames - 1);
    EXPECT_EQ(first.rgb.width, uvv::kClipWidth);
    EXPECT_EQ(first.rgb.height, uvv::kClipHeight);
    EXPECT_EQ(first.moving.size(),
              uvd::ChromaRows(uvv::kClipHeight) * (uvd::ChromaRowBytes(uvv::kClipWidth) / 2));
    EXPECT_EQ(first.rgb.rgb, again.rgb.rgb);
    EXPECT_EQ(first.moving, again.moving);
  }
}

// Every sample the mask calls still shows the picture of the previous
// frame: the mask misses no motion. And the clips with still parts mark
// less than the whole frame outside the cut.
TEST(VideoClips, StillSamplesKeepThePreviousFramesPicture) {
  struct Expectation {
    const char* clip;
    bool has_still_parts;
  };
  const Expectation expectations[] = {
      {"pan", false}, {"zoom", false}, {"object", true}, {"jitter", true}, {"cut", true}};
  const std::vector<uvv::Clip> clips = uvv::MakeClips(RandomPhotos(), kFrames);
  // Stops here on a mismatch, because the loop indexes both lists together.
  ASSERT_EQ(clips.size(), std::size(expectations));
  for (size_t c = 0; c < clips.size(); ++c) {
    const uvv::Clip& clip = clips[c];
    SCOPED_TRACE(clip.name);
    EXPECT_EQ(clip.name, expectations[c].clip);
    uvv::RenderedFrame previous = clip.render(0);
    // Starts at 1, as frame 0 has no previous frame to compare with.
    for (int f = 1; f < kFrames; ++f) {
      SCOPED_TRACE(f);
      uvv::RenderedFrame frame = clip.render(f);
      size_t missed = 0;
      for (size_t p = 0; p < frame.moving.size(); ++p) {
        // Checks one direction only: a marked position may happen to keep its picture, but an
        // unmarked one must not change.
        if (!frame.moving[p] && !BlockUnchanged(previous.rgb, frame.rgb, p)) ++missed;
      }
      EXPECT_EQ(missed, 0u);
      const size_t moving = MovingCount(frame);
      // Clips without a cut have cut_frame -1, which no f equals.
      if (f == clip.cut_frame || !expectations[c].has_still_parts) {
        EXPECT_EQ(moving, frame.moving.size());
      } else {
        // For the mosaic this needs a tile that stays put in each frame. The jumps come from a
        // fixed seed, so the outcome is the same on every run.
        EXPECT_LT(moving, frame.moving.size());
      }
      previous = std::move(frame);
    }
  }
}

TEST(VideoClips, TheCutComesHalfwayAndTheShotsDiffer) {
  for (const uvv::Clip& clip : uvv::MakeClips(RandomPhotos(), kFrames)) {
    if (clip.name != "cut") {
      EXPECT_EQ(clip.cut_frame, -1) << clip.name;
      continue;
    }
    ASSERT_EQ(clip.cut_frame, kFrames / 2);
    // Compares frames 0 and 3, the ends of the first shot; the next check compares frames 3 and 4,
    // across the cut.
    EXPECT_EQ(clip.render(0).rgb.rgb, clip.render(clip.cut_frame - 1).rgb.rgb);
    EXPECT_NE(clip.render(clip.cut_frame - 1).rgb.rgb, clip.render(clip.cut_frame).rgb.rgb);
    EXPECT_EQ(MovingCount(clip.render(clip.cut_frame - 1)), 0u);
  }
}

TEST(VideoClips, MissingPhotoIsNamed) {
  uvv::Photos photos = RandomPhotos();
  // Only the moving object asks for this photo by name, so the pan and the zoom are built before
  // the error is thrown.
  photos.erase("leuvenA");
  try {
    uvv::MakeClips(photos, kFrames);
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // The message must say which photo is missing, not merely that one is.
    EXPECT_NE(std::string(e.what()).find("leuvenA"), std::string::npos);
  }
}

}  // namespace
