#pragma once
// Settings as named values of one registry key: typed values as readable text (REG_SZ), opaque
// blocks as REG_BINARY. Each value opens and closes the key. Reads open it with read rights,
// so a read-only hive still loads; a missing key is created on the way, with every right,
// where the hive can be written. A save leaves the values it does not write, but for the
// segment records ("Seg_n") of a longer list saved before, which RemoveSurplusRecords deletes.
#include <cstdint>
#include <string>
#include <unordered_set>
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
  // base is not owned and never closed; path is copied (null is the empty path). A failed
  // readFailure is what every read gives: the hive could not be read at all.
  CVXRegReadablePersistence(HKEY base, const char* path, HRESULT readFailure = S_OK);

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // The value and its text, or its type when it is not a text.
  bool DescribeValue(const char* name, VXLoadFault* fault) override;

  // After a save: deletes the key's segment records that this save did not write (those of a
  // longer list saved before). Inside the save's batch, they go in its transaction.
  HRESULT RemoveSurplusRecords();

 private:
  HKEY m_hBase;
  std::string m_strPath;
  HRESULT m_hrReadFailure;
  std::unordered_set<std::string> m_vWrittenRecords;  // in lower case
};

// This thread's reads from the hive of a key as one read transaction: a load sees one whole
// save even while another process commits, opens the hive once rather than for every value,
// and takes no lock a writer waits on (nor waits on a writer's). Ended when it goes.
class CRegReadBatch {
 public:
  explicit CRegReadBatch(HKEY base);
  ~CRegReadBatch();
  CRegReadBatch(const CRegReadBatch&) = delete;
  CRegReadBatch& operator=(const CRegReadBatch&) = delete;

  // S_OK when the hive can be read: the batch is open, or there is no hive yet (the load
  // then reads value by value and makes it, as a load does). Otherwise why the hive cannot
  // be read, as an HRESULT: a load gives it at once rather than meet it again at each value.
  HRESULT ReadFailure() const;

 private:
  LONG m_lStart;
  bool m_bOpen;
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
