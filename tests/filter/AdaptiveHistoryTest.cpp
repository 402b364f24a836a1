// The adaptive method's frame history in the filter: each frame comes out one frame late,
// with its own times and flags, made with the frames on either side of it; the stream's
// ends and every break (flush, seek, new segment, discontinuity, format change) leave the
// neighbour across it missing.
#include <atomic>
#include <cctype>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"
#include "control/ITMVDeinterlaceMethod.h"

namespace filtertest {
namespace {

constexpr int kNone = -1;

// Records, for every adaptive output, which frames the engine was given: each test frame
// carries its number in its first byte.
class CNeighbourFilter : public CDeinterlaceFilter {
 public:
  CNeighbourFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}

  struct Made {
    int frame, previous, next;
    FrameStep step;
    bool scheduled;
    bool operator==(const Made&) const = default;
  };

  HRESULT ProduceAdaptiveFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                               FrameStep step, bool scheduled, std::span<const uint8_t> previous,
                               std::span<const uint8_t> next) override {
    BYTE* data = nullptr;
    pIn->GetPointer(&data);
    m_made.push_back({data[0], previous.empty() ? kNone : previous[0], next.empty() ? kNone : next[0], step,
                      scheduled});
    return CDeinterlaceFilter::ProduceAdaptiveFrame(pIn, pOut, settings, step, scheduled, previous, next);
  }
  HRESULT ProduceFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                       FrameStep step) override {
    ++m_plainFrames;
    return CDeinterlaceFilter::ProduceFrame(pIn, pOut, settings, step);
  }

  // Streaming thread only; read while it is the test itself.
  std::vector<Made> m_made;
  int m_plainFrames = 0;
};

using Made = CNeighbourFilter::Made;

CMediaType SmallType(int32_t width = 16, int32_t height = 8) {
  return MakeVideoType(MEDIASUBTYPE_YUY2, width, height, 16);
}

// What the test does as the upstream filter.
enum class Act { Frame, Dropped, Flush, Seek, Segment, End, Resized };
struct Step {
  Act act;
  int frame = 0;
};

class AdaptiveHistoryTest : public FilterGraphTest {
 protected:
  void Start(bool doubleRate = false) {
    neighbours = NewFilter<CNeighbourFilter>();
    Build(SmallType(), neighbours);
    if (doubleRate) {
      ComPtr<ITMVDeinterlace> control;
      ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &control), S_OK);
      ASSERT_EQ(control->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
    }
    ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &method), S_OK);
    ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE), S_OK);
    RunHeld();
  }

  // Frame n: times [n, n + 1) frames, media times n, a sync point on even n, preroll on n = 1.
  HRESULT FeedFrame(int n, bool discontinuity = false, const CMediaType* newType = nullptr) {
    const CMediaType& type = newType ? *newType : current;
    std::vector<BYTE>& bytes = kept.emplace_back(CombedFrameBytes(LayoutOf(type), static_cast<uint32_t>(n + 1)));
    bytes[0] = static_cast<BYTE>(n);
    ComPtr<CMediaSample> sample = MakeSample(bytes);
    REFERENCE_TIME start = n * kFrame, stop = start + kFrame;
    LONGLONG mediaStart = n, mediaStop = n + 1;
    sample->SetTime(&start, &stop);
    sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(n % 2 == 0);
    sample->SetPreroll(n == 1);
    sample->SetDiscontinuity(discontinuity);
    if (newType) {
      sample->SetMediaType(const_cast<CMediaType*>(newType));
      current = *newType;
    }
    return Feed(sample.Get());
  }

  void Play(const std::vector<Step>& steps) {
    const CMediaType resized = SmallType(16, 4);
    for (const Step& s : steps) {
      switch (s.act) {
        case Act::Frame: ASSERT_EQ(FeedFrame(s.frame), S_OK); break;
        case Act::Dropped: ASSERT_EQ(FeedFrame(s.frame, true), S_OK); break;
        case Act::Resized: ASSERT_EQ(FeedFrame(s.frame, false, &resized), S_OK); break;
        case Act::Flush:
          ASSERT_EQ(FilterIn()->BeginFlush(), S_OK);
          ASSERT_EQ(FilterIn()->EndFlush(), S_OK);
          break;
        case Act::Seek:  // as a source seeks: flush, then the new segment
          ASSERT_EQ(FilterIn()->BeginFlush(), S_OK);
          ASSERT_EQ(FilterIn()->EndFlush(), S_OK);
          ASSERT_EQ(FilterIn()->NewSegment(s.frame * kFrame, 100 * kFrame, 1.0), S_OK);
          break;
        case Act::Segment: ASSERT_EQ(FilterIn()->NewSegment(s.frame * kFrame, 100 * kFrame, 1.0), S_OK); break;
        case Act::End: ASSERT_EQ(FilterIn()->EndOfStream(), S_OK); break;
      }
    }
  }

  void TearDown() override {
    method.Reset();
    neighbours.Reset();
    FilterGraphTest::TearDown();
  }

  ComPtr<CNeighbourFilter> neighbours;
  ComPtr<ITMVDeinterlaceMethod> method;
  CMediaType current = SmallType();
  std::vector<std::vector<BYTE>> kept;
};

