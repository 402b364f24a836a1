/*
 * Implements the registry functions on top of hive files, one for the user, one for the user's
 * classes and one for the machine. A handle stands for a root, a key path and the access asked
 * for, so calls turn it into a KeyHandle with LookUp and find the key again in the hive. Reads go
 * through ReadKey or a merge over ReadHives, writes through InWriteTransaction on the one hive
 * that WriteHive names. Handles are shared by the process under a lock, while the open batch, the
 * enumeration cursor and the last hive failure belong to the calling thread. A batch must be ended
 * on the thread that began it.
 */
#include "platform/win32/Registry.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/win32/RegistryHive.h"

#ifndef TMV_MACHINE_REGISTRY_DIR
// Can be set by the build; HivePlaces uses it only when TMV_REGISTRY_DIR is unset or empty.
#define TMV_MACHINE_REGISTRY_DIR "/var/lib/tmvplatform/registry"
#endif

namespace {

// The values index HandleTable::overrides, so another root needs a larger array there as well as
// cases in ReadHives, WriteHive and Predefined.
enum class Root { ClassesRoot, CurrentUser, LocalMachine };

// Where the hive files are: decided once, on first use.
struct Places {
  std::string user;
  std::string userClasses;
  std::string machine;
};

// Tries XDG_CONFIG_HOME, then HOME, then the password database, accepting absolute paths only.
// With just HOME=/home/u it returns /home/u/.config; with none of them usable it returns an empty
// string.
std::string UserConfigFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return xdg;  // a relative value is ignored
  const char* home = std::getenv("HOME");
  std::string homeDir = home && home[0] == '/' ? home : "";
  if (homeDir.empty()) {
    if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') homeDir = pw->pw_dir;
  }
  return homeDir.empty() ? std::string() : homeDir + "/.config";
}

const Places& HivePlaces() {
  // Initialized once, even with several threads calling, so later changes to the environment have
  // no effect and references into it stay valid.
  static const Places places = [] {
    Places p;
    const char* dir = std::getenv("TMV_REGISTRY_DIR");
    // Moves the three hives together, the machine's included, and skips the search for a home
    // folder.
    if (dir && dir[0]) {
      const std::string d = dir;
      p.user = d + "/user.hive";
      p.userClasses = d + "/user-classes.hive";
      p.machine = d + "/machine.hive";
      return p;
    }
    const std::string config = UserConfigFolder();
    // Without a home there is no user hive: reads find nothing, writes are refused.
    if (!config.empty()) {
      p.user = config + "/tmvplatform/registry/user.hive";
      p.userClasses = config + "/tmvplatform/registry/user-classes.hive";
    }
    p.machine = std::string(TMV_MACHINE_REGISTRY_DIR) + "/machine.hive";
    return p;
  }();
  return places;
}

// A place a read looks in: a hive file and the key path in it that stands for the root.
struct HiveView {
  std::string path;
  std::vector<std::string> prefix;
};

// The places a read looks in, in order: the user's classes shadow the machine-wide ones,
// which are HKEY_LOCAL_MACHINE\SOFTWARE\Classes.
std::vector<HiveView> ReadHives(Root root) {
  const Places& p = HivePlaces();
  switch (root) {
    case Root::ClassesRoot: return {{p.userClasses, {}}, {p.machine, {"SOFTWARE", "Classes"}}};
    case Root::CurrentUser: return {{p.user, {}}};
    case Root::LocalMachine: return {{p.machine, {}}};
  }
  return {};
}

// Example: prefix {SOFTWARE, Classes} and path {.txt} give SOFTWARE\Classes\.txt, the place of a
// class in the machine hive.
std::vector<std::string> Joined(const std::vector<std::string>& prefix, const std::vector<std::string>& path) {
  std::vector<std::string> all = prefix;
  all.insert(all.end(), path.begin(), path.end());
  return all;
}

// Writes under HKEY_CLASSES_ROOT go to the user's hive alone. The path is empty when the user has
// no home, which HiveWritable refuses.
const std::string& WriteHive(Root root) {
  const Places& p = HivePlaces();
  return root == Root::ClassesRoot ? p.userClasses : root == Root::CurrentUser ? p.user : p.machine;
}

// Holds names rather than a position in a hive, so the key may vanish while the handle is open;
// later calls then report ERROR_KEY_DELETED or, for classes, make it anew on a write.
struct KeyHandle {
  Root root;
  std::vector<std::string> path;
  REGSAM access;
};

// Open keys. Handle values are never reused, so a closed handle stays invalid.
struct HandleTable {
  std::mutex lock;
  std::unordered_map<uintptr_t, KeyHandle> keys;
  // Grows by 8 for each handle: 0x1000, 0x1008, 0x1010 and so on.
  uintptr_t next = 0x1000;
  // Predefined roots mapped elsewhere by RegOverridePredefKey, indexed by Root.
  std::optional<KeyHandle> overrides[3];
};

HandleTable& Handles() {
  static HandleTable* table = new HandleTable;  // lives to the end: handles may close late
  return *table;
}

