#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# The package as users take it, each built and run against a small consumer:
#  - the shared build (BUILD_DIR) installed into a scratch prefix, through
#    find_package (with components) and through pkg-config;
#  - a static build of SOURCE_DIR, configured without a build type, the same
#    two ways (pkg-config --static);
#  - SOURCE_DIR through add_subdirectory in a parent with its own GoogleTest.
#   check_install.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER CXX_COMPILER
set -euo pipefail
build_dir=$1 source_dir=$2 cmake=$3 cc=$4 cxx=$5
consumer_dir=$source_dir/tests/consumer
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
# Runs a step quietly, showing its output when it fails.
quiet() { "$@" >"$work/step.log" 2>&1 || { cat "$work/step.log"; fail "$*"; }; }
generator=()
command -v ninja >/dev/null && generator=(-G Ninja)
jobs=(--parallel 2)

# Builds and runs the consumer against the package installed in $1 (shared
# or static) both ways.
check_consumers() {
  local prefix=$1 kind=$2 pc_flags=()
  local libdir
  libdir=$(dirname "$(find "$prefix" -name 'libuvdenoise.*' -print -quit)")
  for f in include/uv_denoise.h include/uv_denoise_frame.h; do
    [[ -f $prefix/$f ]] || fail "$kind: not installed: $f"
  done
  # Plain paths in the pkg-config files, with the install's own prefix.
  for pc in "$libdir"/pkgconfig/uvdenoise*.pc; do
    grep -qx "prefix=$prefix" "$pc" || fail "$kind: $pc has no plain prefix=$prefix"
    if grep -q 'pcfiledir\|\.\./' "$pc"; then fail "$kind: $pc has relative paths"; fi
    grep -qx 'License: BSD-3-Clause' "$pc" || fail "$kind: $pc names no licence"
    PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config --validate "$(basename "$pc" .pc)" ||
      fail "$kind: $pc does not validate"
  done
  cmp -s "$source_dir/LICENSE" "$prefix/share/doc/uvdenoise/LICENSE" ||
    fail "$kind: the licence text is not installed"
  quiet "$cmake" -S "$consumer_dir" -B "$work/$kind-cmake" "${generator[@]}" \
    -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc"
  quiet "$cmake" --build "$work/$kind-cmake" "${jobs[@]}"
  "$work/$kind-cmake/consumer"

  [[ $kind == static ]] && pc_flags=(--static)
  # shellcheck disable=SC2046
  "$cc" -o "$work/$kind-pc" "$consumer_dir/consumer.c" \
    $(PKG_CONFIG_PATH=$libdir/pkgconfig pkg-config "${pc_flags[@]}" --cflags --libs uvdenoise-frame)
  LD_LIBRARY_PATH=$libdir "$work/$kind-pc"
  if [[ $kind == static ]]; then
    for exe in "$work/$kind-cmake/consumer" "$work/$kind-pc"; do
      if objdump -p "$exe" | grep -q 'NEEDED.*libuvdenoise'; then
        fail "static: $exe needs a shared libuvdenoise"
      fi
    done
  fi
}

# Shared, from the build under test.
prefix=$work/shared
quiet "$cmake" --install "$build_dir" --prefix "$prefix"
lib=$(find "$prefix" -name 'libuvdenoise.so' -print -quit)
soname=$(objdump -p "$lib" | awk '/SONAME/ {print $2}')
[[ $soname =~ ^libuvdenoise\.so\.[0-9]+$ ]] || fail "unversioned SONAME: $soname"
# liblog is linked exactly when the package files say so.
needs_liblog=0 names_liblog=0
objdump -p "$lib" | grep -q 'NEEDED.*liblog' && needs_liblog=1
grep -q -- '-llog' "$(dirname "$lib")/pkgconfig/uvdenoise.pc" && names_liblog=1
[[ $needs_liblog == "$names_liblog" ]] || fail "liblog linked: $needs_liblog, in uvdenoise.pc: $names_liblog"
check_consumers "$prefix" shared
if [[ -e $prefix/bin/uvdenoise ]]; then
  "$prefix/bin/uvdenoise" --version
fi

# Static, the libraries alone, no build type given.
quiet "$cmake" -S "$source_dir" -B "$work/static-build" "${generator[@]}" -DBUILD_SHARED_LIBS=OFF \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DUVD_BUILD_TESTS=OFF -DUVD_BUILD_TOOLS=OFF -DUVD_BUILD_BENCH=OFF
grep -qx 'CMAKE_BUILD_TYPE:STRING=Release' "$work/static-build/CMakeCache.txt" ||
  fail "a top-level build without a type is not Release"
quiet "$cmake" --build "$work/static-build" "${jobs[@]}"
prefix=$work/static
quiet "$cmake" --install "$work/static-build" --prefix "$prefix"
# The GStreamer plugin is a loadable module by nature; it then carries the
# static libraries inside it.
if find "$prefix" -name '*.so*' -not -path '*/gstreamer-1.0/*' | grep -q .; then
  fail "static build installed a shared library"
fi
while IFS= read -r plugin; do
  if objdump -p "$plugin" | grep -q 'NEEDED.*libuvdenoise'; then
    fail "static build: $plugin needs a shared libuvdenoise"
  fi
done < <(find "$prefix" -path '*/gstreamer-1.0/*.so')
check_consumers "$prefix" static

# add_subdirectory into a parent project.
quiet "$cmake" -S "$consumer_dir" -B "$work/subdir" "${generator[@]}" -DUVD_SOURCE_DIR="$source_dir" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx"
quiet "$cmake" --build "$work/subdir" "${jobs[@]}"
"$work/subdir/consumer"
echo "package: shared and static through find_package and pkg-config, and add_subdirectory, ran"
