// SPDX-License-Identifier: BSD-3-Clause
// Calls one entry once on a fixed strip, so that an emulator can count the
// instructions it executes (bench/count_instructions.sh). Needs no Google
// Benchmark, so it builds for the cross targets too.
//
//   uvdenoise_insn_count ENTRY VARIANT MODE [ROWS [ROW_BYTES [CHROMA.pgm]]]
//   uvdenoise_insn_count stream VARIANT MODE [ROWS [ROW_BYTES [CHROMA.pgm]]]
//   uvdenoise_insn_count --list
//
// ENTRY    an entry of the filter list, without its "uv_proc_func_" prefix
//          (neon0, neon1, ...) or in full, or the name of a filter that only
//          the frame helper runs (guided, guided_self: its strip kernel) or
//          that name with "@frame" (the whole frame helper); --list prints
//          them, one a line
// VARIANT  c (every instruction set masked: the portable reference) or simd
//          (everything this CPU has enabled)
// MODE     run calls the entry once; baseline does all the same set-up and
//          skips the call, so the entry's instructions are run minus baseline
// ROWS     output chroma rows (default 64) of 1024 bytes each
// ROW_BYTES  bytes per output row instead of 1024, a multiple of 8 from 64
//          to 8192; then a second number follows the output bytes: those of
//          them that the filter computes rather than copies (an entry with
//          edge bands copies 24 bytes at each end of a row). The cycle model
//          (bench/cycle_model.sh) takes its bytes per loop iteration from it.
// CHROMA.pgm  a picture's interleaved chroma as an 8-bit binary PGM (one
//          row of U,V pairs per PGM row): its middle rows, mirrored at its
//          edges, take the place of the flat U and V under the same noise
//
// Prints the number of output bytes the call writes. An entry that takes
// edge bands gets an inner strip (strip_pos 2) of ROWS filtered rows between
// two bands; a border-padded entry gets ROWS interior rows of 1024 bytes
// inside its border. A frame-only filter's strip kernel gets ROWS rows of
// 512 pairs inside its border, a textured guide when it takes the luma, at
// strength 6 (white noise); with "@frame", a frame of ROWS chroma rows of
// 1024 bytes (its luma 1024 x 2 ROWS) goes through uv_frame_denoise on the
// calling thread at strength 6, so the count holds the frame helper's own
// work too (padding, the luma guide and the noise estimate, which on so
// small a frame reads overlapping blocks). The chroma is noisy and
// deterministic.
//
// stream: kStreamFrames frames of ROWS chroma rows of ROW_BYTES bytes (one
// still content, chroma and luma guide as for a frame, fresh chroma noise
// each frame) through a uv_frame_stream on the calling thread at strength
// 6: the first frame starts the average, the others go through the
// temporal filter and then the spatial one. Prints the output bytes of all
// frames, the bytes the spatial filter computes (the same) and those the
// temporal filter computes (every frame but the first).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cpu/cpu_features.h"
#include "entry_names.h"
#include "guided/guided_filter.h"
#include "job/log.h"
#include "job/strip_geometry.h"
#include "registry/filter_registry.h"
#include "uv_denoise.h"
#include "uv_denoise_frame.h"

