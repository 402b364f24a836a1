#include "engine/AdaptiveKernels.h"

#include <algorithm>

#include "engine/CpuFeatures.h"
#include "engine/KernelTable.h"

namespace {

inline unsigned Avg(unsigned x, unsigned y) { return (x + y) >> 1; }
inline unsigned AbsDiff(unsigned x, unsigned y) { return x > y ? x - y : y - x; }
inline unsigned SatAdd(unsigned x, unsigned y) { return std::min(x + y, 255u); }
inline unsigned SatSub(unsigned x, unsigned y) { return x > y ? x - y : 0u; }

// One output byte at k; `directional` when k is at least 2 * Step from both ends.
template <bool hasEarlier, bool hasLater>
inline uint8_t AdaptiveByte(const AdaptiveRowInputs& in, size_t k, bool directional) {
  const uint8_t* a = in.Above;
  const uint8_t* b = in.Below;
  const unsigned a0 = a[k], b0 = b[k];
  unsigned spatial = Avg(a0, b0);
  if (directional) {
    const size_t s = in.Step;
    const unsigned am1 = a[k - s], ap1 = a[k + s], am2 = a[k - 2 * s], ap2 = a[k + 2 * s];
    const unsigned bm1 = b[k - s], bp1 = b[k + s], bm2 = b[k - 2 * s], bp2 = b[k + 2 * s];
    unsigned best = SatAdd(SatAdd(AbsDiff(am1, bm1), AbsDiff(a0, b0)), AbsDiff(ap1, bp1));
    // The edge running down to the left: above right of the pixel, below left of it.
    const unsigned left = SatAdd(SatAdd(AbsDiff(a0, bm2), AbsDiff(ap1, bm1)), AbsDiff(ap2, b0));
    // Down to the right.
    const unsigned right = SatAdd(SatAdd(AbsDiff(am2, b0), AbsDiff(am1, bp1)), AbsDiff(a0, bp2));
    if (left < best) {
      best = left;
      spatial = Avg(ap1, bm1);
    }
    if (right < best) spatial = Avg(am1, bp1);
  }
  const unsigned early = hasEarlier ? in.Earlier[k] : spatial;
  const unsigned late = hasLater ? in.Later[k] : spatial;
  const unsigned temporal = Avg(early, late);
  const unsigned before = Avg(AbsDiff(in.EarlierAbove[k], a0), AbsDiff(in.EarlierBelow[k], b0));
  const unsigned after = Avg(AbsDiff(in.LaterAbove[k], a0), AbsDiff(in.LaterBelow[k], b0));
  const unsigned motion = SatSub(std::max({AbsDiff(early, late) >> 1, before, after}), kAdaptiveMotionFloor);
  const unsigned lo = SatSub(temporal, motion), hi = SatAdd(temporal, motion);
  return static_cast<uint8_t>(std::clamp(spatial, lo, hi));
}

template <bool hasEarlier, bool hasLater>
void AdaptiveBytes(uint8_t* dst, const AdaptiveRowInputs& in, size_t from, size_t to, size_t n) {
  const size_t margin = 2 * in.Step;
  for (size_t k = from; k < to; ++k) dst[k] = AdaptiveByte<hasEarlier, hasLater>(in, k, k >= margin && k + margin < n);
}

template <bool hasEarlier, bool hasLater>
void AdaptiveScalarWith(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
  AdaptiveBytes<hasEarlier, hasLater>(dst, in, 0, n, n);
}

void AdaptiveScalar(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) {
  if (in.Earlier && in.Later) {
    AdaptiveScalarWith<true, true>(dst, in, n);
  } else if (in.Earlier) {
    AdaptiveScalarWith<true, false>(dst, in, n);
  } else if (in.Later) {
    AdaptiveScalarWith<false, true>(dst, in, n);
  } else {
    AdaptiveScalarWith<false, false>(dst, in, n);
  }
}

}  // namespace

void InitAdaptiveKernels(KernelTable& table, uint32_t features) {
  (void)features;
  table.AdaptiveRow = AdaptiveScalar;
}

void AdaptiveRow(uint8_t* dst, const AdaptiveRowInputs& in, size_t n) { ProcessKernelTable().AdaptiveRow(dst, in, n); }
