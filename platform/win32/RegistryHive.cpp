#include "platform/win32/RegistryHive.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "platform/win32/WinError.h"

namespace {

// 'TMVR': marks a file as one of our hives; another SQLite database is not one.
constexpr int kApplicationId = 0x544D5652;
constexpr int kSchemaVersion = 1;

// Keys form one tree with a root row; values hang off their key. Deleting a key removes its
// subkeys and values through the cascades, in the one statement's transaction.
const char kSchema[] =
    "CREATE TABLE keys(id INTEGER PRIMARY KEY AUTOINCREMENT,"
    " parent INTEGER REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE, UNIQUE(parent, name));"
    "CREATE TABLE key_values(key INTEGER NOT NULL REFERENCES keys(id) ON DELETE CASCADE,"
    " name TEXT NOT NULL COLLATE NOCASE, type INTEGER NOT NULL, data BLOB NOT NULL,"
    " PRIMARY KEY(key, name)) WITHOUT ROWID;"
    "INSERT INTO keys(id, parent, name) VALUES(1, NULL, '');";

std::atomic<int (*)()> g_waitCancel{nullptr};

// The schema's objects as SQLite keeps them (type, name, table, text), in one order.
struct SchemaObject {
  std::string type, name, table, sql;
  bool operator==(const SchemaObject&) const = default;
};

constexpr char kSchemaQuery[] = "SELECT type, name, tbl_name, coalesce(sql, '') FROM sqlite_master ORDER BY type, name";

int ReadSchema(sqlite3* db, std::vector<SchemaObject>* objects) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, kSchemaQuery, -1, &stmt, nullptr);
  auto text = [&](int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(stmt, i))) : std::string();
  };
  while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
    objects->push_back({text(0), text(1), text(2), text(3)});
    rc = SQLITE_OK;
  }
  sqlite3_finalize(stmt);
  return rc == SQLITE_DONE ? SQLITE_OK : rc;
}

// What a hive of ours holds, made once from the schema itself in memory: a file with our
// ids must hold exactly these tables, indexes and nothing else (a trigger or a changed
// column would make our writes do something else).
const std::vector<SchemaObject>* ExpectedSchema() {
  static const std::vector<SchemaObject>* const expected = []() -> std::vector<SchemaObject>* {
    sqlite3* db = nullptr;
    auto* objects = new (std::nothrow) std::vector<SchemaObject>;
    int rc = sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc == SQLITE_OK) rc = sqlite3_exec(db, kSchema, nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK && objects) rc = ReadSchema(db, objects);
    sqlite3_close(db);
    if (rc != SQLITE_OK || !objects || objects->empty()) {
      delete objects;
      return nullptr;
    }
    return objects;
  }();
  return expected;
}

bool IsDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the folder and its missing parents, the new ones private to the user.
bool MakeFolders(const std::string& folder) {
  // An empty folder name is a failure, an existing directory a success.
  if (folder.empty() || IsDirectory(folder)) return !folder.empty();
  const size_t slash = folder.find_last_of('/');
  // Parents come first: for "/a/b/c" the recursion reaches "/a", then "/a/b" is made, then the
  // folder itself. The test slash > 0 stops at "/a", whose parent is the file system root.
  if (slash != std::string::npos && slash > 0 && !MakeFolders(folder.substr(0, slash))) return false;
  if (::mkdir(folder.c_str(), 0700) == 0) return true;
  // Another process may have made the folder between the check and mkdir. That counts as success,
  // but a plain file of the same name does not.
  return errno == EEXIST && IsDirectory(folder);
}

// "/a/b" gives "/a", "/b" gives "/", and a bare "b" gives ".", so the result is never empty.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : slash == 0 ? std::string("/") : path.substr(0, slash);
}

// Removes the database together with the side files SQLite may have left beside it. Files that do
// not exist are passed over, as the results of unlink are ignored.
void RemoveDatabaseFiles(const std::string& path) {
  ::unlink(path.c_str());
  ::unlink((path + "-wal").c_str());
  ::unlink((path + "-shm").c_str());
  ::unlink((path + "-journal").c_str());
}

