// The frame helper's C interface: argument checks, the pool, per-thread
// scratch, and the strips of one frame.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "frame/frame_strips.h"
#include "frame/strip_pool.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

struct uv_frame_pool {
  explicit uv_frame_pool(int threads) : strips(threads), scratch(threads) {}
  std::mutex one_frame_at_a_time;
  uvd::StripPool strips;
  std::vector<std::vector<uint8_t>> scratch;  // one per thread, grown as frames need
};

namespace {

constexpr uvd::StripEntryFn kRowFilterEntries[] = {nullptr, uv_proc_func_neon1, uv_proc_func_neon2,
                                                   uv_proc_func_neon725, uv_proc_func_neon730};

bool is_row_filter(uint32_t filter) { return filter != UV_FRAME_FILTER_MULTISCALE; }

// The byte span [first, last) that a plane of `rows` rows occupies.
struct Span {
  uintptr_t first, last;
};
Span plane_span(const void* base, ptrdiff_t stride, size_t rows, size_t row_bytes) {
  const auto first = reinterpret_cast<uintptr_t>(base);
  return {first, first + static_cast<uintptr_t>(stride) * (rows - 1) + row_bytes};
}

int check_job(const uv_frame_job* job) {
  if (job == nullptr || job->src == nullptr || job->dst == nullptr) return UV_FRAME_ERR_NULL;
  if (job->filter > UV_FRAME_FILTER_BILATERAL5) return UV_FRAME_ERR_FILTER;
  if (job->width == 0 || job->height == 0 || job->width > UV_FRAME_MAX_DIMENSION ||
      job->height > UV_FRAME_MAX_DIMENSION) {
    return UV_FRAME_ERR_SIZE;
  }
  const size_t row_bytes = uv_frame_chroma_row_bytes(job->width);
  const size_t rows = uv_frame_chroma_rows(job->height);
  if (is_row_filter(job->filter) && (row_bytes < UV_FRAME_MIN_ROW_FILTER_CHROMA_BYTES ||
                                     rows < UV_FRAME_MIN_ROW_FILTER_CHROMA_ROWS)) {
    return UV_FRAME_ERR_SIZE;
  }
  const auto row = static_cast<ptrdiff_t>(row_bytes);
  const ptrdiff_t largest_stride =
      (std::numeric_limits<ptrdiff_t>::max() - row) / static_cast<ptrdiff_t>(rows);
  if (job->src_stride < row || job->dst_stride < row || job->src_stride > largest_stride ||
      job->dst_stride > largest_stride) {
    return UV_FRAME_ERR_STRIDE;
  }
  const Span src = plane_span(job->src, job->src_stride, rows, row_bytes);
  const Span dst = plane_span(job->dst, job->dst_stride, rows, row_bytes);
  if (src.first < dst.last && dst.first < src.last) return UV_FRAME_ERR_OVERLAP;
  return UV_FRAME_OK;
}

uvd::FramePlanes planes_of(const uv_frame_job& job) {
  return {job.src,
          job.src_stride,
          job.dst,
          job.dst_stride,
          uv_frame_chroma_row_bytes(job.width),
          uv_frame_chroma_rows(job.height)};
}

// Runs every strip of the job on `run_strips` (the pool's, or a loop on the
// calling thread) with one scratch buffer per thread.
template <typename RunStrips>
int denoise_strips(const uv_frame_job& job, std::vector<std::vector<uint8_t>>& scratch,
                   RunStrips run_strips) {
  const uvd::FramePlanes planes = planes_of(job);
  const size_t strip_rows = job.strip_rows ? job.strip_rows : UV_FRAME_DEFAULT_STRIP_ROWS;
  const bool row_filter = is_row_filter(job.filter);
  const size_t count = row_filter ? uvd::row_filter_strip_count(planes.rows, strip_rows)
                                  : uvd::multiscale_strip_count(planes.rows, strip_rows);
  const size_t scratch_bytes = row_filter ? uvd::row_filter_scratch_bytes(planes, strip_rows)
                                          : uvd::multiscale_scratch_bytes(planes, strip_rows);
  try {
    for (std::vector<uint8_t>& buffer : scratch) {
      if (buffer.size() < scratch_bytes) buffer.resize(scratch_bytes);
    }
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  }
  const uvd::StripEntryFn entry = kRowFilterEntries[job.filter];
  const uvd::MultiscaleThresholds thresholds{job.thr12, job.thr8, job.thr4};
  std::atomic<bool> refused{false};
  run_strips(static_cast<int>(count), [&](int strip, int thread) {
    uint8_t* buffer = scratch[static_cast<size_t>(thread)].data();
    const int rc = row_filter ? uvd::run_row_filter_strip(planes, entry, strip_rows,
                                                          static_cast<size_t>(strip), buffer)
                              : uvd::run_multiscale_strip(planes, thresholds, strip_rows,
                                                          static_cast<size_t>(strip), buffer);
    if (rc != 0) refused.store(true);
  });
  return refused.load() ? UV_FRAME_ERR_FAILED : UV_FRAME_OK;
}

}  // namespace

