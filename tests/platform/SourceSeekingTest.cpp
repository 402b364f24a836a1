/*
 * Drives the base class's IMediaSeeking methods through a small derived source that logs the
 * change hooks. The fixture makes one such object per test and keeps it alive through the
 * interface pointer. Tests feed it a frame length, a duration and capabilities, call the
 * interface, then compare the answer with the stored times and the hook log. Stored times are in
 * media time (100 ns units) whatever format is in use, so a test in frames expects multiples of
 * kFrame. A frame length has to be given before the frame format can be chosen.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "ComTestObjects.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/SourceSeeking.h"

namespace {

// In 100 ns units: 10000000 / 25 = 400000, or 40 ms a frame.
constexpr LONGLONG kFrame = 400000;  // 25 frames per second
// Leaves out AM_SEEKING_CanGetCurrentPos. Under these capabilities GetCurrentPosition answers
// E_NOTIMPL, and a relative start counts from the latest seek instead of a delivered position.
constexpr DWORD kDocumentedCaps = AM_SEEKING_CanSeekForwards | AM_SEEKING_CanSeekBackwards |
                                  AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetStopPos | AM_SEEKING_CanGetDuration;

// A source's seeking: records every Change call, whether the lock was held during it,
// and answers with a configurable result.
class CRecordingSourceSeeking final : public CSourceSeeking {
 public:
  CRecordingSourceSeeking(IUnknown* outer, CCritSec* lock) : CSourceSeeking("recording", outer, &hr, lock) {}

  // What a source does.
  HRESULT Frames(LONGLONG numerator, LONGLONG denominator = 1) { return SetFrameDuration(numerator, denominator); }
  // With the default of -1 the length in frames is worked out from the duration; a real count
  // replaces it, so (10 * kFrame, 7) reads as 7 frames, not 10.
  void Length(REFERENCE_TIME duration, LONGLONG frames = -1) { SetDuration(duration, frames); }
  // Replaces the whole set instead of adding to it. The member is written under the lock here,
  // while Frames and Length call the base without holding it.
  void Caps(DWORD caps) {
    CAutoLock lock(m_pLock);
    m_dwSeekingCaps = caps;
  }
  // Takes media time even when frames are in use: 12 * kFrame reads back as 12. The base reports
  // it only if the capabilities include AM_SEEKING_CanGetCurrentPos.
  void Delivered(REFERENCE_TIME position) {
    CAutoLock lock(m_pLock);
    m_rtCurrent = position;
  }
  // These read the stored members directly, past any format conversion and any capability test, so
  // a test can tell what was kept from what is reported.
  REFERENCE_TIME Start() const { return m_rtStart; }
  REFERENCE_TIME StopTime() const { return m_rtStop; }
  double Rate() const { return m_dRateSeeking; }

  std::vector<std::string> calls;
  // Stays true once set, so a single check at the end of a test covers every hook call since the
  // object was made. Clearing `calls` does not reset it.
  bool lockHeldInCall = false;
  HRESULT startAnswer = S_OK;
  HRESULT stopAnswer = S_OK;
  HRESULT rateAnswer = S_OK;
  HRESULT hr = S_OK;

 private:
  // The answer passed in goes back through the hook to the base, which makes it the result of
  // SetPositions or SetRate. The call is logged even when the answer is a failure.
  HRESULT Record(const char* name, HRESULT answer) {
    calls.push_back(name);
    lockHeldInCall = lockHeldInCall || m_pLock->IsOwnedByCurrentThread();
    return answer;
  }
  HRESULT ChangeStart() override { return Record("start", startAnswer); }
  HRESULT ChangeStop() override { return Record("stop", stopAnswer); }
  HRESULT ChangeRate() override { return Record("rate", rateAnswer); }
};

// Holds the object under test and the lock it is given. The object starts in media time with an
// unknown length; tests that need a source of known length call MakeSource first.
class SourceSeekingTest : public ::testing::Test {
 protected:
  // Also called by hand inside a loop, where each case needs an object with no earlier seek or
  // length.
  void SetUp() override {
    object = new CRecordingSourceSeeking(nullptr, &lock);
    // The reference this query gives is the one that keeps the object alive; `object` is a plain
    // pointer to it and must not be used after `seeking` lets go.
    ASSERT_EQ(QueryInterfaceT(object->GetInner(), &seeking), S_OK);
  }
  // 100 frames of 25 per second, the given capabilities, the given format in use.
  void MakeSource(const GUID& format = TIME_FORMAT_MEDIA_TIME, DWORD caps = kDocumentedCaps) {
    // Has to come before SetTimeFormat below, which refuses TIME_FORMAT_FRAME until a frame length
    // is known.
    ASSERT_EQ(object->Frames(kFrame), S_OK);
    // Also brings the stop down from MAX_TIME to 100 * kFrame, because no stop has been set yet
    // and it follows the end.
    object->Length(100 * kFrame);
    object->Caps(caps);
    ASSERT_EQ(seeking->SetTimeFormat(&format), S_OK);
  }
  // Only for conversions that must succeed. A refusal is reported as a test failure with the input
  // value, but the test goes on with whatever is in `out`.
  LONGLONG Convert(const GUID& to, LONGLONG value, const GUID& from) {
    LONGLONG out = -1;
    EXPECT_EQ(seeking->ConvertTimeFormat(&out, &to, value, &from), S_OK) << value;
    return out;
  }

  // Declared before `seeking`, so it is destroyed after it: the object keeps a pointer to this
  // lock and must go first.
  CCritSec lock;
  CRecordingSourceSeeking* object = nullptr;  // owned by `seeking`
  ComPtr<IMediaSeeking> seeking;
};

TEST_F(SourceSeekingTest, AnswersIMediaSeekingAndGivesItsOwnerIdentity) {
  ComPtr<IUnknown> identity;
  ASSERT_EQ(QueryInterfaceT(seeking.Get(), &identity), S_OK);
  EXPECT_EQ(identity.Get(), object->GetInner());
  // Starts as a non-null value, so that the null found afterwards proves the failed query cleared
  // it.
  void* none = reinterpret_cast<void*>(1);
  EXPECT_EQ(seeking->QueryInterface(IID_PlatformTestNothing, &none), E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(seeking->QueryInterface(IID_IMediaSeeking, nullptr), E_POINTER);

  // Made with an owner (a pin), every IUnknown call goes to the owner.
  RecordingOuter outer;
  auto* inner = new CRecordingSourceSeeking(&outer, nullptr);
  outer.inner = inner->GetInner();
  // Keeps the inner object alive by its own count until the last line of the test. References
  // taken through `part` go to the owner and would not do this.
  inner->GetInner()->AddRef();
  IMediaSeeking* part = nullptr;
  ASSERT_EQ(inner->GetInner()->QueryInterface(IID_IMediaSeeking, reinterpret_cast<void**>(&part)), S_OK);
  // Read after the query, which has already added a reference to the owner, so the next AddRef
  // must show as exactly one more.
  const int refs = outer.refs.load();
  part->AddRef();
  EXPECT_EQ(outer.refs.load(), refs + 1);
  part->Release();
  ComPtr<IUnknown> ownerIdentity;
  ASSERT_EQ(QueryInterfaceT(part, &ownerIdentity), S_OK);
  EXPECT_EQ(ownerIdentity.Get(), static_cast<IUnknown*>(&outer));
  ownerIdentity.Reset();
  part->Release();  // the reference the query gave, held by the owner
  // Comes last because `part` points into this object, and this is the reference that kept it
  // there.
  inner->GetInner()->Release();
}

// Checks a source that has been told nothing: the length and the stop are both MAX_TIME, the rate
// is 1.0 and the format is media time.
TEST_F(SourceSeekingTest, StartsWithTheDocumentedMembers) {
  DWORD caps = 0;
  ASSERT_EQ(seeking->GetCapabilities(&caps), S_OK);
  EXPECT_EQ(caps, kDocumentedCaps);
  // Each starts with a value that differs from the expected answer, so a method that returned S_OK
  // without writing would be caught.
  LONGLONG duration = 0, stop = 0, current = -1, earliest = -1, latest = 0, preroll = -1;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, MAX_TIME);
  ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, MAX_TIME);
  EXPECT_EQ(seeking->GetCurrentPosition(&current), E_NOTIMPL) << "a source that does not track delivery";
  // Unlike GetCurrentPosition just above, this succeeds without the current position capability
  // and falls back to the start of the latest seek, 0 here.
  ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 0) << "the latest seek";
  ASSERT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  EXPECT_EQ(latest, MAX_TIME);
  double rate = 0;
  ASSERT_EQ(seeking->GetRate(&rate), S_OK);
  EXPECT_EQ(rate, 1.0);
  ASSERT_EQ(seeking->GetPreroll(&preroll), S_OK);
  EXPECT_EQ(preroll, 0);
  GUID format = GUID_NULL;
  ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
  EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
  ASSERT_EQ(seeking->QueryPreferredFormat(&format), S_OK);
  EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
  // Reading members must not reach the hooks; they are for changes only.
  EXPECT_TRUE(object->calls.empty());
}

// The frame format depends on a known frame length. The test goes from no length, through refused
// ones, to a valid one, and then reads positions in frames.
TEST_F(SourceSeekingTest, FramesAreOfferedOnceTheSourceGivesTheirLength) {
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE);
  EXPECT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), E_INVALIDARG);
  LONGLONG out = 0;
  EXPECT_EQ(seeking->ConvertTimeFormat(&out, &TIME_FORMAT_FRAME, 0, &TIME_FORMAT_MEDIA_TIME), E_INVALIDARG);
  // Zero and negative values are refused as numerator and as denominator alike, since a frame
  // length has to be a positive fraction.
  for (LONGLONG bad : {LONGLONG{0}, -kFrame}) {
    EXPECT_EQ(object->Frames(bad), E_INVALIDARG);
    EXPECT_EQ(object->Frames(kFrame, bad), E_INVALIDARG);
  }
  EXPECT_EQ(seeking->IsFormatSupported(&TIME_FORMAT_FRAME), S_FALSE) << "a refused length offers nothing";

  ASSERT_EQ(object->Frames(kFrame), S_OK);
  const struct {
    const GUID* format;
    HRESULT supported;
  } formats[] = {
      {&TIME_FORMAT_MEDIA_TIME, S_OK}, {&TIME_FORMAT_FRAME, S_OK},    {&TIME_FORMAT_BYTE, S_FALSE},
      {&TIME_FORMAT_SAMPLE, S_FALSE},  {&TIME_FORMAT_FIELD, S_FALSE}, {&TIME_FORMAT_NONE, S_FALSE},
  };
  // Frames are in use before each row, so a refused format can be seen to leave them in place; a
  // start in media time would not show this for the first row.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  for (const auto& f : formats) {
    EXPECT_EQ(seeking->IsFormatSupported(f.format), f.supported);
    EXPECT_EQ(seeking->SetTimeFormat(f.format), f.supported == S_OK ? S_OK : E_INVALIDARG);
    GUID now = GUID_NULL;
    ASSERT_EQ(seeking->GetTimeFormat(&now), S_OK);
    // A refused format leaves the last accepted one in use.
    EXPECT_TRUE(now == (f.supported == S_OK ? *f.format : TIME_FORMAT_FRAME));
    EXPECT_EQ(seeking->IsUsingTimeFormat(&now), S_OK);
    // Puts frames back after a row that switched to media time, as the next row counts on it.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_FRAME), S_OK);
  }
  EXPECT_EQ(seeking->IsUsingTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_FALSE);

  // Every position reads in the format in use.
  object->Length(10 * kFrame);
  // 10 * kFrame is 4000000 units, and 4000000 / 400000 = 10 frames. The stop reads 10 too because
  // it was never set and moves with the length.
  LONGLONG duration = 0, stop = 0, latest = 0;
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 10);
  ASSERT_EQ(seeking->GetStopPosition(&stop), S_OK);
  EXPECT_EQ(stop, 10);
  ASSERT_EQ(seeking->GetAvailable(nullptr, &latest), S_OK);
  EXPECT_EQ(latest, 10);
  // A source that counts its frames: the count is the length in frames.
  object->Length(10 * kFrame, 7);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  EXPECT_EQ(duration, 7);
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  ASSERT_EQ(seeking->GetDuration(&duration), S_OK);
  // The count of 7 affects only the length in frames; the length in media time is still the
  // duration as given.
  EXPECT_EQ(duration, 10 * kFrame);
}

// A frame's start is its exact time rounded to the nearest unit. At 30000/1001 a frame lasts
// 333666.67 units, so frame 1 starts at 333667 (rounded up) and frame 2 at 667333 (rounded down
// from 667333.33).
TEST_F(SourceSeekingTest, FrameConversionsAreExactForFractionalFrameLengths) {
  const struct {
    const char* name;
    LONGLONG numerator, denominator;
    std::vector<std::pair<LONGLONG, REFERENCE_TIME>> starts;  // frame -> its start, by hand
  } cases[] = {
      {"25 fps", kFrame, 1, {{0, 0}, {1, 400000}, {-3, -1200000}, {250, 100000000}}},
      {"30000/1001 fps",
       10000000LL * 1001,
       30000,
       {{1, 333667}, {2, 667333}, {3, 1001000}, {14, 4671333}, {-1, -333667}}},
      {"60 fps", 10000000, 60, {{1, 166667}, {3, 500000}, {5, 833333}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(object->Frames(c.numerator, c.denominator), S_OK);
    for (const auto& [frame, start] : c.starts) {
      EXPECT_EQ(Convert(TIME_FORMAT_MEDIA_TIME, frame, TIME_FORMAT_FRAME), start) << "frame " << frame;
    }
    // Every time belongs to the frame whose interval holds it.
    for (LONGLONG n = -40; n <= 400; ++n) {
      const REFERENCE_TIME start = Convert(TIME_FORMAT_MEDIA_TIME, n, TIME_FORMAT_FRAME);
      const REFERENCE_TIME next = Convert(TIME_FORMAT_MEDIA_TIME, n + 1, TIME_FORMAT_FRAME);
      // Each frame has to cover at least one unit, or the checks below would have no time that
      // belongs to it.
      ASSERT_LT(start, next);
      // Plain division is not enough here. At 30000/1001 frame 2 starts at 667333, but 667333 /
      // 333666.67 is slightly under 2 and would give frame 1. The time has to be compared with the
      // rounded start.
      EXPECT_EQ(Convert(TIME_FORMAT_FRAME, start, TIME_FORMAT_MEDIA_TIME), n);
      EXPECT_EQ(Convert(TIME_FORMAT_FRAME, next - 1, TIME_FORMAT_MEDIA_TIME), n);
      EXPECT_EQ(Convert(TIME_FORMAT_FRAME, (start + next) / 2, TIME_FORMAT_MEDIA_TIME), n);
    }
  }
  // 0.5 s lies in frame 14 at 30000/1001 ([0.467 s, 0.501 s)).
  ASSERT_EQ(object->Frames(10000000LL * 1001, 30000), S_OK);
  EXPECT_EQ(Convert(TIME_FORMAT_FRAME, 5000000, TIME_FORMAT_MEDIA_TIME), 14);
  // Equal formats pass the value through. It is not moved to a frame start, which for this time
  // would be 123456667.
  EXPECT_EQ(Convert(TIME_FORMAT_MEDIA_TIME, 123456789, TIME_FORMAT_MEDIA_TIME), 123456789);
}

// A null format means the one in use, here frames, for the target and the source alike. A refused
// conversion must leave the output untouched.
TEST_F(SourceSeekingTest, ConversionsTakeTheFormatInUseForANullOneAndRefuseTheRest) {
  MakeSource(TIME_FORMAT_FRAME);
  LONGLONG out = 0;
  ASSERT_EQ(seeking->ConvertTimeFormat(&out, nullptr, 3 * kFrame, &TIME_FORMAT_MEDIA_TIME), S_OK);
  EXPECT_EQ(out, 3);
  ASSERT_EQ(seeking->ConvertTimeFormat(&out, &TIME_FORMAT_MEDIA_TIME, 3, nullptr), S_OK);
  EXPECT_EQ(out, 3 * kFrame);
  const LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
  const LONGLONG kMin = std::numeric_limits<LONGLONG>::min();
  const struct {
    const char* name;
    const GUID* to;
    LONGLONG value;
    const GUID* from;
  } refused[] = {
      {"to bytes", &TIME_FORMAT_BYTE, 7, &TIME_FORMAT_FRAME},
      {"from samples", &TIME_FORMAT_MEDIA_TIME, 7, &TIME_FORMAT_SAMPLE},
      {"the last frame's start is past the largest time", &TIME_FORMAT_MEDIA_TIME, kMax, &TIME_FORMAT_FRAME},
      {"the first frame's start is before the smallest time", &TIME_FORMAT_MEDIA_TIME, kMin, &TIME_FORMAT_FRAME},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.name);
    // A marker that the refused conversions must leave alone, set again for every row.
    out = 42;
    EXPECT_EQ(seeking->ConvertTimeFormat(&out, r.to, r.value, r.from), E_INVALIDARG);
    EXPECT_EQ(out, 42);
  }
  // Frames shorter than a unit: the largest time is more frames than 64 bits hold.
  ASSERT_EQ(object->Frames(1, 4), S_OK);
  EXPECT_EQ(seeking->ConvertTimeFormat(&out, &TIME_FORMAT_FRAME, kMax, &TIME_FORMAT_MEDIA_TIME), E_INVALIDARG);
  // Several frames round to the same start, and the last of them is the answer. For time 1, frame
  // 5 starts at 1.25 and rounds to 1, while frame 6 at 1.5 rounds to 2, so the result is 5 = 1 * 4
  // + 1. With kMax / 4 the same sum still fits in 64 bits.
  EXPECT_EQ(Convert(TIME_FORMAT_FRAME, kMax / 4, TIME_FORMAT_MEDIA_TIME), kMax / 4 * 4 + 1);
}

// One SetPositions call per row, on a source already sought to frame 10 of 100. Each row checks
// the stored times, the hooks called and their order, what the caller's variables hold afterwards,
// and what GetPositions then reports.
TEST_F(SourceSeekingTest, PositionsFollowTheFlagsInTheFormatInUse) {
  constexpr DWORD kAbs = AM_SEEKING_AbsolutePositioning, kRel = AM_SEEKING_RelativePositioning,
                  kInc = AM_SEEKING_IncrementalPositioning, kNone = AM_SEEKING_NoPositioning,
                  kRet = AM_SEEKING_ReturnTime;
  const struct {
    const char* name;
    const GUID* format;
    LONGLONG current;
    // A relative start counts from the latest seek: 10 + 3 = 13. A result below 0 becomes 0, as
    // with 10 - 50 = -40, and so does an absolute -2.
    DWORD currentFlags;
    LONGLONG stop;
    // A relative stop counts from the old stop, 100 - 10 = 90, and an incremental one from the new
    // start, 30 + 5 = 35. The stop is not held to the length: 100 + 4 gives 104.
    DWORD stopFlags;
    REFERENCE_TIME start, stopTime;  // afterwards
    // When both positions change, the stop hook runs before the start hook. A position with no
    // positioning flag calls no hook.
    std::vector<std::string> calls;  // in order
    // With kRet the caller's variable receives the resulting position in the format in use, so a
    // relative 2 from frame 10 comes back as 12. Without it the input value is left as it was.
    LONGLONG currentBack, stopBack;  // the pointed-to values afterwards
  } cases[] = {
      // The source was sought to frame 10 with its stop at the end (frame 100) first.
      {"absolute start",
       &TIME_FORMAT_MEDIA_TIME,
       20 * kFrame,
       kAbs,
       -1,
       kNone,
       20 * kFrame,
       100 * kFrame,
       {"start"},
       20 * kFrame,
       -1},
      {"absolute both in frames",
       &TIME_FORMAT_FRAME,
       7,
       kAbs,
       9,
       kAbs,
       7 * kFrame,
       9 * kFrame,
       {"stop", "start"},
       7,
       9},
      {"relative start from the latest seek",
       &TIME_FORMAT_FRAME,
       3,
       kRel,
       -1,
       kNone,
       13 * kFrame,
       100 * kFrame,
       {"start"},
       3,
       -1},
      {"relative start before 0 is 0",
       &TIME_FORMAT_MEDIA_TIME,
       -50 * kFrame,
       kRel,
       -1,
       kNone,
       0,
       100 * kFrame,
       {"start"},
       -50 * kFrame,
       -1},
      {"absolute start before 0 is 0", &TIME_FORMAT_FRAME, -2, kAbs, -1, kNone, 0, 100 * kFrame, {"start"}, -2, -1},
      {"relative stop from the stop",
       &TIME_FORMAT_FRAME,
       -1,
       kNone,
       -10,
       kRel,
       10 * kFrame,
       90 * kFrame,
       {"stop"},
       -1,
       -10},
      {"incremental stop from the new start",
       &TIME_FORMAT_FRAME,
       30,
       kAbs,
       5,
       kInc,
       30 * kFrame,
       35 * kFrame,
       {"stop", "start"},
       30,
       5},
      {"times returned in frames",
       &TIME_FORMAT_FRAME,
       2,
       kRel | kRet,
       4,
       kRel | kRet,
       12 * kFrame,
       104 * kFrame,
       {"stop", "start"},
       12,
       104},
      {"times returned for unchanged positions",
       &TIME_FORMAT_MEDIA_TIME,
       0,
       kNone | kRet,
       0,
       kNone | kRet,
       10 * kFrame,
       100 * kFrame,
       {},
       10 * kFrame,
       100 * kFrame},
      {"nothing to change", &TIME_FORMAT_FRAME, 5, kNone, 6, kNone, 10 * kFrame, 100 * kFrame, {}, 5, 6},
      {"stop before start is kept as given",
       &TIME_FORMAT_FRAME,
       20,
       kAbs,
       10,
       kAbs,
       20 * kFrame,
       10 * kFrame,
       {"stop", "start"},
       20,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();  // a fresh object
    MakeSource(*c.format);
    LONGLONG first = 10 * kFrame;
    // `first` is in media time, so the format is switched for this one seek and then set back to
    // the row's own.
    ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(seeking->SetPositions(&first, AM_SEEKING_AbsolutePositioning, nullptr, kNone), S_OK);
    ASSERT_EQ(seeking->SetTimeFormat(c.format), S_OK);
    // Drops the "start" logged by the preparing seek, which is not part of the row.
    object->calls.clear();

    LONGLONG current = c.current, stop = c.stop;
    ASSERT_EQ(seeking->SetPositions(&current, c.currentFlags, &stop, c.stopFlags), S_OK);
    EXPECT_EQ(object->Start(), c.start);
    EXPECT_EQ(object->StopTime(), c.stopTime);
    EXPECT_EQ(object->calls, c.calls);
    EXPECT_FALSE(object->lockHeldInCall);
    EXPECT_EQ(current, c.currentBack);
    EXPECT_EQ(stop, c.stopBack);
    LONGLONG gotCurrent = -1, gotStop = -1;
    ASSERT_EQ(seeking->GetPositions(&gotCurrent, &gotStop), S_OK);
    LONGLONG wantCurrent = 0, wantStop = 0;
    // Converts the expected media time into the format in use (the null target), so the same
    // comparison works for rows in frames and rows in media time.
    ASSERT_EQ(seeking->ConvertTimeFormat(&wantCurrent, nullptr, c.start, &TIME_FORMAT_MEDIA_TIME), S_OK);
    ASSERT_EQ(seeking->ConvertTimeFormat(&wantStop, nullptr, c.stopTime, &TIME_FORMAT_MEDIA_TIME), S_OK);
    EXPECT_EQ(gotCurrent, wantCurrent);
    EXPECT_EQ(gotStop, wantStop);
  }
}

// Both positions are checked before either is stored. In the row without a stop pointer the start
// of 5 is valid by itself, yet the stored start must remain 0.
TEST_F(SourceSeekingTest, BadPositioningChangesNothing) {
  MakeSource(TIME_FORMAT_FRAME);
  LONGLONG value = 5;
  const LONGLONG kMax = std::numeric_limits<LONGLONG>::max();
  // Fits as a number but not as a frame: multiplied by 400000 units it is far past the largest
  // time.
  LONGLONG huge = kMax;
  const struct {
    const char* name;
    LONGLONG* current;
    DWORD currentFlags;
    LONGLONG* stop;
    DWORD stopFlags;
    HRESULT result;
  } cases[] = {
      {"no current pointer", nullptr, AM_SEEKING_AbsolutePositioning, &value, AM_SEEKING_AbsolutePositioning,
       E_POINTER},
      {"no stop pointer", &value, AM_SEEKING_AbsolutePositioning, nullptr, AM_SEEKING_RelativePositioning, E_POINTER},
      {"incremental start", &value, AM_SEEKING_IncrementalPositioning, nullptr, 0, E_INVALIDARG},
      {"a start past the largest time", &huge, AM_SEEKING_AbsolutePositioning, nullptr, 0, E_INVALIDARG},
      {"a stop past the largest time", nullptr, 0, &huge, AM_SEEKING_AbsolutePositioning, E_INVALIDARG},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(seeking->SetPositions(c.current, c.currentFlags, c.stop, c.stopFlags), c.result);
    EXPECT_EQ(object->Start(), 0);
    EXPECT_EQ(object->StopTime(), 100 * kFrame);
    EXPECT_TRUE(object->calls.empty());
  }
  // A relative step past the largest time, in media time.
  ASSERT_EQ(seeking->SetTimeFormat(&TIME_FORMAT_MEDIA_TIME), S_OK);
  // In media time this value needs no conversion and is valid by itself; what goes past the limit
  // is the sum with the old stop, 100 * kFrame + kMax.
  LONGLONG step = kMax;
  EXPECT_EQ(seeking->SetPositions(nullptr, 0, &step, AM_SEEKING_RelativePositioning), E_INVALIDARG);
  EXPECT_EQ(object->StopTime(), 100 * kFrame);
}

// With AM_SEEKING_CanGetCurrentPos the delivered position takes the place of the latest seek, both
// in what is reported and as the base of a relative start.
TEST_F(SourceSeekingTest, ASourceThatTracksDeliveryReportsAndSeeksFromItsPosition) {
  MakeSource(TIME_FORMAT_FRAME, kDocumentedCaps | AM_SEEKING_CanGetCurrentPos);
  object->Delivered(12 * kFrame);
  LONGLONG current = -1;
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 12);
  LONGLONG step = 3;
  ASSERT_EQ(seeking->SetPositions(&step, AM_SEEKING_RelativePositioning, nullptr, 0), S_OK);
  // 12 delivered + 3 = 15. Counted from the latest seek, which is still 0, it would have been 3.
  EXPECT_EQ(object->Start(), 15 * kFrame);
  // The seek is the current position until the source delivers again.
  ASSERT_EQ(seeking->GetCurrentPosition(&current), S_OK);
  EXPECT_EQ(current, 15);
  object->Delivered(40 * kFrame);
  LONGLONG stop = -1;
  ASSERT_EQ(seeking->GetPositions(&current, &stop), S_OK);
  EXPECT_EQ(current, 40);
  EXPECT_EQ(stop, 100);
}

// The source never gives a length and declares no backward seeking. MakeSource is not called, so
// values are in media time.
TEST_F(SourceSeekingTest, AForwardOnlySourceOfUnknownLength) {
  object->Caps(AM_SEEKING_CanGetCurrentPos | AM_SEEKING_CanSeekForwards);
  object->Delivered(20 * kFrame);
  LONGLONG value = -1, stop = -1;
  EXPECT_EQ(seeking->GetDuration(&value), E_NOTIMPL);
  EXPECT_EQ(seeking->GetStopPosition(&value), E_NOTIMPL) << "the end is not known";
  // Asking for an unknown stop fails the whole call; the same call with a null stop below still
  // gives the current position.
  EXPECT_EQ(seeking->GetPositions(&value, &stop), E_NOTIMPL);
  ASSERT_EQ(seeking->GetPositions(&value, nullptr), S_OK);
  EXPECT_EQ(value, 20 * kFrame);

  // One frame behind the delivered position of 20 frames, so this counts as a backward seek.
  LONGLONG back = 19 * kFrame;
  EXPECT_EQ(seeking->SetPositions(&back, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_NOTIMPL);
  // One unit of 100 ns, not one frame: even the smallest step back is refused.
  LONGLONG stepBack = -1;
  EXPECT_EQ(seeking->SetPositions(&stepBack, AM_SEEKING_RelativePositioning, nullptr, 0), E_NOTIMPL);
  EXPECT_EQ(object->Start(), 0);
  EXPECT_TRUE(object->calls.empty());
  LONGLONG ahead = 25 * kFrame;
  // Accepted although AM_SEEKING_CanSeekAbsolute is not among the capabilities: the target lies
  // ahead of the delivered 20 frames.
  ASSERT_EQ(seeking->SetPositions(&ahead, AM_SEEKING_AbsolutePositioning, nullptr, 0), S_OK);
  EXPECT_EQ(object->Start(), 25 * kFrame);

  // A stop that was set is known.
  LONGLONG at = 50 * kFrame;
  ASSERT_EQ(seeking->SetPositions(nullptr, 0, &at, AM_SEEKING_AbsolutePositioning), S_OK);
  ASSERT_EQ(seeking->GetStopPosition(&value), S_OK);
  EXPECT_EQ(value, 50 * kFrame);
}

// Until a stop is set it equals the end and moves with each new length, from MAX_TIME to 100 and
// then 120 frames. A stop set by a seek no longer moves.
TEST_F(SourceSeekingTest, AStopAtTheEndMovesWithTheLengthAndASetOneStays) {
  object->Length(100 * kFrame);
  EXPECT_EQ(object->StopTime(), 100 * kFrame);
  object->Length(120 * kFrame);
  EXPECT_EQ(object->StopTime(), 120 * kFrame);
  LONGLONG stop = 50 * kFrame;
  ASSERT_EQ(seeking->SetPositions(nullptr, 0, &stop, AM_SEEKING_AbsolutePositioning), S_OK);
  object->Length(200 * kFrame);
  EXPECT_EQ(object->StopTime(), 50 * kFrame);
  LONGLONG earliest = -1, latest = -1;
  ASSERT_EQ(seeking->GetAvailable(&earliest, &latest), S_OK);
  EXPECT_EQ(earliest, 0);
  // The available range follows the length, 200 frames, and not the stop at 50.
  EXPECT_EQ(latest, 200 * kFrame);
}

// The hooks run after the new value is stored, so a failing answer reaches the caller but does not
// bring the old value back.
TEST_F(SourceSeekingTest, TheSourcesAnswerToAChangeIsTheCallersAnswer) {
  MakeSource();
  object->startAnswer = E_FAIL;
  LONGLONG start = 5 * kFrame, stop = 9 * kFrame;
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, nullptr, 0), E_FAIL);
  EXPECT_EQ(object->Start(), 5 * kFrame) << "the position stays set";
  object->startAnswer = S_OK;
  object->stopAnswer = E_OUTOFMEMORY;
  // The stop hook fails first and the start hook still runs and answers S_OK; the earlier failure
  // must not be lost to that later success.
  EXPECT_EQ(seeking->SetPositions(&start, AM_SEEKING_AbsolutePositioning, &stop, AM_SEEKING_AbsolutePositioning),
            E_OUTOFMEMORY);
  object->rateAnswer = E_NOTIMPL;
  EXPECT_EQ(seeking->SetRate(2.0), E_NOTIMPL);
  // The first "start" is from the failed seek, "stop" and "start" are from the second one, and
  // "rate" is from SetRate.
  EXPECT_EQ(object->calls, (std::vector<std::string>{"start", "stop", "start", "rate"}));
  EXPECT_FALSE(object->lockHeldInCall);
}

TEST_F(SourceSeekingTest, OnlyPositiveFiniteRatesAreTaken) {
  // NaN needs its own row because it compares false with everything, so a test such as rate <= 0
  // would let it through.
  for (double refused : {0.0, -0.0, -1.0, std::nan(""), std::numeric_limits<double>::infinity()}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(seeking->SetRate(refused), E_INVALIDARG);
    EXPECT_EQ(object->Rate(), 1.0);
  }
  EXPECT_TRUE(object->calls.empty());
  for (double taken : {0.5, 2.0}) {
    ASSERT_EQ(seeking->SetRate(taken), S_OK);
    double rate = 0;
    ASSERT_EQ(seeking->GetRate(&rate), S_OK);
    EXPECT_EQ(rate, taken);
  }
  EXPECT_EQ(object->calls, (std::vector<std::string>{"rate", "rate"}));
  EXPECT_FALSE(object->lockHeldInCall);
}

// The answer is S_OK if all the asked capabilities are there, S_FALSE if some are and E_FAIL if
// none is. The mask is cut down in place to those present.
TEST_F(SourceSeekingTest, CheckCapabilitiesKeepsTheOnesThere) {
  const struct {
    DWORD asked;
    HRESULT result;
    DWORD kept;
  } cases[] = {
      {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration, S_OK,
       AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanGetDuration},
      {AM_SEEKING_CanSeekAbsolute | AM_SEEKING_CanPlayBackwards, S_FALSE, AM_SEEKING_CanSeekAbsolute},
      {AM_SEEKING_CanPlayBackwards | AM_SEEKING_CanDoSegments, E_FAIL, 0},
  };
  for (const auto& c : cases) {
    // A copy, since the method writes its result over the question.
    DWORD caps = c.asked;
    EXPECT_EQ(seeking->CheckCapabilities(&caps), c.result) << c.asked;
    EXPECT_EQ(caps, c.kept) << c.asked;
  }
}

TEST_F(SourceSeekingTest, NullPointersAreRefused) {
  // Current position support is added so that GetCurrentPosition has no other reason to fail than
  // the null pointer.
  MakeSource(TIME_FORMAT_MEDIA_TIME, kDocumentedCaps | AM_SEEKING_CanGetCurrentPos);
  using Call = std::function<HRESULT(IMediaSeeking*)>;
  const std::pair<const char*, Call> calls[] = {
      {"GetCapabilities", [](IMediaSeeking* s) { return s->GetCapabilities(nullptr); }},
      {"CheckCapabilities", [](IMediaSeeking* s) { return s->CheckCapabilities(nullptr); }},
      {"IsFormatSupported", [](IMediaSeeking* s) { return s->IsFormatSupported(nullptr); }},
      {"QueryPreferredFormat", [](IMediaSeeking* s) { return s->QueryPreferredFormat(nullptr); }},
      {"GetTimeFormat", [](IMediaSeeking* s) { return s->GetTimeFormat(nullptr); }},
      {"IsUsingTimeFormat", [](IMediaSeeking* s) { return s->IsUsingTimeFormat(nullptr); }},
      {"SetTimeFormat", [](IMediaSeeking* s) { return s->SetTimeFormat(nullptr); }},
      {"GetDuration", [](IMediaSeeking* s) { return s->GetDuration(nullptr); }},
      {"GetStopPosition", [](IMediaSeeking* s) { return s->GetStopPosition(nullptr); }},
      {"GetCurrentPosition", [](IMediaSeeking* s) { return s->GetCurrentPosition(nullptr); }},
      {"ConvertTimeFormat",
       [](IMediaSeeking* s) { return s->ConvertTimeFormat(nullptr, &TIME_FORMAT_FRAME, 1, &TIME_FORMAT_FRAME); }},
      {"GetRate", [](IMediaSeeking* s) { return s->GetRate(nullptr); }},
      {"GetPreroll", [](IMediaSeeking* s) { return s->GetPreroll(nullptr); }},
  };
  for (const auto& [name, call] : calls) EXPECT_EQ(call(seeking.Get()), E_POINTER) << name;
  // In these two calls each pointer is optional, and leaving out both is still a success.
  EXPECT_EQ(seeking->GetPositions(nullptr, nullptr), S_OK);
  EXPECT_EQ(seeking->GetAvailable(nullptr, nullptr), S_OK);
  GUID format = GUID_NULL;
  ASSERT_EQ(seeking->GetTimeFormat(&format), S_OK);
  // The refused SetTimeFormat(nullptr) must not have changed the format.
  EXPECT_TRUE(format == TIME_FORMAT_MEDIA_TIME);
  EXPECT_TRUE(object->calls.empty());
}

}  // namespace
