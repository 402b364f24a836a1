/*
 * Keeps each setting as a text line in one section of a private-profile file, with ValueToText and
 * TextToValue doing the conversions. Writes go to the file one value at a time, while reads are
 * answered from a single parsed snapshot in m_oProfile. A write does not refresh that snapshot, so
 * an object that has already read does not see its own later writes.
 */
#include "persistence/IniFilePersistence.h"

#include <new>
#include <string_view>

#include "persistence/ValueText.h"
#include "platform/win32/FileApi.h"

CVXIniFilePersistence::CVXIniFilePersistence(const char* file, const char* section)
    : m_strFile(file != nullptr ? file : ""), m_strSection(section != nullptr ? section : "") {}

CVXIniFilePersistence::CVXIniFilePersistence(std::string bytes, const char* section)
    : m_strSection(section != nullptr ? section : "") {
  // With the snapshot filled here, Profile() finds it present and opens no file.
  m_oProfile.emplace(std::move(bytes));
}

HRESULT CVXIniFilePersistence::WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  try {
    if (m_bClearPending) {
      // Reset first: a failed deletion is not tried again by the next write.
      m_bClearPending = false;
      // A null key name deletes the whole section. This runs before the name and kind checks, so
      // even a first write that is then refused has cleared the section.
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

const CPrivateProfile& CVXIniFilePersistence::Profile() {
  if (!m_oProfile) {
    std::string bytes;
    // An empty path, a read error or a file over the limit yields an empty profile, so keys count
    // as missing instead of the read failing here.
    if (m_strFile.empty() || ReadRegularFile(m_strFile.c_str(), kPrivateProfileMaxBytes, bytes) != ERROR_SUCCESS) {
      bytes.clear();
    }
    m_oProfile.emplace(std::move(bytes));
  }
  return *m_oProfile;
}

std::optional<std::string> CVXIniFilePersistence::KeyText(const char* name) {
  const std::optional<std::string_view> text = Profile().Find(m_strSection, name);
  if (!text) return std::nullopt;
  // At most 259 characters are kept: a 300-character text loses its last 41.
  return std::string(text->substr(0, kReadBufferSize - 1));
}

HRESULT CVXIniFilePersistence::ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  if (name == nullptr || *name == '\0') return E_FAIL;
  try {
    const std::optional<std::string> text = KeyText(name);
    // Blocks are not kept here; whether the line is there decides the answer.
    if (kind == Bytes) return text ? E_NOTIMPL : E_FAIL;
    // A missing line is converted as empty text, which leaves the result to TextToValue.
    return TextToValue(text ? *text : std::string(), data, size, kind, vt);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool CVXIniFilePersistence::DescribeValue(const char* name, VXLoadFault* fault) {
  if (name == nullptr || *name == '\0') return false;
  try {
    fault->place = "key " + std::string(name);
    const std::optional<std::string> text = KeyText(name);
    if (!text) {
      if (!Profile().HasSection(m_strSection)) {
        // VXLoadFaultText prefers the summary, so this sentence replaces the key's own message.
        fault->summary = "the file has no section [" + VXEscapedValueText(m_strSection, 80) + "]";
      }
      return true;
    }
    fault->text = *text;
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}
