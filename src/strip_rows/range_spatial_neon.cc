// NEON range-and-spatial filters: one group of 8 lanes per step; one 8-byte
// load per window position gives that position's sample for every lane.
// Range weights and products sum in 16 bits per chunk of equal spatial
// weight (spatial_chunks.h) and are widened once per chunk.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/spatial_chunks.h"
#include "strip_rows/strip_row_neon.h"

namespace uvd {
namespace {

template <int kRadius>
inline uint8x8_t range_spatial_group(const uint8_t* p, ptrdiff_t rowbytes, NeonTable32 range) {
  constexpr const SpatialChunks& kChunks = spatial_chunks<kRadius>();
  const uint8x8_t c = vld1_u8(p);
  uint16x8_t chunk_range_sum[kChunks.count] = {};
  uint16x8_t chunk_weighted_sum[kChunks.count] = {};
  // The centre differs from itself by 0, so it always weighs
  // range_weight32[0] times its spatial weight: its terms start the sums and
  // its place is not looked up. At most 64 times the sum of the spatial
  // weights (772 for 5x5): 16 bits.
  constexpr int kSide = 2 * kRadius + 1;
  constexpr int kCentre = kSide * kRadius + kRadius;
  static_assert(centre_has_own_chunk(kChunks, kCentre, kSide * kSide),
                "the centre's chunk is never completed when other places share it");
  const uint16_t centre_weight = range_weight32[0] * kChunks.weight[kChunks.chunk_of[kCentre]];
  uint16x8_t weight_sum = vdupq_n_u16(centre_weight);
  const uint16x8_t c16 = vmovl_u8(c);
  uint32x4_t weighted_lo = vmull_n_u16(vget_low_u16(c16), centre_weight);
  uint32x4_t weighted_hi = vmull_n_u16(vget_high_u16(c16), centre_weight);
  // Chunk by chunk, so one chunk's sums are live at a time.
  UVD_UNROLL_PLACES
  for (int i = 0; i < kSide * kSide; ++i) {
    const int place = kChunks.by_chunk[i];
    if (place == kCentre) continue;
    const int dr = place / kSide - kRadius, dp = place % kSide - kRadius;
    const uint8x8_t x = vld1_u8(p + dr * rowbytes + kBytesPerPair * dp);
    const uint8x8_t w = lookup(range, vabd_u8(x, c));
    const int k = kChunks.chunk_of[place];
    chunk_range_sum[k] = vaddw_u8(chunk_range_sum[k], w);
    chunk_weighted_sum[k] = vmlal_u8(chunk_weighted_sum[k], w, x);
    if (kChunks.last_place[k] != place) continue;
    const uint16_t spatial = kChunks.weight[k];
    weight_sum = vmlaq_n_u16(weight_sum, chunk_range_sum[k], spatial);
    weighted_lo = vmlal_n_u16(weighted_lo, vget_low_u16(chunk_weighted_sum[k]), spatial);
    weighted_hi = vmlal_n_u16(weighted_hi, vget_high_u16(chunk_weighted_sum[k]), spatial);
  }
  // The centre always weighs 64 * 32, so no weight sum is 0.
  return divide_u32x2_to_u8(weighted_lo, weighted_hi, vmovl_u16(vget_low_u16(weight_sum)),
                            vmovl_u16(vget_high_u16(weight_sum)));
}

template <int kRadius>
inline void range_spatial_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable32 range = load_table32(range_weight32);
  strip_row_neon(src, groups, dst, [=](const uint8_t* p) {
    return range_spatial_group<kRadius>(p, rowbytes, range);
  });
}

}  // namespace

void range_spatial3_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial3Radius>(src, rowbytes, groups, dst);
}

void range_spatial5_row_NEON(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  range_spatial_row<kRangeSpatial5Radius>(src, rowbytes, groups, dst);
}

}  // namespace uvd