bool Predefined(HKEY key, Root* root) {
  if (key == HKEY_CLASSES_ROOT)
    *root = Root::ClassesRoot;
  else if (key == HKEY_CURRENT_USER)
    *root = Root::CurrentUser;
  else if (key == HKEY_LOCAL_MACHINE)
    *root = Root::LocalMachine;
  else
    return false;
  return true;
}

// Copies the entry out under the lock, so the caller works on its own copy even if another thread
// closes the handle meanwhile. An override is followed one step: its target was resolved when it
// was set and is not mapped again.
bool LookUp(HKEY key, KeyHandle* out) {
  HandleTable& table = Handles();
  Root root;
  if (Predefined(key, &root)) {
    std::lock_guard<std::mutex> guard(table.lock);
    const std::optional<KeyHandle>& mapped = table.overrides[static_cast<int>(root)];
    *out = mapped ? KeyHandle{mapped->root, mapped->path, KEY_ALL_ACCESS} : KeyHandle{root, {}, KEY_ALL_ACCESS};
    return true;
  }
  std::lock_guard<std::mutex> guard(table.lock);
  const auto it = table.keys.find(reinterpret_cast<uintptr_t>(key));
  if (it == table.keys.end()) return false;
  *out = it->second;
  return true;
}

HKEY AddHandle(KeyHandle key) {
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  const uintptr_t value = table.next;
  table.next += 8;
  table.keys.emplace(value, std::move(key));
  return reinterpret_cast<HKEY>(value);
}

// In bytes, without the terminating zero. RegPruneEmptyKeys sizes its name buffer from it.
constexpr size_t kMaxKeyNameLength = 255;

// Appends the names in subKey to path, so a caller can start from the parent's path.
// "Software\App" adds two names; null or empty text adds none and means the parent itself. A
// leading, trailing or doubled backslash makes an empty name and is refused, with the names before
// it already appended.
LONG ParsePath(const char* subKey, std::vector<std::string>* path) {
  if (!subKey || !*subKey) return ERROR_SUCCESS;
  const std::string text = subKey;
  size_t start = 0;
  while (true) {
    const size_t end = text.find('\\', start);
    const std::string name = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (name.empty() || name.size() > kMaxKeyNameLength) return ERROR_INVALID_PARAMETER;
    path->push_back(name);
    if (end == std::string::npos) return ERROR_SUCCESS;
    start = end + 1;
  }
}

// This thread's batch, if one is open: a write batch holds the write lock, a read batch a
// snapshot. writes counts the batch's own changes (they end a running enumeration).
struct Batch {
  // At most one batch is open per thread; a null hive means none, and both begin functions refuse
  // to start another.
  std::string hivePath;
  std::unique_ptr<CRegistryHive> hive;
  bool write = false;
  uint64_t writes = 0;
};
thread_local Batch t_batch;
// Guarded clears these two at the start of a call, and RegLastFailedHiveFile and
// RegLastHiveFailure read them without clearing.
thread_local std::string t_failedHive;
thread_local LONG t_failedResult = ERROR_SUCCESS;

// Where this thread's enumeration of values stands: the handle, the last index handed out
// and its name, in which batch and after how many of its writes.
struct ValueCursor {
  uintptr_t handle = 0;
  DWORD index = 0;
  std::string name;
  // Compared with the hive in use and not followed, so it may outlive the hive it pointed to.
  const CRegistryHive* hive = nullptr;
  uint64_t writes = 0;
};
thread_local ValueCursor t_cursor;

// Tells trouble with the hive file as a whole from ordinary answers about a key or value, such as
// ERROR_FILE_NOT_FOUND. Only the former are noted for RegLastHiveFailure and stop a search through
// the hives.
bool IsHiveFailure(LONG result) {
  return result == ERROR_ACCESS_DENIED || result == ERROR_REGISTRY_CORRUPT || result == ERROR_REGISTRY_IO_FAILED ||
         result == ERROR_REGISTRY_HIVE_LOCKED || result == ERROR_CANCELLED;
}

// Passes the result through unchanged, so it can wrap a return. Noting the same failure twice, as
// WriteKey may do after InWriteTransaction, does no harm.
LONG NoteFailure(LONG result, const std::string& hivePath) {
  if (IsHiveFailure(result)) {
    t_failedHive = hivePath;
    t_failedResult = result;
  }
  return result;
}

// Whether a write to the hive file could be allowed: a missing hive may still be made; an
// existing one must be a regular file its owner may write (root included).
bool HiveWritable(const std::string& path) {
  if (path.empty()) return false;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT;
  // access grants root nearly everything, so the owner's write bit is tested separately to keep a
  // read-only hive read-only for root too.
  return S_ISREG(st.st_mode) && (st.st_mode & S_IWUSR) != 0 && ::access(path.c_str(), W_OK) == 0;
}

// Opens a hive for a read, or uses this thread's batch when it is on that hive.
LONG OpenRead(const std::string& path, CRegistryHive** hive, std::unique_ptr<CRegistryHive>* owned) {
  // owned stays empty in this case, which tells the caller that the hive is borrowed from the
  // batch and already in a transaction.
  if (t_batch.hive && t_batch.hivePath == path) {
    *hive = t_batch.hive.get();
    return ERROR_SUCCESS;
  }
  if (path.empty()) return ERROR_FILE_NOT_FOUND;
  const LONG result = CRegistryHive::OpenForReading(path, owned);
  *hive = owned->get();
  return result;
}

