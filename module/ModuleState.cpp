#include "module/ModuleState.h"

#include <climits>

#include "platform/win32/FileApi.h"

namespace {

HINSTANCE g_hInstance = nullptr;
char g_szRealPath[PATH_MAX] = {};

// Runs at load, before any static object of the module could ask.
__attribute__((constructor(101))) void TakeModuleState() {
  g_hInstance = RecordModuleInstance(reinterpret_cast<const void*>(&TakeModuleState));
  if (g_hInstance == nullptr) return;
  const DWORD length = GetModuleFileNameA(g_hInstance, g_szRealPath, sizeof g_szRealPath);
  if (length == 0 || length >= sizeof g_szRealPath - 1) g_szRealPath[0] = '\0';
}

}  // namespace

HINSTANCE ModuleStateInstance() { return g_hInstance; }
const char* ModuleRealPath() { return g_szRealPath; }
