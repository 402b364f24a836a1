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

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i];
    char y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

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

// The section names of the file, or the key names of the first section of that name: each
// name once, in the spelling and order of its first line.
std::vector<std::string_view> ListNames(const CProfileText& profile, const char* section) {
  const std::vector<Line>& lines = profile.Lines();
  size_t from = 0;
  size_t to = lines.size();
  Line::Kind kind = Line::Header;
  if (section != nullptr) {
    from = profile.FindSection(Trim(section));
    if (from == lines.size()) return {};
    to = profile.SectionEnd(from);
    ++from;
    kind = Line::Key;
  }
  std::vector<std::string_view> names;
  for (size_t i = from; i < to; ++i) {
    if (lines[i].kind != kind) continue;
    const bool seen = std::any_of(names.begin(), names.end(),
                                  [&](std::string_view name) { return EqualsNoCase(name, lines[i].name); });
    if (!seen) names.push_back(lines[i].name);
  }
  return names;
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
    const CProfileText profile(bytes);
    if (list) {
      SetLastError(ERROR_SUCCESS);
      return CopyList(ListNames(profile, section), buffer, size);
    }
    const size_t header = profile.FindSection(Trim(section));
    if (header < profile.Lines().size()) {
      const size_t end = profile.SectionEnd(header);
      const size_t line = profile.FindKey(Trim(key), header + 1, end);
      if (line < end) {
        const std::string_view value = ValueText(profile.Lines()[line].value);
        SetLastError(ERROR_SUCCESS);
        if (!value.empty()) return CopyOut(value, buffer, size);
        return CopyOut(fallback, buffer, size);
      }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return CopyOut(fallback, buffer, size);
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
