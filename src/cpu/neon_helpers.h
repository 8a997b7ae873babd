// SPDX-License-Identifier: BSD-3-Clause
// Small NEON helpers shared by the vector kernels. One source serves ARMv7
// and AArch64; this header is the only place that tells them apart.
#ifndef UVDENOISE_SRC_CPU_NEON_HELPERS_H_
#define UVDENOISE_SRC_CPU_NEON_HELPERS_H_

#include <arm_neon.h>

#include <cstdint>

namespace uvd {

// q registers of the target: a kernel that keeps two groups' sums live fits
// the 32 of AArch64 but spills on the 16 of ARMv7.
#if defined(__aarch64__)
inline constexpr int kNeonQRegisters = 32;
#else
inline constexpr int kNeonQRegisters = 16;
#endif

// A byte table of up to 32 entries, looked up with out-of-range indices
// giving 0.
#if defined(__aarch64__)
struct NeonTable16 {
  uint8x16_t t;
};
struct NeonTable32 {
  uint8x16x2_t t;
};
static inline NeonTable16 load_table16(const uint8_t* table) { return {vld1q_u8(table)}; }
static inline NeonTable32 load_table32(const uint8_t* table) {
  return {{{vld1q_u8(table), vld1q_u8(table + 16)}}};
}
static inline uint8x8_t lookup(NeonTable16 table, uint8x8_t index) {
  return vqtbl1_u8(table.t, index);
}
static inline uint8x8_t lookup(NeonTable32 table, uint8x8_t index) {
  return vqtbl2_u8(table.t, index);
}
static inline uint8x16_t lookup(NeonTable16 table, uint8x16_t index) {
  return vqtbl1q_u8(table.t, index);
}
static inline uint8x16_t lookup(NeonTable32 table, uint8x16_t index) {
  return vqtbl2q_u8(table.t, index);
}
#else
struct NeonTable16 {
  uint8x8x2_t t;
};
struct NeonTable32 {
  uint8x8x4_t t;
};
static inline NeonTable16 load_table16(const uint8_t* table) {
  return {{{vld1_u8(table), vld1_u8(table + 8)}}};
}
static inline NeonTable32 load_table32(const uint8_t* table) {
  return {{{vld1_u8(table), vld1_u8(table + 8), vld1_u8(table + 16), vld1_u8(table + 24)}}};
}
static inline uint8x8_t lookup(NeonTable16 table, uint8x8_t index) {
  return vtbl2_u8(table.t, index);
}
static inline uint8x8_t lookup(NeonTable32 table, uint8x8_t index) {
  return vtbl4_u8(table.t, index);
}
static inline uint8x16_t lookup(NeonTable16 table, uint8x16_t index) {
  return vcombine_u8(vtbl2_u8(table.t, vget_low_u8(index)), vtbl2_u8(table.t, vget_high_u8(index)));
}
static inline uint8x16_t lookup(NeonTable32 table, uint8x16_t index) {
  return vcombine_u8(vtbl4_u8(table.t, vget_low_u8(index)), vtbl4_u8(table.t, vget_high_u8(index)));
}
#endif

// Widening operations on the high halves of 16 byte lanes: one instruction
// on AArch64, the same operation on the high d register on ARMv7.
static inline uint16x8_t mlal_high_u8(uint16x8_t acc, uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
  return vmlal_high_u8(acc, a, b);
#else
  return vmlal_u8(acc, vget_high_u8(a), vget_high_u8(b));
#endif
}
static inline uint16x8_t mull_high_u8(uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
  return vmull_high_u8(a, b);
#else
  return vmull_u8(vget_high_u8(a), vget_high_u8(b));
#endif
}
static inline uint16x8_t abdl_high_u8(uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
  return vabdl_high_u8(a, b);
#else
  return vabdl_u8(vget_high_u8(a), vget_high_u8(b));
#endif
}
static inline uint16x8_t abal_high_u8(uint16x8_t acc, uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
  return vabal_high_u8(acc, a, b);
#else
  return vabal_u8(acc, vget_high_u8(a), vget_high_u8(b));
#endif
}
static inline uint16x8_t addw_high_u8(uint16x8_t acc, uint8x16_t a) {
#if defined(__aarch64__)
  return vaddw_high_u8(acc, a);
#else
  return vaddw_u8(acc, vget_high_u8(a));
#endif
}
static inline uint16x8_t movl_high_u8(uint8x16_t a) {
#if defined(__aarch64__)
  return vmovl_high_u8(a);
#else
  return vmovl_u8(vget_high_u8(a));
#endif
}
static inline int32x4_t mlal_high_n_s16(int32x4_t acc, int16x8_t a, int16_t b) {
#if defined(__aarch64__)
  return vmlal_high_n_s16(acc, a, b);
#else
  return vmlal_n_s16(acc, vget_high_s16(a), b);
#endif
}
static inline uint32x4_t mlal_high_n_u16(uint32x4_t acc, uint16x8_t a, uint16_t b) {
#if defined(__aarch64__)
  return vmlal_high_n_u16(acc, a, b);
#else
  return vmlal_n_u16(acc, vget_high_u16(a), b);
#endif
}

// a + b for byte sums known to stay below 256. On AArch64 a saturating add,
// which gives the same bytes: an in-order core such as the Cortex-A55 takes
// its result later than a plain add's, so among the kernels' multiplies it
// does not wait for them to complete in order. ARMv7's loops schedule the
// plain add better.
static inline uint8x8_t add_below_256_u8(uint8x8_t a, uint8x8_t b) {
#if defined(__aarch64__)
  return vqadd_u8(a, b);
#else
  return vadd_u8(a, b);
#endif
}
static inline uint8x16_t add_below_256_u8(uint8x16_t a, uint8x16_t b) {
#if defined(__aarch64__)
  return vqaddq_u8(a, b);
#else
  return vaddq_u8(a, b);
#endif
}

// Truncating quotient v / w per lane for v below 2^24 and w from 1 to 2^24,
// without a division instruction (a vector fdiv starts once every ten
// cycles or so on small in-order cores).
//
// The reciprocal estimate r0 is within 2^-8 relative of 1 / w. A refinement
// step r (2 - w r) squares the relative error and adds its roundings: the
// subtraction's (fused with the product on AArch64; ARMv7 rounds the product
// first, at most 2^-25 more as w r is near 1) and the multiply's, each at most
// 2^-24. After one step the error is below 2^-15.9; after the second,
// r = (1 + d) / w with |d| below 2^-31.8 + 1.5 2^-24 + 2^-24 < 2.6 2^-24.
// The quotient Q = v / w is below 2^24 / w, and rounding the product v r
// adds at most Q 2^-24, so the estimate lies within 3.7 / w of Q: within 1
// for w >= 4. For powers of two the refined reciprocal is exact (the estimate
// of 2^-k is 511/512 of it, and two steps round back to it), and for w = 3
// it is 1/3 rounded to nearest, so the estimate lies within 0.5 there (the
// tests check the bound for every w). Within 1 of Q, its truncation is within
// one of the quotient, and one integer correction each way makes it exact;
// q w and (q + 1) w stay below v + 2w, without wrapping.
static inline float32x4_t refined_reciprocal(float32x4_t wf) {
  float32x4_t r = vrecpeq_f32(wf);
  r = vmulq_f32(vrecpsq_f32(wf, r), r);
  return vmulq_f32(vrecpsq_f32(wf, r), r);
}

static inline uint32x4_t divide_u32(uint32x4_t v, uint32x4_t w) {
  const float32x4_t r = refined_reciprocal(vcvtq_f32_u32(w));
  uint32x4_t q = vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(v), r));
  // An all-ones comparison mask is -1: adding it steps down, subtracting up.
  q = vaddq_u32(q, vcgtq_u32(vmulq_u32(q, w), v));
  q = vsubq_u32(q, vcleq_u32(vmlaq_u32(w, q, w), v));
  return q;
}

