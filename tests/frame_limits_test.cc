// SPDX-License-Identifier: BSD-3-Clause
// The frame helper at its limits, in a binary of its own whose operator new
// counts and fails allocations: every allocation failure reported and
// recovered from, scratch as the header's formula says, a pool destroyed
// while it runs a frame and has calls queued, pools across fork(), the CPU
// count a pool of 0 threads takes, and the stack the entries need; the
// same for the stream of frames.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "alloc_control.h"
#include "frame/frame_hooks.h"
#include "frame/usable_cpus.h"
#include "test_support.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd_test {
namespace {

// One frame's planes, src filled with test content, dst with the sentinel.
struct Frame {
  uint32_t width, height, filter;
  size_t src_extra, dst_extra;
  uint32_t strip_rows;
  std::vector<uint8_t> src, dst;

  Frame(uint32_t width, uint32_t height, uint32_t filter, size_t src_extra, size_t dst_extra,
        uint32_t strip_rows)
      : width(width),
        height(height),
        filter(filter),
        src_extra(src_extra),
        dst_extra(dst_extra),
        strip_rows(strip_rows) {
    src = make_strip(Content::kFlatNoise, row() + src_extra, rows(), width * 31 + height);
    clear_dst();
  }
  size_t row() const { return uv_frame_chroma_row_bytes(width); }
  size_t rows() const { return uv_frame_chroma_rows(height); }
  void clear_dst() { dst.assign((row() + dst_extra) * rows(), kSentinel); }
  bool dst_untouched() const {
    return std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kSentinel; });
  }
  uv_frame_job job() {
    uv_frame_job j;
    uv_frame_job_init(&j);
    j.src = src.data();
    j.src_stride = static_cast<ptrdiff_t>(row() + src_extra);
    j.dst = dst.data();
    j.dst_stride = static_cast<ptrdiff_t>(row() + dst_extra);
    j.width = width;
    j.height = height;
    j.filter = filter;
    j.strip_rows = strip_rows;
    return j;
  }
  // dst as a run on the calling thread leaves it; dst is cleared after.
  std::vector<uint8_t> expected() {
    uv_frame_job j = job();
    EXPECT_EQ(uv_frame_denoise(nullptr, &j), UV_FRAME_OK);
    std::vector<uint8_t> out = dst;
    clear_dst();
    return out;
  }
};

// The strip height the header documents for strip_rows 0 on `threads`
// threads.
size_t documented_default_strip_rows(size_t r, size_t threads) {
  const size_t d = UV_FRAME_DEFAULT_STRIP_ROWS;
  if (threads == 1) return std::min(d, r);
  const size_t c = (r + d - 1) / d;
  const size_t rounds = std::max<size_t>(1, (2 * c + threads) / (2 * threads));
  const size_t n = rounds * threads;
  return std::min(r, std::max<size_t>(16, (r + n - 1) / n));
}

// The scratch the header documents for a frame of r chroma rows of n bytes
// (both channels) run on `threads` threads; `planar` adds what planar
// formats need.
size_t documented_scratch(uint32_t filter, size_t n, size_t r, uint32_t strip_rows, int threads,
                          bool planar = false) {
  const size_t s = strip_rows ? std::min<size_t>(strip_rows, r)
                              : documented_default_strip_rows(r, static_cast<size_t>(threads));
  const size_t strips = (r + s - 1) / s;
  size_t per_strip;
  if (filter == UV_FRAME_FILTER_GUIDED_MULTIRES) {
    const size_t q = (n / 2 + 1) / 2 + 2, h = s / 2 + 3;
    const size_t kernel =
        4 * (2 * (h + 8) * (q + 16) + 3 * (h + 4) * (q + 12) + 6 * h * (q + 8) + 8 * (q + 16));
    per_strip = ((s + 22) * (n + 44) + (s + 22) * (n / 2 + 22) + 63) / 64 * 64 + kernel;
    if (planar) per_strip += (s * n + 63) / 64 * 64;
  } else if (filter == UV_FRAME_FILTER_GUIDED || filter == UV_FRAME_FILTER_GUIDED_SELF ||
             filter == UV_FRAME_FILTER_GUIDED_COLOR) {
    const size_t p = n / 2 + 12;
    const size_t l = filter == UV_FRAME_FILTER_GUIDED_SELF ? 0 : (s + 12) * p;
    const size_t kernel = filter == UV_FRAME_FILTER_GUIDED_COLOR ? 324 * p : 4 * p * (3 * s + 52);
    per_strip = ((s + 12) * (n + 24) + l + 63) / 64 * 64 + kernel;
    if (planar) per_strip += (s * n + 63) / 64 * 64;
  } else {
    const bool multiscale = filter == UV_FRAME_FILTER_MULTISCALE;
    const size_t reach = multiscale ? 12
                         : filter == UV_FRAME_FILTER_MEAN3 || filter == UV_FRAME_FILTER_BILATERAL3
                             ? 1
                             : 2;
    const size_t g = multiscale ? n : (n + 7) / 8 * 8;
    per_strip = (s + 2 * reach) * (4 * reach + g) + (g == n ? 0 : g);
    if (planar && g == n) per_strip += n;
  }
  return std::min<size_t>(static_cast<size_t>(threads), strips) * per_strip;
}
// The same for GUIDED_MULTIRES on 16-bit samples (n samples a row).
size_t documented_wide_scratch(size_t n, size_t r, uint32_t strip_rows, int threads) {
  const size_t s = strip_rows ? std::min<size_t>(strip_rows, r)
                              : documented_default_strip_rows(r, static_cast<size_t>(threads));
  const size_t strips = (r + s - 1) / s;
  const size_t q = (n / 2 + 1) / 2 + 2, h = s / 2 + 3;
  const size_t kernel =
      4 * (2 * (h + 8) * (q + 16) + 3 * (h + 4) * (q + 12) + 6 * h * (q + 8) + 8 * (q + 16));
  const size_t per_strip = (2 * ((s + 22) * (n + 44) + (s + 22) * (n / 2 + 22)) + 63) / 64 * 64 +
                           (kernel + 63) / 64 * 64 + 8 * (h + 8) * (q + 16) +
                           (2 * s * n + 63) / 64 * 64;
  return std::min<size_t>(static_cast<size_t>(threads), strips) * per_strip;
}
size_t documented_scratch(const Frame& f, int threads) {
  return documented_scratch(f.filter, f.row(), f.rows(), f.strip_rows, threads);
}

