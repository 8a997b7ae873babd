// SPDX-License-Identifier: BSD-3-Clause
#include "run.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>

#include "atomic_file.h"
#include "cli_error.h"
#include "demo.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "io_util.h"
#include "noise.h"
#include "progress.h"
#include "quality.h"
#include "side_by_side.h"
#include "sources.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

static_assert(kExitInterrupted == 128 + SIGINT, "the status shells give a SIGINT");

// The comparison picture, into an output opened before the run so that a
// path that cannot take it fails before any work is done.
void WriteSideBySide(AtomicFile* out, Frame before, Frame after, const Frame* reference,
                     bool full_range) {
  // The picture is 8-bit RGB, whatever the frames' depth.
  SetBitDepth(&before, kByteBits);
  SetBitDepth(&after, kByteBits);
  Frame detail = reference ? *reference : after;
  SetBitDepth(&detail, kByteBits);
  const RgbImage picture = SideBySideOfFrames(before, after, detail, full_range);
  WritePng(out->get(), out->name(), picture);
  out->Commit();
}

// Upper-case name of a format for messages about what a file holds.
const char* KindName(Format format) {
  switch (format) {
    case Format::kPng:
      return "PNG";
    case Format::kJpeg:
      return "JPEG";
    case Format::kY4m:
      return "YUV4MPEG2";
    default:
      return "raw";
  }
}

// The interlacing a Y4M header's I tag names, or null for progressive or
// unknown.
const char* Interlacing(const Y4mHeader& header) {
  for (const std::string& tag : header.tags) {
    if (tag == "It") return "top field first";
    if (tag == "Ib") return "bottom field first";
    if (tag == "Im") return "mixed progressive and interlaced";
  }
  return nullptr;
}

// Options that were given but change nothing in this run, and inputs the
// tool treats as something they are not: said, and the run goes on.
void WarnAboutWhatDoesNothing(const Options& o, const FrameSource& source) {
  const std::string filter = FilterName(o.filter);
  if (o.thresholds_given && !FilterTakesThresholds(o.filter)) {
    Warn("--thresholds does nothing with --filter " + filter + " (only multiscale takes them)");
  }
  if (o.strength_given && !FilterTakesStrength(o.filter)) {
    Warn("--strength does nothing with --filter " + filter + " (only the guided filters take it)");
  }
  if (o.noise_sigma <= 0) {
    if (o.seed_given) Warn("--seed does nothing without --add-noise");
    if (o.noise_kind_given) Warn("--noise does nothing without --add-noise");
  }
  if (const Y4mHeader* header = source.y4m_header()) {
    if (const char* kind = Interlacing(*header)) {
      Warn(source.name() + " is interlaced (" + kind +
           "); its frames are filtered as progressive pictures, both fields together");
    }
  }
}

// The format of a file to read: the one its flag gives; else what its first
// bytes show (a picture is decoded as what it is: a .png holding JPEG data is
// read as JPEG, with a warning, since the name is the likelier mistake); else
// the one its name says (`named`, which raw formats stay since they have no
// signature); else `fallback`.
Format ResolveFormat(const std::string& path, Format named, bool flag_given, Format fallback) {
  Format format = named;
  if (!flag_given && !IsRaw(format)) {
    const Format content = FormatFromContent(path);
    if (content != Format::kNone && content != format) {
      if (format != Format::kNone && path != "-") {
        Warn(path + " holds " + KindName(content) + " data; reading it as " + KindName(content));
      }
      format = content;
    }
  }
  return format == Format::kNone ? fallback : format;
}

// The reference of --psnr, told as the input is (by its first bytes, then
// its name), else taken to be of the input's format; a raw reference has the
// input's frame size. Its frames are compared in the input's range: a still
// converts through it, raw and untagged Y4M frames are taken to be in it,
// and a Y4M reference that states another range is converted to it
// (`convert_range`). A still converts at the input's chroma sampling too;
// other references are brought to it frame by frame.
std::unique_ptr<FrameSource> OpenReference(const Options& o, Format input_format,
                                           const FrameSource& source, bool* convert_range) {
  const std::string& path = o.psnr_reference;
  const Format format =
      ResolveFormat(path, path == "-" ? Format::kNone : FormatFromPath(path), false, input_format);
  const bool y4m = format == Format::kY4m;
  auto reference =
      OpenSource(path, format, FrameSize{source.width(), source.height()},
                 y4m ? std::nullopt : std::optional<bool>(source.full_range()), source.sampling());
  const std::optional<bool> stated = y4m ? reference->y4m_header()->full_range : std::nullopt;
  *convert_range = stated && *stated != source.full_range();
  return reference;
}

