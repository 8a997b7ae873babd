// Calls one entry once on a fixed strip, so that an emulator can count the
// instructions it executes (bench/count_instructions.sh). Needs no Google
// Benchmark, so it builds for the cross targets too.
//
//   uvdenoise_insn_count ENTRY VARIANT MODE [ROWS]
//   uvdenoise_insn_count --list
//
// ENTRY    an entry of the filter list, without its "uv_proc_func_" prefix
//          (neon0, neon1, ...) or in full; --list prints them, one a line;
//          or frame/NAME for any filter of the list by name (frame/guided):
//          one frame through the frame helper on the calling thread, for the
//          filters that have no entry (bench/cycle_model.sh traces these)
// VARIANT  c (every instruction set masked: the portable reference) or simd
//          (everything this CPU has enabled)
// MODE     run calls the entry once; baseline does all the same set-up and
//          skips the call, so the entry's instructions are run minus baseline
// ROWS     output chroma rows (default 64) of 1024 bytes each
//
// Prints the number of output bytes the call writes. An entry that takes
// edge bands gets an inner strip (strip_pos 2) of ROWS filtered rows between
// two bands; a border-padded entry gets ROWS interior rows of 1024 bytes
// inside its border. The chroma is noisy and deterministic. A frame/NAME
// run filters a frame of 1024 x 2 ROWS luma samples, chroma ROWS rows of
// 1024 bytes in one strip, with a noisy luma plane and strength 6.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu_features.h"
#include "entry_names.h"
#include "job/log.h"
#include "job/strip_geometry.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

constexpr uint32_t kOutputRowBytes = 1024;
constexpr uint32_t kDefaultRows = 64;
constexpr uint32_t kMaxRows = 4096;

// The strip around the output rows that an entry takes: chroma rows above
// and below, and bytes left and right.
struct StripBorder {
  uint32_t rows;
  uint32_t side_bytes;
};

StripBorder strip_border(const uvd::FilterInfo& filter) {
  switch (filter.entry_strip) {
    case uvd::EntryStrip::kBandsAndMargins:
      return {uvd::kBandRows, 0};
    case uvd::EntryStrip::kBorderPadded:
      return {uvd::kMultiscaleBorder, uvd::kMultiscaleBorderBytes};
    case uvd::EntryStrip::kNone:
      break;
  }
  return {0, 0};
}

// U around 140 and V around 120 with noise of about 3.2 levels (the sum of
// two uniform 0..7 draws, centred), from a xorshift generator: cheap, so the
// set-up costs little beside the entry under the emulator.
void fill_noisy_chroma(std::vector<uint8_t>& v) {
  uint32_t state = 0x2545f491u;
  for (size_t i = 0; i < v.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int noise = static_cast<int>(state & 7u) + static_cast<int>((state >> 3) & 7u) - 7;
    v[i] = static_cast<uint8_t>(((i & 1) ? 120 : 140) + noise);
  }
}

void silence_log(int, const char*, const char*) {}

inline constexpr char kFramePrefix[] = "frame/";
// The guided filters' strength in frame runs: noise of 6 levels.
inline constexpr float kFrameStrength = 6.0f;

// The filter a frame/NAME argument names, or null.
const uvd::FilterInfo* find_frame_filter(const char* arg) {
  const size_t prefix = sizeof(kFramePrefix) - 1;
  if (std::strncmp(arg, kFramePrefix, prefix) != 0) return nullptr;
  return uvd::find_filter(arg + prefix);
}

// One frame of `rows` chroma rows through the frame helper (null pool: the
// calling thread), or only its set-up; returns uv_frame_denoise's code.
int run_frame(const uvd::FilterInfo& filter, uint32_t rows, bool run) {
  const uint32_t luma_rows = 2 * rows;
  std::vector<uint8_t> luma(static_cast<size_t>(kOutputRowBytes) * luma_rows);
  std::vector<uint8_t> chroma(static_cast<size_t>(kOutputRowBytes) * rows);
  fill_noisy_chroma(luma);
  fill_noisy_chroma(chroma);
  std::vector<uint8_t> dst(chroma.size());
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = chroma.data();
  job.src_stride = kOutputRowBytes;
  job.dst = dst.data();
  job.dst_stride = kOutputRowBytes;
  job.luma = luma.data();
  job.luma_stride = kOutputRowBytes;
  job.width = kOutputRowBytes;
  job.height = luma_rows;
  job.filter = filter.id;
  job.strip_rows = rows;
  job.strength = kFrameStrength;
  return run ? uv_frame_denoise(nullptr, &job) : UV_FRAME_OK;
}

