// SPDX-License-Identifier: BSD-3-Clause
// The frame helper on every pixel format: each filter gives the samples it
// gives on the same frame given as NV12 (the chroma rearranged, the luma
// stretched so that its 2 x 2 means are the format's guide); the checks of
// the fields formats add; jobs of the layout before formats; the names.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "test_support.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

enum class Layout { kSemiPlanarUV, kSemiPlanarVU, kPlanar };

// Each format as its documentation defines it: luma samples per chroma
// sample across and down, where the channels are, the bits of a sample and
// how far above the low end of its 16-bit word it lies.
struct FormatCase {
  uint32_t id;
  const char* name;
  uint32_t across, down;
  Layout layout;
  int bits = 8, word_shift = 0;

  bool wide() const { return bits > 8; }
};
constexpr FormatCase kFormats[] = {
    {UV_FRAME_FORMAT_NV12, "nv12", 2, 2, Layout::kSemiPlanarUV},
    {UV_FRAME_FORMAT_NV21, "nv21", 2, 2, Layout::kSemiPlanarVU},
    {UV_FRAME_FORMAT_I420, "i420", 2, 2, Layout::kPlanar},
    {UV_FRAME_FORMAT_YV12, "yv12", 2, 2, Layout::kPlanar},
    {UV_FRAME_FORMAT_NV16, "nv16", 2, 1, Layout::kSemiPlanarUV},
    {UV_FRAME_FORMAT_NV61, "nv61", 2, 1, Layout::kSemiPlanarVU},
    {UV_FRAME_FORMAT_I422, "i422", 2, 1, Layout::kPlanar},
    {UV_FRAME_FORMAT_NV24, "nv24", 1, 1, Layout::kSemiPlanarUV},
    {UV_FRAME_FORMAT_NV42, "nv42", 1, 1, Layout::kSemiPlanarVU},
    {UV_FRAME_FORMAT_I444, "i444", 1, 1, Layout::kPlanar},
    {UV_FRAME_FORMAT_P010, "p010", 2, 2, Layout::kSemiPlanarUV, 10, 6},
    {UV_FRAME_FORMAT_P012, "p012", 2, 2, Layout::kSemiPlanarUV, 12, 4},
    {UV_FRAME_FORMAT_P016, "p016", 2, 2, Layout::kSemiPlanarUV, 16, 0},
    {UV_FRAME_FORMAT_I010, "i010", 2, 2, Layout::kPlanar, 10, 0},
    {UV_FRAME_FORMAT_I210, "i210", 2, 1, Layout::kPlanar, 10, 0},
    {UV_FRAME_FORMAT_I410, "i410", 1, 1, Layout::kPlanar, 10, 0},
    {UV_FRAME_FORMAT_I416, "i416", 1, 1, Layout::kPlanar, 16, 0},
};
static_assert(std::size(kFormats) == UV_FRAME_FORMAT_COUNT);

// Chroma samples of one channel a row, and chroma rows.
struct ChromaSize {
  size_t width, rows;
};
ChromaSize chroma_size(const FormatCase& f, uint32_t width, uint32_t height) {
  return {(width + f.across - 1) / f.across, (height + f.down - 1) / f.down};
}

// A plane of `rows` rows of `row_bytes` at a stride `extra` bytes wider, the
// gaps holding the sentinel.
struct Plane {
  size_t row_bytes = 0, rows = 0;
  ptrdiff_t stride = 0;
  std::vector<uint8_t> bytes;

  Plane(size_t row_bytes, size_t rows, size_t extra)
      : row_bytes(row_bytes),
        rows(rows),
        stride(static_cast<ptrdiff_t>(row_bytes + extra)),
        bytes(rows * (row_bytes + extra), kSentinel) {}
  uint8_t* row(size_t r) { return bytes.data() + static_cast<ptrdiff_t>(r) * stride; }
  const uint8_t* row(size_t r) const { return bytes.data() + static_cast<ptrdiff_t>(r) * stride; }
  bool gaps_hold_sentinel() const {
    for (size_t r = 0; r < rows; ++r) {
      for (size_t i = row_bytes; i < static_cast<size_t>(stride); ++i) {
        if (row(r)[i] != kSentinel) return false;
      }
    }
    return true;
  }
};

// Sample i of row r of a plane of format f: a byte, or a little-endian
// word holding the sample `word_shift` bits up.
void put_sample(const FormatCase& f, Plane& plane, size_t r, size_t i, uint32_t value) {
  if (!f.wide()) {
    plane.row(r)[i] = static_cast<uint8_t>(value);
    return;
  }
  const uint32_t word = value << f.word_shift;
  plane.row(r)[2 * i] = static_cast<uint8_t>(word);
  plane.row(r)[2 * i + 1] = static_cast<uint8_t>(word >> 8);
}
uint32_t word_at(const Plane& plane, size_t r, size_t i) {
  return plane.row(r)[2 * i] | (plane.row(r)[2 * i + 1] << 8);
}
uint32_t get_sample(const FormatCase& f, const Plane& plane, size_t r, size_t i) {
  return f.wide() ? word_at(plane, r, i) >> f.word_shift : plane.row(r)[i];
}

// A frame's chroma in a format's layout: one interleaved plane, or U and V.
struct FormatChroma {
  Plane first, second;
};

