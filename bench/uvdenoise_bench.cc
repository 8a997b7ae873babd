// SPDX-License-Identifier: BSD-3-Clause
// Throughput of each entry and kernel variant on whole chroma planes of real
// frame sizes, cut into strips as a host would, beside a memcpy of the same
// bytes (the bandwidth ceiling), OpenCV's bilateral filter on the same planes
// (when OpenCV is found) and the frame helper, per variant on one thread and
// with the best variant on 1 to all cores. The entries and filters are those
// of the filter list (src/registry), so a new filter is benchmarked without
// an edit here.
//
//   bench/run                       # the table of all of it, at -O2
//   uvdenoise_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//   uvdenoise_bench --list-filters  # the filter list, one tab-separated line per filter
//
// Names: entry/ENTRY/PLANE/VARIANT, memcpy/PLANE, opencv/bilateral_dD/PLANE,
// noise_estimate/PLANE (the one-number estimate), noise_model/PLANE (the
// guided filters' automatic strength, once per frame), noise_shape/PLANE (what
// an explicit strength reads of a frame), frame/12MP/FILTER/VARIANT,
// frame/12MP/FILTER/N_threads and frame/12MP/FILTER/all_cores. ENTRY is the entry's name without
// its "uv_proc_func_" prefix (neon0, neon1, ...), FILTER the name users type (multiscale, mean3,
// ...). Every one counts the plane's bytes (rows times bytes per row) as processed.
//
// --list-filters prints, per filter in the order of their ids: id, name,
// ENTRY, reach (rows and pairs the window reaches), kind (row_kernel or
// multiscale) and the one-line summary, separated by tabs. The same lines are
// in the run's context as filter.NAME, so bench/run reads them from the
// JSON output.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "entry_names.h"
#include "frame/frame_strips.h"
#include "guided/noise_estimate.h"
#include "guided/noise_model_estimate.h"
#include "job/log.h"
#include "job/strip_geometry.h"
#include "opencv_peer.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

// A frame's interleaved chroma plane: as many bytes per row as the frame is
// wide, half as many rows as it is high.
struct Plane {
  const char* name;
  uint32_t row_bytes;
  uint32_t rows;
  uint32_t luma_height() const { return 2 * rows; }
  size_t bytes() const { return static_cast<size_t>(row_bytes) * rows; }
};
constexpr Plane kPlanes[] = {{"1080p", 1920, 540}, {"12MP", 4000, 1500}};
// The plane the frame helper runs on.
constexpr const Plane& kFramePlane = kPlanes[1];

// The strip row entries refuse rows that are not whole groups.
constexpr bool rows_are_whole_groups() {
  for (const Plane& p : kPlanes) {
    if (p.row_bytes % uvd::kGroupBytes != 0) return false;
  }
  return true;
}
static_assert(rows_are_whole_groups(), "every plane's rows must be whole 8-byte groups");

// Output chroma rows per strip handed to an entry.
constexpr size_t kStripRows = 64;
// The row filters' band (job/strip_geometry.h) in size_t, for the byte
// arithmetic below.
constexpr auto kBandRows = static_cast<size_t>(uvd::kBandRows);

struct Variant {
  const char* name;
  unsigned features;
};
// Every instruction set this CPU has: the variant the library picks.
constexpr Variant kBestVariant = {"best", ~0u};

std::vector<uint8_t> noisy_chroma(size_t bytes) {
  std::mt19937 rng(7);
  std::normal_distribution<double> noise(0.0, 3.0);
  std::vector<uint8_t> v(bytes);
  for (size_t i = 0; i < bytes; ++i) {
    const double base = (i % 2) ? 120 : 140;
    v[i] = static_cast<uint8_t>(base + noise(rng));
  }
  return v;
}

// Enables only the variant's instruction sets for one benchmark.
class VariantScope {
 public:
  explicit VariantScope(Variant variant)
      : previous_(uvd::mask_cpu_features_for_testing(variant.features)) {}
  ~VariantScope() { uvd::mask_cpu_features_for_testing(previous_); }
  VariantScope(const VariantScope&) = delete;
  VariantScope& operator=(const VariantScope&) = delete;

 private:
  unsigned previous_;
};

void silence_log(int, const char*, const char*) {}

