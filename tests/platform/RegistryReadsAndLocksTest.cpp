// Reads that never wait on a writer (read batches, the tree walk), a lock wait that is bounded,
// names the locked hive and ends when its cancel test says so, enumerations inside a batch,
// and files with our ids but another schema refused before anything is written to them.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RegistryTestDir.h"
#include "platform/win32/Registry.h"

namespace fs = std::filesystem;

namespace {

std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

int RunWriter(const std::string& arguments) {
  const int raw = std::system((Quote(REGISTRY_WRITER) + " " + arguments + " >/dev/null").c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

std::string GetText(HKEY key, const char* name, LONG* rc) {
  char text[256] = {};
  DWORD size = sizeof text - 1;
  *rc = RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
  return text;
}

// A one-shot event between two threads.
class CEvent {
 public:
  void Set() {
    std::lock_guard<std::mutex> lock(m_csLock);
    m_bSet = true;
    m_cvSet.notify_all();
  }
  bool Wait(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(m_csLock);
    return m_cvSet.wait_for(lock, limit, [&] { return m_bSet; });
  }

 private:
  std::mutex m_csLock;
  std::condition_variable m_cvSet;
  bool m_bSet = false;
};

class RegistryReadsAndLocks : public ::testing::Test {
 protected:
  void SetUp() override {
    m_key = std::string("SOFTWARE\\Locks\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &m_hKey,
                              nullptr),
              ERROR_SUCCESS);
  }
  void TearDown() override {
    RegSetWaitCancel(nullptr);
    RegCloseKey(m_hKey);
  }

  // Runs body while another thread holds a write batch on the user's hive with `Value`
  // changed to "uncommitted"; the writer lets go only once body is done, so a body that
  // waited for the lock would see it fail rather than pass.
  void WhileAWriterHolds(const std::function<void()>& body) {
    CEvent held, done;
    LONG begun = ERROR_SUCCESS, written = ERROR_SUCCESS;
    std::thread writer([&] {
      begun = RegBeginWriteBatch(m_hKey);
      if (begun == ERROR_SUCCESS) written = SetText(m_hKey, "Value", "uncommitted");
      held.Set();
      done.Wait(std::chrono::seconds(60));
      if (begun == ERROR_SUCCESS) RegRollbackWriteBatch();
    });
    ASSERT_TRUE(held.Wait(std::chrono::seconds(60)));
    EXPECT_EQ(begun, ERROR_SUCCESS);
    EXPECT_EQ(written, ERROR_SUCCESS);
    body();
    done.Set();
    writer.join();
  }

  std::string m_key;
  HKEY m_hKey = nullptr;
};

TEST_F(RegistryReadsAndLocks, AReaderGoesOnWhileAWriterHoldsItsTransaction) {
  ASSERT_EQ(SetText(m_hKey, "Value", "committed"), ERROR_SUCCESS);
  WhileAWriterHolds([&] {
    LONG rc = ERROR_SUCCESS;
    EXPECT_EQ(GetText(m_hKey, "Value", &rc), "committed");
    EXPECT_EQ(rc, ERROR_SUCCESS);
    ASSERT_EQ(RegBeginReadBatch(HKEY_CURRENT_USER), ERROR_SUCCESS);
    EXPECT_EQ(GetText(m_hKey, "Value", &rc), "committed");
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(RegEndReadBatch(), ERROR_SUCCESS);
    std::vector<std::string> seen;
    const LONG walked = RegWalkKeyTree(
        HKEY_CURRENT_USER, m_key.c_str(),
        [](const REG_WALK_KEY* key, void* context) {
          for (DWORD i = 0; i < key->valueCount; ++i)
            static_cast<std::vector<std::string>*>(context)->emplace_back(
                reinterpret_cast<const char*>(key->values[i].data));
          return 1;
        },
        &seen);
    EXPECT_EQ(walked, ERROR_SUCCESS);
    EXPECT_EQ(seen, std::vector<std::string>{"committed"});
  });
  LONG rc = ERROR_SUCCESS;
  EXPECT_EQ(GetText(m_hKey, "Value", &rc), "committed") << "the writer rolled back";
}

// A read batch sees one state of the hive: a write committed by another thread meanwhile
// shows only after it ends.
TEST_F(RegistryReadsAndLocks, AReadBatchSeesOneStateOfTheHive) {
  ASSERT_EQ(SetText(m_hKey, "Value", "before"), ERROR_SUCCESS);
  ASSERT_EQ(RegBeginReadBatch(HKEY_CURRENT_USER), ERROR_SUCCESS);
  EXPECT_EQ(RegBeginWriteBatch(m_hKey), ERROR_INVALID_PARAMETER) << "one batch at a time";
  LONG other = -1;
  std::thread writer([&] { other = SetText(m_hKey, "Value", "after"); });
  writer.join();
  EXPECT_EQ(other, ERROR_SUCCESS);
  LONG rc = ERROR_SUCCESS;
  EXPECT_EQ(GetText(m_hKey, "Value", &rc), "before");
  EXPECT_EQ(RegEndReadBatch(), ERROR_SUCCESS);
  EXPECT_EQ(GetText(m_hKey, "Value", &rc), "after");
  EXPECT_EQ(RegEndReadBatch(), ERROR_INVALID_PARAMETER);
}

// The wait for a held lock asks the cancel test as it goes; once the test says stop, the call
// fails with ERROR_CANCELLED within a second. Its first question is the sign that the wait
// has begun.
TEST_F(RegistryReadsAndLocks, ALockWaitEndsOnTheCancelTestWithinASecond) {
  static std::atomic<bool> stop{false};
  static CEvent* waiting = nullptr;
  CEvent asked;
  waiting = &asked;
  stop = false;
  RegSetWaitCancel([] {
    waiting->Set();
    return stop.load() ? 1 : 0;
  });
  ASSERT_EQ(RegBeginWriteBatch(m_hKey), ERROR_SUCCESS);
  LONG blocked = ERROR_SUCCESS;
  std::string file;
  std::chrono::steady_clock::time_point stopped, returned;
  std::thread other([&] {
    blocked = SetText(m_hKey, "Blocked", "1");
    returned = std::chrono::steady_clock::now();
    file.resize(RegLastFailedHiveFile(nullptr, 0));
    RegLastFailedHiveFile(file.data(), static_cast<DWORD>(file.size() + 1));
  });
  ASSERT_TRUE(asked.Wait(std::chrono::seconds(60))) << "the writer never waited";
  stopped = std::chrono::steady_clock::now();
  stop = true;
  other.join();
  EXPECT_EQ(RegRollbackWriteBatch(), ERROR_SUCCESS);
  EXPECT_EQ(blocked, ERROR_CANCELLED);
  EXPECT_LT(returned - stopped, std::chrono::seconds(1));
  EXPECT_EQ(file, TestRegistryDir() + "/user.hive");
}

// Without a cancel test the wait ends at its bound, with the code that says the hive is
// locked, naming the hive.
TEST_F(RegistryReadsAndLocks, AWriteBatchOnAHeldHiveFailsAsLocked) {
  ASSERT_EQ(RegBeginWriteBatch(m_hKey), ERROR_SUCCESS);
  LONG second = ERROR_SUCCESS, failure = ERROR_SUCCESS;
  std::string file;
  std::thread other([&] {
    second = RegBeginWriteBatch(m_hKey);
    failure = RegLastHiveFailure();
    file.resize(RegLastFailedHiveFile(nullptr, 0));
    RegLastFailedHiveFile(file.data(), static_cast<DWORD>(file.size() + 1));
  });
  other.join();
  EXPECT_EQ(RegCommitWriteBatch(), ERROR_SUCCESS);
  EXPECT_EQ(second, ERROR_REGISTRY_HIVE_LOCKED);
  EXPECT_EQ(failure, ERROR_REGISTRY_HIVE_LOCKED);
  EXPECT_EQ(file, TestRegistryDir() + "/user.hive");
}

// Inside a batch an enumeration goes from one value to the next by name; it lists what an
// enumeration outside lists, and a write of the batch in the middle of it is seen as
// counting from the first again would see it.
TEST_F(RegistryReadsAndLocks, AnEnumerationInsideABatchListsWhatOneOutsideLists) {
  for (const char* name : {"b", "A", "c", "D", "_e"}) ASSERT_EQ(SetText(m_hKey, name, name), ERROR_SUCCESS);
  auto names = [&] {
    std::vector<std::string> listed;
    for (DWORD i = 0;; ++i) {
      char name[16];
      DWORD size = sizeof name;
      const LONG rc = RegEnumValueA(m_hKey, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc != ERROR_SUCCESS) {
        EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
        return listed;
      }
      listed.emplace_back(name, size);
    }
  };
  const std::vector<std::string> outside = names();
  EXPECT_EQ(outside, (std::vector<std::string>{"_e", "A", "b", "c", "D"}));
  ASSERT_EQ(RegBeginWriteBatch(m_hKey), ERROR_SUCCESS);
  EXPECT_EQ(names(), outside);
  char name[16];
  DWORD size = sizeof name;
  ASSERT_EQ(RegEnumValueA(m_hKey, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "A");
  ASSERT_EQ(RegDeleteValueA(m_hKey, "_e"), ERROR_SUCCESS);
  size = sizeof name;
  ASSERT_EQ(RegEnumValueA(m_hKey, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "c") << "index 2 of A, b, c, D";
  EXPECT_EQ(RegDeleteValueA(m_hKey, "_e"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegRollbackWriteBatch(), ERROR_SUCCESS);
  EXPECT_EQ(names(), outside) << "the delete was rolled back";
}

struct Visited {
  DWORD depth;
  std::string name;
  std::vector<std::string> values;
};

int Record(const REG_WALK_KEY* key, void* context) {
  auto* seen = static_cast<std::vector<Visited>*>(context);
  Visited v{key->depth, std::string(key->name, key->nameSize), {}};
  for (DWORD i = 0; i < key->valueCount; ++i)
    v.values.emplace_back(std::string(key->values[i].name, key->values[i].nameSize) + "=" +
                          reinterpret_cast<const char*>(key->values[i].data));
  seen->push_back(v);
  return seen->size() < 100 ? 1 : 0;
}

// Each key before its subkeys, siblings in name order without regard to case, the walked key
// named by its stored path; a visit that says stop ends the walk.
TEST_F(RegistryReadsAndLocks, TheWalkVisitsEachKeyOnceInTheEnumerationsOrder) {
  for (const char* path : {"\\b\\x", "\\A", "\\b", "\\C\\y\\z"}) {
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, (m_key + path).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(SetText(h, "v", path), ERROR_SUCCESS);
    RegCloseKey(h);
  }
  std::vector<Visited> seen;
  std::string lower = m_key;
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  ASSERT_EQ(RegWalkKeyTree(HKEY_CURRENT_USER, lower.c_str(), &Record, &seen), ERROR_SUCCESS);
  const std::vector<std::pair<DWORD, std::string>> expected = {{0, m_key}, {1, "A"}, {1, "b"}, {2, "x"},
                                                               {1, "C"},   {2, "y"}, {3, "z"}};
  ASSERT_EQ(seen.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(seen[i].depth, expected[i].first) << i;
    EXPECT_EQ(seen[i].name, expected[i].second) << i;
  }
  EXPECT_EQ(seen[3].values, std::vector<std::string>{"v=\\b\\x"});
  EXPECT_TRUE(seen[5].values.empty());

  seen.assign(99, Visited{});
  EXPECT_EQ(RegWalkKeyTree(HKEY_CURRENT_USER, m_key.c_str(), &Record, &seen), ERROR_CANCELLED);
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(RegWalkKeyTree(HKEY_CURRENT_USER, (m_key + "\\Nowhere").c_str(), &Record, &seen), ERROR_FILE_NOT_FOUND);
}

// Files with our application id and version whose schema is not ours: a changed column, a
// trigger, a missing or an extra table, an extra index. Each would take our writes and do
// something else with them; each is refused as no hive, and stays byte for byte.
TEST_F(RegistryReadsAndLocks, AFileWithOurIdsButAnotherSchemaIsRefusedBeforeAnyWrite) {
  const std::string keys =
      "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));";
  const std::string values =
      "CREATE TABLE key_values(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
      " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
      " PRIMARY KEY(key, name)) WITHOUT ROWID;";
  const std::string ids =
      "INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');"
      "PRAGMA application_id = 1414354514; PRAGMA user_version = 1;";
  const struct {
    const char* what;
    std::string sql;
  } cases[] = {
      {"ours, for comparison", keys + values + ids},
      {"a column more", keys +
                            "CREATE TABLE key_values(key INTEGER NOT NULL, name TEXT NOT NULL COLLATE NOCASE,"
                            " type INTEGER NOT NULL, data BLOB NOT NULL, note TEXT DEFAULT 'x',"
                            " PRIMARY KEY(key, name)) WITHOUT ROWID;" +
                            ids},
      {"a trigger", keys + values +
                        "CREATE TABLE log(t); CREATE TRIGGER t AFTER INSERT ON key_values"
                        " BEGIN INSERT INTO log VALUES(new.name); END;" +
                        ids},
      {"no values table", keys + ids},
      {"an index more", keys + values + "CREATE INDEX by_type ON key_values(type);" + ids},
  };
  const fs::path hive = fs::path(TestRegistryDir()) / "machine.hive";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(hive.string() + suffix);
    ASSERT_EQ(RunWriter("sql HKLM " + Quote(c.sql)), 0);
    const std::string before = ReadBytes(hive);
    const bool ours = &c == &cases[0];
    HKEY h = nullptr;
    const LONG created =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    EXPECT_EQ(created, ours ? ERROR_SUCCESS : ERROR_REGISTRY_CORRUPT);
    if (created == ERROR_SUCCESS) {
      EXPECT_EQ(SetText(h, "Written", "1"), ERROR_SUCCESS);
      RegCloseKey(h);
      continue;
    }
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ, &h), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegSetValueExA(HKEY_LOCAL_MACHINE, "Written", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2),
              ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegBeginWriteBatch(HKEY_LOCAL_MACHINE), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(ReadBytes(hive), before);
    for (const char* suffix : {"-wal", "-shm", "-journal"}) EXPECT_FALSE(fs::exists(hive.string() + suffix)) << suffix;
  }
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(hive.string() + suffix);
}

}  // namespace
