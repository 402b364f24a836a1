// Streaming start and stop and the state changes: the region-of-interest clip, the
// detector hold, the field time shift, the streaming buffers, the frame counter, and a
// stopped filter's refusal of samples.
#include <vector>

#include "FilterTestSupport.h"

namespace filtertest {
namespace {

// Checks what starting, stopping and graph membership do to the filter's own state. Some tests
// call StartStreaming and StopStreaming on the filter directly, with only its input connected or
// nothing at all; others run a whole graph. Each then reads back settings, hold and shift values,
// buffers or the frame counter, which start fills in and stop partly resets. Tests that look at
// state while running hold the source's delivery back, so no frame changes it first.
CMediaType Yuy2(int32_t width, int32_t height, int64_t avgTimePerFrame = 333667) {
  VideoTypeSpec spec;
  spec.width = width;
  spec.height = height;
  spec.avgTimePerFrame = avgTimePerFrame;
  return MakeVideoType(spec);
}

using StateTest = FilterGraphTest;

// A filter graph that offers nothing but IFilterGraph.
class NoConfigGraph final : public IFilterGraph {
 public:
  // No reference is added, in keeping with the constant counts below; the object lives on a test's
  // stack. Whatever is not IFilterGraph is refused, and the last test relies on that.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = (riid == IID_IUnknown || riid == IID_IFilterGraph) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  // Joining is refused before the graph has to do any work, so the graph's methods can stay
  // unimplemented.
  HRESULT AddFilter(IBaseFilter*, LPCWSTR) override { return E_NOTIMPL; }
  HRESULT RemoveFilter(IBaseFilter*) override { return E_NOTIMPL; }
  HRESULT EnumFilters(IEnumFilters**) override { return E_NOTIMPL; }
  HRESULT FindFilterByName(LPCWSTR, IBaseFilter**) override { return E_NOTIMPL; }
  HRESULT ConnectDirect(IPin*, IPin*, const AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  HRESULT Reconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT Disconnect(IPin*) override { return E_NOTIMPL; }
  HRESULT SetDefaultSyncSource() override { return E_NOTIMPL; }
};

TEST_F(StateTest, StreamingStartClipsTheRegionOfInterestToTheFrame) {
  const struct {
    const char* name;
    int32_t left, right, top, bottom;
    // Left and top stop at the last pixel, 719 and 479, while right and bottom stop at the frame
    // size, 720 and 480. So a region wholly outside, such as left 900 and right 800, still ends up
    // one pixel wide.
    int32_t wantLeft, wantRight, wantTop, wantBottom;
  } cases[] = {
      {"beyond both edges", 900, 800, 600, 500, 719, 720, 479, 480},
      {"right edge beyond", 10, 800, 5, 481, 10, 720, 5, 480},
      {"inside", 16, 704, 8, 472, 16, 704, 8, 472},
      {"at the edges", 719, 720, 479, 480, 719, 720, 479, 480},
  };
  AddFilters(Yuy2(720, 480));
  ASSERT_EQ(ConnectInput(), S_OK);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChangeSettings([&](DeinterlaceSettings& s) {
      s.ROILeft = c.left, s.ROIRight = c.right, s.ROITop = c.top, s.ROIBottom = c.bottom;
    });
    // Called on the filter directly: the clip needs the frame size from the input connection, not
    // a running graph.
    ASSERT_EQ(filter->StartStreaming(), S_OK);
    // Read back from the filter, because the clipped values replace those set before.
    const DeinterlaceSettings s = Settings();
    EXPECT_EQ(s.ROILeft, c.wantLeft);
    EXPECT_EQ(s.ROIRight, c.wantRight);
    EXPECT_EQ(s.ROITop, c.wantTop);
    EXPECT_EQ(s.ROIBottom, c.wantBottom);
    // Ends this row's streaming before the next row changes the settings and starts again.
    ASSERT_EQ(filter->StopStreaming(), S_OK);
  }
}

TEST_F(StateTest, TheHoldAndTheFieldShiftFollowTheOutputFrameTime) {
  // Output unconnected: the defaults.
  AddFilters(Yuy2(64, 16, 333667));
  ASSERT_EQ(ConnectInput(), S_OK);
  ASSERT_EQ(filter->StartStreaming(), S_OK);
  // The default of 150 does not follow the input's frame time, which would give 5 * 29 = 145.
  EXPECT_EQ(filter->AutoHoldFrames(), 150);
  EXPECT_EQ(filter->AutoHoldCounter(), 0);
  EXPECT_EQ(filter->FieldTimeShift(), 0);
  EXPECT_TRUE(filter->HasProtectedAreaBackup());
  ASSERT_EQ(filter->StopStreaming(), S_OK);
  EXPECT_FALSE(filter->HasProtectedAreaBackup());

  // Connected: five seconds of output frames, and the output frame time as the shift.
  const struct {
    int32_t doubleRate;
    int32_t hold;
    REFERENCE_TIME shift;
  } cases[] = {{0, 5 * (10000000 / 333667), 333667}, {1, 5 * (10000000 / 166833), 166833}};
  // Integer division comes first: 10000000 / 333667 is 29, so the hold is 145 frames. At double
  // rate the frame time is halved to 166833, which gives 59 a second and a hold of 295.
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "DoubleFrameRate " << c.doubleRate);
    // Set while the output is unconnected, so the connection that follows is made with the new
    // rate.
    ChangeSettings([&](DeinterlaceSettings& s) { s.DoubleFrameRate = c.doubleRate; });
    ASSERT_EQ(ConnectOutput(), S_OK);
    RunHeld();
    EXPECT_EQ(filter->AutoHoldFrames(), c.hold);
    EXPECT_EQ(filter->FieldTimeShift(), c.shift);
    EXPECT_TRUE(filter->HasProtectedAreaBackup());
    ASSERT_EQ(control->Stop(), S_OK);
    EXPECT_FALSE(filter->HasProtectedAreaBackup()) << "streaming buffers exist only while streaming";
    // Each call disconnects one pin, so both ends are undone before the next row connects them
    // anew.
    EXPECT_EQ(graph->Disconnect(FilterOut()), S_OK);
    EXPECT_EQ(graph->Disconnect(sink->InputPin()), S_OK);
  }
}