// Key means that op ran and its answer is in *result, even when that answer is an ordinary error.
// Missing leaves *result as it was.
enum class Found { Key, Missing, Failed };

// Runs op on the key in the first hive that has it. A failing hive stops the search: its
// result, naming the file, is the answer.
template <typename Op>
Found ReadKey(const KeyHandle& key, LONG* result, Op op) {
  for (const HiveView& view : ReadHives(key.root)) {
    const std::string& path = view.path;
    CRegistryHive* hive = nullptr;
    std::unique_ptr<CRegistryHive> owned;
    LONG rc = OpenRead(path, &hive, &owned);
    // A hive that does not exist yet counts as one without the key.
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) {
      *result = NoteFailure(rc, path);
      return Found::Failed;
    }
    CRegistryHive::KeyId id = 0;
    rc = hive->FindKey(CRegistryHive::kRootKey, Joined(view.prefix, key.path), &id);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    // The search ends at the first hive with the key. A value missing from the user's copy of a
    // class is therefore not looked for in the machine's copy.
    if (rc == ERROR_SUCCESS) rc = op(*hive, id);
    *result = NoteFailure(rc, path);
    return rc == ERROR_SUCCESS || !IsHiveFailure(rc) ? Found::Key : Found::Failed;
  }
  return Found::Missing;
}

// Runs op(hive) in a write transaction on the hive at path: this thread's batch when it holds
// that hive, else a transaction of its own, committed when op succeeds and rolled back
// otherwise. An unwritable hive, or one that cannot be opened, fails before op (and is noted);
// with mustExist a hive file not made yet gives ERROR_FILE_NOT_FOUND instead of being made.
// Returns op's result, or the commit's.
template <typename Op>
LONG InWriteTransaction(const std::string& path, bool mustExist, Op op) {
  // Checked inside a batch as well, so a file made read-only meanwhile refuses further writes.
  if (!HiveWritable(path)) return NoteFailure(ERROR_ACCESS_DENIED, path);
  // A read batch on the hive is no place for a write: it goes to the hive by itself.
  const bool inBatch = t_batch.hive && t_batch.write && t_batch.hivePath == path;
  if (inBatch) {
    // Counted before op runs and whether or not it succeeds, so an enumeration cursor taken
    // earlier is not trusted after an attempted write. A failing op is not rolled back here; the
    // batch stays open and its owner decides.
    ++t_batch.writes;
    return op(*t_batch.hive);
  }
  if (mustExist) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return ERROR_FILE_NOT_FOUND;
  }
  std::unique_ptr<CRegistryHive> hive;
  LONG rc = CRegistryHive::OpenForWriting(path, &hive);
  if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
  rc = hive->Begin();
  if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
  rc = op(*hive);
  if (rc == ERROR_SUCCESS) return hive->Commit();
  hive->Rollback();
  return rc;
}

// Runs op on the key in the hive that takes the root's writes, as one transaction (or as
// part of this thread's batch on that hive). Under HKEY_CLASSES_ROOT a key known only to
// the machine-wide classes is made in the user's.
template <typename Op>
LONG WriteKey(const KeyHandle& key, Op op) {
  const std::string& path = WriteHive(key.root);
  const LONG rc = InWriteTransaction(path, false, [&](CRegistryHive& hive) -> LONG {
    CRegistryHive::KeyId id = 0;
    LONG found;
    // For classes the handle may have been opened on the machine's copy, so the path is created in
    // the user's hive first. Outside a batch it is rolled back again when op fails.
    if (key.root == Root::ClassesRoot) {
      bool created = false;
      found = hive.CreateKeys(CRegistryHive::kRootKey, key.path, &id, &created);
    } else {
      found = hive.FindKey(CRegistryHive::kRootKey, key.path, &id);
      // The handle was valid once, so a missing key means it was deleted since. It is not made
      // again.
      if (found == ERROR_FILE_NOT_FOUND) found = ERROR_KEY_DELETED;
    }
    return found == ERROR_SUCCESS ? op(hive, id) : found;
  });
  // Covers failures from op and from the commit, which InWriteTransaction returns without noting.
  return NoteFailure(rc, path);
}

// *size counts the zero on the way in but not on the way out: "Run" needs at least 4 and sets 3. A
// buffer that is too small stays untouched, and the length still comes back without the zero, so a
// retry needs one more.
void CopyName(const std::string& name, LPSTR buffer, LPDWORD size, LONG* result) {
  if (name.size() + 1 > *size) {
    *size = static_cast<DWORD>(name.size());
    *result = ERROR_MORE_DATA;
    return;
  }
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  *size = static_cast<DWORD>(name.size());
  *result = ERROR_SUCCESS;
}

