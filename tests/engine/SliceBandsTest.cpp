// Frame work split into bands on the slice runner gives the bytes, the measure and the
// detector's decision of one band, for every kernel path, format, layout and schedule outcome.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "engine/FrameDeinterlacerInternal.h"
#include "engine/KernelTableForTests.h"
#include "engine/SettingsOwner.h"
#include "engine/SliceRunner.h"

namespace {

using Frame = std::vector<uint8_t>;

// Splits even the smallest frames while a test runs, so that every band count is exercised.
class SplitEverything {
 public:
  // The minimum belongs to the process-wide runner and outlasts the test, so the old value is kept
  // here and the destructor puts it back. Declare the guard before the first frame work whose
  // split matters.
  SplitEverything() : m_cbSaved(CSliceRunner::Process().MinFrameBytes()) {
    CSliceRunner::Process().SetMinFrameBytes(0);
  }
  ~SplitEverything() { CSliceRunner::Process().SetMinFrameBytes(m_cbSaved); }

 private:
  size_t m_cbSaved;
};

FrameLayout MakeLayout(int width, int height, int bitCount, bool topDown, bool grayRamp) {
  FrameLayout l;
  l.Width = width;
  l.Height = height;
  l.BitCount = static_cast<uint16_t>(bitCount);
  // Rounds the row up to whole 4-byte units: 37 pixels of 24 bits are 888 bits, (888 + 31) >> 3 is
  // 114, and clearing the low two bits gives 112 for 111 bytes of pixels.
  l.Stride = ((width * bitCount + 31) >> 3) & ~3;
  l.ImageSize = l.Stride * height;
  l.TopDown = topDown;
  l.GrayRamp = grayRamp;
  return l;
}

// Rows alternating between two random pictures: combed in most places, flat in a few, so
// the measure counts something and a lower sensitivity changes the decision.
Frame CombedFrame(const FrameLayout& l, std::mt19937& rng) {
  std::uniform_int_distribution<int> byte(0, 255);
  Frame f(static_cast<size_t>(l.ImageSize));
  for (auto& b : f) b = static_cast<uint8_t>(byte(rng));
  // Every row starts as independent noise; here rows 1, 5, 9 and so on become copies of the row
  // above. The bound keeps m + 1 inside the frame, so a height of 1 copies nothing and a height of
  // 5 leaves row 4 alone.
  for (int m = 0; m + 1 < l.Height; m += 4) {
    std::memcpy(f.data() + static_cast<size_t>(m + 1) * l.Stride, f.data() + static_cast<size_t>(m) * l.Stride,
                static_cast<size_t>(l.Stride));
  }
  return f;
}

// An outcome is spread over three places: SettingsFor turns it into settings, StepFor into the
// step, and Produce into the scheduled flag. NotScheduled exists only in that flag; its settings
// and step are those of Deinterlaced.
enum class Outcome {
  Deinterlaced,
  Passed,
  NotScheduled,
  Merged,
  FirstField,
  SecondField,
  RoiProtected,
  RoiProtectedRebuilt,
  Detected
};

struct OutcomeCase {
  const char* name;
  Outcome outcome;
  DeinterlaceMethod method = DeinterlaceMethod::Interpolate;
};

const OutcomeCase kOutcomes[] = {
    {"deinterlaced", Outcome::Deinterlaced},
    {"passed", Outcome::Passed},
    {"not-scheduled", Outcome::NotScheduled},
    {"merged", Outcome::Merged},
    {"first-field", Outcome::FirstField},
    {"second-field", Outcome::SecondField},
    {"roi-protected", Outcome::RoiProtected},
    {"detected", Outcome::Detected},
    {"adaptive", Outcome::Deinterlaced, DeinterlaceMethod::Adaptive},
    {"adaptive-first-field", Outcome::FirstField, DeinterlaceMethod::Adaptive},
    {"adaptive-second-field", Outcome::SecondField, DeinterlaceMethod::Adaptive},
    {"adaptive-roi-protected", Outcome::RoiProtectedRebuilt, DeinterlaceMethod::Adaptive},
    {"adaptive-merged", Outcome::Merged, DeinterlaceMethod::Adaptive},
    {"adaptive-detected", Outcome::Detected, DeinterlaceMethod::Adaptive},
};

// Starts from the defaults and changes only what the outcome needs. RoiProtected also merges
// fields, while RoiProtectedRebuilt has the same rectangles and leaves MergeFields at its default.
DeinterlaceSettings SettingsFor(Outcome outcome, const FrameLayout& l) {
  DeinterlaceSettings s;
  // EXPECT and not ASSERT, because a fatal assertion returns without a value and cannot be used in
  // a function that returns one.
  EXPECT_EQ(s.ResetToDefaults(), S_OK);
  if (outcome == Outcome::Passed) s.Enabled = 0;
  if (outcome == Outcome::Merged || outcome == Outcome::RoiProtected) s.MergeFields = 1;
  if (outcome == Outcome::Detected) {
    s.AutoDeinterlace = 1;
    s.AutoDeinterlaceSensitivity = 0.5;
  }
  if (outcome == Outcome::RoiProtected || outcome == Outcome::RoiProtectedRebuilt) {
    s.EnableROI = 1;
    // The region scales with the frame: a width of 37 gives 7 to 32, and a height of 480 gives 80
    // to 384. At height 1 the divisions give 0, leaving 0 to 1.
    s.ROILeft = l.Width / 5, s.ROIRight = l.Width - l.Width / 7;
    s.ROITop = l.Height / 6, s.ROIBottom = l.Height - l.Height / 5;
    s.EnableProtectedArea = 1;
    // Starting at 0 puts part of the protected area left of the region, so the two rectangles
    // overlap without one holding the other.
    s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = l.Width / 2;
    // The added 1 keeps the bottom above the top value on tiny frames: height 1 gives 0 to 1,
    // height 3 gives 1 to 2, and height 480 gives 160 to 281.
    s.ProtectedAreaTop = l.Height / 3, s.ProtectedAreaBottom = l.Height / 3 + l.Height / 4 + 1;
  }
  return s;
}

FrameStep StepFor(Outcome outcome) {
  return outcome == Outcome::FirstField    ? FrameStep::FirstField
         : outcome == Outcome::SecondField ? FrameStep::SecondField
                                           : FrameStep::Frame;
}

struct Result {
  Frame bytes;
  int32_t length = 0;
  int32_t holdCounter = 0;
};

// The frames around the input, for the adaptive method.
struct Around {
  // Borrowed, not owned: the frames must live until Produce returns. Null leaves the job's
  // neighbour unset.
  const Frame* previous = nullptr;
  const Frame* next = nullptr;
};

// Builds a new deinterlacer and detector on each call, so no hold state passes from one run to the
// next and two runs with the same input can differ only through the thread count.
Result Produce(const KernelTable& table, const FrameLayout& l, const DeinterlaceSettings& s, Outcome outcome,
               const Frame& input, bool inPlace, int threads, const PaletteEntry* palette,
               DeinterlaceMethod method = DeinterlaceMethod::Interpolate, Around around = {}) {
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  // Both objects get the same table, so the frame work and the detection run on the kernel path
  // under test.
  KernelTableTestAccess::Use(deinterlacer, table);
  KernelTableTestAccess::Use(detector, table);
  if (palette) detector.SetPalette(reinterpret_cast<const uint8_t*>(palette), 256);
  EXPECT_EQ(deinterlacer.AllocateProtectedAreaBackup(l.ImageSize), S_OK);
  Result r;
  // A private copy, because an in-place run writes over its source while the caller reuses the
  // input for every other run.
  Frame source = input;
  // The filler shows up output that no band wrote: a byte skipped by a banded run stays 0xCD and
  // differs from the single-band result, unless the right value happens to be 0xCD too.
  r.bytes.assign(input.size(), 0xCD);
  // In place, source and destination are the same memory. The spans point into the vectors, so
  // neither vector may be resized before Produce is done.
  std::span<uint8_t> destination = inPlace ? std::span<uint8_t>(source) : std::span<uint8_t>(r.bytes);
  FrameJob job{l, s, StepFor(outcome), outcome != Outcome::NotScheduled, source, destination};
  job.Threads = threads;
  job.Method = method;
  if (around.previous) job.Previous = *around.previous;
  if (around.next) job.Next = *around.next;
  EXPECT_EQ(deinterlacer.Produce(job, detector, &r.length), S_OK);
  if (inPlace) r.bytes = source;
  // The detector's decision is compared through this counter, which must be read before the
  // detector goes out of scope.
  r.holdCounter = detector.AutoHoldCounter();
  return r;
}

struct FormatCase {
  const char* name;
  int bitCount;
  bool grayRamp;
  int width;  // odd where the format allows, so rows end in padding
};

// At these widths gray8 and palette8 have 37 bytes in a 40-byte row and rgb24 has 111 in 112,
// while yuy2 and rgb32 fill their 76-byte rows exactly.
const FormatCase kFormats[] = {
    {"gray8", 8, true, 37},   {"palette8", 8, false, 37}, {"yuy2", 16, false, 38},
    {"rgb24", 24, false, 37}, {"rgb32", 32, false, 19},
};
// The smallest heights have fewer rows than most of the band counts ask for; 1080 and 1081 give an
// even and an odd number of rows to divide.
const int kHeights[] = {1, 2, 3, 5, 480, 1080, 1081};
const int kBands[] = {2, 3, 7, 16};

std::vector<PaletteEntry> GrayPalette() {
  std::vector<PaletteEntry> p(256);
  for (int i = 0; i < 256; ++i) p[i] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i), 0};
  return p;
}