// Drops the log lines that some entries write on every call. The frame
// helper writes none, so its benchmarks run without this.
class SilentLog {
 public:
  SilentLog() { uvd::set_log_sink_for_testing(silence_log); }
  ~SilentLog() { uvd::set_log_sink_for_testing(nullptr); }
  SilentLog(const SilentLog&) = delete;
  SilentLog& operator=(const SilentLog&) = delete;
};

void count_plane_bytes(benchmark::State& state, const Plane& plane) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plane.bytes()));
}

using Entry = int (*)(uv_proc_param*);

// Runs every strip once; false when an entry refused one.
bool run_strips(const std::vector<uv_proc_param>& strips, Entry entry) {
  bool ok = true;
  for (const uv_proc_param& s : strips) {
    uv_proc_param p = s;
    ok &= entry(&p) == 0;
  }
  return ok;
}

void time_strips(benchmark::State& state, const Plane& plane, Variant variant, Entry entry,
                 const std::vector<uv_proc_param>& strips) {
  VariantScope scope(variant);
  SilentLog silent;
  if (strips.empty() || !run_strips(strips, entry)) {
    state.SkipWithError("entry refused a strip");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_strips(strips, entry));
    benchmark::ClobberMemory();
  }
  count_plane_bytes(state, plane);
}

// Strips straight on the plane for the strip row entries: each strip filters
// up to kStripRows rows and reads the bands above and below, which overlap
// its neighbours' rows; the first strip is a top strip (it also copies the
// plane's first band), the last a bottom strip (the last band).
std::vector<uv_proc_param> band_strips(const Plane& plane, const uint8_t* src, uint8_t* dst) {
  const size_t rows = plane.rows, n = plane.row_bytes;
  const size_t inner = rows - 2 * kBandRows;
  const size_t count = std::max<size_t>(1, (inner + kStripRows - 1) / kStripRows);
  std::vector<uv_proc_param> strips;
  for (size_t i = 0; i < count; ++i) {
    const size_t first = kBandRows + i * kStripRows;
    const size_t end = std::min(first + kStripRows, rows - kBandRows);
    const bool top = i == 0, bottom = i + 1 == count;
    const size_t src_first = top ? 0 : first - kBandRows;
    const size_t src_rows = (bottom ? rows : end + kBandRows) - src_first;
    uv_proc_param p{};
    p.src = src + src_first * n;
    p.dst = dst + (top ? 0 : first) * n;
    p.width = plane.row_bytes;
    p.height = static_cast<uint32_t>(2 * src_rows);
    p.strip_pos = top ? UV_STRIP_TOP : bottom ? UV_STRIP_BOTTOM : UV_STRIP_INNER;
    strips.push_back(p);
  }
  return strips;
}

// Strips of kStripRows rows for the border-padded entry, each copied once
// into its own padded buffer; the packed interiors land on the output
// plane's rows.
std::vector<uv_proc_param> border_padded_strips(const uvd::FilterInfo& filter, const Plane& plane,
                                                const uint8_t* src, std::vector<uint8_t>& padded,
                                                uint8_t* dst) {
  const size_t n = plane.row_bytes, padded_bytes = uvd::padded_stride(filter, n);
  const uvd::FramePlanes planes{src, static_cast<ptrdiff_t>(n), nullptr, 0, n, plane.rows};
  const auto border = static_cast<size_t>(filter.reach);
  const size_t count = (plane.rows + kStripRows - 1) / kStripRows;
  auto strip_rows = [&](size_t i) { return std::min(kStripRows, plane.rows - i * kStripRows); };
  std::vector<size_t> offsets;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    offsets.push_back(total);
    total += (strip_rows(i) + 2 * border) * padded_bytes;
  }
  padded.assign(total, 0);
  std::vector<uv_proc_param> strips;
  for (size_t i = 0; i < count; ++i) {
    const size_t first = i * kStripRows, rows = strip_rows(i);
    uint8_t* strip = padded.data() + offsets[i];
    uvd::pad_strip(planes, filter, first, rows, strip);
    uv_proc_param p{};
    p.src = strip;
    p.dst = dst + first * n;
    p.width = static_cast<uint32_t>(padded_bytes);
    p.height = static_cast<uint32_t>(2 * (rows + 2 * border));
    p.strip_pos = UV_STRIP_INNER;
    strips.push_back(p);
  }
  return strips;
}

