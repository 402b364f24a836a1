#pragma once
// What the engine makes of a surface's bytes: the reference the effect tests compare with.
#include <gtest/gtest.h>

#include <vector>

#include "engine/FrameDeinterlacerInternal.h"
#include "engine/FrameLayout.h"
#include "platform/com/Unknown.h"

// `bytes` as a 32-bit top-down frame of w x h, through the region step in place with the
// region, kept field and merge the settings give.
inline std::vector<BYTE> EngineResult(std::vector<BYTE> bytes, LONG w, LONG h, const DeinterlaceSettings& s) {
  FrameDescription d;
  d.Width = w;
  d.Height = -h;
  d.BitCount = 32;
  FrameLayout layout;
  EXPECT_TRUE(MakeFrameLayout(d, &layout));
  const FrameRegion region = ComputeFrameRegion(layout, s);
  if (!region.Empty()) {
    EXPECT_EQ(DeinterlaceRegion({layout, s, FrameStep::Frame, true, bytes, bytes}, region), S_OK);
  }
  return bytes;
}
