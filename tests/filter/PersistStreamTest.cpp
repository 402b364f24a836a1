// The filter's data in a saved graph: the version text, then the settings image; loads that
// change nothing unless they succeed, cut streams that keep only whole values, and a loaded
// double frame rate that reconnects a running graph.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "FilterTestSupport.h"
#include "SettingsCompare.h"
#include "SettingsImageHex.h"
#include "control/ITMMLoadNotes.h"
#include "engine/SegmentOperations.h"
#include "engine/SettingsTable.h"
#include "platform/com/Stream.h"

namespace filtertest {
namespace {

using PersistStreamTest = FilterGraphTest;

// "00000000000 " in UTF-16LE, then the level-1 image.
const std::string kLevelOneGraphHex = kGraphHeaderHex + kLevelOneImageHex;

// The starting values are ones a good answer would not leave behind: 7 is neither VARIANT_TRUE nor
// VARIANT_FALSE, and -1 is no count. An output the call did not write therefore shows up in a
// comparison.
struct Notes {
  HRESULT hr = E_FAIL;
  LONG valuesRead = -1;
  VARIANT_BOOL endedEarly = 7;
  LONG emptySegments = -1;
};

// What the filter's last load read, as a host asks it.
Notes NotesOf(CDeinterlaceFilter* f) {
  ComPtr<ITMMLoadNotes> notes;
  // EXPECT does not end the function, so a refused query goes on to the null check below, and the
  // caller then sees E_FAIL in hr.
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(f), &notes), S_OK);
  Notes n;
  if (notes) n.hr = notes->GetLastLoadNotes(&n.valuesRead, &n.endedEarly, &n.emptySegments);
  return n;
}

ComPtr<IPersistStream> PersistOf(CDeinterlaceFilter* f) {
  ComPtr<IPersistStream> persist;
  EXPECT_EQ(QueryInterfaceT(static_cast<IBaseFilter*>(f), &persist), S_OK);
  return persist;
}

// By default the save also leaves the filter clean; a test that looks at the dirty flag has to
// pass clearDirty itself. The bytes are the whole stream: 24 of version text, 94 of settings, then
// 64 for each segment.
std::vector<BYTE> SavedBytes(CDeinterlaceFilter* f, BOOL clearDirty = TRUE) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStream(stream.GetAddressOf()), S_OK);
  EXPECT_EQ(PersistOf(f)->Save(stream.Get(), clearDirty), S_OK);
  std::vector<BYTE> bytes;
  EXPECT_EQ(ReadStreamContents(stream.Get(), &bytes), S_OK);
  return bytes;
}

// The length is passed apart from the vector so that a caller can cut the data at any byte without
// copying it. It must not exceed bytes.size(), since the stream is created from that many bytes.
HRESULT LoadBytes(CDeinterlaceFilter* f, const std::vector<BYTE>& bytes, size_t length) {
  ComPtr<IStream> stream;
  EXPECT_EQ(CreateMemoryStreamFrom(bytes.data(), length, stream.GetAddressOf()), S_OK);
  return PersistOf(f)->Load(stream.Get());
}

// Settings unlike either level's defaults, with segments.
void MakeUnusual(DeinterlaceSettings& s, int segments) {
  s.Enabled = 0;
  s.Even = 1;
  s.StartWithEvenFrame = 1;
  s.EnableROI = 1;
  s.ROILeft = 8;
  s.ROIRight = 1920;
  // Set before the loop below, which hands this pattern to every inserted segment.
  s.GlobalPattern = {VARIANT_FALSE, 2, 3, 4};
  s.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_FRAME;
  s.ProtectedAreaBottom = 77;
  s.AutoDeinterlace = VARIANT_TRUE;
  s.AutoDeinterlaceSensitivity = 3.25;
  // Segments is a shared pointer, so a copy of the settings taken earlier can hold the old list.
  // Building a new list and swapping it in at the end leaves such a copy as it was.
  auto list = std::make_shared<std::vector<SegmentEntry>>();
  for (int i = 0; i < segments; ++i) {
    // Index i equals the list's size at this point, so the new entry lands at the end and the
    // back() calls below reach it.
    InsertSegmentEntry(*list, s.GlobalPattern, i);
    // Start frames are 30, 60, 90 and so on, and the data values 500, 501, 502, so that records
    // loaded in the wrong order or mixed up would not compare equal.
    ApplySegmentStartFrame(list->back(), 30 * (i + 1), s.FrameRate);
    list->back().SegmentData = 500 + i;
    list->back().OperationMode = MODE_DEINTERLACE_ALL;
  }
  s.Segments = std::move(list);
}

