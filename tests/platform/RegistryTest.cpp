// The registry functions over their hive files: results as the platform gives them, names
// without regard to case, several writers at once, and hives that cannot be written or are
// not hives at all. The hives live in this program's own folder (RegistryTestDir).
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "RegistryLoad.h"
#include "RegistryTestDir.h"
#include "platform/win32/Registry.h"

namespace fs = std::filesystem;

namespace {

// Reads the file in binary, so two snapshots can be compared byte for byte. A file that cannot be
// opened gives an empty string, just like an empty file, which is why the damage test asserts that
// its snapshot is not empty.
std::string ReadBytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Makes one shell word of any text. Inside single quotes the shell leaves everything alone but the
// single quote itself, so each of those closes the quoting, adds an escaped quote and opens it
// again: it's becomes 'it'\''s'.
std::string Quote(const std::string& s) {
  std::string q = "'";
  for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

// Runs the helper process with a shell prefix (environment changes); its standard output.
// Cut off after a minute (status 124): a helper that hangs fails the test instead.
std::string RunHelper(const std::string& environment, const std::string& arguments, int* status = nullptr) {
  // The environment text goes in unquoted, so it may be an assignment, an env command or even a cd
  // followed by &&. The arguments are shell text too, and callers quote what needs it. After 60
  // seconds timeout sends its first signal, and 5 seconds later it kills a helper that is still
  // running.
  const std::string line = environment + " timeout -k 5 60 " + Quote(REGISTRY_WRITER) + " " + arguments;
  FILE* pipe = ::popen(line.c_str(), "r");
  // The caller's status is left alone here, so callers that check it start it at -1 and cannot
  // mistake a helper that never ran for a success.
  if (!pipe) return "";
  std::string out;
  char buffer[256];
  while (size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) out.append(buffer, n);
  // The output has been read to its end by now, so the helper cannot be stuck on a full pipe while
  // pclose waits for it. A shell that did not exit normally is reported as -1.
  const int raw = ::pclose(pipe);
  if (status) *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  return out;
}

// Shortens the long create call to what the tests vary. Asking for full access by default matters
// for read-only hives, where the wanted access takes part in the result.
LONG Create(HKEY root, const std::string& path, HKEY* key, DWORD* disposition = nullptr, REGSAM sam = KEY_ALL_ACCESS) {
  return RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, sam, nullptr, key, disposition);
}

// The size passed counts the closing zero, so "hello" is stored as 6 bytes. The reads below
// therefore expect one byte more than the visible text.
LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

// The value's type and bytes, through the size-then-data protocol.
LONG Query(HKEY key, const char* name, DWORD* type, std::vector<BYTE>* data) {
  // A first call without a buffer only asks for the size, and a missing value already ends the
  // function there with its error.
  DWORD size = 0;
  LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  // Filled with a byte other than zero, so that a closing zero or a zero payload byte the second
  // call failed to write shows up as a wrong value.
  data->assign(size, 0xCC);
  rc = RegQueryValueExA(key, name, nullptr, type, data->data(), &size);
  // The second call reports the size again, and the result follows that, not the size asked for
  // first.
  data->resize(size);
  return rc;
}

// Keeps the closing zero as part of the string. Expected texts are therefore built with an
// explicit length, as in std::string("hello", 6), because a plain literal would stop before the
// zero and never be equal.
std::string Text(const std::vector<BYTE>& data) { return std::string(data.begin(), data.end()); }

// Gives each test a key of its own in the user's hive and closes the handles it leaves behind. The
// keys themselves are not deleted, so tests stay apart only through their differing names.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The key is named after the running test, so a new test gets its own place without choosing
    // one. Some tests cut the name back out after the last backslash to build a class id or a file
    // name.
    m_key = std::string("SOFTWARE\\Tests\\") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }
  // Nothing a registry test does reaches the user's own configuration folders.
  void TearDown() override {
    // Runs even when an ASSERT has left the test early, so handles listed by then are still
    // closed.
    for (HKEY h : m_open) RegCloseKey(h);
    EXPECT_TRUE(fs::is_empty(TestHomeDir())) << "the registry wrote outside TMV_REGISTRY_DIR";
  }
  fs::path Hive(const char* name) const { return fs::path(TestRegistryDir()) / name; }

  std::string m_key;
  // Handles for TearDown to close. A handle put here must not be closed by the test as well, since
  // a second close gives ERROR_INVALID_HANDLE.
  std::vector<HKEY> m_open;
};

