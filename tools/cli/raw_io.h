// SPDX-License-Identifier: BSD-3-Clause
// Raw NV12 / NV21 files: frames back to back, each a packed luma plane and
// a packed interleaved chroma plane, the size given on the command line.
#ifndef UVD_CLI_RAW_IO_H_
#define UVD_CLI_RAW_IO_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame.h"

namespace uvd {

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Parses "WxH" (or "WXH"): two decimal numbers from 1 to
// UV_FRAME_MAX_DIMENSION. On failure returns nullopt and says why in *error.
std::optional<FrameSize> ParseSize(std::string_view text, std::string* error);

// Frames in a raw file of file_bytes bytes with frames of frame_bytes bytes;
// nullopt with the reason in *error when the file is empty or its size is
// not a whole number of frames.
std::optional<uint64_t> RawFrameCount(uint64_t file_bytes, const FrameSize& size,
                                      std::string* error);

// Reads frames one at a time; the file is borrowed.
class RawReader {
 public:
  RawReader(FILE* file, std::string name, FrameSize size, ChromaOrder order);
  // Fills *frame with the next frame. Returns false at the end of the
  // stream; throws CliError on a truncated frame or a read error.
  bool Read(Frame* frame);

 private:
  FILE* file_;
  std::string name_;
  FrameSize size_;
  ChromaOrder order_;
  uint64_t frames_read_ = 0;
};

// Writes one frame with its chroma in the given order.
void WriteRawFrame(FILE* file, const std::string& name, const Frame& frame, ChromaOrder order);

}  // namespace uvd

#endif  // UVD_CLI_RAW_IO_H_
