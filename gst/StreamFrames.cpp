/*
 * Converts stream times to frame numbers in exact integer arithmetic, one rounding helper serving
 * both the nearest-frame and the first-frame-at-or-after conversions, the latter also renumbering
 * a copied segment list.
 */
#include "StreamFrames.h"

namespace {

using Wide = unsigned __int128;

// a * b / c, rounded as asked, for non-negative a and positive b and c.
int64_t Scale(uint64_t a, uint64_t b, uint64_t c, bool up) {
  // 128 bits hold the full product of two 64-bit values, so only the quotient needs capping.
  const Wide product = static_cast<Wide>(a) * b;
  const Wide q = up ? (product + c - 1) / c : (product + c / 2) / c;
  return q > static_cast<Wide>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(q);
}

}  // namespace

int64_t StreamFrameIndex(uint64_t streamTimeNs, int32_t fpsN, int32_t fpsD) {
  return Scale(streamTimeNs, static_cast<uint64_t>(fpsN), 1000000000ull * static_cast<uint64_t>(fpsD), false);
}

int64_t FirstStreamFrameAtOrAfter(int64_t timeMs, int32_t fpsN, int32_t fpsD) {
  if (timeMs <= 0) return 0;
  return Scale(static_cast<uint64_t>(timeMs), static_cast<uint64_t>(fpsN), 1000ull * static_cast<uint64_t>(fpsD), true);
}

std::shared_ptr<const std::vector<SegmentEntry>> SegmentsInStreamFrames(const std::vector<SegmentEntry>& list,
                                                                        int32_t fpsN, int32_t fpsD) {
  auto frames = std::make_shared<std::vector<SegmentEntry>>(list);
  // At 25/1, 50 ms is 1.25 frames, rounded up to 2 and stored as 3.
  for (SegmentEntry& e : *frames) e.StartFrame = FirstStreamFrameAtOrAfter(e.StartTimeMs, fpsN, fpsD) + 1;
  return frames;
}
