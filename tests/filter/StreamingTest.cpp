// Streaming through the deinterlace filter in real graphs: every output frame compared
// with the engine called directly, the times and flags it carries, double rate, attached
// media types, non-media samples, failures and skipped frames.
#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "control/ITMVDeinterlace.h"

namespace filtertest {
namespace {

// The default interval is about 29.97 frames a second in the 100-nanosecond units of DirectShow.
// An RGB8 type also gets a palette of 256 grays, because its pixels are only indexes and have no
// colour without one.
CMediaType TypeOf(GUID subtype, int32_t width, int32_t height, uint16_t bits, int64_t avgTimePerFrame = 333667) {
  VideoTypeSpec spec;
  spec.subtype = subtype;
  spec.width = width;
  spec.height = height;
  spec.bitCount = bits;
  spec.avgTimePerFrame = avgTimePerFrame;
  if (subtype == MEDIASUBTYPE_RGB8) spec.palette = GrayRamp(256);
  return MakeVideoType(spec);
}

// A filter whose frame step answers from a script (S_OK runs the real step), and that
// records, for each step, the request flags of its output buffer and the frame number.
class CScriptedFilter : public CDeinterlaceFilter {
 public:
  CScriptedFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}

  // Only the answers are replaced. The recorded flags stay, and their count is the index into the
  // script, so a script set after six recorded steps is read from its seventh answer on.
  void SetScript(std::vector<HRESULT> answers) {
    std::lock_guard<std::mutex> lock(m_lock);
    m_answers = std::move(answers);
  }
  std::vector<DWORD> RequestFlags() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_flags;
  }
  std::vector<int32_t> FrameNumbers() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_frames;
  }

  // The normal-mode frame steps; field steps go their way unrecorded.
  HRESULT ProduceFrame(IMediaSample* pIn, IMediaSample* pOut, const DeinterlaceSettings& settings,
                       FrameStep step) override {
    // Field steps neither use up an answer nor add a record, so at double rate the script has no
    // effect and the recorded lists stay as they are.
    if (step != FrameStep::Frame) return CDeinterlaceFilter::ProduceFrame(pIn, pOut, settings, step);
    HRESULT answer = S_OK;
    {
      // The lock covers the records alone and is released before the real step runs, so reading
      // the records from the test never waits for a frame to be processed.
      std::lock_guard<std::mutex> lock(m_lock);
      DWORD flags = 0;
      GetSampleRequestFlags(pOut, &flags);
      // Taken before the push, so the first step gets index 0 and with it the first answer.
      const size_t index = m_flags.size();
      m_flags.push_back(flags);
      m_frames.push_back(OutputPin()->Counter().m_lCurrentFrame);
      // Steps past the end of the script keep S_OK and run the real step.
      if (index < m_answers.size()) answer = m_answers[index];
    }
    // For another answer the output buffer is left untouched and the code goes straight back to
    // the base filter, where S_FALSE counts as a skipped frame and a failure code ends playback.
    return answer == S_OK ? CDeinterlaceFilter::ProduceFrame(pIn, pOut, settings, step) : answer;
  }

 private:
  std::mutex m_lock;
  std::vector<HRESULT> m_answers;
  std::vector<DWORD> m_flags;
  std::vector<int32_t> m_frames;
};

// A renderer that records what the test sink does not: the media times of each sample.
struct ProbeRecord {
  // The result codes are kept beside the times because a sample may carry no times at all. The
  // start and stop values mean something only when the matching call succeeded.
  HRESULT timeResult;
  REFERENCE_TIME start, stop;
  HRESULT mediaTimeResult;
  LONGLONG mediaStart, mediaStop;
  bool syncPoint, preroll, discontinuity;
};

constexpr GUID CLSID_ProbeSink = {0x5B0C2E47, 0x61D3, 0x4F8A, {0x93, 0x2E, 0x0D, 0x77, 0x41, 0xC6, 0x8B, 0x12}};

