// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: one call of one of the five entries on fuzzer-chosen
// geometry, strip place, thresholds and content, on the portable reference
// and on every vector variant this machine runs. Every variant must give
// the reference's return code, out fields and bytes. Each call must leave
// alone every byte outside what its entry may write (sentinels before and
// after), leave src alone, copy the bands and margins it copies from src,
// keep each output sample within its channel's range, post the completion
// semaphore once when it accepts the strip and never when it refuses it,
// and write the documented log line (or none).
#include <fuzzer/FuzzedDataProvider.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

#include "cpu/cpu_features.h"
#include "job/done_sem.h"
#include "job/log.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"

namespace {

constexpr uint8_t kSentinel = 0xA5;
constexpr size_t kGuard = 64;  // sentinel bytes before and after dst's region

// Geometry bounds that keep one input fast; both reach past every limit
// at which an entry refuses a strip.
constexpr uint32_t kMaxWidth = 640;
constexpr uint32_t kMaxRowFilterHeight = 80;
constexpr uint32_t kMaxMultiscaleHeight = 120;

constexpr size_t kBandRows = 2;
constexpr size_t kMarginBytes = 24;
constexpr size_t kBorderRows = 12;
constexpr size_t kBorderBytes = 24;

// The entries of the filter list, as this target names them.
struct Entry {
  const char* name;  // "neon0"
  int (*call)(uv_proc_param*);
  const char* log_text;  // null: the entry writes no log line
  bool multiscale;       // border-padded strips, else bands and margins
};

std::vector<Entry> entries_of_the_filter_list() {
  constexpr size_t kPrefix = sizeof("uv_proc_func_") - 1;
  std::vector<Entry> entries;
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (!f.has_entry()) continue;
    entries.push_back({f.entry.name + kPrefix, f.entry.run, f.entry.log_text,
                       f.entry.strip == uvd::EntryStrip::kBorderPadded});
  }
  return entries;
}
const std::vector<Entry> kEntries = entries_of_the_filter_list();

struct Variant {
  const char* name;
  unsigned mask;  // mask_cpu_features_for_testing
};

// The instruction sets of the build that this CPU has, each alone, then
// all of them (what a host gets).
std::vector<Variant> vector_variants() {
  const Variant all[] = {
      {"NEON", uvd::kCpuNeon}, {"SSE41", uvd::kCpuSse41}, {"AVX2", uvd::kCpuAvx2}};
  std::vector<Variant> variants;
  for (const Variant& v : all) {
    if (uvd::available_cpu_features() & v.mask) variants.push_back(v);
  }
  if (variants.size() > 1) variants.push_back({"all", ~0u});
  return variants;
}

// Log lines of the call in progress (one thread).
int log_lines = 0;
bool log_line_as_documented = true;
const char* expected_log_text = nullptr;

void count_log_line(int priority, const char* tag, const char* text) {
  ++log_lines;
  if (priority != uvd::kLogPriorityError || tag != nullptr || expected_log_text == nullptr ||
      std::strcmp(text, expected_log_text) != 0) {
    log_line_as_documented = false;
  }
}

struct Case {
  const Entry* entry;
  uint32_t width, height, strip_pos, thr12, thr8, thr4;
  size_t rowbytes() const { return width & ~1u; }
  size_t rows() const { return height / 2; }
};

[[noreturn]] void fail(const Case& c, const char* variant, const char* what, long at) {
  std::fprintf(stderr,
               "%s on %s: %s (at %ld); width %u height %u strip_pos %u thr12 %u thr8 %u "
               "thr4 %u\n",
               c.entry->name, variant, what, at, c.width, c.height, c.strip_pos, c.thr12, c.thr8,
               c.thr4);
  std::abort();
}

void check(bool ok, const Case& c, const char* variant, const char* what, long at = -1) {
  if (!ok) fail(c, variant, what, at);
}

// What the documentation says a call does with this geometry.
struct Expected {
  int rc;
  size_t region_bytes;  // bytes from dst on that the entry may write
  uint32_t out_height;  // for an accepted call
};

Expected expected_of(const Case& c) {
  const bool inner = c.strip_pos == UV_STRIP_INNER || c.strip_pos == UV_STRIP_INNER_ALT;
  const size_t rb = c.rowbytes(), rows = c.rows();
  if (c.entry->multiscale) {
    if (c.width < 48 || c.height < 48) return {1, 0, 0};
    return {0, (rows - 2 * kBorderRows) * (rb - 2 * kBorderBytes), c.height - (inner ? 24u : 12u)};
  }
  if (c.width < 48 || c.height < 8) return {1, 0, 0};
  const bool top = c.strip_pos == UV_STRIP_TOP, bottom = c.strip_pos == UV_STRIP_BOTTOM;
  // A refused top strip has received its band.
  if (rb % 8 != 0) return {1, top ? kBandRows * rb : 0, 0};
  const size_t rows_written =
      (top ? kBandRows : 0) + rows - 2 * kBandRows + (bottom ? kBandRows : 0);
  return {0, rows_written * rb, c.height - (inner ? 4u : 2u)};
}

