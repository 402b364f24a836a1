// The motion-adaptive row kernel on every path against a plain reference, and the method
// through the deinterlacer: a still picture comes back whole, the rules of interpolation hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/AdaptiveKernels.h"
#include "engine/FrameDeinterlacer.h"
#include "engine/KernelTableForTests.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The rows of one missing row's neighbourhood; null earlier / later: missing.
struct Rows {
  const uint8_t *above, *below, *aboveFar, *belowFar, *earlier, *later;
  const uint8_t *earlierAbove, *earlierBelow, *laterAbove, *laterBelow;
};

// The method written out plainly, one byte at a time.
uint8_t ReferenceByte(const Rows& r, size_t step, size_t k, size_t n) {
  auto diff = [](int x, int y) { return std::abs(x - y); };
  auto sat = [](int x) { return std::clamp(x, 0, 255); };
  const int a = r.above[k], b = r.below[k];
  const int near = (a + b) / 2, far = (r.aboveFar[k] + r.belowFar[k]) / 2;
  int spatial = near > far ? std::min(near + (near - far) / 8, 255) : std::max(near - (far - near) / 8, 0);
  const long s = static_cast<long>(step), K = static_cast<long>(k);
  if (K >= 2 * s && K + 2 * s < static_cast<long>(n)) {
    // Cost of pairing above[k + d + j] with below[k - d + j], j = -1, 0, 1, in pixels.
    auto cost = [&](long d) {
      int c = 0;
      for (long j = -1; j <= 1; ++j) c = sat(c + diff(r.above[K + (d + j) * s], r.below[K + (j - d) * s]));
      return c;
    };
    int best = std::max(cost(0) - kAdaptiveDirectionBias, 0);
    for (long d : {1L, -1L}) {
      if (cost(d) < best) {
        best = cost(d);
        spatial = (r.above[K + d * s] + r.below[K - d * s]) / 2;
      }
    }
  }
  const int e = r.earlier ? r.earlier[k] : spatial;
  const int l = r.later ? r.later[k] : spatial;
  const int temporal = (e + l) / 2;
  const int before = (diff(r.earlierAbove[k], a) + diff(r.earlierBelow[k], b)) / 2;
  const int after = (diff(r.laterAbove[k], a) + diff(r.laterBelow[k], b)) / 2;
  const int change = std::max({diff(e, l) / 2, before, after});
  int motion = std::max(change - kAdaptiveMotionFloor, 0);
  if (change > kAdaptiveMotionGate) motion = std::max({motion, temporal - std::max(a, b), std::min(a, b) - temporal});
  return static_cast<uint8_t>(std::clamp(spatial, std::max(temporal - motion, 0), std::min(temporal + motion, 255)));
}

// Random bytes near a few random levels, with the extremes over-represented, so that small
// and saturating differences and every direction choice occur.
Bytes RandomRow(size_t n, std::mt19937& rng, int level) {
  std::uniform_int_distribution<int> byte(0, 255), pick(0, 9), near(-6, 6);
  Bytes v(n);
  for (auto& x : v) {
    const int p = pick(rng);
    x = static_cast<uint8_t>(p == 0 ? 255 : p == 1 ? 0 : p < 4 ? byte(rng) : std::clamp(level + near(rng), 0, 255));
  }
  return v;
}

constexpr size_t kMaxLength = 300;
constexpr size_t kGuard = 40;
constexpr uint8_t kGuardByte = 0xA5;

AdaptiveRowInputs Inputs(const Rows& r, size_t step) {
  AdaptiveRowInputs in;
  in.Above = r.above, in.Below = r.below, in.AboveFar = r.aboveFar, in.BelowFar = r.belowFar;
  in.Earlier = r.earlier, in.Later = r.later;
  in.EarlierAbove = r.earlierAbove, in.EarlierBelow = r.earlierBelow;
  in.LaterAbove = r.laterAbove, in.LaterBelow = r.laterBelow;
  in.Step = step;
  return in;
}

class AdaptiveKernel : public ::testing::TestWithParam<KernelPath> {
 protected:
  void SetUp() override {
    if (!CpuHasPath(GetParam())) GTEST_SKIP() << GetParam().Name << " is not on this CPU";
    m_table = BuildKernelTable(GetParam().Features);
  }
  KernelTable m_table;
};

