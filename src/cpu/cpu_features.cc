#include "cpu/cpu_features.h"

#include <atomic>

namespace uvd {
namespace {

std::atomic<unsigned> allowed_features{~0u};

}  // namespace

unsigned available_cpu_features() {
  unsigned features = 0;
#if defined(UVD_HAVE_NEON)
  features |= kCpuNeon;
#endif
  return features;
}

unsigned enabled_cpu_features() {
  return available_cpu_features() & allowed_features.load(std::memory_order_relaxed);
}

void mask_cpu_features_for_testing(unsigned allowed) {
  allowed_features.store(allowed, std::memory_order_relaxed);
}

}  // namespace uvd
