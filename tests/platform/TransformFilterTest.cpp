/*
 * Drives a video transform filter between a test source and a test sink and checks what arrives
 * downstream. A sample starts at the source's output pin `out`, enters the transform through
 * `xin`, is copied by the transform, leaves through `xout` and is recorded by the sink pin `in`.
 * Tests steer the copying transform through its result fields, then read the recording pin, the
 * graph's event list and the start and stop counters. The input must be connected before the
 * output, and the filters are paused from the sink back to the source before samples are sent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <optional>

#include "MediaTestFilters.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/VideoTransformFilter.h"

namespace {

using mediatest::CRecordingGraph;
using mediatest::CTestFilter;
using mediatest::CTestInputPin;
using mediatest::CTestOutputPin;
using mediatest::VideoType;

constexpr CLSID CLSID_CopyTransform = {0x3B0E51A8, 0x7C1D, 0x4F62, {0x9E, 0x05, 0x61, 0x2A, 0xD8, 0x43, 0x10, 0x9D}};

// Copies the input bytes; the result of Transform is chosen by the test.
class CCopyTransform : public CVideoTransformFilter {
 public:
  CCopyTransform() : CVideoTransformFilter("copy transform", nullptr, CLSID_CopyTransform) {}
  DECLARE_IUNKNOWN

  HRESULT CheckInputType(const CMediaType* mt) override {
    // The subtype alone decides, so YUY2 passes whatever its dimensions and RGB24 is refused; the
    // refusal tests depend on that.
    return mt->subtype == MEDIASUBTYPE_YUY2 ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT CheckTransform(const CMediaType* in, const CMediaType* out) override {
    // The whole types have to match, since a plain byte copy cannot turn one format into another.
    return *in == *out ? S_OK : VFW_E_TYPE_NOT_ACCEPTED;
  }
  HRESULT DecideBufferSize(IMemAllocator* alloc, ALLOCATOR_PROPERTIES* props) override {
    // Starting from the proposed values keeps the alignment and prefix that were asked for; the
    // count and size are then overridden.
    ALLOCATOR_PROPERTIES want = *props;
    want.cBuffers = 2;
    want.cbBuffer = 64;
    ALLOCATOR_PROPERTIES actual{};
    return alloc->SetProperties(&want, &actual);
  }
  HRESULT GetMediaType(int i, CMediaType* mt) override {
    // Offers a single output type, the input's current one, because CheckTransform accepts nothing
    // else: index 0 yields it, 1 ends the enumeration and -1 is an invalid argument.
    if (i < 0) return E_INVALIDARG;
    if (i > 0) return VFW_S_NO_MORE_ITEMS;
    *mt = m_pInput->CurrentMediaType();
    return S_OK;
  }
  HRESULT Transform(IMediaSample* in, IMediaSample* out) override {
    // Returns before the copy, so the output buffer stays untouched. S_FALSE makes the filter skip
    // the frame, while a failure code travels back upstream.
    if (transformResult != S_OK) return transformResult;
    BYTE* src = nullptr;
    BYTE* dst = nullptr;
    in->GetPointer(&src);
    out->GetPointer(&dst);
    const LONG n = in->GetActualDataLength();
    // Must come before the copy: a payload longer than the output buffer fails instead of writing
    // past its end.
    if (n > out->GetSize()) return E_FAIL;
    std::memcpy(dst, src, static_cast<size_t>(n));
    // The recording pin takes the payload size from this length, so it has to be the input's
    // length and not the buffer's capacity.
    return out->SetActualDataLength(n);
  }
  HRESULT StartStreaming() override {
    // Counted before the base runs, so the counter tells whether the filter asked for streaming at
    // all: 1 after a connected pause, 0 after a pause without connections.
    ++starts;
    return CVideoTransformFilter::StartStreaming();
  }
  HRESULT StopStreaming() override {
    ++stops;
    return CVideoTransformFilter::StopStreaming();
  }
  HRESULT AlterQuality(Quality q) override {
    // An engaged value replaces the base's answer even when it is S_OK; an empty one lets the base
    // decide.
    return alterResult ? *alterResult : CVideoTransformFilter::AlterQuality(q);
  }
  // Lets the seeking test see that an interface obtained from the output pin is counted on the
  // filter.
  LONG RefCount() const { return m_cRef.load(); }

  HRESULT transformResult = S_OK;
  // Optional rather than a plain HRESULT, because S_OK is itself an answer that a test wants to
  // force.
  std::optional<HRESULT> alterResult;
  int starts = 0;
  int stops = 0;
};

// A sink pin that records what reaches it, request flags included.
class CRecordingSinkPin : public CTestInputPin {
 public:
  using CTestInputPin::CTestInputPin;
  HRESULT Receive(IMediaSample* sample) override {
    HRESULT hr = CTestInputPin::Receive(sample);
    // A sample that the base does not accept with S_OK leaves the earlier recording as it was.
    if (hr == S_OK) {
      lastSample = sample;
      GetSampleRequestFlags(sample, &requestFlags);
      BYTE* p = nullptr;
      sample->GetPointer(&p);
      // The bytes are copied during the call, because the buffer may be reused once the sample
      // goes back to its allocator.
      lastBytes.assign(p, p + sample->GetActualDataLength());
    }
    return hr;
  }
  IMediaSample* lastSample = nullptr;  // identity only
  // All bits set means that nothing was recorded yet, which differs from the 0 of a sample
  // requested without flags.
  DWORD requestFlags = 0xFFFFFFFF;
  std::vector<BYTE> lastBytes;
};

// An allocator that attaches a media type to the next buffer it hands out, as a
// renderer does when it changes its format.
class CTypeChangingAllocator : public CMemAllocator {
 public:
  CTypeChangingAllocator() : CMemAllocator("type-changing allocator", nullptr, nullptr) {}
  HRESULT GetBuffer(IMediaSample** pp, REFERENCE_TIME* start, REFERENCE_TIME* stop, DWORD flags) override {
    HRESULT hr = CMemAllocator::GetBuffer(pp, start, stop, flags);
    // After a failed call there is no sample to mark, so the pending type is kept for a later
    // buffer.
    if (SUCCEEDED(hr) && pendingType) {
      (*pp)->SetMediaType(&*pendingType);
      // Cleared after one use; the format change test needs its second sample to come without a
      // type change.
      pendingType.reset();
    }
    return hr;
  }
  std::optional<CMediaType> pendingType;
};

class CTypeChangingSinkPin : public CRecordingSinkPin {
 public:
  using CRecordingSinkPin::CRecordingSinkPin;
  HRESULT GetAllocator(IMemAllocator** pp) override {
    // The allocator is created on the first request and put in place before the base runs, so that
    // the base finds one already there.
    if (!m_pAllocator) {
      allocator = new CTypeChangingAllocator();
      m_pAllocator = allocator;
      // This reference belongs to m_pAllocator; the `allocator` field is a typed view of the same
      // object and holds no reference of its own.
      m_pAllocator->AddRef();
    }
    return CRecordingSinkPin::GetAllocator(pp);
  }
  CTypeChangingAllocator* allocator = nullptr;
};

// Holds one reference to each of the three filters and to the graph from SetUp to TearDown. The
// pin fields are plain pointers without references, so they must not be used after the filters are
// released.
class TransformFilterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Taken before the first object is created, so that the comparison in TearDown covers the
    // whole test.
    liveAtStart = ActiveObjectCount();
    source = new CTestFilter();
    source->AddRef();
    sink = new CTestFilter();
    sink->AddRef();
    transform = new CCopyTransform();
    transform->AddRef();
    graph = new CRecordingGraph();
    graph->AddRef();
    // The transform reports its events to the graph it has joined, and the tests read them back
    // from there.
    transform->JoinFilterGraph(graph, u"transform");
    out = source->Add(new CTestOutputPin(source, u"Out", {VideoType(MEDIASUBTYPE_YUY2)}));
    in = sink->Add(new CRecordingSinkPin(sink, u"In", {VideoType(MEDIASUBTYPE_YUY2)}, {VideoType(MEDIASUBTYPE_YUY2)}));
    // Pin 0 is the input and pin 1 the output.
    xin = transform->GetPin(0);
    xout = transform->GetPin(1);
    ASSERT_NE(xin, nullptr);
    ASSERT_NE(xout, nullptr);
  }
  void TearDown() override {
    // Filters stop before their pins are parted, so no streaming is under way when the links go.
    for (CBaseFilter* f :
         {static_cast<CBaseFilter*>(source), static_cast<CBaseFilter*>(transform), static_cast<CBaseFilter*>(sink)})
      f->Stop();
    // Disconnect acts on one end of a link, so both ends are told. A pin that stayed connected
    // would keep a reference to its peer and upset the object count below.
    for (CBasePin* p : {static_cast<CBasePin*>(out), xin, xout, static_cast<CBasePin*>(in)}) p->Disconnect();
    transform->JoinFilterGraph(nullptr, nullptr);
    source->Release();
    sink->Release();
    transform->Release();
    graph->Release();
    // A reference leaked anywhere in the test shows up here as an object that is still alive.
    EXPECT_EQ(ActiveObjectCount(), liveAtStart);
  }

  // Goes from upstream to downstream, because `xout` answers E_UNEXPECTED while `xin` has no
  // connection.
  void ConnectAll() {
    ASSERT_EQ(out->Connect(xin, nullptr), S_OK);
    ASSERT_EQ(xout->Connect(in, nullptr), S_OK);
  }
  // The sink goes first and the source last, so each receiver is ready before its sender may
  // deliver.
  void PauseAll() {
    ASSERT_EQ(sink->Pause(), S_OK);
    ASSERT_EQ(transform->Pause(), S_OK);
    ASSERT_EQ(source->Pause(), S_OK);
  }
  // A source buffer with the given bytes and properties, delivered downstream.
  HRESULT Send(std::vector<BYTE> bytes, bool syncPoint, bool discontinuity, REFERENCE_TIME start = 1000,
               REFERENCE_TIME stop = 1400) {
    ComPtr<IMediaSample> sample;
    HRESULT hr = out->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0);
    // A failure to get a buffer is returned like a failure to deliver, so the one code a test
    // expects covers both steps.
    if (FAILED(hr)) return hr;
    BYTE* p = nullptr;
    sample->GetPointer(&p);
    // The payload has to fit into the source's buffer; the tests send at most three bytes.
    std::memcpy(p, bytes.data(), bytes.size());
    sample->SetActualDataLength(static_cast<LONG>(bytes.size()));
    sample->SetTime(&start, &stop);
    // This flag also shapes the transform's own buffer request: false makes it ask with
    // AM_GBF_NOTASYNCPOINT.
    sample->SetSyncPoint(syncPoint);
    sample->SetDiscontinuity(discontinuity);
    return out->Deliver(sample.Get());
  }

  LONG liveAtStart = 0;
  CTestFilter* source = nullptr;
  CTestFilter* sink = nullptr;
  CCopyTransform* transform = nullptr;
  CRecordingGraph* graph = nullptr;
  CTestOutputPin* out = nullptr;
  CRecordingSinkPin* in = nullptr;
  CBasePin* xin = nullptr;
  CBasePin* xout = nullptr;
};

std::u16string Id(IPin* pin) {
  LPWSTR id = nullptr;
  // A failure becomes "?", which equals none of the expected ids.
  if (FAILED(pin->QueryId(&id))) return u"?";
  std::u16string text(id);
  // QueryId hands over a string in task memory that the caller frees, so the text is copied first.
  CoTaskMemFree(id);
  return text;
}

TEST_F(TransformFilterTest, TwoPinsWithTheirNamesAndIds) {
  EXPECT_EQ(transform->GetPinCount(), 2);
  EXPECT_EQ(transform->GetPin(2), nullptr);
  EXPECT_EQ(std::u16string(xin->Name()), u"XForm In");
  EXPECT_EQ(std::u16string(xout->Name()), u"XForm Out");
  EXPECT_EQ(Id(xin), u"In");
  EXPECT_EQ(Id(xout), u"Out");
  ComPtr<IPin> found;
  ASSERT_EQ(transform->FindPin(u"In", found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(xin));
  ASSERT_EQ(transform->FindPin(u"Out", found.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(xout));
  // The lookup goes by id, not by name: "XForm In" is the input's name, while its id is "In".
  EXPECT_EQ(transform->FindPin(u"XForm In", found.ReleaseAndGetAddressOf()), VFW_E_NOT_FOUND);
  EXPECT_EQ(found, nullptr);
}

TEST_F(TransformFilterTest, OutputConnectsOnlyAfterTheInput) {
  EXPECT_EQ(xout->Connect(in, nullptr), E_UNEXPECTED);
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(xout->EnumMediaTypes(types.GetAddressOf()), S_OK);
  AM_MEDIA_TYPE* mt = nullptr;
  // The output derives its types from the input, so there is nothing to enumerate yet.
  EXPECT_EQ(types->Next(1, &mt, nullptr), S_FALSE);
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  EXPECT_EQ(xout->QueryAccept(&yuy2), S_FALSE);  // E_INVALIDARG inside: no input type yet

  ASSERT_EQ(out->Connect(xin, nullptr), S_OK);
  // Connecting the input changes what the output offers, so the old enumerator is reset before it
  // is asked again.
  ASSERT_EQ(types->Reset(), S_OK);
  ASSERT_EQ(types->Next(1, &mt, nullptr), S_OK);
  EXPECT_EQ(mt->subtype, MEDIASUBTYPE_YUY2);
  // An enumerated type belongs to the caller, format block included.
  DeleteMediaType(mt);
  ASSERT_EQ(xout->Connect(in, nullptr), S_OK);
  // With the output connected the input accepts only what fits it.
  CMediaType rgb = VideoType(MEDIASUBTYPE_RGB24);
  EXPECT_EQ(xin->QueryAccept(&rgb), S_FALSE);
  EXPECT_EQ(xin->QueryAccept(&yuy2), S_OK);
}

TEST_F(TransformFilterTest, OutputSamplesCarryTheInputsPropertiesAndRequestFlags) {
  ConnectAll();
  PauseAll();
  EXPECT_EQ(transform->starts, 1);
  ASSERT_EQ(Send({5, 6, 7}, /*syncPoint=*/false, /*discontinuity=*/true), S_OK);
  ASSERT_EQ(in->received, 1);
  EXPECT_EQ(in->lastBytes, (std::vector<BYTE>{5, 6, 7}));
  EXPECT_EQ(in->lastProps.tStart, 1000);
  EXPECT_EQ(in->lastProps.tStop, 1400);
  // No splice point here, since the sample was sent with syncPoint false; the times and the
  // discontinuity are carried over.
  EXPECT_EQ(in->lastProps.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_DATADISCONTINUITY);
  EXPECT_EQ(in->requestFlags, static_cast<DWORD>(AM_GBF_NOTASYNCPOINT));

  ASSERT_EQ(Send({1}, /*syncPoint=*/true, /*discontinuity=*/false, 2000, 2400), S_OK);
  EXPECT_EQ(in->lastProps.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT);
  // The request flags follow the current sample, so the earlier AM_GBF_NOTASYNCPOINT is gone.
  EXPECT_EQ(in->requestFlags, 0u);

  ASSERT_EQ(transform->Stop(), S_OK);
  EXPECT_EQ(transform->stops, 1);
  // Pausing again starts streaming again.
  ASSERT_EQ(transform->Pause(), S_OK);
  EXPECT_EQ(transform->starts, 2);
}

