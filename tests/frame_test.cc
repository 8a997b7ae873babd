// SPDX-License-Identifier: BSD-3-Clause
// The frame helper against a plain whole-frame reference: every filter, odd
// and small frames, strides wider than the row, any strip height and thread
// count; argument checks; pools reused and shared.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "guided/noise_estimate.h"
#include "guided/noise_model_estimate.h"
#include "guided_multires_reference.h"
#include "guided_reference.h"
#include "job/strip_geometry.h"
#include "registry/filter_registry.h"
#include "test_support.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

using uvd::EntryStrip;
using uvd::FilterInfo;

struct FrameSize {
  uint32_t width, height;  // luma
  size_t row_bytes() const { return uv_frame_chroma_row_bytes(width); }
  size_t rows() const { return uv_frame_chroma_rows(height); }
};

// A chroma plane stored at some stride, with sentinel bytes between rows.
struct Plane {
  size_t row_bytes, rows;
  ptrdiff_t stride;
  std::vector<uint8_t> bytes;

  Plane(size_t row_bytes, size_t rows, size_t extra)
      : row_bytes(row_bytes),
        rows(rows),
        stride(static_cast<ptrdiff_t>(row_bytes + extra)),
        bytes(rows * (row_bytes + extra), kSentinel) {}
  uint8_t* row(size_t r) { return bytes.data() + static_cast<ptrdiff_t>(r) * stride; }
  const uint8_t* row(size_t r) const { return bytes.data() + static_cast<ptrdiff_t>(r) * stride; }
  std::vector<uint8_t> packed() const {
    std::vector<uint8_t> out;
    for (size_t r = 0; r < rows; ++r) out.insert(out.end(), row(r), row(r) + row_bytes);
    return out;
  }
};

Plane make_plane(const std::vector<uint8_t>& packed, size_t row_bytes, size_t rows, size_t extra) {
  Plane p(row_bytes, rows, extra);
  for (size_t r = 0; r < rows; ++r) std::memcpy(p.row(r), &packed[r * row_bytes], row_bytes);
  return p;
}

// Mirror without repeating the edge sample, folding as often as it takes.
size_t mirrored(long i, size_t n) {
  if (n == 1) return 0;
  while (i < 0 || i >= static_cast<long>(n)) i = i < 0 ? -i : 2 * static_cast<long>(n - 1) - i;
  return static_cast<size_t>(i);
}

// The whole frame mirrored into a plane of `rows_around` more rows above and
// below and `pairs_left` more pairs on the left, `bytes_right` more bytes
// (whole pairs) on the right.
std::vector<uint8_t> mirror_padded(const std::vector<uint8_t>& src, FrameSize f, size_t rows_around,
                                   size_t pairs_left, size_t bytes_right, size_t* padded_n) {
  const size_t n = f.row_bytes(), pairs = n / 2;
  *padded_n = 2 * pairs_left + n + bytes_right;
  const size_t padded_rows = f.rows() + 2 * rows_around;
  std::vector<uint8_t> padded(*padded_n * padded_rows);
  for (size_t pr = 0; pr < padded_rows; ++pr) {
    const size_t r = mirrored(static_cast<long>(pr) - static_cast<long>(rows_around), f.rows());
    for (size_t pp = 0; pp < *padded_n / 2; ++pp) {
      const size_t p = mirrored(static_cast<long>(pp) - static_cast<long>(pairs_left), pairs);
      padded[pr * *padded_n + 2 * pp] = src[r * n + 2 * p];
      padded[pr * *padded_n + 2 * pp + 1] = src[r * n + 2 * p + 1];
    }
  }
  return padded;
}

// A luma plane for every frame size, made once and kept (the jobs point
// into it), at a stride wider than the row: smooth shading, an edge and a
// little texture, so that a luma-guided filter has something to follow.
struct Luma {
  std::vector<uint8_t> bytes;
  ptrdiff_t stride;
};
const Luma& luma_for(FrameSize f) {
  static std::mutex mutex;
  static std::map<std::pair<uint32_t, uint32_t>, Luma> planes;
  std::lock_guard<std::mutex> lock(mutex);
  Luma& l = planes[{f.width, f.height}];
  if (l.bytes.empty()) {
    l.stride = static_cast<ptrdiff_t>(f.width) + 3;
    l.bytes.assign(static_cast<size_t>(l.stride) * f.height, 0);
    for (uint32_t y = 0; y < f.height; ++y) {
      for (uint32_t x = 0; x < f.width; ++x) {
        const uint32_t edge = x * 3 > f.width + y ? 60 : 0;
        l.bytes[y * static_cast<size_t>(l.stride) + x] =
            static_cast<uint8_t>(40 + (x + 2 * y) % 97 + edge + (x * 7 + y * 13) % 5);
      }
    }
  }
  return l;
}