// Sets a frame hook for a scope.
template <void (*kSet)(uvd::FrameHook, void*)>
class ScopedHook {
 public:
  ScopedHook(uvd::FrameHook hook, void* context) { kSet(hook, context); }
  ~ScopedHook() { kSet(nullptr, nullptr); }
};
using ScopedFrameStartHook = ScopedHook<uvd::set_frame_start_hook_for_testing>;
using ScopedCallerEnteredHook = ScopedHook<uvd::set_caller_entered_hook_for_testing>;

// Counts the calls that have entered a pool and holds the one numbered
// `held` there (counted inside the pool, not yet waiting for the frame)
// until released.
struct EnteredCalls {
  int held = 0;
  std::atomic<int> count{0};
  std::atomic<bool> released{false};
  static void add(void* context) {
    auto* calls = static_cast<EnteredCalls*>(context);
    if (++calls->count != calls->held) return;
    while (!calls->released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void wait_for(int calls) const {
    while (count.load() < calls) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

// Holds a frame at its start (pool owned, no strip run) until released.
struct FrameGate {
  std::atomic<bool> entered{false};
  std::atomic<bool> released{false};
  static void hold(void* context) {
    auto* gate = static_cast<FrameGate*>(context);
    gate->entered.store(true);
    while (!gate->released.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void wait_entered() const {
    while (!entered.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
};

TEST(FrameLimits, PoolCreationSurvivesEveryAllocationFailure) {
  for (int threads : {1, 4}) {
    long failures = 0;
    for (long k = 1;; ++k) {
      const size_t live_before = live_heap_bytes();
      uv_frame_pool* pool = nullptr;
      int rc;
      bool failed;
      {
        FailNthAllocation fail(k);
        rc = uv_frame_pool_create(threads, &pool);
        failed = fail.failed();
      }
      if (!failed) {
        ASSERT_EQ(rc, UV_FRAME_OK) << threads << " threads";
        EXPECT_EQ(uv_frame_pool_threads(pool), threads);
        uv_frame_pool_destroy(pool);
        break;
      }
      ++failures;
      EXPECT_EQ(rc, UV_FRAME_ERR_NO_MEMORY) << threads << " threads, allocation " << k;
      EXPECT_EQ(pool, nullptr);
      EXPECT_EQ(live_heap_bytes(), live_before) << "leak after failing allocation " << k;
    }
    EXPECT_GE(failures, threads > 1 ? 3 : 1) << threads << " threads";
  }
}

TEST(FrameLimits, DenoiseSurvivesEveryAllocationFailure) {
  const struct {
    int threads;  // 0: null pool
    uint32_t filter;
    size_t src_extra, dst_extra;
  } cases[] = {
      {0, UV_FRAME_FILTER_MULTISCALE, 0, 6},
      {0, UV_FRAME_FILTER_MEAN3, 10, 0},
      {3, UV_FRAME_FILTER_MULTISCALE, 4, 0},
      {3, UV_FRAME_FILTER_BILATERAL5, 0, 2},
  };
  for (const auto& c : cases) {
    Frame f(203, 60, c.filter, c.src_extra, c.dst_extra, 8);
    const std::vector<uint8_t> expected = f.expected();
    long failures = 0;
    for (long k = 1;; ++k) {
      uv_frame_pool* pool = nullptr;
      if (c.threads) {
        ASSERT_EQ(uv_frame_pool_create(c.threads, &pool), UV_FRAME_OK);
      }
      uv_frame_job job = f.job();
      int rc;
      bool failed;
      {
        FailNthAllocation fail(k);
        rc = uv_frame_denoise(pool, &job);
        failed = fail.failed();
      }
      const std::string what = "filter " + std::to_string(c.filter) + ", " +
                               std::to_string(c.threads) + " threads, allocation " +
                               std::to_string(k);
      if (failed) {
        ++failures;
        EXPECT_EQ(rc, UV_FRAME_ERR_NO_MEMORY) << what;
        EXPECT_TRUE(f.dst_untouched()) << what;
        rc = uv_frame_denoise(pool, &job);  // the same pool, memory back
      }
      EXPECT_EQ(rc, UV_FRAME_OK) << what;
      EXPECT_EQ(first_difference(f.dst, expected), -1) << what;
      f.clear_dst();
      uv_frame_pool_destroy(pool);
      if (!failed) break;
    }
    EXPECT_GE(failures, 1) << "filter " << c.filter << ": the frame allocated nothing";
  }
}

TEST(FrameLimits, ScratchFollowsTheDocumentedFormula) {
  const struct {
    int threads;  // 0: null pool
    uint32_t width, height, filter;
    size_t src_extra, dst_extra;
    uint32_t strip_rows;
  } cases[] = {
      {64, 1024, 512, UV_FRAME_FILTER_MULTISCALE, 0, 0, 128},  // 2 strips on 64 threads
      {8, 640, 360, UV_FRAME_FILTER_MULTISCALE, 0, 8, 16},     // more strips than threads
      {5, 333, 91, UV_FRAME_FILTER_MULTISCALE, 2, 0, 0xffffffffu},
      {4, 640, 96, UV_FRAME_FILTER_MEAN3, 0, 0, 10},
      {4, 203, 96, UV_FRAME_FILTER_BILATERAL5, 0, 0, 0},
      {16, 640, 96, UV_FRAME_FILTER_MEAN5, 16, 0, 7},
      {0, 640, 360, UV_FRAME_FILTER_MULTISCALE, 0, 4, 0},
      {0, 130, 37, UV_FRAME_FILTER_BILATERAL3, 0, 8, 3},
      {6, 640, 360, UV_FRAME_FILTER_GUIDED, 0, 0, 0},
      // Default strips by thread count: 540 rows in 15 strips of 36 rows,
      // 360 rows on 4 threads in 12 of 30, 180 rows on 16 threads at the
      // floor of 16 rows (12 strips), and one frame on 1 thread.
      {15, 1920, 1080, UV_FRAME_FILTER_GUIDED, 0, 0, 0},
      {4, 640, 720, UV_FRAME_FILTER_GUIDED_COLOR, 0, 0, 0},
      {16, 640, 360, UV_FRAME_FILTER_MEAN3, 0, 0, 0},
      {1, 640, 360, UV_FRAME_FILTER_GUIDED_SELF, 0, 0, 0},
      {0, 203, 61, UV_FRAME_FILTER_GUIDED_SELF, 4, 0, 9},
      {3, 333, 91, UV_FRAME_FILTER_GUIDED_COLOR, 0, 2, 16},
      {4, 203, 61, UV_FRAME_FILTER_GUIDED_MULTIRES, 0, 0, 7},
      {0, 642, 360, UV_FRAME_FILTER_GUIDED_MULTIRES, 2, 0, 0},
      {6, 1921, 1081, UV_FRAME_FILTER_GUIDED_MULTIRES, 0, 4, 0},
  };
  for (const auto& c : cases) {
    Frame f(c.width, c.height, c.filter, c.src_extra, c.dst_extra, c.strip_rows);
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " filter " +
                             std::to_string(c.filter) + " on " + std::to_string(c.threads) +
                             " threads";
    uv_frame_pool* pool = nullptr;
    if (c.threads) {
      ASSERT_EQ(uv_frame_pool_create(c.threads, &pool), UV_FRAME_OK);
    }
    const size_t formula = documented_scratch(f, std::max(c.threads, 1));
    uv_frame_job job = f.job();
    const size_t before = live_heap_bytes();
    reset_peak_heap_bytes();
    ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK) << what;
    EXPECT_EQ(peak_heap_bytes() - before, formula) << what;
    EXPECT_EQ(live_heap_bytes() - before, pool ? formula : 0) << what << ": kept afterwards";
    if (pool) {
      // A second frame of the same size reuses the scratch.
      reset_peak_heap_bytes();
      ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
      EXPECT_EQ(peak_heap_bytes() - before, formula) << what << ": second frame";
    }
    uv_frame_pool_destroy(pool);
  }
}

// Planar formats reserve what the header documents besides: the strips'
// interleaved output, and for the guided filters' noise estimate R x N
// bytes of gathered rows, which a pool keeps and a null pool frees before
// the strips' scratch is reserved.
TEST(FrameLimits, PlanarScratchFollowsTheDocumentedFormula) {
  const struct {
    int threads;  // 0: null pool
    uint32_t width, height, filter, format;
    float strength;
    uint32_t strip_rows;
  } cases[] = {
      {4, 640, 96, UV_FRAME_FILTER_MEAN3, UV_FRAME_FORMAT_I420, 0, 10},      // whole groups
      {4, 203, 96, UV_FRAME_FILTER_BILATERAL5, UV_FRAME_FORMAT_I420, 0, 0},  // a row buffer already
      {0, 333, 91, UV_FRAME_FILTER_MULTISCALE, UV_FRAME_FORMAT_I422, 0, 0},
      {3, 640, 360, UV_FRAME_FILTER_GUIDED, UV_FRAME_FORMAT_I444, 5.0f, 0},
      {3, 320, 90, UV_FRAME_FILTER_GUIDED_COLOR, UV_FRAME_FORMAT_YV12, UV_FRAME_STRENGTH_AUTO, 16},
      {0, 320, 90, UV_FRAME_FILTER_GUIDED_SELF, UV_FRAME_FORMAT_I420, UV_FRAME_STRENGTH_AUTO, 0},
      {2, 321, 91, UV_FRAME_FILTER_GUIDED_MULTIRES, UV_FRAME_FORMAT_I420, UV_FRAME_STRENGTH_AUTO,
       7},
      {0, 320, 90, UV_FRAME_FILTER_GUIDED_MULTIRES, UV_FRAME_FORMAT_I444, 4.0f, 0},
  };
  for (const auto& c : cases) {
    const int format = static_cast<int>(c.format);
    const size_t width = uv_frame_format_chroma_width(format, c.width);
    const size_t rows = uv_frame_format_chroma_height(format, c.height);
    const std::vector<uint8_t> u = make_strip(Content::kFlatNoise, width, rows, c.width);
    const std::vector<uint8_t> v = make_strip(Content::kFlatNoise, width, rows, c.height);
    std::vector<uint8_t> out_u(u.size()), out_v(v.size());
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.format = c.format;
    job.src = u.data(), job.src_v = v.data(), job.dst = out_u.data(), job.dst_v = out_v.data();
    job.src_stride = job.src_v_stride = job.dst_stride = job.dst_v_stride =
        static_cast<ptrdiff_t>(width);
    job.width = c.width, job.height = c.height, job.filter = c.filter;
    job.strength = c.strength, job.strip_rows = c.strip_rows;
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             uv_frame_format_name(format) + " " +
                             uv_frame_filter_name(static_cast<int>(c.filter));
    uv_frame_pool* pool = nullptr;
    if (c.threads) {
      ASSERT_EQ(uv_frame_pool_create(c.threads, &pool), UV_FRAME_OK);
    }
    const size_t strips =
        documented_scratch(c.filter, 2 * width, rows, c.strip_rows, std::max(c.threads, 1), true);
    // The guided filters take the noise's kind from every frame.
    const bool estimates = c.filter >= UV_FRAME_FILTER_GUIDED;
    const size_t gathered = estimates ? rows * 2 * width : 0;
    const size_t kept = pool ? strips + gathered : 0;
    const size_t before = live_heap_bytes();
    reset_peak_heap_bytes();
    ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK) << what;
    EXPECT_EQ(peak_heap_bytes() - before, pool ? kept : std::max(strips, gathered)) << what;
    EXPECT_EQ(live_heap_bytes() - before, kept) << what << ": kept afterwards";
    uv_frame_pool_destroy(pool);
  }
}

// Formats of 16-bit samples reserve what the header documents: the strips'
// 16-bit scratch, and for the noise estimate the chroma (R x N bytes) and,
// with a luma, the luma (W x H bytes) brought to 8 bits, which a pool keeps
// and a null pool frees before the strips' scratch is reserved.
TEST(FrameLimits, WideScratchFollowsTheDocumentedFormula) {
  const struct {
    int threads;  // 0: null pool
    uint32_t width, height, format;
    bool luma;
    uint32_t strip_rows;
  } cases[] = {
      {0, 320, 90, UV_FRAME_FORMAT_P010, true, 0},  {3, 321, 91, UV_FRAME_FORMAT_P016, false, 7},
      {2, 203, 61, UV_FRAME_FORMAT_I010, true, 0},  {0, 96, 40, UV_FRAME_FORMAT_I410, false, 16},
      {4, 640, 360, UV_FRAME_FORMAT_I416, true, 0},
  };
  for (const auto& c : cases) {
    const int format = static_cast<int>(c.format);
    const bool planar = uv_frame_format_is_planar(format) != 0;
    const size_t width = uv_frame_format_chroma_width(format, c.width);
    const size_t rows = uv_frame_format_chroma_height(format, c.height);
    const size_t plane_samples = planar ? width : 2 * width;
    // Samples of 10 bits in either alignment: any word below 2^10 is valid.
    const std::vector<uint8_t> u =
        make_strip(Content::kFlatNoise, 2 * plane_samples, rows, c.width);
    const std::vector<uint8_t> v =
        make_strip(Content::kFlatNoise, 2 * plane_samples, rows, c.height);
    std::vector<uint16_t> src_u(u.size() / 2), src_v(v.size() / 2),
        luma(size_t{c.width} * c.height);
    for (size_t i = 0; i < src_u.size(); ++i) src_u[i] = static_cast<uint16_t>(u[2 * i] << 2);
    for (size_t i = 0; i < src_v.size(); ++i) src_v[i] = static_cast<uint16_t>(v[2 * i] << 2);
    for (size_t i = 0; i < luma.size(); ++i) luma[i] = static_cast<uint16_t>((i % 700) << 6);
    std::vector<uint16_t> out_u(src_u.size()), out_v(src_v.size());
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.format = c.format;
    job.src = reinterpret_cast<const uint8_t*>(src_u.data());
    job.dst = reinterpret_cast<uint8_t*>(out_u.data());
    if (planar) {
      job.src_v = reinterpret_cast<const uint8_t*>(src_v.data());
      job.dst_v = reinterpret_cast<uint8_t*>(out_v.data());
    }
    job.src_stride = job.src_v_stride = job.dst_stride = job.dst_v_stride =
        static_cast<ptrdiff_t>(2 * plane_samples);
    job.luma = c.luma ? reinterpret_cast<const uint8_t*>(luma.data()) : nullptr;
    job.luma_stride = static_cast<ptrdiff_t>(2 * c.width);
    job.width = c.width, job.height = c.height, job.strip_rows = c.strip_rows;
    job.strength = 20.0f;
    const std::string what = std::to_string(c.width) + "x" + std::to_string(c.height) + " " +
                             uv_frame_format_name(format);
    uv_frame_pool* pool = nullptr;
    if (c.threads) {
      ASSERT_EQ(uv_frame_pool_create(c.threads, &pool), UV_FRAME_OK);
    }
    const size_t strips =
        documented_wide_scratch(2 * width, rows, c.strip_rows, std::max(c.threads, 1));
    // A given strength reads only the chroma's noise shape, not the luma.
    const size_t gathered = rows * 2 * width;
    const size_t kept = pool ? strips + gathered : 0;
    const size_t before = live_heap_bytes();
    reset_peak_heap_bytes();
    ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK) << what;
    EXPECT_EQ(peak_heap_bytes() - before, pool ? kept : std::max(strips, gathered)) << what;
    EXPECT_EQ(live_heap_bytes() - before, kept) << what << ": kept afterwards";
    uv_frame_pool_destroy(pool);
  }
}

// Destroy called while another thread's frame is in flight waits for that
// frame: when it returns the frame is complete, and nothing was freed
// under it (ASan would see that).
TEST(FrameLimits, DestroyWaitsForTheFrameInFlight) {
  for (uint32_t filter : {UV_FRAME_FILTER_MULTISCALE, UV_FRAME_FILTER_MEAN5}) {
    Frame f(640, 240, filter, 8, 0, 10);
    const std::vector<uint8_t> expected = f.expected();
    uv_frame_pool* pool = nullptr;
    ASSERT_EQ(uv_frame_pool_create(4, &pool), UV_FRAME_OK);
    FrameGate gate;
    ScopedFrameStartHook hook(FrameGate::hold, &gate);
    std::atomic<int> rc{-1};
    std::thread caller([&] {
      uv_frame_job job = f.job();
      rc.store(uv_frame_denoise(pool, &job));
    });
    gate.wait_entered();
    std::thread release([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      gate.released.store(true);
    });
    uv_frame_pool_destroy(pool);
    // The frame ended before destroy returned.
    EXPECT_EQ(first_difference(f.dst, expected), -1) << "filter " << filter;
    release.join();
    caller.join();
    EXPECT_EQ(rc.load(), UV_FRAME_OK);
  }
}

// Destroy called while one thread's frame is in flight and another
// thread's call has already entered the pool waits for both: when it
// returns, both calls are complete, and nothing was freed under the one
// that waited (ASan would see that). The second call is held where it has
// entered until destroy has had time to start waiting, so that destroy
// would take the pool first if it did not count that call.
TEST(FrameLimits, DestroyWaitsForTheCallsQueuedBehindTheFrame) {
  enum class Queued { kDenoise, kEstimate };
  constexpr auto kDestroyStarts = std::chrono::milliseconds(20);
  for (Queued queued : {Queued::kDenoise, Queued::kEstimate}) {
    Frame running(640, 240, UV_FRAME_FILTER_MEAN5, 8, 0, 10);
    Frame waiting(322, 120, UV_FRAME_FILTER_GUIDED_SELF, 0, 4, 16);
    const std::vector<uint8_t> running_expected = running.expected();
    const std::vector<uint8_t> waiting_expected = waiting.expected();
    uv_frame_job waiting_job = waiting.job();
    float expected_sigma = -1.0f;
    ASSERT_EQ(uv_frame_estimate_noise(nullptr, &waiting_job, &expected_sigma), UV_FRAME_OK);

    uv_frame_pool* pool = nullptr;
    ASSERT_EQ(uv_frame_pool_create(4, &pool), UV_FRAME_OK);
    FrameGate gate;
    EnteredCalls entered;
    entered.held = 2;
    ScopedFrameStartHook start_hook(FrameGate::hold, &gate);
    ScopedCallerEnteredHook entered_hook(EnteredCalls::add, &entered);
    std::atomic<int> running_rc{-1}, waiting_rc{-1};
    float sigma = -1.0f;
    std::thread first([&] {
      uv_frame_job job = running.job();
      running_rc.store(uv_frame_denoise(pool, &job));
    });
    gate.wait_entered();
    std::thread second([&] {
      waiting_rc.store(queued == Queued::kDenoise
                           ? uv_frame_denoise(pool, &waiting_job)
                           : uv_frame_estimate_noise(pool, &waiting_job, &sigma));
    });
    entered.wait_for(2);
    std::thread release([&] {
      std::this_thread::sleep_for(kDestroyStarts);
      entered.released.store(true);
      std::this_thread::sleep_for(kDestroyStarts);
      gate.released.store(true);
    });
    uv_frame_pool_destroy(pool);
    // Both calls ended before destroy returned.
    EXPECT_EQ(first_difference(running.dst, running_expected), -1);
    if (queued == Queued::kDenoise) {
      EXPECT_EQ(first_difference(waiting.dst, waiting_expected), -1);
    } else {
      EXPECT_EQ(sigma, expected_sigma);
    }
    release.join();
    first.join();
    second.join();
    EXPECT_EQ(running_rc.load(), UV_FRAME_OK);
    EXPECT_EQ(waiting_rc.load(), UV_FRAME_OK);
  }
}

// What a child process checks of a pool made by its parent; returns a bit
// per failure (the child cannot use gtest's assertions).
int check_parents_pool_in_child(uv_frame_pool* parents, Frame& f,
                                const std::vector<uint8_t>& expected) {
  alarm(60);                                                // a hang ends the child with SIGALRM
  uvd::set_frame_start_hook_for_testing(nullptr, nullptr);  // the gate is the parent's
  int failures = 0;
  uv_frame_job job = f.job();
  if (uv_frame_denoise(parents, &job) != UV_FRAME_ERR_FORKED) failures |= 1;
  if (!f.dst_untouched()) failures |= 2;
  if (uv_frame_pool_threads(parents) != 0) failures |= 4;
  uv_frame_pool_destroy(parents);
#if defined(UVD_TEST_UNDER_EMULATOR)
  // qemu-user cannot start threads in a child forked from a process that
  // has some; the child's pool then has none.
  const int threads = 1;
#else
  const int threads = 3;
#endif
  uv_frame_pool* own = nullptr;
  if (uv_frame_pool_create(threads, &own) != UV_FRAME_OK) return failures | 8;
  if (uv_frame_denoise(own, &job) != UV_FRAME_OK || f.dst != expected) failures |= 16;
  uv_frame_pool_destroy(own);
  return failures;
}

void expect_child_passes(pid_t child, const char* when) {
  ASSERT_GT(child, 0) << "fork failed";
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << when << ": the child ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0) << when << ": failed checks (bits) " << WEXITSTATUS(status);
}

TEST(FrameLimits, ForkedChildRefusesTheParentsPoolAndMakesItsOwn) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  // This toolchain's ASan and TSan runtimes do not take their own locks
  // around fork(): a child of a process with threads can hang in malloc or
  // free on a lock another thread held at the fork, whatever the code under
  // test does. The plain and emulated builds run this test.
  GTEST_SKIP() << "sanitizer runtime is not fork-safe with threads";
#endif
  Frame f(330, 90, UV_FRAME_FILTER_MULTISCALE, 0, 2, 8);
  const std::vector<uint8_t> expected = f.expected();
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(4, &pool), UV_FRAME_OK);
  uv_frame_job job = f.job();
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);  // the workers have run
  f.clear_dst();

  // Forked while the pool is idle.
  pid_t child = fork();
  if (child == 0) _exit(check_parents_pool_in_child(pool, f, expected));
  expect_child_passes(child, "idle pool");

  // Forked while another thread holds the pool mid-frame.
  Frame busy(640, 120, UV_FRAME_FILTER_BILATERAL3, 0, 0, 4);
  const std::vector<uint8_t> busy_expected = busy.expected();
  FrameGate gate;
  ScopedFrameStartHook hook(FrameGate::hold, &gate);
  std::thread caller([&] {
    uv_frame_job j = busy.job();
    EXPECT_EQ(uv_frame_denoise(pool, &j), UV_FRAME_OK);
  });
  gate.wait_entered();
  child = fork();
  if (child == 0) _exit(check_parents_pool_in_child(pool, f, expected));
  expect_child_passes(child, "pool mid-frame");
  gate.released.store(true);
  caller.join();
  EXPECT_EQ(first_difference(busy.dst, busy_expected), -1);

  // The parent's pool is unharmed by its children.
  EXPECT_EQ(uv_frame_pool_threads(pool), 4);
  ASSERT_EQ(uv_frame_denoise(pool, &job), UV_FRAME_OK);
  EXPECT_EQ(first_difference(f.dst, expected), -1);
  uv_frame_pool_destroy(pool);
}

// Two frames of a video for a stream: NV12 chroma and luma, the second
// the first moved and with other noise.
struct StreamFrames {
  static constexpr uint32_t kWidth = 150, kHeight = 70;
  std::vector<uint8_t> uv[2], y[2], dst;
  StreamFrames() {
    const size_t row = uv_frame_chroma_row_bytes(kWidth), rows = uv_frame_chroma_rows(kHeight);
    for (int i = 0; i < 2; ++i) {
      uv[i] = make_strip(Content::kFlatNoise, row, rows, 40 + static_cast<uint64_t>(i));
      y[i] = make_strip(Content::kEdges, kWidth, kHeight, 7);
      std::rotate(y[i].begin(), y[i].begin() + 2 * i, y[i].end());
    }
    dst.assign(row * rows, kSentinel);
  }
  uv_frame_job job(int i) {
    uv_frame_job j;
    uv_frame_job_init(&j);
    j.src = uv[i].data();
    j.src_stride = j.dst_stride = static_cast<ptrdiff_t>(uv_frame_chroma_row_bytes(kWidth));
    j.dst = dst.data();
    j.width = kWidth;
    j.height = kHeight;
    j.luma = y[i].data();
    j.luma_stride = kWidth;
    return j;
  }
  bool dst_untouched() const {
    return std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == kSentinel; });
  }
};

