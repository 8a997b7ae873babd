// SPDX-License-Identifier: BSD-3-Clause
// The frame helper's C interface: argument checks, the pool, scratch for the
// strips in flight, and the strips of one frame. No exception leaves it.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>

#include "frame/checked_size.h"
#include "frame/frame_calls.h"
#include "frame/frame_hooks.h"
#include "frame/frame_noise.h"
#include "frame/frame_strips.h"
#include "frame/pixel_format.h"
#include "frame/strip_pool.h"
#include "frame/strip_scratch.h"
#include "frame/usable_cpus.h"
#include "guided/noise_estimate.h"
#include "guided/noise_model_estimate.h"
#include "job/chroma_layout.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace uvd {
namespace {

// The calls inside a pool: destroy waits until none is left.
class CallsInside {
 public:
  void enter() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
  }
  // Notifies while holding the lock: once destroy sees none left it frees
  // the pool, so the notification must not come after the count drops.
  void leave() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (--count_ == 0) none_left_.notify_all();
  }
  void wait_until_none_left() {
    std::unique_lock<std::mutex> lock(mutex_);
    none_left_.wait(lock, [this] { return count_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable none_left_;
  int count_ = 0;
};

// One call counted inside a pool for its lifetime, whichever way it leaves.
class CallInside {
 public:
  explicit CallInside(CallsInside& calls) : calls_(calls) { calls_.enter(); }
  ~CallInside() { calls_.leave(); }
  CallInside(const CallInside&) = delete;
  CallInside& operator=(const CallInside&) = delete;

 private:
  CallsInside& calls_;
};

}  // namespace
}  // namespace uvd

struct uv_frame_pool {
  // A pool's threads exist only in the process that created it.
  pid_t owner = getpid();
  // Apart from the pool, so that a forked child can leave it as it is: its
  // copy of a wait in the creator would block its destruction forever.
  std::unique_ptr<uvd::CallsInside> calls = std::make_unique<uvd::CallsInside>();
  std::mutex one_frame_at_a_time;
  uvd::StripScratch scratch;        // guarded by one_frame_at_a_time
  uvd::NoiseModelHistograms noise;  // guarded by one_frame_at_a_time
  uvd::StripScratch gathered;       // planar chroma interleaved for the estimate; as noise
  uvd::StripScratch gathered_luma;  // 16-bit luma brought to 8 bits for the estimate; as noise
  std::unique_ptr<uvd::StripPool> strips;

  bool forked() const { return getpid() != owner; }
};
// The pool's own memory as uv_denoise_frame.h gives it.
static_assert(sizeof(uvd::NoiseModelHistograms) <= 23 * 1024, "update the header's Memory");

namespace uvd {
namespace {

// A test hook: the function and its context, each read and set atomically.
class TestHook {
 public:
  void set(FrameHook hook, void* context) {
    context_.store(context);
    hook_.store(hook);
  }
  void call() const {
    if (const FrameHook hook = hook_.load()) hook(context_.load());
  }

 private:
  std::atomic<FrameHook> hook_{nullptr};
  std::atomic<void*> context_{nullptr};
};

TestHook caller_entered_hook;
TestHook frame_start_hook;

}  // namespace

void set_caller_entered_hook_for_testing(FrameHook hook, void* context) {
  caller_entered_hook.set(hook, context);
}
void set_frame_start_hook_for_testing(FrameHook hook, void* context) {
  frame_start_hook.set(hook, context);
}
void call_caller_entered_hook() { caller_entered_hook.call(); }
void call_frame_start_hook() { frame_start_hook.call(); }

}  // namespace uvd

