// Window loops of the vector kernels, unrolled completely so that every
// place's offsets, chunk indices and flush points become constants and the
// sums stay in registers (compilers otherwise peel only the inner loop).
#ifndef UVDENOISE_SRC_CPU_UNROLL_H_
#define UVDENOISE_SRC_CPU_UNROLL_H_

#define UVD_UNROLL_WINDOW _Pragma("GCC unroll 5")

#endif  // UVDENOISE_SRC_CPU_UNROLL_H_
