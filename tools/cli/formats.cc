// SPDX-License-Identifier: BSD-3-Clause
#include "formats.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace uvd {
namespace {

// Translates between format values, names, path extensions and leading bytes. One table describes
// the raw formats, and name lookup, name listing and layout lookup all read it, while PNG, JPEG
// and Y4M are handled by explicit branches. A path is cut down to its extension and then goes
// through the same name lookup as a command-line name. Detection from bytes covers just the three
// formats with a signature.
struct RawFormat {
  Format format;
  const char* name;
  RawLayout layout;
};
// Layout values run sampling, planar, v_first, bits, high_end; rows with three values take the
// defaults of 8 bits and low end. The order of rows is also the order in which RawFormatNames
// lists them.
constexpr RawFormat kRawFormats[] = {
    {Format::kNv12, "nv12", {ChromaSampling::k420, false, false}},
    {Format::kNv21, "nv21", {ChromaSampling::k420, false, true}},
    {Format::kI420, "i420", {ChromaSampling::k420, true, false}},
    {Format::kYv12, "yv12", {ChromaSampling::k420, true, true}},
    {Format::kNv16, "nv16", {ChromaSampling::k422, false, false}},
    {Format::kNv61, "nv61", {ChromaSampling::k422, false, true}},
    {Format::kI422, "i422", {ChromaSampling::k422, true, false}},
    {Format::kNv24, "nv24", {ChromaSampling::k444, false, false}},
    {Format::kNv42, "nv42", {ChromaSampling::k444, false, true}},
    {Format::kI444, "i444", {ChromaSampling::k444, true, false}},
    {Format::kP010, "p010", {ChromaSampling::k420, false, false, 10, true}},
    {Format::kP012, "p012", {ChromaSampling::k420, false, false, 12, true}},
    {Format::kP016, "p016", {ChromaSampling::k420, false, false, 16, true}},
    {Format::kI010, "i010", {ChromaSampling::k420, true, false, 10, false}},
    {Format::kI210, "i210", {ChromaSampling::k422, true, false, 10, false}},
    {Format::kI410, "i410", {ChromaSampling::k444, true, false, 10, false}},
    {Format::kI416, "i416", {ChromaSampling::k444, true, false, 16, false}},
};

const RawFormat* FindRaw(Format f) {
  for (const RawFormat& r : kRawFormats) {
    if (r.format == f) return &r;
  }
  // Null for kNone, PNG, JPEG and Y4M, which have no row.
  return nullptr;
}

}  // namespace

Format FormatFromName(std::string_view name) {
  std::string lower(name);
  // The lambda takes unsigned char because std::tolower is undefined for negative values other
  // than EOF, which a plain char can hold.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "png") return Format::kPng;
  if (lower == "jpeg" || lower == "jpg") return Format::kJpeg;
  if (lower == "y4m") return Format::kY4m;
  // An alias handled outside the table, so it does not show up in RawFormatNames.
  if (lower == "yuv") return Format::kI420;
  for (const RawFormat& r : kRawFormats) {
    if (lower == r.name) return r.format;
  }
  return Format::kNone;
}

std::string RawFormatNames() {
  std::string names;
  for (const RawFormat& r : kRawFormats) names += std::string(names.empty() ? "" : ", ") + r.name;
  return names;
}

// FindRaw's result is dereferenced untested, so the format must have a row in the table.
RawLayout RawLayoutOf(Format raw) { return FindRaw(raw)->layout; }

Format FormatFromPath(std::string_view path) {
  if (path == "-") return Format::kY4m;
  const size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  // Only the last path component counts: "out.d/frame" has no extension, and neither has ".yuv",
  // whose dot comes first. "clip." passes an empty name on, which matches nothing.
  if (dot == std::string_view::npos || dot == 0) return Format::kNone;
  return FormatFromName(base.substr(dot + 1));
}

Format FormatFromBytes(const uint8_t* bytes, size_t size) {
  static constexpr uint8_t kPng[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr uint8_t kJpeg[3] = {0xff, 0xd8, 0xff};
  static constexpr char kY4m[9] = {'Y', 'U', 'V', '4', 'M', 'P', 'E', 'G', '2'};
  // Each size test comes before its memcmp, so short input is never read past its end.
  if (size >= sizeof kPng && std::memcmp(bytes, kPng, sizeof kPng) == 0) return Format::kPng;
  if (size >= sizeof kJpeg && std::memcmp(bytes, kJpeg, sizeof kJpeg) == 0) return Format::kJpeg;
  if (size >= sizeof kY4m && std::memcmp(bytes, kY4m, sizeof kY4m) == 0) return Format::kY4m;
  return Format::kNone;
}

Format FormatFromFirstByte(uint8_t byte) {
  switch (byte) {
    case 0x89:
      return Format::kPng;
    case 0xff:
      return Format::kJpeg;
    case 'Y':
      return Format::kY4m;
    default:
      return Format::kNone;
  }
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kPng:
      return "png";
    case Format::kJpeg:
      return "jpeg";
    case Format::kY4m:
      return "y4m";
    case Format::kNone:
      break;
    default:
      if (const RawFormat* r = FindRaw(format)) return r->name;
      break;
  }
  return "none";
}

}  // namespace uvd
