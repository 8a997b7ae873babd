// The frame helper against a plain whole-frame reference: every filter, odd
// and small frames, strides wider than the row, any strip height and thread
// count; argument checks; pools reused and shared.
#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

#include "strip_rows_fixture.h"
#include "test_support.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

constexpr size_t kMargin = 24;  // unchanged bytes at each row end (row filters)
constexpr size_t kBorder = 12;  // multi-scale border in rows and in pairs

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

// The row filters: the first and last two rows and 24 bytes at each row end
// unchanged, every other sample filtered by the per-lane reference.
std::vector<uint8_t> reference_row_filter(const StripEntry& e, const std::vector<uint8_t>& src,
                                          FrameSize f) {
  const size_t n = f.row_bytes();
  std::vector<uint8_t> out = src;
  for (size_t r = 2; r + 2 < f.rows(); ++r) {
    for (size_t i = kMargin; i + kMargin < n; ++i) {
      out[r * n + i] = e.sample(&src[r * n + i], static_cast<ptrdiff_t>(n));
    }
  }
  return out;
}

// The multi-scale filter: the whole frame padded by mirroring, in one call.
std::vector<uint8_t> reference_multiscale(const std::vector<uint8_t>& src, FrameSize f,
                                          const uv_frame_job& job) {
  const size_t n = f.row_bytes(), pairs = n / 2;
  const size_t padded_n = n + 4 * kBorder, padded_rows = f.rows() + 2 * kBorder;
  std::vector<uint8_t> padded(padded_n * padded_rows);
  for (size_t pr = 0; pr < padded_rows; ++pr) {
    const size_t r = mirrored(static_cast<long>(pr) - static_cast<long>(kBorder), f.rows());
    for (size_t pp = 0; pp < pairs + 2 * kBorder; ++pp) {
      const size_t p = mirrored(static_cast<long>(pp) - static_cast<long>(kBorder), pairs);
      padded[pr * padded_n + 2 * pp] = src[r * n + 2 * p];
      padded[pr * padded_n + 2 * pp + 1] = src[r * n + 2 * p + 1];
    }
  }
  std::vector<uint8_t> out(n * f.rows());
  uv_proc_param p = make_param(padded.data(), out.data(), static_cast<uint32_t>(padded_n),
                               static_cast<uint32_t>(2 * padded_rows), UV_STRIP_INNER, job.thr12,
                               job.thr8, job.thr4);
  EXPECT_EQ(uv_proc_func_neon0(&p), 0);
  return out;
}

const StripEntry* row_filter_entry(uint32_t filter) {
  switch (filter) {
    case UV_FRAME_FILTER_MEAN3:
      return &kRangeMeanEntries[0];
    case UV_FRAME_FILTER_MEAN5:
      return &kRangeMeanEntries[1];
    case UV_FRAME_FILTER_BILATERAL3:
      return &kRangeSpatialEntries[0];
    case UV_FRAME_FILTER_BILATERAL5:
      return &kRangeSpatialEntries[1];
    default:
      return nullptr;
  }
}

std::vector<uint8_t> reference_frame(const std::vector<uint8_t>& src, FrameSize f,
                                     const uv_frame_job& job) {
  const StripEntry* e = row_filter_entry(job.filter);
  return e ? reference_row_filter(*e, src, f) : reference_multiscale(src, f, job);
}

constexpr uint32_t kFilters[] = {UV_FRAME_FILTER_MULTISCALE, UV_FRAME_FILTER_MEAN3,
                                 UV_FRAME_FILTER_MEAN5, UV_FRAME_FILTER_BILATERAL3,
                                 UV_FRAME_FILTER_BILATERAL5};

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

// Frames smaller than the multi-scale border fold the mirror more than once.
TEST(FrameHelper, MultiscaleTakesTinyFrames) {
  const FrameSize sizes[] = {{1, 1}, {2, 2}, {3, 5}, {6, 1}, {9, 30}, {40, 3}};
  uint64_t seed = 100;
  for (const FrameSize& f : sizes) {
    for (uint32_t strip_rows : {1u, 2u, 0u}) {
      expect_reference_bytes(nullptr, f, UV_FRAME_FILTER_MULTISCALE, 0, 4, strip_rows, ++seed);
    }
  }
}

// 1 to 16 strips on 1 to 8 threads give the bytes of one strip on one thread.
TEST(FrameHelper, SameBytesForEveryStripCountAndThreadCount) {
  const FrameSize f{320, 180};
  const auto packed = make_strip(Content::kFlatNoise, f.row_bytes(), f.rows(), 7);
  const Plane src = make_plane(packed, f.row_bytes(), f.rows(), 0);
  for (uint32_t filter : {UV_FRAME_FILTER_MULTISCALE, UV_FRAME_FILTER_BILATERAL5}) {
    Plane single(f.row_bytes(), f.rows(), 0);
    uv_frame_job job = make_job(src, single, f, filter, static_cast<uint32_t>(f.rows()));
    ASSERT_EQ(uv_frame_denoise(nullptr, &job), UV_FRAME_OK);
    for (int threads = 1; threads <= 8; threads += 3) {
      uv_frame_pool* pool = nullptr;
      ASSERT_EQ(uv_frame_pool_create(threads, &pool), UV_FRAME_OK);
      EXPECT_EQ(uv_frame_pool_threads(pool), threads);
      for (size_t strips = 1; strips <= 16; strips += 5) {
        Plane dst(f.row_bytes(), f.rows(), 0);
        uv_frame_job split =
            make_job(src, dst, f, filter, static_cast<uint32_t>((f.rows() + strips - 1) / strips));
        ASSERT_EQ(uv_frame_denoise(pool, &split), UV_FRAME_OK);
        ASSERT_EQ(first_difference(dst.bytes, single.bytes), -1)
            << "filter " << filter << ", " << threads << " threads, " << strips << " strips";
      }
      uv_frame_pool_destroy(pool);
    }
  }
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
      {"filter 5", [](uv_frame_job& j, std::vector<uint8_t>&) { j.filter = 5; },
       UV_FRAME_ERR_FILTER},
      {"width 0", [](uv_frame_job& j, std::vector<uint8_t>&) { j.width = 0; }, UV_FRAME_ERR_SIZE},
      {"height 0", [](uv_frame_job& j, std::vector<uint8_t>&) { j.height = 0; }, UV_FRAME_ERR_SIZE},
      {"huge width",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.width = UV_FRAME_MAX_DIMENSION + 1; },
       UV_FRAME_ERR_SIZE},
      {"huge height", [](uv_frame_job& j, std::vector<uint8_t>&) { j.height = 100000; },
       UV_FRAME_ERR_SIZE},
      {"row filter, 46-byte rows",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.filter = 1, j.width = 46; },
       UV_FRAME_ERR_SIZE},
      {"row filter, 3 rows",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.filter = 4, j.height = 6; },
       UV_FRAME_ERR_SIZE},
      {"src stride below the row",
       [](uv_frame_job& j, std::vector<uint8_t>&) { j.src_stride = 62; }, UV_FRAME_ERR_STRIDE},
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
  EXPECT_EQ(job.filter, uint32_t{UV_FRAME_FILTER_MULTISCALE});
  EXPECT_EQ(job.thr12, UV_FRAME_DEFAULT_THR12);
  EXPECT_EQ(job.thr8, UV_FRAME_DEFAULT_THR8);
  EXPECT_EQ(job.thr4, UV_FRAME_DEFAULT_THR4);
  EXPECT_EQ(job.strip_rows, 0u);
}

}  // namespace
}  // namespace uvd_test
