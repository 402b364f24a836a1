// The input is a profile file. Every read answers within its buffer; a write either is refused
// and leaves the file as it was, or reads back as written and leaves every line outside the
// section it changed byte for byte. The lines are split here independently of the reader, by
// the conventions alone.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/win32/FileApi.h"
#include "platform/win32/PrivateProfile.h"

#include "FuzzSupport.h"

namespace {

void Require(bool holds, const char* what) { RequireProperty("ini_reader", holds, what); }

std::string Trim(const std::string& s) {
  const size_t first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

std::string Lower(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

struct RefLine {
  std::string raw;      // with its line ending
  bool header = false;  // a [name] line
  bool key = false;     // a name=text line
  std::string name;     // lower-case
};

std::vector<RefLine> Split(const std::string& bytes) {
  std::vector<RefLine> lines;
  size_t pos = 0;
  while (pos < bytes.size()) {
    const size_t newline = bytes.find('\n', pos);
    const size_t end = newline == std::string::npos ? bytes.size() : newline + 1;
    RefLine line;
    line.raw = bytes.substr(pos, end - pos);
    std::string content = line.raw;
    if (pos == 0 && content.compare(0, 3, "\xEF\xBB\xBF") == 0) content.erase(0, 3);
    if (!content.empty() && content.back() == '\n') {
      content.pop_back();
      if (!content.empty() && content.back() == '\r') content.pop_back();
    }
    content = Trim(content);
    if (!content.empty() && content[0] == '[' && content.find(']') != std::string::npos) {
      line.header = true;
      line.name = Lower(Trim(content.substr(1, content.find(']') - 1)));
    } else if (!content.empty() && content[0] != ';' && content.find('=') != std::string::npos) {
      line.key = true;
      line.name = Lower(Trim(content.substr(0, content.find('='))));
    }
    lines.push_back(line);
    pos = end;
  }
  return lines;
}

// [first, end) of the first section named name; first == end == size when there is none.
std::pair<size_t, size_t> Block(const std::vector<RefLine>& lines, const std::string& name) {
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].header && lines[i].name == Lower(name)) {
      size_t end = i + 1;
      while (end < lines.size() && !lines[end].header) ++end;
      return {i, end};
    }
  }
  return {lines.size(), lines.size()};
}

std::string Join(const std::vector<RefLine>& lines, size_t from, size_t to) {
  std::string out;
  for (size_t i = from; i < to; ++i) out += lines[i].raw;
  return out;
}

std::string Read(const std::string& file, const std::string& section, const std::string& key) {
  std::vector<char> buffer(4096, '\0');
  const DWORD copied = GetPrivateProfileStringA(section.c_str(), key.c_str(), "", buffer.data(), 4096, file.c_str());
  Require(copied < 4096 && buffer[copied] == '\0', "a read is zero-terminated inside its buffer");
  return std::string(buffer.data(), copied);
}

std::string FileBytes(const std::string& file) {
  std::string bytes;
  Require(ReadRegularFile(file.c_str(), kPrivateProfileMaxBytes, bytes) == ERROR_SUCCESS, "the file stays readable");
  return bytes;
}

