// Throughput of each entry and kernel variant on whole chroma planes of real
// frame sizes, cut into strips as a host would, beside a memcpy of the same
// bytes (the bandwidth ceiling), OpenCV's bilateral filter on the same planes
// (when OpenCV is found) and the frame helper on 1 to all cores.
//
//   bench/run                       # the table of all of it, at -O2
//   uvdenoise_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
//
// Names: entry/ENTRY/PLANE/VARIANT, memcpy/PLANE, opencv/bilateral_dD/PLANE,
// frame/12MP/FILTER/N_threads and frame/12MP/FILTER/all_cores. Every one
// counts the plane's bytes (rows times bytes per row) as processed.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "job/log.h"
#include "opencv_peer.h"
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

// Output chroma rows per strip handed to an entry.
constexpr size_t kStripRows = 64;
// The strip row filters' edge band: two chroma rows.
constexpr size_t kBandRows = 2;
// The multi-scale border: 12 chroma rows and 12 pairs on every side.
constexpr size_t kBorder = 12;
constexpr size_t kBorderBytes = 2 * kBorder;

struct Variant {
  const char* name;
  unsigned features;
};

using Entry = int (*)(uv_proc_param*);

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

// Holds the variant's instruction sets and a silent log for one benchmark.
class VariantScope {
 public:
  explicit VariantScope(Variant variant) {
    uvd::mask_cpu_features_for_testing(variant.features);
    uvd::set_log_sink_for_testing(silence_log);
  }
  ~VariantScope() {
    uvd::set_log_sink_for_testing(nullptr);
    uvd::mask_cpu_features_for_testing(~0u);
  }
  VariantScope(const VariantScope&) = delete;
  VariantScope& operator=(const VariantScope&) = delete;
};

void count_plane_bytes(benchmark::State& state, const Plane& plane) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(plane.bytes()));
}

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
  if (!run_strips(strips, entry)) {
    state.SkipWithError("entry refused a strip");
    return;
  }
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_strips(strips, entry));
    benchmark::ClobberMemory();
  }
  count_plane_bytes(state, plane);
}

// Strip row filters straight on the plane: each strip filters up to
// kStripRows rows and reads the two-row bands above and below, which overlap
// its neighbours' rows; the first strip is a top strip (it also copies the
// plane's first band), the last a bottom strip (the last band).
std::vector<uv_proc_param> row_filter_strips(const Plane& plane, const uint8_t* src, uint8_t* dst) {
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

void BM_RowFilter(benchmark::State& state, Plane plane, Variant variant, Entry entry) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> dst(plane.bytes());
  time_strips(state, plane, variant, entry, row_filter_strips(plane, src.data(), dst.data()));
}

// Index i folded into [0, n) by mirroring about the first and last index
// without repeating them.
size_t mirror(ptrdiff_t i, size_t n) {
  const auto period = static_cast<ptrdiff_t>(2 * (n - 1));
  ptrdiff_t k = i % period;
  if (k < 0) k += period;
  return static_cast<size_t>(k < static_cast<ptrdiff_t>(n) ? k : period - k);
}

// Multi-scale strips of kStripRows rows, each copied once into its own
// border-padded buffer (rows and pairs from the plane, mirrored at its
// edges); the packed interiors land on the output plane's rows.
std::vector<uv_proc_param> multiscale_strips(const Plane& plane, const std::vector<uint8_t>& src,
                                             std::vector<uint8_t>& padded, uint8_t* dst) {
  const size_t n = plane.row_bytes, pairs = n / 2, padded_bytes = n + 2 * kBorderBytes;
  const size_t count = (plane.rows + kStripRows - 1) / kStripRows;
  std::vector<size_t> offsets;
  size_t total = 0;
  for (size_t i = 0; i < count; ++i) {
    const size_t rows = std::min(kStripRows, plane.rows - i * kStripRows);
    offsets.push_back(total);
    total += (rows + 2 * kBorder) * padded_bytes;
  }
  padded.assign(total, 0);
  std::vector<uv_proc_param> strips;
  for (size_t i = 0; i < count; ++i) {
    const size_t first = i * kStripRows;
    const size_t rows = std::min(kStripRows, plane.rows - first);
    uint8_t* strip = padded.data() + offsets[i];
    for (size_t pr = 0; pr < rows + 2 * kBorder; ++pr) {
      const ptrdiff_t plane_row =
          static_cast<ptrdiff_t>(first + pr) - static_cast<ptrdiff_t>(kBorder);
      const uint8_t* in = src.data() + mirror(plane_row, plane.rows) * n;
      uint8_t* out = strip + pr * padded_bytes;
      std::memcpy(out + kBorderBytes, in, n);
      for (size_t k = 1; k <= kBorder; ++k) {
        const size_t left = mirror(-static_cast<ptrdiff_t>(k), pairs);
        const size_t right = mirror(static_cast<ptrdiff_t>(pairs - 1 + k), pairs);
        std::memcpy(out + kBorderBytes - 2 * k, in + 2 * left, 2);
        std::memcpy(out + kBorderBytes + n + 2 * (k - 1), in + 2 * right, 2);
      }
    }
    uv_proc_param p{};
    p.src = strip;
    p.dst = dst + first * n;
    p.width = static_cast<uint32_t>(padded_bytes);
    p.height = static_cast<uint32_t>(2 * (rows + 2 * kBorder));
    p.thr12 = UV_FRAME_DEFAULT_THR12;
    p.thr8 = UV_FRAME_DEFAULT_THR8;
    p.thr4 = UV_FRAME_DEFAULT_THR4;
    p.strip_pos = UV_STRIP_INNER;
    strips.push_back(p);
  }
  return strips;
}

