// Calls one entry once on a fixed strip, so that an emulator can count the
// instructions it executes (bench/count_instructions.sh). Needs no Google
// Benchmark, so it builds for the cross targets too.
//
//   uvdenoise_insn_count ENTRY VARIANT MODE [ROWS]
//
// ENTRY    neon0 neon1 neon2 neon725 neon730
// VARIANT  c (every instruction set masked: the portable reference) or simd
//          (everything this CPU has enabled)
// MODE     run calls the entry once; baseline does all the same set-up and
//          skips the call, so the entry's instructions are run minus baseline
// ROWS     output chroma rows (default 64) of 1024 bytes each
//
// Prints the number of output bytes the call writes. Strip row filters get an
// inner strip (strip_pos 2) of ROWS filtered rows between two-row bands; the
// multi-scale filter gets ROWS interior rows of 1024 bytes inside its 12-row,
// 12-pair border. The chroma is noisy and deterministic.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "cpu/cpu_features.h"
#include "job/log.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

constexpr uint32_t kOutputRowBytes = 1024;
constexpr uint32_t kDefaultRows = 64;
constexpr uint32_t kMaxRows = 4096;
// Chroma rows above and below the output: the multi-scale border, and the
// strip row filters' bands.
constexpr uint32_t kMultiscaleBorderRows = 12;
constexpr uint32_t kMultiscaleBorderBytes = 24;
constexpr uint32_t kStripBandRows = 2;

struct Entry {
  const char* name;
  int (*call)(uv_proc_param*);
  bool multiscale;
};
constexpr Entry kEntries[] = {{"neon0", uv_proc_func_neon0, true},
                              {"neon1", uv_proc_func_neon1, false},
                              {"neon2", uv_proc_func_neon2, false},
                              {"neon725", uv_proc_func_neon725, false},
                              {"neon730", uv_proc_func_neon730, false}};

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

int usage() {
  std::fputs(
      "usage: uvdenoise_insn_count ENTRY VARIANT MODE [ROWS]\n"
      "  ENTRY: neon0 neon1 neon2 neon725 neon730\n"
      "  VARIANT: c | simd\n"
      "  MODE: run | baseline\n"
      "  ROWS: output chroma rows of 1024 bytes, 1 to 4096 (default 64)\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) return usage();
  const Entry* entry = nullptr;
  for (const Entry& e : kEntries) {
    if (std::strcmp(argv[1], e.name) == 0) entry = &e;
  }
  const bool reference = std::strcmp(argv[2], "c") == 0;
  const bool run = std::strcmp(argv[3], "run") == 0;
  if (entry == nullptr || (!reference && std::strcmp(argv[2], "simd") != 0) ||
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

  const uint32_t border_rows = entry->multiscale ? kMultiscaleBorderRows : kStripBandRows;
  const uint32_t width = kOutputRowBytes + (entry->multiscale ? 2 * kMultiscaleBorderBytes : 0);
  const uint32_t strip_rows = rows + 2 * border_rows;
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
  if (entry->multiscale) {
    p.thr12 = UV_FRAME_DEFAULT_THR12;
    p.thr8 = UV_FRAME_DEFAULT_THR8;
    p.thr4 = UV_FRAME_DEFAULT_THR4;
  }
  int rc = 0;
  if (run) rc = entry->call(&p);
  if (rc != 0) {
    std::fprintf(stderr, "uvdenoise_insn_count: %s refused the strip (%d)\n", entry->name, rc);
    return 1;
  }
  if (!reference && available == 0) {
    std::fputs("uvdenoise_insn_count: no vector unit here; simd runs the reference\n", stderr);
  }
  std::printf("%zu\n", output_bytes);
  return 0;
}
