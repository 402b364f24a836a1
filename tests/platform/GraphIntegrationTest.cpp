// Real graphs: the test source, a pass-through transform built on
// CTransformFilter and the test sink, run by the filter graph manager with
// samples crossing threads.
#include <gtest/gtest.h>

#include <cstring>

#include "TestSink.h"
#include "TestSource.h"
#include "VideoTypes.h"
#include "platform/dshow/FilterGraph.h"
#include "platform/dshow/TransformFilter.h"

namespace {

// Guard against a hanging test; never a way of letting time pass.
constexpr LONG kGuardMs = 10000;
// In units of 100 ns this is about 33.3 ms, or 30 frames a second.
constexpr REFERENCE_TIME kFrame = 333333;

constexpr GUID CLSID_PassThroughTransform = {
    0x4C1E6A12, 0x2B7F, 0x4D3A, {0x9E, 0x51, 0x7A, 0x0C, 0x33, 0xB2, 0x61, 0x03}};

// Copies every input sample to a new output sample; the base class carries the
// times and flags, Transform the bytes and an attached media type.
class CPassThroughTransform final : public CTransformFilter {
 public:
  CPassThroughTransform() : CTransformFilter("CPassThroughTransform", nullptr, CLSID_PassThroughTransform) {}

  // Only the major type is tested here; the subtype is left to CheckTransform, which requires it
  // to be the same on both sides.
  HRESULT CheckInputType(const CMediaType* mtIn) override {
    return mtIn->majortype == MEDIATYPE_Video ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // The format blocks are not compared, so two types of the same subtype but different dimensions
  // pass.
  HRESULT CheckTransform(const CMediaType* mtIn, const CMediaType* mtOut) override {
    return mtIn->majortype == mtOut->majortype && mtIn->subtype == mtOut->subtype ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  // Offers one type, the one the input pin currently has, so the output's proposal follows what
  // was agreed upstream. Positions past 0 end the enumeration with a success code, not an error.
  HRESULT GetMediaType(int iPosition, CMediaType* pMediaType) override {
    if (iPosition < 0) return E_INVALIDARG;
    if (iPosition > 0) return VFW_S_NO_MORE_ITEMS;
    *pMediaType = InputPin()->CurrentMediaType();
    return S_OK;
  }
  // Sizes the output buffers from the allocator on the input side. A copy needs as much room as
  // its source, so cbBuffer is taken over unchanged.
  HRESULT DecideBufferSize(IMemAllocator* pAllocator, ALLOCATOR_PROPERTIES* pprop) override {
    IMemAllocator* upstream = InputPin()->Allocator();
    // Without an input allocator there is no size to derive the output from.
    if (upstream == nullptr) return E_UNEXPECTED;
    ALLOCATOR_PROPERTIES in{};
    HRESULT hr = upstream->GetProperties(&in);
    if (FAILED(hr)) return hr;
    ALLOCATOR_PROPERTIES want = *pprop;
    // At least one buffer is requested even if upstream reports none.
    want.cBuffers = std::max<LONG>(1, in.cBuffers);
    want.cbBuffer = in.cbBuffer;
    // An alignment of zero or less is replaced by 1, which means no particular alignment.
    if (want.cbAlign <= 0) want.cbAlign = 1;
    ALLOCATOR_PROPERTIES actual{};
    hr = pAllocator->SetProperties(&want, &actual);
    if (FAILED(hr)) return hr;
    // An allocator may succeed and still settle on other values, so the actual size is checked: 16
    // bytes granted for 32 wanted is a failure.
    return actual.cbBuffer >= want.cbBuffer ? S_OK : E_FAIL;
  }
  // Copies the valid bytes, not the whole buffer, and gives the output the same length. Flags and
  // times are not touched here.
  HRESULT Transform(IMediaSample* pIn, IMediaSample* pOut) override {
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    pIn->GetPointer(&src);
    pOut->GetPointer(&dst);
    const LONG n = pIn->GetActualDataLength();
    // The length must be checked before the copy, or a long input sample would write past the end
    // of the output buffer.
    if (n > pOut->GetSize()) return E_FAIL;
    if (n > 0) std::memcpy(dst, src, static_cast<size_t>(n));
    pOut->SetActualDataLength(n);
    AM_MEDIA_TYPE* attached = nullptr;
    // S_OK means the sample carries its own type, and the structure handed out belongs to the
    // caller, who must delete it. Samples without a type change skip the block.
    if (pIn->GetMediaType(&attached) == S_OK && attached != nullptr) {
      pOut->SetMediaType(attached);
      DeleteMediaType(attached);
    }
    return S_OK;
  }
};

CMediaType StreamType() { return MakeVideoType(MEDIASUBTYPE_YUY2, 8, 2, 16); }  // 32-byte frames

// Each frame gets its own byte pattern, so lost, repeated or swapped frames show up: frame 0
// begins 1, 6, 11 and frame 1 begins 38, 43, 48. The times are contiguous, each stop being the
// next start; with a base of 5000, frame 2 starts at 671666.
std::vector<TestFrame> MakeFrames(int count, REFERENCE_TIME base) {
  std::vector<TestFrame> frames;
  for (int i = 0; i < count; ++i) {
    TestFrame f;
    f.bytes.resize(32);
    for (size_t b = 0; b < f.bytes.size(); ++b) f.bytes[b] = static_cast<BYTE>(i * 37 + b * 5 + 1);
    f.start = base + i * kFrame;
    f.stop = f.start + kFrame;
    frames.push_back(std::move(f));
  }
  return frames;
}

// Owns one graph and three filters per test. The filters exist after SetUp but are outside the
// graph until Build, so a test can set frames or hold delivery first.
class GraphIntegrationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The count is taken before anything is created, so TearDown can demand exactly the same
    // number.
    m_baseline = ActiveObjectCount();
    ASSERT_EQ(CreateFilterGraph(graph.GetAddressOf()), S_OK);
    ASSERT_EQ(graph.As(&control), S_OK);
    ASSERT_EQ(graph.As(&events), S_OK);
    ASSERT_EQ(graph.As(&seeking), S_OK);
    source = ComPtr<CTestSource>(new CTestSource(StreamType()));
    transform = ComPtr<CPassThroughTransform>(new CPassThroughTransform());
    sink = ComPtr<CTestSink>(new CTestSink());
  }
  void TearDown() override {
    // The pointer is null when a test has already released the graph itself.
    if (control) {
      EXPECT_EQ(control->Stop(), S_OK);
    }
    // Every pointer the fixture holds has to go before the count is compared, or its object would
    // still be included. Pointers local to a test body are gone by now, because the body returns
    // before TearDown runs.
    seeking.Reset();
    events.Reset();
    control.Reset();
    graph.Reset();
    source.Reset();
    transform.Reset();
    sink.Reset();
    // Graph, filters, pins' allocators and pass-throughs: all gone.
    EXPECT_EQ(ActiveObjectCount(), m_baseline);
  }

