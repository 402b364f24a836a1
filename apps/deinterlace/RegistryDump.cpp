/*
 * Writes a registry key and everything below it to standard output as text, with one bracketed
 * header per key followed by that key's values. The command arguments are checked first, then the
 * key text is split into a root and its parts, and the path is respelled the way the registry
 * stores it. A stack of paths drives the walk, with one key handle open per step, and the text
 * gathers in a single string that is written only after the walk succeeds. Registry failures go
 * through one function that throws, so no caller handles a partial listing.
 */
#include "RegistryDump.h"

#include <strings.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "HostError.h"
#include "platform/win32/Registry.h"

namespace {

// Either spelling is accepted on input without regard to case, but only the full one appears in
// the listing and in registry errors.
struct RootName {
  const char* full;
  const char* brief;
  HKEY key;
};

const RootName kRoots[] = {
    {"HKEY_CURRENT_USER", "HKCU", HKEY_CURRENT_USER},
    {"HKEY_LOCAL_MACHINE", "HKLM", HKEY_LOCAL_MACHINE},
    {"HKEY_CLASSES_ROOT", "HKCR", HKEY_CLASSES_ROOT},
};

std::string CodeText(LONG rc) {
  switch (rc) {
    case ERROR_FILE_NOT_FOUND: return "no such key";
    case ERROR_ACCESS_DENIED: return "cannot be read (ERROR_ACCESS_DENIED)";
    case ERROR_REGISTRY_CORRUPT: return "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)";
    case ERROR_REGISTRY_IO_FAILED: return "cannot be read (ERROR_REGISTRY_IO_FAILED)";
    case ERROR_KEY_DELETED: return "deleted while being read (ERROR_KEY_DELETED)";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "registry error " + std::to_string(rc);
  }
}

// A failure names the hive file when the hive is its cause, else the key.
[[noreturn]] void Fail(const std::string& key, LONG rc) {
  char file[4096];
  const DWORD length = RegLastFailedHiveFile(file, sizeof file);
  // A length of zero, or one that does not fit the buffer, counts as no hive name, and the message
  // then names the key.
  const bool namesHive = length > 0 && length < sizeof file;
  ProcessingError("registry dump: " + (namesHive ? std::string(file) : key), CodeText(rc));
}

// Owns one open key handle for its lifetime. Copying is deleted because two owners would close the
// same handle. When the open fails the constructor throws, so the destructor never runs on a
// handle that was not opened.
class CKey {
 public:
  CKey(HKEY root, const std::string& path, const std::string& name) : m_name(name) {
    // An empty path becomes a null subkey name, which opens the root itself.
    const LONG rc = RegOpenKeyExA(root, path.empty() ? nullptr : path.c_str(), 0, KEY_READ, &m_h);
    if (rc != ERROR_SUCCESS) Fail(name, rc);
  }
  ~CKey() { RegCloseKey(m_h); }
  CKey(const CKey&) = delete;
  CKey& operator=(const CKey&) = delete;

  // Subkey names, in the registry's order (by name without regard to case).
  std::vector<std::string> SubKeys() const {
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
      char name[256];
      // The call replaces size with the length of the name, so the capacity has to be set again on
      // each pass.
      DWORD size = sizeof name;
      const LONG rc = RegEnumKeyExA(m_h, i, name, &size, nullptr, nullptr, nullptr, nullptr);
      if (rc == ERROR_NO_MORE_ITEMS) return names;
      if (rc != ERROR_SUCCESS) Fail(m_name, rc);
      names.emplace_back(name, size);
    }
  }

  // The values' lines, in the registry's order.
  void AppendValues(std::string* out) const {
    std::vector<char> name(16384);
    std::vector<BYTE> data;
    for (DWORD i = 0;; ++i) {
      DWORD nameSize = static_cast<DWORD>(name.size()), type = 0, size = 0;
      // With no data buffer this call reports only the type and the byte count, which sizes the
      // buffer for the second call.
      LONG rc = RegEnumValueA(m_h, i, name.data(), &nameSize, nullptr, &type, nullptr, &size);
      if (rc == ERROR_NO_MORE_ITEMS) return;
      if (rc != ERROR_SUCCESS) Fail(m_name, rc);
      data.resize(size);
      // The first call left the name's length here; without the reset the second would be told the
      // buffer has no room for the terminator.
      nameSize = static_cast<DWORD>(name.size());
      rc = RegEnumValueA(m_h, i, name.data(), &nameSize, nullptr, &type, data.data(), &size);
      if (rc != ERROR_SUCCESS) Fail(m_name, rc);
      // The value may have shrunk between the two calls, so the size is cut to what was actually
      // read.
      data.resize(size);
      AppendValue(std::string(name.data(), nameSize), type, data, out);
    }
  }