TEST_F(TransformFilterTest, SkippedFrameRaisesQualityChangeOnceAndMarksTheNextRequest) {
  ConnectAll();
  PauseAll();
  transform->transformResult = S_FALSE;
  // The source sees success for a skipped frame, although the sink receives nothing.
  EXPECT_EQ(Send({1}, true, false), S_OK);
  EXPECT_EQ(Send({2}, true, false), S_OK);
  EXPECT_EQ(in->received, 0);
  int qualityEvents = 0;
  for (const auto& e : graph->Events())
    if (e.code == EC_QUALITY_CHANGE) ++qualityEvents;
  EXPECT_EQ(qualityEvents, 1);

  transform->transformResult = S_OK;
  ASSERT_EQ(Send({3}, true, false), S_OK);
  // Frame 2 was skipped, so the request for frame 3 says so; once frame 3 is delivered, the
  // request for frame 4 is plain again.
  EXPECT_EQ(in->requestFlags, static_cast<DWORD>(AM_GBF_PREVFRAMESKIPPED));
  ASSERT_EQ(Send({4}, true, false), S_OK);
  EXPECT_EQ(in->requestFlags, 0u);

  // A new run may raise the event again.
  ASSERT_EQ(source->Stop(), S_OK);
  ASSERT_EQ(transform->Stop(), S_OK);
  ASSERT_EQ(sink->Stop(), S_OK);
  PauseAll();
  transform->transformResult = S_FALSE;
  EXPECT_EQ(Send({5}, true, false), S_OK);
  qualityEvents = 0;
  for (const auto& e : graph->Events())
    if (e.code == EC_QUALITY_CHANGE) ++qualityEvents;
  // The graph keeps its events across runs: one from the first run plus one from the second.
  EXPECT_EQ(qualityEvents, 2);
}

