// The input is an INI file, loaded through the front as the filter's section. A load that
// fails leaves the settings exactly as they were; one that succeeds exports and imports back
// to the same record.
#include <cstdint>
#include <string>

#include "StorageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = WriteInputFile("ini_storage_load", "input.ini", data, size);
  CheckLoad("ini_storage_load", [&](CVXPersistenceImpl& front, CSettingsSerializer& serializer) {
    return front.LoadFromIni(file.c_str(), "TEVO Video Deinterlace Filter (2.0)", &serializer);
  });
  return 0;
}