FormatChroma empty_chroma(const FormatCase& f, ChromaSize c, size_t extra) {
  const bool planar = f.layout == Layout::kPlanar;
  const size_t bytes = f.wide() ? 2 : 1;
  return {Plane(bytes * (planar ? c.width : 2 * c.width), c.rows, bytes * extra),
          Plane(bytes * (planar ? c.width : 0), planar ? c.rows : 0, bytes * extra)};
}

// U, V pairs (rows of 2 * c.width samples) laid out in the format.
template <typename Sample>
FormatChroma lay_out(const FormatCase& f, const std::vector<Sample>& pairs, ChromaSize c,
                     size_t extra) {
  FormatChroma out = empty_chroma(f, c, extra);
  for (size_t r = 0; r < c.rows; ++r) {
    for (size_t x = 0; x < c.width; ++x) {
      const Sample u = pairs[r * 2 * c.width + 2 * x], v = pairs[r * 2 * c.width + 2 * x + 1];
      switch (f.layout) {
        case Layout::kSemiPlanarUV:
          put_sample(f, out.first, r, 2 * x, u), put_sample(f, out.first, r, 2 * x + 1, v);
          break;
        case Layout::kSemiPlanarVU:
          put_sample(f, out.first, r, 2 * x, v), put_sample(f, out.first, r, 2 * x + 1, u);
          break;
        case Layout::kPlanar:
          put_sample(f, out.first, r, x, u), put_sample(f, out.second, r, x, v);
          break;
      }
    }
  }
  return out;
}

// The format's chroma back as U, V pairs.
template <typename Sample = uint8_t>
std::vector<Sample> as_pairs(const FormatCase& f, const FormatChroma& in, ChromaSize c) {
  std::vector<Sample> pairs(2 * c.width * c.rows);
  for (size_t r = 0; r < c.rows; ++r) {
    for (size_t x = 0; x < c.width; ++x) {
      Sample* out = &pairs[r * 2 * c.width + 2 * x];
      auto at = [&](const Plane& plane, size_t i) {
        return static_cast<Sample>(get_sample(f, plane, r, i));
      };
      switch (f.layout) {
        case Layout::kSemiPlanarUV:
          out[0] = at(in.first, 2 * x), out[1] = at(in.first, 2 * x + 1);
          break;
        case Layout::kSemiPlanarVU:
          out[0] = at(in.first, 2 * x + 1), out[1] = at(in.first, 2 * x);
          break;
        case Layout::kPlanar:
          out[0] = at(in.first, x), out[1] = at(in.second, x);
          break;
      }
    }
  }
  return pairs;
}

// A luma plane with edges and texture, at a stride wider than its rows.
Plane make_luma(uint32_t width, uint32_t height) {
  Plane l(width, height, 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t edge = x * 3 > width + y ? 60 : 0;
      l.row(y)[x] = static_cast<uint8_t>(40 + (x + 2 * y) % 97 + edge + (x * 11 + y * 13) % 7);
    }
  }
  return l;
}

// The luma of the NV12 twin of a frame of format f: each sample repeated
// across and down where f's chroma is not subsampled that way, so that the
// twin's 2 x 2 means are f's guide.
Plane twin_luma(const FormatCase& f, const Plane& luma) {
  const size_t rx = 3 - f.across, ry = 3 - f.down;  // 1 where subsampled, else 2
  Plane twin(luma.row_bytes * rx, luma.rows * ry, 0);
  for (size_t y = 0; y < twin.rows; ++y) {
    for (size_t x = 0; x < twin.row_bytes; ++x) twin.row(y)[x] = luma.row(y / ry)[x / rx];
  }
  return twin;
}

struct Geometry {
  uint32_t width, height;
  uint32_t strip_rows;
  int threads;
  float strength;
  Content content;
};

uv_frame_job base_job(uint32_t filter, const Geometry& g, const Plane& luma) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.filter = filter;
  job.strip_rows = g.strip_rows;
  job.strength = g.strength;
  job.thr12 = 5;
  job.luma = luma.bytes.data();
  job.luma_stride = luma.stride;
  return job;
}

// The job for a frame of format f whose chroma is `in` and `out`.
uv_frame_job format_job(const FormatCase& f, uint32_t filter, const Geometry& g, const Plane& luma,
                        const FormatChroma& in, FormatChroma& out) {
  uv_frame_job job = base_job(filter, g, luma);
  job.format = f.id;
  job.width = g.width;
  job.height = g.height;
  job.src = in.first.bytes.data();
  job.src_stride = in.first.stride;
  job.dst = out.first.bytes.data();
  job.dst_stride = out.first.stride;
  if (f.layout == Layout::kPlanar) {
    job.src_v = in.second.bytes.data();
    job.src_v_stride = in.second.stride;
    job.dst_v = out.second.bytes.data();
    job.dst_v_stride = out.second.stride;
  }
  return job;
}

class Pools {
 public:
  uv_frame_pool* for_threads(int threads) {
    if (threads <= 1) return nullptr;
    if (!pools_[threads]) {
      uv_frame_pool* pool = nullptr;
      EXPECT_EQ(uv_frame_pool_create(threads, &pool), UV_FRAME_OK);
      pools_[threads].reset(pool);
    }
    return pools_[threads].get();
  }

 private:
  struct Destroy {
    void operator()(uv_frame_pool* p) const { uv_frame_pool_destroy(p); }
  };
  std::unique_ptr<uv_frame_pool, Destroy> pools_[8];
};

