// The module's entry points: the class objects it serves and whether it may unload.
// The host that loads the module by path (no registration) needs only DllGetClassObject.
#include "diagnostics/Trace.h"
#include "filter/DeinterlaceFilter.h"
#include "filter/DeinterlaceIds.h"
#include "platform/com/ClassFactory.h"

#define DEINT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const CFactoryTemplate kTemplates[] = {
    {kDeinterlaceFilterDisplayName, &CLSID_TMVDeinterlace, &CDeinterlaceFilter::CreateInstance, nullptr, nullptr},
};
constexpr int kTemplateCount = static_cast<int>(sizeof(kTemplates) / sizeof(kTemplates[0]));

}  // namespace

DEINT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return GetClassObjectFromTemplates(kTemplates, kTemplateCount, rclsid, riid, ppv);
}

DEINT_EXPORT HRESULT DllCanUnloadNow() {
  const HRESULT hr = DllCanUnloadNowCheck();
  // The module may be unloaded after this answer: no flush thread of its own may outlive it.
  if (hr == S_OK) DetachModuleTrace();
  return hr;
}

// Unloading without asking (or at process exit): the same, and no further trace lines reach
// the file.
__attribute__((destructor)) static void CloseTraceAtUnload() { CloseModuleTrace(); }

// This platform has no registry yet, so there is nothing to write or remove: the host
// activates the module by its path instead.
DEINT_EXPORT HRESULT DllRegisterServer() { return E_NOTIMPL; }
DEINT_EXPORT HRESULT DllUnregisterServer() { return E_NOTIMPL; }
