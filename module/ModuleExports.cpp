// The module's entry points and the class objects it serves. The host that loads the module
// by path (no registration) needs only DllGetClassObject.
#include "diagnostics/Trace.h"
#include "filter/DeinterlaceFilter.h"
#include "filter/ModuleIds.h"
#include "module/ModuleTable.h"
#include "module/Registration.h"
#include "module/TypeLibrary.h"
#include "pages/AboutProperties.h"
#include "pages/DeinterlaceIOProperties.h"
#include "pages/DeinterlaceProperties.h"
#include "pages/DeinterlaceROIProperties.h"
#include "platform/com/ClassFactory.h"
#include "platform/dshow/FilterMapper.h"

#include <new>

#define DEINT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

const AMOVIESETUP_MEDIATYPE kPinTypes[] = {{&MEDIATYPE_Video, &GUID_NULL}};

// The registered pin names; the pins the filter makes at run time are "XForm In" and "XForm Out".
const AMOVIESETUP_PIN kSetupPins[] = {
    {u"Input", FALSE, FALSE, FALSE, FALSE, &CLSID_NULL, u"Output", 1, kPinTypes},
    {u"Output", FALSE, TRUE, FALSE, FALSE, &CLSID_NULL, u"Input", 1, kPinTypes},
};

const AMOVIESETUP_FILTER kFilterSetup = {&CLSID_TMVDeinterlace, kDeinterlaceFilterDisplayName, kDeinterlaceFilterMerit,
                                         2, kSetupPins};

// In this order. A page's template has no creation routine until the page exists: its CLSID is
// registered, but DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE for it.
const CFactoryTemplate kTemplates[] = {
    {kDeinterlaceFilterDisplayName, &CLSID_TMVDeinterlace, &CDeinterlaceFilter::CreateInstance, nullptr, &kFilterSetup},
    {kDeinterlacePropertiesName, &CLSID_DeinterlaceProperties, &CreateFilterPropertyPage<CDeinterlaceProperties>,
     nullptr, nullptr},
    {kAboutPropertiesName, &CLSID_AboutProperties, &CreateFilterPropertyPage<CAboutProperties>, nullptr, nullptr},
    {kDeinterlaceROIPropertiesName, &CLSID_DeinterlaceROIProperties,
     &CreateFilterPropertyPage<CDeinterlaceROIProperties>, nullptr, nullptr},
    {kDeinterlaceIOPropertiesName, &CLSID_DeinterlaceIOProperties, &CreateFilterPropertyPage<CDeinterlaceIOProperties>,
     nullptr, nullptr},
};
constexpr int kTemplateCount = static_cast<int>(sizeof(kTemplates) / sizeof(kTemplates[0]));

}  // namespace

const CFactoryTemplate* ModuleTemplates() { return kTemplates; }
int ModuleTemplateCount() { return kTemplateCount; }

DEINT_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  return GetClassObjectFromTemplates(kTemplates, kTemplateCount, rclsid, riid, ppv);
}

// Counts this module's own live objects and class-object locks: the host's objects are
// counted in the host's copy of the base classes.
DEINT_EXPORT HRESULT DllCanUnloadNow() {
  // Type information handed out reads the module's library description.
  const HRESULT hr = TypeLibDescriptionUsers(&ModuleTypeLibrary()) > 0 ? S_FALSE : DllCanUnloadNowCheck();
  // The module may be unloaded after this answer: no flush thread of its own may outlive it.
  if (hr == S_OK) DetachModuleTrace();
  return hr;
}

// Unloading without asking (or at process exit): the same, and no further trace lines reach
// the file.
__attribute__((destructor)) static void CloseTraceAtUnload() { CloseModuleTrace(); }

// No exception crosses the module's boundary.
DEINT_EXPORT HRESULT DllRegisterServer() {
  try {
    return RegisterModule();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

DEINT_EXPORT HRESULT DllUnregisterServer() {
  try {
    return UnregisterModule();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}