class CProbeSink;
class CProbePin final : public CBaseInputPin {
 public:
  CProbePin(CBaseFilter* filter, CCritSec* lock, HRESULT* phr) : CBaseInputPin("probe pin", filter, lock, phr, u"In") {}
  // Any video type is accepted, whatever its subtype or size, so the choice of format is left to
  // the filter upstream.
  HRESULT CheckMediaType(const CMediaType* pmt) override {
    return pmt->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Copies the properties into a record and keeps no reference to the sample, so the buffer can go
  // back to its allocator as soon as the call returns. A sample that the base class does not
  // answer with S_OK is not recorded, and its answer is passed on.
  HRESULT Receive(IMediaSample* sample) override {
    const HRESULT hr = CBaseInputPin::Receive(sample);
    if (hr != S_OK) return hr;
    ProbeRecord r{};
    r.timeResult = sample->GetTime(&r.start, &r.stop);
    r.mediaTimeResult = sample->GetMediaTime(&r.mediaStart, &r.mediaStop);
    // These queries answer no with S_FALSE, which is a success code, so they must be compared with
    // S_OK and not tested with SUCCEEDED.
    r.syncPoint = sample->IsSyncPoint() == S_OK;
    r.preroll = sample->IsPreroll() == S_OK;
    r.discontinuity = sample->IsDiscontinuity() == S_OK;
    std::lock_guard<std::mutex> lock(m_lock);
    m_records.push_back(r);
    return S_OK;
  }
  std::vector<ProbeRecord> Records() {
    std::lock_guard<std::mutex> lock(m_lock);
    return m_records;
  }

 private:
  // Guards the records only. It is separate from the filter lock that the constructor hands to the
  // base pin.
  std::mutex m_lock;
  std::vector<ProbeRecord> m_records;
};

class CProbeSink final : public CBaseFilter {
 public:
  // The base class is constructed before m_csFilter, so at this point it can take the address of
  // the lock but must not use it yet.
  CProbeSink() : CBaseFilter("probe sink", nullptr, &m_csFilter, CLSID_ProbeSink) {
    HRESULT hr = S_OK;
    m_pPin = new CProbePin(this, &m_csFilter, &hr);
  }
  // The filter owns its pin through a raw pointer. The pin goes first, while the lock it was given
  // still exists, since members are destroyed after this body has run.
  ~CProbeSink() override { delete m_pPin; }
  int GetPinCount() override { return 1; }
  CBasePin* GetPin(int n) override { return n == 0 ? m_pPin : nullptr; }
  CProbePin* Pin() const { return m_pPin; }