class SliceBandsTest : public ::testing::TestWithParam<KernelPath> {};

TEST_P(SliceBandsTest, EveryBandCountGivesTheBytesAndTheDecisionOfOneBand) {
  // A path the processor lacks is skipped before its table is built, since running its kernels
  // could stop the whole test program.
  if (!CpuHasPath(GetParam())) GTEST_SKIP() << GetParam().Name << " is not on this CPU";
  SplitEverything split;
  const KernelTable table = BuildKernelTable(GetParam().Features);
  const std::vector<PaletteEntry> palette = GrayPalette();
  // Fixed seeds make a failure repeatable. The neighbours draw from their own generator, so they
  // do not alter the sequence of input frames.
  std::mt19937 rng(29), aroundRng(31);
  for (const FormatCase& format : kFormats) {
    for (bool topDown : {true, false}) {
      for (int height : kHeights) {
        const FrameLayout l = MakeLayout(format.width, height, format.bitCount, topDown, format.grayRamp);
        const Frame input = CombedFrame(l, rng);
        const Frame previous = CombedFrame(l, aroundRng), next = CombedFrame(l, aroundRng);
        const Around around{&previous, &next};
        const PaletteEntry* pal = format.bitCount == 8 ? palette.data() : nullptr;
        for (const OutcomeCase& outcome : kOutcomes) {
          const DeinterlaceSettings s = SettingsFor(outcome.outcome, l);
          for (bool inPlace : {false, true}) {
            // The single-band run is the reference, made afresh for each outcome and buffer
            // arrangement and then compared with every band count.
            const Result one = Produce(table, l, s, outcome.outcome, input, inPlace, 1, pal, outcome.method, around);
            for (int bands : kBands) {
              const Result many =
                  Produce(table, l, s, outcome.outcome, input, inPlace, bands, pal, outcome.method, around);
              const std::string where = std::string(format.name) + (topDown ? " top-down" : " bottom-up") + " h" +
                                        std::to_string(height) + " " + outcome.name + (inPlace ? " in place" : "") +
                                        " bands " + std::to_string(bands);
              ASSERT_EQ(many.length, one.length) << where;
              ASSERT_EQ(many.holdCounter, one.holdCounter) << where;
              // Compares whole buffers, row padding included. ASSERT_TRUE on the comparison keeps
              // a failure from printing the frames' contents.
              ASSERT_TRUE(many.bytes == one.bytes) << where;
            }
          }
        }
      }
    }
  }
}

