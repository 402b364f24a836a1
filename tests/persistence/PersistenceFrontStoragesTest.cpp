// The persistence front over the keyed storages: what each form keeps, and that a failed load
// or save leaves the settings, the old file or the old registry values as they were.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cmath>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "FakeStorages.h"
#include "SettingsCompare.h"
#include "StorageTestSupport.h"
#include "engine/SettingsTable.h"
#include "persistence/PersistenceFront.h"
#include "persistence/RegistryPersistence.h"
#include "platform/win32/FileApi.h"
#include "registrydir/RegistryTestDir.h"

namespace {

using persisttest::Publish;
using persisttest::UnusualSettings;

// This is the section name passed to the INI calls and the name given to the XML saves.
// AFailedFileLoadChangesNothing builds its section header from the same string, so the handwritten
// INI text and the load that looks for it stay in step.
constexpr const char* kName = "TEVO Video Deinterlace Filter (2.0)";

std::string FreshKey(const char* what) { return persisttest::FreshKey("FrontTests", what); }

using persisttest::Filter;

// Level-1 values with the frame rate of the unusual record, which no form persists.
DeinterlaceSettings Other() {
  DeinterlaceSettings s;
  s.ResetToDefaultsEx(TMVDeinterlace_APILEVEL_1);
  // A load leaves the target's own frame rate alone. Starting with the same rate as the saved
  // record lets the two be compared whole afterwards.
  s.FrameRate = UnusualSettings().FrameRate;
  return s;
}

TEST(PersistenceFrontStorages, XmlAndRegistryKeepEveryPersistedValueAndSegment) {
  CStorageTempFolder folder;
  const std::string file = folder / "settings.xml", key = FreshKey("roundtrip");
  const DeinterlaceSettings saved = UnusualSettings(3);
  Filter source(saved);
  ASSERT_EQ(source.front.SaveToXml(file.c_str(), kName, &source.serializer), S_OK);
  ASSERT_EQ(source.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &source.serializer), S_OK);
  // The block goes into the value "Image" of the key that already holds the separate values. Both
  // forms are loaded from that key below, so neither save may disturb the other.
  ASSERT_EQ(source.front.SaveToRegistryBlock(HKEY_CURRENT_USER, key.c_str(), "Image", &source.serializer), S_OK);
  struct Case {
    const char* form;
    std::function<HRESULT(Filter&)> load;
  } cases[] = {
      {"xml", [&](Filter& f) { return f.front.LoadFromXml(file.c_str(), "", &f.serializer); }},
      {"registry", [&](Filter& f) { return f.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &f.serializer); }},
      {"registry block",
       [&](Filter& f) {
         return f.front.LoadFromRegistryBlock(HKEY_CURRENT_USER, key.c_str(), "Image", &f.serializer);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.form);
    // Each form gets a new target that starts with no segments while the saved record has three,
    // so a load that returned S_OK without publishing would fail the comparison.
    Filter target(Other());
    EXPECT_EQ(c.load(target), S_OK);
    EXPECT_TRUE(SameSettings(target.Settings(), saved));
  }
}

