#pragma once
// Private-profile ("INI") files: [section] headers and name=text lines, names matched without
// regard to (ASCII) case. Reads take the first section and the first key of a name; writes
// rewrite the whole file atomically and keep every line they do not change byte for byte.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/com/RuntimeApi.h"
#include "platform/com/Types.h"
#include "platform/win32/WinError.h"

// Files larger than this are neither read nor rewritten (ERROR_FILE_TOO_LARGE).
constexpr size_t kPrivateProfileMaxBytes = 4u << 20;

// Copies the key's text, surrounding blanks and one pair of surrounding quotes removed, cut to
// size - 1 characters and zero-terminated, and returns the characters copied. When the file,
// section or key is missing or the text is empty, the default (empty when null) is copied
// instead. A null key lists the key names of the section, a null section the section names of
// the file: each name zero-terminated, an extra zero at the end, and the count before that
// zero returned (size - 2 when the list was cut).
TMV_RUNTIME_API DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                                               char* buffer, DWORD size, const char* file);

// A profile's text parsed once, by the same parser as the functions here, for a reader that
// holds the bytes already (an import that read its file to see what it is): every answer
// comes from that one version of the file. Building it and each lookup take time linear in
// the text, however many lines or duplicate names it holds. Answers may be asked from any
// thread; nothing changes after construction.
class TMV_RUNTIME_API CPrivateProfile {
 public:
  // The whole text of a file, a byte-order mark included.
  explicit CPrivateProfile(std::string bytes);
  ~CPrivateProfile();
  CPrivateProfile(const CPrivateProfile&) = delete;
  CPrivateProfile& operator=(const CPrivateProfile&) = delete;

  // What GetPrivateProfileStringA answers for a file holding these bytes, last error included.
  DWORD GetString(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size) const;
  // The text of the first key of that name in the first section of that name, as a read
  // gives it (blanks and one pair of quotes removed) but not cut; nothing when the section
  // or the key is missing. Names are trimmed and matched without regard to case.
  std::optional<std::string_view> Find(std::string_view section, std::string_view key) const;
  bool HasSection(std::string_view section) const;

 private:
  struct CIndexed;
  std::unique_ptr<CIndexed> m_pIndexed;
};

// Replaces the key's text in the first section of that name, or appends the key at the end of
// the section, creating the file and the section when needed. A null text deletes the key, a
// null key deletes every section of that name. A section with CR, LF or ']', a key with CR, LF
// or '=' (or one that would read as a header or comment), and a text with CR or LF are refused
// with ERROR_INVALID_PARAMETER. A file that is not a regular file, or that its owner may not
// write, gives ERROR_ACCESS_DENIED; one that is, or would grow, above the cap
// ERROR_FILE_TOO_LARGE.
// Returns TRUE on success; GetLastError tells why not.
TMV_RUNTIME_API BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* text,
                                                const char* file);
