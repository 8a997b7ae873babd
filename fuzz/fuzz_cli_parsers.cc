// SPDX-License-Identifier: BSD-3-Clause
// libFuzzer target: the uvdenoise tool's parsers and decoders on fuzzer
// bytes. The first byte picks one; the rest is its input. Each must return
// or throw the tool's CliError (anything else escapes and is a finding),
// and what it returns must hold:
//   Y4M streams: header and frames as the bytes say (luma as is, chroma
//     interleaved from the two planes, at the header's depth), written
//     back byte for byte;
//   Y4M header lines: a parsed header formats to a line that parses alike;
//   --size values: ParseSize agrees with a plain reading of "WxH" and with
//     the command line; raw frames (8-bit, and 16-bit words with the value
//     in their low or high bits) read back as the file's samples;
//   PNG and JPEG: sizes within the tool's limits and pixels to match; a PNG
//     decoded at 16 bits holds the 8-bit decode in its high bytes; a PNG
//     written from a decoded image (either depth) decodes to the same pixels;
//   command lines: a usage error or a complete set of options.
// The run script sets libFuzzer's memory limits, so an allocation that a
// declared size drives beyond what the data can hold is a finding too.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli_error.h"
#include "formats.h"
#include "frame.h"
#include "image_io.h"
#include "options.h"
#include "raw_io.h"
#include "uv_denoise_frame.h"
#include "y4m.h"