namespace {

// The byte span [first, last) that a plane of `rows` rows occupies, or false
// when it would run past the end of the address space.
struct Span {
  uintptr_t first, last;
};
bool plane_span(const void* base, ptrdiff_t stride, size_t rows, size_t row_bytes, Span* span) {
  const auto first = reinterpret_cast<uintptr_t>(base);
  const uintptr_t extent = static_cast<uintptr_t>(stride) * (rows - 1) + row_bytes;
  if (extent > std::numeric_limits<uintptr_t>::max() - first) return false;
  *span = {first, first + extent};
  return true;
}

// Strengths are in the frame's levels: the largest grows with its bits.
bool strength_is_valid(float strength, int bits) {
  const float largest = UV_FRAME_MAX_STRENGTH * static_cast<float>(1 << (bits - 8));
  return strength == UV_FRAME_STRENGTH_AUTO || (strength >= 0.0f && strength <= largest);
}

// Planes of 2-byte samples are read as words: their strides must be even
// and their starts 2-byte aligned.
bool words_aligned(const void* base, ptrdiff_t stride) {
  return reinterpret_cast<uintptr_t>(base) % 2 == 0 && stride % 2 == 0;
}

// Where the fields of the layout with pixel formats begin: the size of a
// job laid out before them.
constexpr size_t kJobSizeBeforeFormats = offsetof(uv_frame_job, format);

// The job in this version's layout: a job of the layout before pixel
// formats is copied into one that has the defaults of the fields it lacks
// (NV12), without reading past its end. False for any other struct_size: a
// job laid out by another version of the header, none of whose fields past
// the ones both share can be trusted. 0 is a job zeroed and filled in by
// hand, taken as this version's layout.
bool take_job(const uv_frame_job& job, uv_frame_job* taken) {
  if (job.struct_size == sizeof(uv_frame_job) || job.struct_size == 0) {
    *taken = job;
    return true;
  }
  if (job.struct_size != kJobSizeBeforeFormats) return false;
  *taken = uv_frame_job{};
  std::memcpy(static_cast<void*>(taken), &job, kJobSizeBeforeFormats);
  taken->struct_size = sizeof(uv_frame_job);
  return true;
}

// The planes of a job as the checks see them: their bytes a row, the
// largest stride for which the last row's end stays within ptrdiff_t, and
// each plane's span.
struct PlaneCheck {
  size_t row_bytes, rows;
  ptrdiff_t largest_stride;
  bool span_of(const void* base, ptrdiff_t stride, Span* span) const {
    return stride >= static_cast<ptrdiff_t>(row_bytes) && stride <= largest_stride &&
           plane_span(base, stride, rows, row_bytes, span);
  }
};

PlaneCheck plane_check(size_t row_bytes, size_t rows) {
  const auto row = static_cast<ptrdiff_t>(row_bytes);
  return {row_bytes, rows,
          (std::numeric_limits<ptrdiff_t>::max() - row) / static_cast<ptrdiff_t>(rows)};
}

bool overlap(const Span& a, const Span& b) { return a.first < b.last && b.first < a.last; }

// The spans of a job's chroma planes: the input planes (one, or U and V)
// and the output planes (none for a job that only measures).
struct ChromaSpans {
  Span in[2], out[2];
  size_t planes, outputs;
};

int chroma_spans(const uv_frame_job& job, const uvd::PixelFormat& format, ChromaSpans* spans) {
  const size_t width = format.chroma_width(job.width) * format.sample_bytes();
  const PlaneCheck check =
      plane_check(format.planar ? width : 2 * width, format.chroma_height(job.height));
  spans->planes = format.planar ? 2 : 1;
  spans->outputs = job.dst != nullptr ? spans->planes : 0;
  const uint8_t* in[2] = {job.src, job.src_v};
  const ptrdiff_t in_stride[2] = {job.src_stride, job.src_v_stride};
  const uint8_t* out[2] = {job.dst, job.dst_v};
  const ptrdiff_t out_stride[2] = {job.dst_stride, job.dst_v_stride};
  const bool words = format.sample_bytes() == 2;
  for (size_t p = 0; p < spans->planes; ++p) {
    if (!check.span_of(in[p], in_stride[p], &spans->in[p])) return UV_FRAME_ERR_STRIDE;
    if (words && !words_aligned(in[p], in_stride[p])) return UV_FRAME_ERR_STRIDE;
  }
  for (size_t p = 0; p < spans->outputs; ++p) {
    if (!check.span_of(out[p], out_stride[p], &spans->out[p])) return UV_FRAME_ERR_STRIDE;
    if (words && !words_aligned(out[p], out_stride[p])) return UV_FRAME_ERR_STRIDE;
  }
  return UV_FRAME_OK;
}

// Whether any two of the chroma planes overlap, or an output plane the
// luma (the only input plane that may share bytes with another is the
// luma, read with the chroma).
bool planes_overlap(const ChromaSpans& spans, const Span* luma) {
  if (spans.planes == 2 && overlap(spans.in[0], spans.in[1])) return true;
  for (size_t o = 0; o < spans.outputs; ++o) {
    for (size_t i = 0; i < spans.planes; ++i) {
      if (overlap(spans.out[o], spans.in[i])) return true;
    }
    if (o == 1 && overlap(spans.out[0], spans.out[1])) return true;
    if (luma != nullptr && overlap(spans.out[o], *luma)) return true;
  }
  return false;
}

// Checks a job (in this version's layout) before anything reads its
// planes. A job that only measures (needs_dst false) may leave dst null; a
// dst it does give is checked.
int check_job(const uv_frame_job& job, bool needs_dst = true) {
  const uvd::PixelFormat* format = uvd::find_pixel_format(job.format);
  if (format == nullptr) return UV_FRAME_ERR_FORMAT;
  const bool planar = format->planar;
  if (job.src == nullptr || (planar && job.src_v == nullptr)) return UV_FRAME_ERR_NULL;
  if (needs_dst && (job.dst == nullptr || (planar && job.dst_v == nullptr))) {
    return UV_FRAME_ERR_NULL;
  }
  const bool has_dst = job.dst != nullptr;
  // A measuring job gives both output planes or neither.
  if (planar && has_dst != (job.dst_v != nullptr)) return UV_FRAME_ERR_NULL;
  const uvd::FilterInfo* filter = uvd::find_filter(job.filter);
  if (filter == nullptr) return UV_FRAME_ERR_FILTER;
  if (uv_frame_filter_takes_format(static_cast<int>(job.filter), static_cast<int>(job.format)) ==
      0) {
    return UV_FRAME_ERR_FORMAT;
  }
  if (filter->takes_strength() && !strength_is_valid(job.strength, format->bits)) {
    return UV_FRAME_ERR_STRENGTH;
  }
  if (job.width == 0 || job.height == 0 || job.width > UV_FRAME_MAX_DIMENSION ||
      job.height > UV_FRAME_MAX_DIMENSION) {
    return UV_FRAME_ERR_SIZE;
  }
  ChromaSpans spans{};
  const int status = chroma_spans(job, *format, &spans);
  if (status != UV_FRAME_OK) return status;
  Span luma{};
  const bool reads_luma = filter->guided_by_luma() && job.luma != nullptr;
  // The luma plane: width samples a row, height rows; dst must not overlap
  // it. A job that only measures reads it too, for the noise by brightness.
  const size_t luma_row = job.width * format->sample_bytes();
  if (reads_luma && (!plane_check(luma_row, job.height).span_of(job.luma, job.luma_stride, &luma) ||
                     (format->sample_bytes() == 2 && !words_aligned(job.luma, job.luma_stride)))) {
    return UV_FRAME_ERR_STRIDE;
  }
  if (!has_dst) return planes_overlap(spans, nullptr) ? UV_FRAME_ERR_OVERLAP : UV_FRAME_OK;
  return planes_overlap(spans, reads_luma ? &luma : nullptr) ? UV_FRAME_ERR_OVERLAP : UV_FRAME_OK;
}

// The job's chroma planes (dst may be null for a job that only measures).
uvd::FramePlanes chroma_planes_of(const uv_frame_job& job) {
  const uvd::PixelFormat& format = *uvd::find_pixel_format(job.format);
  uvd::FramePlanes planes{job.src,
                          job.src_stride,
                          job.dst,
                          job.dst_stride,
                          uvd::kBytesPerPair * format.chroma_width(job.width),
                          format.chroma_height(job.height)};
  planes.luma_shift_x = format.shift_x;
  planes.luma_shift_y = format.shift_y;
  planes.sample_bytes = static_cast<uint8_t>(format.sample_bytes());
  planes.bits = format.bits;
  planes.word_shift = format.word_shift;
  if (format.planar) {
    planes.src_v = job.src_v;
    planes.src_v_stride = job.src_v_stride;
    planes.dst_v = job.dst_v;
    planes.dst_v_stride = job.dst_v_stride;
  }
  return planes;
}

// The chroma planes, and the luma where the filter reads it.
uvd::FramePlanes planes_of(const uv_frame_job& job, const uvd::FilterInfo& filter) {
  uvd::FramePlanes planes = chroma_planes_of(job);
  if (filter.guided_by_luma() && job.luma != nullptr) {
    planes.luma = job.luma;
    planes.luma_stride = job.luma_stride;
    planes.luma_width = job.width;
    planes.luma_height = job.height;
  }
  return planes;
}

// The chroma as the noise estimate reads it: interleaved rows, the planes'
// own for an interleaved frame, else gathered from the U and V planes into
// `gathered`. Throws std::bad_alloc when that cannot be allocated.
struct InterleavedRows {
  const uint8_t* rows;
  ptrdiff_t stride;
};
// A sample of `bits` bits brought to 8, rounded to nearest.
uint8_t to_8_bits(uint32_t sample, int bits) {
  const int d = bits - 8;
  return static_cast<uint8_t>(std::min<uint32_t>(255, (sample + (1u << (d - 1))) >> d));
}

// `count` little-endian words of a plane, each `word_shift` bits up, as
// 8-bit samples (a loop compilers vectorise).
void words_to_8_bits(const uint8_t* words, size_t count, int word_shift, int bits, uint8_t* out) {
  for (size_t i = 0; i < count; ++i) {
    const uint32_t word = words[2 * i] | (uint32_t{words[2 * i + 1]} << 8);
    out[i] = to_8_bits(word >> word_shift, bits);
  }
}

// Chroma of more than 8 bits brought to 8-bit interleaved rows.
InterleavedRows rows_at_8_bits(const uvd::FramePlanes& planes, uvd::StripScratch& gathered) {
  if (!gathered.reserve(planes.rows, planes.row_bytes)) throw std::bad_alloc();
  if (!planes.planar()) {
    for (size_t r = 0; r < planes.rows; ++r) {
      words_to_8_bits(planes.src + static_cast<ptrdiff_t>(r) * planes.src_stride, planes.row_bytes,
                      planes.word_shift, planes.bits, gathered.slot(r));
    }
    return {gathered.slot(0), static_cast<ptrdiff_t>(planes.row_bytes)};
  }
  constexpr size_t kChunkPairs = 256;
  uint16_t chunk[uvd::kBytesPerPair * kChunkPairs];
  const size_t pairs = planes.row_bytes / uvd::kBytesPerPair;
  for (size_t r = 0; r < planes.rows; ++r) {
    uint8_t* out = gathered.slot(r);
    for (size_t p = 0; p < pairs; p += kChunkPairs) {
      const size_t count = std::min(kChunkPairs, pairs - p);
      uvd::gather_pairs(planes, r, p, count, chunk);
      for (size_t i = 0; i < uvd::kBytesPerPair * count; ++i) {
        out[uvd::kBytesPerPair * p + i] = to_8_bits(chunk[i], planes.bits);
      }
    }
  }
  return {gathered.slot(0), static_cast<ptrdiff_t>(planes.row_bytes)};
}

InterleavedRows interleaved_rows(const uvd::FramePlanes& planes, uvd::StripScratch& gathered) {
  if (planes.wide()) return rows_at_8_bits(planes, gathered);
  if (!planes.planar()) return {planes.src, planes.src_stride};
  if (!gathered.reserve(planes.rows, planes.row_bytes)) throw std::bad_alloc();
  const size_t pairs = planes.row_bytes / uvd::kBytesPerPair;
  for (size_t r = 0; r < planes.rows; ++r) uvd::gather_pairs(planes, r, 0, pairs, gathered.slot(r));
  return {gathered.slot(0), static_cast<ptrdiff_t>(planes.row_bytes)};
}

using uvd::AssumedNoise;

// The frame's own estimate (by `estimate`) for an automatic strength; for
// an explicit one, that level everywhere, the frame read (by `shape`) only
// for whether the noise is blotchy and how much of it 2 x 2 means keep,
// which the strength does not say.
template <typename EstimateNoise, typename EstimateShape>
AssumedNoise assumed_noise(const uv_frame_job& job, const uvd::FramePlanes& planes,
                           EstimateNoise estimate, EstimateShape shape) {
  if (job.strength == UV_FRAME_STRENGTH_AUTO) {
    const uvd::NoiseModelEstimate e = estimate(planes);
    return {e.overall_q4, e.model.correlated, e.model};
  }
  const uvd::NoiseShape measured = shape(planes);
  const auto sigma_q4 = static_cast<uint32_t>(job.strength * 16.0f + 0.5f);
  return {sigma_q4, measured.correlated,
          uvd::uniform_noise_model(sigma_q4, measured.correlated, measured.coarse_ratio_q8)};
}

// How a frame is cut: strip height (never above the frame's rows, so that
// no byte count can wrap), strip count and scratch per strip.
struct FrameCut {
  size_t strip_rows, strips, slot_bytes;
};

FrameCut cut_frame(const uv_frame_job& job, const uvd::FilterInfo& filter,
                   const uvd::FramePlanes& planes, int threads) {
  FrameCut cut{};
  cut.strip_rows = job.strip_rows
                       ? std::min<size_t>(job.strip_rows, planes.rows)
                       : uvd::default_strip_rows(planes.rows, static_cast<size_t>(threads));
  cut.strips = uvd::strip_count(planes.rows, cut.strip_rows);
  cut.slot_bytes = uvd::strip_scratch_bytes(filter, planes.row_bytes, planes.rows, cut.strip_rows,
                                            planes.planar(), planes.sample_bytes);
  return cut;
}

// Copies the chroma rows of one strip from src to dst unchanged.
void copy_strip_rows(const uvd::FramePlanes& planes, size_t strip_rows, size_t strip) {
  const size_t first = strip * strip_rows;
  const size_t end = std::min(first + strip_rows, planes.rows);
  const size_t samples = planes.planar() ? planes.row_bytes / uvd::kBytesPerPair : planes.row_bytes;
  const size_t bytes = samples * planes.sample_bytes;
  for (size_t r = first; r < end; ++r) {
    std::memcpy(planes.dst + static_cast<ptrdiff_t>(r) * planes.dst_stride,
                planes.src + static_cast<ptrdiff_t>(r) * planes.src_stride, bytes);
    if (planes.planar()) {
      std::memcpy(planes.dst_v + static_cast<ptrdiff_t>(r) * planes.dst_v_stride,
                  planes.src_v + static_cast<ptrdiff_t>(r) * planes.src_v_stride, bytes);
    }
  }
}

// What a call built on the helper sets of the strips: the noise they
// assume (null: the job's), and the multi-resolution filter's regulariser
// scale.
struct GivenNoise {
  const AssumedNoise* noise = nullptr;
  uvd::MultiresEpsScale eps_scale{};
};

// Runs every strip of the job on `threads` threads through `run_strips`
// (the pool's, or a loop on the calling thread), after `estimate` or `shape`
// (the same threads') has taken the frame's noise for the guided filters
// (unless `given` holds it). A guided filter that assumes no noise copies
// the strips instead. All memory is reserved before the first strip, so
// running out of it leaves dst untouched.
template <typename RunStrips, typename EstimateNoise, typename EstimateShape>
int denoise_strips(const uv_frame_job& job, int threads, uvd::StripScratch& scratch,
                   RunStrips run_strips, EstimateNoise estimate, EstimateShape shape,
                   const GivenNoise& given = {}) {
  const uvd::FilterInfo& info = *uvd::find_filter(job.filter);
  const uvd::FramePlanes planes = planes_of(job, info);
  const FrameCut cut = cut_frame(job, info, planes, threads);
  const int count = static_cast<int>(cut.strips);
  const AssumedNoise noise = !info.takes_strength()   ? AssumedNoise{0, false, uvd::NoiseModel{}}
                             : given.noise != nullptr ? *given.noise
                                                      : assumed_noise(job, planes, estimate, shape);
  if (info.takes_strength() && noise.sigma_q4 == 0) {
    // No noise to remove: the guided filters leave the chroma as it is,
    // where their smallest regulariser would still smooth it a little.
    auto copy_one = [&](int strip, int) {
      copy_strip_rows(planes, cut.strip_rows, static_cast<size_t>(strip));
    };
    run_strips(count, uvd::strip_task(copy_one));
    return UV_FRAME_OK;
  }

  const int slots = uvd::strips_in_flight(threads, count);
  if (!scratch.reserve(static_cast<size_t>(slots), cut.slot_bytes)) return UV_FRAME_ERR_NO_MEMORY;
  // Without a luma plane (planes.luma null) the luma-guided filter guides
  // each channel by itself.
  const uvd::StripFilter filter =
      uvd::strip_filter(info, {job.thr12, job.thr8, job.thr4, noise.sigma_q4, noise.correlated,
                               noise.model, planes.bits, given.eps_scale});
  auto run_one = [&](int strip, int slot) {
    uvd::run_strip(planes, filter, cut.strip_rows, static_cast<size_t>(strip),
                   scratch.slot(static_cast<size_t>(slot)));
  };
  run_strips(count, uvd::strip_task(run_one));
  return UV_FRAME_OK;
}

// The luma the noise model bins blocks by: the planes' (null where the
// filter does not read it).
// A luma of more than 8 bits, as the model bins it, goes through `gathered`
// brought to 8 bits (width x height bytes).
uvd::NoiseLuma noise_luma_of(const uvd::FramePlanes& planes, uvd::StripScratch& gathered) {
  if (planes.luma == nullptr || !planes.wide()) {
    return {planes.luma, planes.luma_stride, planes.luma_shift_x, planes.luma_shift_y};
  }
  if (!gathered.reserve(planes.luma_height, planes.luma_width)) throw std::bad_alloc();
  for (size_t y = 0; y < planes.luma_height; ++y) {
    words_to_8_bits(planes.luma + static_cast<ptrdiff_t>(y) * planes.luma_stride, planes.luma_width,
                    planes.word_shift, planes.bits, gathered.slot(y));
  }
  return {gathered.slot(0), static_cast<ptrdiff_t>(planes.luma_width), planes.luma_shift_x,
          planes.luma_shift_y};
}

// The estimate of a frame of more than 8 bits, made at 8 bits, in the
// frame's own levels.
uvd::NoiseModelEstimate in_frame_levels(uvd::NoiseModelEstimate e, int bits) {
  const int d = bits - 8;
  e.overall_q4 <<= d;
  for (uint32_t& s : e.model.sigma_q4) s <<= d;
  return e;
}

// The frame's noise, on the calling thread alone.
uvd::NoiseModelEstimate noise_on_calling_thread(const uvd::FramePlanes& planes) {
  uvd::StripScratch gathered, gathered_luma;
  const InterleavedRows chroma = interleaved_rows(planes, gathered);
  const uvd::NoiseLuma luma = noise_luma_of(planes, gathered_luma);
  return in_frame_levels(
      uvd::estimate_noise_model(chroma.rows, chroma.stride, planes.row_bytes, planes.rows, luma),
      planes.bits);
}

// The frame's noise's shape, on the calling thread alone.
uvd::NoiseShape shape_on_calling_thread(const uvd::FramePlanes& planes) {
  uvd::StripScratch gathered;
  const InterleavedRows chroma = interleaved_rows(planes, gathered);
  return uvd::estimate_noise_shape(chroma.rows, chroma.stride, planes.row_bytes, planes.rows);
}

// The frame's noise, on the pool's threads; the caller has the pool's turn.
uvd::NoiseModelEstimate noise_on_pool(uv_frame_pool& pool, const uvd::FramePlanes& planes) {
  const InterleavedRows chroma = interleaved_rows(planes, pool.gathered);
  const uvd::NoiseLuma luma = noise_luma_of(planes, pool.gathered_luma);
  return in_frame_levels(
      uvd::estimate_noise_model_on_pool(*pool.strips, chroma.rows, chroma.stride, planes.row_bytes,
                                        planes.rows, luma, &pool.noise),
      planes.bits);
}

// The frame's noise's shape alike.
uvd::NoiseShape shape_on_pool(uv_frame_pool& pool, const uvd::FramePlanes& planes) {
  const InterleavedRows chroma = interleaved_rows(planes, pool.gathered);
  return uvd::estimate_noise_shape_on_pool(*pool.strips, chroma.rows, chroma.stride,
                                           planes.row_bytes, planes.rows, &pool.noise);
}

// The planes a measuring job's estimate reads: those its filter would.
uvd::FramePlanes measured_planes_of(const uv_frame_job& job) {
  return planes_of(job, *uvd::find_filter(job.filter));
}

// A call's turn on a pool: counted among the calls inside it (so that
// destroy waits for it) before it waits for the frame in flight, then the
// pool's alone until it returns.
class PoolTurn {
 public:
  explicit PoolTurn(uv_frame_pool& pool)
      : inside_(*pool.calls), lock_(after_entering(pool.one_frame_at_a_time)) {}