struct Run {
  int rc;
  uint32_t out_width, out_height;
  std::vector<uint8_t> block;  // kGuard + region + kGuard, sentinel-filled before the call
};

Run run(const Case& c, const uint8_t* src, size_t region_bytes, const char* variant) {
  Run r{};
  r.block.assign(kGuard + region_bytes + kGuard, kSentinel);
  uv_proc_param p{};
  p.src = src;
  p.dst = r.block.data() + kGuard;
  p.width = c.width;
  p.height = c.height;
  p.thr12 = c.thr12;
  p.thr8 = c.thr8;
  p.thr4 = c.thr4;
  p.strip_pos = c.strip_pos;
  // Sentinels in the out fields, so that a call that forgets them shows.
  p.out_width = p.out_height = 0xDEADBEEFu;

  log_lines = 0;
  log_line_as_documented = true;
  expected_log_text = c.entry->log_text;
  const int posts_before = uvd::done_sem_count_for_testing();
  r.rc = c.entry->call(&p);
  const int posts = uvd::done_sem_count_for_testing() - posts_before;
  r.out_width = p.out_width;
  r.out_height = p.out_height;

  check(p.src == src && p.dst == r.block.data() + kGuard && p.width == c.width &&
            p.height == c.height && p.strip_pos == c.strip_pos && p.thr12 == c.thr12 &&
            p.thr8 == c.thr8 && p.thr4 == c.thr4,
        c, variant, "an input field of the record changed");
  check(posts == (r.rc == 0 ? 1 : 0), c, variant, "completion semaphore posts", posts);
  const int lines_expected = r.rc == 0 && c.entry->log_text ? 1 : 0;
  check(log_lines == lines_expected, c, variant, "log lines", log_lines);
  check(log_line_as_documented, c, variant, "log line priority, tag or text");
  return r;
}

// Properties of one call that need no other variant.
void check_run(const Case& c, const Expected& e, const Run& r, const uint8_t* src,
               const char* variant) {
  check(r.rc == e.rc, c, variant, "return code", r.rc);
  if (r.rc == 0) {
    check(r.out_width == c.width, c, variant, "out_width", r.out_width);
    check(r.out_height == e.out_height, c, variant, "out_height", r.out_height);
  }
  for (size_t i = 0; i < kGuard; ++i) {
    check(r.block[i] == kSentinel, c, variant, "byte written before dst",
          static_cast<long>(i) - static_cast<long>(kGuard));
    check(r.block[kGuard + e.region_bytes + i] == kSentinel, c, variant,
          "byte written past the region", static_cast<long>(e.region_bytes + i));
  }
  const uint8_t* out = r.block.data() + kGuard;
  const size_t rb = c.rowbytes(), rows = c.rows();

  if (c.entry->multiscale) {
    if (r.rc != 0) return;
    // Same-channel weighted means: each sample stays within its channel's
    // range over the strip.
    uint8_t lo[2] = {255, 255}, hi[2] = {0, 0};
    for (size_t i = 0; i < rb * rows; ++i) {
      lo[i % 2] = src[i] < lo[i % 2] ? src[i] : lo[i % 2];
      hi[i % 2] = src[i] > hi[i % 2] ? src[i] : hi[i % 2];
    }
    for (size_t i = 0; i < e.region_bytes; ++i) {
      check(out[i] >= lo[i % 2] && out[i] <= hi[i % 2], c, variant,
            "sample outside its channel's range", static_cast<long>(i));
    }
    return;
  }

  // Row filters: bands and margins come from src unchanged; the rest stays
  // within the range of its channel's 5x5 (or 3x3) window, taken as the
  // 5x5 window for both.
  if (e.region_bytes == 0) return;
  const bool top = c.strip_pos == UV_STRIP_TOP;
  if (top) {
    check(std::memcmp(out, src, kBandRows * rb) == 0, c, variant, "top band not copied");
  }
  if (r.rc != 0) return;
  const uint8_t* row_out = out + (top ? kBandRows * rb : 0);
  for (size_t sr = kBandRows; sr + kBandRows < rows; ++sr, row_out += rb) {
    const uint8_t* row_in = src + sr * rb;
    check(
        std::memcmp(row_out, row_in, kMarginBytes) == 0 &&
            std::memcmp(row_out + rb - kMarginBytes, row_in + rb - kMarginBytes, kMarginBytes) == 0,
        c, variant, "margin not copied", static_cast<long>(sr));
    for (size_t i = kMarginBytes; i + kMarginBytes < rb; ++i) {
      uint8_t lo = 255, hi = 0;
      for (ptrdiff_t dr = -2; dr <= 2; ++dr) {
        for (ptrdiff_t dp = -2; dp <= 2; ++dp) {
          const uint8_t x =
              row_in[dr * static_cast<ptrdiff_t>(rb) + static_cast<ptrdiff_t>(i) + 2 * dp];
          lo = x < lo ? x : lo;
          hi = x > hi ? x : hi;
        }
      }
      check(row_out[i] >= lo && row_out[i] <= hi, c, variant, "sample outside its window's range",
            static_cast<long>(sr * rb + i));
    }
  }
  if (c.strip_pos == UV_STRIP_BOTTOM) {
    check(std::memcmp(row_out, src + (rows - kBandRows) * rb, kBandRows * rb) == 0, c, variant,
          "bottom band not copied");
  }
}