// The plane cut into the strips the filter's entry takes. `padded` holds
// the copies of border-padded strips.
std::vector<uv_proc_param> entry_strips(const uvd::FilterInfo& filter, const Plane& plane,
                                        const uint8_t* src, std::vector<uint8_t>& padded,
                                        uint8_t* dst) {
  std::vector<uv_proc_param> strips;
  switch (filter.entry.strip) {
    case uvd::EntryStrip::kBandsAndMargins:
      strips = band_strips(plane, src, dst);
      break;
    case uvd::EntryStrip::kBorderPadded:
      strips = border_padded_strips(filter, plane, src, padded, dst);
      break;
    case uvd::EntryStrip::kNone:
      break;
  }
  // The row filters ignore the thresholds; the multi-scale filter runs at
  // the frame helper's defaults.
  for (uv_proc_param& p : strips) {
    p.thr12 = UV_FRAME_DEFAULT_THR12;
    p.thr8 = UV_FRAME_DEFAULT_THR8;
    p.thr4 = UV_FRAME_DEFAULT_THR4;
  }
  return strips;
}

void BM_Entry(benchmark::State& state, Plane plane, Variant variant,
              const uvd::FilterInfo* filter) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> padded;
  std::vector<uint8_t> dst(plane.bytes());
  time_strips(state, plane, variant, filter->entry.run,
              entry_strips(*filter, plane, src.data(), padded, dst.data()));
}

void BM_Memcpy(benchmark::State& state, Plane plane) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> dst(plane.bytes());
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), plane.bytes());
    benchmark::ClobberMemory();
  }
  count_plane_bytes(state, plane);
}

void BM_NoiseEstimate(benchmark::State& state, Plane plane) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  for (auto _ : state) {
    const uvd::NoiseEstimate e =
        uvd::estimate_chroma_noise(src.data(), plane.row_bytes, plane.row_bytes, plane.rows);
    benchmark::DoNotOptimize(e);
  }
  count_plane_bytes(state, plane);
}

// The noise model by brightness on the calling thread, binned by a luma
// plane of shading (what the automatic strength runs once per frame).
void BM_NoiseModel(benchmark::State& state, Plane plane) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> luma(static_cast<size_t>(plane.row_bytes) * plane.luma_height());
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<uint8_t>(20 + (i % plane.row_bytes) * 200 / plane.row_bytes);
  }
  for (auto _ : state) {
    const uvd::NoiseModelEstimate e =
        uvd::estimate_noise_model(src.data(), plane.row_bytes, plane.row_bytes, plane.rows,
                                  {luma.data(), static_cast<ptrdiff_t>(plane.row_bytes)});
    benchmark::DoNotOptimize(e);
  }
  count_plane_bytes(state, plane);
}

// Whether the noise is blotchy and how much 2 x 2 means keep, without its
// level: what an explicit strength measures once per frame.
void BM_NoiseShape(benchmark::State& state, Plane plane) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  for (auto _ : state) {
    const uvd::NoiseShape s =
        uvd::estimate_noise_shape(src.data(), plane.row_bytes, plane.row_bytes, plane.rows);
    benchmark::DoNotOptimize(s);
  }
  count_plane_bytes(state, plane);
}

// The luma size of a frame of `format` whose chroma, both channels
// interleaved, is the plane: the same chroma bytes whatever the format.
struct LumaSize {
  uint32_t width, height;
};
LumaSize luma_size_of(const Plane& plane, uint32_t format) {
  const uint32_t pairs = plane.row_bytes / 2;
  const uint32_t width = uv_frame_format_chroma_width(static_cast<int>(format), 2) == 1
                             ? 2 * pairs
                             : pairs;  // 4:4:4: one luma sample a chroma sample
  const uint32_t height =
      uv_frame_format_chroma_height(static_cast<int>(format), 2) == 1 ? 2 * plane.rows : plane.rows;
  return {width, height};
}

