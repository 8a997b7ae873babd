#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Cycles per chroma byte of every filter's vector kernel on phone cores,
# without ARM hardware: llvm-mca's scheduling models of the Cortex-A55,
# Neoverse-N1 (Cortex-A76 class) and Neoverse-V1 (Cortex-X1 class) on the
# AArch64 build, and of the Cortex-A57 on the ARMv7 build (the only ARMv8
# core LLVM 19 models in 32-bit code), run on the kernels' loops as one
# real strip executes them under qemu (bench/cycle_model.py says how).
# Prints cycles per byte, MB/s at a stated clock and ms per 12 MP frame on
# 1 and 4 cores, then the same model on this x86 host's AVX2 kernels
# (znver3 and icelake-server) against their measured speed: the factor
# between model and machine.
# On the ARM builds it also models the stream of frames (uv_frame_stream):
# its temporal filter, its spatial filter as it runs there, and their sum.
#
#   bench/cycle_model.sh [--rows N] [--photo FILE|none] [--jobs N]
#                        [--build-prefix P] [--host-build DIR]
#                        [--bench-json FILE] [--host-ghz G] [--out FILE]
#                        [--keep-mca DIR] [--min-cover P]
#
# --rows N          chroma rows of the traced strip (default 32, the frame
#                   helper's strip height, which the guided filters' cost per
#                   byte depends on)
# --photo FILE      the strip's content: FILE's chroma (any picture PIL
#                   reads; python3-pil), noise added; default the astronaut
#                   that bench/quality/run keeps in
#                   ~/.cache/uvdenoise/skimage-photos when it is there;
#                   none, or no PIL: flat U and V with the noise
# --jobs N          build jobs and llvm-mca runs at once (default 4)
# --build-prefix P  ARM build trees P-armv7 and P-aarch64 (default: the
#                   presets' build/armv7 and build/aarch64)
# --host-build DIR  the x86 build measured by bench/run (default
#                   build/bench-O2; configured as bench/run does when absent)
# --bench-json FILE bench/run's results for the measured AVX2 speeds
#                   (default DIR/bench.json; without it the AVX2 rows are
#                   measured here, 3 repetitions)
# --host-ghz G      the host's clock for the calibration (default: measured
#                   by bench/clock_probe.cc, a chain of dependent adds, just
#                   after the build; the nominal clock /proc/cpuinfo names is
#                   not the one a core runs at in turbo)
# --out FILE        the table's file (default build/cycle_model.txt)
# --keep-mca DIR    also write every modelled path's instructions and
#                   llvm-mca's whole report (resource pressure per port,
#                   timeline) to DIR, one file per kernel, loop, path and
#                   core: where a loop's cycles go
# --min-cover P     percent of each kernel's executed instructions that the
#                   paths llvm-mca simulates must hold (default 95; the
#                   table's `cover` column); below it the table names the
#                   kernel in a WARNING line and the exit status is 4
#
# Installs llvm-19 (llvm-mca) when missing; exits 3 with a message when it
# cannot, or when the cross compilers or qemu-user are absent.
set -euo pipefail
cd "$(dirname "$0")/.."

rows=32
photo=~/.cache/uvdenoise/skimage-photos/astronaut.png
jobs=4
build_prefix=""
host_build=build/bench-O2
bench_json=""
host_ghz=""
out=build/cycle_model.txt
keep_mca=""
min_cover=95
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rows) rows="${2:?--rows needs a number}"; shift ;;
    --photo) photo="${2:?--photo needs a file or none}"; shift ;;
    --jobs) jobs="${2:?--jobs needs a number}"; shift ;;
    --build-prefix) build_prefix="${2:?--build-prefix needs a path}"; shift ;;
    --host-build) host_build="${2:?--host-build needs a path}"; shift ;;
    --bench-json) bench_json="${2:?--bench-json needs a file}"; shift ;;
    --host-ghz) host_ghz="${2:?--host-ghz needs a number}"; shift ;;
    --out) out="${2:?--out needs a file}"; shift ;;
    --keep-mca) keep_mca="${2:?--keep-mca needs a folder}"; shift ;;
    --min-cover) min_cover="${2:?--min-cover needs a percentage}"; shift ;;
    -h | --help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
    *) echo "cycle_model.sh: unknown option $1 (see --help)" >&2; exit 2 ;;
  esac
  shift
done

skip() {
  echo "cycle_model.sh: skipped: $*" >&2
  exit 3
}

llvm_tools=(llvm-mca-19 llvm-objdump-19 llvm-nm-19 llvm-readelf-19)
have_llvm() {
  local t
  for t in "${llvm_tools[@]}"; do command -v "$t" > /dev/null || return 1; done
}
if ! have_llvm && command -v apt-get > /dev/null; then
  as_root=()
  [[ $(id -u) -ne 0 ]] && as_root=(sudo)
  echo "Installing: llvm-19" >&2
  { "${as_root[@]}" apt-get update &&
    DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends llvm-19; } >&2 ||
    true
