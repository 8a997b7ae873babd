// SPDX-License-Identifier: BSD-3-Clause
#include "sources.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>

#include "atomic_file.h"
#include "cli_error.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "io_util.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

// The sampling a still goes through the filters at: a JPEG's own when its
// colour is YCbCr subsampled 4:2:2 or 4:2:0 (luma factors 2 x 1 or 2 x 2,
// chroma 1 x 1), else 4:4:4 (PNG, RGB or unsubsampled JPEG), so that the
// colours of an RGB picture come back within rounding.
ChromaSampling StillSampling(const Still& still) {
  const std::vector<uint8_t>& f = still.jpeg_sampling;  // Y, Cb, Cr: horizontal, vertical
  if (f.size() != 6 || f[2] != 1 || f[3] != 1 || f[4] != 1 || f[5] != 1) {
    return ChromaSampling::k444;
  }
  if (f[0] == 2 && f[1] == 2) return ChromaSampling::k420;
  if (f[0] == 2 && f[1] == 1) return ChromaSampling::k422;
  return ChromaSampling::k444;
}

// Numbers a sequence input may start at, in the order they are tried: 1,
// and else the first of 0, 2, 3 and 4 that exists.
constexpr uint64_t kSequenceStarts[] = {1, 0, 2, 3, 4};

class StillSource : public FrameSource {
 public:
  StillSource(const std::string& path, Format format, std::optional<bool> full_range,
              std::optional<ChromaSampling> sampling) {
    auto still = std::make_shared<Still>();
    {
      const std::vector<uint8_t> data = ReadWholeFile(path, &name_);
      *still =
          format == Format::kPng ? DecodePngStill(data, name_, true) : DecodeJpegStill(data, name_);
    }
    full_range_ = full_range.value_or(true);
    sampling_ = sampling.value_or(StillSampling(*still));
    // A monochrome conversion has no chroma to make: grey at 4:4:4.
    if (sampling_ == ChromaSampling::kMono) sampling_ = ChromaSampling::k444;
    frame_ = still->image.bits > kByteBits ? Rgb16ToFrame(still->image, full_range_, sampling_)
                                           : RgbToFrame(still->image, full_range_, sampling_);
    bits_ = frame_.bits;
    still->image = RgbImage();
    extras_ = std::move(still);
    width_ = frame_.width;
    height_ = frame_.height;
    total_frames_ = 1;
    if (path != "-") files_ = {path};
  }

  std::shared_ptr<const Still> still_extras() const override { return extras_; }

  bool Next(Frame* frame, std::string* params) override {
    if (done_) return false;
    done_ = true;
    *frame = std::move(frame_);
    params->clear();
    return true;
  }

 private:
  Frame frame_;
  bool done_ = false;
  std::shared_ptr<const Still> extras_;
};

bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// The pictures of a sequence input, each read as a still when its turn
// comes; every one must have the first one's size.
class SequenceSource : public FrameSource {
 public:
  SequenceSource(const std::string& path, Format format, std::optional<bool> full_range,
                 std::optional<ChromaSampling> sampling)
      : format_(format), full_range_given_(full_range), sampling_given_(sampling) {
    name_ = path;
    std::string error;
    auto pattern = ParseFramePattern(path, &error);
    if (!pattern) throw CliError("'" + path + "': " + error, kExitUsage);
    const auto* start =
        std::find_if(std::begin(kSequenceStarts), std::end(kSequenceStarts),
                     [&](uint64_t n) { return FileExists(FrameFileName(*pattern, n)); });
    if (start == std::end(kSequenceStarts)) {
      FailFile(path, "no picture of the sequence exists (" + FrameFileName(*pattern, 1) +
                         ", or numbered 0, 2, 3 or 4)");
    }
    const uint64_t first = *start;
    for (uint64_t n = first; FileExists(FrameFileName(*pattern, n)); ++n) {
      files_.push_back(FrameFileName(*pattern, n));
    }
    total_frames_ = files_.size();
    current_ =
        std::make_unique<StillSource>(files_[0], format_, full_range_given_, sampling_given_);
    width_ = current_->width();
    height_ = current_->height();
    full_range_ = current_->full_range();
    sampling_ = current_->sampling();
    bits_ = current_->bits();
  }