// The INI form keeps no segment records: a save with segments fails after "SegCount", and a
// load of it makes that many all-zero entries.
TEST(PersistenceFrontStorages, IniKeepsTheValuesButNoSegmentRecords) {
  CStorageTempFolder folder;
  const std::string file = folder / "settings.ini";
  DeinterlaceSettings saved = UnusualSettings(2);
  Filter source(saved);
  // The save reports E_NOTIMPL, yet the text written before that point is in the file, which is
  // what the next checks and the load rely on.
  EXPECT_EQ(source.front.SaveToIni(file.c_str(), kName, &source.serializer), E_NOTIMPL);
  const std::string text = ReadFileBytes(file).value_or("");
  EXPECT_NE(text.find("SegCount=2\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("Seg_0"), std::string::npos) << text;

  Filter target(Other());
  EXPECT_EQ(target.front.LoadFromIni(file.c_str(), kName, &target.serializer), S_OK);
  const DeinterlaceSettings loaded = target.Settings();
  // This has to be an ASSERT, because the loop below indexes the first two entries.
  ASSERT_EQ(loaded.SegmentCount(), 2u);
  for (size_t i = 0; i < 2; ++i) {
    // Index is the one field checked here that differs between the entries: it is the place in the
    // list, 0 and then 1.
    EXPECT_EQ((*loaded.Segments)[i].Index, static_cast<LONG>(i));
    EXPECT_EQ((*loaded.Segments)[i].OperationMode, MODE_NO_DEINTERLACE);
    EXPECT_EQ((*loaded.Segments)[i].SegmentData, 0);
  }
  // The segment records are known to be lost, so the loaded list is put into the expected record
  // and the comparison then covers all the other values.
  saved.Segments = loaded.Segments;
  EXPECT_TRUE(SameSettings(loaded, saved));
}

// The first character of the content picks the loader, '<' for XML and anything else for INI, so
// the content must not be empty.
struct FailedLoadCase {
  const char* what;
  std::string content;
};

// A load that fails part way publishes nothing.
TEST(PersistenceFrontStorages, AFailedFileLoadChangesNothing) {
  CStorageTempFolder folder;
  const std::string section = std::string("[") + kName + "]\n";
  // The text holds the 24 values that come before SegCount. A case adds its own SegCount line or
  // none, so what it adds or replaces is what it tests.
  const std::string fullIni = section +
                              "Enable=1\nEven=0\nResize=0\nMergeFields=0\nDouble=0\nStartWithEvenFrames=0\nCrop=0\n"
                              "Left=0\nRight=1\nTop=0\nBottom=1\nDeinterlacePreabmle=-1\nPatternPreamble=1\n"
                              "PatternIgnore=1\nPatternDeinterlace=1\nEnabledPattern=0\nTimeFormat=1\n"
                              "EnableProtectedArea=0\nProtectedAreaLeft=0\nProtectedAreaRight=1\nProtectedAreaTop=0\n"
                              "ProtectedAreaBottom=1\nAuto=0\nAutoDeinterlaceSensitivity=1\n";
  const FailedLoadCase cases[] = {
      {"an INI section without SegCount", fullIni},
      {"an INI section with a TimeFormat of 5",
       [&] {
         std::string s = fullIni + "SegCount=0\n";
         // The 12 characters replaced are exactly "TimeFormat=1", so the line break after them
         // stays. SegCount=0 was added first, so this case cannot fail for a missing count.
         s.replace(s.find("TimeFormat=1"), 12, "TimeFormat=5");
         return s;
       }()},
      {"an INI section with SegCount past the cap", fullIni + "SegCount=10001\n"},
      {"an INI section with SegCount 0x7FFFFFFF", fullIni + "SegCount=2147483647\n"},
      {"an INI section with Enable=abc", section + "Enable=abc\n"},
      {"an XML file with a NaN sensitivity",
       "<doc><PARAMETERS><Enable>1</Enable><AutoDeinterlaceSensitivity>NaN</AutoDeinterlaceSensitivity></PARAMETERS>"
       "</doc>"},
      {"a truncated XML file", "<doc><PARAMETERS><Enable>1</Enable><Even>0"},
  };
  for (const FailedLoadCase& c : cases) {
    SCOPED_TRACE(c.what);
    const bool xml = c.content.front() == '<';
    const std::string file = folder / (xml ? "f.xml" : "f.ini");
    WriteFileBytes(file, c.content);
    // The starting record has two segments and unusual values, so publishing even the part read
    // before the error, such as Enable=1 in the truncated XML, would be a change to look for.
    const DeinterlaceSettings before = UnusualSettings(2);
    Filter target(before);
    const HRESULT hr = xml ? target.front.LoadFromXml(file.c_str(), kName, &target.serializer)
                           : target.front.LoadFromIni(file.c_str(), kName, &target.serializer);
    // The forms may fail with different codes, so only failure itself is required.
    EXPECT_TRUE(FAILED(hr)) << std::hex << hr;
    EXPECT_TRUE(SameSettings(target.Settings(), before));
  }
}

// A save that fails writes nothing: the old file stays byte for byte.
TEST(PersistenceFrontStorages, AFailedXmlSaveLeavesTheOldFile) {
  CStorageTempFolder folder;
  const std::string file = folder / "settings.xml";
  Filter first(UnusualSettings(1));
  ASSERT_EQ(first.front.SaveToXml(file.c_str(), kName, &first.serializer), S_OK);
  const std::string before = ReadFileBytes(file).value_or("");

  Filter second(Other());
  // The values of the second filter can be written, so the failure comes from the file write
  // alone, and its disk-full error must reach the caller as an HRESULT.
  SetAtomicWriteFaultForTesting(AtomicWriteFault::Write);
  EXPECT_EQ(second.front.SaveToXml(file.c_str(), kName, &second.serializer), HRESULT_FROM_WIN32(ERROR_DISK_FULL));
  // The fault is cleared so that the third save can fail only because of its own value. Its E_FAIL
  // also tells the two kinds of failure apart.
  SetAtomicWriteFaultForTesting(AtomicWriteFault::None);
  EXPECT_EQ(ReadFileBytes(file), before);

  DeinterlaceSettings unwritable = Other();
  unwritable.AutoDeinterlaceSensitivity = std::nan("");  // no text reads back as it
  Filter third(unwritable);
  EXPECT_EQ(third.front.SaveToXml(file.c_str(), kName, &third.serializer), E_FAIL);
  EXPECT_EQ(ReadFileBytes(file), before);
}

// A registry save is one transaction: one that fails part way leaves every old value.
TEST(PersistenceFrontStorages, AFailedRegistrySaveLeavesTheOldValues) {
  const std::string key = FreshKey("failedsave");
  Filter first(UnusualSettings(2));
  ASSERT_EQ(first.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &first.serializer), S_OK);
  DeinterlaceSettings unwritable = Other();
  // With the bad value this late, 23 good ones come before it. If each were stored as it was
  // reached, the key would hold a mix of both records.
  unwritable.AutoDeinterlaceSensitivity = std::nan("");  // the 24th of 25 values
  Filter second(unwritable);
  EXPECT_EQ(second.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &second.serializer), E_FAIL);
  // A separate filter with other values does the reading, so the record it ends with can only have
  // come from the registry.
  Filter reader(Other());
  EXPECT_EQ(reader.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &reader.serializer), S_OK);
  EXPECT_TRUE(SameSettings(reader.Settings(), UnusualSettings(2)));
}

