#include "platform/win32/PrivateProfile.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win32/FileApi.h"

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool IsQuote(char c) { return c == '"' || c == '\''; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Names hashed and compared without regard to case, each in a scope: the header line of its
// section, or kNoSection for a section name itself.
constexpr size_t kNoSection = static_cast<size_t>(-1);

size_t HashName(size_t scope, std::string_view name) {
  uint64_t h = 0xcbf29ce484222325ull ^ static_cast<uint64_t>(scope) * 0x9E3779B97F4A7C15ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(LowerAscii(c))) * 0x100000001b3ull;
  // The table takes the low bits: mix the high ones in.
  h = (h ^ (h >> 33)) * 0xff51afd7ed558ccdull;
  h = (h ^ (h >> 33)) * 0xc4ceb9fe1a85ec53ull;
  return static_cast<size_t>(h ^ (h >> 33));
}

// The names met so far in one listing.
class CSeenNames {
 public:
  // True the first time a name (without regard to case) is met.
  bool Insert(std::string_view name) {
    if (m_vNames.size() * 2 >= m_vSlots.size()) Grow();
    return Place(name);
  }

 private:
  bool Place(std::string_view name) {
    const size_t mask = m_vSlots.size() - 1;
    for (size_t at = HashName(kNoSection, name) & mask;; at = (at + 1) & mask) {
      if (m_vSlots[at] == kNoSection) {
        m_vSlots[at] = m_vNames.size();
        m_vNames.push_back(name);
        return true;
      }
      if (EqualsNoCase(m_vNames[m_vSlots[at]], name)) return false;
    }
  }
  // A power of two at least four times the names, so that the table is at most half full.
  void Grow() {
    std::vector<std::string_view> names = std::move(m_vNames);
    m_vNames.clear();
    size_t size = 16;
    while (size < names.size() * 4) size *= 2;
    m_vSlots.assign(size, kNoSection);
    for (const std::string_view name : names) Place(name);
  }

  std::vector<size_t> m_vSlots;
  std::vector<std::string_view> m_vNames;
};

// A stored text as the reader answers it: blanks trimmed, then one pair of quotes removed.
std::string_view ValueText(std::string_view raw) {
  std::string_view value = Trim(raw);
  if (value.size() >= 2 && IsQuote(value.front()) && value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// The form a text is stored in so that the reader gives it back unchanged: quoted when its
// ends are blanks or it is itself quoted.
std::string StoredText(std::string_view text) {
  const bool quote = !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()) ||
                                       (text.size() >= 2 && IsQuote(text.front()) && text.back() == text.front()));
  return quote ? "\"" + std::string(text) + "\"" : std::string(text);
}

struct Line {
  enum Kind { Other, Header, Key };
  size_t rawBegin = 0;    // first byte the line owns (a byte-order mark belongs to the first line)
  size_t begin = 0;       // first byte of its content
  size_t contentEnd = 0;  // end of its content, before the line ending
  size_t end = 0;         // after the line ending
  Kind kind = Other;
  std::string_view name;   // section or key name, trimmed
  std::string_view value;  // raw text after '=' of a key line
};

class CProfileText {
 public:
  explicit CProfileText(std::string_view text) : m_Text(text) {
    m_Lines.reserve(static_cast<size_t>(std::count(m_Text.begin(), m_Text.end(), '\n')) + 1);
    size_t pos = 0;
    if (m_Text.substr(0, kByteOrderMark.size()) == kByteOrderMark) pos = kByteOrderMark.size();
    size_t rawBegin = 0;
    while (pos < m_Text.size()) {
      Line line;
      line.rawBegin = rawBegin;
      line.begin = pos;
      const size_t newline = m_Text.find('\n', pos);
      line.end = newline == std::string_view::npos ? m_Text.size() : newline + 1;
      line.contentEnd = newline == std::string_view::npos ? m_Text.size() : newline;
      if (line.contentEnd > line.begin && newline != std::string_view::npos && m_Text[line.contentEnd - 1] == '\r') {
        --line.contentEnd;
      }
      Classify(line);
      m_Lines.push_back(line);
      pos = rawBegin = line.end;
    }
    const size_t first = m_Text.find('\n');
    m_sEol = first != std::string_view::npos && first > 0 && m_Text[first - 1] == '\r' ? "\r\n" : "\n";
  }

  const std::vector<Line>& Lines() const { return m_Lines; }
  const std::string& Eol() const { return m_sEol; }
  std::string_view Raw(const Line& line) const { return m_Text.substr(line.rawBegin, line.end - line.rawBegin); }
  std::string_view Text() const { return m_Text; }

