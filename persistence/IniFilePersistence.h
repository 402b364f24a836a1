#pragma once
// Settings as one section of a private-profile ("INI") file: one name=text line per value.
// The first write of an object deletes the section, so a save leaves exactly its own values;
// other sections and lines stay as they are. Opaque blocks are not kept (E_NOTIMPL).
#include <optional>
#include <set>
#include <string>

#include "persistence/Persistence.h"

class CVXIniFilePersistence final : public CRefCountImpl {
 public:
  // Both texts are copied; null is the empty text.
  CVXIniFilePersistence(const char* file, const char* section);

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // The key and its text; the file as a whole when it has no section of this name.
  bool DescribeValue(const char* name, VXLoadFault* fault) override;

  // The most a value's text may be on read; longer texts arrive cut to one less.
  static constexpr uint32_t kReadBufferSize = 260;

 private:
  // Whether the section has a line of that name: the section's names are listed once, at the
  // first block read, so a load of many segment records reads the file once for all of them.
  bool HasKey(const char* name);
  // Whether the file has a section of this object's name (asked only for a message).
  bool HasSection();

  std::string m_strFile;
  std::string m_strSection;
  bool m_bClearPending = true;
  std::optional<std::set<std::string>> m_oKeys;  // lower-cased
};
