// SPDX-License-Identifier: BSD-3-Clause
// Golden checksums of the five entries and of every frame filter: each runs on fixed inputs made
// here from the seeded Rng (noise, curved ramps, a photo-like field), and an FNV-1a hash of what it
// writes must equal the constant below, on the reference and on every vector variant, on every
// target. Comparing variants with the reference cannot catch a change that alters all of them alike
// (a weight table, a shared rounding step); these constants do. After an intended change of a
// filter's output, the failure message gives the new value.
#include <gtest/gtest.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "multiscale_fixture.h"
#include "strip_rows_fixture.h"
#include "test_support.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

enum class Input { kNoise, kRamp, kPhoto };

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

// Integer arithmetic only, so every target builds the same bytes.
std::vector<uint8_t> make_input(Input input, size_t rowbytes, size_t rows, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> out(rowbytes * rows);
  const int pairs = static_cast<int>(rowbytes / 2);
  // Photo: per channel a coarse grid of levels every kCell rows and pairs,
  // interpolated bilinearly, a disc and a diagonal band lifted off it by
  // sharp edges, and a few levels of noise.
  constexpr int kCell = 16;
  const int grid_rows = static_cast<int>(rows) / kCell + 2, grid_cols = pairs / kCell + 2;
  std::vector<int> grid(2 * static_cast<size_t>(grid_rows * grid_cols));
  for (int& level : grid) level = rng.uniform(60, 190);
  const int disc_row = static_cast<int>(rows) / 2, disc_pair = pairs / 3, disc_radius = 9;
  for (int r = 0; r < static_cast<int>(rows); ++r) {
    for (int pair = 0; pair < pairs; ++pair) {
      for (int ch = 0; ch < 2; ++ch) {
        int v = 0;
        switch (input) {
          case Input::kNoise:
            v = rng.uniform(0, 255);
            break;
          case Input::kRamp: {  // curved, since a straight ramp comes back unchanged
            const int across = pair % 24 - 12, down = r % 16 - 8;
            v = ch == 0 ? 40 + across * across + r : 200 - 2 * down * down - pair / 2;
            break;
          }
          case Input::kPhoto: {
            const int gr = r / kCell, gc = pair / kCell, fr = r % kCell, fc = pair % kCell;
            auto at = [&](int dr, int dc) {
              return grid[static_cast<size_t>(ch * grid_rows * grid_cols + (gr + dr) * grid_cols +
                                              gc + dc)];
            };
            const int top = at(0, 0) * (kCell - fc) + at(0, 1) * fc;
            const int bottom = at(1, 0) * (kCell - fc) + at(1, 1) * fc;
            v = (top * (kCell - fr) + bottom * fr) / (kCell * kCell);
            const int dr = r - disc_row, dp = pair - disc_pair;
            if (dr * dr + dp * dp <= disc_radius * disc_radius) v += ch == 0 ? 45 : -35;
            if (std::abs(pair - 2 * r - pairs / 2) < 6) v += ch == 0 ? -30 : 50;
            v += rng.uniform(-3, 3);
            break;
          }
        }
        out[static_cast<size_t>(r) * rowbytes + 2 * static_cast<size_t>(pair) + ch] = clamp_byte(v);
      }
    }
  }
  return out;
}

// FNV-1a, 64 bits, continued over each output in turn.
uint64_t fnv1a(uint64_t hash, const uint8_t* bytes, size_t size) {
  for (size_t i = 0; i < size; ++i) hash = (hash ^ bytes[i]) * 0x100000001B3ull;
  return hash;
}
constexpr uint64_t kFnvOffset = 0xCBF29CE484222325ull;

// Row filters: a strip of 20 chroma rows of 200 bytes (19 groups per row,
// so every variant also runs its narrower tails), at the top, inside and at
// the bottom of a frame; the hash covers the bytes each call writes.
uint64_t row_filter_hash(const StripEntry& e, const std::vector<uint8_t>& src, StripGeometry g) {
  uint64_t hash = kFnvOffset;
  for (uint32_t strip_pos : {UV_STRIP_TOP, UV_STRIP_INNER, UV_STRIP_BOTTOM}) {
    const StripRun run = run_strip(e, src, g, strip_pos);
    EXPECT_EQ(run.rc, 0);
    const size_t rows = g.rows() - (strip_pos == UV_STRIP_INNER ? 4 : 2);
    hash = fnv1a(hash, run.dst.data(), rows * g.rowbytes());
  }
  return hash;
}

