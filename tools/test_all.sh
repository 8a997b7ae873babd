#!/usr/bin/env bash
# Installs what is missing, then builds with warnings as errors and runs the
# whole test suite on every target: the host (plain, ASan+UBSan, TSan),
# ARMv7-A NEON under qemu-arm and AArch64 under qemu-aarch64.
#   tools/test_all.sh [preset ...]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh

presets=("$@")
[[ ${#presets[@]} -eq 0 ]] && presets=(host host-asan host-tsan armv7 aarch64)
jobs=$(nproc)

for preset in "${presets[@]}"; do
  echo "=== ${preset} ==="
  cmake --preset "${preset}"
  cmake --build --preset "${preset}" -j "${jobs}"
  ctest --preset "${preset}" -j "${jobs}"
done
echo "All suites passed: ${presets[*]}"
