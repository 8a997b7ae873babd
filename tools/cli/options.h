// SPDX-License-Identifier: BSD-3-Clause
// The command line of the uvdenoise tool, parsed and checked.
#ifndef UVD_CLI_OPTIONS_H_
#define UVD_CLI_OPTIONS_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats.h"
#include "noise.h"
#include "uv_denoise_frame.h"

namespace uvd {

// Whether video goes through the frame helper's temporal stream unless
// --temporal says otherwise: the front ends' common default.
constexpr bool kTemporalByDefault = UV_FRAME_TEMPORAL_DEFAULT != 0;

struct Options {
  std::string input;                     // path, or "-" for standard input
  std::string output;                    // path, or "-" for standard output
  Format input_format = Format::kNone;   // from the flag or the extension; kNone: told at run
  bool input_format_given = false;       // --input-format given: the content is not looked at
  Format output_format = Format::kNone;  // resolved likewise
  bool have_size = false;                // --size given (raw input)
  uint32_t width = 0;
  uint32_t height = 0;
  uv_frame_filter filter = UV_FRAME_FILTER_DEFAULT;
  uint32_t thr12 = UV_FRAME_DEFAULT_THR12;
  uint32_t thr8 = UV_FRAME_DEFAULT_THR8;
  uint32_t thr4 = UV_FRAME_DEFAULT_THR4;
  float strength = UV_FRAME_STRENGTH_AUTO;  // guided filters: noise sigma, or auto
  int threads = 0;                          // 0: one per core
  uint64_t max_frames = 0;                  // 0: every frame
  std::string psnr_reference;
  double noise_sigma = 0;  // 0: no noise added
  NoiseKind noise_kind = NoiseKind::kCorrelated;
  uint64_t seed = 1;
  std::string side_by_side;    // PNG path, empty for none
  bool full_range = false;     // --full-range
  bool limited_range = false;  // --limited-range
  bool quiet = false;
  bool library_log = false;            // keep the filter entries' log lines
  std::string demo_dir;                // --demo OUTDIR
  bool force = false;                  // replace a read-only output file
  bool no_overwrite = false;           // -n: refuse every output that exists
  bool verbose = false;                // -v: the measured noise of each frame, and the scene cuts
  bool temporal = kTemporalByDefault;  // --temporal: a video's frames through one stream
  int jpeg_quality = kDefaultJpegQuality;
  // --output-dir: every path is an INPUT, each written to DIR/<its name>.
  std::string output_dir;
  std::vector<std::string> batch_inputs;
  // Given on the command line, for the warning when they do nothing.
  bool thresholds_given = false;
  bool strength_given = false;
  bool seed_given = false;
  bool noise_kind_given = false;
  bool temporal_given = false;
};

struct ParsedCommandLine {
  enum class Action { kRun, kDemo, kHelp, kVersion, kListFilters, kError };
  Action action = Action::kError;
  Options options;
  int exit_code = 0;    // for kError: kExitUsage
  std::string message;  // for kError: what is wrong with the command line
};

// Parses the arguments after the program name. Options take their value as
// the next argument or after '='; "--" ends the options and "-" is a path.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// The options of one INPUT of an --output-dir run: its output is DIR/<the
// input's file name>, with the extension of --output-format when given.
// Returns false with the reason in *error when that cannot be run.
bool OptionsForBatchInput(const Options& batch, const std::string& input, Options* one,
                          std::string* error);

// The --help text.
std::string UsageText();

// Every option the parser takes, short and long spellings.
std::vector<std::string> OptionNames();

// The tool's version (the project version).
const char* VersionString();

// Command-line names of the filters, and the reverse.
const char* FilterName(uv_frame_filter filter);
bool FilterFromName(const std::string& name, uv_frame_filter* filter);

// Whether a filter is steered by --thresholds (multi-scale) or by
// --strength (the guided filters).
bool FilterTakesThresholds(uv_frame_filter filter);
bool FilterTakesStrength(uv_frame_filter filter);

}  // namespace uvd

#endif  // UVD_CLI_OPTIONS_H_
