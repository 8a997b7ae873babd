#include "sources.h"

#include "atomic_file.h"
#include "cli_error.h"
#include "frame_pattern.h"
#include "image_io.h"
#include "io_util.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

constexpr int kJpegQuality = 95;

class StillSource : public FrameSource {
 public:
  StillSource(const std::string& path, Format format, bool full_range) {
    const RgbImage image = format == Format::kPng ? ReadPngFile(path) : ReadJpegFile(path);
    frame_ = RgbToFrame(image, full_range);
    name_ = path == "-" ? "standard input" : path;
    width_ = frame_.width;
    height_ = frame_.height;
    total_frames_ = 1;
  }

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
};

class RawSource : public FrameSource {
 public:
  RawSource(const std::string& path, Format format, const FrameSize& size)
      : file_(path),
        reader_(file_.get(), file_.name(), size,
                format == Format::kNv21 ? ChromaOrder::kVU : ChromaOrder::kUV) {
    name_ = file_.name();
    width_ = size.width;
    height_ = size.height;
    // A size that is not a whole number of frames is a stream cut short:
    // the reader keeps the whole frames and names the one cut.
    if (file_.size() == 0) FailFile(name_, "is empty");
    if (file_.size() > 0) {
      total_frames_ = static_cast<uint64_t>(file_.size()) / FrameBytes(size.width, size.height);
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
  explicit Y4mSource(const std::string& path) : file_(path), reader_(file_.get(), file_.name()) {
    name_ = file_.name();
    reader_.ReadHeader();
    width_ = reader_.header().width;
    height_ = reader_.header().height;
    if (file_.size() >= 0) {
      // "FRAME\n" and the planes per frame; FRAME parameters make it a
      // slight overestimate of the frame size, so this rounds down.
      const uint64_t per_frame = FrameBytes(width_, height_) + 6;
      const uint64_t body = static_cast<uint64_t>(file_.size()) - reader_.header_bytes();
      total_frames_ = body / per_frame;
    }
  }

  bool Next(Frame* frame, std::string* params) override { return reader_.ReadFrame(frame, params); }
  const Y4mHeader* y4m_header() const override { return &reader_.header(); }

 private:
  InputFile file_;
  Y4mReader reader_;
};

class StillSink : public FrameSink {
 public:
  StillSink(const std::string& path, Format format, bool full_range, bool force)
      : out_(path, force), format_(format), full_range_(full_range) {}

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
    const RgbImage image = FrameToRgb(frame_, full_range_);
    if (format_ == Format::kPng) {
      WritePng(out_.get(), out_.name(), image);
    } else {
      WriteJpeg(out_.get(), out_.name(), image, kJpegQuality);
    }
    out_.Commit();
  }
  std::string WrittenTo() const override { return out_.name(); }

 private:
  AtomicFile out_;
  Format format_;
  bool full_range_;
  Frame frame_;
  bool have_frame_ = false;
};

class RawSink : public FrameSink {
 public:
  RawSink(const std::string& path, Format format, bool force)
      : out_(path, force), order_(format == Format::kNv21 ? ChromaOrder::kVU : ChromaOrder::kUV) {}

  void Write(const Frame& frame, const std::string&) override {
    WriteRawFrame(out_.get(), out_.name(), frame, order_);
  }
  void Finish() override { out_.Commit(); }
  std::string WrittenTo() const override { return out_.name(); }

 private:
  AtomicFile out_;
  ChromaOrder order_;
};

class Y4mSink : public FrameSink {
 public:
  Y4mSink(const std::string& path, Y4mHeader header, bool force)
      : out_(path, force), writer_(out_.get(), out_.name(), std::move(header)) {}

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
// next frame is read.
class SequenceSink : public FrameSink {
 public:
  SequenceSink(FramePattern pattern, Format format, bool full_range, bool force)
      : pattern_(std::move(pattern)), format_(format), full_range_(full_range), force_(force) {}

  // Each picture is written as a still output of its own.
  void Write(const Frame& frame, const std::string& params) override {
    StillSink picture(FrameFileName(pattern_, written_ + 1), format_, full_range_, force_);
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
  bool full_range_;
  bool force_;
  uint64_t written_ = 0;
};

}  // namespace

std::unique_ptr<FrameSource> OpenSource(const std::string& path, Format format,
                                        const FrameSize& raw_size, bool full_range) {
  switch (format) {
    case Format::kPng:
    case Format::kJpeg:
      return std::make_unique<StillSource>(path, format, full_range);
    case Format::kNv12:
    case Format::kNv21:
      return std::make_unique<RawSource>(path, format, raw_size);
    case Format::kY4m:
      return std::make_unique<Y4mSource>(path);
    case Format::kNone:
      break;
  }
  throw CliError(path + ": unknown input format", kExitUsage);
}

std::unique_ptr<FrameSink> OpenSink(const std::string& path, Format format,
                                    const FrameSource& source, bool full_range, bool force) {
  switch (format) {
    case Format::kPng:
    case Format::kJpeg:
      if (path.find('%') != std::string::npos) {
        std::string error;
        auto pattern = ParseFramePattern(path, &error);
        if (!pattern) throw CliError("'" + path + "': " + error, kExitUsage);
        return std::make_unique<SequenceSink>(std::move(*pattern), format, full_range, force);
      }
      return std::make_unique<StillSink>(path, format, full_range, force);
    case Format::kNv12:
    case Format::kNv21:
      return std::make_unique<RawSink>(path, format, force);
    case Format::kY4m: {
      const Y4mHeader* header = source.y4m_header();
      return std::make_unique<Y4mSink>(
          path, header ? *header : MakeY4mHeader(source.width(), source.height()), force);
    }
    case Format::kNone:
      break;
  }
  throw CliError(path + ": unknown output format", kExitUsage);
}

}  // namespace uvd
