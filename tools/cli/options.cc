// SPDX-License-Identifier: BSD-3-Clause
#include "options.h"

#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <optional>
#include <set>
#include <string_view>

#include "cli_error.h"
#include "frame_pattern.h"
#include "raw_io.h"

#ifndef UVD_VERSION
// Used when the build does not define the version; --version then prints this word.
#define UVD_VERSION "unknown"
#endif

namespace uvd {
namespace {

// The frame helper's filter names, "a, b or c".
std::string FilterNameList() {
  std::string list;
  const int count = uv_frame_filter_count();
  for (int f = 0; f < count; ++f) {
    // The separator is written before each name but the first. With three names, f = 1 gets the
    // comma and f = 2 gets " or "; with two names there is only " or ".
    if (f > 0) list += f + 1 == count ? " or " : ", ";
    list += uv_frame_filter_name(f);
  }
  return list;
}

// One help line per filter, the default first.
std::string FilterHelp() {
  std::string lines;
  for (int f = 0; f < uv_frame_filter_count(); ++f) {
    lines += std::string("                         ") + uv_frame_filter_name(f) +
             (f == UV_FRAME_FILTER_DEFAULT ? " (default)" : "") + ": " +
             uv_frame_filter_summary(f) + "\n";
  }
  return lines;
}

// In 8-bit levels. The --add-noise error message spells this limit out as 100, so the two have to
// change together.
constexpr double kMaxNoiseSigma = 100.0;

// Accepts text only when all of it is a decimal number no greater than max. There is no lower
// bound besides zero, so callers that need at least 1 check that themselves.
template <typename T>
std::optional<T> ParseUnsigned(std::string_view text, T max) {
  T value{};
  const char* end = text.data() + text.size();
  // from_chars would take a minus sign for a signed T, such as the int used for --threads, so the
  // first character has to be a digit. The empty test comes first because text[0] must not be read
  // on empty text.
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  // A ptr short of the end means trailing characters, as in "8x". A number too large for T comes
  // back as an error code, not as a wrapped value.
  if (ec != std::errc() || ptr != end || value > max) return std::nullopt;
  return value;
}

// Takes a sign and an exponent, so "1e1" is 10 and "-3" is a valid result; range checks are the
// caller's. from_chars also reads "inf" and "nan", which the isfinite test turns away, so callers
// can compare the result without handling NaN.
std::optional<double> ParseDouble(std::string_view text) {
  double value = 0;
  const char* end = text.data() + text.size();
  if (text.empty()) return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || !std::isfinite(value)) return std::nullopt;
  return value;
}

// Splits "A,B,C" into three 16-bit numbers.
bool ParseThresholds(std::string_view text, uint32_t out[3]) {
  for (int i = 0; i < 3; ++i) {
    const size_t comma = text.find(',');
    const bool last = i == 2;
    // The first two fields must be followed by a comma and the third must not. "12,8" fails at i =
    // 1, where no comma is left, and "1,2,3,4" fails at i = 2, where one still is. An empty field
    // fails in ParseUnsigned.
    if (last != (comma == std::string_view::npos)) return false;
    const auto value = ParseUnsigned<uint32_t>(last ? text : text.substr(0, comma), 65535u);
    if (!value) return false;
    // On a later failure the earlier entries have already been written, so out is meaningful only
    // when the function returns true.
    out[i] = *value;
    if (!last) text.remove_prefix(comma + 1);
  }
  return true;
}

// Builds a fresh result, so the options gathered before the error are not returned with it.
ParsedCommandLine UsageError(const std::string& message) {
  ParsedCommandLine result;
  result.action = ParsedCommandLine::Action::kError;
  result.exit_code = kExitUsage;
  result.message = message;
  return result;
}

// Options that take a value.
constexpr std::string_view kValueOptions[] = {
    "--input-format", "--output-format", "--size", "--filter",    "--thresholds",
    "--threads",      "--frames",        "--psnr", "--add-noise", "--noise",
    "--seed",         "--side-by-side",  "--demo", "--strength",  "--jpeg-quality",
    "--output-dir",   "--temporal",
};

// ParseUnsigned enforces only the upper bound, so ApplyOption compares with this one separately.
// Its error message writes both bounds out as numbers.
constexpr int kMinJpegQuality = 1;
constexpr int kMaxJpegQuality = 100;

// Options without a value, and the setting each turns on.
struct FlagOption {
  std::string_view name;
  bool Options::*setting;
};
// Short and long spellings are separate entries pointing at the same member. FlagOf and
// OptionNames both read this table, so a new entry is parsed and listed at once; the help text is
// written by hand.
constexpr FlagOption kFlagOptions[] = {
    {"--full-range", &Options::full_range},
    {"--limited-range", &Options::limited_range},
    {"--library-log", &Options::library_log},
    {"--force", &Options::force},
    {"--quiet", &Options::quiet},
    {"-q", &Options::quiet},
    {"--no-overwrite", &Options::no_overwrite},
    {"-n", &Options::no_overwrite},
    {"--verbose", &Options::verbose},
    {"-v", &Options::verbose},
};

// Options that end the parsing with an action of their own.
constexpr std::string_view kActionOptions[] = {"--help", "-h", "--version", "--list-filters"};

// The setting an option without a value turns on, or null.
bool* FlagOf(std::string_view name, Options* o) {
  // The pointer returned leads into *o, so it is usable only while that Options object lives.
  for (const FlagOption& flag : kFlagOptions) {
    if (flag.name == name) return &(o->*flag.setting);
  }
  return nullptr;
}

// A name in kValueOptions also needs its own branch in ApplyOption. Without one, the option and
// its value would be accepted and have no effect, because ApplyOption falls through to the empty,
// successful result.
bool TakesValue(std::string_view name) {
  for (std::string_view option : kValueOptions) {
    if (option == name) return true;
  }
  return false;
}

// Applies one option with its value; returns an error message, or empty.
std::string ApplyOption(std::string_view name, const std::string& value, Options* o, bool* demo) {
  // The common start of the error messages; the failing branches append what was expected, where
  // there is something to add.
  const std::string bad = "invalid value '" + value + "' for " + std::string(name);
  if (name == "--input-format" || name == "--output-format") {
    const Format format = FormatFromName(value);
    if (format == Format::kNone) {
      return bad + " (expected png, jpeg, y4m, or a raw format: " + RawFormatNames() + ")";
    }
    (name == "--input-format" ? o->input_format : o->output_format) = format;
    // Recorded apart from the format itself, because CheckRunPaths may also fill input_format from
    // the file name and the two cases could not be told apart afterwards.
    if (name == "--input-format") o->input_format_given = true;
  } else if (name == "--size") {
    std::string error;
    const auto size = ParseSize(value, &error);
    if (!size) return bad + ": " + error;
    o->have_size = true;
    o->width = size->width;
    o->height = size->height;
  } else if (name == "--filter") {
    // An unknown name leaves o->filter as it was.
    if (!FilterFromName(value, &o->filter)) {
      return bad + " (expected " + FilterNameList() + ")";
    }
  } else if (name == "--thresholds") {
    // Parsed into a local array, so a list that fails halfway leaves the three thresholds in the
    // options untouched.
    uint32_t t[3];
    if (!ParseThresholds(value, t)) return bad + " (expected T12,T8,T4, each 0 to 65535)";
    o->thr12 = t[0];
    o->thr8 = t[1];
    o->thr4 = t[2];
    o->thresholds_given = true;
  } else if (name == "--threads") {
    // Zero passes: it asks for one thread per usable CPU.
    const auto n = ParseUnsigned<int>(value, UV_FRAME_MAX_THREADS);
    if (!n) return bad + " (expected 0 to " + std::to_string(UV_FRAME_MAX_THREADS) + ")";
    o->threads = *n;
  } else if (name == "--frames") {
    const auto n = ParseUnsigned<uint64_t>(value, UINT64_MAX);
    // Zero is refused because max_frames uses it to mean no limit; "--frames 0" would otherwise
    // process everything.
    if (!n || *n == 0) return bad + " (expected a positive number)";
    o->max_frames = *n;
  } else if (name == "--psnr") {
    if (value.empty()) return bad;
    o->psnr_reference = value;
  } else if (name == "--strength") {
    // The word is the one spelling that stores the automatic marker. Numbers have to pass the
    // range check below before they reach the same field.
    if (value == "auto") {
      o->strength = UV_FRAME_STRENGTH_AUTO;
    } else {
      const auto sigma = ParseDouble(value);
      // A negative number gets its own message pointing to "auto"; text that is no number goes on
      // to the next check.
      if (sigma && *sigma < 0) {
        return bad + ": a strength is a noise level from 0 to 64; for the automatic strength " +
               "write --strength auto";
      }
      // Reached with no number or one that is not negative, so "abc" and values above the limit
      // end here. Both messages write the limit as 64, which has to follow UV_FRAME_MAX_STRENGTH.
      if (!sigma || !(*sigma >= 0 && *sigma <= UV_FRAME_MAX_STRENGTH)) {
        return bad + " (expected auto or a noise level from 0 to 64)";
      }
      o->strength = static_cast<float>(*sigma);
    }
    o->strength_given = true;
  } else if (name == "--add-noise") {
    const auto sigma = ParseDouble(value);
    // ParseDouble never returns NaN or infinity, so these two comparisons cover every value. Zero
    // is allowed and means that no noise is added.
    if (!sigma || *sigma < 0 || *sigma > kMaxNoiseSigma) return bad + " (expected 0 to 100)";
    o->noise_sigma = *sigma;
  } else if (name == "--noise") {
    if (value == "correlated") {
      o->noise_kind = NoiseKind::kCorrelated;
    } else if (value == "independent") {
      o->noise_kind = NoiseKind::kIndependent;
    } else {
      return bad + " (expected correlated or independent)";
    }
    o->noise_kind_given = true;
  } else if (name == "--seed") {
    const auto seed = ParseUnsigned<uint64_t>(value, UINT64_MAX);
    if (!seed) return bad + " (expected a non-negative number)";
    o->seed = *seed;
    o->seed_given = true;
  } else if (name == "--side-by-side") {
    if (value.empty()) return bad;
    o->side_by_side = value;
  } else if (name == "--jpeg-quality") {
    const auto quality = ParseUnsigned<int>(value, kMaxJpegQuality);
    if (!quality || *quality < kMinJpegQuality) return bad + " (expected 1 to 100)";
    o->jpeg_quality = *quality;
  } else if (name == "--output-dir") {
    if (value.empty()) return bad;
    o->output_dir = value;
  } else if (name == "--temporal") {
    // Both words are checked before the assignment, so anything that is not "on" there is known to
    // be "off".
    if (value != "on" && value != "off") return bad + " (expected on or off)";
    o->temporal = value == "on";
    o->temporal_given = true;
  } else if (name == "--demo") {
    if (value.empty()) return bad;
    o->demo_dir = value;
    *demo = true;
  }
  return {};
}

// Whether a path names something that exists and is not a regular file or a
// directory: a device, FIFO or socket, which is written to as a stream.
bool IsStreamPath(const std::string& path) {
  struct stat st;
  // stat follows symbolic links, so a link to a device counts as a stream. A path that does not
  // exist makes stat fail and is not a stream; it is an ordinary file yet to be created.
  return stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode);
}