 private:
  CCritSec m_csFilter;
  CProbePin* m_pPin = nullptr;
};

using StreamingTest = FilterGraphTest;

// Each case runs six frames through a graph of its own and compares every output byte with what
// the engine model gives for the same input, settings and frame number. Times and flags must come
// out as they went in.
TEST_F(StreamingTest, FramesArriveAsTheEngineComputesThemWithTheInputsTimesAndFlags) {
  const struct Case {
    const char* name;
    CMediaType type;
    std::function<void(DeinterlaceSettings&)> adjust;
  } cases[] = {
      {"YUY2, merge with the detector (defaults)", TypeOf(MEDIASUBTYPE_YUY2, 32, 16, 16), [](DeinterlaceSettings&) {}},
      {"YUY2, interpolate keeping the even field", TypeOf(MEDIASUBTYPE_YUY2, 32, 16, 16),
       [](DeinterlaceSettings& s) {
         // With automatic detection and merging both off, the result depends on which field is
         // kept, so Even has to reach the engine for the bytes to match.
         s.MergeFields = 0;
         s.AutoDeinterlace = VARIANT_FALSE;
         s.Even = 1;
       }},
      {"RGB24, region of interest and protected area", TypeOf(MEDIASUBTYPE_RGB24, 24, 12, 24),
       [](DeinterlaceSettings& s) {
         s.AutoDeinterlace = VARIANT_FALSE;
         s.EnableROI = VARIANT_TRUE;
         // The region and the protected area below overlap on purpose, at columns 3 to 8 and rows
         // 2 to 5, so the case also covers how the engine ranks one against the other.
         s.ROILeft = 3, s.ROIRight = 20, s.ROITop = 2, s.ROIBottom = 11;
         s.EnableProtectedArea = VARIANT_TRUE;
         s.ProtectedAreaLeft = 0, s.ProtectedAreaRight = 8, s.ProtectedAreaTop = 0, s.ProtectedAreaBottom = 5;
       }},
      {"RGB8 gray ramp, the detector with the palette", TypeOf(MEDIASUBTYPE_RGB8, 32, 16, 8),
       [](DeinterlaceSettings& s) { s.MergeFields = 0; }},
      {"UYVY, global pattern: every other frame copied", TypeOf(MEDIASUBTYPE_UYVY, 32, 16, 16),
       [](DeinterlaceSettings& s) {
         s.AutoDeinterlace = VARIANT_FALSE;
         s.EnableGlobalPattern = VARIANT_TRUE;
         s.GlobalPattern = FramePattern{VARIANT_TRUE, 1, 1, 1};
       }},
      {"IYU2, disabled", TypeOf(MEDIASUBTYPE_IYU2, 16, 8, 24), [](DeinterlaceSettings& s) { s.Enabled = 0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture calls SetUp once before the test body and TearDown once after it. Calling them
    // here in reverse order gives each case a fresh graph and keeps the two balanced.
    TearDown();
    SetUp();
    std::vector<TestFrame> frames = CombedFrames(c.type, 6, 2 * kFrame, 333667);
    // The flags are spread unevenly: frame 4 carries two changes while frames 3 and 5 carry none.
    // A flag that stuck to the following output, or moved to a neighbour, would therefore show up.
    frames[0].discontinuity = true;
    frames[1].syncPoint = false;
    frames[2].preroll = true;
    frames[4].syncPoint = false;
    frames[4].discontinuity = true;
    Build(c.type);
    ChangeSettings(c.adjust);
    source->SetFrames(frames);
    RunToStreamEnd();

    // Read back from the filter rather than rebuilt from the case, so the model works with the
    // values the filter really holds, including any it has adjusted.
    const DeinterlaceSettings settings = Settings();
    EngineModel model(c.type, true, 333667);
    const std::vector<TestSinkSample> got = sink->Samples();
    // The loop below indexes frames by output position, so a wrong count has to stop the test
    // here.
    ASSERT_EQ(got.size(), frames.size());
    bool anyChanged = false;
    for (size_t i = 0; i < got.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "frame " << i);
      const TestFrame& in = frames[i];
      // The number comes from the start time and not from the loop index, because the first frame
      // starts at 2 * kFrame.
      const int32_t number = PlainFrameNumber(in.start);
      EXPECT_EQ(got[i].bytes, model.Frame(in.bytes, settings, number));
      EXPECT_EQ(got[i].actualLength, model.Layout().ImageSize);
      EXPECT_EQ(got[i].timeResult, S_OK);
      EXPECT_EQ(got[i].start, in.start);
      EXPECT_EQ(got[i].stop, in.stop);
      EXPECT_EQ(got[i].syncPoint, in.syncPoint);
      EXPECT_EQ(got[i].discontinuity, in.discontinuity);
      EXPECT_EQ(got[i].preroll, in.preroll);
      EXPECT_FALSE(got[i].mediaType.has_value());
      // Remembers whether any output differs from its input. Without the check after the loop, a
      // filter and a model that both merely copied would pass.
      anyChanged = anyChanged || got[i].bytes != in.bytes;
      // Applies to the global pattern case alone. It checks the copy against the input itself,
      // without relying on the model.
      if (settings.EnableGlobalPattern && !GlobalPatternScheduled(number, settings.GlobalPattern)) {
        EXPECT_EQ(got[i].bytes, in.bytes) << "an unscheduled frame is a copy";
      }
    }
    // An enabled filter must have altered at least one of the combed frames, and a disabled one
    // must have altered none.
    EXPECT_EQ(anyChanged, settings.Enabled != 0);
    EXPECT_TRUE(sink->WaitForEndOfStream(kGuardMs));
    EXPECT_EQ(CountEvents(DrainEvents(), EC_ERRORABORT), 0);
  }
}

// Feeds samples one at a time and reads each back from the probe, with times, media times and
// flags set or left out independently of each other.
TEST_F(StreamingTest, MediaTimesTimesAndFlagsOfEachInputReachItsOutput) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
  ComPtr<CProbeSink> probe(new CProbeSink());
  AddFilters(type);
  ASSERT_EQ(graph->AddFilter(probe.Get(), u"Probe"), S_OK);
  ASSERT_EQ(ConnectInput(), S_OK);
  // Connected with no type given, so the two pins settle on one themselves. The probe takes any
  // video type and does not narrow the choice.
  ASSERT_EQ(graph->ConnectDirect(FilterOut(), probe->Pin(), nullptr), S_OK);
  RunHeld();

  const FrameLayout layout = LayoutOf(type);
  const struct {
    bool times, mediaTimes, sync, preroll, discontinuity;
  } cases[] = {
      {true, true, true, false, false}, {true, false, false, true, false}, {false, true, false, false, true},
      {true, true, false, true, true},  {false, false, true, true, true},
  };
  std::vector<BYTE> bytes = CombedFrameBytes(layout, 3);
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    ComPtr<CMediaSample> sample = MakeSample(bytes);
    // Every case gets its own values, so one left over from the sample before would be noticed.
    // Case 2 has start 1014, stop 334681 and media times 42 to 43.
    REFERENCE_TIME start = 1000 + 7 * static_cast<REFERENCE_TIME>(i), stop = start + 333667;
    LONGLONG mediaStart = 40 + static_cast<LONGLONG>(i), mediaStop = mediaStart + 1;
    // Times are set only when the case wants them. A sample without times must arrive without
    // them, and the filter may not make any up.
    if (c.times) sample->SetTime(&start, &stop);
    if (c.mediaTimes) sample->SetMediaTime(&mediaStart, &mediaStop);
    sample->SetSyncPoint(c.sync);
    sample->SetPreroll(c.preroll);
    sample->SetDiscontinuity(c.discontinuity);
    ASSERT_EQ(Feed(sample.Get()), S_OK);

    const std::vector<ProbeRecord> records = probe->Pin()->Records();
    // One input gives exactly one record, and it has to be there when Feed returns, so the last
    // record belongs to this case.
    ASSERT_EQ(records.size(), i + 1);
    const ProbeRecord& r = records.back();
    SCOPED_TRACE(testing::Message() << "case " << i);
    EXPECT_EQ(r.timeResult, c.times ? S_OK : VFW_E_SAMPLE_TIME_NOT_SET);
    if (c.times) {
      EXPECT_EQ(r.start, start);
      EXPECT_EQ(r.stop, stop);
    }
    EXPECT_EQ(r.mediaTimeResult, c.mediaTimes ? S_OK : VFW_E_MEDIA_TIME_NOT_SET);
    if (c.mediaTimes) {
      EXPECT_EQ(r.mediaStart, mediaStart);
      EXPECT_EQ(r.mediaStop, mediaStop);
    }
    EXPECT_EQ(r.syncPoint, c.sync);
    EXPECT_EQ(r.preroll, c.preroll);
    EXPECT_EQ(r.discontinuity, c.discontinuity);
  }
}