// Hands out a value's type, size and data as the query functions do.
LONG CopyValue(const RegistryValue& value, LPDWORD type, LPBYTE data, LPDWORD size) {
  // Set even when the data turns out not to fit.
  if (type) *type = value.type;
  if (!size) return ERROR_SUCCESS;
  const DWORD needed = static_cast<DWORD>(value.data.size());
  // A null data pointer asks for the size alone and succeeds.
  if (data && *size < needed) {
    *size = needed;
    return ERROR_MORE_DATA;
  }
  // An empty value is skipped because its data pointer may be null.
  if (data && needed) std::memcpy(data, value.data.data(), needed);
  *size = needed;
  return ERROR_SUCCESS;
}

// Asking for one of these rights makes RegCreateKeyExA and RegOpenKeyExA check the hive up front,
// so an unwritable one fails at opening rather than at the first write. KEY_ALL_ACCESS includes
// them.
constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK;

// Wraps the exported functions: forgets the previous hive failure and turns a failed allocation
// into an error code, so that it does not reach the caller as an exception.
template <typename F>
LONG Guarded(F f) {
  t_failedHive.clear();
  t_failedResult = ERROR_SUCCESS;
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
}

// The subkey names of a key in every hive that has it (classes merge the user's and the
// machine's), without regard to case, in order.
LONG MergedSubKeys(const KeyHandle& key, std::vector<std::string>* names, bool* any) {
  *any = false;
  // A failing hive fails the whole merge, so a caller does not mistake a partial list for a full
  // one. any tells a key without subkeys from a key that no hive has.
  for (const HiveView& view : ReadHives(key.root)) {
    const std::string& path = view.path;
    CRegistryHive* hive = nullptr;
    std::unique_ptr<CRegistryHive> owned;
    LONG rc = OpenRead(path, &hive, &owned);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
    CRegistryHive::KeyId id = 0;
    rc = hive->FindKey(CRegistryHive::kRootKey, Joined(view.prefix, key.path), &id);
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
    *any = true;
    for (DWORD i = 0;; ++i) {
      std::string name;
      rc = hive->SubKeyAt(id, i, &name);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
      // The first spelling wins: with .txt in the user's classes and .TXT in the machine's, the
      // list holds .txt once.
      const bool known = std::any_of(names->begin(), names->end(),
                                     [&](const std::string& n) { return ::strcasecmp(n.c_str(), name.c_str()) == 0; });
      if (!known) names->push_back(std::move(name));
    }
  }
  // RegEnumKeyExA rebuilds this list on each call, so a fixed order is what makes an index mean
  // the same name from one call to the next.
  std::sort(names->begin(), names->end(),
            [](const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; });
  return ERROR_SUCCESS;
}

}  // namespace

