/*
 * Checks that the object made by CreatePosPassThru carries IMediaSeeking and IMediaPosition calls
 * from a filter's input pin to the seeking interface of the output pin connected to it. The
 * fixture puts a recording seeker on that upstream pin, so a test can compare what the caller gets
 * with what the seeker was told or holds. Until a test connects the two pins, seeking calls fail
 * with VFW_E_NOT_CONNECTED. The last tests cover reference counting when the object is aggregated
 * or made on first query, and teardown compares the number of live objects with the number at the
 * start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ComTestObjects.h"
#include "MediaTestFilters.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/PosPassThru.h"

namespace {

using mediatest::CTestFilter;
using mediatest::CTestInputPin;
using mediatest::CTestOutputPin;
using mediatest::VideoType;

// Media time counts units of 100 ns, so one frame lasts 10,000,000 / 25 = 400,000 units.
constexpr LONGLONG kFrame = 400000;  // 25 frames per second

// Upstream seeking that records each call and answers with a per-method result.
class CRecordingSeeking : public CUnknown, public IMediaSeeking {
 public:
  CRecordingSeeking() : CUnknown("recording seeking", nullptr) {}
  DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMediaSeeking) return GetInterface(static_cast<IMediaSeeking*>(this), ppv);
    return CUnknown::NonDelegatingQueryInterface(riid, ppv);
  }

  // Logs the call and returns the result planned for that name, or S_OK when none is planned. The
  // interface methods store or fill their values before calling this, so a planned failure still
  // delivers them.
  HRESULT Answer(const char* name) {
    calls.push_back(name);
    auto it = results.find(name);
    return it == results.end() ? S_OK : it->second;
  }

  HRESULT GetCapabilities(DWORD* p) override {
    *p = capabilities;
    return Answer("GetCapabilities");
  }
  // The parameter goes both ways: bits asked for that are not in capabilities are cleared.
  HRESULT CheckCapabilities(DWORD* p) override {
    *p &= capabilities;
    return Answer("CheckCapabilities");
  }
  // Shares lastFormat with IsUsingTimeFormat, so the field holds the argument of whichever ran
  // last.
  HRESULT IsFormatSupported(const GUID* f) override {
    lastFormat = *f;
    return Answer("IsFormatSupported");
  }
  HRESULT QueryPreferredFormat(GUID* f) override {
    *f = TIME_FORMAT_MEDIA_TIME;
    return Answer("QueryPreferredFormat");
  }
  HRESULT GetTimeFormat(GUID* f) override {
    *f = format;
    return Answer("GetTimeFormat");
  }
  HRESULT IsUsingTimeFormat(const GUID* f) override {
    lastFormat = *f;
    return Answer("IsUsingTimeFormat");
  }
  // The format changes even when a failure is planned for this call.
  HRESULT SetTimeFormat(const GUID* f) override {
    format = *f;
    return Answer("SetTimeFormat");
  }
  HRESULT GetDuration(LONGLONG* d) override {
    *d = duration;
    return Answer("GetDuration");
  }
  HRESULT GetStopPosition(LONGLONG* s) override {
    *s = stop;
    return Answer("GetStopPosition");
  }
  HRESULT GetCurrentPosition(LONGLONG* c) override {
    *c = current;
    return Answer("GetCurrentPosition");
  }
  // A null format pointer means the current format. Just two formats are told apart: whatever is
  // not frames counts as media time. 3 frames become 1,200,000 units, and 1,000,000 units become 2
  // frames because the division drops the remainder.
  HRESULT ConvertTimeFormat(LONGLONG* target, const GUID* targetFormat, LONGLONG source,
                            const GUID* sourceFormat) override {
    const GUID from = sourceFormat ? *sourceFormat : format;
    const GUID to = targetFormat ? *targetFormat : format;
    if (from == to)
      *target = source;
    else if (from == TIME_FORMAT_FRAME)
      *target = source * kFrame;
    else
      *target = source / kFrame;
    return Answer("ConvertTimeFormat");
  }
  HRESULT SetPositions(LONGLONG* c, DWORD cf, LONGLONG* s, DWORD sf) override {
    // A null pointer is recorded as -1, which lets a test tell "not passed" from position 0.
    setCurrent = c ? *c : -1;
    setCurrentFlags = cf;
    setStop = s ? *s : -1;
    setStopFlags = sf;
    // The flags are recorded but not interpreted: a value that is passed takes effect even with
    // AM_SEEKING_NoPositioning.
    if (c) current = *c;
    if (s) stop = *s;
    return Answer("SetPositions");
  }
  HRESULT GetPositions(LONGLONG* c, LONGLONG* s) override {
    *c = current;
    *s = stop;
    return Answer("GetPositions");
  }
  HRESULT GetAvailable(LONGLONG* e, LONGLONG* l) override {
    *e = 1;
    *l = 2;
    return Answer("GetAvailable");
  }
  HRESULT SetRate(double r) override {
    rate = r;
    return Answer("SetRate");
  }
  HRESULT GetRate(double* r) override {
    *r = rate;
    return Answer("GetRate");
  }
  HRESULT GetPreroll(LONGLONG* p) override {
    *p = preroll;
    return Answer("GetPreroll");
  }

  // Planned results by method name.
  std::map<std::string, HRESULT> results;
  std::vector<std::string> calls;
  // Seeking backwards is left out on purpose of the tests, which expect CanSeekBackward to answer
  // OAFALSE.
  DWORD capabilities = AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanSeekForwards | AM_SEEKING_CanGetDuration;
  GUID format = TIME_FORMAT_MEDIA_TIME;
  GUID lastFormat = GUID_NULL;
  // 10 seconds in media time units; a test that switches format to frames must also set this in
  // frames.
  LONGLONG duration = 100000000;
  LONGLONG stop = 100000000;
  LONGLONG current = 0;
  LONGLONG preroll = 5000000;
  // The arguments of the last SetPositions call. They are kept apart from current and stop, which
  // hold on to their old value when a null pointer comes in.
  LONGLONG setCurrent = 0;
  LONGLONG setStop = 0;
  DWORD setCurrentFlags = 0;
  DWORD setStopFlags = 0;
  double rate = 1.0;
};

class PosPassThruTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Counted before the fixture makes any object, so that TearDown can expect the same number
    // again.
    liveAtStart = ActiveObjectCount();
    upstream = new CTestFilter();
    upstream->AddRef();
    filter = new CTestFilter();
    filter->AddRef();
    seeking = new CRecordingSeeking();
    // The fixture's own reference, given back in TearDown, keeps the recorder readable even after
    // a test clears out->seeking.
    seeking->NonDelegatingAddRef();
    out = upstream->Add(new CTestOutputPin(upstream, u"Out", {VideoType(MEDIASUBTYPE_YUY2)}));
    in = filter->Add(new CTestInputPin(filter, u"In", {VideoType(MEDIASUBTYPE_YUY2)}));
    out->seeking = seeking;
    // Made while the pins are still unconnected; each test decides when, and to what kind of
    // upstream pin, the connection happens.
    ASSERT_EQ(CreatePosPassThru(nullptr, FALSE, in, passThru.GetAddressOf()), S_OK);
    ASSERT_EQ(QueryInterfaceT(passThru.Get(), &ms), S_OK);
    ASSERT_EQ(QueryInterfaceT(passThru.Get(), &mp), S_OK);
  }
  // The order matters: the interfaces on the pass-through go first, then the connection, then the
  // filters and the recorder. The count at the end is meaningful only once all of the fixture's
  // references are gone.
  void TearDown() override {
    ms.Reset();
    mp.Reset();
    passThru.Reset();
    out->Disconnect();
    in->Disconnect();
    upstream->Release();
    filter->Release();
    seeking->NonDelegatingRelease();
    EXPECT_EQ(ActiveObjectCount(), liveAtStart);
  }
  // A failed ASSERT leaves this helper but not the calling test, which then runs on unconnected
  // and reports further failures.
  void Connect() { ASSERT_EQ(out->Connect(in, nullptr), S_OK); }

  LONG liveAtStart = 0;
  CTestFilter* upstream = nullptr;
  CTestFilter* filter = nullptr;
  CRecordingSeeking* seeking = nullptr;
  CTestOutputPin* out = nullptr;
  CTestInputPin* in = nullptr;
  ComPtr<IUnknown> passThru;
  ComPtr<IMediaSeeking> ms;
  ComPtr<IMediaPosition> mp;
};

// Every IMediaSeeking call, by name, on `ms` with arguments held in `v`.
struct SeekingValues {
  DWORD caps = 0;
  GUID format = GUID_NULL;
  // Shared by several calls as output, so after a full pass they hold what the last writer left.
  LONGLONG a = 0;
  LONGLONG b = 0;
  double rate = 0;
  // Inputs for SetPositions, different from each other and from the recorder's defaults so that
  // swapped or dropped arguments show.
  LONGLONG cur = 30;
  LONGLONG stp = 60;
};
struct SeekingCall {
  const char* name;
  std::function<HRESULT()> call;
};
// The lambdas hold references to ms and v, so both must outlive the returned vector. The order of
// the list counts: SetRate precedes GetRate, which reads the new rate back, and GetPreroll is the
// last to write v.a.
std::vector<SeekingCall> SeekingCalls(const ComPtr<IMediaSeeking>& ms, SeekingValues& v) {
  return {
      {"GetCapabilities", [&] { return ms->GetCapabilities(&v.caps); }},
      {"CheckCapabilities", [&] { return ms->CheckCapabilities(&v.caps); }},
      {"IsFormatSupported", [&] { return ms->IsFormatSupported(&TIME_FORMAT_FRAME); }},
      {"QueryPreferredFormat", [&] { return ms->QueryPreferredFormat(&v.format); }},
      {"GetTimeFormat", [&] { return ms->GetTimeFormat(&v.format); }},
      {"IsUsingTimeFormat", [&] { return ms->IsUsingTimeFormat(&TIME_FORMAT_FRAME); }},
      {"SetTimeFormat", [&] { return ms->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME); }},
      {"GetDuration", [&] { return ms->GetDuration(&v.a); }},
      {"GetStopPosition", [&] { return ms->GetStopPosition(&v.a); }},
      {"GetCurrentPosition", [&] { return ms->GetCurrentPosition(&v.a); }},
      {"ConvertTimeFormat",
       [&] { return ms->ConvertTimeFormat(&v.a, &TIME_FORMAT_MEDIA_TIME, 3, &TIME_FORMAT_FRAME); }},
      {"SetPositions",
       [&] { return ms->SetPositions(&v.cur, AM_SEEKING_AbsolutePositioning, &v.stp, AM_SEEKING_NoPositioning); }},
      {"GetPositions", [&] { return ms->GetPositions(&v.a, &v.b); }},
      {"GetAvailable", [&] { return ms->GetAvailable(&v.a, &v.b); }},
      {"SetRate", [&] { return ms->SetRate(2.0); }},
      {"GetRate", [&] { return ms->GetRate(&v.rate); }},
      {"GetPreroll", [&] { return ms->GetPreroll(&v.a); }},
  };
}

TEST_F(PosPassThruTest, EverySeekingCallReachesUpstreamWithItsResultUnchanged) {
  Connect();
  SeekingValues v;
  LONGLONG& a = v.a;
  double& rate = v.rate;
  const std::vector<SeekingCall> cases = SeekingCalls(ms, v);
  // A distinct, unusual answer per method, success and failure alike.
  HRESULT code = MakeHResult(0x00040400u);
  for (const auto& c : cases) {
    seeking->results[c.name] = code;
    code = (code & 1) ? MakeHResult(0x80040400u + (code & 0xFF)) : code + 1;
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starting from an empty log, a size of 1 shows that the call went upstream once and was not
    // turned into other calls.
    seeking->calls.clear();
    EXPECT_EQ(c.call(), seeking->results[c.name]);
    ASSERT_EQ(seeking->calls.size(), 1u);
    EXPECT_EQ(seeking->calls[0], c.name);
  }
  // The values travel both ways untouched.
  EXPECT_EQ(seeking->setCurrent, 30);
  // The stop value arrives although its flag says no positioning, so the pass-through does not
  // filter arguments by flags.
  EXPECT_EQ(seeking->setStop, 60);
  EXPECT_EQ(seeking->setCurrentFlags, static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
  EXPECT_EQ(seeking->rate, 2.0);
  EXPECT_EQ(rate, 2.0);
  // Left by IsUsingTimeFormat, the later of the two calls that record a format.
  EXPECT_EQ(seeking->lastFormat, TIME_FORMAT_FRAME);
  EXPECT_EQ(a, seeking->preroll);
  // Repeated because later calls in the pass overwrote a; 3 frames give 1,200,000 units.
  ASSERT_EQ(ms->ConvertTimeFormat(&a, &TIME_FORMAT_MEDIA_TIME, 3, &TIME_FORMAT_FRAME),
            seeking->results["ConvertTimeFormat"]);
  EXPECT_EQ(a, 3 * kFrame);
}

// Each call answers the reason it has no upstream seeking, and none reaches the seeker.
TEST_F(PosPassThruTest, WithoutAConnectionEverySeekingCallFailsAlone) {
  SeekingValues v;
  for (const SeekingCall& c : SeekingCalls(ms, v)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), VFW_E_NOT_CONNECTED);
  }
  out->seeking = nullptr;  // upstream pin without IMediaSeeking
  // The same pass-through now answers differently, so the upstream pin is looked up after creation
  // rather than fixed by it.
  Connect();
  for (const SeekingCall& c : SeekingCalls(ms, v)) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), E_NOTIMPL);
  }
  EXPECT_TRUE(seeking->calls.empty());
}

// Both interfaces give the same reason for failing, whether the pin is unconnected or its peer
// cannot seek.
TEST_F(PosPassThruTest, WithoutAnUpstreamSeekerTheCallsFail) {
  LONGLONG value = 0;
  REFTIME seconds = 0;
  EXPECT_EQ(ms->GetDuration(&value), VFW_E_NOT_CONNECTED);
  EXPECT_EQ(mp->get_Duration(&seconds), VFW_E_NOT_CONNECTED);
  out->seeking = nullptr;  // upstream pin without IMediaSeeking
  Connect();
  EXPECT_EQ(ms->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(ms->SetRate(1.0), E_NOTIMPL);
  EXPECT_EQ(mp->get_Duration(&seconds), E_NOTIMPL);
  EXPECT_EQ(mp->put_Rate(1.0), E_NOTIMPL);
  // The null check wins over the missing upstream seeker, which would give E_NOTIMPL.
  EXPECT_EQ(ms->GetCurrentPosition(nullptr), E_POINTER);
  EXPECT_EQ(mp->get_CurrentPosition(nullptr), E_POINTER);
}

TEST_F(PosPassThruTest, PositionInSecondsOverMediaTimeSeeking) {
  Connect();
  REFTIME seconds = 0;
  ASSERT_EQ(mp->get_Duration(&seconds), S_OK);
  // 100,000,000 units / 10,000,000 per second.
  EXPECT_DOUBLE_EQ(seconds, 10.0);
  ASSERT_EQ(mp->put_CurrentPosition(2.5), S_OK);
  // 2.5 s * 10,000,000. The stop position must not move, hence the null pointer, seen as -1, and
  // the NoPositioning flag below.
  EXPECT_EQ(seeking->setCurrent, 25000000);
  EXPECT_EQ(seeking->setCurrentFlags, static_cast<DWORD>(AM_SEEKING_AbsolutePositioning));
  EXPECT_EQ(seeking->setStop, -1);
  EXPECT_EQ(seeking->setStopFlags, static_cast<DWORD>(AM_SEEKING_NoPositioning));
  ASSERT_EQ(mp->get_CurrentPosition(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 2.5);
  ASSERT_EQ(mp->put_StopTime(8.0), S_OK);
  EXPECT_EQ(seeking->setStop, 80000000);
  // Setting the stop time is the mirror case: now the current position is the one passed as null.
  EXPECT_EQ(seeking->setCurrent, -1);
  ASSERT_EQ(mp->get_StopTime(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 8.0);
  ASSERT_EQ(mp->get_PrerollTime(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 0.5);
  // IMediaSeeking can read the preroll but has no call to set it, so there is nothing to forward
  // to.
  EXPECT_EQ(mp->put_PrerollTime(1.0), E_NOTIMPL);
  ASSERT_EQ(mp->put_Rate(0.5), S_OK);
  double rate = 0;
  ASSERT_EQ(mp->get_Rate(&rate), S_OK);
  EXPECT_EQ(rate, 0.5);
  LONG can = 0;
  ASSERT_EQ(mp->CanSeekForward(&can), S_OK);
  EXPECT_EQ(can, OATRUE);
  ASSERT_EQ(mp->CanSeekBackward(&can), S_OK);
  EXPECT_EQ(can, OAFALSE);
  // Neither 1e300 seconds nor NaN can be expressed as a 64-bit count of units, so both are refused
  // before conversion.
  EXPECT_EQ(mp->put_CurrentPosition(1e300), E_INVALIDARG);
  EXPECT_EQ(mp->put_CurrentPosition(std::nan("")), E_INVALIDARG);
  // An upstream failure comes back as it is, not replaced by a general error.
  seeking->results["GetDuration"] = E_ACCESSDENIED;
  EXPECT_EQ(mp->get_Duration(&seconds), E_ACCESSDENIED);
}

TEST_F(PosPassThruTest, PositionInSecondsOverFrameSeekingConverts) {
  Connect();
  seeking->format = TIME_FORMAT_FRAME;
  // 250 frames * 400,000 = 100,000,000 units, or 10 s. The other way, 2.0 s is 20,000,000 units,
  // which is frame 50.
  seeking->duration = 250;
  REFTIME seconds = 0;
  ASSERT_EQ(mp->get_Duration(&seconds), S_OK);
  EXPECT_DOUBLE_EQ(seconds, 10.0);
  ASSERT_EQ(mp->put_CurrentPosition(2.0), S_OK);
  EXPECT_EQ(seeking->setCurrent, 50);
}

// The inner unknown keeps its own count, while interfaces obtained from it count on the outer
// object and answer identity queries with the outer IUnknown.
TEST_F(PosPassThruTest, AggregatedInterfacesDelegateToTheOuterObject) {
  RecordingOuter outer;
  IUnknown* inner = nullptr;
  ASSERT_EQ(CreatePosPassThru(&outer, FALSE, in, &inner), S_OK);
  outer.inner = inner;
  IMediaSeeking* aggregated = nullptr;
  ASSERT_EQ(inner->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&aggregated)), S_OK);
  EXPECT_EQ(outer.refs.load(), 2);  // the reference went to the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(aggregated->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  EXPECT_EQ(identity, static_cast<IUnknown*>(&outer));
  EXPECT_GE(outer.queries, 1);
  identity->Release();
  aggregated->Release();
  EXPECT_EQ(outer.refs.load(), 1);
  // Drops the reference from creation, which the outer object's count of 1 does not include.
  inner->Release();

  EXPECT_EQ(CreatePosPassThru(nullptr, FALSE, nullptr, &inner), E_POINTER);
  EXPECT_EQ(CreatePosPassThru(nullptr, FALSE, in, nullptr), E_POINTER);
}

TEST_F(PosPassThruTest, ALazyPassThruIsMadeOnTheFirstQueryAndReleasedWithItsHolder) {
  EXPECT_TRUE(CLazyPosPassThru::Answers(IID_IMediaSeeking));
  EXPECT_TRUE(CLazyPosPassThru::Answers(IID_IMediaPosition));
  EXPECT_FALSE(CLazyPosPassThru::Answers(IID_IPin));
  RecordingOuter outer;  // the filter
  CCritSec lock;
  Connect();
  // Taken after connecting, so later differences come from the holder alone.
  const LONG before = ActiveObjectCount();
  {
    CLazyPosPassThru holder;
    // Starts non-null to prove that a failed query clears the output.
    void* none = reinterpret_cast<void*>(1);
    EXPECT_EQ(holder.QueryInterface(&outer, nullptr, &lock, IID_IMediaSeeking, &none), E_POINTER) << "no pin";
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(holder.QueryInterface(&outer, in, &lock, IID_IMediaSeeking, nullptr), E_POINTER);
    EXPECT_EQ(ActiveObjectCount(), before) << "nothing made";

    IMediaSeeking* first = nullptr;
    ASSERT_EQ(holder.QueryInterface(&outer, in, &lock, IID_IMediaSeeking, reinterpret_cast<void**>(&first)), S_OK);
    EXPECT_EQ(ActiveObjectCount(), before + 1);
    EXPECT_EQ(outer.refs.load(), 2) << "the reference is the filter's";
    IMediaPosition* second = nullptr;
    ASSERT_EQ(holder.QueryInterface(&outer, in, &lock, IID_IMediaPosition, reinterpret_cast<void**>(&second)), S_OK);
    EXPECT_EQ(ActiveObjectCount(), before + 1) << "one pass-through for both";
    // Both pass upstream.
    LONGLONG duration = 0;
    ASSERT_EQ(first->GetDuration(&duration), S_OK);
    REFTIME seconds = 0;
    ASSERT_EQ(second->get_Duration(&seconds), S_OK);
    EXPECT_DOUBLE_EQ(seconds, static_cast<double>(duration) / 1e7);
    // These references sit on the outer object, so releasing them does not destroy the
    // pass-through; the holder does that at the end of the scope.
    first->Release();
    second->Release();
    EXPECT_EQ(outer.refs.load(), 1);
  }
  EXPECT_EQ(ActiveObjectCount(), before);
}

}  // namespace