// For every filter and format, a frame of each geometry (odd sizes, one
// pixel, several strip heights and thread counts, the automatic strength)
// comes out as its NV12 twin does, rearranged, and the bytes between rows
// of every output plane stay as they were. The automatic strength's
// estimate is the twin's too.
TEST(FrameFormats, EveryFilterGivesItsNv12SamplesOnEveryFormat) {
  const Geometry geometries[] = {
      {1, 1, 0, 1, 5.0f, Content::kNoise},
      {37, 23, 0, 1, 9.0f, Content::kEdges},
      {67, 41, 3, 3, 14.0f, Content::kRamp},
      {96, 70, 0, 3, UV_FRAME_STRENGTH_AUTO, Content::kFlatNoise},
      {201, 30, 7, 2, 2.0f, Content::kExtremes},
  };
  Pools pools;
  uint64_t seed = 1;
  for (const Geometry& g : geometries) {
    uv_frame_pool* pool = pools.for_threads(g.threads);
    const Plane luma = make_luma(g.width, g.height);
    for (const FormatCase& f : kFormats) {
      if (f.wide()) continue;  // see HighBitDepthFormatsGiveTheirTwinsSamples
      const ChromaSize c = chroma_size(f, g.width, g.height);
      const auto pairs = make_strip(g.content, 2 * c.width, c.rows, ++seed);
      const Plane twin = twin_luma(f, luma);
      const Plane twin_in = [&] {
        Plane p(2 * c.width, c.rows, 0);
        std::memcpy(p.bytes.data(), pairs.data(), pairs.size());
        return p;
      }();
      const FormatChroma in = lay_out(f, pairs, c, 5);
      for (int filter = 0; filter < uv_frame_filter_count(); ++filter) {
        const auto id = static_cast<uint32_t>(filter);
        SCOPED_TRACE(std::string(f.name) + " " + uv_frame_filter_name(filter) + " " +
                     std::to_string(g.width) + "x" + std::to_string(g.height));
        Plane twin_out(2 * c.width, c.rows, 0);
        uv_frame_job nv12 = base_job(id, g, twin);
        nv12.width = static_cast<uint32_t>(twin.row_bytes);
        nv12.height = static_cast<uint32_t>(twin.rows);
        nv12.src = twin_in.bytes.data(), nv12.src_stride = twin_in.stride;
        nv12.dst = twin_out.bytes.data(), nv12.dst_stride = twin_out.stride;
        ASSERT_EQ(uv_frame_denoise(pool, &nv12), UV_FRAME_OK);

        FormatChroma out = empty_chroma(f, c, 3);
        uv_frame_job job = format_job(f, id, g, luma, in, out);
        ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
        EXPECT_EQ(first_difference(as_pairs(f, out, c), twin_out.bytes), -1);
        EXPECT_TRUE(out.first.gaps_hold_sentinel());
        EXPECT_TRUE(out.second.gaps_hold_sentinel());

        if (g.strength == UV_FRAME_STRENGTH_AUTO && filter == UV_FRAME_FILTER_GUIDED) {
          float twin_sigma = -1.0f, sigma = -2.0f;
          job.dst = job.dst_v = nullptr;
          ASSERT_EQ(uv_frame_estimate_noise(pool, &nv12, &twin_sigma), UV_FRAME_OK);
          ASSERT_EQ(uv_frame_estimate_noise(pool, &job, &sigma), UV_FRAME_OK);
          EXPECT_EQ(sigma, twin_sigma);
          EXPECT_GT(sigma, 0.0f);
        }
      }
    }
  }
}

// --- Formats of more than 8 bits ------------------------------------------------

const FormatCase& format_case(uint32_t id) { return kFormats[id]; }

// The 4:2:0 semi-planar format of f's depth, whose frames every other
// format of that depth is held to.
const FormatCase& twin_of(const FormatCase& f) {
  switch (f.bits) {
    case 10:
      return format_case(UV_FRAME_FORMAT_P010);
    case 12:
      return format_case(UV_FRAME_FORMAT_P012);
    default:
      return format_case(UV_FRAME_FORMAT_P016);
  }
}

// 8-bit content brought to `bits` with random low bits.
std::vector<uint16_t> wide_samples(Content content, size_t count, int bits, uint64_t seed) {
  const auto bytes = make_strip(content, count, 1, seed);
  Rng rng(seed + 17);
  std::vector<uint16_t> out(count);
  for (size_t i = 0; i < count; ++i) {
    out[i] =
        static_cast<uint16_t>((bytes[i] << (bits - 8)) | rng.uniform(0, (1 << (bits - 8)) - 1));
  }
  return out;
}

// A luma of `bits` with edges and texture, as sample values.
struct WideLuma {
  uint32_t width, height;
  std::vector<uint16_t> samples;
};
WideLuma make_wide_luma(uint32_t width, uint32_t height, int bits) {
  const Plane bytes = make_luma(width, height);
  WideLuma l{width, height, std::vector<uint16_t>(size_t{width} * height)};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      l.samples[size_t{y} * width + x] = static_cast<uint16_t>(
          (bytes.row(y)[x] << (bits - 8)) | ((x * 7 + y * 3) % (1 << (bits - 8))));
    }
  }
  return l;
}
// The luma stretched as twin_luma stretches it, for f's twin.
WideLuma stretched(const FormatCase& f, const WideLuma& l) {
  const uint32_t rx = 3 - f.across, ry = 3 - f.down;
  WideLuma t{l.width * rx, l.height * ry,
             std::vector<uint16_t>(size_t{l.width} * rx * l.height * ry)};
  for (uint32_t y = 0; y < t.height; ++y) {
    for (uint32_t x = 0; x < t.width; ++x) {
      t.samples[size_t{y} * t.width + x] = l.samples[size_t{y / ry} * l.width + x / rx];
    }
  }
  return t;
}
// The luma plane of a frame of format f (words at f's alignment).
Plane luma_plane(const FormatCase& f, const WideLuma& l) {
  Plane p(2 * l.width, l.height, 4);
  for (uint32_t y = 0; y < l.height; ++y) {
    for (uint32_t x = 0; x < l.width; ++x)
      put_sample(f, p, y, x, l.samples[size_t{y} * l.width + x]);
  }
  return p;
}

