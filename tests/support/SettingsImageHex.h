#pragma once
// The settings image as the tests write it out by hand: hex bytes, spaces between values.
#include <cstdio>
#include <string>
#include <vector>

#include "platform/com/Unknown.h"

inline std::vector<BYTE> FromHex(const std::string& hex) {
  std::vector<BYTE> bytes;
  for (size_t i = 0; i + 1 < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    bytes.push_back(static_cast<BYTE>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// The level-1 image, value by value.
inline const std::string kLevelOneImageHex =
    "01000000 00000000 00000000 00000000 00000000 00000000 0000 00000000 01000000 00000000 01000000 "
    "FFFF 01000000 01000000 01000000 0000 01000000 0000 00000000 01000000 00000000 01000000 0000 "
    "000000000000F03F 00000000";

// "00000000000 " in UTF-16LE: the version header of the graph-stream form.
inline const std::string kGraphHeaderHex = "3000 3000 3000 3000 3000 3000 3000 3000 3000 3000 3000 2000 ";

// A new entry's record at Index i (0 to 255), as AddSegment makes it from the level-1 pattern.
inline std::string NewEntryHex(int i) {
  char index[3];
  std::snprintf(index, sizeof index, "%02X", i & 0xFF);
  return std::string("00000000 00000000 00000000 00000000 ") + index +
         "000000 00000000 0000000000000000 00000000 FFFF 0000 01000000 01000000 01000000 00000000 00000000 00000000";
}