// Truncating quotient of 16-bit lanes, narrowed to bytes, for weighted
// means of bytes: the quotient is below 256 and v + w below 2^16. The
// reciprocal estimate after one refinement step is within 2^-16 relative, so
// v * r is within 0.01 of the quotient and truncates to within one of it;
// q * w against v then steps it to the exact value.
static inline uint16x4_t estimate_quotient_u16(uint16x4_t v, uint16x4_t w) {
  const float32x4_t wf = vcvtq_f32_u32(vmovl_u16(w));
  float32x4_t r = vrecpeq_f32(wf);
  r = vmulq_f32(vrecpsq_f32(wf, r), r);
  return vmovn_u32(vcvtq_u32_f32(vmulq_f32(vcvtq_f32_u32(vmovl_u16(v)), r)));
}

static inline uint8x8_t divide_u16_to_u8(uint16x8_t v, uint16x8_t w) {
  uint16x8_t q = vcombine_u16(estimate_quotient_u16(vget_low_u16(v), vget_low_u16(w)),
                              estimate_quotient_u16(vget_high_u16(v), vget_high_u16(w)));
  const uint16x8_t qw = vmulq_u16(q, w);  // at most v + w: no wrap
  // An all-ones comparison mask is -1: adding it steps down, subtracting up.
  q = vaddq_u16(q, vcgtq_u16(qw, v));
  q = vsubq_u16(q, vcleq_u16(vaddq_u16(qw, w), v));
  return vmovn_u16(q);
}

