// The output pin's seeking in real graphs: every call reaches the source, durations and
// positions become frame numbers, the schedule's last segment ends at the stream's end,
// and frames after a seek are numbered as the stream's own frames.
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "FilterTestSupport.h"

// Beside the enumeration, where the test framework's printing looks for it.
static void PrintTo(SeekConvention c, std::ostream* os) {
  *os << (c == SeekConvention::RestartAtZero ? "RestartAtZero" : "AbsoluteTimes");
}

namespace filtertest {
namespace {

// At 16 by 4 pixels and two bytes a pixel a picture takes 128 bytes, which keeps even the
// 3000-frame stream below small.
CMediaType SmallYuy2() { return MakeVideoType(MEDIASUBTYPE_YUY2, 16, 4, 16); }

// Frames without pictures: enough for everything that does not stream.
std::vector<TestFrame> EmptyFrames(size_t count, REFERENCE_TIME duration) {
  // The frames follow each other without gaps, each stopping where the next starts. The stream's
  // length is count times duration, so a single frame of 100000000 units can stand for 10 s.
  std::vector<TestFrame> frames(count);
  for (size_t i = 0; i < count; ++i) {
    frames[i].start = static_cast<REFERENCE_TIME>(i) * duration;
    frames[i].stop = frames[i].start + duration;
  }
  return frames;
}

// Records the frame number the filter gave each frame it processed.
class CNumberingFilter : public CDeinterlaceFilter {
 public:
  CNumberingFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}
  HRESULT ProduceFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                       FrameStep step) override {
    {
      // Frames are processed while the graph streams and the test reads the list from its own
      // thread, hence the lock. It is released before the base class does the real work, and the
      // number is the one in force when the frame arrives.
      std::lock_guard<std::mutex> lock(m_lock);
      m_numbers.push_back(OutputPin()->Counter().m_lCurrentFrame);
    }
    return CDeinterlaceFilter::ProduceFrame(pIn, pOut, settings, step);
  }
  std::vector<int32_t> Numbers() {
    // Returns a copy made under the lock, so the caller can walk it while frames still come in.
    std::lock_guard<std::mutex> lock(m_lock);
    return m_numbers;
  }

 private:
  std::mutex m_lock;
  std::vector<int32_t> m_numbers;
};

class SeekingTest : public FilterGraphTest {
 protected:
  // Source -> filter, the filter's output seeking queried.
  void BuildSeeking(std::vector<TestFrame> frames) {
    AddFilters(SmallYuy2());
    source->SetFrames(std::move(frames));
    ASSERT_EQ(ConnectInput(), S_OK);
    // This query is what gives the pin its pass-through to the source. The next test connects the
    // input in the same way but never asks for the interface, and its calls answer E_NOTIMPL. The
    // input is connected first, so there is a source to pass calls to.
    ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);
    ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(source->OutputPin()), &upstream), S_OK);
  }
  void TearDown() override {
    // The pins are let go before the base class takes the graph apart, and a test that calls
    // TearDown itself starts again with empty pointers.
    seeking.Reset();
    upstream.Reset();
    FilterGraphTest::TearDown();
  }
  FrameCounter Counter() { return FilterOut()->Counter(); }

  ComPtr<IMediaSeeking> seeking;
  ComPtr<IMediaSeeking> upstream;
};

