// The region step over one frame in place, as the effect path runs it: the four-row
// example, the switches that take no part, and the frames it refuses without touching them.
#include <gtest/gtest.h>

#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/FrameDeinterlacer.h"

namespace {

constexpr int kWidth = 9;  // 36 bytes a row: a vector block and a byte tail on every path
constexpr size_t kRowBytes = kWidth * 4;

// Four top-down rows of 32-bit pixels, A, B, C, D, of pseudo-random bytes: no row is the
// mean of its neighbours, so a rebuilt row shows in the bytes.
struct FourRows {
  FrameLayout layout;
  std::vector<uint8_t> bytes;
  FourRows() : bytes(4 * kRowBytes) {
    uint32_t state = 0x2545F491u;
    for (uint8_t& byte : bytes) {
      state = state * 1664525u + 1013904223u;
      byte = static_cast<uint8_t>(state >> 24);
    }
    FrameDescription d;
    d.Width = kWidth;
    d.Height = -4;
    d.BitCount = 32;
    EXPECT_TRUE(MakeFrameLayout(d, &layout));
  }
  std::vector<uint8_t> Row(int r) const { return {bytes.begin() + r * kRowBytes, bytes.begin() + (r + 1) * kRowBytes}; }
};

std::vector<uint8_t> Avg(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  std::vector<uint8_t> r(a.size());
  for (size_t i = 0; i < a.size(); ++i) r[i] = static_cast<uint8_t>((a[i] + b[i]) >> 1);
  return r;
}

// The effect path's job: the normal frame, in place.
HRESULT InPlace(std::span<uint8_t> frame, const FrameLayout& layout, const DeinterlaceSettings& s) {
  return CFrameDeinterlacer::DeinterlaceInPlace({layout, s, FrameStep::Frame, true, frame, frame});
}

DeinterlaceSettings Settings(int even) {
  DeinterlaceSettings s;
  EXPECT_EQ(s.ResetToDefaults(), S_OK);
  s.Even = even;
  // None of these take part in the region step.
  s.Enabled = 0;
  s.AutoDeinterlace = VARIANT_TRUE;
  s.EnableProtectedArea = VARIANT_TRUE;
  s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = kWidth, s.ProtectedAreaTop = 0, s.ProtectedAreaBottom = 4;
  return s;
}

TEST(DeinterlaceInPlace, KeepsTheFieldEvenNamesAndRebuildsTheOther) {
  for (int even = 0; even <= 1; ++even) {
    SCOPED_TRACE("Even " + std::to_string(even));
    FourRows f;
    const FourRows original;
    // The rebuilt row differs from the one it replaces, whichever field is kept.
    ASSERT_NE(Avg(original.Row(0), original.Row(2)), original.Row(1)) << "the case must change bytes";
    ASSERT_NE(Avg(original.Row(1), original.Row(3)), original.Row(2)) << "the case must change bytes";
    ASSERT_EQ(InPlace(f.bytes, f.layout, Settings(even)), S_OK);
    // Even 0 rebuilds row 2 from B and D; Even 1 rebuilds row 1 from A and C.
    EXPECT_EQ(f.Row(0), original.Row(0));
    EXPECT_EQ(f.Row(1), even ? Avg(original.Row(0), original.Row(2)) : original.Row(1));
    EXPECT_EQ(f.Row(2), even ? original.Row(2) : Avg(original.Row(1), original.Row(3)));
    EXPECT_EQ(f.Row(3), original.Row(3));
  }
}

TEST(DeinterlaceInPlace, RefusesWhatItCannotProcessWithoutTouchingIt) {
  FourRows f;
  const std::vector<uint8_t> before = f.bytes;
  const DeinterlaceSettings s = Settings(0);
  EXPECT_EQ(InPlace({}, f.layout, s), E_POINTER);
  EXPECT_EQ(InPlace({f.bytes.data(), f.bytes.size() - 1}, f.layout, s), E_INVALIDARG);
  FrameLayout wrongSize = f.layout;
  wrongSize.ImageSize += 4;
  EXPECT_EQ(InPlace(f.bytes, wrongSize, s), E_INVALIDARG);
  FrameLayout noDepth = f.layout;
  noDepth.BitCount = 12;
  EXPECT_EQ(InPlace(f.bytes, noDepth, s), E_INVALIDARG);
  // An empty region of interest leaves the frame as it is.
  DeinterlaceSettings empty = s;
  empty.EnableROI = VARIANT_TRUE;
  empty.ROILeft = 3, empty.ROIRight = 3, empty.ROITop = 0, empty.ROIBottom = 4;
  EXPECT_EQ(InPlace(f.bytes, f.layout, empty), S_FALSE);
  // Two buffers are not a frame in place.
  std::vector<uint8_t> other = f.bytes;
  EXPECT_EQ(CFrameDeinterlacer::DeinterlaceInPlace({f.layout, s, FrameStep::Frame, true, other, f.bytes}),
            E_INVALIDARG);
  EXPECT_EQ(f.bytes, before);
}

}  // namespace