// Every length 0..300, every input at its own odd offset, each of the Steps, with and without
// each temporal neighbour; guard bytes around the output stay as they are.
TEST_P(AdaptiveKernel, MatchesTheReferenceForEveryLengthOffsetAndStep) {
  std::mt19937 rng(53);
  const size_t offsets[][9] = {{1, 3, 5, 7, 9, 11, 13, 15, 17}, {7, 33, 1, 63, 9, 5, 31, 3, 19}};
  for (size_t step : {size_t{1}, size_t{3}, size_t{4}}) {
    for (const auto& off : offsets) {
      for (int missing = 0; missing < 4; ++missing) {
        for (size_t n = 0; n <= kMaxLength; ++n) {
          std::uniform_int_distribution<int> level(0, 255);
          const int base = level(rng);
          std::vector<Bytes> rows;
          for (int r = 0; r < 10; ++r) rows.push_back(RandomRow(off[r % 9] + n, rng, base));
          auto at = [&](int r) { return rows[r].data() + off[r % 9]; };
          const Rows ref{at(0), at(1), at(8), at(9), (missing & 1) ? nullptr : at(2), (missing & 2) ? nullptr : at(3),
                         at(4), at(5), at(6), at(7)};
          const AdaptiveRowInputs in = Inputs(ref, step);
          Bytes dst(off[0] + n + kGuard, kGuardByte);
          m_table.AdaptiveRow(dst.data() + off[0], in, n);
          const std::string where =
              "step " + std::to_string(step) + " missing " + std::to_string(missing) + " n=" + std::to_string(n);
          for (size_t k = 0; k < n; ++k) {
            ASSERT_EQ(dst[off[0] + k], ReferenceByte(ref, step, k, n)) << where << " k=" << k;
          }
          for (size_t k = 0; k < off[0]; ++k) ASSERT_EQ(dst[k], kGuardByte) << where;
          for (size_t k = off[0] + n; k < dst.size(); ++k) ASSERT_EQ(dst[k], kGuardByte) << where;
        }
      }
    }
  }
}

// In place, the output row is the current frame's own other-parity row, one of the temporal
// neighbours.
TEST_P(AdaptiveKernel, OutputMayBeATemporalNeighbour) {
  std::mt19937 rng(59);
  for (bool earlier : {true, false}) {
    for (size_t n = 0; n <= kMaxLength; ++n) {
      std::vector<Bytes> rows;
      for (int r = 0; r < 9; ++r) rows.push_back(RandomRow(n + 1, rng, 128));
      Bytes inout = RandomRow(n + 1, rng, 128);
      const Bytes original = inout;
      auto at = [&](int r) { return rows[r].data() + 1; };
      Rows ref{at(0), at(1), at(7), at(8), earlier ? original.data() + 1 : at(2), earlier ? at(2) : original.data() + 1,
               at(3), at(4), at(5), at(6)};
      AdaptiveRowInputs in = Inputs(ref, 4);
      (earlier ? in.Earlier : in.Later) = inout.data() + 1;
      Bytes expected(n);
      for (size_t k = 0; k < n; ++k) expected[k] = ReferenceByte(ref, 4, k, n);
      m_table.AdaptiveRow(inout.data() + 1, in, n);
      ASSERT_TRUE(std::equal(expected.begin(), expected.end(), inout.begin() + 1)) << "n=" << n;
    }
  }
}

// A forced path really runs its own kernel (every path has one), and the process table has
// the widest.
TEST(AdaptiveKernelTable, EachPathHasItsOwnKernel) {
  std::vector<KernelTable> tables;
  for (const KernelPath& p : KernelPaths()) {
    if (CpuHasPath(p)) tables.push_back(BuildKernelTable(p.Features));
  }
  ASSERT_FALSE(tables.empty());
  for (size_t i = 0; i < tables.size(); ++i)
    for (size_t j = i + 1; j < tables.size(); ++j)
      EXPECT_NE(tables[i].AdaptiveRow, tables[j].AdaptiveRow) << i << " " << j;
  EXPECT_EQ(ProcessKernelTable().AdaptiveRow, tables.back().AdaptiveRow);
}

INSTANTIATE_TEST_SUITE_P(Paths, AdaptiveKernel, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return std::string(info.param.Name); });