uv_frame_stream* new_stream(uv_frame_pool* pool) {
  uv_frame_stream* s = nullptr;
  EXPECT_EQ(uv_frame_stream_create(pool, UV_FRAME_FORMAT_NV12, StreamFrames::kWidth,
                                   StreamFrames::kHeight, &s),
            UV_FRAME_OK);
  return s;
}

// Each allocation of a stream's creation fails in turn: no stream, no
// leak; the one that succeeds holds what uv_frame_stream_memory_bytes says
// (the formula's 512 bytes for the object an upper bound).
TEST(FrameLimits, StreamCreationSurvivesEveryAllocationFailureAndKeepsItsFormula) {
  const size_t documented = uv_frame_stream_memory_bytes(UV_FRAME_FORMAT_NV12, StreamFrames::kWidth,
                                                         StreamFrames::kHeight);
  long failures = 0;
  for (long k = 1;; ++k) {
    const size_t live_before = live_heap_bytes();
    uv_frame_stream* s = nullptr;
    int rc;
    bool failed;
    {
      FailNthAllocation fail(k);
      rc = uv_frame_stream_create(nullptr, UV_FRAME_FORMAT_NV12, StreamFrames::kWidth,
                                  StreamFrames::kHeight, &s);
      failed = fail.failed();
    }
    if (!failed) {
      ASSERT_EQ(rc, UV_FRAME_OK);
      const size_t held = live_heap_bytes() - live_before;
      EXPECT_LE(held, documented);
      EXPECT_GT(held, documented - 512);
      uv_frame_stream_destroy(s);
      EXPECT_EQ(live_heap_bytes(), live_before);
      break;
    }
    ++failures;
    EXPECT_EQ(rc, UV_FRAME_ERR_NO_MEMORY) << "allocation " << k;
    EXPECT_EQ(s, nullptr);
    EXPECT_EQ(live_heap_bytes(), live_before) << "leak after failing allocation " << k;
  }
  EXPECT_GE(failures, 2);
}

