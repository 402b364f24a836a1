#include "persistence/Archive.h"

#include <new>

HRESULT CVXArchive::Pass(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  if (!m_pStorage) return E_POINTER;
  const HRESULT hr = IsLoading() ? m_pStorage->ReadValue(data, size, name, kind, vt)
                                 : m_pStorage->WriteValue(data, size, name, kind, vt);
  if (FAILED(hr)) return hr;
  if (IsLoading() && m_pNotes != nullptr) {
    if (hr == S_FALSE) {
      m_pNotes->endedEarly = true;
    } else {
      ++m_pNotes->valuesRead;
    }
  }
  return hr == S_FALSE && IsLoading() ? S_FALSE : S_OK;
}

// The byte count must match both the variable and its VARTYPE.
HRESULT CVXArchive::Exchange(const char* name, int16_t& value) { return Pass(&value, 2, name, Typed, VT_I2); }
HRESULT CVXArchive::Exchange(const char* name, int32_t& value) { return Pass(&value, 4, name, Typed, VT_I4); }
HRESULT CVXArchive::Exchange(const char* name, double& value) { return Pass(&value, 8, name, Typed, VT_R8); }
HRESULT CVXArchive::ExchangeBytes(const char* name, void* block, uint32_t size) {
  return Pass(block, size, name, Bytes, VT_EMPTY);
}

void CVXArchive::NoteFault(const char* name, std::string expected, const std::optional<std::string>& shown) {
  if (m_pFault == nullptr) return;
  try {
    VXLoadFault fault;
    if (!m_pStorage || !m_pStorage->DescribeValue(name, &fault)) {
      fault = VXLoadFault{};
      fault.place = std::string("value ") + (name != nullptr ? name : "");
      fault.text = shown;
    } else if (!fault.text && shown && fault.summary.empty()) {
      fault.text = shown;
    }
    if (fault.expected.empty()) fault.expected = std::move(expected);
    *m_pFault = std::move(fault);
  } catch (const std::bad_alloc&) {
    *m_pFault = VXLoadFault{};  // the failure itself still stands
  }
}

void CVXArchive::ClearFault() {
  if (m_pFault != nullptr) *m_pFault = VXLoadFault{};
}
