#include "formats.h"

#include <algorithm>
#include <cctype>

namespace uvd {

Format FormatFromName(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "png") return Format::kPng;
  if (lower == "jpeg" || lower == "jpg") return Format::kJpeg;
  if (lower == "nv12") return Format::kNv12;
  if (lower == "nv21") return Format::kNv21;
  if (lower == "y4m") return Format::kY4m;
  return Format::kNone;
}

Format FormatFromPath(std::string_view path) {
  if (path == "-") return Format::kY4m;
  const size_t slash = path.find_last_of('/');
  const std::string_view base = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const size_t dot = base.find_last_of('.');
  if (dot == std::string_view::npos || dot == 0) return Format::kNone;
  return FormatFromName(base.substr(dot + 1));
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kPng:
      return "png";
    case Format::kJpeg:
      return "jpeg";
    case Format::kNv12:
      return "nv12";
    case Format::kNv21:
      return "nv21";
    case Format::kY4m:
      return "y4m";
    case Format::kNone:
      break;
  }
  return "none";
}

}  // namespace uvd