TEST_F(StateTest, StreamingStartWithoutAnInputHeaderAborts) {
  filter = NewFilter();
  ASSERT_EQ(graph->AddFilter(filter.Get(), u"Deinterlace"), S_OK);
  // The filter is in the graph, so it can report the abort, but its input has never been connected
  // and there is no format to start from.
  EXPECT_EQ(filter->StartStreaming(), E_UNEXPECTED);
  const std::vector<GraphEvent> got = DrainEvents();
  ASSERT_EQ(CountEvents(got, EC_ERRORABORT), 1);
  // The abort is also expected to be the first event in the queue.
  EXPECT_EQ(static_cast<HRESULT>(got[0].param1), E_UNEXPECTED);
  // A start that fails leaves no streaming buffers behind.
  EXPECT_FALSE(filter->HasProtectedAreaBackup());
}

TEST_F(StateTest, StopResetsTheFrameCounterButKeepsTheCount) {
  const CMediaType type = Yuy2(16, 4);
  Build(type);
  // Five frames that begin at frame time 40, so the numbers seen below cannot come from counting
  // up from zero.
  source->SetFrames(CombedFrames(type, 5, 40 * kFrame));
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);
  LONGLONG position = 40 * kFrame;
  ASSERT_EQ(seeking->SetPositions(&position, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
  RunToStreamEnd();
  const FrameCounter running = FilterOut()->Counter();
  // The last of the five frames starts at 44 frame times.
  EXPECT_EQ(running.m_lCurrentFrame, PlainFrameNumber(44 * kFrame));
  EXPECT_TRUE(running.m_bPositionSet);
  EXPECT_EQ(running.m_lFrameCount, 5u);

  ASSERT_EQ(control->Stop(), S_OK);
  const FrameCounter stopped = FilterOut()->Counter();
  EXPECT_EQ(stopped.m_lCurrentFrame, 0);
  EXPECT_EQ(stopped.m_lSeekFrame, 0);
  EXPECT_FALSE(stopped.m_bPositionSet);
  // The length belongs to the stream and not to one run, so stopping keeps it while position and
  // numbering are cleared.
  EXPECT_EQ(stopped.m_lFrameCount, 5u);
}

TEST_F(StateTest, RunningAfterASeekToTheStartDropsThePosition) {
  const CMediaType type = Yuy2(16, 4);
  Build(type);
  source->SetFrames(CombedFrames(type, 3));
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &seeking), S_OK);
  for (LONGLONG frame : {LONGLONG{0}, LONGLONG{1}, LONGLONG{2}}) {
    SCOPED_TRACE(frame);
    // Frame format for the seek alone, so the position recorded is exactly the frame in the loop.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
    ASSERT_EQ(seeking->SetPositions(&frame, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_NoPositioning), S_OK);
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_TRUE(FilterOut()->Counter().m_bPositionSet);
    source->HoldDelivery();  // nothing numbered before the run
    ASSERT_TRUE(SUCCEEDED(control->Run()));
    // Frames 0 and 1 both count as the start, and running drops a position set there. From frame 2
    // on it is kept.
    EXPECT_EQ(FilterOut()->Counter().m_bPositionSet, frame > 1);
    // Delivery is let go only after the flag has been read.
    source->ReleaseDelivery();
    ASSERT_EQ(control->Stop(), S_OK);
  }
}