Made Frame(int frame, int previous, int next) { return {frame, previous, next, FrameStep::Frame, true}; }

struct HistoryCase {
  const char* name;
  std::vector<Step> steps;
  std::vector<Made> made;
  // What the sink saw, in order: a frame's number, or one of the markers below.
  std::vector<int> seen;
  int discontinuous = kNone;  // the frame sent with the discontinuity flag
  int resizedFrom = kNone;    // the first frame in the other format
};

void PrintTo(const HistoryCase& c, std::ostream* os) { *os << c.name; }

const HistoryCase kHistoryCases[] = {
    {"first and last frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Frame, 2}, {Act::End}},
     {Frame(0, kNone, 1), Frame(1, 0, 2), Frame(2, 1, kNone)},
     {0, 1, 2, 'E'}},
    {"end of stream with one frame", {{Act::Frame, 4}, {Act::End}}, {Frame(4, kNone, kNone)}, {4, 'E'}},
    {"flush drops the held frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Flush}, {Act::Frame, 2}, {Act::Frame, 3}, {Act::End}},
     {Frame(0, kNone, 1), Frame(2, kNone, 3), Frame(3, 2, kNone)},
     {0, 'F', 'f', 2, 3, 'E'}},
    {"seek",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Seek, 7}, {Act::Frame, 7}, {Act::Frame, 8}, {Act::End}},
     {Frame(0, kNone, 1), Frame(7, kNone, 8), Frame(8, 7, kNone)},
     {0, 'F', 'f', 'S', 7, 8, 'E'}},
    {"new segment delivers the held frame first",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Segment, 2}, {Act::Frame, 2}, {Act::Frame, 3}, {Act::End}},
     {Frame(0, kNone, 1), Frame(1, 0, kNone), Frame(2, kNone, 3), Frame(3, 2, kNone)},
     {0, 1, 'S', 2, 3, 'E'}},
    {"dropped frame",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Dropped, 3}, {Act::Frame, 4}, {Act::End}},
     {Frame(0, kNone, 1), Frame(1, 0, kNone), Frame(3, kNone, 4), Frame(4, 3, kNone)},
     {0, 1, 3, 4, 'E'},
     3},
    {"format change",
     {{Act::Frame, 0}, {Act::Frame, 1}, {Act::Resized, 2}, {Act::Frame, 3}, {Act::End}},
     {Frame(0, kNone, 1), Frame(1, 0, kNone), Frame(2, kNone, 3), Frame(3, 2, kNone)},
     {0, 1, 2, 3, 'E'},
     kNone,
     2},
};

class AdaptiveHistoryTableTest : public AdaptiveHistoryTest, public ::testing::WithParamInterface<HistoryCase> {};

TEST_P(AdaptiveHistoryTableTest, StreamEventsGiveTheseFramesNeighboursAndTimes) {
  const HistoryCase& c = GetParam();
  {
    Start();
    Play(c.steps);
    EXPECT_EQ(neighbours->m_made, c.made);
    EXPECT_EQ(neighbours->m_plainFrames, 0);

    std::vector<int> seen;
    const std::vector<TestSinkSample> samples = sink->Samples();
    size_t next = 0;
    for (SinkEventKind e : sink->Events()) {
      if (e == SinkEventKind::Sample) {
        ASSERT_LT(next, samples.size());
        const TestSinkSample& s = samples[next++];
        const int n = s.bytes.empty() ? kNone : s.bytes[0];
        seen.push_back(n);
        // The frame's own times and flags, not those of the frame that pushed it out.
        EXPECT_EQ(s.start, n * kFrame) << n;
        EXPECT_EQ(s.stop, (n + 1) * kFrame) << n;
        EXPECT_EQ(s.syncPoint, n % 2 == 0) << n;
        EXPECT_EQ(s.preroll, n == 1) << n;
        EXPECT_EQ(s.discontinuity, n == c.discontinuous) << n;
        EXPECT_EQ(
            s.bytes.size(),
            static_cast<size_t>(
                LayoutOf(c.resizedFrom != kNone && n >= c.resizedFrom ? SmallType(16, 4) : SmallType()).ImageSize));
      } else if (e != SinkEventKind::Segment || next > 0) {
        // (the segment the run starts with is not part of the case)
        seen.push_back(e == SinkEventKind::EndOfStream  ? 'E'
                       : e == SinkEventKind::BeginFlush ? 'F'
                       : e == SinkEventKind::EndFlush   ? 'f'
                                                        : 'S');
      }
    }
    EXPECT_EQ(seen, c.seen);
  }
}

