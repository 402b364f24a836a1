/*
 * Runs frames through the deinterlacer and compares the output byte by byte with expected rows,
 * either from small hand-written tables or from Reference, a plain model of the same rules.
 * Helpers build layouts and frames, and Deinterlace wraps ProcessFrame and ProcessFieldFrame with
 * their common checks. Separate tests cover region and protected-area geometry, the backup, the
 * detector's part in the decision, refused input and processing in place. A parameterized suite
 * repeats the in-place region test and a long random comparison on each kernel path the CPU has.
 * The deinterlacer and detector carry state between frames, so tests share or renew them on
 * purpose.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "engine/FrameDeinterlacer.h"
#include "engine/FrameDeinterlacerInternal.h"
#include "engine/KernelTableForTests.h"

// Test names and failure messages show the path by name.
static void PrintTo(const KernelPath& path, std::ostream* os) { *os << path.Name; }

namespace {

using Frame = std::vector<uint8_t>;
constexpr uint8_t kGarbage = 0xCD;  // what an output buffer holds before a frame is written

// Rows are padded to a multiple of four bytes. Five 24-bit pixels give 120 + 31 = 151 bits, 18
// after the shift and 16 after the mask: 15 picture bytes and one of padding. Nothing is validated
// here, so tests can build layouts that negotiation would refuse.
FrameLayout MakeLayout(int width, int height, int bitCount, bool topDown = true, bool grayRamp = true) {
  FrameLayout l;
  l.Width = width;
  l.Height = height;
  l.BitCount = static_cast<uint16_t>(bitCount);
  l.Stride = ((width * bitCount + 31) >> 3) & ~3;
  l.ImageSize = l.Stride * height;
  l.TopDown = topDown;
  l.GrayRamp = grayRamp;
  return l;
}

// Level-1 values: no merge, no detector, no region, no protected area.
DeinterlaceSettings PlainSettings() {
  DeinterlaceSettings s;
  EXPECT_EQ(s.ResetToDefaults(), S_OK);
  return s;
}

// Fills the padding bytes too, so a step that wrongly changes or skips them shows in a comparison.
// The caller owns the generator, and each call advances it.
Frame RandomFrame(const FrameLayout& l, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  Frame f(static_cast<size_t>(l.ImageSize));
  for (auto& b : f) b = static_cast<uint8_t>(byte(rng));
  return f;
}

// Every byte of even memory rows `even`, of odd memory rows `odd`: every rebuilt or merged
// row then differs from its input in every byte.
Frame Striped(const FrameLayout& l, uint8_t even, uint8_t odd) {
  Frame f(static_cast<size_t>(l.ImageSize));
  for (int m = 0; m < l.Height; ++m)
    std::memset(f.data() + static_cast<size_t>(m) * l.Stride, (m & 1) ? odd : even, static_cast<size_t>(l.Stride));
  return f;
}

// Takes a memory row, not a picture row; callers with bottom-up frames convert first. The product
// is formed in 64 bits and nothing checks the bounds.
size_t At(const FrameLayout& l, int64_t memoryRow, int64_t byte) {
  return static_cast<size_t>(memoryRow * l.Stride + byte);
}

// Index of the first differing byte, or -1.
int64_t FirstDifference(const Frame& a, const Frame& b) {
  // A size mismatch reports index 0, so that callers comparing with -1 fail instead of reading
  // past the shorter frame.
  if (a.size() != b.size()) return 0;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return static_cast<int64_t>(i);
  return -1;
}

// Splits the index by the stride: with a stride of 16, index 37 is row 2, byte 5. The text has a
// meaning just for an index of 0 or more.
std::string Where(const FrameLayout& l, int64_t index) {
  std::ostringstream os;
  os << "first difference at memory row " << index / l.Stride << " byte " << index % l.Stride;
  return os.str();
}

// A frame run through ProcessFrame (or ProcessFieldFrame when `field`) into a buffer of
// garbage, checked for S_OK and the data length.
Frame Deinterlace(CFrameDeinterlacer& deint, CCombingDetector& detector, const Frame& src, const FrameLayout& l,
                  const DeinterlaceSettings& s, bool field = false, bool flag = true) {
  // A byte the deinterlacer fails to write stays 0xCD and disagrees with the expected copy unless
  // that happens to be 0xCD as well.
  Frame out(src.size(), kGarbage);
  int32_t length = -1;
  // The same flag means two things: whether the frame is scheduled for ProcessFrame, and whether
  // the even rows are kept for ProcessFieldFrame.
  const HRESULT hr =
      field ? deint.ProcessFieldFrame(src.data(), src.size(), out.data(), out.size(), l, s, flag, detector, &length)
            : deint.ProcessFrame(src.data(), src.size(), out.data(), out.size(), l, s, flag, detector, &length);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(length, l.ImageSize);
  return out;
}

// Uses a new deinterlacer and detector for each call, so there is no protected-area backup and no
// hold count from an earlier frame. Tests that need either must use the other overload.
Frame Deinterlace(const Frame& src, const FrameLayout& l, const DeinterlaceSettings& s, bool field = false,
                  bool flag = true) {
  CFrameDeinterlacer deint;
  CCombingDetector detector;
  return Deinterlace(deint, detector, src, l, s, field, flag);
}

// The whole output written out from the rules, one picture row and one byte at a time:
// `deinterlace` is the decision for the frame; rows are counted in memory order from the
// region's first memory row; with the region of interest off every row is a whole Stride.
Frame Reference(const Frame& src, const FrameLayout& l, const DeinterlaceSettings& s, bool deinterlace, int parity,
                bool merge, bool inPlace, bool backupExists) {
  // Starting from a copy means that rows and bytes no rule touches are already right: edge rows,
  // kept rows, and whatever lies outside the region.
  Frame out = src;
  const int64_t bpp = l.BitCount / 8;
  if (deinterlace) {
    // rows holds the region's memory rows in rising order, and first and last are byte bounds
    // within a row. An empty or refused region leaves rows empty, so the loop below does nothing.
    std::vector<int64_t> rows;
    int64_t first = 0, last = 0;
    if (s.EnableROI == 0) {
      for (int64_t m = 0; m < l.Height; ++m) rows.push_back(m);
      last = l.Stride;
    } else {
      int64_t left = std::max<int64_t>(s.ROILeft, 0), right = std::min<int64_t>(s.ROIRight, l.Width);
      const int64_t top = std::max<int64_t>(s.ROITop, 0), bottom = std::min<int64_t>(s.ROIBottom, l.Height);
      int64_t width = right - left;
      if (left < right && top < bottom) {
        if (l.BitCount == 16) {
          // Two 16-bit pixels share their chroma, so the region works in pairs. Left 5 and right
          // 10 become left 4 and width 6. Left 4 and right 5 give width 0, which is raised to one
          // pair.
          left -= left % 2;
          width = (right - left) / 2 * 2;
          if (width == 0) width = 2;
          // Raising the width to 2 can pass the edge of an odd-width frame. With Width 5 and left
          // 4, 4 + 2 exceeds 5, the width becomes (5 - 4) / 2 * 2 = 0, and nothing is processed.
          if (left + width > l.Width) width = (l.Width - left) / 2 * 2;
        }
        if (width > 0) {
          for (int64_t r = top; r < bottom; ++r) rows.push_back(l.TopDown ? r : l.Height - 1 - r);
          // Bottom-up frames produce memory rows in falling order. Parity and the merge order
          // count from the lowest memory row, so the list must be sorted before the loop uses its
          // index.
          std::sort(rows.begin(), rows.end());
          first = left * bpp;
          last = (left + width) * bpp;
        }
      }
    }
    // Averaging palette indexes would give unrelated colours, so 8-bit frames take part just when
    // their palette is a gray ramp.
    const bool allowed = l.BitCount != 8 || l.GrayRamp;
    const int64_t n = static_cast<int64_t>(rows.size());
    for (int64_t i = 0; i < n; ++i) {
      // The first and last rows of the region lack a neighbour inside it and stay copies in both
      // modes. Regions of one or two rows therefore come out unchanged.
      const bool inner = i > 0 && i < n - 1;
      for (int64_t k = first; k < last; ++k) {
        const size_t self = At(l, rows[i], k);
        if (allowed && merge) {
          // Merge blends each inner row and does not look at parity.
          if (!inner) continue;
          const Frame& upper = inPlace ? out : src;  // in place, the row above is already merged
          out[self] =
              static_cast<uint8_t>((upper[At(l, rows[i - 1], k)] + 2 * src[self] + src[At(l, rows[i + 1], k)]) >> 2);
        } else if (allowed && inner && i % 2 != parity) {
          // Rebuilt rows read rows of the kept parity, which are not rewritten. Reading from src
          // is therefore right in place as well, unlike the merge above. With parity 0, row 1
          // comes from rows 0 and 2.
          out[self] = static_cast<uint8_t>((src[At(l, rows[i - 1], k)] + src[At(l, rows[i + 1], k)]) >> 1);
        }
      }
    }
  }
  // Restoring comes after the row loop. An in-place merge below the protected area must read the
  // merged row above it, not the restored one. It also applies when the frame was merely copied,
  // where it changes nothing.
  if (s.EnableProtectedArea != 0 && backupExists) {
    const int64_t top = std::max<int64_t>(s.ProtectedAreaTop, 0);
    const int64_t bottom = std::min<int64_t>(s.ProtectedAreaBottom, l.Height);
    const int64_t left = std::max<int64_t>(s.ProtectedAreaLeft, 0);
    const int64_t right = std::min<int64_t>(s.ProtectedAreaRight, l.Width);
    // The edges are clipped but not ordered; crossed edges, such as left 8 and right 2, make the
    // loops run zero times.
    for (int64_t r = top; r < bottom; ++r) {
      const int64_t m = l.TopDown ? r : l.Height - 1 - r;
      for (int64_t x = left; x < right; ++x)
        for (int64_t c = 0; c < bpp; ++c) out[At(l, m, x * bpp + c)] = src[At(l, m, x * bpp + c)];
    }
  }
  return out;
}

// ---------------------------------------------------------------------------------------
// The 4-row frame: which rows are kept, interpolated and merged.

enum class Op { Copy, Interp, Merge };
// Rows a rule does not use stay 0, a valid row, so the checking loop can read a, b and c before it
// looks at the operation.
struct RowRule {
  Op op;
  int a = 0, b = 0, c = 0;  // memory rows: Copy a; Interp (a + b) >> 1; Merge (a + 2b + c) >> 2
};
constexpr RowRule C(int a) { return {Op::Copy, a}; }
constexpr RowRule I(int a, int b) { return {Op::Interp, a, b}; }
constexpr RowRule M(int a, int b, int c) { return {Op::Merge, a, b, c}; }

struct FourRowCase {
  const char* name;
  bool topDown;
  bool field;
  bool flag;  // scheduled, or keep-even for a field frame
  int32_t enabled;
  int32_t even;
  int32_t merge;
  std::array<RowRule, 4> rows;
};

TEST(FrameDeinterlacer, FourRowFrameRowsFollowParityAndMode) {
  // Processing frames pick the rebuilt row from Even, unless MergeFields is set. Field frames pick
  // it from the flag alone: keeping even rows rebuilds row 1 from 0 and 2, keeping odd rows
  // rebuilds row 2 from 1 and 3.
  const FourRowCase cases[] = {
      {"even 0 rebuilds row 2", true, false, true, 1, 0, 0, {C(0), C(1), I(1, 3), C(3)}},
      {"even 1 rebuilds row 1", true, false, true, 1, 1, 0, {C(0), I(0, 2), C(2), C(3)}},
      {"merge blends rows 1 and 2", true, false, true, 1, 0, 1, {C(0), M(0, 1, 2), M(1, 2, 3), C(3)}},
      {"merge ignores even", true, false, true, 1, 1, 1, {C(0), M(0, 1, 2), M(1, 2, 3), C(3)}},
      {"bottom-up counts memory rows", false, false, true, 1, 0, 0, {C(0), C(1), I(1, 3), C(3)}},
      {"bottom-up even 1", false, false, true, 1, 1, 0, {C(0), I(0, 2), C(2), C(3)}},
      {"not scheduled copies", true, false, false, 1, 0, 1, {C(0), C(1), C(2), C(3)}},
      {"disabled copies", true, false, true, 0, 1, 0, {C(0), C(1), C(2), C(3)}},
      {"field keeping even rows, merge and even ignored", true, true, true, 1, 0, 1, {C(0), I(0, 2), C(2), C(3)}},
      {"field keeping odd rows, merge and even ignored", true, true, false, 1, 1, 1, {C(0), C(1), I(1, 3), C(3)}},
      {"disabled field keeping even copies", true, true, true, 0, 0, 0, {C(0), C(1), C(2), C(3)}},
      {"disabled field keeping odd copies", true, true, false, 0, 1, 1, {C(0), C(1), C(2), C(3)}},
  };
  std::mt19937 rng(4);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    // 5 RGB pixels: 15 picture bytes and one padding byte, all of which the rules cover.
    const FrameLayout l = MakeLayout(5, 4, 24, tc.topDown);
    const Frame src = RandomFrame(l, rng);
    DeinterlaceSettings s = PlainSettings();
    s.Enabled = tc.enabled;
    s.Even = tc.even;
    s.MergeFields = tc.merge;
    const Frame out = Deinterlace(src, l, s, tc.field, tc.flag);
    for (int m = 0; m < 4; ++m) {
      const RowRule& r = tc.rows[m];
      for (int k = 0; k < l.Stride; ++k) {
        const int a = src[At(l, r.a, k)], b = src[At(l, r.b, k)], c = src[At(l, r.c, k)];
        // The sums are formed in int. The largest merge sum, 255 + 2 * 255 + 255 = 1020, would not
        // fit in a byte before the shift.
        const int want = r.op == Op::Copy ? a : r.op == Op::Interp ? (a + b) >> 1 : (a + 2 * b + c) >> 2;
        ASSERT_EQ(out[At(l, m, k)], want) << "row " << m << " byte " << k;
      }
    }
  }
}

// Double-rate: the driver asks first for keep-even = StartWithEvenFrame != 0, then for the
// other field. Rows are those of the region, which here starts at memory row 1.
TEST(FrameDeinterlacer, DoubleRateFieldsFollowStartWithEvenFrameInsideTheRegion) {
  // The region is memory rows 1 to 6, so region row 0 is memory row 1. Keeping even region rows
  // rebuilds region rows 1 and 3, memory rows 2 and 4; keeping odd ones rebuilds 3 and 5. Memory
  // rows 1 and 6 are the region's edges and never change.
  struct Case {
    int32_t startWithEven;
    std::vector<int> firstRebuilt, secondRebuilt;  // memory rows
  } cases[] = {{1, {2, 4}, {3, 5}}, {0, {3, 5}, {2, 4}}};
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.startWithEven);
    const FrameLayout l = MakeLayout(6, 8, 24);
    const Frame src = Striped(l, 10, 210);
    DeinterlaceSettings s = PlainSettings();
    s.StartWithEvenFrame = tc.startWithEven;
    s.MergeFields = 1;
    s.Even = tc.startWithEven;  // the opposite field choice, which must not count
    s.EnableROI = -1;
    s.ROILeft = 1, s.ROIRight = 5, s.ROITop = 1, s.ROIBottom = 7;
    CFrameDeinterlacer deint;
    CCombingDetector detector;
    // The entries of a braced list are evaluated from left to right, so the first field really is
    // produced first. Both calls read the same untouched source, so the second does not build on
    // the first.
    const Frame outputs[2] = {Deinterlace(deint, detector, src, l, s, true, s.StartWithEvenFrame != 0),
                              Deinterlace(deint, detector, src, l, s, true, s.StartWithEvenFrame == 0)};
    const std::vector<int>* rebuilt[2] = {&tc.firstRebuilt, &tc.secondRebuilt};
    for (int o = 0; o < 2; ++o) {
      SCOPED_TRACE(o);
      for (int m = 0; m < l.Height; ++m) {
        const bool rebuiltRow = std::count(rebuilt[o]->begin(), rebuilt[o]->end(), m) != 0;
        for (int k = 0; k < l.Stride; ++k) {
          // Pixels 1 to 4 at three bytes each are bytes 3 to 14; the rest of the row, padding
          // included, must be a copy.
          const bool inRegion = k >= 3 && k < 15;
          const int want =
              rebuiltRow && inRegion ? (src[At(l, m - 1, k)] + src[At(l, m + 1, k)]) >> 1 : src[At(l, m, k)];
          ASSERT_EQ(outputs[o][At(l, m, k)], want) << "row " << m << " byte " << k;
        }
      }
    }
  }
}

// ---------------------------------------------------------------------------------------
// Truncation of both kernels, one column per case of an 8-bit 3-row frame.

TEST(FrameDeinterlacer, KernelsTruncate) {
  // Several cases land just below a whole number, so a kernel that rounds would fail. 255 and 254
  // give 509 >> 1 = 254, where the usual vector byte average rounds up to 255. For the merge, 255
  // + 2 * 255 + 254 = 1019, and 1019 >> 2 = 254.
  struct Case {
    uint8_t above, current, below, interpolated, merged;
  } const cases[] = {
      {255, 0, 254, 254, 127},   {255, 255, 254, 254, 254}, {0, 0, 1, 0, 0}, {1, 0, 2, 1, 0},
      {255, 255, 255, 255, 255}, {0, 255, 0, 0, 127},       {3, 1, 0, 1, 1}, {200, 100, 201, 200, 150},
  };
  constexpr int n = sizeof(cases) / sizeof(cases[0]);
  const FrameLayout l = MakeLayout(n, 3, 8);
  Frame src(static_cast<size_t>(l.ImageSize));
  for (int x = 0; x < n; ++x) {
    src[At(l, 0, x)] = cases[x].above;
    src[At(l, 1, x)] = cases[x].current;
    src[At(l, 2, x)] = cases[x].below;
  }
  DeinterlaceSettings s = PlainSettings();
  s.Even = 1;  // keeps rows 0 and 2, rebuilds row 1
  const Frame interpolated = Deinterlace(src, l, s);
  // Even stays 1 from the run before; merge ignores it, and row 1 is the sole inner row either
  // way.
  s.MergeFields = 1;
  const Frame merged = Deinterlace(src, l, s);
  for (int x = 0; x < n; ++x) {
    EXPECT_EQ(interpolated[At(l, 1, x)], cases[x].interpolated) << "case " << x;
    EXPECT_EQ(merged[At(l, 1, x)], cases[x].merged) << "case " << x;
  }
}

// ---------------------------------------------------------------------------------------
// Frames and regions of 1 to 3 rows.

TEST(FrameDeinterlacer, ShortFramesAndRegionsKeepTheirFirstAndLastRows) {
  // A row changes just when it has a neighbour on both sides within the region and, without merge,
  // the parity to be rebuilt. In the region from 3 to 6 the middle row is memory row 4, but region
  // row 1, so Even 0 leaves it alone: parity counts from the region, not the frame.
  struct Case {
    const char* name;
    int height;
    bool roi;
    int top, bottom;
    int32_t even, merge;
    std::vector<int> rebuilt;  // memory rows that change
  } const cases[] = {
      {"1-row frame", 1, false, 0, 0, 1, 0, {}},
      {"2-row frame", 2, false, 0, 0, 1, 0, {}},
      {"2-row frame, merge", 2, false, 0, 0, 0, 1, {}},
      {"3-row frame, even 1", 3, false, 0, 0, 1, 0, {1}},
      {"3-row frame, even 0 rebuilds only first and last", 3, false, 0, 0, 0, 0, {}},
      {"3-row frame, merge", 3, false, 0, 0, 0, 1, {1}},
      {"1-row region", 8, true, 2, 3, 1, 1, {}},
      {"2-row region", 8, true, 2, 4, 1, 1, {}},
      {"3-row region, even 1", 8, true, 2, 5, 1, 0, {3}},
      {"3-row region, even 0", 8, true, 3, 6, 0, 0, {}},
      {"3-row region, merge", 8, true, 3, 6, 0, 1, {4}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const FrameLayout l = MakeLayout(8, tc.height, 8);
    const Frame src = Striped(l, 20, 220);
    DeinterlaceSettings s = PlainSettings();
    s.Even = tc.even;
    s.MergeFields = tc.merge;
    s.EnableROI = tc.roi ? -1 : 0;
    // The cases without a region still set an empty one, 0 to 0. With EnableROI at 0 it must be
    // ignored, or the three-row frames would come out as copies.
    s.ROILeft = 0, s.ROIRight = 8, s.ROITop = tc.top, s.ROIBottom = tc.bottom;
    const Frame out = Deinterlace(src, l, s);
    for (int m = 0; m < l.Height; ++m) {
      const bool changed = std::count(tc.rebuilt.begin(), tc.rebuilt.end(), m) != 0;
      for (int k = 0; k < l.Stride; ++k) {
        int want = src[At(l, m, k)];
        if (changed) {
          const int a = src[At(l, m - 1, k)], b = src[At(l, m + 1, k)];
          // With stripes of 20 and 220, interpolating row 1 of a three-row frame gives 20, and
          // merging gives (20 + 440 + 20) >> 2 = 120. Both differ from the 220 it replaces.
          want = tc.merge ? (a + 2 * want + b) >> 2 : (a + b) >> 1;
        }
        ASSERT_EQ(out[At(l, m, k)], want) << "row " << m << " byte " << k;
      }
    }
  }
}

// 8-bit input is filtered only as gray levels.
TEST(FrameDeinterlacer, EightBitWithoutGrayRampIsCopied) {
  struct Case {
    bool grayRamp;
    int16_t roi;
    int32_t merge;
    bool unchanged;
  } const cases[] = {
      {false, 0, 0, true}, {false, 0, 1, true}, {false, -1, 0, true}, {false, -1, 1, true},
      {true, 0, 0, false}, {true, 0, 1, false}, {true, -1, 0, false}, {true, -1, 1, false},
  };
  std::mt19937 rng(8);
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "gray " << tc.grayRamp << " roi " << tc.roi << " merge " << tc.merge);
    const FrameLayout l = MakeLayout(13, 9, 8, true, tc.grayRamp);
    const Frame src = RandomFrame(l, rng);
    DeinterlaceSettings s = PlainSettings();
    s.MergeFields = tc.merge;
    s.EnableROI = tc.roi;
    s.ROILeft = 2, s.ROIRight = 11, s.ROITop = 1, s.ROIBottom = 8;
    const Frame out = Deinterlace(src, l, s);
    if (tc.unchanged) {
      EXPECT_EQ(FirstDifference(out, src), -1);
    } else {
      // Shows first that the filter changed something, so the comparison with Reference cannot
      // pass on two plain copies. Even is 0 here, which is parity 1 for Reference.
      EXPECT_NE(FirstDifference(out, src), -1);
      EXPECT_EQ(FirstDifference(out, Reference(src, l, s, true, 1, tc.merge != 0, false, false)), -1);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Region geometry.

// 16-bit frames: the left edge goes down to an even pixel, the width down to an even count
// of at least 2, and the region never reaches past Width (possible only for an odd Width,
// which negotiation refuses but a layout may still carry).
TEST(FrameDeinterlacer, SixteenBitRegionRounding) {
  // Left 3 and right 4 round to start 2 with (4 - 2) / 2 * 2 = 2 pixels. Left 15 in a 16-pixel row
  // goes down to 14. A negative left is clipped to 0 before the width is taken, so -3 to 3 gives 2
  // pixels rather than 6.
  struct Case {
    int width, left, right;
    int start, processed;  // pixels; processed 0: the frame stays a plain copy
  } const cases[] = {
      {16, 5, 10, 4, 6}, {16, 4, 5, 4, 2},    {16, 0, 1, 0, 2},    {16, 3, 4, 2, 2},
      {16, 6, 11, 6, 4}, {16, 15, 16, 14, 2}, {16, 14, 40, 14, 2}, {16, -3, 3, 0, 2},
      {7, 6, 7, 6, 0},   {7, 4, 7, 4, 2},     {5, 4, 9, 4, 0},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "width " << tc.width << " left " << tc.left << " right " << tc.right);
    const FrameLayout l = MakeLayout(tc.width, 4, 16);
    const Frame src = Striped(l, 0, 200);
    DeinterlaceSettings s = PlainSettings();
    s.Even = 1;  // region row 1 (memory row 1) is rebuilt from the zero rows
    s.EnableROI = -1;
    s.ROILeft = tc.left, s.ROIRight = tc.right, s.ROITop = 0, s.ROIBottom = 4;

    CFrameDeinterlacer deint;
    CCombingDetector detector;
    Frame out(src.size(), kGarbage);
    // Checks the geometry on its own before the whole frame is run. S_FALSE reports an empty
    // region, whose offset and height are not specified here, so they are checked just for regions
    // with pixels.
    FrameRegion region;
    EXPECT_EQ(PrepareRegion({l, s, FrameStep::Frame, true, src, out}, &region), tc.processed ? S_OK : S_FALSE);
    EXPECT_EQ(region.Width, tc.processed);
    if (tc.processed) {
      // The offset is in bytes, two for each 16-bit pixel. The region starts at row 0 of a
      // top-down frame, so the offset has no row part.
      EXPECT_EQ(region.Offset, static_cast<size_t>(2 * tc.start));
      EXPECT_EQ(region.Height, 4);
    }

    out = Deinterlace(deint, detector, src, l, s);
    for (int m = 0; m < 4; ++m) {
      for (int k = 0; k < l.Stride; ++k) {
        // An empty region must still produce a full copy: with processed at 0 the range is empty,
        // and every byte is compared with the source.
        const bool rebuilt = m == 1 && k >= 2 * tc.start && k < 2 * (tc.start + tc.processed);
        ASSERT_EQ(out[At(l, m, k)], rebuilt ? 0 : src[At(l, m, k)]) << "row " << m << " byte " << k;
      }
    }
  }
}

// Any nonzero EnableROI turns the region on, and the kernels then cover the region's row
// bytes only: nothing right of it, padding included, changes.
TEST(FrameDeinterlacer, AnyNonzeroEnableROIProcessesTheRegionOnly) {
  std::mt19937 rng(12);
  const FrameLayout l = MakeLayout(10, 6, 24);
  const Frame src = RandomFrame(l, rng);
  DeinterlaceSettings s = PlainSettings();
  s.MergeFields = 1;
  s.ROILeft = 2, s.ROIRight = 7, s.ROITop = 1, s.ROIBottom = 5;
  s.EnableROI = -1;
  const Frame reference = Deinterlace(src, l, s);
  // The result for -1 is checked against the model first, because the loop further down uses it as
  // the expected output for other values.
  EXPECT_EQ(FirstDifference(reference, Reference(src, l, s, true, 1, true, false, false)), -1);
  for (int m = 0; m < l.Height; ++m) {
    for (int k = 0; k < l.Stride; ++k) {
      if (m >= 2 && m <= 3 && k >= 6 && k < 21) continue;  // the merged inner rows of the region
      ASSERT_EQ(reference[At(l, m, k)], src[At(l, m, k)]) << "row " << m << " byte " << k;
    }
  }
  // VARIANT_TRUE is -1, so a comparison with that constant would miss these values. SHRT_MIN also
  // has its lowest bit clear, so a test of that bit would miss it too.
  for (int16_t value : {int16_t{1}, int16_t{2}, int16_t{SHRT_MIN}}) {
    SCOPED_TRACE(value);
    s.EnableROI = value;
    EXPECT_EQ(FirstDifference(Deinterlace(src, l, s), reference), -1);
  }
  // Turning the region off must change the output; otherwise the equal results above would prove
  // nothing about the region being applied.
  s.EnableROI = 0;
  EXPECT_NE(FirstDifference(Deinterlace(src, l, s), reference), -1);
}

// Bottom-up frames count the region from Height - bottom in memory.
TEST(FrameDeinterlacer, RegionStartsAtItsFirstMemoryRow) {
  // Edges are clipped first and then flipped. Picture rows -20 to 30 become 0 to 30, which start
  // at memory row 480 - 30 = 450. Rows 470 to 900 become 470 to 480 and start at memory row 0 with
  // ten rows.
  struct Case {
    bool topDown;
    int left, top, bottom;
    int firstRow, rows;
  } const cases[] = {
      {false, 0, 100, 200, 280, 100}, {true, 0, 100, 200, 100, 100}, {false, 10, 100, 200, 280, 100},
      {false, 0, -20, 30, 450, 30},   {false, 0, 470, 900, 0, 10},
  };
  std::mt19937 rng(280);
  for (const auto& tc : cases) {
    SCOPED_TRACE(::testing::Message() << "top-down " << tc.topDown << " top " << tc.top << " left " << tc.left);
    const FrameLayout l = MakeLayout(720, 480, 24, tc.topDown);
    DeinterlaceSettings s = PlainSettings();
    s.EnableROI = -1;
    s.ROILeft = tc.left, s.ROIRight = 720, s.ROITop = tc.top, s.ROIBottom = tc.bottom;
    const FrameRegion region = ComputeFrameRegion(l, s);
    // The byte offset joins the row and column parts. Memory row 280 with a stride of 2160 and
    // left 10 gives 280 * 2160 + 30 = 604830.
    EXPECT_EQ(region.Offset, static_cast<size_t>(tc.firstRow) * l.Stride + 3 * tc.left);
    EXPECT_EQ(region.Height, tc.rows);
    EXPECT_EQ(region.Width, 720 - tc.left);

    const Frame src = RandomFrame(l, rng);
    s.Even = 1;
    const Frame out = Deinterlace(src, l, s);
    EXPECT_EQ(FirstDifference(out, Reference(src, l, s, true, 0, false, false, false)), -1);
    // Region row 1 is rebuilt; the memory rows just outside the region are not.
    const size_t row1 = At(l, tc.firstRow + 1, 3 * tc.left);
    EXPECT_EQ(out[row1], (src[row1 - l.Stride] + src[row1 + l.Stride]) >> 1);
    // A region that starts at memory row 0 has no row before it to check.
    if (tc.firstRow > 0) {
      EXPECT_EQ(out[At(l, tc.firstRow - 1, 0)], src[At(l, tc.firstRow - 1, 0)]);
    }
  }
}

// ---------------------------------------------------------------------------------------
// Protected area.

TEST(FrameDeinterlacer, ProtectedAreaIsClippedAndRestored) {
  // Picture rows 10 to 50 of a bottom-up frame are memory rows 480 - 50 = 430 to 480 - 10 = 470.
  // Clipping must come before that subtraction, since 480 - INT_MIN does not fit in an int.
  // Crossed edges must give an empty band, not a negative width turned into a huge size.
  struct Case {
    const char* name;
    bool topDown;
    int left, top, right, bottom;
    int firstRow, endRow, firstPixel, endPixel;  // expected band; endRow == firstRow: nothing
  } const cases[] = {
      {"bottom-up", false, 2, 10, 8, 50, 430, 470, 2, 8},
      {"top-down", true, 2, 10, 8, 50, 10, 50, 2, 8},
      {"right beyond width", true, 5, 0, 100, 3, 0, 3, 5, 20},
      {"left > right", true, 8, 0, 2, 3, 0, 0, 0, 0},
      {"right below 0", true, 0, 0, -5, 10, 0, 0, 0, 0},
      {"left at width", true, 20, 0, 25, 10, 0, 0, 0, 0},
      {"left far past width", true, 1000, 0, 1010, 10, 0, 0, 0, 0},
      {"left past width and right", true, 1000, 0, 5, 10, 0, 0, 0, 0},
      {"negative left and top", true, -3, -7, 4, 2, 0, 2, 0, 4},
      {"bottom-up beyond bottom", false, 0, 470, 20, 500, 0, 10, 0, 20},
      {"bottom-up above top", false, 0, -10, 20, 5, 475, 480, 0, 20},
      {"bottom-up entirely below", false, 0, 500, 20, 600, 0, 0, 0, 0},
      {"empty band", true, 0, 5, 20, 5, 0, 0, 0, 0},
      {"whole range", true, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 480, 0, 20},
      {"whole range bottom-up", false, INT_MIN, INT_MIN, INT_MAX, INT_MAX, 0, 480, 0, 20},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const FrameLayout l = MakeLayout(20, 480, 24, tc.topDown);
    const Frame src = Striped(l, 0, 200);
    DeinterlaceSettings s = PlainSettings();
    s.Even = 1;  // odd memory rows become 0, so a restored band shows
    s.ProtectedAreaLeft = tc.left, s.ProtectedAreaTop = tc.top;
    s.ProtectedAreaRight = tc.right, s.ProtectedAreaBottom = tc.bottom;

    const ProtectedBand band = ComputeProtectedBand(l, s);
    const bool expectEmpty = tc.endRow == tc.firstRow;
    // An empty band is judged by Empty() alone; its other fields are not compared, so callers must
    // ask before using them.
    EXPECT_EQ(band.Empty(), expectEmpty);
    if (!expectEmpty) {
      EXPECT_EQ(band.FirstRow, tc.firstRow);
      EXPECT_EQ(band.EndRow, tc.endRow);
      EXPECT_EQ(band.RowOffset, static_cast<size_t>(3 * tc.firstPixel));
      EXPECT_EQ(band.RowBytes, static_cast<size_t>(3 * (tc.endPixel - tc.firstPixel)));
    }

    CFrameDeinterlacer deint;
    CCombingDetector detector;
    ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
    // Runs with the backup already allocated but protection off, so the two outputs differ by the
    // restoring step alone.
    const Frame plain = Deinterlace(deint, detector, src, l, s);
    s.EnableProtectedArea = VARIANT_TRUE;
    const Frame out = Deinterlace(deint, detector, src, l, s);
    for (int m = 0; m < l.Height; ++m) {
      for (int k = 0; k < l.Stride; ++k) {
        const bool inBand = m >= tc.firstRow && m < tc.endRow && k >= 3 * tc.firstPixel && k < 3 * tc.endPixel;
        ASSERT_EQ(out[At(l, m, k)], inBand ? src[At(l, m, k)] : plain[At(l, m, k)]) << "row " << m << " byte " << k;
      }
    }
  }
}

TEST(FrameDeinterlacer, RestoreProtectedAreaChecksItsBuffers) {
  const FrameLayout l = MakeLayout(8, 4, 16);
  // The destination holds 1 and the backup 2, so a restored byte shows as 2, and a count of the
  // ones proves that a refused call wrote nothing.
  Frame dst(static_cast<size_t>(l.ImageSize), 1), backup(static_cast<size_t>(l.ImageSize), 2);
  DeinterlaceSettings s = PlainSettings();
  s.ProtectedAreaLeft = 1, s.ProtectedAreaRight = 3, s.ProtectedAreaTop = 1, s.ProtectedAreaBottom = 2;
  // A null buffer means there is nothing to restore and gives S_FALSE, while a buffer one byte
  // short of the image is an error.
  EXPECT_EQ(RestoreProtectedArea(nullptr, dst.size(), backup.data(), backup.size(), l, s), S_FALSE);
  EXPECT_EQ(RestoreProtectedArea(dst.data(), dst.size(), nullptr, backup.size(), l, s), S_FALSE);
  EXPECT_EQ(RestoreProtectedArea(dst.data(), dst.size() - 1, backup.data(), backup.size(), l, s), E_INVALIDARG);
  EXPECT_EQ(RestoreProtectedArea(dst.data(), dst.size(), backup.data(), backup.size() - 1, l, s), E_INVALIDARG);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), l.ImageSize);
  s.ProtectedAreaRight = -5;
  EXPECT_EQ(RestoreProtectedArea(dst.data(), dst.size(), backup.data(), backup.size(), l, s), S_FALSE);
  EXPECT_EQ(std::count(dst.begin(), dst.end(), 1), l.ImageSize);
  s.ProtectedAreaRight = 3;
  EXPECT_EQ(RestoreProtectedArea(dst.data(), dst.size(), backup.data(), backup.size(), l, s), S_OK);
  // Pixels 1 and 2 of row 1 at two bytes each are bytes 2 to 5. The rest must stay 1, so the whole
  // backup is not copied back.
  for (int m = 0; m < 4; ++m)
    for (int k = 0; k < l.Stride; ++k)
      ASSERT_EQ(dst[At(l, m, k)], (m == 1 && k >= 2 && k < 6) ? 2 : 1) << "row " << m << " byte " << k;
}

TEST(FrameDeinterlacer, ProtectedAreaBackupLifecycle) {
  const FrameLayout l = MakeLayout(9, 6, 24);
  std::mt19937 rng(6);
  const Frame src = RandomFrame(l, rng);
  DeinterlaceSettings s = PlainSettings();
  s.MergeFields = 1;
  s.EnableProtectedArea = VARIANT_TRUE;
  s.ProtectedAreaLeft = 2, s.ProtectedAreaRight = 6, s.ProtectedAreaTop = 1, s.ProtectedAreaBottom = 5;
  // The two expected frames differ in the backup argument alone, and the assertion below makes
  // sure the protected area covers bytes the merge changes.
  const Frame withoutRestore = Reference(src, l, s, true, 1, true, false, false);
  const Frame withRestore = Reference(src, l, s, true, 1, true, false, true);
  ASSERT_NE(FirstDifference(withoutRestore, withRestore), -1);

  CFrameDeinterlacer deint;
  CCombingDetector detector;
  // A new deinterlacer has no backup. Enabling the protected area is then not enough: the frame
  // still succeeds, but nothing is restored.
  EXPECT_FALSE(deint.HasProtectedAreaBackup());
  EXPECT_EQ(FirstDifference(Deinterlace(deint, detector, src, l, s), withoutRestore), -1);

  ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
  ASSERT_TRUE(deint.HasProtectedAreaBackup());
  EXPECT_EQ(deint.ProtectedAreaBackupBytes(), static_cast<size_t>(l.ImageSize));
  // Read straight after the allocation and before a frame runs, because the zero contents are
  // promised for a fresh buffer.
  const uint8_t* b = KernelTableTestAccess::ProtectedAreaBackup(deint);
  EXPECT_TRUE(std::all_of(b, b + l.ImageSize, [](uint8_t v) { return v == 0; }));
  EXPECT_EQ(FirstDifference(Deinterlace(deint, detector, src, l, s), withRestore), -1);

  // A backup too small for the frame (left from another format) counts as none.
  ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize - 1), S_OK);
  EXPECT_EQ(FirstDifference(Deinterlace(deint, detector, src, l, s), withoutRestore), -1);

  // A size of 0 is refused, and the refusal also drops the backup held until then. Callers cannot
  // count on keeping the old one after a failure.
  EXPECT_EQ(deint.AllocateProtectedAreaBackup(0), E_INVALIDARG);
  EXPECT_FALSE(deint.HasProtectedAreaBackup());
  ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
  deint.FreeProtectedAreaBackup();
  EXPECT_FALSE(deint.HasProtectedAreaBackup());
  EXPECT_EQ(deint.ProtectedAreaBackupBytes(), 0u);
  EXPECT_EQ(FirstDifference(Deinterlace(deint, detector, src, l, s), withoutRestore), -1);
}

// ---------------------------------------------------------------------------------------
// The detector is asked only about frames that would otherwise be deinterlaced.

TEST(FrameDeinterlacer, AutoDetectIsAskedOnlyForScheduledEnabledFrames) {
  // 16 x 8 RGB24. Combed: alternating black and white rows. Not combed: rows differing by
  // 10 per component (far below the comb limit), which interpolation still changes.
  const FrameLayout l = MakeLayout(16, 8, 24);
  const Frame combed = Striped(l, 0, 255);
  Frame calm(static_cast<size_t>(l.ImageSize));
  // Rows 0, 3 and 6 hold 10 and the others 0. Rebuilding row 2 from rows 1 and 3 gives (0 + 10) >>
  // 1 = 5 instead of 0, so a frame that should have been copied but was filtered would show.
  for (int m = 0; m < l.Height; ++m)
    std::memset(calm.data() + At(l, m, 0), m % 3 == 0 ? 10 : 0, static_cast<size_t>(l.Stride));

  struct Case {
    const char* name;
    bool field, scheduled;
    int32_t enabled;
    int16_t autoDeinterlace;
    bool combedInput;
    // Tells whether the detector was asked, and what it said: 0 means it was not asked, -1 that it
    // found no combing, and the full hold count that it did. This works because each case starts
    // with a new detector.
    int32_t counterAfter;  // from 0, hold 150
    bool deinterlaced;
  } const cases[] = {
      {"not scheduled", false, false, 1, -1, true, 0, false},
      {"disabled", false, true, 0, -1, true, 0, false},
      {"detector off", false, true, 1, 0, true, 0, true},
      {"combed", false, true, 1, -1, true, CCombingDetector::kDefaultHoldFrames, true},
      {"not combed", false, true, 1, -1, false, -1, false},
      {"field, combed", true, true, 1, -1, true, CCombingDetector::kDefaultHoldFrames, true},
      {"field, not combed", true, true, 1, -1, false, -1, false},
      {"field, disabled", true, true, 0, -1, true, 0, false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const Frame& src = tc.combedInput ? combed : calm;
    DeinterlaceSettings s = PlainSettings();
    s.Enabled = tc.enabled;
    s.AutoDeinterlace = tc.autoDeinterlace;
    CFrameDeinterlacer deint;
    CCombingDetector detector;
    // Field cases pass false, which keeps the odd rows. That is the same parity 1 as Even 0 in the
    // other cases, so one Reference call serves both.
    const Frame out = Deinterlace(deint, detector, src, l, s, tc.field, tc.field ? false : tc.scheduled);
    EXPECT_EQ(detector.AutoHoldCounter(), tc.counterAfter);
    const Frame want = Reference(src, l, s, tc.deinterlaced, 1, false, false, false);
    EXPECT_EQ(FirstDifference(out, want), -1);
    // The output must differ from the input exactly when the case expects filtering, so neither
    // input can hide a wrong decision.
    EXPECT_EQ(FirstDifference(out, src) != -1, tc.deinterlaced);
  }
}

// ---------------------------------------------------------------------------------------
// Refusals: nothing is written and the detector is not asked.

TEST(FrameDeinterlacer, RefusesBadBuffersAndLayoutsWithoutTouchingMemory) {
  const FrameLayout good = MakeLayout(10, 6, 24);
  const size_t size = static_cast<size_t>(good.ImageSize);
  struct Case {
    const char* name;
    HRESULT expected;
    FrameLayout layout;
    bool nullSource = false, nullDestination = false, nullLength = false;
    size_t sourceBytes, destinationBytes;
    bool overlapping = false;
  };
  // Copies the good layout and breaks one thing in it, so that each refusal has a single cause.
  auto with = [&](auto change) {
    FrameLayout l = good;
    change(l);
    return l;
  };
  const Case cases[] = {
      {"null source", E_POINTER, good, true, false, false, size, size},
      {"null destination", E_POINTER, good, false, true, false, size, size},
      {"null length", E_POINTER, good, false, false, true, size, size},
      {"short source", E_INVALIDARG, good, false, false, false, size - 1, size},
      {"short destination", E_INVALIDARG, good, false, false, false, size, size - 1},
      {"image size not stride x height", E_INVALIDARG, with([](FrameLayout& l) { l.ImageSize -= 4; }), false, false,
       false, size, size},
      {"stride below row bytes", E_INVALIDARG, with([](FrameLayout& l) {
         // The image size is lowered along with the stride, so size still equals stride times
         // height. What remains wrong is that 28 bytes cannot hold ten 24-bit pixels, which need
         // 30.
         l.Stride = 28;
         l.ImageSize = 28 * l.Height;
       }),
       false, false, false, size, size},
      {"12 bits", E_INVALIDARG, with([](FrameLayout& l) { l.BitCount = 12; }), false, false, false, size, size},
      {"zero width", E_INVALIDARG, with([](FrameLayout& l) { l.Width = 0; }), false, false, false, size, size},
      {"negative height", E_INVALIDARG, with([](FrameLayout& l) {
         // Both signs flip, so stride times height still equals the image size, 32 * -6 = -192;
         // the height itself has to be checked.
         l.Height = -6;
         l.ImageSize = -l.ImageSize;
       }),
       false, false, false, size, size},
      {"overlapping buffers", E_INVALIDARG, good, false, false, false, size, size, true},
  };
  for (const auto& tc : cases) {
    for (bool field : {false, true}) {
      SCOPED_TRACE(::testing::Message() << tc.name << (field ? " (field)" : ""));
      // One block holds the source, a gap and the destination, each of one image size. Comparing
      // the whole block afterwards also catches writes beside the destination.
      Frame memory(3 * size, kGarbage);
      std::fill(memory.begin(), memory.begin() + static_cast<std::ptrdiff_t>(size), 0xFF);
      const Frame before = memory;
      const uint8_t* src = tc.nullSource ? nullptr : memory.data();
      // An offset of 5 makes the ranges overlap without being the same buffer. Identical pointers
      // are a different case: that is processing in place, which is accepted.
      uint8_t* dst = tc.nullDestination ? nullptr : memory.data() + (tc.overlapping ? 5 : 2 * size);
      int32_t length = 77;
      DeinterlaceSettings s = PlainSettings();
      s.AutoDeinterlace = VARIANT_TRUE;
      s.EnableProtectedArea = VARIANT_TRUE;
      // With the detector, the protected area and the region all switched on, the refusal has to
      // come before each of them does any work.
      s.EnableROI = -1;
      CFrameDeinterlacer deint;
      ASSERT_EQ(deint.AllocateProtectedAreaBackup(good.ImageSize), S_OK);
      CCombingDetector detector;
      int32_t* out = tc.nullLength ? nullptr : &length;
      const HRESULT hr =
          field ? deint.ProcessFieldFrame(src, tc.sourceBytes, dst, tc.destinationBytes, tc.layout, s, true, detector,
                                          out)
                : deint.ProcessFrame(src, tc.sourceBytes, dst, tc.destinationBytes, tc.layout, s, true, detector, out);
      EXPECT_EQ(hr, tc.expected);
      EXPECT_EQ(memory, before);
      // The length keeps its starting 77, so a refused call must not even clear its output value.
      EXPECT_EQ(length, 77);
      EXPECT_EQ(detector.AutoHoldCounter(), 0);
    }
  }
}

TEST(FrameDeinterlacer, DeinterlaceRegionRefusesWhatDoesNotFit) {
  const FrameLayout l = MakeLayout(10, 6, 24);
  const size_t size = static_cast<size_t>(l.ImageSize);
  // The source is all 1, so kept and rebuilt rows alike come out as 1. The region step writes its
  // kept rows as well, which is why all six rows are checked for 1 at the end.
  Frame src(size, 1), dst(size, kGarbage);
  const Frame before = dst;
  DeinterlaceSettings s = PlainSettings();
  // The lambda changes s for the calls that follow as well, so the direct calls further down set
  // EnableROI again. With the region off a row counts as a whole stride, with it on as the
  // region's pixel bytes.
  auto call = [&](const FrameRegion& r, bool roi, size_t dstBytes, const FrameLayout& layout) {
    s.EnableROI = roi ? VARIANT_TRUE : VARIANT_FALSE;
    return DeinterlaceRegion({layout, s, FrameStep::Frame, true, src, {dst.data(), dstBytes}}, r);
  };
  const FrameRegion whole{0, 10, 6};
  EXPECT_EQ(call(whole, false, size - 1, l), E_INVALIDARG);
  EXPECT_EQ(call(FrameRegion{1, 10, 6}, false, size, l), E_INVALIDARG);  // last row runs past the end
  // The last byte is judged by the picture bytes of the last row: 3 + 5 * 32 + 27 = 190 fits in
  // 192. Offset 6 makes it 193 and is refused.
  EXPECT_EQ(call(FrameRegion{3, 9, 6}, true, size, l), S_OK);            // ends 2 bytes before the end
  EXPECT_EQ(call(FrameRegion{6, 9, 6}, true, size, l), E_INVALIDARG);    // one byte past it
  EXPECT_EQ(call(FrameRegion{0, 11, 6}, true, size, l), E_INVALIDARG);   // wider than a row
  EXPECT_EQ(call(FrameRegion{0, 10, 7}, true, size, l), E_INVALIDARG);   // more rows than the frame
  // An empty region reads and writes nothing, so even an offset past the end is accepted.
  EXPECT_EQ(call(FrameRegion{size + 1, 0, 0}, true, size, l), S_OK);     // empty: nothing to do
  EXPECT_EQ(call(FrameRegion{0, -1, 6}, true, size, l), E_INVALIDARG);
  FrameLayout bad = l;
  bad.Stride = 0;
  EXPECT_EQ(call(whole, true, size, bad), E_INVALIDARG);
  bad = l;
  bad.BitCount = 4;
  EXPECT_EQ(call(whole, true, size, bad), E_INVALIDARG);
  s.EnableROI = VARIANT_FALSE;
  // An empty span has a null pointer, so a missing buffer is reported as E_POINTER rather than as
  // a wrong size.
  EXPECT_EQ(DeinterlaceRegion({l, s, FrameStep::Frame, true, {}, dst}, whole), E_POINTER);
  EXPECT_EQ(DeinterlaceRegion({l, s, FrameStep::Frame, true, src, {}}, whole), E_POINTER);
  // Source and destination are one byte apart in the same buffer. Writing a row would overwrite
  // source bytes not read yet, so partial overlap is refused, while exact overlap is allowed.
  EXPECT_EQ(DeinterlaceRegion({l, s, FrameStep::Frame, true, dst, {dst.data() + 1, size - 1}}, whole), E_INVALIDARG);
  // Only the one call that fits wrote anything: rows of 27 bytes from byte 3.
  for (int m = 0; m < 6; ++m)
    for (int k = 0; k < l.Stride; ++k)
      ASSERT_EQ(dst[At(l, m, k)], (k >= 3 && k < 30) ? 1 : kGarbage) << "row " << m << " byte " << k;
}

// ---------------------------------------------------------------------------------------
// In place, as the effect adapter runs the region step on one 32-bit work buffer.

// Each test of this suite runs on one path of the kernel table.
class FrameDeinterlacerPaths : public ::testing::TestWithParam<KernelPath> {
 protected:
  // A skip in SetUp keeps the test body from running, so no test uses m_table before it is built.
  void SetUp() override {
    if (!CpuHasPath(GetParam())) GTEST_SKIP() << "this CPU lacks the path";
    m_table = BuildKernelTable(GetParam().Features);
  }
  // Built from the features of the path under test, not from those of the CPU, so a newer machine
  // still runs the plainer paths.
  KernelTable m_table;
};

TEST_P(FrameDeinterlacerPaths, InPlaceRegionFollowsRowOrder) {
  std::mt19937 rng(32);
  for (int parity : {0, 1}) {
    SCOPED_TRACE(::testing::Message() << "parity " << parity);
    // A row is 37 * 4 = 148 bytes, not a multiple of 16, 32 or 64, so loops over blocks of those
    // sizes leave a tail to handle.
    FrameLayout l = MakeLayout(37, 11, 32);
    const Frame src = RandomFrame(l, rng);
    const FrameRegion whole{0, l.Width, l.Height};
    DeinterlaceSettings s = PlainSettings();
    s.Even = parity == 0 ? 1 : 0;
    // Captures s by reference, so setting MergeFields later changes what the same lambda runs.
    // Passing one frame as both arguments makes the call work in place.
    auto region = [&](const Frame& from, Frame& to) {
      return DeinterlaceRegion({l, s, FrameStep::Frame, true, from, to}, whole, m_table);
    };

    Frame separate(src.size(), kGarbage), inPlace = src;
    ASSERT_EQ(region(src, separate), S_OK);
    ASSERT_EQ(region(inPlace, inPlace), S_OK);
    // Interpolation must not depend on where the output goes: it reads kept rows, and those do not
    // change.
    EXPECT_EQ(FirstDifference(inPlace, separate), -1);
    EXPECT_EQ(FirstDifference(inPlace, Reference(src, l, s, true, parity, false, true, false)), -1);

    s.MergeFields = 1;
    ASSERT_EQ(region(src, separate), S_OK);
    // The interpolation run overwrote this frame, so it needs the source again. The separate
    // buffer does not, because the region step writes each of its rows.
    inPlace = src;
    ASSERT_EQ(region(inPlace, inPlace), S_OK);
    EXPECT_EQ(FirstDifference(separate, Reference(src, l, s, true, parity, true, false, false)), -1);
    // With rows 0, 100, 0, 100, row 1 becomes 50 either way. Row 2 is then (50 + 0 + 100) >> 2 =
    // 37 in place, but (100 + 0 + 100) >> 2 = 50 with a separate output. The kernels must
    // therefore run from the lowest memory row upwards.
    EXPECT_EQ(FirstDifference(inPlace, Reference(src, l, s, true, parity, true, true, false)), -1);
    // Reading the merged row above is what makes in-place merge differ.
    EXPECT_NE(FirstDifference(inPlace, separate), -1);
  }
}

// A whole frame in place: the protected area still comes back as the input held it,
// although the input is overwritten while the frame is processed.
TEST(FrameDeinterlacer, InPlaceFrameRestoresTheProtectedAreaFromTheInput) {
  struct Case {
    const char* name;
    int16_t roi;
    int32_t merge;
    bool topDown;
  } const cases[] = {
      {"merge, region, bottom-up", -1, 1, false},
      {"merge, whole frame", 0, 1, true},
      {"interpolate, region", 1, 0, true},
  };
  std::mt19937 rng(99);
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    const FrameLayout l = MakeLayout(11, 9, 24, tc.topDown);
    const Frame src = RandomFrame(l, rng);
    DeinterlaceSettings s = PlainSettings();
    s.MergeFields = tc.merge;
    s.EnableROI = tc.roi;
    s.ROILeft = 1, s.ROIRight = 10, s.ROITop = 0, s.ROIBottom = 8;
    s.EnableProtectedArea = VARIANT_TRUE;
    s.ProtectedAreaLeft = 3, s.ProtectedAreaRight = 7, s.ProtectedAreaTop = 2, s.ProtectedAreaBottom = 6;
    CFrameDeinterlacer deint;
    CCombingDetector detector;
    ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
    Frame frame = src;
    int32_t length = 0;
    // The same pointer and size are passed as source and destination, which is how a caller asks
    // for processing in place.
    ASSERT_EQ(deint.ProcessFrame(frame.data(), frame.size(), frame.data(), frame.size(), l, s, true, detector, &length),
              S_OK);
    EXPECT_EQ(length, l.ImageSize);
    // src is the untouched copy of the input. The model restores the area last, so rows next to it
    // are expected to hold values computed from the filtered neighbours.
    const int64_t diff = FirstDifference(frame, Reference(src, l, s, true, 1, tc.merge != 0, true, true));
    EXPECT_EQ(diff, -1) << Where(l, diff);
  }
}

// ---------------------------------------------------------------------------------------
// Random frames, settings and buffers against the rules written out above.

int32_t RandomEdge(std::mt19937& rng, int32_t limit) {
  // One pick in four is an extreme or a special edge, and the others fall within four of the valid
  // range. Callers draw the two edges independently, so crossed and empty rectangles come up too.
  std::uniform_int_distribution<int> pick(0, 19);
  switch (pick(rng)) {
    case 0: return INT_MIN;
    case 1: return INT_MAX;
    case 2: return -1;
    case 3: return limit;
    case 4: return limit + 1000;
    default: return std::uniform_int_distribution<int32_t>(-4, limit + 4)(rng);
  }
}

TEST_P(FrameDeinterlacerPaths, RandomFramesMatchTheRules) {
  struct Format {
    const char* name;
    int bitCount;
    bool bothOrientations;
    bool evenWidth;
  } const formats[] = {
      {"RGB24", 24, true, false}, {"RGB8", 8, true, false},   {"YUY2", 16, false, true},
      {"UYVY", 16, false, true},  {"IYU2", 24, false, false},
  };
  // The fixed seed makes a failing iteration repeatable with the same standard library. Adding or
  // moving a draw changes every later iteration, since all values come from this one generator.
  std::mt19937 rng(20240611);
  auto coin = [&](int oneIn) { return std::uniform_int_distribution<int>(0, oneIn - 1)(rng) == 0; };
  auto range = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  CFrameDeinterlacer deint;
  CCombingDetector detector;  // kept across frames, so the hold state varies
  // Both objects must use the path under test; the detector's copy made for each iteration takes
  // the same table along.
  KernelTableTestAccess::Use(deint, m_table);
  KernelTableTestAccess::Use(detector, m_table);

  for (int iteration = 0; iteration < 4000; ++iteration) {
    const Format& f = formats[range(0, 4)];
    // One iteration in four may be up to 130 pixels wide, enough for long vector runs. The others
    // stay at 24 or less, where the tails make up much of a row.
    int width = range(1, iteration % 4 == 0 ? 130 : 24);
    // 16-bit widths are even as negotiated; now and then an odd one as a hostile layout.
    if (f.evenWidth && !coin(10)) width = std::max(2, width & ~1);
    const int height = range(1, 20);
    const bool topDown = f.bothOrientations ? coin(2) : true;
    const FrameLayout l = MakeLayout(width, height, f.bitCount, topDown, f.bitCount != 8 || !coin(8));

    DeinterlaceSettings s = PlainSettings();
    s.Enabled = coin(10) ? 0 : 1;
    s.Even = range(0, 1);
    s.MergeFields = range(0, 1);
    // Zero is listed twice so that whole-frame runs stay common, and 1 and 3 stand for true values
    // other than VARIANT_TRUE.
    const int16_t roiValues[] = {0, 0, 1, -1, 3};
    s.EnableROI = roiValues[range(0, 4)];
    s.ROILeft = RandomEdge(rng, width), s.ROIRight = RandomEdge(rng, width);
    s.ROITop = RandomEdge(rng, height), s.ROIBottom = RandomEdge(rng, height);
    const int16_t protectValues[] = {0, -1, 1};
    s.EnableProtectedArea = protectValues[range(0, 2)];
    s.ProtectedAreaLeft = RandomEdge(rng, width), s.ProtectedAreaRight = RandomEdge(rng, width);
    s.ProtectedAreaTop = RandomEdge(rng, height), s.ProtectedAreaBottom = RandomEdge(rng, height);
    s.AutoDeinterlace = coin(4) ? VARIANT_TRUE : VARIANT_FALSE;
    s.AutoDeinterlaceSensitivity = coin(2) ? 0.001 : 1.0;

    const bool field = coin(2);
    const bool flag = coin(4) ? false : true;  // scheduled, or keep-even
    const bool inPlace = coin(3);
    const bool backup = !coin(5);

    std::ostringstream trace;
    trace << "iteration " << iteration << " " << f.name << " " << width << "x" << height << (topDown ? " td" : " bu")
          << " gray " << l.GrayRamp << " field " << field << " flag " << flag << " inPlace " << inPlace << " enabled "
          << s.Enabled << " even " << s.Even << " merge " << s.MergeFields << " roi " << s.EnableROI << " ["
          << s.ROILeft << "," << s.ROIRight << ")x[" << s.ROITop << "," << s.ROIBottom << ") protect "
          << s.EnableProtectedArea << " [" << s.ProtectedAreaLeft << "," << s.ProtectedAreaRight << ")x["
          << s.ProtectedAreaTop << "," << s.ProtectedAreaBottom << ") auto " << s.AutoDeinterlace << " backup "
          << backup;
    SCOPED_TRACE(trace.str());

    const Frame src = RandomFrame(l, rng);
    // Copied before the frame runs, so that both detectors start from the same hold state. Asking
    // the live one here would advance it twice for each frame.
    CCombingDetector expectedDetector = detector;
    const bool scheduled = field || flag;
    // The order of the conditions matters: the expected detector may be asked just when the frame
    // is scheduled, enabled and in auto mode. Otherwise its counter would move away from the real
    // one.
    const bool deinterlace = scheduled && s.Enabled != 0 &&
                             (s.AutoDeinterlace == 0 ||
                              expectedDetector.AutoDetect(src.data(), src.size(), l, s.AutoDeinterlaceSensitivity));
    // Parity is the kept one: a field frame takes it from the flag and ignores Even, and Even 1
    // keeps the rows with an even index.
    const int parity = field ? (flag ? 0 : 1) : (s.Even ? 0 : 1);
    const bool merge = !field && s.MergeFields != 0;
    const Frame want = Reference(src, l, s, deinterlace, parity, merge, inPlace, backup);

    // The backup is renewed for each frame because the image size changes, and one left too small
    // would count as none and contradict the expected output.
    if (backup) {
      ASSERT_EQ(deint.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
    } else {
      deint.FreeProtectedAreaBackup();
    }
    // Exactly sized buffers, so that any stray access shows under the address sanitizer.
    Frame out = inPlace ? src : Frame(src.size(), kGarbage);
    // In place, the input is the output buffer itself, while src stays untouched for the model.
    const Frame* input = inPlace ? &out : &src;
    int32_t length = -1;
    const HRESULT hr =
        field ? deint.ProcessFieldFrame(input->data(), input->size(), out.data(), out.size(), l, s, flag, detector,
                                        &length)
              : deint.ProcessFrame(input->data(), input->size(), out.data(), out.size(), l, s, flag, detector, &length);
    ASSERT_EQ(hr, S_OK);
    ASSERT_EQ(length, l.ImageSize);
    // Equal counters show that the detector was asked exactly when expected, even for frames whose
    // output would look the same either way.
    ASSERT_EQ(detector.AutoHoldCounter(), expectedDetector.AutoHoldCounter());
    const int64_t diff = FirstDifference(out, want);
    ASSERT_EQ(diff, -1) << Where(l, diff);
  }
}

// Names each instance after its path, so a failure can be read and filtered by path. GoogleTest
// needs these names to be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllPaths, FrameDeinterlacerPaths, ::testing::ValuesIn(KernelPaths()),
                         [](const ::testing::TestParamInfo<KernelPath>& info) { return std::string(info.param.Name); });

}  // namespace
