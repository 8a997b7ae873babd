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
  // On overflow from_chars still moves ptr past all the digits, so this check comes first:
  // "4294967296" goes on to the range case, while "4294967296a" is malformed.
  if (ptr != end) return std::nullopt;
  if (ec == std::errc::result_out_of_range) return UINT32_MAX;
  if (ec != std::errc()) return std::nullopt;
  return value;
}

// Bits between a high-end format's value and the low end of its words.
int HighEndShift(const RawLayout& layout) {
  // Zero means that no shift is needed, and both callers use it as their condition.
  return layout.high_end ? static_cast<int>(kMaxSampleBits - layout.bits) : 0;
}

std::string SizeText(const FrameSize& size) {
  return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace

std::optional<FrameSize> ParseSize(std::string_view text, std::string* error) {
  // Splits at the first x only; in "16x9x2" the rest, "9x2", is then rejected by ParseDimension
  // because of its trailing characters.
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
                                      std::string* error, ChromaSampling sampling, uint32_t bits) {
  const uint64_t frame_bytes = FrameBytes(size.width, size.height, sampling, bits);
  // Has to come before the remainder test, which zero bytes would pass, giving a count of 0
  // instead of an error.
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

RawReader::RawReader(FILE* file, std::string name, FrameSize size, Format format)
    : file_(file), name_(std::move(name)), size_(size), layout_(RawLayoutOf(format)) {}

bool RawReader::Read(Frame* frame) {
  // The row and plane sizes below are worked out from these fields, so they are set before
  // anything is read.
  frame->width = size_.width;
  frame->height = size_.height;
  // Planar chroma is interleaved U first further down whatever the file's plane order, so v_first
  // affects the order only for semi-planar formats.
  frame->order = layout_.v_first && !layout_.planar ? ChromaOrder::kVU : ChromaOrder::kUV;
  frame->sampling = layout_.sampling;
  frame->bits = layout_.bits;
  const size_t luma_bytes = frame->luma_row_bytes() * size_.height;
  const size_t chroma_bytes = frame->chroma_row_bytes() * frame->chroma_rows();
  const size_t got_luma = ReadGrowing(file_, luma_bytes, &frame->y);
  std::vector<uint8_t>& chroma = layout_.planar ? planes_ : frame->uv;
  // After a short luma read the chroma is not attempted, so the two counts add up to the bytes of
  // the frame that were there.
  const size_t got_chroma = got_luma == luma_bytes ? ReadGrowing(file_, chroma_bytes, &chroma) : 0;
  // A failed read also gives short counts, so it is told apart here before they are taken for an
  // end of stream or a truncated frame.
  if (std::ferror(file_)) {
    if (Interrupted()) return false;  // Ctrl-C: the partial frame is dropped
    FailFile(name_, "read error");
  }
  // No bytes at a frame boundary is the normal end, but only once a frame has been read; before
  // that the input is empty.
  if (got_luma == 0 && frames_read_ > 0) return false;
  if (got_luma == 0) FailFile(name_, "is empty");
  // For an 8-bit 4x2 frame in 4:2:0, luma is 8 bytes and chroma 4, so a file ending after 10 bytes
  // reports "10 of 12 bytes".
  if (got_luma + got_chroma < luma_bytes + chroma_bytes) {
    FailFile(name_, "frame " + std::to_string(frames_read_ + 1) +
                        " is truncated: " + std::to_string(got_luma + got_chroma) + " of " +
                        std::to_string(luma_bytes + chroma_bytes) + " bytes for " +
                        SizeText(size_));
  }
  if (layout_.planar) {
    frame->uv.resize(chroma_bytes);
    const uint8_t* first = planes_.data();
    const uint8_t* second = planes_.data() + chroma_bytes / 2;
    // InterleaveChroma is given U, then V; when the file stores V first the two pointers trade
    // places.
    InterleaveChroma(layout_.v_first ? second : first, layout_.v_first ? first : second,
                     frame->uv.data(), size_.width, size_.height, layout_.sampling,
                     frame->sample_bytes());
  }
  // The negative shift moves samples down to the low bits, undoing the positive shift that
  // WriteRawFrame applies.
  if (const int shift = HighEndShift(layout_)) {
    ShiftWords(&frame->y, -shift);
    ShiftWords(&frame->uv, -shift);
  }
  ++frames_read_;
  return true;
}

void WriteRawFrame(FILE* file, const std::string& name, const Frame& frame, Format format) {
  const RawLayout layout = RawLayoutOf(format);
  const Frame* out = &frame;
  Frame resampled;
  // The caller's frame is const, so a copy is made, but only when sampling, depth or word
  // alignment differs; otherwise the frame is written directly.
  if (frame.sampling != layout.sampling || frame.bits != layout.bits || HighEndShift(layout)) {
    resampled = frame;
    SetChromaSampling(&resampled, layout.sampling);
    SetBitDepth(&resampled, layout.bits);
    // Comes after SetBitDepth because the shift is computed for the format's depth, not the
    // incoming frame's.
    if (const int shift = HighEndShift(layout)) {
      ShiftWords(&resampled.y, shift);
      ShiftWords(&resampled.uv, shift);
    }
    out = &resampled;
  }
  bool ok = std::fwrite(out->y.data(), 1, out->y.size(), file) == out->y.size();
  const bool v_first_in_frame = out->order == ChromaOrder::kVU;
  // Chroma whose pair order already matches the file goes out as it is. Each branch also needs ok,
  // so a failed luma write skips the chroma and falls through to the error below.
  if (ok && !layout.planar && v_first_in_frame == layout.v_first) {
    ok = std::fwrite(out->uv.data(), 1, out->uv.size(), file) == out->uv.size();
  } else if (ok && !layout.planar) {
    std::vector<uint8_t> swapped(out->uv.size());
    SwapChroma(out->uv.data(), swapped.data(), out->width, out->height, out->sampling,
               out->sample_bytes());
    ok = std::fwrite(swapped.data(), 1, swapped.size(), file) == swapped.size();
  } else if (ok) {
    // The frame's first channel goes to the plane written first when the
    // file's order of planes is the frame's order of pairs.
    std::vector<uint8_t> planes(out->uv.size());
    uint8_t* first = planes.data();
    uint8_t* second = planes.data() + planes.size() / 2;
    // For a kVU frame and a U-first planar file this is false: V, the first of each pair, goes to
    // the second half of the buffer and U to the first, so the U plane is written first.
    const bool same_order = v_first_in_frame == layout.v_first;
    DeinterleaveChroma(out->uv.data(), same_order ? first : second, same_order ? second : first,
                       out->width, out->height, out->sampling, out->sample_bytes());
    ok = std::fwrite(planes.data(), 1, planes.size(), file) == planes.size();
  }
  if (!ok) FailFile(name, "write error");
}

}  // namespace uvd