struct WideFrame {
  const FormatCase& f;
  ChromaSize c;
  FormatChroma in;
  Plane luma;
};
WideFrame wide_frame(const FormatCase& f, const std::vector<uint16_t>& pairs, const WideLuma& l,
                     uint32_t width, uint32_t height) {
  const ChromaSize c = chroma_size(f, width, height);
  return {f, c, lay_out(f, pairs, c, 3), luma_plane(f, l)};
}

// Runs the default filter on the frame; returns its output samples as
// pairs, having checked that the output planes keep the format's alignment
// (P01x's low bits zero, the others' samples below 2^bits) and the bytes
// between rows untouched.
std::vector<uint16_t> denoise_wide(uv_frame_pool* pool, const WideFrame& w, const Geometry& g,
                                   uint32_t width, uint32_t height) {
  FormatChroma out = empty_chroma(w.f, w.c, 1);
  uv_frame_job job = format_job(w.f, UV_FRAME_FILTER_GUIDED_MULTIRES, g, w.luma, w.in, out);
  job.width = width, job.height = height;
  EXPECT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK) << w.f.name;
  for (const Plane* plane : {&out.first, &out.second}) {
    EXPECT_TRUE(plane->gaps_hold_sentinel()) << w.f.name;
    size_t misaligned = 0, too_large = 0;
    for (size_t r = 0; r < plane->rows; ++r) {
      for (size_t i = 0; i < plane->row_bytes / 2; ++i) {
        const uint32_t word = word_at(*plane, r, i);
        misaligned += (word >> w.f.word_shift << w.f.word_shift) != word;
        too_large += (word >> w.f.word_shift) >= (1u << w.f.bits);
      }
    }
    EXPECT_EQ(misaligned, 0u) << w.f.name << ": low bits set";
    EXPECT_EQ(too_large, 0u) << w.f.name << ": samples past the depth";
  }
  return as_pairs<uint16_t>(w.f, out, w.c);
}

// Every format of more than 8 bits gives the samples its 4:2:0
// semi-planar twin of the same depth gives (I010 those of P010, the same
// 10-bit samples high-aligned; 4:2:2 and 4:4:4 with the luma stretched),
// whatever the strip height and thread count, with and without a luma, at
// explicit and automatic strengths (the latter on 4:2:0, the others
// then held to themselves); the filter changes the frame, but for no noise,
// which copies it.
TEST(FrameFormats, HighBitDepthFormatsGiveTheirTwinsSamples) {
  const Geometry geometries[] = {
      {1, 1, 0, 1, 20.0f, Content::kNoise},
      {37, 23, 0, 1, 36.0f, Content::kEdges},
      {67, 41, 3, 3, 56.0f, Content::kRamp},
      {96, 70, 0, 3, UV_FRAME_STRENGTH_AUTO, Content::kFlatNoise},
      {130, 30, 7, 2, 8.0f, Content::kExtremes},
      {41, 9, 0, 2, 0.0f, Content::kNoise},  // no noise: a copy of every sample
  };
  Pools pools;
  uint64_t seed = 40;
  for (const Geometry& g : geometries) {
    for (const FormatCase& f : kFormats) {
      if (!f.wide()) continue;
      SCOPED_TRACE(std::string(f.name) + " " + std::to_string(g.width) + "x" +
                   std::to_string(g.height));
      const FormatCase& twin = twin_of(f);
      const ChromaSize c = chroma_size(f, g.width, g.height);
      const auto pairs = wide_samples(g.content, 2 * c.width * c.rows, f.bits, ++seed);
      const WideLuma luma = make_wide_luma(g.width, g.height, f.bits);
      const WideLuma twin_luma = stretched(f, luma);
      const WideFrame frame = wide_frame(f, pairs, luma, g.width, g.height);
      const WideFrame twin_frame =
          wide_frame(twin, pairs, twin_luma, twin_luma.width, twin_luma.height);
      // The strength is in the frame's levels: scaled to the depth.
      Geometry at_depth = g;
      if (g.strength != UV_FRAME_STRENGTH_AUTO)
        at_depth.strength *= static_cast<float>(1 << (f.bits - 8)) / 4;
      // The automatic strength's model bins blocks by their luma's texture,
      // which a stretched luma changes: there the frame is held to itself
      // on the calling thread.
      const bool own = g.strength == UV_FRAME_STRENGTH_AUTO && f.across * f.down != 4;
      const auto expected =
          own ? denoise_wide(nullptr, frame, at_depth, g.width, g.height)
              : denoise_wide(nullptr, twin_frame, at_depth, twin_luma.width, twin_luma.height);
      EXPECT_EQ(denoise_wide(pools.for_threads(g.threads), frame, at_depth, g.width, g.height),
                expected);
      Geometry one_strip = at_depth;
      one_strip.strip_rows = static_cast<uint32_t>(c.rows);
      EXPECT_EQ(denoise_wide(pools.for_threads(2), frame, one_strip, g.width, g.height), expected);
      // (0s and the depth's top samples at random are edges the filter keeps.)
      if (g.strength == 0.0f) {
        EXPECT_EQ(expected, pairs) << "no noise, yet the frame changed";
      } else if (g.width > 1 && g.content != Content::kExtremes) {
        EXPECT_NE(expected, pairs) << "the filter left the frame as it was";
      }
    }
  }
}

