/*
 * Holds the comb-counting kernels to a plain restatement of the rule, then pins down the decisions
 * built on the count. Seeded random frames and row pairs go through each kernel path this CPU has,
 * and whole frames also through the public entry point; every result must equal the naive one.
 * Hand-built frames with known counts then check the threshold, the exclusive limit of 576,
 * palettes and frames with too few rows. The last tests follow the hold that keeps a detection
 * alive over later flat frames. There the order of calls matters, because the detector carries its
 * palette and its hold counter from one call to the next.
 */
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "engine/CombingDetector.h"
#include "engine/KernelTableForTests.h"

// GoogleTest finds this overload by argument-dependent lookup, so it stays outside the unnamed
// namespace below; failures then show the path's name instead of its raw bytes.
static void PrintTo(const KernelPath& path, std::ostream* os) { *os << path.Name; }

namespace {

// The stride is the row size rounded up to a multiple of 4 bytes: 33 pixels at 24 bits take 99
// bytes, (792 + 31) >> 3 is 102, and the mask brings that to 100. Bytes past the pixels are
// padding and must not influence a count.
FrameLayout Layout(int width, int height, int bitCount) {
  FrameLayout l;
  l.Width = width;
  l.Height = height;
  l.BitCount = static_cast<uint16_t>(bitCount);
  l.Stride = ((width * bitCount + 31) >> 3) & ~3;
  l.ImageSize = l.Stride * height;
  l.TopDown = true;
  return l;
}

// The rule as stated: three successive pair comparisons, stopping at the first
// whose sum of squared component differences is at most 576.
uint64_t NaiveCount(const std::vector<uint8_t>& f, const FrameLayout& l, const std::array<PaletteEntry, 256>& palette) {
  // Squared distance between rows y and y + 1 at position p, so y + 1 must lie inside the frame.
  // At 16 bits a position is a group of four bytes and all four enter the sum. At 8 bits the bytes
  // are indices, whose numeric distance says nothing about colour, so both are looked up in the
  // palette first.
  auto D = [&](int y, int p) {
    const uint8_t* a = f.data() + static_cast<size_t>(y) * l.Stride;
    const uint8_t* b = a + l.Stride;
    int sum = 0;
    if (l.BitCount == 24) {
      for (int c = 0; c < 3; ++c) sum += (a[3 * p + c] - b[3 * p + c]) * (a[3 * p + c] - b[3 * p + c]);
    } else if (l.BitCount == 16) {
      for (int c = 0; c < 4; ++c) sum += (a[4 * p + c] - b[4 * p + c]) * (a[4 * p + c] - b[4 * p + c]);
    } else {
      const PaletteEntry& x = palette[a[p]];
      const PaletteEntry& z = palette[b[p]];
      sum = (x.rgbBlue - z.rgbBlue) * (x.rgbBlue - z.rgbBlue) + (x.rgbGreen - z.rgbGreen) * (x.rgbGreen - z.rgbGreen) +
            (x.rgbRed - z.rgbRed) * (x.rgbRed - z.rgbRed);
    }
    return sum;
  };
  // A 16-bit position spans two pixels, hence half the width; at 8 and 24 bits each pixel is a
  // position.
  const int positions = l.BitCount == 16 ? l.Width / 2 : l.Width;
  uint64_t count = 0;
  // Each start row y needs rows y to y + 3, so a frame of height H has H - 3 starts and one with
  // fewer than four rows counts nothing. Starts overlap: a column alternating over 6 rows counts 3
  // times.
  for (int y = 0; y + 3 < l.Height; ++y) {
    for (int p = 0; p < positions; ++p) {
      bool all = true;
      for (int k = 0; k < 3 && all; ++k) all = D(y + k, p) > 576;
      count += all;
    }
  }
  return count;
}

// Rows that are either close to the row above or unrelated, so that both outcomes of
// every comparison occur.
std::vector<uint8_t> RandomFrame(const FrameLayout& l, std::mt19937& rng) {
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize));
  std::uniform_int_distribution<int> byte(0, 255), noise(-14, 14), mode(0, 3);
  for (int y = 0; y < l.Height; ++y) {
    // Mode 0 makes the whole row unrelated to the one above, mode 1 only alternating runs of 8
    // bytes, and modes 2 and 3 keep the row close. Mode 1 thus mixes both outcomes within one row.
    const int m = mode(rng);
    for (int x = 0; x < l.Stride; ++x) {
      const size_t i = static_cast<size_t>(y) * l.Stride + x;
      // Row 0 has to be random whatever the mode, since the other branch reads the row above.
      if (y == 0 || m == 0 || (m == 1 && (x & 8))) {
        f[i] = static_cast<uint8_t>(byte(rng));
      } else {
        // Noise of up to 14 per byte straddles the limit: three components at 14 give 588, just
        // over 576, while smaller draws stay under it.
        f[i] = static_cast<uint8_t>(std::clamp(f[i - l.Stride] + noise(rng), 0, 255));
      }
    }
  }
  return f;
}

