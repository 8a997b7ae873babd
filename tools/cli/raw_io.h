// SPDX-License-Identifier: BSD-3-Clause
// Raw files: frames back to back, each a packed luma plane and the packed
// chroma of its format (RawLayoutOf: an interleaved plane, or a U and a V
// plane), the size given on the command line.
#ifndef UVD_CLI_RAW_IO_H_
#define UVD_CLI_RAW_IO_H_

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "formats.h"
#include "frame.h"

namespace uvd {

struct FrameSize {
  uint32_t width = 0;
  uint32_t height = 0;
};

// Parses "WxH" (or "WXH"): two decimal numbers from 1 to
// UV_FRAME_MAX_DIMENSION. On failure returns nullopt and says why in *error.
std::optional<FrameSize> ParseSize(std::string_view text, std::string* error);

// Frames in a raw file of file_bytes bytes of frames of the size, sampling
// and depth; nullopt with the reason in *error when the file is empty or
// its size is not a whole number of frames.
std::optional<uint64_t> RawFrameCount(uint64_t file_bytes, const FrameSize& size,
                                      std::string* error,
                                      ChromaSampling sampling = ChromaSampling::k420,
                                      uint32_t bits = kByteBits);

// NV12 for pairs in U, V order, NV21 for V, U.
inline Format SemiPlanar420(ChromaOrder order) {
  return order == ChromaOrder::kVU ? Format::kNv21 : Format::kNv12;
}

// Reads frames one at a time; the file is borrowed.
class RawReader {
 public:
  // `format` is a raw format.
  RawReader(FILE* file, std::string name, FrameSize size, Format format);
  // NV12 (kUV) or NV21 (kVU).
  RawReader(FILE* file, std::string name, FrameSize size, ChromaOrder order)
      : RawReader(file, std::move(name), size, SemiPlanar420(order)) {}
  // Fills *frame with the next frame, its chroma interleaved (in the file's
  // order for a semi-planar format, U first for a planar one) and its
  // samples at the format's depth in the low bits of their words. Returns
  // false at the end of the stream; throws CliError on a truncated frame or
  // a read error.
  bool Read(Frame* frame);

 private:
  FILE* file_;
  std::string name_;
  FrameSize size_;
  RawLayout layout_;
  uint64_t frames_read_ = 0;
  std::vector<uint8_t> planes_;  // a planar frame's U and V as read
};

// Writes one frame in the raw format, its chroma brought to the format's
// sampling and its samples to the format's depth first when it has another
// (SetChromaSampling, SetBitDepth).
void WriteRawFrame(FILE* file, const std::string& name, const Frame& frame, Format format);
inline void WriteRawFrame(FILE* file, const std::string& name, const Frame& frame,
                          ChromaOrder order) {
  WriteRawFrame(file, name, frame, SemiPlanar420(order));
}

}  // namespace uvd

#endif  // UVD_CLI_RAW_IO_H_
