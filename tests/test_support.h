// SPDX-License-Identifier: BSD-3-Clause
// Shared helpers of the test suite: deterministic contents, sentinel-filled
// buffers, guard-page buffers, log capture and instruction-set masking.
#ifndef UVDENOISE_TESTS_TEST_SUPPORT_H_
#define UVDENOISE_TESTS_TEST_SUPPORT_H_

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "uv_denoise.h"

namespace uvd_test {

inline constexpr uint8_t kSentinel = 0xA5;

// The largest weight sum that any kernel divides by: 64 * 32 at the centre
// and 64 * 31 or 64 * 30 elsewhere in a 5x5 window, 64 * 772 in all.
inline constexpr uint32_t kLargestWeightSum = 49408;

// The weighted sums V, from 0 to 255 * w, whose rounded mean (V + w / 2) / w
// is q: the first and the last.
struct SumRange {
  uint32_t first, last;
};
inline SumRange sums_rounding_to(uint32_t w, uint32_t q) {
  const uint32_t half = w / 2;
  const uint32_t last = q * w + (w - 1) - half;
  return {q == 0 ? 0 : q * w - half, last < 255 * w ? last : 255 * w};
}

// splitmix64: small, fast and the same on every target.
class Rng {
 public:
  explicit Rng(uint64_t seed) : state_(seed) {}
  uint64_t next();
  int uniform(int lo, int hi);  // inclusive bounds
 private:
  uint64_t state_;
};

enum class Content {
  kNoise,      // every byte uniform in 0..255
  kRamp,       // smooth gradients, different per channel
  kFlatNoise,  // flat patches with small noise, the filters' main case
  kConstant,   // one value everywhere
  kExtremes,   // only 0 and 255
  kEdges,      // flat regions separated by sharp edges, small noise
};
const char* content_name(Content content);
inline constexpr Content kAllContents[] = {Content::kNoise,     Content::kRamp,
                                           Content::kFlatNoise, Content::kConstant,
                                           Content::kExtremes,  Content::kEdges};

// `rows` chroma rows of `rowbytes` bytes.
std::vector<uint8_t> make_strip(Content content, size_t rowbytes, size_t rows, uint64_t seed);

// A channel held at kChannelLevel beside one of the same mean with noise of
// up to kChannelNoise levels: every sample lies within reach of the range
// weights of both tables (non-zero up to differences of 12 and 28) of every
// sample of the other channel, so a sample read from the wrong channel
// would pull the constant one off its level.
inline constexpr int kChannelLevel = 100;
inline constexpr int kChannelNoise = 6;
std::vector<uint8_t> make_constant_beside_noise(size_t rowbytes, size_t rows, int constant_channel,
                                                uint64_t seed);

uv_proc_param make_param(const uint8_t* src, uint8_t* dst, uint32_t width, uint32_t height,
                         uint32_t strip_pos, uint32_t thr12 = 0, uint32_t thr8 = 0,
                         uint32_t thr4 = 0);

// Index of the first byte that differs, or -1.
long first_difference(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);

// A buffer flush against an inaccessible page: at its end, or at its start.
class GuardedBuffer {
 public:
  enum class Flush { kAtEnd, kAtStart };
  GuardedBuffer(size_t size, Flush flush);
  ~GuardedBuffer();
  GuardedBuffer(const GuardedBuffer&) = delete;
  GuardedBuffer& operator=(const GuardedBuffer&) = delete;
  uint8_t* data() { return data_; }
  size_t size() const { return size_; }

 private:
  uint8_t* mapping_ = nullptr;
  size_t mapping_size_ = 0;
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// Collects log lines while alive.
struct LogLine {
  int priority;
  bool tag_is_null;
  std::string text;
};
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::vector<LogLine> lines() const;
};

// Restricts the library to the instruction sets in `allowed` while alive,
// then restores the mask it found, so scopes may nest.
class ScopedCpuMask {
 public:
  explicit ScopedCpuMask(unsigned allowed);
  ~ScopedCpuMask();
  ScopedCpuMask(const ScopedCpuMask&) = delete;
  ScopedCpuMask& operator=(const ScopedCpuMask&) = delete;

 private:
  unsigned previous_;
};

// The vector variants this build can run, each named for test names.
struct SimdVariant {
  const char* name;
  unsigned feature;
};
std::vector<SimdVariant> available_simd_variants();
// The portable reference (named "C", every instruction set masked off),
// then the vector variants.
std::vector<SimdVariant> reference_and_simd_variants();
inline void PrintTo(const SimdVariant& v, std::ostream* os) { *os << v.name; }

// What `select` picks while only the instruction sets in `allowed` are on.
template <typename Select>
auto selected_under_mask(unsigned allowed, Select select) {
  ScopedCpuMask mask(allowed);
  return select();
}

int done_sem_count();

}  // namespace uvd_test

#endif  // UVDENOISE_TESTS_TEST_SUPPORT_H_
