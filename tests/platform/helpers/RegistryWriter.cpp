// A second (and third) process for the registry tests, working on the hives that
// TMV_REGISTRY_DIR names:
//   write KEY PREFIX COUNT      values PREFIX_<i> under HKCU\KEY, each written twice (an old
//                               then a new payload), creating the subkeys KEY\Sub<i % 8> too
//   read KEY STOPFILE           reads every value of HKCU\KEY over and over until STOPFILE
//                               exists; fails when one is not a whole payload
//   set ROOT KEY NAME TEXT      one REG_SZ value; prints "result <code>"
//   get ROOT KEY NAME           reads a REG_SZ value; prints "result <code> <text>"
//   setbin ROOT KEY NAME HEX    one REG_BINARY value from hex digits; prints "result <code>"
//   setdword ROOT KEY NAME N    one REG_DWORD value; prints "result <code>"
//   settyped ROOT KEY NAME TYPE HEX   one value of type TYPE (a number) holding the bytes
//                               HEX (two digits each); prints "result <code>"
//   fixture                     the values of every type the dump test compares
//   damage KIND ROOT            makes the hive of ROOT (HKCU, HKLM) one that is not a hive:
//                               random, truncated, foreign or version
//   sql ROOT TEXT               runs the SQL TEXT on the file of ROOT's hive with SQLite
//                               itself, making the file when there is none
//   keys ROOT KEY COUNT         COUNT subkeys K<i> of ROOT\KEY, each with one value, in one batch
//   breakvalues ROOT KEY        many values in ROOT\KEY, one of whose pages in the file is
//                               then damaged: reading that key's values fails, nothing else does
//   hold ROOT                   holds a write batch on ROOT's hive (a value set, not committed),
//                               prints "held", and rolls it back when standard input ends
//   lock ROOT                   holds ROOT's hive in an exclusive lock, as SQLite's exclusive
//                               locking mode does, prints "locked", and lets go when standard
//                               input ends
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "RegistryLoad.h"
#include "platform/win32/Registry.h"

namespace {

int Fail(const char* what, LONG rc) {
  std::fprintf(stderr, "registry_writer: %s: %ld\n", what, static_cast<long>(rc));
  return 1;
}

HKEY RootNamed(const std::string& name) {
  if (name == "HKCU") return HKEY_CURRENT_USER;
  if (name == "HKLM") return HKEY_LOCAL_MACHINE;
  if (name == "HKCR") return HKEY_CLASSES_ROOT;
  return nullptr;
}

int Write(const std::string& key, const std::string& prefix, int count) {
  const LONG rc = WriteRegistryLoad(key, prefix, count);
  return rc == ERROR_SUCCESS ? 0 : Fail("write", rc);
}

int Read(const std::string& key, const std::string& stopFile) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  const RegistryReadTally tally = ReadRegistryLoad(key, [&] {
    return ::access(stopFile.c_str(), F_OK) == 0 || std::chrono::steady_clock::now() > deadline;
  });
  std::printf("reads %ld torn %ld failure %ld\n", tally.reads, tally.torn, static_cast<long>(tally.failure));
  return tally.torn == 0 && tally.reads > 0 && tally.failure == ERROR_SUCCESS ? 0 : 1;
}

int Set(const std::string& root, const std::string& key, const std::string& name, const std::string& text) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(h, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
    RegCloseKey(h);
  }
  std::printf("result %ld\n", static_cast<long>(rc));
  return 0;
}

// Bytes from hex digits, two a byte.
std::vector<BYTE> HexBytes(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<BYTE>(std::strtoul(hex.substr(i, 2).c_str(), nullptr, 16)));
  return bytes;
}

int SetBytes(const std::string& root, const std::string& key, const std::string& name, DWORD type,
             const std::vector<BYTE>& bytes) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) {
    rc = RegSetValueExA(h, name.c_str(), 0, type, bytes.data(), static_cast<DWORD>(bytes.size()));
    RegCloseKey(h);
  }
  std::printf("result %ld\n", static_cast<long>(rc));
  return 0;
}