const std::string& Folder() { return FuzzWorkingFolder("fuzz_ini"); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string before(reinterpret_cast<const char*>(data), size);
  const std::string file = Folder() + "/profile.ini";
  {
    FILE* out = std::fopen(file.c_str(), "wb");
    Require(out != nullptr && std::fwrite(before.data(), 1, before.size(), out) == before.size() &&
                std::fclose(out) == 0,
            "the input can be stored");
  }

  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i) hash = (hash ^ data[i]) * 16777619u;

  // Which section, key, text and change: drawn from the input so that the fuzzer steers them.
  const std::vector<RefLine> lines = Split(before);
  std::vector<std::string> sections = {"Fuzz"};
  for (const RefLine& line : lines) {
    // A name with a zero byte cannot be passed as a name.
    if (line.header && line.name.find('\0') == std::string::npos) sections.push_back(line.name);
  }
  const std::string section = sections[hash % sections.size()];
  const auto [first, end] = Block(lines, section);
  std::vector<std::string> keys = {"FuzzKey"};
  for (size_t i = first; i < end; ++i) {
    if (lines[i].key && lines[i].name.find('\0') == std::string::npos) keys.push_back(lines[i].name);
  }
  const std::string key = keys[(hash >> 8) % keys.size()];
  const std::string texts[] = {"1", "",     " padded ", "\"q\"", "a=b", "[x]", ";c", std::string(300, 'v'),
                               "'", "x\ny", "tab\there"};
  const std::string& text = texts[(hash >> 16) % std::size(texts)];
  const unsigned change = (hash >> 24) % 8;  // 0: delete the section, 1: delete the key, else write

  // Every other key of the section, as read before.
  std::vector<std::pair<std::string, std::string>> others;
  for (const std::string& other : keys) {
    if (Lower(other) != Lower(key)) others.emplace_back(other, Read(file, section, other));
  }
  char small[5];
  Require(GetPrivateProfileStringA(section.c_str(), key.c_str(), "default", small, sizeof small, file.c_str()) <= 4,
          "a short buffer is never overrun");

  for (const char* listed : {static_cast<const char*>(nullptr), section.c_str()}) {
    char names[16];
    std::memset(names, 'x', sizeof names);
    const DWORD copied = GetPrivateProfileStringA(listed, nullptr, "", names, sizeof names, file.c_str());
    // Whole names each end in a zero; a cut list ends in two zeros at the end of the buffer.
    const bool whole = copied == 0 || names[copied - 1] == '\0';
    const bool cut = copied == sizeof names - 2 && names[sizeof names - 1] == '\0';
    Require(copied < sizeof names && names[copied] == '\0' && (whole || cut),
            "a list ends with its zeros in the buffer");
  }

  const BOOL written = WritePrivateProfileStringA(section.c_str(), change == 0 ? nullptr : key.c_str(),
                                                  change <= 1 ? nullptr : text.c_str(), file.c_str());
  const std::string after = FileBytes(file);
  if (!written) {
    Require(after == before, "a refused write leaves the file as it was");
    return 0;
  }
  const std::vector<RefLine> afterLines = Split(after);

  if (change == 0) {
    // Every section of that name is gone, and nothing else.
    std::string expected;
    bool inside = false;
    for (const RefLine& line : lines) {
      if (line.header) inside = line.name == Lower(section);
      if (!inside) expected += line.raw;
    }
    Require(after == expected, "deleting a section removes exactly its lines");
    return 0;
  }

  if (change == 1) {
    Require(Read(file, section, key).empty(), "a deleted key reads as missing");
  } else {
    Require(Read(file, section, key) == text, "a written key reads back as written");
  }
  for (const auto& [other, value] : others) {
    Require(Read(file, section, other) == value, "the section's other keys keep their values");
  }
  const auto [afterFirst, afterEnd] = Block(afterLines, section);
  if (first < lines.size()) {
    Require(Join(lines, 0, first) == Join(afterLines, 0, afterFirst), "the lines before the section are unchanged");
    Require(Join(lines, end, lines.size()) == Join(afterLines, afterEnd, afterLines.size()),
            "the lines after the section are unchanged");
  } else if (change != 1) {
    // A new section: the old file, at most line endings, then the section at the end.
    Require(after.compare(0, before.size(), before) == 0, "a new section leaves the file before it unchanged");
    Require(afterFirst < afterLines.size() && afterEnd == afterLines.size(), "a new section goes at the end");
    const std::string between =
        after.substr(before.size(), after.size() - before.size() - Join(afterLines, afterFirst, afterEnd).size());
    Require(between.find_first_not_of("\r\n") == std::string::npos, "only line endings come before a new section");
  } else {
    Require(after == before, "deleting a missing key changes nothing");
  }
  return 0;
}