// The guided filters on the whole frame, from their plain reference.
std::vector<uint8_t> reference_guided(const std::vector<uint8_t>& src, FrameSize f,
                                      const uv_frame_job& job, const FilterInfo& info) {
  GuidedFrame g{&src, f.row_bytes(), f.rows(), nullptr, 0, f.width, f.height};
  if (info.guided_by_luma()) {
    g.luma = job.luma;
    g.luma_stride = job.luma_stride;
  }
  // The automatic strength: the noise model's overall level, its blocks
  // binned by the luma where the filter reads it.
  const uvd::NoiseModelEstimate noise =
      uvd::estimate_noise_model(src.data(), static_cast<ptrdiff_t>(f.row_bytes()), f.row_bytes(),
                                f.rows(), {g.luma, g.luma_stride});
  const bool automatic = job.strength == UV_FRAME_STRENGTH_AUTO;
  const uint32_t sigma_q4 =
      automatic ? noise.overall_q4 : static_cast<uint32_t>(job.strength * 16.0f + 0.5f);
  if (info.kind == uvd::FilterKind::kMultires) {
    const uvd::NoiseModel model =
        automatic ? noise.model
                  : uvd::uniform_noise_model(sigma_q4, noise.model.correlated,
                                             noise.model.coarse_ratio_q8);
    return reference_multires_frame(g, info.multires.params(model));
  }
  const uvd::GuidedParams params = info.guided.params(sigma_q4, noise.model.correlated);
  if (info.id == UV_FRAME_FILTER_GUIDED_COLOR) return reference_color_frame(g, params);
  return reference_guided_frame(g, params);
}

// The frame through the filter's exported entry in one call: the whole
// frame mirrored into the border the entry's strip frame asks for, then the
// rows and bytes that stand for the frame cut out of the entry's output.
std::vector<uint8_t> reference_frame(const std::vector<uint8_t>& src, FrameSize f,
                                     const uv_frame_job& job) {
  const FilterInfo& info = *uvd::find_filter(job.filter);
  if (!info.has_entry()) return reference_guided(src, f, job, info);
  const size_t n = f.row_bytes(), rows = f.rows();
  const bool border_padded = info.entry.strip == EntryStrip::kBorderPadded;
  const size_t rows_around = border_padded ? uvd::kMultiscaleBorder : uvd::kBandRows;
  const size_t side = uvd::kSideMarginBytes;  // 24 bytes either way: the border or the margin
  // The row filters take whole groups: the right side makes up the rest.
  const size_t group_fill = border_padded ? 0 : (uvd::kGroupBytes - n % uvd::kGroupBytes) % 8;
  size_t padded_n = 0;
  const auto padded = mirror_padded(src, f, rows_around, side / 2, side + group_fill, &padded_n);
  const auto padded_rows = rows + 2 * rows_around;
  std::vector<uint8_t> entry_out(padded_n * padded_rows);
  uv_proc_param p = make_param(padded.data(), entry_out.data(), static_cast<uint32_t>(padded_n),
                               static_cast<uint32_t>(2 * padded_rows), UV_STRIP_INNER, job.thr12,
                               job.thr8, job.thr4);
  EXPECT_EQ(info.entry.run(&p), 0);
  std::vector<uint8_t> out(n * rows);
  // The multi-scale entry packs its interior; the row filters keep the
  // stride and their margins.
  const size_t out_stride = border_padded ? n : padded_n;
  const size_t out_skip = border_padded ? 0 : side;
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(&out[r * n], &entry_out[r * out_stride + out_skip], n);
  }
  return out;
}

std::vector<uint32_t> all_filter_ids() {
  std::vector<uint32_t> ids;
  for (const FilterInfo& info : uvd::all_filters()) ids.push_back(info.id);
  return ids;
}
const std::vector<uint32_t> kFilters = all_filter_ids();

uv_frame_job make_job(const Plane& src, Plane& dst, FrameSize f, uint32_t filter,
                      uint32_t strip_rows) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = src.bytes.data();
  job.src_stride = src.stride;
  job.dst = dst.bytes.data();
  job.dst_stride = dst.stride;
  job.width = f.width;
  job.height = f.height;
  job.filter = filter;
  job.strip_rows = strip_rows;
  const Luma& luma = luma_for(f);
  job.luma = luma.bytes.data();
  job.luma_stride = luma.stride;
  job.strength = 5.0f;
  return job;
}

