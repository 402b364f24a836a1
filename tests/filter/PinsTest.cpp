// The filter's two pins in real graphs: the streaming checks and their order, end of
// stream and flushing, pin ids, the seeking interfaces and quality messages.
#include <atomic>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "platform/com/TaskMemory.h"

namespace filtertest {
namespace {

// Puts the filter's input and output pins into graphs between a test source and a test sink, and
// checks what each pin answers and what it lets through to the filter. Tests feed one prepared
// frame by hand, while a counting subclass of the filter shows which calls got past the input pin.
// The graph is often left half connected or stopped on purpose, since the answers depend on
// connection, flushing, state and a recorded error, asked in that order. Seeking queries and
// quality messages are checked on the output pin, whose answers come from upstream.
CMediaType SmallYuy2() { return MakeVideoType(MEDIASUBTYPE_YUY2, 16, 4, 16); }

// Counts what reaches the filter from its input pin.
class CCountingFilter : public CDeinterlaceFilter {
 public:
  CCountingFilter(IUnknown* outer, HRESULT* phr) : CDeinterlaceFilter(outer, phr) {}
  // Counted before the base class runs, so a sample the base class refuses counts too. A count of
  // zero therefore means the pin turned the sample away by itself.
  HRESULT Receive(IMediaSample* pSample) override {
    ++receives;
    return CDeinterlaceFilter::Receive(pSample);
  }
  HRESULT EndOfStream() override {
    ++endOfStreams;
    return CDeinterlaceFilter::EndOfStream();
  }
  // Atomic, so a delivery thread may count while the test thread reads.
  std::atomic<int> receives{0};
  std::atomic<int> endOfStreams{0};
};

// Records the quality messages passed to it.
class CQualityRecorder final : public IQualityControl {
 public:
  // Hands itself out without adding a reference, because the counts below are constants.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = (riid == IID_IUnknown || riid == IID_IQualityControl) ? this : nullptr;
    return *ppv ? S_OK : E_NOINTERFACE;
  }
  // Fixed counts: the object lives on a test's stack, so Release must not delete it.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT Notify(IBaseFilter* pSelf, Quality q) override {
    sender = pSelf;
    received.push_back(q);
    return answer;
  }
  HRESULT SetSink(IQualityControl*) override { return E_NOTIMPL; }

  // What Notify returns. The test changes it to see that the answer travels back to the caller.
  HRESULT answer = S_OK;
  IBaseFilter* sender = nullptr;
  std::vector<Quality> received;
};

class PinsTest : public FilterGraphTest {
 protected:
  // This second reference to the filter goes first, so that it does not keep the filter alive
  // through the base class's teardown.
  void TearDown() override {
    counting.Reset();
    FilterGraphTest::TearDown();
  }
  // The graph and the counting pointer share one filter object: the graph takes it as the base
  // type, and the member keeps the counters within reach.
  void BuildCounting() {
    counting = NewFilter<CCountingFilter>();
    Build(SmallYuy2(), ComPtr<CDeinterlaceFilter>(counting.Get()));
  }
  std::vector<BYTE> m_frame = CombedFrameBytes(LayoutOf(SmallYuy2()), 1);
  ComPtr<CCountingFilter> counting;
};

