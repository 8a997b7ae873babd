#!/usr/bin/env bash
# Installs the host toolchain when missing, builds the library and runs the
# example: a generated noisy strip through the multi-scale filter.
#   tools/run_example.sh [width height thr12 thr8 thr4 noise]
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh --minimal
cmake -S . -B build/example -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DUVD_BUILD_TESTS=OFF -DUVD_BUILD_BENCH=OFF > build-example.log 2>&1 ||
  { cat build-example.log; exit 1; }
cmake --build build/example --target uvdenoise_example >> build-example.log 2>&1 ||
  { cat build-example.log; exit 1; }
rm -f build-example.log
build/example/tools/uvdenoise_example "$@"