// Looks for the key first and writes only when no hive has it. The path may be several new names
// deep, and they are made together in one transaction. A class known only to the machine's hive
// counts as existing and is not copied to the user's here.
LONG RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD reserved, LPSTR, DWORD options, REGSAM samDesired,
                     const SECURITY_ATTRIBUTES*, PHKEY result, LPDWORD disposition) {
  return Guarded([&]() -> LONG {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyHandle parent;
    if (!LookUp(hKey, &parent)) return ERROR_INVALID_HANDLE;
    if (reserved != 0 || options != REG_OPTION_NON_VOLATILE) return ERROR_INVALID_PARAMETER;
    KeyHandle key{parent.root, parent.path, samDesired};
    const LONG parsed = ParsePath(subKey, &key.path);
    if (parsed != ERROR_SUCCESS) return parsed;

    LONG rc = ERROR_SUCCESS;
    // The empty op turns the read into a test for existence.
    const Found found = ReadKey(key, &rc, [](CRegistryHive&, CRegistryHive::KeyId) { return ERROR_SUCCESS; });
    if (found == Found::Failed) return rc;
    DWORD outcome = REG_OPENED_EXISTING_KEY;
    // A root counts as existing even when its hive file does not; opening it creates no file.
    if (found == Found::Key || key.path.empty()) {
      if ((samDesired & kWriteRights) && !HiveWritable(WriteHive(key.root)))
        return NoteFailure(ERROR_ACCESS_DENIED, WriteHive(key.root));
    } else {
      // The parent's rights matter only when something must be made; opening an existing key does
      // not need this one.
      if (!(parent.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
      bool created = false;
      const std::string& path = WriteHive(key.root);
      rc = InWriteTransaction(path, false, [&](CRegistryHive& hive) {
        CRegistryHive::KeyId id = 0;
        return hive.CreateKeys(CRegistryHive::kRootKey, key.path, &id, &created);
      });
      if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
      // Another writer may have made it between the look and the transaction.
      outcome = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    *result = AddHandle(std::move(key));
    if (disposition) *disposition = outcome;
    return ERROR_SUCCESS;
  });
}

// Like the create function without the creating. A root opens without a look at its hive, so a
// handle can be had before the file exists.
LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result) {
  return Guarded([&]() -> LONG {
    if (!result) return ERROR_INVALID_PARAMETER;
    *result = nullptr;
    KeyHandle parent;
    if (!LookUp(hKey, &parent)) return ERROR_INVALID_HANDLE;
    if (options != 0) return ERROR_INVALID_PARAMETER;
    KeyHandle key{parent.root, parent.path, samDesired};
    const LONG parsed = ParsePath(subKey, &key.path);
    if (parsed != ERROR_SUCCESS) return parsed;
    if (!key.path.empty()) {
      LONG rc = ERROR_SUCCESS;
      const Found found = ReadKey(key, &rc, [](CRegistryHive&, CRegistryHive::KeyId) { return ERROR_SUCCESS; });
      if (found == Found::Failed) return rc;
      if (found == Found::Missing) return ERROR_FILE_NOT_FOUND;
    }
    if ((samDesired & kWriteRights) && !HiveWritable(WriteHive(key.root)))
      return NoteFailure(ERROR_ACCESS_DENIED, WriteHive(key.root));
    *result = AddHandle(std::move(key));
    return ERROR_SUCCESS;
  });
}

LONG RegCloseKey(HKEY hKey) {
  Root root;
  if (Predefined(hKey, &root)) return ERROR_SUCCESS;
  HandleTable& table = Handles();
  std::lock_guard<std::mutex> guard(table.lock);
  // Closing a handle twice gives ERROR_INVALID_HANDLE the second time, since its number is not
  // given out again.
  return table.keys.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    // Data without a size is refused, because nothing would bound the copy.
    if (reserved || (data && !size)) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = valueName ? valueName : "";
    LONG rc = ERROR_SUCCESS;
    const Found found = ReadKey(key, &rc, [&](CRegistryHive& hive, CRegistryHive::KeyId id) {
      RegistryValue value;
      const LONG got = hive.GetValue(id, name, &value);
      return got == ERROR_SUCCESS ? CopyValue(value, type, data, size) : got;
    });
    // A root without a hive file simply has no values; for another key, absence means it was
    // deleted after the handle was opened.
    if (found == Found::Missing) return key.path.empty() ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
    return rc;
  });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data, DWORD size) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    // Null data is allowed for a value of size 0.
    if (reserved != 0 || (!data && size)) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = valueName ? valueName : "";
    return WriteKey(key, [&](CRegistryHive& hive, CRegistryHive::KeyId id) {
      return hive.SetValue(id, name, type, data, size);
    });
  });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPSTR keyClass,
                   LPDWORD classSize, void*) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (!name || !nameSize || reserved) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_ENUMERATE_SUB_KEYS)) return ERROR_ACCESS_DENIED;
    std::vector<std::string> names;
    bool any = false;
    // The full list is read on every call, so walking n subkeys costs n readings, and a key added
    // or deleted between calls shifts the later indexes. RegWalkKeyTree lists each key once
    // instead.
    const LONG rc = MergedSubKeys(key, &names, &any);
    if (rc != ERROR_SUCCESS) return rc;
    if (!any && !key.path.empty()) return ERROR_KEY_DELETED;
    if (index >= names.size()) return ERROR_NO_MORE_ITEMS;
    LONG result;
    CopyName(names[index], name, nameSize, &result);
    // No class is reported: the text is cleared when there is room for the zero, and its length is
    // 0.
    if (result == ERROR_SUCCESS && classSize) {
      if (keyClass && *classSize) keyClass[0] = '\0';
      *classSize = 0;
    }
    return result;
  });
}

LONG RegEnumValueA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type, LPBYTE data,
                   LPDWORD dataSize) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (!name || !nameSize || reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    LONG rc = ERROR_SUCCESS;
    const Found found = ReadKey(key, &rc, [&](CRegistryHive& hive, CRegistryHive::KeyId id) -> LONG {
      RegistryValue value;
      // Inside a batch nothing changes but what the batch writes: the next value of an
      // enumeration is the one after the last one's name.
      const bool inBatch = t_batch.hive.get() == &hive;
      const ValueCursor& c = t_cursor;
      // The shortcut holds only for the same handle, in the same batch, with no write since. An
      // empty cursor has a null hive and so does not match.
      const bool onCursor =
          inBatch && c.hive == &hive && c.writes == t_batch.writes && c.handle == reinterpret_cast<uintptr_t>(hKey);
      LONG got;
      // Index c.index comes again when the caller's buffer was too small; c.index + 1 is the
      // normal next step. After index 4 returned "Font", index 5 asks for the value after "Font"
      // instead of counting from the start.
      if (onCursor && index == c.index)
        got = hive.GetValue(id, c.name, &value);
      else if (onCursor && index == c.index + 1)
        got = hive.ValueAfter(id, c.name, &value);
      else
        got = hive.ValueAt(id, index, &value);
      if (got == ERROR_NO_MORE_ITEMS || got == ERROR_FILE_NOT_FOUND) {
        t_cursor = ValueCursor{};
        return ERROR_NO_MORE_ITEMS;
      }
      if (got != ERROR_SUCCESS) return got;
      // Recorded before the copying, so a retry after ERROR_MORE_DATA still finds the cursor in
      // place.
      if (inBatch) t_cursor = ValueCursor{reinterpret_cast<uintptr_t>(hKey), index, value.name, &hive, t_batch.writes};
      // On success *nameSize becomes the bare length. If the data then does not fit, the caller
      // must restore the name size before trying again.
      CopyName(value.name, name, nameSize, &got);
      return got == ERROR_SUCCESS ? CopyValue(value, type, data, dataSize) : got;
    });
    if (found == Found::Missing) return key.path.empty() ? ERROR_NO_MORE_ITEMS : ERROR_KEY_DELETED;
    return rc;
  });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR subKey) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    const LONG parsed = ParsePath(subKey, &key.path);
    if (parsed != ERROR_SUCCESS) return parsed;
    // An empty subKey means the handle's own key, which may be deleted; a root may not.
    if (key.path.empty()) return ERROR_ACCESS_DENIED;
    const std::string& path = WriteHive(key.root);
    // Deleting never makes a hive.
    const LONG rc = InWriteTransaction(path, true, [&](CRegistryHive& hive) -> LONG {
      CRegistryHive::KeyId id = 0;
      // Looks only in the hive that takes writes, so a class present only in the machine's hive
      // gives ERROR_FILE_NOT_FOUND.
      LONG found = hive.FindKey(CRegistryHive::kRootKey, key.path, &id);
      if (found != ERROR_SUCCESS) return found;
      std::string first;
      // One subkey is enough to refuse with ERROR_ACCESS_DENIED; values do not stop the deletion.
      found = hive.SubKeyAt(id, 0, &first);
      return found == ERROR_NO_MORE_ITEMS ? hive.DeleteKey(id) : found == ERROR_SUCCESS ? ERROR_ACCESS_DENIED : found;
    });
    // ERROR_ACCESS_DENIED may just mean that the key has subkeys, so it is not noted here. An
    // unwritable hive was already noted by InWriteTransaction.
    return IsHiveFailure(rc) && rc != ERROR_ACCESS_DENIED ? NoteFailure(rc, path) : rc;
  });
}