TEST_F(TransformFilterTest, TransformFailureIsReturnedUpstream) {
  ConnectAll();
  PauseAll();
  transform->transformResult = E_ACCESSDENIED;
  // The code comes back unchanged, unlike S_FALSE, which is turned into S_OK.
  EXPECT_EQ(Send({1}, true, false), E_ACCESSDENIED);
  EXPECT_EQ(in->received, 0);
}

TEST_F(TransformFilterTest, ARefusedTypeInTheStreamEndsTheStreamDownstreamOnceAndAborts) {
  ConnectAll();
  PauseAll();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(out->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
  CMediaType refused = VideoType(MEDIASUBTYPE_RGB24);
  ASSERT_EQ(sample->SetMediaType(&refused), S_OK);
  // The source gets VFW_E_INVALIDMEDIATYPE, while the abort event below carries the code that
  // CheckInputType returned.
  EXPECT_EQ(out->Deliver(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(in->received, 0);
  EXPECT_EQ(in->endOfStreams, 1) << "downstream hears that the stream ended";
  const auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].p1, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED));
  // Only that one: the run-time error refuses the upstream's own end of stream.
  EXPECT_EQ(out->DeliverEndOfStream(), VFW_E_RUNTIME_ERROR);
  EXPECT_EQ(in->endOfStreams, 1);
}

