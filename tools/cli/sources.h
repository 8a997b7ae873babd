// Frame sources and sinks for every format, so a run reads and writes
// frames one at a time whatever the files are: a still is a stream of one
// frame.
#ifndef UVD_CLI_SOURCES_H_
#define UVD_CLI_SOURCES_H_

#include <cstdint>
#include <memory>
#include <string>

#include "formats.h"
#include "frame.h"
#include "raw_io.h"
#include "y4m.h"

namespace uvd {

class FrameSource {
 public:
  virtual ~FrameSource() = default;
  // Reads the next frame and its Y4M FRAME parameters (empty for other
  // formats). Returns false at the end; throws CliError on bad data.
  virtual bool Next(Frame* frame, std::string* params) = 0;

  uint32_t width() const { return width_; }
  uint32_t height() const { return height_; }
  const std::string& name() const { return name_; }
  // Frames in the input when known beforehand (raw and Y4M files; an
  // estimate for Y4M), else 0.
  uint64_t total_frames() const { return total_frames_; }
  // The stream header of a Y4M input, else null.
  virtual const Y4mHeader* y4m_header() const { return nullptr; }

 protected:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::string name_;
  uint64_t total_frames_ = 0;
};

// Opens an input (path or "-") of the given format; raw formats need the
// size. Stills are decoded here, Y4M headers read here. Throws CliError.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, Format format,
                                        const FrameSize& raw_size, bool full_range);

class FrameSink {
 public:
  virtual ~FrameSink() = default;
  // Takes one frame; throws CliError (a still takes only one).
  virtual void Write(const Frame& frame, const std::string& params) = 0;
  // Completes the output (renames a file into place). Until then a failed
  // run leaves no file behind (but for the pictures of a sequence already
  // written, and what a stream already took).
  virtual void Finish() = 0;
  // What holds the frames written, for messages: the file's name,
  // "standard output", or the first and last picture of a sequence.
  virtual std::string WrittenTo() const = 0;
};

// Opens an output (path or "-") of the given format for frames of the
// source's size; a Y4M output copies a Y4M source's header. A PNG or JPEG
// name with a frame number pattern (frame_pattern.h) writes one picture
// per frame, numbered from 1. `force` replaces read-only files. Throws
// CliError.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, Format format,
                                    const FrameSource& source, bool full_range, bool force = false);

}  // namespace uvd

#endif  // UVD_CLI_SOURCES_H_
