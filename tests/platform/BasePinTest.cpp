/*
 * Connects an output pin of one test filter to an input pin of another and checks the pin and
 * filter base classes: agreeing on a media type and an allocator, streaming, flushing, errors,
 * enumeration and filter state. A connection starts at the output pin, which tries types with the
 * receiver and then settles the allocator; pausing the upstream filter commits that allocator, and
 * samples flow from Deliver to Receive. The test pins expose lists, counters and last-seen values
 * that the tests set and read directly. Order matters throughout: connect while stopped, pause
 * before asking for buffers, stop before disconnecting. Every fixture test ends with a check that
 * no object is left alive.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "MediaTestFilters.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/com/TaskMemory.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/BasePin.h"

namespace {

using mediatest::CRecordingGraph;
using mediatest::CTestFilter;
using mediatest::CTestInputPin;
using mediatest::CTestOutputPin;
using mediatest::VideoType;

// An input pin that has no allocator of its own to offer.
class CNoAllocatorInputPin : public CTestInputPin {
 public:
  using CTestInputPin::CTestInputPin;
  // Answers the output pin's question with nothing, which makes it create an allocator of its own.
  HRESULT GetAllocator(IMemAllocator** pp) override {
    if (pp) *pp = nullptr;
    return VFW_E_NO_ALLOCATOR;
  }
};

// A sample with only the IMediaSample interface (no property block).
class CPlainSample : public CUnknown, public IMediaSample {
 public:
  // Starts without a reference of its own: a test calls AddRef after creating it, and the matching
  // Release destroys it.
  CPlainSample() : CUnknown("plain sample", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    // No other sample interface is answered, so a query for IMediaSample2 fails and the receiver
    // must use the single getters.
    if (riid == IID_IMediaSample) return GetInterface(static_cast<IMediaSample*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetPointer(BYTE** pp) override {
    *pp = bytes;
    return S_OK;
  }
  // Larger than the 6 bytes reported as data, so a mix-up of buffer size and data length would
  // show.
  LONG GetSize() override { return sizeof(bytes); }
  HRESULT GetTime(REFERENCE_TIME* s, REFERENCE_TIME* e) override {
    *s = 500;
    *e = 501;
    // A success code which says that just the start time counts. The 501 stored above must
    // therefore not show up as a valid stop time.
    return VFW_S_NO_STOP_TIME;
  }
  // The setters refuse: what this sample reports is fixed, apart from the type field.
  HRESULT SetTime(REFERENCE_TIME*, REFERENCE_TIME*) override { return E_NOTIMPL; }
  HRESULT IsSyncPoint() override { return S_OK; }
  HRESULT SetSyncPoint(BOOL) override { return E_NOTIMPL; }
  HRESULT IsPreroll() override { return S_FALSE; }
  HRESULT SetPreroll(BOOL) override { return E_NOTIMPL; }
  LONG GetActualDataLength() override { return 6; }
  HRESULT SetActualDataLength(LONG) override { return E_NOTIMPL; }
  HRESULT GetMediaType(AM_MEDIA_TYPE** pp) override {
    *pp = type ? CreateMediaType(type) : nullptr;
    // With a type, the caller gets a copy it must free; without one, S_FALSE says that the type
    // has not changed.
    return type ? S_OK : S_FALSE;
  }
  HRESULT SetMediaType(AM_MEDIA_TYPE*) override { return E_NOTIMPL; }
  // S_OK means yes here, so the receiver must set the discontinuity flag; IsPreroll answers
  // S_FALSE and must leave its flag out.
  HRESULT IsDiscontinuity() override { return S_OK; }
  HRESULT SetDiscontinuity(BOOL) override { return E_NOTIMPL; }
  HRESULT GetMediaTime(LONGLONG*, LONGLONG*) override { return VFW_E_MEDIA_TIME_NOT_SET; }
  HRESULT SetMediaTime(LONGLONG*, LONGLONG*) override { return E_NOTIMPL; }

  BYTE bytes[8] = {};
  // Borrowed, not owned: the type must live as long as the sample may be asked for it.
  const AM_MEDIA_TYPE* type = nullptr;
};

// Two filters joined by one possible connection. The output pin offers RGB24 and YUY2, the input
// pin accepts YUY2 and itself proposes UYVY and then YUY2, so YUY2 is the one type both take
// unless a test changes the lists.
class BasePinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Read before anything is created, so the check in TearDown covers filters, pins, allocators,
    // samples and the graph.
    liveAtStart = ActiveObjectCount();
    upstream = new CTestFilter();
    upstream->AddRef();
    downstream = new CTestFilter();
    downstream->AddRef();
    out = upstream->Add(new CTestOutputPin(upstream, u"Out",
                                           {VideoType(MEDIASUBTYPE_RGB24), VideoType(MEDIASUBTYPE_YUY2)}));
    in = downstream->Add(new CTestInputPin(downstream, u"In", {VideoType(MEDIASUBTYPE_YUY2)},
                                           {VideoType(MEDIASUBTYPE_UYVY), VideoType(MEDIASUBTYPE_YUY2)}));
    graph = new CRecordingGraph();
    graph->AddRef();
    // The downstream filter joins the graph and the upstream one does not, so recorded events come
    // from downstream unless a test joins upstream itself.
    ASSERT_EQ(downstream->JoinFilterGraph(graph, u"downstream"), S_OK);
  }
  void TearDown() override {
    // Stopping comes first because an active pin refuses to disconnect. Each end is then
    // disconnected by itself, as one end does not tell the other.
    upstream->Stop();
    downstream->Stop();
    out->Disconnect();
    in->Disconnect();
    // Membership holds no reference to the graph, so the filter must leave it before the graph is
    // released.
    downstream->JoinFilterGraph(nullptr, nullptr);
    upstream->Release();
    downstream->Release();
    graph->Release();
    EXPECT_EQ(ActiveObjectCount(), liveAtStart);
  }

  // No type is given, so the pins settle it between themselves.
  void Connect() { ASSERT_EQ(out->Connect(in, nullptr), S_OK); }
  // Pauses both filters, which is enough to stream. The receiver goes first so that it is ready
  // before its source can deliver.
  void Run() {
    ASSERT_EQ(downstream->Pause(), S_OK);
    ASSERT_EQ(upstream->Pause(), S_OK);  // commits the allocator
  }
  // Needs the upstream filter paused, since the allocator hands out nothing before it is
  // committed. The returned pointer owns the sample and gives the buffer back when it goes.
  ComPtr<IMediaSample> Buffer() {
    ComPtr<IMediaSample> sample;
    EXPECT_EQ(out->GetDeliveryBuffer(sample.GetAddressOf(), nullptr, nullptr, 0), S_OK);
    return sample;
  }

  LONG liveAtStart = 0;
  CTestFilter* upstream = nullptr;
  CTestFilter* downstream = nullptr;
  CTestOutputPin* out = nullptr;
  CTestInputPin* in = nullptr;
  CRecordingGraph* graph = nullptr;
};

TEST_F(BasePinTest, ConnectAgreesOnTheReceiversTypeFirst) {
  // Both sides can do YUY2 and RGB24; the receiver offers YUY2 first (after a
  // UYVY the output refuses), so that is chosen over the output's RGB24.
  in->accepted.push_back(VideoType(MEDIASUBTYPE_RGB24));
  Connect();
  EXPECT_EQ(out->CurrentMediaType().subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(in->CurrentMediaType().subtype, MEDIASUBTYPE_YUY2);
  EXPECT_EQ(out->GetConnected(), static_cast<IPin*>(in));
  EXPECT_EQ(in->GetConnected(), static_cast<IPin*>(out));

  AM_MEDIA_TYPE mt{};
  ASSERT_EQ(in->ConnectionMediaType(&mt), S_OK);
  EXPECT_TRUE(CMediaType(mt) == VideoType(MEDIASUBTYPE_YUY2));
  // ConnectionMediaType fills in a copy with its own format block, which the caller has to free.
  FreeMediaType(mt);
  ComPtr<IPin> peer;
  ASSERT_EQ(out->ConnectedTo(peer.GetAddressOf()), S_OK);
  EXPECT_EQ(peer.Get(), static_cast<IPin*>(in));
}

TEST_F(BasePinTest, ConnectFallsBackToTheOutputsTypes) {
  // The receiver proposes nothing now, so the output's own list is tried in order: RGB24 is
  // refused and YUY2 is taken.
  in->offered.clear();
  in->accepted = {VideoType(MEDIASUBTYPE_YUY2)};
  Connect();
  EXPECT_EQ(in->CurrentMediaType().subtype, MEDIASUBTYPE_YUY2);
}

TEST_F(BasePinTest, ConnectWithAGivenType) {
  CMediaType refused = VideoType(MEDIASUBTYPE_RGB24);
  // A complete type is tried alone, with no fallback to the lists, and the receiver's refusal is
  // what comes back.
  EXPECT_EQ(out->Connect(in, &refused), VFW_E_TYPE_NOT_ACCEPTED);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(in->IsConnected());

  CMediaType partialMiss(MEDIATYPE_Video);
  partialMiss.SetSubtype(MEDIASUBTYPE_UYVY);  // no format type: a filter, not a type
  // The partial type is matched against the lists. The receiver does offer UYVY, but the output
  // refuses it, so no candidate is left.
  EXPECT_EQ(out->Connect(in, &partialMiss), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(out->IsConnected());

  CMediaType partialHit(MEDIATYPE_Video);
  partialHit.SetSubtype(MEDIASUBTYPE_YUY2);
  // The same search with YUY2 finds an offer both sides accept.
  ASSERT_EQ(out->Connect(in, &partialHit), S_OK);
  EXPECT_EQ(in->CurrentMediaType().subtype, MEDIASUBTYPE_YUY2);
}

TEST_F(BasePinTest, NoCommonTypeRefusesTheConnection) {
  // Neither list of offers holds a type that both ends accept now.
  in->accepted = {VideoType(MEDIASUBTYPE_IYU2)};
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NO_ACCEPTABLE_TYPES);
  EXPECT_FALSE(out->IsConnected());
  EXPECT_FALSE(in->IsConnected());
  // A refused connection leaves nothing behind, not even an allocator.
  EXPECT_EQ(out->Allocator(), nullptr);
}

TEST_F(BasePinTest, BadUseGivesClearErrors) {
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  EXPECT_EQ(out->Connect(nullptr, nullptr), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(nullptr, &yuy2), E_POINTER);
  EXPECT_EQ(in->ReceiveConnection(out, nullptr), E_POINTER);
  EXPECT_EQ(out->ConnectedTo(nullptr), E_POINTER);
  // Non-null on purpose: a failing ConnectedTo must still clear the caller's pointer.
  IPin* none = reinterpret_cast<IPin*>(1);
  EXPECT_EQ(out->ConnectedTo(&none), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(none, nullptr);
  AM_MEDIA_TYPE mt;
  // Garbage in every field, so the null pbFormat checked below must have been written by the
  // failing call; a caller that frees the type anyway then frees nothing.
  std::memset(&mt, 0xAB, sizeof(mt));
  EXPECT_EQ(out->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mt.pbFormat, nullptr);
  EXPECT_EQ(out->ConnectionMediaType(nullptr), E_POINTER);
  // Not an error: there was simply no connection to end.
  EXPECT_EQ(in->Disconnect(), S_FALSE);

  // Same direction on both ends.
  CTestOutputPin* second = downstream->Add(new CTestOutputPin(downstream, u"Out2", {yuy2}));
  // The direction is checked before any type is tried; both pins do offer YUY2.
  EXPECT_EQ(out->Connect(second, nullptr), VFW_E_INVALID_DIRECTION);
  EXPECT_FALSE(out->IsConnected());

  // Connecting while active.
  ASSERT_EQ(upstream->Pause(), S_OK);
  // Refused because the output's own filter is paused, although the receiver is stopped.
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_NOT_STOPPED);
  ASSERT_EQ(upstream->Stop(), S_OK);

  Connect();
  // Both ends guard themselves: the output against a second Connect, the input against a second
  // ReceiveConnection.
  EXPECT_EQ(out->Connect(in, nullptr), VFW_E_ALREADY_CONNECTED);
  EXPECT_EQ(in->ReceiveConnection(out, &yuy2), VFW_E_ALREADY_CONNECTED);
  Run();
  EXPECT_EQ(in->Disconnect(), VFW_E_NOT_STOPPED);
  EXPECT_TRUE(in->IsConnected());
}

TEST_F(BasePinTest, DisconnectReleasesOneEndAndTheAllocator) {
  Connect();
  ASSERT_NE(in->Allocator(), nullptr);
  EXPECT_EQ(in->Disconnect(), S_OK);
  EXPECT_FALSE(in->IsConnected());
  EXPECT_EQ(in->Allocator(), nullptr);
  // The output still believes in the connection and keeps its side until it is disconnected too.
  EXPECT_TRUE(out->IsConnected());  // the other end is disconnected on its own
  EXPECT_EQ(out->Disconnect(), S_OK);
  EXPECT_EQ(out->Allocator(), nullptr);
  EXPECT_EQ(out->InputPin(), nullptr);
  // Reconnecting works from scratch.
  Connect();
}

TEST_F(BasePinTest, AllocatorIsTheInputPinsWithTheInputsRequirements) {
  // Asks for an alignment of 16 and leaves the other fields at zero.
  ALLOCATOR_PROPERTIES needs{0, 0, 16, 0};
  in->requirements = &needs;
  out->buffers = 3;
  out->bufferSize = 100;
  Connect();
  // The input's wish has reached the output before it decides on buffer count and size.
  EXPECT_EQ(out->lastRequest.cbAlign, 16);
  ASSERT_NE(out->Allocator(), nullptr);
  // One allocator shared by both ends: the output takes buffers from the one the input holds.
  EXPECT_EQ(out->Allocator(), in->Allocator());
  ALLOCATOR_PROPERTIES props{};
  ASSERT_EQ(out->Allocator()->GetProperties(&props), S_OK);
  EXPECT_EQ(props.cBuffers, 3);
  // 100 rounded up to a multiple of 16 is 7 * 16 = 112; without a prefix that is all usable.
  EXPECT_EQ(props.cbBuffer, 112);  // rounded up to the alignment
  EXPECT_EQ(props.cbAlign, 16);
}

TEST_F(BasePinTest, AllocatorFallsBackToTheOutputsOwn) {
  // Two types of pin now sit on the downstream filter; the fixture's own input pin stays
  // unconnected here.
  auto* refusing = downstream->Add(new CNoAllocatorInputPin(downstream, u"In2", {VideoType(MEDIASUBTYPE_YUY2)}));
  ASSERT_EQ(out->Connect(refusing, nullptr), S_OK);
  EXPECT_EQ(out->lastRequest.cbAlign, 1);  // no requirements: byte alignment
  ASSERT_NE(out->Allocator(), nullptr);
  EXPECT_EQ(out->Allocator(), refusing->Allocator());  // handed over by NotifyAllocator
  // TearDown disconnects the fixture's two pins and knows nothing of this one, so its end has to
  // be undone here.
  out->Disconnect();
  refusing->Disconnect();
}

TEST_F(BasePinTest, ReceiveChecksTheStreamingState) {
  EXPECT_EQ(in->Receive(nullptr), E_POINTER);
  CPlainSample* plain = new CPlainSample();
  plain->AddRef();
  // The connection is checked before the filter's state, which is stopped here as well.
  EXPECT_EQ(in->Receive(plain), VFW_E_NOT_CONNECTED);

  Connect();
  ASSERT_EQ(upstream->Pause(), S_OK);
  // Possible while downstream is stopped, because it is the upstream filter's pause that commits
  // the allocator.
  ComPtr<IMediaSample> sample = Buffer();
  ASSERT_TRUE(sample);
  EXPECT_EQ(in->Receive(sample.Get()), VFW_E_WRONG_STATE);  // downstream still stopped
  ASSERT_EQ(downstream->Pause(), S_OK);
  EXPECT_EQ(out->Deliver(sample.Get()), S_OK);
  EXPECT_EQ(in->received, 1);

  // Sent from the output, the flush reaches the input pin.
  ASSERT_EQ(out->DeliverBeginFlush(), S_OK);
  EXPECT_TRUE(in->IsFlushing());
  // S_FALSE tells the sender to stop sending, without reporting an error.
  EXPECT_EQ(in->Receive(sample.Get()), S_FALSE);
  // Flushing wins over the stopped state.
  ASSERT_EQ(downstream->Stop(), S_OK);
  // Starts a flush on the stopped filter. Receive then answers S_FALSE, where the stopped state
  // alone would give VFW_E_WRONG_STATE.
  ASSERT_EQ(in->BeginFlush(), S_OK);
  EXPECT_EQ(in->Receive(sample.Get()), S_FALSE);
  ASSERT_EQ(downstream->Pause(), S_OK);
  ASSERT_EQ(out->DeliverEndFlush(), S_OK);
  EXPECT_EQ(in->Receive(sample.Get()), S_OK);
  // Two samples were taken, before and after the flush. The refused ones in between never reached
  // the counter.
  EXPECT_EQ(in->received, 2);

  // A sample larger than its buffer cannot be described.
  EXPECT_EQ(sample->SetActualDataLength(out->bufferSize + 1), VFW_E_BUFFER_OVERFLOW);
  plain->Release();
}

TEST_F(BasePinTest, ReceiveRefreshesTheSampleProperties) {
  Connect();
  Run();
  ComPtr<IMediaSample> sample = Buffer();
  REFERENCE_TIME start = 100;
  REFERENCE_TIME stop = 200;
  sample->SetTime(&start, &stop);
  sample->SetSyncPoint(TRUE);
  sample->SetActualDataLength(10);
  ASSERT_EQ(in->Receive(sample.Get()), S_OK);
  // Both times were given, so both time flags are set; the sync point appears as
  // AM_SAMPLE_SPLICEPOINT. No discontinuity or type change was set, so those flags must be
  // missing.
  EXPECT_EQ(in->lastProps.dwSampleFlags, AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_SPLICEPOINT);
  EXPECT_EQ(in->lastProps.tStart, 100);
  EXPECT_EQ(in->lastProps.tStop, 200);
  EXPECT_EQ(in->lastProps.lActual, 10);
  EXPECT_EQ(in->lastProps.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));

  // A sample without IMediaSample2 is read through IMediaSample.
  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  CPlainSample* plain = new CPlainSample();
  plain->AddRef();
  // The address of a local is lent to the sample, which is released before the local goes.
  plain->type = &yuy2;
  ASSERT_EQ(in->Receive(plain), S_OK);
  // A reference to the pin's own record, which the next Receive would overwrite.
  const AM_SAMPLE2_PROPERTIES& p = in->lastProps;
  EXPECT_EQ(p.dwSampleFlags,
            AM_SAMPLE_TIMEVALID | AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_DATADISCONTINUITY | AM_SAMPLE_TYPECHANGED);
  EXPECT_EQ(p.tStart, 500);
  EXPECT_EQ(p.lActual, 6);
  // The receiver sees the sample's own memory, not a copy.
  EXPECT_EQ(p.pbBuffer, plain->bytes);
  EXPECT_EQ(p.cbBuffer, 8);
  ASSERT_NE(p.pMediaType, nullptr);
  EXPECT_EQ(p.pMediaType->subtype, MEDIASUBTYPE_YUY2);
  plain->Release();
}

TEST_F(BasePinTest, RefusedTypeChangeIsARunTimeErrorUntilEndFlush) {
  Connect();
  Run();
  ComPtr<IMediaSample> sample = Buffer();
  CMediaType accepted = VideoType(MEDIASUBTYPE_YUY2);
  // The type equals the connected one, but a type attached to a sample still counts as a change.
  ASSERT_EQ(sample->SetMediaType(&accepted), S_OK);
  EXPECT_EQ(in->Receive(sample.Get()), S_OK);
  EXPECT_TRUE(in->lastProps.dwSampleFlags & AM_SAMPLE_TYPECHANGED);

  CMediaType refused = VideoType(MEDIASUBTYPE_RGB24);
  ASSERT_EQ(sample->SetMediaType(&refused), S_OK);
  // The refusal has three effects: this error to the sender, an end of stream to the pin and an
  // abort event to the graph. The event carries VFW_E_TYPE_NOT_ACCEPTED, not the code returned
  // here.
  EXPECT_EQ(in->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  EXPECT_EQ(in->endOfStreams, 1);
  auto events = graph->Events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, EC_ERRORABORT);
  EXPECT_EQ(events[0].p1, static_cast<LONG_PTR>(VFW_E_TYPE_NOT_ACCEPTED));

  ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
  // The sample is acceptable again, but the error sticks to the pin, which refuses further data.
  EXPECT_EQ(in->Receive(sample.Get()), VFW_E_RUNTIME_ERROR);
  // A full flush clears the error without stopping the filter.
  ASSERT_EQ(in->BeginFlush(), S_OK);
  ASSERT_EQ(in->EndFlush(), S_OK);
  EXPECT_EQ(in->Receive(sample.Get()), S_OK);
}

TEST_F(BasePinTest, StopClearsTheRunTimeErrorAndDecommits) {
  Connect();
  Run();
  ComPtr<IMediaSample> sample = Buffer();
  CMediaType refused = VideoType(MEDIASUBTYPE_RGB24);
  sample->SetMediaType(&refused);
  EXPECT_EQ(in->Receive(sample.Get()), VFW_E_INVALIDMEDIATYPE);
  sample->SetMediaType(nullptr);
  // Gives the buffer back before the stop, so the allocator can free its memory when it is
  // decommitted.
  sample.Reset();
  ASSERT_EQ(downstream->Stop(), S_OK);
  ASSERT_EQ(upstream->Stop(), S_OK);
  IMediaSample* none = nullptr;
  // The pins are still connected and the allocator is still there, but stopping upstream has
  // decommitted it.
  EXPECT_EQ(out->GetDeliveryBuffer(&none, nullptr, nullptr, 0), VFW_E_NOT_COMMITTED);
  Run();
  sample = Buffer();
  // No flush took place since the error, so it was the stop and restart that cleared it.
  EXPECT_EQ(in->Receive(sample.Get()), S_OK);
}

TEST_F(BasePinTest, DeliveryCallsReachThePeer) {
  // The missing connection is reported before the null sample is looked at.
  EXPECT_EQ(out->Deliver(nullptr), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverEndOfStream(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverBeginFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverEndFlush(), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(out->DeliverNewSegment(0, 1, 1.0), VFW_E_NOT_CONNECTED);
  IMediaSample* none = reinterpret_cast<IMediaSample*>(1);
  // Without a connection there is no allocator to ask, which gives a different error from the
  // calls above; the dummy pointer is still cleared.
  EXPECT_EQ(out->GetDeliveryBuffer(&none, nullptr, nullptr, 0), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);

  Connect();
  EXPECT_EQ(out->DeliverEndOfStream(), S_OK);
  EXPECT_EQ(in->endOfStreams, 1);
  // Start, stop and rate arrive at the input pin unchanged, as the next three checks show.
  EXPECT_EQ(out->DeliverNewSegment(1000, 9000, 0.5), S_OK);
  EXPECT_EQ(in->CurrentStartTime(), 1000);
  EXPECT_EQ(in->CurrentStopTime(), 9000);
  EXPECT_EQ(in->CurrentRate(), 0.5);
  // The output pin takes no stream calls itself.
  EXPECT_EQ(out->EndOfStream(), E_UNEXPECTED);
  EXPECT_EQ(out->BeginFlush(), E_UNEXPECTED);
  EXPECT_EQ(out->EndFlush(), E_UNEXPECTED);
}

TEST_F(BasePinTest, PinInformation) {
  const LONG before = downstream->RefCount();
  in->AddRef();  // a pin's count is its filter's
  EXPECT_EQ(downstream->RefCount(), before + 1);
  in->Release();

  PIN_INFO info{};
  ASSERT_EQ(in->QueryPinInfo(&info), S_OK);
  EXPECT_EQ(info.pFilter, static_cast<IBaseFilter*>(downstream));
  // One more than before: the filter pointer in PIN_INFO comes with a reference, which the caller
  // must release.
  EXPECT_EQ(downstream->RefCount(), before + 1);
  info.pFilter->Release();
  EXPECT_EQ(std::u16string(info.achName), u"In");
  EXPECT_EQ(info.dir, PINDIR_INPUT);

  LPWSTR id = nullptr;
  ASSERT_EQ(out->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Out");
  // The name is a copy in task memory and belongs to the caller.
  CoTaskMemFree(id);
  PIN_DIRECTION dir = PINDIR_INPUT;
  ASSERT_EQ(out->QueryDirection(&dir), S_OK);
  EXPECT_EQ(dir, PINDIR_OUTPUT);
  EXPECT_EQ(out->QueryDirection(nullptr), E_POINTER);
  EXPECT_EQ(out->QueryId(nullptr), E_POINTER);
  EXPECT_EQ(out->QueryPinInfo(nullptr), E_POINTER);

  CMediaType yuy2 = VideoType(MEDIASUBTYPE_YUY2);
  CMediaType iyu2 = VideoType(MEDIASUBTYPE_IYU2);
  EXPECT_EQ(in->QueryAccept(&yuy2), S_OK);
  // A refused type is an answer and not a failure, hence S_FALSE.
  EXPECT_EQ(in->QueryAccept(&iyu2), S_FALSE);
  EXPECT_EQ(in->QueryAccept(nullptr), E_POINTER);
  EXPECT_EQ(in->QueryInternalConnections(nullptr, nullptr), E_NOTIMPL);

  ComPtr<IMemInputPin> memInput;
  EXPECT_EQ(QueryInterfaceT(static_cast<IPin*>(in), &memInput), S_OK);
  ComPtr<IQualityControl> quality;
  EXPECT_EQ(QueryInterfaceT(static_cast<IPin*>(out), &quality), S_OK);
  // The two directions differ in their interfaces: samples enter through IMemInputPin, which an
  // output pin does not have.
  EXPECT_EQ(QueryInterfaceT(static_cast<IPin*>(out), &memInput), E_NOINTERFACE);
  EXPECT_EQ(in->ReceiveCanBlock(), S_OK);  // a filter without outputs renders: it may block
}

TEST_F(BasePinTest, QualityMessagesTravelUpstream) {
  Quality q{Famine, 800, -5000, 123};
  // Without a connected output pin there is nobody to pass the message to.
  EXPECT_EQ(in->PassNotify(q), VFW_E_NOT_FOUND);
  Connect();
  ASSERT_EQ(in->PassNotify(q), S_OK);
  EXPECT_EQ(out->qualityMessages, 1);
  // The message goes from the input pin to the output pin, and the sender it names is the filter,
  // not the pin.
  EXPECT_EQ(out->lastQualitySender, static_cast<IBaseFilter*>(downstream));
  EXPECT_EQ(out->lastQuality.Proportion, 800);
  // A negative lateness passes through with its sign.
  EXPECT_EQ(out->lastQuality.Late, -5000);
}

TEST_F(BasePinTest, PinEnumeratorGoesOutOfSyncWhenPinsChange) {
  CTestOutputPin* second = upstream->Add(new CTestOutputPin(upstream, u"Second", {}));
  ComPtr<IEnumPins> pins;
  ASSERT_EQ(upstream->EnumPins(pins.GetAddressOf()), S_OK);
  IPin* got[3] = {};
  ULONG fetched = 0;
  // With more than one pin requested the count pointer is required, as the caller could not tell
  // otherwise how many came back.
  EXPECT_EQ(pins->Next(2, got, nullptr), E_INVALIDARG);
  // Three requested and two there: S_FALSE means fewer than asked, and the two that exist are
  // handed out all the same.
  ASSERT_EQ(pins->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0], static_cast<IPin*>(out));
  EXPECT_EQ(got[1], static_cast<IPin*>(second));
  // The enumerator adds a reference to each pin it returns; without these releases the filter
  // would stay alive.
  for (ULONG i = 0; i < fetched; ++i) got[i]->Release();

  // The new pin makes the enumerator's view stale, and it refuses to go on until Reset.
  upstream->Add(new CTestOutputPin(upstream, u"Third", {}));
  EXPECT_EQ(pins->Next(1, got, &fetched), VFW_E_ENUM_OUT_OF_SYNC);
  EXPECT_EQ(pins->Skip(1), VFW_E_ENUM_OUT_OF_SYNC);
  ComPtr<IEnumPins> clone;
  EXPECT_EQ(pins->Clone(clone.GetAddressOf()), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(pins->Reset(), S_OK);
  // After Reset it sees three pins; skipping two leaves it in front of "Third".
  EXPECT_EQ(pins->Skip(2), S_OK);
  ASSERT_EQ(pins->Clone(clone.GetAddressOf()), S_OK);
  // For a single pin the count may be left out, as the return code already tells.
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);  // the clone starts where the original is
  LPWSTR id = nullptr;
  ASSERT_EQ(got[0]->QueryId(&id), S_OK);
  EXPECT_EQ(std::u16string(id), u"Third");
  CoTaskMemFree(id);
  got[0]->Release();
  // Reading from the clone did not move the original, which has one pin left: skipping 5 runs past
  // the end and leaves nothing for Next.
  EXPECT_EQ(pins->Skip(5), S_FALSE);
  EXPECT_EQ(pins->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST_F(BasePinTest, MediaTypeEnumeratorFollowsThePinsTypes) {
  ComPtr<IEnumMediaTypes> types;
  ASSERT_EQ(out->EnumMediaTypes(types.GetAddressOf()), S_OK);
  AM_MEDIA_TYPE* got[3] = {};
  ULONG fetched = 0;
  ASSERT_EQ(types->Next(3, got, &fetched), S_FALSE);
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_RGB24);
  EXPECT_EQ(got[1]->subtype, MEDIASUBTYPE_YUY2);
  EXPECT_TRUE(CMediaType(*got[1]) == VideoType(MEDIASUBTYPE_YUY2));
  // Each type is a separate allocation with its own format block, and DeleteMediaType frees both.
  for (ULONG i = 0; i < fetched; ++i) DeleteMediaType(got[i]);

  out->offered.push_back(VideoType(MEDIASUBTYPE_UYVY));
  // The list is a plain member of the test pin, so the change has to be announced by raising the
  // version that enumerators compare.
  out->IncrementTypeVersion();
  EXPECT_EQ(types->Next(1, got, nullptr), VFW_E_ENUM_OUT_OF_SYNC);
  ASSERT_EQ(types->Reset(), S_OK);
  // Passes the two old types, so the clone made here returns the new UYVY first.
  EXPECT_EQ(types->Skip(2), S_OK);
  ComPtr<IEnumMediaTypes> clone;
  ASSERT_EQ(types->Clone(clone.GetAddressOf()), S_OK);
  ASSERT_EQ(clone->Next(1, got, nullptr), S_OK);
  EXPECT_EQ(got[0]->subtype, MEDIASUBTYPE_UYVY);
  DeleteMediaType(got[0]);
  // The original still stands in front of the third type, so a skip of two cannot be completed.
  EXPECT_EQ(types->Skip(2), S_FALSE);
  EXPECT_EQ(types->Next(1, nullptr, nullptr), E_POINTER);
}

TEST_F(BasePinTest, FilterStateActivatesConnectedPins) {
  FILTER_STATE state = State_Running;
  ASSERT_EQ(upstream->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Stopped);
  EXPECT_EQ(upstream->GetState(0, nullptr), E_POINTER);
  Connect();
  // Unchecked cast: it relies on the connection using an allocator derived from CBaseAllocator,
  // whose state the interface does not show.
  auto* allocator = static_cast<CBaseAllocator*>(static_cast<IMemAllocator*>(out->Allocator()));
  EXPECT_FALSE(allocator->IsCommitted());
  // Called on a stopped filter. Going through the paused state is what activates the connected
  // pins and commits the allocator.
  ASSERT_EQ(upstream->Run(5000), S_OK);  // pauses on the way
  ASSERT_EQ(upstream->GetState(0, &state), S_OK);
  EXPECT_EQ(state, State_Running);
  EXPECT_TRUE(allocator->IsCommitted());
  ASSERT_EQ(upstream->Pause(), S_OK);
  EXPECT_TRUE(upstream->IsActive());
  ASSERT_EQ(upstream->Stop(), S_OK);
  EXPECT_FALSE(allocator->IsCommitted());
  EXPECT_TRUE(upstream->IsStopped());

  // An unconnected output pin is left alone.
  out->Disconnect();
  in->Disconnect();
  // With no connection there is no allocator to commit, and that must not make the pause fail.
  EXPECT_EQ(upstream->Pause(), S_OK);
}

// A clock that reports a fixed time.
class CFixedClock : public CUnknown, public IReferenceClock {
 public:
  // Owned by the ComPtr the test puts it in and by the filter it is set on.
  CFixedClock() : CUnknown("fixed clock", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IReferenceClock) return GetInterface(static_cast<IReferenceClock*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }
  HRESULT GetTime(REFERENCE_TIME* t) override {
    *t = 90000;
    return S_OK;
  }
};

TEST_F(BasePinTest, FilterClockAndStreamTime) {
  REFERENCE_TIME t = 0;
  EXPECT_EQ(upstream->StreamTime(t), VFW_E_NO_CLOCK);
  ComPtr<IReferenceClock> clock(new CFixedClock());
  ASSERT_EQ(upstream->SetSyncSource(clock.Get()), S_OK);
  ComPtr<IReferenceClock> got;
  ASSERT_EQ(upstream->GetSyncSource(got.GetAddressOf()), S_OK);
  EXPECT_EQ(got, clock);
  ASSERT_EQ(upstream->Run(10000), S_OK);
  ASSERT_EQ(upstream->StreamTime(t), S_OK);
  // Stream time is the clock's time less the start time given to Run: 90000 - 10000 = 80000.
  EXPECT_EQ(t, 80000);
  ASSERT_EQ(upstream->SetSyncSource(nullptr), S_OK);
  // Drops the reference held from the earlier call before the variable is filled again; otherwise
  // the clock would never be freed.
  ASSERT_EQ(upstream->GetSyncSource(got.ReleaseAndGetAddressOf()), S_OK);
  EXPECT_EQ(got, nullptr);
}

TEST_F(BasePinTest, FilterGraphMembershipHoldsNoReferences) {
  const LONG graphRefs = graph->RefCount();
  ASSERT_EQ(upstream->JoinFilterGraph(graph, u"upstream"), S_OK);
  // A counted reference from filter to graph would form a cycle with a graph that owns its
  // filters.
  EXPECT_EQ(graph->RefCount(), graphRefs);
  EXPECT_EQ(upstream->GetFilterGraph(), static_cast<IFilterGraph*>(graph));

  FILTER_INFO info{};
  ASSERT_EQ(upstream->QueryFilterInfo(&info), S_OK);
  EXPECT_EQ(std::u16string(info.achName), u"upstream");
  EXPECT_EQ(info.pGraph, static_cast<IFilterGraph*>(graph));
  // The pointer handed out in FILTER_INFO is counted, unlike the filter's own, so the caller
  // releases it.
  EXPECT_EQ(graph->RefCount(), graphRefs + 1);
  info.pGraph->Release();

  ASSERT_EQ(upstream->NotifyEvent(EC_COMPLETE, S_OK, 0), S_OK);
  ASSERT_EQ(upstream->NotifyEvent(EC_QUALITY_CHANGE, 1, 2), S_OK);
  auto events = graph->Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, EC_COMPLETE);
  // The 0 passed in was replaced: for EC_COMPLETE the filter puts its own address in the second
  // parameter, which tells the graph who has finished. The other event keeps both of its values.
  EXPECT_EQ(events[0].p2, reinterpret_cast<LONG_PTR>(static_cast<IBaseFilter*>(upstream)));
  EXPECT_EQ(events[1].p1, 1);
  EXPECT_EQ(events[1].p2, 2);

  ASSERT_EQ(upstream->JoinFilterGraph(nullptr, nullptr), S_OK);
  // Without a graph there is nobody to take the event.
  EXPECT_EQ(upstream->NotifyEvent(EC_COMPLETE, S_OK, 0), E_NOTIMPL);
  ASSERT_EQ(upstream->QueryFilterInfo(&info), S_OK);
  // Leaving the graph clears the name along with the pointer, so nothing has to be released this
  // time.
  EXPECT_EQ(info.pGraph, nullptr);
  EXPECT_EQ(info.achName[0], 0);
}

TEST_F(BasePinTest, FilterIdentityAndLookup) {
  ComPtr<IPin> found;
  ASSERT_EQ(downstream->FindPin(u"In", found.GetAddressOf()), S_OK);
  EXPECT_EQ(found.Get(), static_cast<IPin*>(in));
  IPin* missing = reinterpret_cast<IPin*>(1);
  // "Out" exists on the other filter; the search covers the filter's own pins.
  EXPECT_EQ(downstream->FindPin(u"Out", &missing), VFW_E_NOT_FOUND);
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(downstream->FindPin(nullptr, &missing), E_POINTER);
  EXPECT_EQ(downstream->FindPin(u"In", nullptr), E_POINTER);

  CLSID clsid = GUID_NULL;
  ASSERT_EQ(downstream->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, mediatest::CLSID_MediaTestFilter);
  ComPtr<IAMovieSetup> setup;
  ASSERT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(downstream), &setup), S_OK);
  EXPECT_EQ(setup->Register(), S_FALSE);  // nothing to register
  EXPECT_EQ(setup->Unregister(), S_FALSE);
  ComPtr<IPersist> persist;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(downstream), &persist), S_OK);
  ComPtr<IMediaFilter> mediaFilter;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(downstream), &mediaFilter), S_OK);
  // A dummy value again, to show that a call that is not implemented still clears its output.
  LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
  EXPECT_EQ(downstream->QueryVendorInfo(&vendor), E_NOTIMPL);
  EXPECT_EQ(vendor, nullptr);
}

}  // namespace