// The planes of a job of `format` made from interleaved chroma: the same
// bytes, or the U and V samples in planes of half the row each.
struct FormatPlanes {
  std::vector<uint8_t> first, second;
  ptrdiff_t stride;
};
FormatPlanes format_planes(const std::vector<uint8_t>& pairs, const Plane& plane, uint32_t format) {
  if (!uv_frame_format_is_planar(static_cast<int>(format))) {
    return {pairs, {}, static_cast<ptrdiff_t>(plane.row_bytes)};
  }
  FormatPlanes p{std::vector<uint8_t>(pairs.size() / 2), std::vector<uint8_t>(pairs.size() / 2),
                 static_cast<ptrdiff_t>(plane.row_bytes / 2)};
  for (size_t i = 0; i < p.first.size(); ++i) {
    p.first[i] = pairs[2 * i];
    p.second[i] = pairs[2 * i + 1];
  }
  return p;
}

// A whole frame's chroma plane through the frame helper on a pool of
// `threads` threads (0: one per core) with the variant's instruction sets,
// laid out in `format`.
void BM_Frame(benchmark::State& state, Plane plane, uint32_t filter, int threads, Variant variant,
              uint32_t format) {
  const LumaSize size = luma_size_of(plane, format);
  const FormatPlanes src = format_planes(noisy_chroma(plane.bytes()), plane, format);
  FormatPlanes dst = src;
  // A luma plane for the filters it guides: shading with a little texture.
  std::vector<uint8_t> luma(static_cast<size_t>(size.width) * size.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<uint8_t>(60 + (i % size.width) / 40 + (i * 7) % 5);
  }
  uv_frame_pool* pool = nullptr;
  if (uv_frame_pool_create(threads, &pool) != UV_FRAME_OK) {
    state.SkipWithError("no pool");
    return;
  }
  VariantScope scope(variant);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = format;
  job.src = src.first.data();
  job.src_v = src.second.data();
  job.src_stride = job.src_v_stride = src.stride;
  job.dst = dst.first.data();
  job.dst_v = dst.second.data();
  job.dst_stride = job.dst_v_stride = dst.stride;
  job.width = size.width;
  job.height = size.height;
  job.filter = filter;
  job.luma = luma.data();
  job.luma_stride = static_cast<ptrdiff_t>(size.width);
  job.strength = 6.0f;  // the noise noisy_chroma adds is about 3; a fixed strength, no estimate
  for (auto _ : state) {
    if (uv_frame_denoise(pool, &job) != UV_FRAME_OK) state.SkipWithError("frame refused");
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = uv_frame_pool_threads(pool);
  uv_frame_pool_destroy(pool);
  count_plane_bytes(state, plane);
}

// The frame helper's default filter on the plane's frame at 10 bits as
// P010 (the noisy chroma and a shaded luma shifted up, in the words' high
// bits), on one thread. It counts the chroma's bytes, 2 a sample, so that
// its MB/s compare with the 8-bit frame's at the same sample count when
// halved.
void BM_FrameP010(benchmark::State& state, Plane plane, Variant variant) {
  constexpr int kShift = 6, kUnit = 4;  // 10-bit samples, 4 levels an 8-bit level
  const std::vector<uint8_t> chroma = noisy_chroma(plane.bytes());
  std::vector<uint16_t> src(chroma.size()), dst(chroma.size());
  for (size_t i = 0; i < src.size(); ++i) {
    src[i] = static_cast<uint16_t>((chroma[i] * kUnit + static_cast<int>(i % 3)) << kShift);
  }
  const uint32_t width = plane.row_bytes, height = plane.luma_height();
  std::vector<uint16_t> luma(static_cast<size_t>(width) * height);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<uint16_t>((60 + (i % width) / 40 + (i * 7) % 5) * kUnit << kShift);
  }
  uv_frame_pool* pool = nullptr;
  if (uv_frame_pool_create(1, &pool) != UV_FRAME_OK) {
    state.SkipWithError("no pool");
    return;
  }
  VariantScope scope(variant);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.format = UV_FRAME_FORMAT_P010;
  job.src = reinterpret_cast<const uint8_t*>(src.data());
  job.dst = reinterpret_cast<uint8_t*>(dst.data());
  job.src_stride = job.dst_stride = static_cast<ptrdiff_t>(2 * plane.row_bytes);
  job.width = width;
  job.height = height;
  job.luma = reinterpret_cast<const uint8_t*>(luma.data());
  job.luma_stride = static_cast<ptrdiff_t>(2 * width);
  job.strength = 6.0f * kUnit;  // as BM_Frame's, in 10-bit levels
  for (auto _ : state) {
    if (uv_frame_denoise(pool, &job) != UV_FRAME_OK) state.SkipWithError("frame refused");
    benchmark::ClobberMemory();
  }
  uv_frame_pool_destroy(pool);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(2 * plane.bytes()));
}