// Truncating quotient v / w per lane for quotients below 2^11, v below 2^24
// and w from 1 to 2^24, without a division instruction (slow on small
// cores), cheaper than divide_u32 where the quotient is small. The
// reciprocal estimate is within 2^-8 relative; one fused refinement step
// leaves r0 * (2 - w * r0) = (1 - e^2) / w, within 2^-16 below 1 / w, and
// the roundings of it and of v * r add at most 2^-22 above. Scaled by
// 1 - 2^-12, v * r lies below the quotient and within 2^11 * 2^-11.9 < 1 of
// it, so it truncates to the quotient or one below, and one comparison of
// (q + 1) * w (at most v + w, no wrap) with v steps it up where needed.
//
// kFusedScale forms the same estimate as (v * r0) * (2 - w * r0), scaled by
// one fused multiply-subtract, p - p * 2^-12, on AArch64 (ARMv7's NEON has no
// fused multiply-add): one rounding more, within the bounds above, and the
// scale runs in the Cortex-A55's floating-point multiply-accumulate pipe
// instead of one of its two busy vector pipes. Each kernel takes the form
// its loop schedules better (bench/cycle_model.sh compares them): the
// range-and-spatial kernels and the guided filter without a luma take the
// fused one.
inline constexpr float kBelowQuotientScale = 1.0f - 1.0f / 4096;

// The scaled reciprocal of the unfused form: below 1 / w, within 2^-11.9.
static inline float32x4_t reciprocal_below(float32x4_t wf) {
  const float32x4_t r = vrecpeq_f32(wf);
  return vmulq_f32(vmulq_f32(vrecpsq_f32(wf, r), r), vdupq_n_f32(kBelowQuotientScale));
}

// v * r scaled below the quotient, in the form kFusedScale chooses.
template <bool kFusedScale>
static inline float32x4_t estimate_below_quotient(float32x4_t vf, float32x4_t wf) {
#if defined(__aarch64__)
  if constexpr (kFusedScale) {
    const float32x4_t r = vrecpeq_f32(wf);
    const float32x4_t p = vmulq_f32(vmulq_f32(vf, r), vrecpsq_f32(wf, r));
    return vfmsq_n_f32(p, p, 1.0f - kBelowQuotientScale);
  }
#endif
  return vmulq_f32(vf, reciprocal_below(wf));
}

template <bool kFusedScale = false>
static inline uint32x4_t divide_u32_below_2048(uint32x4_t v, uint32x4_t w) {
  const float32x4_t p = estimate_below_quotient<kFusedScale>(vcvtq_f32_u32(v), vcvtq_f32_u32(w));
  const uint32x4_t q = vcvtq_u32_f32(p);
  // An all-ones comparison mask is -1: subtracting it steps up.
  return vsubq_u32(q, vcleq_u32(vmlaq_u32(w, q, w), v));
}

// The same for quotients below 256, the weighted means of bytes.
template <bool kFusedScale = false>
static inline uint32x4_t divide_u32_below_256(uint32x4_t v, uint32x4_t w) {
  return divide_u32_below_2048<kFusedScale>(v, w);
}

// Same, for quotients of 32-bit sums held as two 4-lane halves.
template <bool kFusedScale = false>
static inline uint8x8_t divide_u32x2_to_u8(uint32x4_t v_lo, uint32x4_t v_hi, uint32x4_t w_lo,
                                           uint32x4_t w_hi) {
  const uint32x4_t lo = divide_u32_below_256<kFusedScale>(v_lo, w_lo);
  const uint32x4_t hi = divide_u32_below_256<kFusedScale>(v_hi, w_hi);
  return vmovn_u16(vcombine_u16(vmovn_u32(lo), vmovn_u32(hi)));
}

static inline bool any_lane_set(uint8x8_t mask) {
#if defined(__aarch64__)
  return vget_lane_u64(vreinterpret_u64_u8(mask), 0) != 0;
#else
  // Pairwise maxima fold the 8 lanes into 32 bits, which move to a core
  // register directly (a 64-bit lane goes through the stack).
  return vget_lane_u32(vreinterpret_u32_u8(vpmax_u8(mask, mask)), 0) != 0;
#endif
}

static inline bool any_lane_set(uint8x16_t mask) {
#if defined(__aarch64__)
  return vmaxvq_u8(mask) != 0;
#else
  return any_lane_set(vorr_u8(vget_low_u8(mask), vget_high_u8(mask)));
#endif
}

// For masks of all-ones or zero bytes.
static inline bool every_lane_set(uint8x16_t mask) {
#if defined(__aarch64__)
  return vminvq_u8(mask) != 0;
#else
  return !any_lane_set(vmvnq_u8(mask));
#endif
}

static inline bool every_lane_equals_first(uint8x16_t v) {
#if defined(__aarch64__)
  return vminvq_u8(v) == vmaxvq_u8(v);
#else
  return !any_lane_set(vmvnq_u8(vceqq_u8(v, vdupq_lane_u8(vget_low_u8(v), 0))));
#endif
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_CPU_NEON_HELPERS_H_
