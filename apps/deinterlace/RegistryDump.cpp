#include "RegistryDump.h"

#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <string_view>
#include <vector>

#include "Cancel.h"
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
  if (rc == ERROR_FILE_NOT_FOUND) return "no such key";
  return HiveFailureText(rc, false);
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

// The length of the UTF-8 character at text[at] when it is one that prints (no C1 control),
// else 0.
size_t PrintableCharacter(std::string_view text, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char c = byte(at);
  if (c >= 0x20 && c < 0x7f) return 1;
  size_t length = 0;
  uint32_t code = 0;
  if (c >= 0xc2 && c <= 0xdf) {
    length = 2;
    code = c & 0x1fu;
  } else if (c >= 0xe0 && c <= 0xef) {
    length = 3;
    code = c & 0x0fu;
  } else if (c >= 0xf0 && c <= 0xf4) {
    length = 4;
    code = c & 0x07u;
  } else {
    return 0;
  }
  if (at + length > text.size()) return 0;
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xc0) != 0x80) return 0;
    code = code << 6 | (byte(at + i) & 0x3fu);
  }
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff)) return 0;
  return code >= 0x80 && code <= 0x9f ? 0 : length;
}

// Text between double quotes: '\' and '"' escaped as the export form does, and anything that
// would not print (a line feed, a control character, a byte that is not UTF-8) as \xHH.
std::string Quoted(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const char c = text[i];
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
      ++i;
      continue;
    }
    const size_t n = PrintableCharacter(text, i);
    if (n == 0) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", static_cast<unsigned char>(c));
      out += escaped;
      ++i;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  return out;
}

// A key's name in a key line: as it is when it prints and cannot be mistaken for a line's
// end or a path's separator, else in double quotes with its escapes (a name holding "]" and
// a line feed must not print as the end of one key and the start of another).
std::string KeyName(std::string_view name) {
  bool plain = !name.empty() && name.front() != '"';
  for (size_t i = 0; plain && i < name.size();) {
    const char c = name[i];
    const size_t n = PrintableCharacter(name, i);
    plain = n > 0 && c != '\\' && c != '[' && c != ']';
    i += n;
  }
  return plain ? std::string(name) : "\"" + Quoted(name) + "\"";
}

// Standard output, written as it is made. WriteFully waits on a slow reader (a pipe, a
// terminal) without blocking a stop.
class COutput {
 public:
  void Add(std::string_view text) {
    if (text.size() >= kChunk) {
      Flush();
      Write(text);
      return;
    }
    m_buffer.append(text);
    if (m_buffer.size() >= kChunk) Flush();
  }
  void Flush() {
    Write(m_buffer);
    m_buffer.clear();
  }

 private:
  static constexpr size_t kChunk = 64 * 1024;
  static void Write(std::string_view text) {
    if (text.empty()) return;
    errno = 0;
    if (WriteFully(STDOUT_FILENO, text.data(), text.size()) >= 0) return;
    const int e = errno;
    if (e == ECANCELED) ProcessingError("registry dump", "stopped while writing");
    ProcessingError("standard output", e ? "cannot write: " + ErrnoText(e) : std::string("cannot write"));
  }
  std::string m_buffer;
};

void AppendValue(const REG_WALK_VALUE& value, std::string* out) {
  const std::string_view name(value.name, value.nameSize);
  *out += name.empty() ? "@=" : "\"" + Quoted(name) + "\"=";
  const BYTE* data = value.data;
  const size_t size = value.size;
  char buffer[32];
  if (value.type == REG_SZ) {
    const BYTE* zero = std::find(data, data + size, BYTE{0});
    *out +=
        "\"" + Quoted(std::string_view(reinterpret_cast<const char*>(data), static_cast<size_t>(zero - data))) + "\"\n";
    return;
  }
  if (value.type == REG_DWORD && size == 4) {
    const DWORD v = DWORD{data[0]} | DWORD{data[1]} << 8 | DWORD{data[2]} << 16 | DWORD{data[3]} << 24;
    std::snprintf(buffer, sizeof buffer, "dword:%08x\n", static_cast<unsigned>(v));
    *out += buffer;
    return;
  }
  if (value.type == REG_BINARY) {
    *out += "hex:";
  } else {
    std::snprintf(buffer, sizeof buffer, "hex(%x):", static_cast<unsigned>(value.type));
    *out += buffer;
  }
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(buffer, sizeof buffer, i ? ",%02x" : "%02x", data[i]);
    *out += buffer;
  }
  *out += '\n';
}

// The walk's listing: the key line of the key at each depth is kept, so a key's line is its
// parent's and its own name, however deep the tree.
struct Listing {
  std::string root;
  COutput out;
  std::string line;            // "[ROOT\a\b" of the key visited last
  std::vector<size_t> ends;    // where each depth's part of line ends
  std::string values;          // one key's value lines
  int skipped = 0;             // keys named on standard error and left out
  std::exception_ptr failure;  // what stopped the walk from inside
};

