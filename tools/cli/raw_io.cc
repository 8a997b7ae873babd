// SPDX-License-Identifier: BSD-3-Clause
#include "raw_io.h"

#include <charconv>

#include "atomic_file.h"
#include "cli_error.h"
#include "io_util.h"
#include "uv_denoise_frame.h"
#include "yuv_convert.h"

namespace uvd {
namespace {

// Decimal digits only; a number too large for 32 bits reads as UINT32_MAX
// so that it is reported as out of range, not as malformed.
std::optional<uint32_t> ParseDimension(std::string_view text) {
  uint32_t value = 0;
  const char* end = text.data() + text.size();
  if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
  const auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return UINT32_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

std::string SizeText(const FrameSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

std::optional<FrameSize> ParseSize(std::string_view text, std::string* error) {
  const size_t x = text.find_first_of("xX");
  if (x == std::string_view::npos) {
    *error = "expected WIDTHxHEIGHT";
    return std::nullopt;
  }
  const auto width = ParseDimension(text.substr(0, x));
  const auto height = ParseDimension(text.substr(x + 1));
  if (!width || !height) {
    *error = "expected WIDTHxHEIGHT";
    return std::nullopt;
  }
  if (*width == 0 || *height == 0 || *width > UV_FRAME_MAX_DIMENSION ||
      *height > UV_FRAME_MAX_DIMENSION) {
    *error = "width and height must be 1 to " + std::to_string(UV_FRAME_MAX_DIMENSION);
    return std::nullopt;
  }
  return FrameSize{*width, *height};
}

std::optional<uint64_t> RawFrameCount(uint64_t file_bytes, const FrameSize& size,
                                      std::string* error) {
  const uint64_t frame_bytes = FrameBytes(size.width, size.height);
  if (file_bytes == 0) {
    *error = "is empty";
    return std::nullopt;
  }
  if (file_bytes % frame_bytes != 0) {
    *error = "size " + std::to_string(file_bytes) + " bytes is not a whole number of " +
             SizeText(size) + " frames (" + std::to_string(frame_bytes) + " bytes each)";
    return std::nullopt;
  }
  return file_bytes / frame_bytes;
}

RawReader::RawReader(FILE* file, std::string name, FrameSize size, ChromaOrder order)
    : file_(file), name_(std::move(name)), size_(size), order_(order) {}

bool RawReader::Read(Frame* frame) {
  frame->width = size_.width;
  frame->height = size_.height;
  frame->order = order_;
  const size_t luma_bytes = static_cast<size_t>(size_.width) * size_.height;
  const size_t chroma_bytes = ChromaRowBytes(size_.width) * ChromaRows(size_.height);
  const size_t got_luma = ReadGrowing(file_, luma_bytes, &frame->y);
  const size_t got_chroma =
      got_luma == luma_bytes ? ReadGrowing(file_, chroma_bytes, &frame->uv) : 0;
  if (std::ferror(file_)) {
    if (Interrupted()) return false;  // Ctrl-C: the partial frame is dropped
    FailFile(name_, "read error");
  }
  if (got_luma == 0 && frames_read_ > 0) return false;
  if (got_luma == 0) FailFile(name_, "is empty");
  if (got_luma + got_chroma < luma_bytes + chroma_bytes) {
    FailFile(name_, "frame " + std::to_string(frames_read_ + 1) +
                        " is truncated: " + std::to_string(got_luma + got_chroma) + " of " +
                        std::to_string(luma_bytes + chroma_bytes) + " bytes for " +
                        SizeText(size_));
  }
  ++frames_read_;
  return true;
}

void WriteRawFrame(FILE* file, const std::string& name, const Frame& frame, ChromaOrder order) {
  bool ok = std::fwrite(frame.y.data(), 1, frame.y.size(), file) == frame.y.size();
  if (ok && frame.order == order) {
    ok = std::fwrite(frame.uv.data(), 1, frame.uv.size(), file) == frame.uv.size();
  } else if (ok) {
    std::vector<uint8_t> swapped(frame.uv.size());
    SwapChroma(frame.uv.data(), swapped.data(), frame.width, frame.height);
    ok = std::fwrite(swapped.data(), 1, swapped.size(), file) == swapped.size();
  }
  if (!ok) FailFile(name, "write error");
}

}  // namespace uvd
