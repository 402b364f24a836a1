#pragma once
// Settings as one section of a private-profile ("INI") file: one name=text line per value.
// The first write of an object deletes the section, so a save leaves exactly its own values;
// other sections and lines stay as they are. Opaque blocks are not kept (E_NOTIMPL).
//
// A reading object takes the file's text once, at its first read, or is given the text a
// caller read already, and answers every value from that one version of the file.
#include <optional>
#include <string>

#include "persistence/Persistence.h"
#include "platform/win32/PrivateProfile.h"

class CVXIniFilePersistence final : public CRefCountImpl {
 public:
  // Both texts are copied; null is the empty text.
  CVXIniFilePersistence(const char* file, const char* section);
  // A reading object over a file's whole text (bytes), which stands for the file.
  CVXIniFilePersistence(std::string bytes, const char* section);

  HRESULT ReadValue(void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  HRESULT WriteValue(const void* data, uint32_t size, const char* name, int32_t kind, VARTYPE vt) override;
  // The key and its text; the file as a whole when it has no section of this name.
  bool DescribeValue(const char* name, VXLoadFault* fault) override;

  // The most a value's text may be on read; longer texts arrive cut to one less.
  static constexpr uint32_t kReadBufferSize = 260;

 private:
  // The text reads answer from: the one given, else the file's as the profile functions see
  // it (a file that cannot be read holds nothing), read at the first call.
  const CPrivateProfile& Profile();
  // The key's text as a read gives it, cut to kReadBufferSize - 1; none when the line is missing.
  std::optional<std::string> KeyText(const char* name);

  std::string m_strFile;
  std::string m_strSection;
  bool m_bClearPending = true;
  std::optional<CPrivateProfile> m_oProfile;
};
