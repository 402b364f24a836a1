// Application threads changing settings and asking the output pin's seeking while frames
// stream: every frame is processed under one whole settings state, and the shared
// frame numbering stays consistent.
#include <atomic>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"

namespace filtertest {
namespace {

// The rectangles in the two states below are laid out for this 32 by 16 picture.
CMediaType StreamType() { return MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16); }

// Two settings states that differ in every field a frame reads, so that a frame processed
// with part of one and part of the other matches neither.
void StateA(DeinterlaceSettings& s) {
  // The region here is the full width of rows 0 to 8; in StateB it is columns 8 to 24 of rows 6 to
  // 16. They overlap only in part, which helps to tell the outputs apart.
  s.AutoDeinterlace = VARIANT_FALSE;
  s.Even = 0;
  s.MergeFields = 0;
  s.EnableROI = VARIANT_TRUE;
  s.ROILeft = 0, s.ROIRight = 32, s.ROITop = 0, s.ROIBottom = 8;
  s.EnableProtectedArea = VARIANT_TRUE;
  s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = 8, s.ProtectedAreaTop = 0, s.ProtectedAreaBottom = 4;
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
    // The states are applied over each other again and again, so the list is emptied first;
    // otherwise it would grow with each change.
    list.clear();
    SegmentEntry e = SegmentEntry::Create(FramePattern{}, 0);
    e.OperationMode = MODE_DEINTERLACE_ALL;
    list.push_back(e);
    return S_OK;
  });
}

void StateB(DeinterlaceSettings& s) {
  s.AutoDeinterlace = VARIANT_FALSE;
  s.Even = 1;
  s.MergeFields = 1;
  s.EnableROI = VARIANT_TRUE;
  s.ROILeft = 8, s.ROIRight = 24, s.ROITop = 6, s.ROIBottom = 16;
  // The rectangle itself is left as it was. StateA always runs before this in the test, so the
  // values left over are the same each time.
  s.EnableProtectedArea = VARIANT_FALSE;
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
    list.clear();
    SegmentEntry e = SegmentEntry::Create(FramePattern{}, 0);
    e.OperationMode = MODE_DEINTERLACE_PATTERN;
    e.DeintPreamble = VARIANT_FALSE;
    e.PreambleFrames = 0;
    e.IgnoreFrames = 1;
    e.DeinterlaceFrames = 2;
    list.push_back(e);
    SegmentEntry late = SegmentEntry::Create(FramePattern{}, 1);
    // Far beyond the 150 frames streamed, so this segment is never reached. It makes the lists
    // differ in length, two entries against one.
    late.StartFrame = 100000;
    list.push_back(late);
    return S_OK;
  });
}

using ConcurrencyTest = FilterGraphTest;

TEST_F(ConcurrencyTest, EveryFrameIsProcessedUnderOneWholeSettingsState) {
  const CMediaType type = StreamType();
  const std::vector<TestFrame> frames = CombedFrames(type, 150);
  Build(type);
  source->SetFrames(frames);
  // Each state is applied the way the writer will apply it and then captured for the models. B is
  // left in force, so frames that arrive before the writer's first change already match one of the
  // two.
  ChangeSettings(StateA);
  const DeinterlaceSettings a = Settings();
  ChangeSettings(StateB);
  const DeinterlaceSettings b = Settings();

  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread writer([&] {
    // The loop makes a full round before it looks at the flag, so the count is at least 2 even if
    // the stream ends first.
    do {
      ChangeSettings(StateA);
      ChangeSettings(StateB);
      changes += 2;
      std::this_thread::yield();
    } while (!done.load());
  });
  RunToStreamEnd();
  done = true;
  // Joined before the results are checked, and before the locals that the thread uses by reference
  // go away.
  writer.join();
  EXPECT_GT(changes.load(), 0);

  // One model per state, each given every frame in order, whichever state the filter used for that
  // frame.
  EngineModel modelA(type, true, 333667);
  EngineModel modelB(type, true, 333667);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const int32_t number = PlainFrameNumber(frames[i].start);
    const std::vector<BYTE> wantA = modelA.Frame(frames[i].bytes, a, number);
    const std::vector<BYTE> wantB = modelB.Frame(frames[i].bytes, b, number);
    // Guards the check below: if both states gave the same bytes, a match would say nothing about
    // mixing.
    ASSERT_NE(wantA, wantB) << "the two states must tell apart on frame " << i;
    EXPECT_TRUE(got[i].bytes == wantA || got[i].bytes == wantB)
        << "frame " << i << " matches neither whole settings state";
  }
}

TEST_F(ConcurrencyTest, SeekingQueriesWhileFramesStreamSeeOneStream) {
  const CMediaType type = StreamType();
  const std::vector<TestFrame> frames = CombedFrames(type, 120);
  Build(type);
  source->SetFrames(frames);
  ChangeSettings([](DeinterlaceSettings& s) { s.AutoDeinterlace = VARIANT_FALSE; });
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);

  std::atomic<bool> done{false};
  std::atomic<int> wrong{0};
  std::atomic<int> asked{0};
  std::thread asker([&] {
    do {
      LONGLONG duration = 0;
      // The full length, 120 frames, is expected from the first query on, however far the stream
      // has come. Mismatches are only counted here and checked after the join.
      if (seeking->GetDuration(&duration) != S_OK || duration != 120 * kFrame) ++wrong;
      ++asked;
      std::this_thread::yield();
    } while (!done.load());
  });
  RunToStreamEnd();
  done = true;
  asker.join();
  EXPECT_GT(asked.load(), 0);
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(sink->SampleCount(), frames.size());
  // A copy of the counter, taken once the stream has ended and the asking thread has been joined,
  // so neither is still at work on it.
  const FrameCounter counter = FilterOut()->Counter();
  EXPECT_TRUE(counter.m_bDurationKnown);
  EXPECT_EQ(counter.m_lCurrentFrame, PlainFrameNumber(frames.back().start));
}

}  // namespace
}  // namespace filtertest
