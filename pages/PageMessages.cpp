#include "pages/PageMessages.h"

#include <cstdio>

#include "diagnostics/ResultCodeNames.h"
#include "platform/com/ComObject.h"
#include "platform/win32/Resources.h"
#include "platform/win32/UserInterface.h"

namespace {

constexpr int kMessageSize = 1024;

}  // namespace

std::string FormatPageMessage(UINT id, std::initializer_list<std::string_view> fields) {
  char format[kMessageSize] = {};
  if (LoadStringA(ModuleInstance(), id, format, sizeof format) == 0) return {};
  std::string text;
  const std::string_view pattern(format);
  auto next = fields.begin();
  for (size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == 's') {
      if (next != fields.end()) text += *next++;
      ++i;
    } else {
      text += pattern[i];
    }
  }
  return text;
}

void ShowPageMessage(HWND owner, const char* caption, UINT id, std::initializer_list<std::string_view> fields) {
  std::string text;
  try {
    text = FormatPageMessage(id, fields);
  } catch (...) {
    // Without memory for the text the box still says that something failed.
  }
  MessageBoxA(owner, text.c_str(), caption, MB_OK | MB_ICONERROR);
}

std::string PageResultText(HRESULT hr) {
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%08X", static_cast<unsigned>(hr));
  const std::string_view name = ResultName(hr);
  if (name.empty()) return hex;
  return std::string(name) + " (" + hex + ")";
}