// Checks the INPUT and OUTPUT of a run and the options that depend on them,
// and fills in the formats their names say; returns an error message, or
// empty.
std::string CheckRunPaths(Options* options) {
  Options& o = *options;
  if (o.input.empty() || o.output.empty()) return "an empty INPUT or OUTPUT path";
  // A format set by a flag is kept; the name is consulted only when there is none. Both formats
  // are settled first because the checks further down depend on them.
  if (o.input_format == Format::kNone) o.input_format = FormatFromPath(o.input);
  if (o.output_format == Format::kNone) o.output_format = FormatFromPath(o.output);
  // A device such as /dev/null takes a stream, as standard output does.
  if (o.output_format == Format::kNone && IsStreamPath(o.output)) o.output_format = Format::kY4m;
  if (o.full_range && o.limited_range) {
    return "--full-range and --limited-range cannot both be given";
  }
  // An input whose name says no format is told by its first bytes when the
  // run opens it; raw frames have no signature and need the flag.
  if (o.input_format == Format::kNone && o.have_size) {
    return "cannot tell the format of '" + o.input +
           "' from its name; use --input-format with a raw format (" + RawFormatNames() + ")";
  }
  // The output format has to be known from here on, while the input format may still be kNone and
  // be settled when the run opens the file.
  if (o.output_format == Format::kNone) {
    return "cannot tell the format of '" + o.output + "' from its name; use --output-format";
  }
  if (IsRaw(o.input_format) && !o.have_size) {
    return std::string("raw ") + FormatName(o.input_format) + " input needs --size WxH";
  }
  // An unknown format together with --size was refused above, so the format is known here and the
  // size would have no use.
  if (!IsRaw(o.input_format) && o.have_size) {
    return "--size is for raw input only (" + RawFormatNames() + ")";
  }
  // Standard input can be read through only once, so it cannot serve two files.
  if (o.input == "-" && o.psnr_reference == "-") {
    return "the input and the --psnr reference cannot both be standard input";
  }
  // The picture and the output would be mixed together in one stream.
  if (o.output == "-" && o.side_by_side == "-") {
    return "the output and --side-by-side cannot both be standard output";
  }
  for (const std::string* path : {&o.input, &o.output}) {
    // Comparing addresses tells which of the two paths this round of the loop is looking at.
    const Format format = path == &o.input ? o.input_format : o.output_format;
    // An output picture name with a percent sign has to be a valid pattern. An input name is held
    // to that only when NamesFrameSequence takes it for a sequence, so other input names with a
    // percent sign skip the check.
    if (IsStill(format) && path->find('%') != std::string::npos &&
        (path == &o.output || NamesFrameSequence(*path))) {
      std::string error;
      // Only the error matters here; the parsed pattern is dropped.
      if (!ParseFramePattern(*path, &error)) return "'" + *path + "': " + error;
    }
  }
  return {};
}

}  // namespace