  bool Next(Frame* frame, std::string* params) override {
    if (next_ == files_.size()) return false;
    if (next_ > 0) {
      current_ =
          std::make_unique<StillSource>(files_[next_], format_, full_range_given_, sampling_given_);
      if (current_->width() != width_ || current_->height() != height_) {
        FailFile(files_[next_], "is " + std::to_string(current_->width()) + "x" +
                                    std::to_string(current_->height()) +
                                    ", the sequence's first picture " + std::to_string(width_) +
                                    "x" + std::to_string(height_));
      }
    }
    ++next_;
    return current_->Next(frame, params);
  }

  std::shared_ptr<const Still> still_extras() const override { return current_->still_extras(); }
  bool is_sequence() const override { return true; }

 private:
  Format format_;
  std::optional<bool> full_range_given_;
  std::optional<ChromaSampling> sampling_given_;
  std::unique_ptr<StillSource> current_;
  size_t next_ = 0;
};

class RawSource : public FrameSource {
 public:
  RawSource(const std::string& path, Format format, const FrameSize& size, bool full_range)
      : file_(path), reader_(file_.get(), file_.name(), size, format) {
    sampling_ = RawLayoutOf(format).sampling;
    bits_ = RawLayoutOf(format).bits;
    name_ = file_.name();
    if (path != "-") files_ = {path};
    full_range_ = full_range;
    width_ = size.width;
    height_ = size.height;
    // A size that is not a whole number of frames is a stream cut short:
    // the reader keeps the whole frames and names the one cut.
    if (file_.size() == 0) FailFile(name_, "is empty");
    if (file_.size() > 0) {
      total_frames_ = static_cast<uint64_t>(file_.size()) /
                      FrameBytes(size.width, size.height, sampling_, RawLayoutOf(format).bits);
    }
  }

  bool Next(Frame* frame, std::string* params) override {
    params->clear();
    return reader_.Read(frame);
  }

 private:
  InputFile file_;
  RawReader reader_;
};

class Y4mSource : public FrameSource {
 public:
  Y4mSource(const std::string& path, std::optional<bool> full_range)
      : file_(path), reader_(file_.get(), file_.name()) {
    name_ = file_.name();
    if (path != "-") files_ = {path};
    reader_.ReadHeader();
    header_ = reader_.header();
    // The command line overrides the stream's tag and then says so in the
    // header a Y4M output copies.
    if (full_range) SetY4mColourRange(&header_, *full_range);
    full_range_ = header_.full_range.value_or(false);
    sampling_ = header_.sampling;
    bits_ = header_.bits;
    width_ = header_.width;
    height_ = header_.height;
    if (file_.size() >= 0) {
      // "FRAME\n" and the planes per frame; FRAME parameters make it a
      // slight overestimate of the frame size, so this rounds down.
      const uint64_t per_frame = FrameBytes(width_, height_, sampling_, header_.bits) + 6;
      const uint64_t body = static_cast<uint64_t>(file_.size()) - reader_.header_bytes();
      total_frames_ = body / per_frame;
    }
  }

  bool Next(Frame* frame, std::string* params) override { return reader_.ReadFrame(frame, params); }
  const Y4mHeader* y4m_header() const override { return &header_; }

 private:
  InputFile file_;
  Y4mReader reader_;
  Y4mHeader header_;
};

// Grey of a grey still from the frame's luma (at the image's depth), which
// the filters leave as it is (a grey picture's chroma is neutral): full
// range as it is, limited range stretched to full. R, G and B all get it.
void SetGreyFromLuma(const Frame& frame, bool full_range, RgbImage* image) {
  const size_t pixels = static_cast<size_t>(frame.width) * frame.height;
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t grey = GreyOfLuma(frame, i, full_range);
    for (size_t c = 0; c < 3; ++c) {
      if (frame.bits > kByteBits) {
        SetWord(image->rgb.data(), 3 * i + c, grey);
      } else {
        image->rgb[3 * i + c] = static_cast<uint8_t>(grey);
      }
    }
  }
}

// An alpha plane of one depth brought to another (8 or 16 bits): 16-bit
// alpha is its 8 bits repeated (v * 257), and rounds back to them.
std::vector<uint8_t> AlphaAtDepth(const std::vector<uint8_t>& alpha, size_t pixels, uint32_t bits) {
  if (alpha.empty() || alpha.size() == pixels * SampleBytes(bits)) return alpha;
  std::vector<uint8_t> out(pixels * SampleBytes(bits));
  for (size_t i = 0; i < pixels; ++i) {
    if (bits > kByteBits) {
      SetWord(out.data(), i, alpha[i] * 257u);
    } else {
      out[i] = static_cast<uint8_t>((Word(alpha.data(), i) * 255u + 32767u) / 65535u);
    }
  }
  return out;
}