// Runs the helper and checks every row against the reference and every byte
// between rows of dst still holding the sentinel.
void expect_reference_bytes(uv_frame_pool* pool, FrameSize f, uint32_t filter, size_t src_extra,
                            size_t dst_extra, uint32_t strip_rows, uint64_t seed) {
  const Content content = kAllContents[seed % std::size(kAllContents)];
  const auto packed = make_strip(content, f.row_bytes(), f.rows(), seed);
  const Plane src = make_plane(packed, f.row_bytes(), f.rows(), src_extra);
  Plane dst(f.row_bytes(), f.rows(), dst_extra);
  uv_frame_job job = make_job(src, dst, f, filter, strip_rows);
  job.thr12 = 3 + seed % 5;
  // Strengths that take each radius of the guided filters, and the estimate.
  constexpr float kStrengths[] = {UV_FRAME_STRENGTH_AUTO, 2.0f, 7.5f, 14.0f};
  job.strength = kStrengths[seed % std::size(kStrengths)];
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
  const auto expected = reference_frame(packed, f, job);
  const long diff = first_difference(dst.packed(), expected);
  ASSERT_EQ(diff, -1) << f.width << "x" << f.height << " filter " << filter << " strides +"
                      << src_extra << "/+" << dst_extra << " strip_rows " << strip_rows << " "
                      << content_name(content) << ": byte " << diff;
  for (size_t r = 0; r < f.rows(); ++r) {
    for (size_t i = f.row_bytes(); i < f.row_bytes() + dst_extra; ++i) {
      ASSERT_EQ(dst.row(r)[i], kSentinel) << "gap after row " << r;
    }
  }
}

TEST(FrameHelper, MatchesWholeFrameReferenceOnEveryFilterAndGeometry) {
  const FrameSize sizes[] = {{48, 8},   {47, 7},   {50, 10},  {56, 9},    {64, 64},
                             {130, 37}, {201, 23}, {333, 91}, {1000, 13}, {66, 120}};
  const struct { size_t src_extra, dst_extra; } strides[] = {{0, 0}, {6, 0}, {0, 10}, {32, 2}};
  const uint32_t strip_heights[] = {0, 1, 3, 7, 16, 1000};
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  uint64_t seed = 1;
  for (const FrameSize& f : sizes) {
    for (uint32_t filter : kFilters) {
      for (size_t k = 0; k < 3; ++k, ++seed) {
        const auto& s = strides[seed % std::size(strides)];
        const uint32_t strip_rows = strip_heights[seed % std::size(strip_heights)];
        expect_reference_bytes(seed % 2 ? pool : nullptr, f, filter, s.src_extra, s.dst_extra,
                               strip_rows, seed);
      }
    }
  }
  uv_frame_pool_destroy(pool);
}

// A strip height beyond the frame is one strip, however close to 2^32: the
// strip count and scratch sizes must not wrap where size_t has 32 bits.
TEST(FrameHelper, StripRowsBeyondTheFrameAreOneStrip) {
  const FrameSize f{200, 40};
  const struct { size_t src_extra, dst_extra; } strides[] = {{0, 0}, {8, 0}, {0, 8}};
  const uint32_t strip_heights[] = {21,          0x7fffffffu, 0x80000000u,
                                    0xfffffff0u, 0xfffffffeu, 0xffffffffu};
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(2, &pool), UV_FRAME_OK);
  uint64_t seed = 300;
  for (uint32_t filter : kFilters) {
    for (const auto& s : strides) {
      for (uint32_t strip_rows : strip_heights) {
        expect_reference_bytes(seed % 2 ? pool : nullptr, f, filter, s.src_extra, s.dst_extra,
                               strip_rows, seed);
        ++seed;
      }
    }
  }
  uv_frame_pool_destroy(pool);
}

// Frames smaller than a filter's border fold the mirror more than once; a
// frame of one pixel is its own neighbourhood.
TEST(FrameHelper, EveryFilterTakesTinyFrames) {
  const FrameSize sizes[] = {{1, 1}, {2, 2}, {3, 5}, {6, 1}, {9, 30}, {40, 3}, {46, 6}, {47, 2}};
  uint64_t seed = 100;
  for (uint32_t filter : kFilters) {
    for (const FrameSize& f : sizes) {
      for (uint32_t strip_rows : {1u, 2u, 0u}) {
        ++seed;
        expect_reference_bytes(nullptr, f, filter, seed % 3, 4, strip_rows, seed);
      }
    }
  }
}