// Fills the strip from the fuzzer's bytes: cycled through, or a constant
// pair, each optionally spoilt by a little (or a lot of) PRNG noise, so
// that short inputs still fill large strips with varied content.
void fill(std::vector<uint8_t>& src, FuzzedDataProvider& fdp) {
  const uint8_t mode = fdp.ConsumeIntegral<uint8_t>();
  static constexpr uint8_t kNoiseMasks[] = {0, 1, 3, 7, 15, 31, 63, 255};
  const uint8_t noise = kNoiseMasks[mode & 7];
  const bool pair_constant = (mode & 8) != 0;
  uint64_t state = fdp.ConsumeIntegral<uint64_t>();
  const uint8_t u = fdp.ConsumeIntegral<uint8_t>(), v = fdp.ConsumeIntegral<uint8_t>();
  const std::vector<uint8_t> bytes = fdp.ConsumeRemainingBytes<uint8_t>();
  for (size_t i = 0; i < src.size(); ++i) {
    uint8_t x;
    if (pair_constant || bytes.empty()) {
      x = i % 2 ? v : u;
    } else {
      x = bytes[i % bytes.size()];
    }
    if (noise) {
      state += 0x9E3779B97F4A7C15ull;  // splitmix64
      uint64_t z = state;
      z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
      z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
      x ^= static_cast<uint8_t>(z ^ (z >> 31)) & noise;
    }
    src[i] = x;
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines are counted and checked, not printed.
  uvd::set_log_sink_for_testing(count_log_line);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::vector<Variant> variants = vector_variants();
  FuzzedDataProvider fdp(data, size);
  Case c{};
  c.entry = &kEntries[fdp.ConsumeIntegralInRange<size_t>(0, kEntries.size() - 1)];
  c.width = fdp.ConsumeIntegralInRange<uint32_t>(0, kMaxWidth);
  c.height = fdp.ConsumeIntegralInRange<uint32_t>(
      0, c.entry->multiscale ? kMaxMultiscaleHeight : kMaxRowFilterHeight);
  // Mostly the named places and their neighbours, else any 32-bit value.
  const uint8_t place = fdp.ConsumeIntegral<uint8_t>();
  c.strip_pos = place < 192 ? place % 6u : fdp.ConsumeIntegral<uint32_t>();
  c.thr12 = fdp.ConsumeIntegral<uint32_t>();
  c.thr8 = fdp.ConsumeIntegral<uint32_t>();
  c.thr4 = fdp.ConsumeIntegral<uint32_t>();

  // src exactly as large as the strip, so that any read past it is a
  // heap overflow.
  const size_t src_bytes = c.rowbytes() * c.rows();
  std::vector<uint8_t> src(src_bytes);
  fill(src, fdp);
  std::unique_ptr<uint8_t[]> strip(new uint8_t[src_bytes]);
  if (src_bytes) std::memcpy(strip.get(), src.data(), src_bytes);

  const Expected e = expected_of(c);
  uvd::mask_cpu_features_for_testing(0);
  const Run reference = run(c, strip.get(), e.region_bytes, "reference");
  check_run(c, e, reference, strip.get(), "reference");

  if (c.entry->multiscale && reference.rc == 0) {
    // Only the low 16 bits of each threshold count.
    Case low = c;
    low.thr12 &= 0xFFFFu;
    low.thr8 &= 0xFFFFu;
    low.thr4 &= 0xFFFFu;
    const Run r = run(low, strip.get(), e.region_bytes, "reference");
    check(r.block == reference.block, c, "reference", "thresholds' high bits changed the output");
  }

  for (const Variant& v : variants) {
    uvd::mask_cpu_features_for_testing(v.mask);
    // Equal bytes carry the reference's checked properties over.
    const Run r = run(c, strip.get(), e.region_bytes, v.name);
    check(r.rc == reference.rc, c, v.name, "return code differs from the reference", r.rc);
    check(r.out_width == reference.out_width && r.out_height == reference.out_height, c, v.name,
          "out fields differ from the reference");
    for (size_t i = 0; i < r.block.size(); ++i) {
      check(r.block[i] == reference.block[i], c, v.name, "byte differs from the reference",
            static_cast<long>(i) - static_cast<long>(kGuard));
    }
  }
  uvd::mask_cpu_features_for_testing(~0u);

  check(src_bytes == 0 || std::memcmp(strip.get(), src.data(), src_bytes) == 0, c, "any",
        "src was written");
  return 0;
}