// Whether two output paths name one file: the same name, or two names
// (links) of a file that exists.
bool SameFile(const std::string& a, const std::string& b) {
  if (a == b) return true;
  struct stat sa, sb;
  return stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 && S_ISREG(sa.st_mode) &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// What a run may write over: under -n nothing that exists, and never the
// files it reads.
OutputRules RulesFor(const Options& o, const FrameSource& source, const FrameSource* reference) {
  OutputRules rules;
  rules.force = o.force;
  rules.no_overwrite = o.no_overwrite;
  for (const std::string& file : source.files()) rules.Protect(file, "INPUT");
  if (o.input == "-") rules.Protect("-", "INPUT");
  if (reference) {
    for (const std::string& file : reference->files()) rules.Protect(file, "the --psnr reference");
    if (o.psnr_reference == "-") rules.Protect("-", "the --psnr reference");
  }
  return rules;
}

// Checks every output of the run against the rules before any frame is
// read: the output (each picture of a sequence whose length is known, at
// least the first) and the side-by-side picture.
void CheckOutputsBeforeWork(const Options& o, uint64_t frames, const OutputRules& rules) {
  if (IsStill(o.output_format) && o.output.find('%') != std::string::npos) {
    std::string error;
    const auto pattern = ParseFramePattern(o.output, &error);
    if (!pattern) throw CliError("'" + o.output + "': " + error, kExitUsage);
    for (uint64_t n = 1; n <= std::max<uint64_t>(frames, 1); ++n) {
      CheckOutputPath(FrameFileName(*pattern, n), rules);
    }
  } else {
    CheckOutputPath(o.output, rules);
  }
  if (!o.side_by_side.empty()) CheckOutputPath(o.side_by_side, rules);
}

// A PSNR for the report: "inf" for planes that are equal.
std::string PsnrText(const ChromaQuality& quality) {
  if (quality.Identical()) return "inf";
  char text[32];
  std::snprintf(text, sizeof text, "%.2f dB", quality.Psnr());
  return text;
}

// The noise model as -v prints it: "noise by luma band 0-31:1.25 ... 224-255:2.50;
// coarse ratio 0.52".
std::string NoiseModelText(const uv_frame_noise_model& model) {
  std::string text = "noise by luma band";
  for (uint32_t b = 0; b < model.bands && b < UV_FRAME_NOISE_BANDS; ++b) {
    char band[48];
    std::snprintf(band, sizeof band, " %u-%u:%.2f", b * model.luma_per_band,
                  (b + 1) * model.luma_per_band - 1, model.sigma[b]);
    text += band;
  }
  char ratio[48];
  std::snprintf(ratio, sizeof ratio, "; coarse ratio %.2f", model.coarse_ratio);
  return text + ratio;
}

// -v: the chroma noise the automatic strength measures in this frame, and
// the same noise by band of luma.
void ReportNoise(Denoiser* denoiser, const Frame& in, const DenoiseSettings& settings,
                 const std::string& where) {
  float sigma = 0;
  const int status = denoiser->EstimateNoise(in, settings, &sigma);
  if (status != UV_FRAME_OK) {
    std::fprintf(stderr, "uvdenoise: %s: chroma noise not measured: %s\n", where.c_str(),
                 uv_frame_strerror(status));
    return;
  }
  const bool used = FilterTakesStrength(settings.filter) && settings.strength < 0;
  std::string depth;
  if (in.bits > kByteBits) {
    char text[64];
    std::snprintf(text, sizeof text, " of %u bits (%.2f at 8 bits)", in.bits,
                  ToByteLevels(sigma, in.bits));
    depth = text;
  }
  std::fprintf(stderr, "uvdenoise: %s: chroma noise %.2f levels%s%s\n", where.c_str(), sigma,
               depth.c_str(), used ? " (the automatic strength)" : "");
  uv_frame_noise_model model{};
  if (denoiser->EstimateNoiseModel(in, settings, &model) != UV_FRAME_OK) return;
  std::fprintf(stderr, "uvdenoise: %s: %s\n", where.c_str(), NoiseModelText(model).c_str());
}

// Refuses, before any work, what the run cannot do with frames deeper
// than 8 bits: a filter that does not take them, and --psnr, whose
// measures are of 8-bit planes.
void CheckDepth(const Options& o, const FrameSource& source, const FrameSource* reference) {
  const uint32_t bits = std::max(source.bits(), reference ? reference->bits() : kByteBits);
  if (bits == kByteBits) return;
  const int format = HelperFormatOf(source.sampling(), source.bits());
  if (source.sampling() != ChromaSampling::kMono && format >= 0 &&
      !uv_frame_filter_takes_format(o.filter, format)) {
    throw CliError(source.name() + " is " + std::to_string(source.bits()) + "-bit, and --filter " +
                       FilterName(o.filter) + " takes 8-bit frames only; use --filter " +
                       FilterName(UV_FRAME_FILTER_GUIDED_MULTIRES),
                   kExitUsage);
  }
  if (reference) {
    const FrameSource& deep = source.bits() > kByteBits ? source : *reference;
    throw CliError("--psnr measures 8-bit frames; " + deep.name() + " is " +
                       std::to_string(deep.bits()) + "-bit",
                   kExitUsage);
  }
}

// After a video frame went through the temporal stream: with -v, the
// scene cut it found; when the stream refused the frames (which are then
// filtered one by one), a warning if --temporal on was asked for.
void ReportTemporal(const Options& o, const Denoiser& denoiser, const std::string& name,
                    uint64_t frame, DenoiseSettings* settings) {
  if (const int refusal = denoiser.temporal_refusal(); refusal != UV_FRAME_OK) {
    settings->temporal = false;
    if (o.temporal_given) {
      Warn("--temporal on does nothing here: the temporal stream does not take " +
           (refusal == UV_FRAME_ERR_FILTER ? "--filter " + std::string(FilterName(o.filter))
                                           : std::string("these frames")) +
           "; each frame is filtered alone");
    }
    return;
  }
  if (o.verbose && denoiser.last_frame_was_cut()) {
    std::fprintf(stderr, "uvdenoise: %s: scene cut at frame %llu\n", name.c_str(),
                 static_cast<unsigned long long>(frame));
  }
}

std::string FramesText(uint64_t frames, const char* kind) {
  return std::to_string(frames) + " " + kind + (frames == 1 ? " frame" : " frames");
}

}  // namespace