TEST(PersistenceFrontStorages, ARegistrySaveToAReadOnlyHiveFailsAndTheHiveStaysAsItWas) {
  const std::string key = FreshKey("readonly");
  Filter first(UnusualSettings(1));
  ASSERT_EQ(first.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &first.serializer), S_OK);
  const std::string hive = TestRegistryDir() + "/user.hive";
  struct stat st {};
  // The mode is read first so that the same permission bits can be put back after the calls.
  ASSERT_EQ(::stat(hive.c_str(), &st), 0);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  Filter second(Other());
  // Both results are kept and checked only after the mode is restored, so the hive is writable
  // again for later tests whatever the calls return.
  const HRESULT save = second.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &second.serializer);
  const HRESULT load = second.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &second.serializer);
  ::chmod(hive.c_str(), st.st_mode & 07777);
  EXPECT_EQ(save, E_ACCESSDENIED);
  EXPECT_EQ(load, S_OK);
  // The second filter held Other() until its load, so finding the first record here shows that the
  // refused save left the stored values alone.
  EXPECT_TRUE(SameSettings(second.Settings(), UnusualSettings(1)));
}

// Commits racing on one key never leave half of one and half of the other, and a load racing
// them reads one whole save: after each round of two saves and a load started together, the
// load and the key each hold one whole save.
TEST(PersistenceFrontStorages, RacingCommitsAndLoadsSeeOneWholeSave) {
  const std::string key = FreshKey("race");
  // The records differ in their segment count as well, three against none, so segment values left
  // over from one save under the count of the other would match neither.
  const DeinterlaceSettings a = UnusualSettings(3), b = Other();
  Filter first(a), second(b), racing(Other()), reader(Other());
  // The key needs one whole save before the first round, since the racing load may run before
  // either of the two saves.
  ASSERT_EQ(first.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &first.serializer), S_OK);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    // A latch can be used only once, so each round makes its own. It counts the two saves and the
    // load, and none of them goes on until all three have arrived.
    std::latch start(3);
    auto save = [&](Filter& f) {
      start.arrive_and_wait();
      EXPECT_EQ(f.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &f.serializer), S_OK);
    };
    // std::thread copies its arguments, so std::ref is needed to hand each thread the filter
    // itself.
    std::thread one(save, std::ref(first)), two(save, std::ref(second));
    std::thread load([&] {
      start.arrive_and_wait();
      EXPECT_EQ(racing.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &racing.serializer), S_OK);
    });
    one.join();
    two.join();
    load.join();
    // This is what the load saw during the race. The reader below checks what the key holds once
    // all three threads are joined, as a good load does not prove a good final state.
    const DeinterlaceSettings raced = racing.Settings();
    ASSERT_TRUE(SameSettings(raced, a) || SameSettings(raced, b));
    ASSERT_EQ(reader.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &reader.serializer), S_OK);
    const DeinterlaceSettings loaded = reader.Settings();
    ASSERT_TRUE(SameSettings(loaded, a) || SameSettings(loaded, b));
  }
}