// Never returns null, so the result can go straight into a printed message even for a value the
// frame helper has no name for.
const char* FilterName(uv_frame_filter filter) {
  const char* name = uv_frame_filter_name(filter);
  return name ? name : "unknown";
}

// Writes *filter only on success, which lets a caller pass a field that already holds its default.
bool FilterFromName(const std::string& name, uv_frame_filter* filter) {
  const int id = uv_frame_filter_from_name(name.c_str());
  if (id < 0) return false;
  *filter = static_cast<uv_frame_filter>(id);
  return true;
}

// This filter is named here directly, while the strength question below is put to the frame
// helper. A further filter steered by thresholds would have to be added to this test.
bool FilterTakesThresholds(uv_frame_filter filter) { return filter == UV_FRAME_FILTER_MULTISCALE; }

bool FilterTakesStrength(uv_frame_filter filter) {
  return uv_frame_filter_takes_strength(filter) != 0;
}

const char* VersionString() { return UVD_VERSION; }

// Built from the tables above, in table order. The value options and flags come from the tables
// the parser itself searches, but ParseCommandLine compares the action options as literals, so a
// new one has to be added in both places. The bare "--" and "-" are not listed.
std::vector<std::string> OptionNames() {
  std::vector<std::string> names;
  for (std::string_view name : kValueOptions) names.emplace_back(name);
  for (const FlagOption& flag : kFlagOptions) names.emplace_back(flag.name);
  for (std::string_view name : kActionOptions) names.emplace_back(name);
  return names;
}