// Strips of 1 to 64 rows on 1 to 16 threads, and the default strips (whose
// height follows the thread count) with the noise estimated on each of 1 to
// 16 threads, give the bytes of one strip on one thread, and the helper
// neither logs nor posts the entries' semaphore.
TEST(FrameHelper, SameBytesForEveryStripHeightAndThreadCountQuietly) {
  const FrameSize f{200, 140};
  const auto packed = make_strip(Content::kFlatNoise, f.row_bytes(), f.rows(), 7);
  const Plane src = make_plane(packed, f.row_bytes(), f.rows(), 0);
  std::vector<uv_frame_pool*> pools(17, nullptr);
  for (int threads = 1; threads <= 16; ++threads) {
    ASSERT_EQ(uv_frame_pool_create(threads, &pools[threads]), UV_FRAME_OK);
    EXPECT_EQ(uv_frame_pool_threads(pools[threads]), threads);
  }
  const int posts_before = done_sem_count();
  LogCapture log;
  for (uint32_t filter : kFilters) {
    Plane single(f.row_bytes(), f.rows(), 0);
    uv_frame_job job = make_job(src, single, f, filter, static_cast<uint32_t>(f.rows()));
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
    for (uint32_t strip_rows = 1; strip_rows <= 64; ++strip_rows) {
      const int threads = 1 + static_cast<int>((strip_rows * 7 + filter) % 16);
      Plane dst(f.row_bytes(), f.rows(), 0);
      uv_frame_job split = make_job(src, dst, f, filter, strip_rows);
      ASSERT_EQ(uv_frame_denoise(pools[threads], &split), UV_FRAME_OK);
      ASSERT_EQ(first_difference(dst.bytes, single.bytes), -1)
          << "filter " << filter << ", " << threads << " threads, strips of " << strip_rows;
    }
  }
  // Heights whose default strips are thinner, thicker and as thick as 32
  // rows, and at the floor of 16, by thread count.
  for (const FrameSize g : {FrameSize{200, 140}, FrameSize{120, 1000}}) {
    const auto g_packed = make_strip(Content::kEdges, g.row_bytes(), g.rows(), 11);
    const Plane g_src = make_plane(g_packed, g.row_bytes(), g.rows(), 0);
    for (uint32_t filter : kFilters) {
      Plane single(g.row_bytes(), g.rows(), 0);
      uv_frame_job job = make_job(g_src, single, g, filter, static_cast<uint32_t>(g.rows()));
      job.strength = UV_FRAME_STRENGTH_AUTO;
      ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
      for (int threads = 1; threads <= 16; ++threads) {
        Plane dst(g.row_bytes(), g.rows(), 0);
        uv_frame_job split = make_job(g_src, dst, g, filter, 0);
        split.strength = UV_FRAME_STRENGTH_AUTO;
        ASSERT_EQ(uv_frame_denoise(pools[threads], &split), UV_FRAME_OK);
        ASSERT_EQ(first_difference(dst.bytes, single.bytes), -1)
            << g.width << "x" << g.height << " filter " << filter << ", " << threads
            << " threads, default strips";
      }
    }
  }
  EXPECT_EQ(log.lines().size(), 0u);
  EXPECT_EQ(done_sem_count(), posts_before);
  for (uv_frame_pool* pool : pools) uv_frame_pool_destroy(pool);
}

// Frames from several threads on one pool run one after the other, each
// with its own result.
TEST(FrameHelper, OnePoolSharedByThreadsAndReusedForManyFrames) {
  const FrameSize f{200, 64};
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(4, &pool), UV_FRAME_OK);
  std::vector<std::thread> callers;
  std::vector<int> failures(4, 0);
  for (int c = 0; c < 4; ++c) {
    callers.emplace_back([&, c] {
      for (int frame = 0; frame < 5; ++frame) {
        const auto packed = make_strip(Content::kEdges, f.row_bytes(), f.rows(), 10 * c + frame);
        const Plane src = make_plane(packed, f.row_bytes(), f.rows(), 0);
        Plane dst(f.row_bytes(), f.rows(), 0);
        const uint32_t filter = kFilters[(c + frame) % std::size(kFilters)];
        uv_frame_job job = make_job(src, dst, f, filter, 5);
        if (uv_frame_denoise(pool, &job) != UV_FRAME_OK ||
            dst.packed() != reference_frame(packed, f, job)) {
          ++failures[c];
        }
      }
    });
  }
  for (std::thread& t : callers) t.join();
  uv_frame_pool_destroy(pool);
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