 private:
  static std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
      if (c == '\\' || c == '"') out += '\\';
      out += c;
    }
    return out;
  }

  static void AppendValue(const std::string& name, DWORD type, const std::vector<BYTE>& data, std::string* out) {
    *out += name.empty() ? "@=" : "\"" + Escaped(name) + "\"=";
    char buffer[32];
    if (type == REG_SZ) {
      // The text stops at the first zero byte, or at the end of the data when there is none.
      const auto zero = std::find(data.begin(), data.end(), BYTE{0});
      *out += "\"" + Escaped(std::string(data.begin(), zero)) + "\"\n";
      return;
    }
    // A REG_DWORD that is not four bytes long falls through to the hex form, as hex(4):.
    if (type == REG_DWORD && data.size() == 4) {
      // The lowest byte comes first: 01 02 00 00 gives 0x201, printed as dword:00000201.
      const DWORD v = DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
      std::snprintf(buffer, sizeof buffer, "dword:%08x\n", static_cast<unsigned>(v));
      *out += buffer;
      return;
    }
    if (type == REG_BINARY) {
      *out += "hex:";
    } else {
      std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(type));
      *out += buffer;
    }
    // Empty data leaves nothing after the colon.
    for (size_t i = 0; i < data.size(); ++i) {
      std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", data[i]);
      *out += buffer;
    }
    *out += '\n';
  }

  std::string m_name;
  HKEY m_h = nullptr;
};

// The key path with the spelling the registry keeps, found by walking it from the root.
std::string StoredPath(HKEY root, const std::string& rootName, const std::vector<std::string>& parts) {
  std::string path;
  for (const std::string& part : parts) {
    CKey parent(root, path, rootName + (path.empty() ? "" : "\\" + path));
    // The given spelling stays if no subkey matches.
    std::string stored = part;
    for (const std::string& name : parent.SubKeys()) {
      if (::strcasecmp(name.c_str(), part.c_str()) == 0) stored = name;
    }
    path += (path.empty() ? "" : "\\") + stored;
  }
  return path;
}

int Dump(const std::string& keyText) {
  const size_t slash = keyText.find('\\');
  const std::string rootText = keyText.substr(0, slash);
  const RootName* root = nullptr;
  for (const RootName& r : kRoots) {
    if (::strcasecmp(rootText.c_str(), r.full) == 0 || ::strcasecmp(rootText.c_str(), r.brief) == 0) root = &r;
  }
  if (!root) UsageError(keyText, "expected a key under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT");
  std::vector<std::string> parts;
  if (slash != std::string::npos) {
    for (size_t at = slash + 1;;) {
      const size_t end = keyText.find('\\', at);
      parts.push_back(keyText.substr(at, end == std::string::npos ? std::string::npos : end - at));
      if (parts.back().empty()) UsageError(keyText, "a key name is empty");
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  // The substring keeps its leading backslash, so HKCU\A becomes HKEY_CURRENT_USER\A.
  const std::string given = root->full + (parts.empty() ? std::string() : keyText.substr(slash));
  {
    // Whether KEY is there at all, before walking it.
    CKey key(root->key, parts.empty() ? std::string() : keyText.substr(slash + 1), given);
  }
  const std::string start = StoredPath(root->key, root->full, parts);

  // Depth first, each key before its subkeys, siblings in the registry's order. The whole
  // listing is made before anything is written, so a failure prints its one line alone.
  std::string out;
  std::vector<std::string> pending{start};
  while (!pending.empty()) {
    const std::string path = pending.back();
    pending.pop_back();
    const std::string name = std::string(root->full) + (path.empty() ? "" : "\\" + path);
    CKey key(root->key, path, name);
    out += "[" + name + "]\n";
    key.AppendValues(&out);
    out += '\n';
    const std::vector<std::string> subkeys = key.SubKeys();
    // Pushed in reverse so that the first subkey is popped next: for A and B, B goes in first,
    // then A, and A's own subkeys are listed before B.
    for (auto it = subkeys.rbegin(); it != subkeys.rend(); ++it)
      pending.push_back(path.empty() ? *it : path + "\\" + *it);
  }
  // Cleared so that an older error is not reported as the cause. The flush is checked too, since
  // buffered output may fail only then.
  errno = 0;
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size() || std::fflush(stdout) != 0)
    ProcessingError("standard output", errno ? "cannot write: " + ErrnoText(errno) : std::string("cannot write"));
  return 0;
}

}  // namespace

int CommandRegistry(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0] != "dump") UsageError("registry", "expected: registry dump [KEY]");
  if (arguments.size() > 2) UsageError("registry dump", "takes at most one KEY");
  return Dump(arguments.size() == 2 ? arguments[1] : std::string("HKEY_CURRENT_USER"));
}