  // Index of the first header of that name, or Lines().size().
  size_t FindSection(std::string_view section, size_t from = 0) const {
    for (size_t i = from; i < m_Lines.size(); ++i) {
      if (m_Lines[i].kind == Line::Header && EqualsNoCase(m_Lines[i].name, section)) return i;
    }
    return m_Lines.size();
  }
  // One past the last line of the section whose header is at index header.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < m_Lines.size() && m_Lines[i].kind != Line::Header) ++i;
    return i;
  }
  // Index of the first key of that name in [from, to), or to.
  size_t FindKey(std::string_view key, size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i) {
      if (m_Lines[i].kind == Line::Key && EqualsNoCase(m_Lines[i].name, key)) return i;
    }
    return to;
  }

 private:
  void Classify(Line& line) const {
    const std::string_view content = Trim(m_Text.substr(line.begin, line.contentEnd - line.begin));
    if (content.empty() || content.front() == ';') return;
    if (content.front() == '[') {
      const size_t close = content.find(']');
      if (close != std::string_view::npos) {
        line.kind = Line::Header;
        line.name = Trim(content.substr(1, close - 1));
      }
      return;
    }
    const size_t equals = content.find('=');
    if (equals == std::string_view::npos) return;
    line.kind = Line::Key;
    line.name = Trim(content.substr(0, equals));
    line.value = content.substr(equals + 1);
  }

  std::string_view m_Text;
  std::vector<Line> m_Lines;
  std::string m_sEol;
};

// The first line of each scoped name, in one open-addressed array: a file of many short
// lines is indexed without an allocation per line.
class CNameTable {
 public:
  CNameTable(const std::vector<Line>* lines, size_t expected) : m_pLines(lines) {
    size_t size = 16;
    while (size < expected * 2) size *= 2;
    m_vSlots.assign(size, Slot{});
  }
  // Adds the line under its name unless that name is there already; true when added.
  bool Add(size_t scope, size_t line);
  // The line of that name, or none (kNoSection).
  size_t Find(size_t scope, std::string_view name) const;

 private:
  struct Slot {
    size_t line = kNoSection;
    size_t scope = kNoSection;
    size_t hash = 0;  // compared first, so that a collision rarely reads the line itself
  };
  std::string_view NameOf(size_t line) const;

  const std::vector<Line>* m_pLines;
  std::vector<Slot> m_vSlots;
};

bool CNameTable::Add(size_t scope, size_t line) {
  const std::string_view name = NameOf(line);
  const size_t mask = m_vSlots.size() - 1;
  const size_t hash = HashName(scope, name);
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = m_vSlots[at];
    if (slot.line == kNoSection) {
      slot = Slot{line, scope, hash};
      return true;
    }
    if (slot.hash == hash && slot.scope == scope && EqualsNoCase(NameOf(slot.line), name)) return false;
  }
}

size_t CNameTable::Find(size_t scope, std::string_view name) const {
  const size_t mask = m_vSlots.size() - 1;
  const size_t hash = HashName(scope, name);
  for (size_t at = hash & mask;; at = (at + 1) & mask) {
    const Slot& slot = m_vSlots[at];
    if (slot.line == kNoSection) return kNoSection;
    if (slot.hash == hash && slot.scope == scope && EqualsNoCase(NameOf(slot.line), name)) return slot.line;
  }
}

std::string_view CNameTable::NameOf(size_t line) const { return (*m_pLines)[line].name; }

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