TEST(FrameHelper, RejectsBadArgumentsWithoutTouchingDst) {
  const FrameSize f{64, 16};
  const auto packed = make_strip(Content::kNoise, f.row_bytes(), f.rows(), 3);
  std::vector<uint8_t> shared(packed.size() * 3, kSentinel);  // for overlapping planes
  std::memcpy(shared.data(), packed.data(), packed.size());
  const Plane src = make_plane(packed, f.row_bytes(), f.rows(), 0);
  const struct {
    const char* what;
    void (*spoil)(uv_frame_job&, std::vector<uint8_t>& shared);
    int status;
  } cases[] = {
      {"null src", [](uv_frame_job& j, std::vector<uint8_t>&) { j.src = nullptr; },
       UV_FRAME_ERR_NULL},
      {"null dst", [](uv_frame_job& j, std::vector<uint8_t>&) { j.dst = nullptr; },
       UV_FRAME_ERR_NULL},
      {"filter past the list",
       [](uv_frame_job& j, std::vector<uint8_t>&) {
         j.filter = static_cast<uint32_t>(uv_frame_filter_count());
       },
       UV_FRAME_ERR_FILTER},
      {"filter -1", [](uv_frame_job& j, std::vector<uint8_t>&) { j.filter = ~0u; },
       UV_FRAME_ERR_FILTER},
      {"width 0", [](uv_frame_job& j, std::vector<uint8_t>&) { j.width = 0; }, UV_FRAME_ERR_SIZE},
      {"height 0", [](uv_frame_job& j, std::vector<uint8_t>&) { j.height = 0; }, UV_FRAME_ERR_SIZE},
      {"huge width",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.width = UV_FRAME_MAX_DIMENSION + 1; },
       UV_FRAME_ERR_SIZE},
      {"huge height", [](uv_frame_job& j, std::vector<uint8_t>&) { j.height = 100000; },
       UV_FRAME_ERR_SIZE},
      {"src stride below the row",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.src_stride = 62; }, UV_FRAME_ERR_STRIDE},
      {"struct_size of another layout",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.struct_size = sizeof(uv_frame_job) - 8; },
       UV_FRAME_ERR_VERSION},
      {"luma stride below the luma row",
       [](uv_frame_job& j, std::vector<uint8_t>&) {
         j.filter = UV_FRAME_FILTER_GUIDED, j.luma_stride = j.width - 1;
       },
       UV_FRAME_ERR_STRIDE},
      {"dst over the luma",
       [](uv_frame_job& j, std::vector<uint8_t>& s) {
         j.filter = UV_FRAME_FILTER_GUIDED, j.luma = s.data(), j.luma_stride = j.width;
         j.dst = s.data() + 100;
       },
       UV_FRAME_ERR_OVERLAP},
      {"strength below 0",
       [](uv_frame_job& j, std::vector<uint8_t>&) {
         j.filter = UV_FRAME_FILTER_GUIDED_SELF, j.strength = -0.5f;
       },
       UV_FRAME_ERR_STRENGTH},
      {"strength above the largest",
       [](uv_frame_job& j, std::vector<uint8_t>&) {
         j.filter = UV_FRAME_FILTER_GUIDED, j.strength = UV_FRAME_MAX_STRENGTH + 0.5f;
       },
       UV_FRAME_ERR_STRENGTH},
      {"strength not a number",
       [](uv_frame_job& j, std::vector<uint8_t>&) {
         j.filter = UV_FRAME_FILTER_GUIDED_SELF, j.strength = std::nanf("");
       },
       UV_FRAME_ERR_STRENGTH},
      {"negative dst stride", [](uv_frame_job& j, std::vector<uint8_t>&) { j.dst_stride = -64; },
       UV_FRAME_ERR_STRIDE},
      {"dst is src",
       [](uv_frame_job& j, std::vector<uint8_t>& s) { j.src = s.data(), j.dst = s.data(); },
       UV_FRAME_ERR_OVERLAP},
      {"dst inside src's last row",
       [](uv_frame_job& j, std::vector<uint8_t>& s) {
         j.src = s.data(), j.dst = s.data() + 64 * 8 - 1;
       },
       UV_FRAME_ERR_OVERLAP},
      {"src interleaved with dst by stride",
       [](uv_frame_job& j, std::vector<uint8_t>& s) {
         j.src = s.data(), j.dst = s.data() + 64, j.src_stride = j.dst_stride = 128;
       },
       UV_FRAME_ERR_OVERLAP},
  };
  for (const auto& c : cases) {
    Plane dst(f.row_bytes(), f.rows(), 0);
    uv_frame_job job = make_job(src, dst, f, UV_FRAME_FILTER_MULTISCALE, 0);
    const std::vector<uint8_t> shared_before = shared;
    c.spoil(job, shared);
    EXPECT_EQ(uv_frame_denoise(nullptr, &job), c.status) << c.what;
    EXPECT_EQ(first_difference(dst.bytes, std::vector<uint8_t>(dst.bytes.size(), kSentinel)), -1)
        << c.what;
    EXPECT_EQ(shared, shared_before) << c.what;
  }
  EXPECT_EQ(uv_frame_denoise(nullptr, nullptr), UV_FRAME_ERR_NULL);

  // The luma-guided filter without a luma plane guides each channel by
  // itself.
  {
    Plane guided(f.row_bytes(), f.rows(), 0), self(f.row_bytes(), f.rows(), 0);
    uv_frame_job a = make_job(src, guided, f, UV_FRAME_FILTER_GUIDED, 0);
    a.luma = nullptr;
    uv_frame_job b = make_job(src, self, f, UV_FRAME_FILTER_GUIDED_SELF, 0);
    ASSERT_EQ(uv_frame_denoise(nullptr, &a), UV_FRAME_OK);
    ASSERT_EQ(uv_frame_denoise(nullptr, &b), UV_FRAME_OK);
    EXPECT_EQ(guided.bytes, self.bytes);
  }

  // The colour-guided filter without a luma plane is guided by U and V:
  // the plain reference with Y taken as 0.
  {
    Plane out(f.row_bytes(), f.rows(), 0);
    uv_frame_job job = make_job(src, out, f, UV_FRAME_FILTER_GUIDED_COLOR, 5);
    job.luma = nullptr;
    job.strength = 7.0f;
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
    const FilterInfo& info = *uvd::find_filter(UV_FRAME_FILTER_GUIDED_COLOR);
    EXPECT_EQ(first_difference(out.packed(), reference_guided(packed, f, job, info)), -1);
  }

  // A job zeroed and filled in by hand (struct_size 0) is taken as this
  // version's.
  {
    Plane out(f.row_bytes(), f.rows(), 0);
    uv_frame_job by_hand;
    std::memset(&by_hand, 0, sizeof by_hand);
    by_hand.src = src.bytes.data();
    by_hand.src_stride = src.stride;
    by_hand.dst = out.bytes.data();
    by_hand.dst_stride = out.stride;
    by_hand.width = f.width;
    by_hand.height = f.height;
    by_hand.filter = UV_FRAME_FILTER_MEAN5;
    EXPECT_EQ(uv_frame_denoise(nullptr, &by_hand), UV_FRAME_OK);
    EXPECT_EQ(out.packed(), reference_frame(packed, f, by_hand));
  }

  // Planes that merely touch are accepted.
  Plane dst(f.row_bytes(), f.rows(), 0);
  uv_frame_job job = make_job(src, dst, f, UV_FRAME_FILTER_MEAN3, 0);
  job.src = shared.data();
  job.dst = shared.data() + packed.size();
  EXPECT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
  EXPECT_EQ(
      std::vector<uint8_t>(shared.begin() + packed.size(), shared.begin() + 2 * packed.size()),
      reference_frame(packed, f, job));
}

