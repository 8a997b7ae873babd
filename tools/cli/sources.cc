#include "sources.h"

#include "atomic_file.h"
#include "cli_error.h"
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
    if (file_.size() >= 0) {
      std::string error;
      const auto frames = RawFrameCount(static_cast<uint64_t>(file_.size()), size, &error);
      if (!frames) FailFile(name_, error);
      total_frames_ = *frames;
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
  StillSink(const std::string& path, Format format, bool full_range)
      : out_(path), format_(format), full_range_(full_range) {}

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

 private:
  AtomicFile out_;
  Format format_;
  bool full_range_;
  Frame frame_;
  bool have_frame_ = false;
};

class RawSink : public FrameSink {
 public:
  RawSink(const std::string& path, Format format)
      : out_(path), order_(format == Format::kNv21 ? ChromaOrder::kVU : ChromaOrder::kUV) {}

  void Write(const Frame& frame, const std::string&) override {
    WriteRawFrame(out_.get(), out_.name(), frame, order_);
  }
  void Finish() override { out_.Commit(); }

 private:
  AtomicFile out_;
  ChromaOrder order_;
};

class Y4mSink : public FrameSink {
 public:
  Y4mSink(const std::string& path, Y4mHeader header)
      : out_(path), writer_(out_.get(), out_.name(), std::move(header)) {}

  void Write(const Frame& frame, const std::string& params) override {
    writer_.WriteFrame(frame, params);
  }
  void Finish() override { out_.Commit(); }

 private:
  AtomicFile out_;
  Y4mWriter writer_;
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
                                    const FrameSource& source, bool full_range) {
  switch (format) {
    case Format::kPng:
    case Format::kJpeg:
      return std::make_unique<StillSink>(path, format, full_range);
    case Format::kNv12:
    case Format::kNv21:
      return std::make_unique<RawSink>(path, format);
    case Format::kY4m: {
      const Y4mHeader* header = source.y4m_header();
      return std::make_unique<Y4mSink>(
          path, header ? *header : MakeY4mHeader(source.width(), source.height()));
    }
    case Format::kNone:
      break;
  }
  throw CliError(path + ": unknown output format", kExitUsage);
}

}  // namespace uvd
