# SPDX-License-Identifier: BSD-3-Clause
# The fuzz targets' bodies as ctest tests, for the builds without libFuzzer
# (g++, the ARM cross builds under qemu-user, the sanitizer presets): each
# target linked with fuzz/replay_main.cc runs its seed corpus, then a fixed
# number of seeded mutations of it. Included by tests/CMakeLists.txt when
# UVD_BUILD_FUZZERS is off; the executables land in <build>/fuzz.
#
# The targets read their inputs through LLVM's FuzzedDataProvider.h, a
# header-only class that comes with clang's runtime (Debian: libclang-rt-dev).
# Only that header is copied into the build tree: clang's include folder also
# holds clang's own stddef.h and arm_neon.h, which must not reach g++.
set(UVD_FUZZED_DATA_PROVIDER "" CACHE FILEPATH
    "FuzzedDataProvider.h for the fuzz replay tests; empty: the newest under /usr/lib/llvm-*")
set(uvd_fdp "${UVD_FUZZED_DATA_PROVIDER}")
if(NOT uvd_fdp)
  file(GLOB uvd_fdp_candidates
    /usr/lib/llvm-*/lib/clang/*/include/fuzzer/FuzzedDataProvider.h
    /usr/lib/clang/*/include/fuzzer/FuzzedDataProvider.h)
  if(uvd_fdp_candidates)
    list(SORT uvd_fdp_candidates COMPARE NATURAL ORDER DESCENDING)
    list(GET uvd_fdp_candidates 0 uvd_fdp)
  endif()
endif()
if(NOT uvd_fdp OR NOT EXISTS "${uvd_fdp}")
  message(STATUS "Fuzz replay tests skipped: FuzzedDataProvider.h not found "
                 "(install libclang-rt-dev or set UVD_FUZZED_DATA_PROVIDER)")
  return()
endif()
message(STATUS "Fuzz replay tests: ${uvd_fdp}")
set(UVD_FUZZ_INCLUDE_DIR ${PROJECT_BINARY_DIR}/fuzz_include)
configure_file(${uvd_fdp} ${UVD_FUZZ_INCLUDE_DIR}/fuzzer/FuzzedDataProvider.h COPYONLY)

# Mutations per test: the same inputs on every platform, as many as keep
# each test within about 8 s under qemu-arm and AddressSanitizer (well under
# a second on the plain host build). ThreadSanitizer runs an input three to
# four times slower than those, so its build runs the first quarter of them.
# The seed is fixed so that a failure recurs.
set(UVD_FUZZ_REPLAY_SEED 1 CACHE STRING "Seed of the fuzz replay tests' mutations")
set(uvd_replay_divisor 1)
if(UVD_SANITIZE MATCHES "thread")
  set(uvd_replay_divisor 4)
endif()

function(uvd_add_fuzz_replay target mutations)
  set(name replay_${target})
  math(EXPR mutations "${mutations} / ${uvd_replay_divisor}")
  add_executable(${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/${target}.cc
                         ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/replay_main.cc)
  # LLVM's header: warnings a later version of it may bring are not this
  # project's to fail on.
  target_include_directories(${name} SYSTEM PRIVATE ${UVD_FUZZ_INCLUDE_DIR})
  target_link_libraries(${name} PRIVATE ${ARGN} uvd_warnings)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/fuzz)
  # The input about to run is kept in the build tree, so the one a test
  # died on is at hand.
  add_test(NAME ${name}
    COMMAND ${name} ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/corpus/${target}
      --mutations=${mutations} --seed=${UVD_FUZZ_REPLAY_SEED}
      --last-input=${PROJECT_BINARY_DIR}/fuzz/${name}.last-input)
  # Among the longest tests of a build: a high cost starts them first in a
  # parallel ctest that has no timings of its own yet (a fresh build).
  set_tests_properties(${name} PROPERTIES LABELS fuzz-replay TIMEOUT 300 COST 1000)
endfunction()

uvd_add_fuzz_replay(fuzz_entries 6000 uvdenoise_frame_static)

uvd_add_fuzz_replay(fuzz_frame 2000 uvdenoise_frame_static)

if(TARGET uvdenoise_cli_core)
  uvd_add_fuzz_replay(fuzz_cli_parsers 20000 uvdenoise_cli_core)
endif()
