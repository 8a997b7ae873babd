// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: the frame helper (uv_frame_denoise) on fuzzer-chosen
// frame sizes, strides, strip heights, filters, thresholds, content, pools
// and plane placement, planes separate or touching. A valid job must give
// the bytes of a one-strip run on the calling thread with packed planes
// (which itself must match the whole frame put through the entry in one
// call), write nothing but dst's rows (stride gaps, src and the bytes
// around both untouched) and not depend on what src's stride gaps hold, and
// the same frame given as I420 must give the same samples and estimate. A
// job spoilt in one way must return that error's status and touch nothing.
// The same frame at 10, 12 or 16 bits (the bytes shifted up, low bits from
// the content) must, for the multi-resolution filter, give the same words
// on the pool as in one strip, the same samples as P01x and as I010/I416
// planes, and keep each format's alignment; every other filter must refuse
// it untouched, and an odd stride or a plane off its words is refused.
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <limits>
#include <vector>

#include "job/log.h"
#include "job/strip_geometry.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

// Bounds that keep one input fast while reaching past the row filters'
// smallest frames and the default strip height.
constexpr uint32_t kMaxWidth = 700;
constexpr uint32_t kMaxHeight = 160;
constexpr size_t kMaxStrideExtra = 40;
constexpr size_t kGuard = 32;
constexpr uint8_t kSentinel = 0xA5;

// Pools made once and kept for every input, as a host keeps one.
constexpr int kPoolThreads[] = {1, 2, 3, 8};
uv_frame_pool* pools[std::size(kPoolThreads)];

struct Job {
  uint32_t width, height, filter, thr12, thr8, thr4, strip_rows;
  size_t src_extra, dst_extra;
  size_t row() const { return uv_frame_chroma_row_bytes(width); }
  size_t rows() const { return uv_frame_chroma_rows(height); }
};

[[noreturn]] void fail(const Job& j, const char* what, long at, int pool_threads) {
  std::fprintf(stderr,
               "frame %ux%u filter %u strides +%zu/+%zu strip_rows %u thresholds %u/%u/%u "
               "pool %d: %s (at %ld)\n",
               j.width, j.height, j.filter, j.src_extra, j.dst_extra, j.strip_rows, j.thr12, j.thr8,
               j.thr4, pool_threads, what, at);
  std::abort();
}

#define CHECK(cond, what, at)                                     \
  do {                                                            \
    if (!(cond)) fail(job, what, static_cast<long>(at), threads); \
  } while (0)

// Mirror without repeating the edge, folding as often as it takes.
size_t mirrored(long i, size_t n) {
  if (n == 1) return 0;
  while (i < 0 || i >= static_cast<long>(n)) i = i < 0 ? -i : 2 * static_cast<long>(n - 1) - i;
  return static_cast<size_t>(i);
}

