#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Instructions each entry executes per chroma byte on ARMv7-A and AArch64,
# for the portable reference and for the NEON variant, counted under
# qemu-user: one instruction per translation block and the exec log, one
# "Trace" line per executed block, counted through a FIFO so no log reaches
# the disk. The entry's count is a run of bench/uvdenoise_insn_count minus a
# baseline run that does the same set-up without the call; the table divides
# it by the bytes the call writes. The entries are those the counter lists
# (uvdenoise_insn_count --list, from the filter list), one row each, then the
# filters only the frame helper runs (the guided filters): NAME counts their
# strip kernel at strength 6 as the entries count theirs, NAME@frame a
# frame through uv_frame_denoise on one thread, the frame helper's own work
# (padding, the luma guide, the noise estimate) included.
#
#   bench/count_instructions.sh [--rows N] [--jobs N] [--build-prefix P]
#
# --rows N          output chroma rows of 1024 bytes per strip (default 64);
#                   the per-byte figures should not move with N.
# --jobs N          build jobs and emulated runs at once (default: one per CPU)
# --build-prefix P  build trees P-armv7 and P-aarch64, configured from the
#                   presets of those names (default: the presets' own trees,
#                   build/armv7 and build/aarch64)
#
# Builds the armv7 and aarch64 presets' uvdenoise_insn_count target first.
# The table goes to standard output, the build's output to standard error.
set -euo pipefail
cd "$(dirname "$0")/.."

rows=64
slots=$(nproc)
build_prefix=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --rows)
      rows="${2:?--rows needs a number}"
      shift 2
      ;;
    --jobs)
      slots="${2:?--jobs needs a number}"
      shift 2
      ;;
    --build-prefix)
      build_prefix="${2:?--build-prefix needs a path}"
      shift 2
      ;;
    -h | --help)
      sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'
      exit 0
      ;;
    *)
      echo "count_instructions.sh: unknown argument $1" >&2
      exit 2
      ;;
  esac
done

targets=(armv7 aarch64)
variants=(c simd)
declare -A toolchain=(
  [armv7]=cmake/toolchain-armv7-linux-gnueabihf.cmake
  [aarch64]=cmake/toolchain-aarch64-linux-gnu.cmake
)

# The emulator and sysroot each toolchain file names for its tests.
toolchain_value() {
  sed -n "s/^set(${2} \\([^ )]*\\))\$/\\1/p" "${toolchain[$1]}"
}
declare -A qemu sysroot
for t in "${targets[@]}"; do
  qemu[$t]=$(toolchain_value "$t" UVD_QEMU)
  sysroot[$t]=/usr/$(toolchain_value "$t" UVD_TRIPLE)
  if [[ -z "${qemu[$t]}" || ! -d "${sysroot[$t]}" ]]; then
    echo "count_instructions.sh: no emulator or sysroot in ${toolchain[$t]}" >&2
    exit 1
  fi
done

# qemu 8.1 renamed -singlestep to -one-insn-per-tb.
if "${qemu[aarch64]}" -h | grep -q -- '^-one-insn-per-tb'; then
  one_insn=-one-insn-per-tb
elif "${qemu[aarch64]}" -h | grep -q -- '^-singlestep'; then
  one_insn=-singlestep
else
  echo "count_instructions.sh: ${qemu[aarch64]} has neither -one-insn-per-tb nor -singlestep" >&2
  exit 1
fi

declare -A tree
for t in "${targets[@]}"; do
  if [[ -n "$build_prefix" ]]; then tree[$t]=$build_prefix-$t; else tree[$t]=build/$t; fi
  {
    cmake --preset "$t" -B "${tree[$t]}"
    cmake --build "${tree[$t]}" --parallel "$slots" --target uvdenoise_insn_count
  } >&2
done