TEST_F(SeekingTest, WithoutAPassThroughEveryCallIsNotImplementedAndRecordsNothing) {
  AddFilters(SmallYuy2());
  ASSERT_EQ(ConnectInput(), S_OK);
  // The methods are called on the pin itself, because querying for the seeking interface would set
  // up the pass-through.
  CTEVODynamicOutputPin* pin = FilterOut();
  // 5 s is a position that would be recorded as frame 150, so the zero expected below shows that
  // the refused call left no trace.
  LONGLONG value = 50000000;
  GUID format = GUID_NULL;
  DWORD caps = 0;
  double rate = 0;
  EXPECT_EQ(pin->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(pin->SetPositions(&value, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(pin->GetTimeFormat(&format), E_NOTIMPL);
  EXPECT_EQ(pin->GetCapabilities(&caps), E_NOTIMPL);
  EXPECT_EQ(pin->GetRate(&rate), E_NOTIMPL);
  int64_t frames = 0;
  EXPECT_FALSE(pin->StreamDurationInFrames(&frames));
  const FrameCounter c = Counter();
  EXPECT_EQ(c.m_lCurrentFrame, 0);
  EXPECT_FALSE(c.m_bPositionSet);
  EXPECT_EQ(c.m_lFrameCount, 0u);
}

TEST_F(SeekingTest, DurationsBecomeFrameCounts) {
  // Media times turn into frames at 30 a second with the fraction dropped: 10 s gives 300, and
  // 0.03 s gives 0.9 and so 0. A duration already in frames is taken as it is.
  const struct {
    const char* name;
    std::vector<TestFrame> frames;
    const GUID* format;
    LONGLONG duration;         // what the source reports
    uint32_t frameCount;       // recorded
    bool known;                // m_bDurationKnown afterwards
    bool knownBefore = false;  // a count was recorded before
  } cases[] = {
      {"10 s in media time", EmptyFrames(1, 100000000), &TIME_FORMAT_MEDIA_TIME, 100000000, 300, true},
      {"250 frames", EmptyFrames(250, 400000), &TIME_FORMAT_FRAME, 250, 250, true},
      {"less than a frame", EmptyFrames(1, 300000), &TIME_FORMAT_MEDIA_TIME, 300000, 0, false},
      {"less than a frame after a known count", EmptyFrames(1, 300000), &TIME_FORMAT_MEDIA_TIME, 300000, 0, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case needs a graph whose counter has recorded nothing, so the fixture is rebuilt by
    // hand. The first round discards the one the framework has just set up.
    TearDown();
    SetUp();
    BuildSeeking(c.frames);
    if (c.knownBefore) {
      // Seeds a count of 90. The short duration then replaces it with 0, yet the known flag stays
      // set; without the seed the same duration leaves the flag false.
      FilterOut()->UpdateCounter([](FrameCounter& counter) { OnDuration(counter, 90, PositionFormat::Frame); });
    }
    ASSERT_EQ(seeking->SetTimeFormat(c.format), S_OK);
    EXPECT_EQ(upstream->IsUsingTimeFormat(c.format), S_OK) << "the format is the source's";
    LONGLONG duration = -1;
    EXPECT_EQ(seeking->GetDuration(&duration), S_OK);
    EXPECT_EQ(duration, c.duration);
    EXPECT_EQ(Counter().m_lFrameCount, c.frameCount);
    EXPECT_EQ(Counter().m_bDurationKnown, c.known);
  }
}

TEST_F(SeekingTest, PositionsBecomeTheFrameNumberingGoesOnFrom) {
  // The rate is again 30 a second and not the source's 25, so 4 s is frame 120 where the source
  // itself would count 100. A position given in frames is recorded unchanged.
  const struct {
    const char* name;
    const GUID* format;
    LONGLONG position;
    bool refused;  // the source refuses the call (a stop position it cannot read)
    int32_t frame;
  } cases[] = {
      {"5 s", &TIME_FORMAT_MEDIA_TIME, 50000000, false, 150},
      {"5 s, refused", &TIME_FORMAT_MEDIA_TIME, 50000000, true, 150},
      {"4 s of a 25 fps source", &TIME_FORMAT_MEDIA_TIME, 40000000, false, 120},
      {"frame 75", &TIME_FORMAT_FRAME, 75, false, 75},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    BuildSeeking(EmptyFrames(250, 400000));  // 25 frames per second
    source->SetFrameDuration(400000);
    ASSERT_EQ(seeking->SetTimeFormat(c.format), S_OK);
    LONGLONG position = c.position;
    // A refused call asks for an absolute stop position but passes no pointer for it, which the
    // source answers with E_POINTER.
    const HRESULT hr =
        c.refused
            ? seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_AbsolutePositioning)
            : seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning);
    EXPECT_EQ(hr, c.refused ? E_POINTER : S_OK);
    const FrameCounter counter = Counter();
    // The position is recorded even when the source refuses the call, so the refused case expects
    // the same 150 as the accepted one.
    EXPECT_EQ(counter.m_lCurrentFrame, c.frame);
    EXPECT_EQ(counter.m_lSeekFrame, c.frame);
    EXPECT_TRUE(counter.m_bPositionSet);
  }

  // No current position: nothing recorded, and the call is the source's.
  TearDown();
  SetUp();
  BuildSeeking(EmptyFrames(250, 400000));
  LONGLONG stop = 20 * 400000;
  // The current position is null here, so the filter has to look at the flags before it reads
  // through the pointer.
  EXPECT_EQ(seeking->SetPositions(nullptr, AM_SEEKING_NoPositioning, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  LONGLONG stopNow = 0;
  EXPECT_EQ(upstream->GetStopPosition(&stopNow), S_OK);
  EXPECT_EQ(stopNow, stop);
  EXPECT_FALSE(Counter().m_bPositionSet);
  EXPECT_EQ(Counter().m_lCurrentFrame, 0);
}

TEST_F(SeekingTest, EveryOtherCallIsTheSourcesAnswer) {
  BuildSeeking(EmptyFrames(30, kFrame));
  // Every entry runs the same call on the source's pin and on the filter's pin and compares the
  // result and up to two outputs. Other types are turned into LONGLONG to fit that shape.
  struct Call {
    const char* name;
    std::function<HRESULT(IMediaSeeking*, LONGLONG*, LONGLONG*)> call;
  };
  const Call calls[] = {
      {"GetCapabilities",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         DWORD caps = 0;
         HRESULT hr = s->GetCapabilities(&caps);
         *a = caps;
         return hr;
       }},
      {"CheckCapabilities",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         // The capabilities go in as a question and come out as the answer, so the variable is
         // filled before the call and read after it.
         DWORD caps = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards;
         HRESULT hr = s->CheckCapabilities(&caps);
         *a = caps;
         return hr;
       }},
      {"IsFormatSupported frame",
       [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->IsFormatSupported(&TIME_FORMAT_FRAME); }},
      {"IsFormatSupported byte",
       [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->IsFormatSupported(&TIME_FORMAT_BYTE); }},
      {"QueryPreferredFormat",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         // The format is reduced to 1 or 0, according to whether it is media time.
         GUID g = GUID_NULL;
         HRESULT hr = s->QueryPreferredFormat(&g);
         *a = g == TIME_FORMAT_MEDIA_TIME;
         return hr;
       }},
      {"IsUsingTimeFormat",
       [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->IsUsingTimeFormat(&TIME_FORMAT_FRAME); }},
      {"SetTimeFormat byte",
       [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->SetTimeFormat(&TIME_FORMAT_BYTE); }},
      {"GetStopPosition", [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) { return s->GetStopPosition(a); }},
      {"GetCurrentPosition", [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) { return s->GetCurrentPosition(a); }},
      {"ConvertTimeFormat",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         return s->ConvertTimeFormat(a, &TIME_FORMAT_FRAME, 7 * kFrame, &TIME_FORMAT_MEDIA_TIME);
       }},
      {"ConvertTimeFormat to bytes",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         return s->ConvertTimeFormat(a, &TIME_FORMAT_BYTE, 7, &TIME_FORMAT_FRAME);
       }},
      {"GetPositions", [](IMediaSeeking* s, LONGLONG* a, LONGLONG* b) { return s->GetPositions(a, b); }},
      {"GetAvailable", [](IMediaSeeking* s, LONGLONG* a, LONGLONG* b) { return s->GetAvailable(a, b); }},
      {"SetRate 2", [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->SetRate(2.0); }},
      {"SetRate -1", [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->SetRate(-1.0); }},
      {"GetRate",
       [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) {
         // Stored in thousandths so that a fraction survives the conversion: a rate of 2.0 becomes
         // 2000.
         double r = 0;
         HRESULT hr = s->GetRate(&r);
         *a = static_cast<LONGLONG>(r * 1000);
         return hr;
       }},
      {"GetPreroll", [](IMediaSeeking* s, LONGLONG* a, LONGLONG*) { return s->GetPreroll(a); }},
      {"GetDuration null", [](IMediaSeeking* s, LONGLONG*, LONGLONG*) { return s->GetDuration(nullptr); }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    // Starting all outputs at the same -1 means that one left untouched by the source has to be
    // left untouched by the filter too.
    LONGLONG mineA = -1, mineB = -1, theirsA = -1, theirsB = -1;
    // The source is asked first and the filter straight after, with no other call between, so both
    // answer from the same state. Calls that change the rate simply make the same change twice.
    const HRESULT theirs = c.call(upstream.Get(), &theirsA, &theirsB);
    const HRESULT mine = c.call(seeking.Get(), &mineA, &mineB);
    EXPECT_EQ(mine, theirs);
    EXPECT_EQ(mineA, theirsA);
    EXPECT_EQ(mineB, theirsB);
  }
}