// The filter's exported entry on the whole frame in one call: the frame
// mirrored into the border or bands and margins the entry's strip frame
// asks for (rows of whole groups for the row filters), and the part of the
// output that stands for the frame cut out. Empty when the entry refuses.
std::vector<uint8_t> whole_frame_through_entry(const std::vector<uint8_t>& src, const Job& j) {
  const uvd::FilterInfo& info = *uvd::find_filter(j.filter);
  const bool border_padded = info.entry.strip == uvd::EntryStrip::kBorderPadded;
  const size_t n = j.row(), rows = j.rows(), pairs = n / 2;
  const size_t rows_around = border_padded ? uvd::kMultiscaleBorder : uvd::kBandRows;
  const size_t side = uvd::kSideMarginBytes;  // the border, or the margin
  const size_t group_fill = border_padded ? 0 : (uvd::kGroupBytes - n % uvd::kGroupBytes) % 8;
  const size_t padded_n = side + n + side + group_fill, padded_rows = rows + 2 * rows_around;
  std::vector<uint8_t> padded(padded_n * padded_rows);
  for (size_t pr = 0; pr < padded_rows; ++pr) {
    const size_t r = mirrored(static_cast<long>(pr) - static_cast<long>(rows_around), rows);
    for (size_t pp = 0; pp < padded_n / 2; ++pp) {
      const size_t p = mirrored(static_cast<long>(pp) - static_cast<long>(side / 2), pairs);
      padded[pr * padded_n + 2 * pp] = src[r * n + 2 * p];
      padded[pr * padded_n + 2 * pp + 1] = src[r * n + 2 * p + 1];
    }
  }
  std::vector<uint8_t> filtered(padded_n * padded_rows);
  uv_proc_param p{};
  p.src = padded.data();
  p.dst = filtered.data();
  p.width = static_cast<uint32_t>(padded_n);
  p.height = static_cast<uint32_t>(2 * padded_rows);
  p.thr12 = j.thr12;
  p.thr8 = j.thr8;
  p.thr4 = j.thr4;
  p.strip_pos = UV_STRIP_INNER;
  if (info.entry.run(&p) != 0) return {};
  // The multi-scale entry packs its interior; the row filters keep the
  // stride and their margins.
  const size_t out_stride = border_padded ? n : padded_n, out_skip = border_padded ? 0 : side;
  std::vector<uint8_t> out(n * rows);
  for (size_t r = 0; r < rows; ++r) {
    std::memcpy(&out[r * n], &filtered[r * out_stride + out_skip], n);
  }
  return out;
}

void fill(std::vector<uint8_t>& out, FuzzedDataProvider& fdp) {
  const uint8_t mode = fdp.ConsumeIntegral<uint8_t>();
  static constexpr uint8_t kNoiseMasks[] = {0, 1, 3, 7, 15, 31, 63, 255};
  const uint8_t noise = kNoiseMasks[mode & 7];
  uint64_t state = fdp.ConsumeIntegral<uint64_t>();
  const std::vector<uint8_t> bytes = fdp.ConsumeRemainingBytes<uint8_t>();
  for (size_t i = 0; i < out.size(); ++i) {
    uint8_t x = bytes.empty() ? static_cast<uint8_t>(i % 2 ? 128 : 64) : bytes[i % bytes.size()];
    if (noise) {
      state += 0x9E3779B97F4A7C15ull;  // splitmix64
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      x ^= static_cast<uint8_t>(z ^ (z >> 31)) & noise;
    }
    out[i] = x;
  }
}

// The frame as 16-bit words: packed chroma bytes and luma brought to
// `bits` (the next byte's low bits below), written `shift` bits up.
std::vector<uint16_t> widened(const std::vector<uint8_t>& bytes, int bits, int shift) {
  const int d = bits - 8;
  std::vector<uint16_t> out(bytes.size());
  for (size_t i = 0; i < bytes.size(); ++i) {
    const uint32_t low = bytes[(i + 1) % bytes.size()] & ((1u << d) - 1);
    out[i] = static_cast<uint16_t>(((uint32_t{bytes[i]} << d) | low) << shift);
  }
  return out;
}

// A wide format of each depth, semi-planar and planar (4:2:0 semi-planar
// words high-aligned; the planar ones low-aligned).
struct WideFormat {
  uint32_t semi_planar, planar;
  int bits;
};
constexpr WideFormat kWideFormats[] = {
    {UV_FRAME_FORMAT_P010, UV_FRAME_FORMAT_I010, 10},
    {UV_FRAME_FORMAT_P012, UV_FRAME_FORMAT_P012, 12},
    {UV_FRAME_FORMAT_P016, UV_FRAME_FORMAT_COUNT, 16},  // I416 is 4:4:4: no 4:2:0 twin
};