void BM_Multiscale(benchmark::State& state, Plane plane, Variant variant) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> padded;
  std::vector<uint8_t> dst(plane.bytes());
  time_strips(state, plane, variant, uv_proc_func_neon0,
              multiscale_strips(plane, src, padded, dst.data()));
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

// A whole frame's chroma plane through the frame helper on a pool of
// `threads` threads (0: one per core), the best variant enabled.
void BM_FrameHelper(benchmark::State& state, Plane plane, uint32_t filter, int threads) {
  const std::vector<uint8_t> src = noisy_chroma(plane.bytes());
  std::vector<uint8_t> dst(plane.bytes());
  uv_frame_pool* pool = nullptr;
  if (uv_frame_pool_create(threads, &pool) != UV_FRAME_OK) {
    state.SkipWithError("no pool");
    return;
  }
  uvd::set_log_sink_for_testing(silence_log);
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = src.data();
  job.src_stride = static_cast<ptrdiff_t>(plane.row_bytes);
  job.dst = dst.data();
  job.dst_stride = static_cast<ptrdiff_t>(plane.row_bytes);
  job.width = plane.row_bytes;
  job.height = plane.luma_height();
  job.filter = filter;
  for (auto _ : state) {
    if (uv_frame_denoise(pool, &job) != UV_FRAME_OK) state.SkipWithError("frame refused");
    benchmark::ClobberMemory();
  }
  uvd::set_log_sink_for_testing(nullptr);
  state.counters["threads"] = uv_frame_pool_threads(pool);
  uv_frame_pool_destroy(pool);
  count_plane_bytes(state, plane);
}

void register_frame_benchmarks() {
  const struct {
    const char* name;
    uint32_t filter;
  } filters[] = {{"multiscale", UV_FRAME_FILTER_MULTISCALE},
                 {"mean3", UV_FRAME_FILTER_MEAN3},
                 {"bilateral5", UV_FRAME_FILTER_BILATERAL5}};
  const Plane plane = kPlanes[1];
  for (const auto& f : filters) {
    for (int threads : {1, 2, 4, 8, 0}) {
      const std::string name = std::string("frame/") + plane.name + "/" + f.name + "/" +
                               (threads ? std::to_string(threads) + "_threads" : "all_cores");
      benchmark::RegisterBenchmark(name.c_str(), BM_FrameHelper, plane, f.filter, threads)
          ->UseRealTime();
    }
  }
}

std::vector<Variant> variants() {
  const unsigned available = uvd::available_cpu_features();
  std::vector<Variant> v = {{"C", 0}};
  if (available & uvd::kCpuNeon) v.push_back({"NEON", uvd::kCpuNeon});
  if (available & uvd::kCpuSse41) v.push_back({"SSE41", uvd::kCpuSse41});
  if (available & uvd::kCpuAvx2) v.push_back({"AVX2", uvd::kCpuAvx2});
  return v;
}

int register_benchmarks() {
  benchmark::AddCustomContext("strip_rows", std::to_string(kStripRows));
  const struct {
    const char* name;
    Entry entry;
  } row_filters[] = {{"neon1", uv_proc_func_neon1},
                     {"neon2", uv_proc_func_neon2},
                     {"neon725", uv_proc_func_neon725},
                     {"neon730", uv_proc_func_neon730}};
  for (const Plane& plane : kPlanes) {
    benchmark::RegisterBenchmark((std::string("memcpy/") + plane.name).c_str(), BM_Memcpy, plane)
        ->UseRealTime();
    for (const Variant& v : variants()) {
      const std::string suffix = std::string("/") + plane.name + "/" + v.name;
      benchmark::RegisterBenchmark(("entry/neon0" + suffix).c_str(), BM_Multiscale, plane, v)
          ->UseRealTime();
      for (const auto& e : row_filters) {
        benchmark::RegisterBenchmark(("entry/" + std::string(e.name) + suffix).c_str(),
                                     BM_RowFilter, plane, v, e.entry)
            ->UseRealTime();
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

BENCHMARK_MAIN();
