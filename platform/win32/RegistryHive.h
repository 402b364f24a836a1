#pragma once
// One registry hive: an SQLite file holding a tree of keys and their values. Each
// CRegistryHive is one connection, used by one thread at a time; the file is shared
// between connections and processes through SQLite's locking, and every change is a
// transaction.
//
// Hives are in write-ahead-log mode: a reader works on one snapshot of the file and never
// takes the write lock, so reading waits neither on a writer nor makes one wait. The log
// needs its shared-memory file beside the hive, which a folder the user may not write
// cannot take; such a hive (the machine's, read by a user, or one in a read-only folder) is
// read as an immutable file when its log holds nothing, since nobody can change it there.
// A connection that meets another's lock waits a bounded time (kLockWaitMs), acting on the
// process's cancel test as it waits, and then fails with ERROR_REGISTRY_HIVE_LOCKED.
#include <sqlite3.h>

#include <atomic>
#include <chrono>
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
  // How long a connection waits for another's lock before it gives up.
  static constexpr int kLockWaitMs = 5000;

  struct SubKey {
    KeyId id = 0;
    std::string name;
  };

  ~CRegistryHive();
  CRegistryHive(const CRegistryHive&) = delete;
  CRegistryHive& operator=(const CRegistryHive&) = delete;

  // Opens the hive file for reading: ERROR_FILE_NOT_FOUND when it does not exist (nothing is
  // created), ERROR_ACCESS_DENIED when it cannot be opened, ERROR_REGISTRY_CORRUPT when it is
  // not a hive of this version (its ids or its schema are not ours).
  static LONG OpenForReading(const std::string& path, std::unique_ptr<CRegistryHive>* hive);
  // Opens it for writing, creating the folder (mode 0700) and an empty hive when missing.
  // A file without owner write permission is read-only whoever runs: ERROR_ACCESS_DENIED.
  // Nothing is written to a file before its ids and schema were found to be ours.
  static LONG OpenForWriting(const std::string& path, std::unique_ptr<CRegistryHive>* hive);

  // The test every wait for a lock makes, every few milliseconds: when it says true, the
  // wait ends and the call fails with ERROR_CANCELLED. One for the process; null for none.
  static void SetWaitCancel(int (*cancelled)());

  // A write transaction (BEGIN IMMEDIATE: the write lock is taken at once, waiting for it
  // as said above), a read transaction (one snapshot of the file, taken at once, without the
  // write lock), and the end of either.
  LONG Begin();
  LONG BeginRead();
  LONG Commit();
  void Rollback();

  // The key at path below parent (names matched without regard to case), with the names on
  // the way as stored when asked for.
  LONG FindKey(KeyId parent, const std::vector<std::string>& path, KeyId* key,
               std::vector<std::string>* stored = nullptr);
  // The same, creating every missing key; created tells whether the last one was new.
  // Call inside a transaction.
  LONG CreateKeys(KeyId parent, const std::vector<std::string>& path, KeyId* key, bool* created);
  LONG KeyExists(KeyId key);
  LONG GetValue(KeyId key, const std::string& name, RegistryValue* value);
  // Call inside a transaction. A value of that name (in any case) keeps its stored name.
  LONG SetValue(KeyId key, const std::string& name, DWORD type, const BYTE* data, size_t size);
  // Removes one value; ERROR_FILE_NOT_FOUND when there is none of that name. Call inside a
  // transaction.
  LONG DeleteValue(KeyId key, const std::string& name);
  // Removes the key with its values (and, through the cascade, anything below it). Call
  // inside a transaction.
  LONG DeleteKey(KeyId key);
  // The index-th subkey name or value, in name order without regard to case;
  // ERROR_NO_MORE_ITEMS past the end.
  LONG SubKeyAt(KeyId key, DWORD index, std::string* name);
  LONG ValueAt(KeyId key, DWORD index, RegistryValue* value);
  // The first value whose name sorts after `after` (without regard to case): the next one
  // of an enumeration, found by its name rather than by counting from the first.
  LONG ValueAfter(KeyId key, const std::string& after, RegistryValue* value);
  // Every subkey, every value of a key, in the same order, in one query each.
  LONG SubKeys(KeyId key, std::vector<SubKey>* keys);
  LONG Values(KeyId key, std::vector<RegistryValue>* values);

  const std::string& Path() const { return m_path; }

 private:
  class CStatement;
  CRegistryHive(std::string path, sqlite3* db) : m_path(std::move(path)), m_pDb(db) {}
  static LONG Open(const std::string& path, bool write, std::unique_ptr<CRegistryHive>* hive);
  static int OnBusy(void* self, int count);
  LONG Configure();
  LONG CheckSchema();
  LONG Result(int rc);
  // A prepared statement of this connection for sql (a string literal: kept by its
  // address), reset and without bindings; null with *rc set when it does not prepare.
  sqlite3_stmt* Borrow(const char* sql, int* rc);
  void GiveBack(sqlite3_stmt* stmt);

  struct CachedStatement {
    const char* sql;
    sqlite3_stmt* stmt;
    bool lent;
  };

  std::string m_path;
  sqlite3* m_pDb;
  std::vector<CachedStatement> m_vStatements;
  bool m_fInTransaction = false;
  // The current wait for a lock: when it began, and whether the cancel test ended it.
  std::chrono::steady_clock::time_point m_tWaitStart;
  bool m_fWaitCancelled = false;
};

// The error code for an SQLite result (ERROR_SUCCESS for SQLITE_OK, SQLITE_ROW, SQLITE_DONE).
LONG RegistryErrorFromSqlite(int rc);
