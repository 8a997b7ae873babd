#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the build into a scratch prefix and loads the installed plugin
# from there with gst-inspect-1.0: it must be in the plugin folder and find
# libuvdenoise_frame in the prefix by its own RUNPATH.
#   check_installed_plugin.sh BUILD_DIR CMAKE PLUGIN_DIR GST_INSPECT
set -euo pipefail
build_dir=$1 cmake=$2 plugin_dir=$3 inspect=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

"$cmake" --install "$build_dir" --prefix "$prefix" >/dev/null
plugin=$prefix/$plugin_dir/libgstuvdenoise.so
[[ -f $plugin ]] || { echo "not installed: $plugin"; exit 1; }
frame_lib=$(ldd "$plugin" | awk '/libuvdenoise_frame/ {print $3}')
[[ $frame_lib == "$prefix"/* ]] || { echo "the plugin loads the frame helper from '$frame_lib'"; exit 1; }

export GST_PLUGIN_PATH=$prefix/$plugin_dir GST_REGISTRY=$work/registry.bin
"$inspect" uvdenoise > "$work/inspect.txt"
grep -q "Filename *$plugin" "$work/inspect.txt" || { cat "$work/inspect.txt"; exit 1; }
echo "installed plugin: $plugin loads, frame helper from $frame_lib"
