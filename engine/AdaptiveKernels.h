#pragma once
// The row kernel of the motion-adaptive method. A missing row is predicted two ways: in time,
// as the average of the same row in the fields of the other parity just before and just after
// it; in space, from the kept rows around it, vertically (the average of the two nearest
// pushed away from that of the next two by an eighth of their difference) or, where a diagonal
// window of three pixel pairs matches clearly better, along that diagonal. The motion of the
// pixel is the largest change the frames around it show there. The output is the spatial
// value limited to the temporal value plus or minus the motion, so a still pixel takes the
// temporal value and a moving one never leaves the range its temporal neighbours allow; where
// something changed at all and the temporal value lies outside the kept rows around it, the
// range reaches as far as it must to take that value back inside them.
//
// Everything is byte-wise on 8-bit lanes (averages truncate, sums of differences saturate at
// 255), so every path computes the very same bytes.
#include <cstddef>
#include <cstdint>

struct AdaptiveRowInputs {
  // The kept rows of the current frame right above and below the missing one.
  const uint8_t* Above = nullptr;
  const uint8_t* Below = nullptr;
  // The kept rows three above and three below; Above and Below themselves near the region's
  // edges, where the vertical value then is their plain average.
  const uint8_t* AboveFar = nullptr;
  const uint8_t* BelowFar = nullptr;
  // The missing row in the other-parity fields just before and just after it in time; null
  // when that field is missing, and the spatial value stands in for it.
  const uint8_t* Earlier = nullptr;
  const uint8_t* Later = nullptr;
  // The kept-parity rows above and below one frame before and one frame after; never null
  // (a missing frame's rows are replaced by Above and Below, which show no change).
  const uint8_t* EarlierAbove = nullptr;
  const uint8_t* EarlierBelow = nullptr;
  const uint8_t* LaterAbove = nullptr;
  const uint8_t* LaterBelow = nullptr;
  // Bytes from one sample to the next of the same kind along the row: 1 for 8 bits, 3 for
  // 24, 4 for 32 and for packed 4:2:2 (one pair of pixels, the same for luma and chroma in
  // either byte order).
  size_t Step = 1;
};

// The thresholds, chosen with bench/quality. Motion up to kAdaptiveMotionFloor widens no
// range by itself (what noise, grain and sub-pixel pans leave); above kAdaptiveMotionGate the
// kept rows may still pull the value back. A diagonal is taken only when its window differs
// from the vertical one's by more than kAdaptiveDirectionBias.
inline constexpr uint8_t kAdaptiveMotionFloor = 40;
inline constexpr uint8_t kAdaptiveMotionGate = 8;
inline constexpr uint8_t kAdaptiveDirectionBias = 96;
static_assert(kAdaptiveMotionGate < kAdaptiveMotionFloor, "below the gate the output is the temporal value");

// The Step of a frame's depth.
inline size_t AdaptiveStep(int bitCount) { return bitCount == 8 ? 1 : bitCount == 24 ? 3 : 4; }

// dst[k] for k in [0, n) as described above. Within 2 * Step of either end no diagonal is
// tried, so nothing outside [0, n) of any row is read. dst may be Earlier or
// Later itself (each byte is read before it is written); it may not overlap any other input.
void AdaptiveRow(uint8_t* dst, const AdaptiveRowInputs& in, size_t n);