// A frame whose allocations fail in turn returns UV_FRAME_ERR_NO_MEMORY,
// leaves dst and the stream as they were: the same frame again, and the
// next, give the bytes of a stream that never failed. On a null pool the
// second frame allocates (its scratch); on a new pool the first does.
TEST(FrameLimits, StreamFrameSurvivesEveryAllocationFailure) {
  for (int threads : {0, 3}) {
    const int failing = threads ? 0 : 1;
    StreamFrames f;
    uv_frame_job jobs[2] = {f.job(0), f.job(1)};
    std::vector<uint8_t> expected[2];
    uv_frame_stream* reference = new_stream(nullptr);
    for (int i = 0; i < 2; ++i) {
      ASSERT_EQ(uv_frame_stream_denoise(reference, &jobs[i]), UV_FRAME_OK);
      expected[i] = f.dst;
    }
    uv_frame_stream_destroy(reference);
    long failures = 0;
    for (long k = 1;; ++k) {
      uv_frame_pool* pool = nullptr;
      if (threads) {
        ASSERT_EQ(uv_frame_pool_create(threads, &pool), UV_FRAME_OK);
      }
      uv_frame_stream* s = new_stream(pool);
      if (failing == 1) {
        ASSERT_EQ(uv_frame_stream_denoise(s, &jobs[0]), UV_FRAME_OK);
      }
      f.dst.assign(f.dst.size(), kSentinel);
      const std::string what =
          std::to_string(threads) + " threads, allocation " + std::to_string(k);
      const size_t live_before = live_heap_bytes();
      int rc;
      bool failed;
      {
        FailNthAllocation fail(k);
        rc = uv_frame_stream_denoise(s, &jobs[failing]);
        failed = fail.failed();
      }
      if (failed) {
        ++failures;
        EXPECT_EQ(rc, UV_FRAME_ERR_NO_MEMORY) << what;
        EXPECT_TRUE(f.dst_untouched()) << what;
        if (!threads) {
          EXPECT_EQ(live_heap_bytes(), live_before) << what;
        }
        rc = uv_frame_stream_denoise(s, &jobs[failing]);
      }
      EXPECT_EQ(rc, UV_FRAME_OK) << what;
      EXPECT_EQ(first_difference(f.dst, expected[failing]), -1) << what;
      if (failing == 0) {
        EXPECT_EQ(uv_frame_stream_denoise(s, &jobs[1]), UV_FRAME_OK) << what;
        EXPECT_EQ(first_difference(f.dst, expected[1]), -1) << what;
      }
      uv_frame_stream_destroy(s);
      uv_frame_pool_destroy(pool);
      if (!failed) break;
    }
    EXPECT_GE(failures, 1) << threads << " threads: the frame allocated nothing";
  }
}

