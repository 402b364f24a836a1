// A module with the entry points of a server that serves no class at all, and counts how
// often it was loaded.
#include "platform/com/ClassFactory.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
int g_loads = 0;
__attribute__((constructor)) void CountLoad() { ++g_loads; }
}  // namespace

PROBE_EXPORT HRESULT DllGetClassObject(REFCLSID, REFIID, void** ppv) {
  if (ppv) *ppv = nullptr;
  return CLASS_E_CLASSNOTAVAILABLE;
}
PROBE_EXPORT HRESULT DllCanUnloadNow() { return S_FALSE; }
PROBE_EXPORT int ProbeLoadCount() { return g_loads; }