int Get(const std::string& root, const std::string& key, const std::string& name) {
  HKEY h = nullptr;
  char text[256] = {};
  LONG rc = RegOpenKeyExA(RootNamed(root), key.c_str(), 0, KEY_READ, &h);
  if (rc == ERROR_SUCCESS) {
    DWORD size = sizeof text - 1;
    rc = RegQueryValueExA(h, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(h);
  }
  std::printf("result %ld %s\n", static_cast<long>(rc), text);
  return 0;
}

LONG SetValue(HKEY root, const char* key, const char* name, DWORD type, const void* data, DWORD size) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  rc = RegSetValueExA(h, name, 0, type, static_cast<const BYTE*>(data), size);
  RegCloseKey(h);
  return rc;
}

// Every type, escapes, names that sort differently with and without case, nested keys.
int Fixture() {
  const char* app = "SOFTWARE\\Tevolar\\DShow";
  const char* filters = "SOFTWARE\\Tevolar\\DShow\\Filters\\Deinterlace2";
  const char quoted[] = "C:\\Program Files\\\"Tevolar\"";
  const BYTE segment[] = {0x01, 0x00, 0xff, 0x10, 0xab};
  const DWORD ten = 10, big = 0xdeadbeef;
  const uint64_t qword = 0x0102030405060708ull;
  const char multi[] = "a\0b\0";
  struct Row {
    HKEY root;
    const char* key;
    const char* name;
    DWORD type;
    const void* data;
    DWORD size;
  } rows[] = {
      {HKEY_CURRENT_USER, filters, "Enable", REG_SZ, "1", 2},
      {HKEY_CURRENT_USER, filters, "even", REG_SZ, "0", 2},
      {HKEY_CURRENT_USER, filters, "AutoDeinterlaceSensitivity", REG_SZ, "0.5", 4},
      {HKEY_CURRENT_USER, filters, "Seg_0", REG_BINARY, segment, sizeof segment},
      {HKEY_CURRENT_USER, filters, "Empty", REG_BINARY, nullptr, 0},
      {HKEY_CURRENT_USER, filters, "Count", REG_DWORD, &ten, 4},
      {HKEY_CURRENT_USER, filters, "big", REG_DWORD, &big, 4},
      {HKEY_CURRENT_USER, filters, "Wide", REG_QWORD, &qword, 8},
      {HKEY_CURRENT_USER, filters, "List", REG_MULTI_SZ, multi, sizeof multi},
      {HKEY_CURRENT_USER, filters, "Path \"q\"", REG_SZ, quoted, sizeof quoted},
      {HKEY_CURRENT_USER, filters, "", REG_SZ, "Deinterlace", 12},
      {HKEY_CURRENT_USER, app, "Version", REG_SZ, "2.0\0ignored", 12},
      {HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\alpha", "x", REG_SZ, "", 1},
      {HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\Beta", "", REG_DWORD, &ten, 4},
      {HKEY_LOCAL_MACHINE, "SOFTWARE\\Tevolar\\DShow\\Help", "Path", REG_SZ, "/usr/share/help", 16},
  };
  for (const Row& r : rows) {
    const LONG rc = SetValue(r.root, r.key, r.name, r.type, r.data, r.size);
    if (rc != ERROR_SUCCESS) return Fail(r.name, rc);
  }
  HKEY h = nullptr;
  const LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\Tevolar\\DShow\\Filters\\Gamma", 0, nullptr, 0,
                                  KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return Fail("empty key", rc);
  RegCloseKey(h);
  return 0;
}

bool Truncate(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && ::truncate(path.c_str(), st.st_size / 2) == 0;
}

bool Sql(const std::string& path, const char* sql) {
  sqlite3* db = nullptr;
  bool ok =
      sqlite3_open(path.c_str(), &db) == SQLITE_OK && sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
  sqlite3_close(db);
  return ok;
}

int Damage(const std::string& kind, const std::string& root) {
  const char* dir = std::getenv("TMV_REGISTRY_DIR");
  if (!dir || !*dir) return Fail("TMV_REGISTRY_DIR is not set", 0);
  const std::string path = std::string(dir) + (root == "HKLM" ? "/machine.hive" : "/user.hive");
  if (kind == "random") {
    ::mkdir(dir, 0700);
    std::mt19937 random(13);
    std::string bytes(8192, '\0');
    for (char& c : bytes) c = static_cast<char>(random());
    FILE* f = std::fopen(path.c_str(), "wb");
    const bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    if (f) std::fclose(f);
    return ok ? 0 : Fail("random", 0);
  }
  if (kind == "foreign") {
    ::mkdir(dir, 0700);
    return Sql(path, "CREATE TABLE settings(name TEXT, value TEXT); INSERT INTO settings VALUES('Enable', '1');")
               ? 0
               : Fail("foreign", 0);
  }
  // A real hive first, with enough in it to span many pages.
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), "SOFTWARE\\Tevolar", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return Fail("create", rc);
  for (int i = 0; i < 200 && rc == ERROR_SUCCESS; ++i) {
    const std::string name = "Value" + std::to_string(i);
    const std::vector<BYTE> data = RegistryPayload(name, 1);
    rc = RegSetValueExA(h, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
  }
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return Fail("set", rc);
  if (kind == "truncated") return Truncate(path) ? 0 : Fail("truncate", 0);
  if (kind == "version") return Sql(path, "PRAGMA user_version = 99") ? 0 : Fail("version", 0);
  return Fail("unknown damage", 0);
}

std::string HivePath(const std::string& root) {
  const char* dir = std::getenv("TMV_REGISTRY_DIR");
  return std::string(dir ? dir : ".") + (root == "HKLM" ? "/machine.hive" : "/user.hive");
}

int RunSql(const std::string& root, const std::string& text) {
  const char* dir = std::getenv("TMV_REGISTRY_DIR");
  if (!dir || !*dir) return Fail("TMV_REGISTRY_DIR is not set", 0);
  ::mkdir(dir, 0700);
  return Sql(HivePath(root), text.c_str()) ? 0 : Fail("sql", 0);
}

int Keys(const std::string& root, const std::string& key, int count) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) rc = RegBeginWriteBatch(h);
  for (int i = 0; i < count && rc == ERROR_SUCCESS; ++i) {
    const std::string sub = key + "\\K" + std::to_string(i);
    HKEY s = nullptr;
    rc = RegCreateKeyExA(RootNamed(root), sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr);
    if (rc != ERROR_SUCCESS) break;
    const std::string text = "value of " + sub;
    rc = RegSetValueExA(s, "Text", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
    RegCloseKey(s);
  }
  if (rc == ERROR_SUCCESS) rc = RegCommitWriteBatch();
  RegCloseKey(h);
  return rc == ERROR_SUCCESS ? 0 : Fail("keys", rc);
}

// Values enough to fill leaf pages of their own; a leaf page holding nothing else is then
// marked as no kind of page. A search for another key never reaches it.
int BreakValues(const std::string& root, const std::string& key) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) rc = RegBeginWriteBatch(h);
  const std::vector<BYTE> filler(100, 'Z');
  for (int i = 0; i < 400 && rc == ERROR_SUCCESS; ++i) {
    const std::string name = "V" + std::to_string(1000 + i);
    rc = RegSetValueExA(h, name.c_str(), 0, REG_BINARY, filler.data(), static_cast<DWORD>(filler.size()));
  }
  if (rc == ERROR_SUCCESS) rc = RegCommitWriteBatch();
  RegCloseKey(h);
  if (rc != ERROR_SUCCESS) return Fail("values", rc);
  // Every connection is closed: the log is in the file.
  const int fd = ::open(HivePath(root).c_str(), O_RDWR);
  if (fd < 0) return Fail("open", errno);
  unsigned char header[100];
  if (::pread(fd, header, sizeof header, 0) != static_cast<ssize_t>(sizeof header)) return Fail("header", 0);
  const size_t pageSize = header[16] == 0 && header[17] == 1 ? 65536u : (size_t{header[16]} << 8 | header[17]);
  std::vector<unsigned char> page(pageSize);
  off_t fullest = -1;
  size_t most = 0;
  for (off_t at = static_cast<off_t>(pageSize);; at += static_cast<off_t>(pageSize)) {
    if (::pread(fd, page.data(), pageSize, at) != static_cast<ssize_t>(pageSize)) break;
    if (page[0] != 0x0a) continue;  // a leaf of an index b-tree, as the values' table is
    // Only this key's values: no row of another key (they are named "Text").
    const char text[] = "Text";
    if (std::search(page.begin(), page.end(), text, text + 4) != page.end()) continue;
    const size_t z = static_cast<size_t>(std::count(page.begin(), page.end(), 'Z'));
    if (z > most) {
      most = z;
      fullest = at;
    }
  }
  const unsigned char none = 0xff;
  const bool written = fullest > 0 && ::pwrite(fd, &none, 1, fullest) == 1;
  ::close(fd);
  return written ? 0 : Fail("no leaf page of the values", 0);
}