// No noise assumed means nothing to remove: a strength of 0, or one that
// rounds to 0 sixteenths, gives the input's chroma back exactly, on a pool
// and on the calling thread.
TEST(FrameHelper, NoNoiseLeavesTheChromaAsItIs) {
  const FrameSize f{198, 70};
  const auto textured = make_strip(Content::kEdges, f.row_bytes(), f.rows(), 21);
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  struct Case {
    const std::vector<uint8_t>* content;
    float strength;
  };
  const Case cases[] = {{&textured, 0.0f}, {&textured, 1.0f / 64}};
  for (const FilterInfo& info : uvd::all_filters()) {
    if (!info.takes_strength()) continue;
    for (const Case& c : cases) {
      for (uv_frame_pool* p : {pool, static_cast<uv_frame_pool*>(nullptr)}) {
        const Plane src = make_plane(*c.content, f.row_bytes(), f.rows(), 4);
        Plane dst(f.row_bytes(), f.rows(), 2);
        uv_frame_job job = make_job(src, dst, f, info.id, 16);
        job.strength = c.strength;
        ASSERT_EQ(uv_frame_denoise(p, &job), UV_FRAME_OK);
        EXPECT_EQ(dst.packed(), *c.content) << info.name << " strength " << c.strength;
        // The gaps between rows stay as they were.
        EXPECT_EQ(dst.row(0)[f.row_bytes()], kSentinel) << info.name;
      }
    }
  }
  // The smallest strength above it filters.
  const Plane src = make_plane(textured, f.row_bytes(), f.rows(), 0);
  Plane dst(f.row_bytes(), f.rows(), 0);
  uv_frame_job job = make_job(src, dst, f, UV_FRAME_FILTER_GUIDED, 0);
  job.strength = 1.0f / 16;
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
  EXPECT_EQ(dst.packed(), reference_frame(textured, f, job));
  uv_frame_pool_destroy(pool);
}

