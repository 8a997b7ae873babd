// SPDX-License-Identifier: BSD-3-Clause
// The file formats the tool reads and writes, and how they are named on the
// command line and recognised from a file name.
#ifndef UVD_CLI_FORMATS_H_
#define UVD_CLI_FORMATS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace uvd {

enum class Format { kNone, kPng, kJpeg, kNv12, kNv21, kY4m };

// Quality of a JPEG output unless --jpeg-quality says otherwise.
constexpr int kDefaultJpegQuality = 95;

// "png", "jpeg" (or "jpg"), "nv12", "nv21", "y4m"; kNone for anything else.
Format FormatFromName(std::string_view name);

// The format a path's extension names (case-insensitive), kNone when it
// names none. "-" (standard input or output) is Y4M.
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

inline bool IsRaw(Format f) { return f == Format::kNv12 || f == Format::kNv21; }
inline bool IsStill(Format f) { return f == Format::kPng || f == Format::kJpeg; }

}  // namespace uvd

#endif  // UVD_CLI_FORMATS_H_
