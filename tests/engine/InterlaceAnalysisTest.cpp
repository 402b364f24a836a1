// The analysis' measures on pictures made here: a moving bar woven from two moments, the
// vote on its scores, the joining of short runs, the sensitivity search at its 95 % and 1 %
// edges, and whole runs of measured frames with a 3:2 cadence or two field orders.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "engine/CombingDetector.h"
#include "engine/InterlaceAnalysis.h"

namespace {

// A dark picture with a bright vertical bar; column is the bar's left edge per row parity
// (top rows, bottom rows), so that a picture woven from two moments shows the comb.
struct Picture {
  int32_t w = 64, h = 32;
  std::vector<uint8_t> bytes;
  Picture(int topColumn, int bottomColumn) : bytes(static_cast<size_t>(w * h), 16) {
    for (int32_t r = 0; r < h; ++r) {
      const int column = r % 2 == 0 ? topColumn : bottomColumn;
      for (int32_t x = column; x < column + 8 && x < w; ++x) bytes[static_cast<size_t>(r * w + x)] = 235;
    }
  }
  LumaPicture View() const { return LumaPicture{bytes.data(), w, h, w}; }
};

TEST(WeaveComb, CountsTeethOfTwoMomentsAndNotEdges) {
  const Picture still(10, 10), moved(20, 20), combed(10, 20);
  EXPECT_EQ(WeaveComb(still.View(), still.View()), 0);  // vertical edges only
  // Top field of one moment, bottom field of the other: the bar shows teeth of 219 levels
  // on 2 x 8 columns (both bars) of every inner row, each counted less 6 levels of noise.
  const double expected = 213.0 * 16 / 64;
  EXPECT_DOUBLE_EQ(WeaveComb(still.View(), moved.View()), expected);
  EXPECT_DOUBLE_EQ(WeaveComb(combed.View(), combed.View()), expected);
  // A horizontal edge is no tooth: rows above dark, below bright.
  Picture edge(0, 0);
  for (size_t i = 0; i < edge.bytes.size(); ++i) edge.bytes[i] = i < edge.bytes.size() / 2 ? 16 : 235;
  EXPECT_EQ(WeaveComb(edge.View(), edge.View()), 0);
}

TEST(FieldChange, ComparesOneParityOnly) {
  const Picture a(10, 10), topMoved(30, 10);
  EXPECT_EQ(FieldChange(a.View(), topMoved.View(), 1), 0);
  EXPECT_DOUBLE_EQ(FieldChange(a.View(), topMoved.View(), 0), 219.0 * 16 / 64);
  EXPECT_DOUBLE_EQ(PictureChange(a.View(), topMoved.View()), 219.0 * 8 / 64);
}

struct VoteCase {
  const char* name;
  double progressive, topFirst, bottomFirst;
  FrameKind kind;
};

class Vote : public ::testing::TestWithParam<VoteCase> {};

TEST_P(Vote, PicksThePairingThatFitsClearlyBest) {
  const VoteCase& c = GetParam();
  EXPECT_EQ(VoteFrame(c.progressive, c.topFirst, c.bottomFirst), c.kind);
}

INSTANTIATE_TEST_SUITE_P(Cases, Vote,
                         ::testing::Values(VoteCase{"progressive", 1.2, 70, 72, FrameKind::Progressive},
                                           VoteCase{"top_first", 40, 38, 104, FrameKind::TopFirst},
                                           VoteCase{"bottom_first", 40, 104, 38, FrameKind::BottomFirst},
                                           VoteCase{"still", 0.4, 0.5, 0.6, FrameKind::Undetermined},
                                           // Fine detail in all three: the margins decide.
                                           VoteCase{"top_first_in_detail", 2.3, 1.8, 3.05, FrameKind::TopFirst},
                                           VoteCase{"progressive_in_detail", 2.8, 3.6, 3.7, FrameKind::Progressive},
                                           VoteCase{"no_clear_order", 40, 50, 60, FrameKind::Undetermined}),
                         [](const auto& info) { return std::string(info.param.name); });

std::vector<StretchKind> Kinds(const std::string& letters) {
  std::vector<StretchKind> v;
  for (char ch : letters)
    v.push_back(ch == 'p'   ? StretchKind::Progressive
                : ch == 't' ? StretchKind::TopFirst
                : ch == 'b' ? StretchKind::BottomFirst
                            : StretchKind::Undetermined);
  return v;
}

struct MergeCase {
  const char* name;
  const char* kinds;
  int64_t minFrames;
  std::vector<std::pair<int64_t, StretchKind>> expected;  // first frame, kind
};

class Merge : public ::testing::TestWithParam<MergeCase> {};

TEST_P(Merge, JoinsShortRunsIntoTheirNeighbours) {
  const MergeCase& c = GetParam();
  const std::vector<Stretch> runs = MergeRuns(Kinds(c.kinds), c.minFrames);
  ASSERT_EQ(runs.size(), c.expected.size());
  for (size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i].first, c.expected[i].first) << i;
    EXPECT_EQ(runs[i].kind, c.expected[i].second) << i;
    EXPECT_EQ(runs[i].last, i + 1 < runs.size() ? c.expected[i + 1].first - 1
                                                : static_cast<int64_t>(std::string(c.kinds).size()) - 1);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Merge,
    ::testing::Values(MergeCase{"noise_inside", "pppppptppppp", 3, {{0, StretchKind::Progressive}}},
                      MergeCase{"edge_frame_joins_the_longer",
                                "ppppputttttttt",
                                3,
                                {{0, StretchKind::Progressive}, {5, StretchKind::TopFirst}}},
                      MergeCase{"all_kept", "pppttt", 3, {{0, StretchKind::Progressive}, {3, StretchKind::TopFirst}}},
                      MergeCase{"a_lone_short_run_stays", "tt", 5, {{0, StretchKind::TopFirst}}},
                      MergeCase{
                          "undetermined_goes_first",
                          "pppputtttbbbb",
                          4,
                          {{0, StretchKind::Progressive}, {5, StretchKind::TopFirst}, {9, StretchKind::BottomFirst}}}),
    [](const auto& info) { return std::string(info.param.name); });

