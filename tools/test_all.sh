#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what is missing, then builds with warnings as errors and runs the
# whole test suite on every target: the host (plain, ASan+UBSan, TSan),
# ARMv7-A NEON under qemu-arm and AArch64 under qemu-aarch64, then a short
# run of every fuzz target under ASan and UBSan (tools/fuzz.sh).
#   tools/test_all.sh [preset ... | fuzz]
#   UVD_FUZZ_SECONDS  seconds per fuzz target (default 30)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(host host-asan host-tsan armv7 aarch64 fuzz)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  if [[ "${preset}" == fuzz ]]; then
    tools/fuzz.sh "${UVD_FUZZ_SECONDS:-30}"
    continue
  fi
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
echo "All suites passed: ${presets[*]}"