Format ResolveInputFormat(const Options& o) {
  const Format format = ResolveFormat(o.input, o.input_format, o.input_format_given, Format::kNone);
  if (format == Format::kNone) {
    // An input that cannot be read is that problem, not an unknown format.
    // Opening a missing file, a directory or a regular file never blocks (a
    // FIFO would wait for a writer).
    struct stat st;
    if (o.input != "-" &&
        (stat(o.input.c_str(), &st) != 0 || S_ISDIR(st.st_mode) || S_ISREG(st.st_mode))) {
      InputFile probe(o.input);
    }
    throw CliError("cannot tell the format of '" + o.input +
                       "' from its name or its first bytes; use --input-format (raw frames: " +
                       RawFormatNames() + ", with --size)",
                   kExitUsage);
  }
  return format;
}

DenoiseSettings SettingsFrom(const Options& options) {
  DenoiseSettings settings;
  settings.filter = options.filter;
  settings.thr12 = options.thr12;
  settings.thr8 = options.thr8;
  settings.thr4 = options.thr4;
  settings.strength = options.strength;
  return settings;
}

std::string DenoiseFailure(uint32_t width, uint32_t height, uv_frame_filter filter, int status) {
  return "a " + std::to_string(width) + "x" + std::to_string(height) +
         " frame cannot be filtered with " + FilterName(filter) + ": " + uv_frame_strerror(status);
}

