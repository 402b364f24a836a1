#include "module/Registration.h"

#include <string>

#include "filter/ModuleIds.h"
#include "module/ModuleState.h"
#include "module/ModuleTable.h"
#include "module/TypeLibrary.h"
#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TextConversion.h"
#include "platform/dshow/FilterSetup.h"

namespace {

// The instance is named after the CLSID text, so unregistering can rebuild the name without having
// stored it.
std::u16string FilterInstanceName() { return Utf8ToUtf16(GuidToString(CLSID_TMVDeinterlace)); }

std::string InstanceKey(REFCLSID category) { return "CLSID\\" + GuidToString(category) + "\\Instance"; }

// A key that cannot be opened for reading counts as absent, whatever the error was.
bool KeyExists(HKEY root, const std::string& path) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

// Best effort: the outcome does not change the registration's result.
void RegisterInVideoProcessors() {
  ComPtr<IFilterMapper2> mapper;
  if (FAILED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                              reinterpret_cast<void**>(mapper.GetAddressOf()))))
    return;
  if (FAILED(mapper->CreateCategory(CLSID_VXMMVideoProcessors, kDeinterlaceFilterMerit, kVideoProcessorsCategoryName)))
    return;
  // No pins and a null pin array: this category entry carries only the merit.
  const REGFILTER2 record{1, kDeinterlaceFilterMerit, 0, nullptr};
  ComPtr<IMoniker> moniker;
  mapper->RegisterFilter(CLSID_TMVDeinterlace, kDeinterlaceFilterDisplayName, moniker.GetAddressOf(),
                         &CLSID_VXMMVideoProcessors, FilterInstanceName().c_str(), &record);
}

void UnregisterFromVideoProcessors() {
  ComPtr<IFilterMapper2> mapper;
  if (SUCCEEDED(CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                                 reinterpret_cast<void**>(mapper.GetAddressOf())))) {
    mapper->UnregisterFilter(&CLSID_VXMMVideoProcessors, FilterInstanceName().c_str(), CLSID_TMVDeinterlace);
  }
  // The category goes once no filter is left in it (the mapper removed its emptied keys).
  if (!KeyExists(HKEY_CLASSES_ROOT, InstanceKey(CLSID_VXMMVideoProcessors))) {
    const std::string categories = InstanceKey(CLSID_ActiveMovieCategories);
    const std::string entry = categories + "\\" + GuidToString(CLSID_VXMMVideoProcessors);
    // Only a removed entry can have left the parent key empty, so pruning waits for the deletion
    // to succeed.
    if (RegDeleteKeyA(HKEY_CLASSES_ROOT, entry.c_str()) == ERROR_SUCCESS)
      RegPruneEmptyKeys(HKEY_CLASSES_ROOT, categories.c_str());
  }
}

}  // namespace

// Every template is registered, the property pages' too: their CLSIDs are known, but until
// the pages exist DllGetClassObject answers CLASS_E_CLASSNOTAVAILABLE for them
// (module/ModuleExports.cpp).
HRESULT RegisterModule() {
  const HRESULT hr = AMovieSetupRegisterServer(ModuleTemplates(), ModuleTemplateCount(), ModuleRealPath(), TRUE);
  if (SUCCEEDED(hr)) RegisterInVideoProcessors();
  // The result is dropped: a type library failure may show a message box (TRUE) but leaves hr as
  // it was.
  RegisterModuleTypeLibrary(Utf8ToUtf16(ModuleRealPath()).c_str(), TRUE);
  return hr;
}

HRESULT UnregisterModule() {
  const HRESULT hr = AMovieSetupRegisterServer(ModuleTemplates(), ModuleTemplateCount(), ModuleRealPath(), FALSE);
  if (SUCCEEDED(hr)) {
    UnregisterFromVideoProcessors();
    // The user's committed settings go with the filter; a missing key is fine.
    DeleteKeyTree(HKEY_CURRENT_USER, kDeinterlaceSettingsKey);
  }
  UnregisterModuleTypeLibrary();
  return hr;
}
