#include "persistence/IniFilePersistence.h"

#include <cstring>
#include <new>
#include <string_view>
#include <vector>

#include "persistence/ValueText.h"
#include "platform/win32/PrivateProfile.h"

CVXIniFilePersistence::CVXIniFilePersistence(const char* file, const char* section)
    : m_strFile(file != nullptr ? file : ""), m_strSection(section != nullptr ? section : "") {}

HRESULT CVXIniFilePersistence::WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  try {
    if (m_bClearPending) {
      // Reset first: a failed deletion is not tried again by the next write.
      m_bClearPending = false;
      if (!WritePrivateProfileStringA(m_strSection.c_str(), nullptr, nullptr, m_strFile.c_str())) return E_FAIL;
    }
    if (name == nullptr || *name == '\0') return E_FAIL;
    if (kind == Bytes) return E_NOTIMPL;
    std::string text;
    const HRESULT hr = ValueToText(data, size, kind, vt, text);
    if (FAILED(hr)) return hr;
    return WritePrivateProfileStringA(m_strSection.c_str(), name, text.c_str(), m_strFile.c_str()) ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

namespace {

std::string LowerAscii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

}  // namespace

bool CVXIniFilePersistence::HasKey(const char* name) {
  if (!m_oKeys) {
    // Room for every name a file under the cap can hold, so the list is never cut.
    std::vector<char> list(kPrivateProfileMaxBytes + 2);
    const DWORD length = GetPrivateProfileStringA(m_strSection.c_str(), nullptr, nullptr, list.data(),
                                                  static_cast<DWORD>(list.size()), m_strFile.c_str());
    std::set<std::string> keys;
    for (size_t at = 0; at < length;) {
      const std::string_view key(list.data() + at);
      keys.insert(LowerAscii(key));
      at += key.size() + 1;
    }
    m_oKeys = std::move(keys);
  }
  return m_oKeys->count(LowerAscii(name)) != 0;
}

HRESULT CVXIniFilePersistence::ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  // A null key would list the section's keys instead of reading one.
  if (name == nullptr || *name == '\0') return E_FAIL;
  if (kind == Bytes) {
    // Blocks are not kept here; whether the line is there decides the answer.
    try {
      return HasKey(name) ? E_NOTIMPL : E_FAIL;
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
  }
  char buffer[kReadBufferSize] = {};
  const DWORD length =
      GetPrivateProfileStringA(m_strSection.c_str(), name, nullptr, buffer, sizeof buffer, m_strFile.c_str());
  return TextToValue(std::string_view(buffer, length), data, size, kind, vt);
}

bool CVXIniFilePersistence::HasSection() {
  std::vector<char> list(kPrivateProfileMaxBytes + 2);
  const DWORD length = GetPrivateProfileStringA(nullptr, nullptr, nullptr, list.data(), static_cast<DWORD>(list.size()),
                                                m_strFile.c_str());
  const std::string wanted = LowerAscii(m_strSection);
  for (size_t at = 0; at < length;) {
    const std::string_view section(list.data() + at);
    if (LowerAscii(section) == wanted) return true;
    at += section.size() + 1;
  }
  return false;
}

bool CVXIniFilePersistence::DescribeValue(const char* name, VXLoadFault* fault) {
  if (name == nullptr || *name == '\0') return false;
  try {
    fault->place = "key " + std::string(name);
    if (!HasKey(name)) {
      if (m_oKeys->empty() && !HasSection()) {
        fault->summary = "the file has no section [" + VXEscapedValueText(m_strSection, 80) + "]";
      }
      return true;
    }
    char buffer[kReadBufferSize] = {};
    const DWORD length =
        GetPrivateProfileStringA(m_strSection.c_str(), name, nullptr, buffer, sizeof buffer, m_strFile.c_str());
    fault->text = std::string(buffer, length);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