namespace {

constexpr int kMaxFrames = 8;
// Decoded images up to this many pixels are also written and read back.
constexpr uint64_t kMaxRoundTripPixels = 1 << 20;

[[noreturn]] void fail(const char* parser, const std::string& what) {
  std::fprintf(stderr, "%s: %s\n", parser, what.c_str());
  std::abort();
}

void check(bool ok, const char* parser, const std::string& what) {
  if (!ok) fail(parser, what);
}

// A read-only FILE* over the bytes (fmemopen takes no empty buffer).
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes)
      : bytes_(bytes.empty() ? std::string(1, '\0') : bytes) {
    file_ = fmemopen(bytes_.data(), bytes.empty() ? 0 : bytes_.size(), "rb");
    if (file_ == nullptr) {
      // glibc before 2.22 refuses size 0: an empty stream from /dev/null.
      file_ = std::fopen("/dev/null", "rb");
    }
    if (file_ == nullptr) std::abort();
  }
  ~MemoryFile() { std::fclose(file_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  FILE* get() const { return file_; }

 private:
  std::string bytes_;
  FILE* file_;
};

// What a writer puts in a FILE*, collected in memory.
class MemoryOutput {
 public:
  MemoryOutput() : file_(open_memstream(&buffer_, &size_)) {
    if (file_ == nullptr) std::abort();
  }
  ~MemoryOutput() {
    if (file_) std::fclose(file_);
    std::free(buffer_);
  }
  MemoryOutput(const MemoryOutput&) = delete;
  MemoryOutput& operator=(const MemoryOutput&) = delete;
  FILE* get() const { return file_; }
  std::string Take() {
    std::fclose(file_);
    file_ = nullptr;
    return std::string(buffer_, size_);
  }

 private:
  char* buffer_ = nullptr;
  size_t size_ = 0;
  FILE* file_;
};

// The frame's sample `index` of a plane, and the stream's at `at`: bytes,
// or 16-bit little-endian words of which the stream's carry their value
// `word_shift` bits up.
uint32_t FrameSample(const uvd::Frame& frame, const std::vector<uint8_t>& plane, size_t index) {
  return frame.sample_bytes() == 2 ? uvd::Word(plane.data(), index) : plane[index];
}
uint32_t StreamSample(const uint8_t* at, size_t index, size_t sample_bytes, int word_shift) {
  return sample_bytes == 2 ? uvd::Word(at, index) >> word_shift : at[index];
}

// The frame holds the stream's bytes at `at`: its luma, then its chroma as
// pairs or as a U plane and a V plane, each of the frame's own geometry and
// sample size.
void CheckFrameBytes(const char* parser, const uvd::Frame& frame, const std::string& stream,
                     size_t at, bool planar_chroma, int word_shift = 0) {
  const size_t s = frame.sample_bytes();
  const size_t luma = frame.luma_row_bytes() * frame.height;
  // The frame's own sampling (4:2:0, 4:2:2, 4:4:4 or none) sets its chroma.
  const size_t chroma = frame.chroma_row_bytes() * frame.chroma_rows();
  check(frame.y.size() == luma && frame.uv.size() == chroma, parser, "plane sizes");
  check(at + luma + chroma <= stream.size(), parser, "frame past the end of the stream");
  const auto* y = reinterpret_cast<const uint8_t*>(stream.data() + at);
  for (size_t i = 0; i < luma / s; ++i) {
    check(FrameSample(frame, frame.y, i) == StreamSample(y, i, s, word_shift), parser,
          "luma sample " + std::to_string(i));
  }
  const uint8_t* in = y + luma;
  const size_t samples = chroma / s;
  for (size_t i = 0; i < samples / 2; ++i) {
    const size_t u_at = planar_chroma ? i : 2 * i;
    const size_t v_at = planar_chroma ? samples / 2 + i : 2 * i + 1;
    check(FrameSample(frame, frame.uv, 2 * i) == StreamSample(in, u_at, s, word_shift) &&
              FrameSample(frame, frame.uv, 2 * i + 1) == StreamSample(in, v_at, s, word_shift),
          parser,
          std::string(planar_chroma ? "chroma not interleaved from the U and V planes"
                                    : "chroma pairs") +
              " at " + std::to_string(i));
  }
}

// ---- Y4M stream -----------------------------------------------------------

void FuzzY4mStream(const std::string& stream) {
  static const char* const kParser = "Y4M stream";
  MemoryFile file(stream);
  uvd::Y4mReader reader(file.get(), "fuzz.y4m");
  try {
    reader.ReadHeader();
  } catch (const uvd::CliError&) {
    return;
  }
  const uvd::Y4mHeader& header = reader.header();
  const size_t header_bytes = static_cast<size_t>(reader.header_bytes());
  check(header_bytes >= 1 && header_bytes <= stream.size() && stream[header_bytes - 1] == '\n' &&
            stream.find('\n') == header_bytes - 1,
        kParser, "header_bytes is not the first line");
  std::string error;
  const auto again =
      uvd::ParseY4mHeader(std::string_view(stream).substr(0, header_bytes - 1), &error);
  check(again && again->width == header.width && again->height == header.height &&
            again->tags == header.tags && again->colour_space == header.colour_space &&
            again->bits == header.bits,
        kParser, "ReadHeader and ParseY4mHeader disagree");
  check(header.width >= 1 && header.width <= UV_FRAME_MAX_DIMENSION && header.height >= 1 &&
            header.height <= UV_FRAME_MAX_DIMENSION,
        kParser, "header size out of range");

  MemoryOutput out;
  uvd::Y4mWriter writer(out.get(), "out.y4m", header);
  size_t at = header_bytes;
  int frames = 0;
  // Frames read before a bad one are written back all the same.
  try {
    uvd::Frame frame;
    std::string params;
    while (frames < kMaxFrames && reader.ReadFrame(&frame, &params)) {
      const size_t newline = stream.find('\n', at);
      check(newline != std::string::npos, kParser, "a frame without a FRAME line");
      check(stream.compare(at, newline - at, "FRAME" + params) == 0, kParser,
            "FRAME line parameters");
      check(frame.width == header.width && frame.height == header.height &&
                frame.sampling == header.sampling && frame.bits == header.bits,
            kParser, "frame size, sampling or depth is not the header's");
      CheckFrameBytes(kParser, frame, stream, newline + 1, true);
      at = newline + 1 + frame.y.size() + frame.uv.size();
      writer.WriteFrame(frame, params);
      ++frames;
    }
  } catch (const uvd::CliError&) {
  }
  if (frames == 0) return;  // a writer writes nothing before its first frame
  const std::string written = out.Take();
  const std::string expected =
      uvd::FormatY4mHeader(header) + stream.substr(header_bytes, at - header_bytes);
  check(written == expected, kParser, "frames written back differ from the stream");
}

// ---- Y4M header line ------------------------------------------------------

void FuzzY4mHeaderLine(const std::string& line) {
  static const char* const kParser = "Y4M header line";
  std::string error;
  const auto header = uvd::ParseY4mHeader(line, &error);
  if (!header) {
    check(!error.empty(), kParser, "refused without a reason");
    return;
  }
  check(header->width >= 1 && header->width <= UV_FRAME_MAX_DIMENSION && header->height >= 1 &&
            header->height <= UV_FRAME_MAX_DIMENSION,
        kParser, "size out of range");
  const std::string formatted = uvd::FormatY4mHeader(*header);
  check(!formatted.empty() && formatted.back() == '\n', kParser, "formatted line");
  std::string error2;
  const auto again =
      uvd::ParseY4mHeader(std::string_view(formatted).substr(0, formatted.size() - 1), &error2);
  check(again && again->width == header->width && again->height == header->height &&
            again->tags == header->tags && again->colour_space == header->colour_space &&
            again->bits == header->bits && again->sampling == header->sampling,
        kParser, "formatted header parses differently: " + error2);
}

// ---- --size and raw frames -----------------------------------------------

// "WxH" read plainly: the first x or X splits two runs of decimal digits,
// each 1 to UV_FRAME_MAX_DIMENSION.
std::optional<uvd::FrameSize> PlainSize(std::string_view text) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) return std::nullopt;
  uint64_t values[2];
  const std::string_view parts[2] = {text.substr(0, x), text.substr(x + 1)};
  for (int k = 0; k < 2; ++k) {
    if (parts[k].empty()) return std::nullopt;
    uint64_t v = 0;
    for (char c : parts[k]) {
      if (c < '0' || c > '9') return std::nullopt;
      v = v > UV_FRAME_MAX_DIMENSION ? v : v * 10 + static_cast<uint64_t>(c - '0');
    }
    if (v == 0 || v > UV_FRAME_MAX_DIMENSION) return std::nullopt;
    values[k] = v;
  }
  return uvd::FrameSize{static_cast<uint32_t>(values[0]), static_cast<uint32_t>(values[1])};
}

