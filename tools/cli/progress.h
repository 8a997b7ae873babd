// SPDX-License-Identifier: BSD-3-Clause
// A one-line progress report for video on standard error: frames done,
// frames per second and, when the total is known, the time left. Redrawn
// in place a few times a second.
#ifndef UVD_CLI_PROGRESS_H_
#define UVD_CLI_PROGRESS_H_

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <string>

namespace uvd {

// The text of the line (without the carriage return): "frame 12/300,
// 24.0 fps, 12 s left". total 0 means unknown.
std::string ProgressText(uint64_t frames, uint64_t total, double seconds);

class Progress {
 public:
  // Draws nothing unless `enabled`; total 0 means unknown.
  Progress(bool enabled, uint64_t total, FILE* out = stderr);
  // Frames done so far; redraws at most every quarter second.
  void Update(uint64_t frames);
  // Draws the final count and ends the line (if anything was drawn).
  void Finish(uint64_t frames);

 private:
  void Draw(uint64_t frames);

  bool enabled_;
  uint64_t total_;
  FILE* out_;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point last_draw_;
  bool drawn_ = false;
};

}  // namespace uvd

#endif  // UVD_CLI_PROGRESS_H_