// The noise estimate of a frame of more than 8 bits is in its own levels:
// a frame that is an 8-bit one at 10, 12 or 16 bits (the clean picture
// shifted up, the noise scaled alike) measures 2^(bits - 8) times the
// 8-bit frame's noise, overall and by band, and its bands span its luma's
// range.
TEST(FrameFormats, HighBitDepthNoiseIsMeasuredInTheFramesLevels) {
  constexpr uint32_t kWidth = 192, kHeight = 128;
  const FormatCase& nv12 = format_case(UV_FRAME_FORMAT_NV12);
  const ChromaSize c = chroma_size(nv12, kWidth, kHeight);
  const Plane luma8 = make_luma(kWidth, kHeight);
  Rng rng(5);
  std::vector<double> clean(2 * c.width * c.rows), noise(clean.size());
  for (size_t i = 0; i < clean.size(); ++i) {
    clean[i] = 90 + (i % (2 * c.width)) / 6 + (i % 2) * 40;
    // Roughly gaussian: the sum of four uniforms, sigma about 5 levels.
    noise[i] = (rng.uniform(-500, 500) + rng.uniform(-500, 500) + rng.uniform(-500, 500) +
                rng.uniform(-500, 500)) /
               115.0;
  }
  auto measure = [&](const FormatCase& f) {
    const double unit = static_cast<double>(1 << (f.bits - 8));
    std::vector<uint16_t> pairs(clean.size());
    for (size_t i = 0; i < pairs.size(); ++i) {
      pairs[i] = static_cast<uint16_t>(std::lround((clean[i] + noise[i]) * unit));
    }
    WideLuma luma{kWidth, kHeight, std::vector<uint16_t>(size_t{kWidth} * kHeight)};
    for (uint32_t y = 0; y < kHeight; ++y) {
      for (uint32_t x = 0; x < kWidth; ++x) {
        luma.samples[size_t{y} * kWidth + x] = static_cast<uint16_t>(luma8.row(y)[x] * unit);
      }
    }
    const ChromaSize fc = chroma_size(f, kWidth, kHeight);
    const FormatChroma in = lay_out(f, pairs, fc, 0);
    const Plane luma_p = f.wide() ? luma_plane(f, luma) : luma8;
    FormatChroma out = empty_chroma(f, fc, 0);
    uv_frame_job job = format_job(f, UV_FRAME_FILTER_GUIDED_MULTIRES,
                                  {kWidth, kHeight, 0, 1, 0.0f, Content::kNoise}, luma_p, in, out);
    job.dst = job.dst_v = nullptr;
    uv_frame_noise_model model{};
    EXPECT_EQ(uv_frame_estimate_noise_model(nullptr, &job, &model), UV_FRAME_OK);
    float sigma = -1.0f;
    EXPECT_EQ(uv_frame_estimate_noise(nullptr, &job, &sigma), UV_FRAME_OK);
    EXPECT_EQ(sigma, model.overall);
    EXPECT_EQ(model.luma_per_band * UV_FRAME_NOISE_BANDS, 1u << f.bits) << f.name;
    return model;
  };
  const uv_frame_noise_model at8 = measure(nv12);
  ASSERT_GT(at8.overall, 3.0f);
  for (const uint32_t id :
       {UV_FRAME_FORMAT_P010, UV_FRAME_FORMAT_P012, UV_FRAME_FORMAT_I010, UV_FRAME_FORMAT_P016}) {
    const FormatCase& f = format_case(id);
    const auto unit = static_cast<float>(1 << (f.bits - 8));
    const uv_frame_noise_model m = measure(f);
    EXPECT_NEAR(m.overall / unit, at8.overall, 0.05f * at8.overall) << f.name;
    for (int b = 0; b < UV_FRAME_NOISE_BANDS; ++b) {
      EXPECT_NEAR(m.sigma[b] / unit, at8.sigma[b], 0.05f * at8.sigma[b] + 0.1f)
          << f.name << " band " << b;
    }
  }
}

