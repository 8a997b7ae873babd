/*
 * Picks the function to run for the multiscale and range-mean rows by matching the compiled-in
 * variants against the CPU features enabled at the call. Nothing is cached, so a changed test mask
 * affects later selections, not pointers already returned.
 */
#include "cpu/kernel_select.h"

#include <initializer_list>

#include "cpu/cpu_features.h"
#include "strip_rows/range_mean.h"

namespace uvd {
namespace {

template <typename Fn>
struct Variant {
  unsigned feature;
  Fn fn;
};

// The reference, replaced by each enabled variant in turn: list them from
// the least to the most capable.
template <typename Fn>
Fn best_enabled(Fn reference, std::initializer_list<Variant<Fn>> variants) {
  // Read once, so one selection judges its whole list against the same mask.
  const unsigned enabled = enabled_cpu_features();
  Fn best = reference;
  for (const Variant<Fn>& v : variants) {
    // No early exit, so the last match wins: enabled 2 (kCpuSse41) takes the SSE4.1 entry, 0 keeps
    // the reference.
    if (enabled & v.feature) best = v.fn;
  }
  return best;
}

}  // namespace

MultiscaleRowFn select_multiscale_row() {
  return best_enabled<MultiscaleRowFn>(multiscale_row_C, {
#if defined(UVD_HAVE_SSE41)
    {kCpuSse41, multiscale_row_SSE41},
#endif
#if defined(UVD_HAVE_NEON)
        {kCpuNeon, multiscale_row_NEON},
#endif
  });
}

StripRowKernelFn select_range_mean3_row() {
  return best_enabled<StripRowKernelFn>(range_mean3_row_C, {
#if defined(UVD_HAVE_SSE41)
    {kCpuSse41, range_mean3_row_SSE41},
#endif
#if defined(UVD_HAVE_NEON)
        {kCpuNeon, range_mean3_row_NEON},
#endif
  });
}

StripRowKernelFn select_range_mean5_row() {
  // With neither macro defined the list is empty and the reference is returned.
  return best_enabled<StripRowKernelFn>(range_mean5_row_C, {
#if defined(UVD_HAVE_SSE41)
    {kCpuSse41, range_mean5_row_SSE41},
#endif
#if defined(UVD_HAVE_NEON)
        {kCpuNeon, range_mean5_row_NEON},
#endif
  });
}

}  // namespace uvd