int Visit(const REG_WALK_KEY* key, void* context) {
  auto* listing = static_cast<Listing*>(context);
  if (CancelRequested()) return 0;
  try {
    const std::string_view name(key->name, key->nameSize);
    if (key->depth == 0) {
      listing->line = "[" + listing->root;
      // The walked key's stored path: the names KEY gave, none of them holding a '\'.
      for (size_t at = 0; !name.empty() && at <= name.size();) {
        const size_t end = std::min(name.find('\\', at), name.size());
        listing->line += "\\" + KeyName(name.substr(at, end - at));
        at = end + 1;
      }
      listing->ends.assign(1, listing->line.size());
    } else {
      listing->line.resize(listing->ends[key->depth - 1]);
      listing->line += "\\" + KeyName(name);
      listing->ends.resize(key->depth);
      listing->ends.push_back(listing->line.size());
    }
    if (key->error != ERROR_SUCCESS) {
      std::fprintf(stderr, "deinterlace: registry dump: %s: %s, left out\n", Printable(listing->line.substr(1)).c_str(),
                   CodeText(key->error).c_str());
      ++listing->skipped;
      return 1;
    }
    listing->out.Add(listing->line);
    listing->values = "]\n";
    for (DWORD i = 0; i < key->valueCount; ++i) AppendValue(key->values[i], &listing->values);
    listing->values += '\n';
    listing->out.Add(listing->values);
    return 1;
  } catch (...) {
    listing->failure = std::current_exception();
    return 0;
  }
}

int Dump(const std::string& keyText) {
  const size_t slash = keyText.find('\\');
  const std::string rootText = keyText.substr(0, slash);
  const RootName* root = nullptr;
  for (const RootName& r : kRoots) {
    if (::strcasecmp(rootText.c_str(), r.full) == 0 || ::strcasecmp(rootText.c_str(), r.brief) == 0) root = &r;
  }
  if (!root) UsageError(keyText, "expected a key under HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE or HKEY_CLASSES_ROOT");
  if (slash != std::string::npos) {
    for (size_t at = slash + 1;;) {
      const size_t end = keyText.find('\\', at);
      if (end == at || at == keyText.size()) UsageError(keyText, "a key name is empty");
      if (end == std::string::npos) break;
      at = end + 1;
    }
  }
  const std::string given = root->full + (slash == std::string::npos ? std::string() : keyText.substr(slash));
  const std::string subKey = slash == std::string::npos ? std::string() : keyText.substr(slash + 1);

  // Depth first, each key before its subkeys, siblings in the registry's order, in one read
  // of each hive. A hive that cannot be opened fails before anything is printed.
  Listing listing;
  listing.root = root->full;
  const LONG rc = RegWalkKeyTree(root->key, subKey.empty() ? nullptr : subKey.c_str(), &Visit, &listing);
  if (listing.failure) std::rethrow_exception(listing.failure);
  if (CancelRequested()) ProcessingError("registry dump", "stopped");
  if (rc != ERROR_SUCCESS) Fail(given, rc);
  listing.out.Flush();
  return listing.skipped == 0 ? 0 : static_cast<int>(ExitStatus::Processing);
}

}  // namespace

std::string HiveFailureText(LONG rc, bool writing) {
  const std::string cannot = writing ? "cannot be written" : "cannot be read";
  switch (rc) {
    case ERROR_ACCESS_DENIED: return cannot + " (ERROR_ACCESS_DENIED)";
    case ERROR_REGISTRY_CORRUPT: return "damaged, or not a registry hive (ERROR_REGISTRY_CORRUPT)";
    case ERROR_REGISTRY_IO_FAILED: return cannot + " (ERROR_REGISTRY_IO_FAILED)";
    case ERROR_REGISTRY_HIVE_LOCKED: return "locked by another process (ERROR_REGISTRY_HIVE_LOCKED)";
    case ERROR_CANCELLED: return "the wait for its lock was stopped (ERROR_CANCELLED)";
    case ERROR_KEY_DELETED: return "deleted while being read (ERROR_KEY_DELETED)";
    case ERROR_NOT_ENOUGH_MEMORY: return "out of memory";
    default: return "registry error " + std::to_string(rc);
  }
}

std::string LastHiveFailure(bool writing) {
  const LONG rc = RegLastHiveFailure();
  if (rc == ERROR_SUCCESS) return std::string();
  std::string file(RegLastFailedHiveFile(nullptr, 0), '\0');
  if (file.empty() || RegLastFailedHiveFile(file.data(), static_cast<DWORD>(file.size() + 1)) != file.size())
    return std::string();
  return file + ": " + HiveFailureText(rc, writing);
}

int CommandRegistry(const std::vector<std::string>& arguments) {
  if (arguments.empty() || arguments[0] != "dump") UsageError("registry", "expected: registry dump [KEY]");
  if (arguments.size() > 2) UsageError("registry dump", "takes at most one KEY");
  return Dump(arguments.size() == 2 ? arguments[1] : std::string("HKEY_CURRENT_USER"));
}