// The parameter is the value of StartWithEvenFrame: 1 puts the even field first, 0 the odd one.
class DoubleRateTest : public FilterGraphTest, public testing::WithParamInterface<int32_t> {};

TEST_P(DoubleRateTest, EachInputGivesBothFieldFramesHalfAFrameApart) {
  const int32_t startWithEven = GetParam();
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 32, 16, 16, 333667);
  // T is odd, so T / 2 is cut to 166833. The first input starts at 1668335, its second field frame
  // starts at 1835168 and stops at 2168835, still a full T after it started.
  constexpr REFERENCE_TIME T = 333667;
  const std::vector<TestFrame> frames = CombedFrames(type, 4, 5 * T, T);
  AddFilters(type);
  // Set before the output is connected, so that the connection is made at the field rate from the
  // start.
  ChangeSettings([&](DeinterlaceSettings& s) {
    s.DoubleFrameRate = 1;
    s.StartWithEvenFrame = startWithEven;
  });
  ASSERT_EQ(ConnectInput(), S_OK);
  ASSERT_EQ(ConnectOutput(), S_OK);
  source->SetFrames(frames);
  RunToStreamEnd();
  EXPECT_EQ(filter->FieldTimeShift(), T / 2);

  const DeinterlaceSettings settings = Settings();
  EngineModel model(type, true, T / 2);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 2 * frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(testing::Message() << "frame " << i);
    // Outputs come in pairs in input order: input 3 gives outputs 6 and 7.
    const TestSinkSample& first = got[2 * i];
    const TestSinkSample& second = got[2 * i + 1];
    EXPECT_EQ(first.start, frames[i].start);
    // The first field frame keeps the full duration and so overlaps the second by half a frame.
    // The stop times are not shortened to the field rate.
    EXPECT_EQ(first.stop, frames[i].start + T);
    EXPECT_EQ(second.start, frames[i].start + T / 2);
    EXPECT_EQ(second.stop, frames[i].start + T + T / 2);
    // The even field is expected first when the parameter is 1 and second when it is 0, so the two
    // comparisons always ask for opposite fields.
    EXPECT_EQ(first.bytes, model.Field(frames[i].bytes, settings, startWithEven != 0));
    EXPECT_EQ(second.bytes, model.Field(frames[i].bytes, settings, startWithEven == 0));
    // If both fields gave the same picture, the comparisons above could not tell a swapped order
    // from the right one.
    EXPECT_NE(first.bytes, second.bytes);
  }
  EXPECT_EQ(FilterOut()->Counter().m_lFrameCount, 2 * frames.size()) << "one step per output sample";
}