// The measured noise is the strength that auto uses: denoising at it gives
// auto's bytes. The pool's estimate is the calling thread's; dst may be
// null; a refused job leaves *sigma as it was.
TEST(FrameHelper, EstimatedNoiseIsTheStrengthAutoUses) {
  const FrameSize f{320, 96};
  const auto packed = make_strip(Content::kFlatNoise, f.row_bytes(), f.rows(), 11);
  const Plane src = make_plane(packed, f.row_bytes(), f.rows(), 6);
  Plane dst_auto(f.row_bytes(), f.rows(), 0), dst_fixed(f.row_bytes(), f.rows(), 0);
  uv_frame_job job = make_job(src, dst_auto, f, UV_FRAME_FILTER_GUIDED, 0);
  job.dst = nullptr;
  float alone = -2.0f;
  ASSERT_EQ(uv_frame_estimate_noise(nullptr, &job, &alone), UV_FRAME_OK);
  EXPECT_GT(alone, 0.0f);
  EXPECT_LE(alone, UV_FRAME_MAX_STRENGTH);

  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  float pooled = -2.0f;
  EXPECT_EQ(uv_frame_estimate_noise(pool, &job, &pooled), UV_FRAME_OK);
  EXPECT_EQ(pooled, alone);

  job.dst = dst_auto.bytes.data();
  job.strength = UV_FRAME_STRENGTH_AUTO;
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
  job.dst = dst_fixed.bytes.data();
  job.strength = alone;
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
  EXPECT_EQ(dst_fixed.bytes, dst_auto.bytes);
  uv_frame_pool_destroy(pool);

  struct Refusal {
    const char* what;
    void (*spoil)(uv_frame_job*);
    int status;
  };
  const Refusal refusals[] = {
      {"null src", [](uv_frame_job* j) { j->src = nullptr; }, UV_FRAME_ERR_NULL},
      {"zero width", [](uv_frame_job* j) { j->width = 0; }, UV_FRAME_ERR_SIZE},
      {"short stride", [](uv_frame_job* j) { j->src_stride = 2; }, UV_FRAME_ERR_STRIDE},
      {"unknown filter", [](uv_frame_job* j) { j->filter = 999; }, UV_FRAME_ERR_FILTER},
      {"other layout", [](uv_frame_job* j) { j->struct_size = 3; }, UV_FRAME_ERR_VERSION},
  };
  for (const Refusal& r : refusals) {
    uv_frame_job bad = make_job(src, dst_auto, f, UV_FRAME_FILTER_GUIDED, 0);
    r.spoil(&bad);
    float sigma = -2.0f;
    EXPECT_EQ(uv_frame_estimate_noise(nullptr, &bad, &sigma), r.status) << r.what;
    EXPECT_EQ(sigma, -2.0f) << r.what;
  }
  EXPECT_EQ(uv_frame_estimate_noise(nullptr, &job, nullptr), UV_FRAME_ERR_NULL);
}

