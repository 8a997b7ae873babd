#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-3-Clause
# Installs the Debian packages that building and testing need, when missing.
#   tools/install_deps.sh            everything: cross compilers, qemu, tests
#   tools/install_deps.sh --minimal  only what the host build and the demo need
set -euo pipefail

# The host build configures its tests (googletest) and the uvdenoise tool
# (libpng, libjpeg-turbo, libyuv; liblog for builds with UVD_WITH_LIBLOG, as
# the sanitizer presets are); help2man makes the tool's manual page.
packages=(cmake ninja-build g++ googletest libpng-dev libjpeg62-turbo-dev libyuv-dev
          android-liblog-dev help2man)
if [[ "${1:-}" != "--minimal" ]]; then
  # libclang-rt-dev (clang's runtime) brings LLVM's FuzzedDataProvider.h,
  # which the fuzz targets' replay tests need in every build.
  # OpenCV with its contrib modules (ximgproc): the benchmarks' OpenCV peer and
  # bench/quality's uvdenoise_quality, which the host build then builds.
  # pybind11, Python's headers, numpy and pytest: the Python module in
  # python/ and its tests. GStreamer's development files build the uvdenoise
  # element (gst/); its tests run pipelines of videotestsrc, videoconvert and
  # the core elements, and gst-inspect-1.0 and gst-launch-1.0; x264enc
  # (gstreamer1.0-plugins-ugly) encodes in its decode-encode test. python3 also
  # runs the cycle model's loop-finder test (tests/cycle_model_test.py);
  # python3-pil gives bench/cycle_model.sh its photograph's chroma.
  # python3-venv: the test of `pip install .` into a fresh virtual
  # environment; python3-distributed: the Dask recipe's test.
  packages+=(g++-arm-linux-gnueabihf g++-aarch64-linux-gnu qemu-user
             libbenchmark-dev pkgconf libclang-rt-dev libopencv-dev libopencv-contrib-dev
             pybind11-dev python3-dev python3-numpy python3-pytest
             libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
             gstreamer1.0-tools gstreamer1.0-plugins-ugly python3 python3-venv python3-distributed python3-pil)
  # FFmpeg and matplotlib: the peers and plots of bench/quality/run and
  # bench/video/run (which install them too when run alone).
  packages+=(ffmpeg python3-matplotlib)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

as_root=()
[[ $(id -u) -ne 0 ]] && as_root=(sudo)
echo "Installing: ${missing[*]}"
"${as_root[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${as_root[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