// Deletes empty keys from the deepest name up and stops at the first one with content. For "A\B\C"
// it tries A\B\C, then A\B, then A. Outside a write batch each deletion is a transaction of its
// own, so an error partway leaves the deeper ones deleted.
LONG RegPruneEmptyKeys(HKEY hKey, LPCSTR subKey) {
  std::vector<std::string> parts;
  try {
    const LONG parsed = ParsePath(subKey, &parts);
    if (parsed != ERROR_SUCCESS) return parsed;
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  for (size_t n = parts.size(); n > 0; --n) {
    std::string path;
    for (size_t i = 0; i < n; ++i) path += (i ? "\\" : "") + parts[i];
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(hKey, path.c_str(), 0, KEY_READ, &key);
    // A level that is already gone does not stop the climb to its parent.
    if (rc == ERROR_FILE_NOT_FOUND) continue;
    if (rc != ERROR_SUCCESS) return rc;
    char name[kMaxKeyNameLength + 1];
    DWORD size = sizeof name;
    const LONG subkey = RegEnumKeyExA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    // The call before replaced size with the name's length or with the length needed.
    size = sizeof name;
    const LONG value = RegEnumValueA(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr);
    RegCloseKey(key);
    // ERROR_MORE_DATA still proves that there is an entry.
    const bool hasSubkey = subkey == ERROR_SUCCESS || subkey == ERROR_MORE_DATA;
    const bool hasValue = value == ERROR_SUCCESS || value == ERROR_MORE_DATA;
    // A key that stays keeps its parents from being empty, so there is nothing more to do.
    if (hasSubkey || hasValue) return ERROR_SUCCESS;
    if (subkey != ERROR_NO_MORE_ITEMS) return subkey;
    if (value != ERROR_NO_MORE_ITEMS) return value;
    rc = RegDeleteKeyA(hKey, path.c_str());
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

// Redirects a predefined root to another key for the whole process; a null hNewHKey removes the
// redirection. Handles that are already open keep the path they were opened with.
LONG RegOverridePredefKey(HKEY hKey, HKEY hNewHKey) {
  return Guarded([&]() -> LONG {
    Root root;
    if (!Predefined(hKey, &root)) return ERROR_INVALID_HANDLE;
    std::optional<KeyHandle> mapped;
    if (hNewHKey) {
      KeyHandle target;
      // Must come before the lock is taken: LookUp locks the same mutex, which is not recursive.
      // The target is copied, so hNewHKey may be closed afterwards.
      if (!LookUp(hNewHKey, &target)) return ERROR_INVALID_HANDLE;
      mapped = std::move(target);
    }
    HandleTable& table = Handles();
    std::lock_guard<std::mutex> guard(table.lock);
    table.overrides[static_cast<int>(root)] = std::move(mapped);
    return ERROR_SUCCESS;
  });
}

LONG RegBeginWriteBatch(HKEY hKey) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (t_batch.hive) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    // The batch covers the whole hive file, not just hKey: writes to other keys of the same hive
    // join it, and writes to another hive commit by themselves.
    const std::string& path = WriteHive(key.root);
    if (!HiveWritable(path)) return NoteFailure(ERROR_ACCESS_DENIED, path);
    std::unique_ptr<CRegistryHive> hive;
    LONG rc = CRegistryHive::OpenForWriting(path, &hive);
    if (rc == ERROR_SUCCESS) rc = hive->Begin();
    if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
    // A new hive object could have the address of an earlier one, so a cursor left over might
    // match by accident.
    t_cursor = ValueCursor{};
    t_batch = Batch{path, std::move(hive), true, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegCommitWriteBatch() {
  return Guarded([&]() -> LONG {
    if (!t_batch.hive || !t_batch.write) return ERROR_INVALID_PARAMETER;
    const LONG rc = t_batch.hive->Commit();
    // Must come before the batch is reset, which clears hivePath. The batch ends even when the
    // commit failed.
    NoteFailure(rc, t_batch.hivePath);
    t_batch = Batch{};
    t_cursor = ValueCursor{};
    return rc;
  });
}

// Ends this thread's batch of the kind given, keeping the last failure noted.
LONG EndBatch(bool write) {
  // A batch of the other kind is left open, so the rollback function cannot end a read batch by
  // mistake.
  if (!t_batch.hive || t_batch.write != write) return ERROR_INVALID_PARAMETER;
  t_batch.hive->Rollback();
  t_batch = Batch{};
  t_cursor = ValueCursor{};
  return ERROR_SUCCESS;
}

LONG RegRollbackWriteBatch() { return EndBatch(true); }

LONG RegBeginReadBatch(HKEY hKey) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (t_batch.hive) return ERROR_INVALID_PARAMETER;
    if (!(key.access & KEY_QUERY_VALUE)) return ERROR_ACCESS_DENIED;
    // Copied, because the list is a temporary. Only the first hive gets the snapshot: for
    // HKEY_CLASSES_ROOT that is the user's, and reads of the machine's classes still open that
    // file each time.
    const std::string path = ReadHives(key.root).front().path;
    if (path.empty()) return ERROR_FILE_NOT_FOUND;
    std::unique_ptr<CRegistryHive> hive;
    LONG rc = CRegistryHive::OpenForReading(path, &hive);
    // No batch is open after this answer, so RegEndReadBatch would return ERROR_INVALID_PARAMETER.
    if (rc == ERROR_FILE_NOT_FOUND) return rc;
    if (rc == ERROR_SUCCESS) rc = hive->BeginRead();
    if (rc != ERROR_SUCCESS) return NoteFailure(rc, path);
    t_cursor = ValueCursor{};
    t_batch = Batch{path, std::move(hive), false, 0};
    return ERROR_SUCCESS;
  });
}

LONG RegEndReadBatch() { return EndBatch(false); }

LONG RegDeleteValueA(HKEY hKey, LPCSTR valueName) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (!(key.access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
    const std::string name = valueName ? valueName : "";
    return WriteKey(key, [&](CRegistryHive& hive, CRegistryHive::KeyId id) { return hive.DeleteValue(id, name); });
  });
}

