/*
 * Turns result codes, user text and errno values into the texts that the host's error messages and
 * warnings are built from.
 */
#include "HostError.h"

#include <cstdio>
#include <cstring>

#include "diagnostics/ResultCodeNames.h"

std::string ResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  std::string name(ResultCodeRowName(hr));
  if (name.empty()) {
    if (const char* platform = PlatformResultName(hr)) name = platform;
    // The platform's names of system failures, in the form the other names use.
    const std::string win32 = "HRESULT_FROM_WIN32_";
    // For example, HRESULT_FROM_WIN32_ERROR_FILE_NOT_FOUND becomes
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND).
    if (name.rfind(win32, 0) == 0) name = "HRESULT_FROM_WIN32(" + name.substr(win32.size()) + ")";
  }
  if (name.empty()) return hex;
  return name + " (" + hex + ")";
}

std::string Printable(const std::string& text) {
  constexpr size_t kMax = 300;
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // The limit counts output, the note counts input: of 1000 plain bytes 300 are kept and the
    // text ends in "... (700 more bytes)".
    if (out.size() >= kMax) {
      out += "... (" + std::to_string(text.size() - i) + " more bytes)";
      break;
    }
    const unsigned char c = static_cast<unsigned char>(text[i]);
    // Bytes from 0x80 up pass unchanged, so UTF-8 text stays legible.
    if (c < 0x20 || c == 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void Warn(const std::string& subject, const std::string& text) {
  std::fprintf(stderr, "deinterlace: warning: %s: %s\n", Printable(subject).c_str(), Printable(text).c_str());
}

std::string ErrnoText(int error) { return std::strerror(error); }
