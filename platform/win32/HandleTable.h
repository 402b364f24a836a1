#pragma once
// The runtime's handle table, for the sources of the runtime only (nothing here is exported).
#include <memory>

#include "platform/win32/Handle.h"

class CKernelObject {
 public:
  virtual ~CKernelObject() = default;
  // Timer queues and timers have their own delete calls; CloseHandle refuses them.
  virtual bool ClosedByCloseHandle() const { return true; }
};

// A new handle to the object; null with ERROR_NOT_ENOUGH_MEMORY when the table cannot grow.
HANDLE AddKernelHandle(std::shared_ptr<CKernelObject> object);
// The object behind a handle, or null when the handle is unknown or names another kind.
std::shared_ptr<CKernelObject> FindKernelObject(HANDLE handle);
template <typename T>
std::shared_ptr<T> FindKernelObjectAs(HANDLE handle) {
  return std::dynamic_pointer_cast<T>(FindKernelObject(handle));
}
// Takes the handle out of the table; the object is returned so that the caller destroys it
// outside its own locks. Null when the handle is unknown.
std::shared_ptr<CKernelObject> RemoveKernelHandle(HANDLE handle);