enum Spoil : uint8_t {
  kNone,
  kNullSrc,
  kNullDst,
  kBadFilter,
  kZeroWidth,
  kZeroHeight,
  kHugeWidth,
  kHugeHeight,
  kSmallSrcStride,
  kSmallDstStride,
  kHugeSrcStride,
  kHugeDstStride,
  kOverlap,
  kSpoilCount
};

// How the planes lie in memory.
enum Placement : uint8_t { kSeparate, kDstTouchesSrcEnd, kSrcTouchesDstEnd, kPlacementCount };

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The entries write a log line per call, which is dropped here.
  uvd::set_log_sink_for_testing([](int, const char*, const char*) {});
  for (size_t i = 0; i < std::size(kPoolThreads); ++i) {
    if (uv_frame_pool_create(kPoolThreads[i], &pools[i]) != UV_FRAME_OK) std::abort();
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider fdp(data, size);
  Job job{};
  job.filter =
      fdp.ConsumeIntegralInRange<uint32_t>(0, static_cast<uint32_t>(uvd::filter_count() - 1));
  job.width = fdp.ConsumeIntegralInRange<uint32_t>(1, kMaxWidth);
  job.height = fdp.ConsumeIntegralInRange<uint32_t>(1, kMaxHeight);
  job.src_extra = fdp.ConsumeIntegralInRange<size_t>(0, kMaxStrideExtra);
  job.dst_extra = fdp.ConsumeIntegralInRange<size_t>(0, kMaxStrideExtra);
  const uint8_t strip_mode = fdp.ConsumeIntegral<uint8_t>();
  const uint32_t strip_value = fdp.ConsumeIntegral<uint32_t>();
  if (strip_mode < 64) {
    job.strip_rows = 0;
  } else if (strip_mode < 224) {
    job.strip_rows = 1 + strip_value % static_cast<uint32_t>(job.rows() + 4);
  } else {
    job.strip_rows = strip_value;
  }
  job.thr12 = fdp.ConsumeIntegral<uint32_t>();
  job.thr8 = fdp.ConsumeIntegral<uint32_t>();
  job.thr4 = fdp.ConsumeIntegral<uint32_t>();
  const size_t pool_index = fdp.ConsumeIntegralInRange<size_t>(0, std::size(kPoolThreads));
  uv_frame_pool* const pool = pool_index ? pools[pool_index - 1] : nullptr;
  const int threads = pool_index ? kPoolThreads[pool_index - 1] : 0;
  const uint8_t spoil_byte = fdp.ConsumeIntegral<uint8_t>();
  const Spoil spoil = spoil_byte < 160 ? kNone : static_cast<Spoil>(spoil_byte % kSpoilCount);
  const auto placement = static_cast<Placement>(fdp.ConsumeIntegral<uint8_t>() % kPlacementCount);
  const uint64_t spoil_value = fdp.ConsumeIntegral<uint64_t>();

  const size_t n = job.row(), rows = job.rows();
  const ptrdiff_t src_stride = static_cast<ptrdiff_t>(n + job.src_extra);
  const ptrdiff_t dst_stride = static_cast<ptrdiff_t>(n + job.dst_extra);
  const size_t src_span = static_cast<size_t>(src_stride) * (rows - 1) + n;
  const size_t dst_span = static_cast<size_t>(dst_stride) * (rows - 1) + n;

  // Frame content; src's stride gaps get bytes of their own.
  std::vector<uint8_t> packed(n * rows + rows * job.src_extra);
  fill(packed, fdp);
  const std::vector<uint8_t> gaps(packed.begin() + static_cast<ptrdiff_t>(n * rows), packed.end());
  packed.resize(n * rows);

  // The planes: separate allocations exactly as long as the planes (dst
  // with sentinel guards), or one allocation holding both, touching. The
  // overlap spoil puts dst somewhere over src in one allocation.
  std::vector<uint8_t> mem_a, mem_b;
  uint8_t *src = nullptr, *dst = nullptr;
  if (spoil == kOverlap) {
    mem_a.assign(dst_span + src_span + dst_span, kSentinel);
    src = mem_a.data() + dst_span;
    // Any start from dst_span - 1 bytes before src to its last byte.
    const size_t offset = static_cast<size_t>(spoil_value % (src_span + dst_span - 1));
    dst = mem_a.data() + 1 + offset;
  } else if (placement == kSeparate) {
    mem_a.assign(src_span, kSentinel);
    mem_b.assign(kGuard + dst_span + kGuard, kSentinel);
    src = mem_a.data();
    dst = mem_b.data() + kGuard;
  } else {
    mem_a.assign(kGuard + src_span + dst_span + kGuard, kSentinel);
    if (placement == kDstTouchesSrcEnd) {
      src = mem_a.data() + kGuard;
      dst = src + src_span;
    } else {
      dst = mem_a.data() + kGuard;
      src = dst + dst_span;
    }
  }
  for (size_t r = 0; r < rows; ++r) {
    uint8_t* row = src + static_cast<ptrdiff_t>(r) * src_stride;
    std::memcpy(row, &packed[r * n], n);
    if (r + 1 < rows && job.src_extra)
      std::memcpy(row + n, &gaps[r * job.src_extra], job.src_extra);
  }
  const std::vector<uint8_t> before_a = mem_a, before_b = mem_b;

  uv_frame_job fj;
  uv_frame_job_init(&fj);
  fj.src = src;
  fj.src_stride = src_stride;
  fj.dst = dst;
  fj.dst_stride = dst_stride;
  fj.width = job.width;
  fj.height = job.height;
  fj.filter = job.filter;
  fj.thr12 = job.thr12;
  fj.thr8 = job.thr8;
  fj.thr4 = job.thr4;
  // A luma plane for the filters guided by it, made from the chroma bytes
  // and the place, at the source's stride plus one; and a strength from the
  // spoil value's high bits (a quarter of the jobs estimate it).
  const size_t luma_stride = job.width + job.src_extra + 1;
  std::vector<uint8_t> luma(luma_stride * job.height);
  for (size_t i = 0; i < luma.size(); ++i) {
    luma[i] = static_cast<uint8_t>(packed[i % packed.size()] + i / luma_stride);
  }
  fj.luma = luma.data();
  fj.luma_stride = static_cast<ptrdiff_t>(luma_stride);
  const uint32_t strength_bits = static_cast<uint32_t>(spoil_value >> 48);
  fj.strength = strength_bits % 4 == 0 ? UV_FRAME_STRENGTH_AUTO
                                       : static_cast<float>(strength_bits % 1025) / 16.0f;
  fj.strip_rows = job.strip_rows;

  int expected = UV_FRAME_OK;
  // One spoilt field at a time, on a job that is valid otherwise.
  {
    const auto huge_dimension = static_cast<uint32_t>(
        UV_FRAME_MAX_DIMENSION + 1 + spoil_value % (UINT32_MAX - UV_FRAME_MAX_DIMENSION));
    // Past what a stride may be for the rows to have addresses.
    const ptrdiff_t largest = std::numeric_limits<ptrdiff_t>::max();
    const ptrdiff_t huge_stride =
        rows > 1 ? largest - static_cast<ptrdiff_t>(spoil_value % (largest / 2)) : ptrdiff_t{0};
    // Below the row, negative strides included.
    const ptrdiff_t small_stride =
        static_cast<ptrdiff_t>(n) - 1 - static_cast<ptrdiff_t>(spoil_value % (4 * n + 8));
    switch (spoil) {
      case kNullSrc:
        fj.src = nullptr, expected = UV_FRAME_ERR_NULL;
        break;
      case kNullDst:
        fj.dst = nullptr, expected = UV_FRAME_ERR_NULL;
        break;
      case kBadFilter:
        fj.filter = static_cast<uint32_t>(uvd::filter_count()) +
                    static_cast<uint32_t>(spoil_value % (UINT32_MAX - uvd::filter_count()));
        expected = UV_FRAME_ERR_FILTER;
        break;
      case kZeroWidth:
        fj.width = 0, expected = UV_FRAME_ERR_SIZE;
        break;
      case kZeroHeight:
        fj.height = 0, expected = UV_FRAME_ERR_SIZE;
        break;
      case kHugeWidth:
        fj.width = huge_dimension, expected = UV_FRAME_ERR_SIZE;
        break;
      case kHugeHeight:
        fj.height = huge_dimension, expected = UV_FRAME_ERR_SIZE;
        break;
      case kSmallSrcStride:
        fj.src_stride = small_stride, expected = UV_FRAME_ERR_STRIDE;
        break;
      case kSmallDstStride:
        fj.dst_stride = small_stride, expected = UV_FRAME_ERR_STRIDE;
        break;
      case kHugeSrcStride:
        if (rows > 1) fj.src_stride = huge_stride, expected = UV_FRAME_ERR_STRIDE;
        break;
      case kHugeDstStride:
        if (rows > 1) fj.dst_stride = huge_stride, expected = UV_FRAME_ERR_STRIDE;
        break;
      case kOverlap:
        expected = UV_FRAME_ERR_OVERLAP;
        break;
      default:
        break;
    }
  }

  const int status = uv_frame_denoise(pool, &fj);
  CHECK(status == expected, "status", status);
  if (status != UV_FRAME_OK) {
    for (size_t i = 0; i < mem_a.size(); ++i) CHECK(mem_a[i] == before_a[i], "byte written", i);
    for (size_t i = 0; i < mem_b.size(); ++i) CHECK(mem_b[i] == before_b[i], "byte written", i);
    return 0;
  }

  // The reference: one strip on the calling thread, packed planes.
  std::vector<uint8_t> one_strip(n * rows, kSentinel);
  uv_frame_job ref = fj;
  ref.src = packed.data();
  ref.src_stride = static_cast<ptrdiff_t>(n);
  ref.dst = one_strip.data();
  ref.dst_stride = static_cast<ptrdiff_t>(n);
  ref.strip_rows = static_cast<uint32_t>(rows);
  CHECK(uv_frame_denoise(nullptr, &ref) == UV_FRAME_OK, "one-strip run failed", -1);
  // The noise the automatic strength measures: the same on the pool as on
  // the calling thread over the packed planes, with or without a dst.
  float pooled = -1.0f, alone = -2.0f;
  uv_frame_job measure = fj;
  measure.dst = nullptr;
  CHECK(uv_frame_estimate_noise(pool, &measure, &pooled) == UV_FRAME_OK, "estimate refused", -1);
  CHECK(uv_frame_estimate_noise(nullptr, &ref, &alone) == UV_FRAME_OK, "estimate refused", -1);
  CHECK(pooled == alone && pooled >= 0.0f, "estimates differ", -1);
  // The model by brightness alike, its overall level the estimate's.
  uv_frame_noise_model pooled_model{}, alone_model{};
  CHECK(uv_frame_estimate_noise_model(pool, &measure, &pooled_model) == UV_FRAME_OK,
        "model refused", -1);
  CHECK(uv_frame_estimate_noise_model(nullptr, &ref, &alone_model) == UV_FRAME_OK, "model refused",
        -1);
  CHECK(pooled_model.overall == pooled && alone_model.overall == alone, "model's overall", -1);
  for (int b = 0; b < UV_FRAME_NOISE_BANDS; ++b) {
    CHECK(pooled_model.sigma[b] == alone_model.sigma[b] &&
              pooled_model.blocks[b] == alone_model.blocks[b],
          "models differ", b);
  }
  CHECK(pooled_model.coarse_ratio == alone_model.coarse_ratio &&
            pooled_model.coarse_ratio >= 0.5f && pooled_model.coarse_ratio <= 1.0f,
        "coarse ratio", -1);
  // The same frame as I420 (U and V planes of their own, each exactly as
  // long as it is): the same samples, and the same estimate.
  {
    const size_t pairs = n / 2;
    std::vector<uint8_t> u(pairs * rows), v(pairs * rows), out_u(u.size()), out_v(v.size());
    for (size_t i = 0; i < u.size(); ++i) u[i] = packed[2 * i], v[i] = packed[2 * i + 1];
    uv_frame_job planar = ref;
    planar.format = UV_FRAME_FORMAT_I420;
    planar.src = u.data(), planar.src_v = v.data();
    planar.dst = out_u.data(), planar.dst_v = out_v.data();
    planar.src_stride = planar.src_v_stride = planar.dst_stride = planar.dst_v_stride =
        static_cast<ptrdiff_t>(pairs);
    planar.strip_rows = job.strip_rows;
    CHECK(uv_frame_denoise(pool, &planar) == UV_FRAME_OK, "planar run failed", -1);
    for (size_t i = 0; i < u.size(); ++i) {
      CHECK(out_u[i] == one_strip[2 * i] && out_v[i] == one_strip[2 * i + 1],
            "planar sample differs from the interleaved one", i);
    }
    float planar_sigma = -3.0f;
    planar.dst = planar.dst_v = nullptr;
    CHECK(uv_frame_estimate_noise(pool, &planar, &planar_sigma) == UV_FRAME_OK,
          "planar estimate refused", -1);
    CHECK(planar_sigma == alone, "planar estimate differs", -1);
  }
  // The same frame at a depth of more than 8 bits.
  {
    const WideFormat& w = kWideFormats[(spoil_value >> 40) % std::size(kWideFormats)];
    const int word_shift = 16 - w.bits;
    const size_t pairs = n / 2;
    const std::vector<uint16_t> words = widened(packed, w.bits, word_shift);
    const std::vector<uint16_t> luma_words = widened(luma, w.bits, word_shift);
    std::vector<uint16_t> out(n * rows + 1, 0xA5A5), again(out.size(), 0xA5A5);
    uv_frame_job wide = ref;
    wide.format = w.semi_planar;
    wide.src = reinterpret_cast<const uint8_t*>(words.data());
    wide.src_stride = static_cast<ptrdiff_t>(2 * n);
    wide.dst = reinterpret_cast<uint8_t*>(out.data());
    wide.dst_stride = static_cast<ptrdiff_t>(2 * n);
    wide.luma = reinterpret_cast<const uint8_t*>(luma_words.data());
    wide.luma_stride = static_cast<ptrdiff_t>(2 * luma_stride);
    if (wide.strength != UV_FRAME_STRENGTH_AUTO)
      wide.strength *= static_cast<float>(1 << (w.bits - 8));
    const bool takes = job.filter == UV_FRAME_FILTER_GUIDED_MULTIRES;
    CHECK(uv_frame_filter_takes_format(static_cast<int>(job.filter),
                                       static_cast<int>(w.semi_planar)) == takes,
          "wide format taken by the wrong filters", -1);
    const int wide_status = uv_frame_denoise(nullptr, &wide);
    CHECK(wide_status == (takes ? UV_FRAME_OK : UV_FRAME_ERR_FORMAT), "wide status", wide_status);
    if (!takes) {
      for (uint16_t word : out) CHECK(word == 0xA5A5, "refused wide frame written", -1);
    } else {
      CHECK(out[n * rows] == 0xA5A5, "wrote past the wide plane", -1);
      for (size_t i = 0; i < n * rows; ++i) {
        CHECK((out[i] >> word_shift << word_shift) == out[i], "low bits set", i);
      }
      // On the pool in the job's strips: the same words.
      uv_frame_job pooled_wide = wide;
      pooled_wide.dst = reinterpret_cast<uint8_t*>(again.data());
      pooled_wide.strip_rows = job.strip_rows;
      CHECK(uv_frame_denoise(pool, &pooled_wide) == UV_FRAME_OK, "pooled wide run failed", -1);
      for (size_t i = 0; i < n * rows; ++i)
        CHECK(again[i] == out[i], "pooled wide word differs", i);
      // Planar and low-aligned: the same samples.
      if (w.planar != UV_FRAME_FORMAT_COUNT && w.planar != w.semi_planar) {
        const std::vector<uint16_t> low = widened(packed, w.bits, 0);
        const std::vector<uint16_t> low_luma = widened(luma, w.bits, 0);
        std::vector<uint16_t> u(pairs * rows), v(pairs * rows), out_u(u.size()), out_v(v.size());
        for (size_t i = 0; i < u.size(); ++i) u[i] = low[2 * i], v[i] = low[2 * i + 1];
        uv_frame_job planar = wide;
        planar.format = w.planar;
        planar.src = reinterpret_cast<const uint8_t*>(u.data());
        planar.src_v = reinterpret_cast<const uint8_t*>(v.data());
        planar.dst = reinterpret_cast<uint8_t*>(out_u.data());
        planar.dst_v = reinterpret_cast<uint8_t*>(out_v.data());
        planar.src_stride = planar.src_v_stride = planar.dst_stride = planar.dst_v_stride =
            static_cast<ptrdiff_t>(2 * pairs);
        planar.luma = reinterpret_cast<const uint8_t*>(low_luma.data());
        CHECK(uv_frame_denoise(pool, &planar) == UV_FRAME_OK, "planar wide run failed", -1);
        for (size_t i = 0; i < u.size(); ++i) {
          CHECK(out_u[i] == out[2 * i] >> word_shift && out_v[i] == out[2 * i + 1] >> word_shift,
                "planar wide sample differs", i);
        }
      }
      // Odd strides and planes off their words.
      uv_frame_job odd = wide;
      odd.dst_stride += 1;
      CHECK(uv_frame_denoise(nullptr, &odd) == UV_FRAME_ERR_STRIDE, "odd wide stride taken", -1);
      odd = wide;
      odd.src += 1;
      CHECK(uv_frame_denoise(nullptr, &odd) == UV_FRAME_ERR_STRIDE, "unaligned wide plane taken",
            -1);
    }
  }
  // Filters with an entry: the same values as the entry on the whole frame.
  // (The guided filters are held to their plain reference by the tests.)
  if (uvd::find_filter(job.filter)->has_entry()) {
    const std::vector<uint8_t> whole = whole_frame_through_entry(packed, job);
    CHECK(whole.size() == one_strip.size(), "the entry refused the whole frame", -1);
    for (size_t i = 0; i < whole.size(); ++i) {
      CHECK(one_strip[i] == whole[i], "one-strip run differs from the whole-frame entry call", i);
    }
  }

  for (size_t r = 0; r < rows; ++r) {
    const uint8_t* row = dst + static_cast<ptrdiff_t>(r) * dst_stride;
    for (size_t i = 0; i < n; ++i) {
      CHECK(row[i] == one_strip[r * n + i], "byte differs from the one-strip run", r * n + i);
    }
  }
  // Nothing but dst's rows changed.
  auto in_dst_row = [&](const uint8_t* p) {
    if (p < dst || p >= dst + dst_span) return false;
    return static_cast<size_t>(p - dst) % static_cast<size_t>(dst_stride) < n;
  };
  for (size_t i = 0; i < mem_a.size(); ++i) {
    CHECK(in_dst_row(&mem_a[i]) || mem_a[i] == before_a[i], "byte outside dst's rows written", i);
  }
  for (size_t i = 0; i < mem_b.size(); ++i) {
    CHECK(in_dst_row(&mem_b[i]) || mem_b[i] == before_b[i], "byte outside dst's rows written", i);
  }
  return 0;
}