// Runs a table of calls as one story. The lambdas capture the locals by reference, so a step works
// on the handles, sizes and data that earlier steps left behind, and moving or removing a step
// changes what the later ones see.
TEST_F(RegistryTest, CallsGiveThePlatformsResults) {
  HKEY key = nullptr, again = nullptr, reader = nullptr;
  DWORD disposition = 0, type = 0, size = 0;
  std::vector<BYTE> data;
  // Two steps below use the first 64 bytes of this block, so the payload must be at least that
  // long.
  const std::vector<BYTE> block64 = RegistryPayload("block", 1);
  const DWORD ten = 10;
  struct Step {
    const char* what;
    std::function<LONG()> call;
    LONG expected;
    // Looks at the outputs after the call. It may be null where the result code says enough.
    std::function<void()> check;
  } steps[] = {
      {"create a nested path", [&] { return Create(HKEY_CURRENT_USER, m_key + "\\A\\B\\C", &key, &disposition); },
       ERROR_SUCCESS, [&] { EXPECT_EQ(disposition, REG_CREATED_NEW_KEY); }},
      {"create it again", [&] { return Create(HKEY_CURRENT_USER, m_key + "\\A\\B\\C", &again, &disposition); },
       ERROR_SUCCESS, [&] { EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY); }},
      {"a key on the path exists too",
       [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, (m_key + "\\A\\B").c_str(), 0, KEY_READ, &reader); },
       ERROR_SUCCESS, [&] { RegCloseKey(reader); }},
      {"set REG_SZ", [&] { return SetText(key, "Text", "hello"); }, ERROR_SUCCESS, nullptr},
      {"query the size first", [&] { return RegQueryValueExA(key, "Text", nullptr, &type, nullptr, &size); },
       ERROR_SUCCESS,
       [&] {
         EXPECT_EQ(type, DWORD{REG_SZ});
         // Five letters and the closing zero.
         EXPECT_EQ(size, 6u);
       }},
      {"then the data", [&] { return Query(again, "Text", &type, &data); }, ERROR_SUCCESS,
       [&] { EXPECT_EQ(Text(data), std::string("hello", 6)); }},
      {"a buffer too small",
       [&] {
         // Three bytes are offered for a value of 6. The call must fail and still put the full
         // size into the size variable, so that a caller can enlarge its buffer and try again.
         BYTE small[3] = {};
         size = sizeof small;
         return RegQueryValueExA(key, "Text", nullptr, &type, small, &size);
       },
       ERROR_MORE_DATA, [&] { EXPECT_EQ(size, 6u); }},
      {"a missing value", [&] { return RegQueryValueExA(key, "Missing", nullptr, &type, nullptr, &size); },
       ERROR_FILE_NOT_FOUND, nullptr},
      {"the default value by null", [&] { return SetText(key, nullptr, "default"); }, ERROR_SUCCESS, nullptr},
      {"read by the empty name", [&] { return Query(key, "", &type, &data); }, ERROR_SUCCESS,
       [&] { EXPECT_EQ(Text(data), std::string("default", 8)); }},
      {"REG_BINARY of 0 bytes", [&] { return RegSetValueExA(key, "Empty", 0, REG_BINARY, nullptr, 0); }, ERROR_SUCCESS,
       nullptr},
      {"reads back empty", [&] { return Query(key, "Empty", &type, &data); }, ERROR_SUCCESS,
       [&] {
         EXPECT_EQ(type, DWORD{REG_BINARY});
         // A value of no bytes is still a value: the query succeeds and keeps its type, unlike the
         // missing value above, which gives ERROR_FILE_NOT_FOUND.
         EXPECT_TRUE(data.empty());
       }},
      {"REG_BINARY of 64 bytes", [&] { return RegSetValueExA(key, "Block", 0, REG_BINARY, block64.data(), 64); },
       ERROR_SUCCESS, nullptr},
      {"reads back exact", [&] { return Query(key, "Block", &type, &data); }, ERROR_SUCCESS,
       [&] { EXPECT_EQ(data, std::vector<BYTE>(block64.begin(), block64.begin() + 64)); }},
      {"REG_DWORD", [&] { return RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&ten), 4); },
       ERROR_SUCCESS, nullptr},
      {"reads back as its bytes", [&] { return Query(key, "Count", &type, &data); }, ERROR_SUCCESS,
       [&] {
         EXPECT_EQ(type, DWORD{REG_DWORD});
         // The number 10 comes back as the four bytes it was set from, lowest byte first.
         EXPECT_EQ(data, (std::vector<BYTE>{10, 0, 0, 0}));
       }},
      {"an empty path component", [&] { return Create(HKEY_CURRENT_USER, m_key + "\\\\X", &reader); },
       ERROR_INVALID_PARAMETER, nullptr},
      {"a leading separator", [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, "\\SOFTWARE", 0, KEY_READ, &reader); },
       ERROR_INVALID_PARAMETER, nullptr},
      {"open a missing key", [&] { return RegOpenKeyExA(key, "Nowhere", 0, KEY_READ, &reader); }, ERROR_FILE_NOT_FOUND,
       nullptr},
      {"which it did not create", [&] { return RegOpenKeyExA(key, "Nowhere", 0, KEY_READ, &reader); },
       ERROR_FILE_NOT_FOUND, nullptr},
      {"an unknown handle",
       [&] {
         // A number that no create or open call here returned, to show that handles are checked
         // before use.
         return RegQueryValueExA(reinterpret_cast<HKEY>(uintptr_t{0x12345}), "Text", nullptr, &type, nullptr, &size);
       },
       ERROR_INVALID_HANDLE, nullptr},
      {"closing a root", [&] { return RegCloseKey(HKEY_CURRENT_USER); }, ERROR_SUCCESS, nullptr},
      {"the root still works", [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, m_key.c_str(), 0, KEY_READ, &reader); },
       ERROR_SUCCESS, [&] { RegCloseKey(reader); }},
      {"close a key", [&] { return RegCloseKey(again); }, ERROR_SUCCESS, nullptr},
      {"a closed handle", [&] { return RegQueryValueExA(again, "Text", nullptr, &type, nullptr, &size); },
       ERROR_INVALID_HANDLE, nullptr},
      {"close it twice", [&] { return RegCloseKey(again); }, ERROR_INVALID_HANDLE, nullptr},
      {"open for reading",
       [&] { return RegOpenKeyExA(HKEY_CURRENT_USER, (m_key + "\\A\\B\\C").c_str(), 0, KEY_READ, &reader); },
       ERROR_SUCCESS, nullptr},
      {"a write through it", [&] { return SetText(reader, "Text", "changed"); }, ERROR_ACCESS_DENIED, nullptr},
      {"a subkey made through it", [&] { return Create(reader, "New", &again); }, ERROR_ACCESS_DENIED, nullptr},
      {"left the value as it was", [&] { return Query(reader, "Text", &type, &data); }, ERROR_SUCCESS,
       [&] { EXPECT_EQ(Text(data), std::string("hello", 6)); }},
      {"close the reader", [&] { return RegCloseKey(reader); }, ERROR_SUCCESS, nullptr},
      {"close the key", [&] { return RegCloseKey(key); }, ERROR_SUCCESS, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    // EXPECT lets the table run on after a failed step, so one run shows all the differences.
    // Later failures may only follow from the first one, and the trace names the step.
    EXPECT_EQ(step.call(), step.expected);
    if (step.check) step.check();
  }
}