namespace {

constexpr uint32_t kDefaultRowBytes = 1024;
constexpr uint32_t kMinRowBytes = 64;
constexpr uint32_t kMaxRowBytes = 8192;
constexpr uint32_t kDefaultRows = 64;
constexpr uint32_t kMaxRows = 4096;

// The strip around the output rows that an entry takes: chroma rows above
// and below, and bytes left and right.
struct StripBorder {
  uint32_t rows;
  uint32_t side_bytes;
};

StripBorder strip_border(const uvd::FilterInfo& filter) {
  switch (filter.entry.strip) {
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
// With a picture, its chroma takes the place of the flat U and V (the
// same noise on top): rows from the picture's middle, mirrored at its edges
// where the strip is larger.
struct Picture {
  uint32_t width = 0;  // bytes per row, U and V interleaved
  uint32_t height = 0;
  std::vector<uint8_t> bytes;
};

// Index 0 <= i < n of position k, mirrored at both ends without repeating
// the edge sample.
uint32_t mirror(int64_t k, uint32_t n) {
  if (n == 1) return 0;
  const int64_t period = 2 * (static_cast<int64_t>(n) - 1);
  int64_t m = k % period;
  if (m < 0) m += period;
  return static_cast<uint32_t>(m < n ? m : period - m);
}

uint8_t picture_sample(const Picture& pic, size_t row, size_t col, size_t rows) {
  const int64_t first_row = (static_cast<int64_t>(pic.height) - static_cast<int64_t>(rows)) / 2;
  const uint32_t r = mirror(first_row + static_cast<int64_t>(row), pic.height);
  const uint32_t pair = mirror(static_cast<int64_t>(col / 2), pic.width / 2);
  return pic.bytes[static_cast<size_t>(r) * pic.width + 2 * pair + col % 2];
}

constexpr uint32_t kNoiseSeed = 0x2545f491u;

void fill_noisy_chroma(std::vector<uint8_t>& v, size_t row_bytes = 1,
                       const Picture* picture = nullptr, uint32_t seed = kNoiseSeed) {
  const size_t rows = v.size() / row_bytes;
  uint32_t state = seed;
  for (size_t i = 0; i < v.size(); ++i) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    const int noise = static_cast<int>(state & 7u) + static_cast<int>((state >> 3) & 7u) - 7;
    const int base = picture != nullptr
                         ? picture_sample(*picture, i / row_bytes, i % row_bytes, rows)
                         : ((i & 1) ? 120 : 140);
    const int value = base + noise;
    v[i] = static_cast<uint8_t>(value < 0 ? 0 : value > 255 ? 255 : value);
  }
}

// A binary PGM (P5, maxval 255) of interleaved chroma, at least one pair
// wide; false when the file is not one.
bool read_picture(const char* path, Picture* pic) {
  FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return false;
  unsigned width = 0, height = 0, maxval = 0;
  const bool header = std::fscanf(f, "P5 %u %u %u", &width, &height, &maxval) == 3 &&
                      std::fgetc(f) != EOF && maxval == 255 && width >= 2 && width % 2 == 0 &&
                      height >= 1 && width <= kMaxRowBytes && height <= kMaxRows;
  bool ok = header;
  if (ok) {
    pic->width = width;
    pic->height = height;
    pic->bytes.resize(static_cast<size_t>(width) * height);
    ok = std::fread(pic->bytes.data(), 1, pic->bytes.size(), f) == pic->bytes.size();
  }
  std::fclose(f);
  return ok;
}

// A whole number from min to max.
bool parse_count(const char* s, uint32_t min, uint32_t max, uint32_t* out) {
  char* end = nullptr;
  const unsigned long n = std::strtoul(s, &end, 10);
  if (*s == '\0' || *end != '\0' || n < min || n > max) return false;
  *out = static_cast<uint32_t>(n);
  return true;
}

// What a run shares: the output rows, their width, the content.
struct Strip {
  uint32_t rows = kDefaultRows;
  uint32_t row_bytes = kDefaultRowBytes;
  bool row_bytes_given = false;
  const Picture* picture = nullptr;
};

void print_bytes(size_t output_bytes, size_t filtered_bytes, const Strip& strip) {
  if (strip.row_bytes_given) {
    std::printf("%zu %zu\n", output_bytes, filtered_bytes);
  } else {
    std::printf("%zu\n", output_bytes);
  }
}

void silence_log(int, const char*, const char*) {}

constexpr char kFrameSuffix[] = "@frame";

// A filter without an entry, which only the frame helper runs, by its name
// with or without kFrameSuffix (which sets *whole_frame).
const uvd::FilterInfo* find_frame_filter(const char* arg, bool* whole_frame) {
  std::string name = arg;
  const size_t suffix = sizeof(kFrameSuffix) - 1;
  *whole_frame =
      name.size() > suffix && name.compare(name.size() - suffix, suffix, kFrameSuffix) == 0;
  if (*whole_frame) name.resize(name.size() - suffix);
  const uvd::FilterInfo* f = uvd::find_filter(name.c_str());
  return f && !f->has_entry() ? f : nullptr;
}

// A luma-like guide: ramps and steps, one byte a pair.
uint8_t guide_at(size_t y, size_t x) { return static_cast<uint8_t>(60 + (x + 3 * y) % 131); }

// The filter's strip kernel (the variant the library picks) on `rows` rows
// of ROW_BYTES / 2 pairs inside a border of kGuidedReach rows and
// pairs. Prints the chroma bytes written.
int count_strip(const uvd::FilterInfo& filter, bool run, const Strip& strip) {
  const uint32_t rows = strip.rows;
  const size_t pairs = strip.row_bytes / 2, border = uvd::kGuidedReach;
  const size_t wide = pairs + 2 * border, tall = rows + 2 * border;
  std::vector<uint8_t> chroma(2 * wide * tall), guide(wide * tall);
  fill_noisy_chroma(chroma, 2 * wide, strip.picture);
  for (size_t y = 0; y < tall; ++y) {
    for (size_t x = 0; x < wide; ++x) guide[y * wide + x] = guide_at(y, x);
  }
  std::vector<uint8_t> dst(static_cast<size_t>(strip.row_bytes) * rows);
  std::vector<uint8_t> scratch(uvd::guided_scratch_bytes(rows, pairs));
  uvd::GuidedStrip in{};
  in.chroma = chroma.data() + 2 * (border * wide + border);
  in.chroma_stride = static_cast<ptrdiff_t>(2 * wide);
  if (filter.guided_by_luma()) {
    in.guide = guide.data() + border * wide + border;
    in.guide_stride = static_cast<ptrdiff_t>(wide);
  }
  in.rows = rows;
  in.pairs = pairs;
  const uvd::GuidedParams params = uvd::guided_params(6 * 16, false);
  const uvd::GuidedStripFn kernel = filter.guided.select();
  if (run) kernel(in, params, dst.data(), strip.row_bytes, scratch.data());
  print_bytes(dst.size(), dst.size(), strip);
  return 0;
}

// A luma plane of `width` x `height` samples: the guide's ramps and steps.
std::vector<uint8_t> frame_luma(uint32_t width, uint32_t height) {
  std::vector<uint8_t> luma(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      luma[static_cast<size_t>(y) * width + x] = guide_at(y, x);
    }
  }
  return luma;
}

// An NV12 job of `width` x `height` luma samples at the counter's strength.
uv_frame_job frame_job(const uint8_t* chroma, uint8_t* dst, const uint8_t* luma, uint32_t width,
                       uint32_t height) {
  uv_frame_job job;
  uv_frame_job_init(&job);
  job.src = chroma;
  job.src_stride = width;
  job.dst = dst;
  job.dst_stride = width;
  job.width = width;
  job.height = height;
  job.strength = 6.0f;
  job.luma = luma;
  job.luma_stride = width;
  return job;
}

// A frame of `rows` chroma rows through uv_frame_denoise with no pool; set-up
// as for an entry. Prints the chroma bytes written.
int count_frame(const uvd::FilterInfo& filter, bool run, const Strip& strip) {
  const uint32_t rows = strip.rows;
  const uint32_t width = strip.row_bytes, height = 2 * rows;
  std::vector<uint8_t> chroma(static_cast<size_t>(width) * rows);
  fill_noisy_chroma(chroma, width, strip.picture);
  const std::vector<uint8_t> luma = frame_luma(width, height);
  std::vector<uint8_t> dst(chroma.size());
  uv_frame_job job = frame_job(chroma.data(), dst.data(), luma.data(), width, height);
  job.filter = filter.id;
  const int rc = run ? uv_frame_denoise(nullptr, &job) : UV_FRAME_OK;
  if (rc != UV_FRAME_OK) {
    std::fprintf(stderr, "uvdenoise_insn_count: the frame helper refused %s (%d)\n", filter.name,
                 rc);
    return 1;
  }
  print_bytes(dst.size(), dst.size(), strip);
  return 0;
}

constexpr char kStreamName[] = "stream";
// Frames through the stream: one that starts the average, then a few that
// the temporal filter runs on (the model counts each part per byte of the
// frames it runs on).
constexpr uint32_t kStreamFrames = 4;

// kStreamFrames frames of one still content with fresh noise each through a
// uv_frame_stream with no pool (the default spatial filter). The frames'
// noise is drawn before the first call, so that the set-up stays out of the
// stream's count in both modes alike.
int count_stream(bool run, const Strip& strip) {
  const uint32_t rows = strip.rows;
  const uint32_t width = strip.row_bytes, height = 2 * rows;
  const size_t frame_bytes = static_cast<size_t>(width) * rows;
  std::vector<std::vector<uint8_t>> frames(kStreamFrames, std::vector<uint8_t>(frame_bytes));
  for (uint32_t i = 0; i < kStreamFrames; ++i) {
    fill_noisy_chroma(frames[i], width, strip.picture, kNoiseSeed + 0x9e3779b9u * i);
  }
  const std::vector<uint8_t> luma = frame_luma(width, height);
  std::vector<uint8_t> dst(frame_bytes);
  uv_frame_stream* stream = nullptr;
  int rc = uv_frame_stream_create(nullptr, UV_FRAME_FORMAT_NV12, width, height, &stream);
  for (uint32_t i = 0; run && rc == UV_FRAME_OK && i < kStreamFrames; ++i) {
    const uv_frame_job job = frame_job(frames[i].data(), dst.data(), luma.data(), width, height);
    rc = uv_frame_stream_denoise(stream, &job);
  }
  uv_frame_stream_destroy(stream);
  if (rc != UV_FRAME_OK) {
    std::fprintf(stderr, "uvdenoise_insn_count: the stream refused a frame (%d)\n", rc);
    return 1;
  }
  const size_t output_bytes = frame_bytes * kStreamFrames;
  std::printf("%zu %zu %zu\n", output_bytes, output_bytes, frame_bytes * (kStreamFrames - 1));
  return 0;
}

int usage() {
  std::fputs(
      "usage: uvdenoise_insn_count ENTRY VARIANT MODE [ROWS [ROW_BYTES [CHROMA.pgm]]]\n"
      "       uvdenoise_insn_count --list\n"
      "  ENTRY: stream",
      stderr);
  for (const uvd::FilterInfo& f : uvd::all_filters()) {
    if (f.has_entry()) {
      std::fprintf(stderr, " %s", uvd_bench::short_entry_name(f));
    } else {
      std::fprintf(stderr, " %s %s%s", f.name, f.name, kFrameSuffix);
    }
  }
  std::fputs(
      "\n"
      "  VARIANT: c | simd\n"
      "  MODE: run | baseline\n"
      "  ROWS: output chroma rows of 1024 bytes, 1 to 4096 (default 64)\n"
      "  ROW_BYTES: bytes per output row, a multiple of 8 from 64 to 8192 (default 1024)\n"
      "  CHROMA.pgm: interleaved chroma of a picture (8-bit binary PGM) as the content\n"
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
    for (const uvd::FilterInfo& f : uvd::all_filters()) {
      if (!f.has_entry()) std::printf("%s\n%s%s\n", f.name, f.name, kFrameSuffix);
    }
    return 0;
  }
  if (argc < 4 || argc > 7) return usage();
  const bool stream = std::strcmp(argv[1], kStreamName) == 0;
  const uvd::FilterInfo* entry = stream ? nullptr : uvd_bench::find_entry(argv[1]);
  bool whole_frame = false;
  const uvd::FilterInfo* frame_filter =
      entry || stream ? nullptr : find_frame_filter(argv[1], &whole_frame);
  const bool reference = std::strcmp(argv[2], "c") == 0;
  const bool run = std::strcmp(argv[3], "run") == 0;
  if ((entry == nullptr && frame_filter == nullptr && !stream) ||
      (!reference && std::strcmp(argv[2], "simd") != 0) ||
      (!run && std::strcmp(argv[3], "baseline") != 0)) {
    return usage();
  }
  Strip strip;
  if (argc >= 5 && !parse_count(argv[4], 1, kMaxRows, &strip.rows)) return usage();
  strip.row_bytes_given = argc >= 6;
  if (strip.row_bytes_given &&
      (!parse_count(argv[5], kMinRowBytes, kMaxRowBytes, &strip.row_bytes) ||
       strip.row_bytes % 8 != 0)) {
    return usage();
  }
  Picture picture;
  if (argc == 7) {
    if (!read_picture(argv[6], &picture)) {
      std::fprintf(stderr, "uvdenoise_insn_count: %s is no 8-bit binary PGM of chroma\n", argv[6]);
      return 2;
    }
    strip.picture = &picture;
  }
  const uint32_t rows = strip.rows;

  // Detection runs here in both modes, not inside the counted call.
  const unsigned available = uvd::available_cpu_features();
  if (reference) uvd::mask_cpu_features_for_testing(0);
  uvd::set_log_sink_for_testing(silence_log);
  if (stream) return count_stream(run, strip);
  if (frame_filter) {
    // The multi-resolution kernel is counted through the frame helper.
    const bool through_frame = whole_frame || frame_filter->kind == uvd::FilterKind::kMultires;
    return through_frame ? count_frame(*frame_filter, run, strip)
                         : count_strip(*frame_filter, run, strip);
  }

  const StripBorder border = strip_border(*entry);
  const uint32_t width = strip.row_bytes + 2 * border.side_bytes;
  const uint32_t strip_rows = rows + 2 * border.rows;
  std::vector<uint8_t> src(static_cast<size_t>(width) * strip_rows);
  fill_noisy_chroma(src, width, strip.picture);
  const size_t output_bytes = static_cast<size_t>(strip.row_bytes) * rows;
  const uint32_t copied_bytes =
      entry->entry.strip == uvd::EntryStrip::kBandsAndMargins ? 2 * uvd::kSideMarginBytes : 0;
  const size_t filtered_bytes = static_cast<size_t>(strip.row_bytes - copied_bytes) * rows;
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
  if (run) rc = entry->entry.run(&p);
  if (rc != 0) {
    std::fprintf(stderr, "uvdenoise_insn_count: %s refused the strip (%d)\n", entry->entry.name,
                 rc);
    return 1;
  }
  if (!reference && available == 0) {
    std::fputs("uvdenoise_insn_count: no vector unit here; simd runs the reference\n", stderr);
  }
  print_bytes(output_bytes, filtered_bytes, strip);
  return 0;
}