DWORD CopyOut(std::string_view text, char* buffer, DWORD size) {
  const size_t count = std::min<size_t>(text.size(), size - 1);
  std::memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

// Names as a list of zero-terminated strings ending in an extra zero, cut (with both zeros)
// when the buffer is short. Returns the characters copied before the final zero.
DWORD CopyList(const std::vector<std::string_view>& names, char* buffer, DWORD size) {
  if (size < 2) {
    buffer[0] = '\0';
    return 0;
  }
  size_t pos = 0;
  for (const std::string_view name : names) {
    if (pos + name.size() + 1 > size - 1) {
      // What still fits of this name; nothing when the names before filled the buffer.
      if (pos < size - 2) std::memcpy(buffer + pos, name.data(), size - 2 - pos);
      buffer[size - 2] = '\0';
      buffer[size - 1] = '\0';
      return size - 2;
    }
    std::memcpy(buffer + pos, name.data(), name.size());
    pos += name.size();
    buffer[pos++] = '\0';
  }
  buffer[pos] = '\0';
  if (pos == 0) buffer[1] = '\0';
  return static_cast<DWORD>(pos);
}

// Serialises the read-change-replace of every profile write in the process.
std::mutex& WriteLock() {
  static std::mutex mutex;
  return mutex;
}

// The new file contents for one write; false when the write changes nothing.
bool Edit(const CProfileText& profile, std::string_view section, const char* key, const char* text, std::string& out) {
  const std::vector<Line>& lines = profile.Lines();
  const std::string& eol = profile.Eol();
  std::vector<bool> drop(lines.size(), false);
  size_t replace = lines.size();  // the key line whose content is replaced
  size_t after = lines.size();    // the line after which the new key goes
  bool changed = false;
  bool appendSection = false;
  size_t header = profile.FindSection(section);

  if (key == nullptr) {
    for (; header < lines.size(); header = profile.FindSection(section, header + 1)) {
      const size_t end = profile.SectionEnd(header);
      std::fill(drop.begin() + static_cast<std::ptrdiff_t>(header), drop.begin() + static_cast<std::ptrdiff_t>(end),
                true);
      changed = true;
    }
  } else {
    const std::string_view name = Trim(key);
    const size_t end = header < lines.size() ? profile.SectionEnd(header) : lines.size();
    if (text == nullptr) {
      for (size_t i = header < lines.size() ? profile.FindKey(name, header + 1, end) : end; i < end;
           i = profile.FindKey(name, i + 1, end)) {
        drop[i] = true;
        changed = true;
      }
    } else if (header == lines.size()) {
      appendSection = changed = true;
    } else {
      replace = profile.FindKey(name, header + 1, end);
      if (replace == end) {
        replace = lines.size();
        after = header;
        for (size_t i = header + 1; i < end; ++i) {
          if (lines[i].kind == Line::Key) after = i;
        }
      }
      changed = true;
    }
  }
  if (!changed) return false;

  const std::string keyLine = key != nullptr && text != nullptr ? std::string(Trim(key)) + "=" + StoredText(text) : "";
  out.clear();
  out.reserve(profile.Text().size() + keyLine.size() + section.size() + 8);
  for (size_t i = 0; i < lines.size(); ++i) {
    const Line& line = lines[i];
    if (drop[i]) continue;
    if (i == replace) {
      out.append(profile.Text().substr(line.rawBegin, line.begin - line.rawBegin));
      out.append(keyLine);
      out.append(profile.Text().substr(line.contentEnd, line.end - line.contentEnd));
      continue;
    }
    out.append(profile.Raw(line));
    if (i == after) {
      if (line.end == line.contentEnd) out.append(eol);
      out.append(keyLine).append(eol);
    }
  }
  if (appendSection) {
    if (!out.empty() && out.back() != '\n') out.append(eol);
    // A blank line between the last section and the new one, as people write them.
    if (!lines.empty() &&
        !Trim(profile.Text().substr(lines.back().begin, lines.back().contentEnd - lines.back().begin)).empty()) {
      out.append(eol);
    }
    out.append("[").append(section).append("]").append(eol).append(keyLine).append(eol);
  }
  return true;
}

}  // namespace

struct CPrivateProfile::CIndexed {
  explicit CIndexed(std::string text)
      : bytes(std::move(text)),
        profile(bytes),
        headers(static_cast<size_t>(std::count_if(profile.Lines().begin(), profile.Lines().end(),
                                                  [](const Line& line) { return line.kind == Line::Header; }))),
        sections(&profile.Lines(), headers),
        keys(&profile.Lines(), profile.Lines().size() - headers) {
    const std::vector<Line>& lines = profile.Lines();
    // Only the first section of a name is ever read, and in it the first key of a name.
    size_t header = kNoSection;
    bool first = false;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].kind == Line::Header) {
        header = i;
        first = sections.Add(kNoSection, i);
      } else if (lines[i].kind == Line::Key && first) {
        keys.Add(header, i);
      }
    }
  }

  // Index of the first header of that name, or Lines().size().
  size_t FindSection(std::string_view section) const {
    const size_t header = sections.Find(kNoSection, Trim(section));
    return header == kNoSection ? profile.Lines().size() : header;
  }
  // Index of the first key of that name in the section whose header is at index header, or
  // Lines().size().
  size_t FindKey(size_t header, std::string_view key) const {
    const size_t line = keys.Find(header, Trim(key));
    return line == kNoSection ? profile.Lines().size() : line;
  }

  // The section names of the file, or the key names of the first section of that name: each
  // name once, in the spelling and order of its first line.
  std::vector<std::string_view> ListNames(const char* section) const {
    const std::vector<Line>& lines = profile.Lines();
    size_t from = 0;
    size_t to = lines.size();
    Line::Kind kind = Line::Header;
    if (section != nullptr) {
      from = FindSection(section);
      if (from == lines.size()) return {};
      to = profile.SectionEnd(from);
      ++from;
      kind = Line::Key;
    }
    std::vector<std::string_view> names;
    CSeenNames seen;
    for (size_t i = from; i < to; ++i) {
      if (lines[i].kind == kind && seen.Insert(lines[i].name)) names.push_back(lines[i].name);
    }
    return names;
  }

  std::string bytes;
  CProfileText profile;  // views into bytes
  size_t headers;
  CNameTable sections;
  CNameTable keys;
};