TEST_F(TransformFilterTest, NonMediaSamplesPassThroughUnchanged) {
  ConnectAll();
  PauseAll();
  ComPtr<IMediaSample> sample;
  ASSERT_EQ(out->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
  ComPtr<IMediaSample2> sample2;
  ASSERT_EQ(QueryInterfaceT(sample.Get(), &sample2), S_OK);
  // The properties are read first and written back with one field changed, so the other fields
  // keep their values.
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample2->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  props.dwStreamId = AM_STREAM_CONTROL;
  ASSERT_EQ(sample2->SetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  ASSERT_EQ(out->Deliver(sample.Get()), S_OK);
  EXPECT_EQ(in->received, 1);
  // The same sample object reaches the sink, so no output buffer was filled in between.
  EXPECT_EQ(in->lastSample, sample.Get());
  EXPECT_EQ(in->lastProps.dwStreamId, static_cast<DWORD>(AM_STREAM_CONTROL));
}

TEST_F(TransformFilterTest, StreamCallsNeedBothPinsConnected) {
  ASSERT_EQ(out->Connect(xin, nullptr), S_OK);
  ASSERT_EQ(source->Pause(), S_OK);
  ASSERT_EQ(transform->Pause(), S_OK);
  EXPECT_EQ(Send({1}, true, false), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(xin->BeginFlush(), VFW_E_NOT_CONNECTED);
  // The refused call must not leave the input flushing, or it would go on turning samples away.
  EXPECT_FALSE(static_cast<CBaseInputPin*>(xin)->IsFlushing());
  EXPECT_EQ(xin->EndOfStream(), VFW_E_NOT_CONNECTED);
}

TEST_F(TransformFilterTest, FlushEndOfStreamAndSegmentsAreForwarded) {
  ConnectAll();
  PauseAll();
  ASSERT_EQ(out->DeliverNewSegment(100, 900, 2.0), S_OK);
  EXPECT_EQ(xin->CurrentStartTime(), 100);
  EXPECT_EQ(in->CurrentStartTime(), 100);
  EXPECT_EQ(in->CurrentStopTime(), 900);
  EXPECT_EQ(in->CurrentRate(), 2.0);

  ASSERT_EQ(out->DeliverBeginFlush(), S_OK);
  EXPECT_TRUE(in->IsFlushing());
  // S_FALSE tells the source that the sample was turned away without an error.
  EXPECT_EQ(Send({1}, true, false), S_FALSE);
  // End of stream still passes while flushing (the sink decides what to do).
  ASSERT_EQ(out->DeliverEndFlush(), S_OK);
  EXPECT_FALSE(in->IsFlushing());
  EXPECT_EQ(Send({1}, true, false), S_OK);
  ASSERT_EQ(out->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(in->endOfStreams, 1);
}

TEST_F(TransformFilterTest, SeekingOnTheOutputIsAPassThroughToTheInput) {
  ConnectAll();
  const LONG refs = transform->RefCount();
  ComPtr<IMediaSeeking> seeking;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(xout), &seeking), S_OK);
  EXPECT_EQ(transform->RefCount(), refs + 1);  // aggregated: counted on the filter
  ComPtr<IMediaSeeking> again;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(xout), &again), S_OK);
  // Both queries return one object, so asking twice does not build a second pass-through.
  EXPECT_EQ(again, seeking);
  ComPtr<IMediaPosition> position;
  ASSERT_EQ(QueryInterfaceT(static_cast<IPin*>(xout), &position), S_OK);
  // The pass-through's identity is the pin.
  ComPtr<IPin> pin;
  ASSERT_EQ(QueryInterfaceT(seeking.Get(), &pin), S_OK);
  EXPECT_EQ(pin.Get(), static_cast<IPin*>(xout));
  LONGLONG duration = 0;
  EXPECT_EQ(seeking->GetDuration(&duration), E_NOTIMPL);  // the source pin does not seek
}