// A new hive is built complete under a temporary name and then linked into place, so no
// process ever opens a half-made one; when two create it at once, the first link wins.
LONG CreateHiveFile(const std::string& path) {
  if (!MakeFolders(FolderOf(path))) return ERROR_ACCESS_DENIED;
  // The temporary file sits in the hive's own folder because a hard link cannot cross file
  // systems.
  std::string temp = path + ".new-XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return errno == ENOSPC ? ERROR_REGISTRY_IO_FAILED : ERROR_ACCESS_DENIED;
  ::close(fd);
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(temp.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  if (rc == SQLITE_OK) {
    // The journal mode has to be set before BEGIN, since SQLite cannot switch to WAL inside a
    // transaction. WAL mode is recorded in the file and holds for later connections; synchronous
    // is not, so Configure sets it again.
    const std::string setup = "PRAGMA journal_mode=WAL; PRAGMA synchronous=FULL; BEGIN;" + std::string(kSchema) +
                              "PRAGMA application_id=" + std::to_string(kApplicationId) +
                              "; PRAGMA user_version=" + std::to_string(kSchemaVersion) + "; COMMIT;";
    rc = sqlite3_exec(db, setup.c_str(), nullptr, nullptr, nullptr);
  }
  // Closing the last connection folds the log into the main file. This must precede the link,
  // which gives the final name to the main file alone. The handle is closed even when opening
  // failed.
  const int closeRc = sqlite3_close(db);
  if (rc == SQLITE_OK) rc = closeRc;
  LONG result = RegistryErrorFromSqlite(rc);
  // EEXIST means another process linked its hive first; that one stays and this call still
  // succeeds, so Open goes on with the winner's file.
  if (result == ERROR_SUCCESS && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST)
    result = errno == ENOSPC ? ERROR_REGISTRY_IO_FAILED : ERROR_ACCESS_DENIED;
  // After a successful link the file has two names, and this drops the temporary one; the hive
  // lives on under path.
  RemoveDatabaseFiles(temp);
  if (result == ERROR_SUCCESS) {
    // Syncing the folder makes the new directory entry itself survive a power loss. It is best
    // effort: a folder that cannot be opened does not fail the creation.
    const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      ::fsync(dir);
      ::close(dir);
    }
  }
  return result;
}

// A cut hive: its header counts more pages than the file holds, with no log that could
// still hold them. SQLite itself would notice only on reaching a missing page. The size is
// taken after the header is read: a writer in another process grows the file before its
// header counts the new pages, so a size taken first could be older than the count.
bool CutShort(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char header[100];
  const bool whole = ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  struct stat st;
  const bool sized = ::fstat(fd, &st) == 0;
  ::close(fd);
  if (!sized) return false;
  const off_t fileSize = st.st_size;
  if (!whole || std::memcmp(header, "SQLite format 3", 16) != 0) return false;  // SQLite's own verdict
  auto be32 = [&](int at) {
    return uint32_t{header[at]} << 24 | uint32_t{header[at + 1]} << 16 | uint32_t{header[at + 2]} << 8 |
           uint32_t{header[at + 3]};
  };
  const uint32_t pageSize = header[16] == 0 && header[17] == 1 ? 65536u : (uint32_t{header[16]} << 8 | header[17]);
  if (be32(24) != be32(92)) return false;  // the page count is not current
  struct stat wal;
  if (::stat((path + "-wal").c_str(), &wal) == 0 && wal.st_size > 0) return false;
  return static_cast<uint64_t>(be32(28)) * pageSize > static_cast<uint64_t>(fileSize);
}

// An empty log, or none: an immutable read then misses nothing committed.
bool LogIsEmpty(const std::string& path) {
  struct stat wal;
  return ::stat((path + "-wal").c_str(), &wal) != 0 || wal.st_size == 0;
}

}  // namespace

// A statement borrowed from the connection's cache for one use.
class CRegistryHive::CStatement {
 public:
  CStatement(CRegistryHive& hive, const char* sql) : m_rHive(hive) { m_pStmt = hive.Borrow(sql, &m_rc); }
  ~CStatement() {
    if (m_pStmt) m_rHive.GiveBack(m_pStmt);
  }
  CStatement(const CStatement&) = delete;
  CStatement& operator=(const CStatement&) = delete;