TEST_F(PersistStreamTest, SavesTheVersionTextAndTheImage) {
  filter = NewFilter();
  // The expected bytes are a level-1 image, so the settings are put at that level whatever a new
  // filter starts with.
  filter->Settings().Update([](DeinterlaceSettings& s) { s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1); });
  EXPECT_EQ(SavedBytes(filter.Get()), FromHex(kLevelOneGraphHex));
  filter->Settings().Update([](DeinterlaceSettings& s) {
    CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& l) { return InsertSegmentEntry(l, {}, 0); });
  });
  ULARGE_INTEGER size{};
  ASSERT_EQ(PersistOf(filter.Get())->GetSizeMax(&size), S_OK);
  // 24 bytes of version text (12 UTF-16 characters), 94 of settings and one 64-byte record: 24 +
  // 94 + 64 = 182. The maximum is expected to be the exact size of a save, not a rounded-up bound.
  EXPECT_EQ(size.QuadPart, 182u);
  // With a second entry: 222 bytes of image after the 24 of the version.
  filter->Settings().Update([](DeinterlaceSettings& s) {
    CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& l) { return InsertSegmentEntry(l, {}, -1); });
  });
  std::vector<BYTE> two = FromHex(kLevelOneGraphHex + NewEntryHex(0) + NewEntryHex(1));
  // The segment count is the last value of the image, at bytes 90 to 93. It is little-endian, so
  // changing the low byte is enough to turn the count of the empty list into 2.
  two[24 + 90] = 2;
  EXPECT_EQ(SavedBytes(filter.Get()), two);
  EXPECT_EQ(two.size(), 24u + 222);
  // With two entries the data took 246 bytes. Going back to one shows that the size follows the
  // present list and not the longest one so far.
  filter->Settings().Update([](DeinterlaceSettings& s) {
    CSettingsOwner::EditSegments(s, [&](std::vector<SegmentEntry>& l) { return EraseSegmentEntry(l, 1); });
  });
  ASSERT_EQ(PersistOf(filter.Get())->GetSizeMax(&size), S_OK);
  EXPECT_EQ(size.QuadPart, 182u);
  EXPECT_EQ(SavedBytes(filter.Get()).size(), 182u);
  CLSID clsid{};
  EXPECT_EQ(PersistOf(filter.Get())->GetClassID(&clsid), S_OK);
  EXPECT_TRUE(clsid == CLSID_TMVDeinterlace);
}

TEST_F(PersistStreamTest, AFilterInAGraphLoadsIntoANewFilterAsItWas) {
  Build(MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16));
  ChangeSettings([](DeinterlaceSettings& s) { MakeUnusual(s, 3); });
  const std::vector<BYTE> bytes = SavedBytes(filter.Get());
  // 24 + 94 + 192 = 310 bytes. Checking the size first separates a save that dropped a segment
  // from a load that did.
  EXPECT_EQ(bytes.size(), 24u + 94 + 3 * 64);
  ComPtr<CDeinterlaceFilter> other = NewFilter();
  ASSERT_EQ(LoadBytes(other.Get(), bytes, bytes.size()), S_OK);
  // The expected settings come from the filter in the graph, not from MakeUnusual, so whatever
  // connecting the graph did to them is part of the comparison.
  DeinterlaceSettings expected = Settings();
  expected.FrameRate = other->Settings().Snapshot().FrameRate;  // not persisted
  EXPECT_TRUE(SameSettings(other->Settings().Snapshot(), expected));
}

