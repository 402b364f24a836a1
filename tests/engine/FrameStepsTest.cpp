/*
 * Checks how one input frame becomes a normal frame or one of two field frames: which rows are
 * kept, whether fields merge, whether the schedule applies, and what pixels result. The early
 * tests query the decisions alone, and a later one runs them through Produce on a tiny frame whose
 * rows can be worked out by hand. The last checks the clamping of a region to the frame size.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/FrameSteps.h"

namespace {

// A 4-row top-down frame of 4 bytes per row (2 YUY2 pixels), rows 10, 20, 30, 40.
struct SmallFrame {
  FrameLayout layout;
  std::vector<uint8_t> in, out;
  SmallFrame() {
    // The negative height asks for top-down rows. Row() relies on this and on 4 unpadded bytes per
    // row, so changing the size here means changing the fill loop and Row() too.
    MakeFrameLayout({2, -4, 16, false, 400000}, &layout);
    for (int r = 0; r < 4; ++r)
      for (int b = 0; b < 4; ++b) in.push_back(static_cast<uint8_t>(10 * (r + 1)));
    // Zero matches no input row or expected average, so a row left unwritten shows up.
    out.assign(in.size(), 0);
  }
  uint8_t Row(int r) const { return out[static_cast<size_t>(r) * 4]; }
};

TEST(FrameStepsTest, TheFieldFramesKeepTheFieldsInTheOrderStartWithEvenFrameNames) {
  struct Case {
    int32_t startWithEven;
    FrameStep step;
    bool keepsEven;
  } cases[] = {
      {1, FrameStep::FirstField, true},
      {1, FrameStep::SecondField, false},
      {0, FrameStep::FirstField, false},
      {0, FrameStep::SecondField, true},
  };
  for (const Case& c : cases) {
    DeinterlaceSettings s;
    s.StartWithEvenFrame = c.startWithEven;
    EXPECT_EQ(FieldStepKeepsEven(c.step, s), c.keepsEven) << c.startWithEven << " " << static_cast<int>(c.step);
  }
}

// The job alone decides the kept field and the merge: Even for the normal frame, the step's
// field for a field frame, which never merges.
TEST(FrameStepsTest, TheJobNamesTheKeptFieldAndTheMerge) {
  struct Case {
    FrameStep step;
    int32_t even, startWithEven, mergeFields;
    // 0 keeps the even rows, 1 the odd. In each case Even and StartWithEvenFrame would give
    // opposite answers, so reading the wrong setting fails.
    int keptParity;
    bool merges;
  } cases[] = {
      {FrameStep::Frame, 1, 0, 0, 0, false},       {FrameStep::Frame, 0, 1, 1, 1, true},
      {FrameStep::FirstField, 0, 1, 1, 0, false},  {FrameStep::FirstField, 1, 0, 0, 1, false},
      {FrameStep::SecondField, 1, 1, 1, 1, false}, {FrameStep::SecondField, 0, 0, 0, 0, false},
  };
  SmallFrame f;
  for (const Case& c : cases) {
    DeinterlaceSettings s;
    s.Even = c.even;
    s.StartWithEvenFrame = c.startWithEven;
    s.MergeFields = c.mergeFields;
    const FrameJob job{f.layout, s, c.step, true, f.in, f.out};
    EXPECT_EQ(job.KeptParity(), c.keptParity) << static_cast<int>(c.step) << " even " << c.even;
    EXPECT_EQ(job.MergesRows(), c.merges) << static_cast<int>(c.step) << " merge " << c.mergeFields;
    EXPECT_FALSE(job.InPlace());
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_TRUE((FrameJob{f.layout, s, c.step, true, f.out, f.out}.InPlace()));
  }
}

TEST(FrameStepsTest, OnlyTheNormalFrameFollowsTheSchedule) {
  DeinterlaceSettings s;
  auto list = std::make_shared<std::vector<SegmentEntry>>();
  list->push_back(SegmentEntry::Create(s.GlobalPattern, 0));  // from frame 0 on: not deinterlaced
  s.Segments = list;
  FrameCounter counter;
  counter.m_lCurrentFrame = 5;
  EXPECT_FALSE(IsStepScheduled(FrameStep::Frame, counter, s, nullptr));
  // With no segments left, the normal frame is scheduled, while the field frames still are not.
  s.Segments = DeinterlaceSettings::EmptySegments();
  EXPECT_TRUE(IsStepScheduled(FrameStep::Frame, counter, s, nullptr));
  EXPECT_FALSE(IsStepScheduled(FrameStep::FirstField, counter, s, nullptr));
  EXPECT_FALSE(IsStepScheduled(FrameStep::SecondField, counter, s, nullptr));
}

TEST(FrameStepsTest, EachStepRunsItsOwnProcessing) {
  DeinterlaceSettings s;
  s.ResetToDefaults();
  s.Even = 1;
  s.StartWithEvenFrame = 1;
  CFrameDeinterlacer deinterlacer;
  CCombingDetector detector;
  int32_t length = 0;
  // Even and StartWithEvenFrame 1: the normal frame rebuilds row 1 when scheduled; the
  // first field frame keeps the even rows (rebuilds row 1), the second the odd (rebuilds row 2).
  struct Case {
    FrameStep step;
    bool scheduled;
  } cases[] = {
      {FrameStep::Frame, true},
      {FrameStep::Frame, false},
      {FrameStep::FirstField, false},
      {FrameStep::SecondField, true},
  };
  for (const Case& c : cases) {
    SmallFrame f;
    // The plain rows rise evenly, so averaging 10 and 30 gives row 1's own 20 and a rebuild would
    // go unnoticed. Only the first byte changes, the one Row() reads.
    f.in[4] = 99;  // row 1 differs from the average of its neighbours
    f.in[8] = 77;  // and so does row 2
    ASSERT_EQ(deinterlacer.Produce({f.layout, s, c.step, c.scheduled, f.in, f.out}, detector, &length), S_OK);
    EXPECT_EQ(length, f.layout.ImageSize);
    // The scheduled flag matters to the normal frame alone; the first field frame rebuilds
    // although its flag is false.
    const bool rebuildsRow1 = (c.step == FrameStep::Frame && c.scheduled) || c.step == FrameStep::FirstField;
    const bool rebuildsRow2 = c.step == FrameStep::SecondField;
    // Rebuilt, row 1 is 87 >> 1 = 43 and row 2 is 139 >> 1 = 69, both rounded down.
    EXPECT_EQ(f.Row(1), rebuildsRow1 ? (10 + 77) >> 1 : 99) << static_cast<int>(c.step);
    EXPECT_EQ(f.Row(2), rebuildsRow2 ? (99 + 40) >> 1 : 77) << static_cast<int>(c.step);
  }
}

TEST(FrameStepsTest, TheRegionIsClampedIntoTheFrame) {
  DeinterlaceSettings s;
  s.ROILeft = 900;
  s.ROIRight = 1000;
  s.ROITop = 10;
  s.ROIBottom = 700;
  // The left edge stops at 719, one short of the right edge's 720, so the region stays one pixel
  // wide.
  ClampRegionToFrame(s, 720, 576);
  EXPECT_EQ(s.ROILeft, 719);
  EXPECT_EQ(s.ROIRight, 720);
  EXPECT_EQ(s.ROITop, 10);
  EXPECT_EQ(s.ROIBottom, 576);
}

}  // namespace
