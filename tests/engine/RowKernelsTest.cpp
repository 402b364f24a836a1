#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "engine/RowKernels.h"

namespace {

uint8_t NaiveInterpolate(uint8_t a, uint8_t b) { return static_cast<uint8_t>((a + b) >> 1); }
uint8_t NaiveMerge(uint8_t a, uint8_t c, uint8_t b) { return static_cast<uint8_t>((a + 2 * c + b) >> 2); }

// Random bytes with the extremes over-represented, where rounding mistakes show.
std::vector<uint8_t> RandomBytes(size_t n, std::mt19937& rng) {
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

class RowKernels : public ::testing::TestWithParam<RowKernelIsa> {
 protected:
  void SetUp() override {
    if (!RowKernelIsaAvailable(GetParam())) GTEST_SKIP() << "this CPU lacks the path";
  }
};

std::string IsaName(const ::testing::TestParamInfo<RowKernelIsa>& info) {
  switch (info.param) {
    case RowKernelIsa::Best:
      return "Best";
    case RowKernelIsa::Scalar:
      return "Scalar";
    case RowKernelIsa::Sse2:
      return "Sse2";
    case RowKernelIsa::Avx2:
      return "Avx2";
  }
  return "Unknown";
}

TEST(RowKernelIsaTest, ResolvesToAnAvailableConcretePath) {
  for (RowKernelIsa isa : {RowKernelIsa::Best, RowKernelIsa::Scalar, RowKernelIsa::Sse2, RowKernelIsa::Avx2}) {
    const RowKernelIsa used = ResolveRowKernelIsa(isa);
    EXPECT_NE(used, RowKernelIsa::Best);
    EXPECT_TRUE(RowKernelIsaAvailable(used));
    if (isa != RowKernelIsa::Best) {
      EXPECT_EQ(used, RowKernelIsaAvailable(isa) ? isa : RowKernelIsa::Scalar);
    }
  }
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
      std::vector<uint8_t> dst(off[0] + n + kGuard, kGuardByte);
      InterpolateRow(dst.data() + off[0], above.data() + off[1], below.data() + off[2], n, GetParam());
      for (size_t k = 0; k < n; ++k) {
        ASSERT_EQ(dst[off[0] + k], NaiveInterpolate(above[off[1] + k], below[off[2] + k])) << "n=" << n << " k=" << k;
      }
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
      MergeRow(dst.data() + off[0], above.data() + off[1], current.data() + off[2], below.data() + off[3], n,
               GetParam());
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
    MergeRow(current.data() + 1, above.data() + 3, current.data() + 1, below.data() + 5, n, GetParam());
    for (size_t k = 0; k < n; ++k)
      ASSERT_EQ(current[1 + k], NaiveMerge(above[3 + k], original[1 + k], below[5 + k])) << "n=" << n << " k=" << k;

    auto inout = original;
    InterpolateRow(inout.data() + 1, inout.data() + 1, below.data() + 5, n, GetParam());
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
      c[x * 256 + y] = static_cast<uint8_t>((x * 7 + y * 13) & 0xFF);
    }
  }
  InterpolateRow(out.data(), a.data(), b.data(), out.size(), GetParam());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], NaiveInterpolate(a[i], b[i])) << i;
  MergeRow(out.data(), a.data(), c.data(), b.data(), out.size(), GetParam());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], NaiveMerge(a[i], c[i], b[i])) << i;
}

INSTANTIATE_TEST_SUITE_P(AllPaths, RowKernels,
                         ::testing::Values(RowKernelIsa::Best, RowKernelIsa::Scalar, RowKernelIsa::Sse2,
                                           RowKernelIsa::Avx2),
                         IsaName);

}  // namespace
