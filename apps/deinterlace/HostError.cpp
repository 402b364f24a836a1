#include "HostError.h"

#include <cstdio>
#include <cstring>

extern "C" {
#include <libavutil/error.h>
}

#include "diagnostics/ResultCodeNames.h"

std::string ResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  std::string name(ResultCodeRowName(hr));
  if (name.empty()) {
    if (const char* platform = PlatformResultName(hr)) name = platform;
    // The platform's names of system failures, in the form the other names use.
    const std::string win32 = "HRESULT_FROM_WIN32_";
    if (name.rfind(win32, 0) == 0) name = "HRESULT_FROM_WIN32(" + name.substr(win32.size()) + ")";
  }
  if (name.empty()) return hex;
  return name + " (" + hex + ")";
}

std::string ErrnoText(int error) { return std::strerror(error); }

std::string AvErrorText(int error) {
  char buffer[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, buffer, sizeof buffer);
  return buffer;
}