 private:
  static std::unique_lock<std::mutex> after_entering(std::mutex& frame_lock) {
    uvd::call_caller_entered_hook();
    return std::unique_lock<std::mutex>(frame_lock);
  }

  const uvd::CallInside inside_;
  const std::unique_lock<std::mutex> lock_;
};

int denoise_on_calling_thread(const uv_frame_job& job) {
  uvd::StripScratch scratch;
  return denoise_strips(
      job, 1, scratch,
      [](int count, uvd::StripTask task) {
        for (int strip = 0; strip < count; ++strip) task.run(task.context, strip, 0);
      },
      noise_on_calling_thread, shape_on_calling_thread);
}

int denoise_on_pool(uv_frame_pool& pool, const uv_frame_job& job) {
  const PoolTurn turn(pool);
  uvd::call_frame_start_hook();
  uvd::StripPool& strips = *pool.strips;
  return denoise_strips(
      job, strips.threads(), pool.scratch,
      [&strips](int count, uvd::StripTask task) { strips.run(count, task); },
      [&pool](const uvd::FramePlanes& planes) { return noise_on_pool(pool, planes); },
      [&pool](const uvd::FramePlanes& planes) { return shape_on_pool(pool, planes); });
}

// A call's work on the calling thread alone.
class CallingThreadWork final : public uvd::FrameWork {
 public:
  int threads() const override { return 1; }
  void run(int count, uvd::StripTask task) override {
    for (int i = 0; i < count; ++i) task.run(task.context, i, 0);
  }
  AssumedNoise noise_of(const uv_frame_job& job) override {
    return assumed_noise(job, measured_planes_of(job), noise_on_calling_thread,
                         shape_on_calling_thread);
  }
  int denoise(const uv_frame_job& job, const AssumedNoise& noise,
              const uvd::MultiresEpsScale& scale) override {
    uvd::StripScratch scratch;
    return denoise_strips(
        job, 1, scratch, [this](int count, uvd::StripTask task) { run(count, task); },
        noise_on_calling_thread, shape_on_calling_thread, GivenNoise{&noise, scale});
  }
};

// A call's work on a pool whose turn the call holds.
class PoolWork final : public uvd::FrameWork {
 public:
  explicit PoolWork(uv_frame_pool& pool) : pool_(pool) {}
  int threads() const override { return pool_.strips->threads(); }
  void run(int count, uvd::StripTask task) override { pool_.strips->run(count, task); }
  AssumedNoise noise_of(const uv_frame_job& job) override {
    return assumed_noise(
        job, measured_planes_of(job),
        [this](const uvd::FramePlanes& planes) { return noise_on_pool(pool_, planes); },
        [this](const uvd::FramePlanes& planes) { return shape_on_pool(pool_, planes); });
  }
  int denoise(const uv_frame_job& job, const AssumedNoise& noise,
              const uvd::MultiresEpsScale& scale) override {
    return denoise_strips(
        job, threads(), pool_.scratch, [this](int count, uvd::StripTask task) { run(count, task); },
        [this](const uvd::FramePlanes& planes) { return noise_on_pool(pool_, planes); },
        [this](const uvd::FramePlanes& planes) { return shape_on_pool(pool_, planes); },
        GivenNoise{&noise, scale});
  }

