// The input is an XML file, loaded through the front. A load that fails leaves the settings
// exactly as they were; one that succeeds exports and imports back to the same record.
#include <cstdint>
#include <string>

#include "StorageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = WriteInputFile("xml_storage_load", "input.xml", data, size);
  CheckLoad("xml_storage_load", [&](CVXPersistenceImpl& front, CSettingsSerializer& serializer) {
    return front.LoadFromXml(file.c_str(), "", &serializer);
  });
  return 0;
}
