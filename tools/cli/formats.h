// SPDX-License-Identifier: BSD-3-Clause
// The file formats the tool reads and writes, and how they are named on the
// command line and recognised from a file name.
#ifndef UVD_CLI_FORMATS_H_
#define UVD_CLI_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "frame.h"

namespace uvd {

// The raw formats are those of the frame helper (uv_frame_format), by the
// same names.
enum class Format {
  kNone,
  kPng,
  kJpeg,
  kNv12,
  kNv21,
  kI420,
  kYv12,
  kNv16,
  kNv61,
  kI422,
  kNv24,
  kNv42,
  kI444,
  kP010,
  kP012,
  kP016,
  kI010,
  kI210,
  kI410,
  kI416,
  kY4m
};

// Quality of a JPEG output unless --jpeg-quality says otherwise.
constexpr int kDefaultJpegQuality = 95;

// "png", "jpeg" (or "jpg"), "y4m", a raw format's name ("nv12", "i420",
// ...), or "yuv" (raw I420, as FFmpeg takes a .yuv file); any letter case;
// kNone for anything else.
Format FormatFromName(std::string_view name);

// The raw formats' names, for messages: "nv12, nv21, i420, ...".
std::string RawFormatNames();

// The format a path's extension names (case-insensitive), kNone when it
// names none. "-" (standard input or output) is Y4M; ".yuv" is raw I420.
Format FormatFromPath(std::string_view path);

const char* FormatName(Format format);

// Bytes that tell the formats apart: PNG's signature is 8, "YUV4MPEG2" 9.
constexpr size_t kFormatSignatureBytes = 9;

// The format whose signature begins `bytes` (PNG, JPEG or Y4M); kNone for
// anything else or too few bytes.
Format FormatFromBytes(const uint8_t* bytes, size_t size);

// The format a stream's first byte points to when no more can be looked
// at: 0x89 PNG, 0xFF JPEG, 'Y' Y4M, else kNone.
Format FormatFromFirstByte(uint8_t byte);

inline bool IsRaw(Format f) { return f >= Format::kNv12 && f <= Format::kI416; }

// How a raw format lays out a frame after its luma plane: the chroma's
// sampling; planar (a U plane and a V plane) or pairs interleaved; and
// whether V comes first (the pairs of NV21, NV61 and NV42, or YV12's V
// plane before its U plane). Formats deeper than 8 bits hold every sample
// in a 16-bit little-endian word, the value in its high bits (P010, P012,
// P016) or its low bits (I010, I210, I410, I416).
struct RawLayout {
  ChromaSampling sampling;
  bool planar;
  bool v_first;
  uint32_t bits = kByteBits;
  bool high_end = false;
};
// For a raw format only.
RawLayout RawLayoutOf(Format raw);
inline bool IsStill(Format f) { return f == Format::kPng || f == Format::kJpeg; }

}  // namespace uvd

#endif  // UVD_CLI_FORMATS_H_