TEST_F(PersistStreamTest, ABadHeaderOrDamagedValuesChangeNothing) {
  filter = NewFilter();
  // These settings differ from those of the filter that supplies the data below, so even a partly
  // applied load would be noticed.
  ChangeSettings([](DeinterlaceSettings& s) { MakeUnusual(s, 2); });
  const DeinterlaceSettings before = Settings();
  ComPtr<CDeinterlaceFilter> source = NewFilter();
  std::vector<BYTE> good = SavedBytes(source.Get());
  struct Case {
    const char* what;
    std::function<void(std::vector<BYTE>&)> damage;
  };
  // Image offsets are written as 24 + n to step over the version text. Cutting to 20 bytes leaves
  // ten characters and no closing space. The count at 90 comes after all the other values, so by
  // the time it proves bad they have been read and must be thrown away.
  const Case cases[] = {
      {"a letter first", [](std::vector<BYTE>& b) { b[0] = 'A'; }},
      {"a letter inside", [](std::vector<BYTE>& b) { b[10] = 'x'; }},
      {"no terminator", [](std::vector<BYTE>& b) { b.resize(20); }},
      {"TimeFormat 2", [](std::vector<BYTE>& b) { b[24 + 58] = 2; }},
      {"SegCount -1", [](std::vector<BYTE>& b) { std::memset(&b[24 + 90], 0xFF, 4); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case damages a fresh copy; otherwise the first bad header would hide every later case.
    std::vector<BYTE> bytes = good;
    c.damage(bytes);
    EXPECT_EQ(LoadBytes(filter.Get(), bytes, bytes.size()), VFW_E_INVALID_FILE_FORMAT);
    // All cases share one filter, which works because each refused load has to leave it exactly as
    // the one before found it.
    EXPECT_TRUE(SameSettings(Settings(), before));
  }
}

// A stream over bytes whose reads fail once `limit` bytes have been read.
class CFailingReadStream final : public IStream {
 public:
  // Objects must be made with new, as Release deletes them. The count starts at 1, so the creator
  // already owns a reference and hands it over with Attach; assigning the raw pointer in a way
  // that adds a reference would leak the stream.
  CFailingReadStream(std::vector<BYTE> bytes, size_t limit) : m_vBytes(std::move(bytes)), m_cbLimit(limit) {}
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (riid != IID_IUnknown && riid != IID_ISequentialStream && riid != IID_IStream) return E_NOINTERFACE;
    *ppv = static_cast<IStream*>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_cRef; }
  ULONG Release() override {
    const ULONG left = --m_cRef;
    if (left == 0) delete this;
    return left;
  }
  HRESULT Read(void* pv, ULONG cb, ULONG* pcbRead) override {
    if (pcbRead) *pcbRead = 0;
    // A request that would cross the limit fails as a whole: nothing is copied and the position
    // stays, so a repeated read fails again. With a limit of 117, reading the four bytes of the
    // count at 114 gives 118 > 117 and fails.
    if (m_cbPosition + cb > m_cbLimit) return STG_E_READFAULT;
    // Past the data this behaves like an ordinary stream: S_OK with fewer bytes, down to zero. The
    // inner min keeps the unsigned subtraction from wrapping.
    const size_t n = std::min<size_t>(cb, m_vBytes.size() - std::min(m_cbPosition, m_vBytes.size()));
    if (n) std::memcpy(pv, m_vBytes.data() + m_cbPosition, n);
    m_cbPosition += n;
    if (pcbRead) *pcbRead = static_cast<ULONG>(n);
    return S_OK;
  }
  HRESULT Write(const void*, ULONG, ULONG*) override { return STG_E_ACCESSDENIED; }
  // Seeking and asking for the size are refused as well, so a load has to manage by reading
  // forward.
  HRESULT Seek(LARGE_INTEGER, DWORD, ULARGE_INTEGER*) override { return STG_E_INVALIDFUNCTION; }
  HRESULT SetSize(ULARGE_INTEGER) override { return STG_E_INVALIDFUNCTION; }
  HRESULT CopyTo(IStream*, ULARGE_INTEGER, ULARGE_INTEGER*, ULARGE_INTEGER*) override { return E_NOTIMPL; }
  HRESULT Commit(DWORD) override { return S_OK; }
  HRESULT Revert() override { return S_OK; }
  HRESULT LockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT UnlockRegion(ULARGE_INTEGER, ULARGE_INTEGER, DWORD) override { return STG_E_INVALIDFUNCTION; }
  HRESULT Stat(STATSTG*, DWORD) override { return E_NOTIMPL; }
  HRESULT Clone(IStream**) override { return E_NOTIMPL; }

 private:
  std::vector<BYTE> m_vBytes;
  size_t m_cbLimit;
  size_t m_cbPosition = 0;
  ULONG m_cRef = 1;
};

TEST_F(PersistStreamTest, AFailingReadAnywhereIsTheResultAndChangesNothing) {
  filter = NewFilter();
  ChangeSettings([](DeinterlaceSettings& s) { MakeUnusual(s, 1); });
  const DeinterlaceSettings before = Settings();
  ComPtr<CDeinterlaceFilter> source = NewFilter();
  source->Settings().Update([](DeinterlaceSettings& s) {
    s.Segments = std::make_shared<std::vector<SegmentEntry>>(2);
  });
  const std::vector<BYTE> bytes = SavedBytes(source.Get());
  ASSERT_EQ(bytes.size(), 24u + 94 + 128);
  // In the header, a value or the segment count.
  for (size_t limit : {size_t{0}, size_t{10}, size_t{24}, size_t{24 + 50}, size_t{24 + 93}}) {
    SCOPED_TRACE(limit);
    ComPtr<IStream> stream;
    stream.Attach(new CFailingReadStream(bytes, limit));
    // The stream's own error comes back unchanged, not the bad-format code that damaged data gets.
    EXPECT_EQ(PersistOf(filter.Get())->Load(stream.Get()), STG_E_READFAULT);
    EXPECT_TRUE(SameSettings(Settings(), before));
    EXPECT_EQ(NotesOf(filter.Get()).hr, S_FALSE) << "a failed load keeps no notes";
  }
  // A record that cannot be read is an all-zero entry, as a keyed storage's missing one.
  ComPtr<IStream> stream;
  // 182 bytes cover the first record but not the second, which would end at 246. Failing there
  // does not refuse the load, unlike a failure among the values or in the count.
  stream.Attach(new CFailingReadStream(bytes, 24 + 94 + 64));
  EXPECT_EQ(PersistOf(filter.Get())->Load(stream.Get()), S_OK);
  const Notes notes = NotesOf(filter.Get());
  EXPECT_EQ(notes.hr, S_OK);
  EXPECT_EQ(notes.emptySegments, 1) << "the record that failed is noted";
  // A read error is told apart from data that simply stops, which would set this flag.
  EXPECT_EQ(notes.endedEarly, VARIANT_FALSE);
  const DeinterlaceSettings after = Settings();
  // The stored count stands, so the unreadable record keeps its place in the list instead of being
  // dropped.
  ASSERT_EQ(after.SegmentCount(), 2u);
  EXPECT_EQ((*after.Segments)[1].DeintPreamble, VARIANT_FALSE);
  EXPECT_EQ((*after.Segments)[1].PreambleFrames, 0);
}

TEST_F(PersistStreamTest, ACutStreamKeepsWholeValuesAndCompleteRecordsOnly) {
  ComPtr<CDeinterlaceFilter> saved = NewFilter();
  saved->Settings().Update([](DeinterlaceSettings& s) { MakeUnusual(s, 2); });
  const std::vector<BYTE> bytes = SavedBytes(saved.Get());
  const DeinterlaceSettings stored = saved->Settings().Snapshot();
  ASSERT_EQ(bytes.size(), 24u + 94 + 128);
  // Starts at 24 because a shorter stream has no complete version text and is refused. At exactly
  // 24 the load succeeds with no values at all, which leaves the level-1 defaults.
  for (size_t length = 24; length <= bytes.size(); ++length) {
    SCOPED_TRACE(length);
    ComPtr<CDeinterlaceFilter> f = NewFilter();
    ASSERT_EQ(LoadBytes(f.Get(), bytes, length), S_OK);
    const DeinterlaceSettings got = f->Settings().Snapshot();
    // Starting from the loaded settings makes fields that are neither reset nor stored, such as
    // the frame rate, equal by construction. The reset then puts in the defaults that missing
    // values must show.
    DeinterlaceSettings expected = got;
    expected.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
    size_t end = 24;
    for (const SettingRow& row : PersistedSettings()) {
      if (!row.HasField()) continue;
      end += row.persisted.size;
      // A value counts once its last byte is there. The sensitivity takes image bytes 82 to 89, so
      // its end is 24 + 90 = 114 and a stream of 113 bytes still gives the default.
      if (end <= length) row.field.set(expected, row.field.get(stored));
    }
    // The test against 118 comes first because the unsigned subtraction would wrap for shorter
    // streams. A length of 200 gives (200 - 118) / 64 = 1: the second record is incomplete and is
    // left out.
    const size_t records = length < 24 + 94 ? 0 : (length - 24 - 94) / 64;
    expected.Segments =
        std::make_shared<std::vector<SegmentEntry>>(stored.Segments->begin(), stored.Segments->begin() + records);
    ASSERT_TRUE(SameSettings(got, expected));
    // The host is told how far the data went: every whole value counts, the count of
    // segments and each whole record among them.
    size_t whole = 0;
    end = 24;
    for (const SettingRow& row : PersistedSettings()) {
      if (!row.HasField()) continue;
      end += row.persisted.size;
      whole += end <= length ? 1 : 0;
    }
    whole += (length >= 24 + 94 ? 1 : 0) + records;
    const Notes notes = NotesOf(f.Get());
    EXPECT_EQ(notes.hr, S_OK);
    EXPECT_EQ(notes.valuesRead, static_cast<LONG>(whole));
    // Even a cut on a record boundary counts as early: at 182 bytes the first record is whole, but
    // the count promised two.
    EXPECT_EQ(notes.endedEarly, length < bytes.size() ? VARIANT_TRUE : VARIANT_FALSE);
    // A record lost to the cut is dropped, so it is not reported as empty; that number is for
    // records whose read failed.
    EXPECT_EQ(notes.emptySegments, 0);
  }
  // Cut inside the sensitivity (its bytes start at 82): it keeps its level-1 value.
  ComPtr<CDeinterlaceFilter> f = NewFilter();
  ASSERT_EQ(LoadBytes(f.Get(), bytes, 24 + 85), S_OK);
  // Three of the eight bytes are present. They must not be mixed into the value: the result is the
  // default 1.0, neither the stored 3.25 nor a blend of both.
  EXPECT_EQ(f->Settings().Snapshot().AutoDeinterlaceSensitivity, 1.0);
  EXPECT_EQ(f->Settings().Snapshot().AutoDeinterlace, VARIANT_TRUE);
}

TEST_F(PersistStreamTest, OnlySaveChangesTheDirtyFlag) {
  filter = NewFilter();
  ComPtr<IPersistStream> persist = PersistOf(filter.Get());
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  ChangeSettings([](DeinterlaceSettings& s) { s.Even = 1; });
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
  // The flag takes the opposite of the clear argument, so a save with FALSE makes a clean filter
  // dirty. Changing a setting, just above, did not.
  const std::vector<BYTE> bytes = SavedBytes(filter.Get(), FALSE);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  // Loaded while the flag is set, so a load that cleared it would be seen.
  ASSERT_EQ(LoadBytes(filter.Get(), bytes, bytes.size()), S_OK);
  EXPECT_EQ(persist->IsDirty(), S_OK);
  SavedBytes(filter.Get(), TRUE);
  EXPECT_EQ(persist->IsDirty(), S_FALSE);
}

TEST_F(PersistStreamTest, ALoadedDoubleFrameRateReconnectsARunningGraph) {
  const CMediaType type = MakeVideoType(MEDIASUBTYPE_YUY2, 32, 8, 16);
  constexpr int kFrames = 8;
  Build(type);
  source->SetFrames(CombedFrames(type, kFrames));
  // Also turned off in the filter that supplies the data, so that the load does not change this
  // setting along with the frame rate.
  ChangeSettings([](DeinterlaceSettings& s) { s.AutoDeinterlace = VARIANT_FALSE; });
  RunToStreamEnd();
  ASSERT_EQ(sink->SampleCount(), static_cast<size_t>(kFrames));

  ComPtr<CDeinterlaceFilter> other = NewFilter();
  other->Settings().Update([](DeinterlaceSettings& s) {
    s.DoubleFrameRate = 1;
    s.AutoDeinterlace = VARIANT_FALSE;
  });
  const std::vector<BYTE> bytes = SavedBytes(other.Get());
  // Read before the load, because the graph is restarted inside that call.
  const int runs = source->RunCount();
  ASSERT_EQ(LoadBytes(filter.Get(), bytes, bytes.size()), S_OK);
  EXPECT_EQ(source->RunCount(), runs + 1) << "stopped and run again";
  CMediaType out;
  ASSERT_EQ(filter->ConnectionMediaType(DeinterlacePin::Output, &out), S_OK);
  EXPECT_EQ(AvgTimePerFrameOf(out), AvgTimePerFrameOf(type) / 2);
  // The load returns with the graph running again, so the samples may be counted only after the
  // second run has ended.
  ASSERT_TRUE(source->WaitForStreamEnd(kGuardMs));
  // The sink still holds the first run's samples: 8 from before and 16 from the rerun make 24.
  EXPECT_EQ(sink->SampleCount(), static_cast<size_t>(kFrames) * 3) << "two frames per input in the rerun";
}

}  // namespace
}  // namespace filtertest