  // Tests that loop over cases use this to call Build on the first pass only, since connections
  // survive a Stop.
  bool PeerOfSourceConnected() { return source->OutputPin()->IsConnected() != FALSE; }
  IPin* SourceOut() { return source->OutputPin(); }
  IPin* TransformIn() { return transform->GetPin(0); }
  IPin* TransformOut() { return transform->GetPin(1); }
  IPin* SinkIn() { return sink->InputPin(); }

  // All three filters are added before any connection is made, because the graph refuses pins of
  // filters it does not hold. A failed assertion here ends Build but not the calling test.
  void Build() {
    ASSERT_EQ(graph->AddFilter(source.Get(), u"Source"), S_OK);
    ASSERT_EQ(graph->AddFilter(transform.Get(), u"Transform"), S_OK);
    ASSERT_EQ(graph->AddFilter(sink.Get(), u"Sink"), S_OK);
    ASSERT_EQ(graph->Connect(SourceOut(), TransformIn()), S_OK);
    ASSERT_EQ(graph->Connect(TransformOut(), SinkIn()), S_OK);
  }

  // Runs the graph and waits for its completion event. The graph is still running on return, so a
  // caller that needs it stopped must call Stop. Run may answer with a success code other than
  // S_OK, hence SUCCEEDED.
  void RunToCompletion() {
    const HRESULT hr = control->Run();
    ASSERT_TRUE(SUCCEEDED(hr)) << std::hex << hr;
    LONG code = 0;
    ASSERT_EQ(events->WaitForCompletion(kGuardMs, &code), S_OK);
    EXPECT_EQ(code, EC_COMPLETE);
  }