FrameLayout MakeLayout(int width, int height, int bitCount, bool topDown) {
  FrameLayout l;
  l.Width = width;
  l.Height = height;
  l.BitCount = static_cast<uint16_t>(bitCount);
  l.Stride = ((width * bitCount + 31) >> 3) & ~3;
  l.ImageSize = l.Stride * height;
  l.TopDown = topDown;
  l.GrayRamp = bitCount == 8;
  return l;
}

struct FormatCase {
  const char* name;
  int bitCount;
  int width;
};
const FormatCase kFormats[] = {{"gray8", 8, 41}, {"yuy2", 16, 38}, {"rgb24", 24, 29}, {"rgb32", 32, 23}};

struct StepCase {
  const char* name;
  FrameStep step;
  int32_t even, startWithEven;
};
const StepCase kSteps[] = {
    {"frame-even-first", FrameStep::Frame, 1, 1},        {"frame-odd-second", FrameStep::Frame, 0, 1},
    {"frame-odd-first", FrameStep::Frame, 0, 0},         {"first-field-even", FrameStep::FirstField, 0, 1},
    {"first-field-odd", FrameStep::FirstField, 1, 0},    {"second-field-odd", FrameStep::SecondField, 1, 1},
    {"second-field-even", FrameStep::SecondField, 0, 0},
};

DeinterlaceSettings SettingsFor(const StepCase& c) {
  DeinterlaceSettings s;
  EXPECT_EQ(s.ResetToDefaults(), S_OK);
  s.Enabled = 1;
  s.Even = c.even;
  s.StartWithEvenFrame = c.startWithEven;
  return s;
}

// A progressive picture with detail in every direction: stripes, a ramp and noise.
Bytes Picture(const FrameLayout& l, std::mt19937& rng) {
  std::uniform_int_distribution<int> noise(0, 40);
  Bytes f(static_cast<size_t>(l.ImageSize));
  for (int m = 0; m < l.Height; ++m)
    for (int k = 0; k < l.Stride; ++k)
      f[static_cast<size_t>(m) * l.Stride + k] = static_cast<uint8_t>((m % 3) * 60 + (k * 5) % 70 + noise(rng));
  return f;
}

struct Output {
  Bytes bytes;
  HRESULT hr = E_FAIL;
};