// Works in two stages. One pass from left to right applies the options and collects the paths,
// then the first matching mode is checked: demo, --output-dir, or a single INPUT and OUTPUT. The
// action starts as kError, so each successful return has to set it first.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  ParsedCommandLine result;
  Options& o = result.options;
  std::vector<std::string> paths;
  bool demo = false;
  bool options_done = false;

  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // rfind with position 0 tests only the start of the argument. An empty argument therefore
    // counts as a path here, and the checks after the loop refuse it.
    if (options_done || arg == "-" || arg.rfind("-", 0) != 0) {
      paths.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_done = true;
      continue;
    }
    // Ends the parsing on the spot, so what follows is not looked at: "--help --bogus" prints the
    // help, while "--bogus --help" is an error. The same holds for the two options below.
    if (arg == "--help" || arg == "-h") {
      result.action = ParsedCommandLine::Action::kHelp;
      return result;
    }
    if (arg == "--version") {
      result.action = ParsedCommandLine::Action::kVersion;
      return result;
    }
    if (arg == "--list-filters") {
      result.action = ParsedCommandLine::Action::kListFilters;
      return result;
    }
    // Only the first '=' separates name and value, so a value may contain more of them. Without
    // one, eq is npos and the name is the whole argument.
    const size_t eq = arg.find('=');
    // A view into args, which outlives the loop; nothing is copied until a message is built.
    const std::string_view name = std::string_view(arg).substr(0, eq);
    if (bool* flag = FlagOf(name, &o)) {
      // Refuses even an empty value, as in "--quiet=".
      if (eq != std::string::npos) return UsageError(std::string(name) + " takes no value");
      *flag = true;
      continue;
    }
    if (!TakesValue(name)) return UsageError("unknown option '" + arg + "'");
    std::string value;
    if (eq != std::string::npos) {
      // "--size=" gives an empty value and does not reach for the next argument; ApplyOption then
      // judges the empty text.
      value = arg.substr(eq + 1);
    } else if (i + 1 < args.size()) {
      // The next argument is taken whatever it looks like. That lets "--psnr -" name standard
      // input, but it also makes "--size --force" read "--force" as the size. Advancing i keeps
      // the value from being parsed again as an option or path.
      value = args[++i];
    } else {
      return UsageError("option " + std::string(name) + " needs a value");
    }
    // Options are applied as they come, so when one is repeated the last value holds.
    const std::string error = ApplyOption(name, value, &o, &demo);
    if (!error.empty()) return UsageError(error);
  }

  // Tested first, so --demo wins when --output-dir is given too. It returns without CheckRunPaths,
  // as a demo has no INPUT or OUTPUT to check.
  if (demo) {
    if (!paths.empty()) return UsageError("--demo takes no INPUT or OUTPUT");
    result.action = ParsedCommandLine::Action::kDemo;
    return result;
  }
  if (!o.output_dir.empty()) {
    if (paths.empty()) return UsageError("--output-dir needs at least one INPUT");
    // Catches inputs that share a file name: a/x.png and b/x.png both become DIR/x.png. With
    // --output-format, x.png and x.jpg collide as well, since the extension is replaced. Paths are
    // compared as text.
    std::set<std::string> outputs;
    for (const std::string& input : paths) {
      // Built only to check this input and learn its output path, then dropped. A bad input
      // anywhere in the list thus fails the command line before the first one is processed.
      Options one;
      std::string error;
      if (!OptionsForBatchInput(o, input, &one, &error)) return UsageError(error);
      if (!outputs.insert(one.output).second) {
        return UsageError("two inputs would both be written to " + one.output);
      }
    }
    // Each input would write its picture to the same path.
    if (paths.size() > 1 && !o.side_by_side.empty()) {
      return UsageError("--side-by-side makes one picture: give --output-dir one INPUT with it");
    }
    // The paths are stored as typed, and input and output stay empty; OptionsForBatchInput derives
    // them for one path at a time.
    o.batch_inputs = paths;
    result.action = ParsedCommandLine::Action::kRun;
    return result;
  }
  if (paths.size() != 2) {
    return UsageError(paths.size() < 2 ? "missing INPUT or OUTPUT" : "too many arguments");
  }
  o.input = paths[0];
  o.output = paths[1];
  // Also writes the formats it works out from the names into o, so the options returned are ready
  // for the run.
  const std::string error = CheckRunPaths(&o);
  if (!error.empty()) return UsageError(error);
  result.action = ParsedCommandLine::Action::kRun;
  return result;
}

