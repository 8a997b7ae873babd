#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs what a fresh Debian machine lacks, builds the uvdenoise tool with
# the host preset and runs its demo: a generated test scene with chroma
# noise through each of the five filters, before/after and side-by-side
# PNGs, and a table of chroma PSNR and SSIM.
#   tools/run_example.sh [OUTDIR]    (default: build/demo)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install_deps.sh --minimal
mkdir -p build
log=build/run_example.log
{ cmake --preset host && cmake --build --preset host --target uvdenoise_cli; } > "$log" 2>&1 ||
  { cat "$log"; exit 1; }
rm -f "$log"
outdir=$(realpath -m "${1:-build/demo}")
build/host/tools/cli/uvdenoise --demo "$outdir"
