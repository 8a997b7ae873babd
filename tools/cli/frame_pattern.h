// SPDX-License-Identifier: BSD-3-Clause
// Output names that number the frames of an image sequence, as in
// "out_%04d.png": exactly one conversion %d, %Nd or %0Nd (N from 1 to 20),
// and %% for a literal percent sign. The name is parsed here and the number
// put in by this code; user text never reaches printf as a format.
#ifndef UVD_CLI_FRAME_PATTERN_H_
#define UVD_CLI_FRAME_PATTERN_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace uvd {

struct FramePattern {
  std::string prefix;     // the text before the number, %% already made %
  std::string suffix;     // the text after it
  int width = 0;          // minimum digits (0: as many as the number has)
  bool zero_pad = false;  // pad with zeros, else with spaces
};

// The pattern in `name`, or nullopt with the reason in *error when it holds
// no conversion, more than one, or any other use of '%'.
std::optional<FramePattern> ParseFramePattern(std::string_view name, std::string* error);

// Whether an input path is a sequence of pictures: it holds a '%' and no
// file of that very name exists (a "100%.png" that exists is one picture).
bool NamesFrameSequence(const std::string& path);

// The file name of frame `number`.
std::string FrameFileName(const FramePattern& pattern, uint64_t number);

}  // namespace uvd

#endif  // UVD_CLI_FRAME_PATTERN_H_