TEST_F(StateTest, AStoppedFilterRefusesSamples) {
  const CMediaType type = Yuy2(16, 4);
  Build(type);
  std::vector<BYTE> bytes = CombedFrameBytes(LayoutOf(type), 1);
  ComPtr<CMediaSample> sample = MakeSample(bytes);
  // Refused before the first run as well as after the stop below: the state counts, not whether
  // the filter has ever run.
  EXPECT_EQ(Feed(sample.Get()), VFW_E_WRONG_STATE);
  RunHeld();
  EXPECT_EQ(Feed(sample.Get()), S_OK);
  ASSERT_EQ(control->Stop(), S_OK);
  EXPECT_EQ(Feed(sample.Get()), VFW_E_WRONG_STATE);
  // Of the three samples fed, only the one sent while running got through to the sink.
  EXPECT_EQ(sink->SampleCount(), 1u);
  EXPECT_EQ(FilterOut()->Counter().m_lCurrentFrame, 0) << "a refused sample is not numbered";
}

TEST_F(StateTest, LeavingTheGraphTakesTheConfigurationFromTheOutputPin) {
  const CMediaType type = Yuy2(16, 4);
  Build(type);
  EXPECT_NE(FilterOut()->GraphConfig(), nullptr);
  ASSERT_EQ(graph->Disconnect(FilterIn()), S_OK);
  ASSERT_EQ(graph->Disconnect(source->OutputPin()), S_OK);
  // The test's own reference keeps the filter and its pins alive after removal, so they can still
  // be asked below.
  ASSERT_EQ(graph->RemoveFilter(filter.Get()), S_OK);
  EXPECT_EQ(FilterOut()->GraphConfig(), nullptr);
  EXPECT_EQ(filter->GetFilterGraph(), nullptr);

  // A graph that cannot reconfigure is not joined.
  NoConfigGraph plain;
  // The filter asks the graph for its configuration interface while joining. This graph has none,
  // so the join fails with that error and both pointers stay null.
  EXPECT_EQ(filter->JoinFilterGraph(&plain, u"Deinterlace"), E_NOINTERFACE);
  EXPECT_EQ(filter->GetFilterGraph(), nullptr);
  EXPECT_EQ(FilterOut()->GraphConfig(), nullptr);
}

}  // namespace
}  // namespace filtertest
