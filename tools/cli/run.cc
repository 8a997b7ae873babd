#include "run.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <optional>

#include "atomic_file.h"
#include "cli_error.h"
#include "image_io.h"
#include "noise.h"
#include "progress.h"
#include "quality.h"
#include "side_by_side.h"
#include "sources.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

void WriteSideBySide(const std::string& path, const Frame& before, const Frame& after,
                     const Frame* reference, bool full_range) {
  const RgbImage picture =
      SideBySideOfFrames(before, after, reference ? *reference : after, full_range);
  AtomicFile out(path);
  WritePng(out.get(), out.name(), picture);
  out.Commit();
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

}  // namespace

Format ResolveInputFormat(const Options& o) {
  Format format = o.input_format;
  if (!o.input_format_given && !IsRaw(format)) {
    // A picture is decoded as what it is: a .png holding JPEG data is read
    // as JPEG, with a warning, since the name is the likelier mistake.
    const Format content = FormatFromContent(o.input);
    if (content != Format::kNone && content != format) {
      if (format != Format::kNone && o.input != "-") {
        std::fprintf(stderr, "uvdenoise: warning: %s holds %s data; reading it as %s\n",
                     o.input.c_str(), KindName(content), KindName(content));
      }
      format = content;
    }
  }
  if (format == Format::kNone) {
    throw CliError("cannot tell the format of '" + o.input +
                       "' from its name or its first bytes; use --input-format",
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
  Denoiser denoiser(o.threads);  // one pool for the whole run
  const DenoiseSettings settings = SettingsFrom(o);
  const FrameSize raw_size{o.width, o.height};

  const std::optional<bool> range = o.full_range      ? std::optional<bool>(true)
                                    : o.limited_range ? std::optional<bool>(false)
                                                      : std::nullopt;
  const Format input_format = ResolveInputFormat(o);
  std::unique_ptr<FrameSource> source = OpenSource(o.input, input_format, raw_size, range);
  std::unique_ptr<FrameSource> reference;
  if (!o.psnr_reference.empty()) {
    reference = OpenSource(o.psnr_reference, input_format, raw_size, source->full_range());
    if (reference->width() != source->width() || reference->height() != source->height()) {
      FailFile(reference->name(), "is " + std::to_string(reference->width()) + "x" +
                                      std::to_string(reference->height()) + ", the input is " +
                                      std::to_string(source->width()) + "x" +
                                      std::to_string(source->height()));
    }
  }
  std::unique_ptr<FrameSink> sink = OpenSink(o.output, o.output_format, *source);

  uint64_t total = source->total_frames();
  if (o.max_frames != 0 && (total == 0 || total > o.max_frames)) total = o.max_frames;
  Progress progress(!o.quiet && !IsStill(input_format) && isatty(STDERR_FILENO), total);

  ChromaQuality input_quality, output_quality;
  Frame in, out, ref, first_in, first_out, first_ref;
  std::string params, ref_params;
  uint64_t frames = 0;
  while ((o.max_frames == 0 || frames < o.max_frames) && source->Next(&in, &params)) {
    if (o.noise_sigma > 0)
      AddChromaNoise(&in, o.noise_sigma, o.noise_kind, FrameSeed(o.seed, frames));
    const int status = denoiser.Run(in, settings, &out);
    if (status != UV_FRAME_OK) {
      const std::string where =
          IsStill(input_format) ? "" : "frame " + std::to_string(frames + 1) + ": ";
      FailFile(source->name(), where + DenoiseFailure(in.width, in.height, o.filter, status));
    }
    if (reference) {
      if (!reference->Next(&ref, &ref_params)) {
        FailFile(reference->name(), "has fewer frames than the input");
      }
      input_quality.Add(ref, in);
      output_quality.Add(ref, out);
    }
    if (frames == 0 && !o.side_by_side.empty()) {
      first_in = in;
      first_out = out;
      if (reference) first_ref = ref;
    }
    sink->Write(out, params);
    ++frames;
    progress.Update(frames);
  }
  progress.Finish(frames);
  if (frames == 0) FailFile(source->name(), "has no frames");

  if (!o.side_by_side.empty()) {
    WriteSideBySide(o.side_by_side, first_in, first_out, reference ? &first_ref : nullptr,
                    source->full_range());
  }
  sink->Finish();

  // Reports go to standard error when standard output carries the video.
  FILE* report = o.output == "-" || o.side_by_side == "-" ? stderr : stdout;
  if (reference) {
    std::fprintf(report, "chroma PSNR: input %.2f dB, output %.2f dB\n", input_quality.Psnr(),
                 output_quality.Psnr());
    std::fprintf(report, "chroma SSIM: input %.4f, output %.4f\n", input_quality.Ssim(),
                 output_quality.Ssim());
  }
  if (!o.quiet) {
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fprintf(stderr, "uvdenoise: %llu frame%s of %ux%u, %s, %d thread%s, %.2f s\n",
                 static_cast<unsigned long long>(frames), frames == 1 ? "" : "s", source->width(),
                 source->height(), FilterName(o.filter), denoiser.threads(),
                 denoiser.threads() == 1 ? "" : "s", seconds);
  }
}

}  // namespace uvd