// One path of the kernel table, or the public entry point (the process table).
struct CombPath {
  const char* name;
  uint32_t features;
  bool publicEntry;
};

// The public entry carries a feature mask as well because SetUp checks it and builds a table from
// it for every parameter, although Count does not use that table for this entry.
std::vector<CombPath> CombPaths() {
  std::vector<CombPath> paths;
  for (const KernelPath& p : KernelPaths()) paths.push_back({p.Name, p.Features, false});
  paths.push_back({"public", DetectedCpuFeatures(), true});
  return paths;
}

void PrintTo(const CombPath& path, std::ostream* os) { *os << path.name; }

class CombingPaths : public ::testing::TestWithParam<CombPath> {
 protected:
  void SetUp() override {
    // A path is usable only if masking leaves all its feature bits in place. Skipping here also
    // keeps the test body from running with a table that was never built.
    if (MaskCpuFeatures(GetParam().features) != GetParam().features) GTEST_SKIP() << "this CPU lacks the path";
    m_table = BuildKernelTable(GetParam().features);
  }
  // Both branches take the same arguments, so one test body serves the public entry and the forced
  // tables alike. The palette table matters for 8-bit frames.
  uint64_t Count(const std::vector<uint8_t>& frame, const FrameLayout& l, const PalettePairTable* palette) const {
    return GetParam().publicEntry ? CountCombedPositions(frame.data(), frame.size(), l, palette)
                                  : CountCombedPositionsWith(m_table, frame.data(), frame.size(), l, palette);
  }
  KernelTable m_table;
};

