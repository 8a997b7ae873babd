# SPDX-License-Identifier: BSD-3-Clause
# Shared part of the Debian cross toolchain files: set UVD_TRIPLE and
# UVD_QEMU before including. Libraries and headers come from the cross
# sysroot only; tests run under qemu-user with that sysroot.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${UVD_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${UVD_TRIPLE}-g++)
set(CMAKE_FIND_ROOT_PATH /usr/${UVD_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(CMAKE_CROSSCOMPILING_EMULATOR ${UVD_QEMU} -L /usr/${UVD_TRIPLE})