TEST_F(PinsTest, TheStreamingChecksComeInTheirOrder) {
  counting = NewFilter<CCountingFilter>();
  AddFilters(SmallYuy2(), ComPtr<CDeinterlaceFilter>(counting.Get()));
  // Only the input is connected at first. The graph is stopped as well, so the not-connected
  // answers below show that the connection is asked about before the state.
  ASSERT_EQ(ConnectInput(), S_OK);
  ComPtr<CMediaSample> sample = MakeSample(m_frame);

  // Output unconnected: nothing else is looked at, and the filter is not called.
  EXPECT_EQ(FilterIn()->CheckStreaming(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(Feed(sample.Get()), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(FilterIn()->EndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(FilterIn()->BeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_FALSE(FilterIn()->IsFlushing()) << "a refused flush marks nothing";
  // None of the refused calls above got as far as the filter.
  EXPECT_EQ(counting->receives, 0);
  EXPECT_EQ(counting->endOfStreams, 0);

  ASSERT_EQ(ConnectOutput(), S_OK);
  // Stopped: refused as such, unless flushing, which is asked first.
  EXPECT_EQ(FilterIn()->CheckStreaming(), VFW_E_WRONG_STATE);
  EXPECT_EQ(Feed(sample.Get()), VFW_E_WRONG_STATE);
  ASSERT_EQ(FilterIn()->BeginFlush(), S_OK);
  EXPECT_TRUE(FilterIn()->IsFlushing());
  // Still stopped, yet the answer is S_FALSE and not VFW_E_WRONG_STATE: the flush is looked at
  // before the state.
  EXPECT_EQ(FilterIn()->CheckStreaming(), S_FALSE);
  ASSERT_EQ(FilterIn()->EndFlush(), S_OK);
  EXPECT_FALSE(FilterIn()->IsFlushing());

  // Running: a sample in a format the pin refuses records a run-time error.
  RunHeld();
  EXPECT_EQ(FilterIn()->CheckStreaming(), S_OK);
  // The same 16 by 4 picture with another subtype and bit depth, so the refusal is about the
  // format and not the size.
  CMediaType foreign = MakeVideoType(MEDIASUBTYPE_RGB32, 16, 4, 32);
  sample->SetMediaType(&foreign);
  // The caller and the graph get different codes: the feeder sees VFW_E_INVALIDMEDIATYPE, the
  // abort event carries VFW_E_TYPE_NOT_ACCEPTED.
  EXPECT_EQ(Feed(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  const std::vector<GraphEvent> got = DrainEvents();
  ASSERT_EQ(CountEvents(got, EC_ERRORABORT), 1);
  // Other events may be in the queue, so the abort is looked up by its code and not by its place.
  for (const GraphEvent& e : got) {
    if (e.code == EC_ERRORABORT) {
      EXPECT_EQ(static_cast<HRESULT>(e.param1), VFW_E_TYPE_NOT_ACCEPTED);
    }
  }
  // With the foreign type taken off, the sample itself is acceptable again. The next refusals can
  // then come only from the recorded error.
  sample->SetMediaType(nullptr);
  EXPECT_EQ(FilterIn()->CheckStreaming(), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(Feed(sample.Get()), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(counting->receives, 0);
  // A flush clears it.
  ASSERT_EQ(FilterIn()->BeginFlush(), S_OK);
  ASSERT_EQ(FilterIn()->EndFlush(), S_OK);
  EXPECT_EQ(FilterIn()->CheckStreaming(), S_OK);
  EXPECT_EQ(Feed(sample.Get()), S_OK);
  // The first sample to reach the filter in this test is the one fed after the flush.
  EXPECT_EQ(counting->receives, 1);
}

TEST_F(PinsTest, EndOfStreamWhileFlushingReachesTheFilterButSamplesDoNot) {
  BuildCounting();
  RunHeld();
  ASSERT_EQ(FilterIn()->BeginFlush(), S_OK);
  ComPtr<CMediaSample> sample = MakeSample(m_frame);
  // The pin drops the sample with S_FALSE, which is a success code, so callers must not read it as
  // delivered.
  EXPECT_EQ(Feed(sample.Get()), S_FALSE);
  EXPECT_EQ(counting->receives, 0);
  // Downstream is flushing too, so it drops the end of stream; what matters is that the
  // filter was asked, with the pin lock free.
  FilterIn()->EndOfStream();
  EXPECT_EQ(counting->endOfStreams, 1);
  EXPECT_EQ(sink->BeginFlushCount(), 1);
  ASSERT_EQ(FilterIn()->EndFlush(), S_OK);
  EXPECT_EQ(sink->EndFlushCount(), 1);
  EXPECT_EQ(FilterIn()->EndOfStream(), S_OK);
  EXPECT_EQ(counting->endOfStreams, 2);
  // The filter was asked twice but the sink holds one end of stream, the one sent after the flush
  // ended.
  EXPECT_EQ(sink->EndOfStreamCount(), 1);
}

TEST_F(PinsTest, PinIdsAndNames) {
  filter = NewFilter();
  // The input pin's id and name differ, so a lookup or an answer that mixes the two up fails on
  // the first row.
  const struct {
    IPin* pin;
    const char16_t* id;
    const char16_t* name;
    PIN_DIRECTION direction;
  } cases[] = {
      {filter->GetPin(0), u"In", u"XForm In", PINDIR_INPUT},
      {filter->GetPin(1), u"XForm Out", u"XForm Out", PINDIR_OUTPUT},
  };
  for (const auto& c : cases) {
    LPWSTR id = nullptr;
    ASSERT_EQ(c.pin->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), c.id);
    // QueryId allocates the string with the COM task allocator, and the caller has to free it.
    CoTaskMemFree(id);
    PIN_INFO info{};
    ASSERT_EQ(c.pin->QueryPinInfo(&info), S_OK);
    EXPECT_EQ(std::u16string(info.achName), c.name);
    EXPECT_EQ(info.dir, c.direction);
    EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(filter.Get()));
    // QueryPinInfo hands out the filter with a reference added. Without this release the filter
    // would outlive the test.
    info.pFilter->Release();
    // Found again by its id.
    IPin* found = nullptr;
    ASSERT_EQ(filter->FindPin(c.id, &found), S_OK);
    EXPECT_EQ(found, c.pin);
    found->Release();
  }
}

TEST_F(PinsTest, SeekingQueriesShareOnePassThroughAndPositionComesFromIt) {
  AddFilters(SmallYuy2());
  ASSERT_EQ(ConnectInput(), S_OK);
  EXPECT_EQ(FilterOut()->SeekingPassThrough(), nullptr) << "made on the first query only";

  ComPtr<IMediaSeeking> a, b;
  // This first query creates the pass-through; the ones after it must find the same object.
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &a), S_OK);
  IUnknown* passThrough = FilterOut()->SeekingPassThrough();
  ASSERT_NE(passThrough, nullptr);
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &b), S_OK);
  EXPECT_EQ(a.Get(), b.Get());
  EXPECT_EQ(a.Get(), static_cast<IMediaSeeking*>(FilterOut())) << "the pin's own interface";
  EXPECT_EQ(FilterOut()->SeekingPassThrough(), passThrough) << "one pass-through for both queries";

  ComPtr<IMediaPosition> p1, p2;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &p1), S_OK);
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &p2), S_OK);
  EXPECT_EQ(p1.Get(), p2.Get());
  EXPECT_NE(static_cast<void*>(p1.Get()), static_cast<void*>(a.Get()));
  ComPtr<IMediaPosition> direct;
  // Asked of the pass-through itself, to have something to compare the pin's answer with.
  ASSERT_EQ(passThrough->QueryInterface(IID_IMediaPosition, reinterpret_cast<void**>(direct.GetAddressOf())), S_OK);
  EXPECT_EQ(p1.Get(), direct.Get()) << "the pass-through's interface, not the pin's";
  EXPECT_EQ(FilterOut()->SeekingPassThrough(), passThrough);
  // Position in seconds reaches the source: its 10 frames of 1/30 s.
  source->SetFrames(CombedFrames(SmallYuy2(), 10, 0, kFrame));
  REFTIME length = 0;
  ASSERT_EQ(p1->get_Duration(&length), S_OK);
  // Dividing by 1e7 turns 100 ns units into seconds, which makes about a third of a second for the
  // 10 frames.
  EXPECT_NEAR(length, 10 * kFrame / 1e7, 1e-9);

  // Starts as a non-null value, so the test can tell that a failed query clears the pointer.
  void* none = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(static_cast<IPin*>(FilterOut())->QueryInterface(IID_IAMVideoCompression, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(static_cast<IPin*>(FilterOut())->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);
  // The pin's other interfaces are still there.
  ComPtr<IPinFlowControl> flow;
  EXPECT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &flow), S_OK);
}