  // Every frame from `first` on arrived unchanged, time stamps shifted by `shift`.
  void ExpectFramesArrived(const std::vector<TestFrame>& frames, size_t first, REFERENCE_TIME shift) {
    const std::vector<TestSinkSample> got = sink->Samples();
    // The counts must agree before the loop indexes frames[first + i]: ten frames with first at 4
    // leave six samples.
    ASSERT_EQ(got.size(), frames.size() - first);
    for (size_t i = 0; i < got.size(); ++i) {
      const TestFrame& want = frames[first + i];
      const TestSinkSample& s = got[i];
      SCOPED_TRACE(testing::Message() << "sample " << i);
      EXPECT_EQ(s.bytes, want.bytes);
      EXPECT_EQ(s.actualLength, static_cast<LONG>(want.bytes.size()));
      EXPECT_EQ(s.timeResult, S_OK);
      EXPECT_EQ(s.start, want.start - shift);
      EXPECT_EQ(s.stop, want.stop - shift);
      EXPECT_EQ(s.syncPoint, want.syncPoint);
      EXPECT_EQ(s.discontinuity, want.discontinuity);
      EXPECT_EQ(s.preroll, want.preroll);
      // This is fatal so that neither optional is dereferenced while empty.
      ASSERT_EQ(s.mediaType.has_value(), want.mediaType.has_value());
      if (want.mediaType) {
        EXPECT_TRUE(*s.mediaType == *want.mediaType);
      }
    }
  }

  ComPtr<IGraphBuilder> graph;
  ComPtr<IMediaControl> control;
  ComPtr<IMediaEventEx> events;
  ComPtr<IMediaSeeking> seeking;
  ComPtr<CTestSource> source;
  ComPtr<CPassThroughTransform> transform;
  ComPtr<CTestSink> sink;

 private:
  LONG m_baseline = 0;
};

TEST_F(GraphIntegrationTest, EverySampleArrivesUnchangedAcrossTwoRuns) {
  // Flags and the attached type are spread over different frames, so a value that leaks into a
  // neighbouring sample is noticed.
  std::vector<TestFrame> frames = MakeFrames(6, 5000);
  frames[0].discontinuity = true;
  frames[1].syncPoint = false;
  frames[2].preroll = true;
  // A 4 by 4 picture at 16 bits takes 32 bytes, the same as 8 by 2, so the buffers agreed at
  // connection still fit.
  frames[3].mediaType = MakeVideoType(MEDIASUBTYPE_YUY2, 4, 4, 16);  // same size, new shape
  frames[4].syncPoint = false;
  frames[4].discontinuity = true;
  source->SetFrames(frames);
  source->SetSegmentStart(5000);
  Build();

  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(testing::Message() << "run " << run);
    // Records add up across runs, so they are cleared to let each pass count only its own samples,
    // segments and completions.
    sink->ClearRecords();
    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    RunToCompletion();
    ExpectFramesArrived(frames, 0, 0);
    const std::vector<TestSinkSegment> segments = sink->Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start, 5000);
    EXPECT_EQ(segments[0].rate, 1.0);
    // The segment comes first and end of stream last.
    const std::vector<SinkEventKind> order = sink->Events();
    // Six samples plus one segment and one end of stream make eight events, which leaves no room
    // for a flush.
    ASSERT_EQ(order.size(), frames.size() + 2);
    EXPECT_EQ(order.front(), SinkEventKind::Segment);
    EXPECT_EQ(order.back(), SinkEventKind::EndOfStream);
    EXPECT_EQ(sink->EndOfStreamCount(), 1);
    EXPECT_EQ(sink->CompleteNotifications(), 1);
    // The source's thread records its run after the last call returned.
    ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
    EXPECT_EQ(source->DeliveredCount(), frames.size());
    EXPECT_TRUE(source->EndOfStreamSent());
    ASSERT_EQ(control->Stop(), S_OK);
    // Starting from -1 shows whether GetState really wrote the state.
    OAFilterState fs = -1;
    EXPECT_EQ(control->GetState(0, &fs), S_OK);
    EXPECT_EQ(fs, State_Stopped);
  }
  EXPECT_EQ(source->RunCount(), 2);
}