TEST_P(SliceBandsTest, TheCombingMeasureCountsTheSameInAnyNumberOfBands) {
  if (!CpuHasPath(GetParam())) GTEST_SKIP() << GetParam().Name << " is not on this CPU";
  SplitEverything split;
  const KernelTable table = BuildKernelTable(GetParam().Features);
  // One bit per ordered pair, at position a * 256 + b. For a = 20 and b = 6, 3 x 14^2 is 588,
  // above 576, so bit 6 of word 80 is set (5126 = 80 x 64 + 6); for b = 7 the 507 sets nothing.
  // Filling it again for each frame ORs in the same bits.
  PalettePairTable pairs;
  CCombingDetector withPalette;
  const std::vector<PaletteEntry> palette = GrayPalette();
  withPalette.SetPalette(reinterpret_cast<const uint8_t*>(palette.data()), 256);
  std::mt19937 rng(31);
  bool counted = false;
  for (const FormatCase& format : kFormats) {
    for (int height : kHeights) {
      const FrameLayout l = MakeLayout(format.width, height, format.bitCount, true, format.grayRamp);
      const Frame f = CombedFrame(l, rng);
      // The pair table of a gray palette: indexes more than 13 apart differ (3 x 14^2 > 576).
      for (unsigned a = 0; a < 256; ++a)
        for (unsigned b = 0; b < 256; ++b)
          if (3 * (static_cast<int>(a) - static_cast<int>(b)) * (static_cast<int>(a) - static_cast<int>(b)) > 576)
            pairs.bits[((a << 8) | b) >> 6] |= uint64_t{1} << (((a << 8) | b) & 63);
      const uint64_t one = CountCombedPositionsWith(table, f.data(), f.size(), l, &pairs, 1);
      // Equal counts prove nothing if all are zero, so at least one frame in the whole run must
      // show combing.
      counted |= one > 0;
      for (int bands : kBands) {
        EXPECT_EQ(CountCombedPositionsWith(table, f.data(), f.size(), l, &pairs, bands), one)
            << format.name << " h" << height << " bands " << bands;
      }
    }
  }
  EXPECT_TRUE(counted) << "the fixture shows no combing";
}