TEST_P(CombingPaths, MatchesTheRuleOnRandomFrames) {
  std::mt19937 rng(1234);
  std::vector<PaletteEntry> rawPalette(256);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& e : rawPalette) e = PaletteEntry{uint8_t(byte(rng)), uint8_t(byte(rng)), uint8_t(byte(rng)), 0};
  CCombingDetector detector;
  detector.SetPalette(reinterpret_cast<const uint8_t*>(rawPalette.data()), 256);
  PalettePairTable table;
  {
    // The detector's table is private; rebuild it the same way through a second detector's
    // palette by measuring through CountCombedPositions below with this one.
    for (unsigned a = 0; a < 256; ++a)
      for (unsigned b = 0; b < 256; ++b) {
        const PaletteEntry &x = rawPalette[a], &z = rawPalette[b];
        const int d = (x.rgbBlue - z.rgbBlue) * (x.rgbBlue - z.rgbBlue) +
                      (x.rgbGreen - z.rgbGreen) * (x.rgbGreen - z.rgbGreen) +
                      (x.rgbRed - z.rgbRed) * (x.rgbRed - z.rgbRed);
        // One bit per ordered pair of indices, 65536 in all: for a = 1, b = 2 the index is 258,
        // which is bit 2 of word 4. The distance is symmetric, so it does not matter which row
        // supplies a. Bits are only ever set here, so the table has to start out zeroed.
        if (d > 576) table.bits[((a << 8) | b) >> 6] |= uint64_t{1} << (((a << 8) | b) & 63);
      }
  }
  std::vector<int> widths;
  // A step of 3 shares no factor with a power of two, so these 47 widths leave every possible
  // remainder modulo 32 and exercise each length of row tail up to that size.
  for (int w = 1; w <= 140; w += 3) widths.push_back(w);
  for (int w : {255, 257, 511, 4097 * 2 + 6, 9001}) widths.push_back(w);

  int compared = 0;
  for (int bitCount : {8, 16, 24}) {
    for (int width : widths) {
      // The loop variable is a copy, so rounding up here leaves the list unchanged for the 24-bit
      // pass.
      if (bitCount == 16 && (width & 1)) ++width;  // packed 4:2:2 has even widths
      // Heights 1 to 3 have no complete group of four rows and must give 0; height 4 has exactly
      // one start row.
      for (int height = 1; height <= 8; ++height) {
        const FrameLayout l = Layout(width, height, bitCount);
        const auto frame = RandomFrame(l, rng);
        const uint64_t expected = NaiveCount(frame, l, detector.Palette());
        ASSERT_EQ(Count(frame, l, &table), expected)
            << "bits " << bitCount << " width " << width << " height " << height;
        ++compared;
      }
    }
  }
  EXPECT_GT(compared, 0);
}

// The row-pair masks are reached through a table only.
class CombingMaskPaths : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!CpuHasPath(GetParam())) GTEST_SKIP() << "this CPU lacks the path";
    m_table = BuildKernelTable(GetParam().Features);
  }
  KernelTable m_table;
};