// Jobs of formats of more than 8 bits refused for each fault of their
// planes' words and for the filters without a 16-bit kernel, before
// anything is written; the largest strength scales with the depth.
TEST(FrameFormats, HighBitDepthJobsRefusedForOddWordsAndOtherFilters) {
  constexpr uint32_t kWidth = 40, kHeight = 12;
  struct Case {
    const char* what;
    uint32_t format, filter;
    void (*spoil)(uv_frame_job&);
    int status;
  };
  const uint32_t kDefault = UV_FRAME_FILTER_GUIDED_MULTIRES;
  const Case cases[] = {
      {"odd src stride", UV_FRAME_FORMAT_P010, kDefault, [](uv_frame_job& j) { j.src_stride += 1; },
       UV_FRAME_ERR_STRIDE},
      {"odd dst stride", UV_FRAME_FORMAT_I010, kDefault, [](uv_frame_job& j) { j.dst_stride += 1; },
       UV_FRAME_ERR_STRIDE},
      {"odd src_v stride", UV_FRAME_FORMAT_I416, kDefault,
       [](uv_frame_job& j) { j.src_v_stride += 1; }, UV_FRAME_ERR_STRIDE},
      {"src a byte off its words", UV_FRAME_FORMAT_P016, kDefault,
       [](uv_frame_job& j) { j.src += 1; }, UV_FRAME_ERR_STRIDE},
      {"dst_v a byte off its words", UV_FRAME_FORMAT_I210, kDefault,
       [](uv_frame_job& j) { j.dst_v += 1; }, UV_FRAME_ERR_STRIDE},
      {"luma a byte off its words", UV_FRAME_FORMAT_P012, kDefault,
       [](uv_frame_job& j) { j.luma += 1; }, UV_FRAME_ERR_STRIDE},
      {"luma stride of one byte a sample", UV_FRAME_FORMAT_P010, kDefault,
       [](uv_frame_job& j) { j.luma_stride = kWidth; }, UV_FRAME_ERR_STRIDE},
      {"chroma stride of one byte a sample", UV_FRAME_FORMAT_I410, kDefault,
       [](uv_frame_job& j) { j.src_stride = kWidth; }, UV_FRAME_ERR_STRIDE},
      {"strength past 64 levels at 8 bits", UV_FRAME_FORMAT_P010, kDefault,
       [](uv_frame_job& j) { j.strength = 256.5f; }, UV_FRAME_ERR_STRENGTH},
      {"strength of 64 levels at 8 bits", UV_FRAME_FORMAT_P010, kDefault,
       [](uv_frame_job& j) { j.strength = 256.0f; }, UV_FRAME_OK},
      {"strength of 64 levels at 8 bits, 16 bits", UV_FRAME_FORMAT_I416, kDefault,
       [](uv_frame_job& j) { j.strength = 16384.0f; }, UV_FRAME_OK},
      {"guided", UV_FRAME_FORMAT_P010, UV_FRAME_FILTER_GUIDED, [](uv_frame_job&) {},
       UV_FRAME_ERR_FORMAT},
      {"guided_color", UV_FRAME_FORMAT_I410, UV_FRAME_FILTER_GUIDED_COLOR, [](uv_frame_job&) {},
       UV_FRAME_ERR_FORMAT},
      {"multiscale", UV_FRAME_FORMAT_P016, UV_FRAME_FILTER_MULTISCALE, [](uv_frame_job&) {},
       UV_FRAME_ERR_FORMAT},
      {"mean3", UV_FRAME_FORMAT_I010, UV_FRAME_FILTER_MEAN3, [](uv_frame_job&) {},
       UV_FRAME_ERR_FORMAT},
  };
  for (const Case& c : cases) {
    const FormatCase& f = format_case(c.format);
    const ChromaSize size = chroma_size(f, kWidth, kHeight);
    const auto pairs = wide_samples(Content::kNoise, 2 * size.width * size.rows, f.bits, 3);
    const WideFrame frame =
        wide_frame(f, pairs, make_wide_luma(kWidth, kHeight, f.bits), kWidth, kHeight);
    FormatChroma out = empty_chroma(f, size, 2);
    const Geometry g{kWidth, kHeight, 0, 1, 3.0f, Content::kNoise};
    uv_frame_job job = format_job(f, c.filter, g, frame.luma, frame.in, out);
    c.spoil(job);
    EXPECT_EQ(uv_frame_denoise(nullptr, &job), c.status) << c.what;
    if (c.status == UV_FRAME_OK) continue;
    for (const Plane* plane : {&out.first, &out.second}) {
      EXPECT_EQ(std::count(plane->bytes.begin(), plane->bytes.end(), kSentinel),
                static_cast<long>(plane->bytes.size()))
          << c.what;
    }
  }
}