Output RunJob(const FrameLayout& l, const DeinterlaceSettings& s, FrameStep step, DeinterlaceMethod method,
              const Bytes& source, const Bytes* previous, const Bytes* next, bool scheduled = true) {
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  EXPECT_EQ(deinterlacer.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
  Output out;
  out.bytes.assign(source.size(), 0xCD);
  FrameJob job{l, s, step, scheduled, source, out.bytes};
  job.Threads = 1;
  job.Method = method;
  if (previous) job.Previous = *previous;
  if (next) job.Next = *next;
  int32_t length = 0;
  out.hr = deinterlacer.Produce(job, detector, &length);
  return out;
}

// The frame the method must make without region or protected area, wired up here from the
// field order: the current frame's own other field is the temporal neighbour on the side
// away from the frame (previous or next) that holds the other one.
Bytes ExpectedFrame(const FrameLayout& l, const Bytes& cur, const Bytes* prev, const Bytes* next, int keptParity,
                    bool keepsFirst) {
  Bytes out = cur;
  const size_t stride = static_cast<size_t>(l.Stride), step = AdaptiveStep(l.BitCount);
  for (int m = 1; m + 1 < l.Height; ++m) {
    if ((m & 1) == keptParity) continue;
    const size_t at = static_cast<size_t>(m) * stride;
    const uint8_t* above = cur.data() + at - stride;
    const uint8_t* below = cur.data() + at + stride;
    const uint8_t* p = prev ? prev->data() + at : nullptr;
    const uint8_t* n = next ? next->data() + at : nullptr;
    const uint8_t* earlier = keepsFirst ? p : cur.data() + at;
    const uint8_t* later = keepsFirst ? cur.data() + at : n;
    const Rows rows{above,
                    below,
                    m >= 3 ? above - 2 * stride : above,
                    m + 3 < l.Height ? below + 2 * stride : below,
                    earlier,
                    later,
                    p ? p - stride : above,
                    p ? p + stride : below,
                    n ? n - stride : above,
                    n ? n + stride : below};
    for (size_t k = 0; k < stride; ++k) out[at + k] = ReferenceByte(rows, step, k, stride);
  }
  return out;
}

// Every step and field order, with each neighbour frame there or missing: the rows the method
// makes are the reference's, taken from the right frames.
TEST(AdaptiveFrame, TakesEachTemporalNeighbourFromTheFrameTheFieldOrderNames) {
  std::mt19937 rng(61);
  for (const FormatCase& format : kFormats) {
    for (bool topDown : {true, false}) {
      const FrameLayout l = MakeLayout(format.width, 12, format.bitCount, topDown);
      const Bytes prev = Picture(l, rng), cur = Picture(l, rng), next = Picture(l, rng);
      for (const StepCase& c : kSteps) {
        const DeinterlaceSettings s = SettingsFor(c);
        const FrameJob probe{l, s, c.step, true, {}, {}};
        for (int missing = 0; missing < 4; ++missing) {
          const Bytes* p = (missing & 1) ? nullptr : &prev;
          const Bytes* n = (missing & 2) ? nullptr : &next;
          const Output out = RunJob(l, s, c.step, DeinterlaceMethod::Adaptive, cur, p, n);
          ASSERT_EQ(out.hr, S_OK);
          const Bytes expected = ExpectedFrame(l, cur, p, n, probe.KeptParity(), probe.KeepsFirstField());
          ASSERT_TRUE(out.bytes == expected)
              << format.name << (topDown ? " top-down " : " bottom-up ") << c.name << " missing " << missing;
        }
      }
    }
  }
}

// Previous = current = next: nothing moves and the progressive picture comes back byte for
// byte. With a block that moves in the frames around it, only the rows next to the block and
// its own columns may differ; interpolation, on the same picture, loses detail everywhere.
TEST(AdaptiveFrame, AStillPictureComesBackWholeAwayFromTheMovingPart) {
  std::mt19937 rng(67);
  for (const FormatCase& format : kFormats) {
    const FrameLayout l = MakeLayout(format.width, 40, format.bitCount, true);
    const Bytes picture = Picture(l, rng);
    Bytes moved = picture;
    const int r0 = 14, r1 = 23;
    const size_t c0 = static_cast<size_t>(l.Stride) / 4, c1 = static_cast<size_t>(l.Stride) / 2;
    for (int m = r0; m < r1; ++m)
      for (size_t k = c0; k < c1; ++k) moved[static_cast<size_t>(m) * l.Stride + k] ^= 0x5A;
    for (const StepCase& c : kSteps) {
      const DeinterlaceSettings s = SettingsFor(c);
      const std::string where = std::string(format.name) + " " + c.name;
      const Output still = RunJob(l, s, c.step, DeinterlaceMethod::Adaptive, picture, &picture, &picture);
      ASSERT_EQ(still.hr, S_OK);
      EXPECT_TRUE(still.bytes == picture) << where;
      const Output moving = RunJob(l, s, c.step, DeinterlaceMethod::Adaptive, picture, &moved, &moved);
      const Output interpolated = RunJob(l, s, c.step, DeinterlaceMethod::Interpolate, picture, &picture, &picture);
      bool movingDiffers = false, interpolationDiffers = false;
      for (int m = 0; m < l.Height; ++m) {
        for (size_t k = 0; k < static_cast<size_t>(l.Stride); ++k) {
          const size_t at = static_cast<size_t>(m) * l.Stride + k;
          const bool nearBlock = m >= r0 - 1 && m <= r1 && k >= c0 && k < c1;
          if (!nearBlock) {
            ASSERT_EQ(moving.bytes[at], picture[at]) << where << " row " << m << " byte " << k;
          }
          movingDiffers |= moving.bytes[at] != picture[at];
          interpolationDiffers |= !nearBlock && interpolated.bytes[at] != picture[at];
        }
      }
      EXPECT_TRUE(movingDiffers) << where << ": the moving block left no trace";
      EXPECT_TRUE(interpolationDiffers) << where << ": the picture has no detail to lose";
    }
  }
}

// The method only replaces how a rebuilt row is made: the bytes it changes are exactly those
// interpolation changes (kept rows, region of interest and protected area alike), merging
// wins over it, and a frame passed through stays the input.
TEST(AdaptiveFrame, KeepsTheRulesOfInterpolation) {
  struct Case {
    const char* name;
    FrameStep step;
    bool roi, protect, merge, enabled, scheduled;
  } cases[] = {
      {"whole-frame", FrameStep::Frame, false, false, false, true, true},
      {"roi", FrameStep::Frame, true, false, false, true, true},
      {"roi-protected", FrameStep::Frame, true, true, false, true, true},
      {"protected-second-field", FrameStep::SecondField, false, true, false, true, true},
      {"roi-first-field", FrameStep::FirstField, true, false, false, true, true},
      {"merged", FrameStep::Frame, true, true, true, true, true},
      {"disabled", FrameStep::Frame, false, false, false, false, true},
      {"not-scheduled", FrameStep::Frame, false, false, false, true, false},
  };
  for (const FormatCase& format : kFormats) {
    for (bool topDown : {true, false}) {
      const FrameLayout l = MakeLayout(format.width, 30, format.bitCount, topDown);
      // Kept rows far from the rebuilt ones, neighbour frames far from both: every rebuilt
      // byte changes under either method.
      Bytes cur(static_cast<size_t>(l.ImageSize)), around(cur.size(), 255);
      for (int m = 0; m < l.Height; ++m)
        std::fill_n(cur.begin() + static_cast<ptrdiff_t>(m) * l.Stride, l.Stride, m % 2 ? 0 : 200);
      for (const Case& c : cases) {
        DeinterlaceSettings s;
        ASSERT_EQ(s.ResetToDefaults(), S_OK);
        s.Enabled = c.enabled;
        s.Even = 1;
        s.MergeFields = c.merge;
        if (c.roi) s.EnableROI = 1, s.ROILeft = 3, s.ROIRight = l.Width - 5, s.ROITop = 4, s.ROIBottom = 25;
        if (c.protect) {
          s.EnableProtectedArea = 1;
          s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = l.Width / 2, s.ProtectedAreaTop = 9;
          s.ProtectedAreaBottom = 17;
        }
        const std::string where = std::string(format.name) + (topDown ? " top-down " : " bottom-up ") + c.name;
        const Output a = RunJob(l, s, c.step, DeinterlaceMethod::Adaptive, cur, &around, &around, c.scheduled);
        const Output i = RunJob(l, s, c.step, DeinterlaceMethod::Interpolate, cur, &around, &around, c.scheduled);
        ASSERT_EQ(a.hr, S_OK) << where;
        ASSERT_EQ(i.hr, S_OK) << where;
        if (c.merge || !c.enabled || !c.scheduled) {
          EXPECT_TRUE(a.bytes == i.bytes) << where;
          continue;
        }
        size_t changed = 0;
        for (size_t k = 0; k < cur.size(); ++k) {
          ASSERT_EQ(a.bytes[k] != cur[k], i.bytes[k] != cur[k]) << where << " byte " << k;
          changed += a.bytes[k] != cur[k];
        }
        EXPECT_GT(changed, 0u) << where;
      }
    }
  }
}

// Neighbour frames that cannot hold the frame, or that overlap the output, are refused before
// any byte is written.
TEST(AdaptiveFrame, RefusesNeighbourFramesItCannotUse) {
  const FrameLayout l = MakeLayout(16, 8, 16, true);
  DeinterlaceSettings s;
  ASSERT_EQ(s.ResetToDefaults(), S_OK);
  s.Enabled = 1;
  const Bytes cur(static_cast<size_t>(l.ImageSize), 9), shortFrame(cur.size() - 1, 9);
  EXPECT_EQ(RunJob(l, s, FrameStep::Frame, DeinterlaceMethod::Adaptive, cur, &shortFrame, nullptr).hr, E_INVALIDARG);
  EXPECT_EQ(RunJob(l, s, FrameStep::Frame, DeinterlaceMethod::Adaptive, cur, nullptr, &shortFrame).hr, E_INVALIDARG);
  // Interpolation reads neither.
  EXPECT_EQ(RunJob(l, s, FrameStep::Frame, DeinterlaceMethod::Interpolate, cur, &shortFrame, nullptr).hr, S_OK);

  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  Bytes out(cur.size(), 0xCD);
  FrameJob job{l, s, FrameStep::Frame, true, cur, out};
  job.Method = DeinterlaceMethod::Adaptive;
  job.Next = out;
  int32_t length = 0;
  EXPECT_EQ(deinterlacer.Produce(job, detector, &length), E_INVALIDARG);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](uint8_t b) { return b == 0xCD; }));
}

}  // namespace
