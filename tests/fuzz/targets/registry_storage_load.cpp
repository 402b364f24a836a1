// The input is a list of registry values, each [name length: 1 byte][name][type: 1 byte]
// [data length: 2 bytes, little-endian][data], written into a fresh key and loaded from it
// through the front. A load that fails leaves the settings exactly as they were; one that
// succeeds exports and imports back to the same record. The hives live in the target's own
// folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "StorageFuzzSupport.h"
#include "platform/win32/Registry.h"

namespace {

// Set before the first registry call, which fixes where the hives are.
const bool g_hivesInOwnFolder = [] {
  ::setenv("TMV_REGISTRY_DIR", (FuzzWorkingFolder("registry_storage_load") + "/hives").c_str(), 1);
  return true;
}();

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)g_hivesInOwnFolder;
  static uint64_t counter = 0;
  const std::string key = "SOFTWARE\\Fuzz\\" + std::to_string(counter++);
  HKEY handle = nullptr;
  if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr) !=
      ERROR_SUCCESS) {
    return 0;
  }
  size_t at = 0;
  while (at < size) {
    const size_t nameLength = data[at++];
    if (size - at < nameLength + 3) break;
    const std::string name(reinterpret_cast<const char*>(data + at), nameLength);
    at += nameLength;
    const DWORD type = data[at++];
    const size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
    at += 2;
    if (size - at < length) break;
    RegSetValueExA(handle, name.c_str(), 0, type, data + at, static_cast<DWORD>(length));
    at += length;
  }
  RegCloseKey(handle);

  CheckLoad("registry_storage_load", [&](CVXPersistenceImpl& front, CSettingsSerializer& serializer) {
    return front.LoadFromRegistry(HKEY_CURRENT_USER, key.c_str(), &serializer);
  });
  return 0;
}
