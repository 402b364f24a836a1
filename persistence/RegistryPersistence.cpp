/*
 * Keeps settings as values of one registry key: typed values pass through ValueToText and
 * TextToValue as REG_SZ, and Bytes go raw as REG_BINARY. The storage class chooses the form by
 * kind and leaves the work to the free functions, which reach the key through CRegKey and hold it
 * open for one operation. WriteValue also notes the record names it writes, so
 * RemoveSurplusRecords must run on the same object, after the last write of a save that succeeded.
 * The two batch classes bracket such a pass on the calling thread and must outlive it.
 */
#include "persistence/RegistryPersistence.h"

#include <cctype>
#include <cstring>
#include <new>
#include <string_view>

#include "engine/SettingsTable.h"
#include "persistence/ValueText.h"

namespace {

// An open key, closed when it goes.
class CRegKey {
 public:
  CRegKey() = default;
  ~CRegKey() {
    if (m_hKey != nullptr) RegCloseKey(m_hKey);
  }
  // A copy would close the same handle twice.
  CRegKey(const CRegKey&) = delete;
  CRegKey& operator=(const CRegKey&) = delete;

  // For a read, read rights (asking for more would fail on a read-only hive); a missing key
  // is made with every right, as it is for a write.
  bool Open(HKEY base, const char* path, bool forRead) {
    // A write starts as if the key were missing and so goes straight to RegCreateKeyExA, which
    // also opens a key that exists.
    LONG rc = ERROR_FILE_NOT_FOUND;
    if (forRead) {
      rc = RegOpenKeyExA(base, path, 0, KEY_READ, &m_hKey);
      if (rc != ERROR_SUCCESS) m_hKey = nullptr;
    }
    // For a read, only a missing key leads to creation; any other failure, such as denied access,
    // ends as false.
    if (rc == ERROR_FILE_NOT_FOUND) {
      rc = RegCreateKeyExA(base, path, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &m_hKey, nullptr);
      if (rc != ERROR_SUCCESS) m_hKey = nullptr;
      // A key that cannot be made (a hive that cannot be written) is, for a read, just not
      // there: asking once more leaves the read's own answer as the last failure noted.
      if (rc != ERROR_SUCCESS && forRead) rc = RegOpenKeyExA(base, path, 0, KEY_READ, &m_hKey);
    }
    if (rc != ERROR_SUCCESS) m_hKey = nullptr;
    return m_hKey != nullptr;
  }
  HKEY Get() const { return m_hKey; }

