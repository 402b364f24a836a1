#include "pages/FilterHelp.h"

#include <climits>
#include <cstring>
#include <vector>

#include "platform/com/ComObject.h"
#include "platform/win32/FileApi.h"
#include "platform/win32/Registry.h"
#include "platform/win32/UserInterface.h"
#include "platform/win32/Window.h"

#ifndef DEINT_ONLINE_HELP_BASE
#define DEINT_ONLINE_HELP_BASE ""
#endif

namespace {

constexpr size_t kMaxTopic = 260;
constexpr DWORD kMaxHelpPath = 2600;
constexpr const char* kHelpKey = "SOFTWARE\\Tevolar\\DShow\\Help";
constexpr std::string_view kRemoved = "\\/:*?\"<>|()-";

bool Removed(char c) { return kRemoved.find(c) != std::string_view::npos; }

bool Exists(const std::string& path) { return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

bool ShellOpened(const std::string& file) {
  return reinterpret_cast<intptr_t>(ShellExecuteA(nullptr, "open", file.c_str(), nullptr, nullptr, SW_SHOWNORMAL)) > 32;
}

// A base the address may be built on: an http(s) address with a host, of URL characters only,
// ending in "/help/sdk/".
bool AllowedBase(std::string_view base) {
  constexpr std::string_view kSuffix = "/help/sdk/";
  std::string_view rest;
  if (base.substr(0, 8) == "https://") {
    rest = base.substr(8);
  } else if (base.substr(0, 7) == "http://") {
    rest = base.substr(7);
  } else {
    return false;
  }
  if (rest.empty() || rest[0] == '/' || rest.size() < kSuffix.size() ||
      rest.substr(rest.size() - kSuffix.size()) != kSuffix) {
    return false;
  }
  for (char c : base) {
    const bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                            std::string_view("-._~").find(c) != std::string_view::npos;
    if (!unreserved && std::string_view(":/?#[]@!$&'()*+,;=%").find(c) == std::string_view::npos) return false;
  }
  return true;
}

std::string PercentEncoded(std::string_view text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '.' ||
        b == '_' || b == '~') {
      out += c;
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 0xF];
    }
  }
  return out;
}

// The help path's folders in order; false when the key or its value cannot be read.
bool ReadHelpPath(std::vector<std::string>* folders) {
  HKEY key = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kHelpKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  std::vector<char> value(kMaxHelpPath + 1, '\0');
  DWORD type = REG_NONE;
  DWORD size = kMaxHelpPath;
  const LONG read = RegQueryValueExA(key, "Path", nullptr, &type, reinterpret_cast<BYTE*>(value.data()), &size);
  RegCloseKey(key);
  if (read != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  const std::string path(value.data(), strnlen(value.data(), size));
  // 1 plus the separators, less one for a separator at the end, never below 0.
  long count = 1;
  for (char c : path) count += c == ';' ? 1 : 0;
  if (!path.empty() && path.back() == ';') --count;
  size_t start = 0;
  for (long i = 0; i < count; ++i) {
    const size_t end = path.find(';', start);
    std::string folder = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    start = end == std::string::npos ? path.size() : end + 1;
    if (folder.empty()) continue;  // an empty entry names no folder (not the root)
    if (folder.back() != '/') folder += '/';
    folders->push_back(std::move(folder));
  }
  return true;
}

}  // namespace

HelpLocations DefaultHelpLocations() {
  HelpLocations where;
  where.onlineBase = DEINT_ONLINE_HELP_BASE;
  char path[PATH_MAX] = {};
  const DWORD length = GetModuleFileNameA(ModuleInstance(), path, sizeof path);
  if (length > 0 && length < sizeof path - 1) {
    const std::string file(path, length);
    where.moduleDirectory = file.substr(0, file.rfind('/') + 1);
  }
  return where;
}

std::string LocalHelpName(std::string_view topic) {
  std::string name;
  for (char c : topic) {
    if (c != ' ' && !Removed(c)) name += c;
  }
  return name;
}

std::string HelpFileName(std::string_view topic) { return LocalHelpName(topic) + ".htm"; }

std::string OnlineHelpName(std::string_view topic) {
  std::string name;
  for (char c : topic) {
    if (Removed(c)) continue;
    switch (c) {
      case ' ':
      case '.': name += '-'; break;
      case '[': name += '('; break;
      case ']': name += ')'; break;
      default: name += c;
    }
  }
  return name;
}

std::string OnlineHelpAddress(std::string_view topic, std::string_view base) {
  if (!AllowedBase(base)) return "";
  return std::string(base) + "v22" + "/multimedia/filters/" + PercentEncoded(OnlineHelpName(topic)) + ".html";
}

int OpenOnlineHelp(const char* topic, const HelpLocations& where) {
  const std::string_view text = topic != nullptr ? topic : "";
  if (text.size() > kMaxTopic) return -2;
  const std::string address = OnlineHelpAddress(text, where.onlineBase);
  if (address.size() < 4 || !ShellOpened(address)) return -1;
  return 0;
}

int OpenFilterHelp(const char* topic, const HelpLocations& where) {
  // The maker's other filters would first have their topics replaced by their help pages'
  // names here; this system has none of them.
  const std::string text = topic != nullptr ? topic : "";
  if (OpenOnlineHelp(text.c_str(), where) == 0) return 0;
  if (text.size() > kMaxTopic) return -2;
  const std::string name = LocalHelpName(text);
  const std::string pageA = "Filters/" + name + ".htm";
  const std::string pageB = "Filters/" + name + "_UI" + ".htm";
  const std::string inside = "::/Filters/" + name + ".htm";
  std::vector<std::string> folders;
  if (!ReadHelpPath(&folders)) return -3;
  for (const std::string& folder : folders) {
    const std::string compiled = folder + "vxfilters.chm";
    if (Exists(compiled) && (compiled + inside).size() >= 4 &&
        HtmlHelpA(GetDesktopWindow(), (compiled + inside).c_str(), HH_DISPLAY_TOPIC, 0) != nullptr) {
      return 0;
    }
    for (const std::string& page : {pageA, pageB}) {
      if (Exists(folder + page) && (folder + page).size() >= 4 && ShellOpened(folder + page)) return 0;
    }
  }
  if (!where.moduleDirectory.empty()) {
    for (const std::string& page : {pageA, pageB}) {
      if (Exists(where.moduleDirectory + page) && ShellOpened(where.moduleDirectory + page)) return 0;
    }
  }
  const std::string missing = "The following help files were not found in the help path(s): \n\n- .../" + pageA +
                              "\n- .../" + pageB + "\n- .../vxfilters.chm\n";
  MessageBoxA(nullptr, missing.c_str(), text.c_str(), MB_OK);
  return -1;
}