// The row-pair masks bit by bit against the rule, for every count 0..300 and row starts
// at odd offsets, from exactly sized rows (the sanitizer sees any read past them), with
// the words after the mask left alone.
TEST_P(CombingMaskPaths, PairMasksMatchTheRuleForEveryCountAndOffset) {
  std::mt19937 rng(77);
  std::uniform_int_distribution<int> byte(0, 255), noise(-20, 20), pick(0, 3);
  constexpr uint64_t kGuardWord = 0xA5A5A5A5A5A5A5A5ull;
  for (int bytesPer : {4, 3}) {
    SCOPED_TRACE(bytesPer == 4 ? "16 bits" : "24 bits");
    for (int count = 0; count <= 300; ++count) {
      for (size_t offset : {size_t{1}, size_t{7}, size_t{13}}) {
        const size_t bytes = static_cast<size_t>(count) * bytesPer;
        // The second row begins two bytes further in than the first, so the two pointers never
        // have the same alignment modulo 4 and a kernel cannot rely on them being aligned alike.
        std::vector<uint8_t> a(offset + bytes), b(offset + 2 + bytes);
        for (size_t k = 0; k < bytes; ++k) {
          a[offset + k] = static_cast<uint8_t>(byte(rng));
          // Near the upper row, unrelated, or one component at the limit.
          const int mode = pick(rng);
          // A difference of 24 in a single component is exactly 576 and must not set the bit
          // unless another component adds to it. The mode is drawn per byte, so one position can
          // mix all three kinds; clamping to 255 may shrink a difference.
          const int v = mode == 0   ? byte(rng)
                        : mode == 1 ? a[offset + k] + (k % 3 == 0 ? 24 : 0)
                                    : a[offset + k] + noise(rng);
          b[offset + 2 + k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
        }
        // Rounds up to whole words: 64 positions need one word, 65 need two, and 0 need none, in
        // which case the kernel must not write at all.
        const int nwords = (count + 63) / 64;
        std::vector<uint64_t> words(static_cast<size_t>(nwords) + 2, kGuardWord);
        // Both kernels take a count of positions, not bytes or pixels: 4 bytes each for the 16-bit
        // kernel and 3 for the 24-bit one.
        auto kernel = bytesPer == 4 ? m_table.CombMask16 : m_table.CombMask24;
        kernel(a.data() + offset, b.data() + offset + 2, count, words.data());
        // Runs to the end of the last word rather than to count, so unused high bits must be zero
        // too: with count 65, bits 65 to 127 are checked as clear.
        for (int i = 0; i < 64 * nwords; ++i) {
          int sum = 0;
          // The test on i sits in the loop condition so that positions past count are never read
          // from the exactly sized rows.
          for (int c = 0; i < count && c < bytesPer; ++c) {
            const int d = a[offset + static_cast<size_t>(i) * bytesPer + c] -
                          b[offset + 2 + static_cast<size_t>(i) * bytesPer + c];
            sum += d * d;
          }
          const bool want = i < count && sum > 576;
          ASSERT_EQ((words[static_cast<size_t>(i) >> 6] >> (i & 63)) & 1, uint64_t{want})
              << "count " << count << " offset " << offset << " position " << i;
        }
        ASSERT_EQ(words[static_cast<size_t>(nwords)], kGuardWord) << "count " << count;
        ASSERT_EQ(words[static_cast<size_t>(nwords) + 1], kGuardWord) << "count " << count;
      }
    }
  }
}

// The path names become test name suffixes, so they must be unique and hold only letters, digits
// and underscores, as GoogleTest requires.
INSTANTIATE_TEST_SUITE_P(AllPaths, CombingMaskPaths, ::testing::ValuesIn(KernelPaths()),
                         [](const ::testing::TestParamInfo<KernelPath>& info) { return std::string(info.param.Name); });
INSTANTIATE_TEST_SUITE_P(AllPaths, CombingPaths, ::testing::ValuesIn(CombPaths()),
                         [](const ::testing::TestParamInfo<CombPath>& info) { return std::string(info.param.name); });

// A 24-bit frame in which `columns` columns alternate black and white on every row,
// plus `extra` columns that alternate on rows 0 to 3 and then stay white (one position each).
std::vector<uint8_t> ColumnComb(const FrameLayout& l, int columns, int extra) {
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize), 0);
  for (int y = 0; y < l.Height; ++y)
    for (int x = 0; x < columns + extra; ++x) {
      // An extra column runs black, white, black, white and then stays white. Start row 0 sees
      // three differing pairs and counts; start row 1 already includes the equal pair of rows 3
      // and 4 and does not.
      const bool white = (x < columns || y < 4) ? (y & 1) != 0 : true;
      for (int c = 0; c < 3; ++c) f[static_cast<size_t>(y) * l.Stride + 3 * x + c] = white ? 255 : 0;
    }
  return f;
}

TEST(CombingMeasure, ThresholdAt720x480) {
  const FrameLayout l = Layout(720, 480, 24);
  // The figures equal a sixteenth of all positions times the factor: 720 x 477 = 343440, and a
  // sixteenth of that is 21465. Factor 8.0 gives half of all positions, and 0.001 gives 21.465,
  // cut to 21.
  EXPECT_EQ(CCombingDetector::Threshold(l, 1.0), 21465u);
  EXPECT_EQ(CCombingDetector::Threshold(l, 8.0), 171720u);
  EXPECT_EQ(CCombingDetector::Threshold(l, 0.001), 21u);
  CCombingDetector d;
  const auto atThreshold = ColumnComb(l, 45, 0);  // 45 x 477 = 21465 positions
  const auto above = ColumnComb(l, 45, 1);
  EXPECT_EQ(CountCombedPositions(atThreshold.data(), atThreshold.size(), l, nullptr), 21465u);
  EXPECT_EQ(CountCombedPositions(above.data(), above.size(), l, nullptr), 21466u);
  // Reaching the threshold is not enough: 21465 positions are not combed, 21466 are.
  EXPECT_FALSE(d.MeasureCombing(atThreshold.data(), atThreshold.size(), l, 1.0));
  EXPECT_TRUE(d.MeasureCombing(above.data(), above.size(), l, 1.0));
  EXPECT_FALSE(d.MeasureCombing(above.data(), above.size(), l, 8.0));
  // Only extra columns, so 22 positions in all: one more than the 21 allowed at factor 0.001 and
  // far below the threshold at 1.0.
  const auto few = ColumnComb(l, 0, 22);
  EXPECT_TRUE(d.MeasureCombing(few.data(), few.size(), l, 0.001));
  EXPECT_FALSE(d.MeasureCombing(few.data(), few.size(), l, 1.0));
}