// A 1080p NV12 video through a uv_frame_stream (the temporal filter, then
// the default spatial one) on a pool of `threads` threads (0: one per
// core) with the variant's instruction sets: frames with fresh noise in
// turn over a still picture, strength 6.
void BM_Stream(benchmark::State& state, int threads, Variant variant) {
  constexpr uint32_t kWidth = 1920, kHeight = 1080;
  constexpr int kFrames = 4;
  const size_t chroma = size_t{kWidth} * kHeight / 2;
  std::vector<std::vector<uint8_t>> frames;
  std::mt19937 rng(11);
  std::normal_distribution<double> noise(0.0, 3.0);
  for (int f = 0; f < kFrames; ++f) {
    std::vector<uint8_t> v(chroma);
    for (size_t i = 0; i < chroma; ++i) {
      const double base = (i % 2 ? 120 : 140) + (i / kWidth) % 64 / 4;
      v[i] = static_cast<uint8_t>(std::clamp(base + noise(rng), 0.0, 255.0));
    }
    frames.push_back(std::move(v));
  }
  std::vector<uint8_t> luma(size_t{kWidth} * kHeight), dst(chroma);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<uint8_t>(60 + (i % kWidth) / 40 + (i * 7) % 5);
  }
  uv_frame_pool* pool = nullptr;
  uv_frame_stream* stream = nullptr;
  if (uv_frame_pool_create(threads, &pool) != UV_FRAME_OK ||
      uv_frame_stream_create(pool, UV_FRAME_FORMAT_NV12, kWidth, kHeight, &stream) != UV_FRAME_OK) {
    uv_frame_pool_destroy(pool);
    state.SkipWithError("no pool or stream");
    return;
  }
  VariantScope scope(variant);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src_stride = job.dst_stride = kWidth;
  job.dst = dst.data();
  job.width = kWidth;
  job.height = kHeight;
  job.luma = luma.data();
  job.luma_stride = kWidth;
  job.strength = 6.0f;
  size_t frame = 0;
  for (auto _ : state) {
    job.src = frames[frame++ % kFrames].data();
    if (uv_frame_stream_denoise(stream, &job) != UV_FRAME_OK) state.SkipWithError("refused");
    benchmark::ClobberMemory();
  }
  state.counters["threads"] = uv_frame_pool_threads(pool);
  state.counters["frames/s"] =
      benchmark::Counter(static_cast<double>(state.iterations()), benchmark::Counter::kIsRate);
  uv_frame_stream_destroy(stream);
  uv_frame_pool_destroy(pool);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * chroma));
}

// The portable reference, then each instruction set this CPU has, alone.
std::vector<Variant> variants() {
  const unsigned available = uvd::available_cpu_features();
  std::vector<Variant> v = {{"C", 0}};
  for (const uvd::InstructionSet& set : uvd::kInstructionSets) {
    if (available & set.feature) v.push_back({set.name, set.feature});
  }
  return v;
}