CPrivateProfile::CPrivateProfile(std::string bytes) : m_pIndexed(std::make_unique<CIndexed>(std::move(bytes))) {}

CPrivateProfile::~CPrivateProfile() = default;

std::optional<std::string_view> CPrivateProfile::Find(std::string_view section, std::string_view key) const {
  const size_t header = m_pIndexed->FindSection(section);
  if (header == m_pIndexed->profile.Lines().size()) return std::nullopt;
  const size_t line = m_pIndexed->FindKey(header, key);
  if (line == m_pIndexed->profile.Lines().size()) return std::nullopt;
  return ValueText(m_pIndexed->profile.Lines()[line].value);
}

bool CPrivateProfile::HasSection(std::string_view section) const {
  return m_pIndexed->FindSection(section) < m_pIndexed->profile.Lines().size();
}

DWORD CPrivateProfile::GetString(const char* section, const char* key, const char* defaultText, char* buffer,
                                 DWORD size) const {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view fallback = defaultText != nullptr ? defaultText : "";
  try {
    if (section == nullptr || key == nullptr) {
      SetLastError(ERROR_SUCCESS);
      return CopyList(m_pIndexed->ListNames(section), buffer, size);
    }
    const std::optional<std::string_view> value = Find(section, key);
    if (value) {
      SetLastError(ERROR_SUCCESS);
      return CopyOut(value->empty() ? fallback : *value, buffer, size);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return CopyOut(fallback, buffer, size);
  }
}

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText, char* buffer, DWORD size,
                               const char* file) {
  if (buffer == nullptr || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const std::string_view fallback = defaultText != nullptr ? defaultText : "";
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return CopyOut(fallback, buffer, size);
  }
  const bool list = section == nullptr || key == nullptr;
  try {
    std::string bytes;
    if (ReadRegularFile(file, kPrivateProfileMaxBytes, bytes) != ERROR_SUCCESS) {
      return list ? CopyList({}, buffer, size) : CopyOut(fallback, buffer, size);
    }
    return CPrivateProfile(std::move(bytes)).GetString(section, key, defaultText, buffer, size);
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return CopyOut(fallback, buffer, size);
  }
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* text, const char* file) {
  if (section == nullptr || file == nullptr || *file == '\0') {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::string_view sectionName = Trim(section);
  bool valid = !HasLineBreak(section) && sectionName.find(']') == std::string_view::npos;
  if (key != nullptr) {
    // A key must come back as a key line: not empty, no '=', not read as a header or comment.
    const std::string_view keyName = Trim(key);
    valid = valid && !HasLineBreak(key) && !keyName.empty() && keyName.find('=') == std::string_view::npos &&
            keyName.front() != '[' && keyName.front() != ';';
  }
  if (text != nullptr) valid = valid && !HasLineBreak(text);
  if (!valid) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  try {
    std::lock_guard<std::mutex> guard(WriteLock());
    std::string bytes;
    const DWORD readResult = ReadRegularFile(file, kPrivateProfileMaxBytes, bytes);
    if (readResult != ERROR_SUCCESS && readResult != ERROR_FILE_NOT_FOUND) return FALSE;
    const bool exists = readResult == ERROR_SUCCESS;
    const CProfileText profile(bytes);
    std::string updated;
    if (!Edit(profile, sectionName, key, text, updated) || (exists && updated == bytes)) {
      SetLastError(ERROR_SUCCESS);
      return TRUE;
    }
    // A write never makes a file that reads would refuse.
    if (updated.size() > kPrivateProfileMaxBytes) {
      SetLastError(ERROR_FILE_TOO_LARGE);
      return FALSE;
    }
    return WriteFileAtomic(file, updated) == ERROR_SUCCESS ? TRUE : FALSE;
  } catch (const std::bad_alloc&) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
}
