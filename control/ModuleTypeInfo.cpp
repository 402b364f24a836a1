/*
 * Loads the type library from the module's own file on first request, then hands out the kept type
 * information with a reference added for the caller. A failed load keeps nothing, so the next call
 * tries again.
 */
#include "control/ModuleTypeInfo.h"

#include <climits>
#include <new>
#include <string_view>

#include "platform/com/ComObject.h"
#include "platform/com/TextConversion.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/WinError.h"

HRESULT CModuleTypeInfo::Get(REFIID iid, ITypeInfo** ppTInfo) {
  if (ppTInfo == nullptr) return E_POINTER;
  *ppTInfo = nullptr;
  // Held across the load, so two first callers cannot both fill m_pTypeInfo.
  std::lock_guard<std::mutex> hold(m_csLock);
  if (!m_pTypeInfo) {
    char path[PATH_MAX];
    const DWORD length = GetModuleFileNameA(ModuleInstance(), path, sizeof path);
    if (length == 0 || length >= sizeof path - 1) return HResultFromLastError();
    try {
      ComPtr<ITypeLib> library;
      HRESULT hr = LoadTypeLib(Utf8ToUtf16(std::string_view(path, length)).c_str(), library.GetAddressOf());
      if (FAILED(hr)) return hr;
      hr = library->GetTypeInfoOfGuid(iid, m_pTypeInfo.GetAddressOf());
      if (FAILED(hr)) return hr;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  *ppTInfo = m_pTypeInfo.Get();
  (*ppTInfo)->AddRef();
  return S_OK;
}
