// SPDX-License-Identifier: BSD-3-Clause
#include "cpu/cpu_features.h"

#include <atomic>

#if defined(UVD_HAVE_SSE41)
#include <cpuid.h>
#endif
#if defined(UVD_HAVE_AVX2)
#include <immintrin.h>
#endif

namespace uvd {
namespace {

std::atomic<unsigned> allowed_features{~0u};

#if defined(UVD_HAVE_SSE41)
// CPUID leaf 1, ECX bit 19.
bool cpu_has_sse41() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  return (ecx & bit_SSE4_1) != 0;
}
#endif

#if defined(UVD_HAVE_AVX2)
// The OS must save the YMM registers (XCR0 bits 1 and 2) before AVX2 can be
// trusted, besides the CPU reporting it (CPUID leaf 7, EBX bit 5).
constexpr unsigned long long kXcr0SseAndAvxState = 0x6;

__attribute__((target("xsave"))) unsigned long long read_xcr0() { return _xgetbv(0); }

bool cpu_has_avx2() {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
  if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx)) return false;
  if (!(ecx & bit_OSXSAVE) || !(ecx & bit_AVX)) return false;
  if ((read_xcr0() & kXcr0SseAndAvxState) != kXcr0SseAndAvxState) return false;
  if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx)) return false;
  return (ebx & bit_AVX2) != 0;
}
#endif

unsigned detect_cpu_features() {
  unsigned features = 0;
#if defined(UVD_HAVE_NEON)
  features |= kCpuNeon;
#endif
#if defined(UVD_HAVE_SSE41)
  if (cpu_has_sse41()) features |= kCpuSse41;
#endif
#if defined(UVD_HAVE_AVX2)
  // The AVX2 kernels finish their rows with the SSE4.1 ones.
  if ((features & kCpuSse41) && cpu_has_avx2()) features |= kCpuAvx2;
#endif
  return features;
}

}  // namespace

unsigned available_cpu_features() {
  // Detected once; the initialisation of a local static is thread-safe.
  static const unsigned features = detect_cpu_features();
  return features;
}

unsigned enabled_cpu_features() {
  return available_cpu_features() & allowed_features.load(std::memory_order_relaxed);
}

unsigned mask_cpu_features_for_testing(unsigned allowed) {
  return allowed_features.exchange(allowed, std::memory_order_relaxed);
}

}  // namespace uvd
