// SPDX-License-Identifier: BSD-3-Clause
// Instruction sets the library can use, and the test hook that masks them.
// On ARM, NEON is the baseline of both Android ABIs and is known at compile
// time; on x86 SSE4.1 and AVX2 are detected once at run time. The portable reference
// is always built and is what runs when every instruction set is masked.
#ifndef UVDENOISE_SRC_CPU_CPU_FEATURES_H_
#define UVDENOISE_SRC_CPU_CPU_FEATURES_H_

namespace uvd {

enum CpuFeature : unsigned {
  kCpuNeon = 1u << 0,
  kCpuSse41 = 1u << 1,
  kCpuAvx2 = 1u << 2,
};

// The one table of instruction-set names, as kernel variants are suffixed
// (_NEON, _SSE41, _AVX2) and as tests and benchmarks name them.
struct InstructionSet {
  const char* name;
  CpuFeature feature;
};
inline constexpr InstructionSet kInstructionSets[] = {
    {"NEON", kCpuNeon}, {"SSE41", kCpuSse41}, {"AVX2", kCpuAvx2}};

// Instruction sets compiled in and usable on this CPU.
unsigned available_cpu_features();

// Available instruction sets minus those masked for testing.
unsigned enabled_cpu_features();

// Test interface (not exported from the shared library): only features in
// `allowed` stay enabled. Pass ~0u to enable everything again. Returns the
// set allowed before, so a caller can put it back.
unsigned mask_cpu_features_for_testing(unsigned allowed);

}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_CPU_FEATURES_H_