TEST_F(SeekingTest, TheLastSegmentEndsAtTheStreamDuration) {
  const CMediaType type = SmallYuy2();
  constexpr int kFrames = 8;
  const std::vector<TestFrame> frames = CombedFrames(type, kFrames);
  Build(type);
  source->SetFrames(frames);
  // A segment from frame 3 that does not deinterlace; everything else does.
  ChangeSettings([](DeinterlaceSettings& s) {
    s.AutoDeinterlace = VARIANT_FALSE;
    s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
    // The segment has a start but no end of its own. As the last in the list it runs to the end of
    // the stream, so the filter has to find out how long the stream is.
    CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
      SegmentEntry e = SegmentEntry::Create(FramePattern{}, 0);
      e.StartFrame = 3;
      e.OperationMode = MODE_NO_DEINTERLACE;
      list.push_back(e);
      return S_OK;
    });
  });
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(source->OutputPin()), &upstream), S_OK);
  RunToStreamEnd();

  const DeinterlaceSettings settings = Settings();
  EngineModel model(type, true, 333667);
  // Gives the model the stream length directly, 8 frames, where the filter has to ask its source.
  FixedDuration duration(kFrames);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    const int32_t number = PlainFrameNumber(frames[i].start);
    // Numbers 3 to 7 lie inside. A frame numbered 8 is already past the end of an 8-frame stream
    // and is deinterlaced again, which would not happen if the segment were left open.
    const bool inSegment = number >= 3 && number < kFrames;
    // One model serves the whole loop and is fed the frames in stream order, as the filter was.
    EXPECT_EQ(got[i].bytes, model.Frame(frames[i].bytes, settings, number, &duration)) << "frame " << number;
    // A second check that does not lean on the model: inside the segment the picture passes
    // through unchanged, outside it must differ. A filter and a model that both did nothing would
    // agree with each other but fail here.
    EXPECT_EQ(got[i].bytes == frames[i].bytes, inSegment) << "frame " << number;
  }
  // The question was asked in frames, and the source's format is what it was.
  EXPECT_EQ(upstream->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_TRUE(Counter().m_bDurationKnown);
}