// Turns the batch options into those of an ordinary single run and puts them through the same
// CheckRunPaths. batch.output_dir must not be empty, because its last character is read, and *one
// must be a different object from batch, because its directory is cleared while the batch's is
// still needed.
bool OptionsForBatchInput(const Options& batch, const std::string& input, Options* one,
                          std::string* error) {
  *one = batch;
  one->batch_inputs.clear();
  one->output_dir.clear();
  if (input.empty() || input == "-") {
    *error = "--output-dir takes INPUT files, not standard input";
    return false;
  }
  // Keeps what follows the last slash, so directories of the input are not recreated under the
  // output directory. "a/b/" leaves an empty name, which is refused below along with "." and "..".
  const size_t slash = input.find_last_of('/');
  std::string name = slash == std::string::npos ? input : input.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") {
    *error = "'" + input + "' names no file for --output-dir";
    return false;
  }
  if (batch.output_format != Format::kNone) {
    const size_t dot = name.find_last_of('.');
    // Only the last extension goes: "scene.v2.png" becomes "scene.v2" before the new one is added.
    // A dot in first place is part of the name, so ".hidden" is kept whole and extended.
    if (dot != std::string::npos && dot != 0) name.resize(dot);
    name += std::string(".") + FormatName(batch.output_format);
  } else {
    // The output keeps the input's file name, so it takes the input's format too. An explicit
    // --input-format comes first, which covers names whose extension says nothing. If both are
    // unknown, the value stays kNone and CheckRunPaths deals with it.
    one->output_format =
        batch.input_format != Format::kNone ? batch.input_format : FormatFromPath(input);
  }
  one->input = input;
  // A slash is added only when DIR does not end in one, so "out" and "out/" give the same path and
  // the duplicate check sees them alike.
  one->output = batch.output_dir + (batch.output_dir.back() == '/' ? "" : "/") + name;
  *error = CheckRunPaths(one);
  // *error is overwritten on success as well, with the empty text that stands for no error.
  return error->empty();
}

