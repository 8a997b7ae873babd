// Throughput of each entry and kernel variant on strips of real frame sizes,
// beside a memcpy of the same bytes (the bandwidth ceiling).
//
//   uvdenoise_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "job/log.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

struct Frame {
  const char* name;
  uint32_t width;
  uint32_t height;  // luma rows of the frame
};
constexpr Frame kFrames[] = {{"1080p", 1920, 1080}, {"12MP", 4000, 3000}};
constexpr uint32_t kStripsPerFrame = 4;
// The multi-scale strip carries 12 chroma rows (24 luma rows) of border
// above and below.
constexpr uint32_t kMultiscaleBorderLumaRows = 24;
// The strip row filters' bands: two chroma rows (4 luma rows) each side.
constexpr uint32_t kStripBandLumaRows = 4;
// Thresholds of the multi-scale runs: a mix of steps on noisy flat chroma.
constexpr uint32_t kMultiscaleThreshold = 6;

struct Variant {
  const char* name;
  unsigned features;
};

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

void silence_log(int, const char*, const char*) {}

// Times `entry` on one inner strip of `frame` carrying `border_luma_rows`
// luma rows above and below; `output_bytes` of the strip's rows and bytes
// per row count as processed.
void time_entry(benchmark::State& state, Frame frame, Variant variant, int (*entry)(uv_proc_param*),
                uint32_t border_luma_rows, uint32_t thresholds,
                size_t (*output_bytes)(size_t rows, size_t rowbytes)) {
  const uint32_t height = frame.height / kStripsPerFrame + 2 * border_luma_rows;
  const size_t rowbytes = frame.width & ~1u;
  const size_t rows = height / 2;
  const std::vector<uint8_t> src = noisy_chroma(rowbytes * rows);
  std::vector<uint8_t> dst(rowbytes * rows);
  uvd::mask_cpu_features_for_testing(variant.features);
  uvd::set_log_sink_for_testing(silence_log);
  for (auto _ : state) {
    uv_proc_param p{};
    p.dst = dst.data();
    p.src = src.data();
    p.width = frame.width;
    p.height = height;
    p.thr12 = p.thr8 = p.thr4 = thresholds;
    p.strip_pos = UV_STRIP_INNER;
    benchmark::DoNotOptimize(entry(&p));
    benchmark::ClobberMemory();
  }
  uvd::set_log_sink_for_testing(nullptr);
  uvd::mask_cpu_features_for_testing(~0u);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(output_bytes(rows, rowbytes)));
}

// The packed interior of a border-padded strip.
size_t multiscale_output(size_t rows, size_t rowbytes) { return (rows - 24) * (rowbytes - 48); }
// The filtered rows of a strip with a two-row band above and below.
size_t strip_rows_output(size_t rows, size_t rowbytes) { return (rows - 4) * rowbytes; }

void BM_Multiscale(benchmark::State& state, Frame frame, Variant variant) {
  time_entry(state, frame, variant, uv_proc_func_neon0, kMultiscaleBorderLumaRows,
             kMultiscaleThreshold, multiscale_output);
}

void BM_StripRows(benchmark::State& state, Frame frame, Variant variant,
                  int (*entry)(uv_proc_param*)) {
  time_entry(state, frame, variant, entry, kStripBandLumaRows, 0, strip_rows_output);
}

void BM_Memcpy(benchmark::State& state, Frame frame) {
  const size_t bytes = (frame.width & ~1u) * (frame.height / kStripsPerFrame / 2);
  const std::vector<uint8_t> src = noisy_chroma(bytes);
  std::vector<uint8_t> dst(bytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), bytes);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// A whole frame's chroma plane through the frame helper on a pool of
// `threads` threads (0: one per core), the best variant enabled.
void BM_FrameHelper(benchmark::State& state, Frame frame, uint32_t filter, int threads) {
  const size_t row_bytes = uv_frame_chroma_row_bytes(frame.width);
  const size_t rows = uv_frame_chroma_rows(frame.height);
  const std::vector<uint8_t> src = noisy_chroma(row_bytes * rows);
  std::vector<uint8_t> dst(row_bytes * rows);
  uv_frame_pool* pool = nullptr;
  if (uv_frame_pool_create(threads, &pool) != UV_FRAME_OK) {
    state.SkipWithError("no pool");
    return;
  }
  uvd::set_log_sink_for_testing(silence_log);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = src.data();
  job.src_stride = static_cast<ptrdiff_t>(row_bytes);
  job.dst = dst.data();
  job.dst_stride = static_cast<ptrdiff_t>(row_bytes);
  job.width = frame.width;
  job.height = frame.height;
  job.filter = filter;
  for (auto _ : state) {
    if (uv_frame_denoise(pool, &job) != UV_FRAME_OK) state.SkipWithError("frame refused");
    benchmark::ClobberMemory();
  }
  uvd::set_log_sink_for_testing(nullptr);
  state.counters["threads"] = uv_frame_pool_threads(pool);
  uv_frame_pool_destroy(pool);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(row_bytes * rows));
}

void register_frame_benchmarks() {
  const struct {
    const char* name;
    uint32_t filter;
  } filters[] = {{"multiscale", UV_FRAME_FILTER_MULTISCALE},
                 {"mean3", UV_FRAME_FILTER_MEAN3},
                 {"bilateral5", UV_FRAME_FILTER_BILATERAL5}};
  const Frame frame = kFrames[1];
  for (const auto& f : filters) {
    for (int threads : {1, 2, 4, 8, 0}) {
      const std::string name = std::string("frame/") + frame.name + "/" + f.name + "/" +
                               (threads ? std::to_string(threads) + "_threads" : "all_cores");
      benchmark::RegisterBenchmark(name.c_str(), BM_FrameHelper, frame, f.filter, threads)
          ->UseRealTime();
    }
  }
}

int register_benchmarks() {
  std::vector<Variant> variants = {{"C", 0}};
  if (uvd::available_cpu_features() & uvd::kCpuNeon) variants.push_back({"NEON", uvd::kCpuNeon});
  if (uvd::available_cpu_features() & uvd::kCpuSse41) {
    variants.push_back({"SSE41", uvd::kCpuSse41});
  }
  if (uvd::available_cpu_features() & uvd::kCpuAvx2) variants.push_back({"AVX2", uvd::kCpuAvx2});
  for (const Frame& frame : kFrames) {
    const std::string strip = std::string(frame.name) + "_strip";
    benchmark::RegisterBenchmark(("memcpy/" + strip).c_str(), BM_Memcpy, frame);
    for (const Variant& v : variants) {
      benchmark::RegisterBenchmark(("neon0/" + strip + "/" + v.name).c_str(), BM_Multiscale, frame,
                                   v);
      const struct {
        const char* name;
        int (*entry)(uv_proc_param*);
      } strip_row_entries[] = {{"neon1", uv_proc_func_neon1},
                               {"neon2", uv_proc_func_neon2},
                               {"neon725", uv_proc_func_neon725},
                               {"neon730", uv_proc_func_neon730}};
      for (const auto& e : strip_row_entries) {
        benchmark::RegisterBenchmark((std::string(e.name) + "/" + strip + "/" + v.name).c_str(),
                                     BM_StripRows, frame, v, e.entry);
      }
    }
  }
  register_frame_benchmarks();
  return 0;
}

const int registered = register_benchmarks();

}  // namespace

BENCHMARK_MAIN();