// The block is checked against the count it carries itself, not against the current settings.
TEST(PersistenceFrontStorages, ARegistryBlockIsMeasuredByItsOwnSegmentCount) {
  const std::string key = FreshKey("block");
  Filter two(UnusualSettings(2));
  ASSERT_EQ(two.front.SaveToRegistryBlock(HKEY_CURRENT_USER, key.c_str(), "Image", &two.serializer), S_OK);
  // The current settings have one segment, which would make an image of 94 + 64 = 158 bytes, while
  // the stored block has two and takes 222. Measuring by the current settings would refuse a good
  // block.
  Filter one(UnusualSettings(1));
  EXPECT_EQ(one.front.LoadFromRegistryBlock(HKEY_CURRENT_USER, key.c_str(), "Image", &one.serializer), S_OK);
  EXPECT_TRUE(SameSettings(one.Settings(), UnusualSettings(2)));

  std::vector<BYTE> image;
  ASSERT_EQ(two.front.SaveImage(&two.serializer, &image), S_OK);
  struct Case {
    const char* what;
    std::vector<BYTE> block;
  } cases[] = {
      {"one byte short", std::vector<BYTE>(image.begin(), image.end() - 1)},
      {"one byte long",
       [&] {
         auto b = image;
         b.push_back(0);
         return b;
       }()},
      {"a count that lies",
       [&] {
         auto b = image;
         // Only the low byte of the count changes, from 2 to 3. Three segments would need 94 + 3 *
         // 64 = 286 bytes, but the block still has 222.
         b[CVXPersistenceImpl::kSegmentCountOffset] = 3;
         return b;
       }()},
      {"a count of 0x7FFFFFFF",
       [&] {
         auto b = image;
         // The count is stored low byte first in bytes 90 to 93, so these four bytes read as
         // 0x7FFFFFFF. Multiplied by 64 that does not fit in 32 bits, so a size computed in 32
         // bits could wrap.
         b[90] = b[91] = b[92] = 0xFF;
         b[93] = 0x7F;
         return b;
       }()},
      {"the header cut", std::vector<BYTE>(image.begin(), image.begin() + 93)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case overwrites the value "Bad", so the write must succeed or the load would be testing
    // the block of the case before.
    ASSERT_TRUE(WriteRegBlock(HKEY_CURRENT_USER, key.c_str(), "Bad", c.block.data(),
                              static_cast<DWORD>(c.block.size())));
    Filter target(UnusualSettings(1));
    EXPECT_EQ(target.front.LoadFromRegistryBlock(HKEY_CURRENT_USER, key.c_str(), "Bad", &target.serializer), E_FAIL);
    EXPECT_TRUE(SameSettings(target.Settings(), UnusualSettings(1)));
  }
}

}  // namespace