INSTANTIATE_TEST_SUITE_P(StartWithEvenFrame, DoubleRateTest, testing::Values(0, 1),
                         [](const auto& info) { return std::string(info.param ? "even" : "odd"); });

TEST_F(StreamingTest, ADownstreamThatRefusesTheFirstFieldGetsNoSecondAndIsHeard) {
  // S_FALSE is a success code, yet it also tells the sender to stop. Testing only for failure
  // would let the second field through in that case.
  for (HRESULT answer : {S_FALSE, E_FAIL, VFW_E_WRONG_STATE}) {
    SCOPED_TRACE(testing::Message() << std::hex << answer);
    TearDown();
    SetUp();
    const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
    AddFilters(type);
    ChangeSettings([](DeinterlaceSettings& s) { s.DoubleFrameRate = 1; });
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    source->SetFrames(CombedFrames(type, 3));
    // The refusal applies from the very first sample, which is the first field of the first frame.
    sink->SetReceiveAnswer(answer, 0);
    RunToStreamEnd();
    EXPECT_EQ(source->LastDeliveryResult(), answer) << "the downstream answer goes upstream unchanged";
    EXPECT_EQ(source->DeliveredCount(), 0u);
    // The sink counts the sample it refused, so one is expected here although the source counts no
    // delivery.
    EXPECT_EQ(sink->SampleCount(), 1u) << "no second field after a refused first";
    EXPECT_EQ(FilterOut()->Counter().m_lFrameCount, 1u);
    EXPECT_EQ(CountEvents(DrainEvents(), EC_ERRORABORT), 0) << "a downstream refusal is not a failure of ours";
  }
}

TEST_F(StreamingTest, AnAttachedMediaTypeReachesEveryOutputMadeFromItsSample) {
  for (int32_t doubleRate : {0, 1}) {
    SCOPED_TRACE(testing::Message() << "DoubleFrameRate " << doubleRate);
    TearDown();
    SetUp();
    const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
    std::vector<TestFrame> frames = CombedFrames(type, 4);
    // Typed and untyped frames alternate, so a type that stayed on for the next output would be
    // caught as well as one that was lost.
    frames[1].mediaType = type;
    frames[3].mediaType = type;
    AddFilters(type);
    ChangeSettings([&](DeinterlaceSettings& s) { s.DoubleFrameRate = doubleRate; });
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    source->SetFrames(frames);
    RunToStreamEnd();
    const size_t perInput = doubleRate ? 2 : 1;
    const std::vector<TestSinkSample> got = sink->Samples();
    ASSERT_EQ(got.size(), frames.size() * perInput);
    for (size_t i = 0; i < got.size(); ++i) {
      // At double rate outputs 2 and 3 both belong to frame 1, and both must carry its type.
      const TestFrame& in = frames[i / perInput];
      ASSERT_EQ(got[i].mediaType.has_value(), in.mediaType.has_value()) << "output " << i;
      if (in.mediaType) {
        // The type must equal the one on the input even at double rate, where the output
        // connection itself uses another frame interval.
        EXPECT_TRUE(*got[i].mediaType == *in.mediaType) << "output " << i;
      }
    }
  }
}