void FuzzSizeAndRaw(const std::string& input) {
  static const char* const kParser = "--size";
  const size_t newline = input.find('\n');
  const std::string text = input.substr(0, newline);
  std::string error;
  const auto size = uvd::ParseSize(text, &error);
  const auto plain = PlainSize(text);
  check(size.has_value() == plain.has_value(), kParser,
        "ParseSize says " + std::string(size ? "yes" : "no") + " to '" + text + "'");
  if (!size) check(!error.empty(), kParser, "refused without a reason");
  if (size) {
    check(size->width == plain->width && size->height == plain->height, kParser,
          "ParseSize read other numbers from '" + text + "'");
  }

  // The command line takes the same values, either way of giving them.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--size", text, "in.nv12", "out.nv12"},
        std::vector<std::string>{"--size=" + text, "in.nv21", "out.y4m"}}) {
    const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine(args);
    if (size) {
      check(parsed.action == uvd::ParsedCommandLine::Action::kRun && parsed.options.have_size &&
                parsed.options.width == size->width && parsed.options.height == size->height,
            kParser, "the command line did not take '" + text + "'");
    } else {
      check(parsed.action == uvd::ParsedCommandLine::Action::kError &&
                parsed.exit_code == uvd::kExitUsage,
            kParser, "the command line took '" + text + "'");
    }
  }
  if (!size || newline == std::string::npos) return;

  // Raw frames of that size from the rest of the input, in a format the
  // size text's length picks.
  static const char* const kRaw = "raw frames";
  static constexpr uvd::Format kRawFormats[] = {uvd::Format::kNv12, uvd::Format::kNv21,
                                                uvd::Format::kP010, uvd::Format::kI010,
                                                uvd::Format::kI210, uvd::Format::kI416};
  const uvd::Format format = kRawFormats[text.size() % std::size(kRawFormats)];
  const uvd::RawLayout layout = uvd::RawLayoutOf(format);
  const std::string raw = input.substr(newline + 1);
  std::string count_error;
  const auto count =
      uvd::RawFrameCount(raw.size(), *size, &count_error, layout.sampling, layout.bits);
  const uint64_t frame_bytes =
      uvd::FrameBytes(size->width, size->height, layout.sampling, layout.bits);
  check(count.has_value() == (!raw.empty() && raw.size() % frame_bytes == 0), kRaw,
        "RawFrameCount");
  if (count) check(*count == raw.size() / frame_bytes, kRaw, "RawFrameCount's count");
  MemoryFile file(raw);
  const auto order = layout.v_first ? uvd::ChromaOrder::kVU : uvd::ChromaOrder::kUV;
  uvd::RawReader reader(file.get(), "fuzz.raw", *size, format);
  const int word_shift = layout.high_end ? static_cast<int>(16 - layout.bits) : 0;
  uint64_t frames = 0;
  try {
    uvd::Frame frame;
    while (frames < kMaxFrames && reader.Read(&frame)) {
      check(frame.width == size->width && frame.height == size->height && frame.order == order &&
                frame.bits == layout.bits && frame.sampling == layout.sampling,
            kRaw, "frame size, order or depth");
      CheckFrameBytes(kRaw, frame, raw, frames * frame_bytes, layout.planar, word_shift);
      ++frames;
    }
  } catch (const uvd::CliError&) {
    check(!count || frames >= *count, kRaw, "a whole file refused");
    return;
  }
  check(!count || frames == std::min<uint64_t>(*count, kMaxFrames), kRaw, "frames read");
}

