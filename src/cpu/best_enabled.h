// SPDX-License-Identifier: BSD-3-Clause
// How every kernel family picks its variant: the best enabled one, else the
// portable reference. Each family's select_* (beside the family) names its
// variants with UVD_KERNEL_FAMILY and calls best_enabled.
#ifndef UVDENOISE_SRC_CPU_BEST_ENABLED_H_
#define UVDENOISE_SRC_CPU_BEST_ENABLED_H_

#include "cpu/cpu_features.h"

namespace uvd {

// Every variant of one kernel; a variant this build lacks is null.
template <typename Fn>
struct KernelFamily {
  Fn c, sse41, avx2, neon;
};

// The reference, replaced by each enabled variant from the least to the
// most capable.
template <typename Fn>
Fn best_enabled(const KernelFamily<Fn>& family) {
  const unsigned enabled = enabled_cpu_features();
  Fn best = family.c;
  if (family.sse41 && (enabled & kCpuSse41)) best = family.sse41;
  if (family.avx2 && (enabled & kCpuAvx2)) best = family.avx2;
  if (family.neon && (enabled & kCpuNeon)) best = family.neon;
  return best;
}

}  // namespace uvd

// A kernel's variant by its suffix, or null where this build lacks it.
#if defined(UVD_HAVE_SSE41)
#define UVD_SSE41(kernel) kernel##_SSE41
#else
#define UVD_SSE41(kernel) nullptr
#endif
#if defined(UVD_HAVE_AVX2)
#define UVD_AVX2(kernel) kernel##_AVX2
#else
#define UVD_AVX2(kernel) nullptr
#endif
#if defined(UVD_HAVE_NEON)
#define UVD_NEON(kernel) kernel##_NEON
#else
#define UVD_NEON(kernel) nullptr
#endif
#define UVD_KERNEL_FAMILY(kernel) \
  { kernel##_C, UVD_SSE41(kernel), UVD_AVX2(kernel), UVD_NEON(kernel) }

#endif  // UVDENOISE_SRC_CPU_BEST_ENABLED_H_
