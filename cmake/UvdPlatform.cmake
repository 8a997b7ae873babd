# SPDX-License-Identifier: BSD-3-Clause
# Platform facts for the library: NEON at compile time on ARM, the Android
# log where it exists, POSIX threads for the semaphore.
include(CheckCXXSourceCompiles)

# Each instruction set can be left out of a build, so a user who suspects a
# vector kernel can run the portable reference alone (the tests also mask
# them at run time through an internal hook).
option(UVD_ENABLE_NEON "Build the NEON kernels on ARM" ON)
option(UVD_ENABLE_SSE41 "Build the SSE4.1 kernels on x86" ON)
option(UVD_ENABLE_AVX2 "Build the AVX2 kernels on x86" ON)

set(UVD_PLATFORM_DEFINITIONS "")
set(UVD_PLATFORM_LIBRARIES "")

check_cxx_source_compiles("
#include <arm_neon.h>
#if !defined(__ARM_NEON) && !defined(__ARM_NEON__)
#error no NEON
#endif
int main() { uint8x8_t v = vdup_n_u8(1); return vget_lane_u8(v, 0) - 1; }
" UVD_HAVE_NEON)
if(NOT UVD_ENABLE_NEON)
  set(UVD_HAVE_NEON OFF)
endif()
if(UVD_HAVE_NEON)
  list(APPEND UVD_PLATFORM_DEFINITIONS UVD_HAVE_NEON=1)
endif()

# SSE4.1 and AVX2 kernels on x86, chosen at run time: the compiler must
# accept the flags, which are given to those files alone. AVX2 rows finish
# with SSE4.1 rows, so AVX2 comes only with SSE4.1.
set(UVD_HAVE_SSE41 OFF)
set(UVD_HAVE_AVX2 OFF)
if(CMAKE_SYSTEM_PROCESSOR MATCHES "^(x86_64|AMD64|amd64|i[3-6]86)$")
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-msse4.1 UVD_COMPILER_HAS_SSE41)
  check_cxx_compiler_flag(-mavx2 UVD_COMPILER_HAS_AVX2)
  if(UVD_COMPILER_HAS_SSE41 AND UVD_ENABLE_SSE41)
    set(UVD_HAVE_SSE41 ON)
    list(APPEND UVD_PLATFORM_DEFINITIONS UVD_HAVE_SSE41=1)
    if(UVD_COMPILER_HAS_AVX2 AND UVD_ENABLE_AVX2)
      set(UVD_HAVE_AVX2 ON)
      list(APPEND UVD_PLATFORM_DEFINITIONS UVD_HAVE_AVX2=1)
    endif()
  endif()
endif()

# Android log: the NDK's liblog on Android, always. Elsewhere the entries
# write their line to standard error unless UVD_WITH_LIBLOG asks for liblog
# (Debian's android-liblog-dev keeps <android/log.h> and liblog in an
# android subfolder, which the libraries then reach through their RUNPATH
# and the package files name).
if(ANDROID)
  set(UVD_WITH_LIBLOG ON)
else()
  option(UVD_WITH_LIBLOG "Log through liblog (android-liblog-dev) instead of standard error" OFF)
endif()
set(UVD_ANDROID_LOG_INCLUDE_DIR "")
set(UVD_HAVE_ANDROID_LOG OFF)
if(UVD_WITH_LIBLOG)
  if(ANDROID)
    find_library(UVD_ANDROID_LOG_LIBRARY log)
    set(UVD_ANDROID_LOG_HEADER_DIR "")
  else()
    find_path(UVD_ANDROID_LOG_HEADER_DIR android/log.h PATH_SUFFIXES android)
    find_library(UVD_ANDROID_LOG_LIBRARY log PATH_SUFFIXES android)
  endif()
  if(NOT UVD_ANDROID_LOG_LIBRARY OR NOT (ANDROID OR UVD_ANDROID_LOG_HEADER_DIR))
    message(FATAL_ERROR "UVD_WITH_LIBLOG is ON but liblog was not found "
      "(on Debian: apt-get install android-liblog-dev)")
  endif()
  message(STATUS "Android log: ${UVD_ANDROID_LOG_LIBRARY}")
  set(UVD_HAVE_ANDROID_LOG ON)
  list(APPEND UVD_PLATFORM_DEFINITIONS UVD_HAVE_ANDROID_LOG=1)
  list(APPEND UVD_PLATFORM_LIBRARIES ${UVD_ANDROID_LOG_LIBRARY})
  set(UVD_ANDROID_LOG_INCLUDE_DIR "${UVD_ANDROID_LOG_HEADER_DIR}")
else()
  message(STATUS "Log lines go to standard error (UVD_WITH_LIBLOG is OFF)")
endif()

if(NOT ANDROID)
  set(THREADS_PREFER_PTHREAD_FLAG ON)
  find_package(Threads REQUIRED)
  list(APPEND UVD_PLATFORM_LIBRARIES Threads::Threads)
endif()