TEST(CombingMeasure, AlternatingRowsCountEverythingAndUniformNothing) {
  const FrameLayout l = Layout(33, 9, 24);
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize), 0);
  for (int y = 1; y < l.Height; y += 2)
    std::fill_n(f.begin() + static_cast<size_t>(y) * l.Stride, l.RowBytes(), uint8_t{255});
  // Nine rows give 6 start rows for each of the 33 columns. The fill covers only the pixel bytes,
  // leaving the padding byte of each row black.
  EXPECT_EQ(CountCombedPositions(f.data(), f.size(), l, nullptr), 33u * 6u);
  std::vector<uint8_t> uniform(f.size(), 77);
  EXPECT_EQ(CountCombedPositions(uniform.data(), uniform.size(), l, nullptr), 0u);
}

// Differences at the limit: D = 576 does not count, one step more does.
TEST(CombingMeasure, LimitIsExclusive) {
  struct Case {
    int bitCount;
    std::vector<int> step;  // per-component difference between successive rows
    uint64_t expected;
  };
  // Four rows make a single start row, so a case counts either all positions or none: 8 at 24
  // bits, 4 at 16 bits. Sums: 25 squared is 625 and counts; 4 x 144 is 576 and does not; 169 + 3 x
  // 144 is 601 and does.
  const Case cases[] = {
      {24, {24, 0, 0}, 0},       {24, {25, 0, 0}, 8},       {24, {0, 0, 24}, 0}, {24, {14, 14, 14}, 8},  // 588
      {16, {12, 12, 12, 12}, 0}, {16, {13, 12, 12, 12}, 4},
  };
  for (const Case& c : cases) {
    const int width = c.bitCount == 16 ? 8 : 8;
    const FrameLayout l = Layout(width, 4, c.bitCount);
    std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize), 0);
    const int bpp = c.bitCount / 8;
    // Odd rows lie above the base of 100 by the step, so the difference changes sign from pair to
    // pair while its square, and so the sum, stays the same.
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < l.RowBytes(); ++x)
        f[static_cast<size_t>(y) * l.Stride + x] =
            static_cast<uint8_t>(100 + ((y & 1) ? c.step[x % (bpp == 2 ? 4 : 3)] : 0));
    EXPECT_EQ(CountCombedPositions(f.data(), f.size(), l, nullptr), c.expected) << c.bitCount << " " << c.step[0];
  }
}

TEST(CombingMeasure, PaletteFramesNeedAPalette) {
  const FrameLayout l = Layout(16, 6, 8);
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize), 0);
  for (int y = 1; y < l.Height; y += 2) std::fill_n(f.begin() + static_cast<size_t>(y) * l.Stride, 16, uint8_t{255});
  CCombingDetector d;
  // The rows alternate between indices 0 and 255, yet without a palette the answer is false: raw
  // indices are not compared in place of colours.
  EXPECT_FALSE(d.MeasureCombing(f.data(), f.size(), l, 0.001));
  std::vector<PaletteEntry> gray(256);
  for (int i = 0; i < 256; ++i) gray[i] = PaletteEntry{uint8_t(i), uint8_t(i), uint8_t(i), 0};
  d.SetPalette(reinterpret_cast<const uint8_t*>(gray.data()), 256);
  EXPECT_TRUE(d.MeasureCombing(f.data(), f.size(), l, 0.001));
  // Entries the format did not supply read as zero: indices 0 and 255 then look alike.
  d.SetPalette(reinterpret_cast<const uint8_t*>(gray.data()), 16);
  // Entry 255 was white after the previous call, so this also requires a shorter palette to clear
  // what a longer one left behind.
  EXPECT_FALSE(d.MeasureCombing(f.data(), f.size(), l, 0.001));
}