INSTANTIATE_TEST_SUITE_P(Events, AdaptiveHistoryTableTest, ::testing::ValuesIn(kHistoryCases),
                         [](const ::testing::TestParamInfo<HistoryCase>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p; ++p)
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           return name;
                         });

// At double rate both field frames of each frame come out with its neighbours, the second
// moved by the field time.
TEST_F(AdaptiveHistoryTest, DoubleRateMakesBothFieldsOfEachFrame) {
  Start(true);
  Play({{Act::Frame, 0}, {Act::Frame, 1}, {Act::End}});
  const std::vector<Made> expected = {{0, kNone, 1, FrameStep::FirstField, true},
                                      {0, kNone, 1, FrameStep::SecondField, true},
                                      {1, 0, kNone, FrameStep::FirstField, true},
                                      {1, 0, kNone, FrameStep::SecondField, true}};
  EXPECT_EQ(neighbours->m_made, expected);
  const std::vector<TestSinkSample> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 4u);
  const REFERENCE_TIME shift = filter->FieldTimeShift();
  ASSERT_GT(shift, 0);
  const REFERENCE_TIME starts[] = {0, shift, kFrame, kFrame + shift};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(samples[i].start, starts[i]) << i;
}

// A change of method applies from the next frame: the adaptive method starts its history
// there, and leaving it sends the held frame out before the frame that follows it.
// With MergeFields on, merging wins and nothing is held.
TEST_F(AdaptiveHistoryTest, AChangeOfMethodAppliesFromTheNextFrame) {
  Start();
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_INTERPOLATE), S_OK);
  ASSERT_EQ(FeedFrame(0), S_OK);
  EXPECT_EQ(sink->SampleCount(), 1u);
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE), S_OK);
  ASSERT_EQ(FeedFrame(1), S_OK);
  EXPECT_EQ(sink->SampleCount(), 1u) << "held until its successor arrives";
  ASSERT_EQ(FeedFrame(2), S_OK);
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_INTERPOLATE), S_OK);
  ASSERT_EQ(FeedFrame(3), S_OK);
  ChangeSettings([](DeinterlaceSettings& s) { s.MergeFields = 1; });
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE), S_OK);
  ASSERT_EQ(FeedFrame(4), S_OK);
  ASSERT_EQ(FilterIn()->EndOfStream(), S_OK);

  const std::vector<Made> expected = {Frame(1, kNone, 2), Frame(2, 1, kNone)};
  EXPECT_EQ(neighbours->m_made, expected);
  EXPECT_EQ(neighbours->m_plainFrames, 3);  // frames 0, 3 and 4
  std::vector<REFERENCE_TIME> starts;
  for (const TestSinkSample& s : sink->Samples()) starts.push_back(s.start);
  EXPECT_EQ(starts, (std::vector<REFERENCE_TIME>{0, kFrame, 2 * kFrame, 3 * kFrame, 4 * kFrame}));
}

// The schedule decides for each held frame with that frame's own number: a frame the
// schedule passes comes out as it went in.
TEST_F(AdaptiveHistoryTest, TheScheduleDecidesWithTheHeldFramesOwnNumber) {
  Start();
  ChangeSettings([](DeinterlaceSettings& s) {
    s.EnableGlobalPattern = VARIANT_TRUE;
    s.GlobalPattern = FramePattern{VARIANT_FALSE, 1, 2, 1};  // frame 1 passed, then 2 made, 1 passed...
  });
  const DeinterlaceSettings settings = Settings();
  for (int n = 0; n < 6; ++n) ASSERT_EQ(FeedFrame(n), S_OK);
  ASSERT_EQ(FilterIn()->EndOfStream(), S_OK);
  ASSERT_EQ(neighbours->m_made.size(), 6u);
  const std::vector<TestSinkSample> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 6u);
  int passed = 0;
  for (int n = 0; n < 6; ++n) {
    SCOPED_TRACE(n);
    FrameCounter counter;
    counter.m_lCurrentFrame = PlainFrameNumber(n * kFrame);
    const bool scheduled = IsFrameScheduled(counter, settings, nullptr);
    EXPECT_EQ(neighbours->m_made[n].scheduled, scheduled);
    if (!scheduled) {
      EXPECT_EQ(samples[n].bytes, kept[n]);
      ++passed;
    } else {
      EXPECT_NE(samples[n].bytes, kept[n]);
    }
  }
  EXPECT_GT(passed, 0);
  EXPECT_LT(passed, 6);
}