 private:
  uv_frame_pool& pool_;
};

int run_call_on(uv_frame_pool* pool, const uv_frame_job& job, uvd::FrameCall& call) {
  if (pool == nullptr) {
    CallingThreadWork work;
    return call.run(job, work);
  }
  const PoolTurn turn(*pool);
  uvd::call_frame_start_hook();
  PoolWork work(*pool);
  return call.run(job, work);
}

// The format of a public id, or null for an unknown one.
const uvd::PixelFormat* pixel_format_of(int format) {
  return format < 0 ? nullptr : uvd::find_pixel_format(static_cast<uint32_t>(format));
}

// Whether `name` is `lower_case_name` in any letter case.
bool names_match_ignoring_case(const char* name, const char* lower_case_name) {
  size_t i = 0;
  while (lower_case_name[i] != '\0' && std::tolower(static_cast<unsigned char>(name[i])) ==
                                           static_cast<unsigned char>(lower_case_name[i])) {
    ++i;
  }
  return lower_case_name[i] == '\0' && name[i] == '\0';
}

// The level in levels of a sample, from sixteenths.
float levels_of(uint32_t sigma_q4) { return static_cast<float>(sigma_q4) / 16.0f; }

uvd::NoiseModelEstimate estimate_on_pool(uv_frame_pool& pool, const uv_frame_job& job) {
  const PoolTurn turn(pool);
  return noise_on_pool(pool, measured_planes_of(job));
}

// The frame's noise model, on the pool or the calling thread.
uvd::NoiseModelEstimate estimate_of(uv_frame_pool* pool, const uv_frame_job& job) {
  return pool == nullptr ? noise_on_calling_thread(measured_planes_of(job))
                         : estimate_on_pool(*pool, job);
}

// The public form of the model.
void publish_model(const uvd::NoiseModelEstimate& e, int bits, uv_frame_noise_model* out) {
  uv_frame_noise_model m{};
  m.struct_size = sizeof(uv_frame_noise_model);
  m.bands = uvd::kNoiseBands;
  m.luma_per_band = static_cast<uint32_t>(uvd::kLumaPerNoiseBand) << (bits - 8);
  for (int b = 0; b < uvd::kNoiseBands; ++b) {
    m.sigma[b] = levels_of(e.model.sigma_q4[b]);
    m.blocks[b] = static_cast<uint32_t>(std::min<uint64_t>(e.band_blocks[b], UINT32_MAX));
  }
  m.coarse_ratio = static_cast<float>(e.model.coarse_ratio_q8) / 256.0f;
  m.overall = levels_of(e.overall_q4);
  m.correlated = e.model.correlated ? 1 : 0;
  *out = m;
}

int create_pool(int threads, uv_frame_pool** pool) {
  if (threads == 0) threads = std::min(uvd::usable_cpus(), UV_FRAME_MAX_THREADS);
  std::unique_ptr<uv_frame_pool> made(new (std::nothrow) uv_frame_pool);
  if (made == nullptr) return UV_FRAME_ERR_NO_MEMORY;
  try {
    made->strips.reset(new uvd::StripPool(threads));
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  } catch (...) {
    return UV_FRAME_ERR_THREADS;
  }
  *pool = made.release();
  return UV_FRAME_OK;
}

void destroy_pool(uv_frame_pool* pool) {
  if (pool->forked()) {
    // This process holds copies of the creator's threads and their waits,
    // but not the threads: joining, waiting for the calls its threads had
    // inside, or even destroying that bookkeeping would wait forever.
    // Leave it, free the rest.
    (void)pool->strips.release();
    (void)pool->calls.release();
    delete pool;
    return;
  }
  // Waits for the frame in flight and every call queued behind it; then
  // the workers stop before the scratch they write is freed.
  pool->calls->wait_until_none_left();
  pool->strips.reset();
  delete pool;
}

}  // namespace