std::string UsageText() {
  // The names between @ signs are placeholders for text that depends on constants or on the filter
  // list; they are filled in below. The rest is literal, including the limits and defaults written
  // out in it.
  std::string text = R"(Usage: uvdenoise [options] INPUT OUTPUT
  or:  uvdenoise [options] --output-dir DIR INPUT...
  or:  uvdenoise --demo OUTDIR [options]

Removes noise from the chroma (U and V) of an image or video; luma is kept.
INPUT and OUTPUT are PNG, JPEG, raw YUV or YUV4MPEG2 (.y4m), told by their
extension or by --input-format / --output-format; an input is told by
its first bytes when they say otherwise than its name or its name says
nothing. "-" is standard input or output; standard output, and a device, FIFO
or socket whose name has no extension (/dev/null), are Y4M unless a format is
given. A PNG or JPEG name with a frame number (out_%04d.png; %% for a percent
sign) is a sequence of pictures: an OUTPUT gets one per frame, numbered from
1; an INPUT is read from 1 (or the first of 0, 2, 3, 4 that exists) to the
last number before a missing one. A file is replaced only once the whole
output is ready, keeping its mode and links; a device, FIFO or socket is
written straight to. An OUTPUT (or --side-by-side picture) that is the INPUT
or the --psnr reference, by any name or link, is refused and nothing is
written.

Options:
  --input-format F     png, jpeg, y4m, or raw 8-bit YUV: 4:2:0 nv12, nv21,
                       i420, yv12; 4:2:2 nv16, nv61, i422; 4:4:4 nv24, nv42,
                       i444 (a .yuv file is i420, as FFmpeg takes it); or raw
                       YUV of 16-bit little-endian words: 4:2:0 p010, p012,
                       p016 (semi-planar, bits in the high end), i010; 4:2:2
                       i210; 4:4:4 i410 (10 bits in the low end), i416
  --output-format F    as --input-format; a raw output of another chroma
                       subsampling or bit depth than the input's is brought
                       to its own (deeper: shifted up; shallower: rounded)
  --output-dir DIR     every path is an INPUT, written to DIR/<its file name>
                       (with the --output-format extension when given)
  --size WxH           frame size of raw input (frames back to back)
  --filter NAME        one of:
@FILTERS@
  --list-filters       print the filter names, one a line
  --strength S         guided filters: the chroma noise standard deviation to
                       remove, 0 to 64 levels, or auto (default): measured
                       from each frame; auto is the one way to ask for it.
                       Levels are 8-bit ones, scaled for deeper frames (4 is
                       16 at 10 bits)
  --thresholds A,B,C   multi-scale flatness thresholds at distances 12, 8, 4
                       (default @THRESHOLDS@)
  --threads N          threads in all; 0 (default) is one per usable CPU
  --frames N           stop after N frames
  --temporal on|off    video (Y4M, raw frames): each frame is averaged with
                       the ones before it where they match (motion followed)
                       before the filter, the history dropped at a scene cut;
                       adds no delay. Default @TEMPORAL@ for video, off for a
                       sequence of pictures (on makes it a video); a still
                       has one frame and takes either
  --full-range         the YUV is full range (JPEG): how PNG and JPEG convert
                       (their default), and the range of raw or Y4M input
                       whatever its XCOLORRANGE tag says
  --limited-range      the YUV is limited (video) range: the default of raw
                       and untagged Y4M input
  --jpeg-quality N     quality of a JPEG output, 1 to 100 (default 95); it
                       keeps a JPEG input's chroma subsampling, else is 4:2:0
  --psnr REFERENCE     print the chroma PSNR (inf when equal) and SSIM of the
                       input and of the output against a clean file of the
                       input's size, told as an input is (else of the input's
                       format) and compared in the input's range; measured on
                       the YUV planes, before the output is encoded
  --add-noise SIGMA    add seeded chroma noise of this standard deviation (in
                       8-bit levels, as --strength) to the input before
                       filtering
  --noise KIND         correlated (default; blurred like a sensor's) or
                       independent
  --seed N             seed of the added noise (default 1)
  --side-by-side FILE  write a PNG of the first input and output frames side by
                       side, with a 4x enlarged crop of the most detailed area
  --demo OUTDIR        make a test scene, add noise, run every filter and write
                       the pictures and a table of chroma PSNR/SSIM
  --force              replace a read-only output file (or side-by-side
                       picture, or picture of a sequence)
  -n, --no-overwrite   refuse an output file (or side-by-side picture, or
                       picture of a sequence) that exists, before any work
  -v, --verbose        print each frame's measured chroma noise level (what
                       --strength auto uses), the same noise by band of
                       luma, and each scene cut --temporal found, to
                       standard error
  -q, --quiet          no progress line and no summary
  --library-log        keep whatever the library writes to the Android log
                       (off by default where liblog allows it)
  --version            print the version
  -h, --help           print this help