// A planar and a 4:2:2 job refused for each fault of the fields formats
// bring, on the calling thread and when only measuring, with every output
// byte and the shared buffer left as they were.
TEST(FrameFormats, RejectsBadPlanesOfEveryLayoutWithoutTouchingThem) {
  constexpr uint32_t kWidth = 40, kHeight = 12;  // 20 x 6 chroma for 4:2:0, 20 x 12 for 4:2:2
  std::vector<uint8_t> shared(4096, kSentinel);  // planes placed to overlap
  const Plane luma = make_luma(kWidth, kHeight);
  struct Case {
    const char* what;
    uint32_t format;
    void (*spoil)(uv_frame_job&, uint8_t* shared);
    int status;
    bool in_inputs;  // a fault of the input planes, which measuring refuses too
  };
  const Case cases[] = {
      {"unknown format", UV_FRAME_FORMAT_COUNT, [](uv_frame_job&, uint8_t*) {}, UV_FRAME_ERR_FORMAT,
       true},
      {"format -1", ~0u, [](uv_frame_job&, uint8_t*) {}, UV_FRAME_ERR_FORMAT, true},
      {"null src_v", UV_FRAME_FORMAT_I420, [](uv_frame_job& j, uint8_t*) { j.src_v = nullptr; },
       UV_FRAME_ERR_NULL, true},
      {"null dst_v", UV_FRAME_FORMAT_YV12, [](uv_frame_job& j, uint8_t*) { j.dst_v = nullptr; },
       UV_FRAME_ERR_NULL, false},
      {"src_v stride below a row of V", UV_FRAME_FORMAT_I422,
       [](uv_frame_job& j, uint8_t*) { j.src_v_stride = 19; }, UV_FRAME_ERR_STRIDE, true},
      {"dst_v stride below a row of V", UV_FRAME_FORMAT_I444,
       [](uv_frame_job& j, uint8_t*) { j.dst_v_stride = 39; }, UV_FRAME_ERR_STRIDE, false},
      {"negative src_v stride", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t*) { j.src_v_stride = -20; }, UV_FRAME_ERR_STRIDE, true},
      {"semi-planar 4:2:2 stride below both channels", UV_FRAME_FORMAT_NV16,
       [](uv_frame_job& j, uint8_t*) { j.src_stride = 39; }, UV_FRAME_ERR_STRIDE, true},
      {"src_v past the address space", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t*) {
         j.src_v = reinterpret_cast<const uint8_t*>(~uintptr_t{0} - 50);
       },
       UV_FRAME_ERR_STRIDE, true},
      {"dst_v over src", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t* s) { j.src = s, j.dst_v = s + 100; }, UV_FRAME_ERR_OVERLAP,
       false},
      {"dst_v over src_v", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t* s) { j.src_v = s, j.dst_v = s + 119; }, UV_FRAME_ERR_OVERLAP,
       false},
      {"dst_v over dst", UV_FRAME_FORMAT_I422,
       [](uv_frame_job& j, uint8_t* s) { j.dst = s, j.dst_v = s + 20; }, UV_FRAME_ERR_OVERLAP,
       false},
      {"dst over src_v", UV_FRAME_FORMAT_I444,
       [](uv_frame_job& j, uint8_t* s) { j.src_v = s + 8, j.dst = s; }, UV_FRAME_ERR_OVERLAP,
       false},
      {"src_v over src", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t* s) { j.src = s, j.src_v = s + 60; }, UV_FRAME_ERR_OVERLAP,
       true},
      {"dst_v over the luma", UV_FRAME_FORMAT_I420,
       [](uv_frame_job& j, uint8_t* s) { j.luma = s, j.luma_stride = 40, j.dst_v = s + 400; },
       UV_FRAME_ERR_OVERLAP, false},
      // 12 rows of 40 bytes: dst starts in src's last 4:2:2 row, past
      // where a 4:2:0 plane (6 rows) would end.
      {"dst over the rows 4:2:2 adds", UV_FRAME_FORMAT_NV16,
       [](uv_frame_job& j, uint8_t* s) { j.src = s, j.dst = s + 11 * 40; }, UV_FRAME_ERR_OVERLAP,
       false},
  };
  for (const Case& c : cases) {
    const FormatCase& f = kFormats[c.format < UV_FRAME_FORMAT_COUNT ? c.format : 0];
    const ChromaSize size = chroma_size(f, kWidth, kHeight);
    const FormatChroma in =
        lay_out(f, std::vector<uint8_t>(2 * size.width * size.rows, 77), size, 0);
    FormatChroma out = empty_chroma(f, size, 0);
    const Geometry g{kWidth, kHeight, 0, 1, 3.0f, Content::kNoise};
    uv_frame_job job = format_job(f, UV_FRAME_FILTER_GUIDED, g, luma, in, out);
    job.format = c.format;
    c.spoil(job, shared.data());
    EXPECT_EQ(uv_frame_denoise(nullptr, &job), c.status) << c.what;
    EXPECT_EQ(std::count(out.first.bytes.begin(), out.first.bytes.end(), kSentinel),
              static_cast<long>(out.first.bytes.size()))
        << c.what;
    EXPECT_EQ(std::count(out.second.bytes.begin(), out.second.bytes.end(), kSentinel),
              static_cast<long>(out.second.bytes.size()))
        << c.what;
    EXPECT_EQ(std::count(shared.begin(), shared.end(), kSentinel), static_cast<long>(shared.size()))
        << c.what;
    // Measuring checks the input planes alike.
    if (c.in_inputs) {
      uv_frame_job measuring = job;
      measuring.dst = measuring.dst_v = nullptr;
      float sigma = -2.0f;
      EXPECT_EQ(uv_frame_estimate_noise(nullptr, &measuring, &sigma), c.status) << c.what;
      EXPECT_EQ(sigma, -2.0f) << c.what;
    }
  }

  // A measuring job gives both output planes or neither.
  const FormatCase& i420 = kFormats[UV_FRAME_FORMAT_I420];
  const ChromaSize size = chroma_size(i420, kWidth, kHeight);
  const FormatChroma in =
      lay_out(i420, std::vector<uint8_t>(2 * size.width * size.rows, 77), size, 0);
  FormatChroma out = empty_chroma(i420, size, 0);
  const Geometry g{kWidth, kHeight, 0, 1, 3.0f, Content::kNoise};
  uv_frame_job job = format_job(i420, UV_FRAME_FILTER_GUIDED, g, luma, in, out);
  job.dst_v = nullptr;
  float sigma = -2.0f;
  EXPECT_EQ(uv_frame_estimate_noise(nullptr, &job, &sigma), UV_FRAME_ERR_NULL);
  // A planar frame's V plane needs only one channel's row a stride.
  job.dst_v = out.second.bytes.data();
  EXPECT_EQ(job.src_v_stride, static_cast<ptrdiff_t>(size.width));
  EXPECT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
}

