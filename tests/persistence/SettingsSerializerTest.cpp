/*
 * Runs saves and loads of the deinterlace settings against an in-memory storage that logs each
 * request and can fail at a chosen one. Settings are published into an owner, RunPass moves them
 * to or from the storage, and a snapshot of the owner is compared afterwards. The tests pin down
 * three things: the fixed order of values, which faults end a load and which it survives, and that
 * a failed load leaves the owner alone unless publishing it is asked for. The last test uses the
 * serializer directly, to watch its callback for a changed double frame rate.
 */
#include "persistence/SettingsSerializer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "FakeStorages.h"
#include "SettingsCompare.h"
#include "engine/SettingsTable.h"

namespace persisttest {
namespace {

// The 25 fixed values, then one 64-byte record per segment, so three segments make 28 requests.
// Names, types and sizes are all compared. The order is part of the format, because the stream
// storage writes no names and finds a value only by its position. SegCount has to come before the
// records, since a load needs it to know how many to ask for.
std::vector<ValueCall> ExpectedOrder(int segments) {
  const auto t = [](const char* name, VARTYPE vt, uint32_t size) { return ValueCall{name, Typed, vt, size}; };
  std::vector<ValueCall> order = {
      t("Enable", VT_I4, 4),
      t("Even", VT_I4, 4),
      t("Resize", VT_I4, 4),
      t("MergeFields", VT_I4, 4),
      t("Double", VT_I4, 4),
      t("StartWithEvenFrames", VT_I4, 4),
      t("Crop", VT_I2, 2),
      t("Left", VT_I4, 4),
      t("Right", VT_I4, 4),
      t("Top", VT_I4, 4),
      t("Bottom", VT_I4, 4),
      t("DeinterlacePreabmle", VT_I2, 2),
      t("PatternPreamble", VT_I4, 4),
      t("PatternIgnore", VT_I4, 4),
      t("PatternDeinterlace", VT_I4, 4),
      t("EnabledPattern", VT_I2, 2),
      t("TimeFormat", VT_I4, 4),
      t("EnableProtectedArea", VT_I2, 2),
      t("ProtectedAreaLeft", VT_I4, 4),
      t("ProtectedAreaRight", VT_I4, 4),
      t("ProtectedAreaTop", VT_I4, 4),
      t("ProtectedAreaBottom", VT_I4, 4),
      t("Auto", VT_I2, 2),
      t("AutoDeinterlaceSensitivity", VT_R8, 8),
      t("SegCount", VT_I4, 4),
  };
  for (int i = 0; i < segments; ++i) order.push_back({"Seg_" + std::to_string(i), Bytes, VT_EMPTY, 64});
  return order;
}

// Takes its argument by value, so the caller's settings stay as they are.
DeinterlaceSettings LevelOne(DeinterlaceSettings s) {
  s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
  return s;
}

// A storage holding a save of settings.
ComPtr<CMapPersistence> Saved(const DeinterlaceSettings& settings) {
  ComPtr<CMapPersistence> storage(new CMapPersistence);
  CSettingsOwner owner;
  Publish(owner, settings);
  EXPECT_EQ(RunPass(owner, storage.Get(), CVXArchive::kSave), S_OK);
  // Drops the save's own requests, so the log a test sees begins with its load.
  storage->calls.clear();
  return storage;
}

TEST(SettingsSerializer, SaveAndLoadAskForTheValuesInTheSameFixedOrder) {
  ComPtr<CMapPersistence> storage(new CMapPersistence);
  CSettingsOwner owner;
  Publish(owner, UnusualSettings(3));
  ASSERT_EQ(RunPass(owner, storage.Get(), CVXArchive::kSave), S_OK);
  EXPECT_EQ(storage->calls, ExpectedOrder(3));

  storage->calls.clear();
  // Starts from the defaults, so the unusual values compared below must have come out of the
  // storage.
  CSettingsOwner other;
  ASSERT_EQ(RunPass(other, storage.Get(), CVXArchive::kLoad), S_OK);
  EXPECT_EQ(storage->calls, ExpectedOrder(3));
  DeinterlaceSettings expected = UnusualSettings(3);
  expected.FrameRate = other.Snapshot().FrameRate;  // not persisted
  EXPECT_TRUE(SameSettings(other.Snapshot(), expected));
}

TEST(SettingsSerializer, SegmentRecordIsTheEntrysFirstSixtyFourBytes) {
  // The arguments land in the record in this order from byte 36: VARIANT_TRUE as FF FF, then 1, 2
  // and 3 as four bytes each from byte 40. The 5 is the index, at byte 16.
  SegmentEntry e = SegmentEntry::Create({VARIANT_TRUE, 1, 2, 3}, 5);
  e.SetStartTime(1, 2, 3, 4);
  // Eight different bytes show the byte order: the record holds 08 first and 01 last, at bytes 24
  // to 31.
  e.StartFrame = 0x0102030405060708;
  e.SegmentData = -2;
  e.OperationMode = MODE_DEINTERLACE_PATTERN;
  BYTE record[64];
  WriteSegmentRecord(e, record);
  // The unused bytes count too: 20 to 23 and 38 to 39 must be zero, so a record that carried
  // leftover memory there would fail.
  const BYTE expected[64] = {1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0,    0,    4,    0,    0,    0,    5, 0, 0, 0, 0, 0,
                             0, 0, 8, 7, 6, 5, 4, 3, 2, 1, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 1, 0, 0, 0,
                             2, 0, 0, 0, 3, 0, 0, 0, 0, 0, 0,    0,    2,    0,    0,    0,    0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(record, expected, 64), 0);
  const SegmentEntry back = ReadSegmentRecord(record);
  // Compares the 64 recorded bytes only and says nothing about what an entry holds after them.
  EXPECT_EQ(std::memcmp(&back, &e, 64), 0);
}

// The load cases over a keyed storage: what it holds, the result, and the record afterwards
// (a failed load leaves the record as it was).
TEST(SettingsSerializer, LoadCasesOverAKeyedStorage) {
  const DeinterlaceSettings before = UnusualSettings(1);
  // Each case spoils or edits a good save through prepare, then check looks at the owner's
  // settings after the load.
  struct Case {
    const char* what;
    std::function<void(CMapPersistence&)> prepare;
    HRESULT result;
    std::function<void(const DeinterlaceSettings&)> check;
  };
  const auto unchanged = [&](const DeinterlaceSettings& s) { EXPECT_TRUE(SameSettings(s, before)); };
  // Replaces Seg_i with an otherwise empty entry changed by edit. It leaves SegCount alone, so a
  // case has to set that as well or the record is not asked for.
  const auto record = [](CMapPersistence& m, int i, std::function<void(SegmentEntry&)> edit) {
    SegmentEntry e = SegmentEntry::Create({}, i);
    edit(e);
    BYTE bytes[64];
    WriteSegmentRecord(e, bytes);
    m.values["Seg_" + std::to_string(i)].assign(bytes, bytes + 64);
  };
  // Saved without segments, so the segments in a case are just those it adds itself.
  DeinterlaceSettings full = UnusualSettings(0);
  full.SegmentsTimeFormat = SEGMENT_TIME_FORMAT_TIME;
  const Case cases[] = {
      {"empty storage", [](CMapPersistence& m) { m.values.clear(); }, E_FAIL, unchanged},
      {"everything but Auto", [](CMapPersistence& m) { m.values.erase("Auto"); }, E_FAIL, unchanged},
      {"SegCount 2 with only Seg_0",
       [&](CMapPersistence& m) {
         // Seg_1 is counted but not stored. The load still succeeds and makes an empty entry for
         // it, whose index 1 comes from its position.
         m.Set<int32_t>("SegCount", 2);
         record(m, 0, [](SegmentEntry& e) { e.OperationMode = MODE_DEINTERLACE_ALL; });
       },
       S_OK,
       [](const DeinterlaceSettings& s) {
         ASSERT_EQ(s.SegmentCount(), 2u);
         const SegmentEntry& second = (*s.Segments)[1];
         EXPECT_EQ((*s.Segments)[0].OperationMode, MODE_DEINTERLACE_ALL);
         EXPECT_EQ(second.Index, 1);
         EXPECT_EQ(second.OperationMode, MODE_NO_DEINTERLACE);
         EXPECT_EQ(second.DeintPreamble, VARIANT_FALSE);
         EXPECT_EQ(second.PreambleFrames + second.IgnoreFrames + second.DeinterlaceFrames + second.SegmentData, 0);
         EXPECT_EQ(second.StartFrame + second.StartTimeMs, 0);
       }},
      {"Hours 1000 with start frame 0",
       [&](CMapPersistence& m) {
         // An hour count this large does not fail the load; the start time comes back as zero.
         m.Set<int32_t>("SegCount", 1);
         record(m, 0, [](SegmentEntry& e) { e.Hours = 1000; });
       },
       S_OK,
       [](const DeinterlaceSettings& s) {
         ASSERT_EQ(s.SegmentCount(), 1u);
         const SegmentEntry& e = (*s.Segments)[0];
         EXPECT_EQ(e.Hours + e.Minutes + e.Seconds + e.MilliSeconds, 0);
         EXPECT_EQ(e.StartTimeMs, 0);
       }},
      {"a frame-format record under time format 1",
       [&](CMapPersistence& m) {
         // The two starts disagree on purpose: 90 frames at 30 a second are 3 seconds, while the
         // time says 7 * 1000 + 500 = 7500 ms. If the load worked one out from the other, one of
         // the checks below would fail.
         m.Set<int32_t>("SegCount", 1);
         record(m, 0, [](SegmentEntry& e) {
           e.SetStartFrame(90, 30.0);  // 0:00:03.000 at the frame rate it was saved with
           e.SetStartTime(0, 0, 7, 500);
         });
       },
       S_OK,
       [](const DeinterlaceSettings& s) {
         ASSERT_EQ(s.SegmentCount(), 1u);
         const SegmentEntry& e = (*s.Segments)[0];
         EXPECT_EQ(e.StartFrame, 90);  // both starts as saved
         EXPECT_EQ(e.Seconds, 7);
         EXPECT_EQ(e.MilliSeconds, 500);
         EXPECT_EQ(e.StartTimeMs, 7500);
       }},
      {"EnableROI 1 kept", [](CMapPersistence& m) { m.Set<int16_t>("Crop", 1); }, S_OK,
       [](const DeinterlaceSettings& s) { EXPECT_EQ(s.EnableROI, 1); }},
      {"booleans normalised",
       [](CMapPersistence& m) {
         // Any nonzero value becomes the true of its field: 7 turns into 1 here, and 1 turns into
         // VARIANT_TRUE, which is -1. Crop in the case above is different and keeps its 1.
         m.Set<int32_t>("Enable", 7);
         m.Set<int16_t>("EnabledPattern", 1);
       },
       S_OK,
       [](const DeinterlaceSettings& s) {
         EXPECT_EQ(s.Enabled, 1);
         EXPECT_EQ(s.EnableGlobalPattern, VARIANT_TRUE);
       }},
      {"rectangles as stored",
       [](CMapPersistence& m) {
         // Neither edge is clamped or refused by the load.
         m.Set<int32_t>("Right", 1920);
         m.Set<int32_t>("ProtectedAreaBottom", 5000);
       },
       S_OK,
       [](const DeinterlaceSettings& s) {
         EXPECT_EQ(s.ROIRight, 1920);
         EXPECT_EQ(s.ProtectedAreaBottom, 5000);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<CMapPersistence> storage = Saved(full);
    c.prepare(*storage.Get());
    CSettingsOwner owner;
    // The owner holds other settings than the storage, so an unchanged result cannot be mistaken
    // for a loaded one.
    Publish(owner, before);
    EXPECT_EQ(RunPass(owner, storage.Get(), CVXArchive::kLoad), c.result);
    c.check(owner.Snapshot());
  }
}

// Here the storage delivers the value and the settings reject it, which gives
// VFW_E_INVALID_FILE_FORMAT. A value the storage cannot deliver gives E_FAIL instead, as in the
// cases above.
TEST(SettingsSerializer, ValuesItsPutsRefuseFailTheLoadAndChangeNothing) {
  const DeinterlaceSettings before = UnusualSettings(2);
  const double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* what;
    std::function<void(CMapPersistence&)> prepare;
  };
  // NaN needs its own case because it compares false with both bounds: a test like "below 0.001 or
  // above 8" would let it pass. The largest SegCount stands for 2147483647 records of 64 bytes,
  // about 137 GB, so a count has to be judged before memory is sized from it.
  const Case cases[] = {
      {"NaN", [](CMapPersistence& m) { m.Set("AutoDeinterlaceSensitivity", std::nan("")); }},
      {"+inf", [&](CMapPersistence& m) { m.Set("AutoDeinterlaceSensitivity", kInf); }},
      {"-inf", [&](CMapPersistence& m) { m.Set("AutoDeinterlaceSensitivity", -kInf); }},
      {"0.0009", [](CMapPersistence& m) { m.Set("AutoDeinterlaceSensitivity", 0.0009); }},
      {"8.0001", [](CMapPersistence& m) { m.Set("AutoDeinterlaceSensitivity", 8.0001); }},
      {"TimeFormat 2", [](CMapPersistence& m) { m.Set<int32_t>("TimeFormat", 2); }},
      {"SegCount -1", [](CMapPersistence& m) { m.Set<int32_t>("SegCount", -1); }},
      {"SegCount cap + 1", [](CMapPersistence& m) { m.Set<int32_t>("SegCount", kMaxSegments + 1); }},
      {"SegCount 0x7FFFFFFF", [](CMapPersistence& m) { m.Set<int32_t>("SegCount", 0x7FFFFFFF); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ComPtr<CMapPersistence> storage = Saved(UnusualSettings(1));
    c.prepare(*storage.Get());
    CSettingsOwner owner;
    Publish(owner, before);
    EXPECT_EQ(RunPass(owner, storage.Get(), CVXArchive::kLoad), VFW_E_INVALID_FILE_FORMAT);
    EXPECT_TRUE(SameSettings(owner.Snapshot(), before));
  }
  // The bounds themselves load.
  for (double sensitivity : {0.001, 8.0}) {
    ComPtr<CMapPersistence> storage = Saved(UnusualSettings(1));
    storage->Set("AutoDeinterlaceSensitivity", sensitivity);
    CSettingsOwner owner;
    EXPECT_EQ(RunPass(owner, storage.Get(), CVXArchive::kLoad), S_OK);
    EXPECT_EQ(owner.Snapshot().AutoDeinterlaceSensitivity, sensitivity);
  }
}

TEST(SettingsSerializer, AFailureAtAnyValueLeavesTheSettingsAsTheyWere) {
  const DeinterlaceSettings before = UnusualSettings(1);
  // Differs from the settings in place in its segment count and in the two fields set below, so a
  // half-applied load would show.
  DeinterlaceSettings stored = UnusualSettings(3);
  stored.Enabled = 1;
  stored.ROILeft = 99;
  const size_t values = ExpectedOrder(3).size();
  for (size_t k = 0; k < values; ++k) {
    SCOPED_TRACE(k);
    ComPtr<CMapPersistence> storage = Saved(stored);
    // Set after Saved has done its own save, so only the load meets the failure.
    storage->failAt = static_cast<int>(k);
    CSettingsOwner owner;
    Publish(owner, before);
    const HRESULT hr = RunPass(owner, storage.Get(), CVXArchive::kLoad);
    // There are 28 values, so positions 0 to 24 are the fixed ones, SegCount being the last, and a
    // failure there ends the load. Positions 25 to 27 are the segment records.
    if (k < values - 3) {
      EXPECT_EQ(hr, CMapPersistence::kInjected);
      EXPECT_TRUE(SameSettings(owner.Snapshot(), before));
    } else {
      // A record the storage fails to give is an all-zero entry; the load goes on.
      EXPECT_EQ(hr, S_OK);
      const DeinterlaceSettings after = owner.Snapshot();
      ASSERT_EQ(after.SegmentCount(), 3u);
      // Position 26, for example, gives 26 - 25 = 1, so the second segment is the empty one.
      EXPECT_EQ((*after.Segments)[k - (values - 3)].SegmentData, 0);
    }
  }
}

// A save is stricter than a load: a segment record that cannot be written ends it too, and the
// storage's own code is returned.
TEST(SettingsSerializer, AWriteFailingAtAnyPositionEndsTheSaveWithItsCode) {
  const size_t values = ExpectedOrder(2).size();
  for (size_t k = 0; k < values; ++k) {
    SCOPED_TRACE(k);
    ComPtr<CMapPersistence> storage(new CMapPersistence);
    storage->failAt = static_cast<int>(k);
    CSettingsOwner owner;
    Publish(owner, UnusualSettings(2));
    EXPECT_EQ(RunPass(owner, storage.Get(), CVXArchive::kSave), CMapPersistence::kInjected);
    // With a failure at position 3, four values have been asked for and three are stored. The save
    // does not take the earlier ones back.
    EXPECT_EQ(storage->calls.size(), k + 1);  // nothing asked after the failure
    EXPECT_EQ(storage->values.size(), k);     // the values before it are written
  }
}

TEST(SettingsSerializer, ConstructionPublishesWhatAFailedLoadLeft) {
  ComPtr<CMapPersistence> empty(new CMapPersistence);
  CSettingsOwner owner;  // a fresh record: the level-2 defaults
  // MergeFields is 1 in these defaults and 0 at level 1, which makes the reset visible below.
  ASSERT_EQ(owner.Snapshot().MergeFields, 1);
  // The load has already reset its record to the level-1 defaults when the first value turns out
  // to be missing. With this flag that record is published although the load returns E_FAIL;
  // without it the owner would keep what it had.
  EXPECT_EQ(RunPass(owner, empty.Get(), CVXArchive::kLoad, /*publishFailedLoads=*/true), E_FAIL);
  const DeinterlaceSettings after = owner.Snapshot();
  EXPECT_TRUE(SameSettings(after, LevelOne(DeinterlaceSettings())));
  EXPECT_EQ(after.MergeFields, 0);
  EXPECT_EQ(after.AutoDeinterlace, 0);
  EXPECT_EQ(after.AutoDeinterlaceSensitivity, 1.0);
  EXPECT_EQ(after.SegmentsTimeFormat, SEGMENT_TIME_FORMAT_TIME);
}

TEST(SettingsSerializer, AChangedDoubleFrameRateIsPassedOnAfterThePublish) {
  DeinterlaceSettings stored = UnusualSettings(0);
  stored.DoubleFrameRate = 1;
  CSettingsOwner owner;
  std::vector<int32_t> seen;
  HRESULT answer = S_OK;
  CSettingsSerializer serializer(owner, [&](int32_t value) {
    seen.push_back(value);
    // Taking a snapshot here would hang or see the old value if the callback ran under the lock or
    // before the publish.
    EXPECT_EQ(owner.Snapshot().DoubleFrameRate, value);  // published already, and the lock is free
    return answer;
  });
  // The stored value goes 1, 0, 1 while the owner starts at 0, so each load is a change and calls
  // back once. The third answer is a refusal, and Serialize hands it on as its own result.
  for (HRESULT reconnect : {S_OK, S_OK, static_cast<HRESULT>(VFW_E_NOT_STOPPED)}) {
    answer = reconnect;
    ComPtr<CMapPersistence> storage = Saved(stored);
    CVXArchive archive(storage.Get(), CVXArchive::kLoad);
    EXPECT_EQ(serializer.Serialize(archive), reconnect);
    stored.DoubleFrameRate = 1 - stored.DoubleFrameRate;
  }
  EXPECT_EQ(seen, (std::vector<int32_t>{1, 0, 1}));
  // The same value again asks for nothing.
  ComPtr<CMapPersistence> storage = Saved(UnusualSettings(0));
  // The refused load above had already published its 1, so a stored 1 is no change and the
  // callback stays silent.
  storage->Set<int32_t>("Double", 1);
  CVXArchive archive(storage.Get(), CVXArchive::kLoad);
  EXPECT_EQ(serializer.Serialize(archive), S_OK);
  EXPECT_EQ(seen.size(), 3u);
}

}  // namespace
}  // namespace persisttest
