/*
 * Compares the row interpolation and merge kernels byte for byte with plain scalar formulas, on
 * the kernel paths this CPU can run and through the public entry points. RowPaths supplies the
 * parameter list, the RowKernels fixture builds a table for the chosen features, and its
 * Interpolate and Merge helpers route a call either to that table or to the public function. A
 * separate KernelTable test checks that the paths differ from each other and which of them the
 * process uses. The random inputs come from fixed seeds, so a failing length can be reproduced.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/KernelTableForTests.h"
#include "engine/RowKernels.h"

namespace {

// The operands promote to int, so 255 + 255 = 510 doesn't wrap. The shift drops the half: 255 and
// 254 give 509 >> 1 = 254, where an average that rounds up would give 255.
uint8_t NaiveInterpolate(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b) >> 1); }
uint8_t NaiveMerge(uint8_t a, uint8_t c, uint8_t b) { return static_cast<uint8_t>((a + 2 * c + b) >> 2); }

// Random bytes with the extremes over-represented, where rounding mistakes show.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
  // Four of the eight picks give a fixed extreme, so about half of the bytes are 255, 254, 0 or 1
  // and the rest are uniform over 0 to 255.
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 7);
  std::vector<uint8_t> v(n);
  for (auto& x : v) {
    const int p = pick(rng);
    x = static_cast<uint8_t>(p == 0 ? 255 : p == 1 ? 254 : p == 2 ? 0 : p == 3 ? 1 : byte(rng));
  }
  return v;
}

constexpr size_t kMaxLength = 300;
constexpr size_t kGuard = 40;  // bytes after the row that must stay untouched
constexpr uint8_t kGuardByte = 0xA5;

// One path of the kernel table, or the public entry points (the process table).
struct RowPath {
  const char* name;
  uint32_t features;
  bool publicEntry;
};

std::vector<RowPath> RowPaths() {
  std::vector<RowPath> paths;
  for (const KernelPath& p : KernelPaths()) paths.push_back({p.Name, p.Features, false});
  paths.push_back({"public", DetectedCpuFeatures(), true});
  return paths;
}

void PrintTo(const RowPath& path, std::ostream* os) { *os << path.name; }

class RowKernels : public ::testing::TestWithParam<RowPath> {
 protected:
  void SetUp() override {
    // GTEST_SKIP returns from SetUp and the test body isn't run, so a kernel using instructions
    // this CPU lacks is not called.
    if (MaskCpuFeatures(GetParam().features) != GetParam().features) GTEST_SKIP() << "this CPU lacks the path";
    m_table = BuildKernelTable(GetParam().features);
    ASSERT_EQ(m_table.Features, GetParam().features);
  }
  void Interpolate(uint8_t* dst, const uint8_t* above, const uint8_t* below, size_t n) const {
    if (GetParam().publicEntry) {
      InterpolateRow(dst, above, below, n);
    } else {
      m_table.InterpolateRow(dst, above, below, n);
    }
  }
  void Merge(uint8_t* dst, const uint8_t* above, const uint8_t* current, const uint8_t* below, size_t n) const {
    if (GetParam().publicEntry) {
      MergeRow(dst, above, current, below, n);
    } else {
      m_table.MergeRow(dst, above, current, below, n);
    }
  }
  KernelTable m_table;
};

bool SameEntries(const KernelTable& x, const KernelTable& y) {
  return x.InterpolateRow == y.InterpolateRow && x.MergeRow == y.MergeRow && x.CombMask16 == y.CombMask16 &&
         x.CombMask24 == y.CombMask24 && x.CombMaskPalette == y.CombMaskPalette && x.CombCount3 == y.CombCount3;
}

// A forced path really changes kernels, and the process table is the widest one.
TEST(KernelTable, EachPathBuildsItsOwnKernels) {
  std::vector<KernelTable> tables;
  for (const KernelPath& p : KernelPaths()) {
    if (!CpuHasPath(p)) continue;
    tables.push_back(BuildKernelTable(p.Features));
    EXPECT_EQ(tables.back().Features, p.Features) << p.Name;
  }
  ASSERT_FALSE(tables.empty());
  // Two tables count as different when at least one of their six entries differs, so a wider path
  // may share some kernels with a narrower one.
  for (size_t i = 0; i < tables.size(); ++i)
    for (size_t j = i + 1; j < tables.size(); ++j) EXPECT_FALSE(SameEntries(tables[i], tables[j])) << i << " " << j;
  // The row kernels have a path of their own up to AVX2.
  for (size_t i = 0; i < tables.size() && i < 3; ++i)
    for (size_t j = i + 1; j < tables.size() && j < 3; ++j) {
      EXPECT_NE(tables[i].InterpolateRow, tables[j].InterpolateRow) << i << " " << j;
      EXPECT_NE(tables[i].MergeRow, tables[j].MergeRow) << i << " " << j;
    }
  const KernelTable& process = ProcessKernelTable();
  EXPECT_EQ(process.Features, DetectedCpuFeatures());
  // This relies on KernelPaths listing the widest path last, since the last one the CPU can run
  // must equal the process table.
  EXPECT_TRUE(SameEntries(process, tables.back()));
  // A mask never adds what the CPU lacks.
  EXPECT_EQ(BuildKernelTable(~0u).Features, DetectedCpuFeatures());
}

// Every length 0..300, with the output and the inputs at different odd offsets from a
// 64-byte boundary, so that no vector access is aligned and every tail length occurs.
TEST_P(RowKernels, InterpolateMatchesTheFormulaForEveryLengthAndOffset) {
  std::mt19937 rng(17);
  const size_t offsets[][3] = {{1, 3, 5}, {7, 1, 33}, {31, 63, 9}};
  for (const auto& off : offsets) {
    for (size_t n = 0; n <= kMaxLength; ++n) {
      const auto above = RandomBytes(off[1] + n, rng);
      const auto below = RandomBytes(off[2] + n, rng);
      // The whole buffer starts as guard bytes, and the 40 after the row are more than a 32-byte
      // vector, so a full-width store at the tail lands in the guard and shows up below instead of
      // running past the allocation.
      std::vector<uint8_t> dst(off[0] + n + kGuard, kGuardByte);
      Interpolate(dst.data() + off[0], above.data() + off[1], below.data() + off[2], n);
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(dst[off[0] + k], NaiveInterpolate(above[off[1] + k], below[off[2] + k])) << "n=" << n << " k=" << k;
      }
      // At n = 0 these two loops cover the entire buffer, so an empty row must write nothing.
      for (size_t k = 0; k < off[0]; ++k) ASSERT_EQ(dst[k], kGuardByte) << "n=" << n;
      for (size_t k = off[0] + n; k < dst.size(); ++k) ASSERT_EQ(dst[k], kGuardByte) << "n=" << n;
    }
  }
}

TEST_P(RowKernels, MergeMatchesTheFormulaForEveryLengthAndOffset) {
  std::mt19937 rng(29);
  const size_t offsets[][4] = {{1, 3, 5, 7}, {7, 1, 33, 15}, {63, 9, 31, 1}};
  for (const auto& off : offsets) {
    for (size_t n = 0; n <= kMaxLength; ++n) {
      const auto above = RandomBytes(off[1] + n, rng);
      const auto current = RandomBytes(off[2] + n, rng);
      const auto below = RandomBytes(off[3] + n, rng);
      std::vector<uint8_t> dst(off[0] + n + kGuard, kGuardByte);
      Merge(dst.data() + off[0], above.data() + off[1], current.data() + off[2], below.data() + off[3], n);
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(dst[off[0] + k], NaiveMerge(above[off[1] + k], current[off[2] + k], below[off[3] + k]))
            << "n=" << n << " k=" << k;
      }
      for (size_t k = 0; k < off[0]; ++k) ASSERT_EQ(dst[k], kGuardByte) << "n=" << n;
      for (size_t k = off[0] + n; k < dst.size(); ++k) ASSERT_EQ(dst[k], kGuardByte) << "n=" << n;
    }
  }
}

// The in-place uses: a merged row written over its own current row, an interpolated row
// written over one of its inputs.
TEST_P(RowKernels, OutputMayBeTheSameBufferAsAnInput) {
  std::mt19937 rng(41);
  for (size_t n = 0; n <= kMaxLength; ++n) {
    const auto above = RandomBytes(n + 3, rng);
    const auto below = RandomBytes(n + 5, rng);
    auto current = RandomBytes(n + 1, rng);
    const auto original = current;
    // Output and current row start at the same address here. The kernel must read each current
    // byte before overwriting it, and the expected values have to come from the saved copy.
    Merge(current.data() + 1, above.data() + 3, current.data() + 1, below.data() + 5, n);
    for (size_t k = 0; k < n; ++k)
      ASSERT_EQ(current[1 + k], NaiveMerge(above[3 + k], original[1 + k], below[5 + k])) << "n=" << n << " k=" << k;

    auto inout = original;
    Interpolate(inout.data() + 1, inout.data() + 1, below.data() + 5, n);
    for (size_t k = 0; k < n; ++k)
      ASSERT_EQ(inout[1 + k], NaiveInterpolate(original[1 + k], below[5 + k])) << "n=" << n << " k=" << k;
  }
}

// Every pair and a wide sample of triples, to pin the truncation at every value.
TEST_P(RowKernels, EveryByteValueTruncates) {
  std::vector<uint8_t> a(256 * 256), b(256 * 256), c(256 * 256), out(256 * 256);
  for (int x = 0; x < 256; ++x) {
    for (int y = 0; y < 256; ++y) {
      a[x * 256 + y] = static_cast<uint8_t>(x);
      b[x * 256 + y] = static_cast<uint8_t>(y);
      // The third row is spread by x and y, for example x = 1, y = 2 gives 7 + 26 = 33, so the
      // 65536 triples are a sample while the x, y pairs are complete.
      c[x * 256 + y] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  Interpolate(out.data(), a.data(), b.data(), out.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], NaiveInterpolate(a[i], b[i])) << i;
  Merge(out.data(), a.data(), c.data(), b.data(), out.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], NaiveMerge(a[i], c[i], b[i])) << i;
}

// The path name becomes part of the test name, so the names must be unique and use only characters
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(AllPaths, RowKernels, ::testing::ValuesIn(RowPaths()),
                         [](const ::testing::TestParamInfo<RowPath>& info) { return std::string(info.param.name); });

}  // namespace