extern "C" {

UV_DENOISE_FRAME_API void uv_frame_job_init(uv_frame_job* job) {
  if (job == nullptr) return;
  *job = uv_frame_job{};
  job->filter = UV_FRAME_FILTER_MULTISCALE;
  job->thr12 = UV_FRAME_DEFAULT_THR12;
  job->thr8 = UV_FRAME_DEFAULT_THR8;
  job->thr4 = UV_FRAME_DEFAULT_THR4;
}

UV_DENOISE_FRAME_API int uv_frame_pool_create(int threads, uv_frame_pool** pool) {
  if (pool == nullptr) return UV_FRAME_ERR_NULL;
  *pool = nullptr;
  if (threads < 0 || threads > UV_FRAME_MAX_THREADS) return UV_FRAME_ERR_THREADS;
  if (threads == 0) {
    const unsigned cores = std::thread::hardware_concurrency();
    threads = cores == 0 ? 1 : static_cast<int>(std::min<unsigned>(cores, UV_FRAME_MAX_THREADS));
  }
  try {
    *pool = new uv_frame_pool(threads);
  } catch (const std::system_error&) {
    return UV_FRAME_ERR_THREADS;
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  }
  return UV_FRAME_OK;
}

UV_DENOISE_FRAME_API void uv_frame_pool_destroy(uv_frame_pool* pool) { delete pool; }

UV_DENOISE_FRAME_API int uv_frame_pool_threads(const uv_frame_pool* pool) {
  return pool ? pool->strips.threads() : 0;
}

UV_DENOISE_FRAME_API int uv_frame_denoise(uv_frame_pool* pool, const uv_frame_job* job) {
  const int status = check_job(job);
  if (status != UV_FRAME_OK) return status;
  if (pool == nullptr) {
    std::vector<std::vector<uint8_t>> scratch(1);
    return denoise_strips(*job, scratch, [](int count, const auto& task) {
      for (int strip = 0; strip < count; ++strip) task(strip, 0);
    });
  }
  std::lock_guard<std::mutex> lock(pool->one_frame_at_a_time);
  return denoise_strips(*job, pool->scratch,
                        [pool](int count, const auto& task) { pool->strips.run(count, task); });
}

UV_DENOISE_FRAME_API const char* uv_frame_strerror(int status) {
  switch (status) {
    case UV_FRAME_OK:
      return "success";
    case UV_FRAME_ERR_NULL:
      return "a required pointer is null";
    case UV_FRAME_ERR_SIZE:
      return "frame size is zero, too large, or too small for the filter";
    case UV_FRAME_ERR_STRIDE:
      return "a stride is smaller than the chroma row or too large";
    case UV_FRAME_ERR_OVERLAP:
      return "the output plane overlaps the input plane";
    case UV_FRAME_ERR_FILTER:
      return "unknown filter";
    case UV_FRAME_ERR_THREADS:
      return "thread count out of range, or threads could not be started";
    case UV_FRAME_ERR_NO_MEMORY:
      return "out of memory";
    case UV_FRAME_ERR_FAILED:
      return "a strip was refused by the filter";
    default:
      return "unknown status";
  }
}

UV_DENOISE_FRAME_API size_t uv_frame_chroma_row_bytes(uint32_t width) {
  return 2 * ((static_cast<size_t>(width) + 1) / 2);
}

UV_DENOISE_FRAME_API size_t uv_frame_chroma_rows(uint32_t height) {
  return (static_cast<size_t>(height) + 1) / 2;
}

}  // extern "C"
