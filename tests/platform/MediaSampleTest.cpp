/*
 * Exercises CMediaSample's times, flags, data length, media type and property block, mostly
 * through return codes and the values read back. The fixture wraps a 32-byte buffer in a fresh
 * sample for each test, so every test starts with no flags, no times and no type. Many tests write
 * through one view, such as SetTime or SetProperties, and read through the other, because both
 * must describe the same state. Within a test the steps share that one sample, so later
 * expectations depend on what earlier calls left behind.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

#include "MediaTestFilters.h"
#include "platform/com/ComObject.h"
#include "platform/com/ComPtr.h"
#include "platform/dshow/Allocator.h"
#include "platform/dshow/CMediaType.h"
#include "platform/dshow/MediaSample.h"

namespace {

// A free-standing sample over a local buffer; it deletes itself at its last release.
class MediaSampleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The sample works directly on the fixture's buffer, so the buffer has to outlive it; TearDown
    // runs before the fixture's members go away.
    sample = new CMediaSample("test sample", nullptr, nullptr, buffer, sizeof(buffer));
    // This reference belongs to the fixture and keeps the sample alive for the whole test body.
    sample->AddRef();
  }
  // ComPtr locals in a test body are destroyed before TearDown runs, so this is the last release
  // and the one that deletes the sample.
  void TearDown() override { sample->Release(); }

  BYTE buffer[32] = {};
  CMediaSample* sample = nullptr;
};

// Walks one sample through no time, start only, start and stop, then no time again. The order
// matters, since each SetTime replaces the state that the previous checks relied on.
TEST_F(MediaSampleTest, TimesFollowTheValidFlags) {
  REFERENCE_TIME start = -1;
  REFERENCE_TIME end = -1;
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);

  REFERENCE_TIME s = 1000;
  REFERENCE_TIME e = 1400;
  // A start without a stop is legal here, unlike in SetMediaTime.
  ASSERT_EQ(sample->SetTime(&s, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(start, 1000);
  // With no stop time set, GetTime still fills in an end one unit after the start: 1000 gives
  // 1001. The return code is what tells callers that this end is not a real stop time.
  EXPECT_EQ(end, 1001);

  ASSERT_EQ(sample->SetTime(&s, &e), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
  EXPECT_EQ(start, 1000);
  EXPECT_EQ(end, 1400);

  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwSampleFlags & (AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID),
            AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID);

  ASSERT_EQ(sample->SetTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_E_SAMPLE_TIME_NOT_SET);
  // The pointer check wins over the missing time: the same state gave VFW_E_SAMPLE_TIME_NOT_SET
  // one line earlier.
  EXPECT_EQ(sample->GetTime(nullptr, &end), E_POINTER);
}

TEST_F(MediaSampleTest, MediaTimes) {
  LONGLONG start = 0;
  LONGLONG end = 0;
  EXPECT_EQ(sample->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
  LONGLONG s = 7;
  // The distance from 7 is 0x100000002. Kept in 32 bits it would shrink to 2 and the end would
  // read back as 9.
  LONGLONG e = 0x100000009LL;  // beyond 32 bits from the start
  // Media times are set as a pair or cleared as a pair; half a pair is refused.
  EXPECT_EQ(sample->SetMediaTime(&s, nullptr), E_POINTER);
  ASSERT_EQ(sample->SetMediaTime(&s, &e), S_OK);
  ASSERT_EQ(sample->GetMediaTime(&start, &end), S_OK);
  EXPECT_EQ(start, 7);
  EXPECT_EQ(end, 0x100000009LL);
  // Media-time validity is private: it never shows in the sample flags.
  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_EQ(props.dwSampleFlags, 0u);
  ASSERT_EQ(sample->SetMediaTime(nullptr, nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaTime(&start, &end), VFW_E_MEDIA_TIME_NOT_SET);
}

// Member pointers let one loop drive three setter and getter pairs. The getters answer S_OK for
// true and S_FALSE for false; both are success codes, so callers must compare with S_OK rather
// than use SUCCEEDED.
TEST_F(MediaSampleTest, BooleanFlagsRoundTrip) {
  struct Case {
    HRESULT (CMediaSample::*set)(BOOL);
    HRESULT (CMediaSample::*is)();
    DWORD flag;
  };
  const Case cases[] = {
      {&CMediaSample::SetSyncPoint, &CMediaSample::IsSyncPoint, AM_SAMPLE_SPLICEPOINT},
      {&CMediaSample::SetPreroll, &CMediaSample::IsPreroll, AM_SAMPLE_PREROLL},
      {&CMediaSample::SetDiscontinuity, &CMediaSample::IsDiscontinuity, AM_SAMPLE_DATADISCONTINUITY},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    EXPECT_EQ((sample->*c.is)(), S_FALSE);
    ASSERT_EQ((sample->*c.set)(TRUE), S_OK);
    EXPECT_EQ((sample->*c.is)(), S_OK);
    AM_SAMPLE2_PROPERTIES props{};
    ASSERT_EQ(sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
    // Compares the whole flag word, so a setter that touched a second bit would fail. This also
    // needs each round to clear its flag before the next one starts.
    EXPECT_EQ(props.dwSampleFlags, c.flag);
    ASSERT_EQ((sample->*c.set)(FALSE), S_OK);
    EXPECT_EQ((sample->*c.is)(), S_FALSE);
  }
}

TEST_F(MediaSampleTest, ActualLengthStaysInsideTheBuffer) {
  EXPECT_EQ(sample->GetSize(), 32);
  EXPECT_EQ(sample->SetActualDataLength(32), S_OK);
  EXPECT_EQ(sample->SetActualDataLength(0), S_OK);
  // The valid range is 0 to 32 inclusive. Refused values leave the last accepted length in place,
  // which is why 0 is read back below.
  EXPECT_EQ(sample->SetActualDataLength(33), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->SetActualDataLength(-1), VFW_E_BUFFER_OVERFLOW);
  EXPECT_EQ(sample->GetActualDataLength(), 0);
  BYTE* pointer = nullptr;
  ASSERT_EQ(sample->GetPointer(&pointer), S_OK);
  EXPECT_EQ(pointer, buffer);
  EXPECT_EQ(sample->GetPointer(nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, AttachedMediaTypeIsCopiedBothWays) {
  // Starts as a non-null dummy to prove that GetMediaType writes null when no type is attached.
  AM_MEDIA_TYPE* got = reinterpret_cast<AM_MEDIA_TYPE*>(1);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  EXPECT_EQ(got, nullptr);

  CMediaType type = mediatest::VideoType(MEDIASUBTYPE_YUY2);
  ASSERT_EQ(sample->SetMediaType(&type), S_OK);
  // Flipping all bits of a byte is certain to change it, so a sample sharing this format block
  // would fail the comparison below.
  type.Format()[0] ^= 0xFF;  // the sample keeps its own copy
  ASSERT_EQ(sample->GetMediaType(&got), S_OK);
  ASSERT_NE(got, nullptr);
  CMediaType expected = mediatest::VideoType(MEDIASUBTYPE_YUY2);
  EXPECT_TRUE(CMediaType(*got) == expected);
  // GetMediaType hands out an allocated copy that the caller must free. The pMediaType read
  // through GetProperties below is not freed, as it stays the sample's own.
  DeleteMediaType(got);

  AM_SAMPLE2_PROPERTIES props{};
  ASSERT_EQ(sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_TRUE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  ASSERT_NE(props.pMediaType, nullptr);
  EXPECT_EQ(props.pMediaType->subtype, MEDIASUBTYPE_YUY2);

  // A null type detaches the current one, and both views must show it: S_FALSE from GetMediaType,
  // and a cleared flag with a null pointer in the properties.
  ASSERT_EQ(sample->SetMediaType(nullptr), S_OK);
  EXPECT_EQ(sample->GetMediaType(&got), S_FALSE);
  ASSERT_EQ(sample->GetProperties(sizeof(props), reinterpret_cast<BYTE*>(&props)), S_OK);
  EXPECT_FALSE(props.dwSampleFlags & AM_SAMPLE_TYPECHANGED);
  EXPECT_EQ(props.pMediaType, nullptr);
}

TEST_F(MediaSampleTest, PropertiesRoundTrip) {
  CMediaType type = mediatest::VideoType(MEDIASUBTYPE_UYVY);
  AM_SAMPLE2_PROPERTIES in{};
  in.cbData = sizeof(in);
  in.dwTypeSpecificFlags = 0x00A5;
  // Flags need matching fields in the block: the time flags go with tStart and tStop, and the type
  // flag with pMediaType.
  in.dwSampleFlags = AM_SAMPLE_SPLICEPOINT | AM_SAMPLE_TIMEVALID | AM_SAMPLE_STOPVALID | AM_SAMPLE_TYPECHANGED |
                     AM_SAMPLE_DATADISCONTINUITY;
  in.lActual = 20;
  in.tStart = 111;
  in.tStop = 222;
  in.dwStreamId = AM_STREAM_CONTROL;
  in.pMediaType = &type;
  // pbBuffer and cbBuffer are still zero here, which is accepted and leaves the buffer alone: the
  // sample reports its own pointer and 32 bytes afterwards.
  ASSERT_EQ(sample->SetProperties(sizeof(in), reinterpret_cast<const BYTE*>(&in)), S_OK);

  AM_SAMPLE2_PROPERTIES out{};
  ASSERT_EQ(sample->GetProperties(sizeof(out), reinterpret_cast<BYTE*>(&out)), S_OK);
  EXPECT_EQ(out.cbData, sizeof(out));
  EXPECT_EQ(out.dwTypeSpecificFlags, 0x00A5u);
  EXPECT_EQ(out.dwSampleFlags, in.dwSampleFlags);
  EXPECT_EQ(out.lActual, 20);
  EXPECT_EQ(out.tStart, 111);
  EXPECT_EQ(out.tStop, 222);
  EXPECT_EQ(out.dwStreamId, static_cast<DWORD>(AM_STREAM_CONTROL));
  ASSERT_NE(out.pMediaType, nullptr);
  // A different address with the same subtype shows that the sample copied the type instead of
  // keeping the caller's pointer.
  EXPECT_NE(out.pMediaType, static_cast<AM_MEDIA_TYPE*>(&type));
  EXPECT_EQ(out.pMediaType->subtype, MEDIASUBTYPE_UYVY);
  EXPECT_EQ(out.pbBuffer, buffer);
  EXPECT_EQ(out.cbBuffer, 32);
  // The IMediaSample view agrees.
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  EXPECT_EQ(sample->GetTime(&start, &end), S_OK);
  EXPECT_EQ(end, 222);
  EXPECT_EQ(sample->IsSyncPoint(), S_OK);
  EXPECT_EQ(sample->IsDiscontinuity(), S_OK);
  EXPECT_EQ(sample->GetActualDataLength(), 20);
}

TEST_F(MediaSampleTest, PartialPropertyBlocksTouchOnlyTheirFields) {
  // Reading up to the start time writes nothing beyond it.
  BYTE raw[sizeof(AM_SAMPLE2_PROPERTIES)];
  // A recognisable fill makes any byte written past the requested size visible.
  std::memset(raw, 0xCD, sizeof(raw));
  // The offset of tStart equals the size of everything before it, four 32-bit fields or 16 bytes.
  const DWORD head = offsetof(AM_SAMPLE2_PROPERTIES, tStart);
  ASSERT_EQ(sample->GetProperties(head, raw), S_OK);
  AM_SAMPLE2_PROPERTIES got;
  std::memcpy(&got, raw, sizeof(got));
  // cbData reports the bytes actually filled in, 16 here, not the size of the full structure.
  EXPECT_EQ(got.cbData, head);
  for (size_t i = head; i < sizeof(raw); ++i) ASSERT_EQ(raw[i], 0xCD) << i;

  // Writing up to the stream id leaves the stream id alone.
  AM_SAMPLE2_PROPERTIES in{};
  in.cbData = offsetof(AM_SAMPLE2_PROPERTIES, dwStreamId);
  in.dwSampleFlags = AM_SAMPLE_TIMEVALID;
  in.tStart = 5;
  in.lActual = 3;
  // Lies just outside the block passed in, so 77 must be ignored and the default AM_STREAM_MEDIA
  // must survive.
  in.dwStreamId = 77;
  ASSERT_EQ(sample->SetProperties(in.cbData, reinterpret_cast<const BYTE*>(&in)), S_OK);
  AM_SAMPLE2_PROPERTIES out{};
  ASSERT_EQ(sample->GetProperties(sizeof(out), reinterpret_cast<BYTE*>(&out)), S_OK);
  EXPECT_EQ(out.dwStreamId, static_cast<DWORD>(AM_STREAM_MEDIA));
  EXPECT_EQ(out.tStart, 5);
  EXPECT_EQ(out.lActual, 3);
  REFERENCE_TIME start = 0;
  REFERENCE_TIME end = 0;
  // tStop was inside the block, but without AM_SAMPLE_STOPVALID it does not count as a stop time.
  EXPECT_EQ(sample->GetTime(&start, &end), VFW_S_NO_STOP_TIME);
  EXPECT_EQ(sample->GetProperties(sizeof(out), nullptr), E_POINTER);
  // A zero-byte request has nothing to write, so a null pointer is fine here but not with a real
  // size.
  EXPECT_EQ(sample->GetProperties(0, nullptr), S_OK);
}

// Each case breaks one rule in an otherwise identical block. Since the sample is shared by all
// cases, a refused block that was partly applied would show up in the checks after it.
TEST_F(MediaSampleTest, RefusedPropertyBlocksChangeNothing) {
  CMediaType type = mediatest::VideoType(MEDIASUBTYPE_RGB24);
  BYTE other[4];
  struct Case {
    const char* what;
    void (*edit)(AM_SAMPLE2_PROPERTIES&, BYTE*);
    // The size passed as the argument, separate from cbData inside the block. The "time flag
    // without times" case cuts it to 16 bytes, so the flag is present but tStart is not.
    DWORD cb;
    HRESULT expected;
  };
  const Case cases[] = {
      {"private media-time bit", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.dwSampleFlags = 0x20; },
       sizeof(AM_SAMPLE2_PROPERTIES), E_INVALIDARG},
      {"unknown flag", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.dwSampleFlags = 0x400; }, sizeof(AM_SAMPLE2_PROPERTIES),
       E_INVALIDARG},
      {"time flag without times", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.dwSampleFlags = AM_SAMPLE_TIMEVALID; },
       static_cast<DWORD>(offsetof(AM_SAMPLE2_PROPERTIES, tStart)), E_INVALIDARG},
      {"other buffer", [](AM_SAMPLE2_PROPERTIES& p, BYTE* b) { p.pbBuffer = b; }, sizeof(AM_SAMPLE2_PROPERTIES),
       E_INVALIDARG},
      {"other size", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.cbBuffer = 31; }, sizeof(AM_SAMPLE2_PROPERTIES),
       E_INVALIDARG},
      {"length beyond the buffer", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.lActual = 33; },
       sizeof(AM_SAMPLE2_PROPERTIES), E_INVALIDARG},
      {"negative length", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.lActual = -1; }, sizeof(AM_SAMPLE2_PROPERTIES),
       E_INVALIDARG},
      {"type flag without a type",
       [](AM_SAMPLE2_PROPERTIES& p, BYTE*) {
         // The one case answered with E_POINTER: the flag promises a type and the pointer is null.
         p.dwSampleFlags = AM_SAMPLE_TYPECHANGED;
         p.pMediaType = nullptr;
       },
       sizeof(AM_SAMPLE2_PROPERTIES), E_POINTER},
      {"block larger than the structure", [](AM_SAMPLE2_PROPERTIES& p, BYTE*) { p.cbData = sizeof(p) + 4; },
       sizeof(AM_SAMPLE2_PROPERTIES), E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AM_SAMPLE2_PROPERTIES in{};
    in.cbData = sizeof(in);
    // 9 here and 4 for the length differ from the fresh sample's 0 and 32, so applying either
    // before the refusal would be noticed.
    in.dwTypeSpecificFlags = 9;
    in.lActual = 4;
    in.pMediaType = &type;
    c.edit(in, other);
    EXPECT_EQ(sample->SetProperties(c.cb, reinterpret_cast<const BYTE*>(&in)), c.expected);
    AM_SAMPLE2_PROPERTIES out{};
    ASSERT_EQ(sample->GetProperties(sizeof(out), reinterpret_cast<BYTE*>(&out)), S_OK);
    EXPECT_EQ(out.dwTypeSpecificFlags, 0u);
    EXPECT_EQ(out.dwSampleFlags, 0u);
    // A new sample's actual length is its full buffer size.
    EXPECT_EQ(out.lActual, 32);
  }
  EXPECT_EQ(sample->SetProperties(sizeof(AM_SAMPLE2_PROPERTIES), nullptr), E_POINTER);
}

TEST_F(MediaSampleTest, AnswersOnlyItsInterfaces) {
  ComPtr<IMediaSample> plain;
  EXPECT_EQ(QueryInterfaceT(static_cast<IMediaSample2*>(sample), &plain), S_OK);
  ComPtr<IMediaSample2> two;
  EXPECT_EQ(QueryInterfaceT(plain.Get(), &two), S_OK);
  // Both interfaces must lead to the same IMediaSample pointer, so callers can compare samples by
  // address.
  EXPECT_EQ(static_cast<IMediaSample*>(two.Get()), plain.Get());
  ComPtr<IPin> pin;
  EXPECT_EQ(QueryInterfaceT(plain.Get(), &pin), E_NOINTERFACE);
  EXPECT_EQ(pin, nullptr);
  // Starts non-zero so the 0 below must have been written by the call.
  DWORD flags = 5;
  EXPECT_EQ(GetSampleRequestFlags(plain.Get(), &flags), S_OK);
  EXPECT_EQ(flags, 0u);
}

}  // namespace