A YUV4MPEG2 stream may be 8-bit C420jpeg, C420mpeg2, C420paldv, C420, C422,
C444 or Cmono (luma only, passed through unchanged), or C420p10, C422p10,
C444p10, C420p12, C420p16, C444p16, Cmono10, Cmono12 or Cmono16; its header
is kept. PNG pictures, and JPEGs that are RGB or 4:4:4, are filtered as 4:4:4
YUV; a subsampled JPEG at its own 4:2:0 or 4:2:2. A 16-bit PNG is filtered at
16 bits and written as one. Frames deeper than 8 bits take the default filter
(guided_multires) only, and no --psnr.

A video cut short keeps its whole frames; Ctrl-C stops a video at the next
frame and keeps the frames done. Options that do nothing are warned about.
With --output-dir a failed INPUT is said and the others go on; the status is
the first failure's.

Exit status:
  0    done
  1    bad input or failed processing (a video cut short too)
  2    bad command line, or an output that is the INPUT or the --psnr reference
  3    an output exists and -n was given
  130  stopped by Ctrl-C
)";
  const std::string thresholds = std::to_string(UV_FRAME_DEFAULT_THR12) + "," +
                                 std::to_string(UV_FRAME_DEFAULT_THR8) + "," +
                                 std::to_string(UV_FRAME_DEFAULT_THR4);
  // The second argument is the length of the placeholder, 12 characters here. Each placeholder has
  // to be in the text: if find failed, replace would get npos as its position and throw
  // std::out_of_range.
  text.replace(text.find("@THRESHOLDS@"), 12, thresholds);
  text.replace(text.find("@TEMPORAL@"), 10, kTemporalByDefault ? "on" : "off");
  // The newline after the placeholder is replaced too, since each line from FilterHelp brings its
  // own; leaving it would put a blank line after the filters.
  text.replace(text.find("@FILTERS@\n"), 10, FilterHelp());
  return text;
}

}  // namespace uvd