// Waits until standard input ends: the test's way of saying "let go".
void AwaitEndOfInput() {
  char buffer[64];
  while (::read(0, buffer, sizeof buffer) > 0) {
  }
}

int Hold(const std::string& root) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(RootNamed(root), "SOFTWARE\\Holder", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc == ERROR_SUCCESS) rc = RegBeginWriteBatch(h);
  if (rc == ERROR_SUCCESS) rc = RegSetValueExA(h, "Held", 0, REG_SZ, reinterpret_cast<const BYTE*>("1"), 2);
  if (rc != ERROR_SUCCESS) return Fail("hold", rc);
  std::printf("held\n");
  std::fflush(stdout);
  AwaitEndOfInput();
  RegRollbackWriteBatch();
  RegCloseKey(h);
  return 0;
}

int Lock(const std::string& root) {
  sqlite3* db = nullptr;
  const bool locked =
      sqlite3_open(HivePath(root).c_str(), &db) == SQLITE_OK &&
      sqlite3_exec(db, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) == SQLITE_OK;
  if (!locked) {
    sqlite3_close(db);
    return Fail("lock", 0);
  }
  std::printf("locked\n");
  std::fflush(stdout);
  AwaitEndOfInput();
  sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> a(argv + 1, argv + argc);
  if (a.size() == 4 && a[0] == "write") return Write(a[1], a[2], std::atoi(a[3].c_str()));
  if (a.size() == 3 && a[0] == "read") return Read(a[1], a[2]);
  if (a.size() == 5 && a[0] == "set") return Set(a[1], a[2], a[3], a[4]);
  if (a.size() == 4 && a[0] == "get") return Get(a[1], a[2], a[3]);
  if (a.size() == 5 && a[0] == "setbin") return SetBytes(a[1], a[2], a[3], REG_BINARY, HexBytes(a[4]));
  if (a.size() == 5 && a[0] == "setdword") {
    const DWORD v = static_cast<DWORD>(std::stoul(a[4], nullptr, 0));
    return SetBytes(a[1], a[2], a[3], REG_DWORD,
                    {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                     static_cast<BYTE>(v >> 24)});
  }
  if (a.size() == 6 && a[0] == "settyped")
    return SetBytes(a[1], a[2], a[3], static_cast<DWORD>(std::strtoul(a[4].c_str(), nullptr, 10)), HexBytes(a[5]));
  if (a.size() == 1 && a[0] == "fixture") return Fixture();
  if (a.size() == 3 && a[0] == "damage") return Damage(a[1], a[2]);
  if (a.size() == 3 && a[0] == "sql") return RunSql(a[1], a[2]);
  if (a.size() == 4 && a[0] == "keys") return Keys(a[1], a[2], std::atoi(a[3].c_str()));
  if (a.size() == 3 && a[0] == "breakvalues") return BreakValues(a[1], a[2]);
  if (a.size() == 2 && a[0] == "hold") return Hold(a[1]);
  if (a.size() == 2 && a[0] == "lock") return Lock(a[1]);
  std::fprintf(stderr, "registry_writer: unknown command\n");
  return 2;
}