// A job laid out before pixel formats (its struct_size ending where they
// begin, and not one byte of it beyond) runs as NV12 without its missing
// fields being read; any other size is refused.
TEST(FrameFormats, JobOfTheLayoutBeforeFormatsIsNv12) {
  constexpr uint32_t kWidth = 50, kHeight = 34;
  const size_t n = uv_frame_chroma_row_bytes(kWidth), rows = uv_frame_chroma_rows(kHeight);
  const auto pairs = make_strip(Content::kEdges, n, rows, 9);
  const Plane luma = make_luma(kWidth, kHeight);
  const Geometry g{kWidth, kHeight, 0, 1, 6.0f, Content::kEdges};
  for (int filter = 0; filter < uv_frame_filter_count(); ++filter) {
    uv_frame_job job = base_job(static_cast<uint32_t>(filter), g, luma);
    job.width = kWidth, job.height = kHeight;
    job.src = pairs.data(), job.src_stride = static_cast<ptrdiff_t>(n);
    std::vector<uint8_t> expected(n * rows), got(n * rows, kSentinel);
    job.dst = expected.data(), job.dst_stride = static_cast<ptrdiff_t>(n);
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);

    // The old layout in a block of exactly its size, so that a read past
    // it is caught by the address sanitizer.
    const size_t old_size = offsetof(uv_frame_job, format);
    job.dst = got.data();
    job.struct_size = static_cast<uint32_t>(old_size);
    const std::unique_ptr<uint8_t[]> old_job(new uint8_t[old_size]);
    std::memcpy(old_job.get(), &job, old_size);
    const auto* old = reinterpret_cast<const uv_frame_job*>(old_job.get());
    ASSERT_EQ(uv_frame_denoise(nullptr, old), UV_FRAME_OK) << uv_frame_filter_name(filter);
    EXPECT_EQ(got, expected) << uv_frame_filter_name(filter);
    float sigma = -1.0f;
    EXPECT_EQ(uv_frame_estimate_noise(nullptr, old, &sigma), UV_FRAME_OK);

    for (const size_t other : {old_size + 4, old_size - 4, sizeof(uv_frame_job) + 8}) {
      uv_frame_job bad = job;
      bad.struct_size = static_cast<uint32_t>(other);
      EXPECT_EQ(uv_frame_denoise(nullptr, &bad), UV_FRAME_ERR_VERSION) << other;
    }
  }
}

// Names and geometry for front ends: every format's name leads back to it
// in any letter case, unknown ids and names are refused, each filter takes
// each 8-bit format and the multi-resolution filter alone the wider ones.
TEST(FrameFormats, NamesGeometryAndWhatEachFilterTakes) {
  for (const FormatCase& f : kFormats) {
    const int id = static_cast<int>(f.id);
    EXPECT_STREQ(uv_frame_format_name(id), f.name);
    std::string upper = f.name;
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(uv_frame_format_from_name(upper.c_str()), id);
    EXPECT_EQ(uv_frame_format_is_planar(id), f.layout == Layout::kPlanar) << f.name;
    for (const uint32_t size : {1u, 2u, 37u, 1080u}) {
      const ChromaSize c = chroma_size(f, size, size);
      EXPECT_EQ(uv_frame_format_chroma_width(id, size), c.width) << f.name << " " << size;
      EXPECT_EQ(uv_frame_format_chroma_height(id, size), c.rows) << f.name << " " << size;
    }
    EXPECT_EQ(uv_frame_format_bits(id), f.bits) << f.name;
    EXPECT_EQ(uv_frame_format_sample_bytes(id), f.wide() ? 2 : 1) << f.name;
    for (int filter = 0; filter < uv_frame_filter_count(); ++filter) {
      const int takes = !f.wide() || filter == UV_FRAME_FILTER_GUIDED_MULTIRES;
      EXPECT_EQ(uv_frame_filter_takes_format(filter, id), takes) << f.name << " " << filter;
    }
    EXPECT_EQ(uv_frame_filter_takes_format(uv_frame_filter_count(), id), 0);
    EXPECT_EQ(uv_frame_filter_takes_format(-1, id), 0);
  }
  for (const int bad : {-1, UV_FRAME_FORMAT_COUNT}) {
    EXPECT_EQ(uv_frame_format_name(bad), nullptr);
    EXPECT_EQ(uv_frame_format_chroma_width(bad, 64), 0u);
    EXPECT_EQ(uv_frame_format_is_planar(bad), 0);
    EXPECT_EQ(uv_frame_format_bits(bad), 0);
    EXPECT_EQ(uv_frame_format_sample_bytes(bad), 0);
    EXPECT_EQ(uv_frame_filter_takes_format(UV_FRAME_FILTER_MEAN3, bad), 0);
  }
  for (const char* bad : {"", "nv1", "nv123", "i420 ", "yuv"}) {
    EXPECT_EQ(uv_frame_format_from_name(bad), -1) << bad;
  }
  EXPECT_EQ(uv_frame_format_from_name(nullptr), -1);
  EXPECT_STRNE(uv_frame_strerror(UV_FRAME_ERR_FORMAT), uv_frame_strerror(UV_FRAME_ERR_FILTER));
}

}  // namespace
}  // namespace uvd_test