// In a child of fork(), a stream on the parent's pool and a new stream on
// it are refused with UV_FRAME_ERR_FORKED; a stream without a pool runs.
TEST(FrameLimits, ForkedChildRefusesStreamsOnTheParentsPool) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "sanitizer runtime is not fork-safe with threads";
#endif
  StreamFrames f;
  uv_frame_pool* pool = nullptr;
  ASSERT_EQ(uv_frame_pool_create(3, &pool), UV_FRAME_OK);
  uv_frame_stream* parents = new_stream(pool);
  uv_frame_job first = f.job(0);
  ASSERT_EQ(uv_frame_stream_denoise(parents, &first), UV_FRAME_OK);
  const pid_t child = fork();
  if (child == 0) {
    int failures = 0;
    uv_frame_job second = f.job(1);
    if (uv_frame_stream_denoise(parents, &second) != UV_FRAME_ERR_FORKED) failures |= 1;
    uv_frame_stream* made = reinterpret_cast<uv_frame_stream*>(&failures);
    if (uv_frame_stream_create(pool, UV_FRAME_FORMAT_NV12, StreamFrames::kWidth,
                               StreamFrames::kHeight, &made) != UV_FRAME_ERR_FORKED ||
        made != nullptr) {
      failures |= 2;
    }
    uv_frame_stream* own = nullptr;
    if (uv_frame_stream_create(nullptr, UV_FRAME_FORMAT_NV12, StreamFrames::kWidth,
                               StreamFrames::kHeight, &own) != UV_FRAME_OK ||
        uv_frame_stream_denoise(own, &second) != UV_FRAME_OK) {
      failures |= 4;
    }
    uv_frame_stream_destroy(own);
    _exit(failures);
  }
  expect_child_passes(child, "stream on the parent's pool");
  uv_frame_job second = f.job(1);
  EXPECT_EQ(uv_frame_stream_denoise(parents, &second), UV_FRAME_OK);
  uv_frame_stream_destroy(parents);
  uv_frame_pool_destroy(pool);
}

