// A module built the way every module of the process is: its own static base classes, the
// shared platform runtime. Its entry points let a test look at the runtime from the module's
// side of the boundary.
#include "platform/com/Activation.h"
#include "platform/com/Bstr.h"
#include "platform/com/ComObject.h"
#include "platform/com/TaskMemory.h"
#include "platform/win32/Registry.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

PROBE_EXPORT IMalloc* ProbeTaskAllocator() {
  IMalloc* allocator = nullptr;
  return SUCCEEDED(CoGetMalloc(MEMCTX_TASK, &allocator)) ? allocator : nullptr;
}

PROBE_EXPORT void* ProbeSysAllocStringAddress() { return reinterpret_cast<void*>(&SysAllocString); }

PROBE_EXPORT BSTR ProbeAllocString(const OLECHAR* text) { return SysAllocString(text); }
PROBE_EXPORT void ProbeFreeString(BSTR text) { SysFreeString(text); }
PROBE_EXPORT void ProbeFreeTaskMemory(void* block) { CoTaskMemFree(block); }

PROBE_EXPORT HRESULT ProbeCreateInstance(const CLSID* clsid, const IID* iid, void** ppv) {
  return CoCreateInstance(*clsid, nullptr, CLSCTX_INPROC_SERVER, *iid, ppv);
}

// Reads a REG_SZ value through the module's view of the registry: from a key the host
// opened (a handle of the host's), or from a path the module opens itself.
PROBE_EXPORT LONG ProbeReadRegistryText(HKEY key, const char* path, const char* name, char* text, DWORD size) {
  HKEY opened = nullptr;
  if (path) {
    const LONG rc = RegOpenKeyExA(key, path, 0, KEY_READ, &opened);
    if (rc != ERROR_SUCCESS) return rc;
    key = opened;
  }
  DWORD type = 0;
  const LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
  if (opened) RegCloseKey(opened);
  return rc == ERROR_SUCCESS && type != REG_SZ ? ERROR_INVALID_PARAMETER : rc;
}

PROBE_EXPORT HINSTANCE ProbeModuleInstance() { return ModuleInstance(); }