  int Prepared() const { return m_rc; }
  void Bind(int i, int64_t v) { sqlite3_bind_int64(m_pStmt, i, v); }
  void Bind(int i, const std::string& v) {
    sqlite3_bind_text(m_pStmt, i, v.data(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
  }
  void BindBlob(int i, const BYTE* data, size_t size) {
    // A zero-length blob is still a blob, never NULL.
    static const BYTE kEmpty = 0;
    sqlite3_bind_blob64(m_pStmt, i, size ? data : &kEmpty, size, SQLITE_TRANSIENT);
  }
  int Step() { return sqlite3_step(m_pStmt); }
  void Reset() {
    sqlite3_reset(m_pStmt);
    sqlite3_clear_bindings(m_pStmt);
  }
  int64_t Int(int i) { return sqlite3_column_int64(m_pStmt, i); }
  std::string Text(int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(m_pStmt, i));
    return p ? std::string(p, static_cast<size_t>(sqlite3_column_bytes(m_pStmt, i))) : std::string();
  }
  std::vector<BYTE> Blob(int i) {
    const auto* p = static_cast<const BYTE*>(sqlite3_column_blob(m_pStmt, i));
    const size_t n = static_cast<size_t>(sqlite3_column_bytes(m_pStmt, i));
    return p ? std::vector<BYTE>(p, p + n) : std::vector<BYTE>();
  }
  // Steps a query selecting a value's (name, type, data): SQLITE_ROW with *value filled,
  // else the step's own code.
  int StepValue(RegistryValue* value) {
    const int rc = Step();
    if (rc != SQLITE_ROW) return rc;
    value->name = Text(0);
    value->type = static_cast<DWORD>(Int(1));
    value->data = Blob(2);
    return rc;
  }

 private:
  CRegistryHive& m_rHive;
  sqlite3_stmt* m_pStmt = nullptr;
  int m_rc = SQLITE_OK;
};

LONG RegistryErrorFromSqlite(int rc) {
  switch (rc & 0xff) {
    case SQLITE_OK:
    case SQLITE_ROW:
    case SQLITE_DONE: return ERROR_SUCCESS;
    case SQLITE_NOTADB:
    case SQLITE_CORRUPT:
    case SQLITE_FORMAT:
    case SQLITE_SCHEMA:
    // A statement of ours that does not prepare names tables the file lacks.
    case SQLITE_ERROR:
    case SQLITE_MISMATCH: return ERROR_REGISTRY_CORRUPT;
    case SQLITE_READONLY:
    case SQLITE_PERM:
    case SQLITE_CANTOPEN:
    case SQLITE_AUTH: return ERROR_ACCESS_DENIED;
    case SQLITE_NOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    // Another connection's lock, held past the wait.
    case SQLITE_BUSY:
    case SQLITE_LOCKED: return ERROR_REGISTRY_HIVE_LOCKED;
    default: return ERROR_REGISTRY_IO_FAILED;  // full disk, I/O error
  }
}

void CRegistryHive::SetWaitCancel(int (*cancelled)()) { g_waitCancel.store(cancelled); }

CRegistryHive::~CRegistryHive() {
  if (m_fInTransaction) Rollback();
  for (const CachedStatement& c : m_vStatements) sqlite3_finalize(c.stmt);
  sqlite3_close(m_pDb);
}

LONG CRegistryHive::Result(int rc) {
  const int primary = rc & 0xff;
  if ((primary == SQLITE_BUSY || primary == SQLITE_LOCKED) && m_fWaitCancelled) {
    m_fWaitCancelled = false;
    return ERROR_CANCELLED;
  }
  return RegistryErrorFromSqlite(rc);
}

sqlite3_stmt* CRegistryHive::Borrow(const char* sql, int* rc) {
  for (CachedStatement& c : m_vStatements) {
    if (c.sql == sql && !c.lent) {
      c.lent = true;
      *rc = SQLITE_OK;
      return c.stmt;
    }
  }
  sqlite3_stmt* stmt = nullptr;
  *rc = sqlite3_prepare_v3(m_pDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
  if (*rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  try {
    m_vStatements.push_back({sql, stmt, true});
  } catch (...) {
    sqlite3_finalize(stmt);
    throw;
  }
  return stmt;
}

void CRegistryHive::GiveBack(sqlite3_stmt* stmt) {
  sqlite3_reset(stmt);
  sqlite3_clear_bindings(stmt);
  for (CachedStatement& c : m_vStatements) {
    if (c.stmt == stmt) c.lent = false;
  }
}

// Waits in short steps, so that a lock that goes soon costs little and a stop asked for
// is acted on within a few tens of milliseconds; gives up after kLockWaitMs.
int CRegistryHive::OnBusy(void* self, int count) {
  auto* hive = static_cast<CRegistryHive*>(self);
  const auto now = std::chrono::steady_clock::now();
  if (count == 0) {
    hive->m_tWaitStart = now;
    hive->m_fWaitCancelled = false;
  }
  int (*cancelled)() = g_waitCancel.load();
  if (cancelled && cancelled()) {
    hive->m_fWaitCancelled = true;
    return 0;
  }
  const auto left = std::chrono::milliseconds(kLockWaitMs) - (now - hive->m_tWaitStart);
  if (left <= std::chrono::steady_clock::duration::zero()) return 0;
  static constexpr int kStepsMs[] = {1, 2, 5, 10, 20};
  const auto step = std::chrono::milliseconds(count < 5 ? kStepsMs[count] : 40);
  std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(step, left));
  return 1;
}

LONG CRegistryHive::OpenForReading(const std::string& path, std::unique_ptr<CRegistryHive>* hive) {
  return Open(path, false, hive);
}

LONG CRegistryHive::OpenForWriting(const std::string& path, std::unique_ptr<CRegistryHive>* hive) {
  return Open(path, true, hive);
}

LONG CRegistryHive::Open(const std::string& path, bool write, std::unique_ptr<CRegistryHive>* hive) {
  hive->reset();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return ERROR_ACCESS_DENIED;
    if (!write) return ERROR_FILE_NOT_FOUND;
    // A folder on the way that is a file, or one that cannot be made, is no place for a hive.
    const LONG created = CreateHiveFile(path);
    if (created != ERROR_SUCCESS) return created;
    if (::stat(path.c_str(), &st) != 0) return ERROR_ACCESS_DENIED;
  }
  if (!S_ISREG(st.st_mode)) return ERROR_ACCESS_DENIED;
  if (CutShort(path)) return ERROR_REGISTRY_CORRUPT;
  // Permission bits stop nothing for root: a hive its owner may not write is read-only here.
  const bool readOnlyFile = (st.st_mode & S_IWUSR) == 0 || ::access(path.c_str(), W_OK) != 0;
  if (write && readOnlyFile) return ERROR_ACCESS_DENIED;
  if (::access(path.c_str(), R_OK) != 0) return ERROR_ACCESS_DENIED;
  // Where the log's shared-memory file cannot be made, nobody can write the hive either.
  const bool readOnlyPlace = readOnlyFile || ::access(FolderOf(path).c_str(), W_OK) != 0;

  const int flags = (write ? SQLITE_OPEN_READWRITE : SQLITE_OPEN_READONLY) | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_URI;
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char escaped[4];
      std::snprintf(escaped, sizeof escaped, "%%%02X", static_cast<unsigned char>(c));
      uri += escaped;
    } else {
      uri += c;
    }
  }
  const std::string plainUri = readOnlyFile ? uri + "?mode=ro" : uri;
  // A reader of a read-only place that SQLite cannot open as a log's reader reads the file
  // as immutable, when the log holds nothing that the file lacks.
  const bool mayReadImmutable = !write && readOnlyPlace && LogIsEmpty(path);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 && !mayReadImmutable) break;
    sqlite3* db = nullptr;
    const std::string& name = attempt == 0 ? plainUri : uri + "?immutable=1";
    int rc = sqlite3_open_v2(name.c_str(), &db, flags, nullptr);
    std::unique_ptr<CRegistryHive> opened(new CRegistryHive(path, db));
    if (rc != SQLITE_OK) {
      if (attempt == 0 && mayReadImmutable) continue;
      return rc == SQLITE_NOMEM ? ERROR_NOT_ENOUGH_MEMORY : ERROR_ACCESS_DENIED;
    }
    LONG result = opened->Configure();
    if (result == ERROR_SUCCESS) result = opened->CheckSchema();
    if (result == ERROR_ACCESS_DENIED && attempt == 0 && mayReadImmutable) continue;
    if (result != ERROR_SUCCESS) return result;
    *hive = std::move(opened);
    return ERROR_SUCCESS;
  }
  return ERROR_ACCESS_DENIED;
}