// The region of interest and the protected area act as they do for interpolation: each held
// frame is what the engine makes of it under them, with its neighbours, and they change it.
TEST_F(AdaptiveHistoryTest, TheRegionAndTheProtectedAreaApplyToHeldFrames) {
  Start();
  ChangeSettings([](DeinterlaceSettings& s) {
    s.AutoDeinterlace = VARIANT_FALSE;
    s.EnableROI = VARIANT_TRUE;
    s.ROILeft = 3, s.ROIRight = 13, s.ROITop = 1, s.ROIBottom = 7;
    s.EnableProtectedArea = VARIANT_TRUE;
    s.ProtectedAreaLeft = 5, s.ProtectedAreaRight = 9, s.ProtectedAreaTop = 2, s.ProtectedAreaBottom = 5;
  });
  const DeinterlaceSettings settings = Settings();
  DeinterlaceSettings whole = settings;
  whole.EnableROI = VARIANT_FALSE;
  whole.EnableProtectedArea = VARIANT_FALSE;
  for (int n = 0; n < 3; ++n) ASSERT_EQ(FeedFrame(n), S_OK);
  ASSERT_EQ(FilterIn()->EndOfStream(), S_OK);

  const FrameLayout layout = LayoutOf(SmallType());
  CFrameDeinterlacer engine;
  ASSERT_EQ(engine.AllocateProtectedAreaBackup(layout.ImageSize), S_OK);
  CCombingDetector detector;
  auto make = [&](int n, const DeinterlaceSettings& with) {
    std::vector<BYTE> out(static_cast<size_t>(layout.ImageSize));
    FrameJob job{layout, with, FrameStep::Frame, true, kept[n], out};
    job.Method = DeinterlaceMethod::Adaptive;
    if (n > 0) job.Previous = kept[n - 1];
    if (n < 2) job.Next = kept[n + 1];
    int32_t length = 0;
    EXPECT_EQ(engine.Produce(job, detector, &length), S_OK);
    return out;
  };
  const std::vector<TestSinkSample> samples = sink->Samples();
  ASSERT_EQ(samples.size(), 3u);
  for (int n = 0; n < 3; ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(samples[n].bytes, make(n, settings));
    EXPECT_NE(samples[n].bytes, make(n, whole));
  }
}

// The method changed by another thread while frames stream: every frame comes out once, in
// order, with its own times, made whole by one method: interpolated, or adaptive with the
// neighbours it had.
TEST_F(AdaptiveHistoryTest, TheMethodChangedWhileFramesFlowGivesEveryFrameOnceWhole) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 16, 16);
  const std::vector<TestFrame> frames = CombedFrames(type, 150);
  Build(type);
  source->SetFrames(frames);
  ChangeSettings([](DeinterlaceSettings& s) { s.AutoDeinterlace = VARIANT_FALSE; });
  const DeinterlaceSettings settings = Settings();
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &method), S_OK);

  // The chooser rests on adaptive, so that a chooser the machine leaves waiting still leaves
  // frames for the adaptive method; interpolation holds between two puts only.
  ASSERT_EQ(method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE), S_OK);
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  std::thread chooser([&] {
    do {
      method->put_Method(TMVDeinterlace_METHOD_INTERPOLATE);
      method->put_Method(TMVDeinterlace_METHOD_ADAPTIVE);
      changes += 2;
      std::this_thread::yield();
    } while (!done.load());
  });
  RunToStreamEnd();
  done = true;
  chooser.join();
  EXPECT_GT(changes.load(), 0);

  const FrameLayout layout = LayoutOf(type);
  CFrameDeinterlacer engine;
  CCombingDetector detector;
  auto make = [&](size_t i, DeinterlaceMethod m, std::span<const uint8_t> previous, std::span<const uint8_t> next) {
    std::vector<BYTE> out(static_cast<size_t>(layout.ImageSize));
    FrameJob job{layout, settings, FrameStep::Frame, true, frames[i].bytes, out};
    job.Method = m;
    job.Previous = previous;
    job.Next = next;
    int32_t length = 0;
    EXPECT_EQ(engine.Produce(job, detector, &length), S_OK);
    return out;
  };
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames.size());
  int adaptive = 0;
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].start, frames[i].start);
    const std::span<const uint8_t> none;
    const std::span<const uint8_t> before = i > 0 ? std::span<const uint8_t>(frames[i - 1].bytes) : none;
    const std::span<const uint8_t> after = i + 1 < frames.size() ? std::span<const uint8_t>(frames[i + 1].bytes) : none;
    if (got[i].bytes == make(i, DeinterlaceMethod::Interpolate, none, none)) continue;
    bool found = false;
    for (auto p : {before, none})
      for (auto n : {after, none}) found = found || got[i].bytes == make(i, DeinterlaceMethod::Adaptive, p, n);
    EXPECT_TRUE(found) << "made by neither method";
    adaptive += found ? 1 : 0;
  }
  EXPECT_GT(adaptive, 0);
}

}  // namespace
}  // namespace filtertest