 private:
  HKEY m_hKey = nullptr;
};

// The type and size of a value, without its data.
bool QueryTypeAndSize(HKEY key, const char* name, DWORD& type, DWORD& size) {
  type = REG_NONE;
  size = 0;
  return RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS;
}

// A segment record's name: the records' pattern ("Seg_%d") with any decimal number.
bool IsRecordName(std::string_view name) {
  // The table's pattern "Seg_%d" gives the prefix "Seg_", worked out at compile time.
  constexpr std::string_view pattern = Setting("Segments").persisted.name;
  constexpr std::string_view prefix = pattern.substr(0, pattern.find('%'));
  // A bare "Seg_" has no number. Past this test, number has at least one character, so front() is
  // valid.
  if (name.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    // Registry value names ignore case, so "SEG_3" is the same record as "Seg_3". The cast matters
    // because tolower is undefined for a negative char.
    if (std::tolower(static_cast<unsigned char>(name[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  }
  std::string_view number = name.substr(prefix.size());
  // A negative Index is written with a minus, so "Seg_-1" counts as a record, while "Seg_-" fails
  // the next test.
  if (number.front() == '-') number.remove_prefix(1);
  if (number.empty()) return false;
  for (char c : number) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Both the names noted by WriteValue and those enumerated later pass through here, so the lookup
// ignores case as the registry does.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

}  // namespace

bool ReadRegText(HKEY base, const char* path, const char* name, std::string& text, DWORD maxBytes) {
  CRegKey key;
  if (!key.Open(base, path, true)) return false;
  DWORD type = REG_NONE, size = 0;
  // The size is asked for first, so an oversized value is refused before anything is allocated for
  // it.
  if (!QueryTypeAndSize(key.Get(), name, type, size) || type != REG_SZ || size > maxBytes) return false;
  try {
    std::vector<BYTE> data(size);
    DWORD got = size;
    // The value may have changed since its size was asked for: one that has grown fails here, and
    // one of another type is refused.
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, data.data(), &got) != ERROR_SUCCESS || type != REG_SZ) {
      return false;
    }
    if (got > size) got = size;
    if (got == 0) {  // a REG_SZ of no bytes at all
      text.clear();
      return true;
    }
    // The registry does not ensure that a REG_SZ ends in a zero. The bytes "ab", zero, "c" give
    // "ab"; "ab" without a zero gives both bytes.
    const void* zero = std::memchr(data.data(), 0, got);
    const size_t length = zero != nullptr ? static_cast<size_t>(static_cast<const BYTE*>(zero) - data.data()) : got;
    text.assign(reinterpret_cast<const char*>(data.data()), length);
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

bool WriteRegText(HKEY base, const char* path, const char* name, const std::string& text) {
  CRegKey key;
  if (!key.Open(base, path, false)) return false;
  // The size stored counts the closing zero and must fit a DWORD: 0xFFFFFFFE characters is the
  // most that can pass.
  if (text.size() >= 0xFFFFFFFFu) return false;
  return RegSetValueExA(key.Get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

bool ReadRegBlock(HKEY base, const char* path, const char* name, void* buffer, DWORD size) {
  CRegKey key;
  if (!key.Open(base, path, true)) return false;
  DWORD type = REG_NONE, stored = 0;
  // The stored size is compared before the read, so a block of the wrong length leaves the buffer
  // untouched.
  if (!QueryTypeAndSize(key.Get(), name, type, stored) || type != REG_BINARY || stored != size) return false;
  DWORD got = size;
  return RegQueryValueExA(key.Get(), name, nullptr, &type, static_cast<BYTE*>(buffer), &got) == ERROR_SUCCESS &&
         type == REG_BINARY && got == size;
}

bool ReadRegBlockAny(HKEY base, const char* path, const char* name, std::vector<BYTE>& block, DWORD maxBytes) {
  // Cleared before the first return, so a failure never leaves the caller an earlier block. An
  // empty REG_BINARY value also gives an empty block, but with true.
  block.clear();
  CRegKey key;
  if (!key.Open(base, path, true)) return false;
  DWORD type = REG_NONE, size = 0;
  if (!QueryTypeAndSize(key.Get(), name, type, size) || type != REG_BINARY || size > maxBytes) return false;
  try {
    block.resize(size);
    DWORD got = size;
    if (RegQueryValueExA(key.Get(), name, nullptr, &type, block.data(), &got) != ERROR_SUCCESS || type != REG_BINARY ||
        got != size) {
      block.clear();
      return false;
    }
    return true;
  } catch (const std::bad_alloc&) {
    block.clear();
    return false;
  }
}

bool WriteRegBlock(HKEY base, const char* path, const char* name, const void* bytes, DWORD count) {
  CRegKey key;
  if (!key.Open(base, path, false)) return false;
  return RegSetValueExA(key.Get(), name, 0, REG_BINARY, static_cast<const BYTE*>(bytes), count) == ERROR_SUCCESS;
}

CVXRegReadablePersistence::CVXRegReadablePersistence(HKEY base, const char* path, HRESULT readFailure)
    : m_hBase(base), m_strPath(path != nullptr ? path : ""), m_hrReadFailure(readFailure) {}

HRESULT CVXRegReadablePersistence::WriteValue(const void* data, uint32_t size, const char* name, int32_t kind,
                                              VARTYPE vt) {
  try {
    if (kind == Bytes) {
      // Only names that fit the record pattern are noted; other blocks are never candidates for
      // removal.
      if (name != nullptr && IsRecordName(name)) m_vWrittenRecords.insert(Lower(name));
      return WriteRegBlock(m_hBase, m_strPath.c_str(), name, data, size) ? S_OK : E_FAIL;
    }
    std::string text;
    const HRESULT hr = ValueToText(data, size, kind, vt, text);
    if (FAILED(hr)) return hr;
    return WriteRegText(m_hBase, m_strPath.c_str(), name, text) ? S_OK : E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

HRESULT CVXRegReadablePersistence::ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) {
  // The reason the hive could not be read is returned as it is, without touching the registry.
  if (FAILED(m_hrReadFailure)) return m_hrReadFailure;
  try {
    if (kind == Bytes) return ReadRegBlock(m_hBase, m_strPath.c_str(), name, data, size) ? S_OK : E_FAIL;
    std::string text;
    // Only a String may raise the limit: with a size of 10000 it may take 10000 bytes, while a
    // number, or a String of size 100, stays at 4096.
    const DWORD maxBytes = kind == String && size > kRegTypedTextMaxBytes ? size : kRegTypedTextMaxBytes;
    // A missing value, one of another type and one over the limit all give E_FAIL; DescribeValue
    // tells them apart afterwards.
    if (!ReadRegText(m_hBase, m_strPath.c_str(), name, text, maxBytes)) return E_FAIL;
    return TextToValue(text, data, size, kind, vt);
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

bool CVXRegReadablePersistence::DescribeValue(const char* name, VXLoadFault* fault) {
  if (name == nullptr) return false;
  try {
    // The place is set first, so when the key or value cannot be opened the result is still true,
    // with the name alone to report.
    fault->place = "value " + std::string(name);
    CRegKey key;
    DWORD type = REG_NONE, size = 0;
    if (!key.Open(m_hBase, m_strPath.c_str(), true) || !QueryTypeAndSize(key.Get(), name, type, size)) return true;
    if (type == REG_SZ) {
      std::string text;
      // This read has the default limit of 4096 bytes, so a longer text is described by its size
      // instead of being quoted.
      if (ReadRegText(m_hBase, m_strPath.c_str(), name, text)) {
        fault->text = std::move(text);
      } else {
        fault->holds = "a text of " + std::to_string(size) + " bytes";
      }
      return true;
    }
    switch (type) {
      case REG_DWORD: fault->holds = "a REG_DWORD value, not text"; break;
      case REG_QWORD: fault->holds = "a REG_QWORD value, not text"; break;
      case REG_BINARY: fault->holds = "a REG_BINARY value, not text"; break;
      case REG_EXPAND_SZ: fault->holds = "a REG_EXPAND_SZ value, not REG_SZ"; break;
      case REG_MULTI_SZ: fault->holds = "a REG_MULTI_SZ value, not REG_SZ"; break;
      default: fault->holds = "a value of type " + std::to_string(type) + ", not text"; break;
    }
    return true;
  } catch (const std::bad_alloc&) {
    return false;
  }
}

HRESULT CVXRegReadablePersistence::RemoveSurplusRecords() {
  try {
    CRegKey key;
    if (!key.Open(m_hBase, m_strPath.c_str(), false)) return E_FAIL;
    // The names first, then the deletes: an enumeration runs on an unchanged key.
    std::vector<std::string> surplus;
    // Room for a name of 16383 characters and its closing zero.
    std::vector<char> name(16384);
    for (DWORD i = 0;; ++i) {
      // RegEnumValueA replaces size with the length of the name found, so the full capacity must
      // be given again each round.
      DWORD size = static_cast<DWORD>(name.size());
      const LONG rc = RegEnumValueA(key.Get(), i, name.data(), &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc == ERROR_MORE_DATA) continue;  // longer than any record's name
      if (rc != ERROR_SUCCESS) return HRESULT_FROM_WIN32(rc);
      const std::string_view found(name.data(), size);
      // If Seg_0 to Seg_4 are stored and this save wrote Seg_0 to Seg_2, then Seg_3 and Seg_4 are
      // collected. A save that wrote no records collects them all.
      if (IsRecordName(found) && m_vWrittenRecords.count(Lower(found)) == 0) surplus.emplace_back(found);
    }
    for (const std::string& record : surplus) {
      const LONG rc = RegDeleteValueA(key.Get(), record.c_str());
      // A value that is already gone is what the delete was for, so it is no failure.
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) return HRESULT_FROM_WIN32(rc);
    }
    return S_OK;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  }
}

// m_bOpen is set from m_lStart, so m_lStart must stay declared first in the class.
CRegReadBatch::CRegReadBatch(HKEY base) : m_lStart(RegBeginReadBatch(base)), m_bOpen(m_lStart == ERROR_SUCCESS) {}

CRegReadBatch::~CRegReadBatch() {
  // A batch that did not start is not ended here: the thread may have another one open, which is
  // not this object's to end.
  if (m_bOpen) RegEndReadBatch();
}

HRESULT CRegReadBatch::ReadFailure() const {
  switch (m_lStart) {
    case ERROR_SUCCESS:
    case ERROR_FILE_NOT_FOUND: return S_OK;
    // A handle that may not read, or a thread with a batch of its own: read value by value.
    case ERROR_INVALID_HANDLE:
    case ERROR_INVALID_PARAMETER: return S_OK;
    default: return HRESULT_FROM_WIN32(m_lStart);
  }
}

CRegWriteBatch::CRegWriteBatch(HKEY base) : m_lStart(RegBeginWriteBatch(base)), m_bOpen(m_lStart == ERROR_SUCCESS) {}

CRegWriteBatch::~CRegWriteBatch() {
  if (m_bOpen) RegRollbackWriteBatch();
}

HRESULT CRegWriteBatch::Commit() {
  // A batch that never started gives the reason again; a second Commit gives E_UNEXPECTED.
  if (!m_bOpen) return m_lStart == ERROR_SUCCESS ? E_UNEXPECTED : HRESULT_FROM_WIN32(m_lStart);
  // Cleared before the commit, so the destructor does not roll back after it, whatever the commit
  // returns.
  m_bOpen = false;
  const LONG rc = RegCommitWriteBatch();
  return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
}
