#pragma once
// One registry hive: an SQLite file holding a tree of keys and their values. Each
// CRegistryHive is one connection, used by one thread at a time; the file is shared
// between connections and processes through SQLite's locking (write-ahead log, busy
// timeout), and every change is a transaction.
#include <sqlite3.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/com/Types.h"

struct RegistryValue {
  std::string name;
  DWORD type = 0;
  std::vector<BYTE> data;
};

class CRegistryHive {
 public:
  using KeyId = int64_t;
  static constexpr KeyId kRootKey = 1;

  ~CRegistryHive();
  CRegistryHive(const CRegistryHive&) = delete;
  CRegistryHive& operator=(const CRegistryHive&) = delete;

  // Opens the hive file for reading: ERROR_FILE_NOT_FOUND when it does not exist (nothing is
  // created), ERROR_ACCESS_DENIED when it cannot be opened, ERROR_REGISTRY_CORRUPT when it is
  // not a hive of this version.
  static LONG OpenForReading(const std::string& path, std::unique_ptr<CRegistryHive>* hive);
  // Opens it for writing, creating the folder (mode 0700) and an empty hive when missing.
  // A file without owner write permission is read-only whoever runs: ERROR_ACCESS_DENIED.
  static LONG OpenForWriting(const std::string& path, std::unique_ptr<CRegistryHive>* hive);

  // A write transaction (BEGIN IMMEDIATE: the write lock is taken at once, waiting up to the
  // busy timeout) and its end.
  LONG Begin();
  LONG Commit();
  void Rollback();

  // The key at path below parent (names matched without regard to case).
  LONG FindKey(KeyId parent, const std::vector<std::string>& path, KeyId* key);
  // The same, creating every missing key; created tells whether the last one was new.
  // Call inside a transaction.
  LONG CreateKeys(KeyId parent, const std::vector<std::string>& path, KeyId* key, bool* created);
  LONG KeyExists(KeyId key);
  LONG GetValue(KeyId key, const std::string& name, RegistryValue* value);
  // Call inside a transaction. A value of that name (in any case) keeps its stored name.
  LONG SetValue(KeyId key, const std::string& name, DWORD type, const BYTE* data, size_t size);
  // Removes the key with its values (and, through the cascade, anything below it). Call
  // inside a transaction.
  LONG DeleteKey(KeyId key);
  // The index-th subkey name or value, in name order without regard to case;
  // ERROR_NO_MORE_ITEMS past the end.
  LONG SubKeyAt(KeyId key, DWORD index, std::string* name);
  LONG ValueAt(KeyId key, DWORD index, RegistryValue* value);

  const std::string& Path() const { return m_path; }

 private:
  CRegistryHive(std::string path, sqlite3* db) : m_path(std::move(path)), m_pDb(db) {}
  static LONG Open(const std::string& path, bool write, std::unique_ptr<CRegistryHive>* hive);
  LONG Configure();
  LONG CheckSchema();
  LONG Result(int rc) const;

  std::string m_path;
  sqlite3* m_pDb;
  bool m_fInTransaction = false;
};

// The error code for an SQLite result (ERROR_SUCCESS for SQLITE_OK, SQLITE_ROW, SQLITE_DONE).
LONG RegistryErrorFromSqlite(int rc);