FrameLayout Layout720x480() {
  FrameLayout l;
  l.Width = 720;
  l.Height = 480;
  l.BitCount = 16;
  l.Stride = 1440;
  return l;
}

TEST(Sensitivity, LiesBetweenTheKindsAndFiresAsPromised) {
  const FrameLayout layout = Layout720x480();  // threshold 21465 at 1.0
  std::vector<uint64_t> interlaced(100, 60000), progressive(100, 3000);
  interlaced[0] = interlaced[1] = interlaced[2] = interlaced[3] = interlaced[4] = 100;  // 5 % may be missed
  progressive[0] = 50000;  // one of 100 is not under 1 %: it must not fire
  const SensitivitySearch s = FindSensitivity(interlaced, progressive, layout);
  ASSERT_TRUE(s.value.has_value());
  const uint32_t t = CCombingDetector::Threshold(layout, *s.value);
  EXPECT_GE(t, 50000u);
  EXPECT_LT(t, 60000u);
  EXPECT_DOUBLE_EQ(s.firesInterlaced, 0.95);
  EXPECT_DOUBLE_EQ(s.firesProgressive, 0.0);
}

TEST(Sensitivity, WithoutProgressiveFramesKeepsRoomBelowTheInterlaced) {
  const FrameLayout layout = Layout720x480();
  const SensitivitySearch s = FindSensitivity(std::vector<uint64_t>(40, 60000), {}, layout);
  ASSERT_TRUE(s.value.has_value());
  const uint32_t t = CCombingDetector::Threshold(layout, *s.value);
  EXPECT_NEAR(t, 30000.0, 300.0);  // the value is rounded to three decimals
  EXPECT_DOUBLE_EQ(s.firesInterlaced, 1.0);
}

TEST(Sensitivity, NoneWhenTheKindsOverlap) {
  const FrameLayout layout = Layout720x480();
  std::vector<uint64_t> interlaced(100, 60000), progressive(100, 3000);
  for (int i = 0; i < 6; ++i) interlaced[static_cast<size_t>(i)] = 100;  // 6 % below every progressive frame
  EXPECT_FALSE(FindSensitivity(interlaced, progressive, layout).value.has_value());
  // Nothing interlaced: nothing to find.
  const SensitivitySearch none = FindSensitivity({}, progressive, layout);
  EXPECT_FALSE(none.value.has_value());
  EXPECT_EQ(none.interlaced, 0);
}