void RunTool(const Options& o) {
  const auto start = std::chrono::steady_clock::now();
  Denoiser denoiser(o.threads);  // one pool (and one stream) for the whole run
  DenoiseSettings settings = SettingsFrom(o);
  const FrameSize raw_size{o.width, o.height};

  const std::optional<bool> range = o.full_range      ? std::optional<bool>(true)
                                    : o.limited_range ? std::optional<bool>(false)
                                                      : std::nullopt;
  const Format input_format = ResolveInputFormat(o);
  std::unique_ptr<FrameSource> source = OpenSource(o.input, input_format, raw_size, range);
  std::unique_ptr<FrameSource> reference;
  bool convert_reference_range = false;
  if (!o.psnr_reference.empty()) {
    reference = OpenReference(o, input_format, *source, &convert_reference_range);
    if (reference->width() != source->width() || reference->height() != source->height()) {
      FailFile(reference->name(), "is " + std::to_string(reference->width()) + "x" +
                                      std::to_string(reference->height()) + ", the input is " +
                                      std::to_string(source->width()) + "x" +
                                      std::to_string(source->height()));
    }
  }
  CheckDepth(o, *source, reference.get());
  WarnAboutWhatDoesNothing(o, *source);
  if (!o.side_by_side.empty() && SameFile(o.side_by_side, o.output)) {
    throw CliError("--side-by-side " + o.side_by_side + " is the output itself", kExitUsage);
  }
  // One picture, or a stream of frames (a video or a sequence of pictures).
  const bool still_input = IsStill(input_format) && !source->is_sequence();
  // A still has one frame and no history: the stream would give it nothing.
  // The pictures of a sequence may be unrelated photographs: they go
  // through the stream only when --temporal on says they are a video's.
  settings.temporal = !still_input && o.temporal && (!source->is_sequence() || o.temporal_given);
  uint64_t total = source->total_frames();
  if (o.max_frames != 0 && (total == 0 || total > o.max_frames)) total = o.max_frames;
  const OutputRules rules = RulesFor(o, *source, reference.get());
  CheckOutputsBeforeWork(o, total, rules);
  std::unique_ptr<FrameSink> sink =
      OpenSink(o.output, o.output_format, *source, rules, o.jpeg_quality);
  std::unique_ptr<AtomicFile> side_by_side;
  if (!o.side_by_side.empty()) side_by_side = std::make_unique<AtomicFile>(o.side_by_side, rules);
  // Video: Ctrl-C ends the run at a frame boundary and keeps what was done,
  // since the output is a stream of whole frames either way.
  if (!still_input) StopAtFrameOnInterrupt();

  Progress progress(!o.quiet && !still_input && isatty(STDERR_FILENO), total);

  ChromaQuality input_quality, output_quality;
  Frame in, out, ref, first_in, first_out, first_ref;
  std::string params, ref_params;
  uint64_t frames = 0;
  std::string cut_short;  // why the input ended early, with its frames kept
  while ((o.max_frames == 0 || frames < o.max_frames) && !Interrupted()) {
    try {
      if (!source->Next(&in, &params)) break;
    } catch (const CliError& e) {
      // A stream cut short keeps its whole frames: they are written out
      // below and the run then fails with this message (or, after a Ctrl-C
      // that also stopped the producer, ends as interrupted).
      if (frames == 0) throw;
      if (!Interrupted()) cut_short = e.what();
      break;
    }
    if (o.noise_sigma > 0)
      AddChromaNoise(&in, o.noise_sigma, o.noise_kind, FrameSeed(o.seed, frames));
    if (o.verbose) {
      ReportNoise(
          &denoiser, in, settings,
          still_input ? source->name() : source->name() + " frame " + std::to_string(frames + 1));
    }
    const int status = denoiser.Run(in, settings, &out);
    if (status != UV_FRAME_OK) {
      const std::string where = still_input ? "" : "frame " + std::to_string(frames + 1) + ": ";
      FailFile(source->name(), where + DenoiseFailure(in.width, in.height, o.filter, status));
    }
    if (settings.temporal) ReportTemporal(o, denoiser, source->name(), frames + 1, &settings);
    if (reference) {
      if (!reference->Next(&ref, &ref_params)) {
        if (Interrupted()) break;  // a reference on a pipe, its read cut by Ctrl-C
        FailFile(reference->name(), "has fewer frames than the input");
      }
      SetChromaOrder(&ref, in.order);        // an NV21 reference for an NV12 input, or the reverse
      SetChromaSampling(&ref, in.sampling);  // an I444 reference for a PNG, say
      if (convert_reference_range) ConvertRange(&ref, source->full_range());
      input_quality.Add(ref, in);
      output_quality.Add(ref, out);
    }
    if (frames == 0 && side_by_side) {
      first_in = in;
      first_out = out;
      if (reference) first_ref = ref;
    }
    {
      DeferInterrupt whole_frame;
      sink->Write(out, params);
    }
    ++frames;
    progress.Update(frames);
  }
  progress.Finish(frames);
  if (frames == 0 && Interrupted())
    throw CliError("interrupted before the first frame", kExitInterrupted);
  if (frames == 0) FailFile(source->name(), "has no frames");

  {
    // In a video run a Ctrl-C from here on is only noted: the outputs are
    // completed.
    std::optional<DeferInterrupt> finishing;
    if (!still_input) finishing.emplace();
    if (side_by_side) {
      WriteSideBySide(side_by_side.get(), first_in, first_out, reference ? &first_ref : nullptr,
                      source->full_range());
    }
    sink->Finish();
  }
  if (Interrupted()) {
    throw CliError(
        "interrupted: " + sink->WrittenTo() + " holds the " + FramesText(frames, "finished"),
        kExitInterrupted);
  }
  if (!cut_short.empty()) {
    throw CliError(cut_short + "; " + sink->WrittenTo() + " holds the " +
                   FramesText(frames, "whole") + " before it");
  }

  // Reports go to standard error when standard output carries the video.
  FILE* report = o.output == "-" || o.side_by_side == "-" ? stderr : stdout;
  if (reference) {
    std::fprintf(report,
                 "chroma PSNR: input %s, output %s (of the YUV planes, before the output "
                 "is encoded)\n",
                 PsnrText(input_quality).c_str(), PsnrText(output_quality).c_str());
    std::fprintf(report, "chroma SSIM: input %.4f, output %.4f\n", input_quality.Ssim(),
                 output_quality.Ssim());
  }
  if (!o.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "uvdenoise: %llu frame%s of %ux%u, %s%s, %d thread%s, %.2f s\n",
                 static_cast<unsigned long long>(frames), frames == 1 ? "" : "s", source->width(),
                 source->height(), FilterName(o.filter), settings.temporal ? " after temporal" : "",
                 denoiser.threads(), denoiser.threads() == 1 ? "" : "s", seconds);
  }
}

