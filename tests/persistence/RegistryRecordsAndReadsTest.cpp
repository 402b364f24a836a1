// The registry storage's transactions: a save of fewer segments deletes the records of a
// longer one in its own transaction, and a load reads one state of the hive without waiting
// for a writer that holds its transaction.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "FakeStorages.h"
#include "SettingsCompare.h"
#include "persistence/PersistenceFront.h"
#include "persistence/RegistryPersistence.h"

namespace {

using persisttest::Publish;
using persisttest::UnusualSettings;

std::string FreshKey(const char* what) { return persisttest::FreshKey("RecordTests", what); }

using persisttest::Filter;

// The key's value names, in the registry's order.
std::vector<std::string> ValueNames(const std::string& key) {
  std::vector<std::string> names;
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return names;
  for (DWORD i = 0;; ++i) {
    char name[256];
    DWORD size = sizeof name;
    if (RegEnumValueA(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    names.emplace_back(name, size);
  }
  RegCloseKey(h);
  return names;
}

std::vector<std::string> RecordNames(const std::string& key) {
  std::vector<std::string> records;
  for (const std::string& name : ValueNames(key)) {
    if (name.size() > 4 && (name.compare(0, 4, "Seg_") == 0 || name.compare(0, 4, "seg_") == 0))
      records.push_back(name);
  }
  return records;
}

LONG SetBlock(const std::string& key, const char* name) {
  HKEY h = nullptr;
  LONG rc = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h);
  const BYTE block[4] = {1, 2, 3, 4};
  if (rc == ERROR_SUCCESS) rc = RegSetValueExA(h, name, 0, REG_BINARY, block, sizeof block);
  RegCloseKey(h);
  return rc;
}

// After a save of three segments and one of one, the key holds one record: the two of the
// longer list, and records of any spelling of a number a load would never read, are gone;
// values that are not records stay.
TEST(RegistryRecords, ASmallerSaveDeletesTheRecordsOfALongerOne) {
  const std::string key = FreshKey("smaller");
  Filter three(UnusualSettings(3));
  ASSERT_EQ(three.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &three.serializer), S_OK);
  EXPECT_EQ(RecordNames(key), (std::vector<std::string>{"Seg_0", "Seg_1", "Seg_2"}));
  for (const char* planted : {"Seg_7", "seg_009", "Seg_-1", "Seg_x", "Segment", "Other"})
    ASSERT_EQ(SetBlock(key, planted), ERROR_SUCCESS) << planted;
  const size_t before = ValueNames(key).size();

  Filter one(UnusualSettings(1));
  ASSERT_EQ(one.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &one.serializer), S_OK);
  EXPECT_EQ(RecordNames(key), (std::vector<std::string>{"Seg_0", "Seg_x"}));
  const std::vector<std::string> after = ValueNames(key);
  EXPECT_EQ(after.size(), before - 5);
  for (const char* kept : {"Segment", "Other", "SegCount"})
    EXPECT_NE(std::find(after.begin(), after.end(), kept), after.end()) << kept;

  Filter reader(UnusualSettings(2));
  ASSERT_EQ(reader.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &reader.serializer), S_OK);
  EXPECT_TRUE(SameSettings(reader.Settings(), UnusualSettings(1)));

  Filter none(UnusualSettings(0));
  ASSERT_EQ(none.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &none.serializer), S_OK);
  EXPECT_EQ(RecordNames(key), std::vector<std::string>{"Seg_x"});
}

// A load while another thread holds a write transaction on the hive with a save of its own
// half done: the load reads the committed save, at once. The writer lets go only after the
// load returned, so a load that waited for its lock would fail instead.
TEST(RegistryReads, ALoadGoesOnWhileAWriterHoldsItsTransaction) {
  const std::string key = FreshKey("held");
  Filter committed(UnusualSettings(2));
  ASSERT_EQ(committed.front.SaveToRegistry(HKEY_CURRENT_USER, key.c_str(), &committed.serializer), S_OK);

  std::mutex lock;
  std::condition_variable changed;
  bool held = false, loaded = false;
  LONG begun = ERROR_SUCCESS;
  std::thread writer([&] {
    HKEY h = nullptr;
    begun = RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_ALL_ACCESS, &h);
    if (begun == ERROR_SUCCESS) begun = RegBeginWriteBatch(h);
    if (begun == ERROR_SUCCESS) begun = RegSetValueExA(h, "Even", 0, REG_SZ, reinterpret_cast<const BYTE*>("9"), 2);
    std::unique_lock<std::mutex> guard(lock);
    held = true;
    changed.notify_all();
    changed.wait_for(guard, std::chrono::seconds(60), [&] { return loaded; });
    guard.unlock();
    RegRollbackWriteBatch();
    RegCloseKey(h);
  });
  {
    std::unique_lock<std::mutex> guard(lock);
    ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(60), [&] { return held; }));
  }
  EXPECT_EQ(begun, ERROR_SUCCESS);
  Filter reader(UnusualSettings(0));
  const HRESULT hr = reader.front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &reader.serializer);
  {
    std::lock_guard<std::mutex> guard(lock);
    loaded = true;
    changed.notify_all();
  }
  writer.join();
  EXPECT_EQ(hr, S_OK);
  EXPECT_TRUE(SameSettings(reader.Settings(), UnusualSettings(2)));
}

}  // namespace