// Multi-scale filter: 40 chroma rows of 200 bytes, an interior of 16 rows of
// 152 bytes, at the default thresholds and at thresholds that flag more of
// the field as flat; strip_pos does not change its bytes.
uint64_t multiscale_hash(const std::vector<uint8_t>& src, MultiscaleGeometry g) {
  uint64_t hash = kFnvOffset;
  for (const Thresholds& t : {Thresholds{2, 64, 64}, Thresholds{8, 8, 8}}) {
    const MultiscaleRun run = run_multiscale(src, g, t);
    EXPECT_EQ(run.rc, 0);
    hash = fnv1a(hash, run.dst.data(), g.output_bytes());
  }
  return hash;
}

constexpr StripGeometry kRowStrip{200, 40};
constexpr MultiscaleGeometry kMultiscaleStrip{200, 80};

struct GoldenCase {
  const char* entry;  // "neon0" or a StripEntry name
  Input input;
  uint64_t seed;
  uint64_t hash;
};

// clang-format off
constexpr GoldenCase kGoldenCases[] = {
    {"neon0",   Input::kNoise, 1, 0xC49DC8C5A0B83AF7ull},
    {"neon0",   Input::kRamp,  2, 0x311722843105FD0Full},
    {"neon0",   Input::kPhoto, 3, 0x105C30A0AAC6ED18ull},
    {"neon1",   Input::kNoise, 1, 0xD760AF8AB2944C39ull},
    {"neon1",   Input::kRamp,  2, 0x14BB1AB041073A79ull},
    {"neon1",   Input::kPhoto, 3, 0xA8605B77EA889AA0ull},
    {"neon2",   Input::kNoise, 1, 0x670EBB0ED96CD86Dull},
    {"neon2",   Input::kRamp,  2, 0x41E6357A78A0BFB3ull},
    {"neon2",   Input::kPhoto, 3, 0x1CCD79A5E1274B9Full},
    {"neon725", Input::kNoise, 1, 0xB107E8BAF4F9A89Aull},
    {"neon725", Input::kRamp,  2, 0xB66BBCBE4464A42Full},
    {"neon725", Input::kPhoto, 3, 0x97D8F4B185D0A3CAull},
    {"neon730", Input::kNoise, 1, 0xA37E5B6981B82A6Cull},
    {"neon730", Input::kRamp,  2, 0x2A635C1749B7B0E3ull},
    {"neon730", Input::kPhoto, 3, 0x15AE878C836182D6ull},
};
// clang-format on

const StripEntry* find_strip_entry(const std::string& name) {
  for (const StripEntry& e : kStripRowEntries) {
    if (name == e.name) return &e;
  }
  return nullptr;
}

uint64_t golden_case_hash(const GoldenCase& c) {
  if (std::string(c.entry) == "neon0") {
    const MultiscaleGeometry g = kMultiscaleStrip;
    return multiscale_hash(make_input(c.input, g.rowbytes(), g.rows(), c.seed), g);
  }
  const StripEntry* e = find_strip_entry(c.entry);
  EXPECT_NE(e, nullptr) << c.entry;
  if (e == nullptr) return 0;
  const StripGeometry g = kRowStrip;
  return row_filter_hash(*e, make_input(c.input, g.rowbytes(), g.rows(), c.seed), g);
}

const char* input_name(Input input) {
  switch (input) {
    case Input::kNoise:
      return "noise";
    case Input::kRamp:
      return "ramp";
    case Input::kPhoto:
      return "photo";
  }
  return "?";
}

std::string hex(uint64_t v) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%016" PRIX64 "ull", v);
  return text;
}

class Golden : public ::testing::TestWithParam<SimdVariant> {};

TEST_P(Golden, EveryEntryWritesItsGoldenBytes) {
  ScopedCpuMask only(GetParam().feature);
  for (const GoldenCase& c : kGoldenCases) {
    const uint64_t hash = golden_case_hash(c);
    EXPECT_EQ(hex(hash), hex(c.hash)) << c.entry << " on " << input_name(c.input);
  }
}

// The frame helper: every filter on a whole frame of 203 x 61 (odd, rows
// of 204 bytes: no whole number of groups) with padded strides, in strips of
// 7 rows on a pool and in one strip on the calling thread, which must hash
// alike.
struct FrameGoldenCase {
  const char* filter;  // a name of the filter list
  Input input;
  uint64_t seed;
  uint64_t hash;
  float strength = 6.0f;  // the guided filters'
};