TEST_F(SeekingTest, SeeksAndDurationsDuringPlaybackKeepTheApplicationsTimeFormat) {
  // While the last segment is playing every frame asks for the stream's end; the
  // application's seeks and duration reads meanwhile must mean what it says: media time.
  const CMediaType type = SmallYuy2();
  constexpr int kFrames = 3000;  // long enough to be still playing at every seek
  Build(type);
  source->SetFrames(CombedFrames(type, kFrames));
  // The check on the first sample compares its start with the seek target, which makes sense only
  // when sample times count from the start of the stream.
  source->SetSeekConvention(SeekConvention::AbsoluteTimes);
  ChangeSettings([](DeinterlaceSettings& s) {
    s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
    CSettingsOwner::EditSegments(s, [](std::vector<SegmentEntry>& list) {
      SegmentEntry e = SegmentEntry::Create(FramePattern{}, 0);
      // Starting at frame 0 puts the whole stream in the last segment, so the question about the
      // stream's end comes up from the first frame on.
      e.StartFrame = 0;
      e.OperationMode = MODE_DEINTERLACE_ALL;
      list.push_back(e);
      return S_OK;
    });
  });
  ComPtr<IMediaSeeking> application;
  ASSERT_EQ(graph.As(&application), S_OK);
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(source->OutputPin()), &upstream), S_OK);
  ASSERT_TRUE(SUCCEEDED(control->Run()));
  // Streaming must be under way before the first seek; otherwise the early rounds would not
  // overlap with the filter's own questions.
  ASSERT_TRUE(sink->WaitForSamples(1, kGuardMs));

  constexpr LONGLONG kTarget = 50000000;  // 5 s
  // In media time, about 100 s. A read that got the frame format by mistake would give 3000
  // instead.
  constexpr LONGLONG kDuration = kFrames * kFrame;
  // The first sample after the seek's flush: samples that were in flight when the seek came
  // are recorded before it, and a fast source may play on to the end before it is looked at.
  auto firstAfterFlush = [&](TestSinkSample* first) {
    for (int waited = 0; waited < kGuardMs; ++waited) {
      // Events and samples are two separate copies taken while the source may still be delivering,
      // so an event can be here without its sample; the bounds check below then leads to another
      // round.
      const std::vector<SinkEventKind> events = sink->Events();
      const std::vector<TestSinkSample> samples = sink->Samples();
      size_t seen = 0;
      std::optional<size_t> after;
      bool flushed = false;
      for (SinkEventKind e : events) {
        if (e == SinkEventKind::EndFlush) {
          flushed = true;
          // A later flush cancels what was found after an earlier one, so the result belongs to
          // the last flush recorded.
          after.reset();
        } else if (e == SinkEventKind::Sample) {
          // The number of sample events so far is the index into the samples. For the events
          // sample, end of flush, sample it is 1 at the third event, so samples[1] is returned.
          if (flushed && !after) after = seen;
          ++seen;
        }
      }
      if (after && *after < samples.size()) {
        *first = samples[*after];
        return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  };
  int lost = 0, misreadDurations = 0;
  // Whether a seek meets the filter's question is a matter of timing, so one attempt proves
  // little. Misses are counted and checked after the loop, which shows how often it went wrong.
  for (int i = 0; i < 200; ++i) {
    // Cleared before the seek, so the flush found below cannot be one from the round before.
    sink->ClearRecords();
    LONGLONG position = kTarget;
    ASSERT_EQ(application->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    LONGLONG duration = 0;
    EXPECT_EQ(application->GetDuration(&duration), S_OK);
    if (duration != kDuration) ++misreadDurations;
    // Read in frames, 50000000 would lie far beyond the 3000 in the stream. No sample would
    // follow, so this round skips the wait, which would just run into its time limit.
    if (source->StartPosition() != kTarget) {
      ++lost;  // taken as a frame number: nothing left to play
      continue;
    }
    // Playing again from the frame that holds 5 s before the next seek comes.
    TestSinkSample first;
    ASSERT_TRUE(firstAfterFlush(&first));
    // The frame that holds 5 s may have started up to one frame earlier, hence the allowance.
    EXPECT_GE(first.start, kTarget - kFrame);
  }
  EXPECT_EQ(lost, 0);
  EXPECT_EQ(misreadDurations, 0);
  EXPECT_EQ(upstream->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_TRUE(Counter().m_bDurationKnown) << "the segment's end was asked for";
}

class SeekNumberingTest : public SeekingTest, public testing::WithParamInterface<SeekConvention> {};

TEST_P(SeekNumberingTest, FramesAfterASeekKeepTheStreamsNumbers) {
  const CMediaType type = SmallYuy2();
  ComPtr<CNumberingFilter> numbering = NewFilter<CNumberingFilter>();
  const std::vector<TestFrame> frames = CombedFrames(type, 200);
  // The graph and the test share one filter object; the test keeps its own typed pointer to read
  // the numbers afterwards.
  Build(type, ComPtr<CDeinterlaceFilter>(numbering.Get()));
  source->SetFrames(frames);
  source->SetSeekConvention(GetParam());
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);

  LONGLONG position = 50000000;  // 5 s: the 151st frame starts just before it
  // The seek comes while the graph is stopped, so the recorded frame has to survive the start of
  // the run.
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  RunToStreamEnd();
  const std::vector<int32_t> numbers = numbering->Numbers();
  // 200 frames less the 150 before the seek position leave 50.
  ASSERT_EQ(numbers.size(), 50u);
  for (size_t k = 0; k < numbers.size(); ++k) {
    EXPECT_EQ(numbers[k], PlainFrameNumber(frames[150 + k].start)) << "frame " << 150 + k;
  }
  // The same number is expected under both conventions. When times restart at zero the sample's
  // own time says nothing about the 150 frames skipped, so the numbering has to build on the
  // recorded seek position.
  EXPECT_EQ(numbers.front(), 151);

  // After a stop the numbering starts over from the stream's start.
  ASSERT_EQ(control->Stop(), S_OK);
  // Stopping clears the current frame, the seek frame and the flag together; a leftover seek frame
  // would shift the numbers of the next run.
  const FrameCounter stopped = Counter();
  EXPECT_EQ(stopped.m_lCurrentFrame, 0);
  EXPECT_EQ(stopped.m_lSeekFrame, 0);
  EXPECT_FALSE(stopped.m_bPositionSet);
  numbering.Reset();
}

// These texts become part of the test names, where the framework accepts just letters, digits and
// underscores.
const char* ConventionName(SeekConvention c) {
  return c == SeekConvention::RestartAtZero ? "restart_at_zero" : "absolute_times";
}

INSTANTIATE_TEST_SUITE_P(Conventions, SeekNumberingTest,
                         testing::Values(SeekConvention::RestartAtZero, SeekConvention::AbsoluteTimes),
                         [](const auto& info) { return std::string(ConventionName(info.param)); });

}  // namespace
}  // namespace filtertest
