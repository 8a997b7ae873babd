# SPDX-License-Identifier: BSD-3-Clause
# AArch64, Debian's cross compiler; tests run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(UVD_TRIPLE aarch64-linux-gnu)
set(UVD_QEMU qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