TEST_F(GraphIntegrationTest, ASeekFlushesAndAnnouncesTheNewSegment) {
  struct Case {
    SeekConvention convention;
    REFERENCE_TIME segmentStart;  // for a seek to frame 4
    REFERENCE_TIME shift;         // subtracted from the frames' times
  };
  // Frame 4 starts at 1333332. Restarting at zero puts that value in the segment and delivers the
  // frame at 0; absolute times leave the segment at 0 and deliver the frame at 1333332.
  const Case cases[] = {
      {SeekConvention::RestartAtZero, 4 * kFrame, 4 * kFrame},
      {SeekConvention::AbsoluteTimes, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.convention == SeekConvention::RestartAtZero ? "restart at zero" : "absolute times");
    std::vector<TestFrame> frames = MakeFrames(10, 0);
    source->SetFrames(frames);
    source->SetSeekConvention(c.convention);
    if (!PeerOfSourceConnected()) Build();

    ASSERT_TRUE(SUCCEEDED(control->Pause()));
    // The sink takes the whole stream while paused, so the first pass can finish before the seek.
    // Clearing its records afterwards makes the flush the first event in the list.
    ASSERT_TRUE(sink->WaitForEndOfStream(kGuardMs));
    sink->ClearRecords();

    LONGLONG position = 4 * kFrame;
    ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning),
              S_OK);
    ASSERT_TRUE(sink->WaitForEndOfStream(kGuardMs));
    const std::vector<SinkEventKind> order = sink->Events();
    // Fatal because the first three entries are read next. The flush has to begin and end before
    // the new segment is announced, otherwise old and new data could mix.
    ASSERT_GE(order.size(), 3u);
    EXPECT_EQ(order[0], SinkEventKind::BeginFlush);
    EXPECT_EQ(order[1], SinkEventKind::EndFlush);
    EXPECT_EQ(order[2], SinkEventKind::Segment);
    const std::vector<TestSinkSegment> segments = sink->Segments();
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].start, c.segmentStart);
    ExpectFramesArrived(frames, 4, c.shift);

    // The completion of the sought stream reaches the application once it runs.
    RunToCompletion();
    ASSERT_EQ(control->Stop(), S_OK);
    // The next case starts from the beginning again.
    LONGLONG zero = 0;
    // The position outlives Stop, so without this the next case would start at frame 4. The
    // records are cleared after the seek so that nothing it caused is carried over.
    ASSERT_EQ(seeking->SetPositions(&zero, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    sink->ClearRecords();
  }
}

