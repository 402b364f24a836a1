#include "ModuleLoader.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>

#include "HostError.h"
#include "filter/DeinterlaceIds.h"
#include "platform/com/Activation.h"
#include "platform/com/ClassFactory.h"

std::string DeinterlaceModule::DefaultPath() {
  if (const char* env = std::getenv("DEINTERLACE_MODULE"); env && *env) return env;
  char exe[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string dir = ".";
  if (n > 0) {
    exe[n] = '\0';
    std::string path(exe);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos) dir = path.substr(0, slash);
  }
  // The installed layout: bin/deinterlace beside lib/TMVDeitr2.so.
  return dir + "/../lib/TMVDeitr2.so";
}

DeinterlaceModule::DeinterlaceModule(const std::string& path) : m_path(path) {
  m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!m_handle) {
    const char* why = ::dlerror();
    ProcessingError("filter module " + path, why ? why : "cannot be loaded");
  }
  m_getClassObject = reinterpret_cast<GetClassObjectFn>(::dlsym(m_handle, "DllGetClassObject"));
  if (!m_getClassObject) ProcessingError("filter module " + path, "has no DllGetClassObject");
}

ComPtr<IBaseFilter> DeinterlaceModule::CreateFilter() {
  ComPtr<IClassFactory> factory;
  HRESULT hr =
      m_getClassObject(CLSID_TMVDeinterlace, IID_IClassFactory, reinterpret_cast<void**>(factory.GetAddressOf()));
  if (FAILED(hr) || !factory)
    ProcessingError("filter module " + m_path, "no class object for the filter: " + ResultText(hr));
  ComPtr<IBaseFilter> filter;
  hr = factory->CreateInstance(nullptr, IID_IBaseFilter, reinterpret_cast<void**>(filter.GetAddressOf()));
  if (FAILED(hr) || !filter) ProcessingError("filter", "cannot be created: " + ResultText(hr));
  return filter;
}

ComPtr<IBaseFilter> DeinterlaceModule::CreateDefaultFilter() {
  const std::string path = DefaultPath();
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    static DeinterlaceModule* module = new DeinterlaceModule(path);  // loaded once, kept to the end
    return module->CreateFilter();
  }
  ComPtr<IBaseFilter> filter;
  const HRESULT hr = CoCreateInstance(CLSID_TMVDeinterlace, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                                      reinterpret_cast<void**>(filter.GetAddressOf()));
  if (FAILED(hr) || !filter)
    ProcessingError("filter", "no module at " + path + " and no registered one: " + ResultText(hr));
  return filter;
}