namespace {

// The directory of an --output-dir run, made when it does not exist.
void MakeOutputDirectory(const std::string& dir) {
  struct stat st;
  if (stat(dir.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) FailFile(dir, "is not a directory (--output-dir)");
    return;
  }
  if (mkdir(dir.c_str(), 0777) != 0) {
    FailFile(dir, std::string("cannot make the --output-dir directory: ") + std::strerror(errno));
  }
}

int ReportFailure(const std::exception& e, int status) {
  std::fflush(stdout);
  std::fprintf(stderr, "uvdenoise: %s\n", e.what());
  return status;
}

int ReportOutOfMemory() {
  std::fflush(stdout);
  std::fprintf(stderr, "uvdenoise: out of memory\n");
  return kExitFailure;
}

}  // namespace

int RunBatch(const Options& options) {
  MakeOutputDirectory(options.output_dir);
  int status = kExitOk;
  for (const std::string& input : options.batch_inputs) {
    Options one;
    std::string error;
    if (!OptionsForBatchInput(options, input, &one, &error)) throw CliError(error, kExitUsage);
    int result = kExitOk;
    try {
      RunTool(one);
    } catch (const CliError& e) {
      result = ReportFailure(e, e.exit_code());
    } catch (const std::bad_alloc&) {
      result = ReportOutOfMemory();
    }
    if (status == kExitOk) status = result;
    if (result == kExitInterrupted || Interrupted()) return kExitInterrupted;
  }
  return status;
}

int RunCommandLine(const Options& options, bool demo) {
  try {
    if (demo) {
      RunDemo(options, stdout);
    } else if (!options.output_dir.empty()) {
      return RunBatch(options);
    } else {
      RunTool(options);
    }
  } catch (const CliError& e) {
    return ReportFailure(e, e.exit_code());
  } catch (const std::bad_alloc&) {
    return ReportOutOfMemory();
  } catch (const std::exception& e) {
    return ReportFailure(e, kExitFailure);
  }
  return kExitOk;
}

}  // namespace uvd