TEST(UsableCpus, ReadsCgroupQuotaAndPath) {
  const struct {
    const char* cpu_max;
    int cpus;
  } quotas[] = {
      {"max 100000\n", 0},      {"200000 100000\n", 2}, {"150000 100000\n", 2},
      {"50000 100000\n", 1},    {"100000 100000", 1},   {"", 0},
      {"garbage\n", 0},         {"-5 100000\n", 0},     {"100000 0\n", 0},
      {"1600000 100000\n", 16},
  };
  for (const auto& q : quotas) EXPECT_EQ(uvd::cpus_of_cpu_max(q.cpu_max), q.cpus) << q.cpu_max;

  EXPECT_EQ(uvd::cgroup_v2_path("0::/user.slice/session-3.scope\n"), "/user.slice/session-3.scope");
  EXPECT_EQ(uvd::cgroup_v2_path("12:cpu,cpuacct:/x\n1:name=systemd:/y\n0::/\n"), "/");
  EXPECT_EQ(uvd::cgroup_v2_path("4:memory:/a\n1:cpu:/b\n"), "");
  EXPECT_EQ(uvd::cgroup_v2_path(""), "");
  EXPECT_GE(uvd::usable_cpus(), 1);
}

// Every entry, and the frame helper on the calling thread, run on a thread
// with a 32 KiB stack (or the system's smallest, where that is larger).
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
struct SmallStackRun {
  int (*entry)(uv_proc_param*);  // null: the frame helper
  bool multiscale;
  int rc = -1;
};