// clang-format off
constexpr FrameGoldenCase kFrameGoldenCases[] = {
    {"multiscale", Input::kNoise, 11, 0x445B5EB2961C6C31ull},
    {"multiscale", Input::kPhoto, 12, 0x233F2B7FB187DA30ull},
    {"mean3",      Input::kNoise, 11, 0xF4C4EAB81AFAE3A6ull},
    {"mean3",      Input::kPhoto, 12, 0xC880C77665BEA2FAull},
    {"mean5",      Input::kRamp,  13, 0x3C5869E8F573FB43ull},
    {"mean5",      Input::kPhoto, 12, 0x0EE2DE84F9F1912Cull},
    {"bilateral3", Input::kRamp,  13, 0x849D85A4C3D4F77Bull},
    {"bilateral3", Input::kPhoto, 12, 0x713966A4D1FA5934ull},
    {"bilateral5", Input::kNoise, 11, 0x73BA7C8C466FD382ull},
    {"bilateral5", Input::kPhoto, 12, 0x6FEBEA58F788303Eull},
    {"guided",      Input::kNoise, 11, 0x453D36CB4589AE47ull},
    {"guided",      Input::kPhoto, 12, 0xCDF30554882F7E62ull, UV_FRAME_STRENGTH_AUTO},
    {"guided",      Input::kPhoto, 12, 0xB8A59B26DEAE5FEAull, 12.0f},
    {"guided_self", Input::kRamp,  13, 0x06FBA9F39C4D60A5ull, 2.0f},
    {"guided_self", Input::kPhoto, 12, 0xD9579CACE7C332ADull},
    {"guided_color", Input::kNoise, 11, 0xBCA37BF336E66C74ull},
    {"guided_color", Input::kPhoto, 12, 0x9D42B207F75E61CDull, UV_FRAME_STRENGTH_AUTO},
    {"guided_color", Input::kPhoto, 12, 0xB0A6BB271AEA6B90ull, 12.0f},
    {"guided_multires", Input::kNoise, 11, 0xC142565E7C1EAC5Cull},
    {"guided_multires", Input::kPhoto, 12, 0x9421163F927F50C7ull, UV_FRAME_STRENGTH_AUTO},
    {"guided_multires", Input::kPhoto, 12, 0x84E12AC74D7894A7ull, 12.0f},
    {"guided_multires", Input::kRamp,  13, 0xF1A1B255C8E9E206ull, 2.0f},
};
// clang-format on

uint64_t frame_hash(const FrameGoldenCase& c, uv_frame_pool* pool, uint32_t strip_rows) {
  constexpr uint32_t kWidth = 203, kHeight = 61;
  constexpr size_t kSrcExtra = 6, kDstExtra = 2;
  const size_t row = uv_frame_chroma_row_bytes(kWidth), rows = uv_frame_chroma_rows(kHeight);
  const std::vector<uint8_t> src = make_input(c.input, row + kSrcExtra, rows, c.seed);
  std::vector<uint8_t> dst((row + kDstExtra) * rows, kSentinel);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = src.data();
  job.src_stride = static_cast<ptrdiff_t>(row + kSrcExtra);
  job.dst = dst.data();
  job.dst_stride = static_cast<ptrdiff_t>(row + kDstExtra);
  job.width = kWidth;
  job.height = kHeight;
  job.filter = static_cast<uint32_t>(uv_frame_filter_from_name(c.filter));
  job.strip_rows = strip_rows;
  // A photo-like luma of its own, at a stride wider than the row.
  const std::vector<uint8_t> luma = make_input(Input::kPhoto, kWidth + 5, kHeight, c.seed + 100);
  job.luma = luma.data();
  job.luma_stride = kWidth + 5;
  job.strength = c.strength;
  EXPECT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK) << c.filter;
  uint64_t hash = kFnvOffset;
  for (size_t r = 0; r < rows; ++r) hash = fnv1a(hash, dst.data() + r * (row + kDstExtra), row);
  return hash;
}

TEST_P(Golden, EveryFrameFilterWritesItsGoldenBytes) {
  ScopedCpuMask only(GetParam().feature);
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  for (const FrameGoldenCase& c : kFrameGoldenCases) {
    const uint64_t one_strip = frame_hash(c, nullptr, 0xffffffffu);
    EXPECT_EQ(hex(one_strip), hex(c.hash)) << c.filter << " on " << input_name(c.input);
    EXPECT_EQ(hex(frame_hash(c, pool, 7)), hex(one_strip)) << c.filter << ", strips of 7 rows";
  }
  uv_frame_pool_destroy(pool);
}

// Every filter of the list has golden frames.
TEST(Golden, EveryFilterHasGoldenFrames) {
  for (int id = 0; id < uv_frame_filter_count(); ++id) {
    const std::string name = uv_frame_filter_name(id);
    EXPECT_TRUE(std::any_of(std::begin(kFrameGoldenCases), std::end(kFrameGoldenCases),
                            [&](const FrameGoldenCase& c) { return name == c.filter; }))
        << name;
  }
}

INSTANTIATE_TEST_SUITE_P(Variants, Golden, ::testing::ValuesIn(reference_and_simd_variants()),
                         [](const ::testing::TestParamInfo<SimdVariant>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace uvd_test