void RegSetWaitCancel(int (*cancelled)()) { CRegistryHive::SetWaitCancel(cancelled); }

// Returns the path's length without the zero and copies only when the zero fits too: a path of 20
// characters needs a size of 21. Call with a null path to learn the length; 0 means no failure is
// noted.
DWORD RegLastFailedHiveFile(LPSTR path, DWORD size) {
  const DWORD length = static_cast<DWORD>(t_failedHive.size());
  if (path && size > length) std::memcpy(path, t_failedHive.c_str(), length + 1);
  return length;
}

LONG RegLastHiveFailure() { return t_failedHive.empty() ? ERROR_SUCCESS : t_failedResult; }

namespace {

// One key of a merged walk: its name as stored in the first hive that has it, and where it
// is in each hive that has it, in the order reads look.
struct WalkSource {
  // Borrowed from the thread's batch or from the list of opened hives in RegWalkKeyTree, which
  // must outlive the walk.
  CRegistryHive* hive;
  CRegistryHive::KeyId id;
};
struct WalkKey {
  std::string name;
  std::vector<WalkSource> sources;
};

// The subkeys of a key in every hive that has it, merged by name without regard to case.
LONG WalkChildren(const WalkKey& key, std::vector<WalkKey>* children) {
  // On failure children may be partly filled; RegWalkKeyTree then does not descend into them.
  children->clear();
  std::vector<CRegistryHive::SubKey> listed;
  for (const WalkSource& source : key.sources) {
    const LONG rc = source.hive->SubKeys(source.id, &listed);
    if (rc != ERROR_SUCCESS) return rc;
    // With one hive there is nothing to merge, so the names are moved over in the order the hive
    // lists them, without the search and the sort below.
    if (key.sources.size() == 1) {
      children->reserve(listed.size());
      for (CRegistryHive::SubKey& k : listed) children->push_back(WalkKey{std::move(k.name), {{source.hive, k.id}}});
      return ERROR_SUCCESS;
    }
    for (CRegistryHive::SubKey& k : listed) {
      const auto same = std::find_if(children->begin(), children->end(), [&](const WalkKey& c) {
        return ::strcasecmp(c.name.c_str(), k.name.c_str()) == 0;
      });
      if (same != children->end())
        same->sources.push_back({source.hive, k.id});
      else
        children->push_back(WalkKey{std::move(k.name), {{source.hive, k.id}}});
    }
  }
  std::stable_sort(children->begin(), children->end(),
                   [](const WalkKey& a, const WalkKey& b) { return ::strcasecmp(a.name.c_str(), b.name.c_str()) < 0; });
  return ERROR_SUCCESS;
}

}  // namespace

