// SPDX-License-Identifier: BSD-3-Clause
// The frame helper on every pixel format: each filter gives the samples it
// gives on the same frame given as NV12 (the chroma rearranged, the luma
// stretched so that its 2 x 2 means are the format's guide); the checks of
// the fields formats add; jobs of the layout before formats; the names.
#include <gtest/gtest.h>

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

// A frame's chroma in a format's layout: one interleaved plane, or U and V.
struct FormatChroma {
  Plane first, second;
};

FormatChroma empty_chroma(const FormatCase& f, ChromaSize c, size_t extra) {
  const bool planar = f.layout == Layout::kPlanar;
  return {Plane(planar ? c.width : 2 * c.width, c.rows, extra),
          Plane(planar ? c.width : 0, planar ? c.rows : 0, extra)};
}

// U, V pairs (rows of 2 * c.width bytes) laid out in the format.
FormatChroma lay_out(const FormatCase& f, const std::vector<uint8_t>& pairs, ChromaSize c,
                     size_t extra) {
  FormatChroma out = empty_chroma(f, c, extra);
  for (size_t r = 0; r < c.rows; ++r) {
    for (size_t x = 0; x < c.width; ++x) {
      const uint8_t u = pairs[r * 2 * c.width + 2 * x], v = pairs[r * 2 * c.width + 2 * x + 1];
      switch (f.layout) {
        case Layout::kSemiPlanarUV:
          out.first.row(r)[2 * x] = u, out.first.row(r)[2 * x + 1] = v;
          break;
        case Layout::kSemiPlanarVU:
          out.first.row(r)[2 * x] = v, out.first.row(r)[2 * x + 1] = u;
          break;
        case Layout::kPlanar:
          out.first.row(r)[x] = u, out.second.row(r)[x] = v;
          break;
      }
    }
  }
  return out;
}

// The format's chroma back as U, V pairs.
std::vector<uint8_t> as_pairs(const FormatCase& f, const FormatChroma& in, ChromaSize c) {
  std::vector<uint8_t> pairs(2 * c.width * c.rows);
  for (size_t r = 0; r < c.rows; ++r) {
    for (size_t x = 0; x < c.width; ++x) {
      uint8_t* out = &pairs[r * 2 * c.width + 2 * x];
      switch (f.layout) {
        case Layout::kSemiPlanarUV:
          out[0] = in.first.row(r)[2 * x], out[1] = in.first.row(r)[2 * x + 1];
          break;
        case Layout::kSemiPlanarVU:
          out[0] = in.first.row(r)[2 * x + 1], out[1] = in.first.row(r)[2 * x];
          break;
        case Layout::kPlanar:
          out[0] = in.first.row(r)[x], out[1] = in.second.row(r)[x];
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
