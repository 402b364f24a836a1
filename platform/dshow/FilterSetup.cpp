/*
 * Adds and removes the registry entries through which COM and the filter mapper find a module's
 * filters. Registration writes the server keys of the templates first, then has MapperPass replace
 * their mapper entries. Removal runs the other way round: mapper entries first, then the CLSID
 * trees through DeleteKeyTree. Win32 codes become HRESULTs on the way out of the setup routine,
 * and both public functions turn std::bad_alloc into an error code.
 */
#include "platform/dshow/FilterSetup.h"

#include <strings.h>

#include <cstring>
#include <new>
#include <string>

#include "platform/com/Activation.h"
#include "platform/com/ComPtr.h"
#include "platform/com/Guid.h"
#include "platform/com/TextConversion.h"

namespace {

constexpr HRESULT kFileNotFound = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);

// Closes the key on every path out of a scope.
class CKeyHolder {
 public:
  CKeyHolder() = default;
  ~CKeyHolder() {
    if (m_h) RegCloseKey(m_h);
  }
  // A copy would close the same HKEY a second time.
  CKeyHolder(const CKeyHolder&) = delete;
  CKeyHolder& operator=(const CKeyHolder&) = delete;
  HKEY* Out() { return &m_h; }
  HKEY Get() const { return m_h; }

 private:
  HKEY m_h = nullptr;
};

// A null name sets the key's default value. The size counts the terminating null, so "Both" is
// stored as 5 bytes.
LONG SetText(HKEY key, const char* name, const std::string& text) {
  return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1));
}

HRESULT WriteServerEntries(const CFactoryTemplate& t, const std::string& modulePath) {
  const std::string classKey = "CLSID\\" + GuidToString(*t.m_ClsID);
  CKeyHolder key, server;
  // Later steps run only while rc is ERROR_SUCCESS, so the first error is the one returned. Keys
  // written before it stay.
  LONG rc = RegCreateKeyExA(HKEY_CLASSES_ROOT, classKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                            nullptr, key.Out(), nullptr);
  if (rc == ERROR_SUCCESS) rc = SetText(key.Get(), nullptr, t.m_Name ? Utf8FromWide(t.m_Name) : std::string());
  if (rc == ERROR_SUCCESS)
    rc = RegCreateKeyExA(key.Get(), "InprocServer32", 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                         server.Out(), nullptr);
  if (rc == ERROR_SUCCESS) rc = SetText(server.Get(), nullptr, modulePath);
  if (rc == ERROR_SUCCESS) rc = SetText(server.Get(), "ThreadingModel", "Both");
  return HRESULT_FROM_WIN32(rc);
}

HRESULT MapperPass(const CFactoryTemplate* templates, int count, BOOL bRegister) {
  const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);  // its failure is not an error itself
  HRESULT hr = S_OK;
  {
    // The inner scope releases the mapper before CoUninitialize, which may unload the code behind
    // it.
    ComPtr<IFilterMapper2> mapper;
    hr = CoCreateInstance(CLSID_FilterMapper2, nullptr, CLSCTX_INPROC_SERVER, IID_IFilterMapper2,
                          reinterpret_cast<void**>(mapper.GetAddressOf()));
    for (int i = 0; SUCCEEDED(hr) && i < count; ++i) {
      const AMOVIESETUP_FILTER* setup = templates[i].m_pAMovieSetup_Filter;
      if (!setup || !templates[i].m_ClsID) continue;
      // Runs in both modes, so that registering again starts without the filter's earlier entry.
      hr = mapper->UnregisterFilter(nullptr, nullptr, *templates[i].m_ClsID);
      if (bRegister) {
        if (hr == kFileNotFound) hr = S_OK;
        if (SUCCEEDED(hr)) {
          const REGFILTER2 record{1, setup->dwMerit, setup->nPins, setup->lpPin};
          hr = mapper->RegisterFilter(*templates[i].m_ClsID, setup->strName, nullptr, nullptr, nullptr, &record);
        }
      }
      // A missing entry must not end the loop, whose condition stops at the first failed hr.
      if (hr == kFileNotFound) hr = S_OK;
    }
  }
  CoFreeUnusedLibraries();
  // S_FALSE (already initialised) also counts as success and needs its matching CoUninitialize.
  if (SUCCEEDED(init)) CoUninitialize();
  return hr;
}

}  // namespace

LONG DeleteKeyTree(HKEY hKey, const char* subKey) {
  try {
    CKeyHolder key;
    LONG rc = RegOpenKeyExA(hKey, subKey, 0, KEY_ALL_ACCESS, key.Out());
    if (rc != ERROR_SUCCESS) return rc;
    std::string last;
    while (true) {
      char name[257];
      // Reset each round, because RegEnumKeyExA overwrites it with the length of the name.
      DWORD size = sizeof name;
      // Index 0 each time, since a deletion moves the rest down: with A and B, deleting A leaves B
      // at 0.
      rc = RegEnumKeyExA(key.Get(), 0, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) return rc;
      if (!last.empty() && ::strcasecmp(last.c_str(), name) == 0) return ERROR_ACCESS_DENIED;
      rc = DeleteKeyTree(key.Get(), name);
      if (rc != ERROR_SUCCESS) return rc;
      last = name;
    }
  } catch (const std::bad_alloc&) {
    return ERROR_NOT_ENOUGH_MEMORY;
  }
  // The holder has closed the key by now, and its subkeys are gone, as RegDeleteKeyA requires.
  return RegDeleteKeyA(hKey, subKey);
}

HRESULT AMovieSetupRegisterServer(const CFactoryTemplate* templates, int count, const char* modulePath,
                                  BOOL bRegister) {
  if (!modulePath || !*modulePath) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  // Null templates with a count of 0 pass, and the loops then do nothing.
  if (!templates && count) return E_POINTER;
  try {
    if (bRegister) {
      for (int i = 0; i < count; ++i) {
        if (!templates[i].m_ClsID) continue;
        const HRESULT hr = WriteServerEntries(templates[i], modulePath);
        if (FAILED(hr)) return hr;
      }
      return MapperPass(templates, count, TRUE);
    }
    HRESULT hr = MapperPass(templates, count, FALSE);
    if (FAILED(hr)) return hr;
    for (int i = 0; i < count; ++i) {
      if (!templates[i].m_ClsID) continue;
      const std::string classKey = "CLSID\\" + GuidToString(*templates[i].m_ClsID);
      const LONG rc = DeleteKeyTree(HKEY_CLASSES_ROOT, classKey.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) hr = HRESULT_FROM_WIN32(rc);
      if (FAILED(hr)) return hr;
    }
    RegPruneEmptyKeys(HKEY_CLASSES_ROOT, "CLSID");
    return hr;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}