fi
have_llvm || skip "no ${llvm_tools[*]} (Debian's llvm-19)"
[[ $(uname -m) == x86_64 ]] || skip "the calibration runs on an x86-64 host"
for t in qemu-arm qemu-aarch64 qemu-x86_64 arm-linux-gnueabihf-g++ aarch64-linux-gnu-g++ python3; do
  command -v "$t" > /dev/null || skip "no $t (tools/install_deps.sh installs it)"
done

declare -A tree
for t in armv7 aarch64; do
  if [[ -n "$build_prefix" ]]; then tree[$t]=$build_prefix-$t; else tree[$t]=build/$t; fi
  mkdir -p "$(dirname "${tree[$t]}")"
  {
    cmake --preset "$t" -B "${tree[$t]}"
    cmake --build "${tree[$t]}" --parallel "$jobs" --target uvdenoise_insn_count
  } > "${tree[$t]}.cycle_model_build.log" 2>&1 || {
    cat "${tree[$t]}.cycle_model_build.log" >&2
    skip "the $t build failed"
  }
done

# The x86 build as bench/run makes it (-O2), so the model sees the code that
# bench/run times.
if [[ ! -f "$host_build/CMakeCache.txt" ]]; then
  cmake -S . -B "$host_build" -G Ninja -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" -DCMAKE_C_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DUVD_WERROR=ON -DUVD_BUILD_TESTS=OFF -DUVD_BUILD_TOOLS=OFF -DUVD_BUILD_BENCH=ON > /dev/null
fi
host_targets=(uvdenoise_insn_count uvdenoise_clock_probe)
[[ -z "$bench_json" && -f "$host_build/bench.json" ]] && bench_json="$host_build/bench.json"
if [[ -z "$bench_json" ]] && grep -q '^benchmark_DIR:PATH=/' "$host_build/CMakeCache.txt"; then
  host_targets+=(uvdenoise_bench)
fi
cmake --build "$host_build" --parallel "$jobs" --target "${host_targets[@]}" > /dev/null
if [[ -z "$bench_json" && -x "$host_build/bench/uvdenoise_bench" ]]; then
  bench_json="$host_build/cycle_model_bench.json"
  echo "Measuring the AVX2 entries and guided filters (3 repetitions) into $bench_json" >&2
  "$host_build/bench/uvdenoise_bench" \
    --benchmark_filter='^(entry/[^/]+/12MP/AVX2|frame/12MP/guided[a-z_]*/AVX2)/real_time$' \
    --benchmark_repetitions=3 --benchmark_report_aggregates_only=true \
    --benchmark_out="$bench_json" --benchmark_out_format=json > /dev/null
fi

clock_source="given"
if [[ -z "$host_ghz" ]]; then
  host_ghz=$("$host_build/bench/uvdenoise_clock_probe")
  clock_source="measured by bench/clock_probe.cc"
fi
cpu=$(sed -n 's/^model name[[:space:]]*:[[:space:]]*//p' /proc/cpuinfo | head -n1)

args=(--target "aarch64=${tree[aarch64]}" --target "armv7=${tree[armv7]}"
      --target "x86=$host_build" --rows "$rows" --jobs "$jobs" --out "$out"
      --host-cpu "${cpu:-unknown}" --host-clock "$clock_source" --min-cover "$min_cover")
[[ -n "$bench_json" ]] && args+=(--bench-json "$bench_json")
[[ -n "$host_ghz" ]] && args+=(--host-ghz "$host_ghz")
if [[ -n "$keep_mca" ]]; then
  mkdir -p "$keep_mca"
  args+=(--keep-mca "$keep_mca")
fi
mkdir -p "$(dirname "$out")"

# The picture's chroma, through whichever python3 has PIL (Debian's
# python3-pil lives in /usr/bin/python3).
pgm=""
if [[ "$photo" != none ]]; then
  [[ -f "$photo" ]] || { echo "cycle_model.sh: no $photo; the strip is flat chroma" >&2; photo=none; }
fi
if [[ "$photo" != none ]]; then
  pil=""
  for py in python3 /usr/bin/python3; do
    if "$py" -c 'import PIL' 2> /dev/null; then pil=$py; break; fi
  done
  if [[ -n "$pil" ]]; then
    pgm=$(mktemp --suffix=.pgm)
    trap 'rm -f "$pgm"' EXIT
    "$pil" bench/cycle_model.py --to-pgm "$photo" "$pgm"
    args+=(--chroma-pgm "$pgm" --content "the middle rows of $(basename "$photo")'s chroma")
  else
    echo "cycle_model.sh: no python3 with PIL (python3-pil); the strip is flat chroma" >&2
  fi
fi
status=0
python3 bench/cycle_model.py "${args[@]}" || status=$?
[[ $status -eq 0 || $status -eq 4 ]] && echo "(table saved in $out)"
exit "$status"
