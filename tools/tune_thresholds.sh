#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Measures the multi-scale filter's thresholds on real photographs: the
# colour photos that Debian's python3-skimage package ships (downloaded, not
# installed), with independent and spatially correlated chroma noise added.
#   tools/tune_thresholds.sh
set -euo pipefail
cd "$(dirname "$0")/.."

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
(cd "$work" && apt-get download python3-skimage >/dev/null 2>&1) || {
  echo "apt-get download python3-skimage failed (run 'apt-get update' first?)" >&2
  exit 1
}
dpkg -x "$work"/python3-skimage_*.deb "$work/extracted"
data=$(dirname "$(find "$work/extracted" -path '*skimage/data/astronaut.png' -print -quit)")
photos=()
for name in astronaut coffee chelsea motorcycle_left; do photos+=("$data/$name.png"); done

tools/install_deps.sh --minimal
cmake --preset host >/dev/null
cmake --build --preset host --target uvdenoise_tune_thresholds >/dev/null
build/host/tools/uvdenoise_tune_thresholds "${photos[@]}"