TEST_F(GraphIntegrationTest, ASeekWhileRunningRestartsDeliveryAndCompletesAgain) {
  const std::vector<TestFrame> frames = MakeFrames(8, 0);
  source->SetFrames(frames);
  Build();
  // Completion does not stop the graph, so the seek below reaches a running one.
  RunToCompletion();
  sink->ClearRecords();
  LONGLONG position = 0;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  OAFilterState fs = -1;
  // The wait gives the graph time to settle after the flush; it must end up running again, not
  // paused.
  EXPECT_EQ(control->GetState(kGuardMs, &fs), S_OK);
  EXPECT_EQ(fs, State_Running);
  LONG code = 0;
  // RunToCompletion has already taken the first completion event, so this one has to come from the
  // restarted stream.
  ASSERT_EQ(events->WaitForCompletion(kGuardMs, &code), S_OK);
  EXPECT_EQ(code, EC_COMPLETE);
  EXPECT_EQ(sink->BeginFlushCount(), 1);
  ExpectFramesArrived(frames, 0, 0);
}

TEST_F(GraphIntegrationTest, ASinkThatRefusesASampleStopsDeliveryWithItsAnswer) {
  // S_FALSE is a success code, yet from Receive it also means that no more samples are wanted, so
  // it must stop the source just as the errors do.
  for (HRESULT answer : {S_FALSE, E_FAIL, VFW_E_WRONG_STATE}) {
    SCOPED_TRACE(testing::Message() << std::hex << answer);
    source->SetFrames(MakeFrames(6, 0));
    sink->ClearRecords();
    // The sink takes two samples and gives the answer on the third.
    sink->SetReceiveAnswer(answer, 2);
    if (!PeerOfSourceConnected()) Build();
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
    // The answer has travelled from the sink back through the transform and must reach the source
    // unaltered.
    EXPECT_EQ(source->LastDeliveryResult(), answer);
    EXPECT_EQ(source->DeliveredCount(), 2u);
    EXPECT_FALSE(source->EndOfStreamSent());
    EXPECT_EQ(sink->SampleCount(), 3u);  // two taken, the third refused
    EXPECT_EQ(sink->EndOfStreamCount(), 0);
    LONG code = 0;
    // No end of stream was sent, so no completion can be pending; a timeout of 0 asks without
    // waiting and gives E_ABORT.
    EXPECT_EQ(events->WaitForCompletion(0, &code), E_ABORT);
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

TEST_F(GraphIntegrationTest, GetStateIsIntermediateUntilTheRendererHasData) {
  source->SetFrames(MakeFrames(3, 0));
  // Delivery is held before the pause, so no sample can arrive early and complete the state
  // change.
  source->HoldDelivery();
  Build();
  EXPECT_EQ(control->Pause(), S_FALSE);  // the renderer completes its pause later
  OAFilterState fs = -1;
  EXPECT_EQ(control->GetState(0, &fs), VFW_S_STATE_INTERMEDIATE);
  EXPECT_EQ(fs, State_Paused);
  // A timeout that runs out gives the same intermediate answer as no wait at all, with the target
  // state still reported.
  EXPECT_EQ(control->GetState(20, &fs), VFW_S_STATE_INTERMEDIATE);
  source->ReleaseDelivery();
  EXPECT_EQ(control->GetState(kGuardMs, &fs), S_OK);
  EXPECT_EQ(fs, State_Paused);
  EXPECT_TRUE(sink->WaitForSamples(1, kGuardMs));
}

TEST_F(GraphIntegrationTest, SeekingOnTheTransformOutputReachesTheSourceUnchanged) {
  source->SetFrames(MakeFrames(10, 0));
  Build();
  ComPtr<IMediaSeeking> viaTransform;
  // One interface comes from the transform's output and one from the source itself. Changes are
  // made through the first and read back through the second.
  ASSERT_EQ(QueryInterfaceT(TransformOut(), &viaTransform), S_OK);
  ComPtr<IMediaSeeking> direct;
  ASSERT_EQ(QueryInterfaceT(SourceOut(), &direct), S_OK);

  DWORD a = 0, b = 0;
  ASSERT_EQ(viaTransform->GetCapabilities(&a), S_OK);
  ASSERT_EQ(direct->GetCapabilities(&b), S_OK);
  EXPECT_EQ(a, b);
  LONGLONG duration = 0;
  ASSERT_EQ(viaTransform->GetDuration(&duration), S_OK);
  // Ten frames of 333333 give 3333330.
  EXPECT_EQ(duration, 10 * kFrame);
  // The graph's seeking goes renderer -> transform -> source as well.
  LONGLONG graphDuration = 0;
  ASSERT_EQ(seeking->GetDuration(&graphDuration), S_OK);
  EXPECT_EQ(graphDuration, duration);

  // Switching the format through the transform switches the source.
  ASSERT_EQ(viaTransform->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(direct->IsUsingTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  ASSERT_EQ(viaTransform->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10);
  LONGLONG converted = 0;
  // The target comes before the source in the arguments: 3 frames become 999999 units of media
  // time.
  ASSERT_EQ(viaTransform->ConvertTimeFormat(&converted, &TIME_FORMAT_MEDIA_TIME, 3, &TIME_FORMAT_FRAME), S_OK);
  EXPECT_EQ(converted, 3 * kFrame);
  EXPECT_EQ(viaTransform->SetTimeFormat(&TIME_FORMAT_BYTE), E_INVALIDARG);
  // An unsupported format is a plain no, S_FALSE, while trying to set one above is an error.
  EXPECT_EQ(viaTransform->IsFormatSupported(&TIME_FORMAT_SAMPLE), S_FALSE);

  // Both values are frame numbers, because the time format is still TIME_FORMAT_FRAME.
  LONGLONG current = 7, stop = 9;
  ASSERT_EQ(viaTransform->SetPositions(&current, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            S_OK);
  LONGLONG gotCurrent = -1, gotStop = -1;
  ASSERT_EQ(direct->GetPositions(&gotCurrent, &gotStop), S_OK);
  EXPECT_EQ(gotCurrent, 7);
  EXPECT_EQ(gotStop, 9);
  ASSERT_EQ(viaTransform->GetStopPosition(&gotStop), S_OK);
  EXPECT_EQ(gotStop, 9);
  EXPECT_EQ(viaTransform->SetRate(0.0), E_INVALIDARG);
  ASSERT_EQ(viaTransform->SetRate(2.0), S_OK);
  double rate = 0;
  ASSERT_EQ(direct->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 2.0);
  EXPECT_EQ(viaTransform->GetCurrentPosition(nullptr), E_POINTER);

  // The positions take effect: frames 7 and 8 only, announced at frame 7.
  ASSERT_EQ(viaTransform->SetRate(1.0), S_OK);
  ASSERT_EQ(viaTransform->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  RunToCompletion();
  const std::vector<TestSinkSample> got = sink->Samples();
  // The stop position is exclusive, so 7 to 9 yields two samples. Their times restart at zero and
  // the segment carries the offset.
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].start, 0);
  EXPECT_EQ(got[1].start, kFrame);
  ASSERT_FALSE(sink->Segments().empty());
  EXPECT_EQ(sink->Segments().back().start, 7 * kFrame);
}

TEST_F(GraphIntegrationTest, BadUseGivesResultCodesNotCrashes) {
  source->SetFrames(MakeFrames(2, 0));
  Build();
  // The pins are passed in reverse, with the input where the output belongs.
  EXPECT_EQ(graph->ConnectDirect(SinkIn(), SourceOut(), nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_EQ(graph->Connect(SourceOut(), SinkIn()), VFW_E_ALREADY_CONNECTED);
  // The run leaves the graph running, which the two refusals below depend on.
  RunToCompletion();
  // Connected filters refuse to leave a running graph.
  EXPECT_EQ(graph->RemoveFilter(transform.Get()), VFW_E_NOT_STOPPED);
  EXPECT_EQ(graph->Disconnect(TransformIn()), VFW_E_NOT_STOPPED);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(graph->RemoveFilter(transform.Get()), S_OK);
  // The filter has left the graph, so a second removal has nothing to act on.
  EXPECT_EQ(graph->RemoveFilter(transform.Get()), E_FAIL);
  // Removing the transform breaks both of its connections, so source and sink are free to be
  // joined directly further down.
  EXPECT_FALSE(source->OutputPin()->IsConnected());
  EXPECT_FALSE(sink->InputPin()->IsConnected());
  ComPtr<IBaseFilter> found;
  EXPECT_EQ(graph->FindFilterByName(u"Transform", found.GetAddressOf()), VFW_E_NOT_FOUND);
  // A pin outside the graph cannot be connected through it.
  EXPECT_EQ(graph->ConnectDirect(SourceOut(), TransformIn(), nullptr), VFW_E_NOT_IN_GRAPH);

  // A sink that takes only RGB24 cannot be connected to a YUY2 source.
  sink->SetAcceptedTypes({MakeVideoType(MEDIASUBTYPE_RGB24, 8, 2, 24)});
  EXPECT_EQ(graph->Connect(SourceOut(), SinkIn()), VFW_E_CANNOT_CONNECT);
  // An empty list lifts the restriction, and the same two pins then connect.
  sink->SetAcceptedTypes({});
  EXPECT_EQ(graph->Connect(SourceOut(), SinkIn()), S_OK);
  // The sink still holds the samples of the earlier run, which would be added to the two expected
  // here.
  sink->ClearRecords();
  RunToCompletion();
  EXPECT_EQ(sink->SampleCount(), 2u);
}

TEST_F(GraphIntegrationTest, ReconnectKeepsTheGraphWorking) {
  const std::vector<TestFrame> frames = MakeFrames(4, 0);
  source->SetFrames(frames);
  Build();
  // Remakes the link between transform and sink with whatever type the pins agree on.
  EXPECT_EQ(graph->Reconnect(TransformOut()), S_OK);
  ComPtr<IGraphConfig> config;
  ASSERT_EQ(graph.As(&config), S_OK);
  const CMediaType type = StreamType();
  // Names only the output pin, so its current peer is the other end, and fixes the type. The
  // direct flag keeps other filters from being put in between.
  EXPECT_EQ(config->Reconnect(SourceOut(), nullptr, &type, nullptr, nullptr, AM_GRAPH_CONFIG_RECONNECT_DIRECTCONNECT),
            S_OK);
  // Remaking the upstream link must not cost the transform its downstream one.
  EXPECT_TRUE(transform->InputPin()->IsConnected());
  EXPECT_TRUE(transform->OutputPin()->IsConnected());
  RunToCompletion();
  ExpectFramesArrived(frames, 0, 0);
}

TEST_F(GraphIntegrationTest, ReleasingTheGraphReleasesEveryFilter) {
  source->SetFrames(MakeFrames(3, 0));
  Build();
  RunToCompletion();
  ComPtr<IMediaSeeking> sinkSeeking;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(sink.Get()), &sinkSeeking), S_OK);
  // The extra reference is dropped before counting, so the drop measured below comes from the
  // graph alone.
  sinkSeeking.Reset();
  const LONG withGraph = ActiveObjectCount();
  // Released while running: the graph stops and disconnects on its way out.
  seeking.Reset();
  events.Reset();
  control.Reset();
  // All four pointers refer to the same graph, so it goes away only with the last of them.
  graph.Reset();
  EXPECT_LT(ActiveObjectCount(), withGraph);
  // The fixture still holds the filters, so their state can be examined after the graph is gone.
  EXPECT_FALSE(source->OutputPin()->IsConnected());
  EXPECT_TRUE(source->IsStopped());
  EXPECT_TRUE(sink->IsStopped());
  // The sink must forget the graph when it leaves, or it would keep a pointer to a destroyed
  // object.
  EXPECT_EQ(sink->GetFilterGraph(), nullptr);
}

}  // namespace