void register_frame_benchmarks() {
  const Plane& plane = kFramePlane;
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    const std::string prefix = std::string("frame/") + plane.name + "/" + f.name + "/";
    for (const Variant& v : variants()) {
      benchmark::RegisterBenchmark((prefix + v.name).c_str(), BM_Frame, plane, f.id, 1, v,
                                   UV_FRAME_FORMAT_NV12)
          ->UseRealTime();
    }
    for (int threads : {1, 2, 4, 8, 0}) {
      const std::string count = threads ? std::to_string(threads) + "_threads" : "all_cores";
      benchmark::RegisterBenchmark((prefix + count).c_str(), BM_Frame, plane, f.id, threads,
                                   kBestVariant, UV_FRAME_FORMAT_NV12)
          ->UseRealTime();
    }
  }
  const std::string p010 = std::string("frame/") + plane.name + "/guided_multires/P010";
  benchmark::RegisterBenchmark(p010.c_str(), BM_FrameP010, plane, kBestVariant)->UseRealTime();
  for (const Variant& v : variants()) {
    benchmark::RegisterBenchmark((p010 + "/" + v.name).c_str(), BM_FrameP010, plane, v)
        ->UseRealTime();
  }
  for (const Variant& v : variants()) {
    benchmark::RegisterBenchmark((std::string("stream/1080p/") + v.name).c_str(), BM_Stream, 1, v)
        ->UseRealTime();
  }
  for (int threads : {4, 0}) {
    const std::string count = threads ? std::to_string(threads) + "_threads" : "all_cores";
    benchmark::RegisterBenchmark(("stream/1080p/" + count).c_str(), BM_Stream, threads,
                                 kBestVariant)
        ->UseRealTime();
  }
  // Every format on one thread, with the same chroma bytes as the NV12
  // plane above (so the larger chroma of 4:2:2 and 4:4:4 comes from a
  // smaller luma), to compare the layouts' cost per chroma byte.
  for (int format = 0; format < UV_FRAME_FORMAT_COUNT; ++format) {
    if (uv_frame_format_sample_bytes(format) != 1) continue;  // frame16 below
    for (const uvd::FilterInfo& f : uvd::all_filters()) {
      const std::string name = std::string("frame_format/") + plane.name + "/" +
                               uv_frame_format_name(format) + "/" + f.name;
      benchmark::RegisterBenchmark(name.c_str(), BM_Frame, plane, f.id, 1, kBestVariant,
                                   static_cast<uint32_t>(format))
          ->UseRealTime();
    }
  }
}

const char* kind_name(uvd::FilterKind kind) {
  switch (kind) {
    case uvd::FilterKind::kRowKernel:
      return "row_kernel";
    case uvd::FilterKind::kMultiscale:
      return "multiscale";
    case uvd::FilterKind::kGuided:
      return "guided";
    case uvd::FilterKind::kMultires:
      return "multires";
  }
  return "unknown";
}

// id, name, entry, reach, kind and summary, tab-separated.
std::string filter_line(const uvd::FilterInfo& f) {
  return std::to_string(f.id) + "\t" + f.name + "\t" + uvd_bench::short_entry_name(f) + "\t" +
         std::to_string(f.reach) + "\t" + kind_name(f.kind) + "\t" + f.summary;
}

int register_benchmarks() {
  benchmark::AddCustomContext("strip_rows", std::to_string(kStripRows));
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    benchmark::AddCustomContext(std::string("filter.") + f.name, filter_line(f));
  }
  for (const Plane& plane : kPlanes) {
    benchmark::RegisterBenchmark((std::string("memcpy/") + plane.name).c_str(), BM_Memcpy, plane)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("noise_estimate/") + plane.name).c_str(),
                                 BM_NoiseEstimate, plane)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("noise_model/") + plane.name).c_str(), BM_NoiseModel,
                                 plane)
        ->UseRealTime();
    benchmark::RegisterBenchmark((std::string("noise_shape/") + plane.name).c_str(), BM_NoiseShape,
                                 plane)
        ->UseRealTime();
    for (const Variant& v : variants()) {
      for (const uvd::FilterInfo& f : uvd::all_filters()) {
        if (!f.has_entry()) continue;
        const std::string name = std::string("entry/") + uvd_bench::short_entry_name(f) + "/" +
                                 plane.name + "/" + v.name;
        benchmark::RegisterBenchmark(name.c_str(), BM_Entry, plane, v, &f)->UseRealTime();
      }
    }
  }
  std::vector<uvd_bench::PeerPlane> peer_planes;
  for (const Plane& plane : kPlanes)
    peer_planes.push_back({plane.name, plane.row_bytes, plane.rows});
  uvd_bench::register_opencv_peer(peer_planes, noisy_chroma);
  register_frame_benchmarks();
  return 0;
}

const int registered = register_benchmarks();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--list-filters") == 0) {
      for (const uvd::FilterInfo& f : uvd::all_filters()) std::puts(filter_line(f).c_str());
      return 0;
    }
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