void* run_on_small_stack(void* arg) {
  auto* run = static_cast<SmallStackRun*>(arg);
  const uint32_t width = 96, height = 48;
  std::vector<uint8_t> src = make_strip(Content::kFlatNoise, width, height / 2, 5);
  std::vector<uint8_t> dst(width * height, 0);
  if (run->entry == nullptr) {
    uv_frame_job job;
    uv_frame_job_init(&job);
    job.src = src.data();
    job.dst = dst.data();
    job.width = width - 2;  // rows narrower than the stride: the helper copies strips
    job.height = height;
    job.src_stride = job.dst_stride = width;
    run->rc = uv_frame_denoise(nullptr, &job);
    return nullptr;
  }
  uv_proc_param p = make_param(src.data(), dst.data(), width, height, UV_STRIP_INNER, 2, 2, 2);
  run->rc = run->entry(&p);
  return nullptr;
}

TEST(FrameLimits, EntriesRunOnA32KiBStack) {
  const size_t stack = std::max<size_t>(32 * 1024, PTHREAD_STACK_MIN);
  SmallStackRun runs[] = {{uv_proc_func_neon0, true},    {uv_proc_func_neon1, false},
                          {uv_proc_func_neon2, false},   {uv_proc_func_neon725, false},
                          {uv_proc_func_neon730, false}, {nullptr, false}};
  for (SmallStackRun& run : runs) {
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, stack), 0);
    pthread_t thread;
    ASSERT_EQ(pthread_create(&thread, &attr, run_on_small_stack, &run), 0);
    ASSERT_EQ(pthread_join(thread, nullptr), 0);
    pthread_attr_destroy(&attr);
    EXPECT_EQ(run.rc, 0);
  }
}
#endif

}  // namespace
}  // namespace uvd_test