TEST_F(TransformFilterTest, QualityMessagesGoThroughAlterQuality) {
  ConnectAll();
  Quality q{Flood, 1200, 4000000, 77};
  EXPECT_EQ(in->PassNotify(q), E_FAIL);  // the video filter leaves quality to the renderer
  EXPECT_EQ(out->qualityMessages, 0);
  // S_FALSE means "not handled here", so the message moves on to the upstream pin, with the filter
  // as its sender.
  transform->alterResult = S_FALSE;
  EXPECT_EQ(in->PassNotify(q), S_OK);
  EXPECT_EQ(out->qualityMessages, 1);
  EXPECT_EQ(out->lastQualitySender, static_cast<IBaseFilter*>(transform));
  // S_OK means "handled", so nothing goes upstream and the count stays at 1.
  transform->alterResult = S_OK;
  EXPECT_EQ(in->PassNotify(q), S_OK);
  EXPECT_EQ(out->qualityMessages, 1);
}

TEST_F(TransformFilterTest, PauseAndStopWithoutConnections) {
  ASSERT_EQ(transform->Pause(), S_OK);
  FILTER_STATE state = State_Stopped;
  ASSERT_EQ(transform->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Paused);
  // The state becomes Paused, yet StartStreaming is not called without connections, and Stop then
  // has no streaming to end.
  EXPECT_EQ(transform->starts, 0);
  ASSERT_EQ(transform->Stop(), S_OK);
  EXPECT_EQ(transform->stops, 0);
  EXPECT_TRUE(transform->IsStopped());
}