// The depth of the image a still output writes for frames of `bits`: 16
// for a PNG of frames deeper than 8 bits, else 8.
uint32_t StillBits(Format format, uint32_t bits) {
  return format == Format::kPng && bits > kByteBits ? kMaxSampleBits : kByteBits;
}

class StillSink : public FrameSink {
 public:
  StillSink(const std::string& path, Format format, bool full_range,
            std::shared_ptr<const Still> extras, const OutputRules& rules, int jpeg_quality)
      : out_(path, rules),
        format_(format),
        full_range_(full_range),
        extras_(std::move(extras)),
        jpeg_quality_(jpeg_quality) {}

  void Write(const Frame& frame, const std::string&) override {
    if (have_frame_) {
      FailFile(out_.name(), std::string("a ") + (format_ == Format::kPng ? "PNG" : "JPEG") +
                                " holds one frame and the input has more; use --frames 1");
    }
    frame_ = frame;
    have_frame_ = true;
  }

  void Finish() override {
    if (!have_frame_) FailFile(out_.name(), "no frame to write");
    Still still;
    const uint32_t bits = StillBits(format_, frame_.bits);
    SetBitDepth(&frame_, bits);
    if (extras_) {
      still.alpha =
          AlphaAtDepth(extras_->alpha, static_cast<size_t>(frame_.width) * frame_.height, bits);
      still.grey = extras_->grey;
      still.metadata = extras_->metadata;
      still.jpeg_sampling = extras_->jpeg_sampling;
    }
    still.image =
        bits > kByteBits ? FrameToRgb16(frame_, full_range_) : FrameToRgb(frame_, full_range_);
    if (still.grey) SetGreyFromLuma(frame_, full_range_, &still.image);
    if (format_ == Format::kPng) {
      WritePngStill(out_.get(), out_.name(), still);
    } else {
      WriteJpegStill(out_.get(), out_.name(), still, jpeg_quality_);
    }
    out_.Commit();
  }
  std::string WrittenTo() const override { return out_.name(); }

 private:
  AtomicFile out_;
  Format format_;
  bool full_range_;
  std::shared_ptr<const Still> extras_;
  int jpeg_quality_;
  Frame frame_;
  bool have_frame_ = false;
};

class RawSink : public FrameSink {
 public:
  RawSink(const std::string& path, Format format, const OutputRules& rules)
      : out_(path, rules), format_(format) {}

  void Write(const Frame& frame, const std::string&) override {
    WriteRawFrame(out_.get(), out_.name(), frame, format_);
  }
  void Finish() override { out_.Commit(); }
  std::string WrittenTo() const override { return out_.name(); }

 private:
  AtomicFile out_;
  Format format_;
};

class Y4mSink : public FrameSink {
 public:
  Y4mSink(const std::string& path, Y4mHeader header, const OutputRules& rules)
      : out_(path, rules), writer_(out_.get(), out_.name(), std::move(header)) {}

  void Write(const Frame& frame, const std::string& params) override {
    writer_.WriteFrame(frame, params);
  }
  void Finish() override { out_.Commit(); }
  std::string WrittenTo() const override { return out_.name(); }

 private:
  AtomicFile out_;
  Y4mWriter writer_;
};

// One picture per frame; each is complete (renamed into place) before the
// next frame is read. A still source's extras (alpha, metadata) are those of
// the picture the frame came from.
class SequenceSink : public FrameSink {
 public:
  SequenceSink(FramePattern pattern, Format format, const FrameSource& source,
               const OutputRules& rules, int jpeg_quality)
      : pattern_(std::move(pattern)),
        format_(format),
        source_(source),
        rules_(rules),
        jpeg_quality_(jpeg_quality) {}

  // Each picture is written as a still output of its own.
  void Write(const Frame& frame, const std::string& params) override {
    StillSink picture(FrameFileName(pattern_, written_ + 1), format_, source_.full_range(),
                      source_.still_extras(), rules_, jpeg_quality_);
    picture.Write(frame, params);
    picture.Finish();
    ++written_;
  }
  void Finish() override {
    if (written_ == 0) FailFile(FrameFileName(pattern_, 1), "no frame to write");
  }
  std::string WrittenTo() const override {
    if (written_ <= 1) return FrameFileName(pattern_, 1);
    return FrameFileName(pattern_, 1) + " to " + FrameFileName(pattern_, written_);
  }