TEST_F(StreamingTest, ASampleInANewFormatIsProcessedInThatFormat) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 32, 16, 16);
  const CMediaType smaller = TypeOf(MEDIASUBTYPE_YUY2, 32, 8, 16);
  std::vector<TestFrame> frames = CombedFrames(type, 2);
  // The smaller frames carry on where the first two end in time, so the numbering runs on across
  // the change.
  std::vector<TestFrame> after = CombedFrames(smaller, 2, 2 * kFrame);
  after[0].mediaType = smaller;  // the format changes here and stays
  frames.insert(frames.end(), after.begin(), after.end());
  Build(type);
  ChangeSettings([](DeinterlaceSettings& s) {
    s.AutoDeinterlace = VARIANT_FALSE;
    s.MergeFields = 0;
  });
  source->SetFrames(frames);
  RunToStreamEnd();
  EXPECT_EQ(source->LastDeliveryResult(), S_OK);
  const DeinterlaceSettings settings = Settings();
  EngineModel before(type, true, 333667);
  EngineModel changed(smaller, true, 333667);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), frames.size());
  for (size_t i = 0; i < got.size(); ++i) {
    // Output 3 carries no type of its own but is still expected in the smaller format. The picture
    // shrinks from 32 * 16 * 2 = 1024 bytes to 512.
    EngineModel& model = i < 2 ? before : changed;
    EXPECT_EQ(got[i].bytes, model.Frame(frames[i].bytes, settings, PlainFrameNumber(frames[i].start))) << i;
    EXPECT_EQ(got[i].actualLength, model.Layout().ImageSize) << i;
  }
  ASSERT_TRUE(got[2].mediaType.has_value());
  EXPECT_TRUE(*got[2].mediaType == smaller) << "downstream hears of the change";
}

// Changes the height from 16 to 8 in mid-stream, then checks in turn that the reported size, a
// later run after a seek, the clipping of the region and the output type at double rate all follow
// the new format.
TEST_F(StreamingTest, AFormatAdoptedInTheStreamIsTheInputsFormatFromThenOn) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 32, 16, 16);
  const CMediaType smaller = TypeOf(MEDIASUBTYPE_YUY2, 32, 8, 16);
  std::vector<TestFrame> frames = CombedFrames(type, 2);
  std::vector<TestFrame> after = CombedFrames(smaller, 4, 2 * kFrame);
  // Later steps rely on this: the second run starts behind the announcing frame, so the filter
  // must have kept the format by itself.
  after[0].mediaType = smaller;  // announced once; the frames after it carry no type
  frames.insert(frames.end(), after.begin(), after.end());
  Build(type);
  source->SetFrames(frames);
  source->SetSeekConvention(SeekConvention::AbsoluteTimes);
  ChangeSettings([](DeinterlaceSettings& s) {
    s.AutoDeinterlace = VARIANT_FALSE;
    s.MergeFields = 0;
  });
  RunToStreamEnd();
  ASSERT_EQ(source->LastDeliveryResult(), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);

  ComPtr<ITMVDeinterlace> deint;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(filter.Get()), &deint), S_OK);
  LONG width = 0, height = 0;
  EXPECT_EQ(deint->get_InWidth(&width), S_OK);
  EXPECT_EQ(deint->get_InHeight(&height), S_OK);
  EXPECT_EQ(width, 32);
  EXPECT_EQ(height, 8);
  EXPECT_EQ(filter->FrameSizeLimit().Height, 8);

  // A run from a position in the new format: processed in it, the region clipped to it.
  ChangeSettings([](DeinterlaceSettings& s) { s.ROIBottom = 16; });
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(graph.As(&seeking), S_OK);
  // Lands on frames[3], one past the frame that announced the format, so no type is sent in this
  // run. Frames 3, 4 and 5 remain, hence the three outputs expected below.
  LONGLONG position = 3 * kFrame;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  // Events and samples of the first run are dropped, so the checks below see the second run alone.
  DrainEvents();
  sink->ClearRecords();
  RunToStreamEnd();
  EXPECT_EQ(source->LastDeliveryResult(), S_OK);
  EXPECT_EQ(CountEvents(DrainEvents(), EC_ERRORABORT), 0);
  // The 16 written above lies outside a picture of 8 lines and must read back as 8.
  EXPECT_EQ(Settings().ROIBottom, 8);
  const DeinterlaceSettings settings = Settings();
  EngineModel changed(smaller, true, 333667);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    // The expected number uses the original start time of the frame, so numbering after the seek
    // must agree with a run from the beginning.
    const TestFrame& in = frames[3 + i];
    EXPECT_EQ(got[i].bytes, changed.Frame(in.bytes, settings, PlainFrameNumber(in.start))) << i;
  }

  // Double rate reconnects the output with the new format at the field rate.
  ASSERT_EQ(control->Stop(), S_OK);
  ASSERT_EQ(deint->put_DoubleFrameRate(VARIANT_TRUE), S_OK);
  CMediaType expected, connected;
  // The expected type is built from the smaller format, so a reconnection that still used the type
  // first agreed with the source would fail here.
  ASSERT_EQ(MakeOutputMediaType(smaller, true, &expected), S_OK);
  ASSERT_EQ(sink->InputPin()->ConnectionMediaType(&connected), S_OK);
  EXPECT_TRUE(connected == expected);
  deint.Reset();
}

