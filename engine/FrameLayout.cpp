/*
 * Derives a frame's memory layout from its description, computing sizes in 64 bits and publishing
 * the result only once everything fits.
 */
#include "engine/FrameLayout.h"

#include <cstdlib>
#include <limits>

bool MakeFrameLayout(const FrameDescription& d, FrameLayout* layout) {
  if (!layout || d.Width <= 0 || d.Height == 0 || d.Height == std::numeric_limits<int32_t>::min()) return false;
  const int64_t h = std::llabs(static_cast<int64_t>(d.Height));
  // Rounds up to 4 bytes: 5 pixels of 24 bits give 151 >> 3 = 18, masked to 16.
  const int64_t stride = ((static_cast<int64_t>(d.Width) * d.BitCount + 31) >> 3) & ~int64_t{3};
  // A BitCount of 0 yields stride 0 and is refused here.
  if (stride <= 0 || stride > std::numeric_limits<int32_t>::max()) return false;
  const int64_t size = stride * h;
  if (size > std::numeric_limits<int32_t>::max()) return false;
  FrameLayout next;
  next.Width = d.Width;
  next.Height = static_cast<int32_t>(h);
  next.BitCount = d.BitCount;
  next.Stride = static_cast<int32_t>(stride);
  next.ImageSize = static_cast<int32_t>(size);
  next.GrayRamp = d.GrayRamp;
  next.TopDown = d.Height < 0;
  next.AvgTimePerFrame = d.AvgTimePerFrame;
  *layout = next;
  return true;
}

int64_t OutputBufferSize(const FrameLayout& layout) {
  const int64_t row = ((static_cast<int64_t>(layout.BitCount) * layout.Width + 31) & ~int64_t{31}) / 8;
  return row * layout.Height;
}
