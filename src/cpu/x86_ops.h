// SPDX-License-Identifier: BSD-3-Clause
// Operations built from an x86 instruction set's primitives (Sse41 or
// Avx2): byte table lookups, channel splits and the exact quotients. Like
// the primitives, they have internal linkage in every file that uses them.
#ifndef UVDENOISE_SRC_CPU_X86_OPS_H_
#define UVDENOISE_SRC_CPU_X86_OPS_H_

#include <cstdint>

namespace uvd {
namespace {

template <typename V>
using Reg = typename V::Reg;

// The shuffle gives 0 for an index with its top bit set. Adding 0x70 with
// saturation keeps indices 0..15 at their low four bits and pushes every
// larger one to 0x80 or above.
template <typename V>
Reg<V> lookup_below16(Reg<V> table, Reg<V> index) {
  return V::shuffle(table, V::adds_u8(index, V::splat8(0x70)));
}

template <typename V>
Reg<V> lookup(typename V::Table16 table, Reg<V> index) {
  return lookup_below16<V>(table.lo, index);
}

// Adding 0x60 with saturation maps indices 0..15 to 0x60..0x6F and 16..31 to
// 0x70..0x7F, which both shuffles read by their low four bits, and every
// larger index to 0x80 or above, which they turn to 0. Bit 4 then tells the
// halves apart; shifted to bit 7 of its byte it drives the blend.
template <typename V>
Reg<V> lookup(typename V::Table32 table, Reg<V> index) {
  const Reg<V> t = V::adds_u8(index, V::splat8(0x60));
  const Reg<V> upper_half = V::template shift_left16<3>(t);
  return V::select(upper_half, V::shuffle(table.hi, t), V::shuffle(table.lo, t));
}

// 16-bit lanes holding 0..7 index an 8-entry byte table; the high byte of
// each lane becomes 0x80, which the shuffle turns to 0.
template <typename V>
Reg<V> lookup_u16_lanes(Reg<V> table8, Reg<V> index) {
  return V::shuffle(table8, V::bit_or(index, V::splat16(0x8000)));
}

// The even-channel and odd-channel bytes of interleaved pairs, as 16-bit
// lanes.
template <typename V>
Reg<V> even_bytes(Reg<V> v) {
  return V::bit_and(v, V::splat16(0x00FF));
}
template <typename V>
Reg<V> odd_bytes(Reg<V> v) {
  return V::template shift_right16<8>(v);
}

// Adds wa * xa + wb * xb for two window places to 16-bit sums, sum[0] in
// the lanes of widen_lo8 and sum[1] in those of widen_hi8. Weights below 128
// read the same as signed bytes, so one multiply-add takes both places and
// a lane's pair of products, at most 2 * 127 * 255, cannot saturate. For a
// single place pass zero as xb and wb.
template <typename V>
void add_products_of_two_places(Reg<V> xa, Reg<V> wa, Reg<V> xb, Reg<V> wb, Reg<V> sum[2]) {
  sum[0] = V::add16(sum[0], V::madd_u8_s8(V::interleave_lo8(xa, xb), V::interleave_lo8(wa, wb)));
  sum[1] = V::add16(sum[1], V::madd_u8_s8(V::interleave_hi8(xa, xb), V::interleave_hi8(wa, wb)));
}

// Adds wa + wb for two window places to 16-bit sums, lanes as above.
template <typename V>
void add_weights_of_two_places(Reg<V> wa, Reg<V> wb, Reg<V> sum[2]) {
  const Reg<V> ones = V::splat8(1);
  sum[0] = V::add16(sum[0], V::madd_u8_s8(V::interleave_lo8(wa, wb), ones));
  sum[1] = V::add16(sum[1], V::madd_u8_s8(V::interleave_hi8(wa, wb), ones));
}

// Truncating quotient of 16-bit lanes for weighted means of bytes: the
// quotient is below 256 and w below 2^16. Through float it is exact: v and w
// convert exactly; v / w = q + r / w with r < w lies in [q, q + 1 - 1 / w],
// and both q and q + 1 - 2^-16 are floats (below 256 floats are 2^-16 apart
// or closer) bracketing it, since 1 / w > 2^-16. Rounding to nearest stays
// between them, so truncation gives q.
template <typename V>
Reg<V> divide_u16(Reg<V> v, Reg<V> w) {
  return V::pack_u32_to_u16(V::divide_u32(V::widen_lo16(v), V::widen_lo16(w)),
                            V::divide_u32(V::widen_hi16(v), V::widen_hi16(w)));
}

}  // namespace
}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_X86_OPS_H_