TEST_F(StreamingTest, ARefusedFormatInTheStreamEndsTheStreamDownstreamAndAborts) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
  std::vector<TestFrame> frames = CombedFrames(type, 4);
  frames[2].mediaType = TypeOf(MEDIASUBTYPE_RGB32, 16, 4, 32);  // a format the filter never takes
  Build(type);
  source->SetFrames(frames);
  RunToStreamEnd();
  // Two different codes are expected: the source is told that the media type is invalid, while the
  // abort event further down carries the reason the type was not accepted.
  EXPECT_EQ(source->LastDeliveryResult(), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(sink->SampleCount(), 2u) << "the frames before the refused one";
  ASSERT_TRUE(sink->WaitForEndOfStream(kGuardMs));
  // The filter must end the stream downstream by itself after the refusal, and do it once, or the
  // sink would wait for frames that never come.
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
  const std::vector<GraphEvent> got = DrainEvents();
  ASSERT_EQ(CountEvents(got, EC_ERRORABORT), 1);
  const auto abort = std::find_if(got.begin(), got.end(), [](const GraphEvent& e) { return e.code == EC_ERRORABORT; });
  ASSERT_NE(abort, got.end());
  EXPECT_EQ(static_cast<HRESULT>(abort->param1), VFW_E_TYPE_NOT_ACCEPTED);
  // The stream is over: a later end of stream from upstream goes no further.
  EXPECT_EQ(FilterIn()->EndOfStream(), VFW_E_RUNTIME_ERROR);
  // Still one, so the late call was answered with an error and not passed on.
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
}

TEST_F(StreamingTest, ANonMediaSamplePassesUnchangedWithoutAnOutputBuffer) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
  Build(type);
  RunHeld();
  // Seven bytes are far too few for a picture of 16 * 4 * 2 = 128 bytes, so any attempt to process
  // them as video would fail.
  std::vector<BYTE> control = {1, 2, 3, 4, 5, 6, 7};
  ComPtr<CMediaSample> sample = MakeSample(control);
  AM_SAMPLE2_PROPERTIES props{};
  // The size stops short of the media type and buffer fields, so SetProperties leaves those alone
  // and the sample keeps its own buffer.
  props.cbData = offsetof(AM_SAMPLE2_PROPERTIES, pMediaType);
  props.dwSampleFlags = AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT;
  props.lActual = 7;
  props.tStart = 10 * kFrame;
  props.tStop = 11 * kFrame;
  // The stream identifier is what marks the sample as something other than media.
  props.dwStreamId = AM_STREAM_CONTROL;
  ASSERT_EQ(sample->SetProperties(props.cbData, reinterpret_cast<const BYTE*>(&props)), S_OK);

  // Compared as a difference because this counter goes up with each output step, and a sample
  // passed straight through must not raise it.
  const uint32_t countBefore = FilterOut()->Counter().m_lFrameCount;
  ASSERT_EQ(Feed(sample.Get()), S_OK);
  const std::vector<TestSinkSample> got = sink->Samples();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].bytes, control);
  EXPECT_EQ(got[0].size, 7) << "the input's own buffer, not one of the output allocator's";
  EXPECT_EQ(got[0].start, 10 * kFrame);
  EXPECT_EQ(FilterOut()->Counter().m_lFrameCount, countBefore) << "no output buffer was obtained";
  EXPECT_EQ(FilterOut()->Counter().m_lCurrentFrame, PlainFrameNumber(10 * kFrame)) << "but the frame was numbered";
}