// ---- PNG and JPEG ---------------------------------------------------------

void CheckImage(const char* parser, const uvd::RgbImage& image) {
  check(image.width >= 1 && image.width <= UV_FRAME_MAX_DIMENSION && image.height >= 1 &&
            image.height <= UV_FRAME_MAX_DIMENSION,
        parser, "decoded size out of range");
  check(image.rgb.size() ==
            static_cast<size_t>(image.width) * image.height * 3 * uvd::SampleBytes(image.bits),
        parser, "pixels do not match the size");
}

// A PNG decodes at 8 bits, and at 16 where the file holds 16, the 8-bit
// samples being the high bytes of the 16-bit ones; each written back
// decodes to the same pixels (and alpha) at the same depth.
void FuzzPng(const std::vector<uint8_t>& data) {
  static const char* const kParser = "PNG";
  uvd::RgbImage image;
  try {
    image = uvd::DecodePng(data, "fuzz.png");
  } catch (const uvd::CliError&) {
    return;
  }
  CheckImage(kParser, image);
  check(image.bits == 8, kParser, "an 8-bit decode of another depth");
  const uvd::Still deep = uvd::DecodePngStill(data, "fuzz.png", true);
  CheckImage(kParser, deep.image);
  check(deep.image.bits == (deep.sixteen_bit ? 16u : 8u), kParser, "a 16-bit decode's depth");
  check(deep.image.width == image.width && deep.image.height == image.height, kParser,
        "the decodes' sizes differ");
  const size_t step = uvd::SampleBytes(deep.image.bits);
  for (size_t i = 0; i < image.rgb.size(); ++i) {
    check(deep.image.rgb[i * step + step - 1] == image.rgb[i], kParser,
          "an 8-bit sample is not the high byte of the 16-bit one at " + std::to_string(i));
  }
  if (static_cast<uint64_t>(image.width) * image.height > kMaxRoundTripPixels) return;
  MemoryOutput out;
  uvd::WritePng(out.get(), "out.png", image);
  const std::string written = out.Take();
  const uvd::RgbImage again =
      uvd::DecodePng(std::vector<uint8_t>(written.begin(), written.end()), "out.png");
  check(again.width == image.width && again.height == image.height && again.rgb == image.rgb,
        kParser, "a written PNG decodes to other pixels");
  uvd::Still pixels_only = deep;  // metadata that libpng may refuse to write is not the point
  pixels_only.metadata = uvd::StillMetadata();
  MemoryOutput deep_out;
  uvd::WritePngStill(deep_out.get(), "out.png", pixels_only);
  const std::string deep_written = deep_out.Take();
  const uvd::Still deep_again = uvd::DecodePngStill(
      std::vector<uint8_t>(deep_written.begin(), deep_written.end()), "out.png", true);
  check(deep_again.image.bits == deep.image.bits && deep_again.image.rgb == deep.image.rgb &&
            deep_again.alpha == deep.alpha && deep_again.grey == deep.grey,
        kParser, "a written 16-bit PNG decodes to other pixels");
}

