#pragma once
// Settings as named values of one registry key: typed values as readable text (REG_SZ), opaque
// blocks as REG_BINARY. Each value opens and closes the key; nothing is removed before a save,
// so values a smaller save does not write (a surplus "Seg_n") stay. Reads open the key with
// every right first, so a missing key is still created on a writable hive, and with read
// rights alone when that is refused, so a read-only hive still loads.
#include <cstdint>
#include <string>
#include <vector>

#include "persistence/Persistence.h"
#include "platform/win32/Registry.h"

// The longest REG_SZ a typed value is read from: no number needs more, and a larger size
// the hive reports is never allocated.
constexpr DWORD kRegTypedTextMaxBytes = 4096;

// The value operations the storage rests on. Each opens base\path, does one thing, closes the
// key again, and returns true for success. Texts are in the thread's code page.

// A REG_SZ value of at most maxBytes bytes, taken up to its first zero byte.
bool ReadRegText(HKEY base, const char* path, const char* name, std::string& text,
                 DWORD maxBytes = kRegTypedTextMaxBytes);
// A REG_SZ value: the text and one terminating zero byte.
bool WriteRegText(HKEY base, const char* path, const char* name, const std::string& text);
// A REG_BINARY value of exactly size bytes into buffer; any other size is refused.
bool ReadRegBlock(HKEY base, const char* path, const char* name, void* buffer, DWORD size);
// A REG_BINARY value of at most maxBytes bytes into block (emptied on failure).
bool ReadRegBlockAny(HKEY base, const char* path, const char* name, std::vector<BYTE>& block, DWORD maxBytes);
bool WriteRegBlock(HKEY base, const char* path, const char* name, const void* bytes, DWORD count);

class CVXRegReadablePersistence final : public CRefCountImpl {
 public:
  // base is not owned and never closed; path is copied (null is the empty path).
  CVXRegReadablePersistence(HKEY base, const char* path);

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // The value and its text, or its type when it is not a text.
  bool DescribeValue(const char* name, VXLoadFault* fault) override;

 private:
  HKEY m_hBase;
  std::string m_strPath;
};

// This thread's writes to the hive of a key as one transaction: others see all of a save or
// none of it, and a crash or a full disk never leaves half old and half new values. Rolled
// back unless committed.
class CRegWriteBatch {
 public:
  explicit CRegWriteBatch(HKEY base);
  ~CRegWriteBatch();
  CRegWriteBatch(const CRegWriteBatch&) = delete;
  CRegWriteBatch& operator=(const CRegWriteBatch&) = delete;

  // ERROR_SUCCESS when the batch is open.
  LONG Started() const { return m_lStart; }
  // The batch's writes made durable: S_OK, or the failure as an HRESULT (nothing was kept).
  HRESULT Commit();

 private:
  LONG m_lStart;
  bool m_bOpen;
};
