#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small
# consumer against it twice: through find_package and through pkg-config.
#   check_install.sh BUILD_DIR CONSUMER_SOURCE_DIR CMAKE C_COMPILER
set -euo pipefail
build_dir=$1 consumer_dir=$2 cmake=$3 cc=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
for f in include/uv_denoise.h include/uv_denoise_frame.h; do
  [[ -f $prefix/$f ]] || { echo "not installed: $f"; exit 1; }
done
libdir=$(dirname "$(find "$prefix" -name 'libuvdenoise.so.*' -print -quit)")
soname=$(objdump -p "$libdir/libuvdenoise.so" | awk '/SONAME/ {print $2}')
[[ $soname =~ ^libuvdenoise\.so\.[0-9]+$ ]] || { echo "unversioned SONAME: $soname"; exit 1; }

"$cmake" -S "$consumer_dir" -B "$work/cmake-build" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" >/dev/null
"$cmake" --build "$work/cmake-build" >/dev/null
"$work/cmake-build/consumer"

export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046
"$cc" -o "$work/pc-consumer" "$consumer_dir/consumer.c" $(pkg-config --cflags --libs uvdenoise-frame)
LD_LIBRARY_PATH=$libdir "$work/pc-consumer"
if [[ -e $prefix/bin/uvdenoise ]]; then
  "$prefix/bin/uvdenoise" --version
fi
echo "installed package: find_package and pkg-config consumers ran"