TEST_F(RegistryTest, EnumerationGoesInNameOrderWithoutRegardToCase) {
  HKEY key = nullptr;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, m_key, &key), ERROR_SUCCESS);
  m_open.push_back(key);
  // Created out of order and in mixed case, so neither the order of creation nor plain byte order
  // can give the expected list.
  for (const char* sub : {"beta", "Alpha", "gamma", "ALPHA2"}) {
    HKEY s = nullptr;
    ASSERT_EQ(Create(key, sub, &s), ERROR_SUCCESS);
    RegCloseKey(s);
  }
  for (const char* value : {"b", "A", "c"}) ASSERT_EQ(SetText(key, value, value), ERROR_SUCCESS);

  std::vector<std::string> keys;
  // The loop has no limit of its own: it ends when the index passes the last subkey, and any other
  // error leaves the test.
  for (DWORD i = 0;; ++i) {
    char name[64];
    // The size is the buffer's room on the way in and the name's length without the zero on the
    // way out, so it must be set afresh for each index. Otherwise a short name would leave too
    // little room for a longer one after it.
    DWORD size = sizeof name;
    const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(size, std::strlen(name));
    keys.emplace_back(name);
  }
  // Byte order would put "ALPHA2" before "Alpha", because a capital L sorts before a small one.
  // Without regard to case "Alpha" is the shorter of two equal beginnings and comes first.
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "ALPHA2", "beta", "gamma"}));

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    char name[64];
    DWORD size = sizeof name, type = 0;
    BYTE data[16];
    DWORD dataSize = sizeof data;
    const LONG rc = RegEnumValueA(key, i, name, &size, nullptr, &type, data, &dataSize);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, DWORD{REG_SZ});
    // Each value was set to its own name, so this shows that the name and the data returned for an
    // index belong to the same value.
    EXPECT_STREQ(reinterpret_cast<char*>(data), name);
    values.emplace_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"A", "b", "c"}));

  // A name buffer without room for the zero.
  char small[5];
  // The first subkey is "Alpha", whose 5 letters would just fill the buffer. With the zero it
  // needs 6, so the call must refuse instead of returning a name without its end.
  DWORD size = sizeof small;
  EXPECT_EQ(RegEnumKeyExA(key, 0, small, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
}

TEST_F(RegistryTest, NamesMatchWithoutRegardToCaseAndKeepTheirSpelling) {
  HKEY key = nullptr, other = nullptr;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, m_key + "\\SOFTWARE\\Tevolar", &key), ERROR_SUCCESS);
  m_open.push_back(key);
  ASSERT_EQ(SetText(key, "Enable", "1"), ERROR_SUCCESS);

  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (m_key + "\\software\\TEVOLAR").c_str(), 0, KEY_ALL_ACCESS, &other),
            ERROR_SUCCESS);
  m_open.push_back(other);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(Query(other, "ENABLE", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("1", 2));

  // Written under another spelling, this must replace the value set above and not add a second
  // one. The enumeration below shows both halves: index 0 is still spelled "Enable" but holds "0",
  // and index 1 does not exist.
  ASSERT_EQ(SetText(other, "enable", "0"), ERROR_SUCCESS);
  DWORD disposition = 0;
  HKEY same = nullptr;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, m_key + "\\Software\\tevolar", &same, &disposition), ERROR_SUCCESS);
  m_open.push_back(same);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);

  char name[32];
  DWORD size = sizeof name;
  ASSERT_EQ(RegEnumValueA(key, 0, name, &size, nullptr, &type, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_STREQ(name, "Enable");
  ASSERT_EQ(Query(key, "Enable", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("0", 2));
  EXPECT_EQ(RegEnumValueA(key, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);

  HKEY parent = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, (m_key + "\\SOFTWARE").c_str(), 0, KEY_READ, &parent), ERROR_SUCCESS);
  m_open.push_back(parent);
  size = sizeof name;
  ASSERT_EQ(RegEnumKeyExA(parent, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  // The same holds for keys: the spelling from the first creation stays, although the key was
  // since opened and created again under others.
  EXPECT_STREQ(name, "Tevolar");
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyExA(parent, 1, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST_F(RegistryTest, ClassesFallBackToTheMachineWideOnesAndWritesGoToTheUsers) {
  // Builds a class id from the part of the test's key after the last backslash, so that no other
  // test's classes are met.
  const std::string clsid = "CLSID\\{" + m_key.substr(m_key.rfind('\\') + 1) + "}";
  HKEY machine = nullptr, classes = nullptr;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\" + clsid, &machine), ERROR_SUCCESS);
  m_open.push_back(machine);
  ASSERT_EQ(SetText(machine, nullptr, "Machine name"), ERROR_SUCCESS);

  // Only the machine-wide hive has this class so far, so the open through HKEY_CLASSES_ROOT
  // succeeds only by falling back to it.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, clsid.c_str(), 0, KEY_READ, &classes), ERROR_SUCCESS);
  m_open.push_back(classes);
  DWORD type = 0;
  std::vector<BYTE> data;
  ASSERT_EQ(Query(classes, nullptr, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("Machine name", 13));

  HKEY user = nullptr;
  // Full access is granted although the key exists only machine-wide. The write that follows has
  // to make the user's own copy.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, clsid.c_str(), 0, KEY_ALL_ACCESS, &user), ERROR_SUCCESS);
  m_open.push_back(user);
  ASSERT_EQ(SetText(user, nullptr, "User name"), ERROR_SUCCESS);
  // This handle was opened before the user's value existed and now finds it, so the choice between
  // user and machine is made at the query and is not fixed when the key is opened.
  ASSERT_EQ(Query(classes, nullptr, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("User name", 10));
  // The machine-wide value is untouched and the write landed in the user's classes hive.
  ASSERT_EQ(Query(machine, nullptr, &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("Machine name", 13));
  EXPECT_TRUE(fs::exists(Hive("user-classes.hive")));
}

TEST_F(RegistryTest, AWriteBatchIsSeenWholeOrNotAtAll) {
  HKEY key = nullptr;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, m_key, &key), ERROR_SUCCESS);
  m_open.push_back(key);
  // Asks from a fresh thread, through the same handle, because an open batch is visible to the
  // thread that began it. Joining before rc is read makes the plain variable enough.
  auto seenElsewhere = [&](const char* name) {
    LONG rc = ERROR_SUCCESS;
    std::thread other([&] { rc = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr); });
    other.join();
    return rc == ERROR_SUCCESS;
  };
  // Rolling back comes first on purpose. It leaves neither "First" nor "Sub" behind, so the second
  // pass starts equally empty. After a commit the check that another thread sees nothing yet would
  // fail.
  for (const bool commit : {false, true}) {
    SCOPED_TRACE(commit ? "committed" : "rolled back");
    ASSERT_EQ(RegBeginWriteBatch(key), ERROR_SUCCESS);
    // Batches do not nest. The refused second call leaves the first batch open, as the writes and
    // the commit or rollback below need it.
    EXPECT_EQ(RegBeginWriteBatch(key), ERROR_INVALID_PARAMETER);
    ASSERT_EQ(SetText(key, "First", "1"), ERROR_SUCCESS);
    HKEY sub = nullptr;
    ASSERT_EQ(Create(key, "Sub", &sub), ERROR_SUCCESS);
    ASSERT_EQ(SetText(sub, "Second", "2"), ERROR_SUCCESS);
    RegCloseKey(sub);
    // This thread reads its own batch; another sees nothing of it yet.
    EXPECT_EQ(RegQueryValueExA(key, "First", nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_FALSE(seenElsewhere("First"));
    ASSERT_EQ(commit ? RegCommitWriteBatch() : RegRollbackWriteBatch(), ERROR_SUCCESS);
    EXPECT_EQ(seenElsewhere("First"), commit);
    HKEY check = nullptr;
    // The subkey shares the fate of the value: a batch covers keys created in it as well as
    // values, even after their handles are closed.
    EXPECT_EQ(RegOpenKeyExA(key, "Sub", 0, KEY_READ, &check), commit ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND);
    if (check) RegCloseKey(check);
  }
  // Both batches have ended, so there is nothing left to commit.
  EXPECT_EQ(RegCommitWriteBatch(), ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, AWriteLockHeldPastTheWaitFailsAsTheHiveLocked) {
  HKEY key = nullptr;
  ASSERT_EQ(Create(HKEY_CURRENT_USER, m_key, &key), ERROR_SUCCESS);
  m_open.push_back(key);
  ASSERT_EQ(SetText(key, "Before", "1"), ERROR_SUCCESS);
  // The open batch holds the hive's write lock until the rollback below. That must come after the
  // join, or the other thread might get the lock in time and its write would succeed.
  ASSERT_EQ(RegBeginWriteBatch(key), ERROR_SUCCESS);
  LONG blocked = ERROR_SUCCESS, read = ERROR_SUCCESS;
  std::thread other([&] {
    blocked = SetText(key, "Blocked", "1");
    read = RegQueryValueExA(key, "Before", nullptr, nullptr, nullptr, nullptr);
  });
  other.join();
  EXPECT_EQ(RegRollbackWriteBatch(), ERROR_SUCCESS);
  EXPECT_EQ(blocked, ERROR_REGISTRY_HIVE_LOCKED);
  EXPECT_EQ(read, ERROR_SUCCESS) << "readers are never blocked by a writer";
  // The write that timed out is gone for good and is not carried out once the lock is free. The
  // next line shows that the rollback released the lock.
  EXPECT_EQ(RegQueryValueExA(key, "Blocked", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(SetText(key, "After", "1"), ERROR_SUCCESS);
}

// Every value present and exact afterwards, the subkeys made once, and no reader ever
// seeing a value that is not whole.
void ExpectLoadComplete(const std::string& key, const std::vector<std::string>& prefixes, int count) {
  // Checks in two directions: each expected value is looked up by name, and then everything in the
  // key is counted, so lost and surplus entries both show.
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  int found = 0;
  for (const std::string& prefix : prefixes) {
    for (int i = 0; i < count; ++i) {
      const std::string name = prefix + "_" + std::to_string(i);
      DWORD type = 0;
      std::vector<BYTE> data;
      ASSERT_EQ(Query(h, name.c_str(), &type, &data), ERROR_SUCCESS) << name;
      EXPECT_EQ(type, DWORD{REG_BINARY});
      // The data must equal the payload for this name with the argument 2, so a value still
      // holding any other content fails even though it is present and whole.
      EXPECT_EQ(data, RegistryPayload(name, 2)) << name;
      ++found;
    }
  }
  EXPECT_EQ(found, static_cast<int>(prefixes.size()) * count);
  DWORD values = 0;
  char name[64];
  DWORD size = sizeof name;
  while (RegEnumValueA(h, values, name, &size, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS) {
    ++values;
    size = sizeof name;
  }
  // With two prefixes and a count of 500 this must be 1000. A stray or doubled value would get
  // past the lookups above but not past this count.
  EXPECT_EQ(values, prefixes.size() * static_cast<size_t>(count));
  std::vector<std::string> subkeys;
  for (DWORD i = 0;; ++i) {
    size = sizeof name;
    if (RegEnumKeyExA(h, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    subkeys.emplace_back(name);
  }
  // Both writers run with the same key, yet each subkey must be listed once. The list can be
  // compared directly because enumeration goes in name order.
  EXPECT_EQ(subkeys, (std::vector<std::string>{"Sub0", "Sub1", "Sub2", "Sub3", "Sub4", "Sub5", "Sub6", "Sub7"}));
  RegCloseKey(h);
}

TEST_F(RegistryTest, TwoWriterProcessesAndAReaderLoseNothingAndSeeNothingTorn) {
  // The stop file lies beside the registry folder, not in it, and bears the test's name.
  const fs::path stop = fs::path(TestRegistryDir()).parent_path() / (m_key.substr(m_key.rfind('\\') + 1) + ".stop");
  const std::string key = Quote(m_key);
  std::string readerOut;
  int readerStatus = -1, statusA = -1, statusB = -1;
  // RunHelper blocks until its process ends, so each helper needs a thread of its own for the
  // three to overlap.
  std::thread reader([&] { readerOut = RunHelper("", "read " + key + " " + Quote(stop.string()), &readerStatus); });
  std::thread writerA([&] { RunHelper("", "write " + key + " A 500", &statusA); });
  std::thread writerB([&] { RunHelper("", "write " + key + " B 500", &statusB); });
  writerA.join();
  writerB.join();
  // The temporary stream creates and closes the file within this statement. It comes after both
  // writers are joined, so the reader is not told to stop while they still write, and before the
  // reader's join, which waits for it.
  std::ofstream(stop).put('\n');
  reader.join();
  fs::remove(stop);
  EXPECT_EQ(statusA, 0);
  EXPECT_EQ(statusB, 0);
  EXPECT_EQ(readerStatus, 0) << readerOut;
  // The spaces on both sides make this match a count of exactly zero and not the start or end of a
  // longer number.
  EXPECT_NE(readerOut.find(" torn 0 "), std::string::npos) << readerOut;
  ExpectLoadComplete(m_key, {"A", "B"}, 500);
}

TEST_F(RegistryTest, WriterThreadsAndAReaderThreadLoseNothingAndSeeNothingTorn) {
  // The same load as with processes, but inside one process. This flag takes the place of the stop
  // file and is atomic because the reader looks at it while running. The results are plain
  // variables, read only after the joins.
  std::atomic<bool> done{false};
  LONG a = ERROR_SUCCESS, b = ERROR_SUCCESS;
  RegistryReadTally tally;
  std::thread reader([&] { tally = ReadRegistryLoad(m_key, [&] { return done.load(); }); });
  std::thread writerA([&] { a = WriteRegistryLoad(m_key, "A", 500); });
  std::thread writerB([&] { b = WriteRegistryLoad(m_key, "B", 500); });
  writerA.join();
  writerB.join();
  done = true;
  reader.join();
  EXPECT_EQ(a, ERROR_SUCCESS);
  EXPECT_EQ(b, ERROR_SUCCESS);
  EXPECT_EQ(tally.failure, ERROR_SUCCESS);
  EXPECT_EQ(tally.torn, 0);
  ExpectLoadComplete(m_key, {"A", "B"}, 500);
}

// Tests that replace the machine-wide hive start and end without one.
class MachineHiveTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Remove();
  }
  void TearDown() override {
    // The base class goes first because it closes the handles; only then are the files beneath
    // them removed.
    RegistryTest::TearDown();
    Remove();
  }
  void Remove() {
    const fs::path hive = Hive("machine.hive");
    // Gives back the rights that the read-only test takes away. The existence check is needed
    // because setting permissions on a missing file throws.
    if (fs::exists(hive)) fs::permissions(hive, fs::perms::owner_all);
    // SQLite keeps its write-ahead log and shared memory in these two files beside the database.
    // They must go together with it, so that a new hive does not meet an old one's log. Removing a
    // file that is not there is no error.
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(hive.string() + suffix);
  }
};

TEST_F(MachineHiveTest, ReadsNeverCreateAHive) {
  HKEY key = nullptr;
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "Path", nullptr, nullptr, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  char name[32];
  DWORD size = sizeof name;
  // A hive that does not exist acts as an empty one: lookups find nothing and enumeration ends at
  // once.
  EXPECT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
  EXPECT_FALSE(fs::exists(Hive("machine.hive")));
}

TEST_F(MachineHiveTest, AReadOnlyHiveIsReadAndNeverWrittenEvenByRoot) {
  HKEY key = nullptr;
  ASSERT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help", &key), ERROR_SUCCESS);
  m_open.push_back(key);
  ASSERT_EQ(SetText(key, "Path", "/usr/share/help"), ERROR_SUCCESS);
  // The hive had to be filled first. The handle from that time stays open with full access, to be
  // tried again further down.
  fs::permissions(Hive("machine.hive"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  const std::string before = ReadBytes(Hive("machine.hive"));

  HKEY reader = nullptr, writer = nullptr, created = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help", 0, KEY_READ, &reader), ERROR_SUCCESS);
  m_open.push_back(reader);
  DWORD type = 0;
  std::vector<BYTE> data;
  EXPECT_EQ(Query(reader, "Path", &type, &data), ERROR_SUCCESS);
  EXPECT_EQ(Text(data), std::string("/usr/share/help", 16));
  char name[32];
  DWORD size = sizeof name;
  EXPECT_EQ(RegEnumValueA(reader, 0, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);

  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help", &writer), ERROR_ACCESS_DENIED);
  // Reading is all this asks for, but the key does not exist and making it would be a write, so it
  // is refused too.
  EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\New", &created, nullptr, KEY_READ), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar", 0, KEY_WRITE, &writer), ERROR_ACCESS_DENIED);
  // This handle was granted full access before the file became read-only, so the refusal shows
  // that the hive's state counts at the write and not just at the open. File modes do not hold
  // root back, so for root the refusal cannot come from the system's own check of them.
  EXPECT_EQ(SetText(key, "Path", "/elsewhere"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "Root", "x"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegBeginWriteBatch(key), ERROR_ACCESS_DENIED);
  char file[512];
  // The result is the length of the path, and one below the buffer's size means that it fitted
  // whole.
  ASSERT_LT(RegLastFailedHiveFile(file, sizeof file), sizeof file);
  EXPECT_EQ(fs::path(file), Hive("machine.hive"));
  EXPECT_EQ(ReadBytes(Hive("machine.hive")), before);
}

// A machine-wide hive in a folder the reader cannot write: SQLite cannot make its log files
// beside it, and the hive is still read. Root can be stopped only by an immutable folder.
TEST(RegistryPlaces, AReadOnlyHiveInAFolderNobodyMayWriteIsStillRead) {
  // An array and not a pointer to a literal, because mkdtemp writes the folder's real name over
  // the X letters.
  char pattern[] = "/tmp/tmv-registry-locked-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string dir = pattern, environment = "TMV_REGISTRY_DIR=" + Quote(dir);
  // The four backslashes are two in the command, which the shell turns into one. The helper prints
  // the call's result code, and 0 is ERROR_SUCCESS.
  ASSERT_EQ(RunHelper(environment, "set HKLM SOFTWARE\\\\Tevolar Path /usr/share/help"), "result 0\n");
  // Files left from the write would let the reader do without making its own, and the case would
  // not be tested.
  for (const char* suffix : {"-wal", "-shm"}) fs::remove(dir + "/machine.hive" + suffix);
  fs::permissions(dir + "/machine.hive", fs::perms::owner_read);
  const std::string before = ReadBytes(dir + "/machine.hive");
  // Succeeds only with the needed rights and a file system that knows the flag. Otherwise the
  // checks inside the block are left out and the test ends as skipped.
  const bool locked = std::system(("chattr +i " + Quote(dir) + " 2>/dev/null").c_str()) == 0;
  if (locked) {
    EXPECT_EQ(RunHelper(environment, "get HKLM SOFTWARE\\\\Tevolar Path"), "result 0 /usr/share/help\n");
    // Result 5 is ERROR_ACCESS_DENIED.
    EXPECT_EQ(RunHelper(environment, "set HKLM SOFTWARE\\\\Tevolar Path /elsewhere"), "result 5\n");
    EXPECT_FALSE(fs::exists(dir + "/machine.hive-shm"));
    // Must be undone before the folder is removed, since nothing in an immutable folder can be
    // deleted.
    std::system(("chattr -i " + Quote(dir)).c_str());
  }
  EXPECT_EQ(ReadBytes(dir + "/machine.hive"), before);
  fs::remove_all(dir);
  // Comes last because it leaves the test at once, and the temporary folder has to be gone by
  // then.
  if (!locked) GTEST_SKIP() << "this file system or user cannot make a folder immutable";
}

TEST_F(MachineHiveTest, AFileThatIsNoHiveIsReportedAndLeftAsItIs) {
  for (const char* damage : {"random", "truncated", "foreign", "version"}) {
    SCOPED_TRACE(damage);
    // Each kind of damage starts without a hive, so nothing of the previous round is left.
    Remove();
    int status = -1;
    const std::string out = RunHelper("", std::string("damage ") + damage + " HKLM", &status);
    ASSERT_EQ(status, 0) << out;
    const std::string before = ReadBytes(Hive("machine.hive"));
    ASSERT_FALSE(before.empty());

    HKEY key = nullptr;
    // A damaged hive must not pass for a missing one, which would give ERROR_FILE_NOT_FOUND here.
    // The reads, writes and enumeration below all report the same error.
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar", 0, KEY_READ, &key), ERROR_REGISTRY_CORRUPT);
    char file[512];
    ASSERT_LT(RegLastFailedHiveFile(file, sizeof file), sizeof file);
    EXPECT_EQ(fs::path(file), Hive("machine.hive"));
    EXPECT_EQ(Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\New", &key), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "Root", "x"), ERROR_REGISTRY_CORRUPT);
    EXPECT_EQ(RegQueryValueExA(HKEY_LOCAL_MACHINE, "Root", nullptr, nullptr, nullptr, nullptr), ERROR_REGISTRY_CORRUPT);
    char name[32];
    DWORD size = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(HKEY_LOCAL_MACHINE, 0, name, &size, nullptr, nullptr, nullptr, nullptr),
              ERROR_REGISTRY_CORRUPT);
    // After failed reads and writes alike the bytes are unchanged, so the file was neither
    // repaired nor replaced by a new hive.
    EXPECT_EQ(ReadBytes(Hive("machine.hive")), before);
  }
}

// Where the hives go is decided once per process, so each place is tried in a new one.
TEST_F(RegistryTest, HivesGoWhereTheEnvironmentSays) {
  char pattern[] = "/tmp/tmv-registry-place-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const fs::path dir = pattern;
  const std::string plainFile = (dir / "plain").string();
  std::ofstream(plainFile) << "not a folder";
  fs::create_directory(dir / "home");
  fs::create_directory(dir / "xdg");
  struct Case {
    const char* what;
    std::string environment;
    std::string result;
    // Empty where no hive may come about; the file checks are then skipped.
    fs::path hive;
  } cases[] = {
      {"TMV_REGISTRY_DIR naming a file", "TMV_REGISTRY_DIR=" + Quote(plainFile), "result 5\n", {}},
      {"TMV_REGISTRY_DIR naming a missing folder", "TMV_REGISTRY_DIR=" + Quote((dir / "new" / "registry").string()),
       "result 0\n", dir / "new" / "registry" / "user.hive"},
      {"under XDG_CONFIG_HOME",
       "env -u TMV_REGISTRY_DIR XDG_CONFIG_HOME=" + Quote((dir / "xdg").string()) +
           " HOME=" + Quote((dir / "home").string()),
       "result 0\n", dir / "xdg" / "tmvplatform" / "registry" / "user.hive"},
      {"under ~/.config without XDG_CONFIG_HOME",
       "env -u XDG_CONFIG_HOME TMV_REGISTRY_DIR= HOME=" + Quote((dir / "home").string()), "result 0\n",
       dir / "home" / ".config" / "tmvplatform" / "registry" / "user.hive"},
      {"a relative XDG_CONFIG_HOME ignored",
       "env -u TMV_REGISTRY_DIR XDG_CONFIG_HOME=relative HOME=" + Quote((dir / "home").string()), "result 0\n",
       dir / "home" / ".config" / "tmvplatform" / "registry" / "user.hive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last two cases expect their hive at the same path. Without this the file from the
    // earlier one would satisfy the later one's check.
    fs::remove_all(dir / "home" / ".config");
    // Runs inside the temporary folder, so that a relative XDG_CONFIG_HOME, if it were followed,
    // would create "relative" there. The check after the loop looks for exactly that.
    EXPECT_EQ(RunHelper("cd " + Quote(dir.string()) + " && " + c.environment, "set HKCU SOFTWARE\\\\Tevolar Enable 1"),
              c.result);
    if (!c.hive.empty()) {
      EXPECT_TRUE(fs::is_regular_file(c.hive));
      // The folder holding the hive must be open to its owner alone, mode 0700, whether it lies
      // under a given folder or a default one.
      EXPECT_EQ(fs::status(c.hive.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    }
  }
  EXPECT_FALSE(fs::exists(dir / "relative"));
  fs::remove_all(dir);
}

}  // namespace
