// SPDX-License-Identifier: BSD-3-Clause
// The vector range-and-spatial kernels multiply by the spatial weight once
// per group of window places instead of once per place: the places are
// grouped into chunks of equal spatial weight and at most four places, whose
// range weights and products w * x (range weight times sample) then sum in
// 16 bits (four products of at most 64 * 255 make 65280). Each chunk is
// folded into the full sums, times its spatial weight, after its last place.
// Integer sums in another order: the same bytes as the per-place reference.
#ifndef UVDENOISE_SRC_STRIP_ROWS_SPATIAL_CHUNKS_H_
#define UVDENOISE_SRC_STRIP_ROWS_SPATIAL_CHUNKS_H_

#include <cstdint>

#include "strip_rows/range_spatial.h"
#include "tables/weight_tables.h"

namespace uvd {

inline constexpr int kMaxPlacesPerChunk = 4;
inline constexpr int kMaxWindowPlaces = kSpatialWeight5Size;

struct SpatialChunks {
  int count = 0;
  uint8_t weight[kMaxWindowPlaces] = {};  // spatial weight of each chunk
  int chunk_of[kMaxWindowPlaces] = {};    // chunk of each place, in window order
  int last_place[kMaxWindowPlaces] = {};  // the place after which a chunk is complete
  // The places chunk by chunk, each chunk's in window order: walking them so
  // keeps one chunk's sums live at a time.
  int by_chunk[kMaxWindowPlaces] = {};
  // Chunks of equal weight form a class. A kernel may add a completed chunk
  // into its class's 32-bit sums and multiply each class by its weight once
  // at the end, so only the few class weights are ever needed as constants.
  int class_count = 0;
  uint8_t class_weight[kMaxWindowPlaces] = {};
  int class_of[kMaxWindowPlaces] = {};  // class of each chunk
};

constexpr SpatialChunks group_spatial_weights(const uint8_t* table, int places) {
  SpatialChunks g;
  int filled[kMaxWindowPlaces] = {};
  for (int place = 0; place < places; ++place) {
    int chunk = 0;
    while (chunk < g.count &&
           (g.weight[chunk] != table[place] || filled[chunk] == kMaxPlacesPerChunk)) {
      ++chunk;
    }
    if (chunk == g.count) g.weight[g.count++] = table[place];
    ++filled[chunk];
    g.chunk_of[place] = chunk;
    g.last_place[chunk] = place;
  }
  int next = 0;
  for (int chunk = 0; chunk < g.count; ++chunk) {
    for (int place = 0; place < places; ++place) {
      if (g.chunk_of[place] == chunk) g.by_chunk[next++] = place;
    }
  }
  for (int chunk = 0; chunk < g.count; ++chunk) {
    int c = 0;
    while (c < g.class_count && g.class_weight[c] != g.weight[chunk]) ++c;
    if (c == g.class_count) g.class_weight[g.class_count++] = g.weight[chunk];
    g.class_of[chunk] = c;
  }
  return g;
}

inline constexpr SpatialChunks kSpatialChunks3 =
    group_spatial_weights(spatial_weight3, kSpatialWeight3Size);
inline constexpr SpatialChunks kSpatialChunks5 =
    group_spatial_weights(spatial_weight5, kSpatialWeight5Size);

// True when no other place shares the centre's chunk or its class, so a
// kernel may leave the centre out of its walk and start the sums with its
// fixed weight.
constexpr bool centre_has_own_chunk(const SpatialChunks& chunks, int centre, int places) {
  const int centre_class = chunks.class_of[chunks.chunk_of[centre]];
  for (int place = 0; place < places; ++place) {
    if (place != centre && chunks.class_of[chunks.chunk_of[place]] == centre_class) return false;
  }
  return true;
}

template <int kRadius>
constexpr const SpatialChunks& spatial_chunks() {
  static_assert(kRadius == kRangeSpatial3Radius || kRadius == kRangeSpatial5Radius);
  if constexpr (kRadius == kRangeSpatial3Radius) {
    return kSpatialChunks3;
  } else {
    return kSpatialChunks5;
  }
}

}  // namespace uvd

#endif  // UVDENOISE_SRC_STRIP_ROWS_SPATIAL_CHUNKS_H_
