#pragma once
// Activation of the filter module without registration: the module file is loaded by
// path (beside the executable) and asked for the filter's class object.
#include <string>

#include "platform/com/ComPtr.h"
#include "platform/dshow/Interfaces.h"

class DeinterlaceModule {
 public:
  // The module in the lib folder beside the executable's bin folder; DEINTERLACE_MODULE names
  // another file.
  static std::string DefaultPath();

  // Loads the module and finds its entry points. Throws HostError.
  explicit DeinterlaceModule(const std::string& path);
  // The module stays loaded for the life of the process: objects it made may still be
  // released while the process ends.
  ~DeinterlaceModule() = default;

  // A new filter through DllGetClassObject and IClassFactory::CreateInstance.
  ComPtr<IBaseFilter> CreateFilter();

  // The filter from the module at DefaultPath(); only when there is no file there, through
  // its class registration (CoCreateInstance by CLSID). Throws HostError.
  static ComPtr<IBaseFilter> CreateDefaultFilter();

 private:
  std::string m_path;
  void* m_handle = nullptr;
  using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, void**);
  GetClassObjectFn m_getClassObject = nullptr;
};
