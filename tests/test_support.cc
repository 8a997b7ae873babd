// SPDX-License-Identifier: BSD-3-Clause
#include "test_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "cpu/cpu_features.h"
#include "job/done_sem.h"
#include "job/log.h"

namespace uvd_test {

// Adds a fixed odd constant to the state and scrambles a copy of it, as SplitMix64 does, so the
// seed alone fixes the whole sequence and a failing case can be repeated.
uint64_t Rng::next() {
  uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// Both ends are included: uniform(-4, 4) takes next() % 9 and adds -4. hi must not be below lo,
// since hi == lo - 1 would divide by zero.
int Rng::uniform(int lo, int hi) {
  return lo + static_cast<int>(next() % static_cast<uint64_t>(hi - lo + 1));
}

const char* content_name(Content content) {
  switch (content) {
    case Content::kNoise:
      return "Noise";
    case Content::kRamp:
      return "Ramp";
    case Content::kFlatNoise:
      return "FlatNoise";
    case Content::kConstant:
      return "Constant";
    case Content::kExtremes:
      return "Extremes";
    case Content::kEdges:
      return "Edges";
  }
  return "?";
}

namespace {

uint8_t clamp_byte(int v) { return static_cast<uint8_t>(std::clamp(v, 0, 255)); }

}  // namespace

// Even bytes are channel 0 and odd bytes channel 1. Base levels, constant and patch size are drawn
// first whatever the content, so adding or reordering draws changes the bytes a given seed yields.
std::vector<uint8_t> make_strip(Content content, size_t rowbytes, size_t rows, uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> strip(rowbytes * rows);
  const int base[2] = {rng.uniform(40, 215), rng.uniform(40, 215)};
  const int constant = rng.uniform(0, 255);
  // Patch size of the flat regions, in rows and pairs.
  const int patch = rng.uniform(5, 20);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t i = 0; i < rowbytes; ++i) {
      const int ch = static_cast<int>(i % 2);
      const int pair = static_cast<int>(i / 2);
      const int row = static_cast<int>(r);
      int v = 0;
      switch (content) {
        case Content::kNoise:
          v = rng.uniform(0, 255);
          break;
        case Content::kRamp:
          // Channel 0 rises and channel 1 falls, each wrapping: pair 85 in row 1 gives 257 % 256 =
          // 1 in channel 0.
          v = ch == 0 ? (pair * 3 + row * 2) % 256 : 255 - (pair + row * 5) % 256;
          break;
        case Content::kFlatNoise:
          v = base[ch] + rng.uniform(-4, 4);
          break;
        case Content::kConstant:
          v = constant;
          break;
        case Content::kExtremes:
          v = (rng.next() & 1) ? 255 : 0;
          break;
        case Content::kEdges: {
          // Regions 0, 1 and 2 shift the base by -40, 0 and +40. With patch 5, row 7 and pair 12,
          // channel 0 gets (1 + 2 + 0) % 3 = 0 and channel 1 gets 1, so the channels differ at
          // every pair.
          const int region = (row / patch + pair / patch + ch) % 3;
          v = base[ch] + (region - 1) * 40 + rng.uniform(-3, 3);
          break;
        }
      }
      // Edges can run from 40 - 43 = -3 to 215 + 43 = 258, which would wrap without the clamp.
      strip[r * rowbytes + i] = clamp_byte(v);
    }
  }
  return strip;
}

std::vector<uint8_t> make_constant_beside_noise(size_t rowbytes, size_t rows, int constant_channel,
                                                uint64_t seed) {
  Rng rng(seed);
  std::vector<uint8_t> strip(rowbytes * rows);
  for (size_t i = 0; i < strip.size(); ++i) {
    const bool constant = static_cast<int>(i % 2) == constant_channel;
    // Constant bytes draw nothing from rng. The cast does not clamp, so kChannelLevel plus or
    // minus kChannelNoise has to fit in a byte.
    strip[i] = static_cast<uint8_t>(kChannelLevel +
                                    (constant ? 0 : rng.uniform(-kChannelNoise, kChannelNoise)));
  }
  return strip;
}