TEST_F(PinsTest, QualityMessagesFromDownstreamGoUpstream) {
  Build(SmallYuy2());
  CQualityRecorder upstream;
  ASSERT_EQ(FilterIn()->SetSink(&upstream), S_OK);
  ComPtr<IQualityControl> quality;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(FilterOut()), &quality), S_OK);
  // A success and a failure, so a pin that always answers S_OK would be caught.
  for (HRESULT answer : {S_OK, E_FAIL}) {
    upstream.answer = answer;
    // Each field has its own value, so swapped or dropped fields would show.
    const Quality q{Flood, 800, 1234, 5678};
    EXPECT_EQ(quality->Notify(static_cast<IBaseFilter*>(sink.Get()), q), answer) << "the upstream answer";
    ASSERT_FALSE(upstream.received.empty());
    EXPECT_EQ(upstream.received.back().Type, Flood);
    EXPECT_EQ(upstream.received.back().Proportion, 800);
    EXPECT_EQ(upstream.received.back().Late, 1234);
    EXPECT_EQ(upstream.received.back().TimeStamp, 5678);
    // Notify was called with the sink as sender, but upstream sees the filter: it puts itself in
    // the sender's place when passing the message on.
    EXPECT_EQ(upstream.sender, static_cast<IBaseFilter*>(filter.Get()));
  }
  EXPECT_EQ(upstream.received.size(), 2u);
  // The recorder is about to go out of scope and its reference counts keep nothing alive, so the
  // pin has to let go of it here.
  FilterIn()->SetSink(nullptr);
}

}  // namespace
}  // namespace filtertest
