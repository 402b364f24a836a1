#pragma once
// The registry: keys addressed from a predefined root by a '\'-separated path, each holding
// named, typed values. Every hive is a file of its own (see RegistryHive.h); the functions
// and their results are the platform's. Each function may be called from any thread.
#include <cstdint>

#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WinError.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LPCSTR = const char*;
using LPSTR = char*;
using LPDWORD = DWORD*;
using LPBYTE = BYTE*;
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The predefined roots. They are always open; closing one succeeds and does nothing.
inline const HKEY HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(uintptr_t{0x80000000u});
inline const HKEY HKEY_CURRENT_USER = reinterpret_cast<HKEY>(uintptr_t{0x80000001u});
inline const HKEY HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(uintptr_t{0x80000002u});

// Access rights of an opened key.
constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
constexpr REGSAM KEY_SET_VALUE = 0x0002;
constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
constexpr REGSAM KEY_NOTIFY = 0x0010;
constexpr REGSAM KEY_CREATE_LINK = 0x0020;
constexpr REGSAM READ_CONTROL = 0x00020000;
constexpr REGSAM KEY_READ = READ_CONTROL | KEY_QUERY_VALUE | KEY_ENUMERATE_SUB_KEYS | KEY_NOTIFY;
constexpr REGSAM KEY_WRITE = READ_CONTROL | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;
constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
constexpr DWORD REG_NONE = 0;
constexpr DWORD REG_SZ = 1;
constexpr DWORD REG_EXPAND_SZ = 2;
constexpr DWORD REG_BINARY = 3;
constexpr DWORD REG_DWORD = 4;
constexpr DWORD REG_MULTI_SZ = 7;
constexpr DWORD REG_QWORD = 11;

// Key options and dispositions of RegCreateKeyExA.
constexpr DWORD REG_OPTION_NON_VOLATILE = 0x00000000;
constexpr DWORD REG_CREATED_NEW_KEY = 0x00000001;
constexpr DWORD REG_OPENED_EXISTING_KEY = 0x00000002;

// Opens hKey\subKey, creating every missing key on the path in one transaction. Creation
// needs a hive that can be written and a parent handle with KEY_CREATE_SUB_KEY; the returned
// handle has the rights asked for. Only REG_OPTION_NON_VOLATILE is supported; the class and
// the security attributes are ignored.
TMV_RUNTIME_API LONG RegCreateKeyExA(HKEY hKey, LPCSTR subKey, DWORD reserved, LPSTR keyClass, DWORD options,
                                     REGSAM samDesired, const SECURITY_ATTRIBUTES* securityAttributes, PHKEY result,
                                     LPDWORD disposition);
// Opens an existing key; a missing key gives ERROR_FILE_NOT_FOUND and creates nothing.
// Under HKEY_CLASSES_ROOT a key missing from the user's classes is looked up in the
// machine-wide classes (HKEY_LOCAL_MACHINE\SOFTWARE\Classes); writes go to the user's.
TMV_RUNTIME_API LONG RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD options, REGSAM samDesired, PHKEY result);
TMV_RUNTIME_API LONG RegCloseKey(HKEY hKey);

// A value's type and size (data null), or its data too. A null or empty name is the default
// value. A missing value gives ERROR_FILE_NOT_FOUND; a buffer too small ERROR_MORE_DATA with
// *size set to the size needed.
TMV_RUNTIME_API LONG RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD reserved, LPDWORD type, LPBYTE data,
                                      LPDWORD size);
// Stores the bytes as given, with the type given, replacing a value of the same name (whose
// stored spelling is kept).
TMV_RUNTIME_API LONG RegSetValueExA(HKEY hKey, LPCSTR valueName, DWORD reserved, DWORD type, const BYTE* data,
                                    DWORD size);
// Deletes one value (a null or empty name is the default value) from the hive that takes the
// root's writes. A key without a value of that name gives ERROR_FILE_NOT_FOUND.
TMV_RUNTIME_API LONG RegDeleteValueA(HKEY hKey, LPCSTR valueName);

// The index-th subkey (in name order, without regard to case): its name with a zero into
// name, *nameSize the characters without the zero. ERROR_NO_MORE_ITEMS past the last one,
// ERROR_MORE_DATA when the buffer cannot hold the name and its zero (*nameSize then says
// the name's length).
TMV_RUNTIME_API LONG RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved,
                                   LPSTR keyClass, LPDWORD classSize, void* lastWriteTime);
// The index-th value (in name order, without regard to case); name as RegEnumKeyExA, type,
// data and size as RegQueryValueExA. Inside a batch, the values asked for one after the other
// (index, index again, index + 1) are found from the one before, so a whole enumeration costs
// one look-up a value rather than a count from the first.
TMV_RUNTIME_API LONG RegEnumValueA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameSize, LPDWORD reserved, LPDWORD type,
                                   LPBYTE data, LPDWORD dataSize);

