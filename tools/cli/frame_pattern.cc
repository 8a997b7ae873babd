// SPDX-License-Identifier: BSD-3-Clause
#include "frame_pattern.h"

#include <sys/stat.h>

namespace uvd {
namespace {

// Digits of the largest frame number (2^64 - 1).
constexpr int kMaxWidth = 20;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<FramePattern> ParseFramePattern(std::string_view name, std::string* error) {
  FramePattern pattern;
  bool have_number = false;
  // Literal text goes to the prefix until the number is found, then this pointer is switched to
  // the suffix.
  std::string* text = &pattern.prefix;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') {
      text->push_back(name[i]);
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      text->push_back('%');
      ++i;
      continue;
    }
    // '%' ['0'] [width] 'd'
    size_t j = i + 1;
    const bool zero_pad = j < name.size() && name[j] == '0';
    if (zero_pad) ++j;
    const size_t digits_start = j;
    int width = 0;
    // Reading stops once the width passes 20, so a long run of digits cannot overflow the int:
    // "%99999d" stops at 99 and is refused below.
    while (j < name.size() && IsDigit(name[j]) && width <= kMaxWidth) {
      width = width * 10 + (name[j] - '0');
      ++j;
    }
    const bool digits = j > digits_start;
    // Refuses "%0d" (padding without a width), "%004d" (a second leading zero) and widths above
    // 20.
    const bool bad_width =
        (zero_pad && !digits) || (digits && name[digits_start] == '0') || width > kMaxWidth;
    if (j >= name.size() || name[j] != 'd' || bad_width) {
      *error = "a frame number is written %d, %4d or %04d (width up to " +
               std::to_string(kMaxWidth) + "), a percent sign %%";
      return std::nullopt;
    }
    if (have_number) {
      *error = "has more than one frame number (%d)";
      return std::nullopt;
    }
    have_number = true;
    pattern.zero_pad = zero_pad;
    pattern.width = width;
    text = &pattern.suffix;
    // Leaves i on the 'd', which the loop's own increment then steps over.
    i = j;
  }
  if (!have_number) {
    *error = "has no frame number (%d); write %% for a percent sign";
    return std::nullopt;
  }
  return pattern;
}

bool NamesFrameSequence(const std::string& path) {
  struct stat st;
  // Any failure of stat counts as no such file, not just a missing name.
  return path.find('%') != std::string::npos && stat(path.c_str(), &st) != 0;
}

std::string FrameFileName(const FramePattern& pattern, uint64_t number) {
  std::string digits = std::to_string(number);
  // The width is a minimum: with %04d, 7 becomes "0007" and 12345 keeps its five digits.
  if (static_cast<int>(digits.size()) < pattern.width) {
    digits.insert(0, static_cast<size_t>(pattern.width) - digits.size(),
                  pattern.zero_pad ? '0' : ' ');
  }
  return pattern.prefix + digits + pattern.suffix;
}

}  // namespace uvd