// Visits the key and then its descendants, parents before children, merging hives as reads do. A
// key that cannot be read is passed to visit with its error and the walk goes on; visit ends it by
// returning 0.
LONG RegWalkKeyTree(HKEY hKey, LPCSTR subKey, REG_WALK_VISIT visit, void* context) {
  return Guarded([&]() -> LONG {
    KeyHandle key;
    if (!LookUp(hKey, &key)) return ERROR_INVALID_HANDLE;
    if (!visit) return ERROR_INVALID_PARAMETER;
    constexpr REGSAM kWalkRights = KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS;
    if ((key.access & kWalkRights) != kWalkRights) return ERROR_ACCESS_DENIED;
    const LONG parsed = ParsePath(subKey, &key.path);
    if (parsed != ERROR_SUCCESS) return parsed;

    // Every hive that has the key, each in a read transaction of its own.
    std::vector<std::unique_ptr<CRegistryHive>> owned;
    WalkKey start;
    std::vector<std::string> stored;
    for (const HiveView& view : ReadHives(key.root)) {
      CRegistryHive* hive = nullptr;
      std::unique_ptr<CRegistryHive> opened;
      LONG rc = OpenRead(view.path, &hive, &opened);
      if (rc == ERROR_FILE_NOT_FOUND) continue;
      // A hive borrowed from the batch already has its transaction; one opened here needs its own,
      // so that the tree does not change during the walk.
      if (rc == ERROR_SUCCESS && opened) rc = opened->BeginRead();
      if (rc != ERROR_SUCCESS) return NoteFailure(rc, view.path);
      CRegistryHive::KeyId id = 0;
      std::vector<std::string> names;
      rc = hive->FindKey(CRegistryHive::kRootKey, Joined(view.prefix, key.path), &id, &names);
      if (rc == ERROR_FILE_NOT_FOUND) continue;
      if (rc != ERROR_SUCCESS) return NoteFailure(rc, view.path);
      // Takes the spelling stored in the first hive, less the prefix: for .txt found in the
      // machine hive, SOFTWARE and Classes are dropped.
      if (start.sources.empty())
        stored.assign(names.begin() + static_cast<std::ptrdiff_t>(view.prefix.size()), names.end());
      start.sources.push_back({hive, id});
      if (opened) owned.push_back(std::move(opened));
    }
    // A root with no hive file is still visited once, without values.
    if (start.sources.empty() && !key.path.empty()) return ERROR_FILE_NOT_FOUND;
    // The starting key is shown with its whole path; those below it with their own name alone.
    for (size_t i = 0; i < stored.size(); ++i) start.name += (i ? "\\" : "") + stored[i];

    // Depth first, without recursion: a chain of keys may be as deep as it is long.
    struct Level {
      std::vector<WalkKey> keys;
      size_t next = 0;
    };
    std::vector<Level> levels;
    levels.push_back(Level{});
    levels.back().keys.push_back(std::move(start));
    std::vector<RegistryValue> values;
    std::vector<REG_WALK_VALUE> shown;
    while (!levels.empty()) {
      // Adding a level may move the vector's elements, so this reference must not be used after
      // the push at the end of the loop.
      Level& level = levels.back();
      if (level.next == level.keys.size()) {
        levels.pop_back();
        continue;
      }
      const WalkKey& at = level.keys[level.next++];
      LONG rc = ERROR_SUCCESS;
      values.clear();
      // Values come from the first hive alone, since the user's copy of a key shadows the
      // machine's.
      if (!at.sources.empty()) rc = at.sources.front().hive->Values(at.sources.front().id, &values);
      std::vector<WalkKey> children;
      const LONG listed = at.sources.empty() ? ERROR_SUCCESS : WalkChildren(at, &children);
      // An error in reading the values goes before one in listing the subkeys. Either leaves the
      // value list empty, but a failure of the values alone does not keep the walk from going
      // down.
      if (rc == ERROR_SUCCESS) rc = listed;
      shown.clear();
      if (rc == ERROR_SUCCESS) {
        for (const RegistryValue& v : values)
          shown.push_back({v.name.c_str(), static_cast<DWORD>(v.name.size()), v.type, v.data.data(),
                           static_cast<DWORD>(v.data.size())});
      }
      // Depth 0 is the starting key. The names and data point into at and values, so they are good
      // only until visit returns.
      const REG_WALK_KEY visited{static_cast<DWORD>(levels.size() - 1), at.name.c_str(),
                                 static_cast<DWORD>(at.name.size()),    shown.data(),
                                 static_cast<DWORD>(shown.size()),      rc};
      // Not noted as a hive failure, although ERROR_CANCELLED from a hive would be.
      if (!visit(&visited, context)) return ERROR_CANCELLED;
      if (listed == ERROR_SUCCESS && !children.empty()) levels.push_back(Level{std::move(children), 0});
    }
    return ERROR_SUCCESS;
  });
}