namespace {

// A measuring call: the job checked as uv_frame_denoise checks it (dst may
// be null), then the frame's noise estimated and handed to `publish` with
// the bits of the frame's samples.
template <typename Publish>
int measure_noise(uv_frame_pool* pool, const uv_frame_job& job, Publish publish) {
  uv_frame_job taken;
  if (!take_job(job, &taken)) return UV_FRAME_ERR_VERSION;
  const int status = check_job(taken, false);
  if (status != UV_FRAME_OK) return status;
  if (pool != nullptr && pool->forked()) return UV_FRAME_ERR_FORKED;
  try {
    publish(estimate_of(pool, taken), uvd::find_pixel_format(taken.format)->bits);
    return UV_FRAME_OK;
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  } catch (...) {
    // A mutex that cannot be locked.
    return UV_FRAME_ERR_THREADS;
  }
}

}  // namespace

namespace uvd {

bool pool_is_forked(const uv_frame_pool* pool) { return pool != nullptr && pool->forked(); }

int run_frame_call(uv_frame_pool* pool, const uv_frame_job* job, FrameCall& call) {
  if (job == nullptr) return UV_FRAME_ERR_NULL;
  uv_frame_job taken;
  if (!take_job(*job, &taken)) return UV_FRAME_ERR_VERSION;
  int status = check_job(taken);
  if (status == UV_FRAME_OK) status = call.check(taken);
  if (status != UV_FRAME_OK) return status;
  if (pool_is_forked(pool)) return UV_FRAME_ERR_FORKED;
  try {
    return run_call_on(pool, taken, call);
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  } catch (...) {
    // A mutex that cannot be locked.
    return UV_FRAME_ERR_THREADS;
  }
}

}  // namespace uvd

