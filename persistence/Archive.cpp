/*
 * Turns each typed Exchange call into one ReadValue or WriteValue on the storage, chosen by the
 * archive's mode, so the same Serialize code can both save and load.
 */
#include "persistence/Archive.h"

HRESULT CVXArchive::Pass(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  if (!m_pStorage) return E_POINTER;
  const HRESULT hr = IsLoading() ? m_pStorage->ReadValue(data, size, name, kind, vt)
                                 : m_pStorage->WriteValue(data, size, name, kind, vt);
  if (FAILED(hr)) return hr;
  // S_FALSE keeps its meaning only on loading; any success of a save becomes S_OK.
  return hr == S_FALSE && IsLoading() ? S_FALSE : S_OK;
}

// The byte count must match both the variable and its VARTYPE.
HRESULT CVXArchive::Exchange(const char* name, int16_t& value) { return Pass(&value, 2, name, Typed, VT_I2); }
HRESULT CVXArchive::Exchange(const char* name, int32_t& value) { return Pass(&value, 4, name, Typed, VT_I4); }
HRESULT CVXArchive::Exchange(const char* name, double& value) { return Pass(&value, 8, name, Typed, VT_R8); }
HRESULT CVXArchive::ExchangeBytes(const char* name, void* block, uint32_t size) {
  return Pass(block, size, name, Bytes, VT_EMPTY);
}
