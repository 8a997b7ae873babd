// SPDX-License-Identifier: BSD-3-Clause
// Frame sources and sinks for every format, so a run reads and writes
// frames one at a time whatever the files are: a still is a stream of one
// frame.
#ifndef UVD_CLI_SOURCES_H_
#define UVD_CLI_SOURCES_H_

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "atomic_file.h"
#include "formats.h"
#include "frame.h"
#include "image_io.h"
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
  // The stream header of a Y4M input, else null. Its XCOLORRANGE tag is
  // the range of the frames whenever the input stated one or the command
  // line did.
  virtual const Y4mHeader* y4m_header() const { return nullptr; }
  // Whether the frames are full-range (JPEG) YUV rather than limited
  // (video) range.
  bool full_range() const { return full_range_; }
  // The chroma sampling of the frames (of the first, for a sequence of
  // pictures): a raw format's or a Y4M header's; 4:4:4 for a PNG and for a
  // JPEG that is not subsampled (or not YCbCr), a JPEG's own 4:2:2 or 4:2:0
  // otherwise, so a still goes through the filters at its own resolution.
  ChromaSampling sampling() const { return sampling_; }
  // Bits per sample of the frames (of the first, for a sequence of
  // pictures): a raw format's or a Y4M header's; 16 for a 16-bit PNG, 8 for
  // other stills.
  uint32_t bits() const { return bits_; }
  // What a still input carries besides its colours (alpha, greyness,
  // metadata; the image itself left empty), else null.
  // For a sequence of pictures, those of the picture last read (of the first
  // before any).
  virtual std::shared_ptr<const Still> still_extras() const { return nullptr; }
  // The files the frames come from (none for standard input): the file, or
  // every picture of a sequence.
  const std::vector<std::string>& files() const { return files_; }
  // Whether the input is a sequence of pictures rather than one.
  virtual bool is_sequence() const { return false; }

 protected:
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  std::string name_;
  uint64_t total_frames_ = 0;
  bool full_range_ = false;
  ChromaSampling sampling_ = ChromaSampling::k420;
  uint32_t bits_ = kByteBits;
  std::vector<std::string> files_;
};

// Opens an input (path or "-") of the given format; raw formats need the
// size. Stills are decoded here, Y4M headers read here. `full_range` is the
// range the command line gives; without one, PNG and JPEG convert through
// full range (JPEG's own YCbCr is full range, and limited range would drop
// levels of the RGB), a Y4M stream has the range its XCOLORRANGE tag says,
// and an untagged stream or raw frames are limited range. A PNG or JPEG path
// that names a sequence (NamesFrameSequence) reads its pictures, numbered
// from 1 (else from the first of 0, 2, 3, 4 that exists) up to the last one
// before a missing number; all must have the first one's size. A still
// converts at `still_sampling` when given, else at its own (sampling()).
// Throws CliError.
std::unique_ptr<FrameSource> OpenSource(const std::string& path, Format format,
                                        const FrameSize& raw_size, std::optional<bool> full_range,
                                        std::optional<ChromaSampling> still_sampling = {});

// The format of an input that is a regular file or standard input, told
// by its first bytes: PNG, JPEG or Y4M (standard input is told by its first
// byte alone, which is put back); kNone when they say none of these or the
// input cannot be looked at without consuming it.
Format FormatFromContent(const std::string& path);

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
// source's size and range. A Y4M output copies a Y4M source's header, or
// makes one stating the range and the source's sampling and depth; a raw
// output brings frames of another sampling or depth to its own
// (SetChromaSampling, SetBitDepth); a still output converts with the
// source's range, at 16 bits for a PNG of frames deeper than 8 bits (else
// at 8), and keeps a still source's alpha (PNG), greyness and metadata. A PNG or JPEG
// name with a frame number pattern (frame_pattern.h) writes one picture per frame, numbered from 1
// (each checked against `rules` as it is written). A JPEG output is written at `jpeg_quality` with
// a JPEG input's chroma subsampling. The source must outlive the sink. Throws CliError.
std::unique_ptr<FrameSink> OpenSink(const std::string& path, Format format,
                                    const FrameSource& source, const OutputRules& rules = {},
                                    int jpeg_quality = kDefaultJpegQuality);

}  // namespace uvd

#endif  // UVD_CLI_SOURCES_H_