LONG CRegistryHive::Configure() {
  sqlite3_busy_handler(m_pDb, &CRegistryHive::OnBusy, this);
  sqlite3_extended_result_codes(m_pDb, 1);
  // Connection settings only: nothing here writes to the file.
  return Result(sqlite3_exec(m_pDb, "PRAGMA synchronous=FULL; PRAGMA foreign_keys=ON;", nullptr, nullptr, nullptr));
}

LONG CRegistryHive::CheckSchema() {
  int64_t application = 0, version = 0;
  {
    CStatement s(*this, "PRAGMA application_id");
    if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return Result(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    application = s.Int(0);
  }
  {
    CStatement s(*this, "PRAGMA user_version");
    if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
    const int rc = s.Step();
    if (rc != SQLITE_ROW) return Result(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
    version = s.Int(0);
  }
  if (application != kApplicationId || version != kSchemaVersion) return ERROR_REGISTRY_CORRUPT;
  const std::vector<SchemaObject>* expected = ExpectedSchema();
  if (!expected) return ERROR_NOT_ENOUGH_MEMORY;
  std::vector<SchemaObject> found;
  const int schemaRc = ReadSchema(m_pDb, &found);
  if (schemaRc != SQLITE_OK) return Result(schemaRc);
  if (found != *expected) return ERROR_REGISTRY_CORRUPT;
  CStatement root(*this, "SELECT 1 FROM keys WHERE id = 1 AND parent IS NULL");
  if (root.Prepared() != SQLITE_OK) return Result(root.Prepared());
  const int rootRc = root.Step();
  return rootRc == SQLITE_ROW ? ERROR_SUCCESS : Result(rootRc == SQLITE_DONE ? SQLITE_CORRUPT : rootRc);
}

LONG CRegistryHive::Begin() {
  // IMMEDIATE takes the write lock now instead of at the first write, so waiting for other writers
  // happens here and not halfway through the batch.
  const int rc = sqlite3_exec(m_pDb, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if (rc == SQLITE_OK) m_fInTransaction = true;
  return Result(rc);
}

LONG CRegistryHive::BeginRead() {
  int rc = sqlite3_exec(m_pDb, "BEGIN", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return Result(rc);
  m_fInTransaction = true;
  // A deferred transaction takes its snapshot at its first read: take it now.
  {
    CStatement s(*this, "SELECT 1 FROM keys WHERE id = 1");
    rc = s.Prepared() == SQLITE_OK ? s.Step() : s.Prepared();
  }
  if (rc == SQLITE_ROW) return ERROR_SUCCESS;
  const LONG result = Result(rc == SQLITE_DONE ? SQLITE_CORRUPT : rc);
  Rollback();
  return result;
}

LONG CRegistryHive::Commit() {
  const int rc = sqlite3_exec(m_pDb, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    const LONG result = Result(rc);
    Rollback();
    return result;
  }
  m_fInTransaction = false;
  return ERROR_SUCCESS;
}

void CRegistryHive::Rollback() {
  // SQLite may already have rolled back by itself after an error such as a full disk. Autocommit
  // is then on again, and a ROLLBACK would only fail.
  if (sqlite3_get_autocommit(m_pDb) == 0) sqlite3_exec(m_pDb, "ROLLBACK", nullptr, nullptr, nullptr);
  m_fInTransaction = false;
}

LONG CRegistryHive::FindKey(KeyId parent, const std::vector<std::string>& path, KeyId* key,
                            std::vector<std::string>* stored) {
  if (stored) stored->clear();
  CStatement s(*this, "SELECT id, name FROM keys WHERE parent = ? AND name = ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  KeyId at = parent;
  for (const std::string& name : path) {
    s.Reset();
    s.Bind(1, at);
    s.Bind(2, name);
    const int rc = s.Step();
    if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
    if (rc != SQLITE_ROW) return Result(rc);
    at = s.Int(0);
    if (stored) stored->push_back(s.Text(1));
  }
  *key = at;
  return ERROR_SUCCESS;
}

LONG CRegistryHive::CreateKeys(KeyId parent, const std::vector<std::string>& path, KeyId* key, bool* created) {
  KeyId at = parent;
  *created = false;
  for (const std::string& name : path) {
    KeyId next = 0;
    const LONG found = FindKey(at, {name}, &next);
    if (found == ERROR_FILE_NOT_FOUND) {
      CStatement insert(*this, "INSERT INTO keys(parent, name) VALUES(?, ?)");
      if (insert.Prepared() != SQLITE_OK) return Result(insert.Prepared());
      insert.Bind(1, at);
      insert.Bind(2, name);
      const int rc = insert.Step();
      if (rc != SQLITE_DONE) return Result(rc);
      next = sqlite3_last_insert_rowid(m_pDb);
      *created = true;
    } else if (found != ERROR_SUCCESS) {
      return found;
    } else {
      *created = false;
    }
    at = next;
  }
  *key = at;
  return ERROR_SUCCESS;
}

LONG CRegistryHive::KeyExists(KeyId key) {
  CStatement s(*this, "SELECT 1 FROM keys WHERE id = ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  const int rc = s.Step();
  return rc == SQLITE_ROW ? ERROR_SUCCESS : rc == SQLITE_DONE ? ERROR_FILE_NOT_FOUND : Result(rc);
}

LONG CRegistryHive::GetValue(KeyId key, const std::string& name, RegistryValue* value) {
  CStatement s(*this, "SELECT name, type, data FROM key_values WHERE key = ? AND name = ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, name);
  const int rc = s.StepValue(value);
  if (rc == SQLITE_DONE) return ERROR_FILE_NOT_FOUND;
  return rc == SQLITE_ROW ? ERROR_SUCCESS : Result(rc);
}

LONG CRegistryHive::SetValue(KeyId key, const std::string& name, DWORD type, const BYTE* data, size_t size) {
  // On a name that matches in another case only type and data change: the stored name stays.
  CStatement s(*this,
               "INSERT INTO key_values(key, name, type, data) VALUES(?, ?, ?, ?)"
               " ON CONFLICT(key, name) DO UPDATE SET type = excluded.type, data = excluded.data");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, name);
  s.Bind(3, static_cast<int64_t>(type));
  s.BindBlob(4, data, size);
  const int rc = s.Step();
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Result(rc);
}

LONG CRegistryHive::DeleteValue(KeyId key, const std::string& name) {
  CStatement s(*this, "DELETE FROM key_values WHERE key = ? AND name = ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, name);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return Result(rc);
  return sqlite3_changes(m_pDb) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG CRegistryHive::DeleteKey(KeyId key) {
  if (key == kRootKey) return ERROR_ACCESS_DENIED;
  CStatement s(*this, "DELETE FROM keys WHERE id = ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  const int rc = s.Step();
  if (rc != SQLITE_DONE) return Result(rc);
  return sqlite3_changes(m_pDb) == 1 ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

LONG CRegistryHive::SubKeyAt(KeyId key, DWORD index, std::string* name) {
  CStatement s(*this, "SELECT name FROM keys WHERE parent = ? ORDER BY name LIMIT 1 OFFSET ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, static_cast<int64_t>(index));
  const int rc = s.Step();
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  if (rc != SQLITE_ROW) return Result(rc);
  *name = s.Text(0);
  return ERROR_SUCCESS;
}

LONG CRegistryHive::ValueAt(KeyId key, DWORD index, RegistryValue* value) {
  CStatement s(*this, "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name LIMIT 1 OFFSET ?");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, static_cast<int64_t>(index));
  const int rc = s.StepValue(value);
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  return rc == SQLITE_ROW ? ERROR_SUCCESS : Result(rc);
}

LONG CRegistryHive::ValueAfter(KeyId key, const std::string& after, RegistryValue* value) {
  CStatement s(*this, "SELECT name, type, data FROM key_values WHERE key = ? AND name > ? ORDER BY name LIMIT 1");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  s.Bind(2, after);
  const int rc = s.StepValue(value);
  if (rc == SQLITE_DONE) return ERROR_NO_MORE_ITEMS;
  return rc == SQLITE_ROW ? ERROR_SUCCESS : Result(rc);
}

LONG CRegistryHive::SubKeys(KeyId key, std::vector<SubKey>* keys) {
  keys->clear();
  CStatement s(*this, "SELECT id, name FROM keys WHERE parent = ? ORDER BY name");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  int rc;
  while ((rc = s.Step()) == SQLITE_ROW) keys->push_back({s.Int(0), s.Text(1)});
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Result(rc);
}

LONG CRegistryHive::Values(KeyId key, std::vector<RegistryValue>* values) {
  values->clear();
  CStatement s(*this, "SELECT name, type, data FROM key_values WHERE key = ? ORDER BY name");
  if (s.Prepared() != SQLITE_OK) return Result(s.Prepared());
  s.Bind(1, key);
  int rc;
  RegistryValue value;
  while ((rc = s.StepValue(&value)) == SQLITE_ROW) values->push_back(std::move(value));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : Result(rc);
}
