/*
 * Maps handle values to shared kernel objects for the whole process. AddKernelHandle stores an
 * object under a new number, and look-ups give out their own reference, so an object in use on one
 * thread outlives the closing of its handle on another. CloseHandle and DuplicateHandle are built
 * on these calls, and one mutex guards both the map and the counter.
 */
#include "platform/win32/HandleTable.h"

#include <cstdint>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win32/Event.h"

namespace {

// A leaf lock: nothing else is taken while it is held, so any object's lock may be held
// around a look-up.
std::mutex& TableLock() {
  // Never deleted, as the map below, so handles can still be closed while static objects are
  // destroyed at exit.
  static auto* mutex = new std::mutex();
  return *mutex;
}

std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>>& Table() {
  static auto* table = new std::unordered_map<uintptr_t, std::shared_ptr<CKernelObject>>();
  return *table;
}
uintptr_t g_nextHandle = 0;

}  // namespace

HANDLE AddKernelHandle(std::shared_ptr<CKernelObject> object) {
  try {
    std::lock_guard<std::mutex> guard(TableLock());
    // The first handle is 4, the next 8. A closed number is not given out again, so a stale handle
    // is simply not found.
    g_nextHandle += 4;  // never 0, never a small negative "pseudo handle"
    Table().emplace(g_nextHandle, std::move(object));
    return reinterpret_cast<HANDLE>(g_nextHandle);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
}

std::shared_ptr<CKernelObject> FindKernelObject(HANDLE handle) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  return it == Table().end() ? nullptr : it->second;
}

std::shared_ptr<CKernelObject> RemoveKernelHandle(HANDLE handle) {
  std::lock_guard<std::mutex> guard(TableLock());
  auto it = Table().find(reinterpret_cast<uintptr_t>(handle));
  if (it == Table().end()) return nullptr;
  // Moved out first, or erase could run the object's destructor under the table lock.
  std::shared_ptr<CKernelObject> object = std::move(it->second);
  Table().erase(it);
  return object;
}

BOOL CloseHandle(HANDLE hObject) {
  std::shared_ptr<CKernelObject> object = FindKernelObject(hObject);
  // The kind is checked before the removal, so a refused handle stays in the table.
  if (!object || !object->ClosedByCloseHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  object = RemoveKernelHandle(hObject);  // destroyed here, outside every lock
  if (!object) {
    SetLastError(ERROR_INVALID_HANDLE);  // closed by another thread meanwhile
    return FALSE;
  }
  return TRUE;
}

BOOL DuplicateHandle(HANDLE hSource, HANDLE* phTarget) {
  if (phTarget == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *phTarget = nullptr;
  std::shared_ptr<CKernelObject> object = FindKernelObject(hSource);
  if (!object || !object->ClosedByCloseHandle()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  *phTarget = AddKernelHandle(std::move(object));
  // Both handles now share one object, which lives until the last is closed. On failure
  // AddKernelHandle has set the error.
  return *phTarget != nullptr ? TRUE : FALSE;
}
