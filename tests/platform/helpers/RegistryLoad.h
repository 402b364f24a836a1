#pragma once
// The load of the registry concurrency tests, run by threads of the test and by the helper
// processes alike: writers fill one key while creating the same subkeys, a reader checks
// every value it sees is whole.
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/Registry.h"

// The bytes of value `name` in a generation: they name the value and the generation all the
// way through, so a reader can tell a whole value from a torn or mixed one.
inline std::vector<BYTE> RegistryPayload(const std::string& name, int generation) {
  const std::string unit = name + "#" + std::to_string(generation) + ";";
  std::vector<BYTE> bytes;
  while (bytes.size() < 300) bytes.insert(bytes.end(), unit.begin(), unit.end());
  return bytes;
}

// Writes PREFIX_0 .. PREFIX_<count-1> under HKCU\key twice (generation 1, then 2), creating
// key\Sub<i % 8> on the way. The first failure's code, or ERROR_SUCCESS.
inline LONG WriteRegistryLoad(const std::string& key, const std::string& prefix, int count) {
  HKEY h = nullptr;
  LONG rc = RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  for (int generation = 1; generation <= 2 && rc == ERROR_SUCCESS; ++generation) {
    for (int i = 0; i < count && rc == ERROR_SUCCESS; ++i) {
      const std::string sub = key + "\\Sub" + std::to_string(i % 8);
      HKEY s = nullptr;
      rc = RegCreateKeyExA(HKEY_CURRENT_USER, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &s, nullptr);
      if (rc != ERROR_SUCCESS) break;
      RegCloseKey(s);
      const std::string name = prefix + "_" + std::to_string(i);
      const std::vector<BYTE> data = RegistryPayload(name, generation);
      rc = RegSetValueExA(h, name.c_str(), 0, REG_BINARY, data.data(), static_cast<DWORD>(data.size()));
    }
  }
  RegCloseKey(h);
  return rc;
}

struct RegistryReadTally {
  long reads = 0;
  long torn = 0;
  LONG failure = ERROR_SUCCESS;
};

// Reads every value of HKCU\key over and over until stop() says so.
template <typename Stop>
RegistryReadTally ReadRegistryLoad(const std::string& key, Stop stop) {
  RegistryReadTally tally;
  while (!stop() && tally.failure == ERROR_SUCCESS) {
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    for (DWORD i = 0;; ++i) {
      char name[256];
      DWORD nameSize = sizeof name, type = 0;
      BYTE data[1024];
      DWORD size = sizeof data;
      const LONG rc = RegEnumValueA(h, i, name, &nameSize, nullptr, &type, data, &size);
      if (rc == ERROR_NO_MORE_ITEMS) break;
      if (rc != ERROR_SUCCESS) {
        tally.failure = rc;
        break;
      }
      ++tally.reads;
      const std::vector<BYTE> got(data, data + size);
      if (type != REG_BINARY || (got != RegistryPayload(name, 1) && got != RegistryPayload(name, 2))) ++tally.torn;
    }
    RegCloseKey(h);
  }
  return tally;
}