extern "C" {

UV_DENOISE_FRAME_API void uv_frame_job_init(uv_frame_job* job) {
  if (job == nullptr) return;
  *job = uv_frame_job{};
  job->filter = UV_FRAME_FILTER_DEFAULT;
  job->thr12 = UV_FRAME_DEFAULT_THR12;
  job->thr8 = UV_FRAME_DEFAULT_THR8;
  job->thr4 = UV_FRAME_DEFAULT_THR4;
  job->struct_size = sizeof(uv_frame_job);
  job->strength = UV_FRAME_STRENGTH_AUTO;
  job->format = UV_FRAME_FORMAT_NV12;
}

UV_DENOISE_FRAME_API int uv_frame_pool_create(int threads, uv_frame_pool** pool) {
  if (pool == nullptr) return UV_FRAME_ERR_NULL;
  *pool = nullptr;
  if (threads < 0 || threads > UV_FRAME_MAX_THREADS) return UV_FRAME_ERR_THREADS;
  try {
    return create_pool(threads, pool);
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  } catch (...) {
    return UV_FRAME_ERR_THREADS;
  }
}

UV_DENOISE_FRAME_API void uv_frame_pool_destroy(uv_frame_pool* pool) {
  if (pool == nullptr) return;
  try {
    destroy_pool(pool);
  } catch (...) {
    // Only a failing mutex could throw here; the pool is then left as it is.
  }
}

UV_DENOISE_FRAME_API int uv_frame_pool_threads(const uv_frame_pool* pool) {
  if (pool == nullptr || pool->forked()) return 0;
  return pool->strips->threads();
}

UV_DENOISE_FRAME_API int uv_frame_denoise(uv_frame_pool* pool, const uv_frame_job* job) {
  if (job == nullptr) return UV_FRAME_ERR_NULL;
  uv_frame_job taken;
  if (!take_job(*job, &taken)) return UV_FRAME_ERR_VERSION;
  const int status = check_job(taken);
  if (status != UV_FRAME_OK) return status;
  if (pool != nullptr && pool->forked()) return UV_FRAME_ERR_FORKED;
  try {
    return pool == nullptr ? denoise_on_calling_thread(taken) : denoise_on_pool(*pool, taken);
  } catch (const std::bad_alloc&) {
    return UV_FRAME_ERR_NO_MEMORY;
  } catch (...) {
    // A mutex that cannot be locked; nothing has been written.
    return UV_FRAME_ERR_THREADS;
  }
}

UV_DENOISE_FRAME_API int uv_frame_estimate_noise(uv_frame_pool* pool, const uv_frame_job* job,
                                                 float* sigma) {
  if (sigma == nullptr || job == nullptr) return UV_FRAME_ERR_NULL;
  return measure_noise(pool, *job, [sigma](const uvd::NoiseModelEstimate& e, int) {
    *sigma = levels_of(e.overall_q4);
  });
}

UV_DENOISE_FRAME_API int uv_frame_estimate_noise_model(uv_frame_pool* pool, const uv_frame_job* job,
                                                       uv_frame_noise_model* model) {
  if (model == nullptr || job == nullptr) return UV_FRAME_ERR_NULL;
  if (model->struct_size != sizeof(uv_frame_noise_model) && model->struct_size != 0) {
    return UV_FRAME_ERR_VERSION;
  }
  return measure_noise(pool, *job, [model](const uvd::NoiseModelEstimate& e, int bits) {
    publish_model(e, bits, model);
  });
}

UV_DENOISE_FRAME_API const char* uv_frame_strerror(int status) {
  switch (status) {
    case UV_FRAME_OK:
      return "success";
    case UV_FRAME_ERR_NULL:
      return "a required pointer is null";
    case UV_FRAME_ERR_SIZE:
      return "frame size is zero or too large (more than 32768 on a side)";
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
    case UV_FRAME_ERR_FORKED:
      return "the pool was created in another process; create a new pool after fork()";
    case UV_FRAME_ERR_STRENGTH:
      return "strength is not a noise level from 0 to 64, nor UV_FRAME_STRENGTH_AUTO";
    case UV_FRAME_ERR_VERSION:
      return "the job was laid out for another version of the library; set it up with "
             "uv_frame_job_init";
    case UV_FRAME_ERR_FORMAT:
      return "unknown pixel format, or one the filter does not take";
    default:
      return "unknown status";
  }
}

UV_DENOISE_FRAME_API int uv_frame_filter_count(void) {
  return static_cast<int>(uvd::filter_count());
}

UV_DENOISE_FRAME_API const char* uv_frame_filter_name(int filter) {
  const uvd::FilterInfo* f = filter < 0 ? nullptr : uvd::find_filter(static_cast<uint32_t>(filter));
  return f ? f->name : nullptr;
}

UV_DENOISE_FRAME_API const char* uv_frame_filter_summary(int filter) {
  const uvd::FilterInfo* f = filter < 0 ? nullptr : uvd::find_filter(static_cast<uint32_t>(filter));
  return f ? f->summary : nullptr;
}

UV_DENOISE_FRAME_API int uv_frame_filter_from_name(const char* name) {
  const uvd::FilterInfo* f = uvd::find_filter(name);
  return f ? static_cast<int>(f->id) : -1;
}

UV_DENOISE_FRAME_API int uv_frame_filter_takes_strength(int filter) {
  const uvd::FilterInfo* f = filter < 0 ? nullptr : uvd::find_filter(static_cast<uint32_t>(filter));
  return f != nullptr && f->takes_strength() ? 1 : 0;
}

// The version this library was built as, from the same header macros the
// project's version is read from.
UV_DENOISE_FRAME_API uint32_t uv_frame_version(void) {
  return UV_FRAME_VERSION_NUMBER(UV_DENOISE_VERSION_MAJOR, UV_DENOISE_VERSION_MINOR,
                                 UV_DENOISE_VERSION_PATCH);
}

UV_DENOISE_FRAME_API const char* uv_frame_version_string(void) { return UV_DENOISE_VERSION_STRING; }

UV_DENOISE_FRAME_API size_t uv_frame_chroma_row_bytes(uint32_t width) {
  return 2 * ((static_cast<size_t>(width) + 1) / 2);
}

UV_DENOISE_FRAME_API size_t uv_frame_chroma_rows(uint32_t height) {
  return (static_cast<size_t>(height) + 1) / 2;
}

UV_DENOISE_FRAME_API size_t uv_frame_format_chroma_width(int format, uint32_t width) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f ? f->chroma_width(width) : 0;
}