void FuzzJpeg(const std::vector<uint8_t>& data) {
  uvd::RgbImage image;
  try {
    image = uvd::DecodeJpeg(data, "fuzz.jpg");
  } catch (const uvd::CliError&) {
    return;
  }
  CheckImage("JPEG", image);
}

// ---- command lines --------------------------------------------------------

void FuzzCommandLine(const std::string& input) {
  static const char* const kParser = "command line";
  std::vector<std::string> args;
  size_t start = 0;
  while (start <= input.size() && args.size() < 16) {
    const size_t end = input.find('\0', start);
    args.push_back(input.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const uvd::ParsedCommandLine parsed = uvd::ParseCommandLine(args);
  using Action = uvd::ParsedCommandLine::Action;
  switch (parsed.action) {
    case Action::kError:
      check(parsed.exit_code == uvd::kExitUsage && !parsed.message.empty(), kParser,
            "an error without the usage exit code or a message");
      break;
    case Action::kRun:
      // --output-dir: every INPUT gets a run of its own, which must be one
      // the parser would have taken.
      if (!parsed.options.output_dir.empty()) {
        check(!parsed.options.batch_inputs.empty(), kParser, "an --output-dir run without INPUTs");
        for (const std::string& input : parsed.options.batch_inputs) {
          uvd::Options one;
          std::string error;
          check(uvd::OptionsForBatchInput(parsed.options, input, &one, &error) &&
                    !one.output.empty() && one.output_format != uvd::Format::kNone,
                kParser, "an --output-dir INPUT without its output: " + error);
        }
        break;
      }
      // An input whose name says no format is told by its bytes at run
      // time, except raw frames, which need their format.
      check(!parsed.options.input.empty() && !parsed.options.output.empty() &&
                (parsed.options.input_format != uvd::Format::kNone || !parsed.options.have_size) &&
                parsed.options.output_format != uvd::Format::kNone,
            kParser, "a run without both files and formats");
      check(!parsed.options.have_size ||
                (parsed.options.width >= 1 && parsed.options.width <= UV_FRAME_MAX_DIMENSION &&
                 parsed.options.height >= 1 && parsed.options.height <= UV_FRAME_MAX_DIMENSION),
            kParser, "a size out of range");
      check(static_cast<int>(parsed.options.filter) < uv_frame_filter_count(), kParser,
            "an unknown filter");
      check(parsed.options.threads >= 0 && parsed.options.threads <= UV_FRAME_MAX_THREADS, kParser,
            "a thread count out of range");
      check(parsed.options.jpeg_quality >= 1 && parsed.options.jpeg_quality <= 100, kParser,
            "a JPEG quality out of range");
      break;
    default:
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return -1;
  const std::string rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      FuzzY4mStream(rest);
      break;
    case 1:
      FuzzY4mHeaderLine(rest);
      break;
    case 2:
      FuzzSizeAndRaw(rest);
      break;
    case 3:
      FuzzPng(std::vector<uint8_t>(data + 1, data + size));
      break;
    case 4:
      FuzzJpeg(std::vector<uint8_t>(data + 1, data + size));
      break;
    default:
      FuzzCommandLine(rest);
      break;
  }
  return 0;
}
