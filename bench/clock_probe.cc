// SPDX-License-Identifier: BSD-3-Clause
// Measures the clock this x86 core runs at: a chain of dependent register
// adds retires one add per cycle on every x86 core since the Pentium Pro,
// so adds over seconds is the clock. bench/cycle_model.sh turns the measured
// speed of the AVX2 kernels into cycles with it (a CPU's nominal clock, all
// /proc/cpuinfo names under a hypervisor, is not what it runs at in turbo).
//
//   uvdenoise_clock_probe     prints the clock in GHz, best of 5 runs
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

constexpr uint64_t kAdds = 1ull << 30;
constexpr int kRuns = 5;

double run_once() {
  uint64_t sum = 0;
  uint64_t left = kAdds;
  const auto start = std::chrono::steady_clock::now();
  // Eight dependent adds per round; the counter's sub and the branch run
  // beside them on other ports.
  __asm__ volatile(
      "1:\n\t"
      "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
      "add $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\tadd $1, %0\n\t"
      "sub $8, %1\n\tjnz 1b\n\t"
      : "+r"(sum), "+r"(left));
  const std::chrono::duration<double> seconds = std::chrono::steady_clock::now() - start;
  return static_cast<double>(sum) / seconds.count() / 1e9;
}

}  // namespace

int main() {
  double best = 0;
  for (int i = 0; i < kRuns; ++i) {
    const double ghz = run_once();
    if (ghz > best) best = ghz;
  }
  std::printf("%.3f\n", best);
  return 0;
}