// Deletes hKey\subKey with its values from the hive that takes the root's writes (under
// HKEY_CLASSES_ROOT the user's classes, unless the root is mapped elsewhere). A key that still
// has subkeys is refused with ERROR_ACCESS_DENIED: callers delete bottom up. A key missing from
// that hive gives ERROR_FILE_NOT_FOUND; a predefined root cannot be deleted.
TMV_RUNTIME_API LONG RegDeleteKeyA(HKEY hKey, LPCSTR subKey);

// Deletes hKey\subKey when it has neither values nor subkeys, then each parent up to hKey
// for as long as that leaves the parent empty: what registration created and nothing uses any
// more. A key that is not empty ends the walk with ERROR_SUCCESS; a missing one is passed over.
TMV_RUNTIME_API LONG RegPruneEmptyKeys(HKEY hKey, LPCSTR subKey);

// Maps a predefined root (HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE) to another
// open key for the whole process: reads and writes through the root then go to that key, as
// a registration tool does to register for every user. hNewHKey null undoes the mapping. The
// mapping copies what the key names, so hNewHKey may be closed afterwards.
TMV_RUNTIME_API LONG RegOverridePredefKey(HKEY hKey, HKEY hNewHKey);

// A per-thread write batch on the hive of hKey: until it is committed or rolled back, every
// write of this thread to that hive joins one transaction, which holds the hive's write lock.
// Others see all of it or none of it, and the commit reaches the disk once. One batch at a
// time per thread (a second begin gives ERROR_INVALID_PARAMETER).
TMV_RUNTIME_API LONG RegBeginWriteBatch(HKEY hKey);
TMV_RUNTIME_API LONG RegCommitWriteBatch();
TMV_RUNTIME_API LONG RegRollbackWriteBatch();

// A per-thread read batch on the hive of hKey: until it ends, every read of this thread from
// that hive sees one state of it (one read transaction), which neither takes the write lock
// nor waits for a writer. A write of this thread meanwhile (a key a load creates on the way)
// goes to the hive by itself, unseen by the batch. A hive file that does not exist gives
// ERROR_FILE_NOT_FOUND and no batch; one batch, read or write, at a time per thread.
TMV_RUNTIME_API LONG RegBeginReadBatch(HKEY hKey);
TMV_RUNTIME_API LONG RegEndReadBatch();

// Waiting for a lock. A call that meets another process's lock on a hive waits for it a
// bounded time (a few seconds) and then fails with ERROR_REGISTRY_HIVE_LOCKED. While it waits
// it asks cancelled() every few milliseconds; non-zero ends the wait, and the call fails with
// ERROR_CANCELLED. One test for the process (a host's stop signal); null for none.
TMV_RUNTIME_API void RegSetWaitCancel(int (*cancelled)());

// The hive file behind this thread's last failure that a hive caused (damaged, unreadable,
// not writable, locked), for messages: its length, copied with a zero when it fits; 0 when
// none. The result that failure gave comes from RegLastHiveFailure (ERROR_SUCCESS when
// none). Ending a read batch, rolling back a write batch and closing a key keep what the
// failure before them noted, so that a caller can still name it after cleaning up.
TMV_RUNTIME_API DWORD RegLastFailedHiveFile(LPSTR path, DWORD size);
TMV_RUNTIME_API LONG RegLastHiveFailure();

// One key of a walk (RegWalkKeyTree): its depth (0 for the key walked, 1 for its subkeys...),
// its name as stored (for depth 0 the walked key's path below the root, '\'-separated, empty
// for the root itself), and its values in name order without regard to case. A key whose
// values or subkeys could not be read carries why in error, and no values; the walk goes on
// without what it could not list below it.
struct REG_WALK_VALUE {
  LPCSTR name;
  DWORD nameSize;
  DWORD type;
  const BYTE* data;
  DWORD size;
};
struct REG_WALK_KEY {
  DWORD depth;
  LPCSTR name;
  DWORD nameSize;
  const REG_WALK_VALUE* values;
  DWORD valueCount;
  LONG error;
};
using REG_WALK_VISIT = int (*)(const REG_WALK_KEY* key, void* context);

// Visits hKey\subKey and every key below it, each before its subkeys, siblings in name order
// without regard to case, as RegEnumKeyExA and RegEnumValueA list them (under
// HKEY_CLASSES_ROOT the user's and the machine's classes merged). Each hive is read in one
// read transaction: the walk sees one state of it however long it takes, costs one look-up
// per key, and never waits for a writer. visit returns non-zero to go on; zero stops the walk
// with ERROR_CANCELLED. A missing key gives ERROR_FILE_NOT_FOUND, a hive that cannot be
// opened its failure, both before any visit.
TMV_RUNTIME_API LONG RegWalkKeyTree(HKEY hKey, LPCSTR subKey, REG_WALK_VISIT visit, void* context);