UV_DENOISE_FRAME_API size_t uv_frame_format_chroma_height(int format, uint32_t height) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f ? f->chroma_height(height) : 0;
}

UV_DENOISE_FRAME_API int uv_frame_format_is_planar(int format) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f != nullptr && f->planar;
}

UV_DENOISE_FRAME_API const char* uv_frame_format_name(int format) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f ? f->name : nullptr;
}

UV_DENOISE_FRAME_API int uv_frame_format_from_name(const char* name) {
  if (name == nullptr) return -1;
  for (int id = 0; id < UV_FRAME_FORMAT_COUNT; ++id) {
    if (names_match_ignoring_case(name, uvd::kPixelFormats[id].name)) return id;
  }
  return -1;
}

UV_DENOISE_FRAME_API int uv_frame_format_bits(int format) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f ? f->bits : 0;
}

UV_DENOISE_FRAME_API int uv_frame_format_sample_bytes(int format) {
  const uvd::PixelFormat* f = pixel_format_of(format);
  return f ? static_cast<int>(f->sample_bytes()) : 0;
}

// Every filter runs on the interleaved chroma the helper gathers from any
// of the 8-bit formats, so each takes all of them; the multi-resolution
// filter alone has a kernel for samples of more than 8 bits.
UV_DENOISE_FRAME_API int uv_frame_filter_takes_format(int filter, int format) {
  const uvd::FilterInfo* f = filter < 0 ? nullptr : uvd::find_filter(static_cast<uint32_t>(filter));
  const uvd::PixelFormat* p = pixel_format_of(format);
  if (f == nullptr || p == nullptr) return 0;
  return p->bits == 8 || f->kind == uvd::FilterKind::kMultires;
}

}  // extern "C"
