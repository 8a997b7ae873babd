#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Builds the libFuzzer targets in fuzz/ with clang, AddressSanitizer and
# UBSan (build/fuzz), and runs each on a copy of its seed corpus, all at once.
#   tools/fuzz.sh [SECONDS_PER_TARGET]   default 20
#   tools/fuzz.sh --long                 300 seconds per target
# Prints per target the inputs run and whether anything was found; exits 1
# on any finding (crash, failed check, leak, timeout, out of memory). Each
# finding's input is kept in fuzz/crashes/TARGET/; run it again with
#   build/fuzz/fuzz/TARGET fuzz/crashes/TARGET/FILE
# Installs clang, libFuzzer and the build's packages when missing.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=20
case "${1:-}" in
  "") ;;
  --long) seconds=300 ;;
  -h | --help)
    sed -n '2,10s/^# \{0,1\}//p' "$0"
    exit 0
    ;;
  *)
    if [[ ! "$1" =~ ^[1-9][0-9]*$ ]]; then
      echo "usage: tools/fuzz.sh [SECONDS_PER_TARGET | --long]" >&2
      exit 2
    fi
    seconds=$1
    ;;
esac

targets=(fuzz_entries fuzz_frame fuzz_cli_parsers)
build=build/fuzz
runs=${build}/runs

# ---- packages ---------------------------------------------------------------
tools/install_deps.sh --minimal
as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q "install ok installed"; }
apt_install() {
  echo "Installing: $*"
  "${as_root[@]}" apt-get update
  DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "$@"
}
if ! command -v clang++ >/dev/null; then
  apt_install clang
fi
# libFuzzer and the sanitizer runtimes of the installed clang's version.
clang_major=$(clang++ -dumpversion | cut -d. -f1)
missing=()
for p in "libfuzzer-${clang_major}-dev" "libclang-rt-${clang_major}-dev"; do
  installed "$p" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] || apt_install "${missing[@]}"

# ---- build ------------------------------------------------------------------
mkdir -p "${build}"
cmake -S . -B "${build}" -G Ninja \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DUVD_BUILD_FUZZERS=ON -DUVD_SANITIZE=address,undefined -DUVD_WERROR=ON \
  -DUVD_BUILD_TESTS=OFF -DUVD_BUILD_BENCH=OFF >"${build}/configure.log" 2>&1 ||
  { cat "${build}/configure.log"; exit 1; }
for t in "${targets[@]}"; do
  if ! grep -q "^build fuzz/${t}:" "${build}/build.ninja"; then
    echo "${t} is not configured (see ${build}/configure.log)" >&2
    exit 1
  fi
done
cmake --build "${build}" -j "$(nproc)" --target "${targets[@]}"

# ---- run --------------------------------------------------------------------
# A declared size that drives an allocation past what the data can hold
# shows up under these limits; the quarantine is kept small so that ASan's
# own bookkeeping stays well below them.
export ASAN_OPTIONS="quarantine_size_mb=64:allocator_may_return_null=0:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
flags=(-max_total_time="${seconds}" -timeout=10 -rss_limit_mb=512 -malloc_limit_mb=256
       -max_len=4096 -print_final_stats=1)

echo "Fuzzing ${targets[*]} for ${seconds} s each"
rm -rf "${runs}"
pids=()
trap '[[ ${#pids[@]} -eq 0 ]] || kill "${pids[@]}" 2>/dev/null; exit 130' INT TERM
for t in "${targets[@]}"; do
  mkdir -p "${runs}/${t}/corpus" "${runs}/${t}/artifacts"
  cp fuzz/corpus/"${t}"/* "${runs}/${t}/corpus/"
  "${build}/fuzz/${t}" "${flags[@]}" -artifact_prefix="${runs}/${t}/artifacts/" \
    "${runs}/${t}/corpus" >"${runs}/${t}/log" 2>&1 &
  pids+=($!)
done

found=0
for i in "${!targets[@]}"; do
  t=${targets[i]}
  rc=0
  wait "${pids[i]}" || rc=$?
  log=${runs}/${t}/log
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "${log}" | tail -1)
  artifacts=("${runs}/${t}"/artifacts/*)
  [[ -e "${artifacts[0]}" ]] || artifacts=()
  if [[ ${rc} -eq 0 && ${#artifacts[@]} -eq 0 ]]; then
    printf '%-18s %10s inputs, nothing found\n' "${t}" "${execs:-?}"
    continue
  fi
  found=1
  kind=$(grep -m1 -oE 'ERROR: (AddressSanitizer|LeakSanitizer|UndefinedBehaviorSanitizer|libFuzzer): [a-z-]+|runtime error|deadly signal|out-of-memory|timeout' "${log}" || true)
  printf '%-18s %10s inputs, FOUND: %s (exit %d; log %s)\n' "${t}" "${execs:-?}" \
    "${kind:-see the log}" "${rc}" "${log}"
  grep -m3 -E '^(fuzz|frame|neon|reference|SSE41|AVX2|NEON|all|Y4M|PNG|JPEG|--size|raw|command)' \
    "${log}" | sed 's/^/    /' || true
  if [[ ${#artifacts[@]} -gt 0 ]]; then
    mkdir -p "fuzz/crashes/${t}"
    cp "${artifacts[@]}" "fuzz/crashes/${t}/"
    for a in "${artifacts[@]}"; do echo "    input: fuzz/crashes/${t}/$(basename "${a}")"; done
  fi
done
exit "${found}"