 private:
  FramePattern pattern_;
  Format format_;
  const FrameSource& source_;
  OutputRules rules_;
  int jpeg_quality_;
  uint64_t written_ = 0;
};

// Bits per sample an output of the format holds for frames of the source:
// a raw format's own; a Y4M output's header's (the source's depth); 16 for
// a PNG of frames deeper than 8 bits; 8 for a JPEG.
uint32_t OutputBits(Format format, const FrameSource& source) {
  if (IsRaw(format)) return RawLayoutOf(format).bits;
  if (format == Format::kY4m) {
    const Y4mHeader* y4m = source.y4m_header();
    return y4m ? y4m->bits
               : MakeY4mHeader(source.width(), source.height(), source.sampling(), source.bits())
                     .bits;
  }
  return StillBits(format, source.bits());
}

}  // namespace

Format FormatFromContent(const std::string& path) {
  if (path == "-") {
    const int c = std::getc(stdin);
    if (c == EOF) return Format::kNone;
    std::ungetc(c, stdin);
    return FormatFromFirstByte(static_cast<uint8_t>(c));
  }
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return Format::kNone;
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) return Format::kNone;
  uint8_t bytes[kFormatSignatureBytes];
  const size_t got = std::fread(bytes, 1, sizeof bytes, file);
  std::fclose(file);
  return FormatFromBytes(bytes, got);
}

std::unique_ptr<FrameSource> OpenSource(const std::string& path, Format format,
                                        const FrameSize& raw_size, std::optional<bool> full_range,
                                        std::optional<ChromaSampling> still_sampling) {
  if (IsRaw(format)) {
    return std::make_unique<RawSource>(path, format, raw_size, full_range.value_or(false));
  }
  switch (format) {
    case Format::kPng:
    case Format::kJpeg:
      if (path != "-" && NamesFrameSequence(path)) {
        return std::make_unique<SequenceSource>(path, format, full_range, still_sampling);
      }
      return std::make_unique<StillSource>(path, format, full_range, still_sampling);
    case Format::kY4m:
      return std::make_unique<Y4mSource>(path, full_range);
    default:
      break;
  }
  throw CliError(path + ": unknown input format", kExitUsage);
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, Format format,
                                    const FrameSource& source, const OutputRules& rules,
                                    int jpeg_quality) {
  const std::shared_ptr<const Still> extras = source.still_extras();
  const uint32_t out_bits = OutputBits(format, source);
  if (source.bits() > out_bits) {
    Warn("the " + std::to_string(source.bits()) + "-bit samples of " + source.name() +
         " are written at " + std::to_string(out_bits) + " bits: a " + FormatName(format) +
         " output holds " + std::to_string(out_bits));
  }
  if (extras && !extras->alpha.empty() && format != Format::kPng) {
    Warn("the alpha channel of " + source.name() + " is dropped: a " + FormatName(format) +
         " output has none");
  }
  if (IsRaw(format)) return std::make_unique<RawSink>(path, format, rules);
  switch (format) {
    case Format::kPng:
    case Format::kJpeg:
      if (path.find('%') != std::string::npos) {
        std::string error;
        auto pattern = ParseFramePattern(path, &error);
        if (!pattern) throw CliError("'" + path + "': " + error, kExitUsage);
        return std::make_unique<SequenceSink>(std::move(*pattern), format, source, rules,
                                              jpeg_quality);
      }
      return std::make_unique<StillSink>(path, format, source.full_range(), extras, rules,
                                         jpeg_quality);
    case Format::kY4m: {
      const Y4mHeader* y4m = source.y4m_header();
      if (y4m) return std::make_unique<Y4mSink>(path, *y4m, rules);
      Y4mHeader header =
          MakeY4mHeader(source.width(), source.height(), source.sampling(), source.bits());
      SetY4mColourRange(&header, source.full_range());
      return std::make_unique<Y4mSink>(path, std::move(header), rules);
    }
    default:
      break;
  }
  throw CliError(path + ": unknown output format", kExitUsage);
}

}  // namespace uvd
