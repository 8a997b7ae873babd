// NEON range-and-spatial filters: two groups of 8 lanes per step in q
// registers, one load per window position giving that position's sample for
// every lane. Range weights and products sum in 16 bits per chunk of equal
// spatial weight (spatial_chunks.h) and are widened once per chunk. The
// means are rounded to nearest, as in the reference.
#include <arm_neon.h>

#include "cpu/neon_helpers.h"
#include "cpu/unroll.h"
#include "strip_rows/range_spatial.h"
#include "strip_rows/spatial_chunks.h"
#include "strip_rows/strip_row_neon.h"

namespace uvd {
namespace {

// The 16-bit weight sums hold at most 64 times the sum of the spatial
// weights (772 for 5x5); the 32-bit weighted sums 255 times that.
template <int kRadius, typename B>
inline typename B::Bytes range_spatial_lanes(const uint8_t* p, ptrdiff_t rowbytes,
                                             NeonTable32 range) {
  using Bytes = typename B::Bytes;
  constexpr int kHalves = B::kHalves;
  constexpr const SpatialChunks& kChunks = spatial_chunks<kRadius>();
  constexpr int kSide = 2 * kRadius + 1;
  constexpr int kCentre = kSide * kRadius + kRadius;
  static_assert(centre_has_own_chunk(kChunks, kCentre, kSide * kSide),
                "other places share the centre's chunk or its class");
  const Bytes c = B::load(p);
  // The centre differs from itself by 0, so it always weighs
  // range_weight32[0] times its spatial weight: its terms start the sums and
  // its place is not looked up.
  const uint16_t centre_weight = range_weight32[0] * kChunks.weight[kChunks.chunk_of[kCentre]];
  uint16x8_t weight_sum[kHalves];
  uint32x4_t weighted[2 * kHalves];
  for (int h = 0; h < kHalves; ++h) {
    const uint16x8_t c16 = B::movl(c, h);
    weight_sum[h] = vdupq_n_u16(centre_weight);
    weighted[2 * h] = vmull_n_u16(vget_low_u16(c16), centre_weight);
    weighted[2 * h + 1] = mull_high_n_u16(c16, centre_weight);
  }
  // The window is walked chunk by chunk, so one chunk's sums are live at a
  // time; each is multiplied by its spatial weight as it completes. Range
  // weights (at most 64) add in bytes two places at a time before widening.
  uint16x8_t chunk_range_sum[kHalves];
  uint16x8_t chunk_weighted_sum[kHalves];
  Bytes pending = {};
  bool has_pending = false;
  bool chunk_started = false;
  bool range_started = false;
  const auto add_range = [&](Bytes w) {
    for (int h = 0; h < kHalves; ++h) {
      chunk_range_sum[h] = range_started ? B::addw(chunk_range_sum[h], w, h) : B::movl(w, h);
    }
    range_started = true;
  };
  UVD_UNROLL_PLACES
  for (int i = 0; i < kSide * kSide; ++i) {
    const int place = kChunks.by_chunk[i];
    if (place == kCentre) continue;
    const int dr = place / kSide - kRadius, dp = place % kSide - kRadius;
    const Bytes x = B::load(p + dr * rowbytes + kBytesPerPair * dp);
    const Bytes w = lookup(range, B::abd(x, c));
    for (int h = 0; h < kHalves; ++h) {
      chunk_weighted_sum[h] =
          chunk_started ? B::mlal(chunk_weighted_sum[h], w, x, h) : B::mull(w, x, h);
    }
    chunk_started = true;
    if (has_pending) {
      add_range(B::add(pending, w));
    } else {
      pending = w;
    }
    has_pending = !has_pending;
    const int k = kChunks.chunk_of[place];
    if (kChunks.last_place[k] != place) continue;
    if (has_pending) add_range(pending);
    const uint16_t spatial = kChunks.weight[k];
    for (int h = 0; h < kHalves; ++h) {
      weight_sum[h] = vmlaq_n_u16(weight_sum[h], chunk_range_sum[h], spatial);
      weighted[2 * h] = vmlal_n_u16(weighted[2 * h], vget_low_u16(chunk_weighted_sum[h]), spatial);
      weighted[2 * h + 1] = mlal_high_n_u16(weighted[2 * h + 1], chunk_weighted_sum[h], spatial);
    }
    has_pending = chunk_started = range_started = false;
    // Keeps the compiler from hoisting the next chunks' loads above this
    // chunk's sums, which spills the 5x5 window.
    if (kRadius == 2) asm volatile("" ::: "memory");
  }
  // The centre always weighs 64 * 32, so no weight sum is 0; the weighted
  // sums reach 255 times the weight sums, at most 255 * 64 * 772.
  uint8x8_t means[kHalves];
  for (int h = 0; h < kHalves; ++h) {
    means[h] = rounded_means_u8(weighted[2 * h], weighted[2 * h + 1],
                                vmovl_u16(vget_low_u16(weight_sum[h])),
                                vmovl_u16(vget_high_u16(weight_sum[h])));
  }
  return B::combine(means);
}

template <int kRadius>
inline void range_spatial_row(const uint8_t* src, ptrdiff_t rowbytes, int groups, uint8_t* dst) {
  const NeonTable32 range = load_table32(range_weight32);
  strip_row_neon_lanes<kNeonQRegisters >= 32>(src, groups, dst, [=](auto lanes, const uint8_t* p) {
    return range_spatial_lanes<kRadius, decltype(lanes)>(p, rowbytes, range);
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
