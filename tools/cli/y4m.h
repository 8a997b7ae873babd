// SPDX-License-Identifier: BSD-3-Clause
// YUV4MPEG2 streams, 4:2:0, 4:2:2, 4:4:4 and monochrome of 8 bits, and
// the deeper colour spaces the helper filters (see ParseY4mHeader): header
// parsing and formatting, and a frame reader and writer on stdio streams.
// Chroma is planar in the stream and interleaved (U first) in the frames
// handed out and taken in.
#ifndef UVD_CLI_Y4M_H_
#define UVD_CLI_Y4M_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace uvd {

struct Y4mHeader {
  uint32_t width = 0;
  uint32_t height = 0;
  std::string colour_space;  // value of the C tag ("420jpeg"), empty when absent
  // The sampling the colour space names (4:2:0 without a C tag).
  ChromaSampling sampling = ChromaSampling::k420;
  // Bits per sample the colour space names (its "p10" suffix); samples
  // deeper than 8 bits are 16-bit little-endian words.
  uint32_t bits = kByteBits;
  // The XCOLORRANGE tag (FULL or LIMITED, as ffmpeg writes it): true for
  // full range, false for limited, nullopt when absent or another value.
  std::optional<bool> full_range;
  // Every tag after the signature in stream order, W, H and C included, as
  // read, so that a writer copies the header through.
  std::vector<std::string> tags;
};

// Longest header or FRAME line accepted, newline excluded.
constexpr size_t kY4mMaxLine = 65536;

// Parses a stream header line (without its newline). Requires the
// YUV4MPEG2 signature, W and H from 1 to UV_FRAME_MAX_DIMENSION and a
// colour space of 8 bits: 4:2:0 (C420jpeg, C420paldv, C420mpeg2, C420, or
// no C tag), C422, C444 or Cmono; or a deeper one: C420p10, C422p10,
// C444p10, C420p12, C420p16, C444p16, Cmono10, Cmono12 or Cmono16. On
// failure returns nullopt with the reason in *error.
std::optional<Y4mHeader> ParseY4mHeader(std::string_view line, std::string* error);

// A header for a stream of frames of the given size made from another
// format: 25 frames per second, progressive, square pixels, and the
// colour space of the sampling and depth (C420jpeg, C422, C444 or Cmono at
// 8 bits, C420p10 and the like deeper). A depth of a sampling that has no
// colour space here (12 bits at 4:4:4, say) is taken up to the next one
// (16 bits), which the writer then brings its frames to.
Y4mHeader MakeY4mHeader(uint32_t width, uint32_t height,
                        ChromaSampling sampling = ChromaSampling::k420, uint32_t bits = kByteBits);

// States the range in the header: replaces its XCOLORRANGE tag, or adds
// one at the end.
void SetY4mColourRange(Y4mHeader* header, bool full_range);

// The header line, newline included.
std::string FormatY4mHeader(const Y4mHeader& header);

// Reads a stream from a borrowed FILE*. Messages name the stream by `name`.
class Y4mReader {
 public:
  Y4mReader(FILE* file, std::string name);
  // Reads and checks the header; throws CliError when it is bad.
  void ReadHeader();
  const Y4mHeader& header() const { return header_; }
  // Bytes taken by the header line.
  uint64_t header_bytes() const { return header_bytes_; }
  // Reads the next frame into *frame (chroma interleaved U first, of the
  // header's sampling) and the FRAME line's parameters
  // (the text after "FRAME", leading space included, or empty) into
  // *params. Returns false at the end of the stream; throws CliError on a
  // bad FRAME line, a truncated frame or a read error.
  bool ReadFrame(Frame* frame, std::string* params);

 private:
  FILE* file_;
  std::string name_;
  Y4mHeader header_;
  uint64_t header_bytes_ = 0;
  uint64_t frames_read_ = 0;
  std::vector<uint8_t> chroma_;
};

// Writes a stream to a borrowed FILE*; the header goes out with the first
// frame, so a run that fails before its first frame writes nothing. Frames
// of another sampling or depth than the header's are brought to it first
// (SetChromaSampling, SetBitDepth).
class Y4mWriter {
 public:
  Y4mWriter(FILE* file, std::string name, Y4mHeader header);
  // Throws CliError on a write error.
  void WriteFrame(const Frame& frame, const std::string& params);

 private:
  FILE* file_;
  std::string name_;
  Y4mHeader header_;
  bool header_written_ = false;
  std::vector<uint8_t> chroma_;
};

}  // namespace uvd

#endif  // UVD_CLI_Y4M_H_