TEST_F(TransformFilterTest, AFormatChangeFromDownstreamBecomesTheOutputType) {
  auto* changing = sink->Add(new CTypeChangingSinkPin(sink, u"Changing", {VideoType(MEDIASUBTYPE_YUY2)},
                                                      {VideoType(MEDIASUBTYPE_YUY2)}));
  ASSERT_EQ(out->Connect(xin, nullptr), S_OK);
  ASSERT_EQ(xout->Connect(changing, nullptr), S_OK);
  ASSERT_NE(changing->allocator, nullptr);
  PauseAll();
  CMediaType wider = VideoType(MEDIASUBTYPE_YUY2, 16, 2);
  // The sink pin has to accept the wider type before its allocator proposes it for the next
  // buffer.
  changing->accepted.push_back(wider);
  changing->allocator->pendingType = wider;
  ASSERT_EQ(Send({9, 9}, true, false), S_OK);
  EXPECT_TRUE(xout->CurrentMediaType() == wider);
  ASSERT_EQ(changing->received, 1);
  // The buffer still tells downstream about its new type.
  EXPECT_TRUE(changing->lastProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  ASSERT_EQ(Send({8}, true, false), S_OK);
  EXPECT_FALSE(changing->lastProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  xout->Disconnect();
  changing->Disconnect();
}

}  // namespace