TEST(FrameHelper, PoolSizesAndMessages) {
  uv_frame_pool* pool = reinterpret_cast<uv_frame_pool*>(&pool);
  for (int threads : {-1, UV_FRAME_MAX_THREADS + 1}) {
    EXPECT_EQ(uv_frame_pool_create(threads, &pool), UV_FRAME_ERR_THREADS) << threads;
    EXPECT_EQ(pool, nullptr);
  }
  EXPECT_EQ(uv_frame_pool_create(2, nullptr), UV_FRAME_ERR_NULL);
  uv_frame_pool_destroy(nullptr);
  EXPECT_EQ(uv_frame_pool_threads(nullptr), 0);

  std::vector<std::string> messages;
  for (int status = UV_FRAME_OK; status <= UV_FRAME_ERR_FORKED; ++status) {
    messages.push_back(uv_frame_strerror(status));
  }
  std::sort(messages.begin(), messages.end());
  EXPECT_EQ(std::unique(messages.begin(), messages.end()), messages.end());
  EXPECT_STREQ(uv_frame_strerror(-1), "unknown status");
  EXPECT_STREQ(uv_frame_strerror(UV_FRAME_ERR_OVERLAP),
               "the output plane overlaps the input plane");
}

// A pool of 0 threads has one per CPU the caller may run on, not one per
// CPU of the machine.
TEST(FrameHelper, DefaultThreadCountFollowsTheAffinityMask) {
  cpu_set_t found;
  ASSERT_EQ(sched_getaffinity(0, sizeof found, &found), 0);
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &found)) cpus.push_back(c);
  }
  for (size_t allowed : {size_t{1}, size_t{2}}) {
    if (allowed > cpus.size()) break;
    cpu_set_t only;
    CPU_ZERO(&only);
    for (size_t i = 0; i < allowed; ++i) CPU_SET(cpus[i], &only);
    ASSERT_EQ(sched_setaffinity(0, sizeof only, &only), 0);
    uv_frame_pool* pool = nullptr;
    const int rc = uv_frame_pool_create(0, &pool);
    const int threads = uv_frame_pool_threads(pool);
    uv_frame_pool_destroy(pool);
    ASSERT_EQ(sched_setaffinity(0, sizeof found, &found), 0);
    EXPECT_EQ(rc, UV_FRAME_OK);
    EXPECT_EQ(threads, static_cast<int>(allowed));
  }
}

TEST(FrameHelper, ChromaGeometryOfOddFrames) {
  EXPECT_EQ(uv_frame_chroma_row_bytes(1), 2u);
  EXPECT_EQ(uv_frame_chroma_row_bytes(47), 48u);
  EXPECT_EQ(uv_frame_chroma_row_bytes(1920), 1920u);
  EXPECT_EQ(uv_frame_chroma_rows(1), 1u);
  EXPECT_EQ(uv_frame_chroma_rows(1081), 541u);
  uv_frame_job job;
  std::memset(&job, 0x55, sizeof job);
  uv_frame_job_init(&job);
  EXPECT_EQ(job.src, nullptr);
  EXPECT_EQ(job.filter, uint32_t{UV_FRAME_FILTER_GUIDED_MULTIRES});
  EXPECT_EQ(UV_FRAME_FILTER_DEFAULT, UV_FRAME_FILTER_GUIDED_MULTIRES);
  EXPECT_EQ(job.strength, UV_FRAME_STRENGTH_AUTO);
  EXPECT_EQ(job.struct_size, sizeof(uv_frame_job));
  EXPECT_EQ(job.thr12, UV_FRAME_DEFAULT_THR12);
  EXPECT_EQ(job.thr8, UV_FRAME_DEFAULT_THR8);
  EXPECT_EQ(job.thr4, UV_FRAME_DEFAULT_THR4);
  EXPECT_EQ(job.strip_rows, 0u);
}

// The guided filters read the strength, the others do not; unknown ids
// take none.
TEST(FrameHelper, FiltersThatTakeAStrength) {
  const struct {
    const char* name;
    int takes;
  } cases[] = {{"multiscale", 0},  {"mean3", 0},        {"mean5", 0},
               {"bilateral3", 0},  {"bilateral5", 0},   {"guided", 1},
               {"guided_self", 1}, {"guided_color", 1}, {"guided_multires", 1}};
  ASSERT_EQ(static_cast<size_t>(uv_frame_filter_count()), std::size(cases));
  for (const auto& c : cases) {
    EXPECT_EQ(uv_frame_filter_takes_strength(uv_frame_filter_from_name(c.name)), c.takes) << c.name;
  }
  EXPECT_EQ(uv_frame_filter_takes_strength(-1), 0);
  EXPECT_EQ(uv_frame_filter_takes_strength(uv_frame_filter_count()), 0);
}

}  // namespace
}  // namespace uvd_test