// The path name becomes part of the test name, so it must be unique and hold only characters that
// GoogleTest accepts there.
INSTANTIATE_TEST_SUITE_P(Paths, SliceBandsTest, ::testing::ValuesIn(KernelPaths()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Earlier bands take the spare grains and the last may end in a partial one: 11 units in grains of
// 2 make 6 grains, so three bands get 4, 4 and 3. The minimum is compared with the total bytes: 10
// x 100 = 1000 stays whole under a minimum of 1001 but splits at exactly 1000. Zero threads give
// one band.
TEST(SplitBands, BandsHoldWholeGrainsCoverEveryUnitOnceAndStayOneBelowTheMinimum) {
  struct Case {
    int32_t units, grain;
    size_t unitBytes;
    int threads;
    size_t minBytes;
    std::vector<SliceBand> expected;
  } cases[] = {
      {10, 2, 100, 3, 0, {{0, 4}, {4, 4}, {8, 2}}},
      {11, 2, 100, 3, 0, {{0, 4}, {4, 4}, {8, 3}}},
      {3, 2, 100, 16, 0, {{0, 2}, {2, 1}}},
      {1, 2, 100, 16, 0, {{0, 1}}},
      {7, 1, 100, 7, 0, {{0, 1}, {1, 1}, {2, 1}, {3, 1}, {4, 1}, {5, 1}, {6, 1}}},
      {10, 2, 100, 4, 1001, {{0, 10}}},
      {10, 2, 100, 2, 1000, {{0, 6}, {6, 4}}},
      {10, 1, 100, 0, 0, {{0, 10}}},
  };
  for (const Case& c : cases) {
    SliceBand out[CSliceRunner::kMaxBands];
    const int n = SplitBands(c.units, c.grain, c.unitBytes, c.threads, out, c.minBytes);
    // Fatal, because the loop below indexes the expected list by n.
    ASSERT_EQ(n, static_cast<int>(c.expected.size())) << c.units << "/" << c.grain << " x" << c.threads;
    for (int b = 0; b < n; ++b) {
      EXPECT_EQ(out[b].First, c.expected[b].First) << c.units << " band " << b;
      EXPECT_EQ(out[b].Count, c.expected[b].Count) << c.units << " band " << b;
    }
  }
}

TEST(SliceRunner, RunsEveryBandOnceAndReturnsOnlyWhenAllAreDone) {
  CSliceRunner runner(4);
  for (int n : {1, 2, 3, 7, 16, 64}) {
    std::vector<SliceBand> bands;
    for (int b = 0; b < n; ++b) bands.push_back({b, 1});
    // One counter per band, found through the band's First. Atomics cannot be copied or moved, so
    // the vector is built at its final size.
    std::vector<std::atomic<int>> runs(static_cast<size_t>(n));
    runner.Run(bands, [&](const SliceBand& band) { runs[static_cast<size_t>(band.First)].fetch_add(1); });
    // Read straight after Run returns: a band still waiting would show 0, and one handed out twice
    // would show 2.
    for (int b = 0; b < n; ++b) EXPECT_EQ(runs[static_cast<size_t>(b)].load(), 1) << n << " bands, band " << b;
  }
}

TEST(SliceRunner, OneThreadMeansTheCallerAlone) {
  CSliceRunner runner(1);
  const std::thread::id caller = std::this_thread::get_id();
  std::vector<SliceBand> bands(8, SliceBand{0, 1});
  std::atomic<int> elsewhere{0};
  runner.Run(bands, [&](const SliceBand&) {
    if (std::this_thread::get_id() != caller) elsewhere.fetch_add(1);
  });
  EXPECT_EQ(elsewhere.load(), 0);
  // A peak of 1 with no other thread involved means that the caller counts as a working thread.
  EXPECT_EQ(runner.PeakWorking(), 1);
}

// Three hosts on one runner at once, each in its own thread, with their settings changed from
// a fourth: the threads working on bands never exceed the limit, and every frame is still the
// one a single band makes.
TEST(SliceRunner, HostsSharingTheRunnerStayWithinItsLimitWhileSettingsChange) {
  SplitEverything split;
  CSliceRunner& runner = CSliceRunner::Process();
  const int savedLimit = runner.Limit();
  constexpr int kLimit = 4, kHosts = 3, kFrames = 40;
  runner.SetLimit(kLimit);
  // The runner is shared by the whole process, so a peak left by an earlier test could exceed this
  // limit of 4.
  runner.ResetPeakWorking();
  const FrameLayout l = MakeLayout(64, 480, 16, true, false);
  std::mt19937 rng(7);
  const Frame input = CombedFrame(l, rng);
  CSettingsOwner owner;
  owner.Update([](DeinterlaceSettings& s) { return s.ResetToDefaults(); });
  std::atomic<bool> stop{false};
  std::thread changer([&] {
    for (int i = 0; !stop.load(); ++i) {
      owner.Update([&](DeinterlaceSettings& s) {
        // The low three bits of i walk through all eight combinations: i = 5 merges, leaves Even
        // at 0 and turns automatic detection on.
        s.MergeFields = i & 1;
        s.Even = (i >> 1) & 1;
        s.AutoDeinterlace = (i >> 2) & 1;
        return S_OK;
      });
      std::this_thread::yield();
    }
  });
  std::atomic<int> mismatches{0};
  std::vector<std::thread> hosts;
  for (int h = 0; h < kHosts; ++h) {
    hosts.emplace_back([&, h] {
      // Each host owns its engines and detectors; the runner and the settings owner are what the
      // hosts share. Separate detectors for the two runs see the same sequence of frames, so their
      // hold states should advance alike.
      CFrameDeinterlacer banded, single;
      CCombingDetector bandedDetector, singleDetector;
      Frame a(input.size()), b(input.size());
      for (int f = 0; f < kFrames; ++f) {
        // One snapshot serves both runs of a frame. Taking a second one could pick up a change in
        // between and report a false mismatch.
        const DeinterlaceSettings s = owner.Snapshot();
        int32_t length = 0;
        FrameJob job{l, s, h == 2 ? FrameStep::SecondField : FrameStep::Frame, true, input, a};
        // Asks for far more than the limit of 4, so it is the runner that has to hold the number
        // of working threads down.
        job.Threads = 16;
        banded.Produce(job, bandedDetector, &length);
        job.Destination = b;
        job.Threads = 1;
        single.Produce(job, singleDetector, &length);
        if (a != b) mismatches.fetch_add(1);
      }
    });
  }
  // The hosts are joined before the changer is stopped, so settings keep changing until the last
  // frame. Both joins must come before the locals captured by reference go away.
  for (std::thread& t : hosts) t.join();
  stop = true;
  changer.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_LE(runner.PeakWorking(), kLimit);
  // Without this lower bound, a runner that did everything on one thread would meet the limit
  // trivially; the peak has to lie from 2 to 4.
  EXPECT_GE(runner.PeakWorking(), 2) << "the hosts never shared the runner's workers";
  runner.SetLimit(savedLimit);
}

}  // namespace
