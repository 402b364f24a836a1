// The input is an XML file, loaded through the front. A load that fails leaves the settings
// exactly as they were; one that succeeds exports and imports back to the same record.
#include <cstdint>
#include <fstream>
#include <string>

#include "StorageFuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = FuzzWorkingFolder("xml_storage_load") + "/input.xml";
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  CVXPersistenceImpl front;
  CSettingsOwner owner;
  owner.Update([](DeinterlaceSettings& s) { MakeDistinctSettings(s); });
  CSettingsSerializer serializer(owner);
  const DeinterlaceSettings before = owner.Snapshot();
  const HRESULT hr = front.LoadFromXml(file.c_str(), "", &serializer);
  CheckLoadOutcome("xml_storage_load", hr, front, owner, serializer, before);
  return 0;
}
