# SPDX-License-Identifier: BSD-3-Clause
# ARMv7-A with NEON, hard float, Debian's cross compiler; tests run under
# qemu-arm.
set(CMAKE_SYSTEM_PROCESSOR armv7-a)
set(UVD_TRIPLE arm-linux-gnueabihf)
set(UVD_QEMU qemu-arm)
set(UVD_ARCH_FLAGS "-march=armv7-a -mfpu=neon -mfloat-abi=hard")
set(CMAKE_C_FLAGS_INIT "${UVD_ARCH_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${UVD_ARCH_FLAGS}")
include(${CMAKE_CURRENT_LIST_DIR}/cross-linux-common.cmake)
