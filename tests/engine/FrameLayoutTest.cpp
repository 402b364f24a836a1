/*
 * Checks how a frame description becomes a memory layout, and the arithmetic done on that layout.
 * One table feeds descriptions through MakeFrameLayout and compares the stored fields and the
 * buffer size; the other tests set a layout's fields directly or convert frame times.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "engine/FrameLayout.h"

namespace {

struct DescriptionCase {
  const char* what;
  int32_t width, height;
  uint16_t bitCount;
  bool accepted;
  // Each row is padded up to a multiple of 4 bytes: 721 pixels x 3 bytes = 2163, so the stride is
  // 2164.
  int32_t stride, imageSize;
  bool topDown;
};

TEST(FrameLayout, FromDescription) {
  const DescriptionCase cases[] = {
      {"24-bit bottom-up", 720, 480, 24, true, 2160, 2160 * 480, false},
      {"24-bit top-down", 720, -480, 24, true, 2160, 2160 * 480, true},
      {"24-bit row padded to 4 bytes", 721, 480, 24, true, 2164, 2164 * 480, false},
      {"16-bit", 722, -2, 16, true, 1444, 2888, true},
      {"8-bit", 5, 3, 8, true, 8, 24, false},
      {"one pixel", 1, 1, 32, true, 4, 4, false},
      {"width 0", 0, 480, 16, false, 0, 0, false},
      {"negative width", -720, 480, 24, false, 0, 0, false},
      {"height 0", 720, 0, 24, false, 0, 0, false},
      {"most negative height", 720, INT32_MIN, 24, false, 0, 0, false},
      {"image size past 32 bits", 720, 1000000, 24, false, 0, 0, false},
      {"row past 32 bits", INT32_MAX, 1, 24, false, 0, 0, false},
  };
  for (const auto& c : cases) {
    FrameDescription d;
    d.Width = c.width;
    d.Height = c.height;
    d.BitCount = c.bitCount;
    d.GrayRamp = c.bitCount == 8;
    d.AvgTimePerFrame = 400000;
    FrameLayout l;
    // Puts the known limit values in Width and Height first, so a refused description that had
    // written either one would show.
    l.ResetToFrameSizeLimit();
    ASSERT_EQ(MakeFrameLayout(d, &l), c.accepted) << c.what;
    if (!c.accepted) {
      // A refused description leaves the layout as it was.
      EXPECT_EQ(l.Width, FrameLayout::kDefaultSizeLimit) << c.what;
      EXPECT_EQ(l.Height, FrameLayout::kDefaultSizeLimit) << c.what;
      continue;
    }
    EXPECT_EQ(l.Width, c.width) << c.what;
    // Layout heights are positive and the sign survives only as TopDown. INT32_MIN cannot be
    // negated in 32 bits, so that height is refused.
    EXPECT_EQ(l.Height, c.height < 0 ? -c.height : c.height) << c.what;
    EXPECT_EQ(l.BitCount, c.bitCount) << c.what;
    EXPECT_EQ(l.Stride, c.stride) << c.what;
    EXPECT_EQ(l.ImageSize, c.imageSize) << c.what;
    EXPECT_EQ(l.TopDown, c.topDown) << c.what;
    EXPECT_EQ(l.GrayRamp, d.GrayRamp) << c.what;
    EXPECT_EQ(l.AvgTimePerFrame, 400000) << c.what;
    EXPECT_EQ(OutputBufferSize(l), l.ImageSize) << c.what;
  }
  EXPECT_FALSE(MakeFrameLayout(FrameDescription{}, nullptr));
}

TEST(FrameLayout, RowMappingAndColumns) {
  FrameLayout bottomUp;
  bottomUp.Height = 480;
  bottomUp.Width = 720;
  bottomUp.BitCount = 16;
  EXPECT_EQ(bottomUp.MemoryRow(0), 479);
  // Bottom-up storage reverses the rows and the band's end is exclusive: its last row, 199, lies
  // at 479 - 199 = 280.
  EXPECT_EQ(bottomUp.BandFirstMemoryRow(100, 200), 280);
  EXPECT_EQ(bottomUp.ColumnOffset(5), 10);
  bottomUp.TopDown = true;
  EXPECT_EQ(bottomUp.BandFirstMemoryRow(100, 200), 100);
}

TEST(FrameLayout, FrameRateFromFrameTime) {
  // Frame times are in 100 ns units: 10000000 / 400000 = 25.
  EXPECT_DOUBLE_EQ(FrameRateFromAvgTimePerFrame(400000), 25.0);
  EXPECT_NEAR(FrameRateFromAvgTimePerFrame(333667), 29.97, 0.001);
}

}  // namespace
