// SPDX-License-Identifier: BSD-3-Clause
// Window loops of the vector kernels, unrolled completely so that every
// place's offsets, chunk indices and flush points become constants and the
// sums stay in registers (compilers otherwise peel only the inner loop).
#ifndef UVDENOISE_SRC_CPU_UNROLL_H_
#define UVDENOISE_SRC_CPU_UNROLL_H_

#define UVD_UNROLL_WINDOW _Pragma("GCC unroll 5")
// A loop over all the places of a 5x5 window at once.
#define UVD_UNROLL_PLACES _Pragma("GCC unroll 25")
// Loops over a window's side (up to 7), the two channels or a kernel's few
// running sums, unrolled so that their registers never go through memory.
#define UVD_UNROLL_SMALL _Pragma("GCC unroll 8")

#endif  // UVDENOISE_SRC_CPU_UNROLL_H_