int usage() {
  std::fputs(
      "usage: uvdenoise_insn_count ENTRY VARIANT MODE [ROWS]\n"
      "       uvdenoise_insn_count --list\n"
      "  ENTRY:",
      stderr);
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (f.has_entry()) std::fprintf(stderr, " %s", uvd_bench::short_entry_name(f));
  }
  for (const uvd::FilterInfo& f : uvd::all_filters()) std::fprintf(stderr, " frame/%s", f.name);
  std::fputs(
      "\n"
      "  VARIANT: c | simd\n"
      "  MODE: run | baseline\n"
      "  ROWS: output chroma rows of 1024 bytes, 1 to 4096 (default 64)\n"
      "  --list: the entries, one a line\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::strcmp(argv[1], "--list") == 0) {
    for (const uvd::FilterInfo& f : uvd::all_filters()) {
      if (f.has_entry()) std::puts(uvd_bench::short_entry_name(f));
    }
    return 0;
  }
  if (argc != 4 && argc != 5) return usage();
  const uvd::FilterInfo* frame_filter = find_frame_filter(argv[1]);
  const uvd::FilterInfo* entry = uvd_bench::find_entry(argv[1]);
  const bool reference = std::strcmp(argv[2], "c") == 0;
  const bool run = std::strcmp(argv[3], "run") == 0;
  if ((entry == nullptr && frame_filter == nullptr) ||
      (!reference && std::strcmp(argv[2], "simd") != 0) ||
      (!run && std::strcmp(argv[3], "baseline") != 0)) {
    return usage();
  }
  uint32_t rows = kDefaultRows;
  if (argc == 5) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(argv[4], &end, 10);
    if (*argv[4] == '\0' || *end != '\0' || n < 1 || n > kMaxRows) return usage();
    rows = static_cast<uint32_t>(n);
  }

  // Detection runs here in both modes, not inside the counted call.
  const unsigned available = uvd::available_cpu_features();
  if (reference) uvd::mask_cpu_features_for_testing(0);
  uvd::set_log_sink_for_testing(silence_log);

  if (frame_filter != nullptr) {
    const int frame_rc = run_frame(*frame_filter, rows, run);
    if (frame_rc != UV_FRAME_OK) {
      std::fprintf(stderr, "uvdenoise_insn_count: frame/%s failed: %s\n", frame_filter->name,
                   uv_frame_strerror(frame_rc));
      return 1;
    }
    std::printf("%zu\n", static_cast<size_t>(kOutputRowBytes) * rows);
    return 0;
  }

  const StripBorder border = strip_border(*entry);
  const uint32_t width = kOutputRowBytes + 2 * border.side_bytes;
  const uint32_t strip_rows = rows + 2 * border.rows;
  std::vector<uint8_t> src(static_cast<size_t>(width) * strip_rows);
  fill_noisy_chroma(src);
  const size_t output_bytes = static_cast<size_t>(kOutputRowBytes) * rows;
  std::vector<uint8_t> dst(output_bytes);

  uv_proc_param p{};
  p.dst = dst.data();
  p.src = src.data();
  p.width = width;
  p.height = 2 * strip_rows;
  p.strip_pos = UV_STRIP_INNER;
  // The row filters ignore the thresholds; the multi-scale filter runs at
  // the frame helper's defaults.
  p.thr12 = UV_FRAME_DEFAULT_THR12;
  p.thr8 = UV_FRAME_DEFAULT_THR8;
  p.thr4 = UV_FRAME_DEFAULT_THR4;
  int rc = 0;
  if (run) rc = entry->entry(&p);
  if (rc != 0) {
    std::fprintf(stderr, "uvdenoise_insn_count: %s refused the strip (%d)\n", entry->entry_name,
                 rc);
    return 1;
  }
  if (!reference && available == 0) {
    std::fputs("uvdenoise_insn_count: no vector unit here; simd runs the reference\n", stderr);
  }
  std::printf("%zu\n", output_bytes);
  return 0;
}