// Measures of a run as the scores of its kind would come out: progressive frames fit as
// they are; interlaced frames fit their own order's pairings.
FrameMeasure Measured(FrameKind kind, uint64_t combCount) {
  FrameMeasure m;
  m.hasPrevious = true;
  m.combCount = combCount;
  m.frameChange = 3;
  m.topChange = m.bottomChange = 3;
  switch (kind) {
    case FrameKind::Progressive: m.asIs = 0.5, m.topWithPrev = 30, m.bottomWithPrev = 30; break;
    case FrameKind::TopFirst: m.asIs = 15, m.topWithPrev = 15, m.bottomWithPrev = 45; break;
    case FrameKind::BottomFirst: m.asIs = 15, m.topWithPrev = 45, m.bottomWithPrev = 15; break;
    case FrameKind::Undetermined: m.asIs = m.topWithPrev = m.bottomWithPrev = 0.2; break;
  }
  return m;
}

TEST(AnalyzeFrames, FindsTwoOrdersAndTheSensitivityBetweenThem) {
  std::vector<FrameMeasure> run;
  for (int i = 0; i < 50; ++i) run.push_back(Measured(FrameKind::Progressive, 2000));
  for (int i = 0; i < 50; ++i) run.push_back(Measured(FrameKind::TopFirst, 40000));
  for (int i = 0; i < 50; ++i) run.push_back(Measured(FrameKind::BottomFirst, 40000));
  run[0].hasPrevious = false;
  AnalysisOptions options;
  options.layout = Layout720x480();
  options.minStretchFrames = 25;
  const Analysis a = AnalyzeFrames(run, options);
  ASSERT_EQ(a.stretches.size(), 3u);
  const StretchKind kinds[] = {StretchKind::Progressive, StretchKind::TopFirst, StretchKind::BottomFirst};
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(a.stretches[i].kind, kinds[i]) << i;
    EXPECT_NEAR(static_cast<double>(a.stretches[i].first), 50.0 * static_cast<double>(i), 1) << i;
  }
  EXPECT_NEAR(a.stretches[1].medianMeasure, 40000.0 / 21465, 1e-9);
  ASSERT_TRUE(a.sensitivity.value.has_value());
  const uint32_t t = CCombingDetector::Threshold(options.layout, *a.sensitivity.value);
  EXPECT_GE(t, 2000u);
  EXPECT_LT(t, 40000u);
}

TEST(AnalyzeFrames, TellsA32CadenceWithItsPhaseAndRepeatedFields) {
  // Two combed frames of every five, top field first, from frame 2 of the run; the frame
  // after each pair repeats the bottom field of the one before, the first of each pair
  // repeats the top field.
  std::vector<FrameMeasure> run;
  for (int i = 0; i < 60; ++i) {
    const int at = (i + 3) % 5;  // 0, 1 at frames 2, 3, 7, 8 ...
    FrameMeasure m = Measured(at <= 1 ? FrameKind::TopFirst : FrameKind::Progressive, at <= 1 ? 40000 : 2000);
    if (at == 0) m.topChange = 0;
    if (at == 2) m.bottomChange = 0;
    run.push_back(m);
  }
  run[0].hasPrevious = false;
  AnalysisOptions options;
  options.layout = Layout720x480();
  const Analysis a = AnalyzeFrames(run, options);
  ASSERT_EQ(a.stretches.size(), 1u);
  EXPECT_EQ(a.stretches[0].kind, StretchKind::Telecine);
  EXPECT_EQ(a.stretches[0].cadenceOrder, FrameKind::TopFirst);
  EXPECT_EQ(a.stretches[0].cadencePhase, 2);
  EXPECT_EQ(a.repeatedTop, 12);
  EXPECT_EQ(a.repeatedBottom, 12);
  EXPECT_EQ(a.votedOrder, FrameKind::TopFirst);
}

TEST(AnalyzeFrames, MarksASceneCut) {
  std::vector<FrameMeasure> run(40, Measured(FrameKind::Progressive, 2000));
  run[0].hasPrevious = false;
  run[20].frameChange = 60;
  AnalysisOptions options;
  options.layout = Layout720x480();
  const Analysis a = AnalyzeFrames(run, options);
  EXPECT_EQ(a.sceneCuts, 1);
  EXPECT_TRUE(a.frames[20].sceneCut);
}

}  // namespace
