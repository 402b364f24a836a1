/*
 * Checks the registry storage from two sides: values written through it are read back with the
 * plain registry API, and values planted with that API are read through it. Set and Get are that
 * second way in, so an error made alike in the storage's writing and reading would still show.
 * Tests take a key path from FreshKey and hold the storage in a CHeldStorage, often in an inner
 * block so that it is released before Get looks at the key. The later tests depend on more than
 * one key: the hive file's permissions, a write batch around the storage, and the block functions
 * with their size cap.
 */
#include "persistence/RegistryPersistence.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <vector>

#include "FakeStorages.h"
#include "StorageTestSupport.h"
#include "registrydir/RegistryTestDir.h"

namespace {

// A key of its own for every test, under the test program's own hive folder.
std::string FreshKey(const char* what) { return persisttest::FreshKey("StorageTests", what); }

// Creates the key when it is missing, so a test can plant a value before a storage has touched the
// path. The size is in bytes and counts a text's closing zero: "1" goes in with size 2.
DWORD Set(const std::string& path, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY key = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
  if (rc != ERROR_SUCCESS) return static_cast<DWORD>(rc);
  rc = RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(key);
  return static_cast<DWORD>(rc);
}

// What Get found. A missing key and a missing value both show in rc, and data then stays empty.
struct Stored {
  LONG rc = ERROR_FILE_NOT_FOUND;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
// Queries twice: without a buffer for the type and byte count, then into a vector of that size.
// The bytes come back raw, so a text keeps its closing zero.
Stored Get(const std::string& path, const char* name) {
  Stored s;
  HKEY key = nullptr;
  s.rc = RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key);
  if (s.rc != ERROR_SUCCESS) return s;
  DWORD size = 0;
  s.rc = RegQueryValueExA(key, name, nullptr, &s.type, nullptr, &size);
  if (s.rc == ERROR_SUCCESS) {
    s.data.resize(size);
    s.rc = RegQueryValueExA(key, name, nullptr, &s.type, s.data.data(), &size);
  }
  RegCloseKey(key);
  return s;
}

// The bytes a REG_SZ value holds, with the closing zero: Sz("1") is '1' and 0, and Sz("") is a
// single 0.
std::vector<BYTE> Sz(const char* text) { return std::vector<BYTE>(text, text + std::strlen(text) + 1); }

TEST(RegistryStorage, WritesReadableTextsAndExactBlocks) {
  const std::string path = FreshKey("forms");
  unsigned char record[64];
  // The largest value is 63 * 3 = 189, so no byte wraps and the 64 bytes all differ; a shifted or
  // cut block cannot compare equal.
  for (int i = 0; i < 64; ++i) record[i] = static_cast<unsigned char>(i * 3);
  {
    CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
    EXPECT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
    EXPECT_EQ(WriteTyped<int16_t>(*storage, "Crop", -1, VT_I2), S_OK);
    EXPECT_EQ(WriteTyped<double>(*storage, "AutoDeinterlaceSensitivity", 0.5, VT_R8), S_OK);
    EXPECT_EQ(storage->WriteValue(record, 64, "Seg_0", Bytes, VT_EMPTY), S_OK);
    EXPECT_EQ(storage->WriteValue("", 0, "Empty", String, VT_EMPTY), S_OK);
  }
  struct Expect {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
  } expected[] = {
      {"Enable", REG_SZ, Sz("1")},
      {"Crop", REG_SZ, Sz("-1")},
      {"AutoDeinterlaceSensitivity", REG_SZ, Sz("0.5")},
      {"Seg_0", REG_BINARY, std::vector<BYTE>(record, record + 64)},
      {"Empty", REG_SZ, std::vector<BYTE>{0}},  // an empty text is one zero byte
  };
  for (const Expect& e : expected) {
    SCOPED_TRACE(e.name);
    const Stored s = Get(path, e.name);
    ASSERT_EQ(s.rc, ERROR_SUCCESS);
    EXPECT_EQ(s.type, e.type);
    EXPECT_EQ(s.data, e.data);
  }

  CHeldStorage<CVXRegReadablePersistence> reader(HKEY_CURRENT_USER, path.c_str());
  int16_t crop = 0;
  double sensitivity = 0;
  unsigned char back[64] = {};
  // Filled with '#' so that the zero found in text[0] must come from the read.
  char text[4] = {'#', '#', '#', '#'};
  // Written as "Crop" and read as "crop": registry value names are matched without regard to case.
  EXPECT_EQ(ReadTyped(*reader, "crop", crop, VT_I2), S_OK);
  EXPECT_EQ(crop, -1);
  EXPECT_EQ(ReadTyped(*reader, "AutoDeinterlaceSensitivity", sensitivity, VT_R8), S_OK);
  EXPECT_EQ(sensitivity, 0.5);
  EXPECT_EQ(reader->ReadValue(back, 64, "Seg_0", Bytes, VT_EMPTY), S_OK);
  EXPECT_EQ(std::memcmp(back, record, 64), 0);
  EXPECT_EQ(reader->ReadValue(text, sizeof text, "Empty", String, VT_EMPTY), S_OK);
  EXPECT_EQ(text[0], '\0');
}

// One planted value and the read that must refuse it: type and data are what is stored, kind and
// size are what is asked for.
struct RefusedCase {
  const char* what;
  DWORD type;
  std::vector<BYTE> data;
  int32_t kind;
  uint32_t size;
};

// Values of another type, another size or text that is no number are refused and store nothing.
TEST(RegistryStorage, RefusesValuesOfAnotherTypeOrSize) {
  // Four bytes, just like the int32_t asked for, so the size fits and the type alone is the reason
  // for the refusal.
  const uint32_t number = 10;
  const std::vector<BYTE> dword(reinterpret_cast<const BYTE*>(&number), reinterpret_cast<const BYTE*>(&number) + 4);
  // The sizes 63 and 65 enclose the 64 asked for, so a block is neither padded nor cut. The
  // oversized text is all digits, one byte past the limit.
  const RefusedCase cases[] = {
      {"a REG_DWORD whose number would fit", REG_DWORD, dword, Typed, 4},
      {"REG_EXPAND_SZ", REG_EXPAND_SZ, Sz("1"), Typed, 4},
      {"an empty text", REG_SZ, Sz(""), Typed, 4},
      {"a text of no bytes at all", REG_SZ, {}, Typed, 4},
      {"text that is no number", REG_SZ, Sz("abc"), Typed, 4},
      {"a text that is not UTF-8", REG_SZ, {0xFF, 0xFE, '1', 0}, Typed, 4},
      {"a text larger than any number needs", REG_SZ, std::vector<BYTE>(kRegTypedTextMaxBytes + 1, '1'), Typed, 4},
      {"a 63-byte record", REG_BINARY, std::vector<BYTE>(63, 1), Bytes, 64},
      {"a 65-byte record", REG_BINARY, std::vector<BYTE>(65, 1), Bytes, 64},
      {"a record stored as text", REG_SZ, Sz("1"), Bytes, 64},
      {"text stored as a block", REG_BINARY, Sz("1"), Typed, 4},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string path = FreshKey("refused");
    ASSERT_EQ(Set(path, "Value", c.type, c.data.data(), static_cast<DWORD>(c.data.size())), ERROR_SUCCESS);
    CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
    // A pattern no read here would produce; finding it intact shows that a refused read wrote
    // nothing, not even part of a value.
    std::vector<BYTE> target(c.size, 0xA5);
    EXPECT_EQ(storage->ReadValue(target.data(), c.size, "Value", c.kind, c.kind == Typed ? VT_I4 : VT_EMPTY), E_FAIL);
    EXPECT_EQ(target, std::vector<BYTE>(c.size, 0xA5));
  }
}

TEST(RegistryStorage, AReadOfAMissingKeyCreatesItAndFails) {
  const std::string path = FreshKey("missing");
  CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
  int32_t value = 3;
  EXPECT_EQ(ReadTyped(*storage, "Enable", value, VT_I4), E_FAIL);
  EXPECT_EQ(value, 3);
  HKEY key = nullptr;
  // Opening does not create a key, so success here means the failed read above made it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // Now the key exists and the value does not, which fails in the same way.
  char text[8] = "xyz";
  EXPECT_EQ(storage->ReadValue(text, sizeof text, "Missing", String, VT_EMPTY), E_FAIL);
}

// Values a smaller save does not write stay where they were.
TEST(RegistryStorage, ASmallerSaveLeavesTheSurplusSegments) {
  const std::string path = FreshKey("surplus");
  const unsigned char record[64] = {1};
  // The first pass writes Seg_0 to Seg_2, the second rewrites SegCount and Seg_0. Seg_2 therefore
  // survives next to a count of 1.
  for (int count : {3, 1}) {
    CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
    ASSERT_EQ(WriteTyped<int32_t>(*storage, "SegCount", count, VT_I4), S_OK);
    for (int i = 0; i < count; ++i) {
      ASSERT_EQ(storage->WriteValue(record, 64, ("Seg_" + std::to_string(i)).c_str(), Bytes, VT_EMPTY), S_OK);
    }
  }
  EXPECT_EQ(Get(path, "SegCount").data, Sz("1"));
  EXPECT_EQ(Get(path, "Seg_2").rc, ERROR_SUCCESS);
}

// A hive the user may not write still loads; writes to it fail.
TEST(RegistryStorage, AReadOnlyHiveStillLoads) {
  const std::string path = FreshKey("readonly");
  ASSERT_EQ(Set(path, "Enable", REG_SZ, "1", 2), ERROR_SUCCESS);
  const std::string hive = TestRegistryDir() + "/user.hive";
  struct stat before {};
  ASSERT_EQ(::stat(hive.c_str(), &before), 0);
  ASSERT_EQ(::chmod(hive.c_str(), 0444), 0);
  int32_t value = 0;
  // Start values that differ from both expected results, S_OK and E_FAIL.
  HRESULT read = E_UNEXPECTED, write = E_UNEXPECTED;
  {
    CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
    read = ReadTyped(*storage, "Enable", value, VT_I4);
    write = WriteTyped<int32_t>(*storage, "Enable", 0, VT_I4);
  }
  ::chmod(hive.c_str(), before.st_mode & 07777);
  // Checked after the file's mode is restored, because other tests write to the same hive.
  EXPECT_EQ(read, S_OK);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(write, E_FAIL);
  EXPECT_EQ(Get(path, "Enable").data, Sz("1"));
}

// A save inside a batch is seen whole once committed, and not at all when rolled back.
TEST(RegistryStorage, ABatchKeepsASaveWholeOrNotAtAll) {
  const std::string path = FreshKey("batch");
  ASSERT_EQ(Set(path, "Enable", REG_SZ, "0", 2), ERROR_SUCCESS);
  // The rollback pass comes first: it must leave "0" and no "Even". After a commit "Even" would
  // exist already, and the rolled back pass could not expect it to be missing.
  for (bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    {
      // Declared before the storage, so it is destroyed after it. Leaving the block without Commit
      // is what rolls the save back.
      CRegWriteBatch batch(HKEY_CURRENT_USER);
      ASSERT_EQ(batch.Started(), ERROR_SUCCESS);
      CHeldStorage<CVXRegReadablePersistence> storage(HKEY_CURRENT_USER, path.c_str());
      ASSERT_EQ(WriteTyped<int32_t>(*storage, "Enable", 1, VT_I4), S_OK);
      ASSERT_EQ(WriteTyped<int32_t>(*storage, "Even", 1, VT_I4), S_OK);
      if (commit) {
        EXPECT_EQ(batch.Commit(), S_OK);
      }
    }
    EXPECT_EQ(Get(path, "Enable").data, Sz(commit ? "1" : "0"));
    EXPECT_EQ(Get(path, "Even").rc, commit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
  }
}

TEST(RegistryStorage, BlocksOfAnySizeUpToACap) {
  const std::string path = FreshKey("any");
  const std::vector<BYTE> image(158, 9);
  ASSERT_TRUE(WriteRegBlock(HKEY_CURRENT_USER, path.c_str(), "Image", image.data(), 158));
  // Old contents that must be replaced, not added to.
  std::vector<BYTE> block{1, 2, 3};
  EXPECT_TRUE(ReadRegBlockAny(HKEY_CURRENT_USER, path.c_str(), "Image", block, 158));
  EXPECT_EQ(block, image);
  // The cap is one byte below the 158 stored. The block is refused as a whole, and the vector is
  // emptied so that the earlier image cannot pass for a result.
  EXPECT_FALSE(ReadRegBlockAny(HKEY_CURRENT_USER, path.c_str(), "Image", block, 157));
  EXPECT_TRUE(block.empty());
  EXPECT_FALSE(ReadRegBlockAny(HKEY_CURRENT_USER, path.c_str(), "Missing", block, 158));
  ASSERT_EQ(Set(path, "Text", REG_SZ, "1", 2), ERROR_SUCCESS);
  EXPECT_FALSE(ReadRegBlockAny(HKEY_CURRENT_USER, path.c_str(), "Text", block, 158));
}

}  // namespace
