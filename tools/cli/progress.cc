// SPDX-License-Identifier: BSD-3-Clause
#include "progress.h"

#include <cinttypes>

namespace uvd {

// Formats and draws the progress line. Update and Finish both go through Draw, which measures the
// time since construction, raises a total that frames has passed, and overwrites the line in place
// with the text built here. With frames 12, total 300 and 0.5 s, the rate is 24.0 and 288 / 24
// gives "12 s left". The time left is omitted when the total is unknown or reached, or the rate is
// zero.
std::string ProgressText(uint64_t frames, uint64_t total, double seconds) {
  char text[160];
  const double fps = seconds > 0 ? frames / seconds : 0;
  int n = total > 0 ? std::snprintf(text, sizeof text, "frame %" PRIu64 "/%" PRIu64, frames, total)
                    : std::snprintf(text, sizeof text, "frame %" PRIu64, frames);
  n += std::snprintf(text + n, sizeof text - n, ", %.1f fps", fps);
  if (total > frames && fps > 0) {
    const uint64_t left = static_cast<uint64_t>((total - frames) / fps + 0.5);
    if (left >= 60) {
      std::snprintf(text + n, sizeof text - n, ", %" PRIu64 " min %02" PRIu64 " s left", left / 60,
                    left % 60);
    } else {
      std::snprintf(text + n, sizeof text - n, ", %" PRIu64 " s left", left);
    }
  }
  return text;
}

Progress::Progress(bool enabled, uint64_t total, FILE* out)
    : enabled_(enabled),
      total_(total),
      out_(out),
      start_(std::chrono::steady_clock::now()),
      last_draw_(start_) {}

void Progress::Update(uint64_t frames) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first call draws at once because drawn_ is still false; later calls inside the 250 ms
  // window leave last_draw_ untouched, so frequent updates cannot postpone the next redraw.
  if (drawn_ && now - last_draw_ < std::chrono::milliseconds(250)) return;
  last_draw_ = now;
  Draw(frames);
}

void Progress::Finish(uint64_t frames) {
  // Without an earlier draw there is no open line to end, so no stray newline is written.
  if (!enabled_ || !drawn_) return;
  Draw(frames);
  std::fputc('\n', out_);
}

void Progress::Draw(uint64_t frames) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  // Total may be an estimate; never show fewer total frames than done.
  const uint64_t total = total_ > 0 && frames > total_ ? frames : total_;
  // "\033[K" clears what is left of a longer earlier line.
  std::fprintf(out_, "\r%s\033[K", ProgressText(frames, total, seconds).c_str());
  std::fflush(out_);
  drawn_ = true;
}

}  // namespace uvd