# The entries, as each target's counter lists them; the targets must agree.
list_entries() {
  "${qemu[$1]}" -L "${sysroot[$1]}" "${tree[$1]}/bench/uvdenoise_insn_count" --list
}
mapfile -t entries < <(list_entries "${targets[0]}")
if [[ ${#entries[@]} -eq 0 ]]; then
  echo "count_instructions.sh: uvdenoise_insn_count --list printed no entries" >&2
  exit 1
fi
for t in "${targets[@]:1}"; do
  if [[ "$(list_entries "$t")" != "$(printf '%s\n' "${entries[@]}")" ]]; then
    echo "count_instructions.sh: ${targets[0]} and $t list different entries" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# count TARGET ENTRY VARIANT MODE: writes the executed instruction count to
# $work/NAME.insns and the program's output (bytes written) to $work/NAME.out.
# Symbols are bound at load time so that lazy binding inside the call does
# not count against the entry.
count() {
  local name="$work/$1.$2.$3.$4"
  mkfifo "$name.fifo"
  LC_ALL=C grep -c '^Trace' <"$name.fifo" >"$name.insns" &
  local counter=$!
  local status=0
  "${qemu[$1]}" -L "${sysroot[$1]}" -E LD_BIND_NOW=1 "$one_insn" -d exec,nochain \
    -D "$name.fifo" "${tree[$1]}/bench/uvdenoise_insn_count" "$2" "$3" "$4" "$rows" \
    >"$name.out" 2>"$name.err" || status=$?
  if [[ $status -ne 0 ]]; then
    # The counter may still wait for a writer to open the FIFO.
    kill "$counter" 2>/dev/null || true
  fi
  wait "$counter" || true
  if [[ $status -ne 0 ]]; then
    echo "count_instructions.sh: $1 $2 $3 $4 failed ($status): $(cat "$name.err")" >&2
    return 1
  fi
}

start=$SECONDS
pids=()
for t in "${targets[@]}"; do
  for e in "${entries[@]}"; do
    for v in "${variants[@]}"; do
      for m in run baseline; do
        while [[ $(jobs -rp | wc -l) -ge $slots ]]; do wait -n || true; done
        count "$t" "$e" "$v" "$m" &
        pids+=($!)
      done
    done
  done
done
failed=0
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
[[ $failed -eq 0 ]] || exit 1

# Instructions per output byte of TARGET ENTRY VARIANT.
per_byte() {
  local name="$work/$1.$2.$3"
  local bytes
  bytes=$(cat "$name.run.out")
  if [[ "$bytes" != "$(cat "$name.baseline.out")" || ! "$bytes" -gt 0 ]]; then
    echo "count_instructions.sh: $1 $2 $3: run and baseline disagree on the strip" >&2
    exit 1
  fi
  awk -v r="$(cat "$name.run.insns")" -v b="$(cat "$name.baseline.insns")" -v n="$bytes" \
    'BEGIN { printf "%.6f", (r - b) / n }'
}

echo "ARM instructions per chroma byte (qemu exec count, $rows rows of 1024 bytes per strip)"
printf '%-12s %9s %11s %7s %10s %13s %7s  %s\n' entry "armv7 C" "armv7 NEON" ratio \
  "aarch64 C" "aarch64 NEON" ratio "target >= 8x"
for e in "${entries[@]}"; do
  c7=$(per_byte armv7 "$e" c)
  n7=$(per_byte armv7 "$e" simd)
  c8=$(per_byte aarch64 "$e" c)
  n8=$(per_byte aarch64 "$e" simd)
  awk -v e="$e" -v c7="$c7" -v n7="$n7" -v c8="$c8" -v n8="$n8" 'BEGIN {
    r7 = c7 / n7; r8 = c8 / n8
    printf "%-12s %9.2f %11.2f %6.2fx %10.2f %13.2f %6.2fx  %s\n", e, c7, n7, r7, c8, n8, r8,
      (r7 >= 8 && r8 >= 8) ? "yes" : "no"
  }'
done
echo "($((${#targets[@]} * ${#entries[@]} * ${#variants[@]} * 2)) emulated runs in $((SECONDS - start)) s)"