// Covers two sources of failure: a real step that rejects its input, and a scripted answer. In
// both, the same code must reach the source and the abort event.
TEST_F(StreamingTest, AFailingStepAbortsPlaybackWithItsCode) {
  const struct {
    const char* name;
    int32_t doubleRate;
    bool shortFrame;   // frame 1 carries half a picture
    HRESULT scripted;  // or the frame step answers this for frame 1
    HRESULT expected;
  } cases[] = {
      {"input shorter than the picture", 0, true, S_OK, E_INVALIDARG},
      {"input shorter than the picture, double rate", 1, true, S_OK, E_INVALIDARG},
      {"frame step out of memory", 0, false, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {"frame step fails", 0, false, E_FAIL, E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
    std::vector<TestFrame> frames = CombedFrames(type, 4);
    // Cuts the picture from 128 bytes to 64. The script answers S_OK in these cases, so the error
    // comes from the real step.
    if (c.shortFrame) frames[1].bytes.resize(frames[1].bytes.size() / 2);
    ComPtr<CScriptedFilter> scripted = NewFilter<CScriptedFilter>();
    // The second answer falls on frame 1, since frame 0 used up the first. Double rate bypasses
    // the script and depends on the short frame instead.
    scripted->SetScript({S_OK, c.scripted});
    AddFilters(type, ComPtr<CDeinterlaceFilter>(scripted.Get()));
    ChangeSettings([&](DeinterlaceSettings& s) { s.DoubleFrameRate = c.doubleRate; });
    ASSERT_EQ(ConnectInput(), S_OK);
    ASSERT_EQ(ConnectOutput(), S_OK);
    source->SetFrames(frames);
    RunToStreamEnd();
    EXPECT_EQ(source->LastDeliveryResult(), c.expected);
    // Frame 0 gives two field frames at double rate and one frame otherwise. Frame 1 must add
    // nothing.
    EXPECT_EQ(sink->SampleCount(), c.doubleRate ? 2u : 1u) << "only the frame before the failure";
    std::vector<GraphEvent> got = DrainEvents();
    ASSERT_EQ(CountEvents(got, EC_ERRORABORT), 1);
    for (const GraphEvent& e : got) {
      if (e.code == EC_ERRORABORT) {
        EXPECT_EQ(static_cast<HRESULT>(e.param1), c.expected);
      }
    }
  }
}

TEST_F(StreamingTest, ASkippedFrameRaisesQualityChangeOncePerRun) {
  const CMediaType type = TypeOf(MEDIASUBTYPE_YUY2, 16, 4, 16);
  std::vector<TestFrame> frames = CombedFrames(type, 6);
  // The only non-key frame follows a delivered one, so its request flag appears alone and not
  // mixed with the one for a skipped frame.
  frames[3].syncPoint = false;
  ComPtr<CScriptedFilter> scripted = NewFilter<CScriptedFilter>();
  Build(type, ComPtr<CDeinterlaceFilter>(scripted.Get()));
  source->SetFrames(frames);
  // Frames 1, 3 and 4 are skipped, which leaves 0, 2 and 5 for the sink and includes two skips in
  // a row.
  const std::vector<HRESULT> script = {S_OK, S_FALSE, S_OK, S_FALSE, S_FALSE, S_OK};

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    std::vector<HRESULT> twice = script;
    // Step numbers run on across runs, so the second run reads answers 6 to 11. Doubling the
    // script gives both runs the same pattern.
    twice.insert(twice.end(), script.begin(), script.end());
    scripted->SetScript(twice);
    sink->ClearRecords();
    RunToStreamEnd();
    EXPECT_EQ(source->LastDeliveryResult(), S_OK) << "a skip is no failure upstream";
    EXPECT_EQ(source->DeliveredCount(), frames.size());
    const std::vector<TestSinkSample> got = sink->Samples();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].start, frames[0].start);
    EXPECT_EQ(got[1].start, frames[2].start);
    EXPECT_EQ(got[2].start, frames[5].start);
    ASSERT_TRUE(sink->WaitForEndOfStream(kGuardMs));
    // Three skips raise a single event. Draining the queue here also lets the second run prove
    // that the event is raised again after a restart.
    EXPECT_EQ(CountEvents(DrainEvents(), EC_QUALITY_CHANGE), 1);
    // Without the stop, the next pass would not count as a new run.
    ASSERT_EQ(control->Stop(), S_OK);
  }
  // The buffer after a skipped frame is asked for as such; a non-key frame as well.
  const std::vector<DWORD> flags = scripted->RequestFlags();
  ASSERT_GE(flags.size(), 6u);
  // Step 2 follows the skip of frame 1, and steps 4 and 5 follow the skips of 3 and 4. Step 3
  // comes after a delivered frame and has only the flag for its missing sync point.
  const DWORD expected[6] = {
      0, 0, AM_GBF_PREVFRAMESKIPPED, AM_GBF_NOTASYNCPOINT, AM_GBF_PREVFRAMESKIPPED, AM_GBF_PREVFRAMESKIPPED};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(flags[i], expected[i]) << "step " << i;
}

}  // namespace
}  // namespace filtertest