TEST(CombingMeasure, ShortFramesAndShortBuffersAreNotCombed) {
  CCombingDetector d;
  for (int height = 1; height <= 3; ++height) {
    const FrameLayout l = Layout(8, height, 24);
    std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize), 0);
    for (int y = 1; y < height; y += 2) std::fill_n(f.begin() + static_cast<size_t>(y) * l.Stride, 24, uint8_t{255});
    EXPECT_FALSE(d.MeasureCombing(f.data(), f.size(), l, 0.001)) << height;
    EXPECT_FALSE(d.AutoDetect(f.data(), f.size(), l, 0.001)) << height;
  }
  const FrameLayout l = Layout(8, 8, 24);
  std::vector<uint8_t> f(static_cast<size_t>(l.ImageSize) - 1, 0);
  EXPECT_EQ(CountCombedPositions(f.data(), f.size(), l, nullptr), 0u);
}

TEST(AutoHold, HoldLengths) {
  struct Case {
    bool connected;
    int64_t avg;
    int32_t frames;
  };
  // The lengths match five seconds at a whole number of frames per second: 10000000 / 166833 is
  // cut to 59, and 59 x 5 = 295. At 20000000 the rate is cut to 0 and the length is raised to 1,
  // as it is for a negative time. No connection, or a time of 0, gives 150.
  const Case cases[] = {
      {true, 400000, 125}, {true, 166833, 295}, {false, 400000, 150}, {true, 0, 150},
      {true, 20000000, 1}, {true, -400000, 1},  {true, 1, 50000000},
  };
  for (const Case& c : cases) EXPECT_EQ(CCombingDetector::HoldFrames(c.connected, c.avg), c.frames) << c.avg;
}

TEST(AutoHold, DetectionHoldsForTheHoldLengthThenRestsAtMinusOne) {
  const FrameLayout l = Layout(8, 8, 24);
  std::vector<uint8_t> combed(static_cast<size_t>(l.ImageSize), 0), flat(combed.size(), 0);
  for (int y = 1; y < l.Height; y += 2)
    std::fill_n(combed.begin() + static_cast<size_t>(y) * l.Stride, 24, uint8_t{255});

  CCombingDetector d;
  d.ResetAutoHold(true, 10000000);  // one frame per second: a hold of 5 frames
  ASSERT_EQ(d.AutoHoldFrames(), 5);
  std::vector<bool> results;
  results.push_back(d.AutoDetect(combed.data(), combed.size(), l, 1.0));
  for (int i = 0; i < 6; ++i) results.push_back(d.AutoDetect(flat.data(), flat.size(), l, 1.0));
  // The hold of 5 includes the combed frame itself, so four flat frames still report true and the
  // fifth is the first to report false.
  EXPECT_EQ(results, (std::vector<bool>{true, true, true, true, true, false, false}));
  EXPECT_EQ(d.AutoHoldCounter(), -1);
  // A new detection restarts the count.
  EXPECT_TRUE(d.AutoDetect(combed.data(), combed.size(), l, 1.0));
  // The counter goes back to the full hold length instead of adding to what was left.
  EXPECT_EQ(d.AutoHoldCounter(), 5);
  // Stopping sets the counter to 0, which is distinct from the resting value of -1 but reports no
  // combing either.
  d.StopAutoHold();
  EXPECT_EQ(d.AutoHoldCounter(), 0);
  // Without any detection the first frame already rests the counter at -1.
  EXPECT_FALSE(d.AutoDetect(flat.data(), flat.size(), l, 1.0));
  EXPECT_EQ(d.AutoHoldCounter(), -1);
}

}  // namespace