uv_proc_param make_param(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         uint32_t strip_pos, uint32_t thr12, uint32_t thr8, uint32_t thr4) {
  uv_proc_param p{};
  p.dst = dst;
  p.src = src;
  p.width = width;
  p.height = height;
  p.out_width = 0xDEADBEEF;
  p.out_height = 0xDEADBEEF;
  p.thr12 = thr12;
  p.thr8 = thr8;
  p.thr4 = thr4;
  p.strip_pos = strip_pos;
  return p;
}

// When one vector is a prefix of the other, the shorter length is returned; -1 means equal in size
// and content.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    if (a[i] != b[i]) return static_cast<long>(i);
  }
  return a.size() == b.size() ? -1 : static_cast<long>(n);
}

// Maps whole pages between two inaccessible ones. With 4096-byte pages and size 5000, the body is
// 8192 bytes and kAtEnd starts data at 4096 + 8192 - 5000 = 7288, so one byte past the end faults.
// Only the flush side is exact; the other has slack up to the page boundary.
GuardedBuffer::GuardedBuffer(size_t size, Flush flush) : size_(size) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t body = (size + page - 1) / page * page;
  mapping_size_ = body + 2 * page;
  void* m = mmap(nullptr, mapping_size_, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (m == MAP_FAILED) std::abort();
  mapping_ = static_cast<uint8_t*>(m);
  if (body > 0 && mprotect(mapping_ + page, body, PROT_READ | PROT_WRITE) != 0) {
    std::abort();
  }
  data_ = flush == Flush::kAtEnd ? mapping_ + page + body - size : mapping_ + page;
}

GuardedBuffer::~GuardedBuffer() { munmap(mapping_, mapping_size_); }

namespace {

std::mutex log_mutex;
// Callers hold log_mutex while they use the returned reference.
std::vector<LogLine>& captured_lines() {
  static std::vector<LogLine> lines;
  return lines;
}

void capture_line(int priority, const char* tag, const char* text) {
  std::lock_guard<std::mutex> lock(log_mutex);
  captured_lines().push_back({priority, tag == nullptr, text});
}

}  // namespace

// Lines and sink are shared by the whole process, so captures must not overlap: a second would
// clear the first's lines, and its end would remove the sink.
LogCapture::LogCapture() {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    captured_lines().clear();
  }
  uvd::set_log_sink_for_testing(capture_line);
}

LogCapture::~LogCapture() { uvd::set_log_sink_for_testing(nullptr); }

std::vector<LogLine> LogCapture::lines() const {
  std::lock_guard<std::mutex> lock(log_mutex);
  return captured_lines();
}

// Keeps the mask that was in force, so nested scopes unwind correctly in reverse order.
ScopedCpuMask::ScopedCpuMask(unsigned allowed)
    : previous_(uvd::mask_cpu_features_for_testing(allowed)) {}

ScopedCpuMask::~ScopedCpuMask() { uvd::mask_cpu_features_for_testing(previous_); }

std::vector<SimdVariant> available_simd_variants() {
  std::vector<SimdVariant> variants;
  for (const uvd::InstructionSet& set : uvd::kInstructionSets) {
    if (uvd::available_cpu_features() & set.feature) variants.push_back({set.name, set.feature});
  }
  return variants;
}

// Mask 0 allows no vector feature, which makes the first entry select the reference kernels.
std::vector<SimdVariant> reference_and_simd_variants() {
  std::vector<SimdVariant> variants = {{"C", 0}};
  for (const SimdVariant& v : available_simd_variants()) variants.push_back(v);
  return variants;
}

int done_sem_count() { return uvd::done_sem_count_for_testing(); }

}  // namespace uvd_test
